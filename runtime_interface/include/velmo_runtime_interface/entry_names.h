// Entry points by name, generated from operation_table.def: the cache
// positions (`Entry`), the call of every row that binds an entry
// (`EntryCalls<C>`: which entry, through which function type) and the
// entry points' names in each naming form.
#pragma once

#include <array>

#include "velmo_platform/platform.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

// Positions in the entry-point cache, named for the entry point.
enum class Entry : int {
#define VELMO_ENTRY(Name, ER, eparams, eargs, stem, naming, cache, ...) stem = cache,
#include "velmo_runtime_interface/operation_table.def"
};

namespace entry_detail {

inline constexpr int kPositions[] = {
#define VELMO_ENTRY(Name, ER, eparams, eargs, stem, naming, cache, ...) cache,
#include "velmo_runtime_interface/operation_table.def"
};

constexpr bool risingFromZero() {
  int previous = -1;
  for (int position : kPositions) {
    if (position <= previous) return false;
    previous = position;
  }
  return kPositions[0] == 0;
}
static_assert(risingFromZero(), "each entry has its own cache position, rising with the dispatch order");

// Decorated names of the C++ entry points.
#define VELMO_ENTRY(Name, ER, eparams, eargs, stem, naming, ...) VELMO_DECORATE_##naming(stem)
#define VELMO_DECORATE_S(stem)
#define VELMO_DECORATE_N(stem)
#define VELMO_DECORATE_CXX(stem) \
  inline constexpr velmo_platform::DecoratedName stem = velmo_platform::decoratedListenerName(#stem);
#include "velmo_runtime_interface/operation_table.def"
#undef VELMO_DECORATE_S
#undef VELMO_DECORATE_N
#undef VELMO_DECORATE_CXX

}  // namespace entry_detail

// Number of entries in every entry-point cache.
inline constexpr int kEntryCacheSize = entry_detail::kPositions[std::size(entry_detail::kPositions) - 1] + 1;

constexpr int indexOf(Entry entry) { return static_cast<int>(entry); }

// The call of a row's entry, over the entry's text unit C: one member per
// row that binds an entry, named for the operation (for a string-record
// overload, for its row), with `entry` and the function type `Fn`.
template <class Unit>
struct EntryCalls {
  using C = Unit;
  using StringRecord = StringRecordT<C>;
  using ValueRecord = ValueRecordT<C>;

#define VELMO_CALL(Row, ER, eparams, stem)    \
  struct Row {                                \
    static constexpr Entry entry = Entry::stem; \
    using Fn = ER(*) eparams;                 \
  };
#include "velmo_runtime_interface/operation_table.def"
};

enum class EntryLibrary { None, Runtime, EventBus };

struct EntryName {
  const char* wide = nullptr;    // current generation, wide entries
  const char* narrow = nullptr;  // current generation, code-page entries
  const char* plain = nullptr;   // previous generation
  EntryLibrary library = EntryLibrary::None;
};

// By cache position; the unused position holds no name.
inline constexpr std::array<EntryName, kEntryCacheSize> kEntryNames = [] {
  std::array<EntryName, kEntryCacheSize> names{};
#define VELMO_NAMES_S(stem) #stem "W", #stem "A", #stem
#define VELMO_NAMES_N(stem) #stem, #stem, #stem
#define VELMO_NAMES_CXX(stem) entry_detail::stem.text, entry_detail::stem.text, entry_detail::stem.text
#define VELMO_LIBRARY_RT EntryLibrary::Runtime
#define VELMO_LIBRARY_BUS EntryLibrary::EventBus
#define VELMO_ENTRY(Name, ER, eparams, eargs, stem, naming, cache, lib, ...) \
  names[cache] = {VELMO_NAMES_##naming(stem), VELMO_LIBRARY_##lib};
#include "velmo_runtime_interface/operation_table.def"
#undef VELMO_NAMES_S
#undef VELMO_NAMES_N
#undef VELMO_NAMES_CXX
#undef VELMO_LIBRARY_RT
#undef VELMO_LIBRARY_BUS
  return names;
}();

constexpr const EntryName& entryName(Entry entry) { return kEntryNames[indexOf(entry)]; }

}  // namespace velmoifc_2_21
