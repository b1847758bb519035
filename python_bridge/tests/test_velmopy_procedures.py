"""Procedure runs: keyword values matched by position, the count and type
checks, packing, and what the runtime answers."""

import pytest

from velmopy_cpp import VelmoException, VelmoPyException


@pytest.fixture
def edge_api(make_api, edge_project):
    return make_api(project=edge_project, walk=True)


@pytest.fixture
def api_with(make_api, edge_project, transport):
    """An object on the project that declares the procedure."""
    return lambda procedure: make_api(project=transport if procedure == "RecordArguments" else edge_project,
                                      walk=True)


def scalar(api, runtime, name):
    info = api.get_identifier_info(name)
    return runtime.scalar(info.data_handle, info.storage_type)


def invalid(procedure, position, expected, got):
    return (f"[run_procedure] Invalid argument type for procedure {procedure} at pos {position}. "
            f"Expected type: {expected} but got {got}")


@pytest.mark.parametrize("arguments, result, stored", [
    ({"x": 1.5, "n": 3}, 3, (1.5, 3)),
    ({"zz": -0.25, "aa": -7}, -7, (-0.25, -7)),  # names are not looked at
    ({"x": 1.0, "n": True}, 1, (1.0, 1)),
    ({"x": 2.0, "n": 2 ** 31 - 1}, 2 ** 31 - 1, (2.0, 2 ** 31 - 1)),
])
def test_values_are_matched_by_position(edge_api, runtime, arguments, result, stored):
    assert edge_api.run_procedure("Pair", **arguments) == result
    assert (scalar(edge_api, runtime, "X"), scalar(edge_api, runtime, "N")) == stored


@pytest.mark.parametrize("procedure, arguments, message", [
    ("Pair", {"n": 3, "x": 1.5}, invalid("Pair", 1, "Double", "int")),
    ("Pair", {"x": 1.0, "n": 2.0}, invalid("Pair", 2, "Int", "float")),
    ("Pair", {"x": 1.0, "n": 2, "extra": 3}, invalid("Pair", 3, "Unknown", "int")),
    ("Pair", {"x": None, "n": 2}, invalid("Pair", 1, "Double", "NoneType")),
    ("Pair", {"x": "1.5", "n": 2}, invalid("Pair", 1, "Double", "str")),
    ("PlainText", {"s": 5}, invalid("PlainText", 1, "String", "int")),
    ("RecordArguments", {"a": 1.0, "b": 2, "c": b"bytes"}, invalid("RecordArguments", 3, "String", "bytes")),
    ("X", {"a": 1.0}, invalid("X", 1, "Unknown", "float")),  # not a procedure: no argument types
])
def test_a_value_of_the_wrong_kind_is_refused_before_the_run(api_with, runtime, procedure, arguments, message):
    api = api_with(procedure)
    runtime.reset()
    with pytest.raises(VelmoPyException) as caught:
        api.run_procedure(procedure, **arguments)
    assert caught.value.args == (message, 100)
    assert runtime.calls("VelmoProcedureRunW") == 0


@pytest.mark.parametrize("procedure, arguments, required", [
    ("OneOptional", {}, 1),
    ("Pair", {"x": 1.0}, 2),
    ("RecordArguments", {"a": 1.0, "b": 2}, 3),
])
def test_too_few_values_raise_velmo_exception_with_the_bridge_code(api_with, procedure, arguments, required):
    api = api_with(procedure)
    with pytest.raises(VelmoException) as caught:
        api.run_procedure(procedure, **arguments)
    assert caught.value.args == (
        f"[run_procedure] Not enough arguments provided for procedure {procedure}. "
        f"Expected at least {required} arguments.", 100)


@pytest.mark.parametrize("arguments, result", [({"x": 2.5}, 0), ({"x": 2.5, "n": 4}, 4)])
def test_optional_arguments_may_be_left_out(edge_api, runtime, arguments, result):
    assert edge_api.run_procedure("OneOptional", **arguments) == result
    assert scalar(edge_api, runtime, "N") == result


@pytest.mark.parametrize("c, stored", [
    ("Gr\u00fc\u00dfe \U0001F680", "Gr\u00fc\u00dfe \U0001F680"),
    ("", ""),
    ("ends in a terminator\0", "ends in a terminator"),
    ("x" * 3000, "x" * 3000),
])
def test_flagged_text_arguments_arrive_whole(api, runtime, c, stored):
    assert api.run_procedure("RecordArguments", a=1.5, b=7, c=c, d=2.25) == 7
    assert [scalar(api, runtime, n) for n in ["LastA", "LastB", "LastC", "LastD"]] == [1.5, 7, stored, 2.25]


def test_left_out_optional_argument_reaches_the_runtime_as_zero(api, runtime):
    api.run_procedure("RecordArguments", a=1.0, b=2, c="first", d=9.5)
    assert api.run_procedure("RecordArguments", a=3.0, b=4, c="second") == 4
    assert [scalar(api, runtime, n) for n in ["LastA", "LastB", "LastC", "LastD"]] == [3.0, 4, "second", 0.0]


def test_plain_text_argument_is_refused_by_the_interface(edge_api, runtime):
    runtime.reset()
    with pytest.raises(RuntimeError, match="^ProcedureRun does not support Storage::String arguments. "
                                           "Please use a Storage::Handle approach.$"):
        edge_api.run_procedure("PlainText", s="hello")
    assert runtime.calls("VelmoProcedureRunW") == 0


def not_converted(procedure, position, keyword, expected, got):
    return (f"[run_procedure] Invalid argument value for procedure {procedure} at pos {position} ({keyword}). "
            f"Expected type: {expected} but got {got}")


@pytest.mark.parametrize("arguments, message", [
    ({"x": 1.0, "n": 2 ** 31}, not_converted("Pair", 2, "n", "Int", "an int outside the signed 32-bit range")),
    ({"x": 1.0, "n": -2 ** 31 - 1}, not_converted("Pair", 2, "n", "Int", "an int outside the signed 32-bit range")),
    ({"x": 1.0, "n": 10 ** 5000}, not_converted("Pair", 2, "n", "Int", "an int outside the signed 32-bit range")),
    ({"a": 1.0, "b": 2, "c": "\ud800"},
     not_converted("RecordArguments", 3, "c", "String", "a str that is not valid Unicode (an unpaired surrogate)")),
], ids=["2**31", "-2**31-1", "10**5000", "lone surrogate"])
def test_a_value_that_does_not_convert_says_where(api_with, runtime, arguments, message):
    procedure = "RecordArguments" if "c" in arguments else "Pair"
    api = api_with(procedure)
    runtime.reset()
    with pytest.raises(RuntimeError) as caught:
        api.run_procedure(procedure, **arguments)
    assert str(caught.value) == message
    assert runtime.calls("VelmoProcedureRunW") == 0


def test_runs_of_the_example(api):
    assert api.run_procedure("ComputeCost") == 6
    assert api.run_procedure("ScaleDemand", factor=2.0) == 3
    with pytest.raises(VelmoException) as caught:
        api.run_procedure("AlwaysFails")
    assert caught.value.code == 900


def test_a_name_that_is_no_procedure_reaches_the_runtime_with_no_handle(api):
    with pytest.raises(VelmoException) as caught:
        api.run_procedure("Supply")
    assert caught.value.code == 151 and "-1" in str(caught.value)
    with pytest.raises(VelmoPyException, match="Identifier not found: Nope"):
        api.run_procedure("Nope")
