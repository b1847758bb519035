// The wide interfaces of the previous generation over the stand-in's two
// builds of libvelmo.so, and the locator-to-interface road on all three
// runtime folders with a project of non-ASCII names, under the C locale and
// a UTF-8 one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "coast_project.h"
#include "test_support.h"
#include "test_texts.h"
#include "velmo_runtime_interface/iVelmoW_uni_313.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_runtime_interface/runtime_locator.h"
#include "velmo_test_support/locale_guard.h"

using namespace velmoifc_2_21;
using C = char16_t;
using StringRecord = WideInterface::StringRecord;

namespace {

// Directories of the three fake runtime builds, supplied by the build.
const std::string kDirAsc = STANDIN_DIR_313ASC;
const std::string kDirUni = STANDIN_DIR_313UNI;
const std::string kDir314 = STANDIN_DIR_314;

// Widens each byte into one unit, so it gives the right text only for ASCII input.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One runtime folder, the directory it lies in, and the IsUnicodeRuntime answer its interface must
// give.
struct Road {
  const char* folder;
  const std::string* dir;
  bool unicode;
};
const Road kRoads[] = {{"velmo3", &kDir314, true}, {"velmo_uni", &kDirUni, true}, {"velmo_asc", &kDirAsc, false}};

// The factory keeps one wide interface per process: each road runs in a
// child process of its own.
TEST(PreviousGenerationRoad, EveryRuntimeFolderGivesItsNamesBackUnderEitherLocale) {
  // Each locale and folder pair runs in a child process. Inside it, failures are gathered as text,
  // written to stderr and turned into exit code 1. A second factory call must return the first
  // interface.
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Road& road : kRoads) {
      SCOPED_TRACE(std::string(road.folder) + " under " + locale);
      EXPECT_EXIT(
          {
            const velmo_test::LocaleGuard guard(locale);
            WideInterface* ifc = getWideInterface(false, road.dir->c_str());
            std::string failures = ifc == nullptr ? "no interface\n" : "";
            if (ifc != nullptr && ifc->IsUnicodeRuntime() != road.unicode) failures += "IsUnicodeRuntime\n";
            if (ifc != nullptr) failures += roadTrip<C>(*ifc, utf16Of);
            if (getWideInterface(true, nullptr) != ifc) failures += "the factory built a second one\n";
            std::fputs(failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

// Every test works on the coast project opened through the code-page variant. TearDown closes the
// project only if SetUp got a handle.
class CodePageVariant : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ifc, nullptr);
    ASSERT_EQ(ifc->ProjectOpen(wide(coastProject()).c_str(), &project), 1);
  }
  void TearDown() override {
    if (project != 0) ifc->ProjectClose(project, 0);
  }
  // This member must stay declared before ifc, because members are initialised in declaration
  // order and ifc is built from this path.
  const std::string library = kDirAsc + "/libvelmo.so";
  std::unique_ptr<iVelmoW_uni_313asc> ifc{iVelmoW_uni_313asc::create(library.c_str())};
  int project = 0;
};

// The fake is primed so that its next VelmoMeRootCount fails with code 177 and a 300-character
// message. With length 256 the caller gets 255 characters and a terminator; with -1 it gets the
// whole text. The unit after the terminator must stay untouched.
TEST(PreviousGenerationLastError, IsCutOrWholeInBothBuilds) {
  const std::string text = std::string(299, 'x') + "\xc3\xbc";  // 300 characters, the last one outside ASCII
  const std::u16string all = std::u16string(299, u'x') + u"\u00fc";
  const std::string asc = kDirAsc + "/libvelmo.so", uni = kDirUni + "/libvelmo.so";
  const std::unique_ptr<WideInterface> converting{iVelmoW_uni_313asc::create(asc.c_str())};
  const std::unique_ptr<WideInterface> direct{iVelmoW_uni_313uni::create(uni.c_str())};
  for (const auto& [library, ifc] : {std::pair{asc, converting.get()}, std::pair{uni, direct.get()}}) {
    for (int length : {256, -1}) {
      SCOPED_TRACE(library + " " + std::to_string(length));
      ASSERT_EQ(fakeFunction<FailNext>(library, "StandinFailNext")("VelmoMeRootCount", 1, 177, text.c_str(), nullptr),
                1);
      int roots = 0;
      EXPECT_EQ(ifc->MeRootCount(&roots), 177);
      std::u16string buffer(400, u'#');
      int code = 0;
      EXPECT_EQ(ifc->APILastError(&code, buffer.data(), length), 1);
      EXPECT_EQ(code, 177);
      const std::u16string expected = length == 256 ? all.substr(0, 255) : all;
      EXPECT_EQ(buffer.substr(0, expected.size() + 2), expected + u'\0' + u'#');
    }
    // A length with no room is refused without a call.
    std::u16string buffer(4, u'#');
    int code = -5;
    EXPECT_EQ(ifc->APILastError(&code, buffer.data(), 0), 0);
    EXPECT_EQ(buffer, u"####");
    EXPECT_EQ(code, -5);
  }
}

// ErrorCode on a second object returns the same pointer that ErrorMessage returned, and its new
// text replaces the message. The result string is therefore held once per class, not per object.
// ErrorNode's result is held separately.
TEST_F(CodePageVariant, ResultStringsAreSharedByEveryObjectOfTheClass) {
  std::unique_ptr<iVelmoW_uni_313asc> other{iVelmoW_uni_313asc::create(library.c_str())};
  ASSERT_EQ(ifc->ErrorClear(), 1);
  ASSERT_EQ(ifc->ErrorRaise(4711, u"\u00c6r\u00f8 failed to drain", u"harbour"), 1);
  const int error = ifc->ErrorCount();
  ASSERT_GE(error, 1);
  const C* node = ifc->ErrorNode(error, 0);
  const C* message = ifc->ErrorMessage(error);
  EXPECT_EQ(std::u16string(message), u"\u00c6r\u00f8 failed to drain");
  const C* code = other->ErrorCode(error);
  EXPECT_EQ(code, message);
  EXPECT_EQ(std::u16string(message), u"4711");
  EXPECT_EQ(std::u16string(node), u"");
  EXPECT_NE(node, message);
}

// The caller's wide texts go through the array adapter into the runtime's charset. A count of 0 is
// accepted and returns 1.
TEST_F(CodePageVariant, TextArraysGoOutConverted) {
  int nicknames = 0;
  ASSERT_EQ(ifc->IdentifierHandleCreate(u"Beiname", nullptr, nullptr, DefaultHandleFlags, &nicknames), 1);
  C first[] = u"\u00dcetliberg", none[] = u"";
  const StringRecord values[2] = {{0, first}, {0, none}};
  const int tuples[2] = {1, 3};
  ASSERT_EQ(ifc->ValueAssignMulti(nicknames, 2, tuples, values), 1);
  EXPECT_EQ(ifc->ValueAssignMulti(nicknames, 0, tuples, values), 1);
  C text[16];
  StringRecord record{16, text};
  ASSERT_EQ(ifc->ValueRetrieve(nicknames, &tuples[0], &record), 1);
  EXPECT_EQ(std::u16string(text), first);
  int card = 0;
  ASSERT_EQ(ifc->ValueCard(nicknames, &card), 1);
  EXPECT_EQ(card, 2);  // the empty text is no value
}

// After the converter fails to open, a call that passes text throws an exception naming the
// charset, and the entry is never called. A conversion likewise throws before writing anything.
TEST_F(CodePageVariant, AConverterThatDidNotOpenFailsEveryConversionNamingTheCharset) {
  ASSERT_FALSE(ifc->toRuntimeConverter().open("UTF16LE", "NO-SUCH-CHARSET"));
  const auto calls = fakeFunction<CallCount>(library, "StandinCallCount");
  const int before = calls("VelmoMeOpenNode");
  int node = 0;
  try {
    ifc->MeOpenNode(u"Motto", 0, &node);
    ADD_FAILURE() << "no exception";
  } catch (const CharSetConverter::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("NO-SUCH-CHARSET"), std::string::npos) << e.what();
  }
  EXPECT_EQ(calls("VelmoMeOpenNode"), before);
  char destination[8] = "#######";
  EXPECT_THROW(ifc->ConvertToVelmo(destination, 8, u"abc"), CharSetConverter::Exception);
  EXPECT_STREQ(destination, "#######");
  // Operations without text still work.
  int roots = 0;
  EXPECT_EQ(ifc->MeRootCount(&roots), 1);
}

// Neither variant loads the bus library itself, so DLLGetTovrel throws
// MethodNotSupportedException. The runtime's own GetTovrel still returns a bus.
TEST(PreviousGenerationBus, NeitherVariantLoadsTheEventBusButTheRuntimeGivesIt) {
  const std::unique_ptr<WideInterface> asc{iVelmoW_uni_313asc::create((kDirAsc + "/libvelmo.so").c_str())};
  const std::unique_ptr<WideInterface> uni{iVelmoW_uni_313uni::create((kDirUni + "/libvelmo.so").c_str())};
  for (WideInterface* ifc : {asc.get(), uni.get()}) {
    try {
      ifc->DLLGetTovrel();
      ADD_FAILURE() << "no exception";
    } catch (const MethodNotSupportedException& e) {
      EXPECT_STREQ(e.what(), "DLLGetTovrel not found.");
    }
    EXPECT_NE(ifc->GetTovrel(), nullptr);
  }
}

}  // namespace
