"""Helpers for the module's tests: where the stand-in runtime is, its test
hooks through ctypes, project files, and fresh interpreters."""

import ctypes
import json
import os
import subprocess
import sys
from pathlib import Path

from velmopy_cpp import VelmoPyException

REPO = Path(__file__).resolve().parents[2]
TRANSPORT = REPO / "examples" / "transport" / "transport.json"


# The runtime's codes the tests compare with, by the module's names
# (velmo_runtime_interface/runtime_codes.h). Model, Library and Section, and the
# numeric identifier types Parameter and Variable, are the stand-in's.
class MeNodeType:
    Set, Index, Parameter, ElementValued, StringParameter, Variable, Procedure = 1, 4, 10, 11, 12, 20, 100
    Model, Library, Section = 300, 301, 302


class IdentifierType:
    RootSet, Subset, Index, ElementValued, StringValued = 1, 2, 60, 31, 32
    Parameter, Variable = 30, 40


class Storage:
    Double, Int, Bool, String = 1, 2, 3, 4


class ProcedureArgType:
    Double, Int, String, Optional = 1, 2, 4, 0x80


class RuntimeErrorCode:
    NoValue, EndOfValues, WalkTolerated = 124, 145, 202


DEFAULT_HANDLE_FLAGS = 72
EXTRA_HANDLE_FLAG = 0x2000


def standin_folder() -> Path:
    return Path(os.environ.get("VELMO_STANDIN_DIR") or REPO / "build" / "cmake" / "standin" / "velmo3")


class Owner:
    """A plain owner object; `name` tells instances apart in assertions."""

    def __init__(self, name="owner"):
        self.name = name

    def __repr__(self):
        return f"Owner({self.name!r})"


def known(api, name) -> bool:
    """Whether the object's identifier table holds the name."""
    try:
        api.get_identifier_info(name)
        return True
    except VelmoPyException:
        return False


class StringRecord(ctypes.Structure):
    _fields_ = [("length", ctypes.c_int32), ("text", ctypes.c_void_p)]


class ValueRecord(ctypes.Union):
    _fields_ = [("d", ctypes.c_double), ("i", ctypes.c_int32), ("s", StringRecord)]


def utf16z(text: str):
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


class Runtime:
    """The stand-in library loaded in this process, reached with ctypes: its
    test hooks and the few entry points the tests call directly."""

    def __init__(self, folder: Path):
        self.path = folder / "libvelmo3.so"
        self.lib = ctypes.CDLL(str(self.path))
        self.lib.StandinFailNext.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                             ctypes.c_char_p]
        self.lib.StandinFailAfter.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_char_p, ctypes.c_char_p]
        self.lib.StandinCallCount.argtypes = [ctypes.c_char_p]
        self.lib.StandinMultiCallCounts.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        self.lib.StandinLoggedCalls.argtypes = [ctypes.c_void_p, ctypes.c_int]

    def fail_next(self, entry, code, text=None, target=None, times=1, after=0):
        """Fails `times` calls of the entry point (< 0: every one until disarmed with 0) after letting
        `after` of them run."""
        armed = self.lib.StandinFailAfter(entry.encode(), after, times, code, text and text.encode(),
                                          target and target.encode())
        assert armed == 1, f"cannot arm {entry}"

    def calls(self, entry) -> int:
        count = self.lib.StandinCallCount(entry.encode())
        assert count >= 0, f"unknown entry point {entry}"
        return count

    def counts(self, *entries):
        return {e: self.calls(e) for e in entries}

    def batches(self, entry):
        """The counts passed (or delivered) by each call of a multi-value entry point since the last reset."""
        n = self.lib.StandinMultiCallCounts(entry.encode(), None, 0)
        assert n >= 0, f"unknown multi-value entry point {entry}"
        counts = (ctypes.c_int * max(n, 1))()
        self.lib.StandinMultiCallCounts(entry.encode(), counts, n)
        return list(counts[:n])

    def log_calls(self, on=True):
        """Starts (or stops) logging every runtime call, with an empty log."""
        assert self.lib.StandinLogCalls(int(on)) == 1

    def logged(self):
        """The names of the runtime calls logged, oldest first."""
        n = self.lib.StandinLoggedCalls(None, 0)
        names = (ctypes.c_char_p * max(n, 1))()
        self.lib.StandinLoggedCalls(names, n)
        return [name.decode() for name in names[:n]]

    def reset(self):
        self.lib.StandinReset()

    def handle_records(self) -> int:
        """How many handles the runtime holds."""
        return self.lib.StandinHandleRecords()

    def open_project(self, command_line: str) -> int:
        project = ctypes.c_int32(0)
        assert self.lib.VelmoProjectOpenW(utf16z(command_line), ctypes.byref(project)) == 1
        return project.value

    def open_node(self, name: str) -> int:
        node = ctypes.c_int32(0)
        assert self.lib.VelmoMeOpenNodeW(utf16z(name), 0, ctypes.byref(node)) == 1
        return node.value

    def scalar(self, handle: int, storage: int):
        """The value of a scalar identifier through a handle of it; the
        default (nothing stored) reads as 0 or ""."""
        cell = ValueRecord()
        units = ctypes.create_string_buffer(2 * 8192)
        if storage == Storage.String:
            cell.s.length = 8192
            cell.s.text = ctypes.addressof(units)
        if self.lib.VelmoValueRetrieveW(handle, None, ctypes.byref(cell)) != 1:
            code = ctypes.c_int32(0)
            self.lib.VelmoAPILastErrorW(ctypes.byref(code), ctypes.create_string_buffer(2 * 4096))
            assert code.value == RuntimeErrorCode.NoValue, f"value read failed with code {code.value}"
            return "" if storage == Storage.String else 0
        if storage == Storage.String:
            return units.raw[: 2 * (cell.s.length - 1)].decode("utf-16-le")
        return cell.d if storage == Storage.Double else cell.i


def write_project(path: Path, nodes, libraries=()) -> Path:
    document = {"format": "velmo-standin-project/1", "model": {"name": "Edge", "nodes": nodes}}
    if libraries:
        document["libraries"] = list(libraries)
    path.write_text(json.dumps(document), encoding="utf-8")
    return path


LONG_NAMES = ["x" * 1023, "y" * 1024, "z" * 1500, "\u00e9" * 3000]
LONG_NODE_NAME = "n" * 300  # longer than the 256-unit name buffer


def run_python(code: str, timeout=120, pasted=False, **env):
    """Runs code in a fresh interpreter with this one's module path: as a
    script, or pasted: fed line by line to the classic interactive prompt
    (`-i` reading a pipe, so never the newer prompt of a terminal)."""
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **env)
    command = [sys.executable, "-i", "-q"] if pasted else [sys.executable, "-c", code]
    return subprocess.run(command, input=code if pasted else None, capture_output=True, text=True,
                          env=environment, timeout=timeout)
