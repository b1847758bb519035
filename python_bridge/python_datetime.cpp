#include "python_datetime.h"

#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

namespace py = pybind11;

namespace {

// The datetime module, imported once and kept for the life of the process;
// never released, so nothing touches it after the interpreter is finalised.
const py::object& datetimeModule() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> module;
  return module.call_once_and_store_result([] { return py::module_::import("datetime"); }).get_stored();
}

// An integer attribute as an int32, through the object's own __index__.
int32_t field(py::handle object, const char* name) {
  const py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttrString(object.ptr(), name));
  if (!value) throw py::error_already_set();
  const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!whole) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
    throw py::value_error(std::string("The ") + name + " of a moment does not fit 32 bits");
  }
  return static_cast<int32_t>(number);
}

}  // namespace

const py::object& datetimeClass() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> cls;
  return cls.call_once_and_store_result([] { return datetimeModule().attr("datetime"); }).get_stored();
}

bool isDatetime(py::handle object) {
  const int answer = PyObject_IsInstance(object.ptr(), datetimeClass().ptr());
  if (answer < 0) throw py::error_already_set();
  return answer == 1;
}

std::string Moment::text() const { return momentText(year, month, day, hour, minute, second); }

Moment momentOf(py::handle moment) {
  py::object fields = py::reinterpret_borrow<py::object>(moment);
  // An aware datetime means one instant wherever it is read: its UTC time.
  if (isDatetime(moment) && !moment.attr("utcoffset")().is_none()) {
    fields = moment.attr("astimezone")(datetimeModule().attr("timezone").attr("utc"));
  }
  Moment m;
  m.year = field(fields, "year");
  m.month = field(fields, "month");
  m.day = field(fields, "day");
  m.hour = field(fields, "hour");
  m.minute = field(fields, "minute");
  m.second = field(fields, "second");
  return m;
}

}  // namespace velmo_bridge
