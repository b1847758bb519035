// The per-object cache of entry-point addresses and the lazy binding rule:
// an address found stays for the object's life; a failed lookup stores
// nothing, so the next call looks again.
#pragma once

#include <vector>

#include "runtime_interface/dynamic_lib.h"
#include "runtime_interface/entry_names.h"

namespace velmoifc_2_21 {

// Which of an entry's names a variant binds.
enum class NameForm { Wide, Narrow, Plain };

class EntryPointCache;

// A call of the entry at cache position Index. Both the bound and the
// binding path end in a tail call, so a forwarding operation needs no frame.
template <int Index, class Fn>
struct BoundCall;

template <int Index, class R, class... P>
struct BoundCall<Index, R (*)(P...)> {
  EntryPointCache& cache;
  [[gnu::always_inline]] inline R operator()(P... p) const;
  [[gnu::noinline]] static R bindAndCall(EntryPointCache& cache, P... p);
};

class EntryPointCache {
 public:
  EntryPointCache(NameForm form, const velmoifc_Common::DynamicLib& runtime,
                  const velmoifc_Common::DynamicLib& eventBus)
      : entries_(kEntryCacheSize, nullptr), form_(form), runtime_(runtime), eventBus_(eventBus) {}

  // The address for cache position Index, bound on first use; throws
  // MethodNotSupportedException when it cannot be bound.
  template <int Index, class Fn>
  Fn get() {
    static_assert(Index >= 0 && Index < kEntryCacheSize && Index != 13);
    void* p = entries_[Index];
    if (p == nullptr) [[unlikely]] p = bind(Index);
    return reinterpret_cast<Fn>(p);
  }

  // The entry at cache position Index as a callable: entry<I, Fn>()(args).
  template <int Index, class Fn>
  BoundCall<Index, Fn> entry() {
    static_assert(Index >= 0 && Index < kEntryCacheSize && Index != 13);
    return {*this};
  }

  const char* name(int index) const;
  bool isBound(int index) const { return entries_[index] != nullptr; }

 private:
  template <int, class>
  friend struct BoundCall;

  [[gnu::noinline]] void* bind(int index);

  std::vector<void*> entries_;
  NameForm form_;
  const velmoifc_Common::DynamicLib& runtime_;
  const velmoifc_Common::DynamicLib& eventBus_;
};

template <int Index, class R, class... P>
R BoundCall<Index, R (*)(P...)>::operator()(P... p) const {
  void* f = cache.entries_[Index];
  if (f == nullptr) [[unlikely]] return bindAndCall(cache, p...);
  return reinterpret_cast<R (*)(P...)>(f)(p...);
}

template <int Index, class R, class... P>
R BoundCall<Index, R (*)(P...)>::bindAndCall(EntryPointCache& cache, P... p) {
  return reinterpret_cast<R (*)(P...)>(cache.bind(Index))(p...);
}

}  // namespace velmoifc_2_21
