// Running a model procedure with keyword arguments matched by position.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmo_api.h"
#include "velmo_bridge/text_helpers.h"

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

// Packing a value that passed the kind check but does not convert: an int
// outside 32 bits, a str with an unpaired surrogate or a NUL inside.
class ArgumentPacker {
 public:
  ArgumentPacker(const std::u16string& procedure, size_t position, py::handle keyword)
      : procedure_(procedure), position_(position), keyword_(keyword) {}

  int32_t toInt(py::handle value) const {
    try {
      return value.cast<int32_t>();
    } catch (const py::cast_error&) {
      fail(ProcedureArgType::Int, "an int outside the signed 32-bit range");
    }
  }

  // One trailing NUL is the terminator the cell carries anyway.
  std::u16string toText(py::handle value) const {
    py::object text = py::reinterpret_borrow<py::object>(value);
    const Py_ssize_t length = PyUnicode_GetLength(value.ptr());
    if (length > 0 && PyUnicode_ReadChar(value.ptr(), length - 1) == 0) {
      text = py::reinterpret_steal<py::object>(PyUnicode_Substring(value.ptr(), 0, length - 1));
      if (!text) throw py::error_already_set();
    }
    py::detail::make_caster<std::u16string> caster;
    try {
      if (!caster.load(text, true)) {
        fail(ProcedureArgType::String, "a str that is not valid Unicode (an unpaired surrogate)");
      }
    } catch (const EmbeddedNullCharacter&) {
      throw py::value_error(where() + ": embedded null character");
    }
    return std::move(static_cast<std::u16string&>(caster));
  }

 private:
  std::string where() const {
    return "[run_procedure] Invalid argument value for procedure " + toUtf8Lenient(procedure_) + " at pos " +
           std::to_string(position_) + " (" + std::string(py::str(keyword_)) + ")";
  }

  [[noreturn]] void fail(int32_t kind, const std::string& got) const {
    throw std::runtime_error(where() + ". Expected type: " + kindName(kind) + " but got " + got);
  }

  const std::u16string& procedure_;
  size_t position_;
  py::handle keyword_;
};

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
  position = 0;
  for (const auto& item : arguments) {
    const py::handle value = item.second;
    const ArgumentPacker packer(name, ++position, item.first);
    ValueRecord cell{};
    if (PyUnicode_Check(value.ptr())) {
      texts.push_back(packer.toText(value));
      cell = textCell(texts.back());
    } else if (PyLong_Check(value.ptr())) {
      cell.i = packer.toInt(value);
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
