// The fixture of the write's and the read's tests against the stand-in
// runtime: a table's columns written into their identifiers and an
// identifier read into a table, as the module does, and the columns made
// for them.
#pragma once

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_session.h"
#include "velmo_bridge/tables/table_read.h"
#include "velmo_bridge/tables/table_write.h"

namespace velmo_bridge::testing_support {

using Texts = std::vector<std::optional<std::string>>;

// Builds one string array in which each nullopt becomes a null cell. Append failures are recorded
// as test failures, while a failing Finish aborts through ValueOrDie.
inline std::shared_ptr<arrow::Array> texts(const Texts& cells) {
  arrow::StringBuilder b;
  for (const auto& c : cells) {
    if (c) {
      EXPECT_TRUE(b.Append(*c).ok());
    } else {
      EXPECT_TRUE(b.AppendNull().ok());
    }
  }
  return b.Finish().ValueOrDie();
}

// The caller names the builder and cell type, as in numbers<arrow::DoubleBuilder, double>.
template <class Builder, class T>
std::shared_ptr<arrow::Array> numbers(const std::vector<T>& cells) {
  Builder b;
  for (const T& c : cells) EXPECT_TRUE(b.Append(c).ok());
  return b.Finish().ValueOrDie();
}

// Texts made of the prefix plus a counter; names("k", 3) gives k0, k1, k2.
inline std::vector<std::string> names(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(prefix + std::to_string(k));
  return out;
}

class TableSession : public StandinSession {
 protected:
  using Columns = std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>>;

  // Writes the table's columns into their identifiers, as the module does.
  void write(const Columns& columns, ExtendType extend = ExtendType::Extend, bool validate = true, bool update = false) {
    std::vector<std::shared_ptr<arrow::Field>> fields;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (const auto& [name, array] : columns) {
      fields.push_back(arrow::field(name, array->type()));
      arrays.push_back(array);
    }
    // The table takes the row count of the arrays, which the callers build with equal lengths.
    const auto made = arrow::Table::Make(arrow::schema(fields), arrays);
    colvane::ArrowTable table;
    table.setTable(made);
    table.setSchema(made->schema());
    std::vector<ColumnOptions> options;
    // Column name and identifier are the same text, so the table's column i maps to options[i].
    for (const auto& [name, array] : columns) options.push_back({wide(name), wide(name), extend, validate, update});
    std::vector<std::u16string> domain;
    std::vector<ColumnMapping> mappings;
    std::vector<int32_t> index_list, value_list;
    // Mapping first, then transfer types taken from the table's own column types, then the row
    // write; writeTableRows relies on the transfer types that assignTransferTypes fills into the
    // mappings.
    createColumnMapping(HandleAccount(currentInterface(), count, false), options, domain, mappings, index_list,
                        value_list, call);
    assignTransferTypes(table.getColumns(), mappings);
    writeTableRows(call, mappings, options, index_list, value_list, table, validate);
  }

  // How many values the identifier holds, read through a table.
  int32_t read(const std::u16string& name, const std::vector<std::u16string>& leading) {
    std::vector<ColumnOptions> options;
    for (const std::u16string& n : leading) options.push_back({n, n, ExtendType::Extend, true, false});
    options.push_back({name, name, ExtendType::Extend, true, false});
    std::vector<std::u16string> domain;
    std::vector<ColumnMapping> mappings;
    std::vector<int32_t> index_list, value_list;
    createColumnMapping(HandleAccount(currentInterface(), count, false), options, domain, mappings, index_list,
                        value_list, call);
    // The table starts empty; readColumnsInto gives it one column per mapping, and
    // copyIdentifiersToRows fills those columns and returns the row count.
    colvane::ArrowTable table;
    std::vector<ReadColumn> columns = readColumnsInto(table, mappings);
    return copyIdentifiersToRows(call, columns, index_list, value_list);
  }

  int32_t count = 0;
  // A single call label serves both directions, so messages from the read also say "write:".
  TransferCall call{"write"};
};

}  // namespace velmo_bridge::testing_support
