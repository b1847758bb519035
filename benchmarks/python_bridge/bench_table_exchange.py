"""The table exchange against its floors, against the stand-in runtime, in one
process: the module's calls and the floors run side by side in every round.

On P(i, j) over two sets of 1000 elements (1,000,000 values):

- write: add_values_dataframe_arrow of the sorted 1,000,000-row table (two
  utf8 index columns, a float64 value column) into an emptied P (options
  {"update": True}), against the runtime's own work for the same data (one
  SetElementNumber per distinct name, then ValueAssignMulti in batches of 1024
  of tuples and cells prepared beforehand) plus Arrow's dictionary_encode of
  both name columns (`ratio table_write`); and against the direct floor
  (`ratio table_write_vs_direct`): the table road's own work done in C++ over
  the same table's buffers, handed over from here record batch by record
  batch, with the module's way of finding names (the row before's, its
  follower, a lookup by the module's hash, SetElementNumber for a name seen
  first) and the module's runtime calls in the module's batch sizes
  (bench_table_direct.cpp says what it does);
- read: get_values_dataframe_arrow of the same values, against ValueNextMulti
  in batches of 1024 until the values end plus Arrow's take of the whole table
  (`ratio table_read`); and against the direct floor's read
  (`ratio table_read_vs_direct`): the module's runtime calls, the same table
  built in C++ in buffers of Arrow's pool and imported here through the C data
  interface;
- dict: get_values against the table's to_pydict() plus building the same
  dict from it in Python;
- single: 2,000 rows of P written one by one with add_value ("update" on)
  and read back with get_value, per row against the table write and read per
  row (`ratio bulk_row_vs_single`: how many times faster the table road is).

On Q(k) over a set K of 1,000,000 elements (a 1,000,000-row table, k utf8,
Q float64, every row its own element), each per row:

- bigset_create: add_values_dataframe_arrow ({"update": True}, the default
  "extend") into Q over an empty K, so every row adds an element, against
  bigset_write;
- bigset_write: the same write into an emptied Q over the elements made,
  against P's table write;
- bigset_read: get_values_dataframe_arrow of Q, against P's table read.

Q's calls run on five of the rounds only (0, 1, 4, 5, 8): to keep the run
short, and so that the rounds after them, whose calls run slower for a while,
are of either turn (see below). Each has a set of its own never used before,
K1(k1) ... K5(k5) with Q1 ... Q5 (K0 and Q0 for the warm-up round): a set
emptied and filled again numbers its elements on from where it was, and
reading Q grew twice as slow over the rounds. A round's set is emptied after
it (untimed) to give back memory.

The runtime floors are timed by bench_table_floor (a shared library loaded
with ctypes) in this process, on the stand-in library the module loaded (it
takes that library with RTLD_NOLOAD) and on the project the module opened; the
direct floors run in the same library, timed here as the module's calls are.
Every round times each floor and the module's call one after the other, in
turns that swap from round to round (the direct floors next to the module's
call); the emptying before a write is not timed, nor is freeing what a call
answered. Every timed call starts alike whatever ran before it (untimed):
garbage collected, Arrow's unused memory given back (else a call that follows
another one closely reuses its memory and runs up to twice as fast as one that
does not), the C library's heap settled. And it ends by settling that heap
inside its time (bench_table_floor's table_floor_settle): the C library sorts
freed blocks a slice at each later large request, so a call that frees a
million blocks would otherwise charge a third of a second to whatever is timed
after it. After one warm-up round, each figure printed is the median over the
rounds, and each `ratio <name> <x>` line (the module's time over the time it
is judged against, both of the same round) the median of the rounds' own
ratios. The times are wall times; the ratios against the direct floor are also
given in process CPU time (`(cpu <x>)`), which the other work of a shared
machine moves less.

The warm-up round also checks that the floors do the module's work: the
runtime floor and the direct floor leave P as the module's write does, the
direct floor's read answers the module's table, and the direct floor's write
and read make the module's calls of the timed loops (SetElementNumber,
SetAddElementRecursiveMulti, ValueAssignMulti, ValueCard, ValueNextMulti,
SetElementToName, the last error at the end), as many, in the same batch
sizes, by the stand-in's counts.

first_call: in fresh interpreters (children of this one, each importing
pyarrow and the module only), the first add_values_dataframe_arrow of a
1000-row P table and the second, and the first get_values_dataframe_arrow and
the second (elements made beforehand with add_set_values, P emptied before
each write); `ratio first_call` is (first write + first read) / (second write
+ second read), the median over the children.

Usage: python bench_table_exchange.py [build folder]   (default build/cmake)
"""

import ctypes
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# numpy (which pyarrow loads) would otherwise start BLAS threads that spin beside the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import pyarrow as pa  # noqa: E402

import velmopy_cpp  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
SIDE = 1000
I_PREFIX, J_PREFIX, K_PREFIX = "plant-", "market-", "item-"
BIG = 1_000_000
ROUNDS = 11
# Q's calls, the slow ones, on five rounds, after which come rounds of either turn.
BIG_AT = [n for n in range(ROUNDS) if n % 4 < 2][:5]
BIG_ROUNDS = len(BIG_AT)
DICT_ROUNDS = 5
SINGLE_ROWS = 2000
FIRST_CALL_CHILDREN = 9
FIRST_CALL_I, FIRST_CALL_J = 10, 100  # 1000 rows
UPDATE = {"update": True}


# bench_table_floor, loaded by load_floor().
FLOOR = None


def ready():
    """The same start for every timed call, whatever ran before it: garbage
    collected, Arrow's unused memory given back (as Arrow's pool does itself a
    moment after a call), the C library's heap settled."""
    gc.collect()
    pa.default_memory_pool().release_unused()
    FLOOR.table_floor_settle()


def timed_both(run):
    """Wall and process CPU seconds of run() and of settling the C library's heap after it, without freeing what
    it answered."""
    ready()
    start, start_cpu = time.perf_counter(), time.process_time()
    answer = run()
    FLOOR.table_floor_settle()
    seconds = time.perf_counter() - start, time.process_time() - start_cpu
    del answer
    return seconds


def timed(run):
    """Wall seconds of run(), as timed_both."""
    return timed_both(run)[0]


def in_turns(round_number, *runs):
    """What each run answers (its seconds), in the order given on even rounds and reversed on odd ones."""
    order = list(range(len(runs)))
    if round_number % 2:
        order.reverse()
    seconds = [0.0] * len(runs)
    for k in order:
        seconds[k] = runs[k]()
    return seconds


def write_project(path: Path) -> Path:
    nodes = [{"name": "I", "type": "set", "index": "i", "elements": []},
             {"name": "J", "type": "set", "index": "j", "elements": []},
             {"name": "P", "type": "parameter", "index": ["i", "j"]},
             *({"name": f"K{n}", "type": "set", "index": f"k{n}", "elements": []} for n in range(BIG_ROUNDS + 1)),
             *({"name": f"Q{n}", "type": "parameter", "index": [f"k{n}"]} for n in range(BIG_ROUNDS + 1))]
    path.write_text(json.dumps({"format": "velmo-standin-project/1", "model": {"name": "Bench", "nodes": nodes}}))
    return path


def p_table(i_count, j_count):
    i_names = [f"{I_PREFIX}{k}" for k in range(i_count)]
    j_names = [f"{J_PREFIX}{k}" for k in range(j_count)]
    return pa.table({"i": pa.array([n for n in i_names for _ in range(j_count)]),
                     "j": pa.array(j_names * i_count),
                     "P": pa.array([float(k % 977) + 0.5 for k in range(i_count * j_count)])})


def first_call_child(build: Path, project: str):
    """In a fresh interpreter: the first and second table write and read, printed as `name seconds` lines."""
    load_floor(build)  # for timed(); it does not touch the runtime
    api = velmopy_cpp.VelmoAPI(str(build / "standin" / "velmo3"), project, None, False)
    api.walk_model(0)
    table = p_table(FIRST_CALL_I, FIRST_CALL_J)
    api.add_set_values("I", [f"{I_PREFIX}{k}" for k in range(FIRST_CALL_I)])
    api.add_set_values("J", [f"{J_PREFIX}{k}" for k in range(FIRST_CALL_J)])
    p = api.get_identifier_info("P").data_handle
    figures = {}
    for name in ("first_write", "second_write"):
        api.identifier_empty(p)
        figures[name] = timed(lambda: api.add_values_dataframe_arrow("P", table, UPDATE))
    for name in ("first_read", "second_read"):
        figures[name] = timed(lambda: api.get_values_dataframe_arrow("P", []))
    assert api.get_values_dataframe_arrow("P", []).equals(table), "the small table read back differs"
    del api
    for name, seconds in figures.items():
        print(name, repr(seconds))


def first_calls(build: Path, project: Path):
    """The medians over fresh children of their first and second calls, and of their first_call ratios."""
    children = []
    for _ in range(FIRST_CALL_CHILDREN):
        done = subprocess.run([sys.executable, __file__, "--first-call", str(build), str(project)],
                              capture_output=True, text=True, check=True)
        children.append({name: float(seconds) for name, seconds in (line.split() for line in done.stdout.splitlines())})
    figures = {name: statistics.median(child[name] for child in children) for name in children[0]}
    ratio = statistics.median((c["first_write"] + c["first_read"]) / (c["second_write"] + c["second_read"])
                              for c in children)
    return figures, ratio


def load_floor(build: Path):
    global FLOOR
    floor = ctypes.CDLL(str(build / "benchmarks" / "python_bridge" / "libbench_table_floor.so"))
    floor.table_floor_prepare.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    floor.table_floor_prepare.restype = None
    floor.table_floor_write.restype = ctypes.c_double
    floor.table_floor_read.restype = ctypes.c_double
    floor.table_floor_release.restype = None
    floor.table_floor_settle.restype = None
    floor.table_direct_prepare.argtypes = [ctypes.c_char_p] * 3
    floor.table_direct_prepare.restype = None
    floor.table_direct_write_start.restype = None
    floor.table_direct_write_check.argtypes = [ctypes.c_void_p] * 2 + [ctypes.c_int64]
    floor.table_direct_write_check.restype = None
    floor.table_direct_write_rows.argtypes = [ctypes.c_void_p] * 5 + [ctypes.c_int64]
    floor.table_direct_write_rows.restype = None
    floor.table_direct_write_end.restype = None
    floor.table_direct_read.argtypes = [ctypes.c_void_p]
    floor.table_direct_read.restype = None
    floor.table_direct_release.restype = None
    FLOOR = floor
    return floor


def buffer_at(array, number, width):
    """The address of the buffer `number` of an array without nulls, at its first row's item of `width` bytes."""
    if array.null_count:
        raise ValueError("the direct floor takes no nulls")
    return array.buffers()[number].address + array.offset * width


def direct_write_rows(floor, table):
    """The direct floor's write of a table of two utf8 index columns and a float64 column: the buffers of each
    record batch handed over as they lie."""
    floor.table_direct_write_start()
    batches = table.to_batches()
    for batch in batches:
        i, j, values = batch.columns
        if not (i.type == j.type == pa.string() and values.type == pa.float64()):
            raise TypeError("the direct floor takes utf8, utf8, float64")
        for names in (i, j):
            floor.table_direct_write_check(buffer_at(names, 1, 4), buffer_at(names, 2, 0), len(batch))
    for batch in batches:
        i, j, values = batch.columns
        floor.table_direct_write_rows(buffer_at(i, 1, 4), buffer_at(i, 2, 0), buffer_at(j, 1, 4),
                                      buffer_at(j, 2, 0), buffer_at(values, 1, 8), len(batch))
    floor.table_direct_write_end()


def direct_read_table(floor, exported):
    """The direct floor's read, imported as a pyarrow table (`exported`: room for two pointers)."""
    floor.table_direct_read(exported)
    return pa.Table.from_batches([pa.RecordBatch._import_from_c(exported[0], exported[1])])


# The runtime calls the direct floor makes as the module does, counted by the stand-in.
SAME_CALLS = ["VelmoSetElementNumberW", "VelmoSetAddElementRecursiveMulti", "VelmoValueAssignMultiW",
              "VelmoValueCard", "VelmoValueNextMultiW", "VelmoSetElementToNameW", "VelmoAPILastErrorW"]


def runtime_calls(library, run):
    """The stand-in's count of each of SAME_CALLS during run(), with the count each multi-value call passed or
    delivered; and what run() answered."""
    library.StandinReset()
    answer = run()
    calls = {}
    for entry in SAME_CALLS:
        name = entry.encode()
        batches = (ctypes.c_int * max(library.StandinMultiCallCounts(name, None, 0), 1))()
        n = library.StandinMultiCallCounts(name, batches, len(batches))
        calls[entry] = (library.StandinCallCount(name), list(batches[:n]))
    return calls, answer


def main():
    import pyarrow.compute as pc

    build = Path(sys.argv[1]) if len(sys.argv) > 1 else REPO / "build" / "cmake"
    runtime = build / "standin" / "velmo3"
    floor = load_floor(build)
    with tempfile.TemporaryDirectory() as folder:
        project = write_project(Path(folder) / "bench.json")
        first_call, first_call_ratio = first_calls(build, project)

        api = velmopy_cpp.VelmoAPI(str(runtime), str(project), None, False)
        api.walk_model(0)
        total = SIDE * SIDE
        table = p_table(SIDE, SIDE)
        big = pa.table({"k": pa.array([f"{K_PREFIX}{n}" for n in range(BIG)]),
                        "Q": pa.array([float(n % 977) + 0.25 for n in range(BIG)])})
        big_tables = [big.rename_columns([f"k{n}", f"Q{n}"]) for n in range(BIG_ROUNDS + 1)]
        p = api.get_identifier_info("P").data_handle
        everything = pa.array(range(total), pa.int64())
        # Elements are numbered from 1 in the order the table brought them.
        tuples = [velmopy_cpp.int_vector([1 + k // SIDE, 1 + k % SIDE]) for k in range(SINGLE_ROWS)]

        def module_write():
            api.identifier_empty(p)
            return timed_both(lambda: api.add_values_dataframe_arrow("P", table, UPDATE))

        def direct_write():
            api.identifier_empty(p)
            return timed_both(lambda: direct_write_rows(floor, table))

        def arrow_write():
            return timed(lambda: (pc.dictionary_encode(table["i"]), pc.dictionary_encode(table["j"])))

        def module_read():
            return timed_both(lambda: api.get_values_dataframe_arrow("P", []))

        exported = (ctypes.c_void_p * 2)()

        def direct_read():
            return timed_both(lambda: direct_read_table(floor, exported))

        def arrow_read():
            return timed(lambda: table.take(everything))

        def big_round(n):
            """Seconds of the create, write and read of Q<n> over the unused K<n>."""
            create = timed(lambda: api.add_values_dataframe_arrow(f"Q{n}", big_tables[n], UPDATE))
            api.identifier_empty(api.get_identifier_info(f"Q{n}").data_handle)
            write = timed(lambda: api.add_values_dataframe_arrow(f"Q{n}", big_tables[n], UPDATE))
            read = timed(lambda: api.get_values_dataframe_arrow(f"Q{n}", []))
            if n == 0:
                assert api.get_values_dataframe_arrow("Q0", []).equals(big_tables[0]), "the big table read back differs"
            api.add_set_values(f"K{n}", [])  # drops Q<n>'s values with the elements
            return create, write, read

        def single_rows():
            def run():
                for k, at in enumerate(tuples):
                    api.add_value("P", at, k + 0.25, UPDATE)
                    api.get_value("P", at)
            return timed(run)

        def floor_write():
            ready()
            return floor.table_floor_write()

        def floor_read():
            ready()
            return floor.table_floor_read()

        # Warm-up round, untimed: first calls, the elements of I, J and K, the floor's preparation.
        module_write()
        floor.table_floor_prepare(str(runtime).encode(), SIDE, I_PREFIX.encode(), J_PREFIX.encode())
        floor_write()
        assert api.get_values_dataframe_arrow("P", []).equals(table), "the floor wrote other values than the table's"
        module_write()
        read = api.get_values_dataframe_arrow("P", [])
        assert read.equals(table), "the table read back differs from the one written"
        floor_read()
        floor.table_direct_prepare(b"P", b"i", b"j")
        standin = ctypes.CDLL(str(runtime / "libvelmo3.so"), mode=os.RTLD_NOLOAD)
        standin.StandinCallCount.argtypes = [ctypes.c_char_p]
        standin.StandinMultiCallCounts.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
        # The direct floor does the module's work: the same runtime calls in the same batches, the same P
        # written, the same table read.
        api.identifier_empty(p)
        direct_calls, _ = runtime_calls(standin, lambda: direct_write_rows(floor, table))
        assert api.get_values_dataframe_arrow("P", []).equals(table), "the direct floor wrote other values"
        api.identifier_empty(p)
        module_calls, _ = runtime_calls(standin, lambda: api.add_values_dataframe_arrow("P", table, UPDATE))
        assert direct_calls == module_calls, f"the direct write's calls differ: {direct_calls} {module_calls}"
        module_calls, read = runtime_calls(standin, lambda: api.get_values_dataframe_arrow("P", []))
        direct_calls, direct = runtime_calls(standin, lambda: direct_read_table(floor, exported))
        assert direct_calls == module_calls, f"the direct read's calls differ: {direct_calls} {module_calls}"
        assert direct.equals(read), "the direct floor read another table than the module"
        del direct
        big_round(0)
        single_rows()
        assert api.get_value("P", tuples[-1]) == SINGLE_ROWS - 1 + 0.25, "a single value read back differs"

        rounds = []
        for n in range(ROUNDS):
            r = {}
            ((r["direct_write"], r["direct_write_cpu"]), (r["module_write"], r["module_write_cpu"]),
             r["runtime_write"], r["arrow_write"]) = in_turns(n, direct_write, module_write, floor_write, arrow_write)
            ((r["direct_read"], r["direct_read_cpu"]), (r["module_read"], r["module_read_cpu"]),
             r["runtime_read"], r["arrow_read"]) = in_turns(n, direct_read, module_read, floor_read, arrow_read)
            if n in BIG_AT:
                r["big_create"], r["big_write"], r["big_read"] = big_round(1 + BIG_AT.index(n))
            r["single"] = single_rows()
            rounds.append(r)

        # The single rows changed P: the dicts are of the values as they are now.
        read = api.get_values_dataframe_arrow("P", [])

        def python_dict():
            columns = read.to_pydict()
            return {(a, b): v for a, b, v in zip(columns["i"], columns["j"], columns["P"])}

        assert api.get_values("P") == python_dict(), "get_values differs from the dict built in Python"
        dict_rounds = [dict(zip(("module_dict", "python_dict"),
                                in_turns(n, lambda: timed(lambda: api.get_values("P")), lambda: timed(python_dict))))
                       for n in range(DICT_ROUNDS)]
        floor.table_direct_release()
        floor.table_floor_release()
        del api
        gc.collect()

    median = {name: statistics.median(r[name] for r in rounds + dict_rounds if name in r)
              for name in set().union(*rounds, *dict_rounds)}

    def ratio(of, needs="module_write"):
        return statistics.median(of(r) for r in rounds if needs in r)

    print(f"bench_table_exchange: P(i, j) over {SIDE} x {SIDE} elements, {total} values; Q(k) over {BIG} elements; "
          f"median of {ROUNDS} interleaved rounds ({BIG_ROUNDS} for Q, {DICT_ROUNDS} for dicts), "
          "floors timed in this process")
    lines = [("add_values_dataframe_arrow", "module_write"),
             ("  floor: runtime (SetElementNumber, ValueAssignMulti)", "runtime_write"),
             ("  floor: Arrow dictionary_encode of both name columns", "arrow_write"),
             ("  floor: direct, the table road's own work in C++", "direct_write"),
             ("get_values_dataframe_arrow", "module_read"),
             ("  floor: runtime (ValueNextMulti)", "runtime_read"),
             ("  floor: Arrow take of the whole table", "arrow_read"),
             ("  floor: direct, the table road's own work in C++", "direct_read"),
             ("get_values", "module_dict"),
             ("  floor: to_pydict and a dict built in Python", "python_dict")]
    for label, name in lines:
        seconds = median[name]
        print(f"  {label:<56} {seconds * 1e3:9.1f} ms {seconds * 1e9 / total:7.1f} ns/value")
    single_row = median["single"] / SINGLE_ROWS
    print(f"  {f'add_value and get_value of {SINGLE_ROWS} rows':<56} {median['single'] * 1e3:9.1f} ms "
          f"{single_row * 1e9:7.1f} ns/row")
    bulk_row = (median["module_write"] + median["module_read"]) / total
    print(f"  {'  against: the table write and read':<56} {'':12} {bulk_row * 1e9:7.1f} ns/row")
    big_lines = [("Q: add_values_dataframe_arrow, existing elements", "big_write"),
                 ("Q: get_values_dataframe_arrow", "big_read"),
                 ("Q: add_values_dataframe_arrow, every element new", "big_create")]
    for label, name in big_lines:
        seconds = median[name]
        print(f"  {label:<56} {seconds * 1e3:9.1f} ms {seconds * 1e9 / BIG:7.1f} ns/row")
    print(f"  first calls of a fresh process ({FIRST_CALL_I * FIRST_CALL_J}-row P table), "
          f"median of {FIRST_CALL_CHILDREN} processes")
    for name in ("first_write", "second_write", "first_read", "second_read"):
        print(f"    {name:<54} {first_call[name] * 1e3:9.3f} ms")

    print(f"ratio table_write {ratio(lambda r: r['module_write'] / (r['runtime_write'] + r['arrow_write'])):.2f}")
    print(f"ratio table_read {ratio(lambda r: r['module_read'] / (r['runtime_read'] + r['arrow_read'])):.2f}")
    for direction in ("write", "read"):
        module, direct = f"module_{direction}", f"direct_{direction}"
        print(f"ratio table_{direction}_vs_direct {ratio(lambda r: r[module] / r[direct]):.2f} "
              f"(cpu {ratio(lambda r: r[module + '_cpu'] / r[direct + '_cpu']):.2f})")
    print(f"ratio dict_read {statistics.median(r['module_dict'] / r['python_dict'] for r in dict_rounds):.2f}")
    print("ratio bulk_row_vs_single "
          f"{ratio(lambda r: (r['single'] / SINGLE_ROWS) / ((r['module_write'] + r['module_read']) / total)):.1f}")
    bigset_write = ratio(lambda r: (r["big_write"] / BIG) / (r["module_write"] / total), needs="big_write")
    bigset_read = ratio(lambda r: (r["big_read"] / BIG) / (r["module_read"] / total), needs="big_write")
    print(f"ratio bigset_write {bigset_write:.2f}")
    print(f"ratio bigset_read {bigset_read:.2f}")
    print(f"ratio bigset_create {ratio(lambda r: r['big_create'] / r['big_write'], needs='big_write'):.2f}")
    print(f"ratio first_call {first_call_ratio:.1f}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--first-call":
        first_call_child(Path(sys.argv[2]), sys.argv[3])
    else:
        main()
