#pragma once

#include <arrow/table.h>
#include <arrow/type.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "colvane/column_types.h"
#include "colvane/date_record.h"
#include "colvane/exception.h"
#include "colvane/readable_column.h"
#include "colvane/writable_column.h"

namespace colvane {

struct ColumnInfo {
  int32_t index = 0;
  int32_t kind = kUnsupported;
  int32_t type_code = 0;
  int32_t scale = 0;      // code 131 only
  int32_t time_unit = 0;  // arrow::TimeUnit; code 5 only
  std::string name;
};

struct ColumnDescriptor {
  int32_t index = 0;
  int32_t kind = kUnsupported;
  int32_t type_code = 0;
  std::string name;
};

// The optional default of a column being built.
struct DefaultValue {
  int64_t length = -1;  // negative: no default; for a text, its length in bytes
  int32_t tag = 2;      // not read by the layer
  // Eight bytes read by the column's type code: a double (1, 110); an int32 in
  // the low 32 bits (2, 101-107); true when any bit is set (3); a pointer to
  // length bytes of UTF-8 (4, 6); a pointer to a DateRecord (5). Pointed-to data
  // need only live for the addColumn call.
  uint64_t value = 0;
};

class IArrowTable {
 public:
  virtual ~IArrowTable() = default;
  virtual std::vector<ColumnDescriptor> getColumns() = 0;
  virtual int rowCount() = 0;
  virtual void clear() = 0;
  virtual std::shared_ptr<ReadableColumn> getColumn(int i) = 0;
  virtual std::shared_ptr<WritableColumn> addColumn(const ColumnDescriptor& d, const DefaultValue& dv) = 0;
  virtual void finish(int rowCount) = 0;
  virtual std::shared_ptr<void> reserved7() = 0;
  virtual std::shared_ptr<void> reserved8() = 0;
};

// One Arrow table, either handed in and read back through readers, or built
// column by column through writers and made by finish.
class ArrowTable : public IArrowTable {
 public:
  ArrowTable() = default;
  ~ArrowTable() override;

  std::vector<ColumnDescriptor> getColumns() override;
  // 0 without a table, and for a table of more rows than an int holds.
  int rowCount() override;
  // Releases the table, the writers and the column infos; the schema stays.
  void clear() override;
  // A new reader with its own position; null for an index out of range or a
  // column type without reader. Without a table, or when the held table lacks
  // the column as described, the reader reads nothing.
  std::shared_ptr<ReadableColumn> getColumn(int i) override;
  // A new writer for d.type_code, with dv as its default; null, with nothing
  // added, for a type without writer.
  std::shared_ptr<WritableColumn> addColumn(const ColumnDescriptor& d, const DefaultValue& dv) override;
  // Pads every writer to rowCount rows and, unless a table is held, makes the
  // schema and the table from the writers. Throws Exception "Cannot finish
  // column " + name when a column cannot be made with exactly rowCount rows:
  // its builder fails, rowCount is not above a row it holds (a second finish
  // too), or it lost a value; table and schema then stay as they were.
  void finish(int rowCount) override;
  // Reserved slots; they hand out nothing.
  std::shared_ptr<void> reserved7() override;
  std::shared_ptr<void> reserved8() override;

  std::shared_ptr<arrow::Schema> getSchema() const;
  std::shared_ptr<arrow::Table> getTable() const;
  // Stores the schema and describes its fields anew.
  void setSchema(std::shared_ptr<arrow::Schema> s);
  // Stores the table; the schema and the column infos stay as they are.
  void setTable(std::shared_ptr<arrow::Table> t);

 private:
  void buildColumnInfos();
  std::shared_ptr<ReadableColumn> makeReadableColumn(int i);

  std::shared_ptr<arrow::Table> table;
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<WritableColumn>> writable_columns;
  std::vector<ColumnInfo> column_infos;
};

}  // namespace colvane
