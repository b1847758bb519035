// The Python side of the bulk transfer: the caller's options, pyarrow tables
// in and out, dicts in and out. The members of VelmoAPI that Python calls
// (get_values, add_values, the table methods) stand on these.
#pragma once

#include "python_types.h"

#include <arrow/table.h>

#include <memory>
#include <string>
#include <vector>

#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/tables/table_read.h"
#include "velmo_bridge/tables/table_write.h"

namespace velmo_bridge {

namespace py = pybind11;

class VelmoAPI;

// The table a pyarrow.Table object holds. Anything else raises TypeError
// "[<method>] Expected a pyarrow.Table, got <its type>".
std::shared_ptr<arrow::Table> unwrapTable(py::handle object, const char* method);
// A new pyarrow.Table object for the table.
py::object wrapTable(std::shared_ptr<arrow::Table> table);

// What an object is as text: a str (its UTF-8), bytes or a bytearray (their
// bytes, which must be UTF-8 when utf8_bytes is set); NotUtf8 for bytes that
// are no UTF-8 (refused with ValueError), NotUnicode for a str with a lone
// surrogate, which the binding library's string conversion refuses with its
// cast error (RuntimeError).
enum class TextKind { Text, NoText, NotUtf8, NotUnicode };
// The refusal of a text that is NotUtf8 or NotUnicode, as its kind is refused.
[[noreturn]] void refuseInvalidText(TextKind kind, const std::string& message);
TextKind textKindOf(py::handle object, std::string& text, bool utf8_bytes = true);
// Whether the object is text (UTF-8), filled into `text`.
bool textOf(py::handle object, std::string& text);

// The options of a value-writing call, read once, before anything changes.
// A value of a Python type its option does not take raises RuntimeError
// (what dict() raises for "mapping"); a key other than "mapping", "update",
// "extendType" and "validationType", and an "extendType" other than its
// three words, raise VelmoPyException(100) naming the method and the option.
struct TransferOptions {
  py::dict mapping;  // the caller's dict, or what dict() made of its value
  ExtendType extend_type = ExtendType::Extend;
  bool validate = true;
  bool update = false;
};
TransferOptions readTransferOptions(const py::dict& options, const char* method);

// One record per column name, in order: the identifier (mapped, or the name
// itself), the name, and the three option values. The one place column
// names meet the mapping. A mapped name that is no text raises RuntimeError
// (ValueError when it is no valid text), a NUL in a name ValueError.
void parseTransferOptions(const std::vector<std::u16string>& column_names, const TransferOptions& options,
                          std::vector<ColumnOptions>& out, const char* method);

// What the row work is told of a call by that name: its interrupt check
// raises KeyboardInterrupt (or what a signal handler raised) when a signal
// is pending.
TransferCall transferCall(const char* method);
// Raises what a signal that came while a write could not stop asks for,
// once the write is over.
void raisePendingInterrupt();

// Writes every column of the table into the identifier its record names;
// unless "update" is set, each value identifier is emptied first, once
// everything that needs no change to the model is checked.
void copyDataframeToVelmo(VelmoAPI& api, std::shared_ptr<arrow::Table> table, const std::vector<ColumnOptions>& column_options,
                          const TransferCall& call);

// The table a dict of values for one identifier makes: its index columns,
// then its value column, one row per item, and the records of its columns.
// Keys and values that cannot be written are refused here; `keys` gets each
// row's key.
std::shared_ptr<arrow::Table> dictToTable(VelmoAPI& api, const std::u16string& name, const py::dict& values,
                                          const TransferOptions& options, std::vector<ColumnOptions>& column_options,
                                          std::vector<py::object>& keys);

// The named identifiers read into one table: the index columns of their
// shared domain that the names lack lead, then one column per name.
std::shared_ptr<arrow::Table> buildValuesTable(VelmoAPI& api, std::vector<std::u16string> names);

// The named identifier read into a dict keyed by elements (names, calendar
// moments as datetime, tuples of them), from the runtime's elements as it
// holds them: nothing is looked up by name, so nothing is added.
py::dict readValuesDict(VelmoAPI& api, const std::u16string& name);

}  // namespace velmo_bridge
