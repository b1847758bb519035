// Finding the runtime library and building interface objects for it.
#pragma once

#include <memory>
#include <string>

#include "runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

enum class RuntimeKind : int {
  NotFound = 0,
  Runtime314 = 1,     // libvelmo3: current generation, A/W entry names
  Runtime313Asc = 2,  // libvelmo without "Unicode" in its description
  Runtime313Uni = 3,  // libvelmo with "Unicode" in its description
};

RuntimeKind locateRuntime(bool checkLoaded, const char* directory, std::string& located);
RuntimeKind findLoadedRuntime(std::string& located);
RuntimeKind probeRuntime(const char* directory, std::string& located);
bool isUnicodeModule(void* module);
bool isUnicodeBuild(const std::string& path);
std::string versionInfoString(const std::string& path, const std::string& property);
bool endsWithNoCase(const std::string& text, const std::string& tail);
std::string busLibraryPath(std::string runtimeLibrary);
void* loadModule(const char* name);
void unloadModule(void* module);

// One per process: keeps one raw interface object per family for good and
// releases them at exit.
class InterfaceFactory {
 public:
  static InterfaceFactory& instance();
  ~InterfaceFactory();
  InterfaceFactory(const InterfaceFactory&) = delete;
  InterfaceFactory& operator=(const InterfaceFactory&) = delete;

  iVelmoT<velmo_platform::WideUnit>* cachedWideInterface(bool checkLoaded, const char* directory);

 private:
  InterfaceFactory() = default;

  iVelmoT<char>* code_page_interface = nullptr;
  iVelmoT<char>* utf8_interface = nullptr;
  iVelmoT<velmo_platform::WideUnit>* wide_interface = nullptr;
};

// A new interface object for every call; empty unless the runtime found is
// of the current generation.
std::shared_ptr<WideInterface> makeRuntimeInterface(InterfaceFactory& factory, bool checkLoaded,
                                                    const char* directory);
std::shared_ptr<WideInterface> getRuntimeInterface(bool checkLoaded, const char* directory);

// The factory's cached wide interface (owned by the factory).
WideInterface* getWideInterface(bool checkLoaded, const char* directory);

}  // namespace velmoifc_2_21
