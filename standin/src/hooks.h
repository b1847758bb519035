// Test hooks: call counts per exported entry point, recorded counts of the
// multi-value calls, and failures armed for coming calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo_standin {

struct ExportedEntry {
  const char* name = nullptr;  // null: no entry point in this slot
  bool status = false;         // answers a status, so a failure can be injected
  bool multi = false;          // its counts are recorded
};

class Hooks {
 public:
  // The library's exported entry points by slot (see exports.cpp).
  void setTable(const ExportedEntry* table, int size);

  // Counts a call (and logs it, while logging) and makes it the current one.
  void enter(int slot) {
    ++counts[slot];
    if (logging) log.push_back(slot);
    ++serial;
    current = slot;
    failedNow = false;
  }
  bool anyArmed() const { return !armed.empty(); }
  const char* currentName() const { return current >= 0 ? table[current].name : ""; }
  // An armed failure of the current call for any target, or, with a
  // target, for that one: consumed, its code and text given back. A call
  // the arming still lets pass is counted off instead (once per call).
  bool takeFailure(std::string_view target, bool anyTarget, int& code, std::string& text);
  // Records the count of the current multi-value call, unless a hook failed it.
  void recordMulti(int count) {
    if (current >= 0 && table[current].multi && !failedNow) multiCounts[current].push_back(count);
  }

  // Lets `pass` matching calls run, then fails `times` of them (< 0: all).
  int failAfter(const char* name, int pass, int times, int code, const char* text, const char* target);
  int callCount(const char* name) const;
  int multiCallCounts(const char* name, int* out, int capacity) const;
  // Starts (or stops) logging the calls, with an empty log.
  void logCalls(bool on);
  // The names of the calls logged, oldest first: at most `capacity` into
  // `out` (may be null with 0); answers how many there are.
  int loggedCalls(const char** out, int capacity) const;
  void reset();

 private:
  struct Armed {
    int slot;
    int pass;   // matching calls still to run normally
    int times;  // failures still to give; < 0: no end
    int code;
    std::string text;
    std::string target;
    // The call last let pass: a call may resolve its target more than once.
    uint64_t passedCall = 0;
  };
  int slotOf(const char* name) const;

  const ExportedEntry* table = nullptr;
  int size = 0;
  std::vector<int> counts;
  std::vector<std::vector<int>> multiCounts;
  std::vector<Armed> armed;
  std::vector<int> log;
  bool logging = false;
  int current = -1;
  uint64_t serial = 0;  // of the current call
  bool failedNow = false;
};

// Made before any dynamic initialisation (the exports register with it
// then), and read on every call without a guard.
extern constinit Hooks theHooks;
inline Hooks& hooks() { return theHooks; }

}  // namespace velmo_standin
