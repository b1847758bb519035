#include <gtest/gtest.h>

#include <string>

#include "python_bridge/interpreter_version.h"

namespace velmo_bridge {
namespace {

struct VersionCase {
  const char* compiled;
  const char* version;
  bool accepted;
};

class InterpreterVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(InterpreterVersionTest, MajorMinorThenNoDigit) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(interpreterVersionMatches(c.compiled, c.version), c.accepted) << c.compiled << " / " << c.version;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterpreterVersionTest,
    testing::Values(VersionCase{"3.10", "3.10.12 (main, Jun 11 2023, 05:26:28) [GCC 11.4.0]", true},
                    VersionCase{"3.10", "3.10", true}, VersionCase{"3.10", "3.10+", true},
                    VersionCase{"3.10", "3.10rc1 (main)", true}, VersionCase{"3.10", "3.100", false},
                    VersionCase{"3.10", "3.100.1", false}, VersionCase{"3.10", "3.9.18", false},
                    VersionCase{"3.10", "3.1", false}, VersionCase{"3.10", "", false},
                    VersionCase{"3.10", " 3.10.1", false}, VersionCase{"3.11", "3.11.2 (main)", true},
                    VersionCase{"3.11", "3.110", false}, VersionCase{"3.11", "3.115", false},
                    VersionCase{"3.11", "3.12.0", false}, VersionCase{"3.9", "3.9.18", true},
                    VersionCase{"3.9", "3.91", false}));

TEST(InterpreterVersion, MismatchTextNamesBothVersions) {
  EXPECT_EQ(versionMismatchMessage("3.10", "3.100 (main)"),
            "Python version mismatch: module was compiled for Python 3.10, but the interpreter version is "
            "incompatible: 3.100 (main).");
}

}  // namespace
}  // namespace velmo_bridge
