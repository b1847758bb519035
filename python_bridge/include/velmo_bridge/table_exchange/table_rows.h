// The row work of the bulk transfer, cell by cell between the columns of a
// table and the value handlers of its mappings: elements and values read
// from a row, and elements and values appended to one. No Python here.
#pragma once

#include <cstdint>
#include <vector>

#include "velmo_bridge/table_exchange/column_mapping.h"

namespace velmo_bridge {

// The element a row's cell names (by text, number or date) in the mapping's
// set (its range set when it has one), found or added by its extend type;
// 0 for none: an empty or null text, a missing element under "filter", a
// date the calendar does not hold. Raises VelmoPyException(100) for a number
// or date that cannot be read, for a column that names no elements, and
// under "error" for a missing element.
int32_t getElementFromRow(ColumnMapping& mapping, int32_t row);

// A row's value cell into `buffer`, by the column's transfer type, in the
// buffer's kind. Answers 0 when there is nothing to assign: a null or empty
// cell (also of an element-valued column), and without validation a column
// of no transfer type or a number an Int buffer cannot hold (with
// validation these two raise VelmoPyException(100)).
int32_t getValueFromRow(ColumnMapping& mapping, int32_t row, ValueBuffer& buffer, int32_t validate);

// Whether the element of a calendar set has a date, filled into `date`.
bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date);

// The element into the mapping's writable column: a calendar's date, or the
// element's name ("" for element 0 and for an element without a name). A
// calendar element without a date leaves the cell null. Raises for a column
// that takes no elements.
int32_t appendElementToRow(ColumnMapping& mapping, int32_t row, int32_t element);

// Raises what the first row would for a column no cell of which can be
// read: an index column of no transfer type, and with validation a value
// column of none. Nothing for a table without rows.
void refuseUnreadableColumns(const std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                             const std::vector<int32_t>& value_list, int32_t rows, int32_t validate);

// The table's rows into the value handlers: per row the tuple from the index
// columns (a row without all its elements is left out), then each value
// column's value queued at it; the handlers flush index sets first, every
// write batch and at the end. Raises for a failed immediate assignment with
// validation on.
void copyRowsToIdentifiers(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                           const std::vector<int32_t>& value_list, int32_t rows, int32_t validate);

// Reads the value columns' identifiers through their handlers into the
// writable columns, one row per smallest tuple among the columns' current
// values, and answers the number of rows.
int32_t copyIdentifiersToRows(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                              const std::vector<int32_t>& value_list);

}  // namespace velmo_bridge
