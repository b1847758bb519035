// Text forms at the entry points: UTF-16 for the wide entries, the process
// code page for the code-page entries (UTF-8 when it is 65001, else
// WINDOWS-1252; velmo_platform::ansiCodePage). The engine keeps UTF-8 inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "velmo_platform/text_bytes.h"

namespace velmo_standin {

// Appends the UTF-8 form of a NUL-terminated text; false when the text is
// not valid in its form (an unpaired surrogate, a bad UTF-8 sequence).
// Reading stops at kMaxTextUnits units.
bool appendUtf8(const char16_t* text, std::string& out);
bool appendUtf8(const char* codePage, std::string& out);

// Appends the entry-point form of UTF-8 text (invalid UTF-8 sequences and,
// for the code page, characters it cannot show become '?' / U+FFFD).
void appendForm(std::string_view utf8, std::u16string& out);
void appendForm(std::string_view utf8, std::string& out);

inline constexpr size_t kMaxTextUnits = 1 << 24;

// ASCII text, which every entry-point form shows unit for byte.
using velmo_platform::isAscii;
// The units of ASCII text into `to` (room for utf8.size() of them).
template <class C>
void widenAscii(std::string_view utf8, C* to) {
  if constexpr (std::is_same_v<C, char16_t>) {
    velmo_platform::widenAscii(utf8, to);
  } else {
    std::memcpy(to, utf8.data(), utf8.size());
  }
}

// The UTF-16 units before the first one that is NUL or beyond ASCII, at
// most `limit`, copied byte for unit into `to`: four a step, each tested on
// its own (nothing is read past the terminator).
inline size_t asciiUnits(const char16_t* units, char* to, size_t limit) {
  const auto ascii = [](char16_t u) { return static_cast<char16_t>(u - 1) < 0x7F; };
  size_t n = 0;
  for (; n + 4 <= limit; n += 4) {
    if (!ascii(units[n])) return n;
    to[n] = static_cast<char>(units[n]);
    if (!ascii(units[n + 1])) return n + 1;
    to[n + 1] = static_cast<char>(units[n + 1]);
    if (!ascii(units[n + 2])) return n + 2;
    to[n + 2] = static_cast<char>(units[n + 2]);
    if (!ascii(units[n + 3])) return n + 3;
    to[n + 3] = static_cast<char>(units[n + 3]);
  }
  for (; n < limit && ascii(units[n]); ++n) to[n] = static_cast<char>(units[n]);
  return n;
}

// Code point of the WINDOWS-1252 byte, and the byte of a code point (0 when
// the code page has none).
char32_t cp1252ToCodePoint(unsigned char byte);
unsigned char codePointToCp1252(char32_t cp);

}  // namespace velmo_standin
