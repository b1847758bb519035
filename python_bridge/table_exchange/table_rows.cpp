#include "velmo_bridge/table_exchange/table_rows.h"

#include <arrow/array.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

namespace tc = colvane::type_codes;

[[noreturn, gnu::noinline]] void refuse(const std::string& text) {
  throw VelmoPyException(BridgeErrorCode::Bridge, text);
}

std::string nameOf(const ColumnMapping& m) { return toUtf8Lenient(m.identifier_name); }

std::string dateText(const colvane::DateRecord& d) {
  return momentText(d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec);
}

[[noreturn, gnu::noinline]] void unexpectedTransfer(const char* tag, TransferType transfer, const char* what,
                                                    int32_t row) {
  refuse(std::string(tag) + " Unexpected transfer-type " + codeText(transfer) + " while reading " + what +
         " from row " + std::to_string(row));
}

// Where a cell is read for: an index position of the row's tuple, or the
// value of an element-valued column, for which a null or empty cell is no
// value rather than an error.
enum class Cell { Index, Value };

// The pass over a table's rows: the check before anything changes, which
// looks elements up but adds none and queues nothing, or the write.
enum class Pass { Check, Write };

// What a check takes a cell to name when under "extend" its element would
// be added: any element but 0 will do, as nothing is written in a check.
constexpr int32_t kWouldAdd = -1;

[[noreturn, gnu::noinline]] void readFailed(const char* what, const ColumnMapping& m, int32_t row) {
  refuse(std::string("[getElementFromRow] Error reading ") + what + " element from row " + std::to_string(row) +
         ": " + m.readable->errorMessage());
}

[[noreturn, gnu::noinline]] void notFound(const char* kind, const std::string& cell, const char* where,
                                          const ColumnMapping& m) {
  refuse(std::string(kind) + " '" + cell + "' not found in " + where + " with index " + nameOf(m));
}

// A text that would reach the runtime must be one it reads as given: no
// NUL (the runtime would stop there) and valid UTF-8.
[[gnu::noinline]] void checkRuntimeText(std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) throw std::invalid_argument("embedded null character");
  if (!isUtf8(text)) throw std::range_error("a text that is not UTF-8");
}

// Moves the mapping's span to the run of rows that holds `row`; false when
// the reader hands out none there (past the end).
[[gnu::noinline]] bool spanAt(ColumnMapping& m, int32_t row) {
  if (m.readable->getSpan(row, &m.span) <= 0) {
    m.span_end = -1;
    return false;
  }
  m.span_end = m.span.first_row + m.span.length;
  return true;
}
inline bool inSpan(ColumnMapping& m, int32_t row) {
  return (row < m.span_end && row >= m.span.first_row) || spanAt(m, row);
}

[[gnu::noinline]] int textOfGetter(ColumnMapping& m, int32_t row, const char** bytes) {
  if (m.direct.text_reader) return m.direct.text_reader->getString(row, bytes);
  if (m.direct.large_text_reader) return m.direct.large_text_reader->getString(row, bytes);
  return m.readable->getString(row, bytes);
}

// The cells of the common column types read from the current chunk's run,
// with no call per cell; the getters answer the rest (and their errors).
inline int readText(ColumnMapping& m, int32_t row, const char** bytes) {
  if (!m.text_spans || !inSpan(m, row)) return textOfGetter(m, row, bytes);
  const int64_t k = row - m.span.first_row;
  if (!m.span.valid(k)) return 0;
  const std::string_view text = m.span.textAt(k);
  // A text longer than the getter's answer can tell, refused by it.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) [[unlikely]]
    return textOfGetter(m, row, bytes);
  *bytes = text.data();
  return static_cast<int>(text.size());
}
// A number or flag from the current chunk's run when the column's spans
// hold its kind and the row lies in one, else from the getter: 1 with the
// cell, 0 for a null.
template <class T, class Getter, class At>
inline int readCell(ColumnMapping& m, bool spans, int32_t row, T* out, Getter getter, At at) {
  if (!spans || !inSpan(m, row)) return getter(out);
  const int64_t k = row - m.span.first_row;
  if (!m.span.valid(k)) return 0;
  *out = at(k);
  return 1;
}
// A column of integers of any width: the span's value widened as the getter
// widens it (a uint64 above the int64 range keeps its 64 bits).
inline int readInt(ColumnMapping& m, int32_t row, int64_t* v) {
  return readCell(m, m.int_spans, row, v, [&](int64_t* out) { return m.readable->getInt(row, out); },
                  [&](int64_t k) { return m.span.intAt(k); });
}
inline int readBool(ColumnMapping& m, int32_t row, bool* b) {
  return readCell(m, m.bool_spans, row, b, [&](bool* out) { return m.readable->getBool(row, out); },
                  [&](int64_t k) { return m.span.boolAt(k); });
}
inline int readDouble(ColumnMapping& m, int32_t row, double* x) {
  const auto getter = [&](double* out) {
    return m.direct.double_reader ? m.direct.double_reader->getDouble(row, out) : m.readable->getDouble(row, out);
  };
  return readCell(m, m.double_spans, row, x, getter, [&](int64_t k) { return m.span.doubleAt(k); });
}
// A date or timestamp cell's seconds since 1970, whatever its year: 1 with
// them, 0 for a null.
inline int readSeconds(ColumnMapping& m, int32_t row, int64_t* s) {
  if (!m.date_spans || !inSpan(m, row)) {
    double seconds = 0;
    colvane::DateRecord* date = nullptr;
    const int read = m.readable->getTimestamp(row, &seconds, &date);
    if (read) *s = static_cast<int64_t>(seconds);
    return read;
  }
  const int64_t k = row - m.span.first_row;
  if (!m.span.valid(k)) return 0;
  *s = m.span.secondsAt(k);
  return 1;
}

// The moments the runtime places in a calendar: years 1 to 9999, UTC.
constexpr int64_t kFirstPlacedSecond = -62135596800;  // 0001-01-01 00:00:00
constexpr int64_t kLastPlacedSecond = 253402300799;   // 9999-12-31 23:59:59
constexpr bool isPlaced(int64_t s) { return s >= kFirstPlacedSecond && s <= kLastPlacedSecond; }

int writeText(ColumnMapping& m, int32_t row, const std::string& text) {
  return m.direct.text_writer ? m.direct.text_writer->appendString(row, text) : m.writable->appendString(row, text);
}
int writeText(ColumnMapping& m, int32_t row, std::string_view text) {
  return m.direct.text_writer ? m.direct.text_writer->appendText(row, text)
                              : m.writable->appendString(row, std::string(text));
}
int writeDouble(ColumnMapping& m, int32_t row, double x) {
  return m.direct.double_writer ? m.direct.double_writer->appendDouble(row, x) : m.writable->appendDouble(row, x);
}

// Whether a missing element is added to the set: under "extend", but never
// to a calendar, whose elements are its dates; a calendar is looked up as
// under "filter".
inline bool addsElements(const ColumnMapping& m) { return m.extend_type == ExtendType::Extend && !m.calendar; }

template <Pass kPass, Cell kUse>
int32_t elementOfText(ColumnMapping& m, int32_t row) {
  const char* bytes = nullptr;
  const int length = readText(m, row, &bytes);
  if (length <= 0) {
    if (kUse == Cell::Index && m.extend_type == ExtendType::Error) notFound("Element", "", "set", m);
    return 0;
  }
  const std::string_view text(bytes, static_cast<size_t>(length));
  if (kPass == Pass::Check && !m.texts_clean) checkRuntimeText(text);
  const bool extend = addsElements(m);
  // Only what the runtime would be asked: a name to add is not looked up.
  if (kPass == Pass::Check && extend) return kWouldAdd;
  ColumnMapping::LastElement& last = m.last_read;
  // The text of the row before, or the one that followed it last time.
  if (last.element != 0 && velmo_platform::sameBytes(text, last.text)) return last.element;
  int64_t slot = -1;
  int32_t element = m.texts_read.follower(last.slot, text, slot);
  if (element == 0) {
    const ColumnMapping::HashAhead& ahead = m.hashes_ahead[static_cast<size_t>(row % ColumnMapping::kHashesAhead)];
    const uint64_t hash = ahead.row == row ? ahead.hash : TextElements::hash(text);
    slot = m.texts_read.findSlot(text, hash);
    if (slot >= 0) {
      element = m.texts_read.elementAt(slot);
    } else if (extend || m.texts_missing.find(text, hash) == 0) {
      // Under "filter" and "error" the names a set lacks are kept as well
      // (nothing adds them within the call), so each is asked for once.
      IOHandler& set = m.elementSet();
      // The column's own caches stand for the handler's.
      element = set.resolveName(text, !extend);
      if (element != 0) {
        slot = m.texts_read.insert(text, hash, element, static_cast<size_t>(row) + 1);
      } else if (!set.failure().failed && !extend) {
        m.texts_missing.insert(text, hash, 1);
      }
    }
    if (element != 0) m.texts_read.link(last.slot, slot);
  }
  if (element != 0) {
    last.text = text;
    last.slot = slot;
    last.element = element;
  } else if (m.extend_type == ExtendType::Error && !m.elementSet().failure().failed) {
    notFound("Element", std::string(text), "set", m);
  }
  return element;
}

// A cell's number as the decimal text that names its element: a uint64 cell
// above the int64 range keeps its own digits.
std::string_view numberName(const ColumnMapping& m, int64_t number, char (&digits)[24]) {
  const auto written = m.unsigned_cells
                           ? std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(number))
                           : std::to_chars(digits, digits + sizeof digits, number);
  return std::string_view(digits, static_cast<size_t>(written.ptr - digits));
}

template <Pass kPass, Cell kUse>
int32_t elementOfNumber(ColumnMapping& m, int32_t row) {
  int64_t number = 0;
  if (!readInt(m, row, &number)) {
    if (kUse == Cell::Value) return 0;
    readFailed("integer", m, row);
  }
  const bool extend = addsElements(m);
  if (kPass == Pass::Check && extend) return kWouldAdd;
  char digits[24];
  const std::string_view text = numberName(m, number, digits);
  IOHandler& set = m.elementSet();
  const int32_t element = set.elementNumber(text, !extend);
  if (element == 0 && m.extend_type == ExtendType::Error && !set.failure().failed) {
    notFound("Integer", std::string(text), "set", m);
  }
  return element;
}

template <Cell kUse>
int32_t elementOfDate(ColumnMapping& m, int32_t row) {
  int64_t s = 0;
  if (!readSeconds(m, row, &s)) {
    if (kUse == Cell::Value) return 0;
    double seconds = 0;
    colvane::DateRecord* record = nullptr;
    m.readable->getTimestamp(row, &seconds, &record);  // its text for the message
    readFailed("datetime", m, row);
  }
  // A moment no calendar date can hold is no date: refused as unreadable.
  if (!colvane::epochHasDateRecord(s)) [[unlikely]] {
    double seconds = 0;
    colvane::DateRecord* record = nullptr;
    m.readable->getTimestamp(row, &seconds, &record);
    readFailed("datetime", m, row);
  }
  ColumnMapping::LastElement& last = m.last_read;
  const double seconds = static_cast<double>(s);
  if (last.element != 0 && seconds == last.seconds) return last.element;
  colvane::DateRecord date{};
  colvane::epochToDateRecord(s, &date);
  // Dates are never added. A moment outside the years the runtime places is
  // not asked for: the calendar lacks it, as it lacks one the lookup misses.
  IOHandler& set = m.elementSet();
  const auto [known, first] = m.dates_read.try_emplace(s, 0);
  if (first && isPlaced(s) &&
      set.dateToElement(date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec,
                        known->second) != 1) {
    known->second = 0;
  }
  const int32_t element = known->second;
  if (element != 0) {
    last.seconds = seconds;
    last.element = element;
  } else if (m.extend_type == ExtendType::Error && !set.failure().failed) {
    notFound("Date", dateText(date), "calendar", m);
  }
  return element;
}

// Whether a column's cells can name elements at all: texts and numbers
// name them, dates name a calendar's. Anything else (booleans, floating
// numbers, a type no reader takes) names none in any row.
bool namesElementsFrom(const ColumnMapping& m) {
  switch (m.transfer_type) {
    case TransferType::String:
    case TransferType::Int:
      return true;
    case TransferType::Datetime:
      return m.calendar;
    default:
      return false;
  }
}

[[noreturn, gnu::noinline]] void namesNoElements(const ColumnMapping& m, const char* what, int32_t row) {
  if (m.transfer_type == TransferType::Datetime) {
    refuse("[getElementFromRow] Dates name no element of " + nameOf(m) + ", which is no calendar, on row " +
           std::to_string(row));
  }
  unexpectedTransfer("[getElementFromRow]", m.transfer_type, what, row);
}

template <Pass kPass, Cell kUse>
int32_t elementOfCell(ColumnMapping& m, int32_t row) {
  switch (m.transfer_type) {
    case TransferType::String:
      return elementOfText<kPass, kUse>(m, row);
    case TransferType::Int:
      return elementOfNumber<kPass, kUse>(m, row);
    case TransferType::Datetime:
      if (m.calendar) return elementOfDate<kUse>(m, row);
      [[fallthrough]];
    default:
      namesNoElements(m, kUse == Cell::Index ? "element" : "value", row);
  }
}

// The shortest text that reads back as the number.
std::string numberText(double x) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, x);
  return std::string(text, written.ptr);
}

// A number the identifier's cells cannot hold, which the runtime would store
// as another or refuse: refused with validation, else left out.
[[gnu::noinline]] int32_t notHeld(const ColumnMapping& m, int32_t row, const std::string& number, bool validate) {
  if (validate) refuse(numberRefusal("[getValueFromRow] Value " + number + " on row " + std::to_string(row),
                                     nameOf(m), m.handler->boolStorage()));
  return 0;
}

// A number or flag of an element-valued column names an element of the
// range by its number (true is 1). Numbers are looked up only (none is ever
// added), once each per column; one the range lacks is refused with
// validation, else left out.
[[gnu::noinline]] int32_t elementByNumber(ColumnMapping& m, int32_t row, ValueBuffer& buffer, bool validate) {
  double x = 0;
  if (m.transfer_type == TransferType::Bool) {
    bool flag = false;
    if (!readBool(m, row, &flag)) return 0;
    x = flag ? 1 : 0;
  } else if (!readDouble(m, row, &x)) {
    return 0;
  }
  const double whole = std::round(x);
  const int32_t element = fitsIntCell(whole) ? static_cast<int32_t>(whole) : 0;
  bool held = false;
  if (element != 0) {
    int8_t& known = m.numbers_held.at(element);
    if (known == 0) known = m.elementSet().holdsElement(element) ? 1 : 2;
    held = known == 1;
  }
  if (!held) {
    if (validate) {
      refuse("[getValueFromRow] Value " + numberText(x) + " on row " + std::to_string(row) +
             " names no element of " + toUtf8Lenient(m.elementSet().identifierName()) +
             ", the range of identifier '" + nameOf(m) + "'");
    }
    return 0;
  }
  buffer.setNumber(element);
  return element;
}

template <Pass kPass>
int32_t valueOfRow(ColumnMapping& m, int32_t row, ValueBuffer& buffer, bool validate) {
  const TransferType transfer = m.transfer_type;
  if (m.element_valued && (transfer == TransferType::Double || transfer == TransferType::Bool)) {
    return elementByNumber(m, row, buffer, validate);
  }
  if (m.element_valued &&
      (transfer == TransferType::String || transfer == TransferType::Int || transfer == TransferType::Datetime)) {
    // Dates name no element outside a calendar: nothing to assign, ever.
    if (!namesElementsFrom(m)) {
      if (validate) namesNoElements(m, "value", row);
      return 0;
    }
    const int32_t element = elementOfCell<kPass, Cell::Value>(m, row);
    buffer.setNumber(element);
    return element;
  }
  switch (transfer) {
    case TransferType::String: {
      const char* bytes = nullptr;
      const int length = readText(m, row, &bytes);
      if (length <= 0) return 0;
      const std::string_view text(bytes, static_cast<size_t>(length));
      if (buffer.kind() == Storage::String && kPass == Pass::Check) {
        // Reaches the runtime as it is.
        if (!m.texts_clean) checkRuntimeText(text);
        return length;
      }
      buffer.setText(text);
      if (buffer.kind() == Storage::Int && !heldByIntCell(m.handler->boolStorage(), cellInteger(buffer.value()))) {
        return notHeld(m, row, std::string(text), validate);
      }
      return length;
    }
    case TransferType::Int: {
      int64_t number = 0;
      const int read = readInt(m, row, &number);
      if (!read) return 0;
      const bool above_int64 = m.unsigned_cells && number < 0;
      if (buffer.kind() == Storage::Int && (above_int64 || !heldByIntCell(m.handler->boolStorage(), number))) {
        const std::string text =
            m.unsigned_cells ? std::to_string(static_cast<uint64_t>(number)) : std::to_string(number);
        return notHeld(m, row, text, validate);
      }
      if (above_int64) {
        // Above INT64_MAX: the 64-bit read wrapped, so take the cell as unsigned.
        const uint64_t whole = static_cast<uint64_t>(number);
        if (buffer.kind() == Storage::String) {
          buffer.setText(std::to_string(whole));
        } else {
          buffer.setDouble(static_cast<double>(whole));
        }
        return read;
      }
      buffer.setInt(number);
      return read;
    }
    case TransferType::Bool: {
      bool flag = false;
      const int read = readBool(m, row, &flag);
      if (read) buffer.setInt(flag ? 1 : 0);
      return read;
    }
    case TransferType::Double: {
      double x = 0;
      const int read = readDouble(m, row, &x);
      if (!read) return 0;
      if (buffer.kind() == Storage::Int && !heldByIntCell(m.handler->boolStorage(), std::round(x))) {
        return notHeld(m, row, numberText(x), validate);
      }
      buffer.setDouble(x);
      return read;
    }
    case TransferType::Datetime: {
      // The seconds since 1970 as a number, whatever the year: no calendar
      // date needs to hold the moment.
      int64_t s = 0;
      const int read = readSeconds(m, row, &s);
      if (!read) return 0;
      const double seconds = static_cast<double>(s);
      if (buffer.kind() == Storage::Int && !heldByIntCell(m.handler->boolStorage(), seconds)) {
        return notHeld(m, row, std::to_string(s), validate);
      }
      buffer.setDouble(seconds);
      return read;
    }
    default:
      if (validate) unexpectedTransfer("[getValueFromRow]", transfer, "value", row);
      return 0;
  }
}

// The record the handler is given: the buffer's value in the identifier's
// storage form.
const ValueRecord& storageRecord(IOHandler& handler) {
  return handler.value().recordAs(handler.storageType());
}

// Whether `candidate` comes before `pick` in tuple order, over the
// candidate's positions; a tie keeps the pick.
bool comesBefore(const ValueBuffer& candidate, const ValueBuffer& pick) {
  const int64_t n = std::min<int64_t>(candidate.tupleLength(), kTupleRoom);
  for (int64_t k = 0; k < n; ++k) {
    const auto difference =
        static_cast<int32_t>(static_cast<uint32_t>(candidate.tuple()[k]) - static_cast<uint32_t>(pick.tuple()[k]));
    if (difference != 0) return difference < 0;
  }
  return false;
}

// Whether the value's tuple is the row's over the positions both have.
bool atRow(const ValueBuffer& value, const int32_t* row_tuple, size_t row_positions) {
  const size_t n = std::min<size_t>(static_cast<size_t>(std::clamp<int64_t>(value.tupleLength(), 0, kTupleRoom)),
                                    row_positions);
  for (size_t k = 0; k < n; ++k) {
    if (value.tuple()[k] != row_tuple[k]) return false;
  }
  return true;
}

// The current value of the column's handler into its writable column.
void appendValueToRow(const TransferCall& call, ColumnMapping& m, int32_t row) {
  ValueBuffer& value = m.handler->value();
  switch (m.transfer_type) {
    case TransferType::String:
      if (m.element_valued) {
        appendElementToRow(call, m, row, static_cast<int32_t>(value.asInt()));
      } else {
        writeText(m, row, value.asUtf8());
      }
      return;
    case TransferType::Int:
      if (!m.element_valued) {
        m.writable->appendInt(row, static_cast<int32_t>(value.asInt()));
        return;
      }
      break;
    case TransferType::Double:
      if (!m.element_valued) {
        writeDouble(m, row, value.recordAs(Storage::Double).d);
        return;
      }
      break;
    case TransferType::Datetime:
      if (m.element_valued) {
        // A calendar set's value is the membership of the element its tuple
        // names: the element written is that one.
        const int64_t element = isSetLikeType(m.identifier_type) ? value.tuple()[0]
                                : value.kind() == Storage::Double   ? std::llround(value.value().d)
                                                                  : cellInteger(value.value());
        appendElementToRow(call, m, row, static_cast<int32_t>(element));
        return;
      }
      break;
    default:
      break;
  }
  refuse("[appendValueToRow] Unexpected transfer-type " + codeText(m.transfer_type) +
         " while writing value to row " + std::to_string(row));
}

// The name an element written to an element column gets, looked up once
// (a view of the set handler's names). An element the runtime handed out
// without a name is a failed lookup.
[[gnu::noinline]] std::string_view lookUpName(const TransferCall& call, IOHandler& set, int32_t element) {
  const std::string_view name = set.elementToName(element);
  if (name.data() == nullptr && element != 0) {
    if (!set.failure().failed) set.noteFailure();
    raiseFailure(call, set, ", element " + std::to_string(element) + " without a name");
  }
  // No element is the empty name: a text with bytes somewhere, never null.
  return name.data() != nullptr ? name : std::string_view("");
}
inline std::string_view writtenName(const TransferCall& call, IOHandler& set, int32_t element) {
  const std::string_view known = set.knownName(element);
  return known.data() != nullptr ? known : lookUpName(call, set, element);
}

// Whether a value column's identifier reads a batch at a time: numbers at
// tuples, into a column of their own type.
bool readsInBatches(const ColumnMapping& m) {
  const IOHandler& h = *m.handler;
  if (m.element_valued || h.slicedDimension() <= 0 || h.stringStorage()) return false;
  return (m.transfer_type == TransferType::Double && h.storageType() == Storage::Double && m.direct.double_writer) ||
         (m.transfer_type == TransferType::Int && h.storageType() == Storage::Int && m.direct.int_writer);
}

// Whether the column's cells are element names.
bool namesElements(const ColumnMapping& m) {
  return m.element_valued && m.transfer_type == TransferType::String && !m.calendar;
}

// Room in the columns for as many rows as the runtime holds values of the
// most numerous identifier, so that the builders do not grow as rows come.
// The room is a hint: a refusal leaves the builders to grow.
int32_t reserveRows(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& value_list,
                    const std::vector<char>& later) {
  int32_t rows = 0;
  for (const int32_t v : value_list) {
    int32_t count = 0;
    if (currentInterface()->ValueCard(mappings[v].handler->handle(), &count) == 1) rows = std::max(rows, count);
  }
  for (size_t c = 0; c < mappings.size(); ++c) {
    if (mappings[c].writable && !later[c]) mappings[c].writable->reserve(rows, 0);
  }
  return rows;
}

// The names of an index column's elements, one per row from row 0, with
// room for all their text taken first.
void writeElementNames(const TransferCall& call, ColumnMapping& m, const std::vector<int32_t>& elements) {
  IOHandler& set = m.elementSet();
  int64_t bytes = 0;
  const size_t count = elements.size();
  for (size_t k = 0; k < count; ++k) {
    if (k % kRowsPerPoll == 0) call.checkInterrupt();
    bytes += static_cast<int64_t>(writtenName(call, set, elements[k]).size());
  }
  const auto rows = static_cast<int32_t>(count);
  // Every name is known now: the views are read as they are.
  const auto name = [&](int32_t row) { return writtenName(call, set, elements[static_cast<size_t>(row)]); };
  if (m.direct.text_writer) {
    m.direct.text_writer->appendTexts(0, rows, bytes, name);
    return;
  }
  m.writable->reserve(rows, bytes);
  for (int32_t row = 0; row < rows; ++row) writeText(m, row, name(row));
}

// How far ahead of the row being written its names' cache places are asked
// for: about as many rows as take a fetch from memory; and from how many
// names on (fewer stay in the processor's caches anyway).
constexpr int32_t kRowsAhead = 16;
constexpr size_t kNamesFetchedAhead = 16384;
static_assert(kRowsAhead < ColumnMapping::kHashesAhead, "a hash taken ahead waits for its row");

// The cache place of the name at `row` into the processor's cache, when the
// row lies in the current span (beyond it, nothing: a span is read forward
// only); its hash is kept for the row.
inline void prefetchName(ColumnMapping& m, int32_t row) {
  if (m.texts_read.size() < kNamesFetchedAhead || row >= m.span_end || row < m.span.first_row) return;
  const int64_t k = row - m.span.first_row;
  if (!m.span.valid(k)) return;
  const uint64_t hash = TextElements::hash(m.span.textAt(k));
  m.hashes_ahead[static_cast<size_t>(row % ColumnMapping::kHashesAhead)] = {row, hash};
  m.texts_read.prefetch(hash);
}

// Where a cell refusal happened, as its message ends: the method, the
// column (or the dict's key) and row, and the identifier.
std::string placeOf(const TransferCall& call, const ColumnMapping& m, int32_t row) {
  const std::string where = call.row_name ? "key " + call.row_name(row)
                                          : "column '" + toUtf8Lenient(m.column_name) + "', row " + std::to_string(row);
  return placeText(call.method, where, toUtf8Lenient(call.identifier.empty() ? m.identifier_name : call.identifier));
}

// The refusal a cell raised, again with its place. A runtime failure carries
// its own place; anything else (an interrupt, no memory) passes as it is.
[[noreturn, gnu::noinline]] void refusedAt(const TransferCall& call, const ColumnMapping& m, int32_t row) {
  try {
    throw;
  } catch (const VelmoPyException& e) {
    throw VelmoPyException(e.error_code, e.message + placeOf(call, m, row));
  } catch (const VelmoException&) {
    throw;
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(e.what() + placeOf(call, m, row));
  } catch (const std::range_error& e) {
    throw std::range_error(e.what() + placeOf(call, m, row));
  } catch (const velmoifc_2_21::MethodNotSupportedException&) {
    // A missing entry point, as everywhere else.
    throw;
  } catch (const std::runtime_error& e) {
    // A text that reads as no number of the identifier's storage: the text
    // conversion's own RuntimeError, with its place.
    throw std::runtime_error(e.what() + placeOf(call, m, row));
  }
}

// Whether any cell of a text column holds a NUL or is not UTF-8: one scan
// of each chunk's bytes, and a look at each cell only when the bytes are
// not all ASCII (a character split between two cells passes as a whole).
bool textsClean(const arrow::ChunkedArray& column) {
  for (const std::shared_ptr<arrow::Array>& chunk : column.chunks()) {
    const auto scan = [&](const auto& texts) {
      const int64_t n = texts.length();
      if (n == 0) return true;
      const auto first = texts.value_offset(0);
      const auto end = texts.value_offset(n);
      const auto* bytes = reinterpret_cast<const char*>(texts.raw_data()) + first;
      const auto size = static_cast<size_t>(end - first);
      // Eight bytes at a time: any byte 0 or above 0x7F.
      constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
      uint64_t odd = 0;
      size_t i = 0;
      for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        odd |= ((word - kOnes) & ~word) | word;
      }
      for (; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        odd |= byte == 0 || byte >= 0x80 ? kHighs : 0;
      }
      if ((odd & kHighs) == 0) return true;
      if (std::memchr(bytes, '\0', size) != nullptr) return false;
      for (int64_t i = 0; i < n; ++i) {
        if (!texts.IsNull(i) && !isUtf8(texts.GetView(i))) return false;
      }
      return true;
    };
    bool clean = true;
    if (chunk->type_id() == arrow::Type::STRING) {
      clean = scan(static_cast<const arrow::StringArray&>(*chunk));
    } else if (chunk->type_id() == arrow::Type::LARGE_STRING) {
      clean = scan(static_cast<const arrow::LargeStringArray&>(*chunk));
    }
    if (!clean) return false;
  }
  return true;
}

// What a column's cells can meet in a check, by the column's use.
enum class Use { Index, Value };

// Whether every moment of a date or timestamp column has a calendar date:
// only a timestamp in seconds reaches beyond one.
bool datesWithinReach(const arrow::ChunkedArray& column) {
  if (column.type()->id() != arrow::Type::TIMESTAMP ||
      static_cast<const arrow::TimestampType&>(*column.type()).unit() != arrow::TimeUnit::SECOND) {
    return true;
  }
  for (const std::shared_ptr<arrow::Array>& chunk : column.chunks()) {
    const auto& moments = static_cast<const arrow::TimestampArray&>(*chunk);
    for (int64_t i = 0; i < moments.length(); ++i) {
      if (moments.IsValid(i) && !colvane::epochHasDateRecord(moments.Value(i))) return false;
    }
  }
  return true;
}

// Whether every cell of the column passes a check without being looked at
// one by one: then rows need no check pass for it.
bool passesWhole(const ColumnMapping& m, Use use, bool validate, const arrow::ChunkedArray& column) {
  const bool error = m.extend_type == ExtendType::Error;  // a missing element raises
  const int32_t storage = m.handler->storageType();
  const TransferType transfer = m.transfer_type;
  if (use == Use::Index) {
    if (!namesElementsFrom(m) || error) return false;
    // A null number or date names nothing, and raises; so does a moment
    // without a calendar date.
    if (transfer == TransferType::String) return m.texts_clean;
    return column.null_count() == 0 && (transfer != TransferType::Datetime || datesWithinReach(column));
  }
  if (m.element_valued && (transfer == TransferType::String || transfer == TransferType::Int ||
                           transfer == TransferType::Datetime)) {
    if (!namesElementsFrom(m)) return !validate;
    if (error) return false;
    if (transfer == TransferType::Datetime) return datesWithinReach(column);
    return transfer != TransferType::String || m.texts_clean;
  }
  // Numbers name elements of the range only when it holds them.
  if (m.element_valued && (transfer == TransferType::Double || transfer == TransferType::Bool)) return !validate;
  const auto type = column.type()->id();
  switch (transfer) {
    case TransferType::String:
      return storage == Storage::String && m.texts_clean;
    case TransferType::Int:
      if (storage != Storage::Int) return true;
      return !m.handler->boolStorage() && (type == arrow::Type::INT8 || type == arrow::Type::INT16 ||
                                          type == arrow::Type::INT32 || type == arrow::Type::UINT8 ||
                                          type == arrow::Type::UINT16);
    case TransferType::Bool:
      return true;
    case TransferType::Double:
    case TransferType::Datetime:
      return storage != Storage::Int;
    default:
      return !validate;
  }
}

// Sends what the column's handler holds, after the index sets that give its
// elements and its range set. Answers the handler that failed, or null.
IOHandler* flushColumn(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list, ColumnMapping& m) {
  for (const int32_t k : index_list) {
    if (!mappings[k].handler->flush()) return mappings[k].handler.get();
  }
  if (m.range_handler && !m.range_handler->flush()) return m.range_handler.get();
  return m.handler->flush() ? nullptr : m.handler.get();
}

std::string rowCount(int64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// The write's account of each value column: whether its identifier was
// emptied, and its rows.
struct Progress {
  bool emptied = false;
  int64_t queued = 0;  // rows handed to the handler
  int64_t sent = 0;    // of those, sent by a flush that succeeded
};

// Finds the rows the passes take, and the values they meet, in one loop.
class RowPasses {
 public:
  RowPasses(const TransferCall& call, std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
            const std::vector<int32_t>& value_list, int32_t rows, bool validate)
      : call_(call),
        mappings_(mappings),
        index_list_(index_list),
        value_list_(value_list),
        rows_(rows),
        validate_(validate),
        tuple_(std::max<size_t>(kTupleRoom, index_list.size()), 0),
        progress_(value_list.size()) {}

  // Raises what the write would raise for a row's cells, in row order;
  // changes nothing (it looks elements up, but adds none). An interrupt
  // stops it.
  void check(const std::vector<char>& checked) {
    const size_t positions = index_list_.size();
    for (int32_t r = 0; r < rows_; ++r) {
      if (r % kRowsPerPoll == 0) call_.checkInterrupt();
      if (!tupleOf<Pass::Check>(r, positions)) continue;
      for (const int32_t v : value_list_) {
        if (!checked[v]) continue;
        ColumnMapping& m = mappings_[v];
        try {
          valueOfRow<Pass::Check>(m, r, m.handler->value(), validate_);
        } catch (...) {
          refusedAt(call_, m, r);
        }
        raiseIfFailed(call_, m.elementSet(), ", row " + std::to_string(r));
      }
    }
  }

  // Empties each value identifier whose options do not ask for "update".
  void empty(const std::vector<ColumnOptions>& options) {
    WideInterface* runtime = currentInterface();
    for (size_t i = 0; i < value_list_.size(); ++i) {
      if (options[value_list_[i]].update) continue;
      IOHandler& handler = *mappings_[value_list_[i]].handler;
      if (runtime->IdentifierEmpty(handler.handle()) != 1) {
        handler.noteFailure();
        raiseFailure(call_, handler, "; not emptied, nothing written" + changedBefore(i));
      }
      progress_[i].emptied = true;
    }
  }

  // The rows into the handlers; index sets are sent before the values that
  // use them, every write batch and at the end. Once identifiers are
  // emptied nothing stops the write half-way: an interrupt waits for its end.
  void write() {
    const size_t positions = index_list_.size();
    std::vector<ColumnMapping*> names_ahead;
    for (const int32_t k : index_list_) {
      ColumnMapping& m = mappings_[k];
      if (m.transfer_type == TransferType::String && m.text_spans) names_ahead.push_back(&m);
    }
    for (int32_t r = 0; r < rows_; ++r) {
      // Names of a large set are found far apart in the caches: the cache
      // place of a name some rows ahead is asked for now.
      for (ColumnMapping* m : names_ahead) prefetchName(*m, r + kRowsAhead);
      if (!tupleOf<Pass::Write>(r, positions)) continue;
      for (size_t i = 0; i < value_list_.size(); ++i) {
        ColumnMapping& m = mappings_[value_list_[i]];
        IOHandler& handler = *m.handler;
        int32_t read = 0;
        try {
          read = valueOfRow<Pass::Write>(m, r, handler.value(), validate_);
        } catch (...) {
          refusedAt(call_, m, r);
        }
        if (m.elementSet().failure().failed) failedAt(m.elementSet(), r, i, Stage::Resolving);
        if (read == 0) continue;
        Progress& p = progress_[i];
        ++p.queued;
        if (!handler.queueValue(tuple_.data(), storageRecord(handler), false)) {
          if (handler.slicedDimension() == 0) scalarRefused(handler, r, i);
          failedAt(handler, r, i, Stage::Queued);
        }
        if (handler.slicedDimension() == 0) p.sent = p.queued;
        if (handler.pendingTotal() >= handler.writeBatch()) flushFor(i, r);
      }
    }
    for (const int32_t k : index_list_) {
      if (!mappings_[k].handler->flush()) failedAt(*mappings_[k].handler, rows_, 0, Stage::Queued);
    }
    for (size_t i = 0; i < value_list_.size(); ++i) flushFor(i, rows_);
  }

 private:
  // How far the row of a failure had come: its elements or value were being
  // found, or its value was queued.
  enum class Stage { Resolving, Queued };

  // The row's tuple; false when a cell names no element (the row is left out).
  template <Pass kPass>
  bool tupleOf(int32_t r, size_t positions) {
    for (size_t k = 0; k < positions; ++k) {
      ColumnMapping& m = mappings_[index_list_[k]];
      int32_t element = 0;
      try {
        element = elementOfCell<kPass, Cell::Index>(m, r);
      } catch (...) {
        refusedAt(call_, m, r);
      }
      // An element addition, or the additions sent along with it.
      if (IOHandler& set = m.elementSet(); set.failure().failed) {
        if (kPass == Pass::Check) raiseFailure(call_, set, ", row " + std::to_string(r));
        failedAt(set, r, 0, Stage::Resolving);
      }
      if (element == 0) return false;
      tuple_[k] = element;
    }
    return true;
  }

  void flushFor(size_t i, int32_t r) {
    ColumnMapping& m = mappings_[value_list_[i]];
    if (IOHandler* failed = flushColumn(mappings_, index_list_, m)) failedAt(*failed, r, i, Stage::Queued);
    progress_[i].sent = progress_[i].queued;
  }

  // The identifiers the call changed before value column i met its
  // failure: "; also changed: 'a' (emptied, 12 rows written), 'b' (emptied)".
  std::string changedBefore(size_t i) const {
    std::string changed;
    for (size_t j = 0; j < value_list_.size(); ++j) {
      const Progress& p = progress_[j];
      if (j == i || (!p.emptied && p.sent == 0)) continue;
      std::string what = p.emptied ? "emptied" : "";
      if (p.sent > 0) what += (what.empty() ? "" : ", ") + rowCount(p.sent) + " written";
      changed += (changed.empty() ? "; also changed: '" : ", '") + nameOf(mappings_[value_list_[j]]) + "' (" + what +
                 ")";
    }
    return changed;
  }

  // A runtime failure met at row r (rows_ for the end): raised with what
  // became of the rows of value column i, and of the other identifiers.
  [[noreturn]] void failedAt(IOHandler& failed, int32_t r, size_t i, Stage stage) {
    for (ColumnMapping& m : mappings_) {
      if (m.handler.get() == &failed || m.range_handler.get() == &failed) failed.discardPending();
    }
    std::string detail;
    if (!value_list_.empty()) {
      ColumnMapping& m = mappings_[value_list_[i]];
      const Progress& p = progress_[i];
      // Every row the identifier was to receive is written or refused: those
      // handed to it and not sent, the row that failed while it was being
      // found, and the rows after it.
      const int64_t failing = stage == Stage::Resolving && r < rows_ && hasValueCell(m, r) ? 1 : 0;
      const int64_t refused = p.queued - p.sent + failing + rowsFrom(r + 1, value_list_[i]);
      const std::string whose = m.handler.get() == &failed ? "" : " for identifier '" + nameOf(m) + "'";
      detail = "; " + rowCount(refused) + whose + " refused, " + std::to_string(p.sent) + " written before" +
               changedBefore(i);
      m.handler->discardPending();
    }
    raiseFailure(call_, failed, detail);
  }

  // A scalar's assignment the runtime refused: the write's own refusal,
  // the runtime's error after it.
  [[noreturn]] void scalarRefused(IOHandler& handler, int32_t r, size_t i) {
    std::string runtime;
    try {
      raiseFailure(call_, handler, changedBefore(i));
    } catch (const VelmoException& e) {
      runtime = e.what();
    }
    throw VelmoPyException(BridgeErrorCode::Bridge, "[copyDataframeToVelmo] Failed to assign value on row " +
                                                        std::to_string(r) + " to identifier '" +
                                                        nameOf(mappings_[value_list_[i]]) + "': " + runtime);
  }

  // Whether the row's cell of the column holds a value (looked at only for
  // a failure's count).
  static bool hasValueCell(ColumnMapping& m, int32_t row) {
    switch (m.transfer_type) {
      case TransferType::String: {
        const char* bytes = nullptr;
        return readText(m, row, &bytes) > 0;
      }
      case TransferType::Int: {
        int64_t v = 0;
        return readInt(m, row, &v) != 0;
      }
      case TransferType::Bool: {
        bool b = false;
        return readBool(m, row, &b) != 0;
      }
      case TransferType::Double: {
        double x = 0;
        return readDouble(m, row, &x) != 0;
      }
      case TransferType::Datetime: {
        int64_t s = 0;
        return readSeconds(m, row, &s) != 0;
      }
      default:
        return false;
    }
  }

  // How many rows from row `first` on would reach value column v (looked
  // at only when a failure is raised, to tell the caller what was not
  // written): the rows' cells as a check reads them, which adds nothing and
  // finds names already found in the call's caches.
  int64_t rowsFrom(int32_t first, int32_t v) {
    int64_t count = 0;
    try {
      for (int32_t row = first; row < rows_; ++row) {
        bool whole = true;
        for (size_t k = 0; k < index_list_.size() && whole; ++k) {
          whole = elementOfCell<Pass::Check, Cell::Index>(mappings_[index_list_[k]], row) != 0;
        }
        ColumnMapping& m = mappings_[v];
        if (whole && valueOfRow<Pass::Check>(m, row, m.handler->value(), validate_) != 0) ++count;
      }
    } catch (...) {
      // Only a count: what the rows would raise does not matter now.
    }
    return count;
  }

  const TransferCall& call_;
  std::vector<ColumnMapping>& mappings_;
  const std::vector<int32_t>& index_list_;
  const std::vector<int32_t>& value_list_;
  int32_t rows_;
  bool validate_;
  std::vector<int32_t> tuple_;
  std::vector<Progress> progress_;
};

}  // namespace

int32_t getElementFromRow(ColumnMapping& mapping, int32_t row) {
  return elementOfCell<Pass::Write, Cell::Index>(mapping, row);
}

int32_t getValueFromRow(ColumnMapping& m, int32_t row, ValueBuffer& buffer, bool validate) {
  return valueOfRow<Pass::Write>(m, row, buffer, validate);
}

bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date) {
  if (element == 0 || !set.isCalendar()) return false;
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (currentInterface()->SetElementToDate(set.calendarSet(), element, &year, &month, &day, &hour, &minute,
                                           &second) != 1) {
    set.noteFailure();
    return false;
  }
  date = colvane::DateRecord{
      .tm_sec = second, .tm_min = minute, .tm_hour = hour, .tm_mday = day, .tm_mon = month, .tm_year = year};
  return true;
}

int32_t appendElementToRow(const TransferCall& call, ColumnMapping& m, int32_t row, int32_t element) {
  IOHandler& set = m.elementSet();
  if (m.calendar && m.transfer_type == TransferType::Datetime) {
    ColumnMapping::Dated& known = m.dates_written.at(element);
    if (!known.dated && element != 0) {
      known.dated = elementDate(set, element, known.date);
      raiseIfFailed(call, set, ", the date of element " + std::to_string(element));
    }
    // No element: the cell stays null.
    return known.dated ? m.writable->appendTimestamp(row, &known.date) : 0;
  }
  if (m.element_valued && m.transfer_type == TransferType::String) {
    return writeText(m, row, writtenName(call, set, element));
  }
  refuse("[appendElementToRow] Inconsistent range set " + toUtf8Lenient(set.identifierName()) +
         " while writing element to row " + std::to_string(row));
}

void writeTableRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                    const std::vector<ColumnOptions>& options, const std::vector<int32_t>& index_list,
                    std::vector<int32_t> value_list, colvane::ArrowTable& held, bool validate) {
  const std::shared_ptr<arrow::Table> whole = held.getTable();
  const arrow::Table& table = *whole;
  const int64_t rows = table.num_rows();
  if (rows > std::numeric_limits<int32_t>::max()) {
    refuse(std::string("[") + call.method + "] A table of " + std::to_string(rows) +
           " rows is more than the runtime counts: at most " + std::to_string(std::numeric_limits<int32_t>::max()));
  }
  // A calendar set is never written: its elements are its dates. Refused
  // as a set is, or under "skip" left alone like one.
  for (const int32_t v : value_list) {
    ColumnMapping& m = mappings[v];
    if (!isSetLikeType(m.identifier_type) || !m.calendar) continue;
    if (validate) {
      refuse("[createColumnMapping] Invalid identifier type " + std::to_string(m.identifier_type) +
             " for identifier '" + nameOf(m) + "'");
    }
    m.column_type = 0;
  }
  // Tolerated means ignored: under "skip" a column no identifier of it can
  // take (a set's, say) or whose cells the module does not read is neither
  // emptied nor written.
  std::erase_if(value_list, [&](int32_t v) {
    return !validate && (mappings[v].column_type == 0 || mappings[v].transfer_type == TransferType::None);
  });

  // Everything that needs no change to the model, first.
  std::vector<char> checked(mappings.size(), 0);
  bool any_checked = false;
  const auto note = [&](int32_t c, Use use) {
    ColumnMapping& m = mappings[c];
    m.texts_clean = m.transfer_type != TransferType::String || textsClean(*table.column(c));
    if (m.transfer_type == TransferType::String) m.texts_read.expect(static_cast<size_t>(rows));
    checked[c] = !passesWhole(m, use, validate, *table.column(c));
    any_checked = any_checked || checked[c];
  };
  for (const int32_t k : index_list) note(k, Use::Index);
  for (const int32_t v : value_list) note(v, Use::Value);
  // Readers move forward only: each pass reads through readers of its own.
  // What a pass found stays valid: it points into the table's buffers.
  const auto read = [&] {
    for (size_t c = 0; c < mappings.size(); ++c) {
      mappings[c].readable = held.getColumn(static_cast<int>(c));
      bindColumns(mappings[c]);
    }
  };
  RowPasses passes(call, mappings, index_list, value_list, static_cast<int32_t>(rows), validate);
  if (any_checked) {
    read();
    passes.check(checked);
  }
  // The last look for an interrupt before anything changes.
  call.checkInterrupt();
  passes.empty(options);
  read();
  passes.write();
}

RowReader::RowReader(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                     const std::vector<int32_t>& value_list, size_t positions)
    : call_(call),
      mappings_(mappings),
      value_list_(value_list),
      positions_(std::min<size_t>(positions, kTupleRoom)),
      at_row_(value_list.size(), 0) {}

void RowReader::moveOn(ColumnMapping& m) {
  IOHandler& handler = *m.handler;
  handler.value().prepareRead();
  m.has_value = handler.nextValue(handler.value());
  if (!m.has_value) raiseIfFailed(call_, handler, ", after " + rowCount(rows_));
}

bool RowReader::next() {
  if (!started_) {
    started_ = true;
    for (const int32_t v : value_list_) moveOn(mappings_[v]);
  } else {
    for (size_t i = 0; i < value_list_.size(); ++i) {
      if (at_row_[i]) moveOn(mappings_[value_list_[i]]);
    }
  }
  if (rows_ % kRowsPerPoll == 0) call_.checkInterrupt();
  const ValueBuffer* pick = nullptr;
  for (const int32_t v : value_list_) {
    if (!mappings_[v].has_value) continue;
    const ValueBuffer& candidate = mappings_[v].handler->value();
    if (pick == nullptr || comesBefore(candidate, *pick)) pick = &candidate;
  }
  if (pick == nullptr) {
    std::fill(at_row_.begin(), at_row_.end(), 0);
    return false;
  }
  std::copy_n(pick->tuple(), positions_, row_tuple_);
  for (size_t i = 0; i < value_list_.size(); ++i) {
    const ColumnMapping& m = mappings_[value_list_[i]];
    at_row_[i] = m.has_value && atRow(m.handler->value(), row_tuple_, positions_) ? 1 : 0;
  }
  ++rows_;
  return true;
}

int32_t copyIdentifiersToRows(const TransferCall& call, std::vector<ColumnMapping>& mappings,
                              const std::vector<int32_t>& index_list, const std::vector<int32_t>& value_list) {
  for (ColumnMapping& m : mappings) bindColumns(m);
  const size_t positions = std::min<size_t>(index_list.size(), kTupleRoom);
  // Index columns of names are written once all rows are known, so that the
  // room for their text is taken once: their elements wait here.
  std::vector<char> later(mappings.size(), 0);
  for (size_t k = 0; k < positions; ++k) later[index_list[k]] = namesElements(mappings[index_list[k]]) ? 1 : 0;
  const int32_t expected = reserveRows(mappings, value_list, later);
  std::vector<std::vector<int32_t>> waiting(positions);
  for (size_t k = 0; k < positions; ++k) {
    if (later[index_list[k]]) waiting[k].reserve(static_cast<size_t>(expected));
  }

  // The row's index cells from its tuple.
  const auto indexCells = [&](int32_t row, const int32_t* tuple) {
    for (size_t k = 0; k < positions; ++k) {
      const int32_t element = tuple[k];
      if (later[index_list[k]]) {
        waiting[k].push_back(element);
      } else {
        appendElementToRow(call, mappings[index_list[k]], row, element);
      }
    }
  };
  int32_t row = 0;
  if (value_list.size() == 1 && readsInBatches(mappings[value_list.front()])) {
    // Numbers of one identifier: a batch at a time, its cells straight into
    // their column and its tuples' elements to the index columns.
    ColumnMapping& m = mappings[value_list.front()];
    IOHandler& handler = *m.handler;
    const int64_t width = handler.slicedDimension();
    const int32_t* tuples = nullptr;
    const ValueRecord* cells = nullptr;
    for (int32_t n; (n = handler.nextBatch(tuples, cells)) > 0; row += n) {
      call.checkInterrupt();
      for (size_t k = 0; k < positions; ++k) {
        if (later[index_list[k]]) {
          std::vector<int32_t>& elements = waiting[k];
          const size_t at = elements.size();
          elements.resize(at + static_cast<size_t>(n));
          for (int32_t i = 0; i < n; ++i) elements[at + i] = tuples[i * width + static_cast<int64_t>(k)];
        } else {
          for (int32_t i = 0; i < n; ++i) {
            appendElementToRow(call, mappings[index_list[k]], row + i, tuples[i * width + static_cast<int64_t>(k)]);
          }
        }
      }
      if (m.transfer_type == TransferType::Double) {
        m.direct.double_writer->appendValues(row, n, [cells](int32_t i) { return cells[i].d; });
      } else {
        m.direct.int_writer->appendValues(row, n, [cells](int32_t i) { return cells[i].i; });
      }
    }
    raiseIfFailed(call, handler, ", after " + rowCount(row));
  } else if (value_list.size() == 1) {
    // One value column: it is always the pick, and always at the row.
    ColumnMapping& m = mappings[value_list.front()];
    IOHandler& handler = *m.handler;
    handler.value().prepareRead();
    m.has_value = handler.nextValue(handler.value());
    for (; m.has_value; ++row) {
      if (row % kRowsPerPoll == 0) call.checkInterrupt();
      indexCells(row, handler.value().tuple());
      appendValueToRow(call, m, row);
      handler.value().prepareRead();
      m.has_value = handler.nextValue(handler.value());
    }
    raiseIfFailed(call, handler, ", after " + rowCount(row));
  } else {
    RowReader reader(call, mappings, value_list, positions);
    for (; reader.next(); ++row) {
      indexCells(row, reader.tuple());
      for (size_t i = 0; i < value_list.size(); ++i) {
        if (reader.at(i)) appendValueToRow(call, mappings[value_list[i]], row);
      }
    }
  }
  for (size_t k = 0; k < positions; ++k) {
    if (later[index_list[k]]) writeElementNames(call, mappings[index_list[k]], waiting[k]);
  }
  return row;
}

}  // namespace velmo_bridge
