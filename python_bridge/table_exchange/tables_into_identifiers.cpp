// Arrow tables and dicts written into identifiers.
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "python_datetime.h"
#include "table_exchange/table_exchange.h"
#include "velmo_api.h"
#include "velmo_bridge/tables/table_read.h"
#include "velmo_bridge/tables/table_write.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace {

// What a dict's key or value cannot be, refused before anything changes:
// by default with VelmoPyException(100), or with the Python exception a
// kind of input is known by (TypeError, RuntimeError, ValueError).
class DictRefusal {
 public:
  explicit DictRefusal(const std::u16string& name) : name_(toUtf8Lenient(name)) {}

  template <class Exception = VelmoPyException>
  [[noreturn]] void operator()(const std::string& what, py::handle key) const {
    const std::string text =
        "[dictToTable] " + what + placeText("add_values", "key " + std::string(py::repr(key)), name_);
    if constexpr (std::is_same_v<Exception, VelmoPyException>) {
      throw VelmoPyException(BridgeErrorCode::Bridge, text);
    } else {
      throw Exception(text);
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The UTF-8 of a key part or value that must be text: anything else raises
// RuntimeError (the binding library's cast error), a str with a lone
// surrogate too, and bytes that are no UTF-8 ValueError.
// `no_text` ends the refusal of an item of another kind.
std::string textOfItem(const DictRefusal& refuse, const std::string& what, py::handle item, py::handle key,
                       const char* no_text = "is no text") {
  std::string text;
  switch (textKindOf(item, text)) {
    case TextKind::Text:
      return text;
    case TextKind::NotUtf8:
      refuse.operator()<std::range_error>(what + " " + std::string(py::repr(item)) + " is no valid text", key);
    case TextKind::NotUnicode:
      refuse.operator()<std::runtime_error>(what + " " + std::string(py::repr(item)) + " is no valid text", key);
    default:
      refuse.operator()<std::runtime_error>(what + " " + std::string(py::repr(item)) + " " + no_text, key);
  }
}

colvane::DateRecord dateOf(const Moment& moment) {
  return colvane::DateRecord{.tm_sec = moment.second,
                             .tm_min = moment.minute,
                             .tm_hour = moment.hour,
                             .tm_mday = moment.day,
                             .tm_mon = moment.month,
                             .tm_year = moment.year};
}

// A number of a dict, through its own __float__ (or __index__): what that
// raises is raised unchanged; an object that is no number at all is refused.
bool numberOf(py::handle value, double& x) {
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()) &&
      (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr))) {
    return false;
  }
  x = PyFloat_AsDouble(value.ptr());
  if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return true;
}

// Builds the dict's table, refusing what no row may hold.
class DictRows {
 public:
  DictRows(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
           const DictRefusal& refuse, ExtendType extend_type)
      : mappings_(mappings), index_list_(index_list), refuse_(refuse), extend_type_(extend_type) {}

  // A key part for the index column at position k: a moment, or a text.
  struct Part {
    bool dated = false;
    colvane::DateRecord date{};
    std::string text;
  };

  // The key part for position k; false when the row is left out (a
  // calendar text the calendar lacks, unless "error").
  bool keyPart(size_t k, py::handle part, py::handle key, Part& out) {
    ColumnMapping& m = mappings_[index_list_[k]];
    out.dated = m.column_type == colvane::type_codes::kTimestamp;
    if (out.dated) return moment(m, part, key, "Key part", out.date);
    out.text = textOfItem(refuse_, "Key part", part, key);
    return true;
  }
  void append(size_t k, int32_t row, const Part& part) {
    ColumnMapping& m = mappings_[index_list_[k]];
    if (part.dated) {
      m.writable->appendTimestamp(row, &part.date);
    } else {
      m.writable->appendString(row, part.text);
    }
  }

  // Appends the value to the value column; None leaves the cell null.
  void value(ColumnMapping& m, int32_t row, py::handle key, py::handle value) {
    if (value.is_none() || !m.writable) return;
    switch (m.identifier_type) {
      case IdentifierType::Parameter:
      case IdentifierType::Variable: {
        double x = 0;
        if (!numberOf(value, x)) {
          refuse_.operator()<std::runtime_error>(
              "Value " + std::string(py::repr(value)) + " is no number for identifier '" + refuse_.name() + "'", key);
        }
        if (m.transfer_type == TransferType::Int) {
          const double rounded = std::round(x);
          if (!heldByIntCell(m.handler->boolStorage(), rounded)) {
            refuse_(numberRefusal("Value " + std::string(py::str(py::float_(x))) + " of key " +
                                      std::string(py::repr(key)),
                                  refuse_.name(), m.handler->boolStorage()),
                    key);
          }
          m.writable->appendInt(row, static_cast<int32_t>(rounded));
        } else {
          m.writable->appendDouble(row, x);
        }
        return;
      }
      case IdentifierType::ElementValued:
        if (m.column_type == colvane::type_codes::kTimestamp) {
          colvane::DateRecord date{};
          if (moment(m, value, key, "Value", date)) m.writable->appendTimestamp(row, &date);
          return;
        }
        [[fallthrough]];
      case IdentifierType::StringValued:
        m.writable->appendString(row, textOfItem(refuse_, "Value", value, key));
        return;
      default:
        return;
    }
  }

 private:
  // A datetime as it is, a text as the calendar element it names. A text the
  // calendar does not hold is no moment: as a date the calendar lacks, it is
  // left out, or raises under "error".
  bool moment(ColumnMapping& m, py::handle item, py::handle key, const char* what, colvane::DateRecord& date) {
    if (isDatetime(item)) {
      date = dateOf(momentOf(item));
    } else {
      const std::string text = textOfItem(refuse_, what, item, key, "is neither a datetime nor text");
      IOHandler& calendar = m.elementSet();
      const int32_t element = text.empty() ? 0 : calendar.elementNumber(text, true);
      if (element == 0 || !elementDate(calendar, element, date)) {
        raiseIfFailed(transferCall("add_values"), calendar);
        if (extend_type_ == ExtendType::Error) {
          refuse_("Element '" + text + "' not found in calendar with index " + toUtf8Lenient(m.identifier_name), key);
        }
        return false;
      }
    }
    return true;
  }

  std::vector<ColumnMapping>& mappings_;
  const std::vector<int32_t>& index_list_;
  const DictRefusal& refuse_;
  ExtendType extend_type_;
};

}  // namespace

void copyDataframeToVelmo(VelmoAPI& api, std::shared_ptr<arrow::Table> arrow_table, const std::vector<ColumnOptions>& column_options,
                          const TransferCall& call) {
  colvane::ArrowTable table;
  table.setTable(arrow_table);
  table.setSchema(arrow_table->schema());
  const std::vector<colvane::ColumnDescriptor> columns = table.getColumns();
  std::vector<std::u16string> index_domain;
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMapping(api, column_options, index_domain, mappings, index_list, value_list, call);
  assignTransferTypes(columns, mappings);
  writeTableRows(call, mappings, column_options, index_list, value_list, table,
                 validationOf(column_options, value_list));
}

namespace {

// A dict's items as they stand, each key and value held: the conversions
// that follow run Python code, which may change the dict and free what it
// held. Taken without a new object per item, looking for a signal every
// kRowsPerPoll items; a dict a signal handler changes meanwhile raises as
// Python's own iteration does.
std::vector<std::pair<py::object, py::object>> heldItems(const py::dict& values, const TransferCall& call) {
  std::vector<std::pair<py::object, py::object>> items;
  const Py_ssize_t size = PyDict_GET_SIZE(values.ptr());
  items.reserve(static_cast<size_t>(size));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(values.ptr(), &position, &key, &value)) {
    // Held before the check, which may run a handler.
    items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
    if (items.size() % kRowsPerPoll != 1) continue;
    call.checkInterrupt();
    if (PyDict_GET_SIZE(values.ptr()) != size) throw std::runtime_error("dictionary changed size during iteration");
  }
  return items;
}

}  // namespace

std::shared_ptr<arrow::Table> dictToTable(VelmoAPI& api, const std::u16string& name, const py::dict& values,
                                          const TransferOptions& options, std::vector<ColumnOptions>& column_options,
                                          std::vector<py::object>& keys) {
  const TransferCall call = transferCall("add_values");
  std::vector<std::u16string> index_domain;
  getSharedIndexDomain(api, {name}, index_domain);
  // The table's columns: the domain's indices, then the identifier.
  std::vector<std::u16string> names = index_domain;
  names.push_back(name);
  parseTransferOptions(names, options, column_options, call.method);
  std::vector<ColumnMapping> mappings;
  std::vector<int32_t> index_list, value_list;
  createColumnMappingOver(column_options, index_domain, mappings, index_list, value_list, call);

  colvane::ArrowTable table;
  for (size_t c = 0; c < mappings.size(); ++c) addColumnFor(table, static_cast<int32_t>(c), mappings[c]);
  ColumnMapping* value_column = value_list.empty() ? nullptr : &mappings[value_list.front()];
  const size_t positions = index_list.size();
  const DictRefusal refuse(name);
  DictRows rows(mappings, index_list, refuse, options.extend_type);

  const std::vector<std::pair<py::object, py::object>> items = heldItems(values, call);
  keys.clear();
  keys.reserve(items.size());
  std::vector<DictRows::Part> prepared(positions);
  int32_t row = 0;
  size_t seen = 0;
  for (const auto& [key, value] : items) {
    if (++seen % kRowsPerPoll == 0) call.checkInterrupt();
    // The parts of a key: one index takes the key itself (a text, or a
    // moment for a calendar); otherwise a tuple's items, or tuple(key), so
    // that a text is the sequence of its characters.
    // A key that is no sequence has no tuple: TypeError, whatever the
    // indices, but for the moment a calendar's one index takes.
    py::tuple parts;
    const bool whole_key = positions == 1 && !PyTuple_Check(key.ptr());
    if (!PyTuple_Check(key.ptr()) && Py_TYPE(key.ptr())->tp_iter == nullptr && !PySequence_Check(key.ptr()) &&
        !(whole_key && isDatetime(key))) {
      refuse.operator()<py::type_error>("Key " + std::string(py::repr(key)) + " is neither a tuple nor text", key);
    }
    if (PyTuple_Check(key.ptr())) {
      parts = py::reinterpret_borrow<py::tuple>(key);
    } else if (!whole_key) {
      parts = py::tuple(key);
    }
    const size_t count = whole_key ? 1 : parts.size();
    if (count != positions) {
      refuse("Key " + std::string(py::repr(key)) + " has " + std::to_string(count) + " parts, " +
                 (count > positions ? "more" : "fewer") + " than the " + std::to_string(positions) +
                 " indices of identifier " + refuse.name(),
             key);
    }
    // One index takes its key as it is: a tuple of one is no text either.
    if (positions == 1 && !whole_key) {
      refuse.operator()<std::runtime_error>("Key " + std::string(py::repr(key)) + " is no text", key);
    }
    bool kept = true;
    for (size_t j = 0; j < count && kept; ++j) kept = rows.keyPart(j, whole_key ? key : parts[j], key, prepared[j]);
    if (!kept) continue;
    for (size_t j = 0; j < count; ++j) rows.append(j, row, prepared[j]);
    if (value_column != nullptr) rows.value(*value_column, row, key, value);
    keys.push_back(key);
    ++row;
  }
  table.finish(row);
  return table.getTable();
}

}  // namespace velmo_bridge
