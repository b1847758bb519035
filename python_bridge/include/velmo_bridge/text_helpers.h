// Text conversions shared by the bridge: UTF-16 <-> UTF-8, text cells to
// numbers, and the trim applied to element names before they are looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Strips leading and trailing characters of `set` (NUL-terminated), cuts the
// text to 255 units when it has 256 or more, and turns control characters
// into spaces.
std::u16string& trimChars(std::u16string& text, const char16_t* set);

// The set the bridge trims element names with.
inline constexpr char16_t kElementNameTrimSet[] = u" \t\n\r\f\v\uFEFF";

// UTF-16 to UTF-8, dropping unpaired surrogates; never throws.
std::string toUtf8Lenient(const std::u16string& text);

// The text the runtime left in an output record: at most min(capacity,
// returned length - 1) units (none for a length below 1), and never past the
// first NUL, so a value cut to fit does not bring the terminator with it.
std::u16string recordText(const char16_t* buffer, size_t capacity, int32_t returnedLength);

}  // namespace velmo_bridge
