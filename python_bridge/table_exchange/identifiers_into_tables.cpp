// Identifiers read out into Arrow tables and dicts.
#include <algorithm>

#include "python_datetime.h"
#include "table_exchange/table_exchange.h"
#include "velmo_api.h"
#include "velmo_bridge/tables/table_read.h"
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

py::object newStr(std::string_view utf8) {
  PyObject* text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

py::object newDatetime(const py::object& datetime, const colvane::DateRecord& d) {
  return datetime(d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec);
}

// An element of a set as a key part or value: a calendar's moment, else its
// name as the runtime holds it. An element the runtime handed out whose
// name or date cannot be read raises the runtime's error.
py::object elementObject(const TransferCall& call, IOHandler& set, bool calendar, int32_t element,
                         const py::object& datetime) {
  if (calendar) {
    colvane::DateRecord date{};
    if (elementDate(set, element, date)) return newDatetime(datetime, date);
    raiseIfFailed(call, set, ", the date of element " + std::to_string(element));
  }
  return newStr(elementName(call, set, element));
}

// Everything the reads share: the identifiers that lead (the shared
// domain's indices the names lack) and the mapping, the domain worked out
// once.
struct ReadColumns {
  std::vector<std::u16string> index_domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
};

void mapForReading(VelmoAPI& api, std::vector<std::u16string> names, const TransferCall& call, ReadColumns& read) {
  getSharedIndexDomain(api, names, read.index_domain);
  std::vector<std::u16string> missing;
  for (const std::u16string& index : read.index_domain) {
    if (std::find(names.begin(), names.end(), index) == names.end()) missing.push_back(index);
  }
  names.insert(names.begin(), missing.begin(), missing.end());
  // A read has no options: each identifier is its own column, validated.
  std::vector<ColumnOptions> column_options;
  column_options.reserve(names.size());
  for (const std::u16string& name : names) column_options.push_back({name, name, ExtendType::Extend, true, false});
  createColumnMappingOver(column_options, read.index_domain, read.mappings, read.index_list, read.value_list,
                          call);
}

}  // namespace

std::shared_ptr<arrow::Table> buildValuesTable(VelmoAPI& api, std::vector<std::u16string> names) {
  const TransferCall call = transferCall("get_values_dataframe_arrow");
  ReadColumns read;
  mapForReading(api, std::move(names), call, read);
  colvane::ArrowTable table;
  std::vector<ReadColumn> columns = readColumnsInto(table, read.mappings);
  table.finish(copyIdentifiersToRows(call, columns, read.index_list, read.value_list));
  return table.getTable();
}

py::dict readValuesDict(VelmoAPI& api, const std::u16string& name) {
  const TransferCall call = transferCall("get_values");
  ReadColumns read;
  mapForReading(api, {name}, call, read);
  std::vector<ColumnMapping>& mappings = read.mappings;
  for (const int32_t v : read.value_list) {
    const ColumnMapping& m = mappings[v];
    switch (m.identifier_type) {
      case IdentifierType::Parameter:
      case IdentifierType::Variable:
      case IdentifierType::ElementValued:
      case IdentifierType::StringValued:
        break;
      default:
        // The tag callers meet when the dict read refuses an identifier no
        // dict holds; they match on it, so it stays, though no function here
        // bears that name.
        throw VelmoPyException(BridgeErrorCode::Bridge, "[copyDataFrametoDict] Invalid identifier type " +
                                                            std::to_string(m.identifier_type) + " for identifier '" +
                                                            toUtf8Lenient(m.identifier_name) + "'");
    }
  }
  const py::object& datetime = datetimeClass();
  const size_t positions = read.index_list.size();
  std::vector<ElementObjects> parts(positions), values(mappings.size());
  // Room for as many keys as the runtime holds values, so that the dict
  // does not grow key by key: a hint, which a wrong count only slows.
  int32_t expected = 0;
  std::vector<ColumnMapping*> value_columns;
  for (const int32_t v : read.value_list) {
    value_columns.push_back(&mappings[v]);
    expected = std::max(expected, mappings[v].handler->valueCount());
  }
  py::dict result = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(std::max<Py_ssize_t>(expected, 0)));
  if (!result) throw py::error_already_set();
  RowReader reader(call, std::move(value_columns), positions);
  while (reader.next()) {
    py::object key;
    const auto part = [&](size_t k) {
      ColumnMapping& m = mappings[read.index_list[k]];
      return parts[k].get(reader.tuple()[k],
                          [&](int32_t e) { return elementObject(call, m.elementSet(), m.calendar, e, datetime); });
    };
    if (positions == 1) {
      key = py::reinterpret_borrow<py::object>(part(0));
    } else {
      key = py::reinterpret_steal<py::object>(PyTuple_New(static_cast<Py_ssize_t>(positions)));
      if (!key) throw py::error_already_set();
      for (size_t k = 0; k < positions; ++k) {
        PyObject* made = part(k);
        Py_INCREF(made);
        PyTuple_SET_ITEM(key.ptr(), static_cast<Py_ssize_t>(k), made);
      }
    }
    for (size_t i = 0; i < read.value_list.size(); ++i) {
      if (!reader.at(i)) continue;
      ColumnMapping& m = mappings[read.value_list[i]];
      IOHandler& handler = *m.handler;
      ValueBuffer& buffer = handler.value();
      py::object value;
      switch (m.identifier_type) {
        case IdentifierType::ElementValued: {
          const int32_t element = static_cast<int32_t>(buffer.asInt());
          if (element == 0) {
            value = py::none();
          } else {
            value = py::reinterpret_borrow<py::object>(values[i].get(element, [&](int32_t e) {
              return elementObject(call, m.elementSet(), m.range_handler && handler.rangeIsCalendar(), e, datetime);
            }));
          }
          break;
        }
        case IdentifierType::StringValued: {
          const std::u16string text = buffer.text();
          value = text.empty() ? py::none() : py::cast(text);
          break;
        }
        default:
          value = py::float_(buffer.kind() == Storage::Double ? buffer.value().d
                                                            : static_cast<double>(cellInteger(buffer.value())));
          break;
      }
      // A later value column stores under the same key, replacing the earlier.
      if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
  }
  return result;
}

}  // namespace velmo_bridge
