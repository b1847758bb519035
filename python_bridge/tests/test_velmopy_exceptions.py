"""The module's two exception types, as Python sees them."""

import concurrent.futures
import copy as copy_module
import multiprocessing
import pickle
import textwrap

import pytest

import velmopy_cpp
from velmopy_cpp import VelmoException, VelmoPyException
from velmopy_support import run_python


def test_both_derive_directly_from_exception_and_not_from_each_other():
    assert VelmoException.__bases__ == (Exception,)
    assert VelmoPyException.__bases__ == (Exception,)
    assert not issubclass(VelmoPyException, VelmoException)
    assert not issubclass(VelmoException, VelmoPyException)
    assert (VelmoException.__module__, VelmoException.__qualname__) == ("velmopy_cpp", "VelmoException")
    assert (VelmoPyException.__module__, VelmoPyException.__qualname__) == ("velmopy", "VelmoPyException")


@pytest.mark.parametrize("kind", [VelmoException, VelmoPyException])
@pytest.mark.parametrize("args, text, code", [
    ((), "", None),
    (("only a message",), "only a message", None),
    (("message", 17), "message", 17),
    ((42, "code second"), "42", "code second"),
    (("a", 1, "extra"), "a", 1),
])
def test_instances_made_from_python(kind, args, text, code):
    error = kind(*args)
    assert error.args == args
    assert str(error) == text
    assert error.code == code


@pytest.mark.parametrize("kind", [VelmoException, VelmoPyException])
def test_code_is_read_only_and_subclasses_keep_both_slots(kind):
    error = kind("m", 5)
    with pytest.raises(AttributeError):
        error.code = 6

    class Derived(kind):
        pass

    derived = Derived("derived message", 9)
    assert (str(derived), derived.code) == ("derived message", 9)


def test_unreadable_args_give_empty_text_and_no_code():
    error = VelmoException("m", 1)
    error.args = ()
    assert (str(error), error.code) == ("", None)


def test_runtime_failure_arrives_as_velmo_exception(api):
    with pytest.raises(VelmoException) as caught:
        api.run_procedure("AlwaysFails")
    message = "Error code: 900, message: AlwaysFails: this procedure always fails"
    assert caught.value.args == (message, 900)
    assert (str(caught.value), caught.value.code) == (message, 900)


def test_bridge_failure_arrives_as_velmo_py_exception(api):
    with pytest.raises(VelmoPyException) as caught:
        api.get_identifier_info("NoSuchThing")
    assert caught.value.args == ("[get_identifier_info] Identifier not found: NoSuchThing", 100)


def test_runtime_text_and_code_reach_the_message(api, runtime):
    runtime.fail_next("VelmoIdentifierEmpty", 17, "x")
    handle = api.get_identifier_info("Cost").data_handle
    with pytest.raises(VelmoException) as caught:
        api.identifier_empty(handle)
    assert caught.value.args == ("Error code: 17, message: x", 17)


def test_runtime_text_is_cut_to_255_units(api, runtime):
    runtime.fail_next("VelmoIdentifierEmpty", 18, "\u00e9" * 300)
    with pytest.raises(VelmoException) as caught:
        api.identifier_empty(api.get_identifier_info("Cost").data_handle)
    assert str(caught.value) == "Error code: 18, message: " + "\u00e9" * 255


def test_failed_error_query_raises_the_bridge_error(api, runtime):
    runtime.fail_next("VelmoIdentifierEmpty", 19)
    runtime.fail_next("VelmoAPILastErrorW", 20)
    with pytest.raises(VelmoPyException) as caught:
        api.identifier_empty(api.get_identifier_info("Cost").data_handle)
    assert caught.value.args == ("[handle_error] Could not get error message", 100)


class DerivedError(VelmoPyException):
    """Found by its own name when pickled."""


def raise_in_worker(name, message, code):
    # The class goes by name: VelmoPyException's own points into the package velmopy.
    raise getattr(velmopy_cpp, name)(message, code)


@pytest.mark.parametrize("kind", [VelmoException, VelmoPyException, DerivedError])
def test_exceptions_survive_pickling(kind):
    error = kind("Error code: 17, message: x", 17)
    error.extra = "kept"
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(error, protocol))
        assert type(copy) is kind
        assert (copy.args, str(copy), copy.code, copy.extra) == (error.args, str(error), 17, "kept")
    assert type(copy_module.copy(error)) is kind


def test_an_exception_pickled_here_is_rebuilt_from_velmopy_cpp_elsewhere():
    data = pickle.dumps([VelmoException("m", 1), VelmoPyException("n", 100)])
    done = run_python(textwrap.dedent(f"""
        import pickle, sys
        errors = pickle.loads({data!r})
        assert "velmopy_cpp" in sys.modules and "velmopy" not in sys.modules
        print([(type(e).__qualname__, e.args) for e in errors])
    """))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "[('VelmoException', ('m', 1)), ('VelmoPyException', ('n', 100))]\n"


@pytest.mark.parametrize("kind", [VelmoException, VelmoPyException])
def test_exceptions_cross_from_worker_processes(kind):
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        with pytest.raises(kind) as caught:
            pool.submit(raise_in_worker, kind.__name__, "from the worker", 100).result()
    assert (caught.value.args, caught.value.code) == (("from the worker", 100), 100)
