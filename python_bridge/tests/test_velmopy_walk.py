"""The model walk, the identifier table with its first-use handles, and the
node attribute, handle and set-listing members."""

import gc

import pytest

from velmopy_cpp import VelmoAPI, VelmoException, VelmoPyException, int_vector
from velmopy_support import (DEFAULT_HANDLE_FLAGS, LONG_NAMES, LONG_NODE_NAME, IdentifierType, MeNodeType,
                             ProcedureArgType, RuntimeErrorCode, Storage, known)

WALK_ORDER = [
    "Transport", "Sets", "Plants", "p", "Markets", "m", "BigMarkets", "Days", "d", "Data", "Supply", "Demand",
    "Distance", "FreightRate", "Cost", "Trucks", "IsOpen", "Shipment", "BestMarket", "PlantCity", "DailyDemand",
    "PeakDay", "LastA", "LastB", "LastC", "LastD", "Procedures", "ComputeCost", "ScaleDemand", "RecordArguments",
    "AlwaysFails", "TransportLibrary", "tl::Regions", "tl::r", "tl::RegionShare"]
PROCEDURES = ["ComputeCost", "ScaleDemand", "RecordArguments", "AlwaysFails"]
FIRST_USE_READS = ["VelmoIdentifierHandleCreateW", "VelmoValueCard", "VelmoAttributeFlagsGet", "VelmoAttributeType",
                   "VelmoAttributeStorage", "VelmoMeGetAttributeW", "VelmoProcedureHandleCreateW"]


def test_walk_records_both_roots_and_does_not_descend_into_procedures(make_api, runtime):
    api = make_api()
    runtime.reset()
    assert api.walk_model(0) is None
    nodes = {name: api.get_identifier_info(name).me_handle for name in WALK_ORDER}
    assert 0 not in nodes.values() and len(set(nodes.values())) == len(WALK_ORDER)
    types = {name: api.get_identifier_info(name).me_type for name in
             ["Transport", "Sets", "Plants", "p", "BestMarket", "TransportLibrary", "tl::Regions", "tl::r",
              "ComputeCost"]}
    assert types == {"Transport": MeNodeType.Model, "Sets": MeNodeType.Section, "Plants": MeNodeType.Set,
                     "p": MeNodeType.Index, "BestMarket": MeNodeType.ElementValued,
                     "TransportLibrary": MeNodeType.Library, "tl::Regions": MeNodeType.Set, "tl::r": MeNodeType.Index,
                     "ComputeCost": MeNodeType.Procedure}
    # One name and one type query per node; children asked of every node but the procedures.
    assert runtime.counts("VelmoMeRelativeNameW", "VelmoMeType", "VelmoMeFirst", "VelmoMeOpenRoot",
                          "VelmoMeRootCount") == {
        "VelmoMeRelativeNameW": len(WALK_ORDER), "VelmoMeType": len(WALK_ORDER),
        "VelmoMeFirst": len(WALK_ORDER) - len(PROCEDURES), "VelmoMeOpenRoot": 4, "VelmoMeRootCount": 1}


def test_walk_from_a_node_visits_it_and_the_library_roots(make_api, runtime):
    api = make_api()
    api.walk_model(runtime.open_node("Sets"))
    assert all(known(api, n) for n in ["Sets", "Plants", "p", "Days", "d", "TransportLibrary", "tl::RegionShare"])
    assert not any(known(api, n) for n in ["Transport", "Data", "Supply", "Procedures"])


def test_tolerated_type_failure_keeps_walking_and_a_rewalk_updates(make_api, runtime):
    api = make_api()
    runtime.fail_next("VelmoMeType", RuntimeErrorCode.WalkTolerated, target="Plants")
    api.walk_model(0)
    before = api.get_identifier_info("Plants")
    assert (before.me_type, before.data_handle) == (0, -1)
    assert api.get_identifier_info("p").me_type == MeNodeType.Index  # its children were still visited
    assert known(api, "tl::RegionShare")
    supply = api.get_identifier_info("Supply").data_handle

    api.walk_model(0)
    after = api.get_identifier_info("Plants")
    assert (after.me_type, after.me_handle) == (MeNodeType.Set, before.me_handle) and after.data_handle > 0
    assert (before.me_type, before.data_handle) == (0, -1)  # a snapshot does not change
    assert api.get_identifier_info("Supply").data_handle == supply  # handles survive a new walk


@pytest.mark.parametrize("entry", ["VelmoMeType", "VelmoMeRelativeNameW", "VelmoMeFirst"])
def test_other_failures_end_the_walk_keeping_what_was_recorded(make_api, runtime, entry):
    api = make_api()
    runtime.fail_next(entry, 150, "walk broke", target="Markets")
    with pytest.raises(VelmoException) as caught:
        api.walk_model(0)
    assert caught.value.args == ("Error code: 150, message: walk broke", 150)
    assert known(api, "Plants") and not known(api, "m") and not known(api, "tl::Regions")


def test_a_name_longer_than_the_buffer_is_cut_without_its_terminator(make_api, edge_project):
    api = make_api(project=edge_project, walk=True)
    # Names are looked up exactly: a recorded terminator would fail this lookup.
    assert api.get_identifier_info(LONG_NODE_NAME[:255]).me_type == MeNodeType.Section


def test_unknown_name_before_any_walk(make_api, runtime):
    api = make_api()
    for name in ["Supply", "Gr\u00f6\u00dfe \U0001F680"]:
        with pytest.raises(VelmoPyException) as caught:
            api.get_identifier_info(name)
        assert caught.value.args == ("[get_identifier_info] Identifier not found: " + name, 100)


@pytest.mark.parametrize("name, me_type, velmo_type, storage, dimension", [
    ("Plants", MeNodeType.Set, IdentifierType.RootSet, Storage.Int, 2),
    ("BigMarkets", MeNodeType.Set, IdentifierType.Subset, Storage.Int, 2),
    ("Days", MeNodeType.Set, IdentifierType.RootSet, Storage.Int, 31),
    ("Supply", MeNodeType.Parameter, IdentifierType.Parameter, Storage.Double, 2),
    ("Trucks", MeNodeType.Parameter, IdentifierType.Parameter, Storage.Int, 2),
    ("IsOpen", MeNodeType.Parameter, IdentifierType.Parameter, Storage.Bool, 2),
    ("DailyDemand", MeNodeType.Parameter, IdentifierType.Parameter, Storage.Double, 4),
    ("BestMarket", MeNodeType.ElementValued, IdentifierType.ElementValued, Storage.Int, 1),
    ("PlantCity", MeNodeType.StringParameter, IdentifierType.StringValued, Storage.String, 2),
    ("Shipment", MeNodeType.Variable, IdentifierType.Variable, Storage.Double, 0),
    ("tl::RegionShare", MeNodeType.Parameter, IdentifierType.Parameter, Storage.Double, 2),
])
def test_first_use_creates_a_data_handle_and_reads_four_attributes(api, runtime, name, me_type, velmo_type,
                                                                   storage, dimension):
    runtime.reset()
    info = api.get_identifier_info(name)
    assert (info.me_type, info.velmo_type, info.storage_type, info.dimension, info.flags) == (
        me_type, velmo_type, storage, dimension, DEFAULT_HANDLE_FLAGS)
    assert info.data_handle > 0 and info.procedure_handle == -1 and list(info.procedure_args_types) == []
    assert runtime.counts(*FIRST_USE_READS) == dict.fromkeys(FIRST_USE_READS, 1) | {
        "VelmoMeGetAttributeW": 0, "VelmoProcedureHandleCreateW": 0}
    runtime.reset()
    assert api.get_identifier_info(name).data_handle == info.data_handle
    assert runtime.counts(*FIRST_USE_READS) == dict.fromkeys(FIRST_USE_READS, 0)


def test_index_with_a_range_gets_a_handle_and_no_attributes(api, runtime):
    runtime.reset()
    info = api.get_identifier_info("p")
    assert info.data_handle > 0
    assert (info.velmo_type, info.storage_type, info.dimension, info.flags) == (0, 0, 0, 0)
    assert runtime.counts(*FIRST_USE_READS) == dict.fromkeys(FIRST_USE_READS, 0) | {
        "VelmoMeGetAttributeW": 1, "VelmoIdentifierHandleCreateW": 1}


def test_index_with_an_empty_range_gets_no_handle(make_api, edge_project, runtime):
    api = make_api(project=edge_project, walk=True)
    runtime.reset()
    assert api.get_identifier_info("Loose").data_handle == -1
    assert api.get_identifier_info("Loose").data_handle == -1
    assert runtime.calls("VelmoMeGetAttributeW") == 2  # asked again on every use
    assert runtime.calls("VelmoIdentifierHandleCreateW") == 0
    with pytest.raises(VelmoException) as caught:
        api.data_version("Loose")
    assert caught.value.code == 121 and "-1" in str(caught.value)


def test_procedure_gets_its_handle_and_argument_types(api, runtime):
    runtime.reset()
    info = api.get_identifier_info("RecordArguments")
    assert info.procedure_handle > 0 and info.data_handle == -1
    assert isinstance(info.procedure_args_types, int_vector)
    assert list(info.procedure_args_types) == [ProcedureArgType.Double, ProcedureArgType.Int,
                                               ProcedureArgType.String | 0x10,
                                               ProcedureArgType.Double | ProcedureArgType.Optional]
    assert runtime.counts(*FIRST_USE_READS) == dict.fromkeys(FIRST_USE_READS, 0) | {
        "VelmoProcedureHandleCreateW": 1}


@pytest.mark.parametrize("name", ["Transport", "Data", "TransportLibrary"])
def test_other_nodes_get_no_handle_and_no_runtime_call(api, runtime, name):
    runtime.reset()
    info = api.get_identifier_info(name)
    assert (info.data_handle, info.procedure_handle) == (-1, -1)
    assert runtime.counts(*FIRST_USE_READS) == dict.fromkeys(FIRST_USE_READS, 0)


def test_failed_attribute_read_keeps_the_created_handle(api, runtime):
    runtime.fail_next("VelmoAttributeType", 121, target="Demand")
    with pytest.raises(VelmoException):
        api.get_identifier_info("Demand")
    runtime.reset()
    info = api.get_identifier_info("Demand")
    assert info.data_handle > 0 and info.dimension == 3 and info.velmo_type == 0
    assert runtime.calls("VelmoAttributeType") == 0


def test_records_are_read_only_snapshots(api):
    info = api.get_identifier_info("Supply")
    for field in ["me_handle", "me_type", "data_handle", "velmo_type", "dimension", "flags", "storage_type",
                  "procedure_handle", "procedure_args_types"]:
        with pytest.raises(AttributeError):
            setattr(info, field, 1)


def test_create_procedure_returns_the_types_and_a_new_handle_each_time(folder, transport, runtime, capfd):
    api = VelmoAPI(str(folder), transport, None, False)
    first, types = api.create_procedure("RecordArguments")
    second, _ = api.create_procedure("RecordArguments")
    assert isinstance(types, int_vector) and list(types) == [1, 2, 20, 129]
    assert first != second
    assert list(api.create_procedure("ComputeCost")[1]) == []
    capfd.readouterr()
    del api
    gc.collect()
    assert capfd.readouterr().err == "Warning: 3 procedure handles were not deleted\n"


def test_data_version_grows_when_the_identifier_changes(api):
    version = api.data_version("Supply")
    api.identifier_empty(api.get_identifier_info("Supply").data_handle)
    assert api.data_version("Supply") > version
    with pytest.raises(VelmoPyException):
        api.data_version("Nowhere")


@pytest.mark.parametrize("name, first", [("Distance", 2), ("Supply", 1), ("FreightRate", 0), ("Plants", 1)])
def test_cardinality_is_the_first_dimension(api, name, first):
    assert api.get_identifier_cardinality(api.get_identifier_info(name).data_handle) == first


def test_handle_calls_on_a_bad_handle_raise_the_runtime_error(api):
    for call in [api.identifier_empty, api.get_identifier_cardinality]:
        with pytest.raises(VelmoException) as caught:
            call(987654)
        assert caught.value.code == 121


@pytest.mark.parametrize("name, elements", [
    ("Markets", ["New-York", "Chicago", "Topeka"]),
    ("BigMarkets", ["New-York", "Chicago"]),
    ("m", ["New-York", "Chicago", "Topeka"]),
    ("tl::Regions", ["North", "South"]),
])
def test_exposed_identifiers_list_the_elements(api, name, elements):
    assert api.get_exposed_identifiers(name) == elements


def test_long_element_names_come_back_whole(make_api, edge_project, runtime):
    api = make_api(project=edge_project)
    runtime.reset()
    assert api.get_exposed_identifiers("Names") == ["a", *LONG_NAMES]
    # Names of 1024 units or more did not fit the first buffer and are asked for again.
    assert runtime.calls("VelmoSetOrdinalToNameW") == 1 + len(LONG_NAMES) + 3


@pytest.mark.parametrize("entry, code", [("VelmoValueCard", 121), ("VelmoSetOrdinalToNameW", 133)])
def test_the_temporary_handle_is_deleted_when_the_read_fails(folder, edge_project, runtime, capfd, entry, code):
    api = VelmoAPI(str(folder), str(edge_project), None, False)
    assert api.get_exposed_identifiers("Nothing") == []
    records = runtime.handle_records()
    runtime.fail_next(entry, code, "lookup failed")
    # A failed name lookup raises too: it would otherwise pass for an empty name.
    with pytest.raises(VelmoException) as caught:
        api.get_exposed_identifiers("Names")
    assert caught.value.args == (f"Error code: {code}, message: lookup failed", code)
    assert runtime.handle_records() == records
    capfd.readouterr()
    del api
    gc.collect()
    assert capfd.readouterr().err == ""


def test_node_attributes_of_the_example(api):
    node = api.get_identifier_info("Supply").me_handle
    assert api.get_attribute(node, 1) == "Capacity of each plant"
    assert api.get_attribute(node, 3) == "p"
    assert api.get_attribute(node, 5) == "cases"
    assert api.get_attribute(api.get_identifier_info("p").me_handle, 60) == "Plants"


@pytest.mark.parametrize("text, calls", [
    ("", 1),
    ("a" * 511, 1),
    ("b" * 512, 2),
    ("c" * 600, 2),
    ("\u00e9\U0001F680" * 400, 2),  # 1200 units
    ("\ufeffstarts with a byte-order mark", 1),
    ("\ufffestarts with a swapped one", 1),
])
def test_attribute_text_round_trips_whole(api, runtime, text, calls):
    node = api.get_identifier_info("Demand").me_handle
    assert api.add_attribute(node, text, 1) is None
    runtime.reset()
    assert api.get_attribute(node, 1) == text
    assert runtime.calls("VelmoMeGetAttributeW") == calls


def test_attribute_failures_raise_the_runtime_error(api):
    node = api.get_identifier_info("Supply").me_handle
    with pytest.raises(VelmoException) as caught:
        api.add_attribute(node, "q", 3)
    assert caught.value.code == 204
    with pytest.raises(VelmoException) as caught:
        api.get_attribute(node, 60)
    assert caught.value.code == 203


@pytest.mark.parametrize("call", [
    lambda api: api.get_identifier_info(b"Supply"),
    lambda api: api.get_identifier_info(None),
    lambda api: api.create_identifier(bytearray(b"Supply")),
    lambda api: api.get_attribute(1.5, 1),
    lambda api: api.get_attribute(1, 2 ** 40),
    lambda api: api.walk_model("0"),
    lambda api: api.add_attribute(1, b"text", 1),
    lambda api: api.get_identifier_info(name="Supply"),
])
def test_arguments_that_do_not_convert_are_refused_before_the_runtime(api, runtime, call):
    runtime.reset()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(api)
    assert runtime.counts("VelmoMeGetAttributeW", "VelmoMeSetAttributeW", "VelmoIdentifierHandleCreateW",
                          "VelmoMeOpenRoot") == dict.fromkeys(
        ["VelmoMeGetAttributeW", "VelmoMeSetAttributeW", "VelmoIdentifierHandleCreateW", "VelmoMeOpenRoot"], 0)
