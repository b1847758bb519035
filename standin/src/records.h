// Text arguments and output string records in the entry points' text form.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine.h"
#include "text.h"

namespace velmo_standin {

// Reusable conversion buffers, one per text form and purpose.
template <class C>
std::basic_string<C>& formScratch() {
  static std::basic_string<C> scratch;
  return scratch;
}

// The UTF-8 form of a text argument; a status.
template <class C>
int readText(const C* text, std::string& out) {
  out.clear();
  if (text == nullptr) return engine().fail(code::BadArgument, "A text argument is null");
  if (!appendUtf8(text, out)) {
    return engine().fail(code::BadText, std::is_same_v<C, char> ? "Text argument is not valid UTF-8"
                                                                 : "Text argument is not valid UTF-16");
  }
  return 1;
}

// Writes UTF-8 text into an output record: at most `length` units with the
// terminator, `length` set to the full size with the terminator.
template <class C>
int writeRecord(StringRecord<C>* record, std::string_view utf8) {
  if (record == nullptr) return engine().fail(code::BadArgument, "An output string record is null");
  // ASCII that fits goes straight into the record.
  if (record->text != nullptr && utf8.size() < static_cast<size_t>(std::max(record->length, 0)) && isAscii(utf8)) {
    widenAscii(utf8, record->text);
    record->text[utf8.size()] = C{};
    record->length = static_cast<int>(utf8.size()) + 1;
    return 1;
  }
  std::basic_string<C>& form = formScratch<C>();
  form.clear();
  appendForm(utf8, form);
  if (record->length > 0) {
    if (record->text == nullptr) return engine().fail(code::BadArgument, "An output string record has no buffer");
    const size_t n = std::min(static_cast<size_t>(record->length) - 1, form.size());
    std::copy_n(form.data(), n, record->text);
    record->text[n] = C{};
  }
  record->length = static_cast<int>(form.size()) + 1;
  return 1;
}

}  // namespace velmo_standin
