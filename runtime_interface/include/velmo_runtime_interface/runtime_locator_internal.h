// The locator's steps, for its own source and the tests; the rest of the
// system goes through runtime_locator.h.
#pragma once

#include <memory>
#include <string>

#include "velmo_runtime_interface/runtime_locator.h"

namespace velmoifc_2_21 {

RuntimeKind locateRuntime(bool checkLoaded, const char* directory, std::string& located);
RuntimeKind findLoadedRuntime(std::string& located);
RuntimeKind probeRuntime(const char* directory, std::string& located);
bool isUnicodeModule(void* module);
bool isUnicodeBuild(const std::string& path);
std::string versionInfoString(const std::string& path, const std::string& property);
bool endsWithNoCase(const std::string& text, const std::string& tail);
void* loadModule(const char* name);
void unloadModule(void* module);

// getRuntimeInterface's road: locate, then a new interface for the current
// generation.
std::shared_ptr<WideInterface> makeRuntimeInterface(bool checkLoaded, const char* directory);

}  // namespace velmoifc_2_21
