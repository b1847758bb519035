#include <gtest/gtest.h>

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"
#include "velmo_test_support/case_names.h"

namespace velmo_bridge {
namespace {

enum class Target { Double, Int };

// When ok is false the text must throw, and value is ignored; when ok is true, value is the exact
// expected result.
struct NumberCase {
  const char* name;
  Target target;
  std::u16string text;
  bool ok;
  double value;
};

class NumberHelperTest : public testing::TestWithParam<NumberCase> {};

// The whole text is a number, or the helper fails naming the text.
TEST_P(NumberHelperTest, ParsesWholeTextOrFails) {
  const NumberCase& c = GetParam();
  const bool asInt = c.target == Target::Int;
  // toInt's result is widened to double so that both targets compare against the same
  // NumberCase::value field.
  const auto convert = [&] { return asInt ? static_cast<double>(toInt(c.text)) : toDouble(c.text); };
  if (c.ok) {
    // Comparing exactly is sound because every expected value here is exactly representable as a
    // double.
    EXPECT_EQ(convert(), c.value);
    return;
  }
  try {
    convert();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "String value '" + toUtf8Lenient(c.text) +
                                         "' contains invalid characters for conversion to " +
                                         (asInt ? "int" : "double"));
  }
}

// Short aliases keep each case row on one line.
constexpr Target D = Target::Double;
constexpr Target I = Target::Int;

// These rows pin down the rules: empty text is 0, and "true"/"false" count only in lower case with
// no spaces. Leading spaces are allowed but trailing ones are not. Double accepts hex while int
// rejects it, and int takes exactly the 32-bit range.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberHelperTest,
    testing::Values(
        NumberCase{"DoubleEmptyIsZero", D, u"", true, 0},
        NumberCase{"DoubleTrue", D, u"true", true, 1},
        NumberCase{"DoubleFalse", D, u"false", true, 0},
        NumberCase{"DoubleLeadingSpaces", D, u"  7", true, 7},
        NumberCase{"DoubleFraction", D, u" 2.5", true, 2.5},
        NumberCase{"DoubleExponent", D, u"-1e3", true, -1000},
        NumberCase{"DoubleHex", D, u"0x10", true, 16},
        NumberCase{"DoubleCapitalTrueFails", D, u"True", false, 0},
        NumberCase{"DoubleTrailingLetterFails", D, u"7x", false, 0},
        NumberCase{"DoubleTrailingSpaceFails", D, u"2.5 ", false, 0},
        NumberCase{"DoubleOverflowFails", D, u"1e999", false, 0},
        NumberCase{"DoubleBlankFails", D, u"  ", false, 0},
        NumberCase{"DoubleSpacedTrueFails", D, u" true", false, 0},
        NumberCase{"DoubleNonAsciiFails", D, u"2\u00e9", false, 0},
        NumberCase{"IntNegative", I, u"-5", true, -5},
        NumberCase{"IntPlusSign", I, u" +12", true, 12},
        NumberCase{"IntMax", I, u"2147483647", true, 2147483647.0},
        NumberCase{"IntMin", I, u"-2147483648", true, -2147483648.0},
        NumberCase{"IntTrue", I, u"true", true, 1},
        NumberCase{"IntEmptyIsZero", I, u"", true, 0},
        NumberCase{"IntOverflowFails", I, u"2147483648", false, 0},
        NumberCase{"IntFractionFails", I, u"1.5", false, 0},
        NumberCase{"IntHexFails", I, u"0x10", false, 0},
        NumberCase{"IntTrailingSpaceFails", I, u"false ", false, 0}),
    velmo_test::ByName());

// trimmed is the text that trimChars is expected to return.
struct TrimCase {
  const char* name;
  std::u16string text;
  std::u16string trimmed;
};

class TrimCharsTest : public testing::TestWithParam<TrimCase> {};

// kElementNameTrimSet decides what is trimmed from both ends. Control characters left inside
// become spaces, and the result is cut to at most 255 UTF-16 units.
TEST_P(TrimCharsTest, TrimsCutsAndBlanksControls) {
  std::u16string text = GetParam().text;
  EXPECT_EQ(trimChars(text, kElementNameTrimSet), GetParam().trimmed);
}

// In ControlsBecomeSpaces the trailing \x1f is blanked, not trimmed, so the result ends in a
// space. In PairAcrossTheCutIsLeftOut, the pair would take units 255 and 256, so it is dropped
// whole. In PairBeforeTheCut, 253 + 2 = 255 units fit exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimCharsTest,
    testing::Values(
        TrimCase{"OnlyBlanksAndMarks", u" \uFEFF  \uFEFF", u""},
        TrimCase{"Empty", u"", u""},
        TrimCase{"TabBecomesSpace", u"a\tb", u"a b"},
        TrimCase{"TrimsBothEnds", u"\t New-York \r\n", u"New-York"},
        TrimCase{"ByteOrderMarks", u"\uFEFFx\uFEFF", u"x"},
        TrimCase{"CutTo255", std::u16string(300, u'a'), std::u16string(255, u'a')},
        TrimCase{"OneOverIsCut", std::u16string(256, u'b'), std::u16string(255, u'b')},
        TrimCase{"ExactlyFits", std::u16string(255, u'c'), std::u16string(255, u'c')},
        // The cut comes after the trim: 256 letters between spaces stay 255.
        TrimCase{"CutAfterTrim", std::u16string(1, u' ').append(256, u'd').append(1, u' '), std::u16string(255, u'd')},
        TrimCase{"ControlsBecomeSpaces", u"a\x01" u"b\x1f", u"a b "},
        // Never cut inside a surrogate pair: one ending at unit 255 stays.
        TrimCase{"PairAcrossTheCutIsLeftOut", std::u16string(254, u'e').append(u"\U0001F600").append(9, u'e'),
                 std::u16string(254, u'e')},
        TrimCase{"PairBeforeTheCutStays", std::u16string(253, u'f').append(u"\U0001F600").append(9, u'f'),
                 std::u16string(253, u'f').append(u"\U0001F600")}),
    velmo_test::ByName());

TEST(TrimEnds, TrimsAndBlanksWithoutCutting) {
  // The text is 300 letters framed by a leading space and tab, an inner control and a trailing
  // byte-order mark.
  std::u16string text = u" \t" + std::u16string(300, u'a') + u"\x01" u"b\uFEFF";
  EXPECT_EQ(trimEnds(text, kElementNameTrimSet), std::u16string(300, u'a') + u" b");
  // cutTrimmedName also cuts: the 300 letters already pass 255 units, so the blanked " b" is lost
  // as well.
  EXPECT_EQ(cutTrimmedName(text), std::u16string(255, u'a'));
}

// A name that trims to nothing names no element: the same verdict as the
// trim itself, from the UTF-8 bytes, never for bytes that are no UTF-8.
TEST(TrimsToNothing, AgreesWithTheTrim) {
  // Every entry in blanks is expected to trim to nothing; every entry in names keeps at least one
  // unit. Controls such as "\x01" count as names because they are blanked rather than trimmed.
  const std::string blanks[] = {"", " ", "\t\n\r\f\v", "\xEF\xBB\xBF", " \xEF\xBB\xBF\t \xEF\xBB\xBF"};
  const std::string names[] = {"a", " a ", "\x01", "\t\x1f", "\xC2\xA0", "\xE2\x80\x83", "\xEF\xBB\xBFx",
                               "\xF0\x9F\x98\x80"};
  for (const std::string& text : blanks) {
    std::u16string wide = toUtf16(text);
    EXPECT_TRUE(trimEnds(wide, kElementNameTrimSet).empty()) << text;
    EXPECT_TRUE(trimsToNothing(text)) << text;
  }
  for (const std::string& text : names) {
    std::u16string wide = toUtf16(text);
    EXPECT_FALSE(trimEnds(wide, kElementNameTrimSet).empty()) << text;
    EXPECT_FALSE(trimsToNothing(text)) << text;
  }
  // Texts that are not valid UTF-8 always report false.
  for (const std::string text : {"\xEF\xBB", " \xFF", "\xEF\x3B\xBF"}) EXPECT_FALSE(trimsToNothing(text)) << text;
}

// What a record holds up to the returned length (terminator counted), never
// ending inside a pair: the runtime may have cut one to fit.
TEST(RecordText, EndsOnAWholeCharacter) {
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string buffer;
    int32_t returned_length;
    std::u16string text;
  };
  // Tracing: length 5 holds 4 units plus the terminator, so "ab" and the whole pair are kept.
  // Length 4 would stop inside the pair, giving "ab". A buffer ending in a lone high unit drops it
  // even when the length allows more. Length 0 gives "".
  for (const Case& c : {Case{u"ab" + pair, 5, u"ab" + pair}, Case{u"ab" + pair.substr(0, 1), 9, u"ab"},
                        Case{u"ab" + pair, 4, u"ab"}, Case{u"abc", 0, u""}, Case{u"a\0bc", 5, u"a"}}) {
    EXPECT_EQ(recordText(c.buffer.data(), c.buffer.size(), c.returned_length), c.text) << c.returned_length;
  }
}

// The search for the terminator goes by steps of several units: a NUL
// anywhere, or none, in a record of any size is where the text ends, and
// the returned length bounds it as well.
TEST(RecordText, StopsAtTheFirstNulOrTheReturnedLength) {
  // Exhaustive over sizes 0 to 20. A nul equal to size means the buffer has no NUL. Each pair is
  // tried with three returned lengths.
  for (size_t size = 0; size <= 20; ++size) {
    for (size_t nul = 0; nul <= size; ++nul) {
      std::u16string buffer(size, u'x');
      if (nul < size) buffer[nul] = u'\0';
      for (const int32_t returned : {static_cast<int32_t>(size) + 1, static_cast<int32_t>(nul) + 1, 3}) {
        // The expected count is the least of the NUL position, the size and returned - 1. For
        // example, size 10, NUL at 6 and returned 3 give 2 units.
        const size_t expected = std::min({nul, size, static_cast<size_t>(returned - 1)});
        EXPECT_EQ(recordUnits(buffer.data(), size, returned), expected) << size << " " << nul << " " << returned;
      }
    }
  }
}

// The same mixed-plane text must convert each way to exactly the other.
TEST(Utf, RoundTripsAllPlanes) {
  const std::u16string wide = u"Gr\u00fc\u00dfe \u6771\u4eac \U0001F680";
  const std::string narrow = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x9a\x80";
  EXPECT_EQ(toUtf8(wide), narrow);
  EXPECT_EQ(toUtf16(narrow), wide);
}

TEST(Utf, LoneSurrogateReportsAndThrowsRangeError) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(toUtf8(u"ab\xD800" u"c"), std::range_error);
  // The stderr report shows the text with the lone unit replaced; the std::range_error still
  // propagates.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error converting string 'ab\xef\xbf\xbd" "c' to UTF-8\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(toUtf8(u"\xDC00"), std::range_error);
  // Only drained: this report's wording is not checked.
  testing::internal::GetCapturedStderr();
}

TEST(Utf, MalformedUtf8ReportsAndThrowsRangeError) {
  for (const std::string& bad : {std::string("a\xff"), std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    testing::internal::CaptureStderr();
    try {
      toUtf16(bad);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& e) {
      // The what() text is fixed, while the stderr line carries the raw bad bytes.
      EXPECT_STREQ(e.what(), "bad conversion");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error converting string '" + bad + "' to UTF-16\n");
  }
}

// The quick conversions take and refuse exactly what the strict library
// conversion does, on random short texts of the bytes and units that decide
// (every other one mostly ASCII, so that runs of it meet the rest anywhere).
TEST(Utf, QuickConversionsAgreeWithTheLibrary) {
  namespace conv = boost::locale::conv;
  // A fixed seed makes every run draw the same 20000 texts.
  std::mt19937 random(20261216);
  const unsigned char bytes[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED,
                                 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90};
  const char16_t units[] = {0x0041, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                            0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, 0x0000};
  for (int round = 0; round < 20000; ++round) {
    std::string narrow;
    std::u16string wide;
    // Odd rounds are mostly ASCII and even rounds draw only from the tables.
    const bool mostly_ascii = round % 2 == 1;
    // Lengths stay under 20 on mostly-ASCII rounds and under 7 otherwise.
    for (int k = random() % (mostly_ascii ? 20 : 7); k > 0; --k) {
      // On mostly-ASCII rounds about 7 of every 8 picks are 'a'.
      const bool plain = mostly_ascii && random() % 8 != 0;
      narrow += static_cast<char>(plain ? 'a' : bytes[random() % std::size(bytes)]);
      wide += plain ? u'a' : units[random() % std::size(units)];
    }
    std::u16string quick16;
    bool strict16 = true;
    std::u16string library16;
    // With conv::stop the library throws on any invalid input, and that throw is the strict
    // verdict.
    try {
      library16 = conv::utf_to_utf<char16_t>(narrow, conv::stop);
    } catch (const conv::conversion_error&) {
      strict16 = false;
    }
    // assignUtf16 and isUtf8 must each give the library's verdict. On success, the converted text
    // must also match the library's.
    ASSERT_EQ(assignUtf16(narrow, quick16), strict16) << testing::PrintToString(narrow);
    ASSERT_EQ(isUtf8(narrow), strict16) << testing::PrintToString(narrow);
    if (strict16) {
      ASSERT_EQ(quick16, library16);
    }

    // quick8 is preset so the check below can show that appendUtf8 appends on success and leaves
    // the string untouched on failure.
    std::string quick8 = "kept";
    bool strict8 = true;
    std::string library8;
    try {
      library8 = conv::utf_to_utf<char>(wide, conv::stop);
    } catch (const conv::conversion_error&) {
      strict8 = false;
    }
    ASSERT_EQ(appendUtf8(wide, quick8), strict8) << testing::PrintToString(wide);
    ASSERT_EQ(quick8, strict8 ? "kept" + library8 : "kept");
  }
}

TEST(VelmoExceptionTest, WideMessageDropsInvalidUnits) {
  // Lone surrogate units are dropped from what(): "x\xD800y\xDC00z" becomes "xyz", while
  // error_code is kept as 17.
  const VelmoException e(17, u"Error code: 17, message: x\xD800y\xDC00z");
  EXPECT_EQ(e.error_code, 17);
  EXPECT_STREQ(e.what(), "Error code: 17, message: xyz");
}

}  // namespace
}  // namespace velmo_bridge
