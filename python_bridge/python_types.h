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
#include <vector>

#include "python_bridge/identifier_info.h"
#include "python_bridge/mappings.h"

namespace velmo_bridge {
using set_mappings = std::unordered_map<std::u16string, mappings>;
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

}  // namespace pybind11::detail
