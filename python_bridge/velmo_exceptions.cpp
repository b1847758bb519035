/*
 * Defines the bridge's exceptions, each holding an integer error code and a UTF-8 message; UTF-16
 * text is converted with toUtf8Lenient, and what() returns the stored message.
 */
#include "velmo_bridge/velmo_exceptions.h"

#include <utility>

#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

VelmoException::VelmoException(int32_t code, std::string text) : error_code(code), message(std::move(text)) {}

VelmoException::VelmoException(int32_t code, const std::u16string& text)
    : error_code(code), message(toUtf8Lenient(text)) {}

// The pointer stays valid only while this exception object lives.
const char* VelmoException::what() const noexcept { return message.c_str(); }

VelmoPyException::VelmoPyException(int32_t code, std::string text) : VelmoException(code, std::move(text)) {}

}  // namespace velmo_bridge
