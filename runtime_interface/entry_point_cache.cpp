/*
 * Binds an entry's address on first use. It picks the entry's name in the cache's naming form,
 * looks it up in the runtime or event-bus library, and stores the address.
 */
#include "velmo_runtime_interface/entry_point_cache.h"

#include <string>

namespace velmoifc_2_21 {

const char* EntryPointCache::name(Entry entry) const {
  const EntryName& names = entryName(entry);
  switch (form_) {
    case NameForm::Wide: return names.wide;
    case NameForm::Narrow: return names.narrow;
    case NameForm::Plain: return names.plain;
  }
  // Reached only for a NameForm value outside the three enumerators.
  return names.plain;
}

void* EntryPointCache::bind(Entry entry) {
  const char* symbolName = name(entry);
  const velmoifc_Common::DynamicLib& lib =
      entryName(entry).library == EntryLibrary::EventBus ? eventBus_ : runtime_;
  // An unloaded library gives null without a lookup, and so the same exception.
  void* address = lib.isLoaded() ? lib.symbol(symbolName) : nullptr;
  entries_[indexOf(entry)] = address;
  if (address == nullptr) throw MethodNotSupportedException(std::string(symbolName) + " not found.");
  return address;
}

}  // namespace velmoifc_2_21
