"""A first tour of velmopy_cpp on the Transport example project.

Opens the project through VelmoAPI, walks the model, prints the identifier
table, reads node attributes, reads and writes single values (a calendar
moment among them), replaces a set's elements, runs two procedures with
keyword arguments, shows how a failing procedure is reported, and moves whole
identifiers as Arrow tables (a pandas frame written in) and dicts.

The runtime folder is taken from VELMO_STANDIN_DIR, else the stand-in runtime
built by the README's commands (build/cmake/standin/velmo3).
"""

import datetime as dt
import os
import sys
from pathlib import Path

import pandas as pd
import pyarrow as pa

import velmopy_cpp

REPO = Path(__file__).resolve().parents[1]
RUNTIME_FOLDER = Path(os.environ.get("VELMO_STANDIN_DIR") or REPO / "build" / "cmake" / "standin" / "velmo3")
PROJECT = REPO / "examples" / "transport" / "transport.json"

# The model's identifiers in the order the walk meets them (sections and
# roots left out). Python names the identifiers it asks about.
IDENTIFIERS = [
    "Plants", "p", "Markets", "m", "BigMarkets", "Days", "d", "Supply", "Demand", "Distance", "FreightRate",
    "Cost", "Trucks", "IsOpen", "Shipment", "BestMarket", "PlantCity", "DailyDemand", "PeakDay",
    "ComputeCost", "ScaleDemand", "RecordArguments", "AlwaysFails", "tl::Regions", "tl::r", "tl::RegionShare",
]

NODE_TYPES = {1: "set", 4: "index", 10: "parameter", 11: "element parameter", 12: "string parameter",
              20: "variable", 100: "procedure"}
IDENTIFIER_TYPES = {1: "root set", 2: "subset", 60: "index", 30: "numeric", 40: "numeric",
                    31: "element valued", 32: "string valued"}
STORAGE = {1: "double", 2: "integer", 3: "bool", 4: "string"}
ARGUMENT_KINDS = {1: "double", 2: "integer", 4: "string"}
TEXT, UNIT, RANGE = 1, 5, 60  # node attribute codes of the runtime
SEATTLE, SAN_DIEGO = 1, 2  # element numbers of Plants (examples/transport/README.md)


def describe_arguments(types):
    described = []
    for t in types:
        kind = ARGUMENT_KINDS.get(t & 0x0F, "?")
        described.append(kind + (" (optional)" if t & 0x80 else ""))
    return ", ".join(described) or "none"


def print_identifier_table(api):
    print(f"{'name':<17} {'node type':<18} {'identifier type':<20} {'storage':<8} {'dimension':>9}")
    print(f"{'-' * 17} {'-' * 18} {'-' * 20} {'-' * 8} {'-' * 9}")
    for name in IDENTIFIERS:
        info = api.get_identifier_info(name)
        node_type = NODE_TYPES.get(info.me_type, str(info.me_type))
        if info.me_type == 100:
            print(f"{name:<17} {node_type:<18} arguments: {describe_arguments(info.procedure_args_types)}")
        elif info.me_type == 4:
            # The bridge reads no attributes of an index; its range is a node attribute.
            print(f"{name:<17} {node_type:<18} index over {api.get_attribute(info.me_handle, RANGE)}")
        else:
            print(f"{name:<17} {node_type:<18} {IDENTIFIER_TYPES.get(info.velmo_type, info.velmo_type):<20} "
                  f"{STORAGE.get(info.storage_type, info.storage_type):<8} {info.dimension:>9}")
    print("(dimension: the number of values the runtime counts for the identifier now)")


def show_single_values(api):
    """One value at a time, a calendar moment, and a set's elements replaced."""
    print("\nSingle values (tuples are int_vectors of element numbers; an empty one is a scalar):")
    at_seattle = velmopy_cpp.int_vector([SEATTLE])
    print(f"  Supply(Seattle) = {api.get_value('Supply', at_seattle)}")
    api.add_value("Supply", at_seattle, 400, {"update": True})  # "update": keep the other values
    print(f"  after add_value(400): Supply(Seattle) = {api.get_value('Supply', at_seattle)}, "
          f"Supply(San-Diego) = {api.get_value('Supply', velmopy_cpp.int_vector([SAN_DIEGO]))}")
    print(f"  PlantCity(Seattle) = {api.get_value('PlantCity', at_seattle)!r}")
    scalar = velmopy_cpp.int_vector()
    print(f"  BestMarket = {api.get_value('BestMarket', scalar)!r}")
    print(f"  PeakDay = {api.get_value('PeakDay', scalar)!r}")
    api.add_value("PeakDay", scalar, dt.datetime(2024, 1, 22, 9, 30), {})
    print(f"  after add_value(datetime(2024, 1, 22, 9, 30)): PeakDay = {api.get_value('PeakDay', scalar)!r}")

    print("\nReplacing the elements of BigMarkets:")
    print(f"  before: {api.get_set_values('BigMarkets')}")
    numbers = api.add_set_values("BigMarkets", ["Topeka", "Chicago"])
    print(f"  add_set_values(['Topeka', 'Chicago']) gave the element numbers {list(numbers)}")
    print(f"  after: {api.get_set_values('BigMarkets')} (in the set's order)")


def show_tables_and_dicts(api):
    """Whole identifiers out as Arrow tables and dicts, and a pandas frame in."""
    print("\nCost(p,m) as an Arrow table (the index columns first), shown through pandas:")
    print(indented(api.get_values_dataframe_arrow("Cost", []).to_pandas().to_string(index=False)))

    demand = pd.DataFrame({"m": ["New-York", "Chicago", "Boston"], "Demand": [310.0, 290.0, 120.0]})
    api.add_values_dataframe_arrow("Demand", pa.Table.from_pandas(demand, preserve_index=False), {})
    print("\nDemand(m) after writing a pandas frame into it (emptied first, so Topeka has none; Boston is new):")
    print(f"  {api.get_values('Demand')}")
    print(f"  elements of Markets: {', '.join(api.get_exposed_identifiers('Markets'))}")

    api.add_values("DailyDemand", {("Boston", dt.datetime(2024, 1, 3)): 7.5}, {"update": True})
    print("\nDailyDemand(m,d) as a dict (calendar elements are datetime values), one value added:")
    for key, value in api.get_values("DailyDemand").items():
        print(f"  {key[0]:<9} {key[1]:%Y-%m-%d}  {value}")


def indented(text):
    return "\n".join("  " + line for line in text.splitlines())


def main():
    print(f"Runtime folder: {RUNTIME_FOLDER}")
    print(f"Project:        {PROJECT.relative_to(REPO)}")
    if not (RUNTIME_FOLDER / "libvelmo3.so").exists():
        sys.exit(f"No runtime in {RUNTIME_FOLDER}: build it first (scripts/build), or set VELMO_STANDIN_DIR.")

    api = velmopy_cpp.VelmoAPI(str(RUNTIME_FOLDER), str(PROJECT), "transport demo", False)
    api.walk_model(0)
    print("\nThe model walked; the identifier table:\n")
    print_identifier_table(api)

    supply = api.get_identifier_info("Supply")
    print("\nAttributes of the node Supply:")
    print(f"  text: {api.get_attribute(supply.me_handle, TEXT)}")
    print(f"  unit: {api.get_attribute(supply.me_handle, UNIT)}")
    print(f"  elements of Markets: {', '.join(api.get_exposed_identifiers('Markets'))}")

    show_single_values(api)

    print("\nRunning procedures:")
    stored = api.run_procedure("ComputeCost")
    print(f"  ComputeCost() stored {stored} values of Cost(p,m)")
    result = api.run_procedure("RecordArguments", a=1.5, b=42, c="shipped on time")
    print(f"  RecordArguments(a=1.5, b=42, c='shipped on time') returned {result} (d is optional and left out)")

    try:
        api.run_procedure("AlwaysFails")
    except velmopy_cpp.VelmoException as error:
        print(f"  AlwaysFails() raised VelmoException, code {error.code}: {error}")

    show_tables_and_dicts(api)

    del api
    print("\nDone: the object is gone, its handles deleted and the project closed.")


if __name__ == "__main__":
    main()
