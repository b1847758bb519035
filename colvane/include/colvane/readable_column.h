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

// Seconds since 1970 of a moment counted in units of 1/divisor second: the
// second it lies in. The divisors of the four timestamp units are constants
// here, since a division by a variable costs a 64-bit divide on every cell.
inline int64_t secondsOfUnits(int64_t value, int64_t divisor) {
  switch (divisor) {
    case 1: return value;
    case 1000: return floorDivide(value, 1000);
    case 1000000: return floorDivide(value, 1000000);
    case 1000000000: return floorDivide(value, 1000000000);
    default: return floorDivide(value, divisor);
  }
}

// What the cells of a CellSpan hold, and so how its `values` are read.
enum class SpanCells : int32_t {
  kNone = 0,  // the reader hands out no spans: decimal128, null, and the base class
  // values: the integers, int8_t to uint64_t
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64,
  // values: float, double
  kFloat,
  kDouble,
  // values: the value bitmap; cell k is bit bit_offset + k, as in validity
  kBool,
  // values: the offsets into bytes, int32_t (utf8) or int64_t (large_utf8), of
  // cells 0 to length; cell k is bytes[offsets[k]] to bytes[offsets[k + 1]]
  kUtf8,
  kLargeUtf8,
  // values: int64_t, in units of 1/divisor second since 1970 (date64: milliseconds)
  kTimestamp,
  kDate64,
  // values: int32_t days since 1970-01-01
  kDate32,
};

// A run of consecutive rows of one column that lie in one chunk, as pointers
// into that chunk's Arrow buffers, so that a caller reads the run in a loop of
// its own, with no call per row. Handed out by ReadableColumn::getSpan. Cell k
// (0 <= k < length) is the table row first_row + k.
//
// A cell holds a value when valid(k); the value of a cell that does not is
// whatever the buffer holds and means nothing. For a valid cell, the accessors
// answer what the reader's getter answers for that row:
//   intAt     getInt     (the integer kinds)
//   doubleAt  getDouble  (kFloat, kDouble)
//   boolAt    getBool    (kBool)
//   textAt    getString  (kUtf8, kLargeUtf8); except that a large_utf8 text of
//             more than INT_MAX bytes, which getString refuses with a text, is
//             handed out whole
//   timestampAt  getTimestamp (kTimestamp, kDate64, kDate32)
// Each accessor answers only the kinds listed with it. intAt, doubleAt, textAt
// and timestampAt test `cells` on every call (intAt by an eight-way switch); a
// loop that tests it once per run reads `values` itself, as SpanCells says.
struct CellSpan {
  SpanCells cells = SpanCells::kNone;
  int64_t first_row = 0;  // the table row of cell 0
  int64_t length = 0;     // the number of cells, at least 1 in a span handed out
  const void* values = nullptr;    // cell 0's entry, see SpanCells
  const uint8_t* bytes = nullptr;  // kUtf8, kLargeUtf8: the bytes the offsets index
  // The validity bitmap: cell k holds a value when bit bit_offset + k is set.
  // Null when the chunk has no null or only nulls: no_nulls tells which.
  const uint8_t* validity = nullptr;
  // The bit of cell 0 in validity, and in values for kBool: Arrow gives both
  // bitmaps of a chunk one offset.
  int64_t bit_offset = 0;
  bool no_nulls = false;  // without validity: every cell holds a value (true) or none does (false)
  int64_t divisor = 1;    // kTimestamp, kDate64: units per second

  [[gnu::always_inline]] bool valid(int64_t k) const {
    return validity ? arrow::bit_util::GetBit(validity, bit_offset + k) : no_nulls;
  }

  [[gnu::always_inline]] int64_t intAt(int64_t k) const {
    switch (cells) {
      case SpanCells::kInt8: return static_cast<const int8_t*>(values)[k];
      case SpanCells::kInt16: return static_cast<const int16_t*>(values)[k];
      case SpanCells::kInt32: return static_cast<const int32_t*>(values)[k];
      case SpanCells::kInt64: return static_cast<const int64_t*>(values)[k];
      case SpanCells::kUInt8: return static_cast<const uint8_t*>(values)[k];
      case SpanCells::kUInt16: return static_cast<const uint16_t*>(values)[k];
      case SpanCells::kUInt32: return static_cast<const uint32_t*>(values)[k];
      case SpanCells::kUInt64: return static_cast<int64_t>(static_cast<const uint64_t*>(values)[k]);
      default: return 0;
    }
  }

  [[gnu::always_inline]] double doubleAt(int64_t k) const {
    return cells == SpanCells::kFloat ? static_cast<double>(static_cast<const float*>(values)[k])
                                      : static_cast<const double*>(values)[k];
  }

  [[gnu::always_inline]] bool boolAt(int64_t k) const {
    return arrow::bit_util::GetBit(static_cast<const uint8_t*>(values), bit_offset + k);
  }

  [[gnu::always_inline]] std::string_view textAt(int64_t k) const {
    if (cells == SpanCells::kUtf8) return textOf(static_cast<const int32_t*>(values), k);
    return textOf(static_cast<const int64_t*>(values), k);
  }

  // Seconds since 1970 of a date or timestamp cell (the second the moment
  // lies in), whether or not a DateRecord can hold it.
  [[gnu::always_inline]] int64_t secondsAt(int64_t k) const {
    return cells == SpanCells::kDate32 ? int64_t{static_cast<const int32_t*>(values)[k]} * 86400
                                       : secondsOfUnits(static_cast<const int64_t*>(values)[k], divisor);
  }

  // Seconds since 1970 (the second the moment lies in) and, when record is not
  // null, its calendar fields (but tm_isdst, not touched), as getTimestamp
  // hands them out; false, nothing written, for a moment getTimestamp refuses
  // (its text "Timestamp is out of the supported range" is stored only by
  // getTimestamp of that row).
  [[gnu::always_inline]] bool timestampAt(int64_t k, double* seconds, DateRecord* record) const {
    const int64_t s = secondsAt(k);
    if (!epochHasDateRecord(s)) [[unlikely]]
      return false;
    *seconds = static_cast<double>(s);
    if (record) epochToDateRecord(s, record);
    return true;
  }

 private:
  template <class Offset>
  std::string_view textOf(const Offset* offsets, int64_t k) const {
    return std::string_view(reinterpret_cast<const char*>(bytes) + offsets[k],
                            static_cast<size_t>(offsets[k + 1] - offsets[k]));
  }
};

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

  // The buffers of a span starting at cell i (but its bit offset, the array's).
  void describe(int64_t i, CellSpan* span) const {
    span->bytes = data;
    if constexpr (std::is_same_v<ArrayT, arrow::BooleanArray>) {
      span->values = values;
    } else if constexpr (requires(const ArrayT& a) { a.raw_value_offsets(); }) {
      span->values = static_cast<const typename ArrayT::offset_type*>(values) + i;
    } else {
      span->values = static_cast<const typename ArrayT::value_type*>(values) + i;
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
  // The cells of the current chunk that answer() reads inline: all of them, or
  // none in a chunk of nulls only, whose rows all answer 0 out of line. So the
  // per-row test is the bitmap alone.
  int64_t open_length = 0;
  // The current chunk's validity bitmap, kept here so that the per-row test
  // needs no walk through the array object; null when the chunk has no nulls,
  // or only nulls.
  const uint8_t* validity = nullptr;
  int64_t validity_offset = 0;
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
    if (static_cast<uint64_t>(i) < static_cast<uint64_t>(open_length)) [[likely]] {
      const uint8_t* const bits = validity;
      if (bits == nullptr || arrow::bit_util::GetBit(bits, i + validity_offset)) return read(buffers.at(i));
      return 0;
    }
    return answerFromOtherChunk(i, error, read);
  }

  // The run from row to the end of its chunk in *span (but for `cells` and
  // `divisor`), moving as answer() moves; its length, or 0 with *span untouched
  // where answer() finds no cell (past the end; before the current chunk,
  // with the same text).
  int64_t span(int64_t row, std::string& error, CellSpan* out) {
    int64_t i = row - chunk_start;
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(chunk_length)) {
      i = moveTo(i, error);
      if (i < 0) return 0;
    }
    out->first_row = row;
    out->length = chunk_length - i;
    out->validity = validity;
    out->bit_offset = validity_offset + i;
    out->no_nulls = validity == nullptr && open_length != 0;
    buffers.describe(i, out);
    return out->length;
  }

 private:
  template <class Read>
  [[gnu::noinline]] int answerFromOtherChunk(int64_t i, std::string& error, Read read) {
    i = moveTo(i, error);
    if (i < 0 || i >= open_length || (validity && !arrow::bit_util::GetBit(validity, i + validity_offset))) return 0;
    return read(buffers.at(i));
  }

  // The index of chunk-relative row i after moving forward to its chunk, or -1.
  int64_t moveTo(int64_t i, std::string& error) {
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
        open_length = 0;
        return -1;
      }
    }
    return i;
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
    // Arrow's own rule: without a bitmap a chunk is all null when its null
    // count says so. A bitmap of a chunk without nulls, or with nulls only,
    // tells nothing the count does not (the count is the bitmap's, counted
    // once here when Arrow does not know it yet).
    const int64_t nulls = array->null_count();
    const bool all_null = chunk_length != 0 && nulls == chunk_length;
    validity = nulls == 0 || all_null ? nullptr : array->null_bitmap_data();
    validity_offset = array->offset();
    open_length = all_null ? 0 : chunk_length;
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

  // The cells this reader's spans hold; kNone: it hands out none, and its
  // cells are read through the getters only.
  virtual SpanCells spanCells() const;
  // The longest run of rows from `row` on that lie in one chunk: all the rows
  // from `row` to the end of row's chunk, in *span (see CellSpan); answers the
  // run's length, at least 1. Null cells are part of a run. The pointers stay
  // valid as long as the reader lives, also after it has moved on.
  //
  // The reader moves as a getter of `row` moves it: rows of the run and of
  // later chunks can still be read, by spans or getters, in ascending order;
  // rows before row's chunk no longer. Where a getter of `row` finds no cell,
  // getSpan answers 0 and leaves *span as it was: past the end, without a
  // text; before the current chunk (or negative), with the getters' text. A
  // reader without spans answers 0 for every row, without a text.
  virtual int64_t getSpan(int64_t row, CellSpan* span);

 protected:
  std::string last_error;
};

// Base of the calendar readers: turns seconds since 1970 into a DateRecord.
class ReadableColumnTM : public ReadableColumn {
 protected:
  // The getTimestamp answer for a cell holding the given instant; 0, with a
  // text, for an instant whose year a DateRecord cannot hold.
  int answerTimestamp(int64_t seconds, double* out);

  DateRecord record{};
};

// How the cells of one Arrow type are read. Each describes the array class, the
// reader's base, the one conversion its getter hands out and what its spans
// hold; ReadableColumnOf answers exactly the getters for which a conversion exists.
namespace cells {

template <class ArrowType>
constexpr SpanCells kIntegerSpan = std::is_same_v<ArrowType, arrow::Int8Type>     ? SpanCells::kInt8
                                   : std::is_same_v<ArrowType, arrow::Int16Type>  ? SpanCells::kInt16
                                   : std::is_same_v<ArrowType, arrow::Int32Type>  ? SpanCells::kInt32
                                   : std::is_same_v<ArrowType, arrow::Int64Type>  ? SpanCells::kInt64
                                   : std::is_same_v<ArrowType, arrow::UInt8Type>  ? SpanCells::kUInt8
                                   : std::is_same_v<ArrowType, arrow::UInt16Type> ? SpanCells::kUInt16
                                   : std::is_same_v<ArrowType, arrow::UInt32Type> ? SpanCells::kUInt32
                                   : std::is_same_v<ArrowType, arrow::UInt64Type> ? SpanCells::kUInt64
                                                                                  : SpanCells::kNone;

// getInt: the value widened to int64; uint64 keeps its 64 bits.
template <class ArrowType>
struct Integer {
  using Array = arrow::NumericArray<ArrowType>;
  using Base = ReadableColumn;
  static constexpr SpanCells kSpan = kIntegerSpan<ArrowType>;
  static int64_t toInt(typename ArrowType::c_type v) { return static_cast<int64_t>(v); }
};

template <class ArrowType>
struct Real {
  using Array = arrow::NumericArray<ArrowType>;
  using Base = ReadableColumn;
  static constexpr SpanCells kSpan = std::is_same_v<ArrowType, arrow::FloatType> ? SpanCells::kFloat
                                                                                 : SpanCells::kDouble;
  static double toDouble(typename ArrowType::c_type v) { return static_cast<double>(v); }
};

struct Boolean {
  using Array = arrow::BooleanArray;
  using Base = ReadableColumn;
  static constexpr SpanCells kSpan = SpanCells::kBool;
  static bool toBool(bool v) { return v; }
};

template <class ArrayT>
struct Text {
  using Array = ArrayT;
  using Base = ReadableColumn;
  static constexpr SpanCells kSpan =
      std::is_same_v<ArrayT, arrow::StringArray> ? SpanCells::kUtf8 : SpanCells::kLargeUtf8;
  static std::string_view toText(std::string_view v) { return v; }
};

// date32: days since 1970-01-01.
struct Days {
  using Array = arrow::Date32Array;
  using Base = ReadableColumnTM;
  static constexpr SpanCells kSpan = SpanCells::kDate32;
  static int64_t toSeconds(int32_t days) { return int64_t{days} * 86400; }
};

// date64: milliseconds since 1970-01-01; the second they lie in.
struct Millis {
  using Array = arrow::Date64Array;
  using Base = ReadableColumnTM;
  static constexpr SpanCells kSpan = SpanCells::kDate64;
  static constexpr int64_t kDivisor = 1000;
  static int64_t toSeconds(int64_t millis) { return floorDivide(millis, kDivisor); }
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

  SpanCells spanCells() const override { return Cells::kSpan; }

  int64_t getSpan(int64_t row, CellSpan* span) override {
    const int64_t n = cursor.span(row, this->last_error, span);
    if (n != 0) {
      span->cells = Cells::kSpan;
      if constexpr (requires { Cells::kDivisor; }) span->divisor = Cells::kDivisor;
    }
    return n;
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
    return cursor.answer(row, last_error, [this, seconds](int64_t value) {
      return answerTimestamp(secondsOfUnits(value, divisor), seconds);
    });
  }

  SpanCells spanCells() const override { return SpanCells::kTimestamp; }

  int64_t getSpan(int64_t row, CellSpan* span) override {
    const int64_t n = cursor.span(row, last_error, span);
    if (n != 0) {
      span->cells = SpanCells::kTimestamp;
      span->divisor = divisor;
    }
    return n;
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
