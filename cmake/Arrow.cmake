# Arrow C++ comes from the pyarrow wheel, which ships headers and versioned
# libraries but no CMake package: make imported targets on the files it has.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import pyarrow as pa; print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pa OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" _pa "${_pa}")
list(GET _pa 0 PYARROW_INCLUDE_DIR)
list(GET _pa 1 PYARROW_LIBRARY_DIR)

function(_velmo_pick_versioned out stem)
  file(GLOB _candidates "${PYARROW_LIBRARY_DIR}/${stem}.so.[0-9]*")
  set(_best "")
  foreach(_c IN LISTS _candidates)
    # Prefer the soname (libarrow.so.2600) over longer file names.
    if(_c MATCHES "${stem}\\.so\\.[0-9]+$")
      set(_best "${_c}")
    endif()
  endforeach()
  if(NOT _best)
    list(GET _candidates 0 _best)
  endif()
  if(NOT _best)
    message(FATAL_ERROR "${stem} not found in ${PYARROW_LIBRARY_DIR}")
  endif()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

_velmo_pick_versioned(PYARROW_ARROW_LIB libarrow)
_velmo_pick_versioned(PYARROW_ARROW_PYTHON_LIB libarrow_python)

add_library(pa::arrow SHARED IMPORTED GLOBAL)
set_target_properties(pa::arrow PROPERTIES
  IMPORTED_LOCATION "${PYARROW_ARROW_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${PYARROW_INCLUDE_DIR}")
add_library(pa::arrow_python SHARED IMPORTED GLOBAL)
set_target_properties(pa::arrow_python PROPERTIES
  IMPORTED_LOCATION "${PYARROW_ARROW_PYTHON_LIB}"
  INTERFACE_LINK_LIBRARIES pa::arrow)
message(STATUS "Arrow from pyarrow: ${PYARROW_ARROW_LIB}")
