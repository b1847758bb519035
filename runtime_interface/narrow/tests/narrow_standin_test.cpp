// The six narrow interfaces over the stand-in's three runtime builds: the
// last error, the error texts and their result strings, output records of
// non-ASCII names, UTF-8 of every length and what the conversion rejects,
// converters that did not open; the factory's narrow paths; and one road
// per class from the factory through a project of non-ASCII names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coast_project.h"
#include "narrow_variants.h"
#include "test_support.h"
#include "velmo_test_support/case_names.h"
#include "velmo_test_support/locale_guard.h"

using namespace narrow_test;
using StringRecord = NarrowInterface::StringRecord;

namespace {

std::string standinDir(RuntimeKind kind) {
  switch (kind) {
    case RuntimeKind::Runtime314: return STANDIN_DIR_314;
    case RuntimeKind::Runtime313Uni: return STANDIN_DIR_313UNI;
    default: return STANDIN_DIR_313ASC;
  }
}
std::string standinLibrary(const Variant& v) { return standinDir(v.kind) + "/" + runtimeFile(v); }

const Variant& variant(const char* name) {
  for (const Variant& v : kVariants) {
    if (std::string(v.name) == name) return v;
  }
  throw std::logic_error(name);
}

// One object of the variant's class on its stand-in build, with the coast
// project open, under the C locale (the code page is WINDOWS-1252).
class NarrowOnStandin : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ifc->ProjectOpen(coastProject().c_str(), &project), 1);
    ASSERT_EQ(ifc->IdentifierHandleCreate(text("St\u00e4dte").c_str(), nullptr, nullptr, DefaultHandleFlags, &cities),
              1);
  }
  void TearDown() override {
    if (project != 0) ifc->ProjectClose(project, 0);
  }
  std::unique_ptr<NarrowInterface> make() const {
    return std::unique_ptr<NarrowInterface>(GetParam().create(library.c_str()));
  }
  std::string text(std::string_view utf8) const { return callerText(GetParam(), utf8); }

  const velmo_test::LocaleGuard locale{"C"};
  const std::string library = standinLibrary(GetParam());
  const std::unique_ptr<NarrowInterface> ifc = make();
  int project = 0;
  int cities = 0;
};

TEST_P(NarrowOnStandin, LastErrorIsWholeCutOrRefused) {
  // 41 bytes in UTF-8; the 16th, where a buffer of 16 cuts, is inside the euro sign.
  const std::string failure = "Fehler in Z\u00fcr\u20acich: \u00c6r\u00f8 fehlt ganz";
  ASSERT_EQ(fakeFunction<FailNext>(library, "StandinFailNext")("VelmoMeRootCount", 1, 177, failure.c_str(), nullptr),
            1);
  int roots = 0;
  ASSERT_EQ(ifc->MeRootCount(&roots), 177);
  const std::string expected = text(failure);
  struct Case {
    int length;
    std::string written;  // the buffer's head after the call; '#' were there before
  };
  const Case cases[] = {
      {-1, expected + '\0' + '#'},
      {1, std::string("\0#", 2)},
      {16, expected.substr(0, 15) + '\0' + '#'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string buffer(128, '#');
    int code = 0;
    EXPECT_EQ(ifc->APILastError(&code, buffer.data(), c.length), 1);
    EXPECT_EQ(code, 177);
    EXPECT_EQ(buffer.substr(0, c.written.size()), c.written);
  }
  // A length with no room is refused: nothing called or written.
  for (int length : {0, -2}) {
    std::string buffer(4, '#');
    int code = -5;
    EXPECT_EQ(ifc->APILastError(&code, buffer.data(), length), 0);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(buffer, "####");
  }
}

TEST_P(NarrowOnStandin, ErrorTextsComeInTheCallersTextAndConvertingClassesShareThem) {
  const auto other = make();
  ASSERT_EQ(ifc->ErrorClear(), 1);
  const std::string message = text("\u00c6r\u00f8 l\u00e4uft \u00fcber");
  ASSERT_EQ(ifc->ErrorRaise(4711, message.c_str(), "Hafen"), 1);
  const int error = ifc->ErrorCount();
  ASSERT_GE(error, 1);
  const char* node = ifc->ErrorNode(error, 0);
  const char* first = ifc->ErrorMessage(error);
  EXPECT_EQ(std::string(first), message);
  // The result strings of every other class are their own.
  for (const Variant& v : kVariants) {
    if (std::string(v.name) == GetParam().name) continue;
    const std::unique_ptr<NarrowInterface> stranger{v.create(standinLibrary(v).c_str())};
    stranger->ErrorMessage(1);
    stranger->ErrorCode(1);
  }
  EXPECT_EQ(std::string(first), message);
  const char* code = other->ErrorCode(error);
  EXPECT_EQ(std::string(code), "4711");
  EXPECT_EQ(std::string(node), "");
  if (GetParam().converts) {
    // One result string per argument count for the whole class.
    EXPECT_EQ(code, first);
    EXPECT_NE(node, first);
  } else {
    // The runtime's own texts.
    EXPECT_NE(code, first);
  }
}

TEST_P(NarrowOnStandin, OutputRecordsCountTheCallersUnits) {
  // Two characters of two UTF-8 bytes each, one byte each in the code page
  // and one unit each in UTF-16: the runtime reports 3 in every build.
  int element = 0;
  ASSERT_EQ(ifc->SetAddElement(cities, text("\u00c6\u00d8").c_str(), &element), 1);
  struct Case {
    int length;
    std::string utf8;  // the caller's buffer head and its length, UTF-8 callers
    int utf8Length;
    std::string codePage;  // the same, code-page callers
    int codePageLength;
  };
  const Case cases[] = {
      {2, "\xc3\x86#", 3, {"\xc6\0#", 3}, 3},
      {3, "\xc3\x86\xc3#", 5, {"\xc6\xd8\0#", 4}, 3},  // the cut falls inside the second character
      {4, "\xc3\x86\xc3\x98#", 5, {"\xc6\xd8\0#", 4}, 3},
      {16, {"\xc3\x86\xc3\x98\0#", 6}, 5, {"\xc6\xd8\0#", 4}, 3},
  };
  const bool utf8 = GetParam().caller == CallerText::Utf8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string buffer(20, '#');
    StringRecord record{c.length, buffer.data()};
    EXPECT_EQ(ifc->SetElementToName(cities, element, &record), 1);
    const std::string& expected = utf8 ? c.utf8 : c.codePage;
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(record.length, utf8 ? c.utf8Length : c.codePageLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Narrow, NarrowOnStandin, ::testing::ValuesIn(kVariants), velmo_test::ByName());

template <class V>
std::unique_ptr<V> onStandin(const char* name) {
  return std::unique_ptr<V>(V::create(standinLibrary(variant(name)).c_str()));
}

TEST(NarrowUtf8, FourByteCharactersCrossAsSurrogatePairs) {
  const velmo_test::LocaleGuard locale("C");
  const std::string name = "\u00fc\u20ac\U0001F600";  // 2, 3 and 4 bytes
  for (const char* which : {"UTF8_313uni", "UTF8_314"}) {
    SCOPED_TRACE(which);
    const std::unique_ptr<NarrowInterface> ifc{variant(which).create(standinLibrary(variant(which)).c_str())};
    int project = 0, cities = 0, element = 0;
    ASSERT_EQ(ifc->ProjectOpen(coastProject().c_str(), &project), 1);
    ASSERT_EQ(ifc->IdentifierHandleCreate("St\u00e4dte", nullptr, nullptr, DefaultHandleFlags, &cities), 1);
    ASSERT_EQ(ifc->SetAddElement(cities, name.c_str(), &element), 1);
    // Too small a record gives back what the runtime needs: four units and
    // a terminator, the last two units a surrogate pair.
    char buffer[16];
    StringRecord record{2, buffer};
    EXPECT_EQ(ifc->SetElementToName(cities, element, &record), 1);
    EXPECT_EQ(record.length, 5);
    record = {16, buffer};
    EXPECT_EQ(ifc->SetElementToName(cities, element, &record), 1);
    EXPECT_EQ(std::string(buffer), name);
    EXPECT_EQ(record.length, 10);

    char16_t units[8];
    std::fill(std::begin(units), std::end(units), u'#');
    EXPECT_EQ(ifc->ConvertToVelmo(units, 8, name.c_str()), units);
    EXPECT_EQ(std::u16string(units, 8), std::u16string(u"\u00fc\u20ac\xd83d\xde00\0\0\0\0", 8));
    // A cut at n - 1 units may fall between the two halves of the pair.
    EXPECT_EQ(ifc->ConvertToVelmo(units, 4, name.c_str()), units);
    EXPECT_EQ(std::u16string(units, 4), std::u16string(u"\u00fc\u20ac\xd83d\0", 4));
    const std::u16string wide = u"\u00fc\u20ac\U0001F600";
    EXPECT_EQ(ifc->ConvertFromVelmo(buffer, 16, wide.c_str()), buffer);
    EXPECT_EQ(std::string(buffer), name);
    EXPECT_EQ(ifc->ProjectClose(project, 0), 1);
  }
  // The code page holds the first two, not the third.
  const auto asc = onStandin<iVelmoA_UTF8_313asc>("UTF8_313asc");
  char out[8] = "#######";
  EXPECT_EQ(asc->ConvertToVelmo(out, 8, "\u00fc\u20ac"), out);
  EXPECT_EQ(std::string(out, 8), std::string("\xfc\x80\0\0\0\0\0\0", 8));
  std::fill(std::begin(out), std::end(out), '#');
  EXPECT_THROW(asc->ConvertToVelmo(out, 8, "\U0001F600"), CharSetConverter::UnmappableCharacterException);
  EXPECT_EQ(std::string(out, 8), "########");
}

TEST(NarrowUtf8, RejectedBytesFailAnArgumentAndTheConversionOperationsAlike) {
  const velmo_test::LocaleGuard locale("C");
  for (const Variant& v : kVariants) {
    if (v.caller != CallerText::Utf8) continue;
    SCOPED_TRACE(v.name);
    const std::unique_ptr<NarrowInterface> ifc{v.create(standinLibrary(v).c_str())};
    int project = 0;
    ASSERT_EQ(ifc->ProjectOpen(coastProject().c_str(), &project), 1);
    // A lone continuation byte: the runtime is not asked about "Motto".
    int exists = -1;
    EXPECT_THROW(ifc->MeNodeExists("Motto\x80", 0, &exists), CharSetConverter::UnmappableCharacterException);
    EXPECT_EQ(exists, -1);
    char narrow[8] = "#######";
    char16_t wide[8] = u"#######";
    const auto convert = [&](const char* source) {
      if (v.unicode) {
        ifc->ConvertToVelmo(wide, 8, source);
      } else {
        ifc->ConvertToVelmo(narrow, 8, source);
      }
    };
    EXPECT_THROW(convert("Motto\x80"), CharSetConverter::UnmappableCharacterException);
    // A text that ends inside a character.
    EXPECT_THROW(convert("Z\xc3"), CharSetConverter::MalformedCharacterException);
    EXPECT_STREQ(narrow, "#######");
    EXPECT_EQ(std::u16string(wide), u"#######");
    EXPECT_EQ(ifc->ProjectClose(project, 0), 1);
  }
}

// A converter that did not open fails every conversion through it as a
// closed descriptor does (EBADF), naming its character sets; an argument
// is refused before the runtime is called.
template <class V>
void checkClosedConverters(const char* name, const std::string& entrySuffix) {
  SCOPED_TRACE(name);
  const velmo_test::LocaleGuard locale("C");
  const std::string library = standinLibrary(variant(name));
  const auto ifc = onStandin<V>(name);
  ASSERT_FALSE(ifc->toRuntimeConverter().open("NO-SUCH-CHARSET", "UTF16LE"));
  ASSERT_FALSE(ifc->fromRuntimeConverter().open("UTF16LE", "NO-SUCH-CHARSET"));
  const auto expectClosed = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const CharSetConverter::SystemException& e) {
      EXPECT_EQ(e.code(), EBADF);
      EXPECT_NE(std::string(e.what()).find("NO-SUCH-CHARSET"), std::string::npos) << e.what();
    }
  };
  const bool unicode = variant(name).unicode;
  char narrow[8] = "#######";
  char16_t wide[8] = u"#######";
  expectClosed([&] {
    if (unicode) {
      ifc->ConvertToVelmo(wide, 8, "ab");
    } else {
      ifc->ConvertToVelmo(narrow, 8, "ab");
    }
  });
  expectClosed([&] {
    if (unicode) {
      ifc->ConvertFromVelmo(narrow, 8, u"ab");
    } else {
      ifc->ConvertFromVelmo(narrow, 8, "ab");
    }
  });
  EXPECT_STREQ(narrow, "#######");
  EXPECT_EQ(std::u16string(wide), u"#######");

  const auto calls = fakeFunction<CallCount>(library, "StandinCallCount");
  const std::string open = "VelmoProjectOpen" + entrySuffix;
  const int before = calls(open.c_str());
  int project = 0;
  if (!variant(name).converts) {
    // The direct class converts no argument: only its conversion operations
    // use the converters.
    EXPECT_EQ(ifc->ProjectOpen(coastProject().c_str(), &project), 1);
    EXPECT_EQ(ifc->ProjectClose(project, 0), 1);
    return;
  }
  expectClosed([&] { ifc->ProjectOpen(coastProject().c_str(), &project); });
  EXPECT_EQ(calls(open.c_str()), before);
  // Operations without text still work; text that comes back fails after
  // the runtime was called, the caller's buffer untouched.
  ASSERT_EQ(fakeFunction<FailNext>(library, "StandinFailNext")("VelmoMeRootCount", 1, 177, nullptr, nullptr), 1);
  int roots = 0;
  EXPECT_EQ(ifc->MeRootCount(&roots), 177);
  int code = 0;
  expectClosed([&] { ifc->APILastError(&code, narrow, 8); });
  EXPECT_EQ(code, 177);
  EXPECT_STREQ(narrow, "#######");
  expectClosed([&] { ifc->ErrorMessage(1); });
}

TEST(NarrowConverters, ThatDidNotOpenFailAsAClosedDescriptorNamingTheirCharsets) {
  checkClosedConverters<iVelmoA_CCP_314>("CCP_314", "A");
  checkClosedConverters<iVelmoA_CCP_313uni>("CCP_313uni", "");
  checkClosedConverters<iVelmoA_UTF8_313asc>("UTF8_313asc", "");
  checkClosedConverters<iVelmoA_UTF8_313uni>("UTF8_313uni", "");
  checkClosedConverters<iVelmoA_UTF8_314>("UTF8_314", "W");
}


// The factory keeps each family's interface for the process, so every test
// of it runs in a child process of its own (the parent never builds one).
void inChild(const std::function<std::string()>& body) {
  EXPECT_EXIT(
      {
        const std::string failures = body();
        std::fputs(failures.c_str(), stderr);
        std::exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string expect(bool ok, const std::string& what) { return ok ? "" : what + "\n"; }

TEST(NarrowFactory, BuildsOnTheFirstCallThatFindsARuntimeAndKeepsIt) {
  inChild([] {
    std::string failures;
    failures += expect(getCodePageInterface(false, "/no/such/directory") == nullptr, "a runtime from nowhere");
    NarrowInterface* codePage = getCodePageInterface(false, STANDIN_DIR_313UNI);
    failures += expect(isA<iVelmoA_CCP_313uni>(codePage), "the code-page class of the Unicode build");
    failures += expect(getCodePageInterface(true, "/elsewhere") == codePage, "kept whatever checkLoaded");
    failures += expect(getCodePageInterface(false, STANDIN_DIR_314) == codePage, "kept whatever directory");
    NarrowInterface* utf8 = getUtf8Interface(false, STANDIN_DIR_313ASC);
    failures += expect(isA<iVelmoA_UTF8_313asc>(utf8) && utf8 != codePage, "a UTF-8 class of its own");
    failures += expect(getUtf8Interface(true, nullptr) == utf8, "the UTF-8 one kept too");
    return failures;
  });
}

TEST(NarrowFactory, AConstructionThatThrowsKeepsNothingAndUndoesItsLoad) {
  inChild([] {
    std::string failures;
    // Listed in capitals, the current generation is found but has no
    // "libvelmo" to find its event bus by.
    const std::string caps = fakeLib("caps", "LIBVELMO3.SO");
    void* held = dlopen(caps.c_str(), RTLD_NOW | RTLD_LOCAL);
    failures += expect(held != nullptr, "caps loads");
    for (auto family : {&getCodePageInterface, &getUtf8Interface}) {
      const std::string thrown = thrownText([&] { family(true, ""); });
      failures += expect(thrown == "libvelmo not found", "libvelmo not found: " + thrown);
    }
    dlclose(held);
    failures += expect(dlopen(caps.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr, "the constructors' loads undone");
    // Nothing was kept: the next call searches again.
    failures += expect(isA<iVelmoA_CCP_314>(getCodePageInterface(true, STANDIN_DIR_314)), "code page on the retry");
    failures += expect(isA<iVelmoA_UTF8_314>(getUtf8Interface(true, STANDIN_DIR_314)), "UTF-8 on the retry");
    return failures;
  });
}

std::vector<std::string> expectedExitUnloads;

void checkExitUnloads() {
  const bool ok = unloadLog() == expectedExitUnloads;
  for (const std::string& role : unloadLog()) std::fprintf(stderr, "%s ", role.c_str());
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

// Builds all three families, each on a fake runtime of its own so that each
// unload shows in the log, and exits.
[[noreturn]] void buildThreeFamiliesAndExit() {
  // Runs after the factory's destruction, which registers later.
  std::atexit(checkExitUnloads);
  const bool built = getCodePageInterface(false, fakeDir("uni").c_str()) != nullptr &&
                     getUtf8Interface(false, fakeDir("nosection").c_str()) != nullptr &&
                     getWideInterface(false, fakeDir("few").c_str()) != nullptr;
  expectedExitUnloads = {"fake_uni", "fake_nosection", "fake_few_bus", "fake_few"};
  unloadLog().clear();  // the probes' unloads
  std::exit(built ? 0 : 2);
}

TEST(NarrowFactory, ReleasesAtExitCodePageThenUtf8ThenWide) {
  EXPECT_EXIT(buildThreeFamiliesAndExit(), ::testing::ExitedWithCode(0), "");
}

class NarrowRoad : public ::testing::TestWithParam<Variant> {};

TEST_P(NarrowRoad, FromTheFactoryThroughAProjectOfNonAsciiNames) {
  const Variant& v = GetParam();
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    inChild([&] {
      const velmo_test::LocaleGuard guard(locale);
      NarrowInterface* ifc = v.fromFactory(false, standinDir(v.kind).c_str());
      if (!v.isOfClass(ifc)) return std::string("not the variant's class\n");
      std::string failures = expect(ifc->IsUnicodeRuntime() == v.unicode, "IsUnicodeRuntime");
      return failures + roadTrip<char>(*ifc, [&](std::string_view utf8) { return callerText(v, utf8); });
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Narrow, NarrowRoad, ::testing::ValuesIn(kVariants), velmo_test::ByName());

}  // namespace
