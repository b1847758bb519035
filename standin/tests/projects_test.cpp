// Opening and closing projects: the example, bad project files, several
// projects at once.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model.h"
#include "standin_test.h"
#include "velmo_test_support/case_names.h"

namespace standin_test {
namespace {

// Widens byte by byte, which keeps only ASCII paths intact.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// name goes into both the file name and the test name. mentions is a piece of text the error must
// contain.
struct BadFile {
  const char* name;
  const char* content;  // null: no file at all
  int code;
  const char* mentions;
};

class BadProjectFiles : public Transport, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadProjectFiles, FailWithCodeAndTextNamingTheFile) {
  const BadFile& b = GetParam();
  const std::string path = ::testing::TempDir() + "standin_" + b.name + ".json";
  // Removes any file left by an earlier run, so the "missing" case really has no file.
  std::remove(path.c_str());
  if (b.content != nullptr) std::ofstream(path) << b.content;
  int other = -1;
  const std::u16string text = expectFailure(rt().call("VelmoProjectOpenW", wide(path).c_str(), &other), b.code);
  // A failed open writes 0 to the project out-parameter.
  EXPECT_EQ(other, 0);
  EXPECT_NE(utf8(text).find(path), std::string::npos) << utf8(text);
  EXPECT_NE(utf8(text).find(b.mentions), std::string::npos) << utf8(text);
  // The example project stays current.
  int roots = 0;
  EXPECT_EQ(rt().call("VelmoMeRootCount", &roots), 1);
  EXPECT_EQ(roots, 2);
}

// Wraps literal node JSON into a minimal project by string-literal concatenation, so nodes must
// itself be a literal.
#define MODEL(nodes) R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [)" nodes "]}}"

INSTANTIATE_TEST_SUITE_P(
    Standin, BadProjectFiles,
    ::testing::Values(
        BadFile{"missing", nullptr, code::ProjectUnreadable, "No such file"},
        BadFile{"syntax", "{\n  \"format\": \"velmo-standin-project/1\",\n  \"model\": {,\n}", code::ProjectNotJson, "line 3, column"},
        BadFile{"format", R"({"format": "other", "model": {"name": "M"}})", code::ProjectInvalid, "\"format\""},
        BadFile{"index", MODEL(R"({"name": "P", "type": "parameter", "index": ["q"]})"), code::ProjectInvalid, "unknown index 'q'"},
        BadFile{"subset", MODEL(R"({"name": "S", "type": "set", "elements": ["a"]},
                                   {"name": "T", "type": "set", "subsetOf": "S", "elements": ["b"]})"),
                code::ProjectInvalid, "element 'b' is not in 'S'"},
        BadFile{"duplicate", MODEL(R"({"name": "S", "type": "set"}, {"name": "S", "type": "set"})"), code::ProjectInvalid,
                "duplicate node name 'S'"},
        BadFile{"row", MODEL(R"({"name": "S", "type": "set", "index": "s", "elements": ["a"]},
                                {"name": "P", "type": "parameter", "index": ["s"], "data": [["z", 1]]})"),
                code::ProjectInvalid, "row 1: element 'z'"},
        BadFile{"unit", MODEL(R"({"name": "D", "type": "set", "calendar": {"begin": "2024-01-01", "end": "2024-01-02", "unit": "week"}})"),
                code::ProjectInvalid, "calendar unit"}),
    velmo_test::ByName());

// Files a project cannot be read from, and content the loader must not
// spend unbounded work or stack on: each answered with a code.
struct BadSource {
  const char* name;
  std::string (*make)(const std::string& path);  // makes the source at path (or elsewhere); its path
  int code;
  const char* mentions;
};

// Nests depth sections, each inside the previous. For example, depth 2 gives s0 holding s1. 25000
// levels must be refused; 100 must open.
std::string sections(int depth) {
  std::string open, close;
  for (int k = 0; k < depth; ++k) {
    open += R"({"name": "s)" + std::to_string(k) + R"(", "type": "section", "nodes": [)";
    close += "]}";
  }
  return R"({"format": "velmo-standin-project/1", "model": {"name": "M", "nodes": [)" + open + close + "]}}";
}

// Writes content to path and returns the path, so a case can build and name its file in one
// expression.
std::string written(const std::string& path, const std::string& content) {
  std::ofstream(path) << content;
  return path;
}

class BadProjectSources : public Transport, public ::testing::WithParamInterface<BadSource> {};

TEST_P(BadProjectSources, FailWithACodeAndLeaveTheCurrentProject) {
  const BadSource& b = GetParam();
  const std::string path = b.make(::testing::TempDir() + "standin_source_" + b.name);
  int other = -1;
  const std::u16string text = expectFailure(rt().call("VelmoProjectOpenW", wide(path).c_str(), &other), b.code);
  EXPECT_EQ(other, 0);
  EXPECT_NE(utf8(text).find(b.mentions), std::string::npos) << utf8(text);
  int roots = 0;
  EXPECT_EQ(rt().call("VelmoMeRootCount", &roots), 1);
  EXPECT_EQ(roots, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Standin, BadProjectSources,
    ::testing::Values(
        BadSource{"NumberOutOfRange",
                  [](const std::string& path) {
                    // 1e400 is beyond the double range, so the parser refuses it.
                    return written(path, MODEL(R"({"name": "P", "type": "parameter", "value": 1e400})"));
                  },
                  code::ProjectNotJson, "number overflow"},
        BadSource{"NestedTooDeep", [](const std::string& path) { return written(path, sections(25000)); },
                  code::ProjectInvalid, "levels of nesting"},
        BadSource{"Device", [](const std::string&) { return std::string("/dev/zero"); }, code::ProjectUnreadable,
                  "not a regular file"},
        BadSource{"Directory",
                  [](const std::string& path) {
                    // A directory is refused before any read is attempted.
                    std::filesystem::create_directories(path);
                    return path;
                  },
                  code::ProjectUnreadable, "not a regular file"},
        BadSource{"Fifo",
                  [](const std::string& path) {
                    // mkfifo fails if the path exists, so a FIFO left from an earlier run is
                    // removed first.
                    std::remove(path.c_str());
                    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                    return path;
                  },
                  code::ProjectUnreadable, "not a regular file"},
        BadSource{"TooLarge",
                  [](const std::string& path) {
                    // Creates an empty file, then grows it to one byte over the limit without
                    // writing the bytes.
                    std::ofstream{path};
                    std::filesystem::resize_file(path, velmo_standin::kMaxProjectBytes + 1);
                    return path;
                  },
                  code::ProjectUnreadable, "larger than"}),
    velmo_test::ByName());

// In a child process: opens a project with 16 MiB of address space left;
// 0 when the open fails with the internal-failure code and its text.
int openWithLittleRoom(const Runtime& rt, const std::u16string& path) {
  // The first field of statm is the process's total size in pages. The limit is that size plus 16
  // MiB.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(16) << 20);
  const rlimit limit{room, room};
  // 3 and 1 tell apart a limit that could not be set and an open answered otherwise.
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  int other = -1;
  const int status = rt.call("VelmoProjectOpenW", path.c_str(), &other);
  int lastCode = 0;
  char16_t text[256] = {};
  // The text must match exactly, with the entry's name, within the 256-unit buffer.
  rt.call("VelmoAPILastErrorW", &lastCode, text);
  const bool answered = status == code::Internal && lastCode == code::Internal && other == 0 &&
                        std::u16string(text) == u"VelmoProjectOpenW ran out of memory";
  return answered ? 0 : 1;
}

// An exception inside a call (here memory running out) is answered with a
// code and the last error; it does not leave the entry point. A calendar of
// a million slots needs far more than the room left.
TEST_F(Transport, RunningOutOfMemoryInACallIsAnsweredWithACode) {
#if defined(__SANITIZE_ADDRESS__)
  // Without the sanitizer the check runs in a child process, so the address-space limit never
  // reaches the test process.
  GTEST_SKIP() << "the address sanitizer reserves address space and aborts when memory runs out";
#endif
  // 2024-01-01 to 2024-01-12 13:46:39 is 999999 seconds, or 1000000 one-second slots counting both
  // ends.
  const std::u16string path = wide(written(
      ::testing::TempDir() + "standin_second_calendar.json",
      MODEL(R"({"name": "T", "type": "set", "calendar": {"begin": "2024-01-01", "end": "2024-01-12 13:46:39", "unit": "second"}})")));
  // _Exit leaves the child at once with the helper's answer, which must be 0.
  EXPECT_EXIT(std::_Exit(openWithLittleRoom(rt(), path)), ::testing::ExitedWithCode(0), "");
}

TEST_F(Transport, ADeepButBoundedTreeOpens) {
  const std::string path = written(::testing::TempDir() + "standin_deep.json", sections(100));
  int other = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", wide(path).c_str(), &other), 1) << rt().lastErrorText();
  int n = 0;
  // The innermost of the 100 sections is found by its name.
  EXPECT_EQ(rt().call("VelmoMeOpenNodeW", u"s99", 0, &n), 1);
  EXPECT_EQ(rt().call("VelmoProjectClose", other, 0), 1);
}

TEST_F(Transport, JsonErrorsAreQueuedWithTheirLocation) {
  const std::string path = ::testing::TempDir() + "standin_location.json";
  std::ofstream(path) << "{\n\n   ]";
  int other = 0;
  EXPECT_EQ(rt().call("VelmoProjectOpenW", wide(path).c_str(), &other), code::ProjectNotJson);
  // The count doubles as the 1-based number of the newest error.
  const int last = rt().call("VelmoErrorCount");
  ASSERT_GE(last, 1);
  EXPECT_EQ(rt().call("VelmoErrorLine", last, 0), 3);
  EXPECT_EQ(rt().call("VelmoErrorColumn", last), 4);
  EXPECT_EQ(rt().call("VelmoErrorNumberOfLocations", last), 1);
  EXPECT_EQ(std::u16string(rt().call<const char16_t*>("VelmoErrorFilenameW", last)), wide(path));
  // The code comes back as decimal text.
  EXPECT_EQ(std::u16string(rt().call<const char16_t*>("VelmoErrorCodeW", last)), wide(std::to_string(code::ProjectNotJson)));
  // Clearing empties both the queue and the last error.
  EXPECT_EQ(rt().call("VelmoErrorClear"), 1);
  EXPECT_EQ(rt().call("VelmoErrorCount"), 0);
  EXPECT_EQ(rt().lastError().first, 0);
}

TEST_F(Transport, SecondProjectBecomesCurrentAndClosingItRestoresTheFirst) {
  const int supply = handle(u"Supply");
  int second = 0;
  // A path with surrounding spaces and quotes still opens the file.
  const std::u16string quoted = std::u16string(u"  \"").append(wide(kTransport)).append(u"\"  ");
  ASSERT_EQ(rt().call("VelmoProjectOpenW", quoted.c_str(), &second), 1) << rt().lastErrorText();
  EXPECT_NE(second, project);
  // Name-based calls reach the second project; the first one's handle still
  // works on the first one's data.
  const int supply2 = handle(u"Supply");
  assign(supply2, {1}, 1.0);
  // The first project's handle still reads its own unchanged 350.
  EXPECT_EQ(number(supply, {1}), 350);
  EXPECT_EQ(number(supply2, {1}), 1);
  int root1 = 0, root2 = 0;
  ASSERT_EQ(rt().call("VelmoMeOpenRoot", 0, &root2), 1);
  EXPECT_EQ(rt().call("VelmoProjectClose", second, 0), 1);
  int count = 0;
  // Closing invalidates the handles made in that project.
  expectFailure(rt().call("VelmoValueCard", supply2, &count), code::InvalidHandle);
  ASSERT_EQ(rt().call("VelmoMeOpenRoot", 0, &root1), 1);
  // The first root number of each project differs.
  EXPECT_NE(root1, root2);
  EXPECT_EQ(number(supply, {1}), 350);
  // A project number stays unknown once closed.
  expectFailure(rt().call("VelmoProjectClose", second, 0), code::UnknownProject);
}

TEST_F(Transport, ClosingAProjectReleasesTheRecordsOfItsHandles) {
  const int records = rt().call("StandinHandleRecords");
  const int supply = handle(u"Supply");
  int second = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", wide(kTransport).c_str(), &second), 1);
  const int demand = handle(u"Demand");
  int domain = 0;
  ASSERT_EQ(rt().call("VelmoAttributeRootDomain", demand, &domain), 1);
  // Three records: one each for the handles to Supply, Demand and Demand's root domain.
  EXPECT_EQ(rt().call("StandinHandleRecords"), records + 3);
  EXPECT_EQ(rt().call("VelmoProjectClose", second, 0), 1);
  // Closing the second project releases the two records it made, leaving only Supply's.
  EXPECT_EQ(rt().call("StandinHandleRecords"), records + 1);
  int count = 0;
  expectFailure(rt().call("VelmoValueCard", domain, &count), code::InvalidHandle);
  EXPECT_EQ(card(supply), 2);
}

TEST_F(Transport, ClosingTheOlderOfTwoProjectsLeavesTheNewerCurrent) {
  int second = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", wide(kTransport).c_str(), &second), 1);
  EXPECT_EQ(rt().call("VelmoProjectClose", project, 0), 1);
  // The number names a closed project from here on.
  project = 0;
  const int h = handle(u"Demand");
  EXPECT_EQ(card(h), 3);
  // 0 names the current project.
  EXPECT_EQ(rt().call("VelmoProjectClose", 0, 0), 1);
  int roots = 0;
  // With no project left, model calls fail with NoProject and the status reads 0.
  expectFailure(rt().call("VelmoMeRootCount", &roots), code::NoProject);
  int status = -1;
  EXPECT_EQ(rt().call("VelmoAPIStatus", &status), 1);
  EXPECT_EQ(status, 0);
}

TEST_F(Transport, ProjectSwitchSelectsAnOpenProjectByItsCommandLine) {
  // The same file opened under a second command line that differs only by a leading space.
  const std::u16string other = std::u16string(u" ").append(wide(kTransport));
  int second = 0;
  ASSERT_EQ(rt().call("VelmoProjectOpenW", other.c_str(), &second), 1);
  assign(handle(u"FreightRate"), {}, 1.0);
  // Switching goes by the command line as given: without the space it selects the first project,
  // which still has FreightRate 90.
  ASSERT_EQ(rt().call("VelmoProjectSwitchW", wide(kTransport).c_str(), 0), 1);
  EXPECT_EQ(number(handle(u"FreightRate"), {}), 90);
  ASSERT_EQ(rt().call("VelmoProjectSwitchW", other.c_str(), 0), 1);
  EXPECT_EQ(number(handle(u"FreightRate"), {}), 1);
  expectFailure(rt().call("VelmoProjectSwitchW", u"nothing", 0), code::UnknownProject);
  EXPECT_EQ(rt().call("VelmoProjectClose", second, 0), 1);
}

}  // namespace
}  // namespace standin_test
