/*
 * Tests the column readers that the table layer hands out: which of the five getters each Arrow
 * type answers, what its spans hold, and which refusal text is left otherwise. A reader walks its
 * column's chunks forward. The tests pin down that rows inside the current chunk may repeat or
 * step back, and that a row in an earlier chunk is refused with text while later reads go on. They
 * also check that past the end every row answers 0 without text, and that empty chunks are
 * skipped. Further cases trace how moments before and after 1970 map to whole seconds and date
 * records, the year range a record can hold, overlong text, and decimals too large for int64.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>

#include "colvane/arrow_table.h"
#include "test_tables.h"
#include "velmo_test_support/case_names.h"

namespace colvane {
namespace {

using testing::tableOf;

// The reader that the table layer makes for column 0, as the bridge gets it.
std::shared_ptr<ReadableColumn> readerOf(const std::shared_ptr<arrow::Table>& table) {
  // Builds the ArrowTable the way the bridge does, table first and then schema, and asks it for
  // column 0. Each call gives a reader with its own chunk position, which
  // ReadersOfOneTableKeepTheirOwnPositions relies on.
  return testing::reading(table).getColumn(0);
}

// Exact refusal texts each getter leaves in errorMessage(). The tests compare them character for
// character, so any change to the reader's wording must be made here too.
constexpr const char* kNotTimestamp = "Column is not an timestamp column";
constexpr const char* kNotString = "Column is not an string column";
constexpr const char* kNotDouble = "Column is not an double column";
constexpr const char* kNotBool = "Column is not a bool column";
constexpr const char* kNotInt = "Column is not an integer column";

// One cell of each readable type, what each of the five getters answers for it,
// and what its spans hold.
struct GetterCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  const char* json;
  // An empty optional means the getter must refuse; a set one is the value it must hand out. For
  // getTimestamp this is in whole seconds.
  std::optional<int64_t> seconds;
  std::optional<std::string> text;
  std::optional<double> real;
  std::optional<bool> flag;
  std::optional<int64_t> integer;
  // The kind spanCells() reports and each span carries; kNone means getSpan yields nothing for
  // this type.
  SpanCells cells;
};
// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const GetterCase& c, std::ostream* os) { *os << c.name; }

class EveryGetter : public ::testing::TestWithParam<GetterCase> {};

// A getter with one output hands out the wanted value, or refuses with its text
// and leaves the output as it was.
template <class T, class Get>
void expectOneOutput(const ReadableColumn& reader, Get get, const std::optional<T>& want, const char* refusal) {
  // The sentinel is written before the call so a refused getter can be seen to leave the output
  // alone. For bool, 42 casts to true, which is why the Bool case asks for false.
  const T sentinel = static_cast<T>(42);
  T out = sentinel;
  // The getter answers 1 on success and 0 on refusal.
  const int answer = get(&out);
  if (want) {
    EXPECT_EQ(answer, 1);
    if constexpr (std::is_floating_point_v<T>) {
      EXPECT_DOUBLE_EQ(out, *want);
    } else {
      EXPECT_EQ(out, *want);
    }
  } else {
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(reader.errorMessage(), refusal);
  }
}

TEST_P(EveryGetter, AnswersItsOwnKindAndRefusesTheOthersWithTheirText) {
  const GetterCase& c = GetParam();
  const auto reader = readerOf(tableOf(c.type, {c.json}));
  ASSERT_NE(reader, nullptr);

  // Sentinels show that a refused getter leaves its outputs alone.
  double seconds = -42;
  DateRecord* record = nullptr;
  // getTimestamp answers 1 and writes the seconds and a pointer to a date record, or answers 0 and
  // writes neither for a type it does not read.
  EXPECT_EQ(reader->getTimestamp(0, &seconds, &record), c.seconds ? 1 : 0);
  if (c.seconds) {
    EXPECT_EQ(seconds, static_cast<double>(*c.seconds));
    EXPECT_NE(record, nullptr);
  } else {
    EXPECT_EQ(seconds, -42);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(reader->errorMessage(), kNotTimestamp);
  }

  const char* bytes = nullptr;
  // getString returns the byte count and points bytes at the cell. A refusal also returns 0, so a
  // length of 0 alone cannot tell a refusal from an empty text; TextColumns covers that.
  const int length = reader->getString(0, &bytes);
  if (c.text) {
    ASSERT_EQ(length, static_cast<int>(c.text->size()));
    EXPECT_EQ(std::string(bytes, length), *c.text);
  } else {
    EXPECT_EQ(length, 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(reader->errorMessage(), kNotString);
  }

  expectOneOutput<double>(*reader, [&](double* out) { return reader->getDouble(0, out); }, c.real, kNotDouble);
  expectOneOutput<bool>(*reader, [&](bool* out) { return reader->getBool(0, out); }, c.flag, kNotBool);
  expectOneOutput<int64_t>(*reader, [&](int64_t* out) { return reader->getInt(0, out); }, c.integer, kNotInt);
}

TEST_P(EveryGetter, SpansHoldTheCellsTheGettersAnswer) {
  const GetterCase& c = GetParam();
  const auto reader = readerOf(tableOf(c.type, {c.json}));
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->spanCells(), c.cells);
  CellSpan span;
  // -7 marks first_row so an unwritten span can be told apart from one starting at row 0.
  span.first_row = -7;
  const int64_t n = reader->getSpan(0, &span);
  if (c.cells == SpanCells::kNone) {
    // No spans, and no text: the caller reads such a column through the getters.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(span.first_row, -7);
    EXPECT_EQ(reader->errorMessage(), "");
    return;
  }
  ASSERT_EQ(n, 1);
  EXPECT_EQ(span.first_row, 0);
  EXPECT_EQ(span.length, 1);
  EXPECT_EQ(span.cells, c.cells);
  // Each case holds one non-null cell, so the span covers exactly row 0 and its only cell is
  // valid. The branch below reads it with the accessor matching the case's kind.
  ASSERT_TRUE(span.valid(0));
  if (c.seconds) {
    double seconds = 0;
    DateRecord record;
    ASSERT_TRUE(span.timestampAt(0, &seconds, &record));
    EXPECT_EQ(seconds, static_cast<double>(*c.seconds));
  } else if (c.text) {
    EXPECT_EQ(span.textAt(0), *c.text);
  } else if (c.real) {
    EXPECT_DOUBLE_EQ(span.doubleAt(0), *c.real);
  } else if (c.flag) {
    EXPECT_EQ(span.boolAt(0), *c.flag);
  } else {
    EXPECT_EQ(span.intAt(0), *c.integer);
  }
}

// Shorthand so each row of the case table fits its five optional columns.
const auto none = std::nullopt;
// Date32 -1 is one day before 1970, so -86400 seconds; Date64 951782400000 ms is 951782400 s.
// Decimal128(10,2) "123.45" answers 123.45 as a double and the unscaled 12345 as an integer, but
// offers no spans. Null answers no getter and offers no spans.
INSTANTIATE_TEST_SUITE_P(
    Readers, EveryGetter,
    ::testing::Values(
        GetterCase{"Double", arrow::float64(), "[1.5]", none, none, 1.5, none, none, SpanCells::kDouble},
        GetterCase{"Float", arrow::float32(), "[0.25]", none, none, 0.25, none, none, SpanCells::kFloat},
        GetterCase{"Int", arrow::int32(), "[-2147483648]", none, none, none, none, INT32_MIN, SpanCells::kInt32},
        GetterCase{"Int8", arrow::int8(), "[-128]", none, none, none, none, -128, SpanCells::kInt8},
        GetterCase{"Int16", arrow::int16(), "[-32768]", none, none, none, none, -32768, SpanCells::kInt16},
        GetterCase{"Int64", arrow::int64(), "[-9223372036854775808]", none, none, none, none, INT64_MIN,
                   SpanCells::kInt64},
        GetterCase{"UInt8", arrow::uint8(), "[255]", none, none, none, none, 255, SpanCells::kUInt8},
        GetterCase{"UInt16", arrow::uint16(), "[65535]", none, none, none, none, 65535, SpanCells::kUInt16},
        GetterCase{"UInt32", arrow::uint32(), "[4294967295]", none, none, none, none, 4294967295LL, SpanCells::kUInt32},
        // The 64 bits as int64: the largest uint64 reads -1.
        GetterCase{"UInt64", arrow::uint64(), "[18446744073709551615]", none, none, none, none, -1, SpanCells::kUInt64},
        // false: the sentinel of a bool output is true.
        GetterCase{"Bool", arrow::boolean(), "[false]", none, none, none, false, none, SpanCells::kBool},
        GetterCase{"String", arrow::utf8(), R"(["abc"])", none, "abc", none, none, none, SpanCells::kUtf8},
        GetterCase{"LargeString", arrow::large_utf8(), R"(["xyz"])", none, "xyz", none, none, none,
                   SpanCells::kLargeUtf8},
        GetterCase{"Timestamp", arrow::timestamp(arrow::TimeUnit::SECOND), "[86400]", 86400, none, none, none,
                   none, SpanCells::kTimestamp},
        GetterCase{"Date32", arrow::date32(), "[-1]", -86400, none, none, none, none, SpanCells::kDate32},
        GetterCase{"Date64", arrow::date64(), "[951782400000]", 951782400, none, none, none, none, SpanCells::kDate64},
        GetterCase{"Decimal128", arrow::decimal128(10, 2), R"(["123.45"])", none, none, 123.45, none, 12345,
                   SpanCells::kNone},
        GetterCase{"Null", arrow::null(), "[null]", none, none, none, none, none, SpanCells::kNone}),
    velmo_test::ByName());

// Chunk layouts holding the rows 10 to 15; empty chunks are skipped wherever they stand.
struct ChunkLayout {
  const char* name;
  // Each string is one chunk's JSON array, passed to tableOf in order.
  std::vector<std::string> chunks;
};
void PrintTo(const ChunkLayout& c, std::ostream* os) { *os << c.name; }

class ChunkWalk : public ::testing::TestWithParam<ChunkLayout> {};

TEST_P(ChunkWalk, ReadsEveryRowInOrderAndNothingPastTheEnd) {
  const auto reader = readerOf(tableOf(arrow::int64(), GetParam().chunks));
  // In every layout rows 0 to 5 hold 10 to 15, so each row's value is 10 plus the row.
  for (int64_t row = 0; row < 6; ++row) {
    int64_t value = -1;
    ASSERT_EQ(reader->getInt(row, &value), 1) << "row " << row;
    EXPECT_EQ(value, 10 + row);
  }
  // Past the end there is no current chunk: every row, an earlier one too,
  // answers 0 without a text.
  for (int64_t row : {6, 7, 1000, 5, 0, -1}) {
    int64_t value = -1;
    EXPECT_EQ(reader->getInt(row, &value), 0) << "row " << row;
    EXPECT_EQ(value, -1);
  }
  // Neither running past the end nor the refused reads after it set a text.
  EXPECT_EQ(reader->errorMessage(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChunkWalk,
    ::testing::Values(ChunkLayout{"TwoThreeOne", {"[10, 11]", "[12, 13, 14]", "[15]"}},
                      ChunkLayout{"OneChunk", {"[10, 11, 12, 13, 14, 15]"}},
                      ChunkLayout{"SixChunksOfOne", {"[10]", "[11]", "[12]", "[13]", "[14]", "[15]"}},
                      ChunkLayout{"LeadingEmpty", {"[]", "[]", "[10, 11]", "[12, 13, 14, 15]"}},
                      ChunkLayout{"EmptyBetween", {"[10, 11]", "[]", "[]", "[12, 13, 14]", "[]", "[15]"}},
                      ChunkLayout{"TrailingEmpty", {"[10, 11, 12, 13, 14, 15]", "[]", "[]"}}),
    velmo_test::ByName());

TEST(ChunkWalk, ColumnsWithoutRowsReadNothing) {
  // A column with no chunks and one with only empty chunks both have no rows; even row 0 answers 0
  // silently.
  for (const auto& chunks : {std::vector<std::string>{}, std::vector<std::string>{"[]", "[]"}}) {
    const auto reader = readerOf(tableOf(arrow::int64(), chunks));
    for (int64_t row : {0, -1}) {
      int64_t value = -1;
      EXPECT_EQ(reader->getInt(row, &value), 0);
      EXPECT_EQ(value, -1);
    }
    EXPECT_EQ(reader->errorMessage(), "");
  }
}

TEST(ChunkWalk, SkippingRowsCrossesSeveralChunksAtOnce) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[10, 11]", "[12]", "[]", "[13, 14]", "[15]"}));
  int64_t value = -1;
  // From a fresh reader, row 4 skips [10, 11], [12], the empty chunk and the first cell of [13,
  // 14] in one call, landing on 14.
  ASSERT_EQ(reader->getInt(4, &value), 1);
  EXPECT_EQ(value, 14);
  ASSERT_EQ(reader->getInt(5, &value), 1);
  EXPECT_EQ(value, 15);
}

TEST(ChunkWalk, NullCellsAnswerZeroWithoutTextAndTheNextRowReads) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[1, null]", "[null, 4]"}));
  int64_t value = -1;
  ASSERT_EQ(reader->getInt(0, &value), 1);
  EXPECT_EQ(value, 1);
  // Rows 1 and 2 are nulls in different chunks. Both answer 0, keep the value from row 0 and set
  // no text, unlike a refusal.
  EXPECT_EQ(reader->getInt(1, &value), 0);
  EXPECT_EQ(reader->getInt(2, &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(reader->getInt(3, &value), 1);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(reader->errorMessage(), "");
}

TEST(ChunkWalk, RowsInsideTheCurrentChunkMayRepeatOrStepBack) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"}));
  int64_t value = -1;
  // Row 4 moves the reader into the second chunk. Repeating 4 and stepping back to 3 stay inside
  // that chunk and read, then 5 goes on.
  for (int64_t row : {4, 4, 3, 5}) {
    ASSERT_EQ(reader->getInt(row, &value), 1) << "row " << row;
    EXPECT_EQ(value, row);
  }
}

TEST(ChunkWalk, RowsBeforeTheCurrentChunkAreRefusedWithTextAndReadingGoesOn) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"}));
  int64_t value = -1;
  ASSERT_EQ(reader->getInt(3, &value), 1);
  value = -1;
  // Row 1 lies in the first chunk, which the reader has left. The refusal sets text but keeps the
  // position, so row 5 still reads afterwards.
  EXPECT_EQ(reader->getInt(1, &value), 0);
  EXPECT_EQ(value, -1);
  EXPECT_NE(reader->errorMessage().find("Row 1 lies before"), std::string::npos) << reader->errorMessage();
  ASSERT_EQ(reader->getInt(5, &value), 1);
  EXPECT_EQ(value, 5);
}

TEST(ChunkWalk, NegativeRowsAreRefusedWithText) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[0, 1]"}));
  int64_t value = -1;
  // -1 lies before any chunk and gets the same text as a row behind the reader; row 0 then reads
  // normally.
  EXPECT_EQ(reader->getInt(-1, &value), 0);
  EXPECT_EQ(value, -1);
  EXPECT_NE(reader->errorMessage().find("Row -1 lies before"), std::string::npos);
  ASSERT_EQ(reader->getInt(0, &value), 1);
  EXPECT_EQ(value, 0);
}

TEST(ChunkWalk, ReadersOfOneTableKeepTheirOwnPositions) {
  const auto table = tableOf(arrow::int64(), {"[0, 1]", "[2, 3]"});
  const auto ahead = readerOf(table);
  const auto behind = readerOf(table);
  int64_t value = -1;
  // Moving one reader into the second chunk does not move the other; behind still reads row 0 from
  // the first chunk.
  ASSERT_EQ(ahead->getInt(3, &value), 1);
  ASSERT_EQ(behind->getInt(0, &value), 1);
  EXPECT_EQ(value, 0);
}

// A span is the rest of its row's chunk. Its pointers stay valid while the
// reader lives: after the table's other holders are gone, and after the
// reader has moved on.
TEST(Spans, EachIsTheRestOfItsRowsChunkAndNothingLiesPastTheEnd) {
  auto table = tableOf(arrow::int64(), {"[10, 11]", "[]", "[12, null, 14]", "[15]"});
  const auto reader = readerOf(table);
  // Dropping the test's handle leaves the reader as the only holder of the table's data.
  table.reset();
  struct Want {
    int64_t row;
    std::vector<std::optional<int64_t>> cells;
  };
  // Row 3 lies in [12, null, 14], which starts at row 2 after the empty chunk, so its span is the
  // null and 14. Row 1 gets only 11, the rest of the first chunk.
  const Want wants[] = {{0, {10, 11}}, {1, {11}}, {3, {std::nullopt, 14}}, {5, {15}}};
  CellSpan first;
  for (const Want& want : wants) {
    CellSpan span;
    ASSERT_EQ(reader->getSpan(want.row, &span), static_cast<int64_t>(want.cells.size())) << "row " << want.row;
    EXPECT_EQ(span.first_row, want.row);
    EXPECT_EQ(span.length, static_cast<int64_t>(want.cells.size()));
    for (size_t k = 0; k < want.cells.size(); ++k) {
      ASSERT_EQ(span.valid(static_cast<int64_t>(k)), want.cells[k].has_value()) << "row " << want.row << " + " << k;
      if (want.cells[k]) {
        EXPECT_EQ(span.intAt(static_cast<int64_t>(k)), *want.cells[k]);
      }
    }
    // Kept so its pointers can be read after the reader has moved on to later chunks.
    if (want.row == 0) first = span;
  }
  EXPECT_EQ(first.intAt(1), 11);

  // Past the end there is nothing, for earlier rows too, and no text.
  for (int64_t row : {6, 100, 0}) {
    CellSpan span;
    span.first_row = -7;
    EXPECT_EQ(reader->getSpan(row, &span), 0) << "row " << row;
    EXPECT_EQ(span.first_row, -7);
  }
  EXPECT_EQ(reader->errorMessage(), "");
}

TEST(Spans, ARowBeforeTheCurrentChunkIsRefusedWithTheGettersTextAndReadingGoesOn) {
  const auto reader = readerOf(tableOf(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"}));
  CellSpan span;
  // Row 4 is the second cell of [3, 4, 5], so the span holds rows 4 and 5. Row 3 then steps back
  // within the same chunk and gets all three.
  ASSERT_EQ(reader->getSpan(4, &span), 2);
  ASSERT_EQ(reader->getSpan(3, &span), 3);  // back inside the current chunk
  span.first_row = -7;
  EXPECT_EQ(reader->getSpan(1, &span), 0);
  EXPECT_EQ(span.first_row, -7);
  EXPECT_EQ(reader->errorMessage(),
            "Row 1 lies before the reader's current chunk; rows must be read in ascending order");
  int64_t value = -1;
  ASSERT_EQ(reader->getInt(5, &value), 1);
  EXPECT_EQ(value, 5);
}

// A chunk without nulls, or with nulls only, is told by no_nulls alone, so a
// loop over its run needs no bit per cell; a bitmap comes with the others.
TEST(Spans, ChunksWithoutNullsOrWithNullsOnlyComeWithoutBitmap) {
  // Three chunks: one without nulls, one of nulls only, and one mixed.
  const auto reader = readerOf(tableOf(arrow::int32(), {"[1, 2]", "[null, null]", "[3, null]"}));
  CellSpan span;
  ASSERT_EQ(reader->getSpan(0, &span), 2);
  EXPECT_EQ(span.validity, nullptr);
  EXPECT_TRUE(span.no_nulls);
  ASSERT_EQ(reader->getSpan(2, &span), 2);
  EXPECT_EQ(span.validity, nullptr);
  EXPECT_FALSE(span.no_nulls);
  ASSERT_EQ(reader->getSpan(4, &span), 2);
  EXPECT_NE(span.validity, nullptr);
  EXPECT_TRUE(span.valid(0));
  EXPECT_FALSE(span.valid(1));
}

TEST(ReaderConstruction, AColumnThatIsNotThereReadsNothing) {
  const auto table = tableOf(arrow::int64(), {"[1, 2]"});
  for (int32_t column : {1, 5, -1}) {
    // Columns 1 and 5 lie past the one-column table and -1 lies before it. Each such reader
    // answers 0 instead of reading.
    ReadableColumnInt64 reader(table, column);
    int64_t value = -1;
    EXPECT_EQ(reader.getInt(0, &value), 0) << "column " << column;
    EXPECT_EQ(value, -1);
  }
  // A null table given at construction reads nothing as well.
  ReadableColumnInt64 without_table(nullptr, 0);
  int64_t value = -1;
  EXPECT_EQ(without_table.getInt(0, &value), 0);
}

TEST(ReaderConstruction, AColumnOfAnotherArrowTypeIsNotReadAsTheReadersType) {
  // The eight-character text is as many bytes as one int64 cell; the int64 reader must refuse the
  // utf8 column rather than read those bytes as numbers.
  ReadableColumnInt64 reader(tableOf(arrow::utf8(), {R"(["12345678", "x"])"}), 0);
  int64_t value = -1;
  EXPECT_EQ(reader.getInt(0, &value), 0);
  EXPECT_EQ(value, -1);
}

class TextColumns : public ::testing::TestWithParam<std::shared_ptr<arrow::DataType>> {};

TEST_P(TextColumns, EmptyTextSetsBytesButNullCellLeavesThem) {
  const auto reader = readerOf(tableOf(GetParam(), {R"(["", null])", R"(["héllo"])"}));
  const char* bytes = nullptr;
  // An empty text answers 0 like a refusal but still sets bytes. A caller can tell it from a null
  // cell, which leaves bytes untouched.
  EXPECT_EQ(reader->getString(0, &bytes), 0);
  EXPECT_NE(bytes, nullptr);
  const char* untouched = "sentinel";
  bytes = untouched;
  EXPECT_EQ(reader->getString(1, &bytes), 0);
  EXPECT_EQ(bytes, untouched);
  // é takes two bytes in UTF-8, so héllo is six bytes long.
  ASSERT_EQ(reader->getString(2, &bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "héllo");
  EXPECT_EQ(reader->errorMessage(), "");
}

// Each case is named after the Arrow type's name().
INSTANTIATE_TEST_SUITE_P(Readers, TextColumns, ::testing::Values(arrow::utf8(), arrow::large_utf8()),
                         [](const auto& info) { return info.param->name(); });

TEST(TextColumns, ALargeTextLongerThanAnIntIsRefusedNotTruncated) {
  // Offsets claiming a 2^31-byte cell; the reader must refuse it without touching the bytes.
  const int64_t offsets[] = {0, int64_t{1} << 31};
  // Wrap takes an element count, so the offset buffer is 16 bytes holding the two int64 offsets.
  auto offset_buffer = arrow::Buffer::Wrap(offsets, 2);
  // Only 8 data bytes lie behind a cell whose offsets claim 2^31, so the length check has to come
  // before any byte is read.
  auto data_buffer = arrow::AllocateBuffer(8).ValueOrDie();
  auto array = std::make_shared<arrow::LargeStringArray>(1, offset_buffer, std::move(data_buffer));
  auto table = arrow::Table::Make(arrow::schema({arrow::field("c", arrow::large_utf8())}), {array});
  ReadableColumnLargeString reader(table, 0);
  const char* bytes = nullptr;
  EXPECT_EQ(reader.getString(0, &bytes), 0);
  EXPECT_EQ(bytes, nullptr);
  // 2147483647 is INT_MAX, the largest length getString can return in its int result.
  EXPECT_EQ(reader.errorMessage(), "String is longer than 2147483647 bytes");
}

// A moment is read as the second it lies in, before 1970 too: a fraction of a
// second below 0 belongs to the second before, and at midnight to the day before.
struct MomentCase {
  const char* name;
  std::shared_ptr<arrow::DataType> type;
  int64_t value;
  int64_t seconds;
  // The record fields the case expects: the full year, month counted from 1, day, time, weekday
  // with 1970-01-01 as 4, and day of year from 0.
  int32_t year, month, day, hour, minute, second, wday, yday;
};
void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

class Moments : public ::testing::TestWithParam<MomentCase> {};

std::vector<int32_t> fieldsOf(const DateRecord& r) {
  // Packs the record in MomentCase order so one EXPECT_EQ compares all fields and prints them
  // together on failure.
  return {r.tm_year, r.tm_mon, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec, r.tm_wday, r.tm_yday};
}

// Through the getter and through a span's cell alike.
TEST_P(Moments, ReadAsTheSecondTheyLieIn) {
  const MomentCase& c = GetParam();
  // Builds the one-cell JSON array, e.g. -500 becomes "[-500]".
  const auto reader = readerOf(tableOf(c.type, {std::string("[") + std::to_string(c.value) + "]"}));
  const std::vector<int32_t> want = {c.year, c.month, c.day, c.hour, c.minute, c.second, c.wday, c.yday};
  double seconds = 0;
  DateRecord* r = nullptr;
  ASSERT_EQ(reader->getTimestamp(0, &seconds, &r), 1);
  EXPECT_EQ(seconds, static_cast<double>(c.seconds));
  EXPECT_EQ(fieldsOf(*r), want);

  CellSpan span;
  ASSERT_EQ(reader->getSpan(0, &span), 1);
  DateRecord from_span;
  seconds = 0;
  // timestampAt fills a record the caller owns, unlike the getter, which hands out a pointer.
  ASSERT_TRUE(span.timestampAt(0, &seconds, &from_span));
  EXPECT_EQ(seconds, static_cast<double>(c.seconds));
  EXPECT_EQ(fieldsOf(from_span), want);
}

// One timestamp type per unit; the cases below check each of them converts the same way.
const auto kSecond = arrow::timestamp(arrow::TimeUnit::SECOND);
const auto kMilli = arrow::timestamp(arrow::TimeUnit::MILLI);
const auto kMicro = arrow::timestamp(arrow::TimeUnit::MICRO);
const auto kNano = arrow::timestamp(arrow::TimeUnit::NANO);
// Values round down to whole seconds. -500 ms is -0.5 s, which floors to -1; -1500 ms floors to
// -2; -86400500 ms floors to -86401, the last second of 1969-12-30. After 1970, flooring just
// drops the fraction, so 86400999999999 ns gives 86400.
INSTANTIATE_TEST_SUITE_P(
    TimestampColumns, Moments,
    ::testing::Values(
        // One unit before 1970: the last second of 1969.
        MomentCase{"SecondMinusOne", kSecond, -1, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"MilliMinusOne", kMilli, -1, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"MicroMinusOne", kMicro, -1, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"NanoMinusOne", kNano, -1, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"Date64MinusOne", arrow::date64(), -1, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"MilliMinusHalfSecond", kMilli, -500, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"Date64MinusHalfSecond", arrow::date64(), -500, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"MilliMinusOneAndAHalfSeconds", kMilli, -1500, -2, 1969, 12, 31, 23, 59, 58, 3, 364},
        // Exactly one second before 1970.
        MomentCase{"MilliMinusOneSecond", kMilli, -1000, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"MicroMinusOneSecond", kMicro, -1000000, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"NanoMinusOneSecond", kNano, -1000000000, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        MomentCase{"Date64MinusOneSecond", arrow::date64(), -1000, -1, 1969, 12, 31, 23, 59, 59, 3, 364},
        // Half a second before 1969-12-31 00:00:00: the last second of the 30th.
        MomentCase{"MilliMinusADayAndAHalfSecond", kMilli, -86400500, -86401, 1969, 12, 30, 23, 59, 59, 2, 363},
        MomentCase{"MicroMinusADayAndAHalfSecond", kMicro, -86400500000, -86401, 1969, 12, 30, 23, 59, 59, 2, 363},
        MomentCase{"NanoMinusADayAndAHalfSecond", kNano, -86400500000000, -86401, 1969, 12, 30, 23, 59, 59, 2,
                   363},
        MomentCase{"Date64MinusADayAndAHalfSecond", arrow::date64(), -86400500, -86401, 1969, 12, 30, 23, 59, 59, 2,
                   363},
        // After 1970 a fraction is dropped.
        MomentCase{"MilliPlusOneAndAHalfSeconds", kMilli, 1500, 1, 1970, 1, 1, 0, 0, 1, 4, 0},
        MomentCase{"MicroPlusTwoAndAHalfSeconds", kMicro, 2500000, 2, 1970, 1, 1, 0, 0, 2, 4, 0},
        MomentCase{"NanoJustBeforeTheSecondDay", kNano, 86400999999999, 86400, 1970, 1, 2, 0, 0, 0, 5, 1},
        MomentCase{"Date64PlusAFraction", arrow::date64(), 86399999, 86399, 1970, 1, 1, 23, 59, 59, 4, 0},
        MomentCase{"SecondZero", kSecond, 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        MomentCase{"MilliZero", kMilli, 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        MomentCase{"MicroZero", kMicro, 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        MomentCase{"NanoZero", kNano, 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        MomentCase{"Date64Zero", arrow::date64(), 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0}),
    velmo_test::ByName());

TEST(TimestampColumns, InstantsWhoseYearARecordCannotHoldAreRefusedWithText) {
  // Two billion Gregorian years are exactly five million 400-year cycles.
  const int64_t edge = 63'113'904'000'000'000;
  struct Case {
    int64_t value;
    int32_t year;  // 0: refused
  };
  // edge lands on 1 January of year 2,000,001,970 and -edge on 1 January of -1,999,998,030. One
  // second further either way, and both int64 extremes, are refused.
  const Case cases[] = {{edge, 2'000'001'970},      {-edge, -1'999'998'030}, {edge + 1, 0},
                        {-edge - 1, 0},             {INT64_MAX, 0},          {INT64_MIN, 0}};
  std::string json = "[";
  for (const Case& c : cases) json += std::to_string(c.value) + ",";
  // Turns the trailing comma into the closing bracket.
  json.back() = ']';
  const auto reader = readerOf(tableOf(arrow::timestamp(arrow::TimeUnit::SECOND), {json}));
  int64_t row = 0;
  for (const Case& c : cases) {
    double seconds = -42;
    DateRecord* r = nullptr;
    const int answer = reader->getTimestamp(row++, &seconds, &r);
    // Even a refused instant hands out the record pointer, so it is never null here.
    ASSERT_NE(r, nullptr);
    if (c.year) {
      ASSERT_EQ(answer, 1) << c.value;
      EXPECT_EQ(seconds, static_cast<double>(c.value));
      EXPECT_EQ(r->tm_year, c.year);
      EXPECT_EQ(r->tm_mon, 1);
      EXPECT_EQ(r->tm_mday, 1);
      EXPECT_EQ(r->tm_yday, 0);
      EXPECT_EQ(r->tm_wday, 4);  // whole cycles of 146097 days keep the weekday
    } else {
      EXPECT_EQ(answer, 0) << c.value;
      EXPECT_EQ(seconds, -42);
      EXPECT_EQ(reader->errorMessage(), "Timestamp is out of the supported range");
    }
  }
}

TEST(TimestampColumns, TheRecordIsHandedOutOnFailureWithTheLastSuccessfulContent) {
  // 951782400000 ms is 951782400 s: 2000-02-29, a Tuesday (2), day 59 of the leap year counting
  // from 0.
  const auto reader = readerOf(tableOf(arrow::date64(), {"[951782400000, null]"}));
  double seconds = 0;
  DateRecord* first = nullptr;
  ASSERT_EQ(reader->getTimestamp(0, &seconds, &first), 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tm_year, 2000);
  EXPECT_EQ(first->tm_mon, 2);
  EXPECT_EQ(first->tm_mday, 29);
  EXPECT_EQ(first->tm_yday, 59);
  EXPECT_EQ(first->tm_wday, 2);

  DateRecord* second = nullptr;
  seconds = -42;
  // The null cell answers 0 yet hands out the same record, still holding 29 February from the last
  // success, and leaves seconds at its sentinel.
  EXPECT_EQ(reader->getTimestamp(1, &seconds, &second), 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(seconds, -42);
  EXPECT_EQ(second->tm_mday, 29);
}

TEST(DecimalColumns, IntegersTooLargeForInt64AreRefusedWithTheConversionText) {
  // 2^70, unscaled.
  const auto reader = readerOf(tableOf(arrow::decimal128(38, 0), {R"(["1180591620717411303424", "-5"])"}));
  int64_t integer = -42;
  // 2^70 exceeds int64, so getInt refuses with the cast's text and leaves integer alone. getDouble
  // reads it exactly, since a power of two fits a double, and row 1 then reads as -5.
  EXPECT_EQ(reader->getInt(0, &integer), 0);
  EXPECT_EQ(integer, -42);
  EXPECT_EQ(reader->errorMessage(), "Invalid cast from Decimal128 to 8 byte integer");
  double real = 0;
  ASSERT_EQ(reader->getDouble(0, &real), 1);
  EXPECT_DOUBLE_EQ(real, 1180591620717411303424.0);
  ASSERT_EQ(reader->getInt(1, &integer), 1);
  EXPECT_EQ(integer, -5);
}

}  // namespace
}  // namespace colvane
