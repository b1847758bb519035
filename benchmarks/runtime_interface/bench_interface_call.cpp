// Cost of one runtime operation through the interface (virtual call, cache
// read, indirect call) against a plain function pointer to the same entry.
// The interface comes from the factory, as the bridge gets it: this file
// sees only the contract, so the compiler cannot tell the class behind it
// and every call goes through the table.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "velmo_runtime_interface/runtime_locator.h"

namespace {

constexpr int kCalls = 10'000'000;

template <class F>
double secondsFor(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  long sum = 0;
  for (int i = 0; i < kCalls; ++i) sum += call(i);
  const auto stop = std::chrono::steady_clock::now();
  if (sum == 42) std::puts("");  // keeps the loop's results alive
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main() {
  const std::string runtime = std::string(BENCH_RUNTIME_DIR) + "/libvelmo3.so";
  const auto ifc = velmoifc_2_21::getRuntimeInterface(false, BENCH_RUNTIME_DIR);

  void* lib = dlopen(runtime.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Card = int (*)(int, int*);
  // Volatile, so that the pointer is read for every call as the interface's
  // cache entry is.
  volatile Card direct = lib != nullptr ? reinterpret_cast<Card>(dlsym(lib, "VelmoValueCard")) : nullptr;
  if (ifc == nullptr || direct == nullptr) {
    std::fprintf(stderr, "benchmark runtime not found at %s\n", runtime.c_str());
    return 1;
  }

  int card = 0;
  // Warm both roads, binding the interface's entry.
  ifc->ValueCard(1, &card);
  direct(1, &card);

  velmoifc_2_21::WideInterface& through = *ifc;
  double best_ifc = 1e9, best_ptr = 1e9;
  for (int round = 0; round < 5; ++round) {
    best_ifc = std::min(best_ifc, secondsFor([&](int i) { through.ValueCard(i, &card); return card; }));
    best_ptr = std::min(best_ptr, secondsFor([&](int i) { direct(i, &card); return card; }));
  }
  std::printf("interface call: %d calls, best of 5\n", kCalls);
  std::printf("  through the interface : %7.2f ns/call\n", best_ifc * 1e9 / kCalls);
  std::printf("  plain function pointer: %7.2f ns/call\n", best_ptr * 1e9 / kCalls);
  std::printf("  ratio interface/pointer: %.2f (goal <= 1.20)\n", best_ifc / best_ptr);
  dlclose(lib);
  return 0;
}
