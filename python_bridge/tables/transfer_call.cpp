// How a bulk call raises its refusals and the runtime failures noted in a
// handler, and how its messages count rows. No Python here.
#include "velmo_bridge/tables/transfer_call.h"

#include <string>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

void refuseTransfer(const std::string& text) { throw VelmoPyException(BridgeErrorCode::Bridge, text); }

std::string rowCount(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

void raiseFailure(const TransferCall& call, const IdentifierAccessor& accessor, const std::string& detail) {
  const RuntimeFailure& f = accessor.failure();
  throw VelmoException(f.code, "Error code: " + std::to_string(f.code) + ", message: " + toUtf8Lenient(f.text) +
                                   " (" + call.method + ": identifier '" + toUtf8Lenient(accessor.name()) + "'" +
                                   detail + ")");
}

}  // namespace velmo_bridge
