// Every build exports exactly the entry points of its generation (from the
// operation table), the test hooks, and nothing else (the sparse test build:
// less the names it leaves out); each carries its version information;
// builds loaded together keep their own state.
#include <cstdio>
#include <set>

#include "standin_test.h"
#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/entry_names.h"
#include "velmo_test_support/case_names.h"

namespace standin_test {
namespace {

using velmoifc_2_21::EntryLibrary;
using velmoifc_2_21::kEntryNames;

// The eight test hooks every build exports beside its entry points; expectedRuntimeNames starts
// from this set and the count check adds its size.
const std::set<std::string> kHooks = {"StandinFailNext", "StandinFailAfter", "StandinCallCount",
                                      "StandinMultiCallCounts", "StandinLogCalls", "StandinLoggedCalls",
                                      "StandinReset", "StandinHandleRecords"};

// Lists the dynamic symbols a library defines by running the configured nm tool with -D
// --defined-only and keeping the last space-separated field of each output line. If the pipe
// cannot be opened it returns an empty set, and the exact-export test then reports every expected
// name as missing.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::set<std::string> names;
  const std::string command = std::string(VELMO_NM) + " -D --defined-only " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.rfind(' ');
    // A line with no space contributes no name.
    if (space != std::string::npos) names.insert(text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

enum class Form { Current, Previous };

// Builds the expected export set for one generation: the hooks plus each runtime entry of the name
// table. The previous generation adds the plain name; the current one adds both the wide and the
// narrow name. Entries of other libraries are skipped.
std::set<std::string> expectedRuntimeNames(Form form) {
  std::set<std::string> names = kHooks;
  for (const auto& entry : kEntryNames) {
    if (entry.library != EntryLibrary::Runtime) continue;
    if (form == Form::Previous) {
      names.insert(entry.plain);
    } else {
      names.insert(entry.wide);
      names.insert(entry.narrow);
    }
  }
  return names;
}

// One shared library under test. entryPoints counts its runtime names without the hooks, unicode
// says whether its description must mention Unicode, and leftOut lists the entry points the build
// omits.
struct Build {
  const char* name;
  std::string path;
  Form form;
  size_t entryPoints;  // without the hooks
  bool unicode;
  std::set<std::string> leftOut = {};
};

class Builds : public ::testing::TestWithParam<Build> {};

TEST_P(Builds, ExportExactlyTheirGenerationsNamesAndTheHooks) {
  const Build& b = GetParam();
  std::set<std::string> expected = expectedRuntimeNames(b.form);
  // Each left-out name must be in the expected set; erase returning 0 flags a name that is no
  // entry point.
  for (const std::string& name : b.leftOut) EXPECT_EQ(expected.erase(name), 1u) << name << " is no entry point";
  // Cross-checks the table against the stated count. For the sparse build that is 145 + 53 - 3 =
  // 195 entry points plus 8 hooks, so 203 names.
  EXPECT_EQ(expected.size(), b.entryPoints + kHooks.size());
  const std::set<std::string> exported = exportedSymbols(b.path);
  // Compares both ways, so that missing and extra exports are each reported by name.
  for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << "missing " << name;
  for (const std::string& name : exported) EXPECT_TRUE(expected.count(name)) << "extra " << name;
}

TEST_P(Builds, TellTheirTextFormInTheirDescription) {
  const Build& b = GetParam();
  // Reads the FileDescription string from the build's version information under the given
  // string-table block.
  const auto v = velmo_platform::queryVersionInfo(b.path, "\\StringFileInfo\\040904b0\\FileDescription");
  ASSERT_EQ(v.status, velmo_platform::VersionQuery::Found);
  EXPECT_EQ(v.value.find("Unicode") != std::string::npos, b.unicode) << v.value;
}

TEST_P(Builds, HaveTheirOwnEventBusBesideThem) {
  // The build's folder is everything before the last slash; the bus library there must export
  // DLLGetTovrel and nothing else.
  const std::string dir = GetParam().path.substr(0, GetParam().path.rfind('/'));
  EXPECT_EQ(exportedSymbols(dir + "/libTovrel.so"), std::set<std::string>{"DLLGetTovrel"});
}

// 145 distinct names live in the runtime (the 146th is the event bus's);
// 53 of them take the A/W suffix in the current generation.
INSTANTIATE_TEST_SUITE_P(
    Standin, Builds,
    ::testing::Values(Build{"current", kDir314 + "/libvelmo3.so", Form::Current, 145 + 53, true},
                      Build{"unicode", kDir313Uni + "/libvelmo.so", Form::Previous, 145, true},
                      Build{"codepage", kDir313Asc + "/libvelmo.so", Form::Previous, 145, false},
                      Build{"sparse", kDir314Sparse + "/libvelmo3.so", Form::Current, 145 + 53 - 3, true,
                            {"VelmoMeType", "VelmoProjectClose", "VelmoSetNameToElementW"}}),
    velmo_test::ByName());

TEST(Standin, BuildsLoadedTogetherKeepTheirOwnState) {
  Runtime current(kDir314 + "/libvelmo3.so");
  Runtime previous(kDir313Uni + "/libvelmo.so");
  const std::u16string path(kTransport.begin(), kTransport.end());
  int project = 0;
  ASSERT_EQ(current.call("VelmoProjectOpenW", path.c_str(), &project), 1);
  int roots = 0;
  EXPECT_EQ(current.call("VelmoMeRootCount", &roots), 1);
  EXPECT_EQ(roots, 2);
  // Only current has a project open, so the same call fails in previous.
  EXPECT_EQ(previous.call("VelmoMeRootCount", &roots), code::NoProject);
  // Resetting previous's counters leaves current's count of its single VelmoMeRootCount call
  // untouched.
  previous.call<void>("StandinReset");
  EXPECT_EQ(previous.call("StandinCallCount", "VelmoMeRootCount"), 0);
  EXPECT_EQ(current.call("StandinCallCount", "VelmoMeRootCount"), 1);
  EXPECT_EQ(current.call("VelmoProjectClose", project, 0), 1);
}

TEST(Standin, RuntimeHandsOutTheEventBusOfItsFolder) {
  Runtime runtime(kDir314 + "/libvelmo3.so");
  Runtime bus(kDir314 + "/libTovrel.so");
  void* object = bus.call<void*>("DLLGetTovrel");
  ASSERT_NE(object, nullptr);
  // Compares pointers, so the runtime must hand out the very object that the bus library in its
  // folder returns.
  EXPECT_EQ(runtime.call<void*>("VelmoGetTovrel"), object);
}

}  // namespace
}  // namespace standin_test
