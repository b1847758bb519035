// The wide interfaces over the previous runtime generation, both with its
// plain entry names and without the event bus: iVelmoW_uni_313asc converts
// every text between UTF-16 and the code-page build's process code page;
// iVelmoW_uni_313uni hands UTF-16 to the Unicode build unchanged.
#pragma once

#include "velmo_runtime_interface/interface_variant.h"

namespace velmoifc_2_21 {

using iVelmoW_uni_313ascTraits = VariantTraits<CallerText::Utf16, RuntimeKind::Runtime313Asc>;
using iVelmoW_uni_313uniTraits = VariantTraits<CallerText::Utf16, RuntimeKind::Runtime313Uni>;

class iVelmoW_uni_313asc final : public InterfaceVariant<iVelmoW_uni_313ascTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoW_uni_313asc* create(const char* runtimeLibrary);
};

class iVelmoW_uni_313uni final : public InterfaceVariant<iVelmoW_uni_313uniTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoW_uni_313uni* create(const char* runtimeLibrary);
};

}  // namespace velmoifc_2_21
