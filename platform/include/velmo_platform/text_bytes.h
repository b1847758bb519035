// Hashing, comparing, widening and narrowing short texts without a library
// call, for the names the bridge and the runtime pass: most are a few bytes
// long. Header-only so that the stand-in runtime can use it without linking
// the platform library.
//
// The vector instructions of the text helpers live here and only here,
// each beside a plain path that does the same. VELMO_PLAIN_PATHS makes
// every helper take its plain path, so that the tests run those too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && !defined(VELMO_PLAIN_PATHS)
#define VELMO_PLATFORM_SSE2 1
#include <emmintrin.h>
#endif

namespace velmo_platform {

inline uint64_t load64(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
inline uint32_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// A hash of the text's own bytes, in at most a few loads for short texts;
// every bit of the text reaches the low bits (those that pick a slot).
inline uint64_t hashBytes(std::string_view text) {
  const auto mix = [](uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
  };
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) h = mix(h, load64(p + at));
    h = mix(h, load64(p + n - 8));
  } else if (n >= 4) {
    h = mix(h, (uint64_t{load32(p)} << 32) | load32(p + n - 4));
  } else if (n > 0) {
    h = mix(h, (uint64_t{static_cast<uint8_t>(p[0])} << 16) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
                   static_cast<uint8_t>(p[n - 1]));
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Whether two texts hold the same bytes. Up to 16 bytes take two
// overlapping loads of each (never past either text's end).
[[gnu::always_inline]] inline bool sameBytes(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) return load64(p) == load64(q) && load64(p + n - 8) == load64(q + n - 8);
  if (n >= 4 && n < 8) return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  return n < 4 ? (n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1])) : a == b;
}

// Whether every byte is ASCII: eight bytes at a time, the last word over
// the one before it.
inline bool isAscii(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t any = 0;
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) any |= load64(p + at);
    any |= load64(p + n - 8);
  } else {
    for (size_t at = 0; at < n; ++at) any |= static_cast<unsigned char>(p[at]);
  }
  return (any & 0x8080808080808080ull) == 0;
}

// What a scan of a text's bytes found: any byte beyond ASCII (the units
// written are then not the text's), any control character below the space.
struct AsciiScan {
  bool beyond_ascii;
  bool controls;
};
// The bytes widened unit for byte into `to` (room for text.size() units),
// eight at a time, and what they hold. The copy is a plain loop, which the
// compiler vectorises: SSE2 stores of our own measured no faster (10^6 new
// names written, 283 ms with them, 279 without; 10^6 existing ones, 88 and
// 89 ms; medians of five interleaved runs each).
inline AsciiScan widenAscii(std::string_view text, char16_t* to) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t any = 0, below_space = 0;
  const auto eight = [&](size_t at) {
    const uint64_t word = load64(p + at);
    any |= word;
    // A borrow out of a byte below 0x20 sets its top bit (exact for ASCII).
    below_space |= (word - 0x2020202020202020ull) & ~word;
    for (size_t k = 0; k < 8; ++k) to[at + k] = static_cast<unsigned char>(p[at + k]);
  };
  if (n >= 8) {
    // The last word overlaps the one before it.
    for (size_t at = 0; at + 8 < n; at += 8) eight(at);
    eight(n - 8);
  } else {
    for (size_t k = 0; k < n; ++k) {
      const auto byte = static_cast<unsigned char>(p[k]);
      any |= byte;
      below_space |= byte < 0x20 ? 0x80 : 0;
      to[k] = byte;
    }
  }
  constexpr uint64_t kTops = 0x8080808080808080ull;
  return AsciiScan{(any & kTops) != 0, (below_space & kTops) != 0};
}

// The steps by which the bridge reads the names the runtime gives in UTF-16:
// eight units narrowed to UTF-8 at a time, the terminator looked for eight
// units at a time. SSE2 pays a little here: reading 10^6 distinct names
// takes 50 ms with it and 53 ms on the plain paths (medians of eight
// interleaved runs each, 48-54 and 50-54 ms).

// Eight UTF-16 units at `units` narrowed unit for byte into eight bytes at
// `to` when all eight are ASCII; else false, with nothing written.
[[gnu::always_inline]] inline bool narrowAsciiEight(const char16_t* units, char* to) {
#if defined(VELMO_PLATFORM_SSE2)
  const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  const __m128i beyond = _mm_and_si128(eight, _mm_set1_epi16(static_cast<short>(0xFF80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(eight, eight));
  return true;
#else
  if (((load64(units) | load64(units + 4)) & 0xFF80FF80FF80FF80ull) != 0) return false;
  for (size_t k = 0; k < 8; ++k) to[k] = static_cast<char>(units[k]);
  return true;
#endif
}

// Whether any of the eight UTF-16 units at `units` is NUL.
[[gnu::always_inline]] inline bool nulInEight(const char16_t* units) {
#if defined(VELMO_PLATFORM_SSE2)
  const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(eight, _mm_setzero_si128())) != 0;
#else
  // A borrow out of a unit that is 0 sets its top bit (exact for "any").
  const auto zero = [](uint64_t word) { return (word - 0x0001000100010001ull) & ~word; };
  return ((zero(load64(units)) | zero(load64(units + 4))) & 0x8000800080008000ull) != 0;
#endif
}

}  // namespace velmo_platform
