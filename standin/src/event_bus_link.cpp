#include <dlfcn.h>

#include <string>

namespace velmo_standin {

void* eventBus();

// The event bus is the libTovrel.so in this library's folder: the same file
// the module loads beside the runtime, so both see one bus object.
void* eventBus() {
  static void* const object = []() -> void* {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&eventBus), &info) == 0 || info.dli_fname == nullptr) return nullptr;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libTovrel.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto get = reinterpret_cast<void* (*)()>(dlsym(library, "DLLGetTovrel"));
    return get != nullptr ? get() : nullptr;
  }();
  return object;
}

}  // namespace velmo_standin
