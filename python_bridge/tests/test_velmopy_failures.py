"""Runtime failures on the data road: every runtime call a table, dict or
single-value call makes, failed on its first call, on a middle one and on
every one. Each call either raises the runtime's error or answers exactly
as without the failure; no handle is left behind; and the identifier holds
what it held, or (for a write past its emptying) only what was written."""

import datetime as dt

import pyarrow as pa
import pytest

from velmopy_cpp import VelmoException, VelmoPyException, int_vector
from velmopy_support import write_project

INJECTED, TEXT = 177, "injected failure"
ITEMS = [f"e{k}" for k in range(2500)]  # three batches of values
NEW = [f"n{k}" for k in range(1100)]    # two batches of element additions
LABELS = ITEMS[:150]                    # three read batches of texts
DAYS = [dt.datetime(2024, 1, d) for d in range(1, 32)]


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    nodes = [
        {"name": "Items", "type": "set", "index": "k", "elements": ITEMS},
        {"name": "Q", "type": "parameter", "index": ["k"], "data": [[e, k + 1.0] for k, e in enumerate(ITEMS)]},
        {"name": "Label", "type": "stringParameter", "index": ["k"], "data": [[e, "t" + e] for e in LABELS]},
        {"name": "Pick", "type": "elementParameter", "index": ["k"], "range": "Items",
         "data": [[e, ITEMS[-1 - k]] for k, e in enumerate(ITEMS[:100])]},
        {"name": "Days", "type": "set", "index": "d",
         "calendar": {"begin": "2024-01-01", "end": "2024-01-31", "unit": "day"}},
        {"name": "Demand", "type": "parameter", "index": ["k", "d"],
         "data": [[e, "2024-01-%02d" % (1 + k % 31), k / 2] for k, e in enumerate(ITEMS[:1500])]},
        {"name": "Total", "type": "parameter", "value": 5},
    ]
    return write_project(tmp_path_factory.mktemp("failures") / "failures.json", nodes)


def new_values():
    """What the writes write: every old element and new ones, none of the old values."""
    return {**{e: k + 0.25 for k, e in enumerate(ITEMS)}, **{e: 7.5 for e in NEW}}


def table_of(values, column="Q"):
    return pa.table({"k": list(values), column: list(values.values())})


# The calls of each road, and the entry points each one makes (each must be
# called at least once without a failure, so that the list stays honest).
READS = {
    "table": lambda api: api.get_values_dataframe_arrow("Q", []).to_pydict(),
    "dict": lambda api: api.get_values("Q"),
    "texts": lambda api: api.get_values("Label"),
    "elements": lambda api: api.get_values_dataframe_arrow("Pick", []).to_pydict(),
    "calendar": lambda api: api.get_values("Demand"),
    "scalar": lambda api: api.get_values("Total"),
    "single": lambda api: api.get_value("Total", int_vector()),
    "set": lambda api: api.get_set_values("Items"),
}
READ_ENTRIES = {
    "table": ["VelmoIdentifierHandleCreateW", "VelmoAttributeType", "VelmoAttributeDimension",
              "VelmoAttributeDeclarationDomain", "VelmoAttributeNameW", "VelmoAttributeSlicing",
              "VelmoAttributeStorage", "VelmoAttributeRootDomain", "VelmoAttributeFlagsSet", "VelmoValueResetHandle",
              "VelmoValueNextMultiW", "VelmoSetElementToNameW"],
    "dict": ["VelmoIdentifierHandleCreateW", "VelmoAttributeType", "VelmoAttributeDeclarationDomain",
             "VelmoValueNextMultiW", "VelmoSetElementToNameW"],
    "texts": ["VelmoValueNextMultiW", "VelmoSetElementToNameW"],
    "elements": ["VelmoAttributeElementRange", "VelmoValueNextMultiW", "VelmoSetElementToNameW"],
    "calendar": ["VelmoAttributeRootDomain", "VelmoValueNextMultiW", "VelmoSetElementToNameW",
                 "VelmoSetElementToDate"],
    "scalar": ["VelmoIdentifierHandleCreateW", "VelmoAttributeStorage", "VelmoValueRetrieveW"],
    "single": ["VelmoValueRetrieveW"],
    "set": ["VelmoValueResetHandle", "VelmoValueCard", "VelmoSetOrdinalToNameW"],
}

WRITES = {
    "table": lambda api: api.add_values_dataframe_arrow("Q", table_of(new_values()), {}),
    "update": lambda api: api.add_values_dataframe_arrow("Q", table_of(new_values()), {"update": True}),
    "filter": lambda api: api.add_values_dataframe_arrow("Q", table_of(new_values()), {"extendType": "filter"}),
    "dict": lambda api: api.add_values("Q", new_values(), {}),
    "calendar": lambda api: api.add_values("Demand", {(e, DAYS[k % 31]): 1.5 for k, e in enumerate(ITEMS[:1200])},
                                           {"extendType": "error"}),
    "scalar": lambda api: api.add_values("Total", {(): 9.0}, {}),
    "single": lambda api: api.add_value("Q", int_vector([1]), 0.125, {}),
    "set": lambda api: api.add_set_values("Items", ["x", "y"]),
}
WRITE_ENTRIES = {
    "table": ["VelmoIdentifierHandleCreateW", "VelmoAttributeType", "VelmoAttributeStorage",
              "VelmoAttributeRootDomain", "VelmoIdentifierEmpty", "VelmoSetElementNumberW",
              "VelmoSetAddElementRecursiveMulti", "VelmoValueAssignMultiW"],
    "update": ["VelmoSetElementNumberW", "VelmoSetAddElementRecursiveMulti", "VelmoValueAssignMultiW"],
    "filter": ["VelmoSetNameToElementW", "VelmoValueAssignMultiW"],
    "dict": ["VelmoIdentifierEmpty", "VelmoSetElementNumberW", "VelmoSetAddElementRecursiveMulti",
             "VelmoValueAssignMultiW"],
    "calendar": ["VelmoSetNameToElementW", "VelmoSetDateToElement", "VelmoIdentifierEmpty",
                 "VelmoValueAssignMultiW"],
    "scalar": ["VelmoIdentifierEmpty", "VelmoValueAssignW"],
    "single": ["VelmoIdentifierHandleCreateW", "VelmoIdentifierEmpty", "VelmoValueAssignW"],
    "set": ["VelmoIdentifierEmpty", "VelmoSetAddElementW"],
}
# Lookups: the runtime reports a name or date a set lacks and a lookup that
# failed alike, so a failed one is a missing element, whatever its code.
LOOKUPS = {"VelmoSetNameToElementW", "VelmoSetDateToElement"}
# What each write is read back by.
WRITTEN = {"table": "Q", "update": "Q", "filter": "Q", "dict": "Q", "calendar": "Demand", "scalar": "Total",
           "single": "Q", "set": "Items"}


def contents(api, name):
    return api.get_set_values(name) if name == "Items" else api.get_values(name)


def when_cases(entries):
    return [(road, entry, when) for road, names in entries.items() for entry in names
            for when in ("first", "middle", "every")]


def arm(runtime, entry, when, calls):
    if when == "first":
        runtime.fail_next(entry, INJECTED, TEXT)
    elif when == "middle":
        runtime.fail_next(entry, INJECTED, TEXT, after=calls // 2)
    else:
        runtime.fail_next(entry, INJECTED, TEXT, times=-1)


def expect_raised_or_exact(runtime, run, api, entry, when, expected):
    calls = runtime.calls(entry)
    assert calls > 0, f"{entry} is not called: the list is out of date"
    if when == "middle" and calls < 2:
        pytest.skip(f"{entry} is called once")
    arm(runtime, entry, when, calls)
    try:
        answer = run(api)
    except VelmoException as e:
        assert e.code == INJECTED and TEXT in str(e), str(e)
        return None
    finally:
        runtime.fail_next(entry, INJECTED, times=0)
    assert answer == expected
    return answer


@pytest.mark.parametrize("road, entry, when", when_cases(READ_ENTRIES))
def test_a_failed_read_raises_or_answers_exactly(make_api, project, runtime, road, entry, when):
    run = READS[road]
    api = make_api(project=project, walk=True)
    expected = run(api)
    before = runtime.handle_records()
    runtime.reset()
    assert run(api) == expected
    expect_raised_or_exact(runtime, run, api, entry, when, expected)
    assert runtime.handle_records() == before
    assert run(api) == expected, "the read changed the identifier"


@pytest.mark.parametrize("road, entry, when", when_cases(WRITE_ENTRIES))
def test_a_failed_write_raises_and_leaves_only_what_was_written(make_api, project, runtime, road, entry, when):
    run, name = WRITES[road], WRITTEN[road]
    # What the write gives without a failure, on a project of its own.
    clean = make_api(project=project, walk=True)
    run(clean)
    written = contents(clean, name)
    del clean

    api = make_api(project=project, walk=True)
    old = contents(api, name)
    api.get_identifier_info(name)
    before = runtime.handle_records()
    runtime.reset()
    run(api)
    calls = runtime.calls(entry)
    assert calls > 0, f"{entry} is not called: the list is out of date"
    if when == "middle" and calls < 2:
        pytest.skip(f"{entry} is called once")

    api = make_api(project=project, walk=True)
    old = contents(api, name)
    api.get_identifier_info(name)
    before = runtime.handle_records()
    arm(runtime, entry, when, calls)
    try:
        run(api)
        raised = None
    except (VelmoException, VelmoPyException) as e:
        raised = e
    finally:
        runtime.fail_next(entry, INJECTED, times=0)
    assert runtime.handle_records() == before
    after = contents(api, name)
    if entry in LOOKUPS:
        # Left out under "filter", refused before anything changes under "error".
        if road == "calendar":
            assert isinstance(raised, VelmoPyException) and "not found in" in str(raised), raised
            assert after == old
        else:
            assert raised is None, raised
            assert after.items() <= written.items()
            assert len(written) - len(after) == (len(written) if when == "every" else 1)
        return
    if isinstance(raised, VelmoPyException):
        # A scalar's refused assignment is the write's own refusal, the runtime's error after it.
        assert (road, entry) == ("scalar", "VelmoValueAssignW"), raised
        assert str(raised).startswith("[copyDataframeToVelmo] Failed to assign value on row 0 to identifier 'Total'")
        assert f"Error code: {INJECTED}" in str(raised) and TEXT in str(raised)
    elif raised is not None:
        assert raised.code == INJECTED and TEXT in str(raised), str(raised)
    if raised is None:
        assert after == written
        return
    if after == old:
        return
    # Past the emptying: what is there was written (or, with "update", kept).
    kept = old if road == "update" else {}
    if isinstance(after, dict):
        # An emptied scalar reads as its default.
        stray = {k: v for k, v in after.items()
                 if v != written.get(k) and v != kept.get(k) and not (k == () and v in (0.0, None))}
        assert not stray, f"values neither old nor written: {list(stray.items())[:3]}"
    else:
        assert set(after) <= set(written)


# What a failure's message counts: every row the identifier was to receive
# is either written or refused, whether the runtime fails once or for good.
COUNTED = {
    # New elements under "extend": the second one's creation fails.
    "element": ("VelmoSetElementNumberW", 1, lambda api: api.add_values_dataframe_arrow(
        "Q", table_of({e: 1.0 for e in NEW[:3]}), {}), 3, 0),
    # Existing names under "filter": the second batch of values is refused.
    "batch": ("VelmoValueAssignMultiW", 1, lambda api: api.add_values_dataframe_arrow(
        "Q", table_of({e: 2.0 for e in ITEMS}), {"extendType": "filter"}), 1476, 1024),
    # Element values that name new elements of the range: the third is refused.
    "value": ("VelmoSetElementNumberW", 2, lambda api: api.add_values_dataframe_arrow(
        "Pick", pa.table({"k": ITEMS[:4], "Pick": NEW[:4]}), {}), 4, 0),
}


@pytest.mark.parametrize("times", [1, -1], ids=["once", "for good"])
@pytest.mark.parametrize("case", COUNTED)
def test_a_failures_counts_add_up_to_the_rows_the_identifier_was_to_receive(make_api, project, runtime, case,
                                                                             times):
    entry, after, run, refused, written = COUNTED[case]
    api = make_api(project=project, walk=True)
    name = "Pick" if case == "value" else "Q"
    runtime.fail_next(entry, INJECTED, TEXT, times=times, after=after)
    try:
        with pytest.raises(VelmoException) as raised:
            run(api)
    finally:
        runtime.fail_next(entry, INJECTED, times=0)
    message = str(raised.value)
    assert f"{refused} rows" in message and f"refused, {written} written before" in message, message
    assert len(api.get_values(name)) == written


def test_a_failure_names_what_the_write_changed_before_it(api, runtime):
    # The second emptying fails: the first identifier is emptied already.
    table = pa.table({"p": ["Seattle"], "Trucks": [3], "IsOpen": [True]})
    runtime.fail_next("VelmoIdentifierEmpty", INJECTED, TEXT, after=1)
    with pytest.raises(VelmoException) as raised:
        api.multi_add_values_dataframe_arrow(table, {})
    assert str(raised.value).endswith(
        "(multi_add_values_dataframe_arrow: identifier 'IsOpen'; not emptied, nothing written; "
        "also changed: 'Trucks' (emptied))")
    assert api.get_values("Trucks") == {}


def test_a_failure_in_a_later_column_names_the_rows_written_to_the_earlier(make_api, project, runtime):
    api = make_api(project=project, walk=True)
    table = pa.table({"k": ITEMS[:1500], "Q": [1.0] * 1500, "Label": ["x"] * 1500})
    # Q's first batch goes through, Label's is refused.
    runtime.fail_next("VelmoValueAssignMultiW", INJECTED, TEXT, after=1)
    try:
        with pytest.raises(VelmoException) as raised:
            api.multi_add_values_dataframe_arrow(table, {})
    finally:
        runtime.fail_next("VelmoValueAssignMultiW", INJECTED, times=0)
    assert str(raised.value).endswith(
        "identifier 'Label'; 1500 rows refused, 0 written before; also changed: 'Q' (emptied, 1024 rows written))")
    # Nothing more was sent after the failure: the message tells what the identifiers hold.
    assert len(api.get_values("Q")) == 1024 and api.get_values("Label") == {}


def test_after_a_failure_nothing_more_is_sent(api, runtime):
    table = pa.table({"p": ["Seattle", "San-Diego"], "Supply": [1.0, 2.0], "Trucks": [3, 4]})
    runtime.fail_next("VelmoValueAssignMultiW", INJECTED, TEXT)  # Supply's values, sent first
    with pytest.raises(VelmoException) as raised:
        api.multi_add_values_dataframe_arrow(table, {})
    assert str(raised.value).endswith(
        "identifier 'Supply'; 2 rows refused, 0 written before; also changed: 'Trucks' (emptied))")
    assert api.get_values("Supply") == {} and api.get_values("Trucks") == {}


def test_the_failing_row_counts_only_when_its_value_would_be_written(api, runtime):
    # Boston's creation fails; its value does not fit and would be left out under "skip".
    table = pa.table({"p": ["Seattle", "Boston"], "Trucks": [1.0, 2.5e10]})
    runtime.fail_next("VelmoSetElementNumberW", INJECTED, TEXT, after=1)
    with pytest.raises(VelmoException) as raised:
        api.add_values_dataframe_arrow("Trucks", table, {"validationType": "skip"})
    assert "1 row for identifier 'Trucks' refused, 0 written before" in str(raised.value)


# The two codes by which the runtime says there is no value (none stored,
# none left) end a reading as its end does, and make a retrieve no value.
@pytest.mark.parametrize("code", [124, 145])
def test_either_no_value_code_ends_a_reading(make_api, project, runtime, code):
    api = make_api(project=project, walk=True)
    runtime.fail_next("VelmoValueNextMultiW", code, "none", after=1)
    assert api.get_values_dataframe_arrow("Q", []).num_rows == 1024  # the first batch, then the end
    runtime.fail_next("VelmoValueNextMultiW", code, "none")
    assert api.get_values("Q") == {}
    runtime.fail_next("VelmoValueRetrieveW", code, "none")
    assert api.get_values("Total") == {(): 0.0}
    runtime.fail_next("VelmoValueRetrieveW", code, "none")
    assert api.get_value("Total", int_vector()) == 0.0
    assert api.get_values("Total") == {(): 5.0}
