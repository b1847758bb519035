// The few operating-system services the runtime loader needs, behind one
// small layer so the rest of the code reads the same on every platform.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo_platform {

// The runtime's wide text unit: 16-bit UTF-16 code units on every platform.
using WideUnit = char16_t;
using WideString = std::u16string;

// File names of the runtime generations and of the event bus.
inline constexpr const char* kRuntime314FileName = "libvelmo3.so";
inline constexpr const char* kRuntime313FileName = "libvelmo.so";
inline constexpr const char* kEventBusFileName = "libTovrel.so";

// The decorated name that C++ functions `void name(VelmoDataChangeListener*)`
// at global scope carry: the Itanium-mangled name.
struct DecoratedName {
  char text[128];
};
constexpr DecoratedName decoratedListenerName(std::string_view name) {
  DecoratedName decorated{};
  size_t at = 0;
  const auto put = [&](std::string_view part) {
    for (char c : part) decorated.text[at++] = c;
  };
  const auto putLength = [&](size_t n) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) decorated.text[at++] = digits[--count];
  };
  constexpr std::string_view listenerClass = "VelmoDataChangeListener";
  put("_Z");
  putLength(name.size());
  put(name);
  put("P");
  putLength(listenerClass.size());
  put(listenerClass);
  return decorated;
}

// Loads a library (RTLD_NOW | RTLD_LOCAL). A bare file name (no '/') is
// tried first in the library search directory, when one is set, and then
// through the system's own search. Returns null on failure.
void* loadLibrary(const char* nameOrPath);
void unloadLibrary(void* handle);
void* findSymbol(void* handle, const char* name);

// The process-wide directory that bare-name loads try first. A non-empty
// directory replaces the previous one; null or empty leaves it as it is.
// The system never resets it.
void setLibrarySearchDirectory(const char* directory);
std::string librarySearchDirectory();

// File path of a loaded library, or nothing when it cannot be told.
std::optional<std::string> modulePath(void* handle);

// The file paths of the process's loaded modules, in load order. Modules
// without a path (the main program, the vDSO) are left out.
std::vector<std::string> loadedModulePaths();

// Case-insensitive comparison of two NUL-terminated texts (ASCII).
int compareNoCase(const char* a, const char* b);

// Version information a library of ours carries in an ELF section, read
// from the file without loading it.
enum class VersionQuery { Found, NoVersionInfo, Unreadable, NoProperty };
struct VersionValue {
  VersionQuery status;
  std::string value;
};
// `path` is the query "\StringFileInfo\<lang><codepage>\<property>".
VersionValue queryVersionInfo(const std::string& file, const std::string& path);

}  // namespace velmo_platform
