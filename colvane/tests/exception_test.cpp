#include <gtest/gtest.h>

#include <string>

#include "colvane/exception.h"

namespace colvane {
namespace {

std::u16string utf16Of(const Exception& e) { return e.wideWhat(); }

TEST(Exception, EitherTextIsMadeFromTheOther) {
  struct Case {
    const char* narrow;
    const char16_t* wide;
  };
  // The last one holds a code point above U+FFFF: a surrogate pair on the wide side.
  const Case cases[] = {
      {"Cannot finish column x", u"Cannot finish column x"},
      {"", u""},
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9D\x84\x9E", u"Gr\u00F6\u00DFe \u20AC \U0001D11E"},
  };
  for (const Case& c : cases) {
    Exception from_narrow(c.narrow);
    EXPECT_STREQ(from_narrow.what(), c.narrow);
    EXPECT_EQ(utf16Of(from_narrow), c.wide);
    Exception from_wide(c.wide);
    EXPECT_EQ(utf16Of(from_wide), c.wide);
    EXPECT_STREQ(from_wide.what(), c.narrow);
  }
}

TEST(Exception, TextsThatDoNotConvertBecomeReplacementCharacters) {
  // A stray continuation byte, a truncated sequence (each of its bytes), an
  // overlong slash and an encoded surrogate (one each).
  Exception bad_utf8("a\x80" "b\xE2\x82" "c\xC0\xAF" "d\xED\xA0\x80");
  EXPECT_EQ(utf16Of(bad_utf8), u"a\uFFFDb\uFFFD\uFFFDc\uFFFDd\uFFFD");

  // Surrogates without their partner: a high one inside and at the end, a low
  // one alone, and a pair in the wrong order.
  struct Case {
    std::u16string wide;
    const char* narrow;
  };
  const Case cases[] = {
      {{u'x', 0xD800, u'y'}, "x\xEF\xBF\xBDy"},
      {{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {{0xDC00, u'y'}, "\xEF\xBF\xBDy"},
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    Exception bad_wide(c.wide.c_str());
    EXPECT_STREQ(bad_wide.what(), c.narrow);
  }
}

TEST(Exception, CopiesOwnTheirTexts) {
  Exception original(u"wide only");
  Exception copy(original);
  EXPECT_STREQ(copy.what(), "wide only");
  Exception assigned("other");
  assigned = original;
  EXPECT_EQ(utf16Of(assigned), u"wide only");
  EXPECT_STREQ(assigned.what(), "wide only");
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
