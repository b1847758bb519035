/*
 * Tests ArrowTable in its two roles. The first role is describing a schema's fields by kind and
 * type code and handing out a reader per column. The second is building a table from writers that
 * addColumn makes and finish closes. The tests fix the call order the class needs: a schema before
 * getColumn, ascending rows before finish, and one finish. They also fix what breaking that order
 * gives: no reader, a reader that reads nothing, or a thrown Exception with no table left. clear
 * is shown to keep only the schema.
 */
#include <gtest/gtest.h>

#include <climits>

#include "colvane/arrow_table.h"
#include "test_tables.h"

namespace colvane {
namespace {

using testing::expectColumn;
using testing::reading;
using testing::tableOf;

// One expected description: the Arrow type given, and the kind and type code the table must report
// for it.
struct Described {
  std::shared_ptr<arrow::DataType> type;
  int32_t kind;
  ColumnTypeCode code;
};

TEST(ArrowTableSchema, EveryFieldIsDescribedByKindAndCodeInOrder) {
  // By this table, kind 1 covers null, float, double and decimals with a positive scale; kind 2
  // covers the eight integer types and decimals with scale 0 or below; kinds 3, 4 and 5 cover
  // bool, text and calendar types. Types without a reader get kind -1, and their code is Arrow's
  // own type id.
  const Described fields[] = {
      {arrow::null(), 1, 140},
      {arrow::boolean(), 3, 3},
      {arrow::uint8(), 2, 104},
      {arrow::int8(), 2, 101},
      {arrow::uint16(), 2, 105},
      {arrow::int16(), 2, 102},
      {arrow::uint32(), 2, 106},
      {arrow::int32(), 2, 2},
      {arrow::uint64(), 2, 107},
      {arrow::int64(), 2, 103},
      {arrow::float32(), 1, 110},
      {arrow::float64(), 1, 1},
      {arrow::utf8(), 4, 4},
      {arrow::large_utf8(), 4, 6},
      {arrow::date32(), 5, 124},
      {arrow::date64(), 5, 125},
      {arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), 5, 5},
      {arrow::decimal128(10, 0), 2, 131},
      {arrow::decimal128(10, -2), 2, 131},
      {arrow::decimal128(10, 2), 1, 131},
      {arrow::binary(), -1, static_cast<ColumnTypeCode>(arrow::Type::BINARY)},
      {arrow::list(arrow::int32()), -1, static_cast<ColumnTypeCode>(arrow::Type::LIST)},
  };
  arrow::FieldVector schema_fields;
  // Field i is named "f" followed by i, so the names check that fields keep their order.
  for (size_t i = 0; i < std::size(fields); ++i)
    schema_fields.push_back(arrow::field(std::string("f") + std::to_string(i), fields[i].type));
  ArrowTable t;
  // A schema alone is enough for getColumns; no table is held in this test.
  t.setSchema(arrow::schema(schema_fields));
  const std::vector<ColumnDescriptor> columns = t.getColumns();
  ASSERT_EQ(columns.size(), std::size(fields));
  for (size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(fields[i].type->ToString());
    EXPECT_EQ(columns[i].index, static_cast<int32_t>(i));
    EXPECT_EQ(columns[i].name, std::string("f") + std::to_string(i));
    EXPECT_EQ(columns[i].kind, fields[i].kind);
    EXPECT_EQ(columns[i].type_code, fields[i].code);
  }
}

// A binary column gets no reader even at a valid index, and indices -1 and 2 fall outside the two
// columns.
TEST(ArrowTableRead, UnsupportedColumnsAndIndicesOutOfRangeHaveNoReader) {
  auto binary = arrow::json::ArrayFromJSONString(arrow::binary(), R"(["ab"])").ValueOrDie();
  auto ints = arrow::json::ArrayFromJSONString(arrow::int32(), "[1]").ValueOrDie();
  auto table = arrow::Table::Make(
      arrow::schema({arrow::field("b", arrow::binary()), arrow::field("i", arrow::int32())}), {binary, ints});
  ArrowTable t = reading(table);
  EXPECT_EQ(t.getColumn(0), nullptr);
  EXPECT_NE(t.getColumn(1), nullptr);
  EXPECT_EQ(t.getColumn(-1), nullptr);
  EXPECT_EQ(t.getColumn(2), nullptr);
}

// Each getColumn call makes a new object with its own position. If the two shared one, reading row
// 1 through first would leave row 0 behind it for second.
TEST(ArrowTableRead, EachGetColumnMakesAReaderWithItsOwnPosition) {
  ArrowTable t = reading(tableOf(arrow::int32(), {"[1]", "[2]"}));
  const auto first = t.getColumn(0);
  const auto second = t.getColumn(0);
  ASSERT_NE(first, second);
  int64_t value = 0;
  ASSERT_EQ(first->getInt(1, &value), 1);
  ASSERT_EQ(second->getInt(0, &value), 1);
  EXPECT_EQ(value, 1);
}

TEST(ArrowTableRead, AMicrosecondTimestampIsReadInSeconds) {
  // 3,000,000 microseconds divided by the unit's factor of one million gives 3 seconds.
  ArrowTable t = reading(tableOf(arrow::timestamp(arrow::TimeUnit::MICRO), {"[3000000]"}));
  double seconds = 0;
  DateRecord* record = nullptr;
  ASSERT_EQ(t.getColumn(0)->getTimestamp(0, &seconds, &record), 1);
  EXPECT_EQ(seconds, 3);
}

TEST(ArrowTableRead, ANullColumnFailsEveryGetterWithItsText) {
  ArrowTable t = reading(tableOf(arrow::null(), {"[null, null]"}));
  // A null column is described like a real column (kind 1, code 140) and still gets a reader, but
  // every getter on that reader refuses.
  EXPECT_EQ(t.getColumns().at(0).kind, 1);
  EXPECT_EQ(t.getColumns().at(0).type_code, 140);
  const auto reader = t.getColumn(0);
  ASSERT_NE(reader, nullptr);
  int64_t i = 0;
  EXPECT_EQ(reader->getInt(0, &i), 0);
  EXPECT_EQ(reader->errorMessage(), "Column is not an integer column");
  double d = 0;
  EXPECT_EQ(reader->getDouble(0, &d), 0);
  EXPECT_EQ(reader->errorMessage(), "Column is not an double column");
}

// The reader of the described type, reading nothing: its own getter answers 0
// without a text, as past the end; another getter names the described kind.
template <class Reader>
void expectDescribedReaderReadingNothing(const std::shared_ptr<ReadableColumn>& reader, const char* what) {
  // Checks the exact reader class chosen for the schema's type, not just that some reader came
  // back.
  ASSERT_NE(dynamic_cast<Reader*>(reader.get()), nullptr) << what;
  int64_t i = -1;
  double seconds = -1;
  DateRecord* record = nullptr;
  // The timestamp reader's own getter is getTimestamp, so the two branches swap which getter must
  // read nothing and which must refuse.
  if constexpr (std::is_same_v<Reader, ReadableColumnTimestamp>) {
    EXPECT_EQ(reader->getTimestamp(0, &seconds, &record), 0) << what;
    EXPECT_EQ(reader->errorMessage(), "") << what;
    EXPECT_EQ(reader->getInt(0, &i), 0) << what;
    EXPECT_EQ(reader->errorMessage(), "Column is not an integer column") << what;
  } else {
    EXPECT_EQ(reader->getInt(0, &i), 0) << what;
    EXPECT_EQ(reader->errorMessage(), "") << what;
    EXPECT_EQ(reader->getTimestamp(0, &seconds, &record), 0) << what;
    EXPECT_EQ(reader->errorMessage(), "Column is not an timestamp column") << what;
  }
  // Reading nothing also means no output was written: both sentinels survive.
  EXPECT_EQ(i, -1) << what;
  EXPECT_EQ(seconds, -1) << what;
}

TEST(ArrowTableRead, ADescriptionThatIsNotTheHeldTablesGivesTheDescribedReaderReadingNothing) {
  const auto held = tableOf(arrow::timestamp(arrow::TimeUnit::MILLI), {"[1500]"});
  // The table holds a millisecond timestamp column, but each schema describes something else. The
  // reader follows the schema, and each call takes the schema's last field.
  const auto readerFor = [&](std::shared_ptr<arrow::Schema> schema) {
    ArrowTable t;
    t.setTable(held);
    t.setSchema(schema);
    return t.getColumn(schema->num_fields() - 1);
  };
  expectDescribedReaderReadingNothing<ReadableColumnInt64>(
      readerFor(arrow::schema({arrow::field("c", arrow::int64())})), "another type");
  expectDescribedReaderReadingNothing<ReadableColumnTimestamp>(
      readerFor(arrow::schema({arrow::field("c", arrow::timestamp(arrow::TimeUnit::SECOND))})),
      "another time unit");
  // The schema's second field has index 1, which the one-column table does not have.
  expectDescribedReaderReadingNothing<ReadableColumnInt64>(
      readerFor(arrow::schema({arrow::field("a", arrow::utf8()), arrow::field("c", arrow::int64())})),
      "a column the table lacks");
}

TEST(ArrowTableRead, WithoutATableTheReadersReadNothing) {
  ArrowTable t;
  t.setSchema(arrow::schema({arrow::field("c", arrow::int64())}));
  expectDescribedReaderReadingNothing<ReadableColumnInt64>(t.getColumn(0), "no table");
}

// The row count fits an int or is reported as 0; it is never a wrapped negative.
TEST(ArrowTableRowCount, ZeroWithoutTableOrBeyondAnInt) {
  ArrowTable t;
  EXPECT_EQ(t.rowCount(), 0);
  t.setTable(tableOf(arrow::int32(), {"[1, 2]", "[3]"}));
  // Three rows spread over two chunks are counted together.
  EXPECT_EQ(t.rowCount(), 3);
  // A null array holds no buffers, so this many rows cost nothing.
  for (int64_t rows : {int64_t{INT_MAX}, int64_t{INT_MAX} + 1}) {
    auto nulls = std::make_shared<arrow::NullArray>(rows);
    t.setTable(arrow::Table::Make(arrow::schema({arrow::field("n", arrow::null())}), {nulls}));
    // INT_MAX rows are reported as is, and INT_MAX + 1 rows report 0.
    EXPECT_EQ(t.rowCount(), rows > INT_MAX ? 0 : INT_MAX);
  }
}

TEST(ArrowTableBuild, WritersBecomeTheFieldsInOrderAndTheTableReadsBack) {
  ArrowTable t;
  // Each descriptor's third field is the type code and its fourth the name; the writers are added
  // with no default.
  const auto d = t.addColumn({9, 9, 1, "real"}, {});
  const auto i = t.addColumn({9, 9, 103, "whole"}, {});
  const auto b = t.addColumn({9, 9, 3, "flag"}, {});
  const auto s = t.addColumn({9, 9, 6, "name"}, {});
  const auto ts = t.addColumn({9, 9, 5, "when"}, {});
  const auto day = t.addColumn({9, 9, 124, "day"}, {});
  DateRecord leap;
  leap.tm_year = 2000;
  leap.tm_mon = 2;
  leap.tm_mday = 29;
  ASSERT_EQ(d->appendDouble(0, 0.5), 1);
  // Rows 0 and 1 of this writer are never written, so they come out null, as the check of column 1
  // below shows.
  ASSERT_EQ(i->appendInt(2, -3), 1);
  ASSERT_EQ(b->appendBool(1, true), 1);
  // "é" is two UTF-8 bytes.
  ASSERT_EQ(s->appendString(0, "é"), 1);
  ASSERT_EQ(ts->appendTimestamp(2, &leap), 1);
  // The day column, code 124, takes seconds as a double: 86400 is one day after 1970.
  ASSERT_EQ(day->appendDouble(1, 86400), 1);
  // finish pads every column out to three rows.
  t.finish(3);

  const auto expected = arrow::schema({
      arrow::field("real", arrow::float64()),
      arrow::field("whole", arrow::int32()),
      arrow::field("flag", arrow::boolean()),
      arrow::field("name", arrow::utf8()),
      arrow::field("when", arrow::timestamp(arrow::TimeUnit::MILLI)),
      arrow::field("day", arrow::date64()),
  });
  ASSERT_NE(t.getSchema(), nullptr);
  EXPECT_TRUE(t.getSchema()->Equals(*expected)) << t.getSchema()->ToString();
  ASSERT_TRUE(t.getTable()->ValidateFull().ok());
  EXPECT_EQ(t.rowCount(), 3);
  // Code 103 produces an int32 column here, and the rows this writer skipped hold nulls.
  expectColumn(t.getTable(), 1, arrow::int32(), "[null, null, -3]");

  ArrowTable back = reading(t.getTable());
  double x = 0;
  ASSERT_EQ(back.getColumn(0)->getDouble(0, &x), 1);
  EXPECT_EQ(x, 0.5);
  double seconds = 0;
  DateRecord* record = nullptr;
  ASSERT_EQ(back.getColumn(4)->getTimestamp(2, &seconds, &record), 1);
  // The record for 29 February 2000 at midnight, with a full year and a month counted from 1,
  // reads back as 951782400 seconds.
  EXPECT_EQ(seconds, 951782400);
  const char* bytes = nullptr;
  // getString answers the byte length and points into the buffer without a terminator, so only the
  // answered two bytes are compared.
  ASSERT_EQ(back.getColumn(3)->getString(0, &bytes), 2);
  EXPECT_EQ(std::string(bytes, 2), "é");
}

TEST(ArrowTableBuild, FinishWithoutWritersMakesAnEmptyTable) {
  ArrowTable t;
  // With no writers, finish still makes a schema and a table, both empty.
  t.finish(0);
  ASSERT_NE(t.getSchema(), nullptr);
  ASSERT_NE(t.getTable(), nullptr);
  EXPECT_EQ(t.getSchema()->num_fields(), 0);
  EXPECT_EQ(t.getTable()->num_columns(), 0);
  EXPECT_EQ(t.getTable()->num_rows(), 0);
}

TEST(ArrowTableBuild, FinishKeepsAHeldTableAndSchema) {
  ArrowTable t;
  const auto held = tableOf(arrow::int32(), {"[1]"});
  const auto schema = arrow::schema({arrow::field("x", arrow::utf8())});
  t.setTable(held);
  t.setSchema(schema);
  const auto w = t.addColumn({0, 0, 2, "w"}, {});
  ASSERT_EQ(w->appendInt(0, 1), 1);
  // Because a table is already held, finish leaves both the table and the schema as they were.
  t.finish(1);
  EXPECT_EQ(t.getTable(), held);
  EXPECT_EQ(t.getSchema(), schema);
  // finish still closes the writer, and its last row becomes the row count passed to finish.
  EXPECT_EQ(w->lastRow(), 1);
}

TEST(ArrowTableBuild, CodesWithoutWriterAddNothing) {
  DateRecord record;
  // A default that points at a DateRecord; the date codes take no default at all.
  const DefaultValue with_default{0, 2, reinterpret_cast<uintptr_t>(&record)};
  struct Case {
    ColumnTypeCode code;
    DefaultValue dv;
  };
  // These are codes with no writer (decimal, null, 7 and 0), the two date codes given a default,
  // and a string and a timestamp default whose pointer is 0.
  const Case cases[] = {{131, {}}, {140, {}}, {7, {}}, {0, {}}, {124, with_default}, {125, with_default},
                        // A default that points nowhere.
                        {4, DefaultValue{3, 2, 0}}, {5, DefaultValue{0, 2, 0}}};
  ArrowTable t;
  // Each refused addColumn answers nullptr and adds no field, which finish(0) then confirms.
  for (const Case& c : cases) EXPECT_EQ(t.addColumn({0, 0, c.code, "x"}, c.dv), nullptr) << c.code;
  t.finish(0);
  EXPECT_EQ(t.getSchema()->num_fields(), 0);
}

TEST(ArrowTableBuild, TheDefaultTextIsCopiedDuringAddColumn) {
  ArrowTable t;
  std::string text = "abc";
  // The default takes two bytes of the text, so row 0, never written, gets "ab".
  const auto w = t.addColumn({0, 0, 4, "s"}, DefaultValue{2, 2, reinterpret_cast<uintptr_t>(text.data())});
  // Overwriting the source after addColumn does not reach the column, so the bytes were copied
  // when addColumn ran.
  text = "xyz";
  ASSERT_EQ(w->appendString(1, "v"), 1);
  t.finish(2);
  expectColumn(t.getTable(), 0, arrow::utf8(), R"(["ab", "v"])");
}

// finish must leave every column with exactly rowCount rows, or throw.
TEST(ArrowTableBuild, FinishBelowAWritersLastRowThrowsAndMakesNoTable) {
  ArrowTable t;
  const auto short_column = t.addColumn({0, 0, 2, "short"}, {});
  const auto long_column = t.addColumn({0, 0, 2, "long"}, {});
  ASSERT_EQ(short_column->appendInt(0, 1), 1);
  // The long writer's last row is 4, which lies beyond the three rows finish is given.
  ASSERT_EQ(long_column->appendInt(4, 1), 1);
  try {
    t.finish(3);
    FAIL() << "finish did not throw";
  } catch (const Exception& e) {
    // The message names the column that could not be finished.
    EXPECT_STREQ(e.what(), "Cannot finish column long");
  }
  // A failed finish leaves neither a table nor a schema behind.
  EXPECT_EQ(t.getTable(), nullptr);
  EXPECT_EQ(t.getSchema(), nullptr);
}

// A builder that holds other than the rows its writer answered for (a value whose
// append failed after the fill, say) would give columns of different lengths.
TEST(ArrowTableBuild, FinishRefusesAColumnWhoseBuilderDisagreesWithItsRows) {
  struct Case {
    const char* what;
    void (*upset)(arrow::ArrayBuilder&);
  };
  // Reset drops everything the builder held, and AppendNull adds a cell the writer never answered
  // for. In both cases the builder's length no longer matches the writer's rows.
  const Case cases[] = {
      {"a row lost", [](arrow::ArrayBuilder& b) { b.Reset(); }},
      {"a cell too many", [](arrow::ArrayBuilder& b) { ASSERT_TRUE(b.AppendNull().ok()); }},
  };
  for (const Case& c : cases) {
    ArrowTable t;
    const auto good = t.addColumn({0, 0, 2, "good"}, {});
    const auto upset = t.addColumn({0, 0, 2, "upset"}, {});
    ASSERT_EQ(good->appendInt(1, 1), 1);
    ASSERT_EQ(upset->appendInt(1, 1), 1);
    // arrayBuilder exposes the writer's Arrow builder, so the test can change it behind the
    // writer's back.
    c.upset(upset->arrayBuilder());
    try {
      t.finish(2);
      ADD_FAILURE() << c.what << ": finish did not throw";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Cannot finish column upset") << c.what;
    }
    EXPECT_EQ(t.getTable(), nullptr) << c.what;
  }
}

TEST(ArrowTableBuild, ASecondFinishThrowsAndKeepsTheFirstTable) {
  ArrowTable t;
  const auto w = t.addColumn({0, 0, 2, "w"}, {});
  ASSERT_EQ(w->appendInt(0, 1), 1);
  // The first finish pads row 1 with a null, giving [1, null].
  t.finish(2);
  const auto first = t.getTable();
  // A second finish throws and does not replace the first table.
  EXPECT_THROW(t.finish(2), Exception);
  EXPECT_EQ(t.getTable(), first);
  expectColumn(first, 0, arrow::int32(), "[1, null]");
}

TEST(ArrowTableClear, KeepsOnlyTheSchema) {
  ArrowTable t = reading(tableOf(arrow::int32(), {"[1]"}));
  // A writer added here must also be gone after clear.
  ASSERT_NE(t.addColumn({0, 0, 2, "w"}, {}), nullptr);
  const auto schema = t.getSchema();
  t.clear();
  EXPECT_EQ(t.getSchema(), schema);
  // getColumns is empty after clear even though the schema is kept.
  EXPECT_TRUE(t.getColumns().empty());
  EXPECT_EQ(t.getTable(), nullptr);
  EXPECT_EQ(t.rowCount(), 0);
  EXPECT_EQ(t.getColumn(0), nullptr);
  // Only an empty table is built, so the writer added before clear left nothing behind.
  t.finish(0);
  EXPECT_EQ(t.getTable()->num_columns(), 0);
}

TEST(ArrowTableReserved, HandOutNothing) {
  ArrowTable t;
  // Both reserved slots answer nullptr.
  EXPECT_EQ(t.reserved7(), nullptr);
  EXPECT_EQ(t.reserved8(), nullptr);
}

}  // namespace
}  // namespace colvane
