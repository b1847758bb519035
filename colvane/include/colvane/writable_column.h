#pragma once

#include <arrow/builder.h>
#include <arrow/type.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "colvane/column_types.h"
#include "colvane/date_record.h"

namespace colvane {

class ArrowTable;

// Base of all writers: one column of a table being built, taking values row by
// row in strictly ascending rows and filling the rows skipped in between. Appends
// answer 1, or 0 with the reason in errorMessage(); nothing throws.
class WritableColumn {
 public:
  WritableColumn(const WritableColumn&) = delete;
  WritableColumn& operator=(const WritableColumn&) = delete;
  virtual ~WritableColumn();

  // Fills the rows after lastRow() and before row, and makes row the last row.
  virtual int advance(int row) = 0;
  virtual int appendTimestamp(int row, const DateRecord* record);
  virtual int appendString(int row, const std::string& text);
  virtual int appendDouble(int row, double x);
  virtual int appendBool(int row, bool b);
  virtual int appendInt(int row, int32_t i);
  virtual std::string errorMessage() const;
  virtual int lastRow() const;
  // The builder that ArrowTable::finish turns into the column's array.
  virtual arrow::ArrayBuilder& arrayBuilder() = 0;
  // Room for `rows` more values, and in a text column `text_bytes` more
  // bytes of text, so that appends up to that much do not grow the buffers.
  // Changes no content. Answers 1, or 0 with the builder's message when the
  // room cannot be had.
  virtual int reserve(int64_t rows, int64_t text_bytes);

 protected:
  WritableColumn(std::string name, int32_t position, ColumnTypeCode type_code);

  // Refuses a row that is not above last_row: filling would need a negative
  // number of rows, and last_row must never move back. Answers 0.
  int refuseRow(int row);
  int fail(const arrow::Status& status);

  int32_t last_row = -1;
  ColumnTypeCode type_code;
  int32_t position;
  std::string name;
  std::string last_error;

  friend class ArrowTable;
};

// Arrow's string builder, which also takes a run of valid texts straight
// into its buffers: one offset and the bytes per text, the validity of the
// whole run at once.
class TextBuilder : public arrow::StringBuilder {
 public:
  using arrow::StringBuilder::StringBuilder;

  // Texts are mostly short: those of 4 to 16 bytes are copied in two
  // overlapping words (within the text, never past it), without a call.
  static void copyText(uint8_t* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n != 0) {
      std::memcpy(to, from, n);
    }
  }

  // Room for `count` more texts and `bytes` more bytes must be reserved.
  // Stops before a text that does not fit the room left (or the offsets'
  // range) and answers how many it wrote.
  template <class TextAt>
  int unsafeAppendRun(int count, TextAt text_at) {
    const int64_t start = value_data_builder_.length();
    const int64_t room = std::min(value_data_capacity(), memory_limit()) - start;
    int32_t* offsets = offsets_builder_.mutable_data() + offsets_builder_.length();
    uint8_t* data = value_data_builder_.mutable_data() + start;
    int64_t used = 0;
    int written = 0;
    for (; written < count; ++written) {
      const std::string_view text = text_at(written);
      const auto size = static_cast<int64_t>(text.size());
      if (size > room - used) [[unlikely]]
        break;
      offsets[written] = static_cast<int32_t>(start + used);
      copyText(data + used, text.data(), text.size());
      used += size;
    }
    offsets_builder_.UnsafeAdvance(written);
    value_data_builder_.UnsafeAdvance(used);
    UnsafeSetNotNull(written);
    return written;
  }
};

// How the values of one output type reach its builder. Each names the builder,
// the value one cell holds, the type code, and the conversion of every append
// the type takes; WritableColumnOf implements exactly those appends.
namespace cells {

struct DoubleOut {
  using Builder = arrow::DoubleBuilder;
  using Value = double;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kDouble;
  static double fromDouble(double x) { return x; }
  static double convertValue(double x) { return fromDouble(x); }
};

struct IntOut {
  using Builder = arrow::Int32Builder;
  using Value = int32_t;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kInt;
  static int32_t fromInt(int32_t i) { return i; }
  static int32_t convertValue(int32_t i) { return fromInt(i); }
};

struct BoolOut {
  using Builder = arrow::BooleanBuilder;
  using Value = bool;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kBool;
  static bool fromBool(bool b) { return b; }
};

struct StringOut {
  using Builder = TextBuilder;
  using Value = std::string;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kString;
  // The builder checks the size itself and refuses a text it cannot hold.
  static std::string_view fromString(const std::string& text) { return text; }
};

// timestamp in the writer's unit (always MILLI): dateRecordToEpoch(record, factor).
struct TimestampOut {
  using Builder = arrow::TimestampBuilder;
  using Value = int64_t;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kTimestamp;
  static constexpr bool kTimeUnit = true;
};

// date64: milliseconds since 1970, from a record or from seconds.
struct Date64Out {
  using Builder = arrow::Date64Builder;
  using Value = int64_t;
  static constexpr ColumnTypeCode kTypeCode = type_codes::kDate64;
  static constexpr bool kTimeUnit = false;
  // Seconds rounded to the nearest second, halves away from zero. Seconds whose
  // milliseconds do not fit int64 (and NaN) have no value: llround and the
  // product would be undefined for them.
  static std::optional<int64_t> fromDouble(double x) {
    if (!(std::fabs(x) < 9.2e15)) return std::nullopt;
    return std::llround(x) * 1000;
  }
};

// The outputs that take calendar records; those with a time unit of their own are timestamps.
template <class Out>
concept Calendar = requires { Out::kTimeUnit; };

template <class Out>
constexpr bool hasTimeUnit() {
  if constexpr (Calendar<Out>) {
    return Out::kTimeUnit;
  } else {
    return false;
  }
}

}  // namespace cells

struct NoField {};
// A field that only some writers have; the others carry an empty placeholder.
template <bool kPresent, class T>
using FieldIf = std::conditional_t<kPresent, T, NoField>;

// The writer of one output type; kWithDefault fills skipped rows with a default
// value instead of nulls. The classes with and without a default are siblings.
template <class Out, bool kWithDefault>
class WritableColumnOf final : public WritableColumn {
  using Builder = typename Out::Builder;
  using Value = typename Out::Value;
  static constexpr bool kTimestamp = cells::hasTimeUnit<Out>();
  // Room for this many values at construction: tables of up to that many rows
  // need no growth of the value buffers.
  static constexpr int64_t kReserved = 131072;

 public:
  // What the constructors take after name and position: the default (a record
  // for a timestamp), then for timestamps the time unit.
  using DefaultArg = std::conditional_t<kTimestamp, DateRecord, Value>;
  static constexpr bool kTakesTimeUnit = kTimestamp;

  WritableColumnOf(std::string name, int32_t position)
    requires(!kWithDefault && !kTimestamp)
      : WritableColumn(std::move(name), position, Out::kTypeCode),
        builder(std::make_shared<Builder>()) {
    (void)builder->Reserve(kReserved);
  }

  WritableColumnOf(std::string name, int32_t position, Value default_value)
    requires(kWithDefault && !kTimestamp)
      : WritableColumn(std::move(name), position, Out::kTypeCode),
        builder(std::make_shared<Builder>()),
        default_value(std::move(default_value)) {
    (void)builder->Reserve(kReserved);
  }

  WritableColumnOf(std::string name, int32_t position, arrow::TimeUnit::type unit)
    requires(!kWithDefault && kTimestamp)
      : WritableColumn(std::move(name), position, Out::kTypeCode),
        factor(TimeUnitFactors[unit]),
        timestamp_type(std::make_shared<arrow::TimestampType>(unit)),
        builder(std::make_shared<Builder>(timestamp_type, arrow::default_memory_pool())) {
    (void)builder->Reserve(kReserved);
  }

  // A default record that cannot be converted leaves default_epoch empty: the
  // writer then refuses to fill skipped rows rather than fill them with a wrong instant.
  WritableColumnOf(std::string name, int32_t position, const DateRecord& default_record,
                   arrow::TimeUnit::type unit)
    requires(kWithDefault && kTimestamp)
      : WritableColumn(std::move(name), position, Out::kTypeCode),
        factor(TimeUnitFactors[unit]),
        timestamp_type(std::make_shared<arrow::TimestampType>(unit)),
        builder(std::make_shared<Builder>(timestamp_type, arrow::default_memory_pool())) {
    int64_t epoch = 0;
    if (dateRecordToEpoch(default_record, factor, &epoch)) default_epoch = epoch;
    (void)builder->Reserve(kReserved);
  }

  int advance(int row) override {
    if (row <= last_row) [[unlikely]]
      return refuseRow(row);
    const int64_t skipped = int64_t{row} - last_row - 1;
    if (skipped != 0) {
      const arrow::Status status = fill(skipped);
      if (!status.ok()) return fail(status);
    }
    last_row = row;
    return 1;
  }

  // A value that has no cell of this type (an instant beyond int64 milliseconds,
  // NaN seconds) is refused before any fill: nothing is written, last_row stays.
  int appendTimestamp(int row, const DateRecord* record) override {
    if constexpr (cells::Calendar<Out>) {
      int64_t epoch = 0;
      if (!dateRecordToEpoch(*record, unitFactor(), &epoch)) [[unlikely]]
        return refuseValue("Date record is out of the supported range");
      return put(row, epoch);
    } else {
      return WritableColumn::appendTimestamp(row, record);
    }
  }

  int appendString(int row, const std::string& text) override {
    if constexpr (requires { Out::fromString(text); }) {
      return put(row, Out::fromString(text));
    } else {
      return WritableColumn::appendString(row, text);
    }
  }

  // appendString of a text held elsewhere than in a std::string; text
  // columns only, reached through the class itself.
  int appendText(int row, std::string_view text)
    requires(std::is_same_v<Out, cells::StringOut>)
  {
    return put(row, text);
  }

  // `count` texts at the rows from `row` on, the i-th being text_at(i), as
  // that many appendText calls would write them; `bytes`, their size in all,
  // is reserved first (a wrong figure costs speed, never memory). Answers 1,
  // or 0 with the builder's message, the rows written before it kept.
  template <class TextAt>
  int appendTexts(int row, int count, int64_t bytes, TextAt text_at)
    requires(std::is_same_v<Out, cells::StringOut>)
  {
    if (count <= 0) return 1;
    if (row <= last_row) [[unlikely]]
      return refuseRow(row);
    if (int64_t{row} + count - 1 > std::numeric_limits<int32_t>::max()) [[unlikely]]
      return fail(arrow::Status::Invalid("Rows beyond the last row a column can hold"));
    if (!reserve(int64_t{row} - last_row - 1 + count, bytes)) return 0;
    if (!advance(row)) return 0;
    last_row = row - 1;  // advance made `row` the last row; it is written below
    // As many as fit the room taken, straight into the buffers; the rest
    // (a figure too small) one by one, growing them.
    int i = 0;
    if (builder->arrow::ArrayBuilder::length() + count <= builder->capacity()) {
      i = builder->unsafeAppendRun(count, text_at);
      last_row = row + i - 1;
    }
    const int64_t room = std::min(builder->value_data_capacity(), Builder::memory_limit());
    for (; i < count; ++i) {
      const std::string_view text = text_at(i);
      if (static_cast<int64_t>(text.size()) <= room - builder->value_data_length() &&
          builder->arrow::ArrayBuilder::length() < builder->capacity()) [[likely]] {
        builder->UnsafeAppend(text);
      } else {
        const arrow::Status status = builder->Append(text);
        if (!status.ok()) return fail(status);
      }
      last_row = row + i;
    }
    return 1;
  }

  // `count` numbers at the rows from `row` on, the i-th being value_at(i),
  // as that many appends would write them, but with the validity of all set
  // at once; double and int32 columns only, reached through the class
  // itself. Answers 1, or 0 with the reason (nothing written then).
  template <class ValueAt>
  int appendValues(int row, int count, ValueAt value_at)
    requires(std::is_same_v<Out, cells::DoubleOut> || std::is_same_v<Out, cells::IntOut>)
  {
    if (count <= 0) return 1;
    if (row <= last_row) [[unlikely]]
      return refuseRow(row);
    if (int64_t{row} + count - 1 > std::numeric_limits<int32_t>::max()) [[unlikely]]
      return fail(arrow::Status::Invalid("Rows beyond the last row a column can hold"));
    if (!reserve(int64_t{row} - last_row - 1 + count, 0)) return 0;
    if (!advance(row)) return 0;
    constexpr int kRun = 512;
    Value run[kRun];
    for (int done = 0; done < count;) {
      const int n = std::min(kRun, count - done);
      for (int i = 0; i < n; ++i) run[i] = Out::convertValue(value_at(done + i));
      const arrow::Status status = builder->AppendValues(run, n);
      if (!status.ok()) [[unlikely]]
        return fail(status);
      done += n;
    }
    last_row = row + count - 1;
    return 1;
  }

  int appendDouble(int row, double x) override {
    if constexpr (requires { Out::fromDouble(x); }) {
      auto value = Out::fromDouble(x);
      if constexpr (requires { value.has_value(); }) {
        if (!value) [[unlikely]]
          return refuseValue("Seconds value is out of the supported range");
        return put(row, *value);
      } else {
        return put(row, value);
      }
    } else {
      return WritableColumn::appendDouble(row, x);
    }
  }

  int appendBool(int row, bool b) override {
    if constexpr (requires { Out::fromBool(b); }) {
      return put(row, Out::fromBool(b));
    } else {
      return WritableColumn::appendBool(row, b);
    }
  }

  int appendInt(int row, int32_t i) override {
    if constexpr (requires { Out::fromInt(i); }) {
      return put(row, Out::fromInt(i));
    } else {
      return WritableColumn::appendInt(row, i);
    }
  }

  arrow::ArrayBuilder& arrayBuilder() override { return *builder; }

  int reserve(int64_t rows, int64_t text_bytes) override {
    if constexpr (std::is_same_v<Out, cells::StringOut>) {
      const arrow::Status status = builder->ReserveData(text_bytes);
      if (!status.ok()) return fail(status);
    }
    return WritableColumn::reserve(rows, text_bytes);
  }

  [[no_unique_address]] FieldIf<kTimestamp, int64_t> factor;
  [[no_unique_address]] FieldIf<kTimestamp, std::shared_ptr<arrow::TimestampType>> timestamp_type;
  std::shared_ptr<Builder> builder;
  [[no_unique_address]] FieldIf<kWithDefault && !kTimestamp, Value> default_value;
  [[no_unique_address]] FieldIf<kWithDefault && kTimestamp, std::optional<int64_t>> default_epoch;

 private:
  // The next row of a fixed-width column with room left needs no fill and no
  // growth check; it stays inline and frameless, everything else is a tail call.
  // (ArrayBuilder::length is virtual for the union builders only; the qualified
  // call spares the dispatch.)
  template <class V>
  int put(int row, V value) {
    if (int64_t{row} == int64_t{last_row} + 1 && builder->arrow::ArrayBuilder::length() < builder->capacity()) [[likely]] {
      if constexpr (std::is_same_v<Out, cells::StringOut>) {
        // A text with room reserved for its bytes as well; never past what
        // the column's offsets can address, whatever the capacity.
        const int64_t room = std::min(builder->value_data_capacity(), Builder::memory_limit());
        if (static_cast<int64_t>(value.size()) <= room - builder->value_data_length()) {
          builder->UnsafeAppend(value);
          last_row = row;
          return 1;
        }
      } else {
        builder->UnsafeAppend(value);
        last_row = row;
        return 1;
      }
    }
    return putAfterFill(row, value);
  }

  template <class V>
  [[gnu::noinline]] int putAfterFill(int row, V value) {
    if (!advance(row)) return 0;
    const arrow::Status status = builder->Append(value);
    if (!status.ok()) [[unlikely]]
      return fail(status);
    return 1;
  }

  // Out of line: skipped rows are rare on the per-row path.
  [[gnu::noinline]] arrow::Status fill(int64_t rows) {
    if constexpr (!kWithDefault) {
      return builder->AppendNulls(rows);
    } else {
      const auto& value = defaultCell();
      if constexpr (kTimestamp) {
        if (!value) return arrow::Status::Invalid("Default date record is out of the supported range");
      }
      for (int64_t i = 0; i < rows; ++i) {
        if constexpr (kTimestamp) {
          ARROW_RETURN_NOT_OK(builder->Append(*value));
        } else {
          ARROW_RETURN_NOT_OK(builder->Append(value));
        }
      }
      return arrow::Status::OK();
    }
  }

  const auto& defaultCell() const {
    if constexpr (kTimestamp) {
      return default_epoch;
    } else {
      return default_value;
    }
  }

  int64_t unitFactor() const {
    if constexpr (kTimestamp) {
      return factor;
    } else {
      return 1000;
    }
  }

  [[gnu::noinline]] int refuseValue(const char* text) {
    last_error = text;
    return 0;
  }
};

using WritableColumnDouble = WritableColumnOf<cells::DoubleOut, false>;
using WritableColumnDoubleWD = WritableColumnOf<cells::DoubleOut, true>;
using WritableColumnInt = WritableColumnOf<cells::IntOut, false>;
using WritableColumnIntWD = WritableColumnOf<cells::IntOut, true>;
using WritableColumnBool = WritableColumnOf<cells::BoolOut, false>;
using WritableColumnBoolWD = WritableColumnOf<cells::BoolOut, true>;
using WritableColumnString = WritableColumnOf<cells::StringOut, false>;
using WritableColumnStringWD = WritableColumnOf<cells::StringOut, true>;
using WritableColumnTimestamp = WritableColumnOf<cells::TimestampOut, false>;
using WritableColumnTimestampWD = WritableColumnOf<cells::TimestampOut, true>;
using WritableColumnDate64 = WritableColumnOf<cells::Date64Out, false>;

}  // namespace colvane
