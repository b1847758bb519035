"""VelmoAPI construction and destruction: finding the runtime, opening and
closing the project, the current owner object, and what the destructor
reports on the error stream."""

import gc
import json
import textwrap

import pytest

from velmopy_cpp import VelmoAPI, VelmoException, VelmoPyException, int_vector, mappings
from velmopy_support import DEFAULT_HANDLE_FLAGS, EXTRA_HANDLE_FLAG, Owner, known, run_python


def test_no_runtime_found_fails_before_anything_is_published(tmp_path, folder):
    candidates = [str(tmp_path), bytes(tmp_path) + b"/\xff-not-utf8"]
    if (folder.parent / "velmo_uni" / "libvelmo.so").exists():
        candidates.append(str(folder.parent / "velmo_uni"))  # only the previous generation
    done = run_python(textwrap.dedent(f"""
        import json, velmopy_cpp
        out = []
        for directory in {candidates!r}:
            try:
                velmopy_cpp.VelmoAPI(directory, "p.json", object(), False)
            except velmopy_cpp.VelmoPyException as e:
                out.append([str(e), e.code])
        try:
            velmopy_cpp.VelmoAPI.get_current_velmo_api()
        except TypeError as e:
            out.append(str(e).splitlines()[0])
        print(json.dumps(out))
    """))
    assert done.returncode == 0, done.stderr
    *errors, current = json.loads(done.stdout)
    assert len(errors) == len(candidates)
    for (message, code), directory in zip(errors, candidates):
        assert code == 100
        assert message.startswith("[VelmoAPI] ")
        # A directory given as bytes is named as it was given, undecodable bytes replaced.
        shown = directory.decode(errors="replace") if isinstance(directory, bytes) else directory
        assert f"'{shown}'" in message and "libvelmo3.so" in message and "libvelmo.so" in message
    assert current == "Unable to convert function return value to a Python type! The signature was"


def test_project_that_does_not_open_leaves_the_previous_owner(make_api, folder, tmp_path):
    first = Owner("first")
    make_api(owner=first)
    with pytest.raises(VelmoException) as caught:
        VelmoAPI(str(folder), str(tmp_path / "missing.json"), Owner("second"), False)
    assert caught.value.code == 102 and "missing.json" in str(caught.value)
    assert not isinstance(caught.value, VelmoPyException)
    assert VelmoAPI.get_current_velmo_api() is first


@pytest.mark.parametrize("label, content, code, mentions", [
    ("number", '{"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": '
               '[{"name": "P", "type": "parameter", "value": 1e400}]}}', 103, "number overflow"),
    ("nesting", '{"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": ['
                + "".join(f'{{"name": "s{k}", "type": "section", "nodes": [' for k in range(25000)) + "]}" * 25000
                + "]}}", 104, "levels of nesting"),
    ("device", None, 102, "not a regular file"),
])
def test_bad_project_files_raise_the_runtime_code(make_api, folder, tmp_path, label, content, code, mentions):
    path = "/dev/zero"
    if content is not None:
        path = tmp_path / f"{label}.json"
        path.write_text(content, encoding="utf-8")
    with pytest.raises(VelmoException) as caught:
        VelmoAPI(str(folder), str(path), Owner(), False)
    assert caught.value.code == code and mentions in str(caught.value)


@pytest.fixture
def loose_api(folder, transport, runtime):
    """Objects the test destroys itself, to see what their destructors do."""
    def make(owner=None, flag=False, directory=None, project=transport):
        return VelmoAPI(str(folder) if directory is None else directory, project, owner, flag)
    return make


def test_current_owner_follows_construction_and_destruction(loose_api):
    first = loose_api(Owner("first"))
    assert VelmoAPI.get_current_velmo_api().name == "first"
    second = loose_api(Owner("second"))
    assert VelmoAPI.get_current_velmo_api().name == "second"
    # Destroying any object resets the cell, even with a newer one alive.
    del first
    gc.collect()
    assert VelmoAPI.get_current_velmo_api() is None
    assert second.walk_model(0) is None


def test_the_cell_keeps_the_owner_alive(loose_api):
    api = loose_api(Owner("kept"))
    gc.collect()
    assert VelmoAPI.get_current_velmo_api().name == "kept"
    del api


def test_destructor_deletes_recorded_handles_and_closes_quietly(loose_api, runtime, capfd):
    api = loose_api()
    api.walk_model(0)
    for name in ["Supply", "Plants", "p", "RecordArguments", "ComputeCost"]:
        api.get_identifier_info(name)
    capfd.readouterr()
    before = runtime.counts("VelmoIdentifierHandleDelete", "VelmoProcedureHandleDelete", "VelmoProjectClose")
    del api
    gc.collect()
    after = runtime.counts("VelmoIdentifierHandleDelete", "VelmoProcedureHandleDelete", "VelmoProjectClose")
    assert {k: after[k] - before[k] for k in after} == {
        "VelmoIdentifierHandleDelete": 3, "VelmoProcedureHandleDelete": 2, "VelmoProjectClose": 1}
    assert capfd.readouterr().err == ""


def test_handles_given_to_python_are_counted_in_the_warnings(loose_api, capfd):
    api = loose_api()
    for _ in range(3):
        api.create_identifier("Supply")
    api.create_procedure("ComputeCost")
    api.create_procedure("ComputeCost")
    capfd.readouterr()
    del api
    gc.collect()
    assert capfd.readouterr().err == ("Warning: 3 data handles were not deleted\n"
                                      "Warning: 2 procedure handles were not deleted\n")


def test_failed_deletions_and_close_are_reported_and_counted(loose_api, runtime, capfd):
    api = loose_api()
    api.walk_model(0)
    api.get_identifier_info("Supply")
    api.get_identifier_info("Demand")
    api.get_identifier_info("ComputeCost")
    runtime.fail_next("VelmoIdentifierHandleDelete", 17, "x", target="Supply")
    runtime.fail_next("VelmoProcedureHandleDelete", 18, "y")
    runtime.fail_next("VelmoProjectClose", 19, "z")
    capfd.readouterr()
    del api
    gc.collect()
    lines = capfd.readouterr().err.splitlines(keepends=True)
    # Deletions follow the table's hash order; close and warnings come after.
    assert sorted(lines[:2]) == ["Error deleting handle: Error code: 17, message: x\n",
                                 "Error deleting procedure handle: Error code: 18, message: y\n"]
    assert lines[2:] == ["Could not close velmo project properly\n",
                         "Warning: 1 data handles were not deleted\n",
                         "Warning: 1 procedure handles were not deleted\n"]
    assert VelmoAPI.get_current_velmo_api() is None


def test_empty_directory_attaches_without_opening_or_closing(loose_api, runtime, capfd):
    host = loose_api(Owner("host"))
    opened = runtime.calls("VelmoProjectOpenW")
    attached = loose_api(Owner("attached"), directory="", project="ignored")
    assert runtime.calls("VelmoProjectOpenW") == opened
    assert VelmoAPI.get_current_velmo_api().name == "attached"
    attached.walk_model(0)
    assert attached.get_identifier_info("Supply").dimension == 2
    del attached
    gc.collect()
    assert runtime.calls("VelmoProjectClose") == 0
    assert capfd.readouterr().err == ""
    host.walk_model(0)  # the host's project is still open
    del host


# The flag converts: None is false, and so is any object whose numeric truth value is.
@pytest.mark.parametrize("flag, flags", [
    (False, DEFAULT_HANDLE_FLAGS), (True, DEFAULT_HANDLE_FLAGS | EXTRA_HANDLE_FLAG), (None, DEFAULT_HANDLE_FLAGS),
    (1, DEFAULT_HANDLE_FLAGS | EXTRA_HANDLE_FLAG), (0.0, DEFAULT_HANDLE_FLAGS)])
def test_flag_adds_the_extra_handle_bit(make_api, flag, flags):
    api = make_api(flag=flag, walk=True)
    assert api.get_identifier_info("Supply").flags == flags


@pytest.mark.parametrize("kind", [bytes, bytearray])
def test_directory_may_be_given_as_bytes(folder, transport, runtime, kind):
    api = VelmoAPI(kind(bytes(folder)), transport, None, False)
    assert runtime.calls("VelmoProjectOpenW") == 1
    del api


@pytest.mark.parametrize("arguments", [
    lambda folder, project: (folder, project.encode(), None, False),  # the command line is text only
    lambda folder, project: (folder, project, None, "yes"),  # no numeric truth value
    lambda folder, project: (folder, project, None),
    lambda folder, project: (1, project, None, False),
])
def test_constructor_arguments_that_do_not_convert_are_refused(folder, transport, runtime, arguments):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        VelmoAPI(*arguments(str(folder), transport))
    assert runtime.calls("VelmoProjectOpenW") == 0


def test_attached_to_a_runtime_loaded_and_opened_by_someone_else(folder, transport):
    done = run_python(textwrap.dedent(f"""
        import ctypes, gc, json, velmopy_cpp
        lib = ctypes.CDLL({str(folder / "libvelmo3.so")!r})
        project = ctypes.c_int32(0)
        text = ctypes.create_string_buffer({transport!r}.encode("utf-16-le") + b"\\0\\0")
        assert lib.VelmoProjectOpenW(text, ctypes.byref(project)) == 1
        api = velmopy_cpp.VelmoAPI("", "", "the owner", False)
        api.walk_model(0)
        info = api.get_identifier_info("Distance")
        opened = lib.StandinCallCount(b"VelmoProjectOpenW")
        del api
        gc.collect()
        status = ctypes.c_int32(0)
        lib.VelmoAPIStatus(ctypes.byref(status))
        print(json.dumps([info.dimension, opened, lib.StandinCallCount(b"VelmoProjectClose"), status.value]))
    """))
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [6, 1, 0, 1]
    assert done.stderr == ""


class Wrapper:
    """An owner that holds its own object, as a Python wrapper does."""

    def __init__(self, folder, project, name):
        self.name = name
        self.api = VelmoAPI(str(folder), str(project), self, False)


def test_the_newest_construction_wins_over_the_old_owner_it_releases(folder, transport, runtime):
    Wrapper(folder, transport, "first")  # kept alive only by the cell
    second = Wrapper(folder, transport, "second")
    # Releasing the first owner destroyed its object, which cleared the cell
    # before the second owner was published.
    assert VelmoAPI.get_current_velmo_api() is second
    second.api = None
    assert VelmoAPI.get_current_velmo_api() is None


def test_objects_on_two_projects_serve_names_from_the_newest(make_api, edge_project):
    older = make_api()
    newer = make_api(project=edge_project)
    older.walk_model(0)
    # The runtime serves name-based calls from its current project: the latest opened.
    assert known(older, "Pair") and not known(older, "Supply")
    with pytest.raises(VelmoException):
        older.create_identifier("Supply")
    newer.walk_model(0)
    assert known(newer, "Pair")


# Uses of objects made by __new__ without __init__; run in a fresh interpreter,
# where a use that reached the uninitialised C++ object would crash it.
UNCONSTRUCTED_USES = {
    "VelmoAPI.walk_model": "VelmoAPI.__new__(VelmoAPI).walk_model(0)",
    "VelmoAPI.get_identifier_info": "VelmoAPI.__new__(VelmoAPI).get_identifier_info('Supply')",
    "VelmoAPI through the class": "VelmoAPI.create_identifier(VelmoAPI.__new__(VelmoAPI), 'Supply')",
    "mappings.add": "mappings.__new__(mappings).add(1, 'x')",
    "identifier_info field": "identifier_info.__new__(identifier_info).procedure_args_types",
    "int_vector as an argument": "int_vector(int_vector.__new__(int_vector))",
    "set_mappings length": "len(set_mappings.__new__(set_mappings))",
    "all_model_identifiers_map item": "all_model_identifiers_map.__new__(all_model_identifiers_map)['x']",
    "KeysView length": "len(KeysView.__new__(KeysView))",
    "ItemsView iteration": "list(ItemsView.__new__(ItemsView))",
}


def test_an_object_whose_init_never_ran_refuses_every_use():
    done = run_python(textwrap.dedent(f"""
        import json
        from velmopy_cpp import *
        from velmopy_cpp import KeysView, ItemsView
        out = {{}}
        for case, use in {UNCONSTRUCTED_USES!r}.items():
            try:
                eval(use)
                out[case] = None
            except Exception as e:
                out[case] = [type(e).__name__, str(e)]
        print(json.dumps(out))
    """))
    assert done.returncode == 0, done.stderr
    refused = json.loads(done.stdout)
    for case, outcome in refused.items():
        assert outcome is not None and outcome[0] == "TypeError", case
        assert outcome[1].endswith(".__init__() was not called"), case


def test_init_runs_once(folder, transport, runtime):
    api = VelmoAPI.__new__(VelmoAPI)
    api.__init__(str(folder), transport, Owner("first"), False)  # construction in two steps
    api.walk_model(0)
    with pytest.raises(TypeError, match=r"^velmopy_cpp\.VelmoAPI\.__init__\(\) called on an object that is already "
                                        r"initialised$"):
        api.__init__(str(folder), transport, Owner("second"), False)
    assert runtime.calls("VelmoProjectOpenW") == 1
    assert VelmoAPI.get_current_velmo_api().name == "first"
    assert api.get_identifier_info("Supply").dimension == 2

    m = mappings()
    m.add(1, "x")
    with pytest.raises(TypeError, match="already initialised"):
        m.__init__()
    assert m.get_element("x") == 1

    class Derived(VelmoAPI):
        def __init__(self):
            super().__init__(str(folder), transport, None, False)

    assert Derived().walk_model(0) is None

    # Each registered base has its own __init__ and its own C++ value.
    class Both(mappings, int_vector):
        pass

    both = Both.__new__(Both)
    mappings.__init__(both)
    with pytest.raises(TypeError, match=r"^velmopy_cpp\.int_vector\.__init__\(\) was not called$"):
        both.append(1)
    int_vector.__init__(both)
    both.append(1)
    with pytest.raises(TypeError, match=r"^velmopy_cpp\.mappings\.__init__\(\) called on an object that is"):
        mappings.__init__(both)
    # pybind11's signatures stay readable on the class.
    assert "arg0: str" in VelmoAPI.__init__.__doc__


# Each script runs in a fresh interpreter; Loud says when it is released.
EXIT_PRELUDE = """
    import atexit, ctypes, os
    FOLDER, PROJECT = {folder!r}, {project!r}

    class Loud:
        def __del__(self):
            os.write(1, b"owner released\\n")
"""
EXIT_SCRIPTS = {
    # Alive at exit: destroyed while the interpreter finalises, so its lines still appear.
    "alive": """
        import velmopy_cpp
        api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, Loud(), False)
        api.create_identifier("Supply")
    """,
    # The owner holds its object: the cell is released at exit, and the object with the owner.
    "wrapper": """
        import velmopy_cpp

        class Wrapper(Loud):
            def __init__(self):
                self.api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, self, False)
                self.api.create_identifier("Supply")

        wrapper = Wrapper()
    """,
    # Never destroyed: the owner is still released at exit.
    "leaked": """
        import velmopy_cpp
        api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, Loud(), False)
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(api))
    """,
    # Constructed after the module's exit callback ran (exit callbacks run newest
    # first): the owner is in the cell when the library unloads, after the
    # interpreter is gone, and must be left alone.
    "late": """
        def late():
            api = velmopy_cpp.VelmoAPI(FOLDER, PROJECT, Loud(), False)
            ctypes.pythonapi.Py_IncRef(ctypes.py_object(api))

        atexit.register(late)
        import velmopy_cpp
    """,
}


@pytest.mark.parametrize("scenario, expected_err, expected_out", [
    ("alive", "Warning: 1 data handles were not deleted\n", "owner released\n"),
    ("wrapper", "Warning: 1 data handles were not deleted\n", "owner released\n"),
    ("leaked", "", "owner released\n"),
    ("late", "", ""),
])
def test_exit_time(folder, transport, scenario, expected_err, expected_out):
    prelude = textwrap.dedent(EXIT_PRELUDE.format(folder=str(folder), project=transport))
    done = run_python(prelude + textwrap.dedent(EXIT_SCRIPTS[scenario]))
    assert (done.returncode, done.stderr, done.stdout) == (0, expected_err, expected_out)
