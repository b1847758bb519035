// The narrow interfaces for callers whose text is in the process code page:
// iVelmoA_CCP_313asc hands it to the previous generation's code-page build
// unchanged, iVelmoA_CCP_314 to the current generation's A entries
// unchanged (its converters serve only the wide-side conversion
// operations), and iVelmoA_CCP_313uni converts every text to and from the
// previous generation's Unicode build.
#pragma once

#include "velmo_runtime_interface/interface_variant.h"

namespace velmoifc_2_21 {

using iVelmoA_CCP_313ascTraits = VariantTraits<CallerText::CodePage, RuntimeKind::Runtime313Asc>;
using iVelmoA_CCP_314Traits = VariantTraits<CallerText::CodePage, RuntimeKind::Runtime314>;
using iVelmoA_CCP_313uniTraits = VariantTraits<CallerText::CodePage, RuntimeKind::Runtime313Uni>;

class iVelmoA_CCP_313asc final : public InterfaceVariant<iVelmoA_CCP_313ascTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_CCP_313asc* create(const char* runtimeLibrary);
};

class iVelmoA_CCP_314 final : public InterfaceVariant<iVelmoA_CCP_314Traits> {
 public:
  // Throws std::runtime_error "libvelmo not found" when the text holds no
  // "libvelmo" (the event bus is found beside the runtime).
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_CCP_314* create(const char* runtimeLibrary);
};

class iVelmoA_CCP_313uni final : public InterfaceVariant<iVelmoA_CCP_313uniTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_CCP_313uni* create(const char* runtimeLibrary);
};

}  // namespace velmoifc_2_21
