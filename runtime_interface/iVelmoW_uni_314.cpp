#include "runtime_interface/iVelmoW_uni_314.h"

namespace velmoifc_2_21 {

template class InterfaceVariant<iVelmoW_uni_314Traits>;

iVelmoW_uni_314* iVelmoW_uni_314::create(const char* runtimeLibrary) { return new iVelmoW_uni_314(runtimeLibrary); }

std::shared_ptr<iVelmoW_uni_314> iVelmoW_uni_314::createShared(const char* runtimeLibrary) {
  return std::make_shared<iVelmoW_uni_314>(runtimeLibrary);
}

}  // namespace velmoifc_2_21
