// What a bulk call tells the work below it: its name and place for
// messages, its interrupt check, and how a runtime failure noted in a
// handler is raised. No Python here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {

// What a bulk call tells the row work about itself: the name it is called
// by, for messages, and a check for a pending interrupt, made at least once
// per batch while a call can still stop without a change (a read, or a
// write before its first emptying), that throws to stop the call.
struct TransferCall {
  const char* method = "";
  void (*poll)() = nullptr;
  // For a dict's table: the key of a row, for messages, and the dict's
  // identifier (a refusal names these instead of a column and row).
  std::function<std::string(int32_t row)> row_name;
  std::u16string identifier;

  void checkInterrupt() const {
    if (poll != nullptr) poll();
  }
};

// How a refusal's message ends: " (<method>: <where>, identifier '<name>')".
inline std::string placeText(const char* method, const std::string& where, const std::string& identifier) {
  return std::string(" (") + method + ": " + where + ", identifier '" + identifier + "')";
}

// Rows between two interrupt checks, and between the checks of a long
// pass that sends nothing.
inline constexpr int32_t kRowsPerPoll = 1024;

// Refuses what a transfer cannot take: VelmoPyException(100) with the text.
[[noreturn, gnu::noinline]] void refuseTransfer(const std::string& text);
// How messages count rows: "1 row", "<n> rows".
std::string rowCount(int64_t n);

// Raises a failure noted in a handler (or another accessor) as the
// runtime's error: VelmoException with the runtime's code and
// "Error code: <code>, message: <text> (<method>: identifier '<name>'<detail>)".
[[noreturn]] void raiseFailure(const TransferCall& call, const IdentifierAccessor& accessor, const std::string& detail);
// Raises the failure noted in the accessor, if there is one.
inline void raiseIfFailed(const TransferCall& call, const IdentifierAccessor& accessor, const std::string& detail = {}) {
  if (accessor.failure().failed) raiseFailure(call, accessor, detail);
}

}  // namespace velmo_bridge
