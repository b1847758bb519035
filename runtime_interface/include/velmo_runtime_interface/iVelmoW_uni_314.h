// The wide interface over the current runtime generation: UTF-16 text,
// records and value cells go to the W entry points unchanged.
#pragma once

#include <memory>

#include "velmo_runtime_interface/interface_variant.h"

namespace velmoifc_2_21 {

using iVelmoW_uni_314Traits = VariantTraits<CallerText::Utf16, RuntimeKind::Runtime314>;

class iVelmoW_uni_314 final : public InterfaceVariant<iVelmoW_uni_314Traits> {
 public:
  // Loads the runtime from the name or path, then the event bus beside it.
  // Throws std::runtime_error "libvelmo not found" when the text holds no
  // "libvelmo"; load failures are not reported.
  using InterfaceVariant::InterfaceVariant;

  static iVelmoW_uni_314* create(const char* runtimeLibrary) { return new iVelmoW_uni_314(runtimeLibrary); }
  static std::shared_ptr<iVelmoW_uni_314> createShared(const char* runtimeLibrary) {
    return std::make_shared<iVelmoW_uni_314>(runtimeLibrary);
  }
};

}  // namespace velmoifc_2_21
