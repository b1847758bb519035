// The runtime's own share of the table exchange benchmark, through the
// stand-in's C entry points: for P(i, j) over two sets of <side> elements,
//   write: one SetElementNumber per distinct name, then ValueAssignMulti in
//          batches of 1024 of the tuples and cells prepared beforehand;
//   read:  ValueNextMulti in batches of 1024 until the values end.
// bench_table_exchange.py runs it on the project it wrote and adds Arrow's
// share. Prints the best of <rounds> of each, in seconds:
//   write_seconds <x>
//   read_seconds <x>
// Usage: bench_table_floor <runtime folder> <project> <side> <i prefix> <j prefix> <rounds>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin_calls.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace {

using Cell = velmoifc_2_21::ValueRecordT<char16_t>;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1024;

using namespace standin_calls;

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The elements of the names, made when new.
void elements(int set, const std::vector<std::u16string>& names, std::vector<int>& out) {
  for (size_t k = 0; k < names.size(); ++k) {
    int created = 0;
    check(call("VelmoSetElementNumberW", set, names[k].c_str(), 1, &out[k], &created), "element");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <runtime folder> <project> <side> <i prefix> <j prefix> <rounds>\n", argv[0]);
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/libvelmo3.so";
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  int project = 0;
  check(call("VelmoProjectOpenW", wide(argv[2]).c_str(), &project), "open");
  const int side = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[6]);

  std::vector<std::u16string> iNames, jNames;
  for (int k = 0; k < side; ++k) {
    iNames.push_back(wide(argv[4] + std::to_string(k)));
    jNames.push_back(wide(argv[5] + std::to_string(k)));
  }
  const int i = handle(u"i"), j = handle(u"j"), p = handle(u"P");
  std::vector<int> iElements(side), jElements(side);
  elements(i, iNames, iElements);  // made here, found in the timed rounds
  elements(j, jNames, jElements);

  const size_t total = size_t(side) * side;
  std::vector<int> tuples(total * 2);
  std::vector<Cell> cells(total);
  for (size_t k = 0; k < total; ++k) {
    tuples[2 * k] = iElements[k / side];
    tuples[2 * k + 1] = jElements[k % side];
    cells[k].d = double(k % 977) + 0.5;
  }

  double write = 1e99, read = 1e99;
  std::vector<int> outTuples(size_t(kBatch) * 2);
  std::vector<Cell> outCells(kBatch);
  for (int round = 0; round < rounds; ++round) {
    check(call("VelmoIdentifierEmpty", p), "empty");
    auto start = Clock::now();
    elements(i, iNames, iElements);
    elements(j, jNames, jElements);
    for (size_t at = 0; at < total; at += kBatch) {
      const int n = int(std::min<size_t>(kBatch, total - at));
      check(call("VelmoValueAssignMultiW", p, n, tuples.data() + at * 2, cells.data() + at), "assign");
    }
    write = std::min(write, since(start));

    size_t count = 0;
    start = Clock::now();
    check(call("VelmoValueResetHandle", p), "reset");
    for (;;) {
      int n = kBatch;
      if (call("VelmoValueNextMultiW", p, &n, outTuples.data(), outCells.data()) != 1) break;
      count += size_t(n);
    }
    read = std::min(read, since(start));
    if (count != total) {
      std::fprintf(stderr, "read %zu values of %zu\n", count, total);
      return 1;
    }
  }
  std::printf("write_seconds %.6f\nread_seconds %.6f\n", write, read);
  check(call("VelmoProjectClose", project, 0), "close");
  return 0;
}
