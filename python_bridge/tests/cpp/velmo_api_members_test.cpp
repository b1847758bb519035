// The one-call members of VelmoAPI that Python does not reach, on a VelmoAPI
// made in an embedded interpreter over the stand-in runtime and the example
// project: what each answers for good arguments, and that a refusal of the
// runtime raises VelmoException with the runtime's code and text.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "embedded_interpreter.h"

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "velmo_api.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_test_support/case_names.h"

namespace py = pybind11;
using velmo_bridge::VelmoAPI;
using velmo_bridge::VelmoException;
using namespace velmoifc_2_21::runtime_codes;

namespace {

// A number the runtime never gave to a handle or a node.
constexpr int32_t kBadHandle = 4711;
// The same number as kBadHandle, yet the cases expect different refusals: 121 when a member takes
// it as a handle, 201 when nodeName takes it as a node.
constexpr int32_t kBadNode = 4711;

// Widens byte for unit without decoding, so only ASCII text, which is all these cases pass, keeps
// its meaning.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Narrows unit for byte, dropping each unit's high byte, so it suits only the ASCII names and
// messages compared here.
std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Comma-separated, with no spaces and no trailing comma; for example {1,2,20,21} gives
// "1,2,20,21", and an empty vector gives "".
std::string joined(const std::vector<int32_t>& numbers) {
  std::string out;
  for (int32_t n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// A value read with its tuple: the tuple's leading entries, and how many of
// the rest are zero (all of them: the tuple is zero-filled before the call).
std::string shown(double value, const VelmoAPI::TupleValue& next) {
  // Only trailing zeros are cut; a zero between nonzero entries stays. Example: a 32-entry tuple
  // (1,2,0,…,0) with value 1.7 gives "1.7 at (1,2) and 30 zeros".
  size_t used = next.tuple.size();
  while (used > 0 && next.tuple[used - 1] == 0) --used;
  std::ostringstream out;
  out << value << " at (" << joined({next.tuple.begin(), next.tuple.begin() + used}) << ") and "
      << next.tuple.size() - used << " zeros";
  return out.str();
}

// Handles of the project's identifiers, made for each case and deleted after.
struct Handles {
  // Zero until SetUp fills it; TearDown skips a handle still at zero, so a create that never ran
  // leaves nothing to delete.
  int32_t supply = 0;
  int32_t trucks = 0;
  int32_t distance = 0;
  int32_t markets = 0;
  int32_t bigMarkets = 0;
};

// One row of the table: the call to make, and the text and code it must end with.
struct Case {
  const char* name;
  std::function<std::string(VelmoAPI&, const Handles&)> call;
  // The result as shown, or the message of the VelmoException raised.
  std::string outcome;
  // Refusal messages carry their code in the text as well, so a refused case is checked twice:
  // once by the message, once by this field.
  int32_t code = 0;  // of the VelmoException; 0: none is raised
};

// Lets gtest print a Case by its name instead of dumping its bytes, std::function included.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Each case gets a new VelmoAPI with new handles, so a value read in one case never moves the
// reading position of another; the Supply cases depend on starting at its first value.
class VelmoApiMember : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // The project path is widened because the constructor takes UTF-16.
    api = std::make_unique<VelmoAPI>(STANDIN_DIR_314, wide(TRANSPORT_PROJECT), py::none(), false);
    // Pairs each name with the field that receives its handle, so adding an identifier means one
    // entry here and one field in Handles.
    for (auto [name, handle] : {std::pair{u"Supply", &handles.supply}, {u"Trucks", &handles.trucks},
                                {u"Distance", &handles.distance}, {u"Markets", &handles.markets},
                                {u"BigMarkets", &handles.bigMarkets}}) {
      *handle = api->create_identifier(name);
    }
  }
  // Handles are deleted through the API, so this must run before api.reset(); a case that made its
  // own handle deletes it itself.
  void TearDown() override {
    for (int32_t handle : {handles.supply, handles.trucks, handles.distance, handles.markets, handles.bigMarkets}) {
      if (handle != 0) api->deleteIdentifierHandle(handle);
    }
    api.reset();
  }

  std::unique_ptr<VelmoAPI> api;
  Handles handles;
};

// A single body serves every case: a returned text and a caught VelmoException are compared the
// same way. Any other exception escapes the try and fails the case through gtest.
TEST_P(VelmoApiMember, AnswersOrRaisesTheRuntimesRefusal) {
  const Case& c = GetParam();
  std::string outcome;
  int32_t code = 0;
  try {
    // The lambda gets the fixture's handles read-only; a case that needs another handle creates
    // and deletes it inside the lambda.
    outcome = c.call(*api, handles);
  } catch (const VelmoException& e) {
    outcome = e.what();
    code = e.error_code;
  }
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(code, c.code);
}

// Instantiates AnswersOrRaisesTheRuntimesRefusal once for each Case below.
INSTANTIATE_TEST_SUITE_P(
    OnTheExampleProject, VelmoApiMember,
    ::testing::Values(
        Case{"HandleName", [](VelmoAPI& a, const Handles& h) { return narrow(a.handleName(h.bigMarkets)); },
             "BigMarkets"},
        Case{"HandleNameOfALibraryIdentifier",
             [](VelmoAPI& a, const Handles&) {
               // A library identifier is not among the fixture's handles, so this case makes its
               // own. Its name comes back with the tl:: prefix, unlike the name of a library node.
               const int32_t share = a.create_identifier(u"tl::RegionShare");
               const std::string name = narrow(a.handleName(share));
               a.deleteIdentifierHandle(share);
               return name;
             },
             "tl::RegionShare"},
        Case{"HandleNameOfABadHandle", [](VelmoAPI& a, const Handles&) { return narrow(a.handleName(kBadHandle)); },
             "Error code: 121, message: Invalid identifier handle 4711", 121},

        Case{"OpenNodeAndNodeName",
             [](VelmoAPI& a, const Handles&) { return narrow(a.nodeName(a.openNode(0, u"Distance"))); }, "Distance"},
        // A library node's own name lacks the prefix it is opened by.
        Case{"NodeNameOfALibraryNode",
             [](VelmoAPI& a, const Handles&) { return narrow(a.nodeName(a.openNode(0, u"tl::Regions"))); },
             "Regions"},
        Case{"OpenNodeOfAnUnknownName",
             [](VelmoAPI& a, const Handles&) { return std::to_string(a.openNode(0, u"Foo")); },
             "Error code: 205, message: Unknown node 'Foo'", 205},
        Case{"NodeNameOfABadNode", [](VelmoAPI& a, const Handles&) { return narrow(a.nodeName(kBadNode)); },
             "Error code: 201, message: Unknown node 4711", 201},

        Case{"NodeTypeName",
             [](VelmoAPI& a, const Handles&) { return narrow(a.nodeTypeName(MeNodeType::ElementValued)); },
             "ElementParameter"},
        Case{"NodeTypeNameOfAnUnknownType", [](VelmoAPI& a, const Handles&) { return narrow(a.nodeTypeName(77)); },
             "Error code: 206, message: Unknown node type 77", 206},

        Case{"NodeAttributesOfASet",
             [](VelmoAPI& a, const Handles&) { return joined(a.nodeAttributes(MeNodeType::Set)); },
             "1,2,10,11,12,13,14"},
        Case{"NodeAttributesOfAProcedure",
             [](VelmoAPI& a, const Handles&) { return joined(a.nodeAttributes(MeNodeType::Procedure)); }, "1,2,20,21"},
        Case{"NodeAttributesOfAnUnknownType", [](VelmoAPI& a, const Handles&) { return joined(a.nodeAttributes(77)); },
             "Error code: 206, message: Unknown node type 77", 206},

        Case{"LookupElement",
             [](VelmoAPI& a, const Handles& h) { return std::to_string(a.lookupElement(h.markets, u"Topeka")); }, "3"},
        Case{"LookupElementNotInTheSubset",
             [](VelmoAPI& a, const Handles& h) { return std::to_string(a.lookupElement(h.bigMarkets, u"Topeka")); },
             "Error code: 130, message: Element 'Topeka' is not in set 'BigMarkets'", 130},
        // A lookup only: an unknown name is not added.
        Case{"LookupElementOfAnUnknownName",
             [](VelmoAPI& a, const Handles& h) { return std::to_string(a.lookupElement(h.markets, u"Boston")); },
             "Error code: 130, message: Element 'Boston' is not in set 'Markets'", 130},
        Case{"LookupElementOnABadHandle",
             [](VelmoAPI& a, const Handles&) { return std::to_string(a.lookupElement(kBadHandle, u"Topeka")); },
             "Error code: 121, message: Invalid identifier handle 4711", 121},

        Case{"NextTupleValue",
             [](VelmoAPI& a, const Handles& h) {
               // Each call moves Distance's reading one value on: the first value is at (1,1), the
               // second at (1,2). Distance holds doubles, so value.d is read.
               const VelmoAPI::TupleValue first = a.nextTupleValue(h.distance);
               const VelmoAPI::TupleValue second = a.nextTupleValue(h.distance);
               return shown(first.value.d, first) + "; " + shown(second.value.d, second);
             },
             "2.5 at (1,1) and 30 zeros; 1.7 at (1,2) and 30 zeros"},
        Case{"NextTupleValueOfAnIntegerIdentifier",
             [](VelmoAPI& a, const Handles& h) {
               // Trucks holds integers, so value.i is read; its one index leaves 31 zero entries
               // of the 32.
               const VelmoAPI::TupleValue next = a.nextTupleValue(h.trucks);
               return shown(next.value.i, next);
             },
             "12 at (1) and 31 zeros"},
        // Supply holds two values.
        Case{"NextTupleValuePastTheEnd",
             [](VelmoAPI& a, const Handles& h) {
               // The two reads use up both of Supply's values, so the third raises 145 before
               // shown runs; the 0 passed to shown is never printed.
               a.nextTupleValue(h.supply);
               a.nextTupleValue(h.supply);
               return shown(0, a.nextTupleValue(h.supply));
             },
             "Error code: 145, message: No more values for 'Supply'", 145},
        Case{"NextTupleValueOfABadHandle",
             [](VelmoAPI& a, const Handles&) { return shown(0, a.nextTupleValue(kBadHandle)); },
             "Error code: 121, message: Invalid identifier handle 4711", 121},

        // After the last value, the reading starts over.
        Case{"ResetHandle",
             [](VelmoAPI& a, const Handles& h) {
               // Both values are read first, so the reset has to start the reading over: status 1,
               // then Supply's first value, 350 at (1).
               a.nextTupleValue(h.supply);
               a.nextTupleValue(h.supply);
               const std::string status = std::to_string(a.resetHandle(h.supply));
               const VelmoAPI::TupleValue next = a.nextTupleValue(h.supply);
               return status + ", then " + shown(next.value.d, next);
             },
             "1, then 350 at (1) and 31 zeros"},
        Case{"ResetHandleOfABadHandle",
             [](VelmoAPI& a, const Handles&) { return std::to_string(a.resetHandle(kBadHandle)); },
             "Error code: 121, message: Invalid identifier handle 4711", 121}),
    velmo_test::ByName{});

}  // namespace
