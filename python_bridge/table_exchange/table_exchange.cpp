#include "table_exchange/table_exchange.h"

#include <arrow/python/pyarrow.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "velmo_api.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace {

// pyarrow's C interface is imported before the first wrap or unwrap; a
// failed import is raised and tried again by the next call.
void importPyarrow() {
  static bool imported = false;
  if (imported) return;
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  imported = true;
}

std::string typeName(py::handle object) {
  const py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()));
  const std::string qualified = py::str(type.attr("__qualname__"));
  const std::string module = py::str(type.attr("__module__"));
  return module == "builtins" ? qualified : module + "." + qualified;
}

[[noreturn]] void refuseOption(const char* method, const std::string& text) {
  throw VelmoPyException(BridgeErrorCode::Bridge, std::string("[") + method + "] " + text);
}

// An option value of a Python type the option does not take: the binding
// library's cast error, a RuntimeError, with the option named.
[[noreturn]] void wrongOptionType(const char* method, const char* option, const char* takes, py::handle value) {
  throw std::runtime_error(std::string("[") + method + "] Option '" + option + "' must be " + takes + ", not " +
                           std::string(py::repr(value)));
}

// A text option's bytes as the binding library takes text: a str's UTF-8,
// bytes and bytearrays as they are. Anything else is of the wrong type.
std::string optionText(const char* method, const char* option, const char* takes, py::handle value) {
  std::string text;
  switch (const TextKind kind = textKindOf(value, text, false)) {
    case TextKind::Text:
      return text;
    case TextKind::NotUtf8:
    case TextKind::NotUnicode:
      refuseInvalidText(kind, std::string("[") + method + "] Option '" + option + "' holds " +
                                  std::string(py::repr(value)) + ", which is no valid text");
    default:
      wrongOptionType(method, option, takes, value);
  }
}

// A truth value as the binding library's boolean conversion takes one: True
// and False, None as false, numpy's bool and any number by its truth.
bool truthOf(const char* method, const char* option, py::handle value) {
  PyObject* object = value.ptr();
  if (object == Py_True) return true;
  if (object == Py_False || object == Py_None) return false;
  const char* type = Py_TYPE(object)->tp_name;
  const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
  if (std::strcmp(type, "numpy.bool") == 0 || std::strcmp(type, "numpy.bool_") == 0 ||
      (number != nullptr && number->nb_bool != nullptr)) {
    // What the truth test raises is the conversion's failure, as the binding library has it.
    const int truth = PyObject_IsTrue(object);
    if (truth >= 0) return truth == 1;
    PyErr_Clear();
  }
  wrongOptionType(method, option, "a truth value (True, False, None or a number)", value);
}

// A NUL in a name the runtime would be given.
void refuseNul(const char* method, const std::string& what, const std::u16string& name) {
  if (name.find(u'\0') == std::u16string::npos) return;
  throw std::invalid_argument(std::string("VelmoAPI.") + method + ": embedded null character in " + what);
}

void pollInterrupt() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

TextKind textKindOf(py::handle object, std::string& text, bool utf8_bytes) {
  if (PyUnicode_Check(object.ptr())) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (bytes == nullptr) {
      // A lone surrogate: no UTF-8 the runtime could be given.
      PyErr_Clear();
      return TextKind::NotUnicode;
    }
    text.assign(bytes, static_cast<size_t>(size));
    return TextKind::Text;
  }
  if (PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr())) {
    text = py::cast<std::string>(object);
    return !utf8_bytes || isUtf8(text) ? TextKind::Text : TextKind::NotUtf8;
  }
  return TextKind::NoText;
}

void refuseInvalidText(TextKind kind, const std::string& message) {
  if (kind == TextKind::NotUnicode) throw std::runtime_error(message);
  throw std::range_error(message);
}

bool textOf(py::handle object, std::string& text) { return textKindOf(object, text) == TextKind::Text; }

std::shared_ptr<arrow::Table> unwrapTable(py::handle object, const char* method) {
  importPyarrow();
  arrow::Result<std::shared_ptr<arrow::Table>> table = arrow::py::unwrap_table(object.ptr());
  if (!table.ok() || *table == nullptr) {
    throw py::type_error(std::string("[") + method + "] Expected a pyarrow.Table, got " + typeName(object));
  }
  return std::move(table).ValueUnsafe();
}

py::object wrapTable(std::shared_ptr<arrow::Table> table) {
  importPyarrow();
  PyObject* wrapped = arrow::py::wrap_table(table);
  if (wrapped == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(wrapped);
}

TransferOptions readTransferOptions(const py::dict& options, const char* method) {
  // The items held first: reading a value can run the caller's code, which
  // may change the dict and free what it held.
  std::vector<std::pair<py::object, py::object>> items;
  items.reserve(options.size());
  for (const auto [key, value] : options) {
    items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  TransferOptions read;
  for (const auto& [key, value] : items) {
    std::string name;
    if (!textOf(key, name)) name.clear();
    if (name == "mapping") {
      // A dict as it is; anything else as dict() makes it, which raises its
      // own error for what it refuses.
      read.mapping = PyDict_Check(value.ptr()) ? py::reinterpret_borrow<py::dict>(value) : py::dict(value);
    } else if (name == "update") {
      read.update = truthOf(method, "update", value);
    } else if (name == "extendType") {
      // Another word would silently add or lose data: refused, not taken as "extend".
      const std::string word = optionText(method, "extendType", "text ('extend', 'filter' or 'error')", value);
      if (word == "extend") {
        read.extend_type = ExtendType::Extend;
      } else if (word == "filter") {
        read.extend_type = ExtendType::Filter;
      } else if (word == "error") {
        read.extend_type = ExtendType::Error;
      } else {
        refuseOption(method, "Option 'extendType' must be 'extend', 'filter' or 'error', not " +
                                 std::string(py::repr(value)));
      }
    } else if (name == "validationType") {
      // Only exactly "skip" turns validation off.
      read.validate = optionText(method, "validationType", "text", value) != "skip";
    } else {
      refuseOption(method, "Unknown option " + std::string(py::repr(key)) +
                               ": the options are 'mapping', 'update', 'extendType' and 'validationType'");
    }
  }
  return read;
}

void parseTransferOptions(const std::vector<std::u16string>& column_names, const TransferOptions& options,
                          std::vector<ColumnOptions>& out, const char* method) {
  out.clear();
  out.reserve(column_names.size());
  const bool mapped = options.mapping && PyDict_GET_SIZE(options.mapping.ptr()) != 0;
  for (const std::u16string& name : column_names) {
    ColumnOptions& o = out.emplace_back();
    o.column_name = name;
    o.identifier_name = name;
    o.extend_type = options.extend_type;
    o.validate = options.validate;
    o.update = options.update;
    py::object value;
    if (mapped) {
      const py::str key(toUtf8(name));
      // Held at once: nothing of the caller's runs between the lookup and the hold.
      PyObject* found = PyDict_GetItemWithError(options.mapping.ptr(), key.ptr());
      if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
      value = py::reinterpret_borrow<py::object>(found);
    }
    if (!value) {
      refuseNul(method, "column name " + std::string(py::repr(py::str(toUtf8(name)))), name);
      continue;
    }
    const std::string column = py::repr(py::str(toUtf8(name)));
    std::string text;
    switch (const TextKind kind = textKindOf(value, text)) {
      case TextKind::Text:
        break;
      case TextKind::NotUtf8:
      case TextKind::NotUnicode:
        refuseInvalidText(kind, std::string("[") + method + "] Option 'mapping' maps column " + column + " to " +
                                    std::string(py::repr(value)) + ", which is no valid text");
      default:
        throw std::runtime_error(std::string("[") + method + "] Option 'mapping' maps column " + column + " to " +
                                 std::string(py::repr(value)) + ", which is no identifier name");
    }
    o.identifier_name = toUtf16(text);
    refuseNul(method, "option 'mapping' for column " + column, o.identifier_name);
  }
}

TransferCall transferCall(const char* method) {
  TransferCall call;
  call.method = method;
  call.poll = &pollInterrupt;
  return call;
}

void raisePendingInterrupt() { pollInterrupt(); }

// VelmoAPI's members

py::dict VelmoAPI::get_values(const std::u16string& name) { return readValuesDict(*this, name); }

py::object VelmoAPI::get_values_dataframe_arrow(const std::u16string& name, const std::vector<std::u16string>&) {
  return wrapTable(buildValuesTable(*this, {name}));
}

namespace {

std::vector<ColumnOptions> tableColumns(const arrow::Table& table, const TransferOptions& options,
                                        const char* method) {
  std::vector<std::u16string> names;
  names.reserve(static_cast<size_t>(table.num_columns()));
  for (const std::shared_ptr<arrow::Field>& field : table.schema()->fields()) names.push_back(toUtf16(field->name()));
  std::vector<ColumnOptions> columns;
  parseTransferOptions(names, options, columns, method);
  return columns;
}

// A write, then the interrupt it held back, once what it held is released.
void writeThenInterrupt(VelmoAPI& api, std::shared_ptr<arrow::Table> table, const std::vector<ColumnOptions>& columns,
                        const TransferCall& call) {
  copyDataframeToVelmo(api, std::move(table), columns, call);
  raisePendingInterrupt();
}

}  // namespace

void VelmoAPI::add_values_dataframe_arrow(const std::u16string& name, py::object table, py::dict options) {
  const char* method = "add_values_dataframe_arrow";
  std::shared_ptr<arrow::Table> unwrapped = unwrapTable(table, method);
  const std::vector<ColumnOptions> columns = tableColumns(*unwrapped, readTransferOptions(options, method), method);
  const bool present =
      std::any_of(columns.begin(), columns.end(), [&](const ColumnOptions& c) { return c.identifier_name == name; });
  if (!present) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           "[add_values_dataframe_arrow] Identifier " + toUtf8Lenient(name) + " not present in dataframe");
  }
  writeThenInterrupt(*this, std::move(unwrapped), columns, transferCall(method));
}

void VelmoAPI::multi_add_values_dataframe_arrow(py::object table, py::dict options) {
  const char* method = "multi_add_values_dataframe_arrow";
  std::shared_ptr<arrow::Table> unwrapped = unwrapTable(table, method);
  const std::vector<ColumnOptions> columns = tableColumns(*unwrapped, readTransferOptions(options, method), method);
  writeThenInterrupt(*this, std::move(unwrapped), columns, transferCall(method));
}

void VelmoAPI::add_values(const std::u16string& name, py::dict values, py::dict options) {
  const char* method = "add_values";
  const TransferOptions read = readTransferOptions(options, method);
  std::vector<ColumnOptions> columns;
  std::vector<py::object> keys;
  std::shared_ptr<arrow::Table> table = dictToTable(*this, name, values, read, columns, keys);
  TransferCall call = transferCall(method);
  call.identifier = name;
  call.row_name = [&keys](int32_t row) {
    return row >= 0 && static_cast<size_t>(row) < keys.size() ? std::string(py::repr(keys[static_cast<size_t>(row)]))
                                                               : std::to_string(row);
  };
  writeThenInterrupt(*this, std::move(table), columns, call);
}

}  // namespace velmo_bridge
