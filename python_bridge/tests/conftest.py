"""Fixtures for the module's tests: the stand-in runtime, its test hooks, the
example project and VelmoAPI objects on it."""

import gc
from pathlib import Path

import pytest

import velmopy_cpp
from velmopy_support import LONG_NAMES, LONG_NODE_NAME, TRANSPORT, Runtime, standin_folder, write_project


@pytest.fixture(scope="session")
def folder() -> Path:
    path = standin_folder()
    if not (path / "libvelmo3.so").exists():
        pytest.fail(f"no stand-in runtime in {path}: build it, or set VELMO_STANDIN_DIR")
    return path


@pytest.fixture(scope="session")
def transport() -> str:
    return str(TRANSPORT)


@pytest.fixture(scope="session")
def runtime_loaded(folder, transport):
    """Loads the stand-in the way the module does (one construction), so the
    hooks below reach the very library the module uses."""
    api = velmopy_cpp.VelmoAPI(str(folder), transport, None, False)
    del api
    gc.collect()
    # The module takes a runtime already in the process first: make sure the
    # one it took is the one the hooks will reach.
    maps = Path("/proc/self/maps").read_text().split()
    loaded = {Path(p).resolve() for p in maps if p.endswith(("/libvelmo3.so", "/libvelmo.so"))}
    assert loaded == {(folder / "libvelmo3.so").resolve()}, f"other runtimes in the process: {loaded}"
    return Runtime(folder)


@pytest.fixture
def runtime(runtime_loaded):
    runtime_loaded.reset()
    yield runtime_loaded
    runtime_loaded.reset()


@pytest.fixture
def make_api(folder, transport, runtime):
    """Builds VelmoAPI objects on the example project (or another project
    file) and makes sure each is gone by the end of the test."""
    made = []

    def make(project=transport, owner=None, flag=False, walk=False):
        api = velmopy_cpp.VelmoAPI(str(folder), str(project), owner, flag)
        if walk:
            api.walk_model(0)
        made.append(api)
        return api

    yield make
    made.clear()
    gc.collect()


@pytest.fixture
def api(make_api):
    return make_api(walk=True)


@pytest.fixture(scope="session")
def edge_project(tmp_path_factory) -> Path:
    """A small project with what the example lacks: long element names, an
    empty set, an index with an empty range, and procedures with the
    argument shapes the run checks care about."""

    def procedure(name, arguments, targets, result=None):
        action = {"kind": "store", "targets": targets}
        if result is not None:
            action["result"] = result
        return {"name": name, "type": "procedure", "arguments": arguments, "action": action}

    def argument(name, kind, **extra):
        return {"name": name, "type": kind, **extra}

    nodes = [
        {"name": "Names", "type": "set", "elements": ["a", *LONG_NAMES]},
        {"name": "Nothing", "type": "set", "elements": []},
        {"name": "Loose", "type": "index"},
        {"name": "X", "type": "parameter"},
        {"name": "N", "type": "parameter", "storage": "integer"},
        {"name": "S", "type": "stringParameter"},
        {"name": LONG_NODE_NAME, "type": "section", "nodes": []},
        procedure("Pair", [argument("x", "double"), argument("n", "integer")], ["X", "N"], "n"),
        procedure("OneOptional", [argument("x", "double"), argument("n", "integer", optional=True)], ["X", "N"],
                  "n"),
        procedure("PlainText", [argument("s", "string")], ["S"]),
        {"name": "Fails17", "type": "procedure", "action": {"kind": "fail", "code": 17, "text": "x"}},
    ]
    return write_project(tmp_path_factory.mktemp("projects") / "edge.json", nodes)
