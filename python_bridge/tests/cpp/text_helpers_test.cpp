#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "python_bridge/text_helpers.h"
#include "python_bridge/velmo_exceptions.h"

namespace velmo_bridge {
namespace {

enum class Target { Double, Int };

struct NumberCase {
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
  const auto convert = [&] { return asInt ? static_cast<double>(toInt(c.text)) : toDouble(c.text); };
  if (c.ok) {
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

constexpr Target D = Target::Double;
constexpr Target I = Target::Int;

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberHelperTest,
    testing::Values(NumberCase{D, u"", true, 0}, NumberCase{D, u"true", true, 1}, NumberCase{D, u"false", true, 0},
                    NumberCase{D, u"  7", true, 7}, NumberCase{D, u" 2.5", true, 2.5},
                    NumberCase{D, u"-1e3", true, -1000}, NumberCase{D, u"0x10", true, 16},
                    NumberCase{D, u"True", false, 0}, NumberCase{D, u"7x", false, 0},
                    NumberCase{D, u"2.5 ", false, 0}, NumberCase{D, u"1e999", false, 0},
                    NumberCase{D, u"  ", false, 0}, NumberCase{D, u" true", false, 0},
                    NumberCase{D, u"2\u00e9", false, 0}, NumberCase{I, u"-5", true, -5},
                    NumberCase{I, u" +12", true, 12}, NumberCase{I, u"2147483647", true, 2147483647.0},
                    NumberCase{I, u"-2147483648", true, -2147483648.0}, NumberCase{I, u"true", true, 1},
                    NumberCase{I, u"", true, 0}, NumberCase{I, u"2147483648", false, 0},
                    NumberCase{I, u"1.5", false, 0}, NumberCase{I, u"0x10", false, 0},
                    NumberCase{I, u"false ", false, 0}));

struct TrimCase {
  std::u16string text;
  std::u16string trimmed;
};

class TrimCharsTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimCharsTest, TrimsCutsAndBlanksControls) {
  std::u16string text = GetParam().text;
  EXPECT_EQ(trimChars(text, kElementNameTrimSet), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimCharsTest,
    testing::Values(TrimCase{u" \uFEFF  \uFEFF", u""}, TrimCase{u"", u""}, TrimCase{u"a\tb", u"a b"},
                    TrimCase{u"\t New-York \r\n", u"New-York"}, TrimCase{u"\uFEFFx\uFEFF", u"x"},
                    TrimCase{std::u16string(300, u'a'), std::u16string(255, u'a')},
                    TrimCase{std::u16string(256, u'b'), std::u16string(255, u'b')},
                    TrimCase{std::u16string(255, u'c'), std::u16string(255, u'c')},
                    // The cut comes after the trim: 256 letters between spaces stay 255.
                    TrimCase{std::u16string(1, u' ').append(256, u'd').append(1, u' '), std::u16string(255, u'd')},
                    TrimCase{u"a\x01" u"b\x1f", u"a b "}));

TEST(Utf, RoundTripsAllPlanes) {
  const std::u16string wide = u"Gr\u00fc\u00dfe \u6771\u4eac \U0001F680";
  const std::string narrow = "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x9a\x80";
  EXPECT_EQ(toUtf8(wide), narrow);
  EXPECT_EQ(toUtf16(narrow), wide);
}

TEST(Utf, LoneSurrogateReportsAndThrowsRangeError) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(toUtf8(u"ab\xD800" u"c"), std::range_error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error converting string 'ab\xef\xbf\xbd" "c' to UTF-8\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(toUtf8(u"\xDC00"), std::range_error);
  testing::internal::GetCapturedStderr();
}

TEST(Utf, MalformedUtf8ReportsAndThrowsRangeError) {
  for (const std::string& bad : {std::string("a\xff"), std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    testing::internal::CaptureStderr();
    try {
      toUtf16(bad);
      ADD_FAILURE() << "no error";
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error converting string '" + bad + "' to UTF-16\n");
  }
}

TEST(VelmoExceptionTest, WideMessageDropsInvalidUnits) {
  const VelmoException e(17, u"Error code: 17, message: x\xD800y\xDC00z");
  EXPECT_EQ(e.error_code, 17);
  EXPECT_STREQ(e.what(), "Error code: 17, message: xyz");
}

}  // namespace
}  // namespace velmo_bridge
