// The narrow interfaces for callers whose text is UTF-8, each converting
// every text that crosses it: iVelmoA_UTF8_313asc to and from the previous
// generation's code-page build, iVelmoA_UTF8_313uni to and from its Unicode
// build (UTF-16), iVelmoA_UTF8_314 to and from the current generation's W
// entries (UTF-16, with the event bus).
#pragma once

#include "velmo_runtime_interface/interface_variant.h"

namespace velmoifc_2_21 {

using iVelmoA_UTF8_313ascTraits = VariantTraits<CallerText::Utf8, RuntimeKind::Runtime313Asc>;
using iVelmoA_UTF8_313uniTraits = VariantTraits<CallerText::Utf8, RuntimeKind::Runtime313Uni>;
using iVelmoA_UTF8_314Traits = VariantTraits<CallerText::Utf8, RuntimeKind::Runtime314>;

class iVelmoA_UTF8_313asc final : public InterfaceVariant<iVelmoA_UTF8_313ascTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_UTF8_313asc* create(const char* runtimeLibrary);
};

class iVelmoA_UTF8_313uni final : public InterfaceVariant<iVelmoA_UTF8_313uniTraits> {
 public:
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_UTF8_313uni* create(const char* runtimeLibrary);
};

class iVelmoA_UTF8_314 final : public InterfaceVariant<iVelmoA_UTF8_314Traits> {
 public:
  // Throws std::runtime_error "libvelmo not found" when the text holds no
  // "libvelmo" (the event bus is found beside the runtime).
  using InterfaceVariant::InterfaceVariant;
  static iVelmoA_UTF8_314* create(const char* runtimeLibrary);
};

}  // namespace velmoifc_2_21
