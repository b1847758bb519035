// The runtime's own share of the table exchange benchmark, through the
// stand-in's C entry points, for P(i, j) over two sets of <side> elements:
//   write: one SetElementNumber per distinct name, then ValueAssignMulti in
//          batches of 1024 of the tuples and cells prepared beforehand;
//   read:  ValueNextMulti in batches of 1024 until the values end.
// The same library holds the direct floor (bench_table_direct.cpp): the
// table road's own work from and into Arrow buffers, prepared after this one
// (table_direct_prepare) and released before it.
// A shared library that bench_table_exchange.py loads with ctypes, so the
// floors run in the module's process, on the runtime library the module
// loaded and the project it opened, interleaved with the module's rounds:
//   table_floor_prepare(runtime folder, side, i prefix, j prefix): once, with
//     the project open and P written by the module (its elements exist);
//   table_floor_write(), table_floor_read(): one timed run each, in seconds
//     (the write empties P first, untimed);
//   table_floor_release(): deletes the handles before the project closes;
//   table_floor_settle(): see below; the script calls it around the module's
//     calls as the floor's write and read do inside their time.
// A failed call ends the process with the runtime's error on stderr.
#include <cstdlib>
#include <string>
#include <vector>

#include "standin_calls.h"

namespace {

using namespace standin_calls;

struct Floor {
  int side = 0;
  int i = 0, j = 0, p = 0;
  std::vector<std::u16string> iNames, jNames;
  std::vector<int> iElements, jElements;
  std::vector<int> tuples;
  std::vector<Cell> cells;
};

Floor state;

// The elements of the names, made when new.
void elements(int set, const std::vector<std::u16string>& names, std::vector<int>& out) {
  for (size_t k = 0; k < names.size(); ++k) {
    int created = 0;
    check(setElementNumber(set, names[k].c_str(), 1, &out[k], &created), "element");
  }
}

size_t total() { return size_t(state.side) * size_t(state.side); }

}  // namespace

extern "C" {

// The C library sorts the blocks freed so far a slice at a time, at each
// large request: after a million-row call that is about a third of a second,
// which would land on whatever runs next. Requests until one is quick, so a
// timed call ends with this inside its time and pays for what it freed.
__attribute__((visibility("default"))) void table_floor_settle() {
  for (int k = 0; k < 100000; ++k) {
    const auto start = Clock::now();
    void* volatile block = std::malloc(4096);
    std::free(block);
    if (seconds(start) < 20e-6) return;
  }
}

__attribute__((visibility("default"))) void table_floor_prepare(const char* runtime, int side, const char* iPrefix,
                                                                const char* jPrefix) {
  // The module's library, not a second copy: a folder it has not loaded ends the run.
  load(runtime, RTLD_NOLOAD);
  Floor& f = state;
  f.side = side;
  for (int k = 0; k < side; ++k) {
    f.iNames.push_back(wide(iPrefix + std::to_string(k)));
    f.jNames.push_back(wide(jPrefix + std::to_string(k)));
  }
  f.i = handle(u"i");
  f.j = handle(u"j");
  f.p = handle(u"P");
  f.iElements.resize(side);
  f.jElements.resize(side);
  elements(f.i, f.iNames, f.iElements);
  elements(f.j, f.jNames, f.jElements);
  f.tuples.resize(total() * 2);
  f.cells.resize(total());
  for (size_t k = 0; k < total(); ++k) {
    f.tuples[2 * k] = f.iElements[k / side];
    f.tuples[2 * k + 1] = f.jElements[k % side];
    f.cells[k].d = double(k % 977) + 0.5;
  }
}

__attribute__((visibility("default"))) double table_floor_write() {
  Floor& f = state;
  check(call("VelmoIdentifierEmpty", f.p), "empty");
  const auto start = Clock::now();
  elements(f.i, f.iNames, f.iElements);
  elements(f.j, f.jNames, f.jElements);
  assignInBatches(f.p, total(), f.tuples.data(), f.cells.data());
  table_floor_settle();
  return seconds(start);
}

__attribute__((visibility("default"))) double table_floor_read() {
  const auto start = Clock::now();
  readInBatches(state.p, total());
  table_floor_settle();
  return seconds(start);
}

__attribute__((visibility("default"))) void table_floor_release() {
  for (int h : {state.i, state.j, state.p}) check(call("VelmoIdentifierHandleDelete", h), "handle delete");
  unload();
  state = Floor{};
}

}  // extern "C"
