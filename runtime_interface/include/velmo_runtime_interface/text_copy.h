// Small pieces shared by the interface variants: bounded text copies, the
// last-error read through a local buffer, and the procedure-run check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "velmo_runtime_interface/runtime_codes.h"

namespace velmoifc_2_21 {

inline constexpr const char* kConvertMismatch = "ConvertToVelmo type mismatch with underlying Velmo";

// Units of a NUL-terminated text, looking at no more than `limit` units.
template <class T>
size_t boundedLength(const T* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != T{}) ++n;
  return n;
}

// Copies at most n - 1 units of source into destination, zero-fills the
// rest of those units and terminates at index n - 1. Null when there is
// no room or no text.
template <class T>
T* copyTerminated(T* destination, size_t n, const T* source) {
  if (n == 0 || destination == nullptr || source == nullptr) return nullptr;
  const size_t units = boundedLength(source, n - 1);
  std::copy(source, source + units, destination);
  std::fill(destination + units, destination + n, T{});
  return destination;
}

// The runtime writes at most this many units, terminator included.
inline constexpr int kLastErrorUnits = 4096;

// Last error into the caller's buffer. -1: the runtime writes straight into
// it (the caller gives room for the whole text). 1 or more: the text cut to
// bufferLength - 1 units, zero-filled, terminated at bufferLength - 1. Any
// other length is refused: nothing is called or written, and 0 comes back.
template <class C, class Entry>
int lastErrorInto(Entry entry, int* code, C* buffer, int bufferLength) {
  if (bufferLength == -1) return entry(code, buffer);
  if (bufferLength < 1 || buffer == nullptr) return 0;
  C local[kLastErrorUnits];
  local[0] = C{};
  const int status = entry(code, local);
  // Never read past the local buffer, whatever the runtime wrote.
  local[kLastErrorUnits - 1] = C{};
  copyTerminated(buffer, static_cast<size_t>(bufferLength), static_cast<const C*>(local));
  return status;
}

// String arguments cannot be passed by value cell to a procedure run: an
// argument type of the bare string kind (no flags) is refused.
inline void rejectStringArguments(int argumentCount, const int* argumentTypes) {
  for (int i = 0; i < argumentCount; ++i) {
    if (argumentTypes[i] == ProcedureArgType::String) {
      throw std::runtime_error(
          "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.");
    }
  }
}

}  // namespace velmoifc_2_21
