// The stand-in's per-element work against the size of the set it works on:
// a one-index parameter Q(k) over a root set K of n elements (each element
// its own row), a subset S of K and a calendar C of n slots, at n = 10^4,
// 10^5 and 10^6. Every figure is nanoseconds per element (per call where the
// operation works on no element), best of a few rounds; the ratio lines give
// the figure at 10^6 over the one at 10^4, which stays near 1 where the work
// per element does not grow with the set. A std::unordered_map of the names
// gives the cost of a plain hash lookup at each size.
#include "standin_sizes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin_calls.h"

namespace standin_sizes {
namespace {

using namespace standin_calls;
using Record = velmoifc_2_21::StringRecordT<char16_t>;

// Operations changing the set (or out-of-order writes) that take a sample of
// this many elements of a full set, so that the set keeps its size meanwhile.
constexpr int kSample = 4096;
// handles() times a quarter of this many rounds, so its figure is per round of create, query and
// delete calls rather than per single call.
constexpr int kCallRepeats = 20000;  // calls timed of the per-call operations

// The runtime entry points the sweeps time, taken once so that the timed loops call through a
// pointer instead of going through dlsym each time. Every one except setIsCalendar returns a
// status that check() treats as success only when it is 1.
struct Entries {
  int (*nameToElement)(int, const char16_t*, int*);
  int (*elementToName)(int, int, Record*);
  int (*addRecursiveMulti)(int, int, const int*);
  int (*addElement)(int, const char16_t*, int*);
  int (*deleteMulti)(int, int, const int*);
  int (*elementToOrdinal)(int, int, int*);
  int (*ordinalToElement)(int, int, int*);
  int (*valueCard)(int, int*);
  int (*identifierEmpty)(int);
  int (*elementToDate)(int, int, int*, int*, int*, int*, int*, int*);
  int (*dateToElement)(int, int, int, int, int, int, int, int*);
  int (*handleCreate)(const char16_t*, const int*, const int*, int, int*);
  int (*handleDelete)(int);
  int (*attributeType)(int, int*);
  int (*attributeDimension)(int, int*, int*);
  int (*attributeSlicing)(int, int*);
  int (*attributeStorage)(int, int*);
  int (*attributeRootDomain)(int, int*);
  int (*attributeDeclarationDomain)(int, int*);
  int (*attributeElementRange)(int, int*);
  int (*setIsCalendar)(int);
};

// Needs standin_calls::load() to have run first, since entry() looks names up in the loaded
// library. Any export that is missing ends the whole run here, before any size is measured. run()
// calls this once and shares the result with every Sweep.
Entries lookUp() {
  Entries e{};
  e.nameToElement = entry<int(int, const char16_t*, int*)>("VelmoSetNameToElementW");
  e.elementToName = entry<int(int, int, Record*)>("VelmoSetElementToNameW");
  e.addRecursiveMulti = entry<int(int, int, const int*)>("VelmoSetAddElementRecursiveMulti");
  e.addElement = entry<int(int, const char16_t*, int*)>("VelmoSetAddElementW");
  e.deleteMulti = entry<int(int, int, const int*)>("VelmoSetDeleteElementMulti");
  e.elementToOrdinal = entry<int(int, int, int*)>("VelmoSetElementToOrdinal");
  e.ordinalToElement = entry<int(int, int, int*)>("VelmoSetOrdinalToElement");
  e.valueCard = entry<int(int, int*)>("VelmoValueCard");
  e.identifierEmpty = entry<int(int)>("VelmoIdentifierEmpty");
  e.elementToDate = entry<int(int, int, int*, int*, int*, int*, int*, int*)>("VelmoSetElementToDate");
  e.dateToElement = entry<int(int, int, int, int, int, int, int, int*)>("VelmoSetDateToElement");
  e.handleCreate = entry<int(const char16_t*, const int*, const int*, int, int*)>("VelmoIdentifierHandleCreateW");
  e.handleDelete = entry<int(int)>("VelmoIdentifierHandleDelete");
  e.attributeType = entry<int(int, int*)>("VelmoAttributeType");
  e.attributeDimension = entry<int(int, int*, int*)>("VelmoAttributeDimension");
  e.attributeSlicing = entry<int(int, int*)>("VelmoAttributeSlicing");
  e.attributeStorage = entry<int(int, int*)>("VelmoAttributeStorage");
  e.attributeRootDomain = entry<int(int, int*)>("VelmoAttributeRootDomain");
  e.attributeDeclarationDomain = entry<int(int, int*)>("VelmoAttributeDeclarationDomain");
  e.attributeElementRange = entry<int(int, int*)>("VelmoAttributeElementRange");
  e.setIsCalendar = entry<int(int)>("VelmoSetIsCalendar");
  return e;
}

// The process id in the name keeps two runs at once from sharing files, and the suffix keeps the
// model and each size's calendar apart. The Sweep destructor removes what is written here.
std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bench_standin_" + std::to_string(getpid()) + "_" + name)).string();
  std::ofstream(path) << text;
  return path;
}

// K (empty: the sweep makes its elements), its subset S, Q(k), and an
// element parameter R with range K.
std::string modelText() {
  // R is an element parameter whose range is K; only handles() uses it, to time the element-range
  // query and the deletion of the handle that query returns.
  return R"({"format": "velmo-standin-project/1", "model": {"name": "Sizes", "nodes": [
    {"name": "K", "type": "set", "index": "k"},
    {"name": "S", "type": "set", "subsetOf": "K"},
    {"name": "Q", "type": "parameter", "index": ["k"]},
    {"name": "R", "type": "elementParameter", "range": "K"}]}})";
}

// A calendar of n days from 2000-01-01.
std::string calendarText(int n) {
  // The end date is the start plus n - 1 days of 86400 seconds, formatted in UTC, so a calendar
  // that includes both ends holds n slots. For example, n = 3 puts the end two days after the
  // begin.
  const std::time_t last = std::time_t(946684800) + std::time_t(n - 1) * 86400;
  std::tm t{};
  gmtime_r(&last, &t);
  char end[32];
  std::strftime(end, sizeof end, "%Y-%m-%d", &t);
  return std::string(R"({"format": "velmo-standin-project/1", "model": {"name": "Days", "nodes": [
    {"name": "C", "type": "set", "index": "c", "calendar": {"begin": "2000-01-01", "end": ")") +
         end + R"(", "unit": "day"}}]}})";
}

// The name of element i: "k<i>" (appended, not `"k" + ...`, which g++ 12
// warns about wrongly).
std::string elementName(int i) {
  std::string name(1, 'k');
  name += std::to_string(i);
  return name;
}

// Each round runs setup untimed and then times work alone, and the result is the fastest round in
// seconds. The setup puts back whatever work changes, such as emptying or refilling a set, so
// every timed round starts from the same state.
template <class Setup, class Work>
double best(int rounds, Setup setup, Work work) {
  double fastest = 1e99;
  for (int r = 0; r < rounds; ++r) {
    setup();
    const auto start = Clock::now();
    work();
    fastest = std::min(fastest, seconds(start));
  }
  return fastest;
}

template <class Work>
double best(int rounds, Work work) {
  // With no setup, each round starts from whatever the previous round left. That is only fair for
  // work that reads and does not change the state.
  return best(rounds, [] {}, work);
}

class Sweep {
 public:
  // Rounds drop from 15 to 7 to 3 as n grows. names[i] holds "k<i+1>", and elements holds 1..n in
  // order, which matches the numbers the runtime gives new elements of K (checked after
  // element_create). The shuffle seed depends on n, so each size gets the same order on every run.
  Sweep(const Entries& entries, int n) : e(entries), n(n), rounds(n <= 10000 ? 15 : n <= 100000 ? 7 : 3) {
    for (int i = 1; i <= n; ++i) names.push_back(wide(elementName(i)));
    elements.resize(n);
    std::iota(elements.begin(), elements.end(), 1);
    shuffled = elements;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7 + n));
    modelPath = writeFile("model.json", modelText());
    calendarPath = writeFile("days_" + std::to_string(n) + ".json", calendarText(n));
  }
  // Projects are closed only if they were opened. The status is not checked here, so a failing
  // close cannot end the run from a destructor.
  ~Sweep() {
    if (model != 0) call("VelmoProjectClose", model, 0);
    if (days != 0) call("VelmoProjectClose", days, 0);
    std::filesystem::remove(modelPath);
    std::filesystem::remove(calendarPath);
  }

  // name -> ns per element (or per call)
  std::vector<std::pair<std::string, double>> run() {
    // The order matters: the calendar is opened first so that C can be taken. elementsAndNames
    // opens the model and fills K, which every later group relies on. Figures come out in call
    // order, and run() lines the sizes up by that order.
    check(call("VelmoProjectOpenW", wide(calendarPath).c_str(), &days), "open the calendar");
    C = handle(u"C");
    elementsAndNames();
    subsets();
    values();
    calendar();
    handles();
    reference();
    return figures;
  }

 private:
  // Converts to nanoseconds per counted item. For example, 0.002 s over 10^4 elements gives 200
  // ns.
  void record(const char* name, double secondsTaken, size_t count) {
    figures.emplace_back(name, secondsTaken * 1e9 / double(count));
  }

  // Reopening gives a fresh project in which K is empty, so creating elements times real creation.
  // The handles are taken again after each reopen.
  void openModel() {
    if (model != 0) check(call("VelmoProjectClose", model, 0), "close");
    model = 0;
    check(call("VelmoProjectOpenW", wide(modelPath).c_str(), &model), "open");
    K = handle(u"K");
    S = handle(u"S");
    Q = handle(u"Q");
  }

  // Hands the list to f in slices of at most kBatch. For example, 2500 elements go as 1024, 1024
  // and 452.
  void inBatches(const std::vector<int>& list, int (*f)(int, int, const int*), int set, const char* what) {
    for (size_t at = 0; at < list.size(); at += kBatch) {
      check(f(set, int(std::min<size_t>(kBatch, list.size() - at)), list.data() + at), what);
    }
  }

  // Puts S back to holding every element of K, in order, before a round that deletes from it.
  void fillSubset() {
    check(e.identifierEmpty(S), "empty S");
    inBatches(elements, e.addRecursiveMulti, S, "fill S");
  }

  void elementsAndNames() {
    int last = 0;
    // Mode 1 creates the named element; each round's setup reopens the model so K starts empty.
    // The last number made must equal n, because every later loop uses element i as names[i - 1]
    // and as a position in the 1..n ordering.
    record("element_create", best(rounds, [&] { openModel(); }, [&] {
             for (int i = 0; i < n; ++i) {
               int element = 0, created = 0;
               check(setElementNumber(K, names[i].c_str(), 1, &element, &created), "create");
               last = element;
             }
           }), n);
    if (last != n) {
      std::fprintf(stderr, "the last element made is %d, not %d\n", last, n);
      std::exit(1);
    }
    // Mode 0 only looks the name up in the K the last create round left full. The shuffled order
    // keeps the lookups from following creation order.
    record("element_find", best(rounds, [&] {
             for (int element : shuffled) {
               int found = 0, created = 0;
               check(setElementNumber(K, names[element - 1].c_str(), 0, &found, &created), "find");
             }
           }), n);
    record("name_to_element", best(rounds, [&] {
             for (int element : shuffled) {
               int found = 0;
               check(e.nameToElement(K, names[element - 1].c_str(), &found), "name to element");
             }
           }), n);
    // The longest name, k1000000, fits easily in the 64-character buffer that is reused for every
    // call.
    record("element_to_name", best(rounds, [&] {
             char16_t buffer[64];
             for (int element : shuffled) {
               Record r{64, buffer};
               check(e.elementToName(K, element, &r), "element to name");
             }
           }), n);
  }

  void subsets() {
    // K already holds every element at this point, so this times additions of elements that are
    // already present.
    record("add_recursive_multi_root", best(rounds, [&] { inBatches(elements, e.addRecursiveMulti, K, "add to K"); }), n);
    // S is emptied untimed before each round, so the figure covers filling the whole subset in
    // order.
    record("add_recursive_multi_subset", best(rounds, [&] { check(e.identifierEmpty(S), "empty S"); },
                                              [&] { inBatches(elements, e.addRecursiveMulti, S, "add to S"); }), n);
    // A sample of the odd elements in random order into S holding the even
    // ones, then an ordinal (whatever ordering the additions left to do).
    std::vector<int> evens, odds;
    // At n = 10^4 there are 5000 odd elements; the fixed seed shuffles them and the list is cut to
    // kSample = 4096, and the figure is divided by that sample size rather than by n.
    for (int element : elements) (element % 2 == 0 ? evens : odds).push_back(element);
    std::shuffle(odds.begin(), odds.end(), std::mt19937_64(11));
    odds.resize(std::min<size_t>(odds.size(), kSample));
    record("add_recursive_multi_subset_shuffled", best(rounds, [&] {
             check(e.identifierEmpty(S), "empty S");
             inBatches(evens, e.addRecursiveMulti, S, "add evens to S");
           }, [&] {
             inBatches(odds, e.addRecursiveMulti, S, "add odds to S");
             int ordinal = 0;
             check(e.elementToOrdinal(S, odds.back(), &ordinal), "ordinal");
           }), odds.size());
    // After this, S holds all n elements again, and the ordinal loops that follow depend on that.
    record("add_element", best(rounds, [&] { check(e.identifierEmpty(S), "empty S"); }, [&] {
             for (int i = 0; i < n; ++i) {
               int element = 0;
               check(e.addElement(S, names[i].c_str(), &element), "add by name");
             }
           }), n);
    record("element_to_ordinal", best(rounds, [&] {
             for (int element : shuffled) {
               int ordinal = 0;
               check(e.elementToOrdinal(S, element, &ordinal), "element to ordinal");
             }
           }), n);
    record("ordinal_to_element", best(rounds, [&] {
             // shuffled is a permutation of 1..n, so it serves as every valid ordinal of a full S,
             // visited in random order.
             for (int ordinal : shuffled) {
               int element = 0;
               check(e.ordinalToElement(S, ordinal, &element), "ordinal to element");
             }
           }), n);
    record("ordinal_walk", best(rounds, [&] {
             for (int ordinal = 1; ordinal <= n; ++ordinal) {
               int element = 0;
               check(e.ordinalToElement(S, ordinal, &element), "ordinal to element");
             }
           }), n);
    // A sample of S's elements deleted, then its card and an ordinal.
    std::vector<int> sample(shuffled.begin(), shuffled.begin() + std::min(n, kSample));
    // Zeroing the sampled positions leaves the largest element that is not deleted. The ordinal
    // query after each deletion therefore asks for an element still in S.
    std::vector<int> kept = elements;
    for (int element : sample) kept[element - 1] = 0;
    const int keep = *std::max_element(kept.begin(), kept.end());
    // The card and ordinal are timed together with the removal, so any work the removal puts off
    // until the next query is counted too.
    const auto afterDeletion = [&] {
      int count = 0, ordinal = 0;
      check(e.valueCard(S, &count), "card of S");
      check(e.elementToOrdinal(S, keep, &ordinal), "ordinal");
    };
    record("delete_multi_subset", best(rounds, [&] { fillSubset(); }, [&] {
             inBatches(sample, e.deleteMulti, S, "delete from S");
             afterDeletion();
           }), sample.size());
    // The same through the values of S: 0 removes an element.
    std::vector<Cell> zeros(sample.size());
    // S has one index, so each tuple is a single int taken straight from sample, and the value 0
    // goes in the integer field.
    for (Cell& c : zeros) c.i = 0;
    record("assign_multi_set_remove", best(rounds, [&] { fillSubset(); }, [&] {
             for (size_t at = 0; at < sample.size(); at += kBatch) {
               const int count = int(std::min<size_t>(kBatch, sample.size() - at));
               check(valueAssignMulti(S, count, sample.data() + at, zeros.data() + at), "remove through values");
             }
             afterDeletion();
           }), sample.size());
    // Each round's setup refills S, so only the emptying is timed, and the figure is per element
    // of the full set.
    record("empty_set", best(rounds, [&] { fillSubset(); }, [&] { check(e.identifierEmpty(S), "empty S"); }), n);
  }

  // Q has one index, so tuples advance by one int per value, unlike the two-int stride in
  // assignInBatches.
  void assignAll(const std::vector<int>& tuples, const std::vector<Cell>& cells) {
    for (size_t at = 0; at < tuples.size(); at += kBatch) {
      const int count = int(std::min<size_t>(kBatch, tuples.size() - at));
      check(valueAssignMulti(Q, count, tuples.data() + at, cells.data() + at), "assign");
    }
  }

  // cells and others differ at every index, so the overwrite really changes each value.
  // shuffledCells[i] is the value cells gives to element shuffled[i], so the shuffled assignment
  // stores the same contents as the in-order one.
  void values() {
    std::vector<Cell> cells(n), others(n), shuffledCells(n);
    for (int i = 0; i < n; ++i) {
      cells[i].d = i % 977 + 0.5;
      others[i].d = i % 613 + 0.25;
      shuffledCells[i].d = (shuffled[i] - 1) % 977 + 0.5;
    }
    int count = 0;
    const auto empty = [&] { check(e.identifierEmpty(Q), "empty Q"); };
    // Q is emptied untimed before each round, so every round writes into an empty parameter.
    record("assign_multi", best(rounds, empty, [&] { assignAll(elements, cells); }), n);
    record("assign_multi_overwrite", best(rounds, [&] { assignAll(elements, cells); },
                                          [&] { assignAll(elements, others); }), n);
    // Shuffled into the empty Q, with the card that follows.
    record("assign_multi_shuffled", best(rounds, empty, [&] {
             assignAll(shuffled, shuffledCells);
             check(e.valueCard(Q, &count), "card");
           }), n);
    // A sample of the odd elements, in random order, into Q holding the
    // even ones, with the card that follows.
    std::vector<int> evens, odds;
    std::vector<Cell> evenCells, oddCells;
    for (int element : elements) (element % 2 == 0 ? evens : odds).push_back(element);
    std::shuffle(odds.begin(), odds.end(), std::mt19937_64(13));
    odds.resize(std::min<size_t>(odds.size(), kSample));
    // The values are constant here, because only the placement of the odd elements among the even
    // ones matters.
    evenCells.resize(evens.size(), cells[0]);
    oddCells.resize(odds.size(), others[0]);
    record("assign_multi_sample_shuffled", best(rounds, [&] {
             empty();
             assignAll(evens, evenCells);
             check(e.valueCard(Q, &count), "card");
           }, [&] {
             assignAll(odds, oddCells);
             check(e.valueCard(Q, &count), "card");
           }), odds.size());
    // Q is refilled in order before reading. One index per value is why tuples needs only kBatch
    // ints.
    assignAll(elements, cells);
    std::vector<int> tuples(kBatch);
    std::vector<Cell> read(kBatch);
    record("next_multi", best(rounds, [&] {
             check(valueResetHandle(Q), "reset");
             size_t total = 0;
             for (;;) {
               int got = kBatch;
               // A return other than 1 ends the walk. The total must then be n, or the run stops.
               if (valueNextMulti(Q, &got, tuples.data(), read.data()) != 1) break;
               total += size_t(got);
             }
             if (total != size_t(n)) {
               std::fprintf(stderr, "read %zu values of %d\n", total, n);
               std::exit(1);
             }
           }), n);
    // Q holds n values throughout this loop, so the figure is the cost of one card query at that
    // size.
    record("value_card_per_call", best(rounds, [&] {
             for (int k = 0; k < kCallRepeats; ++k) check(e.valueCard(Q, &count), "card");
           }), kCallRepeats);
    record("value_card_set_per_call", best(rounds, [&] {
             for (int k = 0; k < kCallRepeats; ++k) check(e.valueCard(K, &count), "card of K");
           }), kCallRepeats);
    // Each setup refills Q with n values, so only the emptying is timed.
    record("empty_values", best(rounds, [&] { assignAll(elements, cells); }, empty), n);
  }

  void calendar() {
    struct Date {
      int year, month, day, hour, minute, second;
    };
    std::vector<Date> dates(n);
    // The shuffled order fills dates in random element order, so the loop that converts dates back
    // to elements also runs in random order, and it relies on this loop having run first. Every
    // element from 1 to n is a slot of the n-day calendar.
    record("element_to_date", best(rounds, [&] {
             for (int i = 0; i < n; ++i) {
               Date& d = dates[i];
               check(e.elementToDate(C, shuffled[i], &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second),
                     "element to date");
             }
           }), n);
    record("date_to_element", best(rounds, [&] {
             for (const Date& d : dates) {
               int element = 0;
               check(e.dateToElement(C, d.year, d.month, d.day, d.hour, d.minute, d.second, &element), "date to element");
             }
           }), n);
  }

  // What the module asks of each handle it makes, and its deletion.
  void handles() {
    // 5000 rounds. Each one makes two handles, queries their attributes and deletes every handle
    // it got.
    const int kRounds = kCallRepeats / 4;
    record("handle_round_per_call", best(rounds, [&] {
             for (int k = 0; k < kRounds; ++k) {
               int h = 0, r = 0, value = 0, full = 0, sliced = 0, slicing[32] = {}, domain[32] = {};
               check(e.handleCreate(u"Q", nullptr, nullptr, velmoifc_2_21::DefaultHandleFlags, &h), "handle");
               check(e.attributeType(h, &value), "type");
               check(e.attributeDimension(h, &full, &sliced), "dimension");
               check(e.attributeSlicing(h, slicing), "slicing");
               check(e.attributeStorage(h, &value), "storage");
               check(e.attributeRootDomain(h, domain), "root domain");
               // The domain handles and range handle that the queries return are deleted within
               // the round, so the number of live handles is the same from round to round.
               check(e.handleDelete(domain[0]), "delete");
               check(e.attributeDeclarationDomain(h, domain), "declaration domain");
               check(e.handleDelete(domain[0]), "delete");
               check(e.handleDelete(h), "delete");
               check(e.handleCreate(u"R", nullptr, nullptr, velmoifc_2_21::DefaultHandleFlags, &h), "handle");
               check(e.attributeElementRange(h, &r), "range");
               check(e.handleDelete(r), "delete");
               check(e.handleDelete(h), "delete");
               // This call returns the answer itself rather than a status, so it is compared
               // against 0 for K and 1 for C instead of passing through check().
               if (e.setIsCalendar(K) != 0 || e.setIsCalendar(C) != 1) {
                 std::fprintf(stderr, "SetIsCalendar answers wrongly\n");
                 std::exit(1);
               }
             }
           }), kRounds);
  }

  // A plain hash map of the names: inserts, then lookups in random order.
  void reference() {
    std::vector<std::string> narrow;
    for (int i = 1; i <= n; ++i) narrow.push_back(elementName(i));
    std::unordered_map<std::string, int32_t> map;
    // The map is reset untimed before each round, so every round inserts all n names into an empty
    // map.
    record("reference_map_insert", best(rounds, [&] { map = {}; }, [&] {
             for (int i = 0; i < n; ++i) map.emplace(narrow[i], i + 1);
           }), n);
    // The sum goes to a volatile so that the timed lookups cannot be removed as unused.
    volatile int32_t sink = 0;
    record("reference_map_find", best(rounds, [&] {
             int32_t sum = 0;
             for (int element : shuffled) sum += map.find(narrow[element - 1])->second;
             sink = sum;
           }), n);
    (void)sink;
  }

  // Only a reference, so the Entries must outlive the Sweep; the local in run() does.
  const Entries& e;
  const int n;
  const int rounds;
  std::vector<std::u16string> names;  // of element i + 1
  std::vector<int> elements, shuffled;
  std::string modelPath, calendarPath;
  int model = 0, days = 0;
  int K = 0, S = 0, Q = 0, C = 0;
  std::vector<std::pair<std::string, double>> figures;
};

}  // namespace

// Each Sweep is a temporary, so its projects are closed and its files removed before the next size
// starts. The table and the ratios line figures up by index, which holds because every size
// records the same names in the same order.
void run() {
  const Entries entries = lookUp();
  const int sizes[] = {10000, 100000, 1000000};
  const char* labels[] = {"1e4", "1e5", "1e6"};
  std::vector<std::vector<std::pair<std::string, double>>> all;
  for (int n : sizes) all.push_back(Sweep(entries, n).run());

  std::printf("\nbench_standin sizes: Q(k) over a set K of n elements, its subset S, a calendar of n slots;\n"
              "ns per element (per call where named so), best of 15/7/3 rounds; *_sample_* and the removals\n"
              "take %d elements of the full set\n", kSample);
  std::printf("  %-40s %10s %10s %10s\n", "operation", labels[0], labels[1], labels[2]);
  for (size_t op = 0; op < all[0].size(); ++op) {
    std::printf("  %-40s", all[0][op].first.c_str());
    // Figures below 1 ns get four decimals so that small per-element costs still show.
    for (const auto& figures : all) std::printf(figures[op].second < 1 ? " %10.4f" : " %10.1f", figures[op].second);
    std::printf("\n");
  }
  for (size_t op = 0; op < all[0].size(); ++op) {
    const std::string& name = all[0][op].first;
    // rfind with position 0 tests for the prefix. Reference figures keep their names, and every
    // other figure is labelled standin_.
    const char* prefix = name.rfind("reference_", 0) == 0 ? "" : "standin_";
    // all[2] is 10^6 and all[0] is 10^4. For example, 300 ns against 200 ns prints 1.50.
    std::printf("ratio %s%s_1e6_vs_1e4 %.2f\n", prefix, name.c_str(), all[2][op].second / all[0][op].second);
  }
}

}  // namespace standin_sizes
