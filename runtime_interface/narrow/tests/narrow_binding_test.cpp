// The six narrow interfaces against the small fake runtime, which offers a
// few current-generation W names and an event bus beside it, and against
// no runtime at all: entry names, the event bus, construction and release,
// the procedure-run check and the bounds of the conversion operations.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "narrow_variants.h"
#include "test_support.h"
#include "velmo_runtime_interface/runtime_codes.h"
#include "velmo_test_support/case_names.h"

using namespace narrow_test;

namespace {

// The fake runtime named "few", under a file name that contains "libvelmo"; only such a path lets
// the event-bus variants find their bus beside it, as the renamed case below shows.
const std::string kFewRuntime = fakeLib("few", "libvelmo3.so");
const std::string kMismatch = "ConvertToVelmo type mismatch with underlying Velmo";
const std::string kStringArguments =
    "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.";

// Number of calls the fake has served, read through its own FakeCalls export; comparing it before
// and after a call shows whether anything reached the runtime.
int fakeCalls() { return fakeFunction<int (*)()>(kFewRuntime, "FakeCalls")(); }

// Each test runs once per entry of kVariants, building that variant's class through its create
// function.
class NarrowVariant : public ::testing::TestWithParam<Variant> {
 protected:
  std::unique_ptr<NarrowInterface> make(const std::string& library) const {
    return std::unique_ptr<NarrowInterface>(GetParam().create(library.c_str()));
  }
  // Text a missing entry throws: the stem plus the variant's suffix, so with suffix "W" the stem
  // "VelmoAttributeName" gives "MNS:VelmoAttributeNameW not found."
  std::string suffixed(const std::string& stem) const { return "MNS:" + stem + GetParam().suffix + " not found."; }
};

TEST_P(NarrowVariant, BindsItsOwnFormOfEachName) {
  const auto ifc = make(kFewRuntime);
  char text[8] = "#######";
  NarrowInterface::StringRecord record{8, text};
  // Asked twice, so a failed lookup is seen to fail the same way again rather than only once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(thrownText([&] { ifc->AttributeName(1, &record); }), suffixed("VelmoAttributeName"));
  }
  // A missing entry leaves the caller's record as it was.
  EXPECT_EQ(record.length, 8);
  EXPECT_STREQ(text, "#######");
  EXPECT_EQ(thrownText([&] { ifc->LoggerInitFromConfigfile("log.cfg"); }), suffixed("VelmLoggerInitFromConfigfile"));

  // The fake offers VelmoValueRetrieveW alone; both overloads share it.
  NarrowInterface::ValueRecord cell{};
  // Only the W-suffixed variant binds here; every other suffix looks for a name the fake lacks and
  // throws.
  if (std::string(GetParam().suffix) == "W") {
    EXPECT_EQ(ifc->ValueRetrieve(1, nullptr, &cell), 1);
    EXPECT_EQ(ifc->ValueRetrieve(1, nullptr, &record), 1);
  } else {
    EXPECT_EQ(thrownText([&] { ifc->ValueRetrieve(1, nullptr, &cell); }), suffixed("VelmoValueRetrieve"));
    EXPECT_EQ(thrownText([&] { ifc->ValueRetrieve(1, nullptr, &record); }), suffixed("VelmoValueRetrieve"));
  }

  // Names without a text form are the same everywhere.
  int card = 0;
  EXPECT_EQ(ifc->ValueCard(5, &card), 1);
  EXPECT_EQ(card, 5);
  // Neither suffix nor variant changes this name: the message carries no suffix.
  EXPECT_EQ(thrownText([&] { ifc->GetTovrel(); }), "MNS:VelmoGetTovrel not found.");
}

TEST_P(NarrowVariant, LooksUpTheEventBusOnlyWhereItLoadsIt) {
  // An event bus lies beside the "few" runtime, none beside "nobus".
  const auto besideBus = make(kFewRuntime);
  const auto withoutBus = make(fakeLib("nobus", "libvelmo3.so"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only variants with eventBus set resolve DLLGetTovrel from the bus; the others report it
    // missing even with a bus beside the runtime.
    if (GetParam().eventBus) {
      EXPECT_NE(besideBus->DLLGetTovrel(), nullptr);
    } else {
      EXPECT_EQ(thrownText([&] { besideBus->DLLGetTovrel(); }), "MNS:DLLGetTovrel not found.");
    }
    EXPECT_EQ(thrownText([&] { withoutBus->DLLGetTovrel(); }), "MNS:DLLGetTovrel not found.");
  }
  int card = 0;
  // A missing bus leaves the runtime's own entries usable.
  EXPECT_EQ(withoutBus->ValueCard(3, &card), 1);
}

TEST_P(NarrowVariant, APathWithoutTheRuntimeNameFailsWhereTheEventBusIsSought) {
  const std::string renamed = fakeLib("few", "libTovrel.so");  // loadable, without "libvelmo"
  // Variants that seek a bus need "libvelmo" in the path to locate it, so their construction
  // fails; the others construct normally and thrownText reports "<no exception>".
  if (GetParam().eventBus) {
    EXPECT_EQ(thrownText([&] { make(renamed); }), "libvelmo not found");
  } else {
    EXPECT_EQ(thrownText([&] { make(renamed); }), "<no exception>");
  }
  // Either way nothing stays loaded.
  EXPECT_EQ(dlopen(renamed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_P(NarrowVariant, ReleaseUnloadsTheEventBusBeforeTheRuntime) {
  unloadLog().clear();
  // Created without unique_ptr because release destroys the object; the cross-cast to the second
  // base must succeed for every variant.
  iFactoryManage* managed = dynamic_cast<iFactoryManage*>(GetParam().create(kFewRuntime.c_str()));
  ASSERT_NE(managed, nullptr);
  managed->release();
  // Variants with a bus unload it first and then the runtime; the log records each fake's role in
  // unload order.
  const std::vector<std::string> expected =
      GetParam().eventBus ? std::vector<std::string>{"fake_few_bus", "fake_few"} : std::vector<std::string>{"fake_few"};
  EXPECT_EQ(unloadLog(), expected);
}

TEST_P(NarrowVariant, ARuntimeThatCannotBeLoadedStillGivesAnInterface) {
  // A path that cannot be loaded still yields an object; each entry then fails at call time as
  // missing.
  const auto ifc = make("/nowhere/libvelmo3.so");
  char text[4];
  NarrowInterface::StringRecord record{4, text};
  EXPECT_EQ(thrownText([&] { ifc->AttributeName(1, &record); }), suffixed("VelmoAttributeName"));
  int code = 0;
  EXPECT_EQ(thrownText([&] { ifc->APILastError(&code, text, 4); }), suffixed("VelmoAPILastError"));
  // IsUnicodeRuntime and ConvertToVelmo need no runtime: both give the variant's answer even here.
  EXPECT_EQ(ifc->IsUnicodeRuntime(), GetParam().unicode);
  char16_t wide[4];
  if (GetParam().unicode) {
    EXPECT_EQ(ifc->ConvertToVelmo(wide, 4, "ab"), wide);
  } else {
    EXPECT_EQ(ifc->ConvertToVelmo(text, 4, "ab"), text);
  }
}

TEST_P(NarrowVariant, ProcedureRunRefusesStringArgumentsBeforeBinding) {
  const auto ifc = make(kFewRuntime);
  // The second argument is of the bare String kind, so the whole call is refused although the
  // first is a Double.
  const int types[] = {ProcedureArgType::Double, ProcedureArgType::String};
  NarrowInterface::ValueRecord arguments[2]{};
  int result = 0;
  const int before = fakeCalls();
  EXPECT_EQ(thrownText([&] { ifc->ProcedureRun(3, 2, types, arguments, &result); }), kStringArguments);
  // The counter is unchanged: no runtime code ran for the refused call.
  EXPECT_EQ(fakeCalls(), before);
  // The fake offers VelmoProcedureRunW alone: the other forms find no entry,
  // so the refusal above came before any lookup.
  for (int count : {1, 0}) {
    // With count 1 only the Double is checked; with count 0 the pointer lands on the String entry,
    // yet no entry is read, so the call is not refused.
    const int* argumentTypes = count == 1 ? types : &types[1];
    if (std::string(GetParam().suffix) == "W") {
      EXPECT_EQ(ifc->ProcedureRun(3, count, argumentTypes, arguments, &result), 1);
      // The fake's result for this call.
      EXPECT_EQ(result, 7);
    } else {
      EXPECT_EQ(thrownText([&] { ifc->ProcedureRun(3, count, argumentTypes, arguments, &result); }),
                suffixed("VelmoProcedureRun"));
    }
  }
}

// Units of T from ASCII, '_' standing for a terminator.
template <class T>
std::basic_string<T> units(std::string_view ascii) {
  std::basic_string<T> out;
  for (char c : ascii) out += c == '_' ? T{} : T(c);
  return out;
}

// R is the runtime side's unit, O the other one.
template <class R, class O>
void checkConversionBounds(NarrowInterface& ifc) {
  // Ten units pre-filled with '#', so every unit a call leaves alone shows in the comparisons.
  R out[10];
  const auto reset = [&] { std::fill(std::begin(out), std::end(out), R('#')); };
  const auto written = [&](size_t n) { return std::basic_string<R>(out, n); };
  reset();
  // Zero room, a null destination or a null source each give null and write nothing, as the ten
  // '#' checked next show.
  EXPECT_EQ(ifc.ConvertToVelmo(out, 0, "abc"), nullptr);
  EXPECT_EQ(ifc.ConvertToVelmo(static_cast<R*>(nullptr), 4, "abc"), nullptr);
  EXPECT_EQ(ifc.ConvertToVelmo(out, 4, nullptr), nullptr);
  EXPECT_EQ(written(10), units<R>("##########"));
  // With n = 1 no text fits: only index 0 gets the terminator and index 1 keeps its '#'.
  EXPECT_EQ(ifc.ConvertToVelmo(out, 1, "abc"), out);
  EXPECT_EQ(written(2), units<R>("_#"));
  reset();
  // n = 3 keeps n - 1 = 2 units, "ab", and terminates at index 2; the next call, with n = 4, keeps
  // "abc" of "abcdef".
  EXPECT_EQ(ifc.ConvertToVelmo(out, 3, "abc"), out);
  EXPECT_EQ(written(4), units<R>("ab_#"));
  EXPECT_EQ(ifc.ConvertToVelmo(out, 4, "abcdef"), out);
  EXPECT_EQ(written(5), units<R>("abc_#"));
  reset();
  // A short source is zero-filled up to index n - 1: "ab", then six terminators through index 7,
  // with index 8 untouched.
  EXPECT_EQ(ifc.ConvertToVelmo(out, 8, "ab"), out);
  EXPECT_EQ(written(9), units<R>("ab______#"));

  // Back: the same bounds over a destination of chars.
  const std::basic_string<R> six = units<R>("abcdef"), two = units<R>("ab");
  char back[10];
  std::fill(std::begin(back), std::end(back), '#');
  EXPECT_EQ(ifc.ConvertFromVelmo(back, 0, six.c_str()), nullptr);
  EXPECT_EQ(ifc.ConvertFromVelmo(nullptr, 4, six.c_str()), nullptr);
  EXPECT_EQ(ifc.ConvertFromVelmo(back, 4, static_cast<const R*>(nullptr)), nullptr);
  EXPECT_EQ(std::string(back, 10), "##########");
  EXPECT_EQ(ifc.ConvertFromVelmo(back, 1, six.c_str()), back);
  EXPECT_EQ(std::string(back, 2), units<char>("_#"));
  EXPECT_EQ(ifc.ConvertFromVelmo(back, 4, six.c_str()), back);
  EXPECT_EQ(std::string(back, 5), units<char>("abc_#"));
  std::fill(std::begin(back), std::end(back), '#');
  EXPECT_EQ(ifc.ConvertFromVelmo(back, 8, two.c_str()), back);
  EXPECT_EQ(std::string(back, 9), units<char>("ab______#"));

  // The other side is refused whatever the arguments.
  O other[4];
  // The other unit type throws the mismatch text even with null pointers and zero length, so the
  // type check comes before any bound check.
  EXPECT_EQ(thrownText([&] { ifc.ConvertToVelmo(other, 4, "ab"); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc.ConvertToVelmo(static_cast<O*>(nullptr), 0, nullptr); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc.ConvertFromVelmo(back, 4, static_cast<const O*>(nullptr)); }), kMismatch);
  EXPECT_EQ(thrownText([&] { ifc.ConvertFromVelmo(nullptr, 0, static_cast<const O*>(nullptr)); }), kMismatch);
}

// An unloadable runtime suffices: the conversions need none.
TEST_P(NarrowVariant, ConversionsKeepTheirBoundsAndRefuseTheOtherTextForm) {
  const auto ifc = make("/nowhere/libvelmo3.so");
  // Unicode variants take char16_t on the runtime side and refuse char; the others do the reverse.
  if (GetParam().unicode) {
    checkConversionBounds<char16_t, char>(*ifc);
  } else {
    checkConversionBounds<char, char16_t>(*ifc);
  }
}

// Names each instance after its variant through ByName.
INSTANTIATE_TEST_SUITE_P(Narrow, NarrowVariant, ::testing::ValuesIn(kVariants), velmo_test::ByName());

}  // namespace
