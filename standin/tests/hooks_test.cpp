// The test hooks: injected failures, call counts, multi-value batch counts.
#include "standin_test.h"

namespace standin_test {
namespace {

// Arms two failures of VelmoValueCard for any target (the null target) with status 777 and the
// given text. The third call then passes, and StandinCallCount counts all three calls, the failed
// ones included.
TEST_F(Transport, InjectedFailuresHitTheNextCallsOfAnEntry) {
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 2, 777, "card refused", static_cast<const char*>(nullptr)), 1);
  const int h = handle(u"Supply");
  int count = 0;
  // expectFailure hands back the error text, which here is the text given when arming.
  EXPECT_EQ(expectFailure(rt().call("VelmoValueCard", h, &count), 777), u"card refused");
  expectFailure(rt().call("VelmoValueCard", h, &count), 777);
  // The arming is spent after two failures, so this card() call passes and brings the call count
  // to 3.
  EXPECT_EQ(card(h), 2);
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoValueCard"), 3);
}

TEST_F(Transport, InjectedFailuresCanAimAtOneTarget) {
  // Aimed at Plants: a call on another node passes without spending the arming, the Plants call
  // fails, and a null text yields the default text naming the entry.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoMeType", 1, code::NodeTypeUnknown, static_cast<const char*>(nullptr), "Plants"), 1);
  int type = 0;
  EXPECT_EQ(rt().call("VelmoMeType", node(u"Markets"), &type), 1);
  const std::u16string text = expectFailure(rt().call("VelmoMeType", node(u"Plants"), &type), code::NodeTypeUnknown);
  EXPECT_EQ(text, u"Injected failure of VelmoMeType");
  EXPECT_EQ(rt().call("VelmoMeType", node(u"Plants"), &type), 1);
  // Targets apply to handle creation too: creating a Supply handle passes, while creating the
  // Demand one fails.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoIdentifierHandleCreateW", 1, code::UnknownElement, "no", "Demand"), 1);
  handle(u"Supply");
  int h = 0;
  expectFailure(rt().call("VelmoIdentifierHandleCreateW", u"Demand", kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownElement);
  // Disarmed by times 0; refused for unknown names and results without status.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 1, 5, "x", "Supply"), 1);
  // Arming the same entry and target with times 0 replaces the armed failure, so the next card
  // call passes.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 0, 5, "x", "Supply"), 1);
  EXPECT_EQ(card(handle(u"Supply")), 2);
  EXPECT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 1, 5, "x", "Supply"), 1);
  // StandinReset clears the arming made on the line before it.
  rt().call<void>("StandinReset");
  EXPECT_EQ(card(handle(u"Supply")), 2);
  // Each of these names returns 0 and arms nothing: an unknown name and entries the hooks refuse.
  for (const char* refused : {"VelmoNoSuchThing", "VelmoSetIsCalendar", "VelmoErrorMessageW", "VelmoValueCardW"}) {
    EXPECT_EQ(rt().call("StandinFailNext", refused, 1, 5, static_cast<const char*>(nullptr),
                        static_cast<const char*>(nullptr)), 0) << refused;
  }
  // An unknown entry name gives -1 for the call count.
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoNoSuchThing"), -1);
}

// Which of six calls of VelmoValueCard fail ('F') once armed so; `next`:
// armed through StandinFailNext, which is StandinFailAfter with pass 0.
struct Arming {
  // name is the test suffix; pass is the calls let through before failing; times is the failures
  // to give, with -1 meaning all further calls; failing is the expected pattern over six calls.
  const char* name;
  int pass, times;
  bool next;
  const char* failing;
};

class ArmedCalls : public Transport, public ::testing::WithParamInterface<Arming> {};

TEST_P(ArmedCalls, FailTheCallsAfterThoseLetPass) {
  const Arming& a = GetParam();
  const char* none = nullptr;
  // Both hooks return 1 when the arming is accepted; a null text and a null target mean the
  // default text and any target.
  ASSERT_EQ(a.next ? rt().call("StandinFailNext", "VelmoValueCard", a.times, 777, none, none)
                   : rt().call("StandinFailAfter", "VelmoValueCard", a.pass, a.times, 777, none, none),
            1);
  const int h = handle(u"Supply");
  std::string seen;
  for (int k = 0; k < 6; ++k) {
    int count = -1;
    const int status = rt().call("VelmoValueCard", h, &count);
    // Any status other than 1 or the armed 777 shows as '?', so a wrong status appears in the
    // pattern itself.
    seen += status == 1 ? '.' : status == 777 ? 'F' : '?';
  }
  EXPECT_EQ(seen, a.failing);
  // Every call is counted, the failed ones too.
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoValueCard"), 6);
}

// Worked cases: pass 1 with times 2 lets call 1 through and fails calls 2 and 3, giving ".FF...".
// Pass 6 would fail a seventh call, beyond the six made. A negative pass acts as 0, and times 0
// arms nothing.
INSTANTIATE_TEST_SUITE_P(
    Hooks, ArmedCalls,
    ::testing::Values(Arming{"NextOnce", 0, 1, true, "F....."}, Arming{"NextTwice", 0, 2, true, "FF...."},
                      Arming{"NextForEver", 0, -1, true, "FFFFFF"}, Arming{"AfterTwoOnce", 2, 1, false, "..F..."},
                      Arming{"AfterOneTwice", 1, 2, false, ".FF..."}, Arming{"AfterThreeForEver", 3, -1, false, "...FFF"},
                      Arming{"AfterSixNeverFails", 6, 1, false, "......"},
                      Arming{"NegativePassIsNone", -4, 1, false, "F....."},
                      Arming{"ZeroTimesDisarms", 2, 0, false, "......"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, FailingForEverLastsUntilDisarmedOrReset) {
  const int h = handle(u"Supply");
  int count = 0;
  // With pass 0 and times -1, every call fails until the arming is replaced; the 50 calls check
  // that it does not run out.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 0, -1, 5, "x", static_cast<const char*>(nullptr)), 1);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(rt().call("VelmoValueCard", h, &count), 5) << k;
  // Disarmed through StandinFailNext with times 0, which replaces a StandinFailAfter arming of the
  // same entry and null target.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 0, 5, "x", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(card(h), 2);
  // Failing for ever after one pass on Supply: card() is the one call let through, and the direct
  // call after it fails with 5.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 1, -1, 5, "x", "Supply"), 1);
  EXPECT_EQ(card(h), 2);
  EXPECT_EQ(rt().call("VelmoValueCard", h, &count), 5);
  // Reset ends even an arming that fails for ever.
  rt().call<void>("StandinReset");
  EXPECT_EQ(card(h), 2);
  // StandinFailAfter refuses the same kinds of names StandinFailNext does, returning 0.
  EXPECT_EQ(rt().call("StandinFailAfter", "VelmoSetIsCalendar", 1, 1, 5, "x", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(rt().call("StandinFailAfter", "VelmoNoSuchThing", 1, 1, 5, "x", static_cast<const char*>(nullptr)), 0);
}

TEST_F(Transport, OnlyCallsOnTheTargetAreLetPass) {
  const int supply = handle(u"Supply"), demand = handle(u"Demand");
  int count = 0;
  // Armed on Supply with pass 1, the three Demand calls neither fail nor use up the pass. The
  // first Supply call passes, the second fails with 601, and with times 1 the third passes.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 1, 1, 601, "on Supply", "Supply"), 1);
  EXPECT_EQ(card(demand), 3);
  EXPECT_EQ(card(demand), 3);
  EXPECT_EQ(card(supply), 2);
  EXPECT_EQ(card(demand), 3);
  EXPECT_EQ(expectFailure(rt().call("VelmoValueCard", supply, &count), 601), u"on Supply");
  EXPECT_EQ(card(supply), 2);
  // A call that resolves its target twice (the set for the name, then for
  // the ordinal) is one call let pass.
  const int markets = handle(u"Markets");
  // Topeka is ordinal 3 of Markets. The first call passes even though it resolves its target
  // twice, the second fails, and the third passes.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoSetNameToOrdinalW", 1, 1, 602, "no", "Markets"), 1);
  int ordinal = 0;
  EXPECT_EQ(rt().call("VelmoSetNameToOrdinalW", markets, u"Topeka", &ordinal), 1) << rt().lastErrorText();
  EXPECT_EQ(ordinal, 3);
  expectFailure(rt().call("VelmoSetNameToOrdinalW", markets, u"Topeka", &ordinal), 602);
  EXPECT_EQ(rt().call("VelmoSetNameToOrdinalW", markets, u"Topeka", &ordinal), 1);
}

TEST_F(Transport, ArmingAgainReplacesOnlyTheSameEntryAndTarget) {
  const int supply = handle(u"Supply"), demand = handle(u"Demand");
  int count = 0;
  const char* any = nullptr;
  // Of these three armings, the second replaces the first (same entry and the Supply target), so
  // the pass-5 failure with 701 is gone; the third, for any target, is held beside it.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 5, 1, 701, "late", "Supply"), 1);
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 0, 1, 702, "now", "Supply"), 1);
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueCard", 1, 1, 703, "any", any), 1);
  // Demand does not match the Supply arming, and the any-target arming lets this first call pass.
  EXPECT_EQ(card(demand), 3);
  // The arming for every target fails the second call whatever its target.
  expectFailure(rt().call("VelmoValueCard", demand, &count), 703);
  // The Supply arming has pass 0, so the first Supply call fails with 702.
  expectFailure(rt().call("VelmoValueCard", supply, &count), 702);
  // Six passing calls on Supply, more than the pass of 5, show that the late 701 arming was
  // replaced rather than kept beside the new one.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(card(supply), 2);
}

// The failures reach into the middle of a transfer: the second of three
// batches written, the third call of a read.
TEST_F(Transport, ArmedFailuresReachTheMiddleOfATransfer) {
  const int markets = handle(u"Markets");
  // Markets starts with 3 elements; 2497 more make 2500, so tuple numbers 1 to 2500 below name
  // elements, and each cell holds its own tuple number.
  for (int k = 0; k < 2497; ++k) {
    int e = 0, created = 0;
    const std::string number = std::to_string(k);
    const std::u16string name = u"M" + std::u16string(number.begin(), number.end());
    ASSERT_EQ(rt().call("VelmoSetElementNumberW", markets, name.c_str(), 1, &e, &created), 1);
  }
  std::vector<int> tuples(2500);
  std::vector<VR> cells(2500);
  for (int k = 0; k < 2500; ++k) {
    tuples[k] = k + 1;
    cells[k].d = k + 1;
  }
  const int demand = handle(u"Demand");
  // Emptied first so the card afterwards counts only the batches written here.
  ASSERT_EQ(rt().call("VelmoIdentifierEmpty", demand), 1);
  // With pass 1 and times 1 on Demand, only the second of the batches of 1024, 1024 and 452 fails.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueAssignMultiW", 1, 1, 300, "second batch", "Demand"), 1);
  std::vector<int> statuses;
  for (int at = 0; at < 2500; at += 1024) {
    const int n = std::min(1024, 2500 - at);
    statuses.push_back(rt().call("VelmoValueAssignMultiW", demand, n, static_cast<const int*>(tuples.data() + at),
                                 static_cast<const VR*>(cells.data() + at)));
  }
  EXPECT_EQ(statuses, (std::vector<int>{1, 300, 1}));
  // The failed batch wrote nothing and is not recorded.
  EXPECT_EQ(card(demand), 1024 + 452);
  EXPECT_EQ(number(demand, {1024}), 1024);
  EXPECT_EQ(number(demand, {2049}), 2049);
  int counts[4] = {};
  // Returns the number of recorded calls and fills counts up to the capacity given; the failed
  // batch's 1024 is absent.
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", counts, 4), 2);
  EXPECT_EQ(std::vector<int>(counts, counts + 2), (std::vector<int>{1024, 452}));

  // With pass 2 and times 1, the third read of 500 fails with 301.
  ASSERT_EQ(rt().call("StandinFailAfter", "VelmoValueNextMultiW", 2, 1, 301, "third read", "Demand"), 1);
  std::vector<int> read(500);
  std::vector<VR> values(500);
  statuses.clear();
  std::vector<int> firsts;
  for (int k = 0; k < 4; ++k) {
    int n = 500;
    // read[0] is cleared before each call, so a call that writes nothing shows 0 as its first
    // tuple.
    read[0] = 0;
    statuses.push_back(rt().call("VelmoValueNextMultiW", demand, &n, read.data(), values.data()));
    firsts.push_back(read[0]);
  }
  EXPECT_EQ(statuses, (std::vector<int>{1, 1, 301, 1}));
  // The failed call moved no cursor: the read goes on where it stood.
  EXPECT_EQ(firsts, (std::vector<int>{1, 501, 0, 1001}));
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueNextMultiW", counts, 4), 3);
  // The 1476 values are read as 500, 500, then, after the failed call, 476: elements 1001 to 1024
  // and 2049 to 2500.
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{500, 500, 476}));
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
  // readAll reads Demand in full, and every tuple from 1 to 2500 comes back in order.
  const auto [read, values] = readAll(demand, 1);
  EXPECT_EQ(read, tuples);
  int counts[8] = {};
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", counts, 8), 3);
  EXPECT_EQ(std::vector<int>(counts, counts + 3), (std::vector<int>{1024, 1024, 452}));
  // Four reads: three batches, then a last call that finds no more values, whose count of 0 is
  // recorded too.
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueNextMultiW", counts, 8), 4);
  EXPECT_EQ(std::vector<int>(counts, counts + 4), (std::vector<int>{1024, 1024, 452, 0}));
  // With no buffer and a capacity of 0, the call still returns the number of recorded calls.
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueNextMultiW", kNoInts, 0), 4);
  // A call a hook fails is counted as a call but its count is not recorded.
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueAssignMultiW", 1, 300, "no", "Demand"), 1);
  EXPECT_EQ(rt().call("VelmoValueAssignMultiW", demand, 2, static_cast<const int*>(tuples.data()),
                      static_cast<const VR*>(cells.data())), 300);
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", kNoInts, 0), 3);
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoValueAssignMultiW"), 4);
  rt().call<void>("StandinReset");
  // Reset drops the recorded counts, and an entry with none recorded gives 0.
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueAssignMultiW", counts, 8), 0);
  EXPECT_EQ(rt().call("StandinMultiCallCounts", "VelmoValueCard", counts, 8), 0);
}

TEST_F(Transport, LoggedCallsComeInTheirOrderUntilTheLogStops) {
  // The first call, with no buffer, returns the number logged; the second fills that many names,
  // which are copied at once into strings.
  const auto logged = [&] {
    const int n = rt().call("StandinLoggedCalls", static_cast<const char**>(nullptr), 0);
    std::vector<const char*> names(static_cast<size_t>(n));
    EXPECT_EQ(rt().call("StandinLoggedCalls", names.data(), n), n);
    return std::vector<std::string>(names.begin(), names.end());
  };
  const int h = handle(u"Supply");
  const int plants = node(u"Plants");
  int count = 0;
  rt().call("VelmoValueCard", h, &count);
  EXPECT_TRUE(logged().empty());  // nothing before the log starts
  ASSERT_EQ(rt().call("StandinLogCalls", 1), 1);
  ASSERT_EQ(rt().call("StandinFailNext", "VelmoValueCard", 1, 777, "no", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(rt().call("VelmoValueCard", h, &count), 777);
  int type = 0;
  rt().call("VelmoMeType", plants, &type);
  rt().call("VelmoValueCard", h, &count);
  // Failed calls too; the hooks' own calls are not the runtime's.
  EXPECT_EQ(logged(), (std::vector<std::string>{"VelmoValueCard", "VelmoMeType", "VelmoValueCard"}));
  const char* first[2] = {};
  // A buffer of 2 takes the first two names, but the return value is still the whole count, 3.
  EXPECT_EQ(rt().call("StandinLoggedCalls", first, 2), 3);
  EXPECT_STREQ(first[1], "VelmoMeType");
  // Stopping the log also discards what it held, since neither the earlier entries nor the call
  // made after stopping are returned.
  ASSERT_EQ(rt().call("StandinLogCalls", 0), 1);
  rt().call("VelmoValueCard", h, &count);
  EXPECT_TRUE(logged().empty());
  // Restarted, then reset before the last call, the log holds nothing.
  ASSERT_EQ(rt().call("StandinLogCalls", 1), 1);
  rt().call("VelmoValueCard", h, &count);
  rt().call<void>("StandinReset");
  rt().call("VelmoValueCard", h, &count);
  EXPECT_TRUE(logged().empty());  // the reset stops it
}

}  // namespace
}  // namespace standin_test
