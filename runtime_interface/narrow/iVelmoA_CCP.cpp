/*
 * Instantiates InterfaceVariant for three traits in this unit and gives each of the three classes
 * a create that returns a new heap object bound to the given runtime library path.
 */
#include "velmo_runtime_interface/narrow/iVelmoA_CCP.h"

namespace velmoifc_2_21 {

template class InterfaceVariant<iVelmoA_CCP_313ascTraits>;
template class InterfaceVariant<iVelmoA_CCP_314Traits>;
template class InterfaceVariant<iVelmoA_CCP_313uniTraits>;

iVelmoA_CCP_313asc* iVelmoA_CCP_313asc::create(const char* runtimeLibrary) {
  return new iVelmoA_CCP_313asc(runtimeLibrary);
}

iVelmoA_CCP_314* iVelmoA_CCP_314::create(const char* runtimeLibrary) { return new iVelmoA_CCP_314(runtimeLibrary); }

iVelmoA_CCP_313uni* iVelmoA_CCP_313uni::create(const char* runtimeLibrary) {
  return new iVelmoA_CCP_313uni(runtimeLibrary);
}

}  // namespace velmoifc_2_21
