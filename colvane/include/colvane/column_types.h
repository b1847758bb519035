#pragma once

#include <cstdint>

namespace colvane {

// The layer's number for a column type. An Arrow type the layer does not read is
// numbered by the numeric value of its Arrow type id.
using ColumnTypeCode = int32_t;

// What a column holds, as reported to the caller; the layer decides nothing by it.
enum ColumnKind : int32_t {
  kReal = 1,
  kInteger = 2,
  kBoolean = 3,
  kText = 4,
  kDateTime = 5,
  kUnsupported = -1,
};

// The column types the layer reads, one row each, expanded wherever a code has
// to be turned into something (the codes below, the description of a schema
// field, the reader, the writer):
//
//   ACTION(code, Name, ArrowType, kind, Reader, Writer, WriterWithDefault)
//
// Name gives type_codes::k##Name; ArrowType is the Arrow type class a column of
// that code holds; kind is its ColumnKind (decimal128: kReal when its scale is
// above 0); Reader is the class getColumn makes; Writer and WriterWithDefault
// are the classes addColumn makes without and with a default, void where there
// is none. A timestamp of any unit reads as code 5 and is written in milliseconds.
#define COLVANE_FOR_EACH_COLUMN_TYPE(ACTION)                                                                    \
  ACTION(1, Double, arrow::DoubleType, kReal, ReadableColumnDouble, WritableColumnDouble, WritableColumnDoubleWD) \
  ACTION(2, Int, arrow::Int32Type, kInteger, ReadableColumnInt, WritableColumnInt, WritableColumnIntWD)           \
  ACTION(3, Bool, arrow::BooleanType, kBoolean, ReadableColumnBool, WritableColumnBool, WritableColumnBoolWD)     \
  ACTION(4, String, arrow::StringType, kText, ReadableColumnString, WritableColumnString, WritableColumnStringWD) \
  ACTION(5, Timestamp, arrow::TimestampType, kDateTime, ReadableColumnTimestamp, WritableColumnTimestamp,         \
         WritableColumnTimestampWD)                                                                             \
  ACTION(6, LargeString, arrow::LargeStringType, kText, ReadableColumnLargeString, WritableColumnString,          \
         WritableColumnStringWD)                                                                                \
  ACTION(101, Int8, arrow::Int8Type, kInteger, ReadableColumnInt8, WritableColumnInt, WritableColumnIntWD)        \
  ACTION(102, Int16, arrow::Int16Type, kInteger, ReadableColumnInt16, WritableColumnInt, WritableColumnIntWD)     \
  ACTION(103, Int64, arrow::Int64Type, kInteger, ReadableColumnInt64, WritableColumnInt, WritableColumnIntWD)     \
  ACTION(104, UInt8, arrow::UInt8Type, kInteger, ReadableColumnUInt8, WritableColumnInt, WritableColumnIntWD)     \
  ACTION(105, UInt16, arrow::UInt16Type, kInteger, ReadableColumnUInt16, WritableColumnInt, WritableColumnIntWD)  \
  ACTION(106, UInt32, arrow::UInt32Type, kInteger, ReadableColumnUInt32, WritableColumnInt, WritableColumnIntWD)  \
  ACTION(107, UInt64, arrow::UInt64Type, kInteger, ReadableColumnUInt64, WritableColumnInt, WritableColumnIntWD)  \
  ACTION(110, Float, arrow::FloatType, kReal, ReadableColumnFloat, WritableColumnDouble, WritableColumnDoubleWD)  \
  ACTION(124, Date32, arrow::Date32Type, kDateTime, ReadableColumnDate32, WritableColumnDate64, void)             \
  ACTION(125, Date64, arrow::Date64Type, kDateTime, ReadableColumnDate64, WritableColumnDate64, void)             \
  ACTION(131, Decimal128, arrow::Decimal128Type, kInteger, ReadableColumnDecimal128, void, void)                  \
  ACTION(140, Null, arrow::NullType, kReal, ReadableColumn, void, void)

namespace type_codes {
#define COLVANE_TYPE_CODE(code, Name, ...) inline constexpr ColumnTypeCode k##Name = code;
COLVANE_FOR_EACH_COLUMN_TYPE(COLVANE_TYPE_CODE)
#undef COLVANE_TYPE_CODE
}  // namespace type_codes

}  // namespace colvane
