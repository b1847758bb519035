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

// Whether the UTF-8 text is all ASCII, which every entry-point form shows
// unit for byte.
inline bool isAscii(std::string_view utf8) {
  // Eight bytes at a time; the last word overlaps the one before it.
  const char* p = utf8.data();
  const size_t n = utf8.size();
  const auto word = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  uint64_t any = 0;
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) any |= word(at);
    any |= word(n - 8);
  } else {
    for (size_t at = 0; at < n; ++at) any |= static_cast<unsigned char>(p[at]);
  }
  return (any & 0x8080808080808080ull) == 0;
}
// The units of ASCII text into `to` (room for utf8.size() of them).
template <class C>
void widenAscii(std::string_view utf8, C* to) {
  if constexpr (std::is_same_v<C, char16_t>) {
    velmo_platform::widenAscii(utf8, to);
  } else {
    std::memcpy(to, utf8.data(), utf8.size());
  }
}

// Code point of the WINDOWS-1252 byte, and the byte of a code point (0 when
// the code page has none).
char32_t cp1252ToCodePoint(unsigned char byte);
unsigned char codePointToCp1252(char32_t cp);

}  // namespace velmo_standin
