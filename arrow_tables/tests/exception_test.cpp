/*
 * Checks that Exception makes either text from the other and puts U+FFFD in place of what does not
 * convert. It also checks that each copy owns its texts and that it can be caught as
 * std::exception.
 */
#include <gtest/gtest.h>

#include "colvane/exception.h"

namespace colvane {
namespace {

TEST(Exception, EitherTextIsMadeFromTheOther) {
  struct Case {
    const char* narrow;
    const wchar_t* wide;
  };
  // The last case mixes UTF-8 sequences of two, three and four bytes, the last a code point beyond
  // U+FFFF.
  const Case cases[] = {
      {"Cannot finish column x", L"Cannot finish column x"},
      {"", L""},
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E", L"Gr\u00F6\u00DFe \u20AC \U0001D11E"},
  };
  for (const Case& c : cases) {
    Exception from_narrow(c.narrow);
    EXPECT_STREQ(from_narrow.what(), c.narrow);
    EXPECT_STREQ(from_narrow.wideWhat(), c.wide);
    Exception from_wide(c.wide);
    EXPECT_STREQ(from_wide.wideWhat(), c.wide);
    EXPECT_STREQ(from_wide.what(), c.narrow);
  }
}

TEST(Exception, TextsThatDoNotConvertBecomeReplacementCharacters) {
  // A stray continuation byte, a truncated sequence (each of its bytes), an
  // overlong slash and an encoded surrogate (one each).
  Exception bad_utf8("a\x80" "b\xE2\x82" "c\xC0\xAF" "d\xED\xA0\x80");
  EXPECT_STREQ(bad_utf8.wideWhat(), L"a\uFFFDb\uFFFD\uFFFDc\uFFFDd\uFFFD");
  // 0xD800 alone is no code point, so the narrow text holds U+FFFD as its three UTF-8 bytes.
  const wchar_t lone_surrogate[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
  Exception bad_wide(lone_surrogate);
  EXPECT_STREQ(bad_wide.what(), "x\xEF\xBF\xBDy");
}

TEST(Exception, CopiesOwnTheirTexts) {
  // This one is built from wide text only, so the copy must make its narrow text itself.
  Exception original(L"wide only");
  Exception copy(original);
  EXPECT_STREQ(copy.what(), "wide only");
  Exception assigned("other");
  assigned = original;
  EXPECT_STREQ(assigned.wideWhat(), L"wide only");
  EXPECT_STREQ(assigned.what(), "wide only");
  // Compares pointers: the assigned copy's narrow text lives in its own buffer.
  EXPECT_NE(assigned.what(), original.what());
}

TEST(Exception, IsCaughtAsAStandardException) {
  try {
    throw Exception("Cannot finish column c");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot finish column c");
  }
}

}  // namespace
}  // namespace colvane
