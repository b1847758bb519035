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
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin_calls.h"

namespace {

using namespace standin_calls;

// The elements of the names, made when new.
void elements(int set, const std::vector<std::u16string>& names, std::vector<int>& out) {
  for (size_t k = 0; k < names.size(); ++k) {
    int created = 0;
    check(setElementNumber(set, names[k].c_str(), 1, &out[k], &created), "element");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <runtime folder> <project> <side> <i prefix> <j prefix> <rounds>\n", argv[0]);
    return 2;
  }
  load(argv[1]);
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
  for (int round = 0; round < rounds; ++round) {
    check(call("VelmoIdentifierEmpty", p), "empty");
    auto start = Clock::now();
    elements(i, iNames, iElements);
    elements(j, jNames, jElements);
    assignInBatches(p, total, tuples.data(), cells.data());
    write = std::min(write, seconds(start));

    start = Clock::now();
    readInBatches(p, total);
    read = std::min(read, seconds(start));
  }
  std::printf("write_seconds %.6f\nread_seconds %.6f\n", write, read);
  check(call("VelmoProjectClose", project, 0), "close");
  return 0;
}
