#include "velmo_runtime_interface/iVelmoW_uni_314.h"

namespace velmoifc_2_21 {

// Explicitly instantiates the 314 variant's template in this translation unit.
template class InterfaceVariant<iVelmoW_uni_314Traits>;

}  // namespace velmoifc_2_21
