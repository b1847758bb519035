// The last step of the module's registration, over every class it
// registered: what pybind11 leaves undone for all of them alike.
#pragma once

#include "python_types.h"

namespace velmo_bridge {

// For each class that is a module attribute:
// - a second __init__ on a constructed object raises TypeError (pybind11
//   would return None and leave the object as it was);
// - text refused for an embedded NUL (EmbeddedNullCharacter) is reported as
//   ValueError naming the method and the argument it came in.
// Runs after every class and method is registered.
void guardBoundClasses(pybind11::module_& module);

}  // namespace velmo_bridge
