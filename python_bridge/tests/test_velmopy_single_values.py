"""Single values and set elements: get_value, add_value, get_set_values and
add_set_values on the example project, how the value crosses, and what the
runtime is asked."""

import datetime

import numpy as np
import pytest

from velmopy_cpp import VelmoException, VelmoPyException, int_vector
from velmopy_support import LONG_NAMES, RuntimeErrorCode, write_project

T = int_vector
SEATTLE, SAN_DIEGO = 1, 2
NEW_YORK, CHICAGO, TOPEKA = 1, 2, 3


def stored(api, runtime, name):
    """The scalar's value as the runtime holds it, read past the module."""
    info = api.get_identifier_info(name)
    return runtime.scalar(info.data_handle, info.storage_type)


# get_value


@pytest.mark.parametrize("name, tuple_, value", [
    ("Supply", [SAN_DIEGO], 600.0),
    ("Distance", [SEATTLE, CHICAGO], 1.7),
    ("FreightRate", [], 90.0),
    ("Trucks", [SAN_DIEGO], 20),
    ("PlantCity", [SEATTLE], "Seattle, WA"),
    ("Markets", [TOPEKA], 1),  # a set reads as 1 per element
    ("tl::RegionShare", [2], 0.6),
])
def test_get_value_reads_the_tuple_in_the_storage_form(api, name, tuple_, value):
    got = api.get_value(name, T(tuple_))
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize("units, calls", [(1023, 1), (1024, 2), (3000, 2)])
def test_a_long_string_value_is_read_whole_in_at_most_two_calls(api, runtime, units, calls):
    # Three UTF-16 units a piece (the rocket is a surrogate pair), then ASCII up to the length.
    text = "\u00e9\U0001F680" * (units // 3) + "a" * (units % 3)
    assert len(text.encode("utf-16-le")) == 2 * units
    api.add_value("LastC", T(), text, {"update": True})
    runtime.reset()
    assert api.get_value("LastC", T()) == text
    assert runtime.calls("VelmoValueRetrieveW") == calls


@pytest.mark.parametrize("name, tuple_, empty", [
    ("LastC", [], ""),                 # nothing stored: code 124
    ("Cost", [SEATTLE, TOPEKA], 0.0),
    ("LastB", [], 0),
    ("DailyDemand", [TOPEKA, 1], 0.0),
])
def test_no_value_reads_as_the_empty_value_of_the_storage(api, name, tuple_, empty):
    got = api.get_value(name, T(tuple_))
    assert got == empty and type(got) is type(empty)


@pytest.mark.parametrize("tuple_", [[], [2], [7, 7, 7]])
def test_an_element_valued_identifier_reads_as_its_first_value_whatever_the_tuple(api, runtime, tuple_):
    api.get_identifier_info("BestMarket")
    runtime.reset()
    assert api.get_value("BestMarket", T(tuple_)) == "Chicago"
    assert runtime.calls("VelmoIdentifierHandleCreateW") > 0  # read through get_values, with handlers of its own
    peak = api.get_value("PeakDay", T(tuple_))
    assert type(peak) is datetime.datetime and peak == datetime.datetime(2024, 1, 15)
    api.add_value("BestMarket", T(), 0, {})  # no element
    assert api.get_value("BestMarket", T(tuple_)) == ""


def test_an_indexed_element_valued_identifier_reads_as_its_first_value(make_api, tmp_path):
    project = write_project(tmp_path / "route.json", [
        {"name": "S", "type": "set", "index": "s", "elements": ["a", "b", "c"]},
        {"name": "Next", "type": "elementParameter", "index": ["s"], "range": "S",
         "data": [["b", "c"], ["c", "a"]]},
        {"name": "Empty", "type": "elementParameter", "index": ["s"], "range": "S"},
    ])
    api = make_api(project=project, walk=True)
    assert api.get_value("Next", T([1])) == "c"  # the value at (b), though (a) was asked
    assert api.get_value("Empty", T([1])) == ""


def test_bool_storage_has_no_single_value_form(api, runtime):
    with pytest.raises(VelmoPyException) as caught:
        api.get_value("IsOpen", T([SEATTLE]))
    assert caught.value.args == ("[get_value] Invalid storage type for identifier 'IsOpen'", 100)
    # Nor an empty value: the runtime's 124 goes on as it came.
    runtime.fail_next("VelmoValueRetrieveW", RuntimeErrorCode.NoValue, "nothing here", target="IsOpen")
    with pytest.raises(VelmoException) as caught:
        api.get_value("IsOpen", T([SEATTLE]))
    assert caught.value.args == ("Error code: 124, message: nothing here", 124)


def test_other_runtime_errors_pass_on(api, runtime):
    runtime.fail_next("VelmoValueRetrieveW", 121, "bad handle", target="Supply")
    with pytest.raises(VelmoException) as caught:
        api.get_value("Supply", T([SEATTLE]))
    assert caught.value.code == 121
    with pytest.raises(VelmoException) as caught:
        api.get_value("Supply", T([7]))
    assert caught.value.code == 123  # outside the domain


def test_a_short_tuple_is_padded_not_read_past(api):
    # Distance has two index positions: the missing one reads as no element.
    with pytest.raises(VelmoException) as caught:
        api.get_value("Distance", T([SEATTLE]))
    assert caught.value.args == ("Error code: 123, message: Tuple (1, 0) is outside the domain of 'Distance'", 123)


def test_tuples_must_be_int_vectors_and_the_runtime_is_not_called(api, runtime):
    runtime.reset()
    for call in [lambda: api.get_value("Supply", [1]), lambda: api.get_value("Supply", (1,)),
                 lambda: api.add_value("Supply", [1], 1.0, {}), lambda: api.add_set_values("Markets", "ab"),
                 lambda: api.add_value("Supply", T([1]), 1.0, []), lambda: api.get_set_values(b"Markets")]:
        with pytest.raises(TypeError):
            call()
    assert sum(runtime.counts("VelmoValueRetrieveW", "VelmoValueAssignW", "VelmoIdentifierEmpty",
                              "VelmoIdentifierHandleCreateW", "VelmoValueCard").values()) == 0


@pytest.mark.parametrize("call", [
    lambda api: api.get_value("Nowhere", T()),
    lambda api: api.add_value("Nowhere", T(), 1.0, {}),
    lambda api: api.get_set_values("Nowhere"),
    lambda api: api.add_set_values("Nowhere", ["a"]),
])
def test_names_not_walked_are_refused(make_api, runtime, call):
    api = make_api(walk=True)
    with pytest.raises(VelmoPyException) as caught:
        call(api)
    assert caught.value.args == ("[get_identifier_info] Identifier not found: Nowhere", 100)


# add_value


@pytest.mark.parametrize("name, tuple_, value, expected", [
    ("Trucks", [SEATTLE], 2.9, 2),      # a double is truncated toward zero
    ("Trucks", [SEATTLE], -2.9, -2),
    ("Trucks", [SEATTLE], 7.0, 7),
    ("Trucks", [SEATTLE], True, 1),     # True is the int 1
    ("Trucks", [SEATTLE], -2 ** 31, -2 ** 31),
    ("Supply", [SEATTLE], 7, 7.0),      # an int becomes a double
    ("Supply", [SEATTLE], 2 ** 31 - 1, 2.0 ** 31 - 1),
    ("Supply", [SEATTLE], False, 0.0),
    ("Supply", [SEATTLE], 2.5, 2.5),
    ("PlantCity", [SAN_DIEGO], "Tijuana \u00e9\U0001F680", "Tijuana \u00e9\U0001F680"),
    ("PlantCity", [SAN_DIEGO], "", ""),
    ("BestMarket", [], TOPEKA, "Topeka"),  # an element number
    ("Markets", [TOPEKA], 0, None),     # a set loses the element
])
def test_add_value_converts_by_storage(api, runtime, name, tuple_, value, expected):
    api.add_value(name, T(tuple_), value, {"update": True})
    if name == "Markets":
        assert api.get_set_values("Markets") == ["New-York", "Chicago"]
    else:
        got = api.get_value(name, T(tuple_))
        assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("name, value", [
    ("Supply", "7"),                      # text into a double identifier
    ("Supply", 2 ** 31),                  # ints beyond 32 bits cross as objects
    ("Supply", 2 ** 40),
    ("Supply", None),
    ("Trucks", 2 ** 40),
    ("Trucks", -2 ** 31 - 1),
    ("Trucks", datetime.datetime(2024, 1, 2)),  # no calendar range
    ("BestMarket", datetime.datetime(2024, 1, 2)),
    ("BestMarket", "Chicago"),            # an element by its number only
    ("PeakDay", "2024-01-02"),
    ("PlantCity", 5),
    ("PlantCity", 5.0),
    ("PlantCity", b"bytes"),
])
def test_a_value_of_the_wrong_kind_is_refused_before_anything_is_emptied(api, runtime, name, value):
    tuple_ = T() if name in ("BestMarket", "PeakDay") else T([SEATTLE])
    before = api.data_version(name)
    runtime.reset()
    with pytest.raises(RuntimeError, match="^bad variant access$"):
        api.add_value(name, tuple_, value, {})
    assert runtime.counts("VelmoIdentifierEmpty", "VelmoValueAssignW") == {
        "VelmoIdentifierEmpty": 0, "VelmoValueAssignW": 0}
    assert api.data_version(name) == before


@pytest.mark.parametrize("value, shown", [(1e20, "1e+20"), (-3e9, "-3e+09"), (float("nan"), "nan"),
                                          (float("inf"), "inf")])
def test_a_double_beyond_the_int_range_is_refused(api, runtime, value, shown):
    runtime.reset()
    with pytest.raises(VelmoPyException) as caught:
        api.add_value("Trucks", T([SEATTLE]), value, {})
    assert caught.value.args == (f"[add_value] Value {shown} does not fit the integers of identifier 'Trucks'", 100)
    assert runtime.calls("VelmoIdentifierEmpty") == 0
    assert api.get_value("Trucks", T([SAN_DIEGO])) == 20


def test_storage_without_an_assignment_form_is_refused(api, runtime):
    runtime.reset()
    with pytest.raises(VelmoPyException) as caught:
        api.add_value("IsOpen", T([SEATTLE]), 0, {})
    assert caught.value.args == ("[add_value] Invalid type assigned to identifier 'IsOpen'", 100)
    assert runtime.calls("VelmoIdentifierEmpty") == 0


@pytest.mark.parametrize("options, emptied", [
    ({}, True),
    ({"update": False}, True),
    ({"update": True}, False),
    ({"update": np.True_}, False),
    ({"mapping": {"a": "b"}, "extendType": "error"}, True),  # only "update" is read
])
def test_the_identifier_is_emptied_first_unless_update(api, runtime, options, emptied):
    api.add_value("Supply", T([SEATTLE]), 5.0, options)
    assert api.get_value("Supply", T([SEATTLE])) == 5.0
    assert api.get_value("Supply", T([SAN_DIEGO])) == (0.0 if emptied else 600.0)


@pytest.mark.parametrize("options, kind, message", [
    ({"update": "yes"}, RuntimeError,
     "[add_value] Option 'update' must be a truth value (True, False, None or a number), not 'yes'"),
    ({"udpate": True}, VelmoPyException, "[add_value] Unknown option 'udpate': the options are 'mapping', 'update', "
                                         "'extendType' and 'validationType'"),
    ({"extendType": "Filter"}, VelmoPyException,
     "[add_value] Option 'extendType' must be 'extend', 'filter' or 'error', not 'Filter'"),
])
def test_options_that_are_no_options_are_refused_before_emptying(api, runtime, options, kind, message):
    runtime.reset()
    with pytest.raises(kind) as caught:
        api.add_value("Supply", T([SEATTLE]), 5.0, options)
    assert str(caught.value) == message
    if kind is VelmoPyException:
        assert caught.value.code == 100
    assert runtime.counts("VelmoIdentifierEmpty", "VelmoValueAssignW") == {
        "VelmoIdentifierEmpty": 0, "VelmoValueAssignW": 0}


@pytest.mark.parametrize("update, emptied", [(None, True), (0, True), (1, False), (np.True_, False)])
def test_update_is_taken_by_its_truth(api, update, emptied):
    api.add_value("Supply", T([SEATTLE]), 5.0, {"update": update})
    assert api.get_value("Supply", T([SAN_DIEGO])) == (0.0 if emptied else 600.0)


def test_a_failed_assignment_leaves_the_identifier_emptied(api, runtime):
    runtime.fail_next("VelmoValueAssignW", 125, "refused", target="Supply")
    with pytest.raises(VelmoException) as caught:
        api.add_value("Supply", T([SEATTLE]), 5.0, {})
    assert caught.value.args == ("Error code: 125, message: refused", 125)
    assert api.get_value("Supply", T([SAN_DIEGO])) == 0.0


def test_each_call_makes_and_deletes_its_own_handler(api, runtime):
    api.get_identifier_info("Supply")
    runtime.reset()
    api.add_value("Supply", T([SEATTLE]), 5.0, {"update": True})
    assert runtime.counts("VelmoIdentifierHandleCreateW", "VelmoIdentifierHandleDelete", "VelmoValueAssignW",
                          "VelmoIdentifierEmpty") == {
        "VelmoIdentifierHandleCreateW": 1, "VelmoIdentifierHandleDelete": 1, "VelmoValueAssignW": 1,
        "VelmoIdentifierEmpty": 0}


# Calendar moments


@pytest.mark.parametrize("moment, day", [
    (datetime.datetime(2024, 1, 20), 20),
    (datetime.datetime(2024, 1, 20, 17, 45, 30), 20),  # a moment within the day's slot
    (datetime.datetime(2024, 1, 31, 23, 59, 59), 31),
    (datetime.datetime(2024, 1, 1), 1),
])
def test_a_datetime_becomes_the_calendar_element_of_its_moment(api, runtime, moment, day):
    api.add_value("PeakDay", T(), moment, {})
    assert stored(api, runtime, "PeakDay") == day
    assert api.get_value("PeakDay", T()) == datetime.datetime(2024, 1, day)


class Moment:
    """Not a datetime, but it has the fields."""
    year, month, day, hour, minute, second = 2024, 1, 9, 0, 0, 0


def test_any_object_with_the_fields_names_a_moment(api, runtime):
    api.add_value("PeakDay", T(), Moment(), {})
    assert stored(api, runtime, "PeakDay") == 9


@pytest.mark.parametrize("moment, shown", [
    (datetime.datetime(2024, 2, 1), "2024-02-01 00:00:00"),
    (datetime.datetime(2023, 12, 31, 23, 59, 59), "2023-12-31 23:59:59"),
])
def test_a_moment_outside_the_calendar_is_refused_and_nothing_changes(api, runtime, moment, shown):
    before = api.data_version("PeakDay")
    with pytest.raises(VelmoPyException) as caught:
        api.add_value("PeakDay", T(), moment, {})
    assert caught.value.args == (
        f"[add_value] The moment {shown} is not in the calendar range of identifier 'PeakDay'", 100)
    assert stored(api, runtime, "PeakDay") == 15
    assert api.data_version("PeakDay") == before


def test_the_calendar_element_is_never_the_status(api, runtime):
    # The runtime answers 1 for success: taken as the element it would name the first day.
    runtime.fail_next("VelmoSetDateToElement", 136, "outside")
    with pytest.raises(VelmoPyException):
        api.add_value("PeakDay", T(), datetime.datetime(2024, 1, 20), {})
    assert stored(api, runtime, "PeakDay") == 15


class Refusing:
    """A field that refuses to be an index, with an error of its own."""

    def __index__(self):
        raise LookupError("no index here")


@pytest.mark.parametrize("moment, error, message", [
    (datetime.date(2024, 1, 20), AttributeError, "'datetime.date' object has no attribute 'hour'"),
    (None, AttributeError, "'NoneType' object has no attribute 'year'"),
    (2 ** 40, AttributeError, "'int' object has no attribute 'year'"),  # beyond 32 bits: an object
    (type("Half", (), {"year": 2024, "month": 1.5, "day": 1, "hour": 0, "minute": 0, "second": 0})(), TypeError,
     None),
    (type("Own", (), {"year": 2024, "month": Refusing(), "day": 1, "hour": 0, "minute": 0, "second": 0})(),
     LookupError, "no index here"),
])
def test_a_moment_whose_fields_do_not_convert_raises_the_python_error(api, runtime, moment, error, message):
    with pytest.raises(error) as raised:
        api.add_value("PeakDay", T(), moment, {})
    if message is not None:
        assert str(raised.value) == message
    assert stored(api, runtime, "PeakDay") == 15


def test_the_range_handler_lives_until_the_assignment_is_done(api, runtime):
    api.get_identifier_info("PeakDay")
    runtime.reset()
    api.add_value("PeakDay", T(), datetime.datetime(2024, 1, 3), {"update": True})
    # The identifier's handler and the range set's: both made and both deleted.
    creates = runtime.calls("VelmoIdentifierHandleCreateW")
    assert creates == 2 and runtime.calls("VelmoSetDateToElement") == 1
    assert stored(api, runtime, "PeakDay") == 3


# Sets


def test_add_set_values_replaces_the_elements(api, runtime):
    runtime.reset()
    numbers = api.add_set_values("BigMarkets", ["Topeka", "New-York"])
    assert isinstance(numbers, int_vector) and list(numbers) == [TOPEKA, NEW_YORK]
    assert api.get_set_values("BigMarkets") == ["New-York", "Topeka"]  # in the set's order
    assert runtime.counts("VelmoIdentifierEmpty", "VelmoSetAddElementW") == {
        "VelmoIdentifierEmpty": 1, "VelmoSetAddElementW": 2}


def test_add_set_values_on_a_root_set_drops_what_depends_on_its_elements(api, runtime):
    # Emptying a root set deletes its elements: every name gets a new number.
    assert list(api.add_set_values("Markets", ["Boston", "Chicago", "El Paso"])) == [4, 5, 6]
    assert api.get_set_values("Markets") == ["Boston", "Chicago", "El Paso"]
    assert api.get_set_values("BigMarkets") == []
    assert api.get_value("Demand", T([5])) == 0.0
    assert api.get_value("BestMarket", T()) == ""  # it named the old Chicago


def test_a_failing_name_keeps_the_names_before_it(api):
    with pytest.raises(VelmoException) as caught:
        api.add_set_values("BigMarkets", ["Topeka", "", "Chicago"])
    assert caught.value.code == 110
    assert api.get_set_values("BigMarkets") == ["Topeka"]


def test_add_set_values_of_no_names_empties_the_set(api, runtime):
    runtime.reset()
    assert list(api.add_set_values("BigMarkets", [])) == []
    assert api.get_set_values("BigMarkets") == []
    assert runtime.counts("VelmoIdentifierEmpty", "VelmoSetAddElementW") == {
        "VelmoIdentifierEmpty": 1, "VelmoSetAddElementW": 0}


def test_a_set_that_cannot_be_emptied_gets_no_elements(api, runtime):
    runtime.reset()
    with pytest.raises(VelmoException) as caught:
        api.add_set_values("Days", ["2024-01-02"])
    assert caught.value.code == 132
    assert runtime.calls("VelmoSetAddElementW") == 0


@pytest.mark.parametrize("name, elements", [
    ("Markets", ["New-York", "Chicago", "Topeka"]),
    ("BigMarkets", ["New-York", "Chicago"]),
    ("m", ["New-York", "Chicago", "Topeka"]),
])
def test_get_set_values_lists_the_elements_in_set_order(api, runtime, name, elements):
    runtime.reset()
    assert api.get_set_values(name) == elements
    assert runtime.calls("VelmoValueResetHandle") == 1


def test_get_set_values_of_an_empty_set_and_of_long_names(make_api, edge_project, runtime):
    api = make_api(project=edge_project, walk=True)
    assert api.get_set_values("Nothing") == []
    runtime.reset()
    assert api.get_set_values("Names") == ["a", *LONG_NAMES]
    # Names of 1024 units or more did not fit the first buffer and are asked for again.
    assert runtime.calls("VelmoSetOrdinalToNameW") == 1 + len(LONG_NAMES) + 3


def test_a_failed_name_lookup_raises(api, runtime):
    runtime.fail_next("VelmoSetOrdinalToNameW", 133, "no such ordinal", target="Markets")
    with pytest.raises(VelmoException) as caught:
        api.get_set_values("Markets")
    assert caught.value.args == ("Error code: 133, message: no such ordinal", 133)
