// The import-time check that the interpreter is the Python version the
// module was compiled for. Plain C++, so the C++ tests can run it on any
// version string.
#pragma once

#include <string>

namespace velmo_bridge {

// Whether an interpreter whose version string is `version` ("3.11.7 (main,
// ...)") runs the Python `compiled` ("3.11"): `version` begins with it and
// the next character is no digit, so "3.110" is refused and "3.11.7" taken.
bool interpreterVersionMatches(const char* compiled, const char* version);

// The ImportError text for a refused interpreter.
std::string versionMismatchMessage(const char* compiled, const char* version);

}  // namespace velmo_bridge
