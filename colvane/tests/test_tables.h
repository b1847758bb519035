#pragma once

#include <arrow/api.h>
#include <arrow/json/from_string.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "colvane/arrow_table.h"
#include "colvane/date_record.h"

namespace colvane::testing {

// A one-column table "c" whose chunks are given as JSON arrays.
inline std::shared_ptr<arrow::Table> tableOf(const std::shared_ptr<arrow::DataType>& type,
                                             const std::vector<std::string>& chunks) {
  auto column = arrow::json::ChunkedArrayFromJSONString(type, chunks).ValueOrDie();
  return arrow::Table::Make(arrow::schema({arrow::field("c", type)}), {column});
}

inline std::shared_ptr<arrow::Array> arrayOf(const std::shared_ptr<arrow::DataType>& type,
                                             const std::string& json) {
  return arrow::json::ArrayFromJSONString(type, json).ValueOrDie();
}

// An ArrowTable reading table, set up as the bridge sets it up.
inline ArrowTable reading(const std::shared_ptr<arrow::Table>& table) {
  ArrowTable t;
  t.setTable(table);
  t.setSchema(table->schema());
  return t;
}

// The single chunk of a finished column, compared with the JSON of what it should hold.
inline void expectColumn(const std::shared_ptr<arrow::Table>& table, int column,
                         const std::shared_ptr<arrow::DataType>& type, const std::string& json) {
  ASSERT_NE(table, nullptr);
  ASSERT_LT(column, table->num_columns());
  const auto expected = std::make_shared<arrow::ChunkedArray>(arrayOf(type, json));
  EXPECT_TRUE(table->column(column)->Equals(*expected))
      << "column " << column << " holds " << table->column(column)->ToString() << "\nwanted " << json;
}

inline DateRecord recordOf(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0,
                           int32_t second = 0) {
  return DateRecord{
      .tm_sec = second, .tm_min = minute, .tm_hour = hour, .tm_mday = day, .tm_mon = month, .tm_year = year};
}

}  // namespace colvane::testing
