// What the value handler's tests look at beyond the handler's operations:
// state no caller reads (the handles it owns, its recorded error, its
// caches, the buffers it keeps), reached as the friend of ValueBuffer,
// IdentifierAccessor and VelmoIOHandler. Only the tests include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {

class HandlerInternals {
 public:
  // A buffer's kind as a handler sets it, any kind included.
  static void setKind(ValueBuffer& buffer, int32_t kind) { buffer.kind_ = kind; }
  static int32_t textCapacity(const ValueBuffer& buffer) { return buffer.text_capacity_; }
  static const std::vector<char16_t>& textStorage(const ValueBuffer& buffer) { return buffer.text_storage_; }
  static std::string& utf8Text(ValueBuffer& buffer) { return buffer.utf8_text_; }
  static const ValueRecord* converted(const ValueBuffer& buffer) { return &buffer.converted_; }

  static int32_t createdHandle(const IdentifierAccessor& accessor) { return accessor.created_handle_; }
  static int64_t fullDimension(const IdentifierAccessor& accessor) { return accessor.full_dimension_; }

  static const TransferBuffer* transferBuffer(const IOHandler& handler) { return handler.transfer_buffer_; }
  static int32_t lastErrorCode(const IOHandler& handler) { return handler.last_error_code_; }
  static const std::u16string& lastErrorText(const IOHandler& handler) { return handler.last_error_text_; }
  // Names kept by each element cache.
  static size_t wideNamesKept(const IOHandler& handler) { return handler.element_by_name_.size(); }
  static size_t utf8NamesKept(const IOHandler& handler) { return handler.element_by_utf8_name_.size(); }
  static const VelmoDeclarationDomain& declarationDomain(const IOHandler& handler) {
    return handler.declaration_domain_;
  }
};

}  // namespace velmo_bridge
