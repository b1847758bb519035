// Procedures of the example: declarations, the four kinds of action,
// argument checks, runs kept as requests; the longest argument list.
#include <fstream>

#include "model.h"
#include "standin_test.h"

namespace standin_test {
namespace {

// A procedure handle plus its declared argument type codes, one per argument.
struct Procedure {
  int handle = 0;
  std::vector<int> types;
};

class Procedures : public Transport {
 protected:
  // Opens a handle by name. The slot after the count must still hold -1, with the count clamped so
  // a negative or too-large count still indexes inside the vector.
  Procedure procedure(const std::u16string& name) const {
    Procedure p;
    int count = -1;
    // One slot past the most a procedure declares, to see nothing is written beyond the count.
    std::vector<int> types(velmo_standin::kMaxArguments + 1, -1);
    EXPECT_EQ(rt().call("VelmoProcedureHandleCreateW", name.c_str(), &p.handle, &count, types.data()), 1)
        << rt().lastErrorText();
    EXPECT_EQ(types[size_t(std::clamp(count, 0, velmo_standin::kMaxArguments))], -1);
    // Keeps only the declared codes; a negative count gives none.
    p.types.assign(types.begin(), types.begin() + std::max(count, 0));
    return p;
  }
  // Passes one VR cell per declared argument. cells may be null when there are none.
  int run(const Procedure& p, VR* cells, int* result) const {
    return rt().call("VelmoProcedureRunW", p.handle, static_cast<const int*>(p.types.data()), cells, result);
  }
};

TEST_F(Procedures, DeclarationsGiveCountAndTypes) {
  // Codes combine the kind with flag bits: 0x10 on the string argument, and Optional on the last
  // double.
  EXPECT_EQ(procedure(u"RecordArguments").types, (std::vector<int>{arg_kind::Double, arg_kind::Int, arg_kind::String | 0x10,
                                                                   arg_kind::Double | arg_kind::Optional}));
  EXPECT_EQ(procedure(u"ScaleDemand").types, std::vector<int>{arg_kind::Double});
  EXPECT_TRUE(procedure(u"ComputeCost").types.empty());
  int h = -1, count = 0;
  // A non-procedure name fails and resets the handle to 0.
  expectFailure(rt().call("VelmoProcedureHandleCreateW", u"Supply", &h, &count, kNoInts), code::UnknownProcedure);
  EXPECT_EQ(h, 0);
}

TEST_F(Procedures, ComputeCostMultipliesFreightRateAndDistance) {
  int result = 0;
  ASSERT_EQ(run(procedure(u"ComputeCost"), nullptr, &result), 1) << rt().lastErrorText();
  // The result, 6, equals the number of Cost cells checked below (2 plants × 3 markets).
  EXPECT_EQ(result, 6);
  const int cost = handle(u"Cost"), distance = handle(u"Distance");
  for (int p = 1; p <= 2; ++p) {
    // Cost = 90 × Distance / 1000 for each plant and market pair.
    for (int m = 1; m <= 3; ++m) EXPECT_DOUBLE_EQ(number(cost, {p, m}), 90 * number(distance, {p, m}) / 1000);
  }
}

TEST_F(Procedures, ScaleDemandScalesByItsArgument) {
  VR factor{};
  factor.d = 2;
  int result = 0;
  ASSERT_EQ(run(procedure(u"ScaleDemand"), &factor, &result), 1);
  // With factor 2 the result is 3; Demand's entries 1 and 3 are checked after the scaling.
  EXPECT_EQ(result, 3);
  const int demand = handle(u"Demand");
  EXPECT_EQ(number(demand, {1}), 650);
  EXPECT_EQ(number(demand, {3}), 550);
}

TEST_F(Procedures, RecordArgumentsStoresItsArgumentsAndReturnsB) {
  const Procedure p = procedure(u"RecordArguments");
  const std::u16string c = u"Grüße";
  VR cells[4] = {};
  cells[0].d = 1.5;
  cells[1].i = 7;
  // The SR size counts the terminator: "Grüße" is 5 UTF-16 units, so 6.
  cells[2].s = SR{static_cast<int>(c.size()) + 1, const_cast<char16_t*>(c.c_str())};
  // The optional d is left out: a zero-filled cell.
  int result = 0;
  ASSERT_EQ(run(p, cells, &result), 1) << rt().lastErrorText();
  // The run's result is the value of the integer argument b.
  EXPECT_EQ(result, 7);
  EXPECT_EQ(number(handle(u"LastA"), {}), 1.5);
  VR b{};
  ASSERT_EQ(rt().call("VelmoValueRetrieveW", handle(u"LastB"), kNoInts, &b), 1);
  EXPECT_EQ(b.i, 7);
  char16_t text[16];
  VR cell{};
  cell.s = SR{16, text};
  ASSERT_EQ(rt().call("VelmoValueRetrieveW", handle(u"LastC"), kNoInts, &cell), 1);
  EXPECT_EQ(std::u16string(text), c);
  // A zero-filled optional cell leaves LastD empty rather than storing 0.
  EXPECT_EQ(card(handle(u"LastD")), 0);
  cells[3].d = 2.5;
  ASSERT_EQ(run(p, cells, &result), 1);
  EXPECT_EQ(number(handle(u"LastD"), {}), 2.5);
}

TEST_F(Procedures, FailuresCarryTheirCodeAndText) {
  int result = -1;
  // A failing action returns its own code, 900, and its text, and leaves result untouched.
  const std::u16string text = expectFailure(run(procedure(u"AlwaysFails"), nullptr, &result), 900);
  EXPECT_EQ(text, u"AlwaysFails: this procedure always fails");
  EXPECT_EQ(result, -1);
  Procedure p = procedure(u"RecordArguments");
  // A type code that differs from the declaration is refused.
  p.types[0] = 2;
  VR cells[4] = {};
  expectFailure(run(p, cells, &result), code::ArgumentMismatch);
  ASSERT_EQ(rt().call("VelmoProcedureHandleDelete", p.handle), 1);
  // After delete, the same handle number is no longer a procedure.
  expectFailure(run(p, cells, &result), code::InvalidProcedure);
}

TEST_F(Procedures, AsynchronousRunsKeepTheirOutcome) {
  VR factor{};
  factor.d = 0.5;
  const Procedure scale = procedure(u"ScaleDemand");
  int request = 0, runStatus = 0, result = 0;
  ASSERT_EQ(rt().call("VelmoProcedureAsyncRunCreateW", scale.handle, static_cast<const int*>(scale.types.data()), &factor,
                      &request), 1);
  // Each run is already finished on creation: status 3 with ScaleDemand's result.
  ASSERT_EQ(rt().call("VelmoProcedureAsyncRunStatus", request, &runStatus, &result), 1);
  EXPECT_EQ(runStatus, 3);
  EXPECT_EQ(result, 3);
  int failing = 0;
  ASSERT_EQ(rt().call("VelmoProcedureAsyncRunCreateW", procedure(u"AlwaysFails").handle, kNoInts,
                      static_cast<VR*>(nullptr), &failing), 1);
  ASSERT_EQ(rt().call("VelmoProcedureAsyncRunStatus", failing, &runStatus, &result), 1);
  // A failed run reports status 4, and its result is the failure code 900.
  EXPECT_EQ(runStatus, 4);
  EXPECT_EQ(result, 900);
  EXPECT_EQ(rt().call("VelmoProcedureAsyncRunDelete", request), 1);
  // A second delete of the same request fails.
  expectFailure(rt().call("VelmoProcedureAsyncRunDelete", request), code::InvalidRequest);
}

// A project with the procedure Wide of `count` arguments of every kind and
// flag, the last one optional; gives its path and the declared type codes.
std::pair<std::u16string, std::vector<int>> wideProcedureProject(int count) {
  const char* kinds[] = {"double", "integer", "string"};
  const int codes[] = {arg_kind::Double, arg_kind::Int, arg_kind::String};
  std::string arguments;
  std::vector<int> types;
  for (int k = 0; k < count; ++k) {
    // Flags cycle through 0x00..0x70. For example, k = 3 gives a double with flags 0x30.
    const int flags = (k % 8) << 4;
    const bool optional = k == count - 1;
    arguments += std::string(k ? ", " : "") + R"({"name": "a)" + std::to_string(k) + R"(", "type": ")" + kinds[k % 3] +
                 R"(", "flags": )" + std::to_string(flags) + (optional ? R"(, "optional": true})" : "}");
    types.push_back(codes[k % 3] | flags | (optional ? arg_kind::Optional : 0));
  }
  // One file per count, so the kMaxArguments and kMaxArguments + 1 projects don't overwrite each
  // other.
  const std::string path = ::testing::TempDir() + "standin_wide_" + std::to_string(count) + ".json";
  std::ofstream(path) << R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [)"
                      << R"({"name": "X", "type": "parameter"}, {"name": "Wide", "type": "procedure", "arguments": [)"
                      << arguments << R"(], "action": {"kind": "scale", "target": "X", "factor": 1}}]}})";
  return {std::u16string(path.begin(), path.end()), types};
}

TEST_F(Procedures, TheLongestArgumentListIsDeclaredWholeAndOneMoreIsRefused) {
  const auto [path, types] = wideProcedureProject(velmo_standin::kMaxArguments);
  int wide = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", path.c_str(), &wide), 1) << rt().lastErrorText();
  // The opened project is current, so the by-name lookup finds Wide in it.
  EXPECT_EQ(procedure(u"Wide").types, types);
  EXPECT_EQ(rt().call("VelmoProjectClose", wide, 0), 1);
  const std::u16string text =
      expectFailure(rt().call("VelmoProjectOpenW", wideProcedureProject(velmo_standin::kMaxArguments + 1).first.c_str(),
                              &wide),
                    code::ProjectInvalid);
  // The refusal states the limit in its text.
  EXPECT_NE(utf8(text).find("at most " + std::to_string(velmo_standin::kMaxArguments) + " arguments"), std::string::npos)
      << utf8(text);
}

TEST_F(Procedures, ARunClearsAPendingInterrupt) {
  // A pending interrupt is cleared by any completed run, not left for the next one.
  ASSERT_EQ(rt().call("VelmoExecutionInterrupt"), 1);
  EXPECT_EQ(rt().call("VelmoInterruptPending"), 1);
  int result = 0;
  ASSERT_EQ(run(procedure(u"ComputeCost"), nullptr, &result), 1);
  EXPECT_EQ(rt().call("VelmoInterruptPending"), 0);
}

}  // namespace
}  // namespace standin_test
