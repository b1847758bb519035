// The exported entry points of one runtime build, generated from the
// operation table. Compiled once per build:
//   STANDIN_MINOR_VERSION 14: current generation, text names with W (UTF-16)
//                             and with A (WINDOWS-1252);
//   STANDIN_MINOR_VERSION 13: previous generation, plain names, text in
//                             UTF-16 when STANDIN_UNICODE is 1, else WINDOWS-1252.
#include <array>
#include <string_view>
#include <type_traits>

#include "api.h"
#include "entry_guard.h"
#include "hooks.h"
#include "velmo_platform/version_section.h"

#if STANDIN_UNICODE
VELMO_VERSION_STRING("040904b0", "FileDescription", "Velmo stand-in runtime (Unicode)");
#else
VELMO_VERSION_STRING("040904b0", "FileDescription", "Velmo stand-in runtime (code page)");
#endif

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CAT2(a, b) a##b
#define STANDIN_CAT(a, b) STANDIN_CAT2(a, b)

// Rows of the table that the generated entry points leave out: the second
// form of an entry point shared by two operations, the event-bus entry
// (exported by libTovrel.so), and the two listener functions, which have
// C++ names (written by hand below). Checked against the table further down.
#define STANDIN_PROBE ~, 1
#define STANDIN_SECOND(a, b, ...) b
#define STANDIN_IS_PROBE(...) STANDIN_SECOND(__VA_ARGS__, 0, ~)
#define STANDIN_LEFT_OUT(pos) STANDIN_IS_PROBE(STANDIN_CAT(STANDIN_LEAVE_, pos))
#define STANDIN_LEAVE_5 STANDIN_PROBE
#define STANDIN_LEAVE_38 STANDIN_PROBE
#define STANDIN_LEAVE_39 STANDIN_PROBE
#define STANDIN_LEAVE_40 STANDIN_PROBE
#define STANDIN_LEAVE_41 STANDIN_PROBE
#define STANDIN_LEAVE_42 STANDIN_PROBE
#define STANDIN_LEAVE_43 STANDIN_PROBE
#define STANDIN_LEAVE_116 STANDIN_PROBE
#define STANDIN_LEAVE_157 STANDIN_PROBE
#define STANDIN_LEAVE_158 STANDIN_PROBE
#define STANDIN_KEEP_0(...) __VA_ARGS__
#define STANDIN_KEEP_1(...)
#define STANDIN_IF_KEPT(pos) STANDIN_CAT(STANDIN_KEEP_, STANDIN_LEFT_OUT(pos))

namespace velmo_standin {
namespace {

constexpr int kSlots = velmoifc_2_21::kEntryCacheSize * 2;  // the A form of cache entry c is slot 2c + 1
constexpr int kRows = 159;

// Operations with an int result that is no status.
constexpr std::array<bool, kRows> kNoStatus = [] {
  std::array<bool, kRows> a{};
  for (int pos : {64, 85, 86, 87, 89, 92, 93, 95, 98, 102, 103, 114, 129, 130, 131, 132}) a[pos] = true;
  return a;
}();

template <class R>
constexpr bool answersStatus(int pos) {
  // The logger's entry answers a status although the operation has none.
  return (std::is_same_v<R, int> && !kNoStatus[pos]) || pos == 156;
}

// By cache entry: ValueNextMulti, ValueAssignMulti and the three element lists.
constexpr bool isMulti(int cache) { return cache == 33 || cache == 36 || cache == 41 || cache == 43 || cache == 45; }

// Counts the call; true (with the code) when a hook fails it for every target.
inline bool failedByHook(int slot, int& failCode) {
  hooks().enter(slot);
  if (!hooks().anyArmed()) return false;
  std::string text;
  if (!hooks().takeFailure({}, true, failCode, text)) return false;
  engine().fail(failCode, std::move(text));
  return true;
}

// Every entry point runs its work through here.
template <bool Status, class F>
inline auto guarded(int slot, F&& call) noexcept {
  return shielded<Status>([&]() -> decltype(call()) {
    if constexpr (Status) {
      if (int failCode = 0; failedByHook(slot, failCode)) return failCode;
    } else {
      hooks().enter(slot);
    }
    return call();
  });
}

// The table's rows as checked facts, to keep the list above honest.
struct Row {
  int cache;
  bool fwd;
  bool bus;
  const char* stem;
};
#define STANDIN_KIND_FWD true
#define STANDIN_KIND_OWN false
#define STANDIN_IS_BUS_RT false
#define STANDIN_IS_BUS_BUS true
#define STANDIN_IS_BUS_NOLIB false
constexpr std::array<Row, kRows> kRowFacts = [] {
  std::array<Row, kRows> rows{};
#define VELMO_OP(pos, name, R, params, args, kind, stem, sfx, cache, lib) \
  rows[pos] = {cache, STANDIN_KIND_##kind, STANDIN_IS_BUS_##lib, #stem};
#include "runtime_interface/operation_table.def"
#undef VELMO_OP
  return rows;
}();
constexpr std::array<bool, kRows> kLeftOut = [] {
  std::array<bool, kRows> a{};
#define VELMO_OP(pos, ...) a[pos] = STANDIN_LEFT_OUT(pos);
#include "runtime_interface/operation_table.def"
#undef VELMO_OP
  return a;
}();
constexpr bool leftOutListHolds() {
  for (int pos = 1; pos < kRows; ++pos) {
    const Row& r = kRowFacts[pos];
    bool shared = false;
    for (int earlier = 1; earlier < pos; ++earlier) shared = shared || kRowFacts[earlier].cache == r.cache;
    const bool cxxName = r.stem[0] == '_' && r.stem[1] == 'Z';
    if (kLeftOut[pos] != (r.fwd && (shared || r.bus || cxxName))) return false;
  }
  return true;
}
static_assert(leftOutListHolds(), "the left-out rows must be exactly the shared, event-bus and C++-named ones");

}  // namespace
}  // namespace velmo_standin

using velmo_standin::Api;
using velmo_standin::guarded;

#define STANDIN_DEFINE(name, R, params, args, exported, slot, pos)                                       \
  STANDIN_EXPORT R exported params {                                                                    \
    return guarded<velmo_standin::answersStatus<R>(pos)>(slot, [&]() -> R { return Api<C>::name args; }); \
  }
#define STANDIN_ROW_OWN(...)
#define STANDIN_ROW_FWD(pos, name, R, params, args, stem, sfx, cache) \
  STANDIN_IF_KEPT(pos)(STANDIN_FORM_##sfx(pos, name, R, params, args, stem, cache))
#define VELMO_OP(pos, name, R, params, args, kind, stem, sfx, cache, lib) \
  STANDIN_ROW_##kind(pos, name, R, params, args, stem, sfx, cache)

// The entries written by hand: the five whose entry arguments differ from
// the operation's. STANDIN_NAME gives the form's name, STANDIN_FORM its slot
// offset; STANDIN_PLAIN_TOO also defines the entry without text suffix.
#define STANDIN_OWN_ENTRIES                                                                                   \
  STANDIN_EXPORT int STANDIN_NAME(VelmoProcedureRun)(int procedure, const int* types, ValueRecord* cells,      \
                                                     int* result) {                                           \
    return guarded<true>(63 * 2 + STANDIN_FORM, [&] { return Api<C>::ProcedureRun(procedure, types, cells, result); }); \
  }                                                                                                           \
  STANDIN_EXPORT int STANDIN_NAME(VelmoProcedureAsyncRunCreate)(int procedure, const int* types, ValueRecord* cells, \
                                                                int* request) {                                 \
    return guarded<true>(64 * 2 + STANDIN_FORM,                                                                   \
                         [&] { return Api<C>::ProcedureAsyncRunCreate(procedure, types, cells, request); });        \
  }                                                                                                               \
  STANDIN_EXPORT int STANDIN_NAME(VelmoAPILastError)(int* errorCode, C* buffer) {                                 \
    return guarded<true>(69 * 2 + STANDIN_FORM, [&] { return Api<C>::APILastError(errorCode, buffer); });          \
  }                                                                                                               \
  STANDIN_EXPORT int STANDIN_NAME(VelmLoggerInitFromConfigfile)(const C* file) {                                  \
    return guarded<true>(144 * 2 + STANDIN_FORM, [&] { return Api<C>::LoggerInitFromConfigfile(file); });         \
  }

#define STANDIN_FORM_TYPES(Unit)                          \
  using C = Unit;                                         \
  using StringRecord = velmo_standin::StringRecord<C>;    \
  using ValueRecord = velmo_standin::ValueRecord<C>;      \
  using RuntimeWide = char16_t;

#if STANDIN_MINOR_VERSION == 14

namespace wide_entries {
STANDIN_FORM_TYPES(char16_t)
#define STANDIN_FORM_S(pos, name, R, params, args, stem, cache) STANDIN_DEFINE(name, R, params, args, stem##W, (cache)*2, pos)
#define STANDIN_FORM_N(pos, name, R, params, args, stem, cache) STANDIN_DEFINE(name, R, params, args, stem, (cache)*2, pos)
#include "runtime_interface/operation_table.def"
#undef STANDIN_FORM_S
#undef STANDIN_FORM_N
#define STANDIN_NAME(stem) stem##W
#define STANDIN_FORM 0
STANDIN_OWN_ENTRIES
#undef STANDIN_NAME
#undef STANDIN_FORM
}  // namespace wide_entries

namespace code_page_entries {
STANDIN_FORM_TYPES(char)
#define STANDIN_FORM_S(pos, name, R, params, args, stem, cache) \
  STANDIN_DEFINE(name, R, params, args, stem##A, (cache)*2 + 1, pos)
#define STANDIN_FORM_N(...)
#include "runtime_interface/operation_table.def"
#undef STANDIN_FORM_S
#undef STANDIN_FORM_N
#define STANDIN_NAME(stem) stem##A
#define STANDIN_FORM 1
STANDIN_OWN_ENTRIES
#undef STANDIN_NAME
#undef STANDIN_FORM
}  // namespace code_page_entries

#define STANDIN_PLAIN_UNIT char16_t

#else

namespace plain_entries {
#if STANDIN_UNICODE
STANDIN_FORM_TYPES(char16_t)
#else
STANDIN_FORM_TYPES(char)
#endif
#define STANDIN_FORM_S(pos, name, R, params, args, stem, cache) STANDIN_DEFINE(name, R, params, args, stem, (cache)*2, pos)
#define STANDIN_FORM_N STANDIN_FORM_S
#include "runtime_interface/operation_table.def"
#undef STANDIN_FORM_S
#undef STANDIN_FORM_N
#define STANDIN_NAME(stem) stem
#define STANDIN_FORM 0
STANDIN_OWN_ENTRIES
#undef STANDIN_NAME
#undef STANDIN_FORM
}  // namespace plain_entries

#define STANDIN_PLAIN_UNIT plain_entries::C

#endif
#undef VELMO_OP

// Entries without text, the same in every build.
STANDIN_EXPORT int AddVirtualDataFileSystem(void* fileSystem, unsigned char flag) {
  return guarded<true>(100 * 2, [&] { return Api<STANDIN_PLAIN_UNIT>::AddVirtualDataFileSystem(fileSystem, flag); });
}

// The listener functions have C++ linkage (callers bind their mangled names).
__attribute__((visibility("default"))) void velmo_install_DataChangeListener(VelmoDataChangeListener* listener) {
  guarded<false>(145 * 2, [&] { velmo_standin::engine().listeners.push_back(listener); });
}

__attribute__((visibility("default"))) void velmo_uninstall_DataChangeListener(VelmoDataChangeListener* listener) {
  guarded<false>(146 * 2, [&] { std::erase(velmo_standin::engine().listeners, listener); });
}

// The slot table of the test hooks.
namespace velmo_standin {
namespace {

#define STANDIN_ENTRY(table, slot, text, R, pos, cache) \
  table[slot] = {text, answersStatus<R>(pos), isMulti(cache)};
#define STANDIN_IF_RUNTIME_RT(...) __VA_ARGS__
#define STANDIN_IF_RUNTIME_BUS(...)
#define STANDIN_IF_RUNTIME_NOLIB(...)

#if STANDIN_MINOR_VERSION == 14
const std::array<ExportedEntry, kSlots> kExported = [] {
  std::array<ExportedEntry, kSlots> t{};
  {
    using C = char16_t;
#define STANDIN_NAMES_S(pos, R, stem, cache)                      \
  STANDIN_ENTRY(t, (cache)*2, #stem "W", R, pos, cache)           \
  STANDIN_ENTRY(t, (cache)*2 + 1, #stem "A", R, pos, cache)
#define STANDIN_NAMES_N(pos, R, stem, cache) STANDIN_ENTRY(t, (cache)*2, #stem, R, pos, cache)
#define VELMO_OP(pos, name, R, params, args, kind, stem, sfx, cache, lib) \
  STANDIN_IF_RUNTIME_##lib(STANDIN_NAMES_##sfx(pos, R, stem, cache))
#include "runtime_interface/operation_table.def"
#undef VELMO_OP
  }
  return t;
}();
#else
const std::array<ExportedEntry, kSlots> kExported = [] {
  std::array<ExportedEntry, kSlots> t{};
  {
    using C = STANDIN_PLAIN_UNIT;
#define VELMO_OP(pos, name, R, params, args, kind, stem, sfx, cache, lib) \
  STANDIN_IF_RUNTIME_##lib(STANDIN_ENTRY(t, (cache)*2, #stem, R, pos, cache))
#include "runtime_interface/operation_table.def"
#undef VELMO_OP
  }
  return t;
}();
#endif

[[maybe_unused]] const bool kRegistered = (hooks().setTable(kExported.data(), kSlots), true);

}  // namespace
}  // namespace velmo_standin

// Test hooks (outside the runtime's contract; they leave the last error
// alone). Arming copies texts: without memory it is refused.
STANDIN_EXPORT int StandinFailNext(const char* entryPoint, int times, int code, const char* text, const char* target) {
  try {
    return velmo_standin::hooks().failNext(entryPoint, times, code, text, target);
  } catch (...) {
    return 0;
  }
}
STANDIN_EXPORT int StandinCallCount(const char* entryPoint) { return velmo_standin::hooks().callCount(entryPoint); }
STANDIN_EXPORT int StandinMultiCallCounts(const char* entryPoint, int* counts, int capacity) {
  return velmo_standin::hooks().multiCallCounts(entryPoint, counts, capacity);
}
STANDIN_EXPORT void StandinReset() { velmo_standin::hooks().reset(); }
STANDIN_EXPORT int StandinHandleRecords() { return velmo_standin::engine().handleRecords(); }
