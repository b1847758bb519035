"""A runtime that lacks entry points the module uses: the stand-in's sparse
test build, which exports no VelmoMeType (the walk's type query), no
VelmoProjectClose (the destructor's close) and no VelmoSetNameToElementW
(an element lookup). Each case runs in a fresh
interpreter, so the sparse library is the only runtime in its process, and
reads everything that process wrote to its error stream."""

import json
import os
import textwrap
from pathlib import Path

import pytest

from velmopy_support import run_python, standin_folder, write_project

# Depth first, as the walk meets them: the model root, its subtree, then the library root.
WALK_ORDER = ["Edge", "Inputs", "Plants", "p", "Supply", "Broken", "Extras", "ex::Share"]
WALK_LINE = "Error in walk_model_recursive: VelmoMeType not found.\n"
DELETE_LINE = "Error deleting handles\n"


@pytest.fixture(scope="module")
def sparse_folder() -> Path:
    path = Path(os.environ.get("VELMO_STANDIN_SPARSE_DIR") or standin_folder().parent / "velmo3_sparse")
    if not (path / "libvelmo3.so").exists():
        pytest.fail(f"no sparse stand-in build in {path}: build it, or set VELMO_STANDIN_SPARSE_DIR")
    return path


@pytest.fixture(scope="module")
def tree_project(tmp_path_factory) -> Path:
    """A section with a set (and its index) and a parameter, a procedure, and a library root."""
    nodes = [
        {"name": "Inputs", "type": "section", "nodes": [
            {"name": "Plants", "type": "set", "elements": ["a", "b"], "index": "p"},
            {"name": "Supply", "type": "parameter", "index": ["p"]},
        ]},
        {"name": "Broken", "type": "procedure", "action": {"kind": "fail", "code": 17, "text": "x"}},
    ]
    libraries = [{"name": "Extras", "prefix": "ex", "nodes": [{"name": "Share", "type": "parameter"}]}]
    return write_project(tmp_path_factory.mktemp("projects") / "tree.json", nodes, libraries)


@pytest.fixture
def run_sparse(sparse_folder, tree_project):
    """Runs a script against the sparse build and the tree project; the script
    leaves what it found in `facts`. Gives the facts and the error stream."""

    def run(script):
        prelude = textwrap.dedent(f"""
            import ctypes, gc, json, velmopy_cpp
            from pathlib import Path
            from velmopy_support import Runtime
            FOLDER, PROJECT = {str(sparse_folder)!r}, {str(tree_project)!r}
            facts = {{}}

            def project_open():
                status = ctypes.c_int32(0)
                assert runtime.lib.VelmoAPIStatus(ctypes.byref(status)) == 1
                return status.value == 1
        """)
        done = run_python(prelude + textwrap.dedent(script) + "\nprint(json.dumps(facts))\n")
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout), done.stderr

    return run


def test_walk_reports_the_missing_type_query_and_still_visits_the_children(run_sparse):
    facts, err = run_sparse(f"""
        api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, None, False)
        runtime = Runtime(Path(FOLDER))
        runtime.reset()
        facts["walk"] = api.walk_model(0)
        facts["calls"] = runtime.counts("VelmoMeRelativeNameW", "VelmoMeFirst")
        facts["entries"] = {{name: [info.me_handle, info.me_type, info.data_handle, info.procedure_handle]
                            for name in {WALK_ORDER!r} for info in [api.get_identifier_info(name)]}}
        facts["nodes"] = {{name: runtime.open_node(name) for name in {WALK_ORDER!r}}}
        del api
        gc.collect()
    """)
    assert facts["walk"] is None
    # Every node is recorded under its own node, with no type and so no handle.
    assert facts["entries"] == {name: [facts["nodes"][name], 0, -1, -1] for name in WALK_ORDER}
    # Not knowing the procedure for one, the walk asks every node for children.
    assert facts["calls"] == {"VelmoMeRelativeNameW": len(WALK_ORDER), "VelmoMeFirst": len(WALK_ORDER)}
    # One line per node, in walk order; then the object's end, which cannot close.
    assert err == WALK_LINE * len(WALK_ORDER) + DELETE_LINE


@pytest.mark.parametrize("script, expected_err", [
    pytest.param("""
        api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, "owner", False)
        runtime = Runtime(Path(FOLDER))
    """, DELETE_LINE, id="nothing-left"),
    pytest.param("""
        api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, "owner", False)
        runtime = Runtime(Path(FOLDER))
        api.create_identifier("Supply")
        api.create_identifier("ex::Share")
        api.create_procedure("Broken")
    """, DELETE_LINE + "Warning: 2 data handles were not deleted\n"
                       "Warning: 1 procedure handles were not deleted\n", id="handles-left"),
    # Attached: it closes nothing, so it never calls the missing entry point.
    pytest.param("""
        runtime = Runtime(Path(FOLDER))
        runtime.open_project(PROJECT)
        api = velmopy_cpp.VelmoAPI("", "", "owner", False)
        api.create_identifier("Supply")
    """, "Warning: 1 data handles were not deleted\n", id="attached"),
])
def test_destructor_reports_the_missing_close_and_still_warns(run_sparse, script, expected_err):
    facts, err = run_sparse(script + """
        facts["owner"] = velmopy_cpp.VelmoAPI.get_current_velmo_api()
        del api
        gc.collect()
        facts["owner after"] = velmopy_cpp.VelmoAPI.get_current_velmo_api()
        facts["project open"] = project_open()
    """)
    assert err == expected_err
    # The owner is still let go, and the project stays open: its close never ran.
    assert facts == {"owner": "owner", "owner after": None, "project open": True}


def test_a_missing_entry_point_met_while_reading_cells_is_a_runtime_error(run_sparse, tmp_path):
    project = write_project(tmp_path / "pick.json", [
        {"name": "Plants", "type": "set", "index": "p", "elements": ["a", "b"]},
        {"name": "Supply", "type": "parameter", "index": ["p"], "data": [["a", 1.0]]}])
    facts, _ = run_sparse(f"""
        import pyarrow as pa
        api = velmopy_cpp.VelmoAPI(FOLDER, {str(project)!r}, None, False)
        try:
            # Under "error" the check looks every name up before anything changes.
            api.add_values_dataframe_arrow("Supply", pa.table({{"p": ["b"], "Supply": [2.0]}}), {{"extendType": "error"}})
        except Exception as e:
            facts["raised"] = [type(e).__name__, str(e)]
        facts["supply"] = api.get_values("Supply")
        del api
    """)
    assert facts == {"raised": ["RuntimeError", "VelmoSetNameToElementW not found."], "supply": {"a": 1.0}}
