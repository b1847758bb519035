// The value handler's three hot paths against what they stand on, in one
// run against the stand-in runtime; best of five rounds each:
// - queueValue of 1,000,000 values of a two-index double identifier with
//   automatic flushing, against ValueAssignMulti called directly in batches
//   of 1024 with the same tuples and cells prepared beforehand;
// - reading them back with nextValue, against ValueNextMulti called directly;
// - elementNumber of 1,000,000 names (1000 distinct, each 1000 times, in a
//   shuffled order; the first sight of each name asks the runtime) against
//   a std::unordered_map<std::string, int> lookup of the same names.
// Prints nanoseconds per value of each and one `ratio <name> <x>` line per
// path (handler time / direct time).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_clock.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/value_handler.h"
#include "velmo_runtime_interface/runtime_locator.h"

namespace {

using namespace velmo_bridge;
using bench_clock::Clock;
using bench_clock::seconds;

constexpr int kSide = 1000;  // elements per index: kSide * kSide values
constexpr int kBatch = 1024;
constexpr int kRounds = 5;
constexpr int kRepeats = 1000;  // lookups of each distinct name

WideInterface& runtime() { return *currentInterface(); }

// Ends the run on a failed call, with the runtime's message.
void check(int status, const char* what) {
  try {
    raiseForStatus(runtime(), status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    std::exit(1);
  }
}

int handle(const char16_t* name) {
  int h = 0;
  check(runtime().IdentifierHandleCreate(name, nullptr, nullptr, DefaultHandleFlags, &h), "handle");
  return h;
}

struct Best {
  double handler = 1e99, direct = 1e99;
  void take(double h, double d) {
    handler = std::min(handler, h);
    direct = std::min(direct, d);
  }
};

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  publishCurrentInterface(velmoifc_2_21::getRuntimeInterface(true, VELMO_STANDIN_DIR_314));
  expect(currentInterface() != nullptr, "no stand-in runtime in " VELMO_STANDIN_DIR_314);
  int project = 0;
  check(runtime().ProjectOpen(toUtf16(VELMO_STANDIN_TRANSPORT_PROJECT).c_str(), &project), "open");

  // Distance(p, m) over 1000 more plants and 1000 more markets.
  const int plants = handle(u"Plants"), markets = handle(u"Markets");
  std::vector<std::string> plantNames, marketNames;
  for (int k = 0; k < kSide; ++k) {
    plantNames.push_back(std::string("Plant-number-").append(std::to_string(k)));
    marketNames.push_back(std::string("M").append(std::to_string(k)));
  }
  std::vector<int> plantElements(kSide), marketElements(kSide);
  for (int k = 0; k < kSide; ++k) {
    int created = 0;
    check(runtime().SetElementNumber(plants, toUtf16(plantNames[k]).c_str(), 1, &plantElements[k], &created), "plant");
    check(runtime().SetElementNumber(markets, toUtf16(marketNames[k]).c_str(), 1, &marketElements[k], &created),
          "market");
  }
  const int distance = handle(u"Distance");
  const size_t total = size_t(kSide) * kSide;
  std::vector<int> tuples(total * 2);
  std::vector<ValueRecord> cells(total);
  for (size_t k = 0; k < total; ++k) {
    tuples[2 * k] = plantElements[k / kSide];
    tuples[2 * k + 1] = marketElements[k % kSide];
    cells[k].d = double(k % 977) + 0.5;
  }

  Best write, read, names;
  for (int round = 0; round < kRounds; ++round) {
    // Writing.
    check(runtime().IdentifierEmpty(distance), "empty");
    auto start = Clock::now();
    for (size_t at = 0; at < total; at += kBatch) {
      const int n = int(std::min<size_t>(kBatch, total - at));
      check(runtime().ValueAssignMulti(distance, n, tuples.data() + at * 2, cells.data() + at), "assign");
    }
    const double direct = seconds(start);
    check(runtime().IdentifierEmpty(distance), "empty");
    {
      const auto made = makeIOHandler(u"Distance");
      IOHandler& h = *made;
      start = Clock::now();
      for (size_t k = 0; k < total; ++k) h.queueValue(&tuples[2 * k], cells[k], true);
      expect(h.flush(), "flush failed");
      write.take(seconds(start), direct);
    }

    // Reading.
    std::vector<int> outTuples(size_t(kBatch) * 2);
    std::vector<ValueRecord> outCells(kBatch);
    double sum = 0;
    size_t count = 0;
    check(runtime().ValueResetHandle(distance), "reset");
    start = Clock::now();
    for (;;) {
      int n = kBatch;
      if (runtime().ValueNextMulti(distance, &n, outTuples.data(), outCells.data()) != 1) break;
      for (int k = 0; k < n; ++k) sum += outCells[k].d + outTuples[2 * k];
      count += size_t(n);
    }
    const double directRead = seconds(start);
    expect(count == total, "direct read lost values");
    {
      const auto made = makeIOHandler(u"Distance");
      IOHandler& h = *made;
      ValueBuffer& out = h.value();
      double handlerSum = 0;
      count = 0;
      start = Clock::now();
      while (h.nextValue(out)) {
        handlerSum += out.value().d + out.tuple()[0];
        ++count;
      }
      read.take(seconds(start), directRead);
      expect(count == total && handlerSum == sum, "handler read differs");
    }
  }

  // Element names: the same shuffled sequence of the 1000 names for both,
  // as positions in one table of names, so that what is timed is the lookup
  // and not a walk through a million strings.
  std::vector<uint16_t> lookups;
  lookups.reserve(size_t(kSide) * kRepeats);
  for (int r = 0; r < kRepeats; ++r) {
    for (int k = 0; k < kSide; ++k) lookups.push_back(uint16_t(k));
  }
  std::shuffle(lookups.begin(), lookups.end(), std::mt19937_64(42));
  std::unordered_map<std::string, int> map;
  for (int k = 0; k < kSide; ++k) map.emplace(plantNames[k], plantElements[k]);
  for (int round = 0; round < kRounds; ++round) {
    int64_t directSum = 0, handlerSum = 0;
    auto start = Clock::now();
    for (const uint16_t k : lookups) directSum += map.find(plantNames[k])->second;
    const double direct = seconds(start);
    const auto made = makeIOHandler(u"Plants");
    IOHandler& h = *made;
    start = Clock::now();
    for (const uint16_t k : lookups) handlerSum += h.elementNumber(plantNames[k], false);
    names.take(seconds(start), direct);
    expect(handlerSum == directSum, "element numbers differ");
  }

  const double perValue = 1e9 / double(total);
  std::printf("bench_value_handler: %zu values of a two-index double identifier, %zu element names (%d distinct), "
              "best of %d\n",
              total, lookups.size(), kSide, kRounds);
  std::printf("  %-46s %8.2f ns/value\n", "queueValue, automatic flushing", write.handler * perValue);
  std::printf("  %-46s %8.2f ns/value\n", "ValueAssignMulti directly", write.direct * perValue);
  std::printf("  %-46s %8.2f ns/value\n", "nextValue", read.handler * perValue);
  std::printf("  %-46s %8.2f ns/value\n", "ValueNextMulti directly", read.direct * perValue);
  std::printf("  %-46s %8.2f ns/name\n", "elementNumber (1000 runtime lookups included)",
              names.handler * 1e9 / double(lookups.size()));
  std::printf("  %-46s %8.2f ns/name\n", "std::unordered_map<std::string, int>::find",
              names.direct * 1e9 / double(lookups.size()));
  std::printf("ratio queue_value %.2f\n", write.handler / write.direct);
  std::printf("ratio next_value %.2f\n", read.handler / read.direct);
  std::printf("ratio element_number %.2f\n", names.handler / names.direct);

  check(runtime().ProjectClose(project, 0), "close");
  releaseCurrentInterface();
  return 0;
}
