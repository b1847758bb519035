// Set elements: lookups and creation, recursion into supersets, deletion
// with its dependent values, renaming, ordinals; calendars both ways.
#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "standin_test.h"

namespace standin_test {
namespace {

// Fetches the element's name through a string record of default room; the record helper fails the
// test unless the call returns 1, and only the text is kept, not the returned length.
std::u16string elementName(const Runtime& rt, int set, int element) {
  return rt.record([&](SR* r) { return rt.call("VelmoSetElementToNameW", set, element, r); }).first;
}

// Lists a set's elements in the set's own order by mapping ordinals 1 to the set's card onto
// element numbers; if the card call fails, count stays 0 and the list is empty.
std::vector<int> members(const Runtime& rt, int set) {
  std::vector<int> out;
  int count = 0;
  EXPECT_EQ(rt.call("VelmoValueCard", set, &count), 1);
  for (int ordinal = 1; ordinal <= count; ++ordinal) {
    int e = 0;
    EXPECT_EQ(rt.call("VelmoSetOrdinalToElement", set, ordinal, &e), 1);
    out.push_back(e);
  }
  return out;
}

// In the subset BigMarkets, flag 0 only looks up: Chicago is found as 2, and Topeka (element 3 of
// Markets but not of the subset) fails with e zeroed. Flag 1 creates Boston as 4, the next number
// after Markets' 1 to 3, in the root set only, since BigMarkets stays {1, 2}.
TEST_F(Transport, ElementNumberLooksUpOrCreatesInTheRootSet) {
  const int big = handle(u"BigMarkets"), markets = handle(u"Markets");
  int e = -1, created = -1;
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", big, u"Chicago", 0, &e, &created), 1);
  EXPECT_EQ(e, 2);
  expectFailure(rt().call("VelmoSetElementNumberW", big, u"Topeka", 0, &e, &created), code::UnknownElement);
  EXPECT_EQ(e, 0);
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", big, u"Boston", 1, &e, &created), 1);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(members(rt(), markets), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(members(rt(), big), (std::vector<int>{1, 2}));
  // A second create of the same name finds the existing element and reports created as 0; a flag
  // of 2 is rejected.
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", big, u"Boston", 1, &e, &created), 1);
  EXPECT_EQ(created, 0);
  expectFailure(rt().call("VelmoSetElementNumberW", big, u"Boston", 2, &e, &created), code::BadArgument);
}

// Adding by name to a subset creates the element and appends it at the end of both the subset and
// its superset, for example {1, 2, e} and {1, 2, 3, e}.
TEST_F(Transport, AddingToASubsetAddsToItsSupersets) {
  const int big = handle(u"BigMarkets"), markets = handle(u"Markets");
  int e = 0;
  ASSERT_EQ(rt().call("VelmoSetAddElementW", big, u"Denver", &e), 1);
  EXPECT_EQ(members(rt(), big), (std::vector<int>{1, 2, e}));
  EXPECT_EQ(members(rt(), markets), (std::vector<int>{1, 2, 3, e}));
  // Element 3 is already in Markets, so a plain add only has to join it to BigMarkets, raising the
  // card to 4; an unknown number fails even on the recursive road.
  const int topeka[1] = {3};
  ASSERT_EQ(rt().call("VelmoSetAddElementMulti", big, 1, topeka), 1);
  EXPECT_EQ(card(big), 4);
  const int unknown[1] = {99};
  expectFailure(rt().call("VelmoSetAddElementRecursiveMulti", big, 1, unknown), code::InvalidElement);
}

TEST_F(Transport, RecursiveAdditionsReachEverySuperset) {
  // Declares a chain A ⊃ B ⊃ C with C listed before B, so a subset may name a superset that comes
  // later in the file; the project opens beside the fixture's own.
  const std::string path = ::testing::TempDir() + "standin_chain.json";
  std::ofstream(path) << R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [
    {"name": "A", "type": "set", "elements": ["a"]},
    {"name": "C", "type": "set", "subsetOf": "B", "elements": ["a"]},
    {"name": "B", "type": "set", "subsetOf": "A", "elements": ["a"]}]}})";
  int other = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", std::u16string(path.begin(), path.end()).c_str(), &other), 1)
      << rt().lastErrorText();
  const int a = handle(u"A"), b = handle(u"B"), c = handle(u"C");
  int x = 0, created = 0;
  // Creating x through C places it in the root A only, so a plain add to C fails because B lacks
  // x, while the recursive add fills B and then C.
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", c, u"x", 1, &x, &created), 1);
  EXPECT_EQ(members(rt(), a), (std::vector<int>{1, x}));
  expectFailure(rt().call("VelmoSetAddElementMulti", c, 1, static_cast<const int*>(&x)), code::FixedElements);
  ASSERT_EQ(rt().call("VelmoSetAddElementRecursiveMulti", c, 1, static_cast<const int*>(&x)), 1);
  EXPECT_EQ(members(rt(), b), (std::vector<int>{1, x}));
  EXPECT_EQ(members(rt(), c), (std::vector<int>{1, x}));
  // Removal reaches the subsets.
  ASSERT_EQ(rt().call("VelmoSetDeleteElement", b, 1), 1);
  EXPECT_EQ(members(rt(), c), (std::vector<int>{x}));
  EXPECT_EQ(members(rt(), a), (std::vector<int>{1, x}));
  EXPECT_EQ(rt().call("VelmoProjectClose", other, 0), 1);
}

// An index handle works on its range set: an element created through p lands in Plants, which then
// holds three elements, and names resolve through p as well.
TEST_F(Transport, AnIndexHandleActsOnItsRangeSet) {
  const int p = handle(u"p");
  int e = 0, created = 0;
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", p, u"Portland", 1, &e, &created), 1);
  ASSERT_EQ(rt().call("VelmoSetAddElementRecursiveMulti", p, 1, static_cast<const int*>(&e)), 1);
  EXPECT_EQ(card(handle(u"Plants")), 3);
  EXPECT_EQ(elementName(rt(), p, e), u"Portland");
  EXPECT_EQ(rt().call("VelmoSetIsCalendar", handle(u"d")), 1);
}

// Deleting Topeka (3) from the root drops every value keyed by it: Demand falls to 2 and Distance
// to 4. BigMarkets stays at 2 because Topeka was never in it.
TEST_F(Transport, DeletingFromARootSetDropsDependentValuesAndFreesTheName) {
  const int markets = handle(u"Markets");
  ASSERT_EQ(rt().call("VelmoSetDeleteElement", markets, 3), 1);
  EXPECT_EQ(card(handle(u"Demand")), 2);
  EXPECT_EQ(card(handle(u"Distance")), 4);
  EXPECT_EQ(card(handle(u"DailyDemand")), 3);
  EXPECT_EQ(card(handle(u"BigMarkets")), 2);
  int e = 0;
  expectFailure(rt().call("VelmoSetNameToElementW", markets, u"Topeka", &e), code::UnknownElement);
  // The freed name can be used again but gets a new number, 4, not 3; deleting 3 a second time
  // fails because that number no longer exists.
  ASSERT_EQ(rt().call("VelmoSetAddElementW", markets, u"Topeka", &e), 1);
  EXPECT_EQ(e, 4);
  expectFailure(rt().call("VelmoSetDeleteElement", markets, 3), code::InvalidElement);
}

// The roads that remove elements of a root set, for one element and for
// several: values keyed by them at any position go, and so does an element
// parameter's value that names one.
struct Removal {
  // Doubles as the parameterized test's name suffix.
  const char* name;
  const char* entry;  // VelmoSetDeleteElement(Multi) or VelmoValueAssignMultiW on the set
  std::vector<int> elements;
  // Expected cards after the removal of Demand, Distance, DailyDemand and BigMarkets.
  int demand, distance, daily, big;
};

class RemovalRoads : public Transport, public ::testing::WithParamInterface<Removal> {};

// Picks the call shape from the entry name. The by-value road assigns default-zeroed records to
// the set handle's tuples, which removes those elements from the set.
TEST_P(RemovalRoads, DropTheValuesThatNamedTheElements) {
  const Removal& r = GetParam();
  const int markets = handle(u"Markets");
  const std::string entry = r.entry;
  const int count = int(r.elements.size());
  if (entry == "VelmoSetDeleteElement") {
    ASSERT_EQ(rt().call(r.entry, markets, r.elements[0]), 1);
  } else if (entry == "VelmoSetDeleteElementMulti") {
    ASSERT_EQ(rt().call(r.entry, markets, count, static_cast<const int*>(r.elements.data())), 1);
  } else {
    std::vector<VR> zeros(r.elements.size());
    ASSERT_EQ(rt().call(r.entry, markets, count, static_cast<const int*>(r.elements.data()),
                        static_cast<const VR*>(zeros.data())), 1);
  }
  EXPECT_EQ(card(handle(u"Demand")), r.demand);
  EXPECT_EQ(card(handle(u"Distance")), r.distance);
  EXPECT_EQ(card(handle(u"DailyDemand")), r.daily);
  EXPECT_EQ(card(handle(u"BigMarkets")), r.big);
  // Every row removes element 2, and every row expects the element parameter BestMarket to have no
  // value afterwards, while Supply keeps 2 values.
  EXPECT_EQ(card(handle(u"BestMarket")), 0);
  EXPECT_EQ(card(handle(u"Supply")), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Standin, RemovalRoads,
    ::testing::Values(Removal{"One", "VelmoSetDeleteElement", {2}, 2, 4, 3, 1},
                      Removal{"Several", "VelmoSetDeleteElementMulti", {3, 2, 3}, 1, 2, 2, 1},
                      Removal{"OneByValue", "VelmoValueAssignMultiW", {2}, 2, 4, 3, 1},
                      Removal{"SeveralByValue", "VelmoValueAssignMultiW", {2, 3}, 1, 2, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Emptying the subset leaves the root's three elements and Demand's three values in place.
TEST_F(Transport, DeletingFromASubsetKeepsTheSupersetsValues) {
  const int big = handle(u"BigMarkets");
  const int both[2] = {1, 2};
  ASSERT_EQ(rt().call("VelmoSetDeleteElementMulti", big, 2, both), 1);
  EXPECT_EQ(card(big), 0);
  EXPECT_EQ(card(handle(u"Markets")), 3);
  EXPECT_EQ(card(handle(u"Demand")), 3);
}

// Renaming keeps element number 3, so the old number now maps to the new name. A name already used
// in the set fails, and calendar elements cannot be renamed.
TEST_F(Transport, RenamingKeepsTheNumber) {
  const int markets = handle(u"Markets");
  ASSERT_EQ(rt().call("VelmoSetRenameElementW", markets, 3, u"Wichita"), 1);
  EXPECT_EQ(elementName(rt(), markets, 3), u"Wichita");
  EXPECT_EQ(element(markets, u"Wichita"), 3);
  expectFailure(rt().call("VelmoSetRenameElementW", markets, 3, u"Chicago"), code::DuplicateName);
  expectFailure(rt().call("VelmoSetRenameElementW", handle(u"Days"), 1, u"x"), code::FixedElements);
}

// In BigMarkets {1, 2}, element 2 has ordinal 2 and element 3 is not a member. Markets has three
// elements, so ordinals 0 and 4 both fail. Name lookups through a subset see only its members.
TEST_F(Transport, OrdinalsCountFromOneInSetOrder) {
  const int big = handle(u"BigMarkets"), markets = handle(u"Markets");
  int out = 0;
  ASSERT_EQ(rt().call("VelmoSetElementToOrdinal", big, 2, &out), 1);
  EXPECT_EQ(out, 2);
  expectFailure(rt().call("VelmoSetElementToOrdinal", big, 3, &out), code::InvalidElement);
  expectFailure(rt().call("VelmoSetOrdinalToElement", markets, 4, &out), code::BadOrdinal);
  expectFailure(rt().call("VelmoSetOrdinalToElement", markets, 0, &out), code::BadOrdinal);
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoSetOrdinalToNameW", markets, 3, r); }).first, u"Topeka");
  ASSERT_EQ(rt().call("VelmoSetNameToOrdinalW", markets, u"Chicago", &out), 1);
  EXPECT_EQ(out, 2);
  expectFailure(rt().call("VelmoSetNameToElementW", big, u"Topeka", &out), code::UnknownElement);
}

// Reads a handle's data version; tests compare it before and after a call to count how many
// changes a call made.
int version(const Runtime& rt, int h) {
  int v = 0;
  EXPECT_EQ(rt.call("VelmoIdentifierDataVersion", h, &v), 1);
  return v;
}

// The members as a read of the set handle delivers them, in batches.
std::vector<int> readMembers(const Runtime& rt, int set, int batch) {
  std::vector<int> out, tuples(static_cast<size_t>(batch));
  std::vector<VR> cells(static_cast<size_t>(batch));
  EXPECT_EQ(rt.call("VelmoValueResetHandle", set), 1);
  for (int n = batch; rt.call("VelmoValueNextMultiW", set, &n, tuples.data(), cells.data()) == 1; n = batch) {
    for (int k = 0; k < n; ++k) EXPECT_EQ(cells[k].i, 1);
    out.insert(out.end(), tuples.begin(), tuples.begin() + n);
  }
  return out;
}

// Thousands of elements made, added to a subset out of order, deleted from
// the root and through the subset's values, added again: every way to the
// members agrees with a plain model of them, and numbers are never reused.
TEST_F(Transport, MembersStayInOrderThroughManyAdditionsAndRemovals) {
  const int markets = handle(u"Markets"), big = handle(u"BigMarkets"), demand = handle(u"Demand");
  // A plain model of Markets and BigMarkets. names is indexed by element number, with index 0
  // unused, so names[n] belongs to element n.
  std::set<int> all = {1, 2, 3}, subset = {1, 2};
  std::vector<std::u16string> names = {u"", u"New-York", u"Chicago", u"Topeka"};
  for (int k = 0; k < 3000; ++k) {
    const std::string number = std::to_string(k);
    names.push_back(u"X" + std::u16string(number.begin(), number.end()));
    int e = 0, created = 0;
    ASSERT_EQ(rt().call("VelmoSetElementNumberW", markets, names.back().c_str(), 1, &e, &created), 1);
    // New elements are numbered consecutively after the three existing ones, so X0 to X2999 become
    // 4 to 3003.
    ASSERT_EQ(e, k + 4);
    all.insert(e);
  }
  // The fixed seed makes the shuffle, and so every chosen and removed element, the same on each
  // run.
  std::mt19937 random(5);
  std::vector<int> shuffled(all.begin(), all.end());
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<int> chosen;
  // Every third shuffled element, 1001 of 3003, in random order; 1 and 2 may be among them even
  // though they are already members.
  for (size_t k = 0; k < shuffled.size(); k += 3) chosen.push_back(shuffled[k]);
  // Adds in batches of 100; the last batch holds 1001 − 1000 = 1 element.
  for (size_t at = 0; at < chosen.size(); at += 100) {
    const int n = int(std::min<size_t>(100, chosen.size() - at));
    ASSERT_EQ(rt().call("VelmoSetAddElementRecursiveMulti", big, n, static_cast<const int*>(chosen.data() + at)), 1);
  }
  subset.insert(chosen.begin(), chosen.end());
  std::vector<int> tuples(all.begin(), all.end());
  std::vector<VR> cells(tuples.size());
  // Each element gets 1.5 times its number, for example element 10 gets 15, so surviving values
  // can be checked later.
  for (size_t k = 0; k < tuples.size(); ++k) cells[k].d = tuples[k] * 1.5;
  ASSERT_EQ(rt().call("VelmoValueAssignMultiW", demand, int(tuples.size()), static_cast<const int*>(tuples.data()),
                      static_cast<const VR*>(cells.data())), 1);

  // One deletion call bumps each set it changed once; the value road once per element.
  const int inBig = *subset.rbegin(), notInBig = *std::find_if(all.begin(), all.end(), [&](int e) { return !subset.count(e); });
  const int versions[3] = {version(rt(), markets), version(rt(), big), version(rt(), demand)};
  const int pair[2] = {inBig, notInBig};
  ASSERT_EQ(rt().call("VelmoSetDeleteElementMulti", markets, 2, pair), 1);
  EXPECT_EQ(version(rt(), markets), versions[0] + 1);
  EXPECT_EQ(version(rt(), big), versions[1] + 1);
  EXPECT_EQ(version(rt(), demand), versions[2] + 1);
  for (int e : pair) {
    all.erase(e);
    subset.erase(e);
  }
  std::vector<int> gone;
  // Every fifth shuffled element starting at index 1, skipping the two already deleted, removed
  // from the root in batches of 64.
  for (size_t k = 1; k < shuffled.size(); k += 5) {
    if (all.count(shuffled[k])) gone.push_back(shuffled[k]);
  }
  for (size_t at = 0; at < gone.size(); at += 64) {
    const int n = int(std::min<size_t>(64, gone.size() - at));
    ASSERT_EQ(rt().call("VelmoSetDeleteElementMulti", markets, n, static_cast<const int*>(gone.data() + at)), 1);
  }
  for (int e : gone) {
    all.erase(e);
    subset.erase(e);
  }
  std::vector<int> out(subset.begin(), subset.end());
  std::shuffle(out.begin(), out.end(), random);
  // Half of the subset's remaining members, in random order, leave the subset by value assignment;
  // this road bumps the version once per element rather than once per call.
  out.resize(out.size() / 2);
  std::vector<VR> zeros(out.size());
  const int before = version(rt(), big);
  ASSERT_EQ(rt().call("VelmoValueAssignMultiW", big, int(out.size()), static_cast<const int*>(out.data()),
                      static_cast<const VR*>(zeros.data())), 1);
  EXPECT_EQ(version(rt(), big), before + int(out.size()));
  for (int e : out) subset.erase(e);
  // The first third of them return through a plain add, which works because they are still in
  // Markets.
  std::vector<int> back(out.begin(), out.begin() + int(out.size()) / 3);
  ASSERT_EQ(rt().call("VelmoSetAddElementMulti", big, int(back.size()), static_cast<const int*>(back.data())), 1);
  subset.insert(back.begin(), back.end());
  int e = 0, created = 0;
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", big, u"Late", 1, &e, &created), 1);
  // Late gets 3004 because 3003 was the highest number ever issued and deleted numbers are not
  // reused.
  EXPECT_EQ(e, 3004);
  all.insert(e);

  // For both sets, the card, a batched read and the ordinal mapping both ways must match the
  // model. Since a std::set iterates in ascending order, members must come out by element number
  // even though they were added out of order.
  for (const auto& [set, members] : {std::pair{markets, &all}, std::pair{big, &subset}}) {
    const std::vector<int> expected(members->begin(), members->end());
    EXPECT_EQ(card(set), int(expected.size()));
    EXPECT_EQ(readMembers(rt(), set, 128), expected);
    for (size_t k = 0; k < expected.size(); ++k) {
      int at = 0, ordinal = 0;
      ASSERT_EQ(rt().call("VelmoSetOrdinalToElement", set, int(k + 1), &at), 1);
      ASSERT_EQ(at, expected[k]);
      ASSERT_EQ(rt().call("VelmoSetElementToOrdinal", set, expected[k], &ordinal), 1);
      ASSERT_EQ(ordinal, int(k + 1));
    }
  }
  // Every name ever created, deleted or not: a live element is found under its own number, and any
  // other lookup fails and zeroes the output.
  for (int n = 1; n < int(names.size()); ++n) {
    int found = 0;
    const int status = rt().call("VelmoSetNameToElementW", markets, names[n].c_str(), &found);
    EXPECT_EQ(status, all.count(n) ? 1 : code::UnknownElement) << n;
    EXPECT_EQ(found, all.count(n) ? n : 0);
  }
  // Demand keeps the values of the elements that stayed.
  const auto [read, values] = readAll(demand, 1);
  std::vector<int> kept;
  // Late (3004) was created after Demand was assigned and so has no value; every other surviving
  // root element must still have its Demand value.
  for (int m : all) {
    if (m <= 3003) kept.push_back(m);
  }
  EXPECT_EQ(read, kept);
  for (size_t k = 0; k < read.size() && k < values.size(); ++k) {
    if (read[k] > 3) {
      EXPECT_EQ(values[k].d, read[k] * 1.5) << read[k];
    }
  }
}

// A read of a set goes on after its last delivered element when the set
// changes between batches.
TEST_F(Transport, ASetReadGoesOnPastItsLastElementAfterAChange) {
  // A, B and C become elements 4, 5 and 6 of Markets.
  const int markets = handle(u"Markets");
  int e = 0, created = 0;
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    ASSERT_EQ(rt().call("VelmoSetElementNumberW", markets, name, 1, &e, &created), 1);
  }
  const int big = handle(u"BigMarkets");
  int tuples[2] = {}, n = 2;
  VR cells[2] = {};
  // A fresh handle starts at the beginning, so the first batch of two gives 1 and 2.
  ASSERT_EQ(rt().call("VelmoValueNextMultiW", big, &n, tuples, cells), 1);
  EXPECT_EQ(std::vector<int>(tuples, tuples + n), (std::vector<int>{1, 2}));
  // While the read is paused after 2, the set gains 6, 3 and 5 and loses 1. The next batch
  // continues after 2 in the set's current order, giving 3 and 5, then 6, then the end.
  const int added[3] = {6, 3, 5};
  ASSERT_EQ(rt().call("VelmoSetAddElementMulti", big, 3, added), 1);
  const int first[1] = {1};
  ASSERT_EQ(rt().call("VelmoSetDeleteElementMulti", big, 1, first), 1);
  n = 2;
  ASSERT_EQ(rt().call("VelmoValueNextMultiW", big, &n, tuples, cells), 1);
  EXPECT_EQ(std::vector<int>(tuples, tuples + n), (std::vector<int>{3, 5}));
  n = 2;
  ASSERT_EQ(rt().call("VelmoValueNextMultiW", big, &n, tuples, cells), 1);
  EXPECT_EQ(std::vector<int>(tuples, tuples + n), (std::vector<int>{6}));
  n = 2;
  expectFailure(rt().call("VelmoValueNextMultiW", big, &n, tuples, cells), code::EndOfValues);
  // A search from an element, then on from there.
  VR cell{};
  // Element 4 is not a member, so the search moves to the next member, 5, and the following read
  // continues after it with 6.
  int at[1] = {4};
  ASSERT_EQ(rt().call("VelmoValueSearchW", big, at, &cell), 1);
  EXPECT_EQ(at[0], 5);
  n = 2;
  ASSERT_EQ(rt().call("VelmoValueNextMultiW", big, &n, tuples, cells), 1);
  EXPECT_EQ(std::vector<int>(tuples, tuples + n), (std::vector<int>{6}));
}

// One probe: a date and time, the expected status, and the element expected in the output, which
// stays 0 on failure.
struct Moment {
  int y, mo, d, h, mi, s;
  int status;
  int element;
};

TEST_F(Transport, CalendarsFindTheSlotOfAMomentAndTheStartOfASlot) {
  const int days = handle(u"Days");
  EXPECT_NE(rt().call("VelmoSetIsCalendar", days), 0);
  EXPECT_EQ(rt().call("VelmoSetIsCalendar", handle(u"Plants")), 0);
  // Days covers January 2024 in day slots 1 to 31. Any time within a day maps to that day's slot,
  // times outside the range fail as outside the calendar, and impossible dates or an hour of 24
  // fail as bad dates.
  for (const Moment& m : std::vector<Moment>{{2024, 1, 15, 0, 0, 0, 1, 15},
                                             {2024, 1, 15, 13, 30, 5, 1, 15},
                                             {2024, 1, 1, 0, 0, 0, 1, 1},
                                             {2024, 1, 31, 23, 59, 59, 1, 31},
                                             {2024, 2, 1, 0, 0, 0, code::OutsideCalendar, 0},
                                             {2023, 12, 31, 23, 59, 59, code::OutsideCalendar, 0},
                                             {2024, 2, 30, 0, 0, 0, code::BadDate, 0},
                                             {2024, 1, 1, 24, 0, 0, code::BadDate, 0}}) {
    int e = -1;
    EXPECT_EQ(rt().call("VelmoSetDateToElement", days, m.y, m.mo, m.d, m.h, m.mi, m.s, &e), m.status);
    EXPECT_EQ(e, m.element);
  }
  int y, mo, d, h, mi, s;
  // Going the other way gives the slot's start, midnight of the 15th, and the slot's name is the
  // ISO date.
  ASSERT_EQ(rt().call("VelmoSetElementToDate", days, 15, &y, &mo, &d, &h, &mi, &s), 1);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2024, 1, 15, 0, 0, 0}));
  EXPECT_EQ(elementName(rt(), days, 15), u"2024-01-15");
  expectFailure(rt().call("VelmoSetElementToDate", handle(u"Plants"), 1, &y, &mo, &d, &h, &mi, &s), code::NotCalendar);
  int e = 0, created = 0;
  // Creating by a name inside the calendar just finds the existing slot 3; a date outside the
  // range cannot be added.
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", days, u"2024-01-03", 1, &e, &created), 1);
  EXPECT_EQ(e, 3);
  expectFailure(rt().call("VelmoSetElementNumberW", days, u"2024-02-01", 1, &e, &created), code::FixedElements);
}

struct CalendarUnit {
  const char* unit;
  // Slot 2's name under this unit, one unit after the start.
  const char16_t* second;  // name of slot 2
  // The slot that holds 00:30, counted from 1: slot 1 for day and hour, 30 + 1 = 31 for minutes,
  // and 30 × 60 + 1 = 1801 for seconds.
  int minute;              // slot of 2024-03-10 00:30:00
};

TEST_F(Transport, CalendarElementNamesFollowTheirUnit) {
  for (const CalendarUnit& c : std::vector<CalendarUnit>{{"day", u"2024-03-11", 1},
                                                         {"hour", u"2024-03-10 01:00", 1},
                                                         {"minute", u"2024-03-10 00:01", 31},
                                                         {"second", u"2024-03-10 00:00:01", 1801}}) {
    const std::string path = ::testing::TempDir() + "standin_calendar.json";
    // The same file is overwritten for each unit; each project is closed before the next one
    // opens, so the handle name C refers to only one set at a time.
    std::ofstream(path) << R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [
      {"name": "C", "type": "set", "calendar": {"begin": "2024-03-10", "end": "2024-03-12 00:00:00", "unit": ")"
                        << c.unit << R"("}}]}})";
    int other = 0;
    ASSERT_EQ(rt().call("VelmoProjectOpenW", std::u16string(path.begin(), path.end()).c_str(), &other), 1)
        << rt().lastErrorText();
    const int cal = handle(u"C");
    // The name format follows the unit: a date only for days, hours and minutes down to hh:mm, and
    // seconds down to hh:mm:ss.
    EXPECT_EQ(elementName(rt(), cal, 2), c.second) << c.unit;
    int e = 0;
    EXPECT_EQ(rt().call("VelmoSetDateToElement", cal, 2024, 3, 10, 0, 30, 0, &e), 1);
    EXPECT_EQ(e, c.minute) << c.unit;
    EXPECT_EQ(rt().call("VelmoProjectClose", other, 0), 1);
  }
}

}  // namespace
}  // namespace standin_test
