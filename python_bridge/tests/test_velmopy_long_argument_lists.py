"""A procedure with more arguments than a model normally declares (32): the
module gives the runtime room for all of their types, hands back every one,
packs every value of a run, and keeps working afterwards."""

import pytest

from velmopy_support import ProcedureArgType, write_project

COUNT = 40
KINDS = [("double", ProcedureArgType.Double), ("integer", ProcedureArgType.Int), ("string", ProcedureArgType.String)]


def flags(k):
    # Never none: the interface will not run a procedure with a string argument of bare type 4.
    return (k % 7 + 1) << 4


def argument_type(k):
    """The declared type code of argument k: its kind, its flags, and the optional bit on the last two."""
    return KINDS[k % 3][1] | flags(k) | (ProcedureArgType.Optional if k >= COUNT - 2 else 0)


def value(k):
    return [k + 0.5, k, f"value {k}"][k % 3]


@pytest.fixture(scope="module")
def long_project(tmp_path_factory):
    """`Long` stores each of its arguments into its own scalar; `Short`, declared after it, has two."""
    storage = [{"type": "parameter"}, {"type": "parameter", "storage": "integer"}, {"type": "stringParameter"}]
    targets = [{"name": f"T{k}", **storage[k % 3]} for k in range(COUNT)]
    arguments = [{"name": f"a{k}", "type": KINDS[k % 3][0], "flags": flags(k), "optional": k >= COUNT - 2}
                 for k in range(COUNT)]
    nodes = [*targets,
             {"name": "Long", "type": "procedure", "arguments": arguments,
              "action": {"kind": "store", "targets": [t["name"] for t in targets]}},
             {"name": "Short", "type": "procedure",
              "arguments": [{"name": "x", "type": "double"}, {"name": "n", "type": "integer"}],
              "action": {"kind": "store", "targets": ["T0", "T1"], "result": "n"}}]
    return write_project(tmp_path_factory.mktemp("projects") / "long.json", nodes)


def test_all_forty_types_come_back_and_a_run_packs_every_value(make_api, runtime, long_project):
    api = make_api(project=long_project, walk=True)
    expected = [argument_type(k) for k in range(COUNT)]
    handle, types = api.create_procedure("Long")
    assert handle > 0 and list(types) == expected
    info = api.get_identifier_info("Long")
    assert info.procedure_handle > 0 and list(info.procedure_args_types) == expected

    assert api.run_procedure("Long", **{f"a{k}": value(k) for k in range(COUNT)}) == COUNT
    stored = [runtime.scalar(api.get_identifier_info(f"T{k}").data_handle, [1, 2, 4][k % 3]) for k in range(COUNT)]
    assert stored == [value(k) for k in range(COUNT)]

    # The object still works: the next procedure's types, a run of it, a new walk.
    assert list(api.create_procedure("Short")[1]) == [1, 2]
    assert api.run_procedure("Short", x=2.5, n=9) == 9
    api.walk_model(0)
    assert list(api.get_identifier_info("Long").procedure_args_types) == expected
