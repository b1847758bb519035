// The test hooks: injected failures, call counts, multi-value batch counts.
#include "standin_test.h"

namespace standin_test {
namespace {

TEST_F(Transport, InjectedFailuresHitTheNextCallsOfAnEntry) {
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 2, 777, "card refused", static_cast<const char*>(nullptr)), 1);
  const int h = handle(u"Supply");
  int count = 0;
  EXPECT_EQ(expectFailure(rt().call("VelmoValueCard", h, &count), 777), u"card refused");
  expectFailure(rt().call("VelmoValueCard", h, &count), 777);
  EXPECT_EQ(card(h), 2);
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoValueCard"), 3);
}

TEST_F(Transport, InjectedFailuresCanAimAtOneTarget) {
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoMeType", 1, code::NodeTypeUnknown, static_cast<const char*>(nullptr), "Plants"), 1);
  int type = 0;
  EXPECT_EQ(rt().call("VelmoMeType", node(u"Markets"), &type), 1);
  const std::u16string text = expectFailure(rt().call("VelmoMeType", node(u"Plants"), &type), code::NodeTypeUnknown);
  EXPECT_EQ(text, u"Injected failure of VelmoMeType");
  EXPECT_EQ(rt().call("VelmoMeType", node(u"Plants"), &type), 1);
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoIdentifierHandleCreateW", 1, code::UnknownElement, "no", "Demand"), 1);
  handle(u"Supply");
  int h = 0;
  expectFailure(rt().call("VelmoIdentifierHandleCreateW", u"Demand", kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownElement);
  // Disarmed by times 0; refused for unknown names and results without status.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 1, 5, "x", "Supply"), 1);
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 0, 5, "x", "Supply"), 1);
  EXPECT_EQ(card(handle(u"Supply")), 2);
  EXPECT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 1, 5, "x", "Supply"), 1);
  rt().call<void>("StandinReset");
  EXPECT_EQ(card(handle(u"Supply")), 2);
  for (const char* refused : {"VelmoNoSuchThing", "VelmoSetIsCalendar", "VelmoErrorMessageW", "VelmoValueCardW"}) {
    EXPECT_EQ(rt().call("StandinFailNext", refused, 1, 5, static_cast<const char*>(nullptr),
                        static_cast<const char*>(nullptr)), 0) << refused;
  }
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoNoSuchThing"), -1);
}

TEST_F(Transport, MultiValueCallsRecordTheirCounts) {
  // 2500 values over one index: batches of 1024, 1024 and 452 both ways.
  const int markets = handle(u"Markets");
  std::vector<int> tuples;
  for (int k = 0; k < 2497; ++k) {
    int e = 0, created = 0;
    const std::string number = std::to_string(k);
    const std::u16string name = u"M" + std::u16string(number.begin(), number.end());
    ASSERT_EQ(rt().call("VelmoSetElementNumberW", markets, name.c_str(), 1, &e, &created), 1);
  }
  for (int e = 1; e <= 2500; ++e) tuples.push_back(e);
  std::vector<VR> cells(2500);
  for (int k = 0; k < 2500; ++k) cells[k].d = k + 1;
  const int demand = handle(u"Demand");
  for (int at = 0; at < 2500; at += 1024) {
    const int n = std::min(1024, 2500 - at);
    ASSERT_EQ(rt().call("VelmoValueAssignMultiW", demand, n, static_cast<const int*>(tuples.data() + at),
                        static_cast<const VR*>(cells.data() + at)), 1) << rt().lastErrorText();
  }
  const auto [read, values] = readAll(demand, 1);
  EXPECT_EQ(read, tuples);
  int counts[8] = {};
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", counts, 8), 3);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{1024, 1024, 452}));
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueNextMultiW", counts, 8), 4);
  EXPECT_EQ(std::vector<int>(counts, counts + 4), (std::vector<int>{1024, 1024, 452, 0}));
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueNextMultiW", kNoInts, 0), 4);
  // A call a hook fails is counted as a call but its count is not recorded.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueAssignMultiW", 1, 300, "no", "Demand"), 1);
  EXPECT_EQ(rt().call("VelmoValueAssignMultiW", demand, 2, static_cast<const int*>(tuples.data()),
                      static_cast<const VR*>(cells.data())), 300);
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", kNoInts, 0), 3);
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoValueAssignMultiW"), 4);
  rt().call<void>("StandinReset");
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", counts, 8), 0);
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueCard", counts, 8), 0);
}

}  // namespace
}  // namespace standin_test
