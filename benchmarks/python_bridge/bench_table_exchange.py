"""The table exchange against its floors, on P(i, j) over two sets of 1000
elements (1,000,000 values), in one run against the stand-in runtime:

- write: add_values_dataframe_arrow of the sorted 1,000,000-row table (two
  utf8 index columns, a float64 value column) into an emptied P, against the
  runtime's own work for the same data (one SetElementNumber per distinct
  name, then ValueAssignMulti in batches of 1024 of tuples and cells prepared
  beforehand; bench_table_floor) plus Arrow's dictionary_encode of both name
  columns;
- read: get_values_dataframe_arrow of the same values, against ValueNextMulti
  in batches of 1024 (bench_table_floor) plus Arrow's take of the whole table;
- dict: get_values against the table's to_pydict() plus building the same
  dict from it in Python;
- single: 2,000 rows of P written one by one with add_value ("update" on)
  and read back with get_value, per row against the table write and read per
  row (`ratio bulk_row_vs_single`: how many times faster the table road is).

Best of five rounds each (three for the dicts). Prints seconds of each and
one `ratio <name> <x>` line per path (module time / floor time).

Usage: python bench_table_exchange.py [build folder]   (default build/cmake)
"""

import gc
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# numpy (which pyarrow loads) would otherwise start BLAS threads that spin beside the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import pyarrow as pa  # noqa: E402
import pyarrow.compute as pc  # noqa: E402

import velmopy_cpp  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
SIDE = 1000
I_PREFIX, J_PREFIX = "plant-", "market-"
ROUNDS = 5
DICT_ROUNDS = 3
SINGLE_ROWS = 2000


def best(rounds, run, before=None):
    times = []
    for _ in range(rounds):
        if before is not None:
            before()
        gc.collect()
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def write_project(folder: Path) -> Path:
    nodes = [{"name": "I", "type": "set", "index": "i", "elements": []},
             {"name": "J", "type": "set", "index": "j", "elements": []},
             {"name": "P", "type": "parameter", "index": ["i", "j"]}]
    path = folder / "bench.json"
    path.write_text(json.dumps({"format": "velmo-standin-project/1", "model": {"name": "Bench", "nodes": nodes}}))
    return path


def floor_of_runtime(build: Path, runtime: Path, project: Path):
    done = subprocess.run([str(build / "benchmarks" / "python_bridge" / "bench_table_floor"), str(runtime),
                           str(project), str(SIDE), I_PREFIX, J_PREFIX, str(ROUNDS)],
                          capture_output=True, text=True, check=True)
    figures = dict(line.split() for line in done.stdout.splitlines())
    return float(figures["write_seconds"]), float(figures["read_seconds"])


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "cmake"
    runtime = build / "standin" / "velmo3"
    with tempfile.TemporaryDirectory() as folder:
        project = write_project(Path(folder))
        runtime_write, runtime_read = floor_of_runtime(build, runtime, project)
        api = velmopy_cpp.VelmoAPI(str(runtime), str(project), None, False)

        total = SIDE * SIDE
        i_names = [f"{I_PREFIX}{k}" for k in range(SIDE)]
        j_names = [f"{J_PREFIX}{k}" for k in range(SIDE)]
        table = pa.table({"i": pa.array([n for n in i_names for _ in range(SIDE)]),
                          "j": pa.array(j_names * SIDE),
                          "P": pa.array([float(k % 977) + 0.5 for k in range(total)])})
        api.walk_model(0)
        p = api.get_identifier_info("P").data_handle

        module_write = best(ROUNDS, lambda: api.add_values_dataframe_arrow("P", table, {"update": True}),
                            before=lambda: api.identifier_empty(p))
        arrow_write = best(ROUNDS, lambda: (pc.dictionary_encode(table["i"]), pc.dictionary_encode(table["j"])))

        read = api.get_values_dataframe_arrow("P", [])
        assert read.equals(table), "the table read back differs from the one written"
        module_read = best(ROUNDS, lambda: api.get_values_dataframe_arrow("P", []))
        everything = pa.array(range(total), pa.int64())
        arrow_read = best(ROUNDS, lambda: table.take(everything))

        def python_dict():
            columns = read.to_pydict()
            return {(a, b): v for a, b, v in zip(columns["i"], columns["j"], columns["P"])}

        assert api.get_values("P") == python_dict(), "get_values differs from the dict built in Python"
        module_dict = best(DICT_ROUNDS, lambda: api.get_values("P"))
        python_dict_time = best(DICT_ROUNDS, python_dict)

        # Elements are numbered from 1 in the order the table brought them.
        tuples = [velmopy_cpp.int_vector([1 + k // SIDE, 1 + k % SIDE]) for k in range(SINGLE_ROWS)]
        update = {"update": True}

        def single_rows():
            for k, at in enumerate(tuples):
                api.add_value("P", at, k + 0.25, update)
                api.get_value("P", at)

        single = best(ROUNDS, single_rows)
        assert api.get_value("P", tuples[-1]) == SINGLE_ROWS - 1 + 0.25, "a single value read back differs"
        del api
        gc.collect()

    write_floor = runtime_write + arrow_write
    read_floor = runtime_read + arrow_read
    print(f"bench_table_exchange: P(i, j) over {SIDE} x {SIDE} elements, {total} values, best of {ROUNDS} "
          f"({DICT_ROUNDS} for dicts)")
    rows = [("add_values_dataframe_arrow", module_write),
            ("  floor: runtime (SetElementNumber, ValueAssignMulti)", runtime_write),
            ("  floor: Arrow dictionary_encode of both name columns", arrow_write),
            ("get_values_dataframe_arrow", module_read),
            ("  floor: runtime (ValueNextMulti)", runtime_read),
            ("  floor: Arrow take of the whole table", arrow_read),
            ("get_values", module_dict),
            ("  floor: to_pydict and a dict built in Python", python_dict_time)]
    for label, seconds in rows:
        print(f"  {label:<56} {seconds * 1e3:9.1f} ms {seconds * 1e9 / total:7.1f} ns/value")
    single_row = single / SINGLE_ROWS
    bulk_row = (module_write + module_read) / total
    print(f"  {f'add_value and get_value of {SINGLE_ROWS} rows':<56} {single * 1e3:9.1f} ms "
          f"{single_row * 1e9:7.1f} ns/row")
    print(f"  {'  against: the table write and read':<56} {'':12} {bulk_row * 1e9:7.1f} ns/row")
    print(f"ratio table_write {module_write / write_floor:.2f}")
    print(f"ratio table_read {module_read / read_floor:.2f}")
    print(f"ratio dict_read {module_dict / python_dict_time:.2f}")
    print(f"ratio bulk_row_vs_single {single_row / bulk_row:.1f}")


if __name__ == "__main__":
    main()
