// The exported entry points of one runtime build, generated from the
// operation table. Compiled once per build:
//   STANDIN_MINOR_VERSION 14: current generation, text names with W (UTF-16)
//                             and with A (the process code page);
//   STANDIN_MINOR_VERSION 13: previous generation, plain names, text in
//                             UTF-16 when STANDIN_UNICODE is 1, else the
//                             process code page.
#include <array>

#include "api.h"
#include "entry_guard.h"
#include "hooks.h"
#include "velmo_platform/version_section.h"
#include "velmo_runtime_interface/entry_names.h"

#if STANDIN_UNICODE
VELMO_VERSION_STRING("040904b0", "FileDescription", "Velmo stand-in runtime (Unicode)");
#else
VELMO_VERSION_STRING("040904b0", "FileDescription", "Velmo stand-in runtime (code page)");
#endif

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_EXPORT_CXX __attribute__((visibility("default")))

namespace velmo_standin {
namespace {

using velmoifc_2_21::Entry;

// Hook slots: an entry's wide or plain form at twice its cache position,
// its code-page form right after.
constexpr int kSlots = velmoifc_2_21::kEntryCacheSize * 2;
constexpr int kWideOrPlain = 0;
constexpr int kCodePage = 1;
constexpr int slotOf(Entry entry, int form) { return velmoifc_2_21::indexOf(entry) * 2 + form; }

// Counts the call; true (with the code) when a hook fails it for every target.
[[gnu::always_inline]] inline bool failedByHook(int slot, int& failCode) {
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

}  // namespace
}  // namespace velmo_standin

using velmo_standin::Api;
using velmo_standin::guarded;
using velmo_standin::slotOf;

#define STANDIN_ANSWER_STATUS true
#define STANDIN_ANSWER_NOSTATUS false
#define STANDIN_MULTI_MULTI true
#define STANDIN_MULTI_SINGLE false

// The event bus exports its entry itself.
#define STANDIN_IN_RT(...) __VA_ARGS__
#define STANDIN_IN_BUS(...)

// One exported entry point: `exported` is its name in this form, Unit the
// text unit of its operations.
#define STANDIN_DEFINE(linkage, Unit, exported, form, Name, ER, eparams, eargs, stem, answer)     \
  linkage ER exported eparams {                                                                  \
    return guarded<STANDIN_ANSWER_##answer>(slotOf(velmoifc_2_21::Entry::stem, velmo_standin::form), \
                                            [&]() -> ER { return Api<Unit>::Name eargs; });       \
  }

// Each pass over the table defines the entries of one form: pass P gives an
// entry of naming S, N or CXX through STANDIN_P_S, STANDIN_P_N or
// STANDIN_P_CXX, which name the export or leave it out.
#define STANDIN_PASS(pass, Name, ER, eparams, eargs, stem, naming, cache, lib, answer, multi) \
  STANDIN_IN_##lib(STANDIN_##pass##_##naming(Name, ER, eparams, eargs, stem, answer))
#define STANDIN_LEAVE_OUT(...)

#define STANDIN_FORM_TYPES(Unit)                       \
  using C = Unit;                                      \
  using StringRecord = velmo_standin::StringRecord<C>; \
  using ValueRecord = velmo_standin::ValueRecord<C>;

#if STANDIN_MINOR_VERSION == 14

#define STANDIN_WIDE_S(Name, ER, eparams, eargs, stem, answer) \
  STANDIN_DEFINE(STANDIN_EXPORT, C, stem##W, kWideOrPlain, Name, ER, eparams, eargs, stem, answer)
#define STANDIN_WIDE_N(Name, ER, eparams, eargs, stem, answer) \
  STANDIN_DEFINE(STANDIN_EXPORT, C, stem, kWideOrPlain, Name, ER, eparams, eargs, stem, answer)
#define STANDIN_WIDE_CXX STANDIN_LEAVE_OUT
#define STANDIN_CODE_PAGE_S(Name, ER, eparams, eargs, stem, answer) \
  STANDIN_DEFINE(STANDIN_EXPORT, C, stem##A, kCodePage, Name, ER, eparams, eargs, stem, answer)
#define STANDIN_CODE_PAGE_N STANDIN_LEAVE_OUT
#define STANDIN_CODE_PAGE_CXX STANDIN_LEAVE_OUT

namespace wide_entries {
STANDIN_FORM_TYPES(char16_t)
#define VELMO_ENTRY(...) STANDIN_PASS(WIDE, __VA_ARGS__)
#include "velmo_runtime_interface/operation_table.def"
}  // namespace wide_entries

namespace code_page_entries {
STANDIN_FORM_TYPES(char)
#define VELMO_ENTRY(...) STANDIN_PASS(CODE_PAGE, __VA_ARGS__)
#include "velmo_runtime_interface/operation_table.def"
}  // namespace code_page_entries

#define STANDIN_PLAIN_UNIT char16_t

#else

#define STANDIN_PLAIN_S(Name, ER, eparams, eargs, stem, answer) \
  STANDIN_DEFINE(STANDIN_EXPORT, C, stem, kWideOrPlain, Name, ER, eparams, eargs, stem, answer)
#define STANDIN_PLAIN_N STANDIN_PLAIN_S
#define STANDIN_PLAIN_CXX STANDIN_LEAVE_OUT

namespace plain_entries {
#if STANDIN_UNICODE
STANDIN_FORM_TYPES(char16_t)
#else
STANDIN_FORM_TYPES(char)
#endif
#define VELMO_ENTRY(...) STANDIN_PASS(PLAIN, __VA_ARGS__)
#include "velmo_runtime_interface/operation_table.def"
}  // namespace plain_entries

#define STANDIN_PLAIN_UNIT plain_entries::C

#endif

// The listener functions have C++ linkage (callers bind their decorated
// names), so they live at global scope, the same in every build.
#define STANDIN_LISTENER_S STANDIN_LEAVE_OUT
#define STANDIN_LISTENER_N STANDIN_LEAVE_OUT
#define STANDIN_LISTENER_CXX(Name, ER, eparams, eargs, stem, answer) \
  STANDIN_DEFINE(STANDIN_EXPORT_CXX, STANDIN_PLAIN_UNIT, stem, kWideOrPlain, Name, ER, eparams, eargs, stem, answer)
#define VELMO_ENTRY(...) STANDIN_PASS(LISTENER, __VA_ARGS__)
#include "velmo_runtime_interface/operation_table.def"

// The slot table of the test hooks.
namespace velmo_standin {
namespace {

#define STANDIN_SLOT(stem, form, text, answer, multi) \
  t[slotOf(Entry::stem, form)] = {text, STANDIN_ANSWER_##answer, STANDIN_MULTI_##multi};

#if STANDIN_MINOR_VERSION == 14
#define STANDIN_SLOTS_S(stem, answer, multi)                                                \
  STANDIN_SLOT(stem, kWideOrPlain, velmoifc_2_21::entryName(Entry::stem).wide, answer, multi) \
  STANDIN_SLOT(stem, kCodePage, velmoifc_2_21::entryName(Entry::stem).narrow, answer, multi)
#define STANDIN_SLOTS_N(stem, answer, multi) \
  STANDIN_SLOT(stem, kWideOrPlain, velmoifc_2_21::entryName(Entry::stem).wide, answer, multi)
#else
#define STANDIN_SLOTS_S(stem, answer, multi) \
  STANDIN_SLOT(stem, kWideOrPlain, velmoifc_2_21::entryName(Entry::stem).plain, answer, multi)
#define STANDIN_SLOTS_N STANDIN_SLOTS_S
#endif
#define STANDIN_SLOTS_CXX STANDIN_SLOTS_N

const std::array<ExportedEntry, kSlots> kExported = [] {
  std::array<ExportedEntry, kSlots> t{};
#define VELMO_ENTRY(Name, ER, eparams, eargs, stem, naming, cache, lib, answer, multi) \
  STANDIN_IN_##lib(STANDIN_SLOTS_##naming(stem, answer, multi))
#include "velmo_runtime_interface/operation_table.def"
  return t;
}();

[[maybe_unused]] const bool kRegistered = (hooks().setTable(kExported.data(), kSlots), true);

}  // namespace
}  // namespace velmo_standin

// Test hooks (outside the runtime's contract; they leave the last error
// alone). Arming copies texts: without memory it is refused.
STANDIN_EXPORT int StandinFailAfter(const char* entryPoint, int pass, int times, int code, const char* text,
                                    const char* target) {
  try {
    return velmo_standin::hooks().failAfter(entryPoint, pass, times, code, text, target);
  } catch (...) {
    return 0;
  }
}
STANDIN_EXPORT int StandinFailNext(const char* entryPoint, int times, int code, const char* text, const char* target) {
  return StandinFailAfter(entryPoint, 0, times, code, text, target);
}
STANDIN_EXPORT int StandinCallCount(const char* entryPoint) { return velmo_standin::hooks().callCount(entryPoint); }
STANDIN_EXPORT int StandinMultiCallCounts(const char* entryPoint, int* counts, int capacity) {
  return velmo_standin::hooks().multiCallCounts(entryPoint, counts, capacity);
}
STANDIN_EXPORT int StandinLogCalls(int on) {
  try {
    velmo_standin::hooks().logCalls(on != 0);
    return 1;
  } catch (...) {
    return 0;
  }
}
STANDIN_EXPORT int StandinLoggedCalls(const char** names, int capacity) {
  return velmo_standin::hooks().loggedCalls(names, capacity);
}
STANDIN_EXPORT void StandinReset() { velmo_standin::hooks().reset(); }
STANDIN_EXPORT int StandinHandleRecords() { return velmo_standin::engine().handleRecords(); }
