"""What the table and dict roads refuse before anything changes, what a read
leaves as it was, the values that cross exactly, and long transfers stopped
by an interrupt."""

import datetime as dt
import decimal
import json
import math
import os
import subprocess
import sys
import textwrap

import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from velmopy_cpp import VelmoPyException, int_vector
from velmopy_support import run_python, write_project

D = dt.datetime
UTC = dt.timezone.utc
# Every identifier of the example the refusals below could touch, and the sets under them.
WATCHED = ["Supply", "Trucks", "IsOpen", "PlantCity", "Distance", "DailyDemand", "PeakDay", "BestMarket"]
SETS = ["Plants", "Markets", "BigMarkets", "Days"]


def snapshot(api):
    return ({name: api.get_values(name) for name in WATCHED},
            {name: api.get_set_values(name) for name in SETS},
            {name: api.data_version(name) for name in WATCHED + SETS})


# Refused before anything changes: the call, its arguments, the exception
# and what its message holds.
SUPPLY = {"p": ["Seattle", "San-Diego"], "Supply": [1.0, 2.0]}
REFUSALS = {
    "bool index": ("add_values_dataframe_arrow", ("Supply", pa.table({"p": [True, False], "Supply": [1.0, 2.0]})),
                   VelmoPyException, ["Unexpected transfer-type 3 while reading element from row 0", "column 'p'"]),
    "float index": ("add_values_dataframe_arrow",
                    ("Supply", pa.table({"p": pa.array([1.0, 2.0], pa.float32()), "Supply": [1.0, 2.0]})),
                    VelmoPyException, ["Unexpected transfer-type 4 while reading element from row 0"]),
    "dates over a set that is no calendar": (
        "add_values_dataframe_arrow", ("Supply", pa.table({"p": [D(2024, 1, 1)], "Supply": [1.0]})),
        VelmoPyException, ["Dates name no element of p, which is no calendar, on row 0"]),
    "a later row": ("add_values_dataframe_arrow",
                    ("Supply", pa.table({"p": [None, "Seattle"], "Supply": pa.array([None, None], pa.null())})),
                    VelmoPyException, ["reading value from row 1", "row 1"]),
    "text that is no integer": ("add_values_dataframe_arrow",
                                ("Trucks", pa.table({"p": ["Seattle", "San-Diego"], "Trucks": ["7", "2.5"]})),
                                RuntimeError, ["String value '2.5' contains invalid characters for conversion "
                                               "to int", "column 'Trucks', row 1"]),
    "text beyond 32 bits": ("add_values_dataframe_arrow",
                            ("Trucks", pa.table({"p": ["Seattle"], "Trucks": ["3000000000"]})),
                            RuntimeError, ["String value '3000000000'", "identifier 'Trucks'"]),
    "text with blanks": ("add_values_dataframe_arrow", ("Supply", pa.table({"p": ["Seattle"], "Supply": [" 2 "]})),
                         RuntimeError, ["String value ' 2 ' contains invalid characters for conversion to double"]),
    "2 into a bool": ("add_values_dataframe_arrow", ("IsOpen", pa.table({"p": ["Seattle"], "IsOpen": [2]})),
                      VelmoPyException, ["Value 2 on row 0 does not fit bool identifier 'IsOpen'"]),
    "0.5 rounded to 1 fits, 1.5 does not": (
        "add_values_dataframe_arrow", ("IsOpen", pa.table({"p": ["Seattle", "San-Diego"], "IsOpen": [0.5, 1.5]})),
        VelmoPyException, ["Value 1.5 on row 1 does not fit bool identifier 'IsOpen'"]),
    "2 into a bool by a dict": ("add_values", ("IsOpen", {"Seattle": 2}), VelmoPyException,
                                ["does not fit bool identifier 'IsOpen'", "key 'Seattle'"]),
    "a missing name under error": ("add_values_dataframe_arrow",
                                   ("Distance", pa.table({"p": ["Seattle", "Boston"], "m": ["Topeka", "Topeka"],
                                                          "Distance": [1.0, 2.0]}), {"extendType": "error"}),
                                   VelmoPyException, ["Element 'Boston' not found in set with index p", "row 1"]),
    "a key with fewer parts": ("add_values", ("Distance", {("Seattle",): 1.0}), VelmoPyException,
                               ["has 1 parts, fewer than the 2 indices of identifier Distance"]),
    "bytes that are no UTF-8": ("add_values", ("Supply", {b"\xff": 1.0}), ValueError,
                                ["Key part b'\\xff' is no valid text"]),
    "a key that is no sequence": ("add_values", ("Distance", {5: 1.0}), TypeError,
                                  ["Key 5 is neither a tuple nor text"]),
    "a key part that is no text": ("add_values", ("Distance", {("Seattle", 5): 1.0}), RuntimeError,
                                   ["Key part 5 is no text"]),
    "a calendar text under error": ("add_values", ("DailyDemand", {("Topeka", "2023-12-31"): 1.0},
                                                   {"extendType": "error"}),
                                    VelmoPyException, ["Element '2023-12-31' not found in calendar with index d"]),
    "a value of no kind": ("add_values", ("Supply", {"Seattle": object()}), RuntimeError, ["is no number"]),
    "a text value of no kind": ("add_values", ("PlantCity", {"Seattle": 5}), RuntimeError, ["Value 5 is no text"]),
    "a set that is no set": ("add_set_values", ("Supply", ["x"]), VelmoPyException,
                             ["[add_set_values] Identifier 'Supply' is no set"]),
    "NUL in a column name": ("multi_add_values_dataframe_arrow",
                             (pa.table({"p": ["Seattle"], "Sup\0ply": [1.0]}),),
                             ValueError, ["embedded null character in column name 'Sup\\x00ply'"]),
    "NUL in a mapping": ("add_values_dataframe_arrow",
                         ("Supply", pa.table({"p": ["Seattle"], "Supply": [1.0], "x": [2.0]}),
                          {"mapping": {"x": "Tru\0cks"}}),
                         ValueError, ["embedded null character in option 'mapping' for column 'x'"]),
    "NUL in a name cell": ("add_values_dataframe_arrow", ("Supply", pa.table({"p": ["Seattle", "a\0b"],
                                                                              "Supply": [1.0, 2.0]})),
                           ValueError, ["embedded null character", "column 'p', row 1"]),
    "NUL in a text cell": ("add_values_dataframe_arrow", ("PlantCity", pa.table({"p": ["Seattle"],
                                                                                 "PlantCity": ["a\0b"]})),
                           ValueError, ["embedded null character", "column 'PlantCity', row 0"]),
    "NUL in a key": ("add_values", ("Supply", {"Sea\0ttle": 1.0}), ValueError, ["key 'Sea\\x00ttle'"]),
    "NUL in a text value": ("add_values", ("PlantCity", {"Seattle": "a\0b"}), ValueError,
                            ["embedded null character", "key 'Seattle'"]),
    # Calendars never gain elements, and dates outside years 1 to 9999 are dates they lack.
    "a calendar text under error": ("add_values_dataframe_arrow",
                                    ("DailyDemand", pa.table({"m": ["Topeka"] * 2, "d": ["2024-01-02", "2030-01-01"],
                                                              "DailyDemand": [1.0, 2.0]}), {"extendType": "error"}),
                                    VelmoPyException, ["Element '2030-01-01' not found in set with index d", "row 1"]),
    "a calendar number under error": ("add_values_dataframe_arrow",
                                      ("DailyDemand", pa.table({"m": ["Topeka"], "d": [5], "DailyDemand": [1.0]}),
                                       {"extendType": "error"}),
                                      VelmoPyException, ["Integer '5' not found in set with index d"]),
    "a date before year 1 under error": (
        "add_values_dataframe_arrow",
        ("DailyDemand", pa.table({"m": ["Topeka"], "d": pa.array([-62135596800 - 86400], pa.timestamp("s")),
                                  "DailyDemand": [1.0]}), {"extendType": "error"}),
        VelmoPyException, ["Date '0000-12-31 00:00:00' not found in calendar with index d"]),
    "a value after year 9999 under error": (
        "add_values_dataframe_arrow",
        ("PeakDay", pa.table({"PeakDay": pa.array([253402300800], pa.timestamp("s"))}), {"extendType": "error"}),
        VelmoPyException, ["Date '10000-01-01 00:00:00' not found in calendar with index PeakDay"]),
    "a timestamp beyond any date in an index": (
        "add_values_dataframe_arrow",
        ("DailyDemand", pa.table({"m": ["Topeka"] * 2, "d": pa.array([1704153600, 10**17], pa.timestamp("s")),
                                  "DailyDemand": [1.0, 2.0]})),
        VelmoPyException, ["Error reading datetime element from row 1: Timestamp is out of the supported range"]),
    "a timestamp beyond 32 bits into integers": (
        "add_values_dataframe_arrow",
        ("Trucks", pa.table({"p": ["Seattle"], "Trucks": pa.array([10**17], pa.timestamp("s"))})),
        VelmoPyException, ["Value 100000000000000000 on row 0 does not fit the integers of identifier 'Trucks'"]),
    # Numbers name elements of the range by number, and none is ever added.
    "a number naming no element": ("add_values_dataframe_arrow",
                                   ("BestMarket", pa.table({"BestMarket": [7.0]}), {"extendType": "filter"}),
                                   VelmoPyException, ["Value 7 on row 0 names no element of Markets, the range of "
                                                      "identifier 'BestMarket'"]),
    "a number naming no day": ("add_values_dataframe_arrow", ("PeakDay", pa.table({"PeakDay": [40.0]})),
                               VelmoPyException, ["Value 40 on row 0 names no element of Days"]),
    # A calendar's elements are its dates: its own column is refused as a set's is.
    "a calendar set's column": ("multi_add_values_dataframe_arrow",
                                (pa.table({"m": ["Topeka"], "d": [D(2024, 1, 2)], "DailyDemand": [1.0],
                                           "Days": [D(2024, 1, 2)]}),),
                                VelmoPyException, ["[createColumnMapping] Invalid identifier type 1 for identifier "
                                                   "'Days'"]),
    "a table beyond 32-bit counts": ("add_values_dataframe_arrow",
                                     ("Supply", pa.table({"p": pa.nulls(2**31), "Supply": pa.nulls(2**31)})),
                                     VelmoPyException, ["A table of 2147483648 rows is more than the runtime counts"]),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refusals_change_nothing(api, runtime, case):
    method, arguments, kind, parts = REFUSALS[case]
    if method != "add_set_values" and len(arguments) == (1 if method.startswith("multi") else 2):
        arguments = (*arguments, {})
    before = snapshot(api)
    runtime.reset()
    with pytest.raises(kind) as raised:
        getattr(api, method)(*arguments)
    message = str(raised.value)
    for part in parts:
        assert part in message
    if kind is VelmoPyException:
        assert raised.value.code == 100
        assert f"({method}" in message or f"[{method}]" in message or message.startswith("[createColumnMapping]")
    assert runtime.calls("VelmoIdentifierEmpty") == 0
    assert snapshot(api) == before


# Where a caller's text reaches the runtime: an option, a mapping's value, a
# dict's key and its text value. A str with a lone surrogate fails the
# binding library's string conversion (RuntimeError); bytes that are no UTF-8
# are ValueError (options take bytes as they are).
TEXT_PLACES = {
    "option": lambda api, text: api.add_values("Supply", {"Seattle": 1.0}, {"extendType": text}),
    "mapping": lambda api, text: api.add_values_dataframe_arrow(
        "Supply", pa.table({"p": ["Seattle"], "Supply": [1.0], "x": [2.0]}), {"mapping": {"x": text}}),
    "key": lambda api, text: api.add_values("Supply", {text: 1.0}, {}),
    "key part": lambda api, text: api.add_values("Distance", {("Seattle", text): 1.0}, {}),
    "text value": lambda api, text: api.add_values("PlantCity", {"Seattle": text}, {}),
}


@pytest.mark.parametrize("place, text, error", [
    *[(place, text, RuntimeError) for place in TEXT_PLACES for text in ["\ud800", "a\udfffb"]],
    *[(place, b"\xff", ValueError) for place in TEXT_PLACES if place != "option"],
])
def test_text_that_is_no_unicode_is_refused_before_anything_changes(api, runtime, place, text, error):
    before = snapshot(api)
    runtime.reset()
    with pytest.raises(error) as raised:
        TEXT_PLACES[place](api, text)
    assert type(raised.value) is error and "no valid text" in str(raised.value)
    assert runtime.calls("VelmoIdentifierEmpty") == 0
    assert snapshot(api) == before


def test_a_set_column_under_skip_is_left_alone(api):
    api.add_values("Trucks", {"Seattle": 3}, {"update": True})
    before = api.get_set_values("Plants"), api.data_version("Plants"), api.get_values("Trucks")
    table = pa.table({"p": ["Seattle"], "Plants": ["Portland"], "Supply": [1.0]})
    api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
    assert api.get_values("Supply") == {"Seattle": 1.0}
    # The set neither emptied nor refilled: what is over it keeps its values.
    assert (api.get_set_values("Plants"), api.data_version("Plants"), api.get_values("Trucks")) == before


def test_a_calendar_text_the_calendar_lacks_is_left_out_under_filter(api):
    api.add_values("DailyDemand", {("Topeka", "2023-12-31"): 1.0, ("Topeka", "2024-01-03"): 2.0},
                   {"extendType": "filter"})
    assert api.get_values("DailyDemand") == {("Topeka", D(2024, 1, 3)): 2.0}


# Cells of a calendar column the calendar lacks: a text or number it has no
# element of, a date outside years 1 to 9999 (which the runtime does not
# place). Each table holds one such cell between two days the calendar has.
LACKED = {
    "text": pa.array(["2024-01-02", "2030-01-01", "2024-01-03"]),
    "number": pa.array([None, 5, None], pa.int64()),  # no day has a number for a name
    "date before year 1": pa.array([D(2024, 1, 2), None, D(2024, 1, 3)], pa.timestamp("s")).fill_null(
        pa.scalar(-62135596800 - 86400, pa.timestamp("s"))),
    "date after year 9999": pa.array([19724, 2932897, 19725], pa.date32()),
}


@pytest.mark.parametrize("extend", ["extend", "filter"])
@pytest.mark.parametrize("cells", LACKED)
def test_a_calendar_gains_no_element_and_the_rows_it_lacks_are_left_out(api, extend, cells):
    days = api.get_set_values("Days"), api.data_version("Days")
    column = LACKED[cells]
    table = pa.table({"m": ["Topeka"] * 3, "d": column, "DailyDemand": [1.0, 2.0, 3.0]})
    if cells == "number":
        # A null number names nothing and is refused: the number alone.
        with pytest.raises(VelmoPyException, match="Error reading integer element from row 0"):
            api.add_values_dataframe_arrow("DailyDemand", table, {"extendType": extend})
        table = table.slice(1, 1)
    api.add_values_dataframe_arrow("DailyDemand", table, {"extendType": extend})
    expected = {} if cells == "number" else {("Topeka", D(2024, 1, 2)): 1.0, ("Topeka", D(2024, 1, 3)): 3.0}
    assert api.get_values("DailyDemand") == expected
    # A value the calendar lacks is left out too.
    api.add_values_dataframe_arrow("PeakDay", pa.table({"PeakDay": column.slice(1, 1)}), {"extendType": extend})
    assert api.get_values("PeakDay") == {(): None}
    assert (api.get_set_values("Days"), api.data_version("Days")) == days


def test_batches_of_a_calendar_write_never_add_to_the_calendar(api):
    days = [f"2024-01-{1 + k % 31:02d}" if k % 3 else "2030-01-01" for k in range(3000)]
    markets = [["New-York", "Chicago", "Topeka"][k % 3] for k in range(3000)]
    table = pa.table({"m": markets, "d": days, "DailyDemand": [float(k) for k in range(3000)]})
    api.add_values_dataframe_arrow("DailyDemand", table, {})
    expected = {}
    for market, day, value in zip(markets, days, range(3000)):
        if day != "2030-01-01":
            expected[(market, D.fromisoformat(day))] = float(value)
    assert api.get_values("DailyDemand") == expected
    assert len(api.get_set_values("Days")) == 31


# Under "skip" a value column the module cannot write (a calendar set's) or
# whose cells it does not read leaves its identifier alone; without "skip"
# the same table is refused with nothing changed.
UNREAD = {
    "dictionary": pa.array(["4"]).dictionary_encode(),
    "decimal": pa.array([decimal.Decimal("4")], pa.decimal128(3, 0)),
    "string_view": pa.array(["4"], pa.string_view()),
    "binary": pa.array([b"4"]),
    "list": pa.array([[4]]),
}


@pytest.mark.parametrize("column", UNREAD)
def test_under_skip_a_column_the_module_does_not_read_is_left_alone(api, column):
    table = pa.table({"p": ["Seattle"], "Supply": [1.0], "Trucks": UNREAD[column]})
    before = snapshot(api)
    with pytest.raises(VelmoPyException, match="Unexpected transfer-type 0 while reading value from row 0"):
        api.multi_add_values_dataframe_arrow(table, {})
    assert snapshot(api) == before
    trucks = api.get_values("Trucks"), api.data_version("Trucks")
    api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
    assert api.get_values("Supply") == {"Seattle": 1.0}
    assert (api.get_values("Trucks"), api.data_version("Trucks")) == trucks


def test_under_skip_a_calendar_sets_column_is_left_alone(api):
    days = api.get_set_values("Days"), api.data_version("Days")
    table = pa.table({"m": ["Topeka"], "d": [D(2024, 1, 2)], "DailyDemand": [1.0], "Days": [D(2024, 1, 2)]})
    api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
    assert api.get_values("DailyDemand") == {("Topeka", D(2024, 1, 2)): 1.0}
    assert (api.get_set_values("Days"), api.data_version("Days")) == days


def test_what_the_callers_own_objects_raise_reaches_python_unchanged(api):
    class Number:
        def __float__(self):
            raise LookupError("its own")

    class Key:
        def __iter__(self):
            raise KeyError("its own")

    before = snapshot(api)
    with pytest.raises(LookupError, match="its own"):
        api.add_values("Supply", {"Seattle": Number()}, {})
    with pytest.raises(KeyError, match="its own"):
        api.add_values("Distance", {Key(): 1.0}, {})
    assert snapshot(api) == before


# A read leaves the model as it was and keys the answer by the names as the
# runtime holds them.
ODD_NAMES = [" lead", "trail ", "\ttab", "in\tside", "\x01ctrl", "\ufeffbom", "plain", "plain "]


@pytest.fixture
def odd(make_api, tmp_path):
    nodes = [{"name": "Odd", "type": "set", "index": "o", "elements": ODD_NAMES},
             {"name": "Sub", "type": "set", "subsetOf": "Odd", "elements": ODD_NAMES[:3]},
             {"name": "V", "type": "parameter", "index": ["o"], "data": [[n, k + 1.0] for k, n in enumerate(ODD_NAMES)]},
             {"name": "W", "type": "parameter", "index": ["o"], "data": [[n, 1.5] for n in ODD_NAMES[:3]]},
             {"name": "E", "type": "elementParameter", "index": ["o"], "range": "Odd",
              "data": [[n, ODD_NAMES[-1 - k]] for k, n in enumerate(ODD_NAMES)]}]
    return make_api(project=write_project(tmp_path / "odd.json", nodes), walk=True)


CREATING = ["VelmoSetElementNumberW", "VelmoSetAddElementW", "VelmoSetAddElementRecursiveMulti",
            "VelmoValueAssignW", "VelmoValueAssignMultiW", "VelmoIdentifierEmpty", "VelmoSetNameToElementW"]


@pytest.mark.parametrize("read", ["dict", "table", "value"])
def test_reads_key_by_the_names_as_held_and_change_nothing(odd, runtime, read):
    versions = [odd.data_version(n) for n in ("Odd", "Sub", "V", "W", "E")]
    runtime.reset()
    if read == "dict":
        assert odd.get_values("V") == {n: k + 1.0 for k, n in enumerate(ODD_NAMES)}
        assert odd.get_values("E") == {n: ODD_NAMES[-1 - k] for k, n in enumerate(ODD_NAMES)}
    elif read == "table":
        assert odd.get_values_dataframe_arrow("V", []).column("o").to_pylist() == ODD_NAMES
        assert odd.get_values_dataframe_arrow("E", []).column("E").to_pylist() == ODD_NAMES[::-1]
    else:
        assert odd.get_value("E", int_vector([1])) == ODD_NAMES[-1]
    assert runtime.counts(*CREATING) == dict.fromkeys(CREATING, 0), "a read looked a name up or wrote"
    assert [odd.data_version(n) for n in ("Odd", "Sub", "V", "W", "E")] == versions
    assert odd.get_set_values("Odd") == ODD_NAMES and odd.get_set_values("Sub") == ODD_NAMES[:3]


@pytest.mark.parametrize("name", ["V", "W", "E"])
def test_a_table_read_and_written_back_restores_the_identifier(odd, name):
    table = odd.get_values_dataframe_arrow(name, [])
    values = odd.get_values(name)
    for options in ({}, {"extendType": "error"}, {"extendType": "filter"}):
        odd.add_values_dataframe_arrow(name, table, options)
        assert odd.get_values_dataframe_arrow(name, []).equals(table)
        odd.add_values(name, values, options)
        assert odd.get_values(name) == values
    assert odd.get_set_values("Odd") == ODD_NAMES


# Values that cross exactly.

def test_numbers_written_as_text_keep_every_digit(api):
    numbers = [3.14159265, 1234567.0, 0.1 + 0.2, 2.5, 1e20, -1e-7, 123456.0]
    table = pa.table({"p": [f"c{k}" for k in range(len(numbers))], "PlantCity": numbers})
    api.add_values_dataframe_arrow("PlantCity", table, {})
    got = api.get_values("PlantCity")
    assert [got[f"c{k}"] for k in range(len(numbers))] == [
        "3.14159265", "1234567", "0.30000000000000004", "2.5", "1e+20", "-1e-07", "123456"]
    assert [float(got[f"c{k}"]) for k in range(len(numbers))] == numbers


def test_a_timestamp_beyond_any_date_crosses_as_its_seconds(api):
    beyond = pa.array([10**17], pa.timestamp("s"))  # an exact double
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle"], "Supply": beyond}), {})
    assert api.get_values("Supply") == {"Seattle": 1e17}
    api.add_values_dataframe_arrow("PlantCity", pa.table({"p": ["Seattle"], "PlantCity": beyond}), {})
    assert api.get_values("PlantCity") == {"Seattle": "1e+17"}


def test_uint64_names_keep_their_digits(edge):
    big = pa.array([2**64 - 1, 3], pa.uint64())
    edge.add_values_dataframe_arrow("ByNumber", pa.table({"n": big, "ByNumber": [1.5, 3.5]}), {})
    assert edge.get_values("ByNumber") == {"18446744073709551615": 1.5, "3": 3.5}
    assert "-1" not in edge.get_values("ByNumber")


@pytest.fixture(scope="module")
def edge_project(tmp_path_factory):
    nodes = [{"name": "Numbers", "type": "set", "index": "n", "elements": ["1", "2", "3"]},
             {"name": "ByNumber", "type": "parameter", "index": ["n"]}]
    return write_project(tmp_path_factory.mktemp("numbers") / "numbers.json", nodes)


@pytest.fixture
def edge(make_api, edge_project):
    return make_api(project=edge_project, walk=True)


EAST = dt.timezone(dt.timedelta(hours=5))


@pytest.mark.parametrize("moment, day", [
    (D(2024, 1, 10, 3, tzinfo=EAST), D(2024, 1, 9)),       # 22:00 UTC the day before
    (D(2024, 1, 10, 3, tzinfo=UTC), D(2024, 1, 10)),
    (D(2024, 1, 10, 3), D(2024, 1, 10)),                    # naive: wall-clock time
    (D(2024, 1, 9, 22, tzinfo=dt.timezone(dt.timedelta(hours=-5))), D(2024, 1, 10)),
])
def test_an_aware_datetime_means_its_utc_instant_on_every_road(api, moment, day):
    api.add_values("DailyDemand", {("Topeka", moment): 1.0}, {})
    assert api.get_values("DailyDemand") == {("Topeka", day): 1.0}
    api.add_values("PeakDay", {(): moment}, {})
    assert api.get_values("PeakDay") == {(): day}
    api.add_value("PeakDay", int_vector(), moment, {})
    assert api.get_value("PeakDay", int_vector()) == day
    # A timestamp column with a time zone already is placed by its instant.
    column = pa.array([moment], pa.timestamp("s", tz="UTC")) if moment.tzinfo else pa.array([moment])
    api.add_values_dataframe_arrow("DailyDemand", pa.table({"m": ["Topeka"], "d": column, "DailyDemand": [2.0]}), {})
    assert api.get_values("DailyDemand") == {("Topeka", day): 2.0}


def test_a_moment_before_1970_lands_in_its_own_second_and_day(make_api, tmp_path):
    nodes = [{"name": "Old", "type": "set", "index": "t",
              "calendar": {"begin": "1969-12-31", "end": "1970-01-01", "unit": "hour"}},
             {"name": "L", "type": "parameter", "index": ["t"]},
             {"name": "S", "type": "parameter"}]
    api = make_api(project=write_project(tmp_path / "old.json", nodes), walk=True)
    half = pa.array([-500], pa.timestamp("ms"))  # 1969-12-31 23:59:59.5
    api.add_values_dataframe_arrow("L", pa.table({"t": half, "L": [1.0]}), {})
    assert api.get_values("L") == {D(1969, 12, 31, 23): 1.0}
    api.add_values_dataframe_arrow("S", pa.table({"S": half}), {})
    assert api.get_values("S") == {(): -1.0}


# Interrupts: a read, and a write before its first emptying, stop within a
# batch with nothing changed; once a write has emptied anything it runs to
# its end, and the interrupt is raised after it.

INTERRUPTS = textwrap.dedent("""
    import json, signal, sys, time
    import numpy as np, pyarrow as pa, pyarrow.compute as pc, velmopy_cpp
    folder, project, call = sys.argv[1:4]
    api = velmopy_cpp.VelmoAPI(folder, project, None, False)
    side = 1000 if call == "dict write" else 2500  # a dict of 10^6 items, tables of 6.25 * 10^6 rows
    k = np.arange(side * side)
    i = pc.binary_join_element_wise("i", pa.array(k // side).cast(pa.string()), "")
    j = pc.binary_join_element_wise("j", pa.array(k % side).cast(pa.string()), "")
    old = pa.table({"i": i, "j": j, "P": np.full(side * side, 1.5)})
    new = pa.table({"i": i, "j": j, "P": np.full(side * side, 2.5)})
    as_dict = dict(zip(zip(i.to_pylist(), j.to_pylist()), [2.5] * (side * side))) if call == "dict write" else None
    write_old = lambda: api.add_values_dataframe_arrow("P", old, {})
    run = {
        "read": lambda: api.get_values_dataframe_arrow("P", []),
        "dict read": lambda: api.get_values("P"),
        # Under "error" every name is looked up before anything changes.
        "check": lambda: api.add_values_dataframe_arrow("P", new, {"extendType": "error"}),
        "table write": lambda: api.add_values_dataframe_arrow("P", new, {}),
        "dict write": lambda: api.add_values("P", as_dict, {}),
    }[call]

    def state():
        read = api.get_values_dataframe_arrow("P", [])
        return [read.num_rows, pc.sum(read.column("P")).as_py()]

    write_old()
    start = time.perf_counter()
    run()
    whole = time.perf_counter() - start
    handled = []
    signal.signal(signal.SIGALRM, lambda *a: (handled.append(time.perf_counter()), signal.default_int_handler(*a)))
    trials = []
    for fraction in ([0.1] if call in ("read", "dict read", "check") else [0.05, 0.3, 0.6, 0.9]):
        write_old()
        handled.clear()
        armed = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, whole * fraction)
        try:
            run()
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "interrupted"
        ended = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, 0)
        delay = handled[0] - armed - whole * fraction if handled else None
        trials.append([fraction, outcome, delay, ended - armed, state()])
    print(json.dumps([whole, side * side, trials]))
""")


@pytest.mark.parametrize("call", ["read", "dict read", "check"])
def test_an_interrupt_stops_a_read_or_a_check_within_a_batch(folder, tmp_path, call):
    whole, rows, trials = interrupted(folder, tmp_path, call)
    [(_, outcome, delay, _, (count, total))] = trials
    assert outcome == "interrupted"
    # Handled within a batch or so, not when the call would have ended.
    assert delay < min(whole / 4, 1.0), (delay, whole)
    # Nothing changed: P holds what it held.
    assert (count, total) == (rows, 1.5 * rows)


@pytest.mark.parametrize("call", ["table write", "dict write"])
def test_an_interrupted_write_leaves_its_identifier_whole_or_untouched(folder, tmp_path, call):
    whole, rows, trials = interrupted(folder, tmp_path, call)
    for fraction, outcome, delay, took, (count, total) in trials:
        assert count == rows, (fraction, outcome)
        # The old values, or all of the new ones: never a part of either.
        assert total in (1.5 * rows, 2.5 * rows), (fraction, outcome, total)
        if outcome == "interrupted" and total == 2.5 * rows:
            # Raised once the write was done, not before.
            assert took > whole / 2, (fraction, took, whole)
    assert any(outcome == "interrupted" for _, outcome, *_ in trials)


def interrupted(folder, tmp_path, call):
    nodes = [{"name": "I", "type": "set", "index": "i", "elements": []},
             {"name": "J", "type": "set", "index": "j", "elements": []},
             {"name": "P", "type": "parameter", "index": ["i", "j"]}]
    project = write_project(tmp_path / "big.json", nodes)
    done = subprocess.run([sys.executable, "-c", INTERRUPTS, str(folder), str(project), call], capture_output=True,
                          text=True, timeout=900, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_a_dict_is_taken_apart_with_an_eye_on_interrupts(folder, transport):
    """The first item's refusal comes at once, not after a pass over all items."""
    done = run_python(textwrap.dedent(f"""
        import json, time, velmopy_cpp
        api = velmopy_cpp.VelmoAPI({str(folder)!r}, {transport!r}, None, False)
        items = {{("Seattle", f"m{{k}}"): 1.0 for k in range(10**6)}}
        start = time.perf_counter()
        api.add_values("Distance", items, {{"extendType": "filter"}})
        whole = time.perf_counter() - start
        bad = {{("Seattle", 7): 1.0, **items}}
        start = time.perf_counter()
        try:
            api.add_values("Distance", bad, {{}})
        except RuntimeError:
            pass
        print(json.dumps([whole, time.perf_counter() - start]))
    """), timeout=600)
    assert done.returncode == 0, done.stderr
    whole, refusal = json.loads(done.stdout)
    # All it waits for is a hold on every item, so that the dict is written as it stood.
    assert refusal < whole / 5, (refusal, whole)


def test_an_option_value_that_drops_itself_from_the_options_is_held_while_it_is_read(folder, transport):
    done = run_python(textwrap.dedent(f"""
        import pyarrow as pa, velmopy_cpp
        api = velmopy_cpp.VelmoAPI({str(folder)!r}, {transport!r}, None, False)

        class Vanishing:
            # dict() looks for keys(), then iterates: each look drops it from the options.
            def __getattr__(self, name):
                options.clear()
                raise AttributeError(name)

            def __iter__(self):
                options.clear()
                return iter([("value", "Supply")])

        options = {{"mapping": Vanishing()}}
        api.add_values_dataframe_arrow("Supply", pa.table({{"p": ["Seattle"], "value": [1.5]}}), options)
        print(api.get_values("Supply"))
    """), PYTHONMALLOC="malloc")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "{'Seattle': 1.5}"


# Random tables with bad cells: refused and unchanged, or written exactly.

TEXTS = {"3": 3, " 4": 4, "-7": -7, "true": 1, "x": None, "2.5": None, "4 ": None, "3000000000": None}
KINDS = {
    "int": (pa.int64(), st.one_of(st.integers(-5, 5), st.sampled_from([2**31 - 1, -2**31, 2**31, 2**40]))),
    "float": (pa.float64(), st.one_of(st.floats(-5, 5), st.sampled_from([float("nan"), float("inf"), 3e9]))),
    "text": (pa.string(), st.sampled_from(list(TEXTS))),
}


def held(kind, cell):
    """The integer the cell writes, or None when it is refused."""
    if kind == "text":
        return TEXTS[cell]
    if kind == "float":
        if cell != cell or abs(cell) == float("inf"):
            return None
        cell = int(math.copysign(math.floor(abs(cell) + 0.5), cell))
    return cell if -2**31 <= cell < 2**31 else None


@st.composite
def bad_tables(draw):
    kind = draw(st.sampled_from(list(KINDS)))
    arrow_type, cells = KINDS[kind]
    rows = draw(st.lists(st.tuples(st.sampled_from(["Seattle", "San-Diego", "", None]), st.none() | cells),
                         max_size=8))
    return kind, pa.table({"p": pa.array([n for n, _ in rows], pa.string()),
                           "Trucks": pa.array([c for _, c in rows], arrow_type)}), rows


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(drawn=bad_tables(), update=st.booleans())
def test_random_bad_cells_are_refused_unchanged_or_written_exactly(api, drawn, update):
    kind, table, rows = drawn
    before = api.get_values("Trucks")
    expected = dict(before) if update else {}
    refused = False
    for name, cell in rows:
        if not name or cell is None:
            continue  # no element, or no value: the row writes nothing
        number = held(kind, cell)
        if number is None:
            refused = True
            break
        expected[name] = float(number)
    try:
        api.add_values_dataframe_arrow("Trucks", table, {"update": update})
    except (VelmoPyException, RuntimeError):
        assert refused
        assert api.get_values("Trucks") == before
        return
    assert not refused
    assert api.get_values("Trucks") == {k: v for k, v in expected.items() if v != 0}
