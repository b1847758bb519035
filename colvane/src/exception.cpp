/*
 * Holds an exception message as UTF-8 or UTF-16 text, whichever the constructor was given, and
 * builds the other form only when what() or wideWhat() first asks for it, caching the result in
 * the shared Texts. Decoding and encoding turn malformed UTF-8, lone surrogates and out-of-range
 * values into U+FFFD, so either form can be derived from any input. Copies duplicate Texts, so
 * cached conversions are never shared between objects.
 */
#include "colvane/exception.h"

namespace colvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void appendUtf8(std::string& out, char32_t c) {
  // Replacing these here keeps every byte sequence written a valid UTF-8 encoding.
  if (c > 0x10FFFF || isSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For example, U+00E9 becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // For example, U+1F600 minus 0x10000 is 0xF600, giving high 0xD800+0x3D=0xD83D and low
    // 0xDC00+0x200=0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return;
  }
  out += static_cast<char16_t>(c);
}

// Decodes one code point at text[i], advancing i; malformed input gives U+FFFD
// and skips one byte.
char32_t decodeUtf8(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t extra = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // The last continuation byte sits at i+extra, so a sequence cut off by the end of the text is
  // rejected before reading past it.
  if (i + extra >= text.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Skipping only the lead byte lets the next call start again at the byte that broke the
      // sequence.
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  // Overlong forms, surrogates and values above U+10FFFF are not text.
  if (c < least || c > 0x10FFFF || isSurrogate(c)) return kReplacement;
  return c;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) appendUtf16(out, decodeUtf8(text, i));
  return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Only a high surrogate directly followed by a low one is combined; anything else passes on as
    // a single unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const char32_t low = text[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    appendUtf8(out, c);  // a lone surrogate becomes U+FFFD there
  }
  return out;
}

// The text to, made from the other one first when it is empty and the other is
// not; out of memory leaves it as it is.
template <class To, class From, class Convert>
const typename To::value_type* madeFrom(To& to, const From& from, Convert convert) noexcept {
  // A target already filled is kept, so the conversion runs at most once; if it throws, the empty
  // target is returned.
  if (to.empty() && !from.empty()) {
    try {
      to = convert(from);
    } catch (...) {
    }
  }
  return to.c_str();
}

}  // namespace

Exception::Exception(const char* text) : texts(std::make_unique<Texts>()) {
  // A null text leaves both forms empty, so what() and wideWhat() return empty strings.
  if (text) texts->narrow = text;
}

Exception::Exception(const char16_t* text) : texts(std::make_unique<Texts>()) {
  if (text) texts->wide = text;
}

Exception::Exception(const Exception& other)
    : std::exception(other), texts(std::make_unique<Texts>(*other.texts)) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) *texts = *other.texts;
  return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return madeFrom(texts->narrow, texts->wide, utf16ToUtf8); }

const char16_t* Exception::wideWhat() const noexcept { return madeFrom(texts->wide, texts->narrow, utf8ToUtf16); }

}  // namespace colvane
