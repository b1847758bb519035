// Calendar moments from Python: whether an object is a datetime.datetime,
// and the six fields of a moment.
#pragma once

#include "python_types.h"

#include <cstdint>
#include <string>

namespace velmo_bridge {

// The class datetime.datetime, imported once and kept for the life of the
// process; a failed import is raised as pybind11::error_already_set.
const pybind11::object& datetimeClass();

// A Python error from importing datetime or from the instance test is
// raised as pybind11::error_already_set.
bool isDatetime(pybind11::handle object);

// A moment's fields: month 1-12, the full year.
struct Moment {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  // "%Y-%m-%d %H:%M:%S", the year in four digits.
  std::string text() const;
};

// The fields of a datetime (or of anything with its attributes "year" to
// "second"), each an integer. A datetime that knows its time zone gives its
// UTC moment, a naive one its wall-clock time. What the object raises (a
// missing attribute, a field that is no integer) is raised unchanged.
Moment momentOf(pybind11::handle moment);

}  // namespace velmo_bridge
