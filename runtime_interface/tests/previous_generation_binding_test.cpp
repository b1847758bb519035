// The previous generation's wide variants against the small fake runtime
// (it offers only current-generation W names) and against no runtime at
// all: plain names, the operations that call no entry point.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support.h"
#include "velmo_runtime_interface/iVelmoW_uni_313.h"

using namespace velmoifc_2_21;
using C = char16_t;

namespace {

// The path is built once, when the namespace's statics are initialised.
const std::string kFewRuntime = fakeLib("few", "libvelmo3.so");
// Thrown by a conversion whose character type does not match the runtime's side.
const std::string kMismatch = "ConvertToVelmo type mismatch with underlying Velmo";

// Both variants bind the previous generation's plain names, such as VelmoValueRetrieve. The fake
// offers only W names, so every lookup throws "not found" with the plain name in its text.
TEST(PreviousGenerationBinding, PlainNamesOnlyAndNoEventBus) {
  // The fake lies beside an event bus and offers VelmoValueRetrieveW only.
  const std::unique_ptr<WideInterface> variants[] = {
      std::unique_ptr<WideInterface>(iVelmoW_uni_313uni::create(kFewRuntime.c_str())),
      std::unique_ptr<WideInterface>(iVelmoW_uni_313asc::create(kFewRuntime.c_str()))};
  for (const auto& ifc : variants) {
    WideInterface::ValueRecord cell{};
    C text[8];
    WideInterface::StringRecord record{8, text};
    // The second attempt must fail the same way, so a failed lookup is never remembered as a
    // success.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(thrownText([&] { ifc->ValueRetrieve(1, nullptr, &cell); }), "MNS:VelmoValueRetrieve not found.");
      EXPECT_EQ(thrownText([&] { ifc->ValueRetrieve(1, nullptr, &record); }), "MNS:VelmoValueRetrieve not found.");
    }
    // Neither variant loads the event bus lying beside the runtime, so both bus calls fail on
    // their entry lookups.
    EXPECT_EQ(thrownText([&] { ifc->DLLGetTovrel(); }), "MNS:DLLGetTovrel not found.");
    EXPECT_EQ(thrownText([&] { ifc->GetTovrel(); }), "MNS:VelmoGetTovrel not found.");
    EXPECT_EQ(thrownText([&] { ifc->LoggerInitFromConfigfile(u"log.cfg"); }), "MNS:VelmLoggerInitFromConfigfile not found.");
    // A missing entry leaves the caller's record as it was.
    EXPECT_EQ(record.length, 8);
  }
}

// create still returns an interface when the runtime cannot be loaded; only calls that need an
// entry point throw. IsUnicodeRuntime and the matching-side conversions work without any runtime.
TEST(PreviousGenerationBinding, ARuntimeThatCannotBeLoadedStillGivesAnInterface) {
  const std::unique_ptr<WideInterface> asc{iVelmoW_uni_313asc::create("/nowhere/libvelmo.so")};
  const std::unique_ptr<WideInterface> uni{iVelmoW_uni_313uni::create("/nowhere/libvelmo.so")};
  C name[4];
  WideInterface::StringRecord record{4, name};
  EXPECT_EQ(thrownText([&] { asc->AttributeName(1, &record); }), "MNS:VelmoAttributeName not found.");
  EXPECT_EQ(thrownText([&] { uni->AttributeName(1, &record); }), "MNS:VelmoAttributeName not found.");
  int code = 0;
  EXPECT_EQ(thrownText([&] { asc->APILastError(&code, name, 4); }), "MNS:VelmoAPILastError not found.");
  EXPECT_FALSE(asc->IsUnicodeRuntime());
  EXPECT_TRUE(uni->IsUnicodeRuntime());
  char narrow[4];
  EXPECT_NE(asc->ConvertToVelmo(narrow, 4, u"ab"), nullptr);
  C wideText[4];
  EXPECT_NE(uni->ConvertToVelmo(wideText, 4, u"ab"), nullptr);
}

// The code-page variant throws the mismatch for a wide destination or a wide source before it
// looks at the arguments, even when they are null or zero.
TEST(PreviousGenerationBinding, CodePageConversionsKeepTheirBoundsAndRefuseTheWideSide) {
  const std::unique_ptr<WideInterface> ifc{iVelmoW_uni_313asc::create("/nowhere/libvelmo.so")};
  C wideText[8];
  EXPECT_EQ(thrownText([&] { ifc->ConvertToVelmo(wideText, 8, u"ab"); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc->ConvertToVelmo(static_cast<C*>(nullptr), 0, nullptr); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc->ConvertFromVelmo(wideText, 8, u"ab"); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc->ConvertFromVelmo(nullptr, 0, static_cast<const C*>(nullptr)); }), kMismatch);

  // A zero capacity, a null destination or a null source each return null and write nothing.
  char narrow[8] = "#######";
  EXPECT_EQ(ifc->ConvertToVelmo(narrow, 0, u"ab"), nullptr);
  EXPECT_EQ(ifc->ConvertToVelmo(static_cast<char*>(nullptr), 8, u"ab"), nullptr);
  EXPECT_EQ(ifc->ConvertToVelmo(narrow, 8, nullptr), nullptr);
  EXPECT_STREQ(narrow, "#######");
  // A capacity of 1 leaves room for the terminator only; the bytes after it stay untouched.
  EXPECT_EQ(ifc->ConvertToVelmo(narrow, 1, u"ab"), narrow);
  EXPECT_EQ(std::string(narrow, 3), std::string("\0##", 3));
  // The C locale's code page is WINDOWS-1252.
  EXPECT_EQ(ifc->ConvertToVelmo(narrow, 5, u"Z\u00fcrich"), narrow);
  EXPECT_EQ(std::string(narrow, 5), std::string("Z\xfcri\0", 5));
  // One character at capacity 8 fills all eight bytes, so the space after the text is zeroed up to
  // the capacity.
  EXPECT_EQ(ifc->ConvertToVelmo(narrow, 8, u"\u20ac"), narrow);
  EXPECT_EQ(std::string(narrow, 8), std::string("\x80\0\0\0\0\0\0\0", 8));

  C back[8];
  std::fill(std::begin(back), std::end(back), u'#');
  // With capacity 4, three characters and a terminator are written and back[4] keeps its '#'.
  EXPECT_EQ(ifc->ConvertFromVelmo(back, 4, "\xc6r\xf8 \x80"), back);
  EXPECT_EQ(std::u16string(back, 5), std::u16string(u"\u00c6r\u00f8\0#", 5));
  EXPECT_EQ(ifc->ConvertFromVelmo(back, 0, "x"), nullptr);
}

// The Unicode variant copies wide text unchanged, cut to capacity minus one plus a terminator:
// "0123456789" at capacity 4 gives "012". A narrow destination or source throws the mismatch.
TEST(PreviousGenerationBinding, UnicodeConversionsCopyAndRefuseTheCodePageSide) {
  const std::unique_ptr<WideInterface> ifc{iVelmoW_uni_313uni::create("/nowhere/libvelmo.so")};
  char narrow[8];
  EXPECT_EQ(thrownText([&] { ifc->ConvertToVelmo(narrow, 8, u"ab"); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc->ConvertToVelmo(static_cast<char*>(nullptr), 0, nullptr); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc->ConvertFromVelmo(static_cast<C*>(nullptr), 0, static_cast<const char*>(nullptr)); }),
            kMismatch);
  C destination[12];
  std::fill(std::begin(destination), std::end(destination), u'#');
  EXPECT_EQ(ifc->ConvertFromVelmo(destination, 4, u"0123456789"), destination);
  EXPECT_EQ(std::u16string(destination, 5), std::u16string(u"012\0#", 5));
  EXPECT_EQ(ifc->ConvertFromVelmo(destination, 0, u"0123456789"), nullptr);
  // As on the code-page side, the space after the copied text is zeroed up to the capacity.
  EXPECT_EQ(ifc->ConvertToVelmo(destination, 12, u"\u00c6r\u00f8"), destination);
  EXPECT_EQ(std::u16string(destination, 12), std::u16string(u"\u00c6r\u00f8\0\0\0\0\0\0\0\0\0", 12));
}

}  // namespace
