// What every bulk transfer between identifiers and a table starts from: one
// ColumnOptions per column (the caller's options), then one ColumnMapping per
// column, binding it to its identifier, a value handler, the column and
// transfer types, and the lists of index and value columns. No Python here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colvane/arrow_table.h"
#include "velmo_bridge/tables/transfer_call.h"
#include "velmo_bridge/tables/transfer_types.h"
#include "velmo_bridge/value_handler.h"

namespace velmo_bridge {

// What an element name, number or date that its index set lacks does.
enum class ExtendType : int32_t {
  Extend = 0,  // added to the set
  Filter = 1,  // looked up only; the row (or value) is left out
  Error = 2,   // looked up only; raises
};

// The caller's options for one column; all columns of a call carry the same
// three option values.
struct ColumnOptions {
  std::u16string identifier_name;  // mapping[column name], else the column name
  std::u16string column_name;
  ExtendType extend_type = ExtendType::Extend;
  bool validate = true;  // false only for "skip"
  bool update = false;
};

// One column bound to its identifier: what both directions share. Members
// are destroyed in reverse order: writable, readable, column_name,
// range_handler, handler, identifier_name; a handler flushes what it still
// holds when it goes. Each direction keeps its own state of the column
// beside this (write_cells.h, table_read.h).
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
  // The table column the write reads, and the one the read writes.
  std::shared_ptr<colvane::ReadableColumn> readable;
  std::shared_ptr<colvane::WritableColumn> writable;
  bool has_value = false;  // the handler holds a value not yet written to the table
  bool element_valued = false;
  bool calendar = false;
  TransferType transfer_type = TransferType::None;
  ExtendType extend_type = ExtendType::Extend;

  // The set elements are looked up in or named from.
  IOHandler& elementSet() const { return range_handler ? *range_handler : *handler; }
  // Whether the column's cells name elements of that set at all: texts and
  // numbers name them, dates a calendar's.
  bool namesElements() const { return velmo_bridge::namesElements(transfer_type, calendar); }
};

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

// The writer of a column made for the mapping at `position` (none for a
// mapping of column type 0), kept in the mapping; no default value.
void addColumnFor(colvane::ArrowTable& table, int32_t position, ColumnMapping& mapping);

// Validation is on unless the value columns' options say "skip".
bool validationOf(const std::vector<ColumnOptions>& options, const std::vector<int32_t>& value_list);

// The transfer type a table column of this type gives its cells.
TransferType transferTypeOfColumn(colvane::ColumnTypeCode code);

// The reading side: each mapping's transfer type follows the Arrow type of
// the table column at its position.
void assignTransferTypes(const std::vector<colvane::ColumnDescriptor>& columns, std::vector<ColumnMapping>& mappings);

}  // namespace velmo_bridge
