// The Python side of the bulk transfer: the caller's options, pyarrow tables
// in and out, dicts in and out. The members of VelmoAPI that Python calls
// (get_values, add_values, the table methods) stand on these.
#pragma once

#include "python_types.h"

#include <arrow/table.h>

#include <memory>
#include <string>
#include <vector>

#include "velmo_bridge/table_exchange/column_mapping.h"

namespace velmo_bridge {

namespace py = pybind11;

class VelmoAPI;

// The table a pyarrow.Table object holds. Anything else raises TypeError
// "[<method>] Expected a pyarrow.Table, got <its type>".
std::shared_ptr<arrow::Table> unwrapTable(py::handle object, const char* method);
// A new pyarrow.Table object for the table.
py::object wrapTable(std::shared_ptr<arrow::Table> table);

// The option "mapping": the caller's dict, anything else through dict(), or
// a new empty dict when absent.
py::dict mappingOption(const py::dict& options);

// One record per column name, in order: the identifier (mapped, or the name
// itself), the name, and the three option values read once. Option values
// of the wrong Python type raise the binding library's cast errors.
void parseTransferOptions(VelmoAPI& api, const std::vector<std::u16string>& column_names, const py::dict& mapping,
                          const py::dict& options, std::vector<ColumnOptions>& out);

// The column names of a table as they stand, in column order.
std::vector<std::u16string> columnNames(const std::vector<colvane::ColumnDescriptor>& columns);

// The writer of a column made for the mapping at `position` (none for a
// mapping of column type 0), kept in the mapping; no default value.
void addColumnFor(colvane::ArrowTable& table, int32_t position, ColumnMapping& mapping);

// Validation is on unless the value columns' options say "skip".
int32_t validationOf(const std::vector<ColumnOptions>& options, const std::vector<int32_t>& value_list);

// Writes every column of the table into its identifier; unless "update" is
// set, each value identifier is emptied first.
void copyDataframeToVelmo(VelmoAPI& api, std::shared_ptr<arrow::Table> table, const py::dict& options);

// The table a dict of values for one identifier makes: its index columns,
// then its value column, one row per item.
std::shared_ptr<arrow::Table> dictToTable(VelmoAPI& api, const std::u16string& name, const py::dict& values,
                                          const py::dict& options);

// The named identifiers read into one table: the index columns of their
// shared domain that the names lack lead, then one column per name.
std::shared_ptr<arrow::Table> buildValuesTable(VelmoAPI& api, std::vector<std::u16string> names,
                                               const py::dict& options);

// A table of index and value columns as a dict keyed by elements.
py::dict copyDataFrametoDict(VelmoAPI& api, std::shared_ptr<arrow::Table> table, const py::dict& options);

}  // namespace velmo_bridge
