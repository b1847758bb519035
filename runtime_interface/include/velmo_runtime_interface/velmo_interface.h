// The contract through which the rest of the system reaches the runtime:
// records shared with the runtime library, the exception types, and the
// abstract interface generated from operation_table.def.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "velmo_platform/platform.h"

// The runtime's listener class; only pointers to it cross the interface.
class VelmoDataChangeListener;

namespace velmoifc_2_21 {

static_assert(sizeof(int) == 4, "handles and statuses are 32-bit");

// String record shared with the runtime (16 bytes): length in units of C
// (terminator included), then the text pointer at offset 8.
template <class C>
struct StringRecordT {
  int32_t length;
  C* text;
};

// Value cell shared with the runtime (16 bytes): a double, an int or a
// whole string record, chosen by the identifier's storage.
template <class C>
union ValueRecordT {
  double d;
  int32_t i;
  StringRecordT<C> s;
};

static_assert(sizeof(StringRecordT<char16_t>) == 16 && offsetof(StringRecordT<char16_t>, text) == 8);
static_assert(sizeof(StringRecordT<char>) == 16 && offsetof(StringRecordT<char>, text) == 8);
static_assert(sizeof(ValueRecordT<char16_t>) == 16 && sizeof(ValueRecordT<char>) == 16);

// Raised when an operation's entry point cannot be bound.
class MethodNotSupportedException : public std::runtime_error {
 public:
  explicit MethodNotSupportedException(const std::string& message) : std::runtime_error(message) {}
};

// Second base of every interface class: `release` destroys what a factory
// function created, reached through this base.
class iFactoryManage {
 public:
  virtual ~iFactoryManage() = default;
  virtual void release() = 0;
};

template <class CharT>
class iVelmoT {
 public:
  using C = CharT;
  using RuntimeWide = velmo_platform::WideUnit;
  using StringRecord = StringRecordT<C>;
  using ValueRecord = ValueRecordT<C>;

  virtual ~iVelmoT() = default;

#define VELMO_OP(pos, Name, R, params) virtual R Name params = 0;
#include "velmo_runtime_interface/operation_table.def"
};

// The table's rows are the slots 1..158, in order.
inline constexpr int kOperationCount = 158;
static_assert([] {
  const int positions[] = {
#define VELMO_OP(pos, ...) pos,
#include "velmo_runtime_interface/operation_table.def"
  };
  int expected = 1;
  for (int pos : positions) {
    if (pos != expected++) return false;
  }
  return expected == kOperationCount + 1;
}(), "the rows are numbered 1..158 in dispatch order");

// The wide interface the bridge codes against.
using WideInterface = iVelmoT<velmo_platform::WideUnit>;
// The narrow interface: the same slots over char text, in the process code
// page or UTF-8 (runtime_interface/narrow/).
using NarrowInterface = iVelmoT<char>;

}  // namespace velmoifc_2_21
