// The buffered value handler: moves one identifier's values in and out of
// the runtime in batches, turns element names into element numbers and back
// through caches, and records a failed runtime call instead of raising. It
// reaches the runtime through the current interface and never sees the API
// object; it is made while a VelmoAPI object has published an interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmo_bridge/element_names.h"
#include "velmo_bridge/identifier_info.h"
#include "velmo_bridge/index_domains.h"
#include "velmo_bridge/runtime_access.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

using ValueRecord = WideInterface::ValueRecord;
using StringRecord = WideInterface::StringRecord;

// Index positions a tuple has room for.
inline constexpr int32_t kTupleRoom = 32;
// Bounds of a text buffer's capacity and of the handler's maximum string
// length, in UTF-16 units; the upper one is also the size of the string area
// of a transfer buffer.
inline constexpr int32_t kMinTextCapacity = 1024;
inline constexpr int32_t kMaxTextCapacity = 1048576;

// The two codes with which the runtime tells that there is no value: none
// stored (124) and none left to read (145). Either ends a reading, and a
// retrieve that fails with either is no value; neither carries a text.
inline bool endsValues(int32_t code) { return code == RuntimeErrorCode::NoValue || code == RuntimeErrorCode::EndOfValues; }

// The 64-bit integer the handler keeps in a cell's first eight bytes (the
// runtime reads the int32 in the first four).
inline int64_t cellInteger(const ValueRecord& cell) {
  int64_t v;
  std::memcpy(&v, &cell, sizeof v);
  return v;
}
inline void setCellInteger(ValueRecord& cell, int64_t v) { std::memcpy(&cell, &v, sizeof v); }

// Whether a whole number is one an Int cell holds: the runtime reads only
// the int32, so any other would be stored as another number (NaN is none).
inline bool fitsIntCell(double whole) { return whole >= -2147483648.0 && whole <= 2147483647.0; }
inline bool fitsIntCell(int64_t v) { return v >= -2147483648LL && v <= 2147483647LL; }
// The same for an identifier's Int cell: 0 or 1 only when it is a bool one.
template <class Number>
bool heldByIntCell(bool boolStorage, Number whole) {
  return boolStorage ? (whole == 0 || whole == 1) : fitsIntCell(whole);
}

// The refusal of a number an Int cell cannot hold: `what` (the value and
// where it comes from) and why, for an integer or a bool identifier.
inline std::string numberRefusal(const std::string& what, const std::string& identifier, bool bool_storage) {
  return bool_storage ? what + " does not fit bool identifier '" + identifier + "', which holds 0 and 1"
                      : what + " does not fit the integers of identifier '" + identifier + "'";
}

// One tuple and one value in transit between a caller and a handler. A
// buffer's kind is one the handler keeps (Bool travels as Int). The text of
// a String buffer lives in its own storage, always terminated, and the
// record points at it; its capacity counts the terminator.
class ValueBuffer {
 public:
  ValueBuffer(int32_t kind, int32_t capacity, int64_t tupleLength);
  // The record points into the buffer's own storage.
  ValueBuffer(const ValueBuffer&) = delete;
  ValueBuffer& operator=(const ValueBuffer&) = delete;

  // Ready for a runtime read: a String buffer's record points at its empty
  // storage with the whole capacity; any other kind holds 0.
  void prepareRead() {
    if (kind_ == Storage::String) {
      prepareTextRead();
    } else {
      value_ = ValueRecord{};
    }
  }
  void setTextBufferSize(int32_t capacity);
  void setDouble(double x);
  void setInt(int64_t v);
  // A text (UTF-8) as the buffer's kind: a number read as toDouble and
  // toInt read it (throwing as they do), or the text cut to the capacity on
  // a whole character, the record's length the whole text's.
  void setText(std::string_view utf8);
  // An element number (or a membership): a Double buffer holds it as a
  // number, any other becomes an Int buffer holding it.
  void setNumber(int32_t n) {
    if (kind_ == Storage::Double) {
      value_.d = n;
    } else {
      kind_ = Storage::Int;
      setCellInteger(value_, n);
    }
  }
  // The value as a record of `kind`, kept in the buffer until the next
  // conversion. Text to a number throws as toDouble and toInt do.
  const ValueRecord* convertTo(int32_t kind);
  // The value as a record of `kind`: its own record when it is of that kind
  // already (no copy), else convertTo's.
  const ValueRecord& recordAs(int32_t kind) { return kind_ == kind ? value_ : *convertTo(kind); }
  int64_t asInt() const;
  // A String buffer's text as UTF-8 (kept in the buffer); "" for other kinds.
  const std::string& asUtf8();
  std::u16string text() const;

  // The tuple's first tupleLength() positions are the value's.
  const int32_t* tuple() const { return tuple_; }
  int64_t tupleLength() const { return tuple_length_; }
  int32_t kind() const { return kind_; }
  // The value as the runtime reads it: an Int's integer in all eight bytes
  // (cellInteger), a String's text in the buffer's storage.
  const ValueRecord& value() const { return value_; }

 private:
  // A handler fills a buffer as it hands out its values, and puts the tuple
  // of an element it adds into its own.
  template <int32_t ValueSlots, int32_t ElementSlots>
  friend class VelmoIOHandler;
  friend class HandlerInternals;  // the tests' view

  void prepareTextRead();
  // Storage of the whole capacity, which a buffer made for another kind lacks.
  void ensureTextStorage() {
    if (text_storage_.size() != static_cast<size_t>(text_capacity_)) {
      text_storage_.assign(static_cast<size_t>(text_capacity_), u'\0');
    }
  }
  // Writes a number's text (ASCII) into text_storage_ and points `record` at it.
  void writeNumberText(const char* digits, int length, ValueRecord& record);

  int32_t tuple_[kTupleRoom] = {};
  ValueRecord value_{};
  ValueRecord converted_{};
  std::vector<char16_t> text_storage_;
  int32_t kind_ = Storage::String;
  // Clamped to kMinTextCapacity..kMaxTextCapacity.
  int32_t text_capacity_ = kMinTextCapacity;
  int64_t tuple_length_ = 0;
  std::string utf8_text_;
};

// One block for a batch: element numbers, packed tuples, value cells, and
// the texts the cells of a String identifier point at. Nothing in it is
// read before it is written, so a new block is not zero-filled, and the
// texts' area (two megabytes) is made only for a handler that needs it,
// then kept with the block.
template <int32_t ValueSlots, int32_t ElementSlots>
struct TransferBufferT {
  int32_t elements[ElementSlots];
  int32_t tuples[ValueSlots * kTupleRoom];
  ValueRecord values[ValueSlots];
  std::unique_ptr<char16_t[]> strings;

  char16_t* textArea() {
    if (!strings) strings.reset(new char16_t[kMaxTextCapacity]);
    return strings.get();
  }
};

using TransferBuffer = TransferBufferT<1024, 1024>;

// Process-wide, last in first out: null takes the buffer given back most
// recently (a new one, not zero-filled, when none is free); a buffer gives
// it back and answers null. Free buffers live until the process ends.
template <class Buffer>
Buffer* transferBufferPool(Buffer* given);

// An identifier handle's attributes, read once. Used alone it reads another
// handle's attributes and owns nothing of it; it deletes only the handles it
// created itself and the range handle it fetched.
class IdentifierAccessor {
 public:
  explicit IdentifierAccessor(int32_t handle);
  ~IdentifierAccessor();
  IdentifierAccessor(const IdentifierAccessor&) = delete;
  IdentifierAccessor& operator=(const IdentifierAccessor&) = delete;

  // 0 when there is none (an identifier the runtime refused).
  int32_t handle() const { return handle_; }
  int32_t identifierType() const { return identifier_type_; }
  // Bool storage reads as Int (see boolStorage).
  int32_t storageType() const { return storage_type_; }
  // The runtime answered Bool, which storageType holds as Int: only 0 and 1 fit.
  bool boolStorage() const { return bool_storage_; }
  // Index positions of a tuple; 0 for a scalar.
  int64_t slicedDimension() const { return sliced_dimension_; }
  // A query or transfer that failed, the first one (a lookup that fails is
  // no element, never a failure); whoever drives
  // the accessor raises it (the accessor itself never does).
  const RuntimeFailure& failure() const { return failure_; }

  // The identifier's name as far as it is known, without asking the runtime:
  // "" for an accessor over another handle until identifierName reads it.
  const std::u16string& name() const { return name_; }
  const std::u16string& identifierName();
  // The element range set's name; "" for identifiers that are not element valued.
  std::u16string rangeName();
  // Both tests cache their answer in calendar_state_, and load root_domain_
  // when they find a calendar.
  bool isCalendar();
  bool rangeIsCalendar();
  // The set calendar elements belong to: the root set at the first sliced
  // position when root_domain_ has one, else the handle itself.
  int32_t calendarSet() const;

  // Notes the runtime's last error as the failure, unless one is noted.
  void noteFailure();

 protected:
  // Nothing created or read yet.
  explicit IdentifierAccessor(std::u16string identifier);

  // Flags get DefaultHandleFlags added. False when the runtime refused and
  // reports an error code; the handle then stays as it was.
  bool createHandle(const int32_t* domain, const int32_t* slicing, int32_t flags);
  // False when a query failed (noted in the failure).
  bool readAttributes();
  // Notes `f` unless a failure is noted: what fails after the first is most
  // often what came of it.
  void keepFailure(RuntimeFailure f) {
    if (f.failed && !failure_.failed) failure_ = std::move(f);
  }

 private:
  friend class HandlerInternals;  // the tests' view

  // Asks SetIsCalendar of the root set at the first sliced position of
  // `set`'s root domain; a calendar loads root_domain_ with `set`.
  void askRootCalendar(int32_t set);

  int32_t handle_ = 0;
  int32_t range_handle_ = 0;
  VelmoRootDomain root_domain_;
  int32_t created_handle_ = 0;
  std::u16string name_;
  int32_t slicing_[kTupleRoom] = {};
  int32_t identifier_type_ = 0;
  int64_t full_dimension_ = 0;
  int64_t sliced_dimension_ = 0;
  int32_t storage_type_ = 0;
  // -1 until a calendar test asks the runtime, then its answer.
  int32_t calendar_state_ = -1;
  bool bool_storage_ = false;
  RuntimeFailure failure_;
};

// Reads or writes (never both) one identifier's values in batches of up to
// ValueSlots tuples; element additions for set membership are batched in
// ElementSlots. Queues never write past either: a full one is flushed first,
// and an entry that still finds no room is refused (answer false). Without
// a handle there is no transfer buffer, and every transfer answers false or
// nothing.
template <int32_t ValueSlots, int32_t ElementSlots>
class VelmoIOHandler : public IdentifierAccessor {
 public:
  using Buffer = TransferBufferT<ValueSlots, ElementSlots>;

  VelmoIOHandler(const std::u16string& identifier, int32_t maxStringLength, bool usePool, int32_t handleFlags);
  ~VelmoIOHandler();

  // The element of a name, created in the set unless lookupOnly; 0 for none.
  // Both caches are keyed by the name as given; the runtime sees it trimmed.
  // Inline at every caller: it runs per cell, and nearly always hits.
  [[gnu::always_inline]] int32_t elementNumber(std::string_view utf8Name, bool lookupOnly) {
    const auto found = element_by_utf8_name_.find(utf8Name);
    if (found != element_by_utf8_name_.end() && found->second != 0) return found->second;
    return resolveUtf8(utf8Name, lookupOnly);
  }
  int32_t elementNumber(const std::u16string& wideName, bool lookupOnly);
  // The same for a caller that keeps its own cache: nothing is kept here.
  int32_t resolveName(std::string_view utf8Name, bool lookupOnly);
  // The name of an element ("" for 0, for identifiers that are not sets and
  // for a failed lookup, which is tried again next time); the view lives as
  // long as the handler.
  std::string_view elementToName(int32_t element);
  // The name elementToName already read, without asking the runtime; a view
  // without data when none is kept.
  std::string_view knownName(int32_t element) const { return name_by_element_.find(element); }
  // The runtime's status; `element` is written only when it is 1. 0 when the
  // identifier is no calendar. Looked up only: a moment the calendar lacks
  // and a lookup that failed are both no element, and neither is a failure.
  int32_t dateToElement(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                        int32_t& element);
  // Whether the set holds the element of that number, looked up only: a
  // number it lacks and a lookup that failed are reported alike, and
  // neither is a failure. False for 0 and for identifiers that are no sets.
  bool holdsElement(int32_t element);

  // The date of an element of a calendar, in its calendar set: false for
  // element 0 and for an identifier that is no calendar, and when the
  // runtime cannot tell (noted in the failure: the element is its own).
  struct Date {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  };
  bool elementDate(int32_t element, Date& date);
  // Empties the identifier; false when the runtime refused (noted in the failure).
  bool empty();
  // How many values the identifier holds; -1 when the runtime cannot tell.
  int32_t valueCount();

  // Whether assignments may be written in place (plainValueSlots): the
  // identifier is indexed, no set and holds numbers.
  bool plainValues() const { return plain_values_; }
  // The next free assignment of the queue, for a caller that writes
  // assignments in place: tuple k of slicedDimension() entries at
  // tuples + k * slicedDimension(), its cell at cells[k]. For a handler of
  // plainValues(), and at most writeBatch() - pendingTotal() of them;
  // commitValues(n) queues the first n.
  struct Slots {
    int32_t* tuples;
    ValueRecord* cells;
  };
  Slots plainValueSlots() {
    return Slots{transfer_buffer_->tuples + int64_t{pending_values_} * slicedDimension(),
                 transfer_buffer_->values + pending_values_};
  }
  void commitValues(int32_t n) {
    pending_values_ += n;
    pending_total_ += n;
  }

  // Queues one value at a tuple (a scalar is assigned at once). An integer 1
  // for a set-like identifier is its element's membership and goes as an
  // element addition. With flushWhenFull the batch is sent when
  // writeBatch() entries are queued, and the answer is that flush's outcome.
  bool queueValue(const int32_t* tuple, const ValueRecord& record, bool flushWhenFull) {
    if (plain_values_) {
      // The common case: numbers at a tuple, with room.
      const int32_t at = pending_values_;
      if (at != write_batch_) {
        const int64_t width = slicedDimension();
        copyTuple(transfer_buffer_->tuples + at * width, tuple, width);
        copyRecord(transfer_buffer_->values[at], record);
        pending_values_ = at + 1;
        return counted(flushWhenFull);
      }
    } else if (set_members_ && cellInteger(record) == 1 && pending_elements_ != ElementSlots) {
      // A set's own common case: a membership, with room.
      transfer_buffer_->elements[pending_elements_++] = tuple[0];
      return counted(flushWhenFull);
    }
    return queueSlow(tuple, record, flushWhenFull);
  }
  // Sends what is queued, element additions first. True when no error is
  // recorded in the handler.
  bool flush();
  bool assignScalar(ValueBuffer& buffer);
  // Forgets what is queued, unsent (after a failure, when a caller gives up).
  void discardPending();

  // The next value in the runtime's order into `out` (its tuple, value, kind
  // and tuple length); false when there is none, for ever after, and when the
  // reading failed (noted in the failure).
  bool nextValue(ValueBuffer& out) {
    if (read_position_ < read_count_) {
      copyOut(read_position_++, out);
      return true;
    }
    return nextValueSlow(out);
  }

  // The values of the reading not handed out yet, a batch at a time, in the
  // runtime's order: how many (0 at the end, for a scalar, and when the
  // reading failed, noted in the failure), their tuples packed by
  // slicedDimension() and their cells as the runtime wrote them (an Int cell
  // in its int32). Valid until the next call; nextValue and nextBatch share
  // the reading.
  int32_t nextBatch(const int32_t*& tuples, const ValueRecord*& cells);

  // Records the runtime's last error: 124 and 145 without a text, otherwise
  // "<identifier>: <message> (error <code>)". Answers the code.
  int32_t captureLastError();

  // The handler's own buffer, of its storage kind and tuple length: callers
  // read values into it and build the values they queue in it.
  ValueBuffer& value() { return value_; }
  const ValueBuffer& value() const { return value_; }
  // Whether the identifier stores texts, which travel through the transfer
  // buffer's text area.
  bool stringStorage() const { return string_storage_; }
  // Units of one text slot, the terminator included.
  int32_t maxStringLength() const { return max_string_length_; }
  // The most assignments a flush sends, and the entries after which
  // queueValue flushes: ValueSlots, or for texts no more than fill the text
  // area at maxStringLength() units each.
  int32_t writeBatch() const { return write_batch_; }
  // The values the next read batch asks for, never more than maxReadBatch():
  // ValueSlots, or for texts no more than fill the text area at
  // maxStringLength() units each, or 16384 when that is more.
  int32_t readBatch() const { return read_batch_; }
  int32_t maxReadBatch() const { return max_read_batch_; }
  // Entries queued towards the next automatic flush, which comes at
  // writeBatch(): element additions and assignments alike, counted again
  // from 0 after a failed element addition while the assignments it left
  // stay queued.
  int32_t pendingTotal() const { return pending_total_; }
  // Element additions queued (at most ElementSlots) and assignments queued
  // (at most writeBatch()), each the first entries of its part of the
  // transfer buffer.
  int32_t pendingElements() const { return pending_elements_; }
  int32_t pendingValues() const { return pending_values_; }

 private:
  friend class HandlerInternals;  // the tests' view

  // Not noexcept on purpose: the standard library then keeps every key's hash
  // in its node, so a lookup hashes only the name it is given.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  // captureLastError, and the error noted as the handler's failure.
  void recordFailure();
  int32_t resolveUtf8(std::string_view utf8Name, bool lookupOnly);
  // The element of a name the set holds as it is; 0 when it lacks it, and
  // for a lookup that failed, which the runtime reports alike.
  int32_t lookUp(const char16_t* name);
  // The element of a name, cleaned where the set lacks it as it is.
  int32_t resolveWide(const std::u16string& wideName, bool lookupOnly);
  // The element of a clean name, added (and made a member) unless lookupOnly.
  int32_t findOrAdd(const char16_t* clean, bool lookupOnly);
  bool assignRecord(const ValueRecord& record);
  // The status of one flush: 1 when every call of it succeeded.
  int32_t flushStatus();
  // Flushes to free a slot; false when the queue is still full.
  bool makeRoom();
  bool nextValueSlow(ValueBuffer& out);
  // The next batch of the reading into the transfer buffer; false at its end.
  bool fetchBatch();
  // Points the cells of the next read batch at their text slots (String),
  // or zeroes them (Int: the runtime writes only four bytes).
  void prepareCells(int32_t count);

  // The copy step: a cell's text into `storage` (at most room - 1 units,
  // stopping at its terminator, ending on a whole character), `to` pointing
  // at it.
  static void copyText(const ValueRecord& from, ValueRecord& to, char16_t* storage, int32_t room) {
    const char16_t* source = from.s.text;
    size_t n = 0;
    if (source != nullptr) {
      while (n + 1 < static_cast<size_t>(room) && source[n] != u'\0') {
        storage[n] = source[n];
        ++n;
      }
    }
    storage[wholeCharacterUnits(storage, n)] = u'\0';
    to.s.text = storage;
    to.s.length = from.s.length < room ? from.s.length : room;
  }

  // A word at a time: a record its setter has just written by halves is
  // then read back from the stores in flight, where one 16-byte read would
  // wait for them to reach the cache.
  static void copyRecord(ValueRecord& to, const ValueRecord& from) {
    static_assert(sizeof(ValueRecord) == 2 * sizeof(uint64_t));
    uint64_t low, high;
    std::memcpy(&low, &from, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&from) + sizeof low, sizeof high);
    std::memcpy(&to, &low, sizeof low);
    std::memcpy(reinterpret_cast<char*>(&to) + sizeof low, &high, sizeof high);
  }
  static void copyTuple(int32_t* __restrict to, const int32_t* __restrict from, int64_t width) {
    switch (width) {
      case 2:
        to[1] = from[1];
        [[fallthrough]];
      case 1:
        to[0] = from[0];
        return;
      default:
        for (int64_t k = 0; k < width; ++k) to[k] = from[k];
    }
  }
  // One more entry queued; sends the batch when it is full and asked to.
  bool counted(bool flushWhenFull) {
    if (++pending_total_ == write_batch_ && flushWhenFull) return flushStatus() == 1;
    return true;
  }
  bool queueSlow(const int32_t* tuple, const ValueRecord& record, bool flushWhenFull);

  void copyOut(int32_t entry, ValueBuffer& out) const {
    const int64_t width = slicedDimension();
    copyTuple(out.tuple_, transfer_buffer_->tuples + entry * width, width);
    out.tuple_length_ = width;
    out.kind_ = storageType();
    const ValueRecord& cell = transfer_buffer_->values[entry];
    if (string_storage_) {
      copyTextOut(cell, out);
    } else {
      out.value_ = cell;
      // The runtime wrote an int32: the handler's integer is all eight bytes.
      if (storageType() == Storage::Int) setCellInteger(out.value_, cell.i);
    }
  }
  void copyTextOut(const ValueRecord& cell, ValueBuffer& out) const;

  bool use_pool_;
  // Loaded by the first elementToName that asks the runtime.
  VelmoDeclarationDomain declaration_domain_;
  int32_t max_string_length_;
  int32_t max_read_batch_ = ValueSlots;
  int32_t read_batch_ = ValueSlots;
  int32_t write_batch_ = ValueSlots;
  // Taken from the pool (or made) once the handle is there, given back (or
  // deleted) by the destructor; null without a handle.
  Buffer* transfer_buffer_ = nullptr;
  // The reading: read_count_ entries of the transfer buffer hold the current
  // batch, of which read_position_ are handed out (0 <= read_position_ <=
  // read_count_); read_count_ is -1 once the reading is over (its end, a
  // failure, a scalar's one value), and nothing more is read.
  int32_t read_count_ = 0;
  int32_t read_position_ = 0;
  // See pendingElements(), pendingValues() and pendingTotal().
  int32_t pending_elements_ = 0;
  int32_t pending_values_ = 0;
  int32_t pending_total_ = 0;
  bool string_storage_ = false;
  // What captureLastError read last: its code (0 for none, which flush
  // answers by) and its text, "" for 0, 124 and 145.
  std::u16string last_error_text_;
  int32_t last_error_code_ = 0;
  ValueBuffer value_;

  // Both keyed by the name as given; a 0 is a name the set lacked, asked
  // again next time.
  std::unordered_map<std::u16string, int32_t> element_by_name_;
  // Looked up by string_view: a cache hit allocates nothing.
  std::unordered_map<std::string, int32_t, TextHash, std::equal_to<>> element_by_utf8_name_;
  ElementNames name_by_element_;

  // The transfer buffer's text area, for a String identifier: text slot i
  // at i * max_string_length_ units.
  char16_t* strings_ = nullptr;
  // The text of the last error captureLastError read, as the runtime wrote it.
  std::u16string last_runtime_text_;
  // The UTF-16 of the name resolveName looks up (or of one elementToName
  // could not convert), kept for its room.
  std::u16string wide_scratch_;
  bool set_like_ = false;
  // Numbers of an indexed identifier that is no set: queueValue's fast path.
  bool plain_values_ = false;
  // An indexed set-like identifier: queueValue's fast path for memberships.
  bool set_members_ = false;
};

extern template class VelmoIOHandler<1024, 1024>;
using IOHandler = VelmoIOHandler<1024, 1024>;

// The handler every caller uses: maximum string length 1024, pooled buffer,
// handle flags 0 (so DefaultHandleFlags alone).
std::shared_ptr<IOHandler> makeIOHandler(const std::u16string& identifier);

}  // namespace velmo_bridge
