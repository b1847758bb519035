/*
 * Supplies the fallback behaviour of every column reader. Each typed getter on the base sets a
 * fixed refusal text in last_error and answers 0, so a subclass overrides only the getters its
 * cells can answer. Spans are off unless a subclass turns them on. Timestamp readers pass whole
 * seconds through answerTimestamp, which fills the reader's record only for an instant it can
 * hold. Decimal readers give the row to cursor.answer with a lambda that converts the cell's bytes
 * using Arrow's Decimal128.
 */
#include "colvane/readable_column.h"

#include <arrow/util/decimal.h>

namespace colvane {

ReadableColumn::~ReadableColumn() = default;

// The outputs are left untouched, and the text stays what errorMessage reports until another call
// replaces it.
int ReadableColumn::getTimestamp(int64_t, double*, DateRecord**) {
  last_error = "Column is not an timestamp column";
  return 0;
}

int ReadableColumn::getString(int64_t, const char**) {
  last_error = "Column is not an string column";
  return 0;
}

int ReadableColumn::getDouble(int64_t, double*) {
  last_error = "Column is not an double column";
  return 0;
}

int ReadableColumn::getBool(int64_t, bool*) {
  last_error = "Column is not a bool column";
  return 0;
}

int ReadableColumn::getInt(int64_t, int64_t*) {
  last_error = "Column is not an integer column";
  return 0;
}

std::string ReadableColumn::errorMessage() const { return last_error; }

// Without an override a reader offers no spans, and getSpan answers 0 without writing to the span
// it is given.
SpanCells ReadableColumn::spanCells() const { return SpanCells::kNone; }

int64_t ReadableColumn::getSpan(int64_t, CellSpan*) { return 0; }

// Answers 1 with out and record filled, or 0 with out untouched and the range text set.
int ReadableColumnTM::answerTimestamp(int64_t seconds, double* out) {
  // The record's year is an int32: an instant beyond its reach is refused
  // rather than handed out with a wrapped year.
  if (!epochHasDateRecord(seconds)) [[unlikely]] {
    last_error = "Timestamp is out of the supported range";
    return 0;
  }
  *out = static_cast<double>(seconds);
  epochToDateRecord(seconds, &record);
  return 1;
}

int ReadableColumnDecimal128::getDouble(int64_t row, double* out) {
  return cursor.answer(row, last_error, [this, out](const uint8_t* bytes) {
    *out = arrow::Decimal128(bytes).ToDouble(scale);
    return 1;
  });
}

int ReadableColumnDecimal128::getInt(int64_t row, int64_t* out) {
  return cursor.answer(row, last_error, [this, out](const uint8_t* bytes) {
    // ToInteger converts the unscaled value and ignores the scale: the same 12345 at scale 2
    // answers 12345 here. A value beyond int64 fails with Arrow's status.
    arrow::Result<int64_t> value = arrow::Decimal128(bytes).ToInteger<int64_t>();
    if (!value.ok()) {
      // Arrow's own message becomes the reader's text, the answer is 0 and *out keeps its old
      // value.
      last_error = value.status().message();
      return 0;
    }
    *out = *value;
    return 1;
  });
}

}  // namespace colvane
