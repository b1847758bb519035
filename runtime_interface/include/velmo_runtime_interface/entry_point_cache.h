// The per-object cache of entry-point addresses and the lazy binding rule:
// an address found stays for the object's life; a failed lookup stores
// nothing, so the next call looks again.
#pragma once

#include <vector>

#include "velmo_runtime_interface/dynamic_lib.h"
#include "velmo_runtime_interface/entry_names.h"

namespace velmoifc_2_21 {

// Which of an entry's names a variant binds.
enum class NameForm { Wide, Narrow, Plain };

class EntryPointCache;

// A call through the entry of `Call` (a member of EntryCalls). Both the
// bound and the binding path end in a tail call, so a forwarding operation
// needs no frame.
template <class Call, class Fn = typename Call::Fn>
struct BoundCall;

template <class Call, class R, class... P>
struct BoundCall<Call, R (*)(P...)> {
  EntryPointCache& cache;
  [[gnu::always_inline]] inline R operator()(P... p) const;
  [[gnu::noinline]] static R bindAndCall(EntryPointCache& cache, P... p);
};

class EntryPointCache {
 public:
  EntryPointCache(NameForm form, const velmoifc_Common::DynamicLib& runtime,
                  const velmoifc_Common::DynamicLib& eventBus)
      : entries_(kEntryCacheSize, nullptr), form_(form), runtime_(runtime), eventBus_(eventBus) {}

  // The address of Call's entry, bound on first use; throws
  // MethodNotSupportedException when it cannot be bound.
  template <class Call>
  typename Call::Fn get() {
    void* p = entries_[indexOf(Call::entry)];
    if (p == nullptr) [[unlikely]] p = bind(Call::entry);
    return reinterpret_cast<typename Call::Fn>(p);
  }

  // Call's entry as a callable: entry<Call>()(args).
  template <class Call>
  BoundCall<Call> entry() {
    return {*this};
  }

  bool isBound(Entry entry) const { return entries_[indexOf(entry)] != nullptr; }

 private:
  template <class, class>
  friend struct BoundCall;

  const char* name(Entry entry) const;
  [[gnu::noinline]] void* bind(Entry entry);

  std::vector<void*> entries_;
  NameForm form_;
  const velmoifc_Common::DynamicLib& runtime_;
  const velmoifc_Common::DynamicLib& eventBus_;
};

template <class Call, class R, class... P>
R BoundCall<Call, R (*)(P...)>::operator()(P... p) const {
  void* f = cache.entries_[indexOf(Call::entry)];
  if (f == nullptr) [[unlikely]] return bindAndCall(cache, p...);
  return reinterpret_cast<R (*)(P...)>(f)(p...);
}

template <class Call, class R, class... P>
R BoundCall<Call, R (*)(P...)>::bindAndCall(EntryPointCache& cache, P... p) {
  return reinterpret_cast<R (*)(P...)>(cache.bind(Call::entry))(p...);
}

}  // namespace velmoifc_2_21
