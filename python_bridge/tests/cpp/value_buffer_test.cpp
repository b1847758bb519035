// ValueBuffer: the conversions between the storage kinds, the text forms of
// numbers, and the capacity clamps. No runtime involved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "handler_internals.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {
namespace {

// What a buffer of `kind` holds: the double, the integer or the text.
struct Held {
  double d = 0;
  int64_t i = 0;
  std::u16string text;
};

// Reads the cell the way `kind` says, with Bool going through cellInteger as Int does, and leaves
// every other field at its zero default so expectHeld also catches a field that should be
// untouched. For String it also checks that the cell points into the buffer's own text storage
// rather than elsewhere, and that the length-bounded text equals buffer.text().
Held held(int32_t kind, const ValueRecord& cell, const ValueBuffer& buffer) {
  Held h;
  if (kind == Storage::Double) h.d = cell.d;
  if (kind == Storage::Int || kind == Storage::Bool) h.i = cellInteger(cell);
  if (kind == Storage::String) {
    EXPECT_EQ(cell.s.text, HandlerInternals::textStorage(buffer).data());
    h.text = std::u16string(cell.s.text, static_cast<size_t>(cell.s.length));
    EXPECT_EQ(h.text, buffer.text());
  }
  return h;
}

// All three fields are compared exactly, so a want such as {0, 3, u""} asserts both the integer
// and that the double and text stayed empty.
void expectHeld(const Held& got, const Held& want) {
  EXPECT_EQ(got.d, want.d);
  EXPECT_EQ(got.i, want.i);
  EXPECT_EQ(got.text, want.text);
}

TEST(ValueBuffer, SetDoubleAndSetIntByKind) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t kind;
    bool fromInt;
    double x;
    int64_t v;
    Held want;
  };
  // The cases trace rounding and truth. Int takes 2.5 to 3 and -2.5 to -3, halves going away from
  // zero. Bool gives 1 for any nonzero double, -0.1 and NaN included, and 0 only for 0.0; from an
  // integer, 5 gives 1. String writes exponents as "1e+20" and "1e-07".
  const Case cases[] = {
      {Storage::Double, false, 2.5, 0, {2.5, 0, u""}},
      {Storage::Int, false, 2.5, 0, {0, 3, u""}},
      {Storage::Int, false, -2.5, 0, {0, -3, u""}},
      {Storage::Bool, false, 0.0, 0, {0, 0, u""}},
      {Storage::Bool, false, -0.1, 0, {0, 1, u""}},
      {Storage::Bool, false, nan, 0, {0, 1, u""}},
      {Storage::String, false, 0.1, 0, {0, 0, u"0.1"}},
      {Storage::String, false, 1e20, 0, {0, 0, u"1e+20"}},
      // Every digit kept: the fewest that read back as the same number.
      {Storage::String, false, 1234567.0, 0, {0, 0, u"1234567"}},
      {Storage::String, false, 3.14159265, 0, {0, 0, u"3.14159265"}},
      {Storage::String, false, 0.1 + 0.2, 0, {0, 0, u"0.30000000000000004"}},
      {Storage::String, false, 1.0 / 3, 0, {0, 0, u"0.3333333333333333"}},
      {Storage::String, false, 123456.0, 0, {0, 0, u"123456"}},
      {Storage::String, false, 1e-7, 0, {0, 0, u"1e-07"}},
      {Storage::String, false, -nan, 0, {0, 0, u"-nan"}},
      {Storage::Double, true, 0, 7, {7.0, 0, u""}},
      {Storage::Int, true, 0, -9000000000, {0, -9000000000, u""}},
      {Storage::Bool, true, 0, 5, {0, 1, u""}},
      {Storage::Bool, true, 0, 0, {0, 0, u""}},
      {Storage::String, true, 0, -9000000000, {0, 0, u"-9000000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.fromInt ? " setInt " : " setDouble ")
                                    << (c.fromInt ? double(c.v) : c.x));
    // Built as a 1024-unit String buffer so text storage exists whatever kind the case then sets;
    // setDouble and setInt follow the kind set afterwards, not the one given here.
    ValueBuffer buffer(Storage::String, 1024, 0);
    HandlerInternals::setKind(buffer, c.kind);  // a handler sets the kind to its storage
    if (c.fromInt) {
      buffer.setInt(c.v);
    } else {
      buffer.setDouble(c.x);
    }
    expectHeld(held(c.kind, buffer.value(), buffer), c.want);
  }
}

TEST(ValueBuffer, ConvertToEachKind) {
  struct Case {
    int32_t from;
    const char16_t* text;  // the value of a String buffer
    double x;              // the value of the others
    int32_t to;
    Held want;
  };
  // The cases trace the conversions. Double 2.5 to Int gives 3, and -0.5 to Bool reads -1 from the
  // integer cell. 2147483648.5 keeps every digit as text. The String " 2.5" parses past its
  // leading space, "true" to Int gives 1, and a String to String keeps the text.
  const Case cases[] = {
      {Storage::Double, nullptr, 2.5, Storage::Int, {0, 3, u""}},
      {Storage::Double, nullptr, 2.5, Storage::String, {0, 0, u"2.5"}},
      {Storage::Double, nullptr, 2147483648.5, Storage::String, {0, 0, u"2147483648.5"}},
      {Storage::Double, nullptr, 2.5, Storage::Double, {2.5, 0, u""}},
      {Storage::Double, nullptr, -0.5, Storage::Bool, {0, -1, u""}},
      {Storage::Int, nullptr, 42, Storage::Double, {42.0, 0, u""}},
      {Storage::Int, nullptr, 42, Storage::String, {0, 0, u"42"}},
      {Storage::Int, nullptr, 42, Storage::Int, {0, 42, u""}},
      {Storage::String, u" 2.5", 0, Storage::Double, {2.5, 0, u""}},
      {Storage::String, u"true", 0, Storage::Int, {0, 1, u""}},
      {Storage::String, u"-12", 0, Storage::Int, {0, -12, u""}},
      {Storage::String, u"word", 0, Storage::String, {0, 0, u"word"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to);
    ValueBuffer buffer(Storage::String, 1024, 0);
    HandlerInternals::setKind(buffer, c.from);
    if (c.from == Storage::String) {
      buffer.setText(toUtf8(c.text));
    } else {
      buffer.setDouble(c.x);
    }
    // The record returned is the buffer's own converted record, so it stays valid only as long as
    // the buffer does.
    const ValueRecord* converted = buffer.convertTo(c.to);
    EXPECT_EQ(converted, HandlerInternals::converted(buffer));
    // A Bool result is read from the integer cell, as an Int one is.
    expectHeld(held(c.to == Storage::Bool ? Storage::Int : c.to, *converted, buffer), c.want);
  }
  // A number followed by other characters is refused whole: "7x" throws std::runtime_error for
  // both Int and Double rather than yielding 7.
  ValueBuffer text(Storage::String, 1024, 0);
  text.setText("7x");
  EXPECT_THROW(text.convertTo(Storage::Int), std::runtime_error);
  EXPECT_THROW(text.convertTo(Storage::Double), std::runtime_error);
}

TEST(ValueBuffer, AsIntAndAsUtf8) {
  ValueBuffer buffer(Storage::String, 1024, 0);
  // Multi-byte UTF-8, stored by setText as UTF-16, so the UTF-8 form below can only come from
  // converting back.
  buffer.setText("\xC3\xA9t\xC3\xA9");
  // Made again from the text, and kept in the buffer.
  HandlerInternals::utf8Text(buffer).clear();
  // With the cached UTF-8 cleared, asUtf8 rebuilds it from the UTF-16 text, stores it in the
  // buffer and returns a reference to that stored string, as the address check shows.
  EXPECT_EQ(buffer.asUtf8(), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(HandlerInternals::utf8Text(buffer), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(&buffer.asUtf8(), &HandlerInternals::utf8Text(buffer));
  buffer.setText("-4");
  EXPECT_EQ(buffer.asInt(), -4);
  HandlerInternals::setKind(buffer, Storage::Double);
  // Once the kind is Double, asInt rounds 2.6 to 3, and asUtf8 gives "" because only a String
  // buffer carries text.
  buffer.setDouble(2.6);
  EXPECT_EQ(buffer.asInt(), 3);
  EXPECT_EQ(buffer.asUtf8(), "");
  HandlerInternals::setKind(buffer, Storage::Int);
  buffer.setInt(-7);
  EXPECT_EQ(buffer.asInt(), -7);
}

// Text capacity is clamped to 1024..1048576; prepareRead readies the record.
TEST(ValueBuffer, CapacityClampsAndPrepareRead) {
  struct Case {
    int32_t asked, held;
  };
  // 10 is raised to the 1024 floor, 3000 is kept, and 2000000 is cut to the 1048576 ceiling.
  for (const Case& c : {Case{10, 1024}, Case{3000, 3000}, Case{2000000, 1048576}}) {
    SCOPED_TRACE(c.asked);
    // The third constructor argument becomes tupleLength, and the record's text length starts at
    // the full capacity, not at 0.
    ValueBuffer made(Storage::String, c.asked, 2);
    EXPECT_EQ(HandlerInternals::textCapacity(made), c.held);
    EXPECT_EQ(HandlerInternals::textStorage(made).size(), static_cast<size_t>(c.held));
    EXPECT_EQ(made.value().s.length, c.held);
    EXPECT_EQ(made.tupleLength(), 2);
    ValueBuffer resized(Storage::String, 1024, 0);
    // Stale UTF-8 is planted so the checks show that setTextBufferSize clears both text forms and
    // repoints the record at the new storage.
    HandlerInternals::utf8Text(resized) = "old";
    resized.setTextBufferSize(c.asked);
    EXPECT_EQ(HandlerInternals::textCapacity(resized), c.held);
    EXPECT_EQ(resized.value().s.text, HandlerInternals::textStorage(resized).data());
    EXPECT_EQ(resized.value().s.length, c.held);
    EXPECT_EQ(resized.text(), u"");
    EXPECT_EQ(HandlerInternals::utf8Text(resized), "");
  }
  // A Bool buffer reports Int and allocates no text storage. prepareRead resets the integer cell,
  // so the 5 set before it reads back as 0.
  ValueBuffer numbers(Storage::Bool, 1024, 1);
  EXPECT_EQ(numbers.kind(), Storage::Int);
  EXPECT_TRUE(HandlerInternals::textStorage(numbers).empty());
  numbers.setInt(5);
  numbers.prepareRead();
  EXPECT_EQ(cellInteger(numbers.value()), 0);
}

}  // namespace
}  // namespace velmo_bridge
