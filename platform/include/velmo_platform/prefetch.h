// Asking for a cache line ahead of a write to it. Header-only so that the
// stand-in runtime can use it without linking the platform library.
#pragma once

namespace velmo_platform {

// Brings the line holding `address` into the processor's cache, ready to be
// written, without waiting for it; a hint that never faults, and only
// that: nothing where the compiler has no way to give it, and nothing
// under VELMO_PLAIN_PATHS.
[[gnu::always_inline]] inline void prefetchForWrite(const void* address) {
#if defined(VELMO_PLAIN_PATHS)
  (void)address;
#elif defined(__x86_64__) && defined(__GNUC__)
  // The instruction itself: for the default x86-64 target GCC turns the
  // builtin's write hint into a read prefetch (prefetcht0), which fetches
  // the line shared, to be claimed again at the write. The processors of
  // the line that lack prefetchw take it as a no-op.
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__GNUC__)
  __builtin_prefetch(address, 1);
#else
  (void)address;
#endif
}

}  // namespace velmo_platform
