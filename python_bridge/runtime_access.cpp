#include "velmo_bridge/runtime_access.h"

#include <string>
#include <utility>

#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

// Constant-initialised and never destroyed by itself (see
// releaseCurrentInterface): an exit-time destructor here would run in an
// order against the module's other cells that only the link order decides.
union InterfaceCell {
  constexpr InterfaceCell() : held() {}
  ~InterfaceCell() {}
  std::shared_ptr<WideInterface> held;
};

constinit InterfaceCell shared_runtime_interface;

}  // namespace

WideInterface* currentInterface() { return shared_runtime_interface.held.get(); }

void publishCurrentInterface(std::shared_ptr<WideInterface> runtime) {
  // The previous interface is released after the cell holds the new one.
  std::shared_ptr<WideInterface> previous = std::exchange(shared_runtime_interface.held, std::move(runtime));
}

void releaseCurrentInterface() {
  std::shared_ptr<WideInterface> previous = std::move(shared_runtime_interface.held);
}

int32_t lastRuntimeError(WideInterface& runtime, std::u16string& text) {
  constexpr int32_t kUnits = 1024;
  int32_t code = 0;
  char16_t buffer[kUnits] = {};
  runtime.APILastError(&code, buffer, kUnits);
  buffer[kUnits - 1] = u'\0';
  text = buffer;
  return code;
}

void raiseForStatus(WideInterface& runtime, int32_t status) {
  if (status == 1) return;
  int32_t code = 0;
  char16_t buffer[256] = {};
  if (runtime.APILastError(&code, buffer, 256) != 1) {
    throw VelmoPyException(BridgeErrorCode::Bridge, "[handle_error] Could not get error message");
  }
  buffer[255] = u'\0';
  const std::string number = std::to_string(code);
  std::u16string message = u"Error code: ";
  message.append(number.begin(), number.end());
  message += u", message: ";
  message += buffer;
  throw VelmoException(code, message);
}

}  // namespace velmo_bridge
