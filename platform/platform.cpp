/*
 * Wraps the dynamic loader for the runtime loader. Library loads can try a process-wide search
 * directory, held under a mutex, before the system's own search. Module paths come from the
 * loader's link maps. Version information is read by parsing a 64-bit ELF file's section headers
 * directly, without loading the file, and then scanning the named section's "key\0value\0" entries
 * for the key asked for.
 */
#include "velmo_platform/platform.h"

#include "velmo_platform/platform_internal.h"
#include "velmo_platform/version_section.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <mutex>

namespace velmo_platform {

namespace {

std::mutex& searchDirectoryMutex() {
  // Function-local statics are built on first use, so callers during static initialisation still
  // find them ready.
  static std::mutex m;
  return m;
}

std::string& searchDirectoryCell() {
  static std::string directory;
  return directory;
}

}  // namespace

void* loadLibrary(const char* nameOrPath) {
  // Null and empty names are refused here, before any dlopen call.
  if (nameOrPath == nullptr || *nameOrPath == '\0') return nullptr;
  const int flags = RTLD_NOW | RTLD_LOCAL;
  // A name that contains a slash is a path, and dlopen takes it as one, so the search directory is
  // skipped.
  if (std::strchr(nameOrPath, '/') == nullptr) {
    const std::string directory = librarySearchDirectory();
    if (!directory.empty()) {
      std::string candidate = directory;
      // Adds a slash only when it is missing, so "/lib" and "/lib/" both give "/lib/name".
      if (candidate.back() != '/') candidate += '/';
      candidate += nameOrPath;
      // If the candidate fails to load, the code falls through to the system search using the bare
      // name.
      if (void* h = dlopen(candidate.c_str(), flags)) return h;
    }
  }
  return dlopen(nameOrPath, flags);
}

void unloadLibrary(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

void* findSymbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

void setLibrarySearchDirectory(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  std::lock_guard lock(searchDirectoryMutex());
  searchDirectoryCell() = directory;
}

std::string librarySearchDirectory() {
  std::lock_guard lock(searchDirectoryMutex());
  // Returns a copy taken under the lock, so a later set cannot change what the caller holds.
  return searchDirectoryCell();
}

void resetLibrarySearchDirectory() {
  std::lock_guard lock(searchDirectoryMutex());
  searchDirectoryCell().clear();
}

std::optional<std::string> modulePath(void* handle) {
  if (handle == nullptr) return std::nullopt;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == '\0') {
    return std::nullopt;
  }
  return std::string(map->l_name);
}

std::vector<std::string> loadedModulePaths() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        // Unnamed entries, such as the main program and the vDSO, are skipped.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        }
        // A return of zero keeps dl_iterate_phdr going through every module.
        return 0;
      },
      &paths);
  return paths;
}

int compareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

namespace {

// Reads the contents of one named section of a 64-bit little-endian ELF
// file. Returns false when the file is no such ELF file or lacks the section.
bool readElfSection(const std::string& file, const char* sectionName, std::string& contents,
                    bool& unreadable) {
  // true with unreadable set means the section exists but its bytes could not be had; false means
  // the file is not a 64-bit ELF file or has no such section.
  unreadable = false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  // Checks that the header is a 64-bit ELF header with the expected section-entry size and a
  // name-table index inside the table, before any offset in it is used.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  in.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sections.data()),
               static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)))) {
    return false;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // Name tables over 16 MiB are refused rather than allocated.
  if (names.sh_size > (1u << 24)) return false;
  std::string nameTable(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(nameTable.data(), static_cast<std::streamsize>(nameTable.size()))) return false;
  for (const Elf64_Shdr& s : sections) {
    // An out-of-range name offset is skipped, so the read never goes past the name table.
    if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, sectionName) != 0) {
      continue;
    }
    // SHT_NOBITS sections have no bytes in the file. Sections over 1 MiB are reported as
    // unreadable and are not read.
    if (s.sh_type == SHT_NOBITS || s.sh_size > (1u << 20)) {
      unreadable = true;
      return true;
    }
    contents.assign(s.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(s.sh_offset));
    if (!in.read(contents.data(), static_cast<std::streamsize>(contents.size()))) unreadable = true;
    return true;
  }
  return false;
}

}  // namespace

VersionValue queryVersionInfo(const std::string& file, const std::string& path) {
  std::string contents;
  bool unreadable = false;
  // A missing section and an empty one both count as no version information.
  if (!readElfSection(file, VELMO_VERSION_SECTION_NAME, contents, unreadable) ||
      (!unreadable && contents.empty())) {
    return {VersionQuery::NoVersionInfo, {}};
  }
  if (unreadable) return {VersionQuery::Unreadable, {}};
  // Entries are "key\0value\0"; padding between entries is NUL.
  size_t pos = 0;
  while (pos < contents.size()) {
    // Skips single NUL bytes of padding between entries.
    if (contents[pos] == '\0') {
      ++pos;
      continue;
    }
    const size_t keyEnd = contents.find('\0', pos);
    // A key without its terminator ends the scan, which then falls through to NoProperty.
    if (keyEnd == std::string::npos) break;
    const size_t valueEnd = contents.find('\0', keyEnd + 1);
    // The last value may lack its NUL and then runs to the end of the section.
    const size_t end = valueEnd == std::string::npos ? contents.size() : valueEnd;
    // The key must match the whole path. For "k\0v\0" and path "k", keyEnd is 1 and valueEnd is 3,
    // which gives "v".
    if (contents.compare(pos, keyEnd - pos, path) == 0) {
      return {VersionQuery::Found, contents.substr(keyEnd + 1, end - keyEnd - 1)};
    }
    // Moves past the value's terminator to the next entry.
    pos = end + 1;
  }
  return {VersionQuery::NoProperty, {}};
}

}  // namespace velmo_platform
