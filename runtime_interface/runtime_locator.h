// Finding the runtime library and building interface objects for it.
#pragma once

#include <memory>

#include "runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

enum class RuntimeKind : int {
  NotFound = 0,
  Runtime314 = 1,     // libvelmo3: current generation, A/W entry names
  Runtime313Asc = 2,  // libvelmo without "Unicode" in its description
  Runtime313Uni = 3,  // libvelmo with "Unicode" in its description
};

// One per process: keeps the raw wide interface object it builds for good
// and releases it at exit.
class InterfaceFactory {
 public:
  static InterfaceFactory& instance();
  ~InterfaceFactory();
  InterfaceFactory(const InterfaceFactory&) = delete;
  InterfaceFactory& operator=(const InterfaceFactory&) = delete;

  WideInterface* cachedWideInterface(bool checkLoaded, const char* directory);

 private:
  InterfaceFactory() = default;

  WideInterface* wide_interface = nullptr;
};

// A new interface object for every call; empty unless the runtime found is
// of the current generation.
std::shared_ptr<WideInterface> getRuntimeInterface(bool checkLoaded, const char* directory);

// The factory's cached wide interface (owned by the factory).
WideInterface* getWideInterface(bool checkLoaded, const char* directory);

}  // namespace velmoifc_2_21
