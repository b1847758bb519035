// The write road over mapped columns: a table's rows into the identifiers
// of its columns. No Python here.
#pragma once

#include <cstdint>
#include <vector>

#include "colvane/arrow_table.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/tables/transfer_call.h"

namespace velmo_bridge {

// First everything that needs no change to the model is checked, in the
// order the rows would meet it (a refusal, or an interrupt, raises before
// anything changes); then each value identifier whose options do not ask
// for "update" is emptied; then the rows go to the handlers a batch at a
// time, which send them in batches, index sets first, and no interrupt
// stops them (the caller raises it afterwards).
//
// A cell names the element of its text, number or date in its column's set
// (its range set when it has one), found or added by the extend type (a
// calendar is only looked up); a lookup that fails is a missing element.
// A row whose tuple lacks an element is left out: an empty or null name, a
// missing element under "filter" (in a calendar under "extend" too), a date
// the calendar does not hold or the runtime does not place (years 1 to
// 9999). A value cell that is null or empty assigns nothing.
//
// Refused with VelmoPyException(100): a cell that cannot be read (a null
// number or date of an index, a moment without a calendar date), a column
// that names no elements or of no transfer type, a missing element under
// "error", a number the identifier cannot hold or that names no element of
// the range (these two left out without validation), a calendar set's
// column (as a set's column is). A text that reads as no number raises the
// text conversion's RuntimeError; a NUL or text that is no UTF-8,
// ValueError.
//
// A runtime failure raises the runtime's error and says how many of the
// identifier's rows were refused and written, and which other identifiers
// were changed. Under "skip" value columns of no column type (a set, say)
// or of no transfer type (cells the module does not read) are left alone.
void writeTableRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                    const std::vector<ColumnOptions>& options, const std::vector<int32_t>& index_list,
                    std::vector<int32_t> value_list, colvane::ArrowTable& table, bool validate);

}  // namespace velmo_bridge
