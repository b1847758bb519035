// Identifiers read out into Arrow tables and dicts.
#include <algorithm>
#include <unordered_map>

#include "table_exchange/table_exchange.h"
#include "velmo_api.h"
#include "velmo_bridge/table_exchange/table_rows.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace {

// The key part or value each element of one column becomes, made once per
// element: names and moments repeat row after row, and a str made once also
// keeps its hash for every dict insertion that uses it.
class ElementObjects {
 public:
  template <class Make>
  PyObject* get(int32_t element, Make make) {
    py::object& slot = made_.at(element);
    if (!slot) slot = make(element);
    return slot.ptr();
  }

 private:
  ElementCache<py::object> made_;
};

py::object newStr(const std::string& utf8) {
  PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

py::object newDatetime(const py::object& datetime, const colvane::DateRecord& d) {
  return datetime(d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec);
}

// An element of an index column as a key part: a calendar's moment, else its name.
py::object keyPart(ColumnMapping& m, int32_t element, const py::object& datetime) {
  IOHandler& set = m.elementSet();
  colvane::DateRecord date{};
  if (m.calendar && elementDate(set, element, date)) return newDatetime(datetime, date);
  return newStr(set.elementToName(element));
}

// The element value of an element-valued identifier: a moment of a calendar
// range, else the element's name in its range.
py::object elementValue(ColumnMapping& m, int32_t element, const py::object& datetime) {
  IOHandler& handler = *m.handler;
  colvane::DateRecord date{};
  if (m.range_handler && handler.rangeIsCalendar() && elementDate(*m.range_handler, element, date)) {
    return newDatetime(datetime, date);
  }
  if (handler.range_domain.sliced_dimension == 0) handler.range_domain.load(handler.handle);
  return newStr(toUtf8(handler.range_domain.elementName(0, element)));
}

PyObject* newReference(PyObject* object) {
  Py_INCREF(object);
  return object;
}

}  // namespace

std::shared_ptr<arrow::Table> buildValuesTable(VelmoAPI& api, std::vector<std::u16string> names,
                                               const py::dict& options) {
  std::vector<std::u16string> index_domain;
  getSharedIndexDomain(api, names, index_domain);
  std::vector<std::u16string> missing;
  for (const std::u16string& index : index_domain) {
    if (std::find(names.begin(), names.end(), index) == names.end()) missing.push_back(index);
  }
  names.insert(names.begin(), missing.begin(), missing.end());

  const py::dict mapping = mappingOption(options);
  std::vector<ColumnOptions> column_options;
  parseTransferOptions(api, names, mapping, options, column_options);
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMapping(api, column_options, index_domain, mappings, index_list, value_list);

  colvane::ArrowTable table;
  for (size_t c = 0; c < mappings.size(); ++c) addColumnFor(table, static_cast<int32_t>(c), mappings[c]);
  table.finish(copyIdentifiersToRows(mappings, index_list, value_list));
  return table.getTable();
}

py::dict copyDataFrametoDict(VelmoAPI& api, std::shared_ptr<arrow::Table> arrow_table, const py::dict& options) {
  colvane::ArrowTable table;
  table.setTable(arrow_table);
  table.setSchema(arrow_table->schema());
  const py::dict mapping = mappingOption(options);
  std::vector<ColumnOptions> column_options;
  parseTransferOptions(api, columnNames(table.getColumns()), mapping, options, column_options);
  std::vector<std::u16string> index_domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMapping(api, column_options, index_domain, mappings, index_list, value_list);
  const int32_t validate = validationOf(column_options, value_list);

  for (size_t c = 0; c < mappings.size(); ++c) mappings[c].readable = table.getColumn(static_cast<int>(c));
  const int32_t rows = table.rowCount();
  py::dict result;
  const py::object datetime = py::module_::import("datetime").attr("datetime");

  const size_t positions = index_list.size();
  std::vector<ElementObjects> parts(positions), values(mappings.size());
  for (int32_t r = 0; r < rows; ++r) {
    py::object key;
    if (positions == 1) {
      ColumnMapping& m = mappings[index_list[0]];
      const int32_t element = getElementFromRow(m, r);
      key = py::reinterpret_steal<py::object>(
          newReference(parts[0].get(element, [&](int32_t e) { return keyPart(m, e, datetime); })));
    } else {
      key = py::reinterpret_steal<py::object>(PyTuple_New(static_cast<Py_ssize_t>(positions)));
      if (!key) throw py::error_already_set();
      for (size_t k = 0; k < positions; ++k) {
        ColumnMapping& m = mappings[index_list[k]];
        const int32_t element = getElementFromRow(m, r);
        PyObject* part = parts[k].get(element, [&](int32_t e) { return keyPart(m, e, datetime); });
        PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(k), newReference(part));
      }
    }
    for (const int32_t v : value_list) {
      ColumnMapping& m = mappings[v];
      ValueBuffer& buffer = m.handler->value;
      py::object value;
      if (getValueFromRow(m, r, buffer, validate) == 0) {
        value = py::none();
      } else {
        switch (m.identifier_type) {
          case IdentifierType::Parameter:
          case IdentifierType::Variable:
            value = py::float_(buffer.kind == Storage::Double ? buffer.value.d
                                                              : static_cast<double>(cellInteger(buffer.value)));
            break;
          case IdentifierType::ElementValued: {
            const int32_t element = getElementFromRow(m, r);
            value = py::reinterpret_borrow<py::object>(
                values[v].get(element, [&](int32_t e) { return elementValue(m, e, datetime); }));
            break;
          }
          case IdentifierType::StringValued:
            value = py::cast(buffer.text());
            break;
          default:
            throw VelmoPyException(BridgeErrorCode::Bridge,
                                   "[copyDataFrametoDict] Invalid identifier type " + std::to_string(m.identifier_type) +
                                       " for identifier '" + toUtf8Lenient(m.identifier_name) + "'");
        }
      }
      if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
  }
  return result;
}

}  // namespace velmo_bridge
