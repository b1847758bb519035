// The last error, the error queue, and failures armed by the test hooks.
#include "engine.h"

#include "hooks.h"

namespace velmo_standin {

int Engine::fail(int code, std::string text, const char* category) {
  ErrorEntry e;
  e.code = code;
  e.text = std::move(text);
  e.category = category;
  return fail(e);
}

// Records the entry as both the last error and the newest queued one; once the queue holds more
// than kMaxQueuedErrors (64), the oldest entry is dropped, so the 65th failure pushes out the
// first. It returns the entry's code so that callers can write `return fail(...)`.
int Engine::fail(const ErrorEntry& entry) {
  last_error = entry;
  errors.push_back(entry);
  if (errors.size() > kMaxQueuedErrors) errors.pop_front();
  return entry.code;
}

// Queued errors are numbered from 1, oldest first; 0, a negative number or one past the queue's
// size gives null.
const ErrorEntry* Engine::queuedError(int number) const {
  return number >= 1 && size_t(number) <= errors.size() ? &errors[number - 1] : nullptr;
}

int Engine::deleteError(int number) {
  if (queuedError(number) == nullptr) return fail(code::BadArgument, "No queued error " + std::to_string(number));
  errors.erase(errors.begin() + (number - 1));
  return 1;
}

void Engine::clearErrors() {
  errors.clear();
  last_error = ErrorEntry{};
}

int Engine::failOnException() noexcept {
  try {
    // The outer try catches a failure while building or recording the message, which keeps this
    // noexcept function from ending the process.
    const std::string entry = hooks().currentName();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      fail(code::Internal, entry + " ran out of memory");
    } catch (const std::exception& e) {
      fail(code::Internal, entry + " failed: " + e.what());
    } catch (...) {
      fail(code::Internal, entry + " failed");
    }
  } catch (...) {
    // No memory even for the text: the code alone tells.
  }
  return code::Internal;
}

// A call is refused only while some hook is armed and holds a failure for this target name. That
// failure then becomes the current error.
bool Engine::injected(std::string_view target) {
  if (!hooks().anyArmed()) return false;
  int failCode = 0;
  std::string text;
  if (!hooks().takeFailure(target, false, failCode, text)) return false;
  fail(failCode, std::move(text));
  return true;
}

}  // namespace velmo_standin
