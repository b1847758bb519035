// The cells of a write: the columns of a table being written, as the
// write's passes read them (each over its binding, with the run of rows its
// cells are read from and what the call found for them), the element and
// value each cell gives, and what a check can tell of a whole column
// without reading it cell by cell. No Python.
#pragma once

#include <arrow/table.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "name_lookup.h"
#include "colvane/readable_column.h"
#include "velmo_bridge/element_cache.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/tables/transfer_call.h"

namespace velmo_bridge {

// What the spans of a column's reader hold.
enum class SpanKind : uint8_t { None, Texts, Doubles, Integers, Booleans, Dates };

// One table column of a write.
struct WriteColumn {
  // `type` is the code of the table column's type (0 when the table lacks
  // the column).
  WriteColumn(ColumnMapping& binding, colvane::ColumnTypeCode type)
      : m(&binding),
        unsigned_cells(type == colvane::type_codes::kUInt64),
        adds(binding.extend_type == ExtendType::Extend && !binding.calendar) {}

  // A reader of its own for a pass (readers move forward only). What the
  // last one found stays valid: it points into the table's buffers.
  void bind(std::shared_ptr<colvane::ReadableColumn> reader);

  ColumnMapping* m;
  // The getters the cells outside a span are read by, without a virtual
  // call for the common types; null for the others.
  colvane::ReadableColumnString* text_reader = nullptr;
  colvane::ReadableColumnLargeString* large_text_reader = nullptr;  // pandas and polars frames give these
  colvane::ReadableColumnDouble* double_reader = nullptr;
  // The run of rows of one chunk the cells are read from, up to span_end
  // (-1: none yet).
  colvane::CellSpan span;
  int64_t span_end = -1;
  SpanKind spans = SpanKind::None;
  // The table column holds uint64 cells, whose getInt hands out their 64
  // bits: a negative number there is one above the int64 range.
  bool unsigned_cells = false;
  // No cell of the column holds a NUL or is not UTF-8.
  bool texts_clean = false;
  // A missing element is added to the set: under "extend", but never to a
  // calendar, whose elements are its dates (looked up as under "filter").
  bool adds = false;
  NameLookup names;
  // Most names of the last batch came new (a large set's): a batch looks
  // them up by hash only once.
  bool mostly_new = false;
  // The elements of the moments looked up, 0 for one the calendar lacks
  // (nothing adds dates), by seconds since 1970: a write meets the answers
  // its check got, and asks for each moment once. The last one is tried first.
  std::unordered_map<int64_t, int32_t> dates;
  struct LastDate {
    int64_t seconds = 0;
    int32_t element = 0;
  } last_date;
  // Whether the range holds the element a number cell names, once asked
  // (nothing adds elements by number).
  enum class Held : int8_t { NotAsked = 0, Yes, No };
  ElementCache<Held> numbers_held;
};

// The pass over a table's rows: the check before anything changes, which
// looks elements up but adds none and queues nothing, or the write.
enum class Pass { Check, Write };
// Where a cell is read for: an index position of the row's tuple, or the
// value of an element-valued column, for which a null or empty cell is no
// value rather than an error.
enum class Cell { Index, Value };

// What a check takes a cell to name when under "extend" its element would
// be added: any element but 0 will do, as nothing is written in a check.
// A value of its own, apart from NameLookup::kAsk (-1) and a batch's
// kAsAbove (-2), so that no element slot can take one for another.
inline constexpr int32_t kWouldAdd = -3;

// The cells of the common column types are read from the current chunk's
// run, with no call per cell; the getters answer the rest (and their errors).

// Moves the column's span to the run of rows that holds `row`; false when
// the reader hands out none there (past the end).
bool spanAt(WriteColumn& c, int32_t row);
inline bool inSpan(WriteColumn& c, int32_t row) {
  return (row < c.span_end && row >= c.span.first_row) || spanAt(c, row);
}
int textOfGetter(WriteColumn& c, int32_t row, const char** bytes);

// A text cell: its length with *bytes at its bytes, 0 for a null or empty one.
inline int readText(WriteColumn& c, int32_t row, const char** bytes) {
  if (c.spans != SpanKind::Texts || !inSpan(c, row)) return textOfGetter(c, row, bytes);
  const int64_t k = row - c.span.first_row;
  if (!c.span.valid(k)) return 0;
  const std::string_view text = c.span.textAt(k);
  // A text longer than the getter's answer can tell, refused by it.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) [[unlikely]]
    return textOfGetter(c, row, bytes);
  *bytes = text.data();
  return static_cast<int>(text.size());
}
// A number or flag from the current chunk's run when the column's spans
// hold its kind and the row lies in one, else from the getter: 1 with the
// cell, 0 for a null.
template <class T, class Getter, class At>
inline int readCell(WriteColumn& c, SpanKind kind, int32_t row, T* out, Getter getter, At at) {
  if (c.spans != kind || !inSpan(c, row)) return getter(out);
  const int64_t k = row - c.span.first_row;
  if (!c.span.valid(k)) return 0;
  *out = at(k);
  return 1;
}
// A column of integers of any width: the span's value widened as the getter
// widens it (a uint64 above the int64 range keeps its 64 bits).
inline int readInt(WriteColumn& c, int32_t row, int64_t* v) {
  return readCell(c, SpanKind::Integers, row, v, [&](int64_t* out) { return c.m->readable->getInt(row, out); },
                  [&](int64_t k) { return c.span.intAt(k); });
}
inline int readBool(WriteColumn& c, int32_t row, bool* b) {
  return readCell(c, SpanKind::Booleans, row, b, [&](bool* out) { return c.m->readable->getBool(row, out); },
                  [&](int64_t k) { return c.span.boolAt(k); });
}
inline int readDouble(WriteColumn& c, int32_t row, double* x) {
  const auto getter = [&](double* out) {
    return c.double_reader ? c.double_reader->getDouble(row, out) : c.m->readable->getDouble(row, out);
  };
  return readCell(c, SpanKind::Doubles, row, x, getter, [&](int64_t k) { return c.span.doubleAt(k); });
}
// A date or timestamp cell's seconds since 1970, whatever its year: 1 with
// them, 0 for a null.
inline int readSeconds(WriteColumn& c, int32_t row, int64_t* s) {
  const auto getter = [&](int64_t* out) {
    double seconds = 0;
    colvane::DateRecord* date = nullptr;
    const int read = c.m->readable->getTimestamp(row, &seconds, &date);
    if (read) *out = static_cast<int64_t>(seconds);
    return read;
  };
  return readCell(c, SpanKind::Dates, row, s, getter, [&](int64_t k) { return c.span.secondsAt(k); });
}

// The element a row's cell names (by text, number or date) in the column's
// set (its range set when it has one), found or added as the column adds;
// 0 for none. In a check a name to add is taken as kWouldAdd. Raises
// VelmoPyException(100) for a cell that cannot be read, for a column that
// names no elements, and under "error" for a missing element.
template <Pass kPass, Cell kUse>
int32_t getElementFromRow(WriteColumn& c, int32_t row);
// The element of a name cell's text (not empty) at `row`, as the write
// finds it; `hash`, when not null, is the hash the column's names answered
// it unknown with.
int32_t elementOfName(WriteColumn& c, std::string_view text, int32_t row, const uint64_t* hash);
// Whether asking for the element of an index cell at `row` can add one to
// the set: a name or number of a column that adds, but not a blank name,
// which names nothing. A name cell's text is read into `text` when the
// caller has none.
bool addsWhenAsked(WriteColumn& c, int32_t row, std::string_view& text);
// A row's value cell into `buffer`, by the column's transfer type, in the
// buffer's kind; 0 when there is nothing to assign (see table_write.h).
template <Pass kPass>
int32_t getValueFromRow(WriteColumn& c, int32_t row, ValueBuffer& buffer, bool validate);

// What a column's cells can meet in a check, by the column's use.
enum class Use { Index, Value };
// Whether every cell of the column passes a check without being looked at
// one by one: then rows need no check pass for it.
bool passesWhole(const WriteColumn& c, Use use, bool validate, const arrow::ChunkedArray& column);
// Whether no cell of a text column holds a NUL or is not UTF-8.
bool textsClean(const arrow::ChunkedArray& column);
// Readies a column of `rows` rows for the check by its use (what its texts
// hold, room for its names) and answers passesWhole of it.
bool readyForCheck(WriteColumn& c, Use use, bool validate, const arrow::ChunkedArray& column, int64_t rows);

// The refusal a cell raised, again with its place (the method, the column
// or the dict's key and row, and the identifier). A runtime failure carries
// its own place; anything else (an interrupt, no memory) passes as it is.
[[noreturn]] void refusedAt(const TransferCall& call, const ColumnMapping& m, int32_t row);
// What `read()` answers for the column's cell at `row`; what it raises is
// raised again with the cell's place, as refusedAt raises it.
template <class Read>
inline auto withPlace(const TransferCall& call, const ColumnMapping& m, int32_t row, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    refusedAt(call, m, row);
  }
}

std::string nameOf(const ColumnMapping& m);

}  // namespace velmo_bridge
