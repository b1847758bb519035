// The argument adapters of the converting variants, with the runtime's
// side played by the test: what the entry would receive, and what reaches
// the caller's storage after it returned; a text the conversion refuses
// fails the adapter instead of crossing cut short.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "velmo_runtime_interface/string_adapters.h"

using namespace velmoifc_2_21;

namespace {

struct Converters {
  Converters(const char* caller, const char* runtime) {
    EXPECT_TRUE(to_runtime.open(caller, runtime));
    EXPECT_TRUE(from_runtime.open(runtime, caller));
  }
  CharSetConverter to_runtime;
  CharSetConverter from_runtime;
};

// A wide caller and a code-page runtime, as iVelmoW_uni_313asc has them.
struct WideToCodePage : Converters {
  WideToCodePage() : Converters("UTF16LE", "WINDOWS-1252") {}
};
// A UTF-8 caller and a UTF-16 runtime, as the UTF-8 variants have them.
struct Utf8ToWide : Converters {
  Utf8ToWide() : Converters("UTF8", "UTF16LE") {}
};

// The runtime's side of one output record: it writes the answer cut to the
// room it got, terminated, and reports the answer's full length.
template <class RU>
void runtimeAnswers(StringRecordT<RU>* record, const std::basic_string<RU>& answer) {
  const int room = record->length;
  if (room >= 1) {
    const size_t units = std::min(answer.size(), static_cast<size_t>(room) - 1);
    std::copy_n(answer.data(), units, record->text);
    record->text[units] = RU{};
  }
  record->length = static_cast<int>(answer.size()) + 1;
}

TEST(StringBufferArgOut, WritesBackByTheCallersCapacity) {
  struct Case {
    const char* what;
    int capacity;            // L
    std::string answer;      // the runtime's text; R is its length + 1
    int runtimeSees;         // units of the runtime's buffer before the terminator slot
    std::u16string written;  // what the caller's buffer holds afterwards (terminators included)
    int length;              // the caller's length afterwards
  };
  const Case cases[] = {
      {"fits", 10, "ab", 9, std::u16string(u"ab\0", 3), 3},
      {"cut by the runtime", 4, "abcdef", 3, std::u16string(u"abc\0", 4), 7},
      {"room for the terminator only", 1, "abc", 0, std::u16string(u"\0", 1), 4},
      {"empty answer in one unit", 1, "", 0, std::u16string(u"\0", 1), 1},
      {"no room", 0, "abc", 0, u"", 4},
      {"no room, empty answer", 0, "", 0, u"", 1},
      {"code page text", 16, "Z\xfcrich \x80", 15, std::u16string(u"Z\u00fcrich \u20ac\0", 9), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WideToCodePage conv;
    std::u16string buffer(16, u'#');
    StringRecordT<char16_t> caller{c.capacity, buffer.data()};
    {
      StringBufferArgOut<char16_t, char> out(&caller, conv.from_runtime);
      StringRecordT<char>* runtime = out.runtime();
      EXPECT_EQ(runtime->length, c.capacity);
      EXPECT_EQ(std::char_traits<char>::length(runtime->text), 0u);
      EXPECT_EQ(std::string(runtime->text, c.runtimeSees), std::string(c.runtimeSees, '\0'));
      runtimeAnswers(runtime, c.answer);
      EXPECT_EQ(caller.length, c.capacity) << "written back only by writeBack";
      out.writeBack();
    }
    EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
    EXPECT_EQ(buffer.substr(c.written.size()), std::u16string(16 - c.written.size(), u'#'));
    EXPECT_EQ(caller.length, c.length);
  }
}

TEST(StringBufferArgOut, AUtf8CallerMayBeCutWithoutTerminator) {
  Utf8ToWide conv;
  char buffer[8] = "#######";
  StringRecordT<char> caller{4, buffer};
  {
    StringBufferArgOut<char, char16_t> out(&caller, conv.from_runtime);
    runtimeAnswers(out.runtime(), std::u16string(u"\u00e9\u00e9"));  // R = 3 fits the 4 units
    out.writeBack();
  }
  EXPECT_EQ(std::string(buffer, 5), "\xc3\xa9\xc3\xa9#");
  EXPECT_EQ(caller.length, 5);
}

const char* const kUnmappable = "character cannot be represented in the output charset";
const char* const kMalformed = "input bytes are invalid according to the input charset";

// The message of what the call throws, "" when it returns.
std::string converterFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const CharSetConverter::Exception& e) {
    return e.what();
  }
  return "";
}

// A runtime answer through StringBufferArgOut into a caller record of 8
// units filled with '#'.
template <class CU, class RU>
struct AnswerCase {
  const char* what;
  std::basic_string<RU> answer;  // R is its length + 1
  int capacity;                  // L
  const char* thrown;            // the converter's message, or "" for none
  std::basic_string<CU> written;  // the caller's 8 units afterwards
  int length;                     // the caller's length afterwards
};

template <class CU, class RU>
void checkAnswers(const char* runtimeCharset, const char* callerCharset,
                  std::initializer_list<AnswerCase<CU, RU>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CharSetConverter fromRuntime;
    ASSERT_TRUE(fromRuntime.open(runtimeCharset, callerCharset));
    std::basic_string<CU> buffer(8, CU('#'));
    StringRecordT<CU> caller{c.capacity, buffer.data()};
    StringBufferArgOut<CU, RU> out(&caller, fromRuntime);
    runtimeAnswers(out.runtime(), c.answer);
    EXPECT_EQ(converterFailure([&] { out.writeBack(); }), c.thrown);
    EXPECT_EQ(buffer, c.written);
    EXPECT_EQ(caller.length, c.length);
  }
}

// A failure passes on and leaves the caller's buffer and length as they
// were, except that an answer the runtime had to cut may end inside a
// character: the caller then gets the characters before the cut and the
// length the whole answer needs.
TEST(StringBufferArgOut, AnAnswerThatDoesNotConvertLeavesTheCallerAsItWas) {
  const std::u16string untouched(8, u'#');
  checkAnswers<char16_t, char>(
      "UTF8", "UTF16LE",
      {
          {"bytes that are not UTF-8", "ab\xff", 8, kUnmappable, untouched, 8},
          {"a whole answer that ends inside a character", "ab\xc3", 8, kMalformed, untouched, 8},
          {"an answer the runtime cut inside a character", "ab\xc3\xa9", 4, "", std::u16string(u"ab\0#####", 8), 5},
          {"a cut answer with bytes before the cut that are not UTF-8", "a\xff\xc3\xa9", 4, kUnmappable, untouched, 4},
      });
  const std::string latin(8, '#');
  checkAnswers<char, char16_t>(
      "UTF16LE", "ISO-8859-1",
      {
          {"a character the caller's charset lacks", u"\u00e6\u0141", 8, kUnmappable, latin, 8},
          {"a whole answer that ends inside a surrogate pair", u"ab\xd83d", 8, kMalformed, latin, 8},
      });
  checkAnswers<char, char16_t>(
      "UTF16LE", "UTF8",
      {
          {"an answer the runtime cut inside a surrogate pair", u"ab\U0001F600", 4, "", std::string("ab\0#####", 8), 5},
      });
}

TEST(StringBufferArgOut, NothingIsWrittenBackUnlessTheEntryGotTheRecord) {
  WideToCodePage conv;
  std::u16string buffer(4, u'#');
  StringRecordT<char16_t> caller{4, buffer.data()};
  {
    StringBufferArgOut<char16_t, char> out(&caller, conv.from_runtime);
    out.writeBack();
  }
  EXPECT_EQ(buffer, u"####");
  EXPECT_EQ(caller.length, 4);
  // A null record reaches the runtime as null, as from a direct variant.
  StringBufferArgOut<char16_t, char> none(nullptr, conv.from_runtime);
  EXPECT_EQ(none.runtime(), nullptr);
  none.writeBack();
}

TEST(StringArgIn, ConvertsWithoutTheTerminator) {
  WideToCodePage conv;
  StringArgIn<char16_t, char> text(u"\u00c6r\u00f8 \u20ac", conv.to_runtime);
  EXPECT_STREQ(text.runtime(), "\xc6r\xf8 \x80");
  StringArgIn<char16_t, char> empty(u"", conv.to_runtime);
  EXPECT_STREQ(empty.runtime(), "");
  StringArgIn<char16_t, char> null(nullptr, conv.to_runtime);
  EXPECT_EQ(null.runtime(), nullptr);
}

// A caller text the conversion refuses fails the adapter as it is built, so
// that the entry never gets a runtime side of it. The value records convert
// the terminator too: a text cut inside a character is then followed by a
// zero unit, which is no continuation of it.
TEST(InputAdapters, ATextThatDoesNotConvertFailsTheAdapter) {
  CharSetConverter toLatin1;
  ASSERT_TRUE(toLatin1.open("UTF16LE", "ISO-8859-1"));
  struct Case {
    const char* what;
    std::u16string text;
    const char* thrown;          // by StringArgIn
    const char* thrownInRecord;  // by ValueStringArgIn and StringArrayArgIn
  };
  const Case cases[] = {
      {"a character Latin-1 lacks", u"a\u20acb", kUnmappable, kUnmappable},
      {"an unpaired low surrogate", u"a\xdc00" u"b", kUnmappable, kUnmappable},
      {"a text ending inside a surrogate pair", u"ab\xd83d", kMalformed, kUnmappable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string text = c.text;
    EXPECT_EQ(converterFailure([&] { StringArgIn<char16_t, char>(text.c_str(), toLatin1); }), c.thrown);
    const StringRecordT<char16_t> record{0, text.data()};
    EXPECT_EQ(converterFailure([&] { ValueStringArgIn<char16_t, char>(&record, toLatin1); }), c.thrownInRecord);
    // The array fails on its second record, the first one converting.
    char16_t fine[] = u"ok";
    const StringRecordT<char16_t> records[] = {{0, fine}, {0, text.data()}};
    EXPECT_EQ(converterFailure([&] { StringArrayArgIn<char16_t, char>(2, records, toLatin1); }), c.thrownInRecord);
  }
}

TEST(ValueStringArgIn, CountsTheConvertedTerminatorAndOneMore) {
  WideToCodePage conv;
  Utf8ToWide utf8;
  char16_t ab[] = u"ab";
  const StringRecordT<char16_t> record{99, ab};
  ValueStringArgIn<char16_t, char> in(&record, conv.to_runtime);
  ASSERT_EQ(in.runtime()->length, 4);
  EXPECT_EQ(std::string(in.runtime()->text, 3), std::string("ab\0", 3));

  char e[] = "\xc3\xa9t\xc3\xa9";  // 5 bytes, 3 UTF-16 units
  const StringRecordT<char> wide{0, e};
  ValueStringArgIn<char, char16_t> in16(&wide, utf8.to_runtime);
  EXPECT_EQ(in16.runtime()->length, 5);
  EXPECT_EQ(std::u16string(in16.runtime()->text), u"\u00e9t\u00e9");

  char16_t nothing[] = u"";
  for (const StringRecordT<char16_t> r : {StringRecordT<char16_t>{3, nothing}, StringRecordT<char16_t>{3, nullptr}}) {
    ValueStringArgIn<char16_t, char> empty(&r, conv.to_runtime);
    EXPECT_EQ(empty.runtime()->length, 0);
    EXPECT_EQ(empty.runtime()->text, nullptr);
  }
}

TEST(StringArrayArgIn, ConvertsEveryRecordAndNothingForNoCount) {
  WideToCodePage conv;
  char16_t a[] = u"Z\u00fcrich", b[] = u"";
  const StringRecordT<char16_t> records[] = {{0, a}, {0, b}, {0, nullptr}};
  StringArrayArgIn<char16_t, char> in(3, records, conv.to_runtime);
  const StringRecordT<char>* runtime = in.runtime();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime[0].length, 8);
  EXPECT_STREQ(runtime[0].text, "Z\xfcrich");
  EXPECT_EQ(runtime[1].length, 0);
  EXPECT_EQ(runtime[2].text, nullptr);

  StringArrayArgIn<char16_t, char> none(0, records, conv.to_runtime);
  EXPECT_EQ(none.runtime(), nullptr);
  EXPECT_THROW((StringArrayArgIn<char16_t, char>(-1, records, conv.to_runtime)), std::length_error);
}

TEST(StringArrayArgOut, WritesBackTheRecordsTheRuntimeFilledAndNoMore) {
  WideToCodePage conv;
  std::vector<std::u16string> buffers(5, std::u16string(6, u'#'));
  std::vector<StringRecordT<char16_t>> callers;
  for (auto& b : buffers) callers.push_back({6, b.data()});
  callers[1].length = 2;
  int count = 5;
  {
    StringArrayArgOut<char16_t, char> out(&count, callers.data(), conv.from_runtime);
    StringRecordT<char>* runtime = out.runtime();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(out.count(), &count);
    EXPECT_EQ(runtime[1].length, 2);
    runtimeAnswers(&runtime[0], std::string("\xc6r\xf8"));
    runtimeAnswers(&runtime[1], std::string("long"));
    runtimeAnswers(&runtime[2], std::string("not reported"));
    count = 2;
    out.writeBack();
  }
  EXPECT_EQ(buffers[0].substr(0, 4), std::u16string(u"\u00c6r\u00f8\0", 4));
  EXPECT_EQ(callers[0].length, 4);
  EXPECT_EQ(buffers[1].substr(0, 3), std::u16string(u"l\0#", 3));
  EXPECT_EQ(callers[1].length, 5);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(buffers[i], u"######");
    EXPECT_EQ(callers[i].length, 6);
  }
}

TEST(StringArrayArgOut, ACountAboveThePreparedOnesWritesThosePreparedOnly) {
  WideToCodePage conv;
  std::u16string one(4, u'#'), beyond(4, u'#');
  StringRecordT<char16_t> callers[2] = {{4, one.data()}, {4, beyond.data()}};
  int count = 1;
  {
    StringArrayArgOut<char16_t, char> out(&count, callers, conv.from_runtime);
    runtimeAnswers(&out.runtime()[0], std::string("x"));
    count = 7;
    out.writeBack();
  }
  EXPECT_EQ(one.substr(0, 2), std::u16string(u"x\0", 2));
  EXPECT_EQ(beyond, u"####");

  int none = 0;
  {
    StringArrayArgOut<char16_t, char> out(&none, callers, conv.from_runtime);
    EXPECT_EQ(out.runtime(), nullptr);
    none = 2;
    out.writeBack();
  }
  EXPECT_EQ(beyond, u"####");
  int negative = -1;
  EXPECT_THROW((StringArrayArgOut<char16_t, char>(&negative, callers, conv.from_runtime)), std::length_error);
}

// One record that does not convert keeps every record as it was, those
// before it included; the count is the runtime's.
TEST(StringArrayArgOut, AnAnswerThatDoesNotConvertLeavesEveryRecordAsItWas) {
  CharSetConverter fromUtf8;
  ASSERT_TRUE(fromUtf8.open("UTF8", "UTF16LE"));
  std::vector<std::u16string> buffers(3, std::u16string(6, u'#'));
  std::vector<StringRecordT<char16_t>> callers;
  for (auto& b : buffers) callers.push_back({6, b.data()});
  int count = 3;
  StringArrayArgOut<char16_t, char> out(&count, callers.data(), fromUtf8);
  StringRecordT<char>* runtime = out.runtime();
  runtimeAnswers(&runtime[0], std::string("fine"));
  runtimeAnswers(&runtime[1], std::string("b\xff" "d"));
  runtimeAnswers(&runtime[2], std::string("fine"));
  EXPECT_EQ(converterFailure([&] { out.writeBack(); }), kUnmappable);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buffers[i], u"######");
    EXPECT_EQ(callers[i].length, 6);
  }
  EXPECT_EQ(count, 3);
}

TEST(ConvertResultString, ReplacesTheResultAndKeepsItForANullText) {
  WideToCodePage conv;
  std::u16string result = u"earlier";
  const char16_t* first = convertResultString("\xc6r\xf8", conv.from_runtime, result);
  EXPECT_EQ(std::u16string(first), u"\u00c6r\u00f8");
  EXPECT_EQ(convertResultString(static_cast<const char*>(nullptr), conv.from_runtime, result), nullptr);
  EXPECT_EQ(result, u"\u00c6r\u00f8");
  CharSetConverter fromUtf8;
  ASSERT_TRUE(fromUtf8.open("UTF8", "UTF16LE"));
  EXPECT_THROW(convertResultString("ab\xff", fromUtf8, result), CharSetConverter::Exception);
}

}  // namespace
