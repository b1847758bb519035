/*
 * Turns text arguments into UTF-8 and UTF-8 results back into each entry point's text form. UTF-16
 * input must have paired surrogates; code-page input counts as UTF-8 when the process code page is
 * UTF-8 and as WINDOWS-1252 otherwise, and only invalid UTF-8 or UTF-16 fails. Reads stop at
 * kMaxTextUnits units even without a terminator. Output never fails: bad UTF-8 sequences become
 * U+FFFD, and code points WINDOWS-1252 lacks become '?'.
 */
#include "text.h"

#include "velmo_platform/code_page.h"

namespace velmo_standin {

namespace {

// Code-page text is UTF-8 when the process code page is.
bool codePageIsUtf8() { return velmo_platform::ansiCodePage() == velmo_platform::kCodePageUtf8; }

// Above 0x10FFFF, the highest code point decodeCodePoint accepts, so it cannot be mistaken for a
// decoded value.
constexpr char32_t kBadSequence = 0xFFFFFFFF;

// 0x80-0x9F of WINDOWS-1252. The five bytes the code page leaves undefined
// map to the C1 control of the same number, so every byte survives a round
// trip.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte count follows the range of cp; for U+00E9, 0xE9 >> 6 = 3 gives 0xC3 and 0xE9 & 0x3F =
// 0x29 gives 0xA9.
void appendCodePoint(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at text[i], advancing i; kBadSequence for a bad
// sequence.
char32_t decodeCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  // Continuation bytes 0x80-0xBF get -1, and lead bytes above 0xF4 would start values beyond
  // 0x10FFFF.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (extra < 0 || lead > 0xF4) return kBadSequence;
  // Keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return kBadSequence;
    cp = (cp << 6) | (byte(i++) & 0x3F);
  }
  static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), surrogate halves and values
  // beyond U+10FFFF.
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBadSequence;
  return cp;
}

// The same with U+FFFD for a bad sequence.
char32_t nextCodePoint(std::string_view text, size_t& i) {
  const char32_t cp = decodeCodePoint(text, i);
  return cp == kBadSequence ? 0xFFFD : cp;
}

size_t boundedLength(const char* text) {
  size_t n = 0;
  while (n < kMaxTextUnits && text[n] != 0) ++n;
  return n;
}

}  // namespace

char32_t cp1252ToCodePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
}

unsigned char codePointToCp1252(char32_t cp) {
  // Only 0x80-0x9F differ from Latin-1, so other code points below 0x100 map to themselves and the
  // rest are looked up in the table; 0 means no byte.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  for (int k = 0; k < 32; ++k) {
    if (kCp1252High[k] == cp) return static_cast<unsigned char>(0x80 + k);
  }
  return 0;
}

bool appendUtf8(const char16_t* text, std::string& out) {
  // Names are mostly short ASCII: copied unit for byte in one pass into
  // room made ahead (doubled as the run goes on).
  const size_t at = out.size();
  size_t i = 0;
  static_assert((kMaxTextUnits & (kMaxTextUnits - 1)) == 0 && kMaxTextUnits >= 32, "the room reaches the limit");
  // The room doubles until the ASCII run ends inside it; 40 ASCII units fill 32, then stop at 40
  // within 64, and the loop below resumes at unit 40.
  for (size_t room = 32;; room *= 2) {
    out.resize(at + room);
    i += asciiUnits(text + i, out.data() + at + i, room - i);
    if (i < room || room == kMaxTextUnits) break;
  }
  out.resize(at + i);
  for (; i < kMaxTextUnits && text[i] != 0; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A terminator after a high surrogate reads as 0, fails the range check and ends the scan
      // there.
      const char32_t low = text[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    appendCodePoint(cp, out);
  }
  return true;
}

bool appendUtf8(const char* codePage, std::string& out) {
  // The whole input is validated before anything is appended, so out is unchanged when this form
  // fails.
  if (codePageIsUtf8()) {
    const std::string_view text(codePage, boundedLength(codePage));
    for (size_t i = 0; i < text.size();) {
      if (decodeCodePoint(text, i) == kBadSequence) return false;
    }
    out.append(text);
    return true;
  }
  const char* cp1252 = codePage;
  // Every byte maps to some code point, so this form never fails.
  for (size_t i = 0; i < kMaxTextUnits && cp1252[i] != 0; ++i) {
    appendCodePoint(cp1252ToCodePoint(static_cast<unsigned char>(cp1252[i])), out);
  }
  return true;
}

namespace {

// The length of the run of ASCII bytes at utf8[from].
size_t asciiRun(std::string_view utf8, size_t from) {
  size_t end = from;
  while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
  return end - from;
}

}  // namespace

void appendForm(std::string_view utf8, std::u16string& out) {
  for (size_t i = 0; i < utf8.size();) {
    // ASCII runs are widened in bulk, and only other bytes are decoded one code point at a time.
    if (const size_t run = asciiRun(utf8, i); run > 0) {
      const size_t at = out.size();
      out.resize(at + run);
      widenAscii(utf8.substr(i, run), out.data() + at);
      i += run;
      continue;
    }
    const char32_t cp = nextCodePoint(utf8, i);
    // Code points above the BMP become a surrogate pair, for example 0x1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
}

void appendForm(std::string_view utf8, std::string& out) {
  if (codePageIsUtf8()) {
    // Re-encoding each code point instead of copying keeps the output valid UTF-8 even when the
    // input held bad sequences.
    for (size_t i = 0; i < utf8.size();) {
      if (const size_t run = asciiRun(utf8, i); run > 0) {
        out.append(utf8.substr(i, run));
        i += run;
      } else {
        appendCodePoint(nextCodePoint(utf8, i), out);
      }
    }
    return;
  }
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = codePointToCp1252(nextCodePoint(utf8, i));
    out.push_back(static_cast<char>(b != 0 ? b : '?'));
  }
}

}  // namespace velmo_standin
