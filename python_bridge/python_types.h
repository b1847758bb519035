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

#include "velmo_bridge/identifier_info.h"
#include "velmo_bridge/mappings.h"

namespace velmo_bridge {

using set_mappings = std::unordered_map<std::u16string, mappings>;

// A single value crossing in either direction: text, a double, an int or any
// other Python object (a datetime, an int beyond 32 bits, None).
using ValueVariant = std::variant<std::u16string, double, int32_t, pybind11::object>;

// Narrow text that goes to the operating system (the runtime directory).
struct SystemText : std::string {};

// Text with a NUL in it, refused where it crosses into the module: the
// runtime and the loader read text up to its first NUL, so they would work
// on another name than the caller gave. `source` is the refused object, by
// which the dispatch step names the argument it came in.
class EmbeddedNullCharacter : public pybind11::value_error {
 public:
  explicit EmbeddedNullCharacter(pybind11::handle source)
      : pybind11::value_error("embedded null character"), source(source) {}
  pybind11::handle source;
};

// Whether `object` is an instance of the registered `type` (a Python
// subclass's included) and whether its C++ value of that type was made: an
// instance created by __new__ has none until its __init__ ran.
enum class InstanceState { NoInstance, Unconstructed, Constructed };

inline InstanceState instanceState(pybind11::handle object, const pybind11::detail::type_info* type) {
  if (type == nullptr || !PyObject_TypeCheck(object.ptr(), type->type)) return InstanceState::NoInstance;
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(object.ptr());
  const pybind11::detail::value_and_holder v_h = instance->get_value_and_holder(type, false);
  // (A value_and_holder without a value reads as false: its instance tells it was found.)
  if (v_h.inst == nullptr) return InstanceState::NoInstance;
  return v_h.holder_constructed() ? InstanceState::Constructed : InstanceState::Unconstructed;
}

// The caster of every class the module registers: an instance whose
// __init__ never ran is refused with TypeError before any member sees it
// (pybind11 would hand the member uninitialised memory).
template <class T>
class ConstructedInstanceCaster : public pybind11::detail::type_caster_base<T> {
 public:
  bool load(pybind11::handle source, bool convert) {
    if (source && instanceState(source, this->typeinfo) == InstanceState::Unconstructed) {
      throw pybind11::type_error(std::string(this->typeinfo->type->tp_name) + ".__init__() was not called");
    }
    return pybind11::detail::type_caster_base<T>::load(source, convert);
  }
};

}  // namespace velmo_bridge

// Declares `T` a class the module registers: never converted from other
// Python types (so the bound containers are not made from lists or dicts),
// and refused while unconstructed. Every registered class is declared with
// it, here or right after its own definition (VelmoAPI).
#define VELMO_BOUND_TYPE(...)                                                                            \
  namespace pybind11::detail {                                                                          \
  template <>                                                                                           \
  class type_caster<__VA_ARGS__> : public velmo_bridge::ConstructedInstanceCaster<__VA_ARGS__> {};      \
  }

VELMO_BOUND_TYPE(std::vector<int32_t>)
VELMO_BOUND_TYPE(velmo_bridge::set_mappings)
VELMO_BOUND_TYPE(velmo_bridge::all_model_identifiers_map)
VELMO_BOUND_TYPE(velmo_bridge::identifier_info)
VELMO_BOUND_TYPE(velmo_bridge::mappings)
// The views the bound maps register beside them.
VELMO_BOUND_TYPE(pybind11::detail::keys_view)
VELMO_BOUND_TYPE(pybind11::detail::values_view)
VELMO_BOUND_TYPE(pybind11::detail::items_view)

// A record's int_vector field read through the class's caster, as its int
// fields are: pybind11's smart-holder getter would dereference a record that
// was never constructed.
template <>
struct pybind11::property_cpp_function<velmo_bridge::identifier_info, std::vector<int32_t>>
    : pybind11::detail::property_cpp_function_classic<velmo_bridge::identifier_info, std::vector<int32_t>> {};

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
    if (value.find(u'\0') != std::u16string::npos) throw velmo_bridge::EmbeddedNullCharacter(src);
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

// str, bytes or bytearray as pybind11 takes them for std::string, without a NUL.
template <>
struct type_caster<velmo_bridge::SystemText> {
  PYBIND11_TYPE_CASTER(velmo_bridge::SystemText, const_name(PYBIND11_STRING_NAME));

  bool load(handle src, bool convert) {
    make_caster<std::string> text;
    if (!text.load(src, convert)) return false;
    std::string& loaded = text;
    if (loaded.find('\0') != std::string::npos) throw velmo_bridge::EmbeddedNullCharacter(src);
    static_cast<std::string&>(value) = std::move(loaded);
    return true;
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
