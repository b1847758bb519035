"""Import of the module: the interpreter-version check, the registered names,
and the one exported symbol."""

import shutil
import subprocess
import sys

import pytest

import velmopy_cpp
from velmopy_support import run_python

BUILD = f"{sys.version_info.major}.{sys.version_info.minor}"
MISMATCH = ("Python version mismatch: module was compiled for Python {}, but the interpreter version is "
            "incompatible: {}.")


def test_imports_in_a_fresh_interpreter():
    done = run_python("import velmopy_cpp; print(sorted(n for n in dir(velmopy_cpp) if not n.startswith('__')))")
    assert done.returncode == 0, done.stderr
    names = eval(done.stdout)
    for name in ["VelmoAPI", "VelmoException", "VelmoPyException", "identifier_info", "mappings", "int_vector",
                 "set_mappings", "all_model_identifiers_map"]:
        assert name in names


@pytest.mark.parametrize("version", [sys.version, BUILD, f"{BUILD}.0", f"{BUILD}.12+", f"{BUILD}rc1 (main)"])
def test_version_of_this_build_is_accepted(version):
    assert velmopy_cpp._check_interpreter_version(version) is None


@pytest.mark.parametrize("version", [
    "3.100", "3.9.18", f"{BUILD}0.1", f"{BUILD}5", f"{sys.version_info.major}.{sys.version_info.minor + 1}.0",
    f"{sys.version_info.major}", "", f" {BUILD}.1"])
def test_other_versions_are_refused_with_both_named(version):
    with pytest.raises(ImportError) as caught:
        velmopy_cpp._check_interpreter_version(version)
    assert str(caught.value) == MISMATCH.format(BUILD, version)


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_is_exported():
    listed = subprocess.run(["nm", "-D", "--defined-only", velmopy_cpp.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert [line.split()[-1] for line in listed.splitlines() if line.strip()] == ["PyInit_velmopy_cpp"]


def test_identifier_info_cannot_be_made_from_python():
    with pytest.raises(TypeError, match="No constructor defined!"):
        velmopy_cpp.identifier_info()
