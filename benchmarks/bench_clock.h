// The clock of the C++ benchmarks.
#pragma once

#include <chrono>

namespace bench_clock {

using Clock = std::chrono::steady_clock;

// Seconds since `from`.
inline double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

}  // namespace bench_clock
