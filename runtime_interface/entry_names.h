// Entry-point names by cache position, generated from operation_table.def:
// one array per naming form (current-generation W and A, and the plain
// names of the previous generation).
#pragma once

#include <array>

#include "runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

enum class EntryLibrary { None, Runtime, EventBus };

struct EntryName {
  const char* wide = nullptr;    // current generation, wide entries
  const char* narrow = nullptr;  // current generation, code-page entries
  const char* plain = nullptr;   // previous generation
  EntryLibrary library = EntryLibrary::None;
};

#define VELMO_SFX_W_S "W"
#define VELMO_SFX_W_N ""
#define VELMO_SFX_A_S "A"
#define VELMO_SFX_A_N ""
#define VELMO_LIB_RT EntryLibrary::Runtime
#define VELMO_LIB_BUS EntryLibrary::EventBus
#define VELMO_LIB_NOLIB EntryLibrary::None

inline constexpr std::array<EntryName, kEntryCacheSize> kEntryNames = [] {
  std::array<EntryName, kEntryCacheSize> names{};
#define VELMO_OP(pos, name, R, params, args, kind, stem, sfx, cache, lib)                     \
  if constexpr ((cache) >= 0) {                                                                \
    names[(cache) < 0 ? 0 : (cache)] = {#stem VELMO_SFX_W_##sfx, #stem VELMO_SFX_A_##sfx, #stem, \
                                        VELMO_LIB_##lib};                                      \
  }
#include "runtime_interface/operation_table.def"
#undef VELMO_OP
  return names;
}();

#undef VELMO_SFX_W_S
#undef VELMO_SFX_W_N
#undef VELMO_SFX_A_S
#undef VELMO_SFX_A_N
#undef VELMO_LIB_RT
#undef VELMO_LIB_BUS
#undef VELMO_LIB_NOLIB

}  // namespace velmoifc_2_21
