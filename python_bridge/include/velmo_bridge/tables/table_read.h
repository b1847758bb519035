// The read road over mapped columns: identifiers read row by row, into the
// writable columns of a table. No Python here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "colvane/arrow_table.h"
#include "colvane/writable_column.h"
#include "velmo_bridge/element_cache.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/tables/transfer_call.h"

namespace velmo_bridge {

// Whether the element of a calendar set has a date, filled into `date`:
// false for element 0 and a set that is no calendar, and for a failed
// reading of the runtime's own element, which is noted in the set handler.
bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date);
// The name of an element the runtime handed out, a view of the set
// handler's names ("" for element 0). An element without a name is a failed
// lookup: the runtime's error.
std::string_view elementName(const TransferCall& call, IOHandler& set, int32_t element);

// One table column a read writes: its binding, its writer as its own class
// where it is of the ones the row loops meet most (null for the others),
// and the dates of the calendar elements written to it.
struct ReadColumn {
  // The binding's writable column must be there (addColumnFor), or none
  // for a column of no type.
  explicit ReadColumn(ColumnMapping& binding);

  ColumnMapping* m;
  colvane::WritableColumnString* text_writer = nullptr;
  colvane::WritableColumnDouble* double_writer = nullptr;
  colvane::WritableColumnInt* int_writer = nullptr;
  // Names are the set handler's. A date not found is not kept, so it is
  // asked for again.
  struct Dated {
    colvane::DateRecord date{};
    bool dated = false;
  };
  ElementCache<Dated> dates_written;
};

// The read columns of the mappings, each with a writable column of its own
// in `table` (at its position).
std::vector<ReadColumn> readColumnsInto(colvane::ArrowTable& table, std::vector<ColumnMapping>& mappings);

// The element into the column's writer: a calendar's date, or the
// element's name ("" for element 0). Element 0 of a calendar leaves the cell
// null. Raises for a column that takes no elements, and the runtime's error
// when the element's name or date cannot be read.
int32_t appendElementToRow(const TransferCall& call, ReadColumn& column, int32_t row, int32_t element);

// The value columns' identifiers row by row: each row is the smallest
// current tuple among the columns that still have a value. A failed reading
// raises the runtime's error.
class RowReader {
 public:
  // `values`: the value columns' mappings, in value-list order.
  RowReader(const TransferCall& call, std::vector<ColumnMapping*> values, size_t positions);

  // The next row; false when no column has a value left.
  bool next();
  // The row's elements at the index positions.
  const int32_t* tuple() const { return row_tuple_; }
  // Whether value column i has its value at this row (in its handler's
  // `value`).
  bool at(size_t i) const { return at_row_[i] != 0; }
  // The rows read so far.
  int32_t rows() const { return rows_; }

 private:
  void moveOn(ColumnMapping& m);

  const TransferCall& call_;
  std::vector<ColumnMapping*> values_;
  size_t positions_;
  std::vector<char> at_row_;
  int32_t row_tuple_[kTupleRoom] = {};
  int32_t rows_ = 0;
  bool started_ = false;
};

// Reads the value columns' identifiers through their handlers into the
// columns' writers, one row per smallest tuple among the columns' current
// values, and answers the number of rows. Raises the runtime's error for a
// failed reading or a name or date that cannot be read: never a short or
// wrong table.
int32_t copyIdentifiersToRows(const TransferCall& call, std::vector<ReadColumn>& columns,
                              const std::vector<int32_t>& index_list, const std::vector<int32_t>& value_list);

}  // namespace velmo_bridge
