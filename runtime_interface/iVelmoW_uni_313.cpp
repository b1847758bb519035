/*
 * Instantiates the interface template for both text traits of the 313 variant, each with a factory
 * that returns a new heap object to the caller.
 */
#include "velmo_runtime_interface/iVelmoW_uni_313.h"

namespace velmoifc_2_21 {

template class InterfaceVariant<iVelmoW_uni_313ascTraits>;
template class InterfaceVariant<iVelmoW_uni_313uniTraits>;

iVelmoW_uni_313asc* iVelmoW_uni_313asc::create(const char* runtimeLibrary) {
  return new iVelmoW_uni_313asc(runtimeLibrary);
}

iVelmoW_uni_313uni* iVelmoW_uni_313uni::create(const char* runtimeLibrary) {
  return new iVelmoW_uni_313uni(runtimeLibrary);
}

}  // namespace velmoifc_2_21
