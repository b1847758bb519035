/*
 * Describes Arrow schemas as column infos, hands out typed readers over a held table, and collects
 * typed writers that finish into a new table. setSchema fills column_infos through describeField,
 * and getColumns and getColumn read them. Schema and table are set on their own, so
 * makeReadableColumn checks each description against the held table before it picks a reader by
 * type code. addColumn appends writers in order, and finish builds one array per writer and makes
 * the table only when none is held.
 */
#include "colvane/arrow_table.h"

#include <bit>
#include <climits>

namespace colvane {

namespace tc = type_codes;

namespace {

// The index is the one the caller gives, the field's position in the schema. An unsupported Arrow
// type keeps its Arrow type id as its code and gets kUnsupported, which makeReadableColumn
// refuses.
ColumnInfo describeField(const arrow::Field& field, int32_t index) {
  ColumnInfo info;
  info.index = index;
  info.name = field.name();
  const arrow::DataType& type = *field.type();
  const auto set = [&](int32_t kind, ColumnTypeCode code) {
    info.kind = kind;
    info.type_code = code;
  };
  switch (type.id()) {
    case arrow::Type::NA: set(kReal, tc::kNull); break;
    case arrow::Type::BOOL: set(kBoolean, tc::kBool); break;
    case arrow::Type::UINT8: set(kInteger, tc::kUInt8); break;
    case arrow::Type::INT8: set(kInteger, tc::kInt8); break;
    case arrow::Type::UINT16: set(kInteger, tc::kUInt16); break;
    case arrow::Type::INT16: set(kInteger, tc::kInt16); break;
    case arrow::Type::UINT32: set(kInteger, tc::kUInt32); break;
    case arrow::Type::INT32: set(kInteger, tc::kInt); break;
    case arrow::Type::UINT64: set(kInteger, tc::kUInt64); break;
    case arrow::Type::INT64: set(kInteger, tc::kInt64); break;
    case arrow::Type::FLOAT: set(kReal, tc::kFloat); break;
    case arrow::Type::DOUBLE: set(kReal, tc::kDouble); break;
    case arrow::Type::STRING: set(kText, tc::kString); break;
    case arrow::Type::LARGE_STRING: set(kText, tc::kLargeString); break;
    case arrow::Type::DATE32: set(kDateTime, tc::kDate32); break;
    case arrow::Type::DATE64: set(kDateTime, tc::kDate64); break;
    case arrow::Type::TIMESTAMP:
      set(kDateTime, tc::kTimestamp);
      info.time_unit = static_cast<const arrow::TimestampType&>(type).unit();
      break;
    case arrow::Type::DECIMAL128:
      // The scale is read before set uses it. A scale of 2 (123.45 stored as 12345) gives kReal,
      // and a scale of 0 or below gives kInteger.
      info.scale = static_cast<const arrow::Decimal128Type&>(type).scale();
      set(info.scale <= 0 ? kInteger : kReal, tc::kDecimal128);
      break;
    default: set(kUnsupported, static_cast<ColumnTypeCode>(type.id())); break;
  }
  return info;
}

// Only the codes that writers carry are mapped here. Timestamps come out in milliseconds, the unit
// addColumn gives every timestamp writer.
std::shared_ptr<arrow::DataType> outputType(ColumnTypeCode code) {
  switch (code) {
    case tc::kDouble: return arrow::float64();
    case tc::kInt: return arrow::int32();
    case tc::kBool: return arrow::boolean();
    case tc::kString: return arrow::utf8();
    case tc::kTimestamp: return arrow::timestamp(arrow::TimeUnit::MILLI);
    default: return arrow::date64();  // tc::kDate64, the only other code a writer has
  }
}

// The writer without a default when dv holds none, else the one withDefault makes.
template <class Plain, class WithDefault>
std::shared_ptr<WritableColumn> plainOr(const std::string& name, int32_t position, const DefaultValue& dv,
                                        WithDefault withDefault) {
  if (dv.length < 0) return std::make_shared<Plain>(name, position);
  return withDefault();
}

}  // namespace

// clear keeps the schema, so it is released here, after clear.
ArrowTable::~ArrowTable() {
  clear();
  schema.reset();
}

std::vector<ColumnDescriptor> ArrowTable::getColumns() {
  std::vector<ColumnDescriptor> out;
  out.reserve(column_infos.size());
  for (const ColumnInfo& info : column_infos)
    out.push_back(ColumnDescriptor{info.index, info.kind, info.type_code, info.name});
  return out;
}

// A table of more than INT_MAX rows answers 0, as if it were empty: 3,000,000,000 rows give 0
// rather than a wrapped count.
int ArrowTable::rowCount() {
  if (!table) return 0;
  const int64_t rows = table->num_rows();
  return rows > INT_MAX ? 0 : static_cast<int>(rows);
}

// The schema stays but column_infos go, so getColumn answers null for every index until setSchema
// rebuilds them.
void ArrowTable::clear() {
  table.reset();
  writable_columns.clear();
  column_infos.clear();
}

std::shared_ptr<ReadableColumn> ArrowTable::getColumn(int i) {
  if (i < 0 || static_cast<size_t>(i) >= column_infos.size()) return nullptr;
  return makeReadableColumn(i);
}

// Each call builds a new reader with its own forward-only cursor, so two readers of one column
// move through it on their own.
std::shared_ptr<ReadableColumn> ArrowTable::makeReadableColumn(int i) {
  const ColumnInfo& info = column_infos[i];
  if (info.kind == kUnsupported) return nullptr;
  // The reader of the described type always; it reads nothing when there is no
  // table or no such column. A held column that is not what the schema described
  // (the schema came from another table) is not given to it either: the scale or
  // unit of the description would misread it. Its own getters then answer 0
  // without a text, like past the end, and the others name the described kind.
  std::shared_ptr<arrow::Table> source = table;
  // A described column past the held table's end keeps the table. The cursor's own bounds check
  // then leaves that reader without a chunk.
  if (source && info.index < source->num_columns()) {
    const ColumnInfo held = describeField(*source->schema()->field(info.index), info.index);
    if (held.type_code != info.type_code || held.scale != info.scale || held.time_unit != info.time_unit)
      source.reset();
  }

  const int32_t c = info.index;
  switch (info.type_code) {
    case tc::kDouble: return std::make_shared<ReadableColumnDouble>(source, c);
    case tc::kInt: return std::make_shared<ReadableColumnInt>(source, c);
    case tc::kBool: return std::make_shared<ReadableColumnBool>(source, c);
    case tc::kString: return std::make_shared<ReadableColumnString>(source, c);
    case tc::kTimestamp:
      return std::make_shared<ReadableColumnTimestamp>(source, c, TimeUnitFactors[info.time_unit]);
    case tc::kLargeString: return std::make_shared<ReadableColumnLargeString>(source, c);
    case tc::kInt8: return std::make_shared<ReadableColumnInt8>(source, c);
    case tc::kInt16: return std::make_shared<ReadableColumnInt16>(source, c);
    case tc::kInt64: return std::make_shared<ReadableColumnInt64>(source, c);
    case tc::kUInt8: return std::make_shared<ReadableColumnUInt8>(source, c);
    case tc::kUInt16: return std::make_shared<ReadableColumnUInt16>(source, c);
    case tc::kUInt32: return std::make_shared<ReadableColumnUInt32>(source, c);
    case tc::kUInt64: return std::make_shared<ReadableColumnUInt64>(source, c);
    case tc::kFloat: return std::make_shared<ReadableColumnFloat>(source, c);
    case tc::kDate32: return std::make_shared<ReadableColumnDate32>(source, c);
    case tc::kDate64: return std::make_shared<ReadableColumnDate64>(source, c);
    case tc::kDecimal128: return std::make_shared<ReadableColumnDecimal128>(source, c, info.scale);
    case tc::kNull: return std::make_shared<ReadableColumn>();
    default: return nullptr;
  }
}

std::shared_ptr<WritableColumn> ArrowTable::addColumn(const ColumnDescriptor& d, const DefaultValue& dv) {
  // A position is the count of writers kept so far, and only created writers are appended. A
  // refused column takes no position, and the next accepted one gets its number.
  const auto position = static_cast<int32_t>(writable_columns.size());
  const std::string& name = d.name;
  // A default given as a pointer that points nowhere has nothing to copy: no writer.
  const void* pointed = reinterpret_cast<const void*>(static_cast<uintptr_t>(dv.value));
  std::shared_ptr<WritableColumn> writer;
  switch (d.type_code) {
    case tc::kDouble:
    case tc::kFloat:
      writer = plainOr<WritableColumnDouble>(name, position, dv, [&] {
        // The 64 bits of dv.value are taken as the double's own bits, not converted from an
        // integer. Float columns share this writer.
        return std::make_shared<WritableColumnDoubleWD>(name, position, std::bit_cast<double>(dv.value));
      });
      break;
    case tc::kInt:
    case tc::kInt8:
    case tc::kInt16:
    case tc::kInt64:
    case tc::kUInt8:
    case tc::kUInt16:
    case tc::kUInt32:
    case tc::kUInt64:
      writer = plainOr<WritableColumnInt>(name, position, dv, [&] {
        // For every integer width, only the low 32 bits become the default: 0x100000005 gives 5,
        // and 0xFFFFFFFF gives -1.
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(dv.value));
        return std::make_shared<WritableColumnIntWD>(name, position, low);
      });
      break;
    case tc::kBool:
      writer = plainOr<WritableColumnBool>(name, position, dv, [&] {
        return std::make_shared<WritableColumnBoolWD>(name, position, dv.value != 0);
      });
      break;
    case tc::kString:
    case tc::kLargeString:
      writer = plainOr<WritableColumnString>(name, position, dv, [&]() -> std::shared_ptr<WritableColumn> {
            // An empty default needs no pointer, so it is accepted even when pointed is null. A
            // longer default copies dv.length bytes into the writer's own string.
            if (dv.length == 0) return std::make_shared<WritableColumnStringWD>(name, position, std::string());
            if (!pointed) return nullptr;
            std::string text(static_cast<const char*>(pointed), static_cast<size_t>(dv.length));
            return std::make_shared<WritableColumnStringWD>(name, position, std::move(text));
          });
      break;
    case tc::kTimestamp:
      if (dv.length < 0) {
        writer = std::make_shared<WritableColumnTimestamp>(name, position, arrow::TimeUnit::MILLI);
      } else if (pointed) {
        // dv.length only tells that a default exists; the DateRecord itself is read at the address
        // held in dv.value.
        writer = std::make_shared<WritableColumnTimestampWD>(
            name, position, *static_cast<const DateRecord*>(pointed), arrow::TimeUnit::MILLI);
      }
      break;
    case tc::kDate32:
    case tc::kDate64:
      // There is no date64 writer with a default: a default gives no writer.
      if (dv.length < 0) writer = std::make_shared<WritableColumnDate64>(name, position);
      break;
    default: break;
  }
  // A null writer, from an unsupported code or a default that could not be made, is neither kept
  // nor counted.
  if (writer) writable_columns.push_back(writer);
  return writer;
}

void ArrowTable::finish(int rowCount) {
  std::vector<std::shared_ptr<arrow::Field>> fields;
  arrow::ArrayVector arrays;
  fields.reserve(writable_columns.size());
  arrays.reserve(writable_columns.size());
  for (const std::shared_ptr<WritableColumn>& writer : writable_columns) {
    const auto cannotFinish = [&] { return Exception(("Cannot finish column " + writer->name).c_str()); };
    // Both the writer's answer and the builder's length are checked, so one short column stops the
    // whole finish before any table is made.
    const int padded = writer->advance(rowCount);
    arrow::ArrayBuilder& builder = writer->arrayBuilder();
    // A refused padding (a row count not above the last row written, a second
    // finish) or a value the builder lost would give the table columns of
    // different lengths, which Table::Make does not check.
    if (!padded || builder.length() != rowCount) throw cannotFinish();
    std::shared_ptr<arrow::Array> array;
    if (!builder.Finish(&array).ok()) throw cannotFinish();
    // The field type comes from the writer's own code, not from the described input type.
    fields.push_back(arrow::field(writer->name, outputType(writer->type_code)));
    arrays.push_back(std::move(array));
  }
  // When a table is already held, the built arrays are dropped and the held table and schema stay.
  // -1 lets Table::Make take the row count from the first array.
  if (!table) {
    schema = arrow::schema(std::move(fields));
    table = arrow::Table::Make(schema, std::move(arrays), -1);
  }
}

std::shared_ptr<void> ArrowTable::reserved7() { return nullptr; }
std::shared_ptr<void> ArrowTable::reserved8() { return nullptr; }

std::shared_ptr<arrow::Schema> ArrowTable::getSchema() const { return schema; }
std::shared_ptr<arrow::Table> ArrowTable::getTable() const { return table; }

// Only setSchema rebuilds column_infos. setTable leaves them as they are, which is why
// makeReadableColumn compares the held table with each description.
void ArrowTable::setSchema(std::shared_ptr<arrow::Schema> s) {
  schema = std::move(s);
  buildColumnInfos();
}

void ArrowTable::setTable(std::shared_ptr<arrow::Table> t) { table = std::move(t); }

void ArrowTable::buildColumnInfos() {
  column_infos.clear();
  if (!schema) return;
  column_infos.reserve(schema->num_fields());
  for (int p = 0; p < schema->num_fields(); ++p) column_infos.push_back(describeField(*schema->field(p), p));
}

}  // namespace colvane
