// Single values at one tuple, set element lists, and the one-call value and
// set members. They call the runtime directly with the caller's tuple; only
// the calendar case of add_value and the element-valued case of get_value
// borrow the bulk machinery.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

#include "python_datetime.h"
#include "table_exchange/table_exchange.h"
#include "velmo_api.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {

namespace {

using ValueRecord = WideInterface::ValueRecord;
using StringRecord = WideInterface::StringRecord;

constexpr int32_t kValueTextUnits = 1024;

// The caller's tuple as the runtime reads it: null for the scalar form. The
// runtime reads one number per index position of the identifier, whatever
// the tuple's length; a shorter tuple is padded with 0 (no element, which the
// runtime refuses) so that nothing is read past its end.
class TupleArgument {
 public:
  explicit TupleArgument(const std::vector<int32_t>& tuple) {
    if (tuple.empty()) return;
    if (tuple.size() >= room_.size()) {
      pointer_ = tuple.data();
      return;
    }
    std::copy(tuple.begin(), tuple.end(), room_.begin());
    pointer_ = room_.data();
  }
  TupleArgument(const TupleArgument&) = delete;
  TupleArgument& operator=(const TupleArgument&) = delete;

  const int32_t* get() const { return pointer_; }

 private:
  std::array<int32_t, kTupleRoom> room_{};
  const int32_t* pointer_ = nullptr;
};

// The value a read answers when the runtime holds none (code 124); false for
// a storage type that has no empty value.
bool emptyValueOf(int32_t storage, ValueVariant& empty) {
  switch (storage) {
    case Storage::String:
      empty = std::u16string();
      return true;
    case Storage::Double:
      empty = 0.0;
      return true;
    case Storage::Int:
      empty = int32_t{0};
      return true;
    default:
      return false;
  }
}

// The first value of an element-valued identifier's dict: an element name, a
// calendar moment as it came, or "" when there is none.
ValueVariant firstValueOf(const py::dict& values) {
  if (values.empty()) return std::u16string();
  const py::handle first = values.begin()->second;
  if (first.is_none()) return std::u16string();
  if (isDatetime(first)) return py::reinterpret_borrow<py::object>(first);
  return toUtf16(py::str(first).cast<std::string>());
}

// A double truncated toward zero; refused when that leaves the int32 range
// (or for NaN), where the conversion would be undefined.
int32_t truncatedInt(double x, const std::u16string& name) {
  const double whole = std::trunc(x);
  if (!fitsIntCell(whole)) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", x);
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           numberRefusal("[add_value] Value " + std::string(text), toUtf8(name), false));
  }
  return static_cast<int32_t>(whole);
}

}  // namespace

ValueVariant VelmoAPI::get_value(const std::u16string& name, const std::vector<int32_t>& tuple) {
  const identifier_info& entry = get_identifier_info(name);
  const int32_t handle = entry.data_handle;
  const int32_t storage = entry.storage_type;
  const bool element_valued = entry.me_type == MeNodeType::ElementValued;
  const TupleArgument at(tuple);
  try {
    if (storage == Storage::String) {
      return readWholeText(kValueTextUnits,
                           [&](StringRecord* r) { return runtime_interface->ValueRetrieve(handle, at.get(), r); });
    }
    if (!element_valued) {
      ValueRecord cell{};
      handle_error(runtime_interface->ValueRetrieve(handle, at.get(), &cell));
      if (storage == Storage::Double) return cell.d;
      if (storage == Storage::Int) return cell.i;
      throw VelmoPyException(BridgeErrorCode::Bridge,
                             "[get_value] Invalid storage type for identifier '" + toUtf8(name) + "'");
    }
    // Whatever the tuple, the identifier's first value.
    return firstValueOf(get_values(name));
  } catch (const VelmoException& e) {
    ValueVariant empty;
    if (endsValues(e.error_code) && emptyValueOf(storage, empty)) return empty;
    throw;
  }
}

void VelmoAPI::add_value(const std::u16string& name, const std::vector<int32_t>& tuple, const ValueVariant& value,
                         const py::dict& options) {
  const identifier_info& entry = get_identifier_info(name);
  const int32_t handle = entry.data_handle;
  const int32_t storage = entry.storage_type;
  // Its handler answers the calendar test; the range handler, made only for
  // a calendar moment, lives with it until the assignment is done.
  const TransferCall call = transferCall("add_value");
  const bool update = readTransferOptions(options, call.method).update;
  ColumnMapping mapping;
  mapping.identifier_name = name;
  mapping.handler = makeIOHandler(name);
  IOHandler& handler = *mapping.handler;
  raiseIfFailed(call, handler);
  mapping.identifier_type = handler.identifierType();

  ValueRecord cell{};
  StringRecord text{};
  switch (storage) {
    case Storage::String: {
      const auto* given = std::get_if<std::u16string>(&value);
      if (given == nullptr) throw std::bad_variant_access();
      // The runtime only reads the text; std::u16string keeps it terminated.
      text = StringRecord{static_cast<int32_t>(given->size()), const_cast<char16_t*>(given->c_str())};
      break;
    }
    case Storage::Double:
      if (const auto* i = std::get_if<int32_t>(&value)) {
        cell.d = *i;
      } else if (const auto* d = std::get_if<double>(&value)) {
        cell.d = *d;
      } else {
        throw std::bad_variant_access();
      }
      break;
    case Storage::Int: {
      int64_t number = 0;
      const auto* object = std::get_if<py::object>(&value);
      if (const auto* d = std::get_if<double>(&value)) {
        number = truncatedInt(*d, name);
      } else if (object != nullptr && handler.rangeIsCalendar()) {
        raiseIfFailed(call, handler);
        const Moment moment = momentOf(*object);
        mapping.range_handler = makeIOHandler(handler.rangeName());
        raiseIfFailed(call, handler);
        raiseIfFailed(call, *mapping.range_handler);
        int32_t element = 0;
        // Only an element the runtime wrote counts: its status is no element.
        const int32_t status = mapping.range_handler->dateToElement(
            moment.year, moment.month, moment.day, moment.hour, moment.minute, moment.second, element);
        raiseIfFailed(call, *mapping.range_handler);
        if (status != 1 || element == 0) {
          throw VelmoPyException(BridgeErrorCode::Bridge, "[add_value] The moment " + moment.text() +
                                                              " is not in the calendar range of identifier '" +
                                                              toUtf8(name) + "'");
        }
        number = element;
      } else if (const auto* i = std::get_if<int32_t>(&value)) {
        raiseIfFailed(call, handler);
        number = *i;
      } else {
        throw std::bad_variant_access();
      }
      setCellInteger(cell, number);
      break;
    }
    default:
      throw VelmoPyException(BridgeErrorCode::Bridge,
                             "[add_value] Invalid type assigned to identifier '" + toUtf8(name) + "'");
  }

  if (!update) handle_error(runtime_interface->IdentifierEmpty(handle));

  const TupleArgument at(tuple);
  handle_error(storage == Storage::String ? runtime_interface->ValueAssign(handle, at.get(), &text)
                                          : runtime_interface->ValueAssign(handle, at.get(), &cell));
}

py::list VelmoAPI::get_set_values(const std::u16string& name) {
  py::list names;
  const int32_t handle = get_identifier_info(name).data_handle;
  resetHandle(handle);
  const int32_t count = valueCard(handle);
  for (int32_t ordinal = 1; ordinal <= count; ++ordinal) names.append(py::cast(elementNameAt(handle, ordinal)));
  return names;
}

std::vector<int32_t> VelmoAPI::add_set_values(const std::u16string& name, const std::vector<std::u16string>& names) {
  std::vector<int32_t> numbers(names.size(), 0);
  const identifier_info& entry = get_identifier_info(name);
  const int32_t handle = entry.data_handle;
  // Only a set takes elements: anything else would be emptied for nothing.
  if (entry.velmo_type != IdentifierType::RootSet && entry.velmo_type != IdentifierType::Subset) {
    throw VelmoPyException(BridgeErrorCode::Bridge,
                           "[add_set_values] Identifier '" + toUtf8(name) + "' is no set (identifier type " +
                               std::to_string(entry.velmo_type) + ")");
  }
  // The set loses every element first, and the runtime drops what depends on them.
  handle_error(runtime_interface->IdentifierEmpty(handle));
  for (size_t i = 0; i < names.size(); ++i) {
    handle_error(runtime_interface->SetAddElement(handle, names[i].c_str(), &numbers[i]));
  }
  return numbers;
}

int32_t VelmoAPI::lookupElement(int32_t set, const std::u16string& name) {
  int32_t second = 0;
  return readInt(
      [&](int32_t* element) { return runtime_interface->SetElementNumber(set, name.c_str(), 0, element, &second); });
}

VelmoAPI::TupleValue VelmoAPI::nextTupleValue(int32_t handle) {
  TupleValue next;
  handle_error(runtime_interface->ValueNext(handle, next.tuple.data(), &next.value));
  return next;
}

int32_t VelmoAPI::resetHandle(int32_t handle) {
  const int32_t status = runtime_interface->ValueResetHandle(handle);
  handle_error(status);
  return status;
}

}  // namespace velmo_bridge
