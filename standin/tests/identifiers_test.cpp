// Identifier handles: attributes, domains, slicing, element ranges,
// emptying and data versions.
#include <fstream>

#include "standin_test.h"

namespace standin_test {
namespace {

// The name as the runtime reports it, read into a string record through Runtime::record, whose
// first member is the text.
std::u16string handleName(const Runtime& rt, int h) {
  return rt.record([&](SR* r) { return rt.call("VelmoAttributeNameW", h, r); }).first;
}

// Expected attributes of one identifier: type, storage, full dimension and value count.
struct Declared {
  const char16_t* name;
  int type, storage, dimension, card;
};

TEST_F(Transport, HandlesReportTypeStorageDimensionAndCount) {
  // Sets and indices report Int storage. Cost, Shipment and LastC hold no values (card 0), while
  // the scalars FreightRate, BestMarket and PeakDay hold one each. tl::RegionShare is reached by
  // its qualified name and reports that name back.
  const std::vector<Declared> cases = {
      {u"Plants", ident_type::RootSet, storage::Int, 1, 2},
      {u"BigMarkets", ident_type::Subset, storage::Int, 1, 2},
      {u"p", ident_type::Index, storage::Int, 1, 2},
      {u"Days", ident_type::RootSet, storage::Int, 1, 31},
      {u"Supply", ident_type::Parameter, storage::Double, 1, 2},
      {u"Distance", ident_type::Parameter, storage::Double, 2, 6},
      {u"FreightRate", ident_type::Parameter, storage::Double, 0, 1},
      {u"Cost", ident_type::Parameter, storage::Double, 2, 0},
      {u"Trucks", ident_type::Parameter, storage::Int, 1, 2},
      {u"IsOpen", ident_type::Parameter, storage::Bool, 1, 2},
      {u"Shipment", ident_type::Variable, storage::Double, 2, 0},
      {u"BestMarket", ident_type::ElementParameter, storage::Int, 0, 1},
      {u"PeakDay", ident_type::ElementParameter, storage::Int, 0, 1},
      {u"PlantCity", ident_type::StringParameter, storage::String, 1, 2},
      {u"DailyDemand", ident_type::Parameter, storage::Double, 2, 4},
      {u"LastC", ident_type::StringParameter, storage::String, 0, 0},
      {u"tl::RegionShare", ident_type::Parameter, storage::Double, 1, 2}};
  for (const Declared& c : cases) {
    const int h = handle(c.name);
    int type = 0, storage = 0, full = -1, sliced = -1;
    EXPECT_EQ(rt().call("VelmoAttributeType", h, &type), 1);
    EXPECT_EQ(rt().call("VelmoAttributeStorage", h, &storage), 1);
    EXPECT_EQ(rt().call("VelmoAttributeDimension", h, &full, &sliced), 1);
    EXPECT_EQ(type, c.type) << utf8(c.name);
    EXPECT_EQ(storage, c.storage) << utf8(c.name);
    EXPECT_EQ(full, c.dimension) << utf8(c.name);
    // No slicing is given, so the sliced dimension equals the full one.
    EXPECT_EQ(sliced, c.dimension) << utf8(c.name);
    EXPECT_EQ(card(h), c.card) << utf8(c.name);
    EXPECT_EQ(handleName(rt(), h), c.name);
  }
}

TEST_F(Transport, HandlesAreDistinctAndDieOnce) {
  // Two handles to one identifier are different handles with their own flags, and deleting one
  // leaves the other working.
  const int a = handle(u"Supply");
  const int b = handle(u"Supply");
  EXPECT_NE(a, b);
  int flags = 0;
  EXPECT_EQ(rt().call("VelmoAttributeFlagsSet", a, DefaultHandleFlags | ExtraHandleFlag), 1);
  EXPECT_EQ(rt().call("VelmoAttributeFlagsGet", a, &flags), 1);
  EXPECT_EQ(flags, DefaultHandleFlags | ExtraHandleFlag);
  EXPECT_EQ(rt().call("VelmoIdentifierHandleDelete", a), 1);
  // Once deleted, the handle number is refused by every entry, deletion included.
  expectFailure(rt().call("VelmoIdentifierHandleDelete", a), code::InvalidHandle);
  expectFailure(rt().call("VelmoAttributeFlagsGet", a, &flags), code::InvalidHandle);
  EXPECT_EQ(card(b), 2);
}

// Handles made and deleted in a long run, as a program that builds and drops
// its API objects makes them, leave no record behind; numbers still grow and
// a deleted one stays invalid.
TEST_F(Transport, DeletedHandlesLeaveNoRecordAndTheirNumbersAreNotReused) {
  // StandinHandleRecords counts the live handle records; the loop below must end with only the
  // record for first added.
  const int records = rt().call("StandinHandleRecords");
  const int first = handle(u"Distance");
  int last = first;
  for (int cycle = 0; cycle < 100000; ++cycle) {
    const int h = handle(u"Distance");
    int domains[2] = {};
    int procedure = 0, count = 0;
    int types[4] = {};
    ASSERT_EQ(rt().call("VelmoAttributeRootDomain", h, domains), 1);
    ASSERT_EQ(rt().call("VelmoProcedureHandleCreateW", u"ScaleDemand", &procedure, &count, types), 1);
    // Each handle made here (the identifier's, then the two root-domain ones, then the procedure
    // handle) gets a number above all earlier ones, so numbers rise across cycles even though
    // every handle is deleted.
    for (const int made : {h, domains[0], domains[1]}) {
      ASSERT_GT(made, last);
      last = made;
      ASSERT_EQ(rt().call("VelmoIdentifierHandleDelete", made), 1);
    }
    ASSERT_GT(procedure, last);
    last = procedure;
    ASSERT_EQ(rt().call("VelmoProcedureHandleDelete", procedure), 1);
  }
  // 100000 cycles of four handles each leave a single record, the one for first.
  EXPECT_EQ(rt().call("StandinHandleRecords"), records + 1);
  EXPECT_EQ(rt().call("VelmoIdentifierHandleDelete", first), 1);
  EXPECT_EQ(rt().call("StandinHandleRecords"), records);
  int flags = 0;
  expectFailure(rt().call("VelmoAttributeFlagsGet", first, &flags), code::InvalidHandle);
  // last is the final procedure handle, and its number stays invalid after deletion.
  expectFailure(rt().call("VelmoAttributeFlagsGet", last, &flags), code::InvalidHandle);
}

TEST_F(Transport, NamesWithoutDataAreRefused) {
  int h = -1;
  // Unknown names give UnknownIdentifier, while names that exist but hold no data give NoData; in
  // either case the handle out-value is set to 0.
  for (const auto& [name, code] : std::vector<std::pair<std::u16string, int>>{
           {u"Nothing", code::UnknownIdentifier}, {u"Data", code::NoData}, {u"ComputeCost", code::NoData},
           {u"Transport", code::NoData}, {u"Regions", code::UnknownIdentifier}}) {
    expectFailure(rt().call("VelmoIdentifierHandleCreateW", name.c_str(), kNoInts, kNoInts, DefaultHandleFlags, &h), code);
    EXPECT_EQ(h, 0);
  }
}

TEST_F(Transport, AnIndexWithAnEmptyRangeHasNoData) {
  const std::string path = ::testing::TempDir() + "standin_empty_index.json";
  // A project whose only node is an index with no range declared.
  std::ofstream(path) << R"({"format": "velmo-standin-project/1",
    "model": {"name": "M", "nodes": [{"name": "k", "type": "index"}]}})";
  int other = 0;
  // Opened beside the current project; other receives its number for the close at the end.
  ASSERT_EQ(rt().call("VelmoProjectOpenW", std::u16string(path.begin(), path.end()).c_str(), &other), 1);
  // Attribute 60 of the index comes back as empty text, and the index then has no data for a
  // handle.
  const auto range = rt().record([&](SR* r) { return rt().call("VelmoMeGetAttributeW", node(u"k"), 60, r); });
  EXPECT_EQ(range.first, u"");
  int h = 0;
  expectFailure(rt().call("VelmoIdentifierHandleCreateW", u"k", kNoInts, kNoInts, DefaultHandleFlags, &h), code::NoData);
  EXPECT_EQ(rt().call("VelmoProjectClose", other, 0), 1);
}

TEST_F(Transport, DomainsHandOutNewHandlesOfIndicesRootSetsAndCallSets) {
  const int bigMarkets = handle(u"BigMarkets");
  // Restricts the first position to BigMarkets, while 0 keeps the declared domain in the second
  // position, as the call domain below shows.
  const int domain[2] = {bigMarkets, 0};
  const int h = handle(u"DailyDemand", domain);
  // Calls one domain entry and names each of the two handles it hands out, deleting each one so no
  // record is left.
  const auto names = [&](const char* entry) {
    int handles[32] = {};
    EXPECT_EQ(rt().call(entry, h, handles), 1) << entry;
    std::vector<std::u16string> out;
    for (int k = 0; k < 2; ++k) {
      out.push_back(handleName(rt(), handles[k]));
      EXPECT_EQ(rt().call("VelmoIdentifierHandleDelete", handles[k]), 1);
    }
    return out;
  };
  EXPECT_EQ(names("VelmoAttributeDeclarationDomain"), (std::vector<std::u16string>{u"m", u"d"}));
  EXPECT_EQ(names("VelmoAttributeRootDomain"), (std::vector<std::u16string>{u"Markets", u"Days"}));
  EXPECT_EQ(names("VelmoAttributeCallDomain"), (std::vector<std::u16string>{u"BigMarkets", u"Days"}));
  // The handle sees only the tuples within its call domain.
  EXPECT_EQ(card(h), 3);
  const int topeka[2] = {3, 31};
  VR cell{};
  // Element 3 (Topeka) lies outside BigMarkets, so reading it through this handle fails.
  expectFailure(rt().call("VelmoValueRetrieveW", h, topeka, &cell), code::OutsideDomain);
  // A set has dimension 1 over its root set.
  int handles[32] = {};
  // The declaration domain of a set handle is its root set, so BigMarkets gives Markets.
  ASSERT_EQ(rt().call("VelmoAttributeDeclarationDomain", bigMarkets, handles), 1);
  EXPECT_EQ(handleName(rt(), handles[0]), u"Markets");
}

TEST_F(Transport, SlicedHandlesCarryTheFreePositionsOnly) {
  const int slicing[2] = {1, 0};  // Seattle
  const int h = handle(u"Distance", nullptr, slicing);
  int full = 0, sliced = 0;
  ASSERT_EQ(rt().call("VelmoAttributeDimension", h, &full, &sliced), 1);
  EXPECT_EQ(full, 2);
  EXPECT_EQ(sliced, 1);
  int given[32] = {-1, -1, -1};
  ASSERT_EQ(rt().call("VelmoAttributeSlicing", h, given), 1);
  EXPECT_EQ(given[0], 1);
  EXPECT_EQ(given[1], 0);
  // The tuples carry only the free position, which has three elements; cells[1] is the value at
  // element 2 of that position.
  const auto [tuples, cells] = readAll(h, 1);
  EXPECT_EQ(tuples, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[1].d, 1.7);
  // Writing {3} through the slice writes Distance at (1, 3) of the full identifier.
  assign(h, {3}, 9);
  EXPECT_EQ(number(handle(u"Distance"), {1, 3}), 9);
  const int outside[2] = {7, 0};
  int bad = 0;
  // A slicing element outside the first position's set is refused when the handle is created.
  expectFailure(rt().call("VelmoIdentifierHandleCreateW", u"Distance", kNoInts, outside, DefaultHandleFlags, &bad), code::OutsideDomain);
}

TEST_F(Transport, ElementParametersHandOutTheirRangeAndSubsetsTheirSuperset) {
  int range = 0;
  ASSERT_EQ(rt().call("VelmoAttributeElementRange", handle(u"BestMarket"), &range), 1);
  EXPECT_EQ(handleName(rt(), range), u"Markets");
  // Supply has no element range, and the out-value is set to 0.
  expectFailure(rt().call("VelmoAttributeElementRange", handle(u"Supply"), &range), code::NoElementRange);
  EXPECT_EQ(range, 0);
  int superset = 0;
  ASSERT_EQ(rt().call("VelmoAttributeSubsetOf", handle(u"BigMarkets"), &superset), 1);
  EXPECT_EQ(handleName(rt(), superset), u"Markets");
  // Markets is a root set, so it has no superset.
  expectFailure(rt().call("VelmoAttributeSubsetOf", handle(u"Markets"), &superset), code::WrongIdentifier);
}

TEST_F(Transport, DefaultsComeAsNumberOrText) {
  VR cell{};
  cell.d = -1;
  ASSERT_EQ(rt().call("VelmoAttributeDefaultW", handle(u"Supply"), &cell), 1);
  EXPECT_EQ(cell.d, 0.0);
  // The caller gives the buffer and its room in units. An empty default writes only the terminator
  // and reports length 1, so the length counts the NUL.
  char16_t buffer[8] = {u'x'};
  cell.s = SR{8, buffer};
  ASSERT_EQ(rt().call("VelmoAttributeDefaultW", handle(u"PlantCity"), &cell), 1);
  EXPECT_EQ(cell.s.length, 1);
  EXPECT_EQ(buffer[0], u'\0');
}

TEST_F(Transport, EmptyingARootSetDropsEverythingThatUsedItsElements) {
  const int demand = handle(u"Demand"), distance = handle(u"Distance"), best = handle(u"BestMarket");
  const int supply = handle(u"Supply"), markets = handle(u"Markets"), big = handle(u"BigMarkets");
  int before = 0, after = 0, supplyBefore = 0, supplyAfter = 0;
  // Versions are taken beforehand of one identifier that loses data and one that keeps it.
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", demand, &before), 1);
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", supply, &supplyBefore), 1);
  ASSERT_EQ(rt().call("VelmoIdentifierEmpty", markets), 1);
  // Emptying Markets clears its subset and every identifier with a position or value in Markets.
  // Supply keeps its 2 values and its version.
  for (int h : {markets, big, demand, distance, best, handle(u"DailyDemand")}) EXPECT_EQ(card(h), 0);
  EXPECT_EQ(card(supply), 2);
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", demand, &after), 1);
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", supply, &supplyAfter), 1);
  EXPECT_GT(after, before);
  EXPECT_EQ(supplyAfter, supplyBefore);
  // Element numbers are not reused.
  int e = 0;
  ASSERT_EQ(rt().call("VelmoSetAddElementW", markets, u"Boston", &e), 1);
  // Markets is empty, yet Boston still gets 4, because numbers 1 to 3 were used before.
  EXPECT_EQ(e, 4);
}

TEST_F(Transport, EmptyingAParameterKeepsItsSetsAndGrowsItsVersion) {
  const int h = handle(u"Distance");
  int before = 0, after = 0;
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", h, &before), 1);
  // Emptying a parameter clears only its values, so Markets keeps its 3 elements.
  ASSERT_EQ(rt().call("VelmoIdentifierEmpty", h), 1);
  ASSERT_EQ(rt().call("VelmoIdentifierDataVersion", h, &after), 1);
  EXPECT_GT(after, before);
  EXPECT_EQ(card(h), 0);
  EXPECT_EQ(card(handle(u"Markets")), 3);
  // An index cannot be emptied, and Days is refused with FixedElements.
  expectFailure(rt().call("VelmoIdentifierEmpty", handle(u"p")), code::WrongIdentifier);
  expectFailure(rt().call("VelmoIdentifierEmpty", handle(u"Days")), code::FixedElements);
}

}  // namespace
}  // namespace standin_test
