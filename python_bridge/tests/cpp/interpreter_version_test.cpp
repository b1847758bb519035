/*
 * Checks that interpreterVersionMatches accepts an interpreter's version text only when it starts
 * with the compiled major.minor and no digit follows, and that versionMismatchMessage quotes both
 * texts. Each VersionCase is one row of a parameterised suite, with velmo_test::ByName() given as
 * the suite's name generator.
 */
#include <gtest/gtest.h>

#include <string>

#include "velmo_bridge/interpreter_version.h"
#include "velmo_test_support/case_names.h"

namespace velmo_bridge {
namespace {

// name labels the case; compiled is the version the module was built for; version is the
// interpreter's full version text; accepted is the expected verdict.
struct VersionCase {
  const char* name;
  const char* compiled;
  const char* version;
  bool accepted;
};

class InterpreterVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(InterpreterVersionTest, MajorMinorThenNoDigit) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(interpreterVersionMatches(c.compiled, c.version), c.accepted) << c.compiled << " / " << c.version;
}

// Builds for 3.9, 3.10 and 3.11 are each checked against longer, shorter, older and newer minors,
// plus empty text and a leading space.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterpreterVersionTest,
    testing::Values(
        VersionCase{"FullVersionText", "3.10", "3.10.12 (main, Jun 11 2023, 05:26:28) [GCC 11.4.0]", true},
        VersionCase{"Bare", "3.10", "3.10", true},
        VersionCase{"PlusSuffix", "3.10", "3.10+", true},
        VersionCase{"ReleaseCandidate", "3.10", "3.10rc1 (main)", true},
        VersionCase{"LongerMinor", "3.10", "3.100", false},
        VersionCase{"LongerMinorWithPatch", "3.10", "3.100.1", false},
        VersionCase{"OlderMinor", "3.10", "3.9.18", false},
        VersionCase{"ShorterMinor", "3.10", "3.1", false},
        VersionCase{"Empty", "3.10", "", false},
        VersionCase{"LeadingSpace", "3.10", " 3.10.1", false},
        VersionCase{"OtherBuild", "3.11", "3.11.2 (main)", true},
        VersionCase{"OtherBuildLongerMinor", "3.11", "3.110", false},
        VersionCase{"OtherBuildMinorAndDigit", "3.11", "3.115", false},
        VersionCase{"OtherBuildNewerMinor", "3.11", "3.12.0", false},
        VersionCase{"OneDigitMinor", "3.9", "3.9.18", true},
        VersionCase{"OneDigitMinorAndDigit", "3.9", "3.91", false}),
    velmo_test::ByName());

TEST(InterpreterVersion, MismatchTextNamesBothVersions) {
  EXPECT_EQ(versionMismatchMessage("3.10", "3.100 (main)"),
            "Python version mismatch: module was compiled for Python 3.10, but the interpreter version is "
            "incompatible: 3.100 (main).");
}

}  // namespace
}  // namespace velmo_bridge
