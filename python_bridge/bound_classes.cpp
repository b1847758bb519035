#include "bound_classes.h"

#include <deque>
#include <string>
#include <unordered_map>

namespace velmo_bridge {

namespace py = pybind11;
namespace pd = pybind11::detail;

namespace {

using Impl = py::handle (*)(pd::function_call&);

// The implementation each guarded overload had. Filled while the module
// executes, only read afterwards; the records live as long as the process.
std::unordered_map<const pd::function_record*, Impl> originalImpls;

// The parameter's name as pybind11 writes it in the signature.
std::string parameterName(const pd::function_record& function, size_t index) {
  if (index < function.args.size() && function.args[index].name != nullptr) return function.args[index].name;
  if (index == 0 && function.is_method) return "self";
  return "arg" + std::to_string(index - (function.is_method ? 1 : 0));
}

// Where `source` came in: as an argument, as an item or key of a list,
// tuple or dict argument, or as a value of the collected keyword arguments
// (named by its keyword). Empty when it is found nowhere.
std::string argumentName(const pd::function_call& call, py::handle source) {
  const pd::function_record& function = call.func;
  // A constructor's first argument is pybind11's record of the new object, no Python object.
  for (size_t i = function.is_new_style_constructor ? 1 : 0; i < call.args.size(); ++i) {
    const py::handle argument = call.args[i];
    if (argument.is(source)) return parameterName(function, i);
    if (PyDict_Check(argument.ptr())) {
      const bool keywords = function.has_kwargs && i + 1 == function.nargs;
      for (const auto [key, value] : py::reinterpret_borrow<py::dict>(argument)) {
        if (key.is(source) || value.is(source)) {
          return keywords && PyUnicode_Check(key.ptr()) ? std::string(py::str(key)) : parameterName(function, i);
        }
      }
    } else if (PyList_Check(argument.ptr()) || PyTuple_Check(argument.ptr())) {
      for (const py::handle item : argument) {
        if (item.is(source)) return parameterName(function, i);
      }
    }
  }
  return {};
}

std::string functionName(const pd::function_record& function) {
  std::string name = function.name != nullptr ? function.name : "";
  if (function.scope && PyType_Check(function.scope.ptr())) {
    name = std::string(py::str(function.scope.attr("__qualname__"))) + "." + name;
  }
  return name;
}

py::handle nameRefusedText(pd::function_call& call) {
  const Impl original = originalImpls.at(&call.func);
  try {
    return original(call);
  } catch (const EmbeddedNullCharacter& e) {
    const std::string where = argumentName(call, e.source);
    throw py::value_error(functionName(call.func) + ": embedded null character" +
                          (where.empty() ? "" : " in " + where));
  }
}

// Every overload of a pybind11 function stored in a class dictionary.
void guardFunction(py::handle attribute) {
  py::object function = py::reinterpret_borrow<py::object>(attribute);
  if (PyInstanceMethod_Check(function.ptr())) {
    function = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(function.ptr()));
  } else if (PyObject_TypeCheck(function.ptr(), &PyStaticMethod_Type)) {
    function = function.attr("__func__");
  }
  if (!PyCFunction_Check(function.ptr()) || PyCFunction_GET_SELF(function.ptr()) == nullptr) return;
  for (pd::function_record* record = pd::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
       record != nullptr; record = record->next) {
    if (record->impl == &nameRefusedText) continue;
    originalImpls.emplace(record, record->impl);
    record->impl = &nameRefusedText;
  }
}

// __init__ in front of pybind11's, which it calls with the same arguments;
// `bound` is (pybind11's __init__, its class).
PyObject* initOnce(PyObject* bound, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) > 0) {
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    auto* cls = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bound, 1));
    if (instanceState(self, pd::get_type_info(cls)) == InstanceState::Constructed) {
      PyErr_Format(PyExc_TypeError, "%s.__init__() called on an object that is already initialised", cls->tp_name);
      return nullptr;
    }
  }
  return PyObject_Call(PyTuple_GET_ITEM(bound, 0), args, kwargs);
}

// One definition per class, carrying pybind11's docstring of the overloads;
// kept for the life of the process, as the functions made from them are.
std::deque<std::string> initDocs;
std::deque<PyMethodDef> initDefinitions;

void guardInit(py::handle type) {
  PyObject* own = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict, "__init__");
  if (own == nullptr || !PyInstanceMethod_Check(own)) return;
  py::object original = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(own));
  py::object doc = original.attr("__doc__");
  initDocs.push_back(doc.is_none() ? std::string() : std::string(py::str(doc)));
  initDefinitions.push_back({"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&initOnce)),
                             METH_VARARGS | METH_KEYWORDS, initDocs.back().c_str()});
  const py::tuple bound = py::make_tuple(original, type);
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_New(&initDefinitions.back(), bound.ptr()));
  if (!function) throw py::error_already_set();
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  type.attr("__init__") = method;
}

}  // namespace

void guardBoundClasses(py::module_& module) {
  for (const auto [name, value] : py::reinterpret_borrow<py::dict>(module.attr("__dict__"))) {
    if (!PyType_Check(value.ptr()) || pd::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) == nullptr) {
      continue;
    }
    for (const auto [attributeName, attribute] :
         py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(value.ptr())->tp_dict)) {
      guardFunction(attribute);
    }
    guardInit(value);
  }
}

}  // namespace velmo_bridge
