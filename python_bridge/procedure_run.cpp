// Running a model procedure with keyword arguments matched by position.
#include <algorithm>
#include <string>
#include <vector>

#include "python_bridge/text_helpers.h"
#include "python_bridge/velmo_api.h"

namespace velmo_bridge {

namespace {

using ValueRecord = WideInterface::ValueRecord;

const char* kindName(int32_t kind) {
  switch (kind) {
    case ProcedureArgType::Double:
      return "Double";
    case ProcedureArgType::Int:
      return "Int";
    case ProcedureArgType::String:
      return "String";
    default:
      return "Unknown";
  }
}

bool fitsKind(PyObject* value, int32_t kind) {
  switch (kind) {
    case ProcedureArgType::Double:
      return PyFloat_Check(value);
    case ProcedureArgType::Int:
      return PyLong_Check(value);
    case ProcedureArgType::String:
      return PyUnicode_Check(value);
    default:
      return false;
  }
}

// A text cell: the kept text always ends with a NUL unit, counted in length.
ValueRecord textCell(std::u16string& kept) {
  if (kept.empty() || kept.back() != u'\0') kept.push_back(u'\0');
  ValueRecord cell{};
  cell.s.length = static_cast<int32_t>(kept.size());
  cell.s.text = kept.data();
  return cell;
}

}  // namespace

int32_t VelmoAPI::run_procedure(const std::u16string& name, const py::kwargs& arguments) {
  const identifier_info& entry = get_identifier_info(name);
  const std::vector<int32_t>& types = entry.procedure_args_types;

  size_t required = 0;
  for (int32_t type : types) {
    if ((type & ProcedureArgType::FlagMask) < ProcedureArgType::Optional) ++required;
  }
  const size_t given = arguments.size();
  if (given < required) {
    throw VelmoException(BridgeErrorCode::Bridge, "[run_procedure] Not enough arguments provided for procedure " +
                                                      toUtf8(name) + ". Expected at least " +
                                                      std::to_string(required) + " arguments.");
  }

  size_t position = 0;
  for (const auto& item : arguments) {
    const int32_t kind = position < types.size() ? (types[position] & ProcedureArgType::KindMask) : -1;
    ++position;
    if (!fitsKind(item.second.ptr(), kind)) {
      const std::string got = py::str(py::type::handle_of(item.second).attr("__name__"));
      throw VelmoPyException(BridgeErrorCode::Bridge, "[run_procedure] Invalid argument type for procedure " +
                                                          toUtf8(name) + " at pos " + std::to_string(position) +
                                                          ". Expected type: " + kindName(kind) + " but got " + got);
    }
  }

  // The runtime is told no argument count and reads a cell for every
  // declared argument, so optional arguments left out get an empty cell of
  // their kind rather than memory past the array.
  // Reserved up front: the cells point into the kept texts.
  const size_t cellCount = std::max(given, types.size());
  std::vector<std::u16string> texts;
  texts.reserve(cellCount);
  std::vector<ValueRecord> cells;
  cells.reserve(cellCount);
  for (const auto& item : arguments) {
    const py::handle value = item.second;
    ValueRecord cell{};
    if (PyUnicode_Check(value.ptr())) {
      texts.push_back(value.cast<std::u16string>());
      cell = textCell(texts.back());
    } else if (PyLong_Check(value.ptr())) {
      cell.i = value.cast<int32_t>();
    } else {
      cell.d = value.cast<double>();
    }
    cells.push_back(cell);
  }
  for (size_t p = given; p < types.size(); ++p) {
    ValueRecord cell{};
    if ((types[p] & ProcedureArgType::KindMask) == ProcedureArgType::String) {
      texts.emplace_back();
      cell = textCell(texts.back());
    }
    cells.push_back(cell);
  }

  int32_t result = 0;
  handle_error(runtime_interface->ProcedureRun(entry.procedure_handle, static_cast<int32_t>(given), types.data(),
                                               cells.data(), &result));
  return result;
}

}  // namespace velmo_bridge
