// CharSetConverter over the C library's iconv, the locale and code-page
// charset names. iconv is wrapped here (the converter's calls resolve to
// this executable's definition) to see how often it runs and how much room
// each call is given.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <clocale>
#include <string>
#include <vector>

#include "code_page_names.h"
#include "velmo_runtime_interface/charset_converter.h"
#include "velmo_test_support/locale_guard.h"

using velmoifc_Common::CharSetConverter;
using velmoifc_Common::CodePageNameTable;

namespace {

struct IconvCall {
  bool hasInput;
  size_t outLeft;  // room given, in bytes; SIZE_MAX without output
};

std::vector<IconvCall>& iconvCalls() {
  static std::vector<IconvCall> calls;
  return calls;
}

}  // namespace

extern "C" size_t iconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
  using Fn = size_t (*)(iconv_t, char**, size_t*, char**, size_t*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "iconv"));
  iconvCalls().push_back({in != nullptr && *in != nullptr, outLeft != nullptr ? *outLeft : SIZE_MAX});
  return real(cd, in, inLeft, out, outLeft);
}

namespace {

std::string exceptionText(const std::function<void()>& call) {
  try {
    call();
  } catch (const CharSetConverter::MalformedCharacterException& e) {
    return std::string("Malformed: ") + e.what();
  } catch (const CharSetConverter::UnmappableCharacterException& e) {
    return std::string("Unmappable: ") + e.what();
  } catch (const CharSetConverter::SystemException& e) {
    return "System " + std::to_string(e.code()) + ": " + e.what();
  } catch (const CharSetConverter::Exception& e) {
    return std::string("Exception: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  }
  return "<none>";
}

TEST(CharSetConverter, ConvertsEachFormAndReplacesWhatOutHeld) {
  CharSetConverter toWide, toUtf8, toLatin;
  ASSERT_TRUE(toWide.open("UTF8", "UTF16LE"));
  ASSERT_TRUE(toUtf8.open("UTF16LE", "UTF8"));
  ASSERT_TRUE(toLatin.open("UTF8", "ISO-8859-1"));

  std::u16string wide = u"previous content";
  toWide.convert("abc", 3, wide);
  EXPECT_EQ(wide, u"abc");
  // One 3-byte character: out starts at 3 units and is trimmed to 1.
  toWide.convert("\xe2\x82\xac", 3, wide);
  EXPECT_EQ(wide, u"\u20ac");
  // A NUL inside the count is converted like any other character.
  toWide.convert("a\0b", 3, wide);
  EXPECT_EQ(wide, std::u16string(u"a\0b", 3));
  toWide.convert("Z\xc3\xbcrich", wide);
  EXPECT_EQ(wide, u"Z\u00fcrich");

  std::string bytes = "previous content";
  toUtf8.convert(u"\u00c6r\u00f8", 3, bytes);
  EXPECT_EQ(bytes, "\xc3\x86r\xc3\xb8");
  toUtf8.convert(u"\U0001F600", bytes);
  EXPECT_EQ(bytes, "\xf0\x9f\x98\x80");

  toLatin.convert("K\xc3\xb6ln", 5, bytes);
  EXPECT_EQ(bytes, "K\xf6ln");
  toLatin.convert("x", bytes);
  EXPECT_EQ(bytes, "x");
}

TEST(CharSetConverter, ZeroUnitsGiveAnEmptyOutWithoutCallingIconv) {
  CharSetConverter open, closed;
  ASSERT_TRUE(open.open("UTF16LE", "UTF8"));
  std::string out = "old";
  std::u16string wideOut = u"old";
  iconvCalls().clear();
  open.convert(u"ignored", 0, out);
  closed.convert("ignored", 0, wideOut);
  EXPECT_EQ(out, "");
  EXPECT_EQ(wideOut, u"");
  EXPECT_TRUE(iconvCalls().empty());
}

TEST(CharSetConverter, OutputDoublesWhenFullAndIsTrimmedToWhatWasWritten) {
  CharSetConverter c;
  ASSERT_TRUE(c.open("UTF16LE", "UTF8"));
  std::string out;
  iconvCalls().clear();
  // Two characters of three bytes each: out grows from 2 bytes to 4 (one
  // character written) and 8, and is trimmed to 6. Each window starts past
  // what was written.
  c.convert(u"\u20ac\u20ac", 2, out);
  EXPECT_EQ(out, "\xe2\x82\xac\xe2\x82\xac");
  ASSERT_EQ(iconvCalls().size(), 4u);
  EXPECT_EQ(iconvCalls()[0].outLeft, 2u);
  EXPECT_EQ(iconvCalls()[1].outLeft, 4u);
  EXPECT_EQ(iconvCalls()[2].outLeft, 8u - 3u);
  // The flush gets what is left of the window.
  EXPECT_FALSE(iconvCalls()[3].hasInput);
  EXPECT_EQ(iconvCalls()[3].outLeft, 2u);

  c.convert(u"a\u20ac", 2, out);
  EXPECT_EQ(out, "a\xe2\x82\xac");
}

TEST(CharSetConverter, FailuresThrowTheirOwnExceptions) {
  CharSetConverter fromUtf8, toLatin, closed;
  ASSERT_TRUE(fromUtf8.open("UTF8", "UTF16LE"));
  ASSERT_TRUE(toLatin.open("UTF16LE", "ISO-8859-1"));
  std::u16string wide;
  std::string narrow;
  EXPECT_EQ(exceptionText([&] { fromUtf8.convert("ab\xc3", 3, wide); }),
            "Malformed: input bytes are invalid according to the input charset");
  // Out holds what was converted before the failure.
  EXPECT_EQ(wide, u"ab");
  EXPECT_EQ(exceptionText([&] { toLatin.convert(u"a\u20ac", 2, narrow); }),
            "Unmappable: character cannot be represented in the output charset");
  EXPECT_EQ(exceptionText([&] { closed.convert("a", 1, wide); }),
            "System " + std::to_string(EBADF) + ": " + std::strerror(EBADF));
  // A converter that failed converts the next text.
  fromUtf8.convert("ok", 2, wide);
  EXPECT_EQ(wide, u"ok");
}

TEST(CharSetConverter, ExceptionsCopyTheirMessageAndCode) {
  const CharSetConverter::SystemException original(ENOMEM);
  const CharSetConverter::SystemException copy(original);
  EXPECT_EQ(copy.code(), ENOMEM);
  EXPECT_STREQ(copy.what(), std::strerror(ENOMEM));
  const CharSetConverter::Exception& base = copy;
  EXPECT_STREQ(base.what(), original.what());
}

TEST(CharSetConverter, OpenRefusesUnknownNamesAndReopensFromScratch) {
  CharSetConverter c;
  EXPECT_FALSE(c.isOpen());
  EXPECT_FALSE(c.open("UTF16LE", "NO-SUCH-CHARSET"));
  EXPECT_FALSE(c.isOpen());
  EXPECT_EQ(c.fromName(), "UTF16LE");
  EXPECT_EQ(c.toName(), "NO-SUCH-CHARSET");
  ASSERT_TRUE(c.open("UTF16LE", "UTF8"));
  std::string out;
  c.convert(u"\u00e9", 1, out);
  EXPECT_EQ(out, "\xc3\xa9");
  // Opening again closes the first descriptor; a refusal leaves it closed.
  ASSERT_TRUE(c.open("UTF16LE", "ISO-8859-1"));
  c.convert(u"\u00e9", 1, out);
  EXPECT_EQ(out, "\xe9");
  EXPECT_FALSE(c.open("NOPE", "UTF16LE"));
  EXPECT_FALSE(c.isOpen());
  c.close();
  c.close();
}

TEST(CharSetConverter, WideNamesAreNarrowedUnitForByte) {
  CharSetConverter c;
  EXPECT_TRUE(c.open(u"UTF16LE", u"UTF8"));
  EXPECT_EQ(c.toName(), "UTF8");
  // In the C locale a non-ASCII name does not narrow.
  const velmo_test::LocaleGuard c_locale("C");
  EXPECT_EQ(exceptionText([&] { c.open(u"UTF16LE", u"\u00dcTF8"); }).rfind("System ", 0), 0u);
}

TEST(CharSetConverter, ConvertWholeStartsFromTheRatioAndResetsNarrowState) {
  CharSetConverter toUtf8, fromUtf8, toJis;
  ASSERT_TRUE(toUtf8.open("UTF16LE", "UTF8"));
  ASSERT_TRUE(fromUtf8.open("UTF8", "UTF16LE"));
  ASSERT_TRUE(toJis.open("UTF8", "ISO-2022-JP"));
  std::string narrow;
  std::u16string wide;
  iconvCalls().clear();
  toUtf8.convertWhole(u"\u20ac\u20ac", narrow, 3.0);
  EXPECT_EQ(narrow, "\xe2\x82\xac\xe2\x82\xac");
  EXPECT_EQ(iconvCalls().front().outLeft, 6u);
  // A ratio that gives no room starts from one unit.
  for (double ratio : {0.0, -1.0, std::nan("")}) {
    toUtf8.convertWhole(u"abc", narrow, ratio);
    EXPECT_EQ(narrow, "abc");
  }
  fromUtf8.convertWhole("Z\xc3\xbcrich", wide);
  EXPECT_EQ(wide, u"Z\u00fcrich");
  EXPECT_EQ(exceptionText([&] { fromUtf8.convertWhole(std::string("\xe2\x82"), wide); }),
            "Malformed: input bytes are invalid according to the input charset");
  // A stateful target: the flush writes the shift back to ASCII, the reset
  // follows after the trim.
  iconvCalls().clear();
  toJis.convertWhole("\xe3\x81\x82", narrow, 1.0);
  EXPECT_EQ(narrow, "\x1b$B$\"\x1b(B");
  ASSERT_FALSE(iconvCalls().empty());
  EXPECT_EQ(iconvCalls().back().outLeft, SIZE_MAX);
  toJis.convertWhole("", narrow, 1.0);
  EXPECT_EQ(narrow, "");
}

TEST(LocaleCodeset, TakesTheTextAfterThePointUpToAModifier) {
  struct Case {
    const char* locale;
    bool found;
    const char* codeset;
  };
  const Case cases[] = {
      {"de_DE.UTF-8@euro", true, "UTF-8"},
      {"English_United States.1252", true, "1252"},
      {"C.UTF-8", true, "UTF-8"},
      {"de_DE.ISO-8859-15@", true, "ISO-8859-15@"},  // an '@' with nothing after it stays
      {"C", false, "untouched"},
      {"en_US.", false, "untouched"},
      {"", false, "untouched"},
      {nullptr, false, "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale != nullptr ? c.locale : "(null)");
    std::string out = "untouched";
    EXPECT_EQ(velmoifc_Common::parseLocaleCodeset(c.locale, out), c.found);
    EXPECT_EQ(out, c.codeset);
  }
}

TEST(LocalCharset, LocaleFirstThenTheProcessCodePage) {
  std::string out;
  {
    const velmo_test::LocaleGuard c_locale("C");
    EXPECT_TRUE(velmoifc_Common::localCharset(out));
    EXPECT_EQ(out, "WINDOWS-1252");
    EXPECT_TRUE(velmoifc_Common::ansiCodePageCharset(out));
    EXPECT_EQ(out, "WINDOWS-1252");
  }
  {
    const velmo_test::LocaleGuard utf8_locale("C.UTF-8");
    EXPECT_TRUE(velmoifc_Common::localCharset(out));
    EXPECT_EQ(out, "UTF-8");
    // The code page follows the locale's character set.
    EXPECT_TRUE(velmoifc_Common::ansiCodePageCharset(out));
    EXPECT_EQ(out, "UTF8");
  }
}

TEST(CodePageName, FindsEveryRowAndNothingBetweenOrOutside) {
  EXPECT_STREQ(velmoifc_Common::codePageName(37), "IBM037");
  EXPECT_STREQ(velmoifc_Common::codePageName(65001), "UTF8");
  EXPECT_EQ(velmoifc_Common::codePageName(36), nullptr);
  EXPECT_EQ(velmoifc_Common::codePageName(65002), nullptr);
  EXPECT_EQ(velmoifc_Common::codePageName(1234), nullptr);
  EXPECT_EQ(velmoifc_Common::codePageName(-1), nullptr);
  for (int cp : {936, 20936, 52936}) EXPECT_STREQ(velmoifc_Common::codePageName(cp), "GB2312");
  for (int between : {38, 1234, 1202, 50228, 65000 - 1}) EXPECT_EQ(velmoifc_Common::codePageName(between), nullptr);
  for (const auto& row : CodePageNameTable) EXPECT_EQ(velmoifc_Common::codePageName(row.codePage), row.name);
}

// The names of the table that this C library's iconv does not know, in
// either direction: open answers false for them.
TEST(CodePageName, NamesThisIconvRefuses) {
  const std::vector<std::string> expected = {
      "CP720",   "OSF00010010", "OSF00010017", "OSF00010021",     "OSF00010029", "OSF00010079", "OSF00010081",
      "OSF00010082", "CP20000", "CP20001",     "CP20002",         "CP20003",     "CP20004",     "CP20005",
      "CP20105", "CP20106",     "CP20107",     "CP20108",         "CP20833",     "CP20838",     "IBM00924",
      "CP20949", "CP29001",     "ISO-8859-8:1998", "CP50930",     "CP50931",     "CP50933",     "CP50935",
      "CP50936", "CP50937",     "CP50939",     "CP51950",         "CP57002",     "CP57003",     "CP57004",
      "CP57005", "CP57006",     "CP57007",     "CP57008",         "CP57009",     "CP57010",     "CP57011"};
  std::vector<std::string> refused;
  for (const auto& row : CodePageNameTable) {
    CharSetConverter to, from;
    const bool toOpens = to.open("UTF16LE", row.name);
    const bool fromOpens = from.open(row.name, "UTF16LE");
    EXPECT_EQ(toOpens, fromOpens) << row.name;
    if (!toOpens) refused.emplace_back(row.name);
  }
  EXPECT_EQ(refused, expected);
}

}  // namespace
