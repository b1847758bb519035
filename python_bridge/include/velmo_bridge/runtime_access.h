// How the bridge reaches the runtime outside a VelmoAPI member: the
// process-wide current interface, and the rule that turns a failed status
// into an exception. No Python here, so the value handler and the domains
// can be used (and tested) without an interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "velmo_runtime_interface/velmo_interface.h"

namespace velmo_bridge {

using velmoifc_2_21::WideInterface;

// The interface of the most recent VelmoAPI construction; null before any.
// The cell keeps its own hold on it until the next publication or
// releaseCurrentInterface.
WideInterface* currentInterface();
void publishCurrentInterface(std::shared_ptr<WideInterface> runtime);
// Drops the cell's hold (the runtime library unloads when that was the last
// one). The cell is never destroyed on its own, so whoever owns unload
// decides when this happens relative to its other process-wide objects.
void releaseCurrentInterface();

// The runtime's last error: its code, and its text as written (at most
// 1023 units). Reads it, whatever it is; raises nothing.
int32_t lastRuntimeError(WideInterface& runtime, std::u16string& text);

// Throws unless status is 1: VelmoException with the runtime's own code and
// "Error code: <code>, message: <text>" (the text as `runtime` reports it,
// at most 255 units), or VelmoPyException(100) when the runtime cannot tell.
void raiseForStatus(WideInterface& runtime, int32_t status);

}  // namespace velmo_bridge
