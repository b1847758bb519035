#include "runtime_interface/entry_point_cache.h"

#include <string>

namespace velmoifc_2_21 {

const char* EntryPointCache::name(int index) const {
  const EntryName& entry = kEntryNames[index];
  switch (form_) {
    case NameForm::Wide: return entry.wide;
    case NameForm::Narrow: return entry.narrow;
    case NameForm::Plain: return entry.plain;
  }
  return entry.plain;
}

void* EntryPointCache::bind(int index) {
  const char* entryName = name(index);
  const velmoifc_Common::DynamicLib& lib =
      kEntryNames[index].library == EntryLibrary::EventBus ? eventBus_ : runtime_;
  void* address = lib.isLoaded() ? lib.symbol(entryName) : nullptr;
  entries_[index] = address;
  if (address == nullptr) throw MethodNotSupportedException(std::string(entryName) + " not found.");
  return address;
}

}  // namespace velmoifc_2_21
