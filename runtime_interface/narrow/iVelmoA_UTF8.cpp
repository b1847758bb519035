/*
 * Instantiates InterfaceVariant for three UTF-8 traits in this unit and gives each of the three
 * classes a create that returns a new heap object bound to the given runtime library path.
 */
#include "velmo_runtime_interface/narrow/iVelmoA_UTF8.h"

namespace velmoifc_2_21 {

template class InterfaceVariant<iVelmoA_UTF8_313ascTraits>;
template class InterfaceVariant<iVelmoA_UTF8_313uniTraits>;
template class InterfaceVariant<iVelmoA_UTF8_314Traits>;

iVelmoA_UTF8_313asc* iVelmoA_UTF8_313asc::create(const char* runtimeLibrary) {
  return new iVelmoA_UTF8_313asc(runtimeLibrary);
}

iVelmoA_UTF8_313uni* iVelmoA_UTF8_313uni::create(const char* runtimeLibrary) {
  return new iVelmoA_UTF8_313uni(runtimeLibrary);
}

iVelmoA_UTF8_314* iVelmoA_UTF8_314::create(const char* runtimeLibrary) {
  return new iVelmoA_UTF8_314(runtimeLibrary);
}

}  // namespace velmoifc_2_21
