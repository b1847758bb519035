#pragma once

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "colvane/date_record.h"

namespace colvane {

// Read position inside one column of a table. Moves forward only, so reading a
// column in ascending row order costs constant time per row.
template <class ArrayT>
struct ChunkCursor {
  std::shared_ptr<arrow::Table> table;  // keeps the buffers alive while the reader lives
  int32_t column = 0;
  int32_t chunk = 0;
  std::shared_ptr<ArrayT> array;  // the current chunk
  int64_t chunk_length = 0;       // 0: no current chunk, every read answers 0
  int64_t chunk_start = 0;        // table rows before the current chunk

  // A missing table, a column index out of range, a column without chunks or a
  // column of another Arrow type than ArrayT leaves the cursor without a chunk.
  // Empty chunks are skipped, here and in seek: pyarrow makes them routinely
  // (concatenation, filters, slices) and the rows after them must stay readable.
  ChunkCursor(std::shared_ptr<arrow::Table> t, int32_t c) : table(std::move(t)), column(c) {
    if (load(0)) {
      while (chunk_length == 0 && load(chunk + 1)) {
      }
    }
  }

  // Makes row relative to the current chunk and answers whether that cell holds a
  // value. A row before the current chunk (read backwards across a chunk boundary,
  // or negative) cannot be reached by a forward-only cursor: it answers false with
  // a text in error, instead of reading outside the array.
  bool seek(int64_t& row, std::string& error) {
    row -= chunk_start;
    if (static_cast<uint64_t>(row) < static_cast<uint64_t>(chunk_length)) [[likely]]
      return array->IsValid(row);
    return seekOtherChunk(row, error);
  }

 private:
  [[gnu::noinline]] bool seekOtherChunk(int64_t& row, std::string& error) {
    if (row < 0) {
      error = "Row " + std::to_string(row + chunk_start) +
              " lies before the reader's current chunk; rows must be read in ascending order";
      return false;
    }
    if (chunk_length == 0) return false;  // past the end, or no chunk at all
    while (row >= chunk_length) {
      chunk_start += chunk_length;
      row -= chunk_length;
      if (!load(chunk + 1)) {
        chunk_length = 0;
        return false;
      }
    }
    return array->IsValid(row);
  }

  bool load(int32_t index) {
    if (!table || column < 0 || column >= table->num_columns()) return false;
    const std::shared_ptr<arrow::ChunkedArray>& chunks = table->column(column);
    if (!chunks || index >= chunks->num_chunks()) return false;
    const std::shared_ptr<arrow::Array>& next = chunks->chunk(index);
    // The cast below is only sound for the reader's own Arrow type.
    if (next->type_id() != ArrayT::TypeClass::type_id) return false;
    chunk = index;
    array = std::static_pointer_cast<ArrayT>(next);
    chunk_length = array->length();
    return true;
  }
};

// Base of every reader, and the reader of Arrow's null type: every getter fails.
// Getters answer 1 and write their outputs, or 0 with the outputs untouched (a
// null cell, a row past the end, a getter the column does not answer). Only the
// last of these, and the few conversion failures, store a text.
class ReadableColumn {
 public:
  ReadableColumn() = default;
  ReadableColumn(const ReadableColumn&) = delete;
  ReadableColumn& operator=(const ReadableColumn&) = delete;
  virtual ~ReadableColumn();

  // Seconds since 1970 (UTC) in *seconds; *record points at the reader's record,
  // which holds the calendar fields of the last successful read.
  virtual int getTimestamp(int64_t row, double* seconds, DateRecord** record);
  // The byte length of the cell's UTF-8 text; *bytes points into the Arrow
  // buffer (not terminated) and stays valid while the reader lives. An empty
  // text and a missing one both answer 0.
  virtual int getString(int64_t row, const char** bytes);
  virtual int getDouble(int64_t row, double* out);
  virtual int getBool(int64_t row, bool* out);
  virtual int getInt(int64_t row, int64_t* out);
  virtual std::string errorMessage() const;

 protected:
  std::string last_error;
};

// Base of the calendar readers: turns seconds since 1970 into a DateRecord.
class ReadableColumnTM : public ReadableColumn {
 protected:
  // Proleptic Gregorian calendar, UTC; fills record in the C library's
  // convention (months 0-11, years since 1900). tm_isdst is left alone.
  void epochToDateRecord(int64_t seconds);
  // The getTimestamp answer for a cell holding the given instant.
  int answerTimestamp(int64_t seconds, double* out);

  DateRecord record{};
  // Days of the year before each month, and last the year's length; [1] for leap years.
  static constexpr uint16_t month_starts[2][13] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
};

// How the cells of one Arrow type are read. Each describes the array class, the
// reader's base and the one conversion its getter hands out; ReadableColumnOf
// answers exactly the getters for which a conversion exists.
namespace cells {

// getInt: the value widened to int64; uint64 keeps its 64 bits.
template <class ArrowType>
struct Integer {
  using Array = arrow::NumericArray<ArrowType>;
  using Base = ReadableColumn;
  static int64_t toInt(const Array& a, int64_t i) { return static_cast<int64_t>(a.Value(i)); }
};

template <class ArrowType>
struct Real {
  using Array = arrow::NumericArray<ArrowType>;
  using Base = ReadableColumn;
  static double toDouble(const Array& a, int64_t i) { return static_cast<double>(a.Value(i)); }
};

struct Boolean {
  using Array = arrow::BooleanArray;
  using Base = ReadableColumn;
  static bool toBool(const Array& a, int64_t i) { return a.Value(i); }
};

template <class ArrayT>
struct Text {
  using Array = ArrayT;
  using Base = ReadableColumn;
  static std::string_view toText(const Array& a, int64_t i) { return a.GetView(i); }
};

// date32: days since 1970-01-01.
struct Days {
  using Array = arrow::Date32Array;
  using Base = ReadableColumnTM;
  static int64_t toSeconds(const Array& a, int64_t i) { return int64_t{a.Value(i)} * 86400; }
};

// date64: milliseconds since 1970-01-01, truncated toward zero.
struct Millis {
  using Array = arrow::Date64Array;
  using Base = ReadableColumnTM;
  static int64_t toSeconds(const Array& a, int64_t i) { return a.Value(i) / 1000; }
};

}  // namespace cells

// The reader of one Arrow type described by Cells.
template <class Cells>
class ReadableColumnOf final : public Cells::Base {
  using Array = typename Cells::Array;

 public:
  ReadableColumnOf(std::shared_ptr<arrow::Table> table, int32_t column)
      : cursor(std::move(table), column) {}

  int getTimestamp(int64_t row, double* seconds, DateRecord** record) override {
    if constexpr (requires(const Array& a) { Cells::toSeconds(a, row); }) {
      *record = &this->record;
      if (!cursor.seek(row, this->last_error)) return 0;
      return this->answerTimestamp(Cells::toSeconds(*cursor.array, row), seconds);
    } else {
      return ReadableColumn::getTimestamp(row, seconds, record);
    }
  }

  int getString(int64_t row, const char** bytes) override {
    if constexpr (requires(const Array& a) { Cells::toText(a, row); }) {
      if (!cursor.seek(row, this->last_error)) return 0;
      const std::string_view text = Cells::toText(*cursor.array, row);
      // The length is handed out as an int; a large_utf8 cell may not fit it.
      if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) [[unlikely]]
        return refuseLongText(row + cursor.chunk_start);
      *bytes = text.data();
      return static_cast<int>(text.size());
    } else {
      return ReadableColumn::getString(row, bytes);
    }
  }

  int getDouble(int64_t row, double* out) override {
    if constexpr (requires(const Array& a) { Cells::toDouble(a, row); }) {
      if (!cursor.seek(row, this->last_error)) return 0;
      *out = Cells::toDouble(*cursor.array, row);
      return 1;
    } else {
      return ReadableColumn::getDouble(row, out);
    }
  }

  int getBool(int64_t row, bool* out) override {
    if constexpr (requires(const Array& a) { Cells::toBool(a, row); }) {
      if (!cursor.seek(row, this->last_error)) return 0;
      *out = Cells::toBool(*cursor.array, row);
      return 1;
    } else {
      return ReadableColumn::getBool(row, out);
    }
  }

  int getInt(int64_t row, int64_t* out) override {
    if constexpr (requires(const Array& a) { Cells::toInt(a, row); }) {
      if (!cursor.seek(row, this->last_error)) return 0;
      *out = Cells::toInt(*cursor.array, row);
      return 1;
    } else {
      return ReadableColumn::getInt(row, out);
    }
  }

  ChunkCursor<Array> cursor;

 private:
  [[gnu::noinline]] int refuseLongText(int64_t row) {
    this->last_error = "String in row " + std::to_string(row) + " is longer than " +
                       std::to_string(std::numeric_limits<int>::max()) + " bytes";
    return 0;
  }
};

using ReadableColumnDouble = ReadableColumnOf<cells::Real<arrow::DoubleType>>;
using ReadableColumnFloat = ReadableColumnOf<cells::Real<arrow::FloatType>>;
using ReadableColumnInt = ReadableColumnOf<cells::Integer<arrow::Int32Type>>;
using ReadableColumnInt8 = ReadableColumnOf<cells::Integer<arrow::Int8Type>>;
using ReadableColumnInt16 = ReadableColumnOf<cells::Integer<arrow::Int16Type>>;
using ReadableColumnInt64 = ReadableColumnOf<cells::Integer<arrow::Int64Type>>;
using ReadableColumnUInt8 = ReadableColumnOf<cells::Integer<arrow::UInt8Type>>;
using ReadableColumnUInt16 = ReadableColumnOf<cells::Integer<arrow::UInt16Type>>;
using ReadableColumnUInt32 = ReadableColumnOf<cells::Integer<arrow::UInt32Type>>;
using ReadableColumnUInt64 = ReadableColumnOf<cells::Integer<arrow::UInt64Type>>;
using ReadableColumnBool = ReadableColumnOf<cells::Boolean>;
using ReadableColumnString = ReadableColumnOf<cells::Text<arrow::StringArray>>;
using ReadableColumnLargeString = ReadableColumnOf<cells::Text<arrow::LargeStringArray>>;
using ReadableColumnDate32 = ReadableColumnOf<cells::Days>;
using ReadableColumnDate64 = ReadableColumnOf<cells::Millis>;

// timestamp of any unit: seconds = value / divisor, truncated toward zero.
class ReadableColumnTimestamp final : public ReadableColumnTM {
 public:
  ReadableColumnTimestamp(std::shared_ptr<arrow::Table> table, int32_t column, int64_t divisor)
      : divisor(divisor), cursor(std::move(table), column) {}

  int getTimestamp(int64_t row, double* seconds, DateRecord** record) override {
    *record = &this->record;
    if (!cursor.seek(row, last_error)) return 0;
    return answerTimestamp(cursor.array->Value(row) / divisor, seconds);
  }

  int64_t divisor;
  ChunkCursor<arrow::TimestampArray> cursor;
};

// decimal128: getDouble scales by the column's scale; getInt hands out the
// unscaled integer when it fits int64.
class ReadableColumnDecimal128 final : public ReadableColumn {
 public:
  ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int32_t column, int32_t scale)
      : cursor(std::move(table), column), scale(scale) {}

  int getDouble(int64_t row, double* out) override;
  int getInt(int64_t row, int64_t* out) override;

  ChunkCursor<arrow::Decimal128Array> cursor;
  int32_t scale;
};

}  // namespace colvane
