// The import-time check that the interpreter is the Python version the
// module was compiled for.
#pragma once

#include <Python.h>

namespace velmo_bridge {

// "3.11" for a module built against Python 3.11.
const char* compiledPythonVersion();

// Whether `version` (an interpreter version string such as "3.11.7 (main,
// ...)") begins with the compiled version and the next character is not a
// digit. On refusal sets ImportError with the mismatch text.
bool acceptInterpreterVersion(const char* version);

}  // namespace velmo_bridge
