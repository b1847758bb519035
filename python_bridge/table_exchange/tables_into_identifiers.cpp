// Arrow tables and dicts written into identifiers.
#include <cmath>

#include "python_datetime.h"
#include "table_exchange/table_exchange.h"
#include "velmo_api.h"
#include "velmo_bridge/table_exchange/table_rows.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace {

bool isText(py::handle object) {
  return PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()) || PyByteArray_Check(object.ptr());
}

colvane::DateRecord dateOf(py::handle moment) {
  colvane::DateRecord date{};
  date.tm_year = py::cast<int32_t>(moment.attr("year"));
  date.tm_mon = py::cast<int32_t>(moment.attr("month"));
  date.tm_mday = py::cast<int32_t>(moment.attr("day"));
  date.tm_hour = py::cast<int32_t>(moment.attr("hour"));
  date.tm_min = py::cast<int32_t>(moment.attr("minute"));
  date.tm_sec = py::cast<int32_t>(moment.attr("second"));
  return date;
}

// A key part or value into a calendar column: a datetime as it is, a text as
// the calendar element it names. A text the calendar does not hold leaves
// the cell null.
void appendMoment(ColumnMapping& m, int32_t row, py::handle item) {
  colvane::DateRecord date{};
  if (isDatetime(item)) {
    date = dateOf(item);
  } else {
    IOHandler& calendar = m.elementSet();
    if (!elementDate(calendar, calendar.elementNumber(py::cast<std::string>(item), true), date)) return;
  }
  m.writable->appendTimestamp(row, &date);
}

// A key part into its index column: text, or for a calendar a moment.
void appendKeyPart(ColumnMapping& m, int32_t row, py::handle part) {
  if (m.column_type == colvane::type_codes::kTimestamp) {
    appendMoment(m, row, part);
  } else {
    m.writable->appendString(row, py::cast<std::string>(part));
  }
}

[[noreturn]] void refuseValue(const std::u16string& name, py::handle key, double x) {
  throw VelmoPyException(BridgeErrorCode::Bridge, "[dictToTable] Value " + std::string(py::str(py::float_(x))) +
                                                      " of key " + std::string(py::repr(key)) +
                                                      " does not fit the integers of identifier '" +
                                                      toUtf8Lenient(name) + "'");
}

// The value into the value column; None leaves the cell null.
void appendDictValue(ColumnMapping& m, int32_t row, py::handle key, py::handle value) {
  if (value.is_none() || !m.writable) return;
  switch (m.identifier_type) {
    case IdentifierType::Parameter:
    case IdentifierType::Variable: {
      const double x = py::cast<double>(value);
      if (m.transfer_type == TransferType::Int) {
        const double rounded = std::round(x);
        if (!fitsIntCell(rounded)) refuseValue(m.identifier_name, key, x);
        m.writable->appendInt(row, static_cast<int32_t>(rounded));
      } else {
        m.writable->appendDouble(row, x);
      }
      return;
    }
    case IdentifierType::ElementValued:
      if (m.column_type == colvane::type_codes::kTimestamp) {
        appendMoment(m, row, value);
        return;
      }
      [[fallthrough]];
    case IdentifierType::StringValued:
      m.writable->appendString(row, py::cast<std::string>(value));
      return;
    default:
      return;
  }
}

}  // namespace

void copyDataframeToVelmo(VelmoAPI& api, std::shared_ptr<arrow::Table> arrow_table, const py::dict& options) {
  colvane::ArrowTable table;
  table.setTable(arrow_table);
  table.setSchema(arrow_table->schema());
  const py::dict mapping = mappingOption(options);
  const std::vector<colvane::ColumnDescriptor> columns = table.getColumns();
  std::vector<ColumnOptions> column_options;
  parseTransferOptions(api, columnNames(columns), mapping, options, column_options);
  std::vector<std::u16string> index_domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMapping(api, column_options, index_domain, mappings, index_list, value_list);
  assignTransferTypes(columns, mappings);

  const int32_t validate = validationOf(column_options, value_list);
  // Refused before the identifiers are emptied.
  refuseUnreadableColumns(mappings, index_list, value_list, table.rowCount(), validate);
  for (const int32_t v : value_list) {
    if (!column_options[v].update) api.runtime_interface->IdentifierEmpty(mappings[v].handler->handle);
  }
  for (size_t c = 0; c < mappings.size(); ++c) mappings[c].readable = table.getColumn(static_cast<int>(c));
  copyRowsToIdentifiers(mappings, index_list, value_list, table.rowCount(), validate);
}

std::shared_ptr<arrow::Table> dictToTable(VelmoAPI& api, const std::u16string& name, const py::dict& values,
                                          const py::dict& options) {
  std::vector<std::u16string> names;
  getSharedIndexDomain(api, {name}, names);
  names.push_back(name);
  const py::dict mapping = mappingOption(options);
  std::vector<ColumnOptions> column_options;
  parseTransferOptions(api, names, mapping, options, column_options);
  std::vector<std::u16string> index_domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMapping(api, column_options, index_domain, mappings, index_list, value_list);

  colvane::ArrowTable table;
  for (size_t c = 0; c < mappings.size(); ++c) addColumnFor(table, static_cast<int32_t>(c), mappings[c]);
  ColumnMapping* value_column = value_list.empty() ? nullptr : &mappings[value_list.front()];
  const size_t positions = index_list.size();

  // The items as they stand, held: the conversions below run Python code,
  // which may change the dict and free what it held.
  const py::list items = py::reinterpret_steal<py::list>(PyDict_Items(values.ptr()));
  if (!items) throw py::error_already_set();
  int32_t row = 0;
  for (const py::handle item : items) {
    const py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
    const py::handle value = PyTuple_GET_ITEM(item.ptr(), 1);
    // The parts of a key: a tuple's items; otherwise tuple(key), which also
    // refuses a key that is no sequence. One index takes the key itself as
    // its part: a text (which needs no check), or a moment for a calendar.
    py::tuple parts;
    if (PyTuple_Check(key.ptr())) {
      parts = py::reinterpret_borrow<py::tuple>(key);
    } else if (positions != 1 || !(isText(key) || (mappings[index_list[0]].calendar && isDatetime(key)))) {
      parts = py::tuple(py::reinterpret_borrow<py::object>(key));
    }
    const bool whole_key = positions == 1 && !PyTuple_Check(key.ptr());
    const size_t count = whole_key ? 1 : parts.size();
    if (count > positions) {
      throw VelmoPyException(BridgeErrorCode::Bridge, "[dictToTable] Key " + std::string(py::repr(key)) + " has " +
                                                          std::to_string(count) + " parts, more than the " +
                                                          std::to_string(positions) + " indices of identifier " +
                                                          toUtf8Lenient(name));
    }
    if (positions == 1) {
      appendKeyPart(mappings[index_list[0]], row, key);
    } else {
      for (size_t j = 0; j < count; ++j) appendKeyPart(mappings[index_list[j]], row, parts[j]);
    }
    if (value_column != nullptr) appendDictValue(*value_column, row, key, value);
    ++row;
  }
  table.finish(row);
  return table.getTable();
}

}  // namespace velmo_bridge
