#include "velmo_bridge/text_helpers.h"

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace velmo_bridge {

namespace {

namespace conv = boost::locale::conv;

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Unpaired surrogates replaced by `replacement`, or dropped when it is 0;
// the units around them are kept.
std::u16string withoutUnpaired(const std::u16string& text, char16_t replacement) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      out += u;
      out += text[++i];
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      if (replacement != 0) out += replacement;
    } else {
      out += u;
    }
  }
  return out;
}

// Whether the text, read from the start, is all consumed by `parse`; `parse`
// throws std::invalid_argument or std::out_of_range as std::stod does.
template <class T, class Parse>
bool parseWhole(const std::u16string& text, Parse parse, T& value) {
  // The standard conversions read narrow text; a unit outside ASCII is never
  // part of a number, so it stands in as a character that stops the parse.
  std::string narrow(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '\x01';
  size_t consumed = 0;
  try {
    value = parse(narrow, &consumed);
  } catch (const std::invalid_argument&) {
    consumed = 0;
  } catch (const std::out_of_range&) {
    consumed = 0;
  }
  if (consumed == 0) {
    if (text == u"true") {
      value = 1;
      consumed = text.size();
    } else if (text == u"false") {
      value = 0;
      consumed = text.size();
    } else {
      value = 0;
    }
  }
  return consumed == text.size();
}

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing beyond
// U+10FFFF), handing each code point to `put`; false at the first byte that
// breaks the rules. Runs of ASCII go eight bytes at a time.
template <class Put>
bool decodeUtf8(std::string_view text, Put put) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        for (size_t k = 0; k < 8; ++k) put(p[i + k]);
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      put(c);
      ++i;
      continue;
    }
    size_t extra = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        cp > 0x10FFFF) {
      return false;
    }
    put(cp);
    i += extra + 1;
  }
  return true;
}

[[noreturn]] void conversionFailed(const std::u16string& text, const char* target) {
  throw std::runtime_error("String value '" + toUtf8Lenient(text) +
                           "' contains invalid characters for conversion to " + target);
}

}  // namespace

size_t utf8Into(std::u16string_view text, char* to) {
  char* const start = to;
  const size_t n = text.size();
  size_t i = 0;
  // Names are mostly ASCII: eight units a step while they are, the last
  // step over the one before it (an ASCII start lands byte for unit, so the
  // bytes it writes again are the same), then four.
  if (n >= 8) {
    for (size_t at = 0;;) {
      const size_t from = std::min(at, n - 8);
      if (!velmo_platform::narrowAsciiEight(text.data() + from, start + from)) break;
      at = from + 8;
      i = at;
      if (at == n) return n;
    }
    to = start + i;
  }
  for (; i + 4 <= n; i += 4) {
    uint64_t units;
    std::memcpy(&units, text.data() + i, sizeof units);
    if ((units & 0xFF80FF80FF80FF80ull) != 0) break;
    for (size_t k = 0; k < 4; ++k) *to++ = static_cast<char>(text[i + k]);
  }
  while (i < n) {
    const char32_t u = text[i];
    if (u < 0x80) {
      *to++ = static_cast<char>(u);
      ++i;
      continue;
    }
    char32_t cp = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u > 0xDBFF || i + 1 >= n || !isLowSurrogate(text[i + 1])) return kNotUtf16;
      cp = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    ++i;
    if (cp < 0x800) {
      *to++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *to++ = static_cast<char>(0xE0 | (cp >> 12));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *to++ = static_cast<char>(0xF0 | (cp >> 18));
      *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *to++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return static_cast<size_t>(to - start);
}

bool appendUtf8(std::u16string_view text, std::string& out) {
  const size_t start = out.size();
  out.resize(start + kUtf8PerUnit * text.size());
  const size_t written = utf8Into(text, out.data() + start);
  out.resize(written == kNotUtf16 ? start : start + written);
  return written != kNotUtf16;
}

bool assignUtf16(std::string_view text, std::u16string& out) {
  out.resize(text.size());
  char16_t* to = out.data();
  const bool whole = decodeUtf8(text, [&](char32_t cp) {
    if (cp >= 0x10000) {
      *to++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  });
  out.resize(static_cast<size_t>(to - out.data()));
  return whole;
}

std::string toUtf8(const std::u16string& text) {
  std::string out;
  if (appendUtf8(text, out)) return out;
  try {
    return conv::utf_to_utf<char>(text, conv::stop);
  } catch (const conv::conversion_error&) {
    // The error stream takes one orientation here and every other line the
    // module writes is narrow, so the text goes there as UTF-8, with U+FFFD
    // for the units that have no UTF-8 form.
    std::cerr << "Error converting string '" << conv::utf_to_utf<char>(withoutUnpaired(text, u'\uFFFD')) << "' to UTF-8"
              << std::endl;
    throw std::range_error("bad conversion");
  }
}

std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  if (assignUtf16(text, out)) return out;
  try {
    return conv::utf_to_utf<char16_t>(text, conv::stop);
  } catch (const conv::conversion_error&) {
    std::cerr << "Error converting string '" << text << "' to UTF-16" << std::endl;
    throw std::range_error("bad conversion");
  }
}

std::string toUtf8Lenient(const std::u16string& text) {
  // Boost's skip mode also drops the unit after a lone high surrogate.
  return conv::utf_to_utf<char>(withoutUnpaired(text, 0));
}

double toDouble(const std::u16string& text) {
  double value = 0;
  if (!parseWhole(text, [](const std::string& s, size_t* n) { return std::stod(s, n); }, value)) {
    conversionFailed(text, "double");
  }
  return value;
}

int32_t toInt(const std::u16string& text) {
  int32_t value = 0;
  if (!parseWhole(text, [](const std::string& s, size_t* n) { return std::stoi(s, n, 10); }, value)) {
    conversionFailed(text, "int");
  }
  return value;
}

bool isUtf8(std::string_view text) {
  return decodeUtf8(text, [](char32_t) {});
}

std::string momentText(int year, int month, int day, int hour, int minute, int second) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}

std::u16string recordText(const char16_t* buffer, size_t capacity, int32_t returnedLength) {
  return std::u16string(buffer, recordUnits(buffer, capacity, returnedLength));
}

std::u16string& trimEnds(std::u16string& text, const char16_t* set) {
  const std::u16string_view chars(set);
  const size_t first = text.find_first_not_of(chars);
  if (first == std::u16string::npos) {
    text.clear();
    return text;
  }
  text.erase(0, first);
  text.erase(text.find_last_not_of(chars) + 1);
  for (char16_t& u : text) {
    if (u < 0x20) u = u' ';
  }
  return text;
}

bool trimsToNothing(std::string_view utf8) {
  const std::u16string_view set(kElementNameTrimSet);
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char16_t unit = 0;
    if (lead < 0x80) {
      unit = lead;
      i += 1;
    } else if (lead >= 0xE0 && lead < 0xF0 && i + 3 <= utf8.size()) {
      // The set lies in the first plane: three bytes at most.
      const auto b1 = static_cast<unsigned char>(utf8[i + 1]), b2 = static_cast<unsigned char>(utf8[i + 2]);
      if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
      unit = static_cast<char16_t>(((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
      i += 3;
    } else {
      return false;
    }
    if (set.find(unit) == std::u16string_view::npos) return false;
  }
  return true;
}

std::u16string& cutTrimmedName(std::u16string& text) {
  // A cut inside a pair would leave text the runtime refuses.
  if (text.size() > kTrimmedNameUnits) text.resize(wholeCharacterUnits(text.data(), kTrimmedNameUnits));
  return text;
}

std::u16string& trimChars(std::u16string& text, const char16_t* set) { return cutTrimmedName(trimEnds(text, set)); }

}  // namespace velmo_bridge
