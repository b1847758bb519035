/*
 * Exercises the column writers that an ArrowTable hands out. Each test adds one column by type
 * code and default, appends values by row number, and then reads back the Arrow table that finish
 * builds. A writer takes only rows above the last row it wrote. Rows it skips in between, and the
 * rows after the last write up to the count given to finish, hold the column's default, or null
 * when there is none. Parameterised suites set each listed type code against every append and
 * check row order; single tests cover range refusals, reservation and the text writer's view
 * appends.
 */
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "colvane/arrow_table.h"
#include "test_tables.h"
#include "velmo_test_support/case_names.h"

namespace colvane {
namespace {

using testing::recordOf;

using testing::expectColumn;

// An empty DefaultValue: the expectations below show that skipped rows of such a column come out
// null.
DefaultValue noDefault() { return DefaultValue{}; }
// The default's payload travels as raw 64-bit bits with an optional length; the tests below show
// how each column type reads those bits.
DefaultValue defaultBits(uint64_t bits, int64_t length = 0) { return DefaultValue{length, 2, bits}; }
// A double default is carried as its exact bit pattern, so for example -0.5 comes back as -0.5 in
// the filled rows.
DefaultValue realDefault(double x) { return defaultBits(std::bit_cast<uint64_t>(x)); }
// Pointer defaults carry the address in the bits, so the pointee must stay valid while the test
// runs; kLeapDay, kNa and kEmpty live at namespace scope for that reason.
DefaultValue pointerDefault(const void* p, int64_t length = 0) {
  return defaultBits(reinterpret_cast<uintptr_t>(p), length);
}
// A text default is its bytes' address plus its size, so an empty text still has a length of 0 and
// fills rows with "" rather than null.
DefaultValue textDefault(const std::string& text) {
  return pointerDefault(text.data(), static_cast<int64_t>(text.size()));
}

// An append that must succeed, with the writer's text when it does not.
#define MUST(w, call) EXPECT_EQ((w).call, 1) << #call << ": " << (w).errorMessage()

// Every column in these tests takes the same name and sits at index 0, which the table checks read
// back.
std::shared_ptr<WritableColumn> addColumn(ArrowTable& t, ColumnTypeCode code, const DefaultValue& dv,
                                          const std::string& name = "c") {
  return t.addColumn(ColumnDescriptor{0, 0, code, name}, dv);
}

const std::string kNa = "na";
const std::string kEmpty;
// The 2000-02-29 record expands to 951782400000 ms in the timestamp cases, which also checks the
// leap day.
const DateRecord kLeapDay = recordOf(2000, 2, 29);

// One column built through addColumn, the appends, and finish.
struct BuildCase {
  const char* name;
  ColumnTypeCode code;
  DefaultValue dv;
  // Performs the appends against the writer before the table is finished.
  std::function<void(WritableColumn&)> write;
  // The row count passed to finish; rows after the last write up to it are filled.
  int rows;
  std::shared_ptr<arrow::DataType> type;
  // The whole finished column as Arrow JSON, nulls and defaults included.
  const char* json;
};
// gtest prints a parameter through PrintTo; printing only the name keeps failure output to the
// case label.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class Build : public ::testing::TestWithParam<BuildCase> {};

TEST_P(Build, FinishedColumnHoldsTheValuesAndFillsTheSkippedRows) {
  const BuildCase& c = GetParam();
  ArrowTable t;
  const auto writer = addColumn(t, c.code, c.dv);
  ASSERT_NE(writer, nullptr);
  // A fresh writer reports -1, so row 0 is the first row it takes.
  EXPECT_EQ(writer->lastRow(), -1);
  c.write(*writer);
  t.finish(c.rows);
  // finish(rows) moves the last row to the row count, past the final written row.
  EXPECT_EQ(writer->lastRow(), c.rows);
  ASSERT_NE(t.getTable(), nullptr);
  // Checks that the type code maps to the expected Arrow type, for example several integer codes
  // all giving int32.
  EXPECT_TRUE(t.getSchema()->field(0)->type()->Equals(c.type)) << t.getSchema()->ToString();
  EXPECT_EQ(t.getTable()->num_rows(), c.rows);
  expectColumn(t.getTable(), 0, c.type, c.json);
}

// Timestamp columns finish as millisecond timestamps without a time zone.
const auto ms = arrow::timestamp(arrow::TimeUnit::MILLI);

INSTANTIATE_TEST_SUITE_P(
    Writers, Build,
    ::testing::Values(
        BuildCase{"IntRowsInOrder", 2, noDefault(),
                  [](WritableColumn& w) {
                    MUST(w, appendInt(0, 1));
                    MUST(w, appendInt(1, 2));
                    MUST(w, appendInt(2, INT32_MIN));
                  },
                  3, arrow::int32(), "[1, 2, -2147483648]"},
        BuildCase{"DoubleFirstAtRowFive", 1, noDefault(),
                  [](WritableColumn& w) {
                    // Rows 0 to 4 were skipped with no default, so they finish as nulls ahead of
                    // 2.5.
                    MUST(w, appendDouble(5, 2.5));
                    EXPECT_EQ(w.lastRow(), 5);
                  },
                  6, arrow::float64(), "[null, null, null, null, null, 2.5]"},
        BuildCase{"IntWithDefault", 2, defaultBits(7),
                  [](WritableColumn& w) {
                    MUST(w, appendInt(0, 1));
                    // Rows 1 and 2 were skipped before row 3, and row 4 lies past the last write
                    // when finish(5) runs; all three take the default 7.
                    MUST(w, appendInt(3, 4));
                  },
                  5, arrow::int32(), "[1, 7, 7, 4, 7]"},
        // The default is the low 32 bits of the value.
        BuildCase{"IntDefaultFromLowBits", 103, defaultBits(0xFFFFFFFF00000009ULL),
                  [](WritableColumn& w) { MUST(w, appendInt(1, -1)); }, 2, arrow::int32(), "[9, -1]"},
        BuildCase{"Int8CodeWritesInt32", 101, noDefault(), [](WritableColumn& w) { MUST(w, appendInt(1, 300)); },
                  2, arrow::int32(), "[null, 300]"},
        BuildCase{"UInt64CodeWritesInt32", 107, noDefault(),
                  [](WritableColumn& w) { MUST(w, appendInt(0, -5)); }, 1, arrow::int32(), "[-5]"},
        BuildCase{"FloatCodeWithDefault", 110, realDefault(-0.5),
                  [](WritableColumn& w) { MUST(w, appendDouble(1, 3)); }, 3, arrow::float64(),
                  "[-0.5, 3, -0.5]"},
        BuildCase{"BoolNulls", 3, noDefault(), [](WritableColumn& w) { MUST(w, appendBool(0, true)); }, 2,
                  arrow::boolean(), "[true, null]"},
        // Any bit set makes the default true.
        BuildCase{"BoolWithDefault", 3, defaultBits(0x100),
                  [](WritableColumn& w) { MUST(w, appendBool(1, false)); }, 3, arrow::boolean(),
                  "[true, false, true]"},
        BuildCase{"StringNulls", 4, noDefault(), [](WritableColumn& w) { MUST(w, appendString(1, "a")); }, 3,
                  arrow::utf8(), R"([null, "a", null])"},
        BuildCase{"StringEmptyDefault", 4, textDefault(kEmpty),
                  [](WritableColumn& w) { MUST(w, appendString(1, "v")); }, 3, arrow::utf8(),
                  R"(["", "v", ""])"},
        BuildCase{"LargeStringCodeWithDefault", 6, textDefault(kNa),
                  [](WritableColumn& w) {
                    MUST(w, appendString(2, "x"));
                    MUST(w, appendString(3, ""));
                  },
                  5, arrow::utf8(), R"(["na", "na", "x", "", "na"])"},
        BuildCase{"Date64FromSecondsAndRecords", 125, noDefault(),
                  [](WritableColumn& w) {
                    // Seconds are rounded to whole seconds before the times-1000: 86400.4 gives
                    // 86400000, -0.5 gives -1000 and -1.5 gives -2000, so halves go away from
                    // zero.
                    MUST(w, appendDouble(0, 86400.4));
                    MUST(w, appendDouble(1, -0.5));
                    MUST(w, appendDouble(2, -1.5));
                    const DateRecord day = recordOf(1970, 1, 2);
                    // A date record and a seconds value for the same day give the same
                    // milliseconds, 86400000.
                    MUST(w, appendTimestamp(3, &day));
                  },
                  5, arrow::date64(), "[86400000, -1000, -2000, 86400000, null]"},
        BuildCase{"Date32CodeWritesDate64", 124, noDefault(),
                  [](WritableColumn& w) { MUST(w, appendDouble(0, 1.5)); }, 1, arrow::date64(), "[2000]"},
        BuildCase{"TimestampNormalisesMonthThirteen", 5, noDefault(),
                  [](WritableColumn& w) {
                    const DateRecord thirteenth = recordOf(2023, 13, 1);
                    // Month 13 of 2023 rolls over to 2024-01-01, which is 1704067200000 ms.
                    MUST(w, appendTimestamp(0, &thirteenth));
                    // One second before the epoch gives -1000; negative times are not clamped.
                    const DateRecord before = recordOf(1969, 12, 31, 23, 59, 59);
                    MUST(w, appendTimestamp(2, &before));
                  },
                  3, ms, "[1704067200000, null, -1000]"},
        BuildCase{"TimestampWithDefault", 5, pointerDefault(&kLeapDay),
                  [](WritableColumn& w) {
                    const DateRecord epoch = recordOf(1970, 1, 1);
                    MUST(w, appendTimestamp(1, &epoch));
                  },
                  3, ms, "[951782400000, 0, 951782400000]"},
        BuildCase{"NothingWritten", 2, defaultBits(3), [](WritableColumn&) {}, 2, arrow::int32(), "[3, 3]"}),
    velmo_test::ByName());

// Which of the five appends, in slot order, each writer takes.
enum Takes { kTimestampAppend = 1, kStringAppend = 2, kDoubleAppend = 4, kBoolAppend = 8, kIntAppend = 16 };

struct AppendCase {
  const char* name;
  ColumnTypeCode code;
  DefaultValue dv;
  // A mask of Takes bits; popcount of it gives how many appends succeed.
  int takes;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class EveryAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(EveryAppend, TakesItsOwnValuesAndRefusesTheOthersWithoutWriting) {
  const AppendCase& c = GetParam();
  ArrowTable t;
  const auto w = addColumn(t, c.code, c.dv);
  ASSERT_NE(w, nullptr);
  const DateRecord day = recordOf(2024, 2, 29);
  struct Append {
    int bit;
    std::function<int(int)> call;
    const char* refusal;
  };
  const Append appends[] = {
      {kTimestampAppend, [&](int row) { return w->appendTimestamp(row, &day); },
       "Column is not an timestamp column"},
      {kStringAppend, [&](int row) { return w->appendString(row, "text"); }, "Column is not an string column"},
      {kDoubleAppend, [&](int row) { return w->appendDouble(row, 1.0); }, "Column is not an double column"},
      {kBoolAppend, [&](int row) { return w->appendBool(row, true); }, "Column is not an bool column"},
      {kIntAppend, [&](int row) { return w->appendInt(row, 1); }, "Column is not an integer column"},
  };
  for (const Append& a : appends) {
    const int before = w->lastRow();
    // Starting from -1, the first row tried is 1. Each taken append therefore fills one skipped
    // row and writes one value, which adds two builder entries.
    const int row = before + 2;  // a skipped row in between would be filled by a taken append
    if (c.takes & a.bit) {
      EXPECT_EQ(a.call(row), 1) << w->errorMessage();
      EXPECT_EQ(w->lastRow(), row);
    } else {
      // A refused append returns 0 and records a message that names the column kind it expected.
      EXPECT_EQ(a.call(row), 0);
      EXPECT_EQ(w->errorMessage(), a.refusal);
      // A refused call must leave the last row where it was, so the next row tried is worked out
      // from the same base.
      EXPECT_EQ(w->lastRow(), before);
    }
  }
  // Refused appends wrote nothing: two rows per taken append.
  EXPECT_EQ(w->arrayBuilder().length(), 2 * std::popcount(static_cast<unsigned>(c.takes)));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, EveryAppend,
    ::testing::Values(AppendCase{"Double", 1, noDefault(), kDoubleAppend},
                      AppendCase{"DoubleWD", 1, realDefault(1), kDoubleAppend},
                      AppendCase{"Int", 2, noDefault(), kIntAppend},
                      AppendCase{"IntWD", 2, defaultBits(1), kIntAppend},
                      AppendCase{"Bool", 3, noDefault(), kBoolAppend},
                      AppendCase{"BoolWD", 3, defaultBits(1), kBoolAppend},
                      AppendCase{"String", 4, noDefault(), kStringAppend},
                      AppendCase{"StringWD", 4, textDefault(kNa), kStringAppend},
                      AppendCase{"Timestamp", 5, noDefault(), kTimestampAppend},
                      AppendCase{"TimestampWD", 5, pointerDefault(&kLeapDay), kTimestampAppend},
                      AppendCase{"Date64", 125, noDefault(), kTimestampAppend | kDoubleAppend}),
    velmo_test::ByName());

// Rows not above the last row: refused with 0 and a text, never a negative fill
// and never moving the last row back.
class RowOrder : public ::testing::TestWithParam<AppendCase> {};

TEST_P(RowOrder, RowsNotAboveTheLastAreRefusedAndLeaveTheColumnAsItWas) {
  const AppendCase& c = GetParam();
  ArrowTable t;
  const auto w = addColumn(t, c.code, c.dv);
  ASSERT_NE(w, nullptr);
  // Writing row 2 first fills rows 0 and 1, so the builder length checked afterwards already
  // includes them.
  MUST(*w, appendInt(2, 5));
  const int64_t length = w->arrayBuilder().length();
  for (int row : {2, 1, 0, -1}) {
    // Rows 2, 1, 0 and -1 are all tried: an equal row, lower rows and a negative row must each be
    // refused.
    EXPECT_EQ(w->appendInt(row, 6), 0) << "row " << row;
    EXPECT_NE(w->errorMessage().find("is not above the last row written (2)"), std::string::npos)
        << w->errorMessage();
    // advance keeps the same rule as the appends and refuses any row that is not above the last
    // row.
    EXPECT_EQ(w->advance(row), 0) << "row " << row;
    EXPECT_EQ(w->lastRow(), 2);
    EXPECT_EQ(w->arrayBuilder().length(), length);
  }
  // The next row needs no fill.
  EXPECT_EQ(w->advance(3), 1);
  EXPECT_EQ(w->lastRow(), 3);
  EXPECT_EQ(w->arrayBuilder().length(), length);
  // After advance(3), an append at row 4 is still taken.
  MUST(*w, appendInt(4, 8));
}

INSTANTIATE_TEST_SUITE_P(Writers, RowOrder,
                         ::testing::Values(AppendCase{"Int", 2, noDefault(), kIntAppend},
                                           AppendCase{"IntWD", 2, defaultBits(1), kIntAppend}),
                         velmo_test::ByName());

TEST(Date64Writer, SecondsWithoutAMillisecondValueAreRefusedWithoutWriting) {
  ArrowTable t;
  const auto w = addColumn(t, 125, noDefault());
  // Times 1000, these values fall outside int64 milliseconds: 9.3e15 s gives 9.3e18 ms, beyond
  // about 9.22e18. NaN and infinity have no millisecond value at all.
  for (double x : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 9.3e15}) {
    EXPECT_EQ(w->appendDouble(1, x), 0) << x;
    EXPECT_EQ(w->errorMessage(), "Seconds value is out of the supported range");
    EXPECT_EQ(w->lastRow(), -1);
  }
  // -9.1e15 s gives -9.1e18 ms, still in range; it is written at row 0 with no fill, giving length
  // 1.
  MUST(*w, appendDouble(0, -9.1e15));
  EXPECT_EQ(w->arrayBuilder().length(), 1);
}

TEST(TimestampWriter, RecordsOutsideTheMillisecondRangeAreRefusedWithoutWriting) {
  ArrowTable t;
  const auto w = addColumn(t, 5, noDefault());
  // A year of INT_MAX cannot be expressed in int64 milliseconds, so the record is refused before
  // any fill is written.
  const DateRecord far = recordOf(INT_MAX, 1, 1);
  EXPECT_EQ(w->appendTimestamp(3, &far), 0);
  EXPECT_EQ(w->errorMessage(), "Date record is out of the supported range");
  EXPECT_EQ(w->lastRow(), -1);
  EXPECT_EQ(w->arrayBuilder().length(), 0);
}

TEST(TimestampWriter, ADefaultOutsideTheRangeIsNeverWrittenButRowsInOrderAre) {
  ArrowTable t;
  const DateRecord far = recordOf(INT_MAX, 1, 1);
  const auto w = addColumn(t, 5, pointerDefault(&far));
  ASSERT_NE(w, nullptr);
  const DateRecord epoch = recordOf(1970, 1, 1);
  // Rows 0 and 1 follow each other and need no fill, so the out-of-range default is never used.
  MUST(*w, appendTimestamp(0, &epoch));
  MUST(*w, appendTimestamp(1, &epoch));
  // Row 3 would need the default for row 2; the write is refused as a whole, and row 2 is not
  // written either.
  EXPECT_EQ(w->appendTimestamp(3, &epoch), 0);
  EXPECT_EQ(w->errorMessage(), "Default date record is out of the supported range");
  EXPECT_EQ(w->lastRow(), 1);
  // finish(2) stops at the rows already written, so the bad default is never needed.
  t.finish(2);
  expectColumn(t.getTable(), 0, ms, "[0, 0]");
}

// Reserved room: appends up to it do not grow the buffers, and the column
// holds what it would without the reservation, skipped rows included.
TEST(Reserve, TextAppendsWithinTheRoomDoNotGrowTheBuffers) {
  ArrowTable t;
  const auto w = addColumn(t, 4, noDefault());
  // 200000 rows of 3 bytes plus one spare byte: 199999 "abc" and one "d" use 599998 of the 600001
  // bytes reserved.
  MUST(*w, reserve(200000, 200000 * 3 + 1));
  auto& builder = static_cast<arrow::StringBuilder&>(w->arrayBuilder());
  const int64_t values = builder.capacity(), bytes = builder.value_data_capacity();
  EXPECT_GE(values, 200000);
  EXPECT_GE(bytes, 200000 * 3 + 1);
  const std::string abc = "abc";
  // 199999 rows of "abc" run from row 0 to row 199998, in order with no gaps.
  for (int row = 0; row < 199999; ++row) MUST(*w, appendString(row, abc));
  MUST(*w, appendString(199999, "d"));
  EXPECT_EQ(builder.capacity(), values);
  EXPECT_EQ(builder.value_data_capacity(), bytes);
  // Skipping row 200000 leaves a null and the value goes past the reserved room, so growth there
  // must not disturb the earlier rows.
  MUST(*w, appendString(200001, "beyond the room"));  // one row skipped, then past the reserved room
  t.finish(200003);
  const auto column = std::static_pointer_cast<arrow::StringArray>(t.getTable()->column(0)->chunk(0));
  EXPECT_EQ(column->GetView(0), "abc");
  EXPECT_EQ(column->GetView(199998), "abc");
  EXPECT_EQ(column->GetView(199999), "d");
  EXPECT_TRUE(column->IsNull(200000));
  EXPECT_EQ(column->GetView(200001), "beyond the room");
  EXPECT_TRUE(column->IsNull(200002));
  // The two nulls are the skipped row 200000 and row 200002, which finish fills.
  EXPECT_EQ(column->null_count(), 2);
}

TEST(TextWriter, TextsFromViewsAreAppendedAsStringsAre) {
  ArrowTable t;
  const auto w = std::dynamic_pointer_cast<WritableColumnString>(addColumn(t, 4, noDefault()));
  ASSERT_NE(w, nullptr);
  const std::string held = "abcdef";
  // A view into the middle of a longer string writes only its three bytes, "bcd", and not up to
  // the string's end.
  MUST(*w, appendText(0, std::string_view(held).substr(1, 3)));
  // An empty view gives "" at row 2, which differs from the null left at the skipped row 1.
  MUST(*w, appendText(2, std::string_view()));
  // A text view append keeps the row rule as well, and a repeated row 2 is refused.
  EXPECT_EQ(w->appendText(2, "again"), 0);
  EXPECT_EQ(w->lastRow(), 2);
  t.finish(3);
  expectColumn(t.getTable(), 0, arrow::utf8(), R"(["bcd", null, ""])");
}

TEST(TextWriter, TextsInOneGoAreWrittenAsOneByOne) {
  const std::vector<std::string> texts = {"a", "", "ccc", std::string(300, 'd')};
  const auto at = [&](int i) { return std::string_view(texts[static_cast<size_t>(i)]); };
  // The byte count given is only a reservation: too small, exact, or too large.
  for (const int64_t bytes : {int64_t{0}, int64_t{304}, int64_t{1} << 20}) {
    ArrowTable t;
    const auto w = std::dynamic_pointer_cast<WritableColumnString>(addColumn(t, 4, noDefault()));
    MUST(*w, appendText(0, "first"));
    // Starts at row 2 and writes four texts from the accessor to rows 2 to 5, leaving row 1 null.
    MUST(*w, appendTexts(2, 4, bytes, at));
    EXPECT_EQ(w->lastRow(), 5);
    // A count of zero succeeds and writes nothing; the refusal next shows that the last row stays
    // at 5.
    MUST(*w, appendTexts(6, 0, 0, at));
    // Row 5 is not above the last row, so the batch is refused whole.
    EXPECT_EQ(w->appendTexts(5, 1, 0, at), 0);
    EXPECT_EQ(w->lastRow(), 5);
    t.finish(7);
    expectColumn(t.getTable(), 0, arrow::utf8(),
                 R"(["first", null, "a", "", "ccc", ")" + std::string(300, 'd') + R"(", null])");
  }
}

TEST(Reserve, NumberColumnsReserveValuesAndIgnoreTextBytes) {
  ArrowTable t;
  const auto w = addColumn(t, 1, noDefault());
  // The byte count has no meaning for a float column and is ignored; only the value count is
  // reserved.
  MUST(*w, reserve(300000, 1 << 20));
  EXPECT_GE(w->arrayBuilder().capacity(), 300000);
  MUST(*w, appendDouble(0, 1.5));
  t.finish(1);
  expectColumn(t.getTable(), 0, arrow::float64(), "[1.5]");
}

TEST(Reserve, RoomThatCannotBeHadIsRefusedAndChangesNothing) {
  ArrowTable t;
  const auto w = addColumn(t, 4, noDefault());
  // 1 << 40 bytes cannot be reserved; the refusal leaves an error message and a column that still
  // takes appends.
  EXPECT_EQ(w->reserve(1, int64_t{1} << 40), 0);
  EXPECT_FALSE(w->errorMessage().empty());
  MUST(*w, appendString(0, "x"));
  t.finish(1);
  expectColumn(t.getTable(), 0, arrow::utf8(), R"(["x"])");
}

}  // namespace
}  // namespace colvane
