// Text conversions shared by the bridge: UTF-16 <-> UTF-8, text cells to
// numbers, and the trim applied to element names before they are looked up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velmo_platform/text_bytes.h"

namespace velmo_bridge {

// Strict conversions: an unpaired surrogate or a malformed UTF-8 sequence
// writes "Error converting string '...'" to the error stream and throws
// std::range_error("bad conversion").
std::string toUtf8(const std::u16string& text);
std::u16string toUtf16(const std::string& text);

// The whole text must be a number (leading white space allowed; "true" and
// "false" read as 1 and 0; the empty text as 0); otherwise std::runtime_error.
double toDouble(const std::u16string& text);
int32_t toInt(const std::u16string& text);

// How many of a text's first n units to keep so that it ends on a whole
// character: n, or n - 1 when unit n - 1 is a high surrogate, the first half
// of a pair that a cut at n splits, or that the runtime split when it cut the
// text to fit (it holds no lone surrogates of its own).
inline size_t wholeCharacterUnits(const char16_t* text, size_t n) {
  return n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF ? n - 1 : n;
}

// A moment as "%Y-%m-%d %H:%M:%S", the year in four digits, month 1-12.
std::string momentText(int year, int month, int day, int hour, int minute, int second);

// The most units trimChars leaves of an element name.
inline constexpr size_t kTrimmedNameUnits = 255;

// Strips leading and trailing characters of `set` (NUL-terminated), cuts the
// text to 255 units when it has 256 or more (254 when unit 255 would end it
// inside a surrogate pair), and turns control characters into spaces.
std::u16string& trimChars(std::u16string& text, const char16_t* set);
// trimChars without the cut.
std::u16string& trimEnds(std::u16string& text, const char16_t* set);
// The cut of trimChars alone.
std::u16string& cutTrimmedName(std::u16string& text);

// The set the bridge trims element names with.
inline constexpr char16_t kElementNameTrimSet[] = u" \t\n\r\f\v\uFEFF";

// Whether trimming the UTF-8 name with kElementNameTrimSet leaves nothing:
// such a name names no element (unless a set holds it as it is), and no
// lookup of it adds one. False for bytes that are no UTF-8.
bool trimsToNothing(std::string_view utf8);

// The strict conversions without a word on the error stream, into a
// string the caller keeps: appendUtf8 appends (false, out as it was, for an
// unpaired surrogate); assignUtf16 replaces out's content (false, out
// undefined, for bytes that are no UTF-8).
bool appendUtf8(std::u16string_view text, std::string& out);
// The same conversion into room the caller holds (kUtf8PerUnit bytes a
// unit): the bytes written, or kNotUtf16 for an unpaired surrogate.
inline constexpr size_t kUtf8PerUnit = 3;
inline constexpr size_t kNotUtf16 = ~size_t{0};
size_t utf8Into(std::u16string_view text, char* to);
bool assignUtf16(std::string_view text, std::u16string& out);

// Whether the bytes are UTF-8 as toUtf16 takes it: no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool isUtf8(std::string_view text);

// UTF-16 to UTF-8, dropping unpaired surrogates; never throws.
std::string toUtf8Lenient(const std::u16string& text);

// The text the runtime left in an output record: at most min(capacity,
// returned length - 1) units (none for a length below 1), never past the
// first NUL, so a value cut to fit does not bring the terminator with it,
// and ending on a whole character.
std::u16string recordText(const char16_t* buffer, size_t capacity, int32_t returnedLength);
// How many units of the buffer recordText would keep.
inline size_t recordUnits(const char16_t* buffer, size_t capacity, int32_t returnedLength) {
  const size_t limit = returnedLength > 0 ? std::min(capacity, static_cast<size_t>(returnedLength) - 1) : 0;
  size_t end = 0;
  // Eight units a step, then four a word, up to the step that holds a NUL.
  while (end + 8 <= limit && !velmo_platform::nulInEight(buffer + end)) end += 8;
  for (; end + 4 <= limit; end += 4) {
    uint64_t units;
    std::memcpy(&units, buffer + end, sizeof units);
    if (((units - 0x0001000100010001ull) & ~units & 0x8000800080008000ull) != 0) break;
  }
  while (end < limit && buffer[end] != u'\0') ++end;
  return wholeCharacterUnits(buffer, end);
}

}  // namespace velmo_bridge
