// Text at the entry points: UTF-16 for W names and the Unicode build,
// the process code page for A names and the code-page build (WINDOWS-1252,
// or UTF-8 under a UTF-8 locale); the last error's limit.
#include "standin_test.h"
#include "velmo_test_support/locale_guard.h"

namespace standin_test {
namespace {

TEST_F(Transport, WideNamesCarryUtf16AndCodePageNamesWindows1252) {
  const int markets = handle(u"Markets");
  int e = 0;
  // A name added through a W entry reads back unchanged through W. The A entry yields the
  // code-page form: ü becomes byte 0xFC, and the emoji, which WINDOWS-1252 cannot hold, becomes
  // '?'.
  ASSERT_EQ(rt().call("VelmoSetAddElementW", markets, u"Z\u00fcrich \U0001F600", &e), 1);
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoSetElementToNameW", markets, e, r); }).first,
            u"Z\u00fcrich \U0001F600");
  // The code page has no emoji: it reads as '?'.
  EXPECT_EQ(rt().record<char>([&](SRA* r) { return rt().call("VelmoSetElementToNameA", markets, e, r); }).first,
            "Z\xfcrich ?");
  int k = 0;
  // The other direction: bytes 0xF6 and 0x80 in WINDOWS-1252 read back in UTF-16 as ö and the euro
  // sign U+20AC.
  ASSERT_EQ(rt().call("VelmoSetAddElementA", markets, "K\xf6ln \x80", &k), 1);
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoSetElementToNameW", markets, k, r); }).first,
            u"K\u00f6ln \u20ac");
  int found = 0;
  // A lookup with the same narrow text finds the element just added.
  ASSERT_EQ(rt().call("VelmoSetNameToElementA", markets, "K\xf6ln \x80", &found), 1);
  EXPECT_EQ(found, k);
  // A high surrogate followed by 'b' instead of a low surrogate is not valid UTF-16, so the add
  // must fail with BadText.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  expectFailure(rt().call("VelmoSetAddElementW", markets, lone, &e), code::BadText);
}

// ASCII runs of every length around the room a wide name is first copied
// into, with what follows them: more ASCII, two- and four-byte characters,
// a DEL and a control character (both plain ASCII), or a lone surrogate.
TEST_F(Transport, WideNamesOfAnyLengthKeepEveryUnit) {
  const int markets = handle(u"Markets");
  // The endings are: none, a two-byte UTF-8 character (ü), a surrogate pair plus ASCII, DEL, and a
  // control character followed by ASCII.
  const std::u16string endings[] = {u"", u"\u00fc", u"\U0001F600x", u"\x7f", u"\x01z"};
  // Each run sits one below, at and one above 32, 64 and 256, with 254 added, plus 600 well past
  // them all.
  for (const size_t run : {1, 2, 3, 4, 31, 32, 33, 63, 64, 65, 254, 255, 256, 257, 600}) {
    for (const std::u16string& ending : endings) {
      const std::u16string name = std::u16string(run, u'a') + ending;
      // Labels each failure with the run and ending sizes, since the name itself may be hundreds
      // of units long.
      SCOPED_TRACE(testing::Message() << "run " << run << ", ending of " << ending.size() << " units");
      int e = 0, created = 0;
      ASSERT_EQ(rt().call("VelmoSetElementNumberW", markets, name.c_str(), 1, &e, &created), 1);
      // Every name in the loop differs from all earlier ones, so each call must create a new
      // element.
      EXPECT_EQ(created, 1);
      // Reads back into a 1024-unit record, so that even the 600-unit run with its ending fits.
      EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoSetElementToNameW", markets, e, r); }, 1024).first, name);
      int found = 0;
      ASSERT_EQ(rt().call("VelmoSetNameToElementW", markets, name.c_str(), &found), 1);
      EXPECT_EQ(found, e);
      // A lone high surrogate as the very last unit must still be refused.
      const std::u16string lone = name + u'\xD800';
      expectFailure(rt().call("VelmoSetElementNumberW", markets, lone.c_str(), 1, &e, &created), code::BadText);
    }
  }
}

TEST_F(Transport, CodePageNamesCarryUtf8UnderAUtf8Locale) {
  // The process code page follows the locale's character set.
  const velmo_test::LocaleGuard locale("C.UTF-8");
  const int markets = handle(u"Markets");
  int e = 0;
  // Under C.UTF-8 the narrow entry takes UTF-8: Æ, ø and the emoji reach the wide side as their
  // UTF-16 units, including a surrogate pair, and come back through A byte for byte.
  ASSERT_EQ(rt().call("VelmoSetAddElementA", markets, "\xc3\x86r\xc3\xb8 \xf0\x9f\x98\x80", &e), 1);
  EXPECT_EQ(rt().record([&](SR* r) { return rt().call("VelmoSetElementToNameW", markets, e, r); }).first,
            u"\u00c6r\u00f8 \U0001F600");
  EXPECT_EQ(rt().record<char>([&](SRA* r) { return rt().call("VelmoSetElementToNameA", markets, e, r); }).first,
            "\xc3\x86r\xc3\xb8 \xf0\x9f\x98\x80");
  // A lone 0xFC is not valid UTF-8. The same byte that WINDOWS-1252 accepts as ü is refused here
  // with BadText.
  expectFailure(rt().call("VelmoSetAddElementA", markets, "bad \xfc", &e), code::BadText);

  // The previous generation's code-page build follows the locale too. Its plain names take the
  // UTF-8 bytes for ü and the euro sign and return them unchanged.
  Runtime asc(kDir313Asc + "/libvelmo.so");
  int project = 0, plants = 0;
  ASSERT_EQ(asc.call("VelmoProjectOpen", kTransport.c_str(), &project), 1);
  ASSERT_EQ(asc.call("VelmoIdentifierHandleCreate", "Markets", kNoInts, kNoInts, DefaultHandleFlags, &plants), 1);
  ASSERT_EQ(asc.call("VelmoSetAddElement", plants, "Z\xc3\xbcrich \xe2\x82\xac", &e), 1);
  EXPECT_EQ(asc.record<char>([&](SRA* r) { return asc.call("VelmoSetElementToName", plants, e, r); }).first,
            "Z\xc3\xbcrich \xe2\x82\xac");
  EXPECT_EQ(asc.call("VelmoProjectClose", project, 0), 1);
}

// Narrow and wide entries work on the same open project, but call counts are kept per exported
// name: creating through A leaves the W count at zero.
TEST_F(Transport, CodePageEntriesShareTheProjectAndCountApart) {
  int h = 0;
  ASSERT_EQ(rt().call("VelmoIdentifierHandleCreateA", "PlantCity", kNoInts, kNoInts, DefaultHandleFlags, &h), 1);
  char text[32];
  VRA cell{};
  // The narrow record points at a 32-byte buffer; "San Diego, CA" needs 14 bytes with its
  // terminator.
  cell.s = SRA{32, text};
  const int tuple[1] = {2};
  ASSERT_EQ(rt().call("VelmoValueRetrieveA", h, tuple, &cell), 1);
  EXPECT_EQ(std::string(text), "San Diego, CA");
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoIdentifierHandleCreateA"), 1);
  EXPECT_EQ(rt().call("StandinCallCount", "VelmoIdentifierHandleCreateW"), 0);
  int lastCode = 0;
  char message[64] = {};
  // The last error quotes the narrow identifier in the code page, so bytes 0xFC 0xDF come back
  // exactly as given.
  EXPECT_EQ(rt().call("VelmoIdentifierHandleCreateA", "Gr\xfc\xdf", kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownIdentifier);
  ASSERT_EQ(rt().call("VelmoAPILastErrorA", &lastCode, message), 1);
  EXPECT_EQ(std::string(message), "Unknown identifier 'Gr\xfc\xdf'");
}

TEST_F(Transport, TheLastErrorIsCutTo4096UnitsWithItsTerminator) {
  // A 5000-unit name makes the error message longer than the limit. The buffer is prefilled with
  // '#' past 4096 units, so any write beyond the limit would show.
  const std::u16string name(5000, u'x');
  int h = 0;
  EXPECT_EQ(rt().call("VelmoIdentifierHandleCreateW", name.c_str(), kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownIdentifier);
  std::vector<char16_t> buffer(4200, u'#');
  int lastCode = 0;
  ASSERT_EQ(rt().call("VelmoAPILastErrorW", &lastCode, buffer.data()), 1);
  EXPECT_EQ(lastCode, code::UnknownIdentifier);
  // Units 0 to 4094 hold text and unit 4095 the terminator, 4096 units in all; unit 4096 keeps its
  // '#'.
  EXPECT_EQ(buffer[4094], u'x');
  EXPECT_EQ(buffer[4095], u'\0');
  EXPECT_EQ(buffer[4096], u'#');
}

class PreviousGeneration : public ::testing::Test {
 protected:
  // Copies each char of the transport path into one unit of C unchanged, so that one path serves
  // both the char and the char16_t builds.
  template <class C>
  static std::basic_string<C> transportPath() {
    return std::basic_string<C>(kTransport.begin(), kTransport.end());
  }
};

TEST_F(PreviousGeneration, CodePageBuildTakesWindows1252UnderPlainNames) {
  Runtime asc(kDir313Asc + "/libvelmo.so");
  int project = 0, markets = 0, e = 0;
  ASSERT_EQ(asc.call("VelmoProjectOpen", transportPath<char>().c_str(), &project), 1);
  ASSERT_EQ(asc.call("VelmoIdentifierHandleCreate", "Markets", kNoInts, kNoInts, DefaultHandleFlags, &markets), 1);
  // Under plain names the code-page build takes and returns WINDOWS-1252 bytes: 0xFC goes in and
  // comes back as 0xFC.
  ASSERT_EQ(asc.call("VelmoSetAddElement", markets, "M\xfcnchen", &e), 1);
  EXPECT_EQ(asc.record<char>([&](SRA* r) { return asc.call("VelmoSetElementToName", markets, e, r); }).first,
            "M\xfcnchen");
  EXPECT_EQ(asc.record<char>([&](SRA* r) { return asc.call("VelmoMeTypeName", 12, r); }).first, "StringParameter");
  int version[4] = {};
  ASSERT_EQ(asc.call("VelmoGetVersionNumber", &version[0], &version[1], &version[2], &version[3]), 1);
  // The second version component must be 13.
  EXPECT_EQ(version[1], 13);
  EXPECT_EQ(asc.call("VelmoProjectClose", project, 0), 1);
}

TEST_F(PreviousGeneration, UnicodeBuildTakesUtf16UnderPlainNames) {
  Runtime uni(kDir313Uni + "/libvelmo.so");
  int project = 0, markets = 0;
  // The Unicode build takes char16_t text under the same plain names that the code-page build uses
  // for char.
  ASSERT_EQ(uni.call("VelmoProjectOpen", transportPath<char16_t>().c_str(), &project), 1);
  ASSERT_EQ(uni.call("VelmoIdentifierHandleCreate", u"Markets", kNoInts, kNoInts, DefaultHandleFlags, &markets), 1);
  EXPECT_EQ(uni.record([&](SR* r) { return uni.call("VelmoSetElementToName", markets, 1, r); }).first, u"New-York");
  int lastCode = 0;
  // 4096 units hold the longest last error, terminator included.
  std::vector<char16_t> text(4096);
  int h = 0;
  EXPECT_EQ(uni.call("VelmoIdentifierHandleCreate", u"\u00c9t\u00e9", kNoInts, kNoInts, DefaultHandleFlags, &h), code::UnknownIdentifier);
  ASSERT_EQ(uni.call("VelmoAPILastError", &lastCode, text.data()), 1);
  EXPECT_EQ(std::u16string(text.data()), u"Unknown identifier '\u00c9t\u00e9'");
  EXPECT_EQ(uni.call("VelmoProjectClose", project, 0), 1);
}

}  // namespace
}  // namespace standin_test
