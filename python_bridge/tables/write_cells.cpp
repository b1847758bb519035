// The cells of a write: the element a cell names and the value it holds,
// as the check and the write read them, and what a check can tell of a
// whole column without reading it cell by cell. No Python here.
#include "write_cells.h"

#include <arrow/array.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

std::string dateText(const colvane::DateRecord& d) {
  return momentText(d.tm_year, d.tm_mon, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec);
}

[[noreturn, gnu::noinline]] void unexpectedTransfer(const char* tag, TransferType transfer, const char* what,
                                                    int32_t row) {
  refuseTransfer(std::string(tag) + " Unexpected transfer-type " + codeText(transfer) + " while reading " + what +
                 " from row " + std::to_string(row));
}

[[noreturn, gnu::noinline]] void readFailed(const char* what, const WriteColumn& c, int32_t row) {
  refuseTransfer(std::string("[getElementFromRow] Error reading ") + what + " element from row " + std::to_string(row) +
                 ": " + c.m->readable->errorMessage());
}

[[noreturn, gnu::noinline]] void notFound(const char* kind, const std::string& cell, const char* where,
                                          const ColumnMapping& m) {
  refuseTransfer(std::string(kind) + " '" + cell + "' not found in " + where + " with index " + nameOf(m));
}

// A text that would reach the runtime must be one it reads as given: no
// NUL (the runtime would stop there) and valid UTF-8.
[[gnu::noinline]] void checkRuntimeText(std::string_view text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) throw std::invalid_argument("embedded null character");
  if (!isUtf8(text)) throw std::range_error("a text that is not UTF-8");
}

// The moments the runtime places in a calendar: years 1 to 9999, UTC.
constexpr int64_t kFirstPlacedSecond = -62135596800;  // 0001-01-01 00:00:00
constexpr int64_t kLastPlacedSecond = 253402300799;   // 9999-12-31 23:59:59
constexpr bool isPlaced(int64_t s) { return s >= kFirstPlacedSecond && s <= kLastPlacedSecond; }

template <Pass kPass, Cell kUse>
int32_t elementOfText(WriteColumn& c, int32_t row) {
  const ColumnMapping& m = *c.m;
  const char* bytes = nullptr;
  const int length = readText(c, row, &bytes);
  if (length <= 0) {
    if (kUse == Cell::Index && m.extend_type == ExtendType::Error) notFound("Element", "", "set", m);
    return 0;
  }
  const std::string_view text(bytes, static_cast<size_t>(length));
  if (kPass == Pass::Check && !c.texts_clean) checkRuntimeText(text);
  // Only what the runtime would be asked: a name to add is not looked up.
  // A blank one is, as the write asks it: it names nothing, and leaves its
  // row out.
  if (kPass == Pass::Check && c.adds && !trimsToNothing(text)) return kWouldAdd;
  return elementOfName(c, text, row, nullptr);
}

}  // namespace

int32_t elementOfName(WriteColumn& c, std::string_view text, int32_t row, const uint64_t* hash) {
  const ColumnMapping& m = *c.m;
  IOHandler& set = m.elementSet();
  // The column's own caches stand for the handler's. A blank name is only
  // looked up: no lookup of it adds an element.
  const auto ask = [&](std::string_view name) { return set.resolveName(name, !c.adds || trimsToNothing(name)); };
  const auto rows = static_cast<size_t>(row) + 1;
  const int32_t element =
      hash != nullptr ? c.names.elementOfAsked(text, *hash, rows, ask) : c.names.elementOf(text, rows, ask);
  if (element == 0 && m.extend_type == ExtendType::Error && !set.failure().failed) {
    notFound("Element", std::string(text), "set", m);
  }
  return element;
}

bool addsWhenAsked(WriteColumn& c, int32_t row, std::string_view& text) {
  if (!c.adds) return false;
  if (c.m->transfer_type != TransferType::String) return c.m->transfer_type == TransferType::Int;
  if (text.data() == nullptr) {
    const char* bytes = nullptr;
    const int length = readText(c, row, &bytes);
    if (length <= 0) return false;  // no name: asked as it is, it names nothing
    text = std::string_view(bytes, static_cast<size_t>(length));
  }
  return !trimsToNothing(text);
}

namespace {

// A cell's number as the decimal text that names its element: a uint64 cell
// above the int64 range keeps its own digits.
std::string_view numberName(const WriteColumn& c, int64_t number, char (&digits)[24]) {
  const auto written = c.unsigned_cells
                           ? std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(number))
                           : std::to_chars(digits, digits + sizeof digits, number);
  return std::string_view(digits, static_cast<size_t>(written.ptr - digits));
}

template <Pass kPass, Cell kUse>
int32_t elementOfNumber(WriteColumn& c, int32_t row) {
  const ColumnMapping& m = *c.m;
  int64_t number = 0;
  if (!readInt(c, row, &number)) {
    if (kUse == Cell::Value) return 0;
    readFailed("integer", c, row);
  }
  if (kPass == Pass::Check && c.adds) return kWouldAdd;
  char digits[24];
  const std::string_view text = numberName(c, number, digits);
  IOHandler& set = m.elementSet();
  const int32_t element = set.elementNumber(text, !c.adds);
  if (element == 0 && m.extend_type == ExtendType::Error && !set.failure().failed) {
    notFound("Integer", std::string(text), "set", m);
  }
  return element;
}

[[noreturn, gnu::noinline]] void dateUnread(const WriteColumn& c, int32_t row) {
  double seconds = 0;
  colvane::DateRecord* record = nullptr;
  c.m->readable->getTimestamp(row, &seconds, &record);  // its text for the message
  readFailed("datetime", c, row);
}

template <Cell kUse>
int32_t elementOfDate(WriteColumn& c, int32_t row) {
  const ColumnMapping& m = *c.m;
  int64_t s = 0;
  if (!readSeconds(c, row, &s)) {
    if (kUse == Cell::Value) return 0;
    dateUnread(c, row);
  }
  // A moment no calendar date can hold is no date: refused as unreadable.
  if (!colvane::epochHasDateRecord(s)) [[unlikely]]
    dateUnread(c, row);
  if (c.last_date.element != 0 && s == c.last_date.seconds) return c.last_date.element;
  colvane::DateRecord date{};
  colvane::epochToDateRecord(s, &date);
  // Dates are never added. A moment outside the years the runtime places is
  // not asked for: the calendar lacks it, as it lacks one the lookup misses.
  IOHandler& set = m.elementSet();
  const auto [known, first] = c.dates.try_emplace(s, 0);
  if (first && isPlaced(s) &&
      set.dateToElement(date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec,
                        known->second) != 1) {
    known->second = 0;
  }
  const int32_t element = known->second;
  if (element != 0) {
    c.last_date = {s, element};
  } else if (m.extend_type == ExtendType::Error && !set.failure().failed) {
    notFound("Date", dateText(date), "calendar", m);
  }
  return element;
}

[[noreturn, gnu::noinline]] void namesNoElements(const ColumnMapping& m, const char* what, int32_t row) {
  if (m.transfer_type == TransferType::Datetime) {
    refuseTransfer("[getElementFromRow] Dates name no element of " + nameOf(m) + ", which is no calendar, on row " +
                   std::to_string(row));
  }
  unexpectedTransfer("[getElementFromRow]", m.transfer_type, what, row);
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
  if (validate) refuseTransfer(numberRefusal("[getValueFromRow] Value " + number + " on row " + std::to_string(row),
                                             nameOf(m), m.handler->boolStorage()));
  return 0;
}

// A number or flag of an element-valued column names an element of the
// range by its number (true is 1); 0 (false) is no element, assigned as it
// is. Numbers are looked up only (none is ever added), once each per
// column; one the range lacks is refused with validation, else left out.
[[gnu::noinline]] int32_t elementByNumber(WriteColumn& c, int32_t row, ValueBuffer& buffer, bool validate) {
  const ColumnMapping& m = *c.m;
  double x = 0;
  if (m.transfer_type == TransferType::Bool) {
    bool flag = false;
    if (!readBool(c, row, &flag)) return 0;
    x = flag ? 1 : 0;
  } else if (!readDouble(c, row, &x)) {
    return 0;
  }
  const double whole = std::round(x);
  if (whole == 0) {
    buffer.setNumber(0);
    return 1;
  }
  const int32_t element = fitsIntCell(whole) ? static_cast<int32_t>(whole) : 0;
  bool held = false;
  if (element != 0) {
    WriteColumn::Held& known = c.numbers_held.at(element);
    if (known == WriteColumn::Held::NotAsked) {
      known = m.elementSet().holdsElement(element) ? WriteColumn::Held::Yes : WriteColumn::Held::No;
    }
    held = known == WriteColumn::Held::Yes;
  }
  if (!held) {
    if (validate) {
      refuseTransfer("[getValueFromRow] Value " + numberText(x) + " on row " + std::to_string(row) +
                     " names no element of " + toUtf8Lenient(m.elementSet().identifierName()) +
                     ", the range of identifier '" + nameOf(m) + "'");
    }
    return 0;
  }
  buffer.setNumber(element);
  return element;
}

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

// Where a cell refusal happened, as its message ends: the method, the
// column (or the dict's key) and row, and the identifier.
std::string placeOf(const TransferCall& call, const ColumnMapping& m, int32_t row) {
  const std::string where = call.row_name ? "key " + call.row_name(row)
                                          : "column '" + toUtf8Lenient(m.column_name) + "', row " + std::to_string(row);
  return placeText(call.method, where, toUtf8Lenient(call.identifier.empty() ? m.identifier_name : call.identifier));
}

}  // namespace

std::string nameOf(const ColumnMapping& m) { return toUtf8Lenient(m.identifier_name); }

void WriteColumn::bind(std::shared_ptr<colvane::ReadableColumn> reader) {
  m->readable = std::move(reader);
  span = colvane::CellSpan{};
  span_end = -1;
  switch (m->readable ? m->readable->spanCells() : colvane::SpanCells::kNone) {
    case colvane::SpanCells::kUtf8:
    case colvane::SpanCells::kLargeUtf8:
      spans = SpanKind::Texts;
      break;
    case colvane::SpanCells::kDouble:
    case colvane::SpanCells::kFloat:
      spans = SpanKind::Doubles;
      break;
    case colvane::SpanCells::kInt8:
    case colvane::SpanCells::kInt16:
    case colvane::SpanCells::kInt32:
    case colvane::SpanCells::kInt64:
    case colvane::SpanCells::kUInt8:
    case colvane::SpanCells::kUInt16:
    case colvane::SpanCells::kUInt32:
    case colvane::SpanCells::kUInt64:
      spans = SpanKind::Integers;
      break;
    case colvane::SpanCells::kBool:
      spans = SpanKind::Booleans;
      break;
    case colvane::SpanCells::kTimestamp:
    case colvane::SpanCells::kDate64:
    case colvane::SpanCells::kDate32:
      spans = SpanKind::Dates;
      break;
    default:
      spans = SpanKind::None;
  }
  text_reader = dynamic_cast<colvane::ReadableColumnString*>(m->readable.get());
  large_text_reader = dynamic_cast<colvane::ReadableColumnLargeString*>(m->readable.get());
  double_reader = dynamic_cast<colvane::ReadableColumnDouble*>(m->readable.get());
}

bool spanAt(WriteColumn& c, int32_t row) {
  if (c.m->readable->getSpan(row, &c.span) <= 0) {
    c.span_end = -1;
    return false;
  }
  c.span_end = c.span.first_row + c.span.length;
  return true;
}

int textOfGetter(WriteColumn& c, int32_t row, const char** bytes) {
  if (c.text_reader) return c.text_reader->getString(row, bytes);
  if (c.large_text_reader) return c.large_text_reader->getString(row, bytes);
  return c.m->readable->getString(row, bytes);
}

template <Pass kPass, Cell kUse>
int32_t getElementFromRow(WriteColumn& c, int32_t row) {
  switch (c.m->transfer_type) {
    case TransferType::String:
      return elementOfText<kPass, kUse>(c, row);
    case TransferType::Int:
      return elementOfNumber<kPass, kUse>(c, row);
    case TransferType::Datetime:
      if (c.m->calendar) return elementOfDate<kUse>(c, row);
      [[fallthrough]];
    default:
      namesNoElements(*c.m, kUse == Cell::Index ? "element" : "value", row);
  }
}

template <Pass kPass>
int32_t getValueFromRow(WriteColumn& c, int32_t row, ValueBuffer& buffer, bool validate) {
  const ColumnMapping& m = *c.m;
  const TransferType transfer = m.transfer_type;
  if (m.element_valued) {
    switch (factsOf(transfer).value_element) {
      case ValueElement::ByNumber:
        return elementByNumber(c, row, buffer, validate);
      case ValueElement::AsIndex: {
        // Dates name no element outside a calendar: nothing to assign, ever.
        if (!m.namesElements()) {
          if (validate) namesNoElements(m, "value", row);
          return 0;
        }
        const int32_t element = getElementFromRow<kPass, Cell::Value>(c, row);
        buffer.setNumber(element);
        return element;
      }
      case ValueElement::None:
        break;
    }
  }
  switch (transfer) {
    case TransferType::String: {
      const char* bytes = nullptr;
      const int length = readText(c, row, &bytes);
      if (length <= 0) return 0;
      const std::string_view text(bytes, static_cast<size_t>(length));
      if (buffer.kind() == Storage::String && kPass == Pass::Check) {
        // Reaches the runtime as it is.
        if (!c.texts_clean) checkRuntimeText(text);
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
      const int read = readInt(c, row, &number);
      if (!read) return 0;
      const bool above_int64 = c.unsigned_cells && number < 0;
      if (buffer.kind() == Storage::Int && (above_int64 || !heldByIntCell(m.handler->boolStorage(), number))) {
        const std::string text =
            c.unsigned_cells ? std::to_string(static_cast<uint64_t>(number)) : std::to_string(number);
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
      const int read = readBool(c, row, &flag);
      if (read) buffer.setInt(flag ? 1 : 0);
      return read;
    }
    case TransferType::Double: {
      double x = 0;
      const int read = readDouble(c, row, &x);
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
      const int read = readSeconds(c, row, &s);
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

template int32_t getElementFromRow<Pass::Check, Cell::Index>(WriteColumn&, int32_t);
template int32_t getElementFromRow<Pass::Write, Cell::Index>(WriteColumn&, int32_t);
template int32_t getElementFromRow<Pass::Check, Cell::Value>(WriteColumn&, int32_t);
template int32_t getElementFromRow<Pass::Write, Cell::Value>(WriteColumn&, int32_t);
template int32_t getValueFromRow<Pass::Check>(WriteColumn&, int32_t, ValueBuffer&, bool);
template int32_t getValueFromRow<Pass::Write>(WriteColumn&, int32_t, ValueBuffer&, bool);

void refusedAt(const TransferCall& call, const ColumnMapping& m, int32_t row) {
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
      for (int64_t cell = 0; cell < n; ++cell) {
        if (!texts.IsNull(cell) && !isUtf8(texts.GetView(cell))) return false;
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


// Whether every cell of the column passes a check without being looked at
// one by one: then rows need no check pass for it.
bool passesWhole(const WriteColumn& c, Use use, bool validate, const arrow::ChunkedArray& column) {
  const ColumnMapping& m = *c.m;
  const bool error = m.extend_type == ExtendType::Error;  // a missing element raises
  const int32_t storage = m.handler->storageType();
  const TransferType transfer = m.transfer_type;
  if (use == Use::Index) {
    if (!m.namesElements() || error) return false;
    // A null number or date names nothing, and raises; so does a moment
    // without a calendar date.
    if (transfer == TransferType::String) return c.texts_clean;
    return column.null_count() == 0 && (transfer != TransferType::Datetime || datesWithinReach(column));
  }
  if (m.element_valued) {
    switch (factsOf(transfer).value_element) {
      case ValueElement::AsIndex:
        if (!m.namesElements()) return !validate;
        if (error) return false;
        if (transfer == TransferType::Datetime) return datesWithinReach(column);
        return transfer != TransferType::String || c.texts_clean;
      case ValueElement::ByNumber:
        // Numbers name elements of the range only when it holds them: asked
        // in the check, with or without validation, so that the write meets
        // answers.
        return false;
      case ValueElement::None:
        break;
    }
  }
  const auto type = column.type()->id();
  switch (transfer) {
    case TransferType::String:
      return storage == Storage::String && c.texts_clean;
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
}  // namespace velmo_bridge
