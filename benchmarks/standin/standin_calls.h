// What the benchmarks that call the stand-in's C entry points directly share:
// the loaded library, a call by entry name, and the failure check.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmo_runtime_interface/runtime_codes.h"

namespace standin_calls {

// The stand-in runtime library, loaded by the benchmark's main.
inline void* library = nullptr;

// Calls the entry point `name` of `library`; ends the run when it is not exported.
template <class R = int, class... A>
R call(const char* name, A... args) {
  void* entry = dlsym(library, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "%s is not exported\n", name);
    std::exit(1);
  }
  return reinterpret_cast<R (*)(A...)>(entry)(args...);
}

// Ends the run on a failed call, with the runtime's last error.
inline void check(int status, const char* what) {
  if (status == 1) return;
  int code = 0;
  char16_t text[4096] = {};
  call("VelmoAPILastErrorW", &code, text);
  std::string narrow;
  for (const char16_t* c = text; *c != 0; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
  std::fprintf(stderr, "%s failed: %d %s\n", what, code, narrow.c_str());
  std::exit(1);
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A handle of the identifier, created with the default flags.
inline int handle(const char16_t* name) {
  int h = 0;
  check(call("VelmoIdentifierHandleCreateW", name, static_cast<const int*>(nullptr), static_cast<const int*>(nullptr),
             velmoifc_2_21::DefaultHandleFlags, &h),
        "handle");
  return h;
}

}  // namespace standin_calls
