// What the benchmarks that call the stand-in's C entry points directly share:
// the loaded library and its entry points, the failure check, and the batch
// loops that write and read a two-index identifier.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace standin_calls {

using bench_clock::Clock;
using bench_clock::seconds;
using Cell = velmoifc_2_21::ValueRecordT<char16_t>;

constexpr int kBatch = 1024;

// The stand-in runtime library, loaded by load().
inline void* library = nullptr;

// The entry point `name` of `library`; ends the run when it is not exported.
template <class F>
F* entry(const char* name) {
  void* found = dlsym(library, name);
  if (found == nullptr) {
    std::fprintf(stderr, "%s is not exported\n", name);
    std::exit(1);
  }
  return reinterpret_cast<F*>(found);
}

// Calls the entry point `name`, looking it up first: for what is not timed.
template <class R = int, class... A>
R call(const char* name, A... args) {
  return entry<R(A...)>(name)(args...);
}

// The entry points of the timed loops, looked up once by load().
using SetElementNumber = int(int set, const char16_t* name, int mode, int* element, int* created);
using ValueAssignMulti = int(int handle, int count, const int* tuples, const Cell* cells);
using ValueResetHandle = int(int handle);
using ValueNextMulti = int(int handle, int* count, int* tuples, Cell* cells);
inline SetElementNumber* setElementNumber = nullptr;
inline ValueAssignMulti* valueAssignMulti = nullptr;
inline ValueResetHandle* valueResetHandle = nullptr;
inline ValueNextMulti* valueNextMulti = nullptr;

// Loads <folder>/libvelmo3.so and looks up the timed entry points; ends the
// run when it cannot. `extraFlags` are added to dlopen's: RTLD_NOLOAD takes
// the library only when the process has loaded it already.
inline void load(const std::string& folder, int extraFlags = 0) {
  const std::string path = folder + "/libvelmo3.so";
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::exit(1);
  }
  setElementNumber = entry<SetElementNumber>("VelmoSetElementNumberW");
  valueAssignMulti = entry<ValueAssignMulti>("VelmoValueAssignMultiW");
  valueResetHandle = entry<ValueResetHandle>("VelmoValueResetHandle");
  valueNextMulti = entry<ValueNextMulti>("VelmoValueNextMultiW");
}

// Drops this load of the library; the entry points are forgotten.
inline void unload() {
  if (library != nullptr) dlclose(library);
  library = nullptr;
  setElementNumber = nullptr;
  valueAssignMulti = nullptr;
  valueResetHandle = nullptr;
  valueNextMulti = nullptr;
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

// Assigns `count` values of the two-index identifier `h` through
// ValueAssignMulti in batches of kBatch.
inline void assignInBatches(int h, size_t count, const int* tuples, const Cell* cells) {
  for (size_t at = 0; at < count; at += kBatch) {
    const int n = int(std::min<size_t>(kBatch, count - at));
    check(valueAssignMulti(h, n, tuples + at * 2, cells + at), "assign");
  }
}

// Reads the values of the two-index identifier `h` from the first through
// ValueNextMulti in batches of kBatch, handing each batch to
// take(n, tuples, cells); ends the run unless there were `expected`.
template <class Take>
void readInBatches(int h, size_t expected, Take take) {
  static std::vector<int> tuples(size_t(kBatch) * 2);
  static std::vector<Cell> cells(kBatch);
  size_t count = 0;
  check(valueResetHandle(h), "reset");
  for (;;) {
    int n = kBatch;
    if (valueNextMulti(h, &n, tuples.data(), cells.data()) != 1) break;
    take(n, tuples.data(), cells.data());
    count += size_t(n);
  }
  if (count != expected) {
    std::fprintf(stderr, "read %zu values of %zu\n", count, expected);
    std::exit(1);
  }
}

inline void readInBatches(int h, size_t expected) {
  readInBatches(h, expected, [](int, const int*, const Cell*) {});
}

}  // namespace standin_calls
