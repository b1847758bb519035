#include "python_datetime.h"

namespace velmo_bridge {

namespace py = pybind11;

bool isDatetime(py::handle object) {
  // Imported once and kept for the life of the process; never released, so
  // nothing touches it after the interpreter is finalised.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> datetimeClass;
  const py::object& cls =
      datetimeClass.call_once_and_store_result([] { return py::module_::import("datetime").attr("datetime"); })
          .get_stored();
  const int answer = PyObject_IsInstance(object.ptr(), cls.ptr());
  if (answer < 0) throw py::error_already_set();
  return answer == 1;
}

}  // namespace velmo_bridge
