// Set elements: lookups and creation, recursion into supersets, deletion
// with its dependent values, renaming, ordinals; calendars both ways.
#include <fstream>

#include "standin_test.h"

namespace standin_test {
namespace {

std::u16string elementName(const Runtime& rt, int set, int element) {
  return rt.record([&](SR* r) { return rt.call("VelmoSetElementToNameW", set, element, r); }).first;
}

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
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", big, u"Boston", 1, &e, &created), 1);
  EXPECT_EQ(created, 0);
  expectFailure(rt().call("VelmoSetElementNumberW", big, u"Boston", 2, &e, &created), code::BadArgument);
}

TEST_F(Transport, AddingToASubsetAddsToItsSupersets) {
  const int big = handle(u"BigMarkets"), markets = handle(u"Markets");
  int e = 0;
  ASSERT_EQ(rt().call("VelmoSetAddElementW", big, u"Denver", &e), 1);
  EXPECT_EQ(members(rt(), big), (std::vector<int>{1, 2, e}));
  EXPECT_EQ(members(rt(), markets), (std::vector<int>{1, 2, 3, e}));
  const int topeka[1] = {3};
  ASSERT_EQ(rt().call("VelmoSetAddElementMulti", big, 1, topeka), 1);
  EXPECT_EQ(card(big), 4);
  const int unknown[1] = {99};
  expectFailure(rt().call("VelmoSetAddElementRecursiveMulti", big, 1, unknown), code::InvalidElement);
}

TEST_F(Transport, RecursiveAdditionsReachEverySuperset) {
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

TEST_F(Transport, AnIndexHandleActsOnItsRangeSet) {
  const int p = handle(u"p");
  int e = 0, created = 0;
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", p, u"Portland", 1, &e, &created), 1);
  ASSERT_EQ(rt().call("VelmoSetAddElementRecursiveMulti", p, 1, static_cast<const int*>(&e)), 1);
  EXPECT_EQ(card(handle(u"Plants")), 3);
  EXPECT_EQ(elementName(rt(), p, e), u"Portland");
  EXPECT_EQ(rt().call("VelmoSetIsCalendar", handle(u"d")), 1);
}

TEST_F(Transport, DeletingFromARootSetDropsDependentValuesAndFreesTheName) {
  const int markets = handle(u"Markets");
  ASSERT_EQ(rt().call("VelmoSetDeleteElement", markets, 3), 1);
  EXPECT_EQ(card(handle(u"Demand")), 2);
  EXPECT_EQ(card(handle(u"Distance")), 4);
  EXPECT_EQ(card(handle(u"DailyDemand")), 3);
  EXPECT_EQ(card(handle(u"BigMarkets")), 2);
  int e = 0;
  expectFailure(rt().call("VelmoSetNameToElementW", markets, u"Topeka", &e), code::UnknownElement);
  ASSERT_EQ(rt().call("VelmoSetAddElementW", markets, u"Topeka", &e), 1);
  EXPECT_EQ(e, 4);
  expectFailure(rt().call("VelmoSetDeleteElement", markets, 3), code::InvalidElement);
}

TEST_F(Transport, DeletingFromASubsetKeepsTheSupersetsValues) {
  const int big = handle(u"BigMarkets");
  const int both[2] = {1, 2};
  ASSERT_EQ(rt().call("VelmoSetDeleteElementMulti", big, 2, both), 1);
  EXPECT_EQ(card(big), 0);
  EXPECT_EQ(card(handle(u"Markets")), 3);
  EXPECT_EQ(card(handle(u"Demand")), 3);
}

TEST_F(Transport, RenamingKeepsTheNumber) {
  const int markets = handle(u"Markets");
  ASSERT_EQ(rt().call("VelmoSetRenameElementW", markets, 3, u"Wichita"), 1);
  EXPECT_EQ(elementName(rt(), markets, 3), u"Wichita");
  EXPECT_EQ(element(markets, u"Wichita"), 3);
  expectFailure(rt().call("VelmoSetRenameElementW", markets, 3, u"Chicago"), code::DuplicateName);
  expectFailure(rt().call("VelmoSetRenameElementW", handle(u"Days"), 1, u"x"), code::FixedElements);
}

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

struct Moment {
  int y, mo, d, h, mi, s;
  int status;
  int element;
};

TEST_F(Transport, CalendarsFindTheSlotOfAMomentAndTheStartOfASlot) {
  const int days = handle(u"Days");
  EXPECT_NE(rt().call("VelmoSetIsCalendar", days), 0);
  EXPECT_EQ(rt().call("VelmoSetIsCalendar", handle(u"Plants")), 0);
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
  ASSERT_EQ(rt().call("VelmoSetElementToDate", days, 15, &y, &mo, &d, &h, &mi, &s), 1);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({2024, 1, 15, 0, 0, 0}));
  EXPECT_EQ(elementName(rt(), days, 15), u"2024-01-15");
  expectFailure(rt().call("VelmoSetElementToDate", handle(u"Plants"), 1, &y, &mo, &d, &h, &mi, &s), code::NotCalendar);
  int e = 0, created = 0;
  ASSERT_EQ(rt().call("VelmoSetElementNumberW", days, u"2024-01-03", 1, &e, &created), 1);
  EXPECT_EQ(e, 3);
  expectFailure(rt().call("VelmoSetElementNumberW", days, u"2024-02-01", 1, &e, &created), code::FixedElements);
}

struct CalendarUnit {
  const char* unit;
  const char16_t* second;  // name of slot 2
  int minute;              // slot of 2024-03-10 00:30:00
};

TEST_F(Transport, CalendarElementNamesFollowTheirUnit) {
  for (const CalendarUnit& c : std::vector<CalendarUnit>{{"day", u"2024-03-11", 1},
                                                         {"hour", u"2024-03-10 01:00", 1},
                                                         {"minute", u"2024-03-10 00:01", 31},
                                                         {"second", u"2024-03-10 00:00:01", 1801}}) {
    const std::string path = ::testing::TempDir() + "standin_calendar.json";
    std::ofstream(path) << R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [
      {"name": "C", "type": "set", "calendar": {"begin": "2024-03-10", "end": "2024-03-12 00:00:00", "unit": ")"
                        << c.unit << R"("}}]}})";
    int other = 0;
    ASSERT_EQ(rt().call("VelmoProjectOpenW", std::u16string(path.begin(), path.end()).c_str(), &other), 1)
        << rt().lastErrorText();
    const int cal = handle(u"C");
    EXPECT_EQ(elementName(rt(), cal, 2), c.second) << c.unit;
    int e = 0;
    EXPECT_EQ(rt().call("VelmoSetDateToElement", cal, 2024, 3, 10, 0, 30, 0, &e), 1);
    EXPECT_EQ(e, c.minute) << c.unit;
    EXPECT_EQ(rt().call("VelmoProjectClose", other, 0), 1);
  }
}

}  // namespace
}  // namespace standin_test
