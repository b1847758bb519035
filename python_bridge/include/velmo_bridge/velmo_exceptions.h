// The bridge's exceptions: VelmoException carries the runtime's error code
// (or 100 for what the bridge finds itself) and a UTF-8 message;
// VelmoPyException is raised for failures the bridge detects.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velmo_bridge {

// The code of every failure the bridge finds itself.
namespace BridgeErrorCode {
inline constexpr int32_t Bridge = 100;
}

class VelmoException : public std::exception {
 public:
  VelmoException(int32_t code, std::string text);
  // Invalid UTF-16 sequences are dropped from the message.
  VelmoException(int32_t code, const std::u16string& text);
  ~VelmoException() override = default;
  const char* what() const noexcept override;

  int32_t error_code;
  std::string message;
};

class VelmoPyException : public VelmoException {
 public:
  VelmoPyException(int32_t code, std::string text);
};

}  // namespace velmo_bridge
