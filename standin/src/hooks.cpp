/*
 * Keeps the test hooks for each exported entry point. setTable sizes the counters to the table,
 * and enter, declared in the header, counts each call. A call can then meet a failure that
 * failAfter armed and takeFailure hands out. The readers find an entry by a linear scan of its
 * name, and reset clears everything except the table.
 */
#include "hooks.h"

#include <algorithm>
#include <cstring>

namespace velmo_standin {

constinit Hooks theHooks;

void Hooks::setTable(const ExportedEntry* entries, int n) {
  table = entries;
  size = n;
  // Every slot starts at zero, so setting a table drops whatever was recorded before.
  counts.assign(n, 0);
  multiCounts.assign(n, {});
}

int Hooks::slotOf(const char* name) const {
  if (name == nullptr) return -1;
  for (int s = 0; s < size; ++s) {
    if (table[s].name != nullptr && std::strcmp(table[s].name, name) == 0) return s;
  }
  return -1;
}

bool Hooks::takeFailure(std::string_view target, bool anyTarget, int& code, std::string& text) {
  for (auto it = armed.begin(); it != armed.end(); ++it) {
    // An arming matches only the current slot. One without a target answers only anyTarget
    // queries, and one with a target answers only queries that name it.
    if (it->slot != current || it->target.empty() != anyTarget || (!anyTarget && it->target != target)) continue;
    // This call already counted off a pass, so a second lookup within it neither passes again nor
    // fails.
    if (it->passedCall == serial) return false;
    if (it->pass > 0) {
      --it->pass;
      it->passedCall = serial;
      return false;
    }
    code = it->code;
    failedNow = true;
    text = it->text.empty() ? std::string("Injected failure of ") + table[current].name : it->text;
    if (it->times > 0 && --it->times == 0) armed.erase(it);
    return true;
  }
  return false;
}

int Hooks::failAfter(const char* name, int pass, int times, int code, const char* text, const char* target) {
  const int slot = slotOf(name);
  if (slot < 0 || !table[slot].status) return 0;
  const std::string wanted = target != nullptr ? target : "";
  // Arming the same slot and target again replaces the old arming, and times 0 only disarms.
  std::erase_if(armed, [&](const Armed& a) { return a.slot == slot && a.target == wanted; });
  if (times != 0) armed.push_back({slot, std::max(pass, 0), times, code, text != nullptr ? text : "", wanted});
  return 1;
}

int Hooks::callCount(const char* name) const {
  const int slot = slotOf(name);
  return slot < 0 ? -1 : counts[slot];
}

int Hooks::multiCallCounts(const char* name, int* out, int capacity) const {
  const int slot = slotOf(name);
  if (slot < 0) return -1;
  const std::vector<int>& recorded = multiCounts[slot];
  const int n = static_cast<int>(recorded.size());
  // At most capacity values are copied but the full count is answered, so a first call with null
  // can size the buffer.
  if (out != nullptr) std::copy_n(recorded.begin(), std::clamp(capacity, 0, n), out);
  return n;
}

void Hooks::logCalls(bool on) {
  log.clear();
  logging = on;
}

int Hooks::loggedCalls(const char** out, int capacity) const {
  const int n = static_cast<int>(log.size());
  for (int i = 0; out != nullptr && i < std::clamp(capacity, 0, n); ++i) out[i] = table[log[i]].name;
  return n;
}

void Hooks::reset() {
  std::fill(counts.begin(), counts.end(), 0);
  for (auto& m : multiCounts) m.clear();
  armed.clear();
  logCalls(false);
}

}  // namespace velmo_standin
