/*
 * Finds the runtime library and builds interface objects bound to it. locateRuntime can first scan
 * the modules already loaded in the process for either runtime file name. Otherwise it loads each
 * file by name, the 3.14 file first. It tells the two 3.13 builds apart by whether "Unicode"
 * appears in the version info's FileDescription. InterfaceFactory keeps one lazily built interface
 * for each family (code page, UTF-8, wide), of the class matching the kind found, and releases
 * them in its destructor, while makeRuntimeInterface builds a new shared wide object on every
 * call.
 */
#include "velmo_runtime_interface/runtime_locator_internal.h"

#include <cstdio>
#include <stdexcept>

#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/iVelmoW_uni_313.h"
#include "velmo_runtime_interface/iVelmoW_uni_314.h"
#include "velmo_runtime_interface/narrow/iVelmoA_CCP.h"
#include "velmo_runtime_interface/narrow/iVelmoA_UTF8.h"

namespace velmoifc_2_21 {

using velmo_platform::kRuntime313FileName;
using velmo_platform::kRuntime314FileName;

// Compares only the last tail.size() characters, ignoring case; a text shorter than the tail never
// matches, and an empty tail matches any text.
bool endsWithNoCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return velmo_platform::compareNoCase(text.c_str() + (text.size() - tail.size()), tail.c_str()) == 0;
}

std::string versionInfoString(const std::string& path, const std::string& property) {
  // Only the US English / Unicode block is consulted.
  char block[16];
  // Gives "040904b0": eight hex digits plus the terminator fit the 16-byte buffer.
  std::snprintf(block, sizeof block, "%04x%04x", 1033u, 1200u);
  const std::string query = std::string("\\StringFileInfo\\") + block + "\\" + property;
  const velmo_platform::VersionValue v = velmo_platform::queryVersionInfo(path, query);
  // Each failing status gets its own runtime_error message; only Found reaches the return.
  switch (v.status) {
    case velmo_platform::VersionQuery::NoVersionInfo:
      throw std::runtime_error("Unable to get dll version info size.");
    case velmo_platform::VersionQuery::Unreadable:
      throw std::runtime_error("Unable to get dll version info");
    case velmo_platform::VersionQuery::NoProperty:
      throw std::runtime_error("Unable to get property from dll version info.");
    case velmo_platform::VersionQuery::Found:
      break;
  }
  return v.value;
}

bool isUnicodeBuild(const std::string& path) {
  try {
    // Any exception from the version query yields false, so a 3.13 library whose description
    // cannot be read is taken for the code-page build.
    return versionInfoString(path, "FileDescription").find("Unicode") != std::string::npos;
  } catch (...) {
    return false;
  }
}

bool isUnicodeModule(void* module) {
  // A module whose path cannot be told counts as a code-page build.
  const auto path = velmo_platform::modulePath(module);
  return path && isUnicodeBuild(*path);
}

void* loadModule(const char* name) { return velmo_platform::loadLibrary(name); }

void unloadModule(void* module) { velmo_platform::unloadLibrary(module); }

RuntimeKind findLoadedRuntime(std::string& located) {
  constexpr size_t kMaxModules = 1024;
  const std::vector<std::string> modules = velmo_platform::loadedModulePaths();
  // At most 1024 loaded modules are checked; any beyond that are ignored.
  const size_t count = std::min(modules.size(), kMaxModules);
  for (size_t i = 0; i < count; ++i) {
    const std::string& path = modules[i];
    // On each path the 3.14 name is tried before the 3.13 name, and the first matching path in
    // module order wins; located receives that full path.
    if (endsWithNoCase(path, kRuntime314FileName)) {
      located = path;
      return RuntimeKind::Runtime314;
    }
    if (endsWithNoCase(path, kRuntime313FileName)) {
      located = path;
      return isUnicodeBuild(path) ? RuntimeKind::Runtime313Uni : RuntimeKind::Runtime313Asc;
    }
  }
  return RuntimeKind::NotFound;
}

RuntimeKind probeRuntime(const char* directory, std::string& located) {
  // A null or empty directory leaves the library search directory as it was.
  if (directory != nullptr && *directory != '\0') velmo_platform::setLibrarySearchDirectory(directory);
  located = kRuntime314FileName;
  // Loading here is only a probe: the module is unloaded at once, and located holds the bare file
  // name rather than a path.
  if (void* module = loadModule(kRuntime314FileName)) {
    unloadModule(module);
    return RuntimeKind::Runtime314;
  }
  located = kRuntime313FileName;
  void* module = loadModule(kRuntime313FileName);
  // On NotFound, located is still left holding the 3.13 file name.
  if (module == nullptr) return RuntimeKind::NotFound;
  const bool unicode = isUnicodeModule(module);
  unloadModule(module);
  return unicode ? RuntimeKind::Runtime313Uni : RuntimeKind::Runtime313Asc;
}

RuntimeKind locateRuntime(bool checkLoaded, const char* directory, std::string& located) {
  // With checkLoaded false, the loaded-module scan is skipped and only the load probe runs.
  if (checkLoaded) {
    const RuntimeKind kind = findLoadedRuntime(located);
    if (kind != RuntimeKind::NotFound) return kind;
  }
  return probeRuntime(directory, located);
}

std::string busLibraryPath(std::string runtimeLibrary) {
  // Keeps everything before the first "libvelmo", e.g. "/opt/v/libvelmo3.so" gives "/opt/v/"
  // followed by the event bus file name.
  const size_t at = runtimeLibrary.find("libvelmo");
  if (at == std::string::npos) throw std::runtime_error("libvelmo not found");
  return runtimeLibrary.substr(0, at) + velmo_platform::kEventBusFileName;
}

InterfaceFactory& InterfaceFactory::instance() {
  // A function-local static, built on first use; its destructor runs at process exit and releases
  // the cached interfaces.
  static InterfaceFactory factory;
  return factory;
}

namespace {

// One family's cached interface: built on the first call that finds a
// runtime, of the family's class for that runtime's kind. A create that
// throws leaves the slot empty.
template <class For314, class For313Asc, class For313Uni, class Interface>
Interface* cachedInterface(Interface*& slot, bool checkLoaded, const char* directory) {
  // Once filled, the slot is returned whatever checkLoaded and directory say. NotFound leaves it
  // null, so the next call searches again.
  if (slot != nullptr) return slot;
  std::string located;
  switch (locateRuntime(checkLoaded, directory, located)) {
    case RuntimeKind::Runtime314:
      slot = For314::create(located.c_str());
      break;
    case RuntimeKind::Runtime313Asc:
      slot = For313Asc::create(located.c_str());
      break;
    case RuntimeKind::Runtime313Uni:
      slot = For313Uni::create(located.c_str());
      break;
    case RuntimeKind::NotFound:
      break;
  }
  return slot;
}

template <class Interface>
void releaseCached(Interface*& slot) {
  if (slot == nullptr) return;
  // Only objects that are also iFactoryManage get release(); any other kind is just dropped from
  // the slot.
  if (auto* manage = dynamic_cast<iFactoryManage*>(slot)) manage->release();
  slot = nullptr;
}

}  // namespace

InterfaceFactory::~InterfaceFactory() {
  releaseCached(code_page_interface);
  releaseCached(utf8_interface);
  releaseCached(wide_interface);
}

NarrowInterface* InterfaceFactory::cachedCodePageInterface(bool checkLoaded, const char* directory) {
  return cachedInterface<iVelmoA_CCP_314, iVelmoA_CCP_313asc, iVelmoA_CCP_313uni>(code_page_interface, checkLoaded,
                                                                                  directory);
}

NarrowInterface* InterfaceFactory::cachedUtf8Interface(bool checkLoaded, const char* directory) {
  return cachedInterface<iVelmoA_UTF8_314, iVelmoA_UTF8_313asc, iVelmoA_UTF8_313uni>(utf8_interface, checkLoaded,
                                                                                     directory);
}

WideInterface* InterfaceFactory::cachedWideInterface(bool checkLoaded, const char* directory) {
  return cachedInterface<iVelmoW_uni_314, iVelmoW_uni_313asc, iVelmoW_uni_313uni>(wide_interface, checkLoaded,
                                                                                  directory);
}

std::shared_ptr<WideInterface> makeRuntimeInterface(bool checkLoaded, const char* directory) {
  std::string located;
  // Any kind other than 3.14, including NotFound, gives an empty pointer rather than an error.
  if (locateRuntime(checkLoaded, directory, located) != RuntimeKind::Runtime314) return {};
  return iVelmoW_uni_314::createShared(located.c_str());
}

std::shared_ptr<WideInterface> getRuntimeInterface(bool checkLoaded, const char* directory) {
  // Nothing is cached here, so each call locates the runtime again and returns a distinct object.
  return makeRuntimeInterface(checkLoaded, directory);
}

WideInterface* getWideInterface(bool checkLoaded, const char* directory) {
  return InterfaceFactory::instance().cachedWideInterface(checkLoaded, directory);
}

NarrowInterface* getCodePageInterface(bool checkLoaded, const char* directory) {
  return InterfaceFactory::instance().cachedCodePageInterface(checkLoaded, directory);
}

NarrowInterface* getUtf8Interface(bool checkLoaded, const char* directory) {
  return InterfaceFactory::instance().cachedUtf8Interface(checkLoaded, directory);
}

}  // namespace velmoifc_2_21
