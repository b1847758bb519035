#include "colvane/arrow_table.h"

#include <bit>
#include <climits>
#include <optional>
#include <type_traits>

namespace colvane {

namespace {

// The fields that only some types have.
void describeFurther(ColumnInfo&, const arrow::DataType&) {}

void describeFurther(ColumnInfo& info, const arrow::TimestampType& type) { info.time_unit = type.unit(); }

void describeFurther(ColumnInfo& info, const arrow::Decimal128Type& type) {
  info.scale = type.scale();
  if (info.scale > 0) info.kind = kReal;
}

ColumnInfo describeField(const arrow::Field& field, int32_t index) {
  ColumnInfo info;
  info.index = index;
  info.name = field.name();
  const arrow::DataType& type = *field.type();
  switch (type.id()) {
#define COLVANE_DESCRIBE(code, Name, ArrowType, kind_, ...)          \
  case ArrowType::type_id:                                          \
    info.kind = kind_;                                              \
    info.type_code = code;                                          \
    describeFurther(info, static_cast<const ArrowType&>(type));     \
    break;
    COLVANE_FOR_EACH_COLUMN_TYPE(COLVANE_DESCRIBE)
#undef COLVANE_DESCRIBE
    default:
      info.kind = kUnsupported;
      info.type_code = static_cast<ColumnTypeCode>(type.id());
      break;
  }
  return info;
}

// The reader of one code, given what its constructor takes beyond the table and column.
template <class Reader>
std::shared_ptr<ReadableColumn> makeReader(std::shared_ptr<arrow::Table> source, const ColumnInfo& info) {
  if constexpr (std::is_same_v<Reader, ReadableColumn>) {
    return std::make_shared<ReadableColumn>();  // null columns: every getter fails
  } else if constexpr (std::is_same_v<Reader, ReadableColumnTimestamp>) {
    return std::make_shared<Reader>(std::move(source), info.index, TimeUnitFactors[info.time_unit]);
  } else if constexpr (std::is_same_v<Reader, ReadableColumnDecimal128>) {
    return std::make_shared<Reader>(std::move(source), info.index, info.scale);
  } else {
    return std::make_shared<Reader>(std::move(source), info.index);
  }
}

template <class Reader, class ArrowType>
constexpr bool readsArrowType() {
  if constexpr (std::is_same_v<Reader, ReadableColumn>) {
    return std::is_same_v<ArrowType, arrow::NullType>;
  } else {
    return std::is_same_v<typename decltype(Reader::cursor)::Array::TypeClass, ArrowType>;
  }
}

// A row whose reader reads another Arrow type than the row names does not compile.
#define COLVANE_CHECK_READER(code, Name, ArrowType, kind, Reader, ...) \
  static_assert(readsArrowType<Reader, ArrowType>(), "the reader of code " #code " reads another Arrow type");
COLVANE_FOR_EACH_COLUMN_TYPE(COLVANE_CHECK_READER)
#undef COLVANE_CHECK_READER

// The default held in dv, as the writer's constructor takes it; none when dv
// points nowhere and there is something to point to.
template <class T>
std::optional<T> defaultOf(const DefaultValue& dv) {
  const void* pointed = reinterpret_cast<const void*>(static_cast<uintptr_t>(dv.value));
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(dv.value);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<int32_t>(static_cast<uint32_t>(dv.value));  // the low 32 bits
  } else if constexpr (std::is_same_v<T, bool>) {
    return dv.value != 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (dv.length == 0) return std::string();
    if (!pointed) return std::nullopt;
    return std::string(static_cast<const char*>(pointed), static_cast<size_t>(dv.length));
  } else {
    static_assert(std::is_same_v<T, DateRecord>);
    if (!pointed) return std::nullopt;
    return *static_cast<const DateRecord*>(pointed);
  }
}

template <class Writer, class... Default>
std::shared_ptr<WritableColumn> construct(const std::string& name, int32_t position, const Default&... value) {
  if constexpr (Writer::kTakesTimeUnit) {
    return std::make_shared<Writer>(name, position, value..., arrow::TimeUnit::MILLI);
  } else {
    return std::make_shared<Writer>(name, position, value...);
  }
}

// The writer of one code: without a default when dv holds none, else with the
// default it holds; null where the code has no such writer.
template <class Writer, class WriterWithDefault>
std::shared_ptr<WritableColumn> makeWriter(const std::string& name, int32_t position, const DefaultValue& dv) {
  if (dv.length < 0) {
    if constexpr (!std::is_void_v<Writer>) return construct<Writer>(name, position);
  } else if constexpr (!std::is_void_v<WriterWithDefault>) {
    if (auto value = defaultOf<typename WriterWithDefault::DefaultArg>(dv))
      return construct<WriterWithDefault>(name, position, *value);
  }
  return nullptr;
}

}  // namespace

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

int ArrowTable::rowCount() {
  if (!table) return 0;
  const int64_t rows = table->num_rows();
  return rows > INT_MAX ? 0 : static_cast<int>(rows);
}

void ArrowTable::clear() {
  table.reset();
  writable_columns.clear();
  column_infos.clear();
}

std::shared_ptr<ReadableColumn> ArrowTable::getColumn(int i) {
  if (i < 0 || static_cast<size_t>(i) >= column_infos.size()) return nullptr;
  return makeReadableColumn(i);
}

std::shared_ptr<ReadableColumn> ArrowTable::makeReadableColumn(int i) {
  const ColumnInfo& info = column_infos[i];
  if (info.kind == kUnsupported) return nullptr;
  // The reader of the described type always; it reads nothing when there is no
  // table or no such column. A held column that is not what the schema described
  // (the schema came from another table) is not given to it either: the scale or
  // unit of the description would misread it. Its own getters then answer 0
  // without a text, like past the end, and the others name the described kind.
  std::shared_ptr<arrow::Table> source = table;
  if (source && info.index < source->num_columns()) {
    const ColumnInfo held = describeField(*source->schema()->field(info.index), info.index);
    if (held.type_code != info.type_code || held.scale != info.scale || held.time_unit != info.time_unit)
      source.reset();
  }

  switch (info.type_code) {
#define COLVANE_READER(code, Name, ArrowType, kind, Reader, ...) \
  case code:                                                    \
    return makeReader<Reader>(std::move(source), info);
    COLVANE_FOR_EACH_COLUMN_TYPE(COLVANE_READER)
#undef COLVANE_READER
    default: return nullptr;
  }
}

std::shared_ptr<WritableColumn> ArrowTable::addColumn(const ColumnDescriptor& d, const DefaultValue& dv) {
  const auto position = static_cast<int32_t>(writable_columns.size());
  std::shared_ptr<WritableColumn> writer;
  switch (d.type_code) {
#define COLVANE_WRITER(code, Name, ArrowType, kind, Reader, Writer, WriterWithDefault) \
  case code:                                                                          \
    writer = makeWriter<Writer, WriterWithDefault>(d.name, position, dv);            \
    break;
    COLVANE_FOR_EACH_COLUMN_TYPE(COLVANE_WRITER)
#undef COLVANE_WRITER
    default: break;
  }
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
    const int padded = writer->advance(rowCount);
    arrow::ArrayBuilder& builder = writer->arrayBuilder();
    // A refused padding (a row count not above the last row written, a second
    // finish) or a value the builder lost would give the table columns of
    // different lengths, which Table::Make does not check.
    if (!padded || builder.length() != rowCount) throw cannotFinish();
    std::shared_ptr<arrow::Array> array;
    if (!builder.Finish(&array).ok()) throw cannotFinish();
    // The type the writer's code gave its builder, taken from what it made, so
    // that the schema cannot disagree with the arrays.
    fields.push_back(arrow::field(writer->name, array->type()));
    arrays.push_back(std::move(array));
  }
  if (!table) {
    schema = arrow::schema(std::move(fields));
    table = arrow::Table::Make(schema, std::move(arrays), -1);
  }
}

std::shared_ptr<void> ArrowTable::reserved7() { return nullptr; }
std::shared_ptr<void> ArrowTable::reserved8() { return nullptr; }

std::shared_ptr<arrow::Schema> ArrowTable::getSchema() const { return schema; }
std::shared_ptr<arrow::Table> ArrowTable::getTable() const { return table; }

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
