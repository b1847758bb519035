// Finding the runtime library and building interface objects for it.
#pragma once

#include <memory>
#include <string>

#include "velmo_runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

enum class RuntimeKind : int {
  NotFound = 0,
  Runtime314 = 1,     // libvelmo3: current generation, A/W entry names
  Runtime313Asc = 2,  // libvelmo without "Unicode" in its description
  Runtime313Uni = 3,  // libvelmo with "Unicode" in its description
};

// One per process: keeps the first raw interface object each family builds
// for good (code page, UTF-8, wide) and releases them at exit in that
// order. A family that finds no runtime, or whose construction throws,
// keeps nothing and searches again on its next call.
class InterfaceFactory {
 public:
  static InterfaceFactory& instance();
  ~InterfaceFactory();
  InterfaceFactory(const InterfaceFactory&) = delete;
  InterfaceFactory& operator=(const InterfaceFactory&) = delete;

  NarrowInterface* cachedCodePageInterface(bool checkLoaded, const char* directory);
  NarrowInterface* cachedUtf8Interface(bool checkLoaded, const char* directory);
  WideInterface* cachedWideInterface(bool checkLoaded, const char* directory);

 private:
  InterfaceFactory() = default;

  NarrowInterface* code_page_interface = nullptr;
  NarrowInterface* utf8_interface = nullptr;
  WideInterface* wide_interface = nullptr;
};

// The event bus beside a runtime library: the path up to "libvelmo" with
// the bus's file name in place of the rest; std::runtime_error "libvelmo
// not found" when the path holds no "libvelmo".
std::string busLibraryPath(std::string runtimeLibrary);

// A new interface object for every call; empty unless the runtime found is
// of the current generation.
std::shared_ptr<WideInterface> getRuntimeInterface(bool checkLoaded, const char* directory);

// The factory's cached interfaces (owned by the factory): wide, and narrow
// for callers whose text is in the process code page or UTF-8.
WideInterface* getWideInterface(bool checkLoaded, const char* directory);
NarrowInterface* getCodePageInterface(bool checkLoaded, const char* directory);
NarrowInterface* getUtf8Interface(bool checkLoaded, const char* directory);

}  // namespace velmoifc_2_21
