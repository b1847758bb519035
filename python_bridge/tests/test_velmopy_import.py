"""Import of the module: the registered names in their order, and the one
exported symbol. The interpreter-version rule is tested in C++."""

import _imp
import json
import shutil
import subprocess
import textwrap

import pytest

import velmopy_cpp
from velmopy_support import run_python

# Module attributes in registration order; the bound-map facility adds its three view classes with the first map.
MODULE_NAMES = ["int_vector", "set_mappings", "KeysView", "ValuesView", "ItemsView", "all_model_identifiers_map",
                "identifier_info", "mappings", "VelmoAPI", "VelmoException", "VelmoPyException"]
VELMO_API_METHODS = ["__init__", "add_attribute", "get_attribute", "create_procedure", "run_procedure",
                     "create_identifier", "data_version", "get_value", "add_value", "get_set_values",
                     "add_set_values", "get_values", "get_values_dataframe_arrow", "add_values_dataframe_arrow",
                     "multi_add_values_dataframe_arrow", "add_values", "identifier_empty",
                     "get_identifier_cardinality", "get_exposed_identifiers", "walk_model", "get_identifier_info",
                     "get_current_velmo_api"]


def test_imports_in_a_fresh_interpreter():
    done = run_python("import velmopy_cpp; print([n for n in vars(velmopy_cpp) if not n.startswith('__')])")
    assert done.returncode == 0, done.stderr
    assert eval(done.stdout) == MODULE_NAMES


def test_registration_order_of_the_classes():
    assert [n for n in vars(velmopy_cpp.VelmoAPI) if n == "__init__" or not n.startswith("_")] == VELMO_API_METHODS
    assert isinstance(vars(velmopy_cpp.VelmoAPI)["get_current_velmo_api"], staticmethod)
    assert [n for n in vars(velmopy_cpp.mappings) if n == "__init__" or not n.startswith("_")] == [
        "__init__", "add", "get_element", "get_name", "to_string"]
    assert [n for n in vars(velmopy_cpp.identifier_info) if not n.startswith("_")] == [
        "me_handle", "me_type", "data_handle", "velmo_type", "dimension", "flags", "storage_type",
        "procedure_handle", "procedure_args_types"]


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_is_exported():
    listed = subprocess.run(["nm", "-D", "--defined-only", velmopy_cpp.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines() if line.strip()] == ["PyInit_velmopy_cpp"]


def test_identifier_info_cannot_be_made_from_python():
    with pytest.raises(TypeError, match="No constructor defined!"):
        velmopy_cpp.identifier_info()


# Runs in a subinterpreter: whether Python checks the extensions imported
# there (where it has such a check), then what the import of the module gives.
SUBINTERPRETER_IMPORT = (
    "import _imp, json, os\n"
    "if hasattr(_imp, '_override_multi_interp_extensions_check'):\n"
    "    _imp._override_multi_interp_extensions_check({check})\n"
    "try:\n"
    "    import velmopy_cpp\n"
    "    os.write(1, b'null')\n"
    "except ImportError as e:\n"
    "    os.write(1, json.dumps(str(e)).encode())\n")

# From 3.12 Python refuses, in a subinterpreter that checks its extensions
# (the default of a new one), a module that declares no support for
# subinterpreters before making it; one that does not check (what
# Py_NewInterpreter makes) lets the module make itself, and the module refuses.
PYTHON_CHECKS_EXTENSIONS = hasattr(_imp, "_override_multi_interp_extensions_check")


@pytest.mark.parametrize("imported_first", [False, True], ids=["fresh", "imported first"])
@pytest.mark.parametrize("python_checks, message", [
    (True, "module velmopy_cpp does not support loading in subinterpreters"),
    (False, "velmopy_cpp can only be imported in the main interpreter, not in a subinterpreter"),
], ids=["python checks", "python does not check"])
def test_import_in_a_subinterpreter_is_refused(imported_first, python_checks, message):
    if python_checks and not PYTHON_CHECKS_EXTENSIONS:
        pytest.skip("this Python has no check of the extensions a subinterpreter imports")
    sub = SUBINTERPRETER_IMPORT.format(check=1 if python_checks else -1)
    done = run_python(textwrap.dedent(f"""
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        if {imported_first!r}:
            import velmopy_cpp
        interpreters.run_string(interpreters.create(), {sub!r})
    """), timeout=30)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == message
