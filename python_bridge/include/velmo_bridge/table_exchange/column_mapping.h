// What every bulk transfer between identifiers and a table starts from: one
// ColumnOptions per column (the caller's options), then one ColumnMapping per
// column, binding it to its identifier, a value handler, the column and
// transfer types, and the lists of index and value columns. No Python here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colvane/arrow_table.h"
#include "velmo_bridge/table_exchange/row_caches.h"
#include "velmo_bridge/table_exchange/transfer_call.h"
#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {

// The readers and writers the row loops meet most, reached without a
// virtual call, so that their per-cell work inlines into the loops; null
// for a column of any other type.
struct DirectColumns {
  colvane::ReadableColumnString* text_reader = nullptr;
  colvane::ReadableColumnLargeString* large_text_reader = nullptr;  // pandas and polars frames give these
  colvane::ReadableColumnDouble* double_reader = nullptr;
  colvane::WritableColumnString* text_writer = nullptr;
  colvane::WritableColumnDouble* double_writer = nullptr;
  colvane::WritableColumnInt* int_writer = nullptr;
};

// What an element name, number or date that its index set lacks does.
enum class ExtendType : int32_t {
  Extend = 0,  // added to the set
  Filter = 1,  // looked up only; the row (or value) is left out
  Error = 2,   // looked up only; raises
};

// How a cell crosses between a column and a value buffer ("transfer-type";
// messages give its decimal code).
enum class TransferType : int32_t { None = 0, String = 1, Int = 2, Bool = 3, Double = 4, Datetime = 5 };

// The code messages print.
inline std::string codeText(TransferType type) { return std::to_string(static_cast<int32_t>(type)); }

// The caller's options for one column; all columns of a call carry the same
// three option values.
struct ColumnOptions {
  std::u16string identifier_name;  // mapping[column name], else the column name
  std::u16string column_name;
  ExtendType extend_type = ExtendType::Extend;
  bool validate = true;  // false only for "skip"
  bool update = false;
};

// One column bound to its identifier. Members are destroyed in reverse
// order: writable, readable, column_name, range_handler, handler,
// identifier_name; a handler flushes what it still holds when it goes.
struct ColumnMapping {
  ColumnMapping() = default;
  ColumnMapping(ColumnMapping&&) = default;
  ColumnMapping& operator=(ColumnMapping&&) = default;

  std::u16string identifier_name;
  int32_t identifier_type = 0;
  std::shared_ptr<IOHandler> handler;
  // The element range set of an element-valued identifier with a range.
  std::shared_ptr<IOHandler> range_handler;
  std::u16string column_name;
  colvane::ColumnTypeCode column_type = 0;  // the type a column made for the identifier gets
  std::shared_ptr<colvane::ReadableColumn> readable;
  std::shared_ptr<colvane::WritableColumn> writable;
  bool has_value = false;  // the handler holds a value not yet written to the table
  bool element_valued = false;
  bool calendar = false;
  TransferType transfer_type = TransferType::None;
  // The table column holds uint64 cells, whose getInt hands out their 64
  // bits: a negative number there is one above the int64 range.
  bool unsigned_cells = false;
  ExtendType extend_type = ExtendType::Extend;

  // The set elements are looked up in or named from.
  IOHandler& elementSet() const { return range_handler ? *range_handler : *handler; }

  // `readable` and `writable` as their own classes, when they are of the
  // ones DirectColumns knows (see bindColumns).
  DirectColumns direct;
  // The run of rows of one chunk of `readable` the row loops read from, up
  // to span_end (-1: none yet); set again by bindColumns.
  colvane::CellSpan span;
  int64_t span_end = -1;
  bool text_spans = false;    // the reader's spans hold texts
  bool double_spans = false;  // the reader's spans hold floating numbers
  bool int_spans = false;     // ... integers of any width
  bool bool_spans = false;    // ... booleans
  bool date_spans = false;    // ... dates or timestamps
  // The elements found for this column's cells. Tables are often sorted, so
  // a cell often repeats the one before: that is compared first. Only found
  // elements are kept, so a miss still asks the handler every time, as
  // without these.
  struct LastElement {
    std::string_view text;  // into the reader's buffers, which live as long as `readable`
    int64_t slot = -1;      // its slot in texts_read
    double seconds = 0;
    int32_t element = 0;
  } last_read;
  TextElements texts_read;
  // The hashes of the names the row loop fetched cache places for ahead of
  // their rows, by row (a ring longer than that distance), so that a name
  // is hashed once.
  struct HashAhead {
    int32_t row = -1;
    uint64_t hash = 0;
  };
  static constexpr int32_t kHashesAhead = 32;
  std::array<HashAhead, kHashesAhead> hashes_ahead;
  // Names looked up and not found: nothing adds elements while a call only
  // looks them up, so they stay missing for the call.
  TextElements texts_missing;
  // No cell of the table column holds a NUL or is not UTF-8.
  bool texts_clean = false;
  // The dates of the calendar elements written to this column (names are
  // the set handler's). A date not found is not kept, so it is asked for
  // again, as without this.
  struct Dated {
    colvane::DateRecord date{};
    bool dated = false;
  };
  ElementCache<Dated> dates_written;
  // The elements of the moments looked up, 0 for one the calendar lacks
  // (nothing adds dates), by seconds since 1970: a write meets the answers
  // its check got, and asks for each moment once.
  std::unordered_map<int64_t, int32_t> dates_read;
  // Whether the range holds the element a number cell names: 0 not asked
  // yet, 1 it does, 2 it does not (nothing adds elements by number).
  ElementCache<int8_t> numbers_held;
};

// Fills the mapping's `direct` from its readable and writable columns.
void bindColumns(ColumnMapping& mapping);

// Builds one ColumnMapping per record (in record order), the shared index
// domain of their identifiers, the index list (per domain position, the
// column that carries that index) and the value list (the columns whose
// identifier is no index). Raises the runtime's error for an identifier it
// does not know and for a handler whose attributes cannot be read, and
// VelmoPyException(100) for a domain index without a column, an identifier
// type no column can carry (validation on) and an index outside the shared
// domain. A second column for the same index is in neither list.
void createColumnMapping(HandleAccount api, const std::vector<ColumnOptions>& options,
                         std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                         std::vector<int32_t>& index_list, std::vector<int32_t>& value_list,
                         const TransferCall& call);
// The same over a shared index domain the caller already has.
void createColumnMappingOver(const std::vector<ColumnOptions>& options,
                             const std::vector<std::u16string>& index_domain, std::vector<ColumnMapping>& mappings,
                             std::vector<int32_t>& index_list, std::vector<int32_t>& value_list,
                             const TransferCall& call);

// The column names of a table as they stand, in column order.
std::vector<std::u16string> columnNames(const std::vector<colvane::ColumnDescriptor>& columns);

// The writer of a column made for the mapping at `position` (none for a
// mapping of column type 0), kept in the mapping; no default value.
void addColumnFor(colvane::ArrowTable& table, int32_t position, ColumnMapping& mapping);

// Validation is on unless the value columns' options say "skip".
bool validationOf(const std::vector<ColumnOptions>& options, const std::vector<int32_t>& value_list);

// The transfer type a table column of this type gives its cells.
TransferType transferTypeOfColumn(colvane::ColumnTypeCode code);

// The reading side: each mapping's transfer type (and unsigned_cells)
// follows the Arrow type of the table column at its position.
void assignTransferTypes(const std::vector<colvane::ColumnDescriptor>& columns, std::vector<ColumnMapping>& mappings);

}  // namespace velmo_bridge
