// Writes 1,000,000 values of a two-index parameter through ValueAssignMulti
// in batches of 1024 and reads them back through ValueNextMulti, and does
// the same inserts and iteration with a std::unordered_map, in one run.
// Prints values per second and nanoseconds per value of each; best of five.
// Then the work per element at three set sizes (standin_sizes.cpp).
//   bench_standin [runtime folder]   (default: the stand-in of this build)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin_calls.h"
#include "standin_sizes.h"

namespace {

using namespace standin_calls;

constexpr int kSide = 1000;  // elements per index: kSide * kSide values
constexpr int kRounds = 5;

// Best times in seconds over the rounds; each starts at 1e99, so the first round's time always
// replaces it and later rounds keep the minimum.
struct Figures {
  double write = 1e99, read = 1e99;
};

// One write and one read of all tuples through the runtime.
void runtimeRound(int h, const std::vector<int>& tuples, const std::vector<Cell>& cells, Figures& best) {
  // Emptied before the clock starts, so every round times inserts into an empty identifier rather
  // than overwrites of the last round's values.
  check(call("VelmoIdentifierEmpty", h), "empty");
  auto start = Clock::now();
  assignInBatches(h, cells.size(), tuples.data(), cells.data());
  best.write = std::min(best.write, seconds(start));

  // The sum goes to a volatile after the clock stops, so the summing loop cannot be dropped as
  // unused and the read stays real work.
  volatile double sink = 0;
  double sum = 0;
  start = Clock::now();
  // The callback is given each batch's count, tuples and cells; it sums only the cells, ignoring
  // the tuples.
  readInBatches(h, cells.size(), [&](int n, const int*, const Cell* read) {
    for (int k = 0; k < n; ++k) sum += read[k].d;
  });
  best.read = std::min(best.read, seconds(start));
  sink = sum;
  (void)sink;
}

// The map is local, so each round inserts into an empty map, as the runtime round writes into an
// emptied identifier.
void referenceRound(const std::vector<int>& tuples, const std::vector<Cell>& cells, Figures& best) {
  std::unordered_map<uint64_t, double> map;
  auto start = Clock::now();
  for (size_t k = 0; k < cells.size(); ++k) {
    // The two element numbers are packed into one 64-bit key, the first in the high half: tuple
    // (3, 7) gives key (3 << 32) | 7.
    map[(uint64_t(uint32_t(tuples[2 * k])) << 32) | uint32_t(tuples[2 * k + 1])] = cells[k].d;
  }
  best.write = std::min(best.write, seconds(start));
  volatile double sink = 0;
  double sum = 0;
  start = Clock::now();
  // Adding key & 1 makes the loop read each key as well as its value.
  for (const auto& [key, value] : map) sum += value + double(key & 1);
  best.read = std::min(best.read, seconds(start));
  sink = sum;
  (void)sink;
}

// For example, 0.05 s over 1,000,000 values prints 20000000 values/s and 50.0 ns/value.
void print(const char* what, double secondsTaken, size_t values) {
  std::printf("  %-44s %12.0f values/s %8.1f ns/value\n", what, double(values) / secondsTaken,
              secondsTaken * 1e9 / double(values));
}

}  // namespace

int main(int argc, char** argv) {
  load(argc > 1 ? argv[1] : VELMO_STANDIN_DIR_314);
  int project = 0;
  check(call("VelmoProjectOpenW", wide(VELMO_STANDIN_TRANSPORT_PROJECT).c_str(), &project), "open");

  // Distance(p, m) over 1000 plants and 1000 markets; element numbers 1..1000.
  const int plants = handle(u"Plants"), markets = handle(u"Markets");
  // The element numbers returned in e are discarded: the tuples below write k + 1 for P<k> and
  // M<k>, by the numbering 1..1000 stated above.
  for (int k = 0; k < kSide; ++k) {
    int e = 0, created = 0;
    const std::u16string number = wide(std::to_string(k));
    check(setElementNumber(plants, (u"P" + number).c_str(), 1, &e, &created), "plant");
    check(setElementNumber(markets, (u"M" + number).c_str(), 1, &e, &created), "market");
  }
  const int distance = handle(u"Distance");
  const size_t total = size_t(kSide) * kSide;
  std::vector<int> tuples(total * 2);
  std::vector<Cell> cells(total);
  // For example, k = 1234 gives tuple (2, 235) and value 1234 % 977 + 0.5 = 257.5.
  for (size_t k = 0; k < total; ++k) {
    tuples[2 * k] = int(k / kSide) + 1;
    tuples[2 * k + 1] = int(k % kSide) + 1;
    cells[k].d = double(k % 977) + 0.5;
  }
  // The same tuples in a shuffled order.
  std::vector<size_t> order(total);
  std::iota(order.begin(), order.end(), 0);
  // A fixed seed gives the same shuffle on every run, and each moved tuple keeps its own cell.
  std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
  std::vector<int> shuffledTuples(total * 2);
  std::vector<Cell> shuffledCells(total);
  for (size_t k = 0; k < total; ++k) {
    shuffledTuples[2 * k] = tuples[2 * order[k]];
    shuffledTuples[2 * k + 1] = tuples[2 * order[k] + 1];
    shuffledCells[k] = cells[order[k]];
  }

  Figures standin, reference, standinShuffled, referenceShuffled;
  // The four runs alternate within each round, so each best-of-five is taken under similar
  // conditions.
  for (int round = 0; round < kRounds; ++round) {
    runtimeRound(distance, tuples, cells, standin);
    referenceRound(tuples, cells, reference);
    runtimeRound(distance, shuffledTuples, shuffledCells, standinShuffled);
    referenceRound(shuffledTuples, shuffledCells, referenceShuffled);
  }

  std::printf("bench_standin: %zu values of a two-index parameter, batches of %d, best of %d\n", total, kBatch, kRounds);
  std::printf("tuples in ascending order:\n");
  print("stand-in ValueAssignMulti", standin.write, total);
  print("stand-in ValueNextMulti", standin.read, total);
  print("std::unordered_map insert", reference.write, total);
  print("std::unordered_map iterate", reference.read, total);
  std::printf("tuples in shuffled order (the stand-in sorts them on the first read):\n");
  print("stand-in ValueAssignMulti", standinShuffled.write, total);
  print("stand-in ValueNextMulti (with the sort)", standinShuffled.read, total);
  print("std::unordered_map insert", referenceShuffled.write, total);
  print("std::unordered_map iterate", referenceShuffled.read, total);
  const auto verdict = [](double ratio) { return ratio <= 3 ? "within 3x" : "NOT within 3x"; };
  // Each ratio divides best by best, which may come from different rounds.
  const double w = standin.write / reference.write, r = standin.read / reference.read;
  std::printf("stand-in / reference, ascending: write %.2f (%s), read %.2f (%s)\n", w, verdict(w), r, verdict(r));
  const double ws = standinShuffled.write / referenceShuffled.write, rs = standinShuffled.read / referenceShuffled.read;
  std::printf("stand-in / reference, shuffled:  write %.2f (%s), read %.2f (%s)\n", ws, verdict(ws), rs, verdict(rs));
  check(call("VelmoProjectClose", project, 0), "close");
  standin_sizes::run();
  return 0;
}
