// The seed of a randomized test: fresh each run, printed before anything
// else (so that a crash names it too), and repeated when the environment
// variable the test names holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace velmo_test {

inline uint64_t testSeed(const char* variable) {
  if (const char* text = std::getenv(variable)) return std::strtoull(text, nullptr, 0);
  std::random_device device;
  return (uint64_t{device()} << 32 | device()) ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

inline std::string seedTrace(const char* variable, uint64_t seed) {
  return "seed " + std::to_string(seed) + " (" + variable + "=" + std::to_string(seed) + " repeats this run)";
}

inline uint64_t runSeed(const char* variable) {
  const uint64_t seed = testSeed(variable);
  std::printf("%s\n", seedTrace(variable, seed).c_str());
  std::fflush(stdout);
  return seed;
}

}  // namespace velmo_test
