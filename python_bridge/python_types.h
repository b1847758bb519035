// How the bridge's C++ types cross to Python. Include before any other use
// of pybind11 in the module's sources, so every translation unit sees the
// same casters.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "python_bridge/identifier_info.h"
#include "python_bridge/mappings.h"

namespace velmo_bridge {
using set_mappings = std::unordered_map<std::u16string, mappings>;

// A single value crossing in either direction: text, a double, an int or any
// other Python object (a datetime, an int beyond 32 bits, None).
using ValueVariant = std::variant<std::u16string, double, int32_t, pybind11::object>;
}

// Bound containers: never converted from lists or dicts.
PYBIND11_MAKE_OPAQUE(std::vector<int32_t>)
PYBIND11_MAKE_OPAQUE(velmo_bridge::set_mappings)
PYBIND11_MAKE_OPAQUE(velmo_bridge::all_model_identifiers_map)

namespace pybind11::detail {

// UTF-16 text with an explicit byte order in both directions. pybind11's own
// caster decodes "native, BOM honoured", which drops a leading U+FEFF and
// byte-swaps a text starting with U+FFFE; names and attribute texts from the
// runtime must arrive unchanged.
template <>
struct type_caster<std::u16string> {
  PYBIND11_TYPE_CASTER(std::u16string, const_name("str"));

  static constexpr const char* kCodec = std::endian::native == std::endian::little ? "utf-16-le" : "utf-16-be";

  bool load(handle src, bool) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    object bytes = reinterpret_steal<object>(PyUnicode_AsEncodedString(src.ptr(), kCodec, "strict"));
    if (!bytes) {
      PyErr_Clear();
      return false;
    }
    const auto* units = reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(bytes.ptr()));
    value.assign(units, static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())) / sizeof(char16_t));
    return true;
  }

  static handle cast(const std::u16string& src, return_value_policy, handle) {
    int byteOrder = std::endian::native == std::endian::little ? -1 : 1;
    PyObject* text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(src.data()),
                                           static_cast<Py_ssize_t>(src.size() * sizeof(char16_t)), "strict",
                                           &byteOrder);
    if (text == nullptr) throw error_already_set();
    return text;
  }
};

// The value variant takes the first alternative that fits without conversion,
// in the order text, double, int, object. pybind11's own variant caster
// takes a Python int as a double in that pass, so an int would never stay an
// int; and since every object fits the last alternative, no conversion pass
// ever follows.
template <>
struct type_caster<velmo_bridge::ValueVariant> {
  PYBIND11_TYPE_CASTER(velmo_bridge::ValueVariant, const_name("str | float | int | object"));

  bool load(handle src, bool) {
    if (!src) return false;
    if (make_caster<std::u16string> text; text.load(src, false)) {
      value = cast_op<std::u16string&&>(std::move(text));
    } else if (PyFloat_Check(src.ptr())) {
      value = PyFloat_AS_DOUBLE(src.ptr());
    } else if (make_caster<int32_t> number; number.load(src, false)) {
      // Python ints within 32 bits, True and False among them.
      value = cast_op<int32_t>(number);
    } else {
      value = reinterpret_borrow<object>(src);
    }
    return true;
  }

  static handle cast(const velmo_bridge::ValueVariant& src, return_value_policy policy, handle parent) {
    return std::visit(
        [&](const auto& alternative) -> handle {
          using T = std::decay_t<decltype(alternative)>;
          if constexpr (std::is_same_v<T, object>) {
            return alternative.inc_ref();
          } else {
            return make_caster<T>::cast(alternative, policy, parent);
          }
        },
        src);
  }
};

}  // namespace pybind11::detail
