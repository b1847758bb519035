// Argument adapters of the converting interface variants: each wraps one
// text argument for the length of one operation call, holds the runtime's
// form of it while the entry point runs and, for outputs, writes the
// runtime's answer back into the caller's storage once the entry returned.
// Written once over the caller's and the runtime's unit types, so every
// converting variant uses the same code.
//
// A text the conversion refuses is never handed on cut short: an input
// adapter throws the converter's exception from its constructor, before
// the entry is called; an output adapter throws it from writeBack, before
// anything of the caller's record is written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "velmo_runtime_interface/charset_converter.h"
#include "velmo_runtime_interface/velmo_interface.h"

namespace velmoifc_2_21 {

using velmoifc_Common::CharSetConverter;

namespace adapters {

template <class Unit>
size_t textLength(const Unit* text) {
  return std::char_traits<Unit>::length(text);
}

// Converts `n` units of a runtime answer into `out` and throws the
// converter's exception, with one exception: an answer the runtime had to
// cut (`cut`) may end inside a character, and then `out` holds the
// characters before the cut, the part of the answer that fits.
template <class RU, class CU>
void convertAnswer(CharSetConverter& converter, const RU* text, size_t n, bool cut, std::basic_string<CU>& out) {
  try {
    converter.convert(text, n, out);
  } catch (const CharSetConverter::MalformedCharacterException&) {
    if (!cut) throw;
  }
}

// One output record: the runtime's buffer for the caller's capacity L, the
// runtime's answer converted, and its write into the caller's record.
template <class CU, class RU>
struct OutputSlot {
  // L >= 2: L - 1 zero units, the string's own terminator the L-th unit the
  // runtime may write; L <= 1: empty, room for the terminator only.
  void prepare(const StringRecordT<CU>& caller) {
    buffer.assign(caller.length >= 2 ? static_cast<size_t>(caller.length) - 1 : 0, RU{});
    record = {caller.length, buffer.data()};
  }
  // The record as the entry gets it, pointing at the buffer where it is now.
  StringRecordT<RU>* handOver() {
    record.text = buffer.data();
    return &record;
  }

  // Converts what the runtime left in the buffer (up to its reported
  // length); an answer cut to the buffer gives the characters before the
  // cut (the length tells the caller how much more there is).
  void convert(CharSetConverter& converter) {
    const int R = record.length;
    const size_t c = buffer.size();
    const size_t n = R >= 1 ? std::min(c, static_cast<size_t>(R) - 1) : c;
    const bool cut = R >= 1 && static_cast<size_t>(R) - 1 > c;
    convertAnswer(converter, buffer.data(), n, cut, converted);
  }
  // The converted text and its terminator, cut to the caller's L units, and
  // the length the answer needs.
  void commit(StringRecordT<CU>& caller) const noexcept {
    const int L = caller.length;
    const int R = record.length;
    const size_t cc = converted.size();
    if (L > 0 && caller.text != nullptr) {
      const size_t copy = std::min(static_cast<size_t>(L), cc + 1);
      std::copy_n(converted.c_str(), copy, caller.text);
    }
    caller.length = R > L ? R : static_cast<int>(cc + 1);
  }

  std::basic_string<RU> buffer;
  StringRecordT<RU> record{};
  std::basic_string<CU> converted;
};

}  // namespace adapters

// The adapters are built in place or moved into place before the entry gets
// their runtime side (runtime()), which points at where they are then. The
// operation calls an output adapter's writeBack after the entry returned;
// an adapter destroyed without it (the entry not reached) writes nothing.

// A terminated caller text; the entry gets the converted, terminated text
// (null for a null text).
template <class CU, class RU>
class StringArgIn {
 public:
  StringArgIn(const CU* text, CharSetConverter& toRuntime) : converter_(toRuntime), isNull_(text == nullptr) {
    if (text != nullptr) converter_.convert(text, adapters::textLength(text), runtimeText_);
  }
  const RU* runtime() { return isNull_ ? nullptr : runtimeText_.c_str(); }

 private:
  CharSetConverter& converter_;
  std::basic_string<RU> runtimeText_;
  bool isNull_;
};

// A value record the runtime reads: the text with its terminator converted,
// counted one unit beyond the converted terminator. An empty or null text
// gives {0, null}; the caller's length is not read.
template <class CU, class RU>
class ValueStringArgIn {
 public:
  ValueStringArgIn(const StringRecordT<CU>* record, CharSetConverter& toRuntime) : converter_(toRuntime) {
    if (record == nullptr) {
      isNull_ = true;
      return;
    }
    runtimeRecord_ = convertRecord(converter_, *record, runtimeText_);
  }
  const StringRecordT<RU>* runtime() {
    if (isNull_) return nullptr;
    if (runtimeRecord_.text != nullptr) runtimeRecord_.text = runtimeText_.data();
    return &runtimeRecord_;
  }

  // Shared with the array form.
  static StringRecordT<RU> convertRecord(CharSetConverter& converter, const StringRecordT<CU>& record,
                                         std::basic_string<RU>& text) {
    if (record.text == nullptr || record.text[0] == CU{}) return {0, nullptr};
    converter.convert(record.text, adapters::textLength(record.text) + 1, text);
    return {static_cast<int32_t>(text.size() + 1), text.data()};
  }

 private:
  CharSetConverter& converter_;
  std::basic_string<RU> runtimeText_;
  StringRecordT<RU> runtimeRecord_{0, nullptr};
  bool isNull_ = false;
};

// `count` value records the runtime reads, each as ValueStringArgIn makes
// it. A negative count fails in the sizing (std::length_error).
template <class CU, class RU>
class StringArrayArgIn {
 public:
  StringArrayArgIn(int count, const StringRecordT<CU>* records, CharSetConverter& toRuntime) : converter_(toRuntime) {
    if (records == nullptr && count > 0) {
      isNull_ = true;
      return;
    }
    const size_t n = static_cast<size_t>(count);
    runtimeTexts_.resize(n);
    runtimeRecords_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      runtimeRecords_[i] = ValueStringArgIn<CU, RU>::convertRecord(converter_, records[i], runtimeTexts_[i]);
    }
  }
  const StringRecordT<RU>* runtime() { return isNull_ || runtimeRecords_.empty() ? nullptr : runtimeRecords_.data(); }

 private:
  CharSetConverter& converter_;
  std::vector<std::basic_string<RU>> runtimeTexts_;
  std::vector<StringRecordT<RU>> runtimeRecords_;
  bool isNull_ = false;
};

// An output record: the runtime writes into a buffer of the caller's
// capacity; writeBack converts the answer into the caller's buffer once the
// entry has returned. A conversion failure passes on and leaves the
// caller's buffer and length as they were.
template <class CU, class RU>
class StringBufferArgOut {
 public:
  StringBufferArgOut(StringRecordT<CU>* record, CharSetConverter& fromRuntime)
      : converter_(fromRuntime), caller_(record) {
    if (caller_ != nullptr) slot_.prepare(*caller_);
  }
  StringBufferArgOut(StringBufferArgOut&&) = default;
  StringBufferArgOut& operator=(const StringBufferArgOut&) = delete;

  StringRecordT<RU>* runtime() {
    handedOver_ = true;
    return caller_ != nullptr ? slot_.handOver() : nullptr;
  }
  // Once, and only when the entry got the record.
  void writeBack() {
    if (!handedOver_ || caller_ == nullptr) return;
    handedOver_ = false;
    slot_.convert(converter_);
    slot_.commit(*caller_);
  }

 private:
  CharSetConverter& converter_;
  StringRecordT<CU>* caller_;
  adapters::OutputSlot<CU, RU> slot_;
  bool handedOver_ = false;
};

// An array of output records with the caller's count, which the entry gets
// unchanged and through which it reports how many records it filled. Only
// the records prepared (the count read before the call) are written back,
// and only when every one of them converted: a failure leaves all the
// caller's records as they were (the count holds what the runtime wrote).
template <class CU, class RU>
class StringArrayArgOut {
 public:
  StringArrayArgOut(int* count, StringRecordT<CU>* records, CharSetConverter& fromRuntime)
      : converter_(fromRuntime), callerRecords_(records), callerCount_(count) {
    const int n = count != nullptr && records != nullptr ? *count : 0;
    slots_.resize(static_cast<size_t>(n));
    runtimeRecords_.resize(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].prepare(callerRecords_[i]);
      runtimeRecords_[i] = slots_[i].record;
    }
  }
  StringArrayArgOut(const StringArrayArgOut&) = delete;
  StringArrayArgOut& operator=(const StringArrayArgOut&) = delete;

  StringRecordT<RU>* runtime() {
    handedOver_ = true;
    return runtimeRecords_.empty() ? nullptr : runtimeRecords_.data();
  }
  int* count() const { return callerCount_; }
  // Once, and only when the entry got the records.
  void writeBack() {
    if (!handedOver_ || slots_.empty()) return;
    handedOver_ = false;
    const int reported = *callerCount_;
    const size_t filled = reported > 0 ? std::min(static_cast<size_t>(reported), slots_.size()) : 0;
    for (size_t i = 0; i < filled; ++i) {
      slots_[i].record.length = runtimeRecords_[i].length;
      slots_[i].convert(converter_);
    }
    for (size_t i = 0; i < filled; ++i) slots_[i].commit(callerRecords_[i]);
  }

 private:
  CharSetConverter& converter_;
  std::vector<StringRecordT<RU>> runtimeRecords_;
  StringRecordT<CU>* callerRecords_;
  std::vector<adapters::OutputSlot<CU, RU>> slots_;
  int* callerCount_;
  bool handedOver_ = false;
};

// The text an entry returned, converted into a result string of the
// variant's class; a null text gives null and leaves the string as it was.
// A conversion failure passes on.
template <class CU, class RU>
const CU* convertResultString(const RU* text, CharSetConverter& fromRuntime, std::basic_string<CU>& result) {
  if (text == nullptr) return nullptr;
  fromRuntime.convert(text, adapters::textLength(text), result);
  return result.c_str();
}

}  // namespace velmoifc_2_21
