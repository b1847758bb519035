// Values of every storage: retrieval, defaults and "no value", assignment rules,
// reading order and "end of values", batches.
#include <cmath>

#include "standin_test.h"

namespace standin_test {
namespace {

// Retrieves through the wide entry, passing null for an empty tuple (a scalar), and checks the
// status, printing the last error on a mismatch. d is preset to -7, so a field the call leaves
// untouched shows -7 rather than zero.
VR retrieve(const Runtime& rt, int h, std::vector<int> tuple, int expectedStatus = 1) {
  VR cell{};
  cell.d = -7;
  EXPECT_EQ(rt.call("VelmoValueRetrieveW", h, static_cast<const int*>(tuple.empty() ? nullptr : tuple.data()), &cell),
            expectedStatus)
      << rt.lastErrorText();
  return cell;
}

// Assigns an integer with the same null-for-scalar rule. It returns the raw status, so callers can
// expect either success or a failure code.
int assignInt(const Runtime& rt, int h, std::vector<int> tuple, int value) {
  VR cell{};
  cell.i = value;
  return rt.call("VelmoValueAssignW", h, static_cast<const int*>(tuple.empty() ? nullptr : tuple.data()),
                 static_cast<const VR*>(&cell));
}

TEST_F(Transport, EachStorageReadsBackItsValues) {
  // Real-valued storages are read through d; integer, binary, element and membership storages
  // through i.
  EXPECT_EQ(retrieve(rt(), handle(u"Supply"), {2}).d, 600);
  EXPECT_EQ(retrieve(rt(), handle(u"FreightRate"), {}).d, 90);
  EXPECT_EQ(retrieve(rt(), handle(u"Trucks"), {1}).i, 12);
  EXPECT_EQ(retrieve(rt(), handle(u"IsOpen"), {2}).i, 1);
  EXPECT_EQ(retrieve(rt(), handle(u"BestMarket"), {}).i, 2);
  EXPECT_EQ(retrieve(rt(), handle(u"PeakDay"), {}).i, 15);
  EXPECT_EQ(retrieve(rt(), handle(u"BigMarkets"), {2}).i, 1);
  char16_t buffer[32];
  VR cell{};
  cell.s = SR{32, buffer};
  // The string cell points at a 32-unit buffer. The reported length of 14 is the 13 characters of
  // "San Diego, CA" plus the terminator.
  ASSERT_EQ(rt().call("VelmoValueRetrieveW", handle(u"PlantCity"), static_cast<const int*>(std::vector<int>{2}.data()), &cell), 1);
  EXPECT_EQ(std::u16string(buffer), u"San Diego, CA");
  EXPECT_EQ(cell.s.length, 14);
}

TEST_F(Transport, MissingValuesFailWith124AndTuplesOutsideWith123) {
  // Each entry is a tuple with nothing stored, including a scalar (empty tuple) and an element
  // outside the membership set. Each fails with NoValue and leaves that code as the last error.
  const std::vector<std::pair<std::u16string, std::vector<int>>> noValue = {
      {u"Cost", {1, 1}}, {u"Shipment", {2, 3}}, {u"LastC", {}}, {u"BigMarkets", {3}}, {u"DailyDemand", {1, 1}}};
  for (const auto& [name, tuple] : noValue) {
    retrieve(rt(), handle(name), tuple, code::NoValue);
    EXPECT_EQ(rt().lastError().first, code::NoValue) << utf8(name);
  }
  // Tuples beyond the last element, zero and negative lie outside Supply's index set, so they fail
  // with OutsideDomain rather than NoValue.
  for (const std::vector<int>& tuple : {std::vector<int>{3}, std::vector<int>{0}, std::vector<int>{-1}}) {
    retrieve(rt(), handle(u"Supply"), tuple, code::OutsideDomain);
  }
}

TEST_F(Transport, AssigningTheDefaultRemovesTheStoredValue) {
  const int h = handle(u"Supply");
  // Assigning 0, the default, deletes the entry: the cardinality drops to 1 and a retrieval then
  // reports NoValue.
  assign(h, {1}, 0);
  EXPECT_EQ(card(h), 1);
  retrieve(rt(), h, {1}, code::NoValue);
  char16_t empty[1] = {0};
  VR cell{};
  // An empty string is the string default, so assigning it removes PlantCity's entry in the same
  // way.
  cell.s = SR{0, empty};
  const int city = handle(u"PlantCity");
  ASSERT_EQ(rt().call("VelmoValueAssignW", city, static_cast<const int*>(std::vector<int>{1}.data()),
                      static_cast<const VR*>(&cell)), 1);
  EXPECT_EQ(card(city), 1);
}

TEST_F(Transport, AssignmentsFollowTheStorage) {
  const int trucks = handle(u"Trucks");
  ASSERT_EQ(assignInt(rt(), trucks, {1}, 7), 1);
  EXPECT_EQ(retrieve(rt(), trucks, {1}).i, 7);
  // Binary storage refuses 2 with BadValue.
  expectFailure(assignInt(rt(), handle(u"IsOpen"), {1}, 2), code::BadValue);
  const int best = handle(u"BestMarket");
  // Element storage refuses 9 with InvalidElement but accepts 3. Assigning 0 then clears it,
  // leaving a cardinality of 0.
  expectFailure(assignInt(rt(), best, {}, 9), code::InvalidElement);
  ASSERT_EQ(assignInt(rt(), best, {}, 3), 1);
  EXPECT_EQ(retrieve(rt(), best, {}).i, 3);
  ASSERT_EQ(assignInt(rt(), best, {}, 0), 1);
  EXPECT_EQ(card(best), 0);
  // Membership: 1 adds to the set, 0 removes, other values are refused.
  const int big = handle(u"BigMarkets");
  ASSERT_EQ(assignInt(rt(), big, {3}, 1), 1);
  ASSERT_EQ(assignInt(rt(), big, {1}, 0), 1);
  // After adding 3 and removing 1, the membership reads as {2, 3}, while Markets itself still
  // holds 3 elements.
  EXPECT_EQ(readAll(big, 1).first, (std::vector<int>{2, 3}));
  EXPECT_EQ(card(handle(u"Markets")), 3);
  expectFailure(assignInt(rt(), big, {2}, 5), code::BadValue);
}

TEST_F(Transport, ReadingDeliversAscendingTuplesThen145) {
  const int cost = handle(u"Cost");
  // Assigned out of order, with each value a*10+b naming its own tuple, e.g. (2,3) holds 23.
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{2, 3}, {1, 2}, {2, 1}, {1, 1}}) assign(cost, {a, b}, a * 10 + b);
  const auto [tuples, cells] = readAll(cost, 2, 3);
  // Tuples come back flattened two per entry, in ascending order.
  EXPECT_EQ(tuples, (std::vector<int>{1, 1, 1, 2, 2, 1, 2, 3}));
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[3].d, 23);
  int tuple[2];
  VR cell{};
  // After the last tuple, Next reports EndOfValues. Resetting the handle starts reading again at
  // (1,1), whose value is 11.
  expectFailure(rt().call("VelmoValueNextW", cost, tuple, &cell), code::EndOfValues);
  ASSERT_EQ(rt().call("VelmoValueResetHandle", cost), 1);
  ASSERT_EQ(rt().call("VelmoValueNextW", cost, tuple, &cell), 1);
  EXPECT_EQ(cell.d, 11);
  // A change while reading: reading goes on after the last delivered tuple.
  assign(cost, {1, 1}, 5);
  assign(cost, {2, 2}, 22);
  ASSERT_EQ(rt().call("VelmoValueNextW", cost, tuple, &cell), 1);
  EXPECT_EQ(cell.d, 12);
  const auto rest = readAll(cost, 2);
  EXPECT_EQ(rest.first, (std::vector<int>{2, 1, 2, 2, 2, 3}));
}

TEST_F(Transport, SearchFindsTheFirstValueAtOrAfterATuple) {
  const int h = handle(u"Distance");
  int tuple[2] = {1, 3};
  VR cell{};
  // Search writes the tuple it finds back into its argument, so the following Next continues from
  // that tuple and reaches (2,1).
  ASSERT_EQ(rt().call("VelmoValueSearchW", h, tuple, &cell), 1);
  EXPECT_EQ(cell.d, 1.8);
  ASSERT_EQ(rt().call("VelmoValueNextW", h, tuple, &cell), 1);
  EXPECT_EQ(tuple[0], 2);
  EXPECT_EQ(tuple[1], 1);
  const int daily = handle(u"DailyDemand");
  int from[2] = {1, 16};
  // From (1,16) the first stored tuple is (2,15), which is written back into from.
  ASSERT_EQ(rt().call("VelmoValueSearchW", daily, from, &cell), 1);
  EXPECT_EQ(from[0], 2);
  EXPECT_EQ(from[1], 15);
  int last[2] = {3, 31};
  // (3,31) is the last stored tuple: searching at it finds it, and Next from there reports
  // EndOfValues.
  ASSERT_EQ(rt().call("VelmoValueSearchW", daily, last, &cell), 1);
  EXPECT_EQ(cell.d, 4.5);
  expectFailure(rt().call("VelmoValueNextW", daily, last, &cell), code::EndOfValues);
}

TEST_F(Transport, AssignMultiStopsAtTheFirstFailingEntry) {
  const int cost = handle(u"Cost");
  // The second entry, (1,9), is outside the domain. The message names entry 2, and only the first
  // entry is stored, leaving a cardinality of 1.
  const int tuples[6] = {1, 1, 1, 9, 2, 1};
  VR cells[3] = {};
  cells[0].d = 1;
  cells[1].d = 2;
  cells[2].d = 3;
  const std::u16string text =
      expectFailure(rt().call("VelmoValueAssignMultiW", cost, 3, tuples, static_cast<const VR*>(cells)), code::OutsideDomain);
  EXPECT_NE(utf8(text).find("entry 2"), std::string::npos) << utf8(text);
  EXPECT_EQ(card(cost), 1);
}

TEST_F(Transport, StringValuesFollowTheOutputRecordRule) {
  const int h = handle(u"PlantCity");
  char16_t small[2][4];
  VR cells[2];
  // Four units hold three characters and a terminator, so the strings are cut to "Sea" and "San",
  // while length still reports the full need of 12 and 14.
  for (int k = 0; k < 2; ++k) cells[k].s = SR{4, small[k]};
  int tuples[2];
  // n goes in as the number of cells and comes back as the number delivered.
  int n = 2;
  ASSERT_EQ(rt().call("VelmoValueNextMultiW", h, &n, tuples, cells), 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::u16string(small[0]), u"Sea");
  EXPECT_EQ(cells[0].s.length, 12);
  EXPECT_EQ(std::u16string(small[1]), u"San");
  EXPECT_EQ(cells[1].s.length, 14);
}

TEST_F(Transport, SpecialValuesConvertBothWays) {
  const double values[4] = {2.5, INFINITY, -INFINITY, NAN};
  for (int m = 0; m < 4; ++m) {
    int mapval = -1;
    ASSERT_EQ(rt().call("VelmoValueDoubleToMapval", values[m], &mapval), 1);
    // 2.5, +inf, -inf and NaN map to 0, 1, 2 and 3 in that order, so an ordinary value gives 0.
    EXPECT_EQ(mapval, m);
  }
  double x = 0;
  // Mapval 2 converts back to -inf; 9 is no mapval and is refused with BadArgument.
  ASSERT_EQ(rt().call("VelmoValueMapvalToDouble", 2, &x), 1);
  EXPECT_EQ(x, -INFINITY);
  expectFailure(rt().call("VelmoValueMapvalToDouble", 9, &x), code::BadArgument);
}

}  // namespace
}  // namespace standin_test
