/*
 * Holds one platform library handle for the object's life: load stores the handle, unload releases
 * it, and symbol looks names up in it.
 */
#include "velmo_runtime_interface/dynamic_lib.h"

#include "velmo_platform/platform.h"

namespace velmoifc_Common {

DynamicLib::DynamicLib(const char* nameOrPath) {
  if (nameOrPath != nullptr) load(nameOrPath);
}

DynamicLib::~DynamicLib() { unload(); }

bool DynamicLib::load(const char* nameOrPath) {
  module_ = velmo_platform::loadLibrary(nameOrPath);
  return module_ != nullptr;
}

void DynamicLib::unload() {
  // Resetting to null makes a second unload, including the destructor's, do nothing.
  if (module_ != nullptr) {
    velmo_platform::unloadLibrary(module_);
    module_ = nullptr;
  }
}

void* DynamicLib::symbol(const char* name) const { return velmo_platform::findSymbol(module_, name); }

bool DynamicLib::isLoaded() const { return module_ != nullptr; }

}  // namespace velmoifc_Common
