// Whether a Python object is a datetime.datetime (subclasses count).
#pragma once

#include "python_types.h"

namespace velmo_bridge {

// A Python error from importing datetime or from the instance test is
// raised as pybind11::error_already_set.
bool isDatetime(pybind11::handle object);

}  // namespace velmo_bridge
