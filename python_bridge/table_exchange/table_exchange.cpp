#include "table_exchange/table_exchange.h"

#include <arrow/python/pyarrow.h>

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

int32_t extendTypeOf(const std::string& text) {
  if (text == "filter") return ExtendType::Filter;
  if (text == "error") return ExtendType::Error;
  return ExtendType::Extend;
}

// The identifier of a column: mapping[its name], else the name itself.
std::u16string mappedIdentifier(const py::dict& mapping, const std::u16string& column) {
  const py::str key(toUtf8(column));
  return mapping.contains(key) ? toUtf16(py::cast<std::string>(mapping[key])) : column;
}

}  // namespace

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

py::dict mappingOption(const py::dict& options) {
  if (!options.contains("mapping")) return py::dict();
  return py::dict(py::object(options["mapping"]));
}

void parseTransferOptions(VelmoAPI&, const std::vector<std::u16string>& column_names, const py::dict& mapping,
                          const py::dict& options, std::vector<ColumnOptions>& out) {
  out.clear();
  int32_t extend_type = ExtendType::Extend;
  if (options.contains("extendType")) extend_type = extendTypeOf(py::cast<std::string>(options["extendType"]));
  int32_t validate = 1;
  if (options.contains("validationType")) validate = py::cast<std::string>(options["validationType"]) == "skip" ? 0 : 1;
  bool update = false;
  if (options.contains("update")) update = py::cast<bool>(options["update"]);

  out.reserve(column_names.size());
  for (const std::u16string& name : column_names) {
    ColumnOptions& o = out.emplace_back();
    o.identifier_name = mappedIdentifier(mapping, name);
    o.column_name = name;
    o.extend_type = extend_type;
    o.validate = validate;
    o.update = update;
  }
}

std::vector<std::u16string> columnNames(const std::vector<colvane::ColumnDescriptor>& columns) {
  std::vector<std::u16string> names;
  names.reserve(columns.size());
  for (const colvane::ColumnDescriptor& c : columns) names.push_back(toUtf16(c.name));
  return names;
}

void addColumnFor(colvane::ArrowTable& table, int32_t position, ColumnMapping& m) {
  const colvane::ColumnDescriptor descriptor{position, m.identifier_type, m.column_type, toUtf8(m.column_name)};
  m.writable = table.addColumn(descriptor, colvane::DefaultValue{-1, 2, 0});
}

int32_t validationOf(const std::vector<ColumnOptions>& options, const std::vector<int32_t>& value_list) {
  for (const int32_t v : value_list) {
    if (options[v].validate == 0) return 0;
  }
  return 1;
}

// VelmoAPI's members

py::dict VelmoAPI::get_values(const std::u16string& name) {
  return copyDataFrametoDict(*this, buildValuesTable(*this, {name}, py::dict()), py::dict());
}

py::object VelmoAPI::get_values_dataframe_arrow(const std::u16string& name, const std::vector<std::u16string>&) {
  return wrapTable(buildValuesTable(*this, {name}, py::dict()));
}

void VelmoAPI::add_values_dataframe_arrow(const std::u16string& name, py::object table, py::dict options) {
  std::shared_ptr<arrow::Table> unwrapped = unwrapTable(table, "add_values_dataframe_arrow");
  const py::dict mapping = mappingOption(options);
  bool present = false;
  for (const std::shared_ptr<arrow::Field>& field : unwrapped->schema()->fields()) {
    if (mappedIdentifier(mapping, toUtf16(field->name())) == name) {
      present = true;
      break;
    }
  }
  if (!present) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           "[add_values_dataframe_arrow] Identifier " + toUtf8Lenient(name) + " not present in dataframe");
  }
  copyDataframeToVelmo(*this, std::move(unwrapped), options);
}

void VelmoAPI::multi_add_values_dataframe_arrow(py::object table, py::dict options) {
  copyDataframeToVelmo(*this, unwrapTable(table, "multi_add_values_dataframe_arrow"), options);
}

void VelmoAPI::add_values(const std::u16string& name, py::dict values, py::dict options) {
  copyDataframeToVelmo(*this, dictToTable(*this, name, values, options), options);
}

}  // namespace velmo_bridge
