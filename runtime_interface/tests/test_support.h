// Helpers shared by the loader tests: where the fake libraries are, calls
// into the test-only functions they export, and the text of what a call
// throws.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

inline std::string fakeDir(const std::string& folder) { return std::string(FAKE_LIBS) + "/" + folder; }
inline std::string fakeLib(const std::string& folder, const std::string& file) {
  return fakeDir(folder) + "/" + file;
}

// The unload order the fake libraries report through velmo_test_unload_log.
std::vector<std::string>& unloadLog();

// A test-only function of a library that is already loaded (RTLD_NOLOAD
// keeps the reference count honest: the handle is released at once).
template <class Fn>
Fn fakeFunction(const std::string& path, const char* name) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  auto fn = reinterpret_cast<Fn>(dlsym(h, name));
  dlclose(h);
  return fn;
}

// The message of what the call throws, "MNS:" first for a missing entry
// point; "<no exception>" when it returns.
std::string thrownText(const std::function<void()>& call);
