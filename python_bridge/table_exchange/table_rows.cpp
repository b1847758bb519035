#include "velmo_bridge/table_exchange/table_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

[[noreturn, gnu::noinline]] void refuse(const std::string& text) {
  throw VelmoPyException(BridgeErrorCode::Bridge, text);
}

std::string nameOf(const ColumnMapping& m) { return toUtf8Lenient(m.identifier_name); }

std::string dateText(const colvane::DateRecord& d) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour,
                d.tm_min, d.tm_sec);
  return text;
}

[[noreturn, gnu::noinline]] void unexpectedTransfer(const char* tag, int32_t transfer, const char* what,
                                                    int32_t row) {
  refuse(std::string(tag) + " Unexpected transfer-type " + std::to_string(transfer) + " while reading " + what +
         " from row " + std::to_string(row));
}

// Where a cell is read for: an index position of the row's tuple, or the
// value of an element-valued column, for which a null or empty cell is no
// value rather than an error.
enum class Cell { Index, Value };

[[noreturn, gnu::noinline]] void readFailed(const char* what, const ColumnMapping& m, int32_t row) {
  refuse(std::string("[getElementFromRow] Error reading ") + what + " element from row " + std::to_string(row) +
         ": " + m.readable->errorMessage());
}

[[noreturn, gnu::noinline]] void notFound(const char* kind, const std::string& cell, const char* where,
                                          const ColumnMapping& m) {
  refuse(std::string(kind) + " '" + cell + "' not found in " + where + " with index " + nameOf(m));
}

// The cell getters and appends of the common column types, without a
// virtual call when the mapping has the column as its own class.
int readText(ColumnMapping& m, int32_t row, const char** bytes) {
  if (m.direct.text_reader) return m.direct.text_reader->getString(row, bytes);
  if (m.direct.large_text_reader) return m.direct.large_text_reader->getString(row, bytes);
  return m.readable->getString(row, bytes);
}
int readDouble(ColumnMapping& m, int32_t row, double* x) {
  return m.direct.double_reader ? m.direct.double_reader->getDouble(row, x) : m.readable->getDouble(row, x);
}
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

template <Cell kUse>
int32_t elementOfText(ColumnMapping& m, int32_t row) {
  const char* bytes = nullptr;
  const int length = readText(m, row, &bytes);
  if (length <= 0) {
    if (kUse == Cell::Index && m.extend_type == ExtendType::Error) notFound("Element", "", "set", m);
    return 0;
  }
  const std::string_view text(bytes, static_cast<size_t>(length));
  ColumnMapping::LastElement& last = m.last_read;
  const uint64_t hash = TextElements::hash(text);
  if (last.element != 0 && hash == last.hash && TextElements::same(text, last.text)) return last.element;
  int32_t element = m.texts_read.find(text, hash);
  if (element == 0) {
    element = m.elementSet().elementNumber(text, m.extend_type != ExtendType::Extend);
    if (element != 0) m.texts_read.insert(text, hash, element);
  }
  if (element != 0) {
    last.text = text;
    last.hash = hash;
    last.element = element;
  } else if (m.extend_type == ExtendType::Error) {
    notFound("Element", std::string(text), "set", m);
  }
  return element;
}

template <Cell kUse>
int32_t elementOfNumber(ColumnMapping& m, int32_t row) {
  int64_t number = 0;
  if (!m.readable->getInt(row, &number)) {
    if (kUse == Cell::Value) return 0;
    readFailed("integer", m, row);
  }
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  const std::string_view text(digits, static_cast<size_t>(written.ptr - digits));
  const int32_t element = m.elementSet().elementNumber(text, m.extend_type != ExtendType::Extend);
  if (element == 0 && m.extend_type == ExtendType::Error) notFound("Integer", std::string(text), "set", m);
  return element;
}

template <Cell kUse>
int32_t elementOfDate(ColumnMapping& m, int32_t row) {
  double seconds = 0;
  colvane::DateRecord* date = nullptr;
  if (!m.readable->getTimestamp(row, &seconds, &date)) {
    if (kUse == Cell::Value) return 0;
    readFailed("datetime", m, row);
  }
  ColumnMapping::LastElement& last = m.last_read;
  if (last.element != 0 && seconds == last.seconds) return last.element;
  // Only the status tells whether the moment was found; dates are never added.
  int32_t element = 0;
  if (m.elementSet().dateToElement(date->tm_year, date->tm_mon, date->tm_mday, date->tm_hour, date->tm_min,
                                   date->tm_sec, element) != 1) {
    element = 0;
  }
  if (element != 0) {
    last.seconds = seconds;
    last.element = element;
  } else if (m.extend_type == ExtendType::Error) {
    notFound("Date", dateText(*date), "calendar", m);
  }
  return element;
}

template <Cell kUse>
int32_t elementOfCell(ColumnMapping& m, int32_t row) {
  switch (m.transfer_type) {
    case TransferType::String:
      return elementOfText<kUse>(m, row);
    case TransferType::Int:
      return elementOfNumber<kUse>(m, row);
    case TransferType::Datetime:
      return elementOfDate<kUse>(m, row);
    default:
      unexpectedTransfer("[getElementFromRow]", m.transfer_type, "element", row);
  }
}

// The shortest text that reads back as the number.
std::string numberText(double x) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, x);
  return std::string(text, written.ptr);
}

// A number an Int cell cannot hold, which the runtime would store as
// another: refused with validation, else left out.
[[gnu::noinline]] int32_t notAnInt(const ColumnMapping& m, int32_t row, const std::string& number, int32_t validate) {
  if (validate) {
    refuse("[getValueFromRow] Value " + number + " on row " + std::to_string(row) +
           " does not fit the integers of identifier '" + nameOf(m) + "'");
  }
  return 0;
}

// A text cell into a buffer of its kind; the text is cut to the buffer's
// capacity on a whole character, the record's length is the whole text's.
void storeText(std::string_view cell, ValueBuffer& buffer) {
  const std::u16string text = toUtf16(std::string(cell));
  switch (buffer.kind) {
    case Storage::Double:
      buffer.value.d = toDouble(text);
      break;
    case Storage::Int:
      setCellInteger(buffer.value, toInt(text));
      break;
    case Storage::String: {
      const size_t room = static_cast<size_t>(buffer.text_capacity) - 1;
      if (buffer.text_storage.size() != static_cast<size_t>(buffer.text_capacity)) {
        buffer.text_storage.assign(static_cast<size_t>(buffer.text_capacity), u'\0');
      }
      const size_t n = wholeCharacterUnits(text.data(), std::min(text.size(), room));
      std::copy_n(text.data(), n, buffer.text_storage.data());
      buffer.text_storage[n] = u'\0';
      buffer.value.s = {static_cast<int32_t>(text.size()), buffer.text_storage.data()};
      buffer.utf8_text.assign(cell);
      break;
    }
    default:
      break;
  }
}

// The record the handler is given: the buffer's value in the identifier's
// storage form.
const ValueRecord& storageRecord(IOHandler& handler) {
  ValueBuffer& buffer = handler.value;
  return buffer.kind == handler.storage_type ? buffer.value : *buffer.convertTo(handler.storage_type);
}

// Sends what the column's handler holds, after the index sets that give its
// elements and its range set.
void flushColumn(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list, ColumnMapping& m) {
  for (const int32_t k : index_list) mappings[k].handler->flush();
  if (m.range_handler) m.range_handler->flush();
  m.handler->flush();
}

// Whether `candidate` comes before `pick` in tuple order, over the
// candidate's positions; a tie keeps the pick.
bool comesBefore(const ValueBuffer& candidate, const ValueBuffer& pick) {
  const int64_t n = std::min<int64_t>(candidate.tuple_length, kTupleRoom);
  for (int64_t k = 0; k < n; ++k) {
    const auto difference =
        static_cast<int32_t>(static_cast<uint32_t>(candidate.tuple[k]) - static_cast<uint32_t>(pick.tuple[k]));
    if (difference != 0) return difference < 0;
  }
  return false;
}

// Whether the value's tuple is the row's over the positions both have.
bool atRow(const ValueBuffer& value, const int32_t* row_tuple, size_t row_positions) {
  const size_t n = std::min<size_t>(static_cast<size_t>(std::clamp<int64_t>(value.tuple_length, 0, kTupleRoom)),
                                    row_positions);
  for (size_t k = 0; k < n; ++k) {
    if (value.tuple[k] != row_tuple[k]) return false;
  }
  return true;
}

// The current value of the column's handler into its writable column.
void appendValueToRow(ColumnMapping& m, int32_t row) {
  ValueBuffer& value = m.handler->value;
  switch (m.transfer_type) {
    case TransferType::String:
      if (m.element_valued) {
        appendElementToRow(m, row, static_cast<int32_t>(value.asInt()));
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
        writeDouble(m, row, value.kind == Storage::Double ? value.value.d : value.convertTo(Storage::Double)->d);
        return;
      }
      break;
    case TransferType::Datetime:
      if (m.element_valued) {
        // A calendar set's value is the membership of the element its tuple
        // names: the element written is that one.
        const int64_t element = isSetLikeType(m.identifier_type) ? value.tuple[0]
                                : value.kind == Storage::Double   ? std::llround(value.value.d)
                                                                  : cellInteger(value.value);
        appendElementToRow(m, row, static_cast<int32_t>(element));
        return;
      }
      break;
    default:
      break;
  }
  refuse("[appendValueToRow] Unexpected transfer-type " + std::to_string(m.transfer_type) +
         " while writing value to row " + std::to_string(row));
}

// The name an element written to an element column gets, looked up once
// (a view of the set handler's name cache).
[[gnu::noinline]] std::string_view lookUpName(ColumnMapping& m, int32_t element) {
  const std::string& name = m.elementSet().elementToName(element);
  // A name not found is asked for again next time, as the handler does.
  if (!name.empty()) m.names_written.at(element) = name;
  return name;
}
inline std::string_view writtenName(ColumnMapping& m, int32_t element) {
  const std::string_view known = m.names_written.at(element);
  return known.data() != nullptr ? known : lookUpName(m, element);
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
    if (currentInterface()->ValueCard(mappings[v].handler->handle, &count) == 1) rows = std::max(rows, count);
  }
  for (size_t c = 0; c < mappings.size(); ++c) {
    if (mappings[c].writable && !later[c]) mappings[c].writable->reserve(rows, 0);
  }
  return rows;
}

// The names of an index column's elements, one per row from row 0, with
// room for all their text taken first.
void writeElementNames(ColumnMapping& m, const std::vector<int32_t>& elements) {
  int64_t bytes = 0;
  for (const int32_t element : elements) bytes += static_cast<int64_t>(writtenName(m, element).size());
  const auto count = static_cast<int32_t>(elements.size());
  if (m.direct.text_writer) {
    m.direct.text_writer->appendTexts(0, count, bytes, [&](int32_t row) { return writtenName(m, elements[row]); });
    return;
  }
  m.writable->reserve(count, bytes);
  for (int32_t row = 0; row < count; ++row) writeText(m, row, writtenName(m, elements[row]));
}

}  // namespace

int32_t getElementFromRow(ColumnMapping& mapping, int32_t row) { return elementOfCell<Cell::Index>(mapping, row); }

int32_t getValueFromRow(ColumnMapping& m, int32_t row, ValueBuffer& buffer, int32_t validate) {
  const int32_t transfer = m.transfer_type;
  if (m.element_valued &&
      (transfer == TransferType::String || transfer == TransferType::Int || transfer == TransferType::Datetime)) {
    const int32_t element = elementOfCell<Cell::Value>(m, row);
    if (buffer.kind == Storage::Double) {
      buffer.value.d = element;
    } else {
      buffer.kind = Storage::Int;
      setCellInteger(buffer.value, element);
    }
    return element;
  }
  switch (transfer) {
    case TransferType::String: {
      const char* bytes = nullptr;
      const int length = readText(m, row, &bytes);
      if (length <= 0) return 0;
      storeText(std::string_view(bytes, static_cast<size_t>(length)), buffer);
      return length;
    }
    case TransferType::Int: {
      int64_t number = 0;
      const int read = m.readable->getInt(row, &number);
      if (!read) return 0;
      if (buffer.kind == Storage::Int && (!fitsIntCell(number) || (m.unsigned_cells && number < 0))) {
        const std::string text =
            m.unsigned_cells ? std::to_string(static_cast<uint64_t>(number)) : std::to_string(number);
        return notAnInt(m, row, text, validate);
      }
      if (m.unsigned_cells && number < 0) {
        // Above INT64_MAX: the 64-bit read wrapped, so take the cell as unsigned.
        const uint64_t whole = static_cast<uint64_t>(number);
        if (buffer.kind == Storage::String) {
          storeText(std::to_string(whole), buffer);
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
      const int read = m.readable->getBool(row, &flag);
      if (read) buffer.setInt(flag ? 1 : 0);
      return read;
    }
    case TransferType::Double: {
      double x = 0;
      const int read = readDouble(m, row, &x);
      if (!read) return 0;
      if (buffer.kind == Storage::Int && !fitsIntCell(std::round(x))) return notAnInt(m, row, numberText(x), validate);
      buffer.setDouble(x);
      return read;
    }
    case TransferType::Datetime: {
      double seconds = 0;
      colvane::DateRecord* date = nullptr;
      const int read = m.readable->getTimestamp(row, &seconds, &date);
      if (!read) return 0;
      if (buffer.kind == Storage::Int && !fitsIntCell(std::round(seconds))) {
        return notAnInt(m, row, numberText(seconds), validate);
      }
      buffer.setDouble(seconds);
      return read;
    }
    default:
      if (validate) unexpectedTransfer("[getValueFromRow]", transfer, "value", row);
      return 0;
  }
}

bool elementDate(IOHandler& set, int32_t element, colvane::DateRecord& date) {
  if (element == 0 || !set.isCalendar()) return false;
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (currentInterface()->SetElementToDate(set.calendarSet(), element, &year, &month, &day, &hour, &minute,
                                           &second) != 1) {
    return false;
  }
  date = colvane::DateRecord{};
  date.tm_year = year;
  date.tm_mon = month;
  date.tm_mday = day;
  date.tm_hour = hour;
  date.tm_min = minute;
  date.tm_sec = second;
  return true;
}

int32_t appendElementToRow(ColumnMapping& m, int32_t row, int32_t element) {
  IOHandler& set = m.elementSet();
  if (m.calendar && m.transfer_type == TransferType::Datetime) {
    ColumnMapping::Dated& known = m.dates_written.at(element);
    if (!known.dated) known.dated = elementDate(set, element, known.date);
    // No date for the element (none, or not in the calendar): the cell stays null.
    return known.dated ? m.writable->appendTimestamp(row, &known.date) : 0;
  }
  if (m.element_valued && m.transfer_type == TransferType::String) return writeText(m, row, writtenName(m, element));
  refuse("[appendElementToRow] Inconsistent range set " + toUtf8Lenient(set.identifierName()) +
         " while writing element to row " + std::to_string(row));
}

void refuseUnreadableColumns(const std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                             const std::vector<int32_t>& value_list, int32_t rows, int32_t validate) {
  if (rows <= 0) return;
  for (const int32_t k : index_list) {
    if (mappings[k].transfer_type == TransferType::None) {
      unexpectedTransfer("[getElementFromRow]", TransferType::None, "element", 0);
    }
  }
  if (!validate) return;
  for (const int32_t v : value_list) {
    if (mappings[v].transfer_type == TransferType::None) {
      unexpectedTransfer("[getValueFromRow]", TransferType::None, "value", 0);
    }
  }
}

void copyRowsToIdentifiers(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                           const std::vector<int32_t>& value_list, int32_t rows, int32_t validate) {
  for (ColumnMapping& m : mappings) bindColumns(m);
  std::vector<int32_t> tuple(std::max<size_t>(kTupleRoom, index_list.size()), 0);
  const size_t positions = index_list.size();
  for (int32_t r = 0; r < rows; ++r) {
    size_t k = 0;
    for (; k < positions; ++k) {
      const int32_t element = getElementFromRow(mappings[index_list[k]], r);
      if (element == 0) break;
      tuple[k] = element;
    }
    if (k != positions) continue;
    for (const int32_t v : value_list) {
      ColumnMapping& m = mappings[v];
      IOHandler& handler = *m.handler;
      if (getValueFromRow(m, r, handler.value, validate) == 0) continue;
      if (!handler.queueValue(tuple.data(), storageRecord(handler), false) && validate) {
        refuse("[copyDataframeToVelmo] Failed to assign value on row " + std::to_string(r) + " to identifier '" +
               nameOf(m) + "'");
      }
      if (handler.pending_total >= handler.write_batch) flushColumn(mappings, index_list, m);
    }
  }
  for (const int32_t k : index_list) mappings[k].handler->flush();
  for (const int32_t v : value_list) {
    if (mappings[v].range_handler) mappings[v].range_handler->flush();
    mappings[v].handler->flush();
  }
}

int32_t copyIdentifiersToRows(std::vector<ColumnMapping>& mappings, const std::vector<int32_t>& index_list,
                              const std::vector<int32_t>& value_list) {
  for (ColumnMapping& m : mappings) bindColumns(m);
  for (const int32_t v : value_list) {
    IOHandler& handler = *mappings[v].handler;
    handler.value.prepareRead();
    mappings[v].has_value = handler.nextValue(handler.value);
  }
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

  int32_t row_tuple[kTupleRoom] = {};
  // The row's index cells from its tuple.
  const auto indexCells = [&](int32_t row, const int32_t* tuple) {
    for (size_t k = 0; k < positions; ++k) {
      const int32_t element = tuple[k];
      row_tuple[k] = element;
      if (later[index_list[k]]) {
        waiting[k].push_back(element);
      } else {
        appendElementToRow(mappings[index_list[k]], row, element);
      }
    }
  };
  int32_t row = 0;
  if (value_list.size() == 1) {
    // One value column: it is always the pick, and always at the row.
    ColumnMapping& m = mappings[value_list.front()];
    IOHandler& handler = *m.handler;
    for (; m.has_value; ++row) {
      indexCells(row, handler.value.tuple);
      appendValueToRow(m, row);
      handler.value.prepareRead();
      m.has_value = handler.nextValue(handler.value);
    }
  } else {
    for (;; ++row) {
      const ValueBuffer* pick = nullptr;
      for (const int32_t v : value_list) {
        if (!mappings[v].has_value) continue;
        const ValueBuffer& candidate = mappings[v].handler->value;
        if (pick == nullptr || comesBefore(candidate, *pick)) pick = &candidate;
      }
      if (pick == nullptr) break;
      indexCells(row, pick->tuple);
      for (const int32_t v : value_list) {
        ColumnMapping& m = mappings[v];
        if (!m.has_value || !atRow(m.handler->value, row_tuple, positions)) continue;
        appendValueToRow(m, row);
        IOHandler& handler = *m.handler;
        handler.value.prepareRead();
        m.has_value = handler.nextValue(handler.value);
      }
    }
  }
  for (size_t k = 0; k < positions; ++k) {
    if (later[index_list[k]]) writeElementNames(mappings[index_list[k]], waiting[k]);
  }
  return row;
}

}  // namespace velmo_bridge
