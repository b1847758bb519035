// The extension module: the import-time version check, multi-phase
// initialisation, the registration of every Python-visible type, and the
// translation of the bridge's exceptions into the module's two types.
#include "python_types.h"

#include <cstring>
#include <mutex>

#include "bound_classes.h"
#include "velmo_api.h"
#include "velmo_bridge/interpreter_version.h"

namespace py = pybind11;
using namespace velmo_bridge;

namespace {

// Python types of VelmoException and VelmoPyException; written while the
// module executes, never released.
PyObject* exceptionTypes[2] = {nullptr, nullptr};
enum : int { kVelmoException = 0, kVelmoPyException = 1 };

// args of an exception instance, as a tuple, or null with the error cleared.
PyObject* argsTuple(PyObject* self) {
  PyObject* args = PyObject_GetAttrString(self, "args");
  if (args == nullptr) return nullptr;
  PyObject* tuple = PySequence_Tuple(args);
  Py_DECREF(args);
  return tuple;
}

PyObject* argsItem(PyObject* self, Py_ssize_t index) {
  PyObject* tuple = argsTuple(self);
  if (tuple == nullptr) return nullptr;
  PyObject* item = PyTuple_GetItem(tuple, index);
  Py_XINCREF(item);
  Py_DECREF(tuple);
  return item;
}

// str(instance): the message, args[0]; "" when there is none.
PyObject* exceptionStr(PyObject* self, PyObject*) {
  PyObject* message = argsItem(self, 0);
  PyObject* text = message != nullptr ? PyObject_Str(message) : nullptr;
  Py_XDECREF(message);
  if (text == nullptr) {
    PyErr_Clear();
    return PyUnicode_FromString("");
  }
  return text;
}

// instance.code: args[1]; None when there is none.
PyObject* exceptionCodeGetter(PyObject* self, void*) {
  PyObject* code = argsItem(self, 1);
  if (code == nullptr) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return code;
}

// The two types' short names, by cell.
constexpr const char* kExceptionNames[2] = {"VelmoException", "VelmoPyException"};

// VelmoException._rebuild(name, args): the instance of the module's type of
// that short name. What pickle calls to rebuild an instance of either type:
// being bound to VelmoException, it is itself found as
// velmopy_cpp.VelmoException._rebuild, while VelmoPyException's own name
// points into the package velmopy.
PyObject* exceptionRebuild(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* arguments = nullptr;
  if (!PyArg_ParseTuple(args, "sO!", &name, &PyTuple_Type, &arguments)) return nullptr;
  for (int cell : {kVelmoException, kVelmoPyException}) {
    if (std::strcmp(name, kExceptionNames[cell]) == 0) return PyObject_Call(exceptionTypes[cell], arguments, nullptr);
  }
  PyErr_Format(PyExc_ValueError, "velmopy_cpp has no exception type %s", name);
  return nullptr;
}

// What pickle and copy use: the two types rebuild through
// VelmoException._rebuild with their args and any attributes set on the
// instance; classes derived from them in Python are found by their own names.
PyObject* exceptionReduce(PyObject* self, PyObject*) {
  for (int cell : {kVelmoException, kVelmoPyException}) {
    if (Py_TYPE(self) != reinterpret_cast<PyTypeObject*>(exceptionTypes[cell])) continue;
    try {
      py::handle instance(self);
      py::object state = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self, nullptr));
      if (!state) throw py::error_already_set();
      py::tuple how = py::make_tuple(py::handle(exceptionTypes[kVelmoException]).attr("_rebuild"),
                                     py::make_tuple(kExceptionNames[cell], py::tuple(instance.attr("args"))));
      if (PyDict_GET_SIZE(state.ptr()) != 0) how = py::make_tuple(how[0], how[1], state);
      return how.release().ptr();
    } catch (py::error_already_set& e) {
      e.restore();
      return nullptr;
    }
  }
  PyObject* base = PyObject_GetAttrString(PyExc_BaseException, "__reduce__");
  if (base == nullptr) return nullptr;
  PyObject* reduced = PyObject_CallOneArg(base, self);
  Py_DECREF(base);
  return reduced;
}

PyGetSetDef exceptionCodeDescriptor = {"code", exceptionCodeGetter, nullptr, nullptr, nullptr};
PyMethodDef exceptionStrDefinition = {"__str__", exceptionStr, METH_NOARGS, nullptr};
PyMethodDef exceptionReduceDefinition = {"__reduce__", exceptionReduce, METH_NOARGS, nullptr};
PyMethodDef exceptionRebuildDefinition = {"_rebuild", exceptionRebuild, METH_VARARGS, nullptr};

// Stores a descriptor in the type's dictionary under its own name.
void addDescriptor(PyTypeObject* type, PyObject* made) {
  py::object descriptor = py::reinterpret_steal<py::object>(made);
  if (!descriptor || PyObject_SetAttr(reinterpret_cast<PyObject*>(type), PyDescr_NAME(descriptor.ptr()),
                                      descriptor.ptr()) != 0) {
    throw py::error_already_set();
  }
}

void defineExceptionType(py::module_& module, int cell, const char* qualifiedName, const char* shortName) {
  PyObject* type = PyErr_NewException(qualifiedName, PyExc_Exception, nullptr);
  exceptionTypes[cell] = type;
  if (type == nullptr) throw py::error_already_set();
  auto* typeObject = reinterpret_cast<PyTypeObject*>(type);
  // The string slot is set through the type's dictionary, so that classes
  // derived in Python inherit it too.
  addDescriptor(typeObject, PyDescr_NewMethod(typeObject, &exceptionStrDefinition));
  addDescriptor(typeObject, PyDescr_NewGetSet(typeObject, &exceptionCodeDescriptor));
  addDescriptor(typeObject, PyDescr_NewMethod(typeObject, &exceptionReduceDefinition));
  if (cell == kVelmoException) {
    addDescriptor(typeObject, PyDescr_NewClassMethod(typeObject, &exceptionRebuildDefinition));
  }
  module.add_object(shortName, py::handle(type));
}

// A message can carry bytes a caller gave (a directory passed as bytes):
// undecodable ones are replaced, so the exception itself is never lost.
void raiseAs(int cell, const VelmoException& e) {
  py::tuple args = py::make_tuple(
      py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(e.what(), std::strlen(e.what()), "replace")),
      e.error_code);
  PyErr_SetObject(exceptionTypes[cell], args.ptr());
}

void translateExceptions(std::exception_ptr pending) {
  if (!pending) return;
  try {
    std::rethrow_exception(pending);
  } catch (const VelmoPyException& e) {
    raiseAs(kVelmoPyException, e);
  } catch (const VelmoException& e) {
    raiseAs(kVelmoException, e);
  }
}

// VelmoAPI's methods, area by area, in their registration order.

void defineAttributeMethods(py::classh<VelmoAPI>& api) {
  api.def("add_attribute",
          [](VelmoAPI& self, int32_t node, const std::u16string& text, int32_t attribute) {
            self.add_attribute(node, text, attribute);
          })
      .def("get_attribute", &VelmoAPI::get_attribute);
}

void defineProcedureMethods(py::classh<VelmoAPI>& api) {
  api.def("create_procedure", &VelmoAPI::create_procedure).def("run_procedure", &VelmoAPI::run_procedure);
}

void defineIdentifierMethods(py::classh<VelmoAPI>& api) {
  api.def("create_identifier", &VelmoAPI::create_identifier).def("data_version", &VelmoAPI::data_version);
}

// Single values and set elements, then whole identifiers as dicts.
void defineValueMethods(py::classh<VelmoAPI>& api) {
  api.def("get_value", &VelmoAPI::get_value)
      .def("add_value", &VelmoAPI::add_value)
      .def("get_set_values", &VelmoAPI::get_set_values)
      .def("add_set_values", &VelmoAPI::add_set_values)
      .def("get_values", &VelmoAPI::get_values);
}

// Whole identifiers as Arrow tables, and dicts written through one.
void defineTableMethods(py::classh<VelmoAPI>& api) {
  api.def("get_values_dataframe_arrow", &VelmoAPI::get_values_dataframe_arrow)
      .def("add_values_dataframe_arrow", &VelmoAPI::add_values_dataframe_arrow)
      .def("multi_add_values_dataframe_arrow", &VelmoAPI::multi_add_values_dataframe_arrow)
      .def("add_values", &VelmoAPI::add_values);
}

void defineModelMethods(py::classh<VelmoAPI>& api) {
  api.def("identifier_empty", [](VelmoAPI& self, int32_t handle) { self.identifier_empty(handle); })
      .def("get_identifier_cardinality", &VelmoAPI::get_identifier_cardinality)
      .def("get_exposed_identifiers", &VelmoAPI::get_exposed_identifiers)
      .def("walk_model", [](VelmoAPI& self, int32_t root) { self.walk_model(root); })
      .def("get_identifier_info", &VelmoAPI::get_identifier_info, py::return_value_policy::copy);
}

void defineVelmoAPI(py::module_& m) {
  py::classh<VelmoAPI> api(m, "VelmoAPI");
  api.def(py::init<const SystemText&, const std::u16string&, py::object, bool>());
  defineAttributeMethods(api);
  defineProcedureMethods(api);
  defineIdentifierMethods(api);
  defineValueMethods(api);
  defineTableMethods(api);
  defineModelMethods(api);
  api.def_static("get_current_velmo_api", &VelmoAPI::get_current_velmo_api);
}

void defineModule(py::module_& m) {
  py::bind_vector<std::vector<int32_t>, py::smart_holder>(m, "int_vector");
  py::bind_map<set_mappings, py::smart_holder>(m, "set_mappings");
  py::bind_map<all_model_identifiers_map, py::smart_holder>(m, "all_model_identifiers_map");

  py::classh<identifier_info>(m, "identifier_info")
      .def_readonly("me_handle", &identifier_info::me_handle)
      .def_readonly("me_type", &identifier_info::me_type)
      .def_readonly("data_handle", &identifier_info::data_handle)
      .def_readonly("velmo_type", &identifier_info::velmo_type)
      .def_readonly("dimension", &identifier_info::dimension)
      .def_readonly("flags", &identifier_info::flags)
      .def_readonly("storage_type", &identifier_info::storage_type)
      .def_readonly("procedure_handle", &identifier_info::procedure_handle)
      .def_readonly("procedure_args_types", &identifier_info::procedure_args_types);

  py::classh<mappings>(m, "mappings")
      .def(py::init<>())
      .def("add", &mappings::add)
      .def("get_element", &mappings::get_element)
      .def("get_name", &mappings::get_name)
      .def("to_string", &mappings::to_string);

  defineVelmoAPI(m);

  defineExceptionType(m, kVelmoException, "velmopy_cpp.VelmoException", "VelmoException");
  defineExceptionType(m, kVelmoPyException, "velmopy.VelmoPyException", "VelmoPyException");

  py::register_exception_translator(&translateExceptions);

  guardBoundClasses(m);
  // Registered at import, so it runs before the interpreter tears modules
  // down and after every exit callback registered later.
  py::module_::import("atexit").attr("register")(py::cpp_function(&VelmoAPI::releaseCurrentOwner));
}

bool inMainInterpreter() { return PyInterpreterState_Get() == PyInterpreterState_Main(); }

int moduleExec(PyObject* module) {
  // Runs in the importing interpreter on every version, unlike
  // PyInit_velmopy_cpp: a subinterpreter that lets a module which declares no
  // support for it through is refused here.
  if (!inMainInterpreter()) {
    PyErr_SetString(PyExc_ImportError,
                    "velmopy_cpp can only be imported in the main interpreter, not in a subinterpreter");
    return -1;
  }
  try {
    auto m = py::reinterpret_borrow<py::module_>(module);
    defineModule(m);
    return 0;
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
  } catch (const std::exception& e) {
    py::set_error(PyExc_ImportError, e.what());
  }
  return -1;
}

#define VELMO_STRINGIFY(x) #x
#define VELMO_TOSTRING(x) VELMO_STRINGIFY(x)

// "3.11" for a module built against Python 3.11.
constexpr const char* kCompiledVersion = VELMO_TOSTRING(PY_MAJOR_VERSION) "." VELMO_TOSTRING(PY_MINOR_VERSION);

PyModuleDef_Slot moduleSlots[3] = {};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    "velmopy_cpp",  // m_name
    nullptr,        // m_doc
    0,              // m_size
    nullptr,        // m_methods
    moduleSlots,    // m_slots
    nullptr,        // m_traverse
    nullptr,        // m_clear
    nullptr,        // m_free
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_velmopy_cpp() {
  try {
    const char* version = Py_GetVersion();
    if (!interpreterVersionMatches(kCompiledVersion, version)) {
      py::set_error(PyExc_ImportError, versionMismatchMessage(kCompiledVersion, version).c_str());
      return nullptr;
    }
    // pybind11's type records, the exception types and the runtime cells are
    // process-wide, and readying pybind11 in a second interpreter waits for
    // ever on the main one's thread state. A subinterpreter gets the
    // definition alone and is refused where the module is made: by Python
    // itself when it checks its extensions (the slot below), else by
    // moduleExec. Python 3.13 runs this with the main interpreter active
    // whichever interpreter imports, so only moduleExec can tell.
    if (inMainInterpreter()) py::detail::ensure_internals();
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    py::set_error(PyExc_ImportError, e.what());
    return nullptr;
  }
  static std::once_flag slotsFilled;
  std::call_once(slotsFilled, [] {
    size_t n = 0;
    moduleSlots[n++] = {Py_mod_exec, reinterpret_cast<void*>(&moduleExec)};
#ifdef Py_mod_multiple_interpreters
    // pybind11's type records and the runtime cells are process-wide.
    moduleSlots[n++] = {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED};
#endif
    moduleSlots[n] = {0, nullptr};
  });
  return PyModuleDef_Init(&moduleDefinition);
}
