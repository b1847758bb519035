// Locator and factory. Each test starts without a search directory and
// releases what it loads, so the tests pass one by one or all together.
#include <gtest/gtest.h>

#include "test_support.h"
#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/iVelmoW_uni_314.h"
#include "velmo_runtime_interface/runtime_locator_internal.h"

using namespace velmoifc_2_21;

namespace {

// Opens the library at once and only within this module; a failed open is reported with dlerror's
// text but the test goes on with the null handle. Each caller must dlclose what it got, so that
// later tests do not find the module already in the process.
void* loadForTest(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

}  // namespace

// The tail is compared case-insensitively with the end of the whole text. Nothing checks for a
// path separator, so "mylibvelmo3.so" matches. A tail longer than the text never matches, and an
// empty tail matches an empty text.
TEST(TextRules, EndsWithNoCase) {
  struct Case {
    const char* text;
    const char* tail;
    bool expected;
  };
  const Case cases[] = {
      {"/rt/bin/libvelmo3.so", "libvelmo3.so", true},
      {"/rt/bin/LIBVELMO3.SO", "libvelmo3.so", true},
      {"/rt/bin/mylibvelmo3.so", "libvelmo3.so", true},  // separators are not looked at
      {"/rt/bin/libvelmo3.so.1", "libvelmo3.so", false},
      {"/rt/bin/libvelmo3.so", "libvelmo.so", false},
      {"so", "libvelmo.so", false},
      {"", "", true},
  };
  // Streaming the text names the failing row, since all rows share one assertion.
  for (const Case& c : cases) EXPECT_EQ(endsWithNoCase(c.text, c.tail), c.expected) << c.text;
}

// The bus path keeps everything before the first "libvelmo" and puts "libTovrel.so" in its place.
// For "/opt/libvelmo_kit/libvelmo3.so" the first match is in the directory, so the answer is
// "/opt/libTovrel.so".
TEST(TextRules, EventBusPathFromTheFirstRuntimeName) {
  struct Case {
    const char* runtime;
    const char* bus;
  };
  const Case cases[] = {
      {"/rt/bin/libvelmo3.so", "/rt/bin/libTovrel.so"},
      {"libvelmo3.so", "libTovrel.so"},
      {"/opt/libvelmo_kit/libvelmo3.so", "/opt/libTovrel.so"},
      {"/rt/libvelmo.so", "/rt/libTovrel.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(busLibraryPath(c.runtime), c.bus);
  // This search is case-sensitive, unlike endsWithNoCase, so a capitalised name fails with the
  // same message as a name without "libvelmo".
  for (const char* bad : {"/rt/LIBVELMO3.SO", "", "/rt/velmo3.so"}) {
    EXPECT_EQ(thrownText([&] { busLibraryPath(bad); }), "libvelmo not found") << bad;
  }
}

// Each folder holds a fake libvelmo.so built with a different version section. isUnicodeBuild is
// true only for "uni": the lower-case "unicode" in "lower" does not count, and a missing section
// or block counts as false.
TEST(VersionInfo, DescriptionDecidesTheTextForm) {
  struct Case {
    const char* folder;
    bool unicode;
    const char* text;  // versionInfoString's answer or failure text
  };
  const Case cases[] = {
      {"uni", true, "Fake runtime, Unicode build"},
      {"lower", false, "fake runtime, unicode build"},
      {"nosection", false, "Unable to get dll version info size."},
      {"noblock", false, "Unable to get property from dll version info."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string path = fakeLib(c.folder, "libvelmo.so");
    EXPECT_EQ(isUnicodeBuild(path), c.unicode);
    std::string answer;
    // versionInfoString throws std::runtime_error on failure; catching its text lets one table
    // hold both answers and failure messages.
    try {
      answer = versionInfoString(path, "FileDescription");
    } catch (const std::runtime_error& e) {
      answer = e.what();
    }
    EXPECT_EQ(answer, c.text);
  }
  // A property absent from a block that exists fails at the property step, while a file that
  // cannot be read fails at the size step.
  EXPECT_EQ(thrownText([] { versionInfoString(fakeLib("uni", "libvelmo.so"), "ProductName"); }),
            "Unable to get property from dll version info.");
  EXPECT_EQ(thrownText([] { versionInfoString("/no/such/file.so", "FileDescription"); }),
            "Unable to get dll version info size.");
  EXPECT_FALSE(isUnicodeBuild("/no/such/file.so"));
}

// With checkLoaded set, a libvelmo3.so already in the process is classed Runtime314 and reported
// by the full path it was opened with. The directory passed is never probed, so the search
// directory stays unset.
TEST(FindLoaded, RuntimeInTheProcessGivesItsFullPath) {
  const std::string path = fakeLib("few", "libvelmo3.so");
  void* h = loadForTest(path);
  std::string located;
  EXPECT_EQ(locateRuntime(true, fakeDir("uni").c_str(), located), RuntimeKind::Runtime314);
  EXPECT_EQ(located, path);
  EXPECT_EQ(velmo_platform::librarySearchDirectory(), "") << "the probe must not run";
  dlclose(h);
}

// A loaded libvelmo.so is of the previous generation; its description picks the class: "uni" gives
// Runtime313Uni and "lower" gives Runtime313Asc.
TEST(FindLoaded, PreviousGenerationToldByItsDescription) {
  for (const char* folder : {"uni", "lower"}) {
    // Separate files, so each load is its own module.
    void* h = loadForTest(fakeLib(folder, "libvelmo.so"));
    std::string located;
    EXPECT_EQ(findLoadedRuntime(located),
              std::string(folder) == "uni" ? RuntimeKind::Runtime313Uni : RuntimeKind::Runtime313Asc);
    dlclose(h);
  }
}

// With both generations loaded, the module listed first is the one that was loaded first. It is
// chosen even though it is the older generation.
TEST(FindLoaded, FirstListedModuleWins) {
  void* older = loadForTest(fakeLib("uni", "libvelmo.so"));
  void* current = loadForTest(fakeLib("few", "libvelmo3.so"));
  std::string located;
  EXPECT_EQ(findLoadedRuntime(located), RuntimeKind::Runtime313Uni);
  EXPECT_EQ(located, fakeLib("uni", "libvelmo.so"));
  dlclose(current);
  dlclose(older);
}

// The capitalised file name still matches by endsWithNoCase and is classed Runtime314. Building
// the interface then fails with the case-sensitive "libvelmo not found" message.
TEST(FindLoaded, CapitalisedNameMatchesButCannotBuildAnInterface) {
  const std::string path = fakeLib("caps", "LIBVELMO3.SO");
  void* h = loadForTest(path);
  std::string located;
  EXPECT_EQ(findLoadedRuntime(located), RuntimeKind::Runtime314);
  EXPECT_EQ(located, path);
  EXPECT_EQ(thrownText([] { getRuntimeInterface(true, ""); }), "libvelmo not found");
  dlclose(h);
}

// With checkLoaded false the loaded module is ignored and the directory is probed instead. The
// probe reports the bare file name, not a path.
TEST(FindLoaded, NotConsultedWhenCheckLoadedIsFalse) {
  void* h = loadForTest(fakeLib("uni", "libvelmo.so"));
  std::string located;
  EXPECT_EQ(locateRuntime(false, fakeDir("few").c_str(), located), RuntimeKind::Runtime314);
  EXPECT_EQ(located, "libvelmo3.so");
  dlclose(h);
}

// An empty directory sets nothing and finds nothing, yet located still holds "libvelmo.so". A
// directory that is given is set and kept, while the probed library is unloaded again afterwards.
TEST(Probe, DirectorySetStaysAndEmptyLeavesIt) {
  std::string located;
  EXPECT_EQ(probeRuntime("", located), RuntimeKind::NotFound);
  EXPECT_EQ(located, "libvelmo.so");
  EXPECT_EQ(velmo_platform::librarySearchDirectory(), "");

  EXPECT_EQ(probeRuntime(fakeDir("few").c_str(), located), RuntimeKind::Runtime314);
  EXPECT_EQ(located, "libvelmo3.so");
  EXPECT_EQ(velmo_platform::librarySearchDirectory(), fakeDir("few"));
  EXPECT_EQ(dlopen(fakeLib("few", "libvelmo3.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "probing leaves nothing loaded";

  // Null and empty both keep the directory set before, so the earlier runtime is still found.
  EXPECT_EQ(probeRuntime(nullptr, located), RuntimeKind::Runtime314);
  EXPECT_EQ(probeRuntime("", located), RuntimeKind::Runtime314);
  EXPECT_EQ(velmo_platform::librarySearchDirectory(), fakeDir("few"));

  struct Case {
    const char* folder;
    RuntimeKind kind;
  };
  for (const Case& c : {Case{"uni", RuntimeKind::Runtime313Uni}, Case{"lower", RuntimeKind::Runtime313Asc},
                        Case{"nosection", RuntimeKind::Runtime313Asc}}) {
    EXPECT_EQ(probeRuntime(fakeDir(c.folder).c_str(), located), c.kind) << c.folder;
    EXPECT_EQ(located, "libvelmo.so");
  }
}

// A failed search overwrites located even when it held text. Both factories return null here
// instead of throwing.
TEST(Probe, NothingFound) {
  std::string located = "untouched";
  EXPECT_EQ(locateRuntime(true, "/no/such/directory", located), RuntimeKind::NotFound);
  EXPECT_EQ(located, "libvelmo.so");
  EXPECT_EQ(getRuntimeInterface(true, "/no/such/directory"), nullptr);
  EXPECT_EQ(getWideInterface(true, "/no/such/directory"), nullptr);
}

// Each call builds a new object for the current generation, so the two pointers differ.
TEST(Factory, SharedRoadBuildsNewObjectsOnlyForTheCurrentGeneration) {
  auto first = getRuntimeInterface(true, fakeDir("few").c_str());
  auto second = getRuntimeInterface(true, fakeDir("few").c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(first->IsUnicodeRuntime());
}

// For either previous-generation build, getRuntimeInterface returns null.
TEST(Factory, PreviousGenerationGivesNoSharedInterface) {
  EXPECT_EQ(getRuntimeInterface(false, fakeDir("uni").c_str()), nullptr);
  EXPECT_EQ(getRuntimeInterface(false, fakeDir("nosection").c_str()), nullptr);
}

// Keeps a runtime loaded for the rest of the process, so it runs last.
TEST(Factory, CachedWideInterfaceIsKeptForGood) {
  // The first wide interface built is cached, so a later call returns that same pointer whatever
  // its arguments are.
  WideInterface* first = getWideInterface(true, fakeDir("few").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(getWideInterface(false, "/elsewhere"), first);
  int card = 0;
  EXPECT_EQ(first->ValueCard(9, &card), 1);
  EXPECT_EQ(card, 9);
}
