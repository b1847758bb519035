#pragma once

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/util/bit_util.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "colvane/date_record.h"

namespace colvane {

// floor(value / divisor) for a divisor above 0: the second a moment lies in,
// also before 1970, where a division truncated toward zero would give the
// second after it. Exact for every int64, INT64_MIN included.
constexpr int64_t floorDivide(int64_t value, int64_t divisor) {
  const int64_t sign = value >> 63;  // -1 below 0, else 0; flips value to -value - 1 and back
  return ((value ^ sign) / divisor) ^ sign;
}

// The current chunk's buffers, taken once per chunk, so that reading a cell is a
// load from the buffer itself rather than a walk through the array object first.
// at(i) answers what the array's own accessor answers for cell i.
template <class ArrayT>
struct CellBuffers {
  const void* values = nullptr;  // the values, the bits of booleans, or the offsets of texts
  const uint8_t* data = nullptr;  // the bytes of texts
  int64_t bit_offset = 0;         // the first bit of booleans

  void take(const ArrayT& a) {
    if constexpr (std::is_same_v<ArrayT, arrow::BooleanArray>) {
      values = a.data()->template GetValues<uint8_t>(1, 0);
      bit_offset = a.offset();
    } else if constexpr (requires { a.raw_value_offsets(); }) {
      values = a.raw_value_offsets();
      data = a.raw_data();
    } else {
      values = a.raw_values();
    }
  }

  auto at(int64_t i) const {
    if constexpr (std::is_same_v<ArrayT, arrow::BooleanArray>) {
      return arrow::bit_util::GetBit(static_cast<const uint8_t*>(values), i + bit_offset);
    } else if constexpr (requires(const ArrayT& a) { a.raw_value_offsets(); }) {
      const auto* offsets = static_cast<const typename ArrayT::offset_type*>(values);
      return std::string_view(reinterpret_cast<const char*>(data) + offsets[i],
                              static_cast<size_t>(offsets[i + 1] - offsets[i]));
    } else if constexpr (std::is_same_v<ArrayT, arrow::Decimal128Array>) {
      return static_cast<const uint8_t*>(values) + i * arrow::Decimal128Type::kByteWidth;
    } else {
      return static_cast<const typename ArrayT::value_type*>(values)[i];
    }
  }
};

// Read position inside one column of a table. Moves forward only, so reading a
// column in ascending row order costs constant time per row.
template <class ArrayT>
struct ChunkCursor {
  using Array = ArrayT;

  std::shared_ptr<arrow::Table> table;  // keeps the buffers alive while the reader lives
  int32_t column = 0;
  int32_t chunk = 0;
  std::shared_ptr<ArrayT> array;  // the current chunk
  int64_t chunk_length = 0;       // 0: no current chunk, every read answers 0
  int64_t chunk_start = 0;        // table rows before the current chunk
  // The current chunk's validity bitmap, kept here so that the per-row test
  // needs no walk through the array object; without a bitmap every cell is
  // valid unless the chunk is all null.
  const uint8_t* validity = nullptr;
  int64_t validity_offset = 0;
  bool valid_without_bitmap = false;
  CellBuffers<ArrayT> buffers;

  // A missing table, a column index out of range, a column without chunks or a
  // column of another Arrow type than ArrayT leaves the cursor without a chunk.
  // Empty chunks are skipped, here and in answer: pyarrow makes them routinely
  // (concatenation, filters, slices) and the rows after them must stay readable.
  ChunkCursor(std::shared_ptr<arrow::Table> t, int32_t c) : table(std::move(t)), column(c) {
    if (load(0)) {
      while (chunk_length == 0 && load(chunk + 1)) {
      }
    }
  }

  // read(cell) for the cell of the table row (what CellBuffers::at answers), or
  // 0 when the cell holds no value (null, or past the end; once past the end
  // every row answers so). A row before the current chunk (read backwards
  // across a chunk boundary, or negative) cannot be reached by a forward-only
  // cursor: 0 with a text in error, instead of reading outside the array. The
  // common case stays inline and frameless; a change of chunk is a tail call
  // (read, kept to two words, travels in registers).
  template <class Read>
  int answer(int64_t row, std::string& error, Read read) {
    const int64_t i = row - chunk_start;
    if (static_cast<uint64_t>(i) < static_cast<uint64_t>(chunk_length)) [[likely]]
      return holdsValue(i) ? read(buffers.at(i)) : 0;
    return answerFromOtherChunk(i, error, read);
  }

 private:
  template <class Read>
  [[gnu::noinline]] int answerFromOtherChunk(int64_t i, std::string& error, Read read) {
    i = locateInOtherChunk(i, error);
    return i < 0 ? 0 : read(buffers.at(i));
  }

  bool holdsValue(int64_t i) const {
    return validity ? arrow::bit_util::GetBit(validity, i + validity_offset) : valid_without_bitmap;
  }

  // The index of chunk-relative row i after moving forward to its chunk, or -1.
  int64_t locateInOtherChunk(int64_t i, std::string& error) {
    if (chunk_length == 0) return -1;  // past the end, or no chunk at all: nothing to tell
    if (i < 0) {
      error = "Row " + std::to_string(i + chunk_start) +
              " lies before the reader's current chunk; rows must be read in ascending order";
      return -1;
    }
    while (i >= chunk_length) {
      chunk_start += chunk_length;
      i -= chunk_length;
      if (!load(chunk + 1)) {
        chunk_length = 0;
        return -1;
      }
    }
    return holdsValue(i) ? i : -1;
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
    validity = array->null_bitmap_data();
    validity_offset = array->offset();
    valid_without_bitmap = !validity && array->null_count() != chunk_length;
    buffers.take(*array);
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
  // The getTimestamp answer for a cell holding the given instant; 0, with a
  // text, for an instant whose year a DateRecord cannot hold.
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
  static int64_t toInt(typename ArrowType::c_type v) { return static_cast<int64_t>(v); }
};

template <class ArrowType>
struct Real {
  using Array = arrow::NumericArray<ArrowType>;
  using Base = ReadableColumn;
  static double toDouble(typename ArrowType::c_type v) { return static_cast<double>(v); }
};

struct Boolean {
  using Array = arrow::BooleanArray;
  using Base = ReadableColumn;
  static bool toBool(bool v) { return v; }
};

template <class ArrayT>
struct Text {
  using Array = ArrayT;
  using Base = ReadableColumn;
  static std::string_view toText(std::string_view v) { return v; }
};

// date32: days since 1970-01-01.
struct Days {
  using Array = arrow::Date32Array;
  using Base = ReadableColumnTM;
  static int64_t toSeconds(int32_t days) { return int64_t{days} * 86400; }
};

// date64: milliseconds since 1970-01-01; the second they lie in.
struct Millis {
  using Array = arrow::Date64Array;
  using Base = ReadableColumnTM;
  static int64_t toSeconds(int64_t millis) { return floorDivide(millis, 1000); }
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
    if constexpr (requires { Cells::toSeconds(cursor.buffers.at(0)); }) {
      *record = &this->record;
      return cursor.answer(row, this->last_error,
                           [this, seconds](auto cell) { return this->answerTimestamp(Cells::toSeconds(cell), seconds); });
    } else {
      return ReadableColumn::getTimestamp(row, seconds, record);
    }
  }

  int getString(int64_t row, const char** bytes) override {
    if constexpr (requires { Cells::toText(cursor.buffers.at(0)); }) {
      return cursor.answer(row, this->last_error, [this, bytes](auto cell) {
        const std::string_view text = Cells::toText(cell);
        // The length is handed out as an int; a large_utf8 cell may not fit it
        // (a utf8 cell always does).
        if constexpr (sizeof(typename Array::offset_type) > sizeof(int)) {
          if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) [[unlikely]]
            return refuseLongText();
        }
        *bytes = text.data();
        return static_cast<int>(text.size());
      });
    } else {
      return ReadableColumn::getString(row, bytes);
    }
  }

  int getDouble(int64_t row, double* out) override {
    if constexpr (requires { Cells::toDouble(cursor.buffers.at(0)); }) {
      return cursor.answer(row, this->last_error, [out](auto cell) {
        *out = Cells::toDouble(cell);
        return 1;
      });
    } else {
      return ReadableColumn::getDouble(row, out);
    }
  }

  int getBool(int64_t row, bool* out) override {
    if constexpr (requires { Cells::toBool(cursor.buffers.at(0)); }) {
      return cursor.answer(row, this->last_error, [out](auto cell) {
        *out = Cells::toBool(cell);
        return 1;
      });
    } else {
      return ReadableColumn::getBool(row, out);
    }
  }

  int getInt(int64_t row, int64_t* out) override {
    if constexpr (requires { Cells::toInt(cursor.buffers.at(0)); }) {
      return cursor.answer(row, this->last_error, [out](auto cell) {
        *out = Cells::toInt(cell);
        return 1;
      });
    } else {
      return ReadableColumn::getInt(row, out);
    }
  }

  ChunkCursor<Array> cursor;

 private:
  [[gnu::noinline]] int refuseLongText() {
    this->last_error = "String is longer than " + std::to_string(std::numeric_limits<int>::max()) + " bytes";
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

// timestamp of any unit: seconds = floor(value / divisor), the second the moment lies in.
class ReadableColumnTimestamp final : public ReadableColumnTM {
 public:
  ReadableColumnTimestamp(std::shared_ptr<arrow::Table> table, int32_t column, int64_t divisor)
      : divisor(divisor), cursor(std::move(table), column) {}

  int getTimestamp(int64_t row, double* seconds, DateRecord** record) override {
    *record = &this->record;
    return cursor.answer(row, last_error,
                         [this, seconds](int64_t value) { return answerTimestamp(toSeconds(value), seconds); });
  }

  int64_t divisor;
  ChunkCursor<arrow::TimestampArray> cursor;

 private:
  // The divisors of the four units as constants: a division by a constant is a
  // multiplication, one by a variable costs a 64-bit divide on every row.
  int64_t toSeconds(int64_t value) const {
    switch (divisor) {
      case 1: return value;
      case 1000: return floorDivide(value, 1000);
      case 1000000: return floorDivide(value, 1000000);
      case 1000000000: return floorDivide(value, 1000000000);
      default: return floorDivide(value, divisor);
    }
  }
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
