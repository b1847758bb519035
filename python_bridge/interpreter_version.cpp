/*
 * Checks that the running interpreter's version string starts with the major.minor version the
 * module was built for, and builds the import error text when it does not.
 */
#include "velmo_bridge/interpreter_version.h"

#include <cstring>

namespace velmo_bridge {

// The digit test after the prefix stops "3.1" from matching "3.11.4", because '1' follows the
// compared part.
bool interpreterVersionMatches(const char* compiled, const char* version) {
  const size_t n = std::strlen(compiled);
  return std::strncmp(version, compiled, n) == 0 && !(version[n] >= '0' && version[n] <= '9');
}

std::string versionMismatchMessage(const char* compiled, const char* version) {
  return std::string("Python version mismatch: module was compiled for Python ") + compiled +
         ", but the interpreter version is incompatible: " + version + ".";
}

}  // namespace velmo_bridge
