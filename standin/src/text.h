// Text forms at the entry points: UTF-16 for the wide entries, the process
// code page for the code-page entries (UTF-8 when it is 65001, else
// WINDOWS-1252; velmo_platform::ansiCodePage). The engine keeps UTF-8 inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Code point of the WINDOWS-1252 byte, and the byte of a code point (0 when
// the code page has none).
char32_t cp1252ToCodePoint(unsigned char byte);
unsigned char codePointToCp1252(char32_t cp);

}  // namespace velmo_standin
