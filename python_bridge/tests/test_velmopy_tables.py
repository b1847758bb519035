"""Whole identifiers to and from Arrow tables and dicts: the options, the
column mapping, rows into identifiers (elements found, added or refused,
values converted, batches), identifiers into tables and dicts, frames of
pandas and polars, and round trips of every kind of identifier."""

import datetime as dt
import decimal
import json
import textwrap

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from velmopy_cpp import VelmoException, VelmoPyException, int_vector
from velmopy_support import run_python, write_project

D = dt.datetime

# The example model's identifiers that tables and dicts carry, as get_values
# gives them when the project is opened.
TRANSPORT_VALUES = {
    "Supply": {"Seattle": 350.0, "San-Diego": 600.0},
    "Distance": {("Seattle", "New-York"): 2.5, ("Seattle", "Chicago"): 1.7, ("Seattle", "Topeka"): 1.8,
                 ("San-Diego", "New-York"): 2.5, ("San-Diego", "Chicago"): 1.8, ("San-Diego", "Topeka"): 1.4},
    "FreightRate": {(): 90.0},
    "Cost": {},
    "Trucks": {"Seattle": 12.0, "San-Diego": 20.0},
    "IsOpen": {"Seattle": 1.0, "San-Diego": 1.0},
    "Shipment": {},
    "BestMarket": {(): "Chicago"},
    "PlantCity": {"Seattle": "Seattle, WA", "San-Diego": "San Diego, CA"},
    "DailyDemand": {("New-York", D(2024, 1, 2)): 12.0, ("New-York", D(2024, 1, 15)): 18.0,
                    ("Chicago", D(2024, 1, 15)): 9.0, ("Topeka", D(2024, 1, 31)): 4.5},
    "PeakDay": {(): D(2024, 1, 15)},
    "LastB": {(): 0.0},
    "LastC": {(): None},
    "tl::RegionShare": {"North": 0.4, "South": 0.6},
}

# Column names and Arrow types of the tables get_values_dataframe_arrow makes.
TRANSPORT_SCHEMAS = {
    "Supply": [("p", pa.string()), ("Supply", pa.float64())],
    "Distance": [("p", pa.string()), ("m", pa.string()), ("Distance", pa.float64())],
    "FreightRate": [("FreightRate", pa.float64())],
    "Trucks": [("p", pa.string()), ("Trucks", pa.int32())],
    "IsOpen": [("p", pa.string()), ("IsOpen", pa.int32())],
    "BestMarket": [("BestMarket", pa.string())],
    "PlantCity": [("p", pa.string()), ("PlantCity", pa.string())],
    "DailyDemand": [("m", pa.string()), ("d", pa.timestamp("ms")), ("DailyDemand", pa.float64())],
    "PeakDay": [("PeakDay", pa.timestamp("ms"))],
    "tl::RegionShare": [("tl::r", pa.string()), ("tl::RegionShare", pa.float64())],
}


# Element names longer than the 255 units the name trim keeps: ASCII,
# non-ASCII, and a surrogate pair across units 254 and 255.
LONG_ELEMENTS = ["l" * 300, "\u00e9" * 300, "p" * 254 + "\U0001F600" + "p" * 44, "short"]


@pytest.fixture(scope="session")
def tables_project(tmp_path_factory):
    """What the example lacks: elements named by numbers, an empty set to
    fill, integer and string identifiers over it, an element parameter over
    it, a calendar by the hour, a scalar text, and a set of long names."""
    nodes = [
        {"name": "Numbers", "type": "set", "index": "n", "elements": ["1", "2", "3"]},
        {"name": "ByNumber", "type": "parameter", "index": ["n"]},
        {"name": "Names", "type": "set", "index": "a", "elements": []},
        {"name": "Others", "type": "set", "index": "o", "elements": []},
        {"name": "Grid", "type": "parameter", "index": ["a", "o"]},
        {"name": "Counts", "type": "parameter", "index": ["a"], "storage": "integer"},
        {"name": "Labels", "type": "stringParameter", "index": ["a"]},
        {"name": "Pick", "type": "elementParameter", "index": ["a"], "range": "Others"},
        {"name": "Hours", "type": "set", "index": "h",
         "calendar": {"begin": "2024-03-01", "end": "2024-03-02", "unit": "hour"}},
        {"name": "Load", "type": "parameter", "index": ["h"]},
        {"name": "Total", "type": "parameter", "storage": "integer"},
        {"name": "Note", "type": "stringParameter"},
        {"name": "Long", "type": "set", "index": "l", "elements": LONG_ELEMENTS},
        {"name": "AtLong", "type": "parameter", "index": ["l"],
         "data": [[name, k + 1.0] for k, name in enumerate(LONG_ELEMENTS)]},
    ]
    return write_project(tmp_path_factory.mktemp("tables") / "tables.json", nodes)


@pytest.fixture
def edge(make_api, tables_project):
    return make_api(project=tables_project)


@pytest.fixture
def walked_edge(make_api, tables_project):
    """The edge project with its identifiers known by name."""
    return make_api(project=tables_project, walk=True)


def fails(api, name, kind, code=100):
    """A context that expects kind (with code) and that name keeps its values."""
    before = api.get_values(name)

    class Check:
        def __enter__(self):
            self.raised = pytest.raises(kind)
            self.info = self.raised.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.raised.__exit__(*exc)
            if kind in (VelmoException, VelmoPyException):
                assert self.info.value.code == code
            assert api.get_values(name) == before, "the identifier changed"
            return handled

    return Check()


# Reading: tables and dicts of every kind of identifier.

@pytest.mark.parametrize("name", TRANSPORT_SCHEMAS)
def test_tables_have_the_index_columns_first_and_one_row_per_value(api, name):
    table = api.get_values_dataframe_arrow(name, [])
    assert isinstance(table, pa.Table)
    assert [(f.name, f.type) for f in table.schema] == TRANSPORT_SCHEMAS[name]
    assert table.num_rows == len(TRANSPORT_VALUES[name])


def test_table_rows_come_in_the_runtimes_order(api):
    assert api.get_values_dataframe_arrow("Distance", ["ignored"]).to_pydict() == {
        "p": ["Seattle"] * 3 + ["San-Diego"] * 3, "m": ["New-York", "Chicago", "Topeka"] * 2,
        "Distance": [2.5, 1.7, 1.8, 2.5, 1.8, 1.4]}
    assert api.get_values_dataframe_arrow("DailyDemand", []).to_pydict()["d"] == [
        D(2024, 1, 2), D(2024, 1, 15), D(2024, 1, 15), D(2024, 1, 31)]
    assert api.get_values_dataframe_arrow("FreightRate", []).to_pydict() == {"FreightRate": [90.0]}


@pytest.mark.parametrize("name", TRANSPORT_VALUES)
def test_dicts_are_keyed_by_elements(api, name):
    assert api.get_values(name) == TRANSPORT_VALUES[name]


def test_a_calendar_reads_as_its_moments(api):
    assert api.get_values_dataframe_arrow("Days", []).to_pydict() == {"Days": [D(2024, 1, k) for k in range(1, 32)]}


def test_an_identifier_without_values_gives_columns_and_no_rows(api):
    table = api.get_values_dataframe_arrow("Cost", [])
    assert table.column_names == ["p", "m", "Cost"] and table.num_rows == 0
    assert api.get_values("Cost") == {}


def test_tables_convert_to_pandas(api):
    frame = api.get_values_dataframe_arrow("DailyDemand", []).to_pandas()
    assert list(frame.columns) == ["m", "d", "DailyDemand"]
    assert frame["d"].iloc[1] == pd.Timestamp("2024-01-15") and frame["DailyDemand"].sum() == 43.5


@pytest.mark.parametrize("name, message", [
    ("p", "[createColumnMapping] Index p is not in the index domain of the identifiers"),
    ("Plants", "[createColumnMapping] Invalid identifier type 1 for identifier 'Plants'"),
    ("BigMarkets", "[createColumnMapping] Invalid identifier type 2 for identifier 'BigMarkets'"),
])
def test_indices_and_sets_are_no_tables(api, name, message):
    for read in (api.get_values, lambda n: api.get_values_dataframe_arrow(n, [])):
        with pytest.raises(VelmoPyException) as raised:
            read(name)
        assert raised.value.args == (message, 100)


def test_an_unknown_identifier_raises_the_runtimes_error(api):
    with pytest.raises(VelmoException) as raised:
        api.get_values("Nowhere")
    assert raised.value.code == 120 and "Nowhere" in str(raised.value)


def test_failed_dimension_queries_raise_and_leave_no_handle_behind(api, runtime):
    before = runtime.handle_records()
    for times in range(1, 5):
        runtime.fail_next("VelmoAttributeDimension", 17, target="p", times=times)
        with pytest.raises(VelmoException) as raised:
            api.get_values("Supply")
        assert raised.value.code == 17
        runtime.fail_next("VelmoAttributeDimension", 17, target="p", times=0)
        assert runtime.handle_records() == before, times
    assert api.get_values("Supply") == TRANSPORT_VALUES["Supply"]


def test_an_empty_text_reads_as_none_and_an_integer_as_a_float(edge):
    edge.add_values("Labels", {"x": "text", "y": "more"}, {})
    edge.add_values("Counts", {"x": 4}, {"update": True})
    assert edge.get_values("Labels") == {"x": "text", "y": "more"}
    assert edge.get_values("Counts") == {"x": 4.0} and type(edge.get_values("Counts")["x"]) is float
    assert edge.get_values("Total") == {(): 0.0}


def test_long_element_names_are_read_whole_and_find_their_elements(walked_edge):
    values = {name: float(k + 1) for k, name in enumerate(LONG_ELEMENTS)}
    assert walked_edge.get_values("AtLong") == values
    table = walked_edge.get_values_dataframe_arrow("AtLong", [])
    assert table.column("l").to_pylist() == LONG_ELEMENTS
    for options in ({}, {"extendType": "error"}):
        walked_edge.add_values_dataframe_arrow("AtLong", table, options)
        assert walked_edge.get_values_dataframe_arrow("AtLong", []).equals(table)
    walked_edge.add_values("AtLong", values, {"extendType": "filter"})
    assert walked_edge.get_values("AtLong") == values
    # Reading resolved every name to its own element and added none.
    assert walked_edge.get_set_values("Long") == LONG_ELEMENTS


def test_a_long_name_the_set_lacks_is_cut_on_a_whole_character(walked_edge):
    cut_in_pair = "n" * 254 + "\U0001F600" + "n" * 44
    table = pa.table({"l": [cut_in_pair, "m" * 256], "AtLong": [7.0, 8.0]})
    walked_edge.add_values_dataframe_arrow("AtLong", table, {})
    assert walked_edge.get_values("AtLong") == {"n" * 254: 7.0, "m" * 255: 8.0}
    assert walked_edge.get_set_values("Long") == LONG_ELEMENTS + ["n" * 254, "m" * 255]


# Texts of 1024 units or more cross tables and dicts as their first 1023,
# or 1022 where unit 1023 would end them inside a surrogate pair.
SMILE = "\U0001F600"
CUT_TEXTS = [
    ("\u00e9" * 1021 + SMILE, "\u00e9" * 1021 + SMILE),  # 1023 units: whole
    ("\u00e9" * 1022 + SMILE, "\u00e9" * 1022),
    ("\u00e9" * 1022 + SMILE * 2, "\u00e9" * 1022),
    ("x" * 1023 + SMILE, "x" * 1023),
    (SMILE * 600, SMILE * 511),
    ("x" * 1500, "x" * 1023),
]


def test_long_texts_are_read_cut_on_a_whole_character(walked_edge):
    names = [f"t{k}" for k in range(len(CUT_TEXTS))]
    walked_edge.add_values("Labels", {name: "" for name in names}, {})  # the elements 1, 2, ...
    for k, (text, _) in enumerate(CUT_TEXTS):
        walked_edge.add_value("Labels", int_vector([k + 1]), text, {"update": True})
    # One value at a time they cross whole.
    whole = [walked_edge.get_value("Labels", int_vector([k + 1])) for k in range(len(names))]
    assert whole == [text for text, _ in CUT_TEXTS]
    expected = {name: cut for name, (_, cut) in zip(names, CUT_TEXTS)}
    assert walked_edge.get_values("Labels") == expected
    assert walked_edge.get_values_dataframe_arrow("Labels", []).column("Labels").to_pylist() == list(expected.values())
    for text, cut in CUT_TEXTS:
        walked_edge.add_value("Note", int_vector(), text, {})
        assert walked_edge.get_values("Note") == {(): cut}


def test_long_texts_are_written_cut_on_a_whole_character(edge):
    # Each text among others of the same batch, all of which arrive.
    rows = [(f"t{k}", text) for k, (text, _) in enumerate(CUT_TEXTS)] + [("after", "after")]
    expected = {name: cut for (name, _), (_, cut) in zip(rows, CUT_TEXTS)} | {"after": "after"}
    edge.add_values_dataframe_arrow("Labels", pa.table({"a": [n for n, _ in rows], "Labels": [t for _, t in rows]}), {})
    assert edge.get_values("Labels") == expected
    edge.add_values("Labels", dict(rows), {})
    assert edge.get_values("Labels") == expected
    for text, cut in CUT_TEXTS:
        edge.add_values("Note", {(): text}, {})
        assert edge.get_values("Note") == {(): cut}


# Writing: tables into identifiers.

def test_a_table_empties_its_identifier_then_assigns_each_row(api):
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle"], "Supply": [1.5]}), {})
    assert api.get_values("Supply") == {"Seattle": 1.5}
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["San-Diego"], "Supply": [2.0]}), {"update": True})
    assert api.get_values("Supply") == {"Seattle": 1.5, "San-Diego": 2.0}


@pytest.mark.parametrize("extend, plants, supply", [
    (None, ["Seattle", "San-Diego", "x"], {"Seattle": 1.5, "x": 2.5}),
    ("extend", ["Seattle", "San-Diego", "x"], {"Seattle": 1.5, "x": 2.5}),
    ("filter", ["Seattle", "San-Diego"], {"Seattle": 1.5}),
])
def test_a_missing_element_is_added_or_left_out(api, extend, plants, supply):
    options = {} if extend is None else {"extendType": extend}
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle", "x"], "Supply": [1.5, 2.5]}), options)
    assert api.get_exposed_identifiers("Plants") == plants
    assert api.get_values("Supply") == supply


def test_new_elements_are_made_in_the_order_the_rows_name_them(make_api, tmp_path):
    # Two indices and an element parameter over one set: a set numbers its
    # elements in the order they are made, row after row, column after column.
    nodes = [{"name": "S", "type": "set", "index": ["a", "b"], "elements": []},
             {"name": "D", "type": "parameter", "index": ["a", "b"]},
             {"name": "Pick", "type": "elementParameter", "index": ["a"], "range": "S"}]
    api = make_api(project=write_project(tmp_path / "one_set.json", nodes), walk=True)
    rows = [("x", "y"), ("z", "x"), ("w", "w"), ("v", "u")] * 300
    api.add_values_dataframe_arrow("D", pa.table({"a": [a for a, _ in rows], "b": [b for _, b in rows],
                                                  "D": [1.0] * len(rows)}), {})
    assert api.get_set_values("S") == ["x", "y", "z", "w", "v", "u"]
    api.add_values_dataframe_arrow("Pick", pa.table({"a": ["p", "q"], "Pick": ["r", "p"]}), {})
    assert api.get_set_values("S")[6:] == ["p", "r", "q"]


def test_a_missing_element_is_refused_under_error_before_anything_changes(api):
    with fails(api, "Supply", VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle", "x"], "Supply": [1.5, 2.5]}),
                                       {"extendType": "error"})
    assert raised.value.args == (
        "Element 'x' not found in set with index p (add_values_dataframe_arrow: column 'p', row 1, identifier 'p')",
        100)
    assert api.get_exposed_identifiers("Plants") == ["Seattle", "San-Diego"]


@pytest.mark.parametrize("columns", [["p", "Supply"], ["Supply", "p"]])
def test_columns_find_their_index_in_any_order(api, columns):
    data = {"p": ["San-Diego", "Seattle"], "Supply": [1.0, 2.0]}
    api.add_values_dataframe_arrow("Supply", pa.table({c: data[c] for c in columns}), {})
    assert api.get_values("Supply") == {"San-Diego": 1.0, "Seattle": 2.0}


def test_tuples_follow_the_domain_not_the_column_order(api):
    table = pa.table({"Distance": [9.5, 8.5], "m": ["Topeka", "Chicago"], "p": ["San-Diego", "Seattle"]})
    api.add_values_dataframe_arrow("Distance", table, {})
    assert api.get_values("Distance") == {("San-Diego", "Topeka"): 9.5, ("Seattle", "Chicago"): 8.5}


def test_a_second_column_of_an_index_is_ignored(api):
    table = pa.Table.from_arrays([pa.array(["Seattle"]), pa.array(["San-Diego"]), pa.array([3.0])],
                                 names=["p", "p", "Supply"])
    api.add_values_dataframe_arrow("Supply", table, {})
    assert api.get_values("Supply") == {"Seattle": 3.0}


def test_several_identifiers_in_one_table(api):
    table = pa.table({"p": ["Seattle", "San-Diego"], "Supply": [1.0, 2.0], "Trucks": [3, 4]})
    api.multi_add_values_dataframe_arrow(table, {})
    assert api.get_values("Supply") == {"Seattle": 1.0, "San-Diego": 2.0}
    assert api.get_values("Trucks") == {"Seattle": 3.0, "San-Diego": 4.0}


def test_number_columns_name_elements_by_their_decimal_text(edge):
    edge.add_values_dataframe_arrow("ByNumber", pa.table({"n": pa.array([3, 1], pa.int64()), "ByNumber": [3.5, 1.5]}),
                                    {})
    assert edge.get_values("ByNumber") == {"3": 3.5, "1": 1.5}
    with fails(edge, "ByNumber", VelmoPyException) as raised:
        edge.add_values_dataframe_arrow("ByNumber", pa.table({"n": pa.array([2, None]), "ByNumber": [2.0, 9.0]}),
                                        {"update": True})
    assert str(raised.value) == ("[getElementFromRow] Error reading integer element from row 1:  "
                                 "(add_values_dataframe_arrow: column 'n', row 1, identifier 'n')")
    with fails(edge, "ByNumber", VelmoPyException) as raised:
        edge.add_values_dataframe_arrow("ByNumber", pa.table({"n": pa.array([7], pa.uint8()), "ByNumber": [1.0]}),
                                        {"extendType": "error"})
    assert str(raised.value) == ("Integer '7' not found in set with index n "
                                 "(add_values_dataframe_arrow: column 'n', row 0, identifier 'n')")


@pytest.mark.parametrize("extend", ["extend", "filter"])
def test_a_null_or_empty_name_leaves_the_row_out(api, extend):
    table = pa.table({"p": ["Seattle", None, ""], "Supply": [1.0, 2.0, 3.0]})
    api.add_values_dataframe_arrow("Supply", table, {"extendType": extend})
    assert api.get_values("Supply") == {"Seattle": 1.0}
    assert api.get_exposed_identifiers("Plants") == ["Seattle", "San-Diego"]


@pytest.fixture(scope="session")
def left_out_project(tmp_path_factory):
    """Sets that start empty (B, R) beside the sets whose cells leave rows
    out: a plain set a and a calendar d. For each of those, identifiers with
    that index first and a new name later, the new name first and that index
    later, and an element parameter whose values name new elements; a number
    parameter over the element parameter's domain."""
    nodes = [
        {"name": "A", "type": "set", "index": "a", "elements": ["a1"]},
        {"name": "Cal", "type": "set", "index": "d",
         "calendar": {"begin": "2024-01-01", "end": "2024-01-31", "unit": "day"}},
        {"name": "B", "type": "set", "index": "b", "elements": []},
        {"name": "K", "type": "set", "index": "k", "elements": [f"k{j}" for j in range(301)]},
        {"name": "R", "type": "set", "index": "r", "elements": []},
    ]
    for x in "ad":
        nodes += [{"name": f"Later_{x}", "type": "parameter", "index": [x, "b"]},
                  {"name": f"First_{x}", "type": "parameter", "index": ["b", x]},
                  {"name": f"Value_{x}", "type": "elementParameter", "index": [x, "k"], "range": "R"},
                  {"name": f"Number_{x}", "type": "parameter", "index": [x, "k"]}]
    return write_project(tmp_path_factory.mktemp("left_out") / "left_out.json", nodes)


# Cells that name no element and so leave their row out: the cell, its
# column's type, its index, and a cell of that column that names one.
LEAVE_OUT = {
    "blank": ("  ", pa.string(), "a", "a1"),
    "tab": ("\t", pa.string(), "a", "a1"),
    "byte-order mark": ("\ufeff", pa.string(), "a", "a1"),
    "null": (None, pa.string(), "a", "a1"),
    "calendar text": ("2025-06-01", pa.string(), "d", "2024-01-02"),
    "calendar date": (D(2025, 6, 1), pa.timestamp("ms"), "d", D(2024, 1, 2)),
    "date beyond reach": (253402300800, pa.timestamp("s"), "d", 1704153600),
    "calendar number": (5, pa.int64(), "d", None),
}


# A dict carries texts, and never a null.
LEFT_OUT_FORMS = [(reason, form) for reason, (cell, kind, _, _) in LEAVE_OUT.items()
                  for form in ["table", "checked table", "dict"]
                  if form != "dict" or kind == pa.string() and cell is not None]


@pytest.mark.parametrize("rows", [1, 2, 300])
@pytest.mark.parametrize("place", ["later index", "first index", "element value"])
@pytest.mark.parametrize("reason, form", LEFT_OUT_FORMS)
@pytest.mark.parametrize("extend", ["extend", "filter"])
def test_a_row_left_out_adds_no_element(make_api, left_out_project, runtime, extend, reason, form, place, rows):
    cell, kind, x, good = LEAVE_OUT[reason]
    api = make_api(project=left_out_project, walk=True)
    # Each left-out row names a new element elsewhere; one row after them
    # has a whole tuple, so the write is seen to happen.
    cells = [cell] * rows + ([good] if good is not None else [])
    new = [f"n{j}" for j in range(len(cells))]
    if place == "element value":
        name, columns = f"Value_{x}", {x: cells, "k": [f"k{j}" for j in range(len(cells))], f"Value_{x}": new}
        grown = "R"
    else:
        name = f"Later_{x}" if place == "later index" else f"First_{x}"
        index = {x: cells, "b": new} if place == "later index" else {"b": new, x: cells}
        columns = {**index, name: [1.5] * len(cells)}
        grown = "B"
    before = {s: api.get_set_values(s) for s in ("A", "Cal", "B", "R")}
    options = {"extendType": extend}
    runtime.reset()
    if form == "dict":
        keys = zip(*[columns[c] for c in columns if c != name])
        api.add_values(name, dict(zip(keys, columns[name])), options)
    else:
        types = {x: kind}
        if form == "checked table":
            # Texts into numbers: the write checks every row before it changes anything.
            if place == "element value":
                columns[f"Number_{x}"] = ["2"] * len(cells)
            else:
                columns[name] = ["1.5"] * len(cells)
        table = pa.table({c: pa.array(v, types.get(c)) for c, v in columns.items()})
        api.add_values_dataframe_arrow(name, table, options)
    # Under "filter" the good row's new name leaves it out too.
    written = good is not None and extend == "extend"
    after = {s: api.get_set_values(s) for s in ("A", "Cal", "B", "R")}
    expected = dict(before)
    if written:
        expected[grown] = [new[-1]]
    assert after == expected
    assert len(api.get_values(name)) == (1 if written else 0)
    # Only the written row's names of the columns that add are asked to be
    # added: a1, the new name, the element parameter's k.
    adding = (x == "a") + 1 + (place == "element value")
    assert runtime.calls("VelmoSetElementNumberW") == (adding if written else 0)


def test_a_row_looks_up_what_can_leave_it_out_before_it_adds(make_api, left_out_project, runtime):
    api = make_api(project=left_out_project, walk=True)
    runtime.log_calls()
    table = pa.table({"b": ["n0", "n1"], "d": ["2024-01-02", "2025-06-01"], "First_d": [1.0, 2.0]})
    api.add_values_dataframe_arrow("First_d", table, {})
    asked = [c for c in runtime.logged() if c in ("VelmoSetNameToElementW", "VelmoSetElementNumberW")]
    assert asked == ["VelmoSetNameToElementW", "VelmoSetElementNumberW", "VelmoSetNameToElementW"]
    assert api.get_set_values("B") == ["n0"]


@pytest.mark.parametrize("name", [None, ""])
def test_a_null_or_empty_name_is_refused_under_error(api, name):
    with pytest.raises(VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle", name], "Supply": [1.0, 2.0]}),
                                       {"extendType": "error"})
    assert str(raised.value) == ("Element '' not found in set with index p "
                                 "(add_values_dataframe_arrow: column 'p', row 1, identifier 'p')")


def test_a_null_or_empty_value_is_not_assigned(api):
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle", "San-Diego"], "Supply": [None, 5.0]}),
                                   {"update": True})
    assert api.get_values("Supply") == {"Seattle": 350.0, "San-Diego": 5.0}
    api.add_values_dataframe_arrow("PlantCity", pa.table({"p": ["Seattle", "San-Diego"], "PlantCity": ["", None]}),
                                   {"update": True})
    assert api.get_values("PlantCity") == TRANSPORT_VALUES["PlantCity"]
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": pa.array([None], pa.string())}),
                                   {"extendType": "error", "update": True})
    assert api.get_values("BestMarket") == {(): "Chicago"}


@pytest.mark.parametrize("column, stored", [
    (pa.array([2], pa.int8()), 2.0),
    (pa.array([2.25], pa.float32()), 2.25),
    (pa.array([True]), 1.0),
    (pa.array(["2.5"]), 2.5),
    (pa.array(["true"]), 1.0),
    (pa.array([D(1970, 1, 2)], pa.timestamp("s")), 86400.0),
    (pa.array([D(1970, 1, 3)], pa.date64()), 172800.0),
])
def test_value_columns_of_any_type_convert_to_the_storage(api, column, stored):
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle"], "Supply": column}), {})
    assert api.get_values("Supply") == {"Seattle": stored}


def test_numbers_round_into_integer_storage_and_text_into_string_storage(api):
    api.add_values_dataframe_arrow("Trucks", pa.table({"p": ["Seattle", "San-Diego"], "Trucks": [2.6, -2.5]}), {})
    assert api.get_values("Trucks") == {"Seattle": 3.0, "San-Diego": -3.0}
    api.add_values_dataframe_arrow("PlantCity", pa.table({"p": ["Seattle"], "PlantCity": [2.5]}), {})
    assert api.get_values("PlantCity") == {"Seattle": "2.5"}
    with fails(api, "Trucks", RuntimeError) as raised:
        api.add_values_dataframe_arrow("Trucks", pa.table({"p": ["Seattle"], "Trucks": ["many"]}), {})
    assert str(raised.value) == ("String value 'many' contains invalid characters for conversion to int "
                                 "(add_values_dataframe_arrow: column 'Trucks', row 0, identifier 'Trucks')")


# Integer columns and numbers an Int-stored identifier cannot hold: the
# Arrow type, the number that fits, the one that does not and its text.
NOT_INTEGERS = [
    (pa.int64(), 7, 3_000_000_000, "3000000000"),
    (pa.int64(), 7, -2**31 - 1, "-2147483649"),
    (pa.uint64(), 7, 2**64 - 1, "18446744073709551615"),
    (pa.uint64(), 7, 2**63, "9223372036854775808"),
    (pa.uint32(), 7, 2**32 - 1, "4294967295"),
    (pa.float64(), 7.0, 1e10, "1e+10"),
    (pa.float64(), 7.0, 2147483647.5, "2147483647.5"),
    (pa.float64(), 7.0, float("nan"), "nan"),
    (pa.float64(), 7.0, float("-inf"), "-inf"),
    (pa.timestamp("s"), D(1970, 1, 1, 0, 0, 7), D(2040, 1, 1), "2208988800"),
]


@pytest.mark.parametrize("arrow_type, fits, number, text", NOT_INTEGERS, ids=[c[3] for c in NOT_INTEGERS])
def test_numbers_an_integer_identifier_cannot_hold_are_refused_or_left_out(api, arrow_type, fits, number, text):
    table = pa.table({"p": ["San-Diego", "Seattle"], "Trucks": pa.array([fits, number], arrow_type)})
    with fails(api, "Trucks", VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Trucks", table, {})
    assert raised.value.args == (
        f"[getValueFromRow] Value {text} on row 1 does not fit the integers of identifier 'Trucks' "
        "(add_values_dataframe_arrow: column 'Trucks', row 1, identifier 'Trucks')", 100)
    api.add_values_dataframe_arrow("Trucks", table, {"validationType": "skip"})
    assert api.get_values("Trucks") == {"San-Diego": 7.0}


def test_uint64_cells_above_the_int64_range_keep_their_value(api):
    big = pa.array([2**64 - 1, 2**63], pa.uint64())
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle", "San-Diego"], "Supply": big}), {})
    assert api.get_values("Supply") == {"Seattle": float(2**64 - 1), "San-Diego": float(2**63)}
    api.add_values_dataframe_arrow("PlantCity", pa.table({"p": ["Seattle"], "PlantCity": big[:1]}), {})
    assert api.get_values("PlantCity") == {"Seattle": "18446744073709551615"}


def test_integer_identifiers_take_the_whole_int32_range(api):
    for column in (pa.array([2**31 - 1, -2**31], pa.int64()), pa.array([2147483647.4, -2147483648.4])):
        api.add_values_dataframe_arrow("Trucks", pa.table({"p": ["Seattle", "San-Diego"], "Trucks": column}), {})
        assert api.get_values("Trucks") == {"Seattle": 2147483647.0, "San-Diego": -2147483648.0}


def test_a_decimal_column_is_refused_or_skipped(api):
    decimals = pa.array([decimal.Decimal("1.5")], pa.decimal128(5, 1))
    with pytest.raises(VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle"], "Supply": decimals}), {})
    assert str(raised.value) == ("[getValueFromRow] Unexpected transfer-type 0 while reading value from row 0 "
                                 "(add_values_dataframe_arrow: column 'Supply', row 0, identifier 'Supply')")
    # Under "skip" a column the module does not read leaves its identifier alone: neither emptied nor written.
    api.add_values_dataframe_arrow("Supply", pa.table({"p": ["Seattle"], "Supply": decimals}),
                                   {"validationType": "skip"})
    assert api.get_values("Supply") == {"Seattle": 350.0, "San-Diego": 600.0}
    with pytest.raises(VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", pa.table({"p": pa.array([1], pa.decimal128(3, 0)), "Supply": [1.0]}),
                                       {"validationType": "skip"})
    assert str(raised.value) == ("[getElementFromRow] Unexpected transfer-type 0 while reading element from row 0 "
                                 "(add_values_dataframe_arrow: column 'p', row 0, identifier 'p')")


def test_element_parameters_take_element_names(api):
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": ["Topeka"]}), {})
    assert api.get_values("BestMarket") == {(): "Topeka"}
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": ["Boston"]}), {"extendType": "filter"})
    assert api.get_values("BestMarket") == {(): None}
    with pytest.raises(VelmoPyException, match=r"^Element 'Boston' not found in set with index BestMarket "
                                               r"\(add_values_dataframe_arrow: column 'BestMarket', row 0, "
                                               r"identifier 'BestMarket'\)$"):
        api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": ["Boston"]}), {"extendType": "error"})
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": ["Boston"]}), {})
    assert "Boston" in api.get_exposed_identifiers("Markets")


# A number names the element of that number; 0 (false too) names none, and
# assigned it leaves no element at its tuple.
ZEROS = {"0.0": pa.array([0.0]), "False": pa.array([False]), "0.4 float32": pa.array([0.4], pa.float32()),
         "-0.3": pa.array([-0.3])}


@pytest.mark.parametrize("zero", ZEROS)
def test_zero_into_an_element_parameter_leaves_no_element(api, make_api, tables_project, zero):
    update = {"update": True}
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": ZEROS[zero]}), update)
    api.add_values_dataframe_arrow("PeakDay", pa.table({"PeakDay": ZEROS[zero]}), update)
    assert api.get_values_dataframe_arrow("BestMarket", []).to_pydict() == {"BestMarket": [""]}
    assert api.get_values_dataframe_arrow("PeakDay", []).to_pydict() == {"PeakDay": [None]}
    edge = make_api(project=tables_project)
    edge.add_values_dataframe_arrow("Pick", pa.table({"a": ["x", "y"], "Pick": ["o1", "o2"]}), {})
    edge.add_values_dataframe_arrow("Pick", pa.table({"a": ["x"], "Pick": ZEROS[zero]}), update)
    assert edge.get_values("Pick") == {"y": "o2"}


def test_a_number_the_range_lacks_is_left_out_without_validation(api):
    api.add_values_dataframe_arrow("BestMarket", pa.table({"BestMarket": [7.0]}),
                                   {"update": True, "validationType": "skip"})
    assert api.get_values("BestMarket") == {(): "Chicago"}


def test_calendar_columns_resolve_moments_and_never_add_them(api):
    table = pa.table({"m": ["Chicago", "Chicago"], "d": pa.array([D(2024, 1, 3, 12), D(2025, 1, 1)], pa.timestamp("us")),
                      "DailyDemand": [1.0, 2.0]})
    api.add_values_dataframe_arrow("DailyDemand", table, {})
    assert api.get_values("DailyDemand") == {("Chicago", D(2024, 1, 3)): 1.0}
    with fails(api, "DailyDemand", VelmoPyException) as raised:
        api.add_values_dataframe_arrow("DailyDemand", table, {"extendType": "error"})
    assert str(raised.value) == ("Date '2025-01-01 00:00:00' not found in calendar with index d "
                                 "(add_values_dataframe_arrow: column 'd', row 1, identifier 'd')")
    with pytest.raises(VelmoPyException, match=r"^\[getElementFromRow\] Error reading datetime element from row 0:  "
                                               r"\(add_values_dataframe_arrow: column 'd', row 0, identifier 'd'\)$"):
        api.add_values_dataframe_arrow("DailyDemand", table.set_column(1, "d", pa.array([None, None], pa.date32())), {})
    api.add_values_dataframe_arrow("PeakDay", pa.table({"PeakDay": pa.array([D(2024, 1, 20)], pa.date32())}), {})
    assert api.get_values("PeakDay") == {(): D(2024, 1, 20)}


def test_a_scalar_takes_its_one_row(api):
    api.add_values_dataframe_arrow("FreightRate", pa.table({"FreightRate": [75.0]}), {})
    assert api.get_values("FreightRate") == {(): 75.0}


def test_rows_reach_the_runtime_in_batches(edge, runtime):
    names = [f"e{k}" for k in range(2500)]
    runtime.reset()
    edge.add_values_dataframe_arrow("Counts", pa.table({"a": names, "Counts": list(range(1, 2501))}), {})
    assert runtime.batches("VelmoValueAssignMultiW") == [1024, 1024, 452]
    assert runtime.batches("VelmoSetAddElementRecursiveMulti") == [1024, 1024, 452]
    assert edge.get_values("Counts") == {n: float(k + 1) for k, n in enumerate(names)}


def test_chunks_empty_ones_included_are_read_through(api):
    chunked = pa.table({"p": pa.chunked_array([["Seattle"], [], ["San-Diego"]]),
                        "Supply": pa.chunked_array([[], [1.0, 2.0]], pa.float64())})
    api.add_values_dataframe_arrow("Supply", chunked, {})
    assert api.get_values("Supply") == {"Seattle": 1.0, "San-Diego": 2.0}


def test_frames_of_pandas_and_polars_are_written(api):
    frame = pd.DataFrame({"p": ["Seattle", "San-Diego"], "m": ["Topeka", "Topeka"], "Distance": [3.5, 4.5]})
    api.add_values_dataframe_arrow("Distance", pa.Table.from_pandas(frame, preserve_index=False), {})
    assert api.get_values("Distance") == {("Seattle", "Topeka"): 3.5, ("San-Diego", "Topeka"): 4.5}
    # An indexed frame keeps its index as columns (after the values), or gives them back first.
    indexed = frame.set_index(["p", "m"]) * 2
    for table in (pa.Table.from_pandas(indexed), pa.Table.from_pandas(indexed.reset_index(), preserve_index=False)):
        api.add_values_dataframe_arrow("Distance", table, {})
        assert api.get_values("Distance") == {("Seattle", "Topeka"): 7.0, ("San-Diego", "Topeka"): 9.0}
    frame = pl.DataFrame({"p": ["Seattle"], "Trucks": [7]})
    api.add_values_dataframe_arrow("Trucks", frame.to_arrow(), {})
    assert api.get_values("Trucks") == {"Seattle": 7.0}
    stamps = pd.DataFrame({"m": ["Topeka"], "d": pd.to_datetime(["2024-01-09"]), "DailyDemand": [6.0]})
    api.add_values_dataframe_arrow("DailyDemand", pa.Table.from_pandas(stamps, preserve_index=False), {})
    assert api.get_values("DailyDemand") == {("Topeka", D(2024, 1, 9)): 6.0}


def test_the_named_identifier_must_be_a_column(api):
    table = pa.table({"p": ["Seattle"], "value": [4.0]})
    with fails(api, "Supply", VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", table, {})
    assert str(raised.value) == "[add_values_dataframe_arrow] Identifier Supply not present in dataframe"
    api.add_values_dataframe_arrow("Supply", table, {"mapping": {"value": "Supply"}})
    assert api.get_values("Supply") == {"Seattle": 4.0}


@pytest.mark.parametrize("call", ["add_values_dataframe_arrow", "multi_add_values_dataframe_arrow"])
@pytest.mark.parametrize("given, type_name", [
    ({"p": ["Seattle"], "Supply": [1.0]}, "dict"),
    (pd.DataFrame({"p": ["Seattle"], "Supply": [1.0]}), "pandas.DataFrame"),
    (pa.record_batch({"p": ["Seattle"], "Supply": [1.0]}), "pyarrow.lib.RecordBatch"),
    (None, "NoneType"),
])
def test_only_arrow_tables_are_taken(api, call, given, type_name):
    arguments = ("Supply", given, {}) if call == "add_values_dataframe_arrow" else (given, {})
    with fails(api, "Supply", TypeError) as raised:
        getattr(api, call)(*arguments)
    assert str(raised.value).startswith(f"[{call}] Expected a pyarrow.Table, got ")
    assert str(raised.value).endswith(type_name.split(".")[-1])


@pytest.mark.parametrize("columns, message", [
    ({"Distance": [1.0], "p": ["Seattle"]},
     "[createColumnMapping] Domain index m not present in table (multi_add_values_dataframe_arrow: columns "
     "'Distance', 'p')"),
    ({"p": ["Seattle"], "d": [D(2024, 1, 1)], "Supply": [1.0]},
     "[createColumnMapping] Index d is not in the index domain of the identifiers"),
    ({"p": ["Seattle"], "Plants": ["x"], "Supply": [1.0]},
     "[createColumnMapping] Invalid identifier type 1 for identifier 'Plants'"),
    ({"p": ["Seattle"], "Supply": [1.0], "Distance": [2.0]},
     "[getSharedIndexDomain] Identifier Distance has different index domain than the first identifier"),
])
def test_tables_that_do_not_map_are_refused_before_anything_changes(api, columns, message):
    with fails(api, "Supply", VelmoPyException) as raised:
        api.multi_add_values_dataframe_arrow(pa.table(columns), {})
    assert str(raised.value) == message


# The refusal names the call and the table's columns, as the caller named them.
@pytest.mark.parametrize("name, write, place", [
    ("Distance", lambda api: api.add_values_dataframe_arrow(
        "Distance", pa.Table.from_pandas(pd.DataFrame({"p": ["Seattle"], "m": ["Topeka"], "Distance": [1.0]})
                                         .set_index(["p", "m"]), preserve_index=False), {}),
     "p not present in table (add_values_dataframe_arrow: column 'Distance')"),
    ("Demand", lambda api: api.add_values_dataframe_arrow(
        "Demand", pa.table({"market": ["Chicago"], "Demand": [1.0]}), {"mapping": {"market": "p"}}),
     "m not present in table (add_values_dataframe_arrow: columns 'market', 'Demand')"),
    ("Supply", lambda api: api.add_values("Supply", {"Seattle": 1.0}, {"mapping": {"p": "Supply"}}),
     "p not present in table (add_values: columns 'p', 'Supply')"),
], ids=["index dropped by pandas", "index column mapped away", "dict key mapped away"])
def test_a_domain_index_without_a_column_is_refused_naming_the_columns(api, name, write, place):
    with fails(api, name, VelmoPyException) as raised:
        write(api)
    assert str(raised.value) == "[createColumnMapping] Domain index " + place


@pytest.mark.parametrize("table, message", [
    (pa.Table.from_pandas(pd.DataFrame({"p": pd.Categorical(["Seattle"]), "Supply": [1.0]}), preserve_index=False),
     "[getElementFromRow] Unexpected transfer-type 0 while reading element from row 0"),
    (pa.table({"p": pa.array([None]), "Supply": [1.0]}),
     "[getElementFromRow] Unexpected transfer-type 0 while reading element from row 0"),
    (pa.table({"Supply": pa.array([None]), "p": ["Seattle"]}),
     "[getValueFromRow] Unexpected transfer-type 0 while reading value from row 0"),
    (pa.table({"p": ["Seattle"], "Supply": pa.array([1.0]).dictionary_encode()}),
     "[getValueFromRow] Unexpected transfer-type 0 while reading value from row 0"),
    (pa.table({"p": ["Seattle"], "Supply": pa.array([decimal.Decimal("1.5")], pa.decimal128(5, 1))}),
     "[getValueFromRow] Unexpected transfer-type 0 while reading value from row 0"),
], ids=["categorical index", "null index", "null value", "dictionary value", "decimal value"])
def test_columns_no_cell_of_which_can_be_read_are_refused_before_anything_is_emptied(api, table, message):
    with fails(api, "Supply", VelmoPyException) as raised:
        api.add_values_dataframe_arrow("Supply", table, {})
    column = "p" if "Element" in message else "Supply"
    assert str(raised.value) == (f"{message} (add_values_dataframe_arrow: column '{column}', row 0, "
                                 f"identifier '{column}')")
    # Without rows nothing is read, so nothing is refused.
    api.add_values_dataframe_arrow("Supply", table.slice(0, 0), {})
    assert api.get_values("Supply") == {}


def test_a_set_column_is_tolerated_without_validation(api):
    table = pa.table({"p": ["Seattle"], "Plants": ["Seattle"], "Supply": [1.0]})
    api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
    assert api.get_values("Supply") == {"Seattle": 1.0}


UNKNOWN = "Unknown option {}: the options are 'mapping', 'update', 'extendType' and 'validationType'"
TRUTH = "Option 'update' must be a truth value (True, False, None or a number), not {}"


# Values of a Python type the option does not take raise RuntimeError (what
# dict() raises for "mapping"); what would silently lose or add data is the
# module's own refusal.
@pytest.mark.parametrize("options, kind, message", [
    ({"udpate": True}, VelmoPyException, UNKNOWN.format("'udpate'")),
    ({7: True}, VelmoPyException, UNKNOWN.format("7")),
    ({"update": "yes"}, RuntimeError, TRUTH.format("'yes'")),
    ({"update": [1]}, RuntimeError, TRUTH.format("[1]")),
    ({"extendType": 1}, RuntimeError, "Option 'extendType' must be text ('extend', 'filter' or 'error'), not 1"),
    ({"extendType": "Filter"}, VelmoPyException,
     "Option 'extendType' must be 'extend', 'filter' or 'error', not 'Filter'"),
    ({"validationType": None}, RuntimeError, "Option 'validationType' must be text, not None"),
    ({"mapping": 5}, TypeError, None),
    ({"mapping": [(1, 2, 3)]}, ValueError, None),
    ({"mapping": {"p": 5}}, RuntimeError, "Option 'mapping' maps column 'p' to 5, which is no identifier name"),
    ({"mapping": {"p": b"\xff"}}, ValueError,
     "Option 'mapping' maps column 'p' to b'\\xff', which is no valid text"),
])
def test_options_that_are_no_options_are_refused_before_anything_changes(api, options, kind, message):
    for call, arguments in (("add_values_dataframe_arrow", ("Supply", pa.table({"p": ["Seattle"], "Supply": [1.0]}))),
                            ("multi_add_values_dataframe_arrow", (pa.table({"p": ["Seattle"], "Supply": [1.0]}),)),
                            ("add_values", ("Supply", {"Seattle": 1.0}))):
        with fails(api, "Supply", kind) as raised:
            getattr(api, call)(*arguments, options)
        assert type(raised.value) is kind
        if message is not None:
            assert str(raised.value) == f"[{call}] {message}"


def test_a_mapping_whose_own_iteration_raises_raises_that(api):
    class Pairs:
        def __iter__(self):
            raise LookupError("the pairs' own error")

    with fails(api, "Supply", LookupError, code=None):
        api.add_values("Supply", {"Seattle": 1.0}, {"mapping": Pairs()})


@pytest.mark.parametrize("options, supply", [
    ({"update": True}, {"Seattle": 1.0, "San-Diego": 600.0}),
    ({"update": np.False_}, {"Seattle": 1.0}),
    # "update" by its truth: None is false, a number true unless 0.
    ({"update": None}, {"Seattle": 1.0}),
    ({"update": 0}, {"Seattle": 1.0}),
    ({"update": 1}, {"Seattle": 1.0, "San-Diego": 600.0}),
    ({"update": 0.5}, {"Seattle": 1.0, "San-Diego": 600.0}),
    ({"update": np.int64(2)}, {"Seattle": 1.0, "San-Diego": 600.0}),
    ({"validationType": b"error"}, {"Seattle": 1.0}),
    ({"extendType": b"filter"}, {"Seattle": 1.0}),
    ({"mapping": [("value", "Supply"), ("where", "p")]}, {"Seattle": 1.0}),  # anything dict() takes
    ({"mapping": {"value": b"Supply", "where": b"p"}}, {"Seattle": 1.0}),
])
def test_option_values_that_convert(api, options, supply):
    table = pa.table({"p": ["Seattle"], "Supply": [1.0]})
    if "mapping" in options:
        table = table.rename_columns(["where", "value"])
    api.multi_add_values_dataframe_arrow(table, options)
    assert api.get_values("Supply") == supply


# Any text but exactly "skip" keeps validation on.
@pytest.mark.parametrize("validation", ["error", "Skip", "", "skip ", "none"])
def test_validation_is_off_only_for_exactly_skip(api, validation):
    table = pa.table({"p": ["Seattle"], "Plants": ["x"], "Supply": [1.0]})
    with fails(api, "Supply", VelmoPyException) as raised:
        api.multi_add_values_dataframe_arrow(table, {"validationType": validation})
    assert str(raised.value) == "[createColumnMapping] Invalid identifier type 1 for identifier 'Plants'"
    api.multi_add_values_dataframe_arrow(table, {"validationType": "skip"})
    assert api.get_values("Supply") == {"Seattle": 1.0}


# Writing: dicts into identifiers.

def test_dicts_write_one_value_per_key(api):
    api.add_values("Supply", {"Seattle": 1.5}, {})
    assert api.get_values("Supply") == {"Seattle": 1.5}
    api.add_values("Trucks", {"Seattle": 2.6}, {})
    assert api.get_values("Trucks") == {"Seattle": 3.0}
    api.add_values("FreightRate", {(): 7}, {})
    assert api.get_values("FreightRate") == {(): 7.0}
    api.add_values("Distance", {("San-Diego", "Chicago"): 1, ("Seattle", "x"): 2}, {"extendType": "filter"})
    assert api.get_values("Distance") == {("San-Diego", "Chicago"): 1.0}
    api.add_values("PlantCity", {"Seattle": "Tacoma"}, {"update": True})
    assert api.get_values("PlantCity") == {"Seattle": "Tacoma", "San-Diego": "San Diego, CA"}


def test_dict_values_of_none_are_not_assigned(api):
    api.add_values("Supply", {"Seattle": None, "San-Diego": 3.0}, {"update": True})
    assert api.get_values("Supply") == {"Seattle": 350.0, "San-Diego": 3.0}
    api.add_values("BestMarket", {(): None}, {})
    assert api.get_values("BestMarket") == {(): None}


def test_a_dict_that_changes_while_it_is_written_is_written_as_it_stood(folder, transport):
    # Python's debug allocator spoils freed objects, so that one still in use
    # after the dict let go of it is found.
    done = run_python(textwrap.dedent(f"""
        import json, velmopy_cpp
        api = velmopy_cpp.VelmoAPI({str(folder)!r}, {transport!r}, None, False)
        api.walk_model(0)
        d = {{}}

        class Key:  # makes its parts, and empties the dict meanwhile
            def __hash__(self):
                return 7

            def __iter__(self):
                d.clear()
                return iter(["Seattle", "Chicago"])

        class Number:  # a number that empties the dict when it is asked
            def __init__(self, x):
                self.x = x

            def __float__(self):
                d.clear()
                return self.x

        out = []
        d[Key()] = Number(2.5)
        api.add_values("Distance", d, {{}})
        out.append(sorted(api.get_values("Distance").items()))
        d.update({{("Seattle", "Chicago"): Number(1.5), ("San-Diego", "Topeka"): 4.5}})
        api.add_values("Distance", d, {{}})
        out.append(sorted(api.get_values("Distance").items()))
        d["".join(["Seat", "tle"])] = Number(3e9)
        try:
            api.add_values("Trucks", d, {{}})
        except velmopy_cpp.VelmoPyException as e:
            out.append(str(e))
        out.append(api.get_values("Trucks"))
        print(json.dumps(out))
    """), PYTHONMALLOC="debug")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [
        [[["Seattle", "Chicago"], 2.5]],
        [[["San-Diego", "Topeka"], 4.5], [["Seattle", "Chicago"], 1.5]],
        "[dictToTable] Value 3000000000.0 of key 'Seattle' does not fit the integers of identifier 'Trucks' "
        "(add_values: key 'Seattle', identifier 'Trucks')",
        TRANSPORT_VALUES["Trucks"],
    ]


# Keys and values of the wrong Python kind raise what Python's own
# conversions would: TypeError for a key that is no sequence, RuntimeError
# for a key part or value of the wrong kind or a str that is no Unicode,
# ValueError for bytes that are no UTF-8; what fits no index or storage is
# the module's own refusal.
@pytest.mark.parametrize("name, values, error", [
    ("Supply", {("Seattle", "x"): 1.0}, VelmoPyException),
    ("Distance", {("Seattle", "Chicago", "x"): 1.0}, VelmoPyException),
    ("FreightRate", {("x",): 1.0}, VelmoPyException),
    ("Distance", {"abc": 1.0}, VelmoPyException),  # a text key is the sequence of its characters
    ("Supply", {("Seattle",): 1.0}, RuntimeError),  # one index takes the key itself as text
    ("Supply", {7: 1.0}, TypeError),  # a key that is no sequence has no tuple, whatever the indices
    ("Supply", {frozenset(): 1.0}, RuntimeError),  # one that has is no text
    ("Supply", {b"\xff": 1.0}, ValueError),  # bytes that are no UTF-8
    ("Supply", {"\ud800": 1.0}, RuntimeError),  # a lone surrogate: the string conversion's error
    ("Distance", {("Seattle",): 1.0}, VelmoPyException),  # fewer parts than indices
    ("Distance", {7: 1.0}, TypeError),
    ("Distance", {("Seattle", 7): 1.0}, RuntimeError),
    ("Supply", {"Seattle": "many"}, RuntimeError),
    ("Supply", {"Seattle": [1.0]}, RuntimeError),
    ("PlantCity", {"Seattle": 5}, RuntimeError),
    ("Trucks", {"Seattle": 3e9}, VelmoPyException),
    ("Trucks", {"Seattle": float("nan")}, VelmoPyException),
])
def test_dict_keys_and_values_that_do_not_fit_are_refused_before_anything_changes(api, name, values, error):
    with fails(api, name, error) as raised:
        api.add_values(name, values, {})
    assert type(raised.value) is error
    assert name in str(raised.value) and repr(next(iter(values))) in str(raised.value)


def test_a_key_with_too_many_parts_names_the_identifier_and_the_key(api):
    with pytest.raises(VelmoPyException) as raised:
        api.add_values("Supply", {("Seattle", "x"): 1.0}, {})
    assert raised.value.args == (
        "[dictToTable] Key ('Seattle', 'x') has 2 parts, more than the 1 indices of identifier Supply "
        "(add_values: key ('Seattle', 'x'), identifier 'Supply')", 100)


def test_dicts_carry_calendar_elements_as_datetimes_or_their_names(api):
    api.add_values("DailyDemand", {("Topeka", D(2024, 1, 5, 6)): 1.0, ("Topeka", "2024-01-06"): 2.0}, {})
    assert api.get_values("DailyDemand") == {("Topeka", D(2024, 1, 5)): 1.0, ("Topeka", D(2024, 1, 6)): 2.0}
    api.add_values("PeakDay", {(): D(2024, 1, 9)}, {})
    assert api.get_values("PeakDay") == {(): D(2024, 1, 9)}
    api.add_values("PeakDay", {(): "2024-01-10"}, {})
    assert api.get_values("PeakDay") == {(): D(2024, 1, 10)}
    api.add_values("DailyDemand", {("Topeka", D(2023, 1, 1)): 1.0}, {"extendType": "filter"})
    assert api.get_values("DailyDemand") == {}


def test_an_element_parameter_without_an_element_reads_as_null(api):
    api.add_values("PeakDay", {(): None}, {})
    api.add_values("BestMarket", {(): None}, {})
    assert api.get_values_dataframe_arrow("PeakDay", []).to_pydict() == {"PeakDay": [None]}
    assert api.get_values_dataframe_arrow("BestMarket", []).to_pydict() == {"BestMarket": [""]}
    assert api.get_values("PeakDay") == {(): None} and api.get_values("BestMarket") == {(): None}


def test_one_calendar_index_takes_datetime_keys(edge):
    edge.add_values("Load", {D(2024, 3, 1, 5): 1.5, D(2024, 3, 1, 6, 30): 2.5, "2024-03-01 07:00": 3.5}, {})
    assert edge.get_values("Load") == {D(2024, 3, 1, 5): 1.5, D(2024, 3, 1, 6): 2.5, D(2024, 3, 1, 7): 3.5}
    with pytest.raises(VelmoPyException, match=r"^Date '2024-03-05 00:00:00' not found in calendar with index h "
                                               r"\(add_values: key datetime.datetime\(2024, 3, 5, 0, 0\), "
                                               r"identifier 'Load'\)$"):
        edge.add_values("Load", {D(2024, 3, 5): 1.0}, {"extendType": "error"})


# Round trips.

@pytest.mark.parametrize("name", TRANSPORT_VALUES)
def test_dicts_and_tables_restore_what_they_were_read_from(api, name):
    values, table = api.get_values(name), api.get_values_dataframe_arrow(name, [])
    api.add_values(name, values, {})
    assert api.get_values(name) == values
    api.add_values_dataframe_arrow(name, table, {})
    assert api.get_values_dataframe_arrow(name, []).equals(table)
    assert api.get_values(name) == TRANSPORT_VALUES[name]


# Random tables: what a table writes is what reads back, as a dict, a table
# and a dict again.

NAMES = st.text(st.sampled_from("abXY09-_ é漢字😀ß"), min_size=1, max_size=5).map(str.strip).filter(bool)
HALVES = st.integers(-2000, 2000).map(lambda k: k / 2)
VALUE_TYPES = {pa.float64(): HALVES, pa.float32(): HALVES, pa.int64(): st.integers(-2**31, 2**31 - 1),
               pa.int16(): st.integers(-2**15, 2**15 - 1), pa.uint8(): st.integers(0, 255)}


@st.composite
def random_tables(draw):
    name_type = draw(st.sampled_from([pa.string(), pa.large_string()]))
    value_type = draw(st.sampled_from(list(VALUE_TYPES)))
    rows = draw(st.lists(st.tuples(st.none() | NAMES, st.none() | NAMES, st.none() | VALUE_TYPES[value_type]),
                         max_size=40))
    cuts = sorted(draw(st.lists(st.integers(0, len(rows)), max_size=4)))
    order = draw(st.permutations(["a", "o", "Grid"]))
    types = {"a": name_type, "o": name_type, "Grid": value_type}

    def column(position, name):
        cells = [row[position] for row in rows]
        chunks = [cells[begin:end] for begin, end in zip([0, *cuts], [*cuts, len(rows)])]
        return pa.chunked_array(chunks, types[name])

    columns = {name: column(position, name) for position, name in enumerate(["a", "o", "Grid"])}
    return pa.table({name: columns[name] for name in order}), rows


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(drawn=random_tables())
def test_random_tables_read_back_as_they_were_written(edge, drawn):
    table, rows = drawn
    expected = {}
    for a, o, value in rows:
        if a is not None and o is not None and value is not None:
            expected[(a, o)] = float(value)
    # A value equal to the default is not stored.
    expected = {key: value for key, value in expected.items() if value != 0}

    edge.add_values_dataframe_arrow("Grid", table, {})
    assert edge.get_values("Grid") == expected
    read = edge.get_values_dataframe_arrow("Grid", [])
    assert read.column_names == ["a", "o", "Grid"] and read.num_rows == len(expected)
    edge.add_values_dataframe_arrow("Grid", read, {})
    assert edge.get_values_dataframe_arrow("Grid", []).equals(read)
    edge.add_values("Grid", expected, {})
    assert edge.get_values("Grid") == expected


# Batches and chunks: reads come a batch of 1024 at a time and writes read a
# chunk's run of rows at a time; what crosses is the same wherever their
# boundaries fall.

def mixed_names(count):
    """Names of one to forty units, some of several bytes, all distinct."""
    parts = ["a", "é", "漢", "😀", "xy"]
    return [parts[k % 5] * (1 + k % 40) + str(k) for k in range(count)]


@pytest.mark.parametrize("rows", [0, 1, 1023, 1024, 1025, 2049])
@pytest.mark.parametrize("chunk", [None, 700, 1024, 1025])
def test_batches_and_chunks_cross_whatever_their_boundaries(make_api, tmp_path, rows, chunk):
    nodes = [{"name": "Names", "type": "set", "index": "a", "elements": []},
             {"name": "Others", "type": "set", "index": "o", "elements": ["o1", "o2"]},
             {"name": "V", "type": "parameter", "index": ["a", "o"]},
             {"name": "N", "type": "parameter", "index": ["a"], "storage": "integer"},
             {"name": "T", "type": "stringParameter", "index": ["a"]}]
    api = make_api(project=write_project(tmp_path / "batches.json", nodes), walk=True)
    names = mixed_names(rows)
    # Every fifth row has no name, so the name column has nulls (and is left out).
    cells = [None if k % 5 == 4 else n for k, n in enumerate(names)]

    def chunked(values, arrow_type):
        if chunk is None or not values:
            return pa.chunked_array([values], arrow_type)
        return pa.chunked_array([values[k:k + chunk] for k in range(0, len(values), chunk)] + [[]], arrow_type)

    kept = [n for n in cells if n is not None]
    api.add_values_dataframe_arrow("V", pa.table({"a": chunked(cells, pa.string()),
                                                  "o": chunked(["o2"] * rows, pa.large_string()),
                                                  "V": chunked([k + 0.5 for k in range(rows)], pa.float64())}), {})
    api.add_values_dataframe_arrow("N", pa.table({"a": chunked(cells, pa.large_string()),
                                                  "N": chunked(list(range(rows)), pa.int64())}), {})
    api.add_values_dataframe_arrow("T", pa.table({"a": chunked(cells, pa.string()),
                                                  "T": chunked([n[::-1] for n in names], pa.string())}), {})
    # Elements are numbered in the order the rows brought them: the runtime's order.
    values = [k + 0.5 for k, n in enumerate(cells) if n is not None]
    numbers = [k for k, n in enumerate(cells) if n is not None]
    assert api.get_values_dataframe_arrow("V", []).equals(
        pa.table({"a": pa.array(kept, pa.string()), "o": pa.array(["o2"] * len(kept), pa.string()),
                  "V": pa.array(values, pa.float64())}))
    # An integer of 0 is the default, which is no value.
    assert api.get_values_dataframe_arrow("N", []).equals(
        pa.table({"a": pa.array([n for n, k in zip(kept, numbers) if k != 0], pa.string()),
                  "N": pa.array([k for k in numbers if k != 0], pa.int32())}))
    texts = api.get_values_dataframe_arrow("T", [])
    assert texts.column("a").to_pylist() == kept
    assert texts.column("T").to_pylist() == [n[::-1] for n in kept]
    assert api.get_values("V") == {(n, "o2"): v for n, v in zip(kept, values)}
    for table in (api.get_values_dataframe_arrow("V", []), texts):
        # No nulls in what is read: no validity bitmaps either.
        assert all(chunk.buffers()[0] is None for column in table.columns for chunk in column.chunks)


# A large set's names: the row loop fetches the cache places of names some
# rows ahead and keeps their hashes, and the cache grows ahead while the
# names keep coming new. Each distinct name still reaches the runtime once,
# and each row its own element, wherever chunks break the column.

@pytest.mark.parametrize("chunk", [None, 9999])
def test_a_large_set_asks_the_runtime_once_per_distinct_name(make_api, tmp_path, runtime, chunk):
    nodes = [{"name": "Big", "type": "set", "index": "b", "elements": []},
             {"name": "W", "type": "parameter", "index": ["b"]}]
    api = make_api(project=write_project(tmp_path / "big.json", nodes), walk=True)
    distinct = 70000
    names = [f"n{k}" for k in range(distinct)]
    # Then a third of them again, in another order.
    cells = names + names[::-7] + names[3::11]
    values = [k + 0.5 for k in range(len(cells))]

    def chunked(items, arrow_type):
        parts = [items] if chunk is None else [items[k:k + chunk] for k in range(0, len(items), chunk)]
        return pa.chunked_array(parts, arrow_type)

    runtime.reset()
    api.add_values_dataframe_arrow("W", pa.table({"b": chunked(cells, pa.string()), "W": chunked(values, pa.float64())}), {})
    assert runtime.calls("VelmoSetElementNumberW") == distinct
    # A name written twice keeps its later row's value.
    assert api.get_values("W") == dict(zip(cells, values))


# Each name a call meets is asked of the runtime once, however often its
# rows come back, even one the set lacks; under "error" the check's answers
# serve the write.
@pytest.mark.parametrize("extend, names, asked", [
    ("filter", ["Seattle", "Portland", "San-Diego", "Portland"], 3),
    ("error", ["Seattle", "San-Diego", "San-Diego", "Seattle"], 2),
])
def test_a_name_met_again_is_not_asked_again(api, runtime, extend, names, asked):
    rows = names * 1000
    runtime.reset()
    api.add_values_dataframe_arrow("Supply", pa.table({"p": rows, "Supply": [1.0] * len(rows)}), {"extendType": extend})
    assert runtime.calls("VelmoSetNameToElementW") == asked
    assert api.get_values("Supply") == {"Seattle": 1.0, "San-Diego": 1.0}
