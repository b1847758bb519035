// The five converting interfaces over the stand-in's builds, with texts
// their conversion refuses: a caller text that does not convert never
// reaches the runtime (nothing is stored, the caller's outputs keep their
// values), and an answer the caller's text cannot hold fails after the
// call with the caller's records as they were. Under the C locale, where
// the code page is WINDOWS-1252, unless a case names a UTF-8 one.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "coast_project.h"
#include "test_support.h"
#include "test_texts.h"
#include "velmo_runtime_interface/iVelmoW_uni_313.h"
#include "velmo_runtime_interface/narrow/iVelmoA_CCP.h"
#include "velmo_runtime_interface/narrow/iVelmoA_UTF8.h"
#include "velmo_test_support/case_names.h"
#include "velmo_test_support/locale_guard.h"

using namespace velmoifc_2_21;

namespace {

// A set whose elements the code page holds, lacks (Ł and ź; U+1F600, a
// surrogate pair in UTF-16) or holds only as a byte WINDOWS-1252
// leaves undefined (U+0081: the code-page build gives it as 0x81, which the
// converters refuse), a scalar text and an indexed text of the same kinds.
const std::string& borderProject() {
  static const std::string path = writeProject("velmo_border_project", R"({
  "format": "velmo-standin-project/1",
  "model": {
    "name": "Grenzen",
    "nodes": [
      {"name": "Orte", "type": "set", "index": "o",
       "elements": ["Z\u00fcrich", "\u0141\u00f3d\u017a", "Kiel\u0081", "Ab\ud83d\ude00"]},
      {"name": "Motto", "type": "stringParameter", "value": "ab"},
      {"name": "Beiname", "type": "stringParameter", "index": ["o"],
       "data": [["Z\u00fcrich", "Limmat"], ["\u0141\u00f3d\u017a", "\u0141\u00f3dka"],
                ["Kiel\u0081", "F\u00f6rde\u0081"]]}
    ]
  }
})");
  return path;
}

constexpr const char* kUnmappable = "UnmappableCharacterException";
constexpr const char* kMalformed = "MalformedCharacterException";
constexpr const char* kNone = "no exception";

// The converter's exception class that the call throws, or kNone.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CharSetConverter::UnmappableCharacterException&) {
    return kUnmappable;
  } catch (const CharSetConverter::MalformedCharacterException&) {
    return kMalformed;
  } catch (const std::exception& e) {
    return std::string("another exception: ") + e.what();
  }
  return kNone;
}

template <class C>
struct RefusedText {
  const char* what;
  std::basic_string<C> text;
  const char* thrown;  // as a text argument
  // As a value record, whose terminator is converted with it: a text that
  // ends inside a character is followed by a zero unit, which no character
  // continues with.
  const char* thrownInRecord;
};

// The name of element `ordinal` of Orte into a caller record of `capacity`.
template <class C>
struct Answer {
  const char* what;
  int ordinal;
  int capacity;
  const char* thrown;
  std::basic_string<C> written;  // when nothing is thrown: the text before the terminator
  int length;
};

// One converting class on its stand-in build: the caller's form of a text,
// the caller texts its conversion refuses, the names it reads back, and a
// text of the project that the caller's text cannot hold when the runtime
// gives it (null: every one converts).
struct WideToCodePage {
  using Interface = iVelmoW_uni_313asc;
  using C = char16_t;
  static std::string library() { return std::string(STANDIN_DIR_313ASC) + "/libvelmo.so"; }
  static constexpr const char* suffix = "";
  static std::u16string text(std::string_view utf8) { return utf16Of(utf8); }
  static std::vector<RefusedText<C>> refused() {
    return {{"a character the code page lacks", u"\u0141\u00f3d\u017a", kUnmappable, kUnmappable},
            {"an unpaired low surrogate", u"a\xdc00" u"b", kUnmappable, kUnmappable},
            {"a text that ends inside a surrogate pair", u"Ab\xd83d", kMalformed, kUnmappable}};
  }
  static std::vector<Answer<C>> answers() {
    return {{"a byte the code page leaves undefined", 3, 16, kUnmappable, u"", 0},
            // The runtime shows what its code page lacks as '?'.
            {"characters the runtime's code page lacks", 2, 16, kNone, u"?\u00f3d?", 5}};
  }
  static constexpr const char* unholdable = "Kiel\u0081";
};

struct CodePageToWide {
  using Interface = iVelmoA_CCP_313uni;
  using C = char;
  static std::string library() { return std::string(STANDIN_DIR_313UNI) + "/libvelmo.so"; }
  static constexpr const char* suffix = "";
  static std::string text(std::string_view utf8) { return cp1252Of(utf8); }
  static std::vector<RefusedText<C>> refused() {
    return {{"a byte the code page leaves undefined", "Kiel\x81", kUnmappable, kUnmappable}};
  }
  static std::vector<Answer<C>> answers() {
    return {{"a character the code page lacks", 2, 16, kUnmappable, "", 0},
            // Four units: the cut falls between the halves of the pair.
            {"an answer cut inside a surrogate pair", 4, 4, kNone, "Ab", 5},
            {"the same answer whole", 4, 16, kUnmappable, "", 0}};
  }
  static constexpr const char* unholdable = "\u0141\u00f3d\u017a";
};

// A UTF-8 caller, and the texts that no conversion from UTF-8 takes.
struct Utf8Caller {
  using C = char;
  static std::string text(std::string_view utf8) { return std::string(utf8); }
  static std::vector<RefusedText<C>> notUtf8() {
    return {{"a lone continuation byte", "Motto\x80", kUnmappable, kUnmappable},
            {"a text that ends inside a character", "Z\xc3", kMalformed, kUnmappable}};
  }
};

// UTF-8 to UTF-16, for both Unicode builds.
struct Utf8ToWide : Utf8Caller {
  static std::vector<RefusedText<C>> refused() { return notUtf8(); }
  // UTF-8 holds every text of a UTF-16 runtime.
  static std::vector<Answer<C>> answers() {
    return {{"an answer cut inside a surrogate pair", 4, 4, kNone, "Ab", 5},
            {"the same answer whole", 4, 16, kNone, "Ab\U0001F600", 7}};
  }
  static constexpr const char* unholdable = nullptr;
};

struct Utf8To313Uni : Utf8ToWide {
  using Interface = iVelmoA_UTF8_313uni;
  static std::string library() { return std::string(STANDIN_DIR_313UNI) + "/libvelmo.so"; }
  static constexpr const char* suffix = "";
};

struct Utf8To314 : Utf8ToWide {
  using Interface = iVelmoA_UTF8_314;
  static std::string library() { return std::string(STANDIN_DIR_314) + "/libvelmo3.so"; }
  static constexpr const char* suffix = "W";
};

struct Utf8ToCodePage : Utf8Caller {
  using Interface = iVelmoA_UTF8_313asc;
  static std::string library() { return std::string(STANDIN_DIR_313ASC) + "/libvelmo.so"; }
  static constexpr const char* suffix = "";
  static std::vector<RefusedText<C>> refused() {
    std::vector<RefusedText<C>> texts = notUtf8();
    texts.push_back({"a character the code page lacks", "\u0141\u00f3d\u017a", kUnmappable, kUnmappable});
    return texts;
  }
  static std::vector<Answer<C>> answers() {
    return {{"a byte the code page leaves undefined", 3, 16, kUnmappable, "", 0},
            {"characters the runtime's code page lacks", 2, 16, kNone, "?\u00f3d?", 6}};
  }
  static constexpr const char* unholdable = "Kiel\u0081";
};

template <class Subject>
class ConversionFailure : public ::testing::Test {
 protected:
  using C = typename Subject::C;
  using String = std::basic_string<C>;
  using StringRecord = StringRecordT<C>;

  void SetUp() override {
    ASSERT_NE(calls, nullptr);
    ASSERT_EQ(ifc->ProjectOpen(text(borderProject()).c_str(), &project), 1);
    const std::pair<const char*, int*> handles[] = {{"Orte", &places}, {"Motto", &motto}, {"Beiname", &nicknames}};
    for (auto [name, handle] : handles) {
      ASSERT_EQ(ifc->IdentifierHandleCreate(text(name).c_str(), nullptr, nullptr, DefaultHandleFlags, handle), 1);
    }
  }
  void TearDown() override {
    if (project != 0) ifc->ProjectClose(project, 0);
  }

  static String text(std::string_view utf8) { return Subject::text(utf8); }
  int callsOf(const char* stem) const { return calls((stem + std::string(Subject::suffix)).c_str()); }
  int card(int handle) const {
    int n = -1;
    EXPECT_EQ(ifc->ValueCard(handle, &n), 1);
    return n;
  }
  String value(int handle, const int* tuple) const {
    C units[32] = {};
    StringRecord record{32, units};
    EXPECT_EQ(ifc->ValueRetrieve(handle, tuple, &record), 1);
    return units;
  }

  const velmo_test::LocaleGuard locale{"C"};
  const std::string library = Subject::library();
  const std::unique_ptr<typename Subject::Interface> ifc{Subject::Interface::create(library.c_str())};
  const CallCount calls = fakeFunction<CallCount>(library, "StandinCallCount");
  int project = 0;
  int places = 0;
  int motto = 0;
  int nicknames = 0;
};

using Subjects = ::testing::Types<WideToCodePage, CodePageToWide, Utf8ToCodePage, Utf8To313Uni, Utf8To314>;

struct SubjectNames {
  template <class T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, WideToCodePage>) return "W_313asc";
    if constexpr (std::is_same_v<T, CodePageToWide>) return "CCP_313uni";
    if constexpr (std::is_same_v<T, Utf8ToCodePage>) return "UTF8_313asc";
    if constexpr (std::is_same_v<T, Utf8To313Uni>) return "UTF8_313uni";
    return "UTF8_314";
  }
};

TYPED_TEST_SUITE(ConversionFailure, Subjects, SubjectNames);

TYPED_TEST(ConversionFailure, ACallerTextThatDoesNotConvertNeverReachesTheRuntime) {
  using C = typename TestFixture::C;
  using StringRecord = typename TestFixture::StringRecord;
  auto& ifc = *this->ifc;
  const auto fine = TestFixture::text("Neu");
  const int tuples[2] = {1, 2};
  for (const RefusedText<C>& r : TypeParam::refused()) {
    SCOPED_TRACE(r.what);
    auto bad = r.text;

    const int adds = this->callsOf("VelmoSetAddElement");
    int element = -7;
    EXPECT_EQ(failureOf([&] { ifc.SetAddElement(this->places, bad.c_str(), &element); }), r.thrown);
    EXPECT_EQ(this->callsOf("VelmoSetAddElement"), adds);
    EXPECT_EQ(element, -7);
    EXPECT_EQ(this->card(this->places), 4);

    // Two texts, the one that converts first: neither is handed over.
    const int raises = this->callsOf("VelmoErrorRaise");
    const int errors = ifc.ErrorCount();
    EXPECT_EQ(failureOf([&] { ifc.ErrorRaise(4711, fine.c_str(), bad.c_str()); }), r.thrown);
    EXPECT_EQ(this->callsOf("VelmoErrorRaise"), raises);
    EXPECT_EQ(ifc.ErrorCount(), errors);

    const int assigns = this->callsOf("VelmoValueAssign");
    const StringRecord record{0, bad.data()};
    EXPECT_EQ(failureOf([&] { ifc.ValueAssign(this->motto, nullptr, &record); }), r.thrownInRecord);
    EXPECT_EQ(this->callsOf("VelmoValueAssign"), assigns);
    EXPECT_EQ(this->value(this->motto, nullptr), TestFixture::text("ab"));

    // The record that does not convert comes second: the first is not assigned either.
    const int multis = this->callsOf("VelmoValueAssignMulti");
    auto first = fine;
    const StringRecord records[2] = {{0, first.data()}, {0, bad.data()}};
    EXPECT_EQ(failureOf([&] { ifc.ValueAssignMulti(this->nicknames, 2, tuples, records); }), r.thrownInRecord);
    EXPECT_EQ(this->callsOf("VelmoValueAssignMulti"), multis);
    EXPECT_EQ(this->value(this->nicknames, &tuples[0]), TestFixture::text("Limmat"));
  }
}

// The rows without an exception show what is no failure: an answer the
// runtime cut inside a character, and the runtime's own '?'.
TYPED_TEST(ConversionFailure, AnAnswerThatDoesNotConvertLeavesTheCallersRecordsAsTheyWere) {
  using C = typename TestFixture::C;
  using String = typename TestFixture::String;
  using StringRecord = typename TestFixture::StringRecord;
  auto& ifc = *this->ifc;
  const String untouched(20, C('#'));
  for (const Answer<C>& a : TypeParam::answers()) {
    SCOPED_TRACE(a.what);
    const int before = this->callsOf("VelmoSetOrdinalToName");
    String buffer = untouched;
    StringRecord record{a.capacity, buffer.data()};
    EXPECT_EQ(failureOf([&] { ifc.SetOrdinalToName(this->places, a.ordinal, &record); }), a.thrown);
    EXPECT_EQ(this->callsOf("VelmoSetOrdinalToName"), before + 1);
    if (std::string_view(a.thrown) == kNone) {
      EXPECT_EQ(buffer.substr(0, a.written.size() + 2), a.written + C{} + C('#'));
      EXPECT_EQ(record.length, a.length);
    } else {
      EXPECT_EQ(buffer, untouched);
      EXPECT_EQ(record.length, a.capacity);
    }
  }

  // All three texts asked for: one that does not convert keeps every record
  // as it was; the count is what the runtime delivered.
  std::vector<String> buffers(3, untouched);
  std::vector<StringRecord> records;
  for (auto& b : buffers) records.push_back({16, b.data()});
  int count = 3;
  int tuples[3] = {};
  const int before = this->callsOf("VelmoValueNextMulti");
  EXPECT_EQ(failureOf([&] { ifc.ValueNextMulti(this->nicknames, &count, tuples, records.data()); }),
            TypeParam::unholdable != nullptr ? kUnmappable : kNone);
  EXPECT_EQ(this->callsOf("VelmoValueNextMulti"), before + 1);
  EXPECT_EQ(count, 3);
  if (TypeParam::unholdable != nullptr) {
    for (size_t i = 0; i < buffers.size(); ++i) {
      EXPECT_EQ(buffers[i], untouched) << i;
      EXPECT_EQ(records[i].length, 16) << i;
    }
  } else {
    EXPECT_EQ(String(buffers[1].c_str()), TestFixture::text("\u0141\u00f3dka"));
  }
}

// The last error is converted too, after the call: a text that fills the
// runtime's 4095 units is read within the local buffer and cut to the
// caller's, and one the caller's text cannot hold fails with the code
// written and the caller's buffer untouched.
TYPED_TEST(ConversionFailure, TheLastErrorIsReadWithinBothBuffersAndFailsAfterTheCall) {
  using C = typename TestFixture::C;
  using String = typename TestFixture::String;
  auto& ifc = *this->ifc;
  const auto failNext = fakeFunction<FailNext>(this->library, "StandinFailNext");
  const auto failRootCount = [&](const std::string& text) {
    ASSERT_EQ(failNext("VelmoMeRootCount", 1, 177, text.c_str(), nullptr), 1);
    int roots = 0;
    EXPECT_EQ(ifc.MeRootCount(&roots), 177);
  };
  failRootCount(std::string(5000, 'x'));
  String buffer(5001, C('#'));
  int code = 0;
  EXPECT_EQ(ifc.APILastError(&code, buffer.data(), 5000), 1);
  EXPECT_EQ(code, 177);
  EXPECT_EQ(buffer, String(4095, C('x')) + String(905, C{}) + C('#'));

  if (TypeParam::unholdable == nullptr) return;
  failRootCount(std::string("Fehler: ") + TypeParam::unholdable);
  buffer.assign(64, C('#'));
  code = 0;
  EXPECT_EQ(failureOf([&] { ifc.APILastError(&code, buffer.data(), 64); }), kUnmappable);
  EXPECT_EQ(code, 177);
  EXPECT_EQ(buffer, String(64, C('#')));
}

// The stand-in cuts its last-error text at 4095 units of its own text, which
// can fall inside a character: a surrogate pair on the Unicode builds, a
// UTF-8 sequence on the code-page build under a UTF-8 locale. The caller then
// gets the characters before the cut; a text that fails elsewhere still
// fails with the caller's buffer untouched.
enum class Through { W_313asc, CCP_313uni, UTF8_313asc, UTF8_313uni, UTF8_314 };

struct CutCase {
  const char* name;
  Through through;
  const char* locale;
  std::string error;     // UTF-8, as the runtime is told to report it
  std::string received;  // UTF-8 of what the caller gets; unread when something is thrown
  const char* thrown = kNone;
};

std::string xs(size_t n) { return std::string(n, 'x'); }
const std::string kCutOff = "-and-what-the-cut-drops";

std::ostream& operator<<(std::ostream& out, const CutCase& c) { return out << c.name; }

// The last units of a text, in hex, to tell two long texts apart.
template <class C>
std::string tailOf(const std::basic_string<C>& text) {
  std::string out;
  char hex[8];
  for (size_t i = text.size() > 4 ? text.size() - 4 : 0; i < text.size(); ++i) {
    std::snprintf(hex, sizeof hex, " %04x", static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(text[i])));
    out += hex;
  }
  return std::to_string(text.size()) + " units, ending in" + out;
}

template <class Subject>
void expectLastError(const CutCase& c) {
  using C = typename Subject::C;
  using String = std::basic_string<C>;
  const velmo_test::LocaleGuard locale{c.locale};
  const std::string library = Subject::library();
  const std::unique_ptr<typename Subject::Interface> ifc{Subject::Interface::create(library.c_str())};
  const auto failNext = fakeFunction<FailNext>(library, "StandinFailNext");
  ASSERT_NE(failNext, nullptr);
  ASSERT_EQ(failNext("VelmoMeRootCount", 1, 177, c.error.c_str(), nullptr), 1);
  int roots = 0;
  ASSERT_EQ(ifc->MeRootCount(&roots), 177);

  // Room for the whole text in any caller's form.
  constexpr int kRoom = 4 * 4096;
  String buffer(kRoom + 1, C('#'));
  int code = 0;
  EXPECT_EQ(failureOf([&] { EXPECT_EQ(ifc->APILastError(&code, buffer.data(), kRoom), 1); }), c.thrown);
  EXPECT_EQ(code, 177);
  if (std::string_view(c.thrown) != kNone) {
    EXPECT_EQ(buffer.find_first_not_of(C('#')), String::npos) << "the caller's buffer was written";
    return;
  }
  String received;
  if constexpr (std::is_same_v<C, char16_t>) {
    received = utf16Of(c.received);
  } else if constexpr (std::is_same_v<Subject, CodePageToWide>) {
    received = std::string_view(c.locale) == "C" ? cp1252Of(c.received) : c.received;
  } else {
    received = c.received;
  }
  const String got(buffer.c_str());
  EXPECT_EQ(tailOf(got), tailOf(received));
  EXPECT_TRUE(got == received);
  EXPECT_EQ(buffer.find_first_not_of(C{}, got.size()), static_cast<size_t>(kRoom)) << "zero-filled to the end";
  EXPECT_EQ(buffer[kRoom], C('#'));
}

class LastErrorCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(LastErrorCut, ReadsUpToTheCut) {
  const CutCase& c = GetParam();
  switch (c.through) {
    case Through::W_313asc: return expectLastError<WideToCodePage>(c);
    case Through::CCP_313uni: return expectLastError<CodePageToWide>(c);
    case Through::UTF8_313asc: return expectLastError<Utf8ToCodePage>(c);
    case Through::UTF8_313uni: return expectLastError<Utf8To313Uni>(c);
    case Through::UTF8_314: return expectLastError<Utf8To314>(c);
  }
}

constexpr const char* kUtf8Locale = "C.UTF-8";

// U+1F600 is a pair in UTF-16 and four bytes in UTF-8, the euro sign three
// bytes, é two (one in WINDOWS-1252).
INSTANTIATE_TEST_SUITE_P(
    ConvertingVariants, LastErrorCut,
    ::testing::Values(
        // Unicode builds: the cut at unit 4095.
        CutCase{"CCP_313uni_InsideAPair", Through::CCP_313uni, "C", xs(4094) + "\U0001F600" + kCutOff, xs(4094)},
        CutCase{"CCP_313uni_OnABoundary", Through::CCP_313uni, "C", xs(4094) + "\u00e9" + kCutOff,
                xs(4094) + "\u00e9"},
        CutCase{"CCP_313uni_Utf8Locale_InsideAPair", Through::CCP_313uni, kUtf8Locale,
                xs(4094) + "\U0001F600" + kCutOff, xs(4094)},
        CutCase{"CCP_313uni_Utf8Locale_OnABoundary", Through::CCP_313uni, kUtf8Locale,
                xs(4093) + "\U0001F600" + kCutOff, xs(4093) + "\U0001F600"},
        CutCase{"UTF8_313uni_InsideAPair", Through::UTF8_313uni, "C", xs(4094) + "\U0001F600" + kCutOff, xs(4094)},
        CutCase{"UTF8_313uni_OnABoundary", Through::UTF8_313uni, "C", xs(4093) + "\U0001F600" + kCutOff,
                xs(4093) + "\U0001F600"},
        CutCase{"UTF8_314_InsideAPair", Through::UTF8_314, "C", xs(4094) + "\U0001F600" + kCutOff, xs(4094)},
        CutCase{"UTF8_314_OnABoundary", Through::UTF8_314, "C", xs(4093) + "\U0001F600" + kCutOff,
                xs(4093) + "\U0001F600"},
        // The code-page build under a UTF-8 locale: the cut at byte 4095.
        CutCase{"W_313asc_InsideA2ByteSequence", Through::W_313asc, kUtf8Locale, xs(4094) + "\u00e9" + kCutOff,
                xs(4094)},
        CutCase{"W_313asc_InsideA3ByteSequence", Through::W_313asc, kUtf8Locale, xs(4093) + "\u20ac" + kCutOff,
                xs(4093)},
        CutCase{"W_313asc_InsideA4ByteSequence", Through::W_313asc, kUtf8Locale,
                xs(4092) + "\U0001F600" + kCutOff, xs(4092)},
        CutCase{"W_313asc_OnABoundary", Through::W_313asc, kUtf8Locale, xs(4091) + "\U0001F600" + kCutOff,
                xs(4091) + "\U0001F600"},
        CutCase{"UTF8_313asc_InsideA2ByteSequence", Through::UTF8_313asc, kUtf8Locale,
                xs(4094) + "\u00e9" + kCutOff, xs(4094)},
        CutCase{"UTF8_313asc_InsideA3ByteSequence", Through::UTF8_313asc, kUtf8Locale,
                xs(4093) + "\u20ac" + kCutOff, xs(4093)},
        CutCase{"UTF8_313asc_InsideA4ByteSequence", Through::UTF8_313asc, kUtf8Locale,
                xs(4092) + "\U0001F600" + kCutOff, xs(4092)},
        CutCase{"UTF8_313asc_OnABoundary", Through::UTF8_313asc, kUtf8Locale, xs(4091) + "\U0001F600" + kCutOff,
                xs(4091) + "\U0001F600"},
        // The code-page build under the C locale: one byte a character.
        CutCase{"W_313asc_CodePage_OnABoundary", Through::W_313asc, "C", xs(4094) + "\u00e9" + kCutOff,
                xs(4094) + "\u00e9"},
        CutCase{"UTF8_313asc_CodePage_OnABoundary", Through::UTF8_313asc, "C", xs(4094) + "\u00e9" + kCutOff,
                xs(4094) + "\u00e9"},
        // A cut text that fails before its end.
        CutCase{"W_313asc_UndefinedByteBeforeTheCut", Through::W_313asc, "C", "Kiel\u0081" + xs(5000), "",
                kUnmappable},
        CutCase{"UTF8_313asc_UndefinedByteBeforeTheCut", Through::UTF8_313asc, "C", "Kiel\u0081" + xs(5000), "",
                kUnmappable},
        CutCase{"CCP_313uni_UnholdableBeforeACutPair", Through::CCP_313uni, "C",
                "\u0141\u00f3d\u017a" + xs(4090) + "\U0001F600" + kCutOff, "", kUnmappable}),
    velmo_test::ByName{});

}  // namespace
