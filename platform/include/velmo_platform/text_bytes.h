// Byte comparison of short texts without a library call: hash indexes
// compare a name they find with the one asked for, and most names are a
// few bytes long. Header-only so that the stand-in runtime can use it
// without linking the platform library.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmo_platform {

inline uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
inline uint32_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// Whether two texts hold the same bytes. Up to 16 bytes take two
// overlapping loads of each (never past either text's end).
inline bool sameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
  if (n >= 4 && n < 8) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  return n < 4 ? (n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1])) : a == b;
}

}  // namespace velmo_platform
