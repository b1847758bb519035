/*
 * Supplies the shared parts of every column writer. Each typed append on the base sets a fixed
 * refusal text and answers 0, so a subclass overrides only the appends it takes. Errors are kept
 * as text in last_error: fail copies an Arrow status message into it, and refuseRow builds the
 * out-of-order message from last_row.
 */
#include "colvane/writable_column.h"

namespace colvane {

WritableColumn::WritableColumn(std::string name, int32_t position, ColumnTypeCode type_code)
    : type_code(type_code), position(position), name(std::move(name)) {}

WritableColumn::~WritableColumn() = default;

int WritableColumn::appendTimestamp(int, const DateRecord*) {
  last_error = "Column is not an timestamp column";
  return 0;
}

int WritableColumn::appendString(int, const std::string&) {
  last_error = "Column is not an string column";
  return 0;
}

int WritableColumn::appendDouble(int, double) {
  last_error = "Column is not an double column";
  return 0;
}

int WritableColumn::appendBool(int, bool) {
  last_error = "Column is not an bool column";
  return 0;
}

int WritableColumn::appendInt(int, int32_t) {
  last_error = "Column is not an integer column";
  return 0;
}

std::string WritableColumn::errorMessage() const { return last_error; }

// last_row is the highest row written so far; the writer tests read -1 before any append.
int WritableColumn::lastRow() const { return last_row; }

// Only the row count reaches the builder; the second argument is ignored here. A failed Reserve
// answers 0 with Arrow's message.
int WritableColumn::reserve(int64_t rows, int64_t) {
  const arrow::Status status = arrayBuilder().Reserve(rows);
  return status.ok() ? 1 : fail(status);
}

// With row 3 after last row 5, the text reads "Row 3 is not above the last row written (5); rows
// must be written in ascending order". Equal rows are refused the same way.
int WritableColumn::refuseRow(int row) {
  last_error = "Row " + std::to_string(row) + " is not above the last row written (" +
               std::to_string(last_row) + "); rows must be written in ascending order";
  return 0;
}

// Always answers 0, so a caller can return fail(status) straight from a failing branch.
int WritableColumn::fail(const arrow::Status& status) {
  last_error = status.message();
  return 0;
}

}  // namespace colvane
