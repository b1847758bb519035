// A UTF-8 text of a test in the other encodings the interfaces meet:
// UTF-16, and WINDOWS-1252 (the code page under the C locale). Written out
// here, so that no expectation goes through the converters under test.
#pragma once

#include <string>
#include <string_view>

// The code points of a valid UTF-8 text.
inline std::u32string codePointsOf(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

inline std::u16string utf16Of(std::string_view utf8) {
  std::u16string out;
  for (char32_t cp : codePointsOf(utf8)) {
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// Characters outside Latin-1 and the euro sign become '?'.
inline std::string cp1252Of(std::string_view utf8) {
  std::string out;
  for (char32_t cp : codePointsOf(utf8)) out += cp == 0x20AC ? '\x80' : cp < 0x100 ? static_cast<char>(cp) : '?';
  return out;
}
