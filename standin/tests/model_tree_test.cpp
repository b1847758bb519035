// The model editor: the walk primitives, names, types and node attributes.
#include "standin_test.h"

namespace standin_test {
namespace {

// Reads the name into a recorded UTF-16 buffer. relativeTo 0 gives the name as seen from the top,
// library prefix included.
std::u16string relativeName(const Runtime& rt, int node, int relativeTo = 0) {
  return rt.record([&](SR* r) { return rt.call("VelmoMeRelativeNameW", node, relativeTo, r); }).first;
}

// Pre-order depth-first walk: the node itself, then each child in First/Next order until Next
// yields 0. Every call must return 1.
void walk(const Runtime& rt, int node, std::vector<std::pair<std::u16string, int>>& out) {
  int type = 0;
  EXPECT_EQ(rt.call("VelmoMeType", node, &type), 1);
  out.emplace_back(relativeName(rt, node), type);
  int child = 0;
  EXPECT_EQ(rt.call("VelmoMeFirst", node, &child), 1);
  while (child != 0) {
    walk(rt, child, out);
    EXPECT_EQ(rt.call("VelmoMeNext", child, &child), 1);
  }
}

// Begin and End positions answer with marker 0, while positions 0 and 1 open the model and the
// library. Library nodes come out with the "tl::" prefix.
TEST_F(Transport, WalkVisitsTheExampleTreeInOrder) {
  int marker = -1;
  ASSERT_EQ(rt().call("VelmoMeOpenRoot", walk_position::Begin, &marker), 1);
  EXPECT_EQ(marker, 0);
  int roots = 0;
  ASSERT_EQ(rt().call("VelmoMeRootCount", &roots), 1);
  ASSERT_EQ(roots, 2);
  std::vector<std::pair<std::u16string, int>> visited;
  for (int i = 0; i < roots; ++i) {
    int root = 0;
    ASSERT_EQ(rt().call("VelmoMeOpenRoot", i, &root), 1);
    walk(rt(), root, visited);
  }
  ASSERT_EQ(rt().call("VelmoMeOpenRoot", walk_position::End, &marker), 1);
  EXPECT_EQ(marker, 0);
  const std::vector<std::pair<std::u16string, int>> expected = {
      {u"Transport", node_type::Model}, {u"Sets", node_type::Section}, {u"Plants", node_type::Set},
      {u"p", node_type::Index}, {u"Markets", node_type::Set}, {u"m", node_type::Index},
      {u"BigMarkets", node_type::Set}, {u"Days", node_type::Set}, {u"d", node_type::Index},
      {u"Data", node_type::Section}, {u"Supply", node_type::Parameter}, {u"Demand", node_type::Parameter},
      {u"Distance", node_type::Parameter}, {u"FreightRate", node_type::Parameter}, {u"Cost", node_type::Parameter},
      {u"Trucks", node_type::Parameter}, {u"IsOpen", node_type::Parameter}, {u"Shipment", node_type::Variable},
      {u"BestMarket", node_type::ElementParameter}, {u"PlantCity", node_type::StringParameter},
      {u"DailyDemand", node_type::Parameter}, {u"PeakDay", node_type::ElementParameter},
      {u"LastA", node_type::Parameter}, {u"LastB", node_type::Parameter}, {u"LastC", node_type::StringParameter},
      {u"LastD", node_type::Parameter}, {u"Procedures", node_type::Section}, {u"ComputeCost", node_type::Procedure},
      {u"ScaleDemand", node_type::Procedure}, {u"RecordArguments", node_type::Procedure},
      {u"AlwaysFails", node_type::Procedure}, {u"TransportLibrary", node_type::Library},
      {u"tl::Regions", node_type::Set}, {u"tl::r", node_type::Index}, {u"tl::RegionShare", node_type::Parameter}};
  EXPECT_EQ(visited, expected);
}

// NameW gives the bare name. The prefix is dropped only when asking from inside the same library
// (tl::Regions), not from the main model (Supply).
TEST_F(Transport, NamesAreRelativeToTheAskingRoot) {
  const int r = node(u"tl::r");
  EXPECT_EQ(rt().record([&](SR* rec) { return rt().call("VelmoMeNameW", r, rec); }).first, u"r");
  EXPECT_EQ(relativeName(rt(), r), u"tl::r");
  EXPECT_EQ(relativeName(rt(), r, node(u"tl::Regions")), u"r");
  EXPECT_EQ(relativeName(rt(), r, node(u"Supply")), u"tl::r");
  int parent = 0;
  // An index's parent is the set it belongs to.
  EXPECT_EQ(rt().call("VelmoMeParent", r, &parent), 1);
  EXPECT_EQ(parent, node(u"tl::Regions"));
}

TEST_F(Transport, InvalidNodesAndRootsFail) {
  int out = 0;
  // The same unknown node number gets a different code from each entry.
  expectFailure(rt().call("VelmoMeType", 987654, &out), code::NodeTypeUnknown);
  expectFailure(rt().call("VelmoMeFirst", 987654, &out), code::UnknownNode);
  // Only positions 0 and 1 exist here, since the count is 2.
  expectFailure(rt().call("VelmoMeOpenRoot", 2, &out), code::BadRootPosition);
  expectFailure(rt().call("VelmoMeOpenNodeW", u"Nowhere", 0, &out), code::UnknownNodeName);
  // NodeExistsW succeeds for an unknown name and reports the answer through out instead of
  // failing.
  EXPECT_EQ(rt().call("VelmoMeNodeExistsW", u"Nowhere", 0, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(rt().call("VelmoMeNodeExistsW", u"tl::RegionShare", 0, &out), 1);
  EXPECT_EQ(out, 1);
}

TEST_F(Transport, TypeNamesTranslateBothWays) {
  // Each type must round-trip: code to UTF-16 name, and that name as UTF-8 back to the code.
  for (const auto& [type, name] : std::vector<std::pair<int, std::u16string>>{
           {node_type::Set, u"Set"}, {node_type::Index, u"Index"}, {node_type::Parameter, u"Parameter"},
           {node_type::ElementParameter, u"ElementParameter"}, {node_type::StringParameter, u"StringParameter"},
           {node_type::Variable, u"Variable"}, {node_type::Procedure, u"Procedure"}, {node_type::Model, u"Model"},
           {node_type::Library, u"Library"}, {node_type::Section, u"Section"}}) {
    EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoMeTypeNameW", type, r); }).first, name);
    EXPECT_EQ(rt().call("VelmoMeTypeFromName", utf8(name).c_str()), type);
  }
  // The unknown type 77 fails with its code even with a buffer too small for any name.
  char16_t buffer[4];
  SR r{4, buffer};
  expectFailure(rt().call("VelmoMeTypeNameW", 77, &r), code::UnknownNodeType);
  EXPECT_EQ(rt().call("VelmoMeTypeFromVelmoType", uint16_t(ident_type::Index)), node_type::Index);
  // A subset is reported as a plain set.
  EXPECT_EQ(rt().call("VelmoMeTypeFromVelmoType", uint16_t(ident_type::Subset)), node_type::Set);
}

TEST_F(Transport, NodeTypesListTheirAttributes) {
  int codes[8] = {};
  int count = 0;
  // Index nodes list exactly Text, Comment and Range, in that order.
  ASSERT_EQ(rt().call("VelmoMeAttributes", node_type::Index, codes, 8, &count), 1);
  EXPECT_EQ(std::vector<int>(codes, codes + count), (std::vector<int>{attr::Text, attr::Comment, attr::Range}));
  // With room for only 2 codes, the count reported is 2.
  ASSERT_EQ(rt().call("VelmoMeAttributes", node_type::Parameter, codes, 2, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoMeAttributeNameW", attr::Range, r); }).first, u"Range");
  // Lower-case "range" still maps to Range.
  EXPECT_EQ(rt().call("VelmoMeAttrFromName", "range"), attr::Range);
  // An unmapped attribute number gives 0 rather than a failure.
  EXPECT_EQ(rt().call("VelmoMeAttrFromVelmoAttr", uint16_t(99)), 0);
}

// One expected attribute text: node name, attribute code and the exact UTF-16 text.
struct AttributeCase {
  const char16_t* node;
  int attribute;
  const char16_t* text;
};

TEST_F(Transport, AttributesDescribeTheDeclarations) {
  // Index domains are comma-joined without spaces, and unset attributes read as empty text. Names
  // in the library keep their prefix.
  const std::vector<AttributeCase> cases = {
      {u"p", attr::Range, u"Plants"}, {u"Supply", attr::IndexDomain, u"p"}, {u"Distance", attr::IndexDomain, u"p,m"},
      {u"BigMarkets", attr::SubsetOf, u"Markets"}, {u"Markets", attr::SubsetOf, u""}, {u"Plants", attr::Index, u"p"},
      {u"Days", attr::CalendarBegin, u"2024-01-01"}, {u"Days", attr::TimeUnit, u"day"},
      {u"Plants", attr::TimeUnit, u""}, {u"BestMarket", attr::Range, u"Markets"}, {u"BestMarket", attr::Default, u""},
      {u"Trucks", attr::Default, u"0"}, {u"RecordArguments", attr::Arguments, u"a,b,c,d"},
      {u"RecordArguments", attr::Action, u"store"}, {u"TransportLibrary", attr::Prefix, u"tl"},
      {u"tl::RegionShare", attr::IndexDomain, u"tl::r"}, {u"Supply", attr::Unit, u"cases"},
      {u"Supply", attr::Text, u"Capacity of each plant"}};
  for (const AttributeCase& c : cases) {
    const int n = node(c.node);
    EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoMeGetAttributeW", n, c.attribute, r); }).first,
              std::u16string(c.text))
        << utf8(c.node) << " " << c.attribute;
  }
}

TEST_F(Transport, AttributeWritesKeepTextAndRefuseTheDeclaration) {
  const int supply = node(u"Supply");
  const std::u16string text(600, u'x');
  // Comment accepts 600 characters of text.
  ASSERT_EQ(rt().call("VelmoMeSetAttributeW", supply, attr::Comment, text.c_str()), 1);
  // Cut to the room given, the full length reported, the call still a success.
  const auto [cut, length] = rt().record([&](SR* r) { return rt().call("VelmoMeGetAttributeW", supply, attr::Comment, r); }, 512);
  // With 512 units of room, 511 characters plus the terminator fit, and the reported length 601
  // counts the terminator.
  EXPECT_EQ(cut, text.substr(0, 511));
  EXPECT_EQ(length, 601);
  // Asking again with exactly the reported length returns the whole text.
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoMeGetAttributeW", supply, attr::Comment, r); }, length).first, text);
  // IndexDomain is part of the declaration: read-only. Range does not belong to a parameter at
  // all.
  expectFailure(rt().call("VelmoMeSetAttributeW", supply, attr::IndexDomain, u"p,m"), code::AttributeReadOnly);
  expectFailure(rt().call("VelmoMeSetAttributeW", supply, attr::Range, u"Plants"), code::AttributeNotOfType);
  expectFailure(rt().call("VelmoMeSetAttributeW", supply, 99, u""), code::UnknownAttribute);
}

TEST_F(Transport, RenamedNodesAreFoundByTheirNewName) {
  const int supply = node(u"Supply");
  // The data stays with the node: Capacity still has Supply's 2 values.
  ASSERT_EQ(rt().call("VelmoMeNodeRenameW", supply, u"Capacity"), 1) << rt().lastErrorText();
  EXPECT_EQ(card(handle(u"Capacity")), 2);
  int h = 0;
  // The old name no longer resolves for identifier handles.
  expectFailure(rt().call("VelmoIdentifierHandleCreateW", u"Supply", kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownIdentifier);
  // Renaming onto an existing name is refused.
  expectFailure(rt().call("VelmoMeNodeRenameW", supply, u"Demand"), code::DuplicateName);
  EXPECT_EQ(relativeName(rt(), supply), u"Capacity");
}

TEST_F(Transport, OperationsWithoutModelEditingSupportSayWhichEntryRefused) {
  int out = 0;
  // The refusal's text must name the entry that refused.
  const std::u16string text = expectFailure(rt().call("VelmoMeCreateNodeW", u"X", node_type::Parameter, 0, 0, &out), code::NotSupported);
  EXPECT_NE(utf8(text).find("VelmoMeCreateNodeW"), std::string::npos);
  ASSERT_EQ(rt().call("VelmoMeIsRunnable", node(u"ComputeCost"), &out), 1);
  EXPECT_EQ(out, 1);
  int types[16];
  // A set only admits Index children.
  ASSERT_EQ(rt().call("VelmoMeAllowedChildTypes", node(u"Plants"), types, 16, &out), 1);
  EXPECT_EQ(std::vector<int>(types, types + out), std::vector<int>{node_type::Index});
}

}  // namespace
}  // namespace standin_test
