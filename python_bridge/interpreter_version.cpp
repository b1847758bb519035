#include "python_bridge/interpreter_version.h"

#include <cstring>

namespace velmo_bridge {

#define VELMO_STRINGIFY(x) #x
#define VELMO_TOSTRING(x) VELMO_STRINGIFY(x)

const char* compiledPythonVersion() { return VELMO_TOSTRING(PY_MAJOR_VERSION) "." VELMO_TOSTRING(PY_MINOR_VERSION); }

bool acceptInterpreterVersion(const char* version) {
  const char* compiled = compiledPythonVersion();
  const size_t n = std::strlen(compiled);
  if (std::strncmp(version, compiled, n) == 0 && !(version[n] >= '0' && version[n] <= '9')) return true;
  PyErr_Format(PyExc_ImportError,
               "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
               "incompatible: %s.",
               compiled, version);
  return false;
}

}  // namespace velmo_bridge
