#include "table_exchange/table_exchange.h"

#include <arrow/python/pyarrow.h>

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

// One of an option's words, by its text.
template <class Code>
Code wordOf(const char* method, const char* option, py::handle value,
            std::initializer_list<std::pair<const char*, Code>> words) {
  std::string text;
  if (textOf(value, text)) {
    for (const auto& [word, code] : words) {
      if (text == word) return code;
    }
  }
  std::string accepted;
  size_t k = 0;
  for (const auto& [word, code] : words) {
    accepted += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + std::string("'") + word + "'";
    ++k;
  }
  refuseOption(method, std::string("Option '") + option + "' must be " + accepted + ", not " +
                           std::string(py::repr(value)));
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

bool textOf(py::handle object, std::string& text) {
  if (PyUnicode_Check(object.ptr())) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (bytes == nullptr) {
      PyErr_Clear();
      return false;
    }
    text.assign(bytes, static_cast<size_t>(size));
    return true;
  }
  if (PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr())) {
    text = py::cast<std::string>(object);
    return isUtf8(text);
  }
  return false;
}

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
  TransferOptions read;
  for (const auto [key, value] : options) {
    std::string name;
    if (!textOf(key, name)) name.clear();
    if (name == "mapping") {
      // A dict as it is; anything else dict() takes (pairs, a mapping), and
      // what it raises for such an object is the object's own.
      if (PyDict_Check(value.ptr())) {
        read.mapping = py::reinterpret_borrow<py::dict>(value);
      } else if (PyObject_HasAttrString(value.ptr(), "keys") || Py_TYPE(value.ptr())->tp_iter != nullptr ||
                 PySequence_Check(value.ptr())) {
        read.mapping = py::dict(py::reinterpret_borrow<py::object>(value));
      } else {
        refuseOption(method, "Option 'mapping' must map column names to identifier names, not " +
                                 std::string(py::repr(value)));
      }
    } else if (name == "update") {
      // True or False (a numpy bool too): a number or a text is no answer.
      const std::string type = typeName(value);
      if (PyBool_Check(value.ptr())) {
        read.update = value.ptr() == Py_True;
      } else if (type == "numpy.bool" || type == "numpy.bool_") {
        const int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0) throw py::error_already_set();
        read.update = truth == 1;
      } else {
        refuseOption(method, "Option 'update' must be True or False, not " + std::string(py::repr(value)));
      }
    } else if (name == "extendType") {
      read.extend_type = wordOf<ExtendType>(
          method, "extendType", value,
          {{"extend", ExtendType::Extend}, {"filter", ExtendType::Filter}, {"error", ExtendType::Error}});
    } else if (name == "validationType") {
      read.validate = wordOf<bool>(method, "validationType", value, {{"error", true}, {"skip", false}});
    } else {
      refuseOption(method, "Unknown option " + std::string(py::repr(key)) +
                               ": the options are 'mapping', 'update', 'extendType' and 'validationType'");
    }
  }
  return read;
}

void parseTransferOptions(VelmoAPI&, const std::vector<std::u16string>& column_names, const TransferOptions& options,
                          std::vector<ColumnOptions>& out, const char* method) {
  out.clear();
  out.reserve(column_names.size());
  for (const std::u16string& name : column_names) {
    ColumnOptions& o = out.emplace_back();
    o.column_name = name;
    o.identifier_name = name;
    const py::str key(toUtf8(name));
    if (options.mapping.contains(key)) {
      const py::object mapped = options.mapping[key];
      std::string text;
      if (!textOf(mapped, text)) {
        refuseOption(method, "Option 'mapping' maps column " + std::string(py::repr(key)) + " to " +
                                 std::string(py::repr(mapped)) + ", which is no identifier name");
      }
      o.identifier_name = toUtf16(text);
      refuseNul(method, "option 'mapping' for column " + std::string(py::repr(key)), o.identifier_name);
    } else {
      refuseNul(method, "column name " + std::string(py::repr(key)), name);
    }
    o.extend_type = options.extend_type;
    o.validate = options.validate;
    o.update = options.update;
  }
}

TransferCall transferCall(const char* method) {
  TransferCall call;
  call.method = method;
  call.poll = &pollInterrupt;
  return call;
}

// VelmoAPI's members

py::dict VelmoAPI::get_values(const std::u16string& name) { return readValuesDict(*this, name); }

py::object VelmoAPI::get_values_dataframe_arrow(const std::u16string& name, const std::vector<std::u16string>&) {
  return wrapTable(buildValuesTable(*this, {name}));
}

void VelmoAPI::add_values_dataframe_arrow(const std::u16string& name, py::object table, py::dict options) {
  const char* method = "add_values_dataframe_arrow";
  std::shared_ptr<arrow::Table> unwrapped = unwrapTable(table, method);
  const TransferOptions read = readTransferOptions(options, method);
  bool present = false;
  for (const std::shared_ptr<arrow::Field>& field : unwrapped->schema()->fields()) {
    const py::str key(field->name());
    std::u16string identifier = toUtf16(field->name());
    if (read.mapping.contains(key)) {
      std::string text;
      if (textOf(read.mapping[key], text)) identifier = toUtf16(text);
    }
    if (identifier == name) {
      present = true;
      break;
    }
  }
  if (!present) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           "[add_values_dataframe_arrow] Identifier " + toUtf8Lenient(name) + " not present in dataframe");
  }
  copyDataframeToVelmo(*this, std::move(unwrapped), read, transferCall(method));
}

void VelmoAPI::multi_add_values_dataframe_arrow(py::object table, py::dict options) {
  const char* method = "multi_add_values_dataframe_arrow";
  std::shared_ptr<arrow::Table> unwrapped = unwrapTable(table, method);
  copyDataframeToVelmo(*this, std::move(unwrapped), readTransferOptions(options, method), transferCall(method));
}

void VelmoAPI::add_values(const std::u16string& name, py::dict values, py::dict options) {
  const char* method = "add_values";
  const TransferOptions read = readTransferOptions(options, method);
  std::vector<py::object> keys;
  std::shared_ptr<arrow::Table> table = dictToTable(*this, name, values, read, keys);
  TransferCall call = transferCall(method);
  call.identifier = name;
  call.row_name = [&keys](int32_t row) {
    return row >= 0 && static_cast<size_t>(row) < keys.size() ? std::string(py::repr(keys[static_cast<size_t>(row)]))
                                                               : std::to_string(row);
  };
  copyDataframeToVelmo(*this, std::move(table), read, call);
}

}  // namespace velmo_bridge
