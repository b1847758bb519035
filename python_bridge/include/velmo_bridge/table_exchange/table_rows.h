// The row work of the bulk transfer, cell by cell between the columns of a
// table and the value handlers of its mappings: elements and values read
// from a row, and elements and values appended to one; the write road's
// checks before anything changes; the reading of identifiers row by row.
// No Python here.
#pragma once

#include <arrow/table.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velmo_bridge/table_exchange/column_mapping.h"
#include "velmo_bridge/table_exchange/transfer_call.h"

namespace velmo_bridge {

// The element a row's cell names (by text, number or date) in the mapping's
// set (its range set when it has one), found or added by its extend type (a
// calendar is only looked up); 0 for none: an empty or null text, a missing
// element under "filter" (and in a calendar under "extend"), a date the
// calendar does not hold or the runtime does not place (years 1 to 9999). A
// lookup that fails is a missing element. Raises VelmoPyException(100) for a
// number or date that cannot be read (a moment without a calendar date
// too), for a column that names no elements, and under "error" for a
// missing element.
int32_t getElementFromRow(ColumnMapping& mapping, int32_t row);

// A row's value cell into `buffer`, by the column's transfer type, in the
// buffer's kind. Answers 0 when there is nothing to assign: a null or empty
// cell (also of an element-valued column), and without validation a column
// of no transfer type, a number the identifier cannot hold or a number that
// names no element of the range (with validation these raise
// VelmoPyException(100)). A text that reads as no number raises the text
// conversion's RuntimeError.
int32_t getValueFromRow(ColumnMapping& mapping, int32_t row, ValueBuffer& buffer, bool validate);

// Whether the element of a calendar set has a date, filled into `date`:
// false for element 0 and a set that is no calendar, and for a failed
// reading of the runtime's own element, which is noted in the set handler.
bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date);

// The element into the mapping's writable column: a calendar's date, or the
// element's name ("" for element 0). Element 0 of a calendar leaves the cell
// null. Raises for a column that takes no elements, and the runtime's error
// when the element's name or date cannot be read.
int32_t appendElementToRow(const TransferCall& call, ColumnMapping& mapping, int32_t row, int32_t element);

// The write road once the columns are mapped: first everything that needs
// no change to the model is checked, in the order the rows would meet it
// (a refusal, or an interrupt, raises before anything changes); then each
// value identifier whose options do not ask for "update" is emptied; then
// the rows go to the handlers, which send them in batches, index sets
// first, and no interrupt stops them (the caller raises it afterwards). A
// runtime failure raises the runtime's error and says how many of the
// identifier's rows were refused and written, and which other identifiers
// were changed. A calendar set's column is refused as a set's is; under
// "skip" value columns of no column type (a set, say) or of no transfer
// type (cells the module does not read) are left alone.
void writeTableRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                    const std::vector<ColumnOptions>& options, const std::vector<int32_t>& index_list,
                    std::vector<int32_t> value_list, colvane::ArrowTable& table, bool validate);

// The value columns' identifiers row by row: each row is the smallest
// current tuple among the columns that still have a value. A failed reading
// raises the runtime's error.
class RowReader {
 public:
  RowReader(const TransferCall& call, std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& value_list,
            size_t positions);

  // The next row; false when no column has a value left.
  bool next();
  // The row's elements at the index positions.
  const int32_t* tuple() const { return row_tuple_; }
  // Whether value column value_list[i] has its value at this row (in its
  // handler's `value`).
  bool at(size_t i) const { return at_row_[i] != 0; }
  // The rows read so far.
  int32_t rows() const { return rows_; }

 private:
  void moveOn(ColumnMapping& m);

  const TransferCall& call_;
  std::vector<ColumnMapping>& mappings_;
  const std::vector<int32_t>& value_list_;
  size_t positions_;
  std::vector<char> at_row_;
  int32_t row_tuple_[kTupleRoom] = {};
  int32_t rows_ = 0;
  bool started_ = false;
};

// Reads the value columns' identifiers through their handlers into the
// writable columns, one row per smallest tuple among the columns' current
// values, and answers the number of rows. Raises the runtime's error for a
// failed reading or a name or date that cannot be read: never a short or
// wrong table.
int32_t copyIdentifiersToRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                              const std::vector<int32_t>& index_list, const std::vector<int32_t>& value_list);

}  // namespace velmo_bridge
