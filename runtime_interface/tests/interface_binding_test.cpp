/*
 * Tests for the Unicode interface iVelmoW_uni_314, run against fake runtime builds that record the
 * last entry they reached. They cover the entry-name table, entry binding, construction and
 * unloading, the last-error copy, the ProcedureRun argument check and the conversion helpers.
 * Binding is lazy and kept per object: an entry is looked up on its first call, a missing one
 * throws on every call and is never cached, and the library's absence only makes the calls throw.
 * FakeSetError sets the text that VelmoAPILastErrorW then hands out whole, and the interface cuts
 * it to the caller's buffer.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "test_support.h"
#include "velmo_runtime_interface/entry_names.h"
#include "velmo_runtime_interface/iVelmoW_uni_314.h"
#include "velmo_runtime_interface/narrow/iVelmoA_UTF8.h"
#include "velmo_runtime_interface/runtime_codes.h"

using namespace velmoifc_2_21;
using Ifc = iVelmoW_uni_314;
using C = char16_t;

namespace {

// The fake build "few" under the runtime's file name; a path without "libvelmo" is refused, as the
// Construction tests show.
const std::string kFewRuntime = fakeLib("few", "libvelmo3.so");

// Looks up FakeLastEntry afresh on each call and returns the name of the entry the fake last ran.
const char* lastEntry() { return fakeFunction<const char* (*)()>(kFewRuntime, "FakeLastEntry")(); }

}  // namespace

TEST(EntryNames, TableGivesTheGenerationsTheirNames) {
  struct Case {
    Entry entry;
    const char* wide;
    const char* narrow;
    const char* plain;
  };
  // Entries without a W/A pair keep one name in all three columns, and the two listener entries
  // are bound by their mangled C++ names.
  const Case cases[] = {
      {Entry::VelmoAttributeName, "VelmoAttributeNameW", "VelmoAttributeNameA", "VelmoAttributeName"},
      {Entry::VelmoAttributeType, "VelmoAttributeType", "VelmoAttributeType", "VelmoAttributeType"},
      {Entry::VelmoValueRetrieve, "VelmoValueRetrieveW", "VelmoValueRetrieveA", "VelmoValueRetrieve"},
      {Entry::velmoapi_get_control, "velmoapi_get_control", "velmoapi_get_control", "velmoapi_get_control"},
      {Entry::AddVirtualDataFileSystem, "AddVirtualDataFileSystem", "AddVirtualDataFileSystem",
       "AddVirtualDataFileSystem"},
      {Entry::DLLGetTovrel, "DLLGetTovrel", "DLLGetTovrel", "DLLGetTovrel"},
      {Entry::VelmoMeNodeRename, "VelmoMeNodeRenameW", "VelmoMeNodeRenameA", "VelmoMeNodeRename"},
      {Entry::VelmoAttributeSetCalendarConvention, "VelmoAttributeSetCalendarConventionW",
       "VelmoAttributeSetCalendarConventionA", "VelmoAttributeSetCalendarConvention"},
      {Entry::VelmLoggerInitFromConfigfile, "VelmLoggerInitFromConfigfileW", "VelmLoggerInitFromConfigfileA",
       "VelmLoggerInitFromConfigfile"},
      {Entry::velmo_install_DataChangeListener, "_Z32velmo_install_DataChangeListenerP23VelmoDataChangeListener",
       "_Z32velmo_install_DataChangeListenerP23VelmoDataChangeListener",
       "_Z32velmo_install_DataChangeListenerP23VelmoDataChangeListener"},
      {Entry::velmo_uninstall_DataChangeListener,
       "_Z34velmo_uninstall_DataChangeListenerP23VelmoDataChangeListener",
       "_Z34velmo_uninstall_DataChangeListenerP23VelmoDataChangeListener",
       "_Z34velmo_uninstall_DataChangeListenerP23VelmoDataChangeListener"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wide);
    EXPECT_STREQ(entryName(c.entry).wide, c.wide);
    EXPECT_STREQ(entryName(c.entry).narrow, c.narrow);
    EXPECT_STREQ(entryName(c.entry).plain, c.plain);
  }
  // 147 positions; the one after AttributeFlagsGet stays unused.
  EXPECT_EQ(kEntryCacheSize, 147);
  // This unused slot has a null wide name, which is why the loop below skips null names.
  EXPECT_EQ(kEntryNames[indexOf(Entry::VelmoAttributeFlagsGet) + 1].wide, nullptr);
  EXPECT_EQ(entryName(Entry::DLLGetTovrel).library, EntryLibrary::EventBus);

  int named = 0, suffixed = 0;
  for (const EntryName& e : kEntryNames) {
    if (e.wide == nullptr) continue;
    ++named;
    // Only DLLGetTovrel is bound from the event-bus library; every other named entry comes from
    // the runtime.
    EXPECT_EQ(e.library == EntryLibrary::EventBus, std::strcmp(e.plain, "DLLGetTovrel") == 0);
    if (std::strcmp(e.wide, e.plain) != 0) ++suffixed;
  }
  // 147 positions less the one unused slot; suffixed counts names whose wide form differs from the
  // plain one.
  EXPECT_EQ(named, 146);
  EXPECT_EQ(suffixed, 53);
}

TEST(Binding, BothOverloadsShareOneEntry) {
  Ifc ifc(kFewRuntime.c_str());
  Ifc::ValueRecord value{};
  // Construction binds nothing; the first call binds the entry.
  ASSERT_FALSE(ifc.isEntryBound(Entry::VelmoValueRetrieve));
  EXPECT_EQ(ifc.ValueRetrieve(1, nullptr, &value), 1);
  EXPECT_TRUE(ifc.isEntryBound(Entry::VelmoValueRetrieve));
  Ifc::StringRecord text{};
  // The string-record overload reaches the same entry that the value overload already bound.
  EXPECT_EQ(ifc.ValueRetrieve(1, nullptr, &text), 1);
  EXPECT_STREQ(lastEntry(), "VelmoValueRetrieveW");
}

TEST(Binding, NeighbouringOperationsReachTheirOwnEntries) {
  // Both call orders are run, so each operation reaches its own entry whichever of the two binds
  // first.
  for (bool renameFirst : {false, true}) {
    Ifc ifc(kFewRuntime.c_str());
    auto calendar = [&] {
      EXPECT_EQ(ifc.AttributeSetCalendarConvention(1, u"x"), 1);
      EXPECT_STREQ(lastEntry(), "VelmoAttributeSetCalendarConventionW");
    };
    auto rename = [&] {
      EXPECT_EQ(ifc.MeNodeRename(1, u"x"), 1);
      EXPECT_STREQ(lastEntry(), "VelmoMeNodeRenameW");
    };
    if (renameFirst) {
      rename();
      calendar();
    } else {
      calendar();
      rename();
    }
    EXPECT_TRUE(ifc.isEntryBound(Entry::VelmoAttributeSetCalendarConvention));
    EXPECT_TRUE(ifc.isEntryBound(Entry::VelmoMeNodeRename));
  }
}

// The "few" build exports no VelmoAttributeNameW; the second pass shows the failed lookup is tried
// again and leaves the entry unbound.
TEST(Binding, MissingEntryThrowsEveryTimeAndCachesNothing) {
  Ifc ifc(kFewRuntime.c_str());
  Ifc::StringRecord name{};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(thrownText([&] { ifc.AttributeName(1, &name); }), "MNS:VelmoAttributeNameW not found.");
    EXPECT_FALSE(ifc.isEntryBound(Entry::VelmoAttributeName));
  }
}

TEST(Binding, AbsentRuntimeLeavesAUsableShell) {
  // Even when no library loads, the calls throw the same not-found text, while IsUnicodeRuntime
  // and ConvertToVelmo work without a library.
  Ifc ifc("libvelmo3.so");  // not on the search path
  Ifc::StringRecord name{};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(thrownText([&] { ifc.AttributeName(1, &name); }), "MNS:VelmoAttributeNameW not found.");
  }
  EXPECT_TRUE(ifc.IsUnicodeRuntime());
  C out[4];
  EXPECT_EQ(ifc.ConvertToVelmo(out, 4, u"ab"), out);
}

TEST(Binding, TwoObjectsBindIndependently) {
  Ifc first(kFewRuntime.c_str());
  Ifc second(kFewRuntime.c_str());
  int card = 0;
  // Each object keeps its own binding state, so binding in first leaves second unbound.
  EXPECT_EQ(first.ValueCard(5, &card), 1);
  EXPECT_EQ(card, 5);
  EXPECT_TRUE(first.isEntryBound(Entry::VelmoValueCard));
  EXPECT_FALSE(second.isEntryBound(Entry::VelmoValueCard));
}

TEST(Construction, PathWithoutRuntimeNameFailsAndLoadsNothing) {
  const std::string renamed = fakeLib("few", "libTovrel.so");  // a loadable file without "libvelmo"
  EXPECT_EQ(thrownText([&] { Ifc ifc(renamed.c_str()); }), "libvelmo not found");
  // RTLD_NOLOAD returning null shows the refused file was never opened; the check on the name
  // comes before loading.
  EXPECT_EQ(dlopen(renamed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(thrownText([&] { Ifc::create("/opt/runtime/velmo3.so"); }), "libvelmo not found");
}

TEST(Construction, EventBusBesideTheRuntime) {
  Ifc ifc(kFewRuntime.c_str());
  EXPECT_NE(ifc.DLLGetTovrel(), nullptr);
}

// The "nobus" build has no event bus beside it: only DLLGetTovrel fails, and runtime entries still
// bind.
TEST(Construction, MissingEventBusFailsOnlyItsOwnOperation) {
  Ifc ifc(fakeLib("nobus", "libvelmo3.so").c_str());
  EXPECT_EQ(thrownText([&] { ifc.DLLGetTovrel(); }), "MNS:DLLGetTovrel not found.");
  int card = 0;
  EXPECT_EQ(ifc.ValueCard(3, &card), 1);
}

TEST(Construction, DestructionReleasesEventBusBeforeRuntime) {
  unloadLog().clear();
  { auto ifc = Ifc::createShared(kFewRuntime.c_str()); }
  // Each fake library logs its role from a destructor as it unloads, so the order of the log is
  // the order of unloading.
  ASSERT_EQ(unloadLog().size(), 2u);
  EXPECT_EQ(unloadLog()[0], "fake_few_bus");
  EXPECT_EQ(unloadLog()[1], "fake_few");
}

TEST(Construction, ReleaseThroughFactoryBaseDestroysWholeObject) {
  unloadLog().clear();
  // Releasing through the iFactoryManage base must still unload both libraries, so the whole
  // derived object is destroyed.
  iFactoryManage* managed = Ifc::create(kFewRuntime.c_str());
  managed->release();
  EXPECT_EQ(unloadLog().size(), 2u);
}

TEST(LastError, CutZeroFilledAndTerminated) {
  Ifc ifc(kFewRuntime.c_str());
  auto setError = fakeFunction<void (*)(int, const char16_t*)>(kFewRuntime, "FakeSetError");
  const std::u16string shortText = u"abc";
  const std::u16string longText(300, u'x');
  for (const std::u16string* text : {&shortText, &longText}) {
    setError(42, text->c_str());
    for (int length : {1, 10, 256}) {
      SCOPED_TRACE(testing::Message() << "text " << text->size() << " length " << length);
      std::array<C, 300> buffer;
      buffer.fill(u'#');
      int code = 0;
      EXPECT_EQ(ifc.APILastError(&code, buffer.data(), length), 1);
      EXPECT_EQ(code, 42);
      // At most length-1 units are kept. For example, the 300-unit text with length 10 keeps 9,
      // buffer[9] is 0 and buffer[10] stays '#'. Length 1 keeps only the terminator.
      const size_t kept = std::min<size_t>(text->size(), static_cast<size_t>(length - 1));
      EXPECT_EQ(std::u16string(buffer.data(), kept), text->substr(0, kept));
      for (int i = static_cast<int>(kept); i < length; ++i) EXPECT_EQ(buffer[i], 0) << i;
      EXPECT_EQ(buffer[length], u'#') << "written past the buffer";
    }
  }
}

TEST(LastError, WholeTextForMinusOneAndRefusalOtherwise) {
  Ifc ifc(kFewRuntime.c_str());
  auto setError = fakeFunction<void (*)(int, const char16_t*)>(kFewRuntime, "FakeSetError");
  const std::u16string text(500, u'y');
  setError(7, text.c_str());
  std::array<C, 1024> buffer{};
  int code = 0;
  // -1 means the caller's buffer takes the whole text without a cut.
  EXPECT_EQ(ifc.APILastError(&code, buffer.data(), -1), 1);
  EXPECT_EQ(std::u16string(buffer.data()), text);

  for (int length : {0, -2}) {
    buffer.fill(u'#');
    code = -5;
    // Zero and negative lengths other than -1 return 0 before any copy, so the code stays -5 and
    // the buffer keeps its '#'.
    EXPECT_EQ(ifc.APILastError(&code, buffer.data(), length), 0);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(buffer[0], u'#');
  }

  // A text that fills the whole local buffer is still read within it.
  const std::u16string huge(4095, u'z');
  // A 4095-unit text fills the runtime's limit and is still read in full within the local buffer.
  setError(8, huge.c_str());
  std::array<C, 5000> big;
  big.fill(u'#');
  EXPECT_EQ(ifc.APILastError(&code, big.data(), 5000), 1);
  EXPECT_EQ(std::u16string(big.data()), huge);
}

// A converting caller: only a text that fills the runtime's 4095 units was
// cut there; a shorter one that ends inside a character is malformed and
// fails, with the code written and the caller's buffer untouched.
TEST(LastError, AConvertingCallerGetsACutTextUpToItsLastWholeCharacterOnly) {
  // The UTF-8 interface converts the fake's UTF-16 error text into the caller's bytes.
  iVelmoA_UTF8_314 ifc(kFewRuntime.c_str());
  auto setError = fakeFunction<void (*)(int, const char16_t*)>(kFewRuntime, "FakeSetError");
  std::string buffer(5000, '#');
  int code = 0;
  // 4094 units plus a lone high surrogate reach the 4095-unit limit, so the half pair counts as a
  // cut and is dropped, leaving 4094 bytes.
  setError(8, (std::u16string(4094, u'z') + u'\xd83d').c_str());
  EXPECT_EQ(ifc.APILastError(&code, buffer.data(), 5000), 1);
  EXPECT_EQ(code, 8);
  EXPECT_EQ(std::string(buffer.c_str()), std::string(4094, 'z'));

  buffer.assign(64, '#');
  code = 0;
  // Three units is shorter than the limit, so the trailing high surrogate is malformed: the call
  // throws after the code is written.
  setError(9, u"ab\xd83d");
  EXPECT_EQ(thrownText([&] { ifc.APILastError(&code, buffer.data(), 64); }),
            "input bytes are invalid according to the input charset");
  EXPECT_EQ(code, 9);
  EXPECT_EQ(buffer, std::string(64, '#'));
}

TEST(ProcedureRun, StringArgumentsRefusedBeforeBinding) {
  Ifc ifc(kFewRuntime.c_str());
  const int types[] = {ProcedureArgType::Double, ProcedureArgType::String};
  Ifc::ValueRecord args[2]{};
  int result = 0;
  // The String type among the first two arguments is refused before any lookup, so the entry stays
  // unbound.
  EXPECT_EQ(thrownText([&] { ifc.ProcedureRun(3, 2, types, args, &result); }),
            "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.");
  EXPECT_FALSE(ifc.isEntryBound(Entry::VelmoProcedureRun));
  // With one argument only the Double type is checked; the fake then sets result to 7.
  EXPECT_EQ(ifc.ProcedureRun(3, 1, types, args, &result), 1);
  EXPECT_EQ(result, 7);
  const int onlyString[] = {ProcedureArgType::String};
  // With no arguments no type is read, so an array holding only String passes.
  EXPECT_EQ(ifc.ProcedureRun(3, 0, onlyString, args, &result), 1);
}

TEST(Conversion, CopiesWithinCapacityAndRefusesTheOtherTextForm) {
  Ifc ifc(kFewRuntime.c_str());
  C out[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // Capacity 0 returns null and writes nothing; capacity 1 writes just the terminator.
  EXPECT_EQ(ifc.ConvertToVelmo(out, 0, u"abc"), nullptr);
  EXPECT_EQ(out[0], u'#');
  EXPECT_EQ(ifc.ConvertToVelmo(out, 1, u"abc"), out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], u'#');
  // ConvertFromVelmo zero-fills up to capacity 5 and leaves out[5] alone.
  EXPECT_EQ(ifc.ConvertFromVelmo(out, 5, u"ab"), out);
  EXPECT_EQ(std::u16string(out, 5), std::u16string(u"ab\0\0\0", 5));
  EXPECT_EQ(out[5], u'#');
  EXPECT_EQ(ifc.ConvertToVelmo(static_cast<C*>(nullptr), 3, u"a"), nullptr);
  EXPECT_EQ(ifc.ConvertFromVelmo(out, 3, static_cast<const C*>(nullptr)), nullptr);

  const std::string mismatch = "ConvertToVelmo type mismatch with underlying Velmo";
  // This interface's text is char16_t, so the char overloads throw the mismatch text, even with
  // null pointers.
  EXPECT_EQ(thrownText([&] { ifc.ConvertToVelmo(static_cast<char*>(nullptr), 0, nullptr); }), mismatch);
  EXPECT_EQ(thrownText([&] { ifc.ConvertFromVelmo(nullptr, 0, static_cast<const char*>(nullptr)); }),
            mismatch);
}
