// No C++ exception leaves an entry point: one that the work lets escape
// (memory running out, a fault of this library) is answered as the runtime
// answers any failure, with the last error set.
#pragma once

#include <type_traits>

#include "engine.h"

namespace velmo_standin {

// The answer of an entry whose work threw: its code where the entry answers
// a status, else nothing, an empty text, or 0 / null.
template <class R, bool Status>
R failedAnswer(int failCode) noexcept {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (Status) {
    return failCode;
  } else if constexpr (std::is_same_v<R, const char16_t*>) {
    return u"";
  } else if constexpr (std::is_same_v<R, const char*>) {
    return "";
  } else {
    return R{};
  }
}

template <bool Status, class F>
inline auto shielded(F&& work) noexcept -> decltype(work()) {
  try {
    return work();
  } catch (...) {
    return failedAnswer<decltype(work()), Status>(engine().failOnException());
  }
}

}  // namespace velmo_standin
