// passesWhole against the cell readers it stands for: a column it lets skip
// the check must hold no cell that the check, or the write after it, would
// refuse. Random columns of every Arrow type a write meets go into tables of
// an index column (of a plain set or of a calendar) and a value column (of
// every storage, and element parameters into a set, a subset and a
// calendar), under each extend type, with and without validation; each
// column passesWhole lets pass is read cell by cell as the check and the
// write read it. The seed is named in every failure; VELMO_BRIDGE_TEST_SEED
// repeats a run.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "standin_session.h"
#include "velmo_bridge/tables/column_mapping.h"
#include "velmo_bridge/text_helpers.h"
#include "velmo_test_support/run_seed.h"
#include "write_cells.h"

namespace velmo_bridge {
namespace {

using testing_support::StandinSession;
using testing_support::wide;
using Rng = std::mt19937_64;
using namespace std::string_literals;

constexpr const char* kSeedVariable = "VELMO_BRIDGE_TEST_SEED";

// Every combination of column type, identifier and options is drawn this
// many times a run, with new cells each time.
constexpr int kRounds = 2;
// The run stops after this many failures.
constexpr int kFailuresShown = 10;

size_t below(Rng& rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// A drawn cell: null, or what the column's builder appends (an integer
// column's value as int64 or, above its range, as uint64; a date or
// timestamp's count in the type's unit; a dictionary's index).
using Value = std::variant<int64_t, uint64_t, double, bool, std::string>;
using Sample = std::optional<Value>;

// A column type of a table and the cells drawn for it.
struct ColumnKind {
  std::shared_ptr<arrow::DataType> type;
  std::vector<Sample> cells;
};

std::vector<Sample> texts() {
  return {std::nullopt, ""s,
          // Blanks, and names the runtime trims or cuts (a character across
          // the cut), or takes with their control characters.
          "  "s, "\t"s, "\r\n"s, "\xEF\xBB\xBF"s, " a"s, "a\tb"s, "a\x01"s, "\xC2\xA0"s, std::string(300, 'n'),
          std::string(254, 'n') + "\xF0\x9F\x98\x80",
          // Names of I, J, SubJ and Days, and names none of them has.
          "a"s, "b"s, "\xC3\xA9"s, "10"s, "42"s, "-7"s, "x"s, "z"s, "2024-01-05"s, "zz"s, "A"s, "2024-02-30"s,
          // Numbers, some beyond int32, and texts that are no numbers.
          "0"s, "1"s, "2"s, "3000000000"s, "-3000000000"s, "1.5"s, "nan"s, "inf"s, "1e3"s, "12abc"s,
          // No UTF-8 (a lone surrogate, a character cut short), and NULs.
          "\xC3\x28"s, "\xFF"s, "\xED\xA0\x80"s, "b\xC3"s, "a\0b"s, "\0"s};
}

// The integers the type holds of those a cell names elements by (numbers of
// set elements and names, 0, negatives) and those beyond int32 and int64.
template <class T>
std::vector<Sample> integers() {
  constexpr int64_t kSigned[] = {0,          1,           2,          3,          -1,
                                 -7,         10,          31,         42,         99,
                                 -128,       255,         65535,      2147483647, -2147483648,
                                 2147483648, -2147483649, 3000000000, 4294967295, 100000000000000000,
                                 std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  constexpr uint64_t kUnsigned[] = {uint64_t{1} << 63, (uint64_t{1} << 63) + 5, std::numeric_limits<uint64_t>::max()};
  std::vector<Sample> cells{std::nullopt};
  for (const int64_t v : kSigned) {
    if (std::in_range<T>(v)) cells.emplace_back(v);
  }
  for (const uint64_t v : kUnsigned) {
    if (std::in_range<T>(v)) cells.emplace_back(v);
  }
  return cells;
}

// Whole and halfway numbers, numbers beyond int32, huge ones, NaN and the
// infinities; for a float32 column the ones it holds (the huge ones as
// infinities).
std::vector<Sample> reals(bool single) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,           -0.0,          0.4,          0.5,          -0.5,
                           1.0,           1.5,           2.0,          2.6,          3.0,
                           -1.0,          10.0,          42.0,         99.0,         2147483647.0,
                           2147483647.4,  2147483647.6,  -2147483648.4, -2147483648.6, 3e9,
                           -3e9,          1e17,          1e300,        -1e300,       std::nan(""),
                           -std::nan(""), kInf,          -kInf,        std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max()};
  std::vector<Sample> cells{std::nullopt};
  for (const double x : values) {
    const bool beyond = std::isfinite(x) && std::abs(x) > std::numeric_limits<float>::max();
    cells.emplace_back(!single ? x : beyond ? std::copysign(kInf, x) : static_cast<double>(static_cast<float>(x)));
  }
  return cells;
}

// Moments in the calendar (2024-01), beside it, around years 1 and 9999 and
// far beyond, as counts of `per_second` (0: days) where the type holds them;
// then `extremes`, counts as they are.
std::vector<Sample> moments(int64_t per_second, std::vector<int64_t> extremes) {
  constexpr int64_t kSeconds[] = {1704412800,   1704461400,   1704067200,   1706745599,     1703980800,
                                  1706745600,   0,            -1,           -62135596800,   -62135596801,
                                  -62167219200, 253402300799, 253402300800, -1000000000000, 1000000000000};
  std::vector<Sample> cells{std::nullopt};
  for (const int64_t s : kSeconds) {
    int64_t count = 0;
    if (per_second == 0) {
      count = s / 86400 - (s % 86400 < 0 ? 1 : 0);
      if (!std::in_range<int32_t>(count)) continue;
    } else if (__builtin_mul_overflow(s, per_second, &count)) {
      continue;
    }
    cells.emplace_back(count);
  }
  for (const int64_t count : extremes) cells.emplace_back(count);
  return cells;
}

std::vector<ColumnKind> columnKinds() {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const std::vector<int64_t> far_counts = {100000000000000000, -100000000000000000, 1000000000000000000, kMax, kMin};
  const auto timestamp = [&](arrow::TimeUnit::type unit, int64_t per_second) {
    return ColumnKind{arrow::timestamp(unit), moments(per_second, far_counts)};
  };
  return {
      {arrow::utf8(), texts()},
      {arrow::large_utf8(), texts()},
      {arrow::int8(), integers<int8_t>()},
      {arrow::int16(), integers<int16_t>()},
      {arrow::int32(), integers<int32_t>()},
      {arrow::int64(), integers<int64_t>()},
      {arrow::uint8(), integers<uint8_t>()},
      {arrow::uint16(), integers<uint16_t>()},
      {arrow::uint32(), integers<uint32_t>()},
      {arrow::uint64(), integers<uint64_t>()},
      {arrow::boolean(), {std::nullopt, true, false}},
      {arrow::float32(), reals(true)},
      {arrow::float64(), reals(false)},
      timestamp(arrow::TimeUnit::SECOND, 1),
      timestamp(arrow::TimeUnit::MILLI, 1000),
      timestamp(arrow::TimeUnit::MICRO, 1000000),
      timestamp(arrow::TimeUnit::NANO, 1000000000),
      {arrow::date32(),
       moments(0, {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})},
      {arrow::date64(), moments(1000, {1704412800123, kMax, kMin})},
      // Cells the write reads no transfer type from.
      {arrow::decimal128(10, 2), {std::nullopt, int64_t{0}, int64_t{150}, int64_t{-700}}},
      {arrow::null(), {std::nullopt}},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), {std::nullopt, int64_t{0}, int64_t{1}}},
      {arrow::binary(), {std::nullopt, "a"s, "\xFF"s, ""s}},
  };
}

// The dictionary of every dictionary column.
std::shared_ptr<arrow::Array> dictionaryTexts() {
  arrow::StringBuilder b;
  EXPECT_TRUE(b.AppendValues({"a", "zz"}).ok());
  return b.Finish().ValueOrDie();
}

int64_t integerOf(const Value& v) {
  return std::holds_alternative<uint64_t>(v) ? static_cast<int64_t>(std::get<uint64_t>(v)) : std::get<int64_t>(v);
}

template <class Type>
arrow::Status appendAs(arrow::ArrayBuilder& b, const Value& v) {
  using Builder = typename arrow::TypeTraits<Type>::BuilderType;
  using T = typename Type::c_type;
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<Builder&>(b).Append(static_cast<T>(std::get<double>(v)));
  } else if constexpr (std::is_same_v<Type, arrow::BooleanType>) {
    return static_cast<Builder&>(b).Append(std::get<bool>(v));
  } else if (std::holds_alternative<uint64_t>(v)) {
    return static_cast<Builder&>(b).Append(static_cast<T>(std::get<uint64_t>(v)));
  } else {
    return static_cast<Builder&>(b).Append(static_cast<T>(std::get<int64_t>(v)));
  }
}

arrow::Status append(arrow::ArrayBuilder& b, const Sample& cell) {
  if (!cell) return b.AppendNull();
  const Value& v = *cell;
  switch (b.type()->id()) {
    case arrow::Type::STRING:
      return static_cast<arrow::StringBuilder&>(b).Append(std::get<std::string>(v));
    case arrow::Type::LARGE_STRING:
      return static_cast<arrow::LargeStringBuilder&>(b).Append(std::get<std::string>(v));
    case arrow::Type::BINARY:
      return static_cast<arrow::BinaryBuilder&>(b).Append(std::get<std::string>(v));
    case arrow::Type::BOOL: return appendAs<arrow::BooleanType>(b, v);
    case arrow::Type::INT8: return appendAs<arrow::Int8Type>(b, v);
    case arrow::Type::INT16: return appendAs<arrow::Int16Type>(b, v);
    case arrow::Type::INT32: return appendAs<arrow::Int32Type>(b, v);
    case arrow::Type::INT64: return appendAs<arrow::Int64Type>(b, v);
    case arrow::Type::UINT8: return appendAs<arrow::UInt8Type>(b, v);
    case arrow::Type::UINT16: return appendAs<arrow::UInt16Type>(b, v);
    case arrow::Type::UINT32: return appendAs<arrow::UInt32Type>(b, v);
    case arrow::Type::UINT64: return appendAs<arrow::UInt64Type>(b, v);
    case arrow::Type::FLOAT: return appendAs<arrow::FloatType>(b, v);
    case arrow::Type::DOUBLE: return appendAs<arrow::DoubleType>(b, v);
    case arrow::Type::TIMESTAMP: return appendAs<arrow::TimestampType>(b, v);
    case arrow::Type::DATE32: return appendAs<arrow::Date32Type>(b, v);
    case arrow::Type::DATE64: return appendAs<arrow::Date64Type>(b, v);
    case arrow::Type::DECIMAL128:
      return static_cast<arrow::Decimal128Builder&>(b).Append(arrow::Decimal128(integerOf(v)));
    default:
      return arrow::Status::NotImplemented("no cells drawn for ", b.type()->ToString());
  }
}

std::shared_ptr<arrow::Array> arrayOf(const std::shared_ptr<arrow::DataType>& type, const std::vector<Sample>& cells) {
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryType&>(*type);
    std::unique_ptr<arrow::ArrayBuilder> indices = arrow::MakeBuilder(dictionary.index_type()).ValueOrDie();
    for (const Sample& cell : cells) EXPECT_TRUE(append(*indices, cell).ok());
    return arrow::DictionaryArray::FromArrays(type, indices->Finish().ValueOrDie(), dictionaryTexts()).ValueOrDie();
  }
  std::unique_ptr<arrow::ArrayBuilder> b = arrow::MakeBuilder(type).ValueOrDie();
  for (const Sample& cell : cells) EXPECT_TRUE(append(*b, cell).ok()) << type->ToString();
  return b->Finish().ValueOrDie();
}

std::string shown(const Sample& cell) {
  if (!cell) return "null";
  const Value& v = *cell;
  if (const auto* text = std::get_if<std::string>(&v)) {
    std::string out = "\"";
    for (const char ch : *text) {
      const auto byte = static_cast<unsigned char>(ch);
      char escaped[8];
      if (byte >= 0x20 && byte < 0x7F && ch != '"' && ch != '\\') {
        out += ch;
      } else {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
      }
    }
    return out + "\"";
  }
  if (const auto* x = std::get_if<double>(&v)) {
    char digits[32];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, *x).ptr);
  }
  if (const auto* flag = std::get_if<bool>(&v)) return *flag ? "true" : "false";
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  return std::to_string(std::get<int64_t>(v));
}

struct DrawnColumn {
  std::shared_ptr<arrow::ChunkedArray> cells;
  std::string shown;  // its type, cells and chunks, for a failure
};

// A column of `rows` cells of the kind, each row one of a few of its cells:
// a column then often holds a single sort of cell a check refuses among
// cells it lets pass. Its chunks (some empty) are cut at random, and some
// are sliced from a longer array.
DrawnColumn drawColumn(Rng& rng, const ColumnKind& kind, int64_t rows) {
  std::vector<Sample> few(1 + below(rng, 4));
  for (Sample& cell : few) cell = kind.cells[below(rng, kind.cells.size())];
  std::vector<Sample> cells;
  for (int64_t r = 0; r < rows; ++r) cells.push_back(few[below(rng, few.size())]);

  DrawnColumn out;
  out.shown = kind.type->ToString() + " [";
  for (size_t r = 0; r < cells.size(); ++r) out.shown.append(r == 0 ? "" : ", ").append(shown(cells[r]));
  out.shown += "] in chunks of";
  const char* separator = " ";
  arrow::ArrayVector chunks;
  const size_t count = 1 + below(rng, 3);
  for (size_t k = 0, first = 0; k < count; ++k) {
    const size_t end = k + 1 == count ? cells.size() : first + below(rng, cells.size() - first + 1);
    std::vector<Sample> part(cells.begin() + static_cast<std::ptrdiff_t>(first),
                             cells.begin() + static_cast<std::ptrdiff_t>(end));
    const bool sliced = below(rng, 4) == 0;
    if (sliced) part.insert(part.begin(), kind.cells[below(rng, kind.cells.size())]);
    const std::shared_ptr<arrow::Array> array = arrayOf(kind.type, part);
    chunks.push_back(sliced ? array->Slice(1) : array);
    out.shown.append(separator).append(std::to_string(end - first));
    separator = ", ";
    if (sliced) out.shown.append(" (sliced after ").append(shown(part.front())).append(")");
    first = end;
  }
  out.cells = std::make_shared<arrow::ChunkedArray>(chunks, kind.type);
  return out;
}

// The value identifiers of the project, <prefix>_<index>, over each index.
struct ValueIdentifier {
  const char* prefix;
  const char* what;
};
constexpr ValueIdentifier kValueIdentifiers[] = {
    {"pd", "double parameter"},          {"pi", "integer parameter"},
    {"pb", "bool parameter"},            {"ps", "string parameter"},
    {"ej", "element parameter into J"},  {"ek", "element parameter into SubJ, a subset of J without x"},
    {"ed", "element parameter into calendar Days"}};
// The index of set I and the index of calendar Days.
constexpr const char* kIndices[] = {"i", "d"};
constexpr ExtendType kExtendTypes[] = {ExtendType::Extend, ExtendType::Filter, ExtendType::Error};
constexpr const char* kExtendNames[] = {"extend", "filter", "error"};

// What reading a cell as the pass reads it raises: the refusal, or a
// failure the element set noted; "" for none.
template <Pass kPass>
std::string refusalOf(WriteColumn& c, Use use, int32_t row, bool validate) {
  try {
    if (use == Use::Index) {
      getElementFromRow<kPass, Cell::Index>(c, row);
    } else {
      getValueFromRow<kPass>(c, row, c.m->handler->value(), validate);
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of no standard type";
  }
  const RuntimeFailure& failure = c.m->elementSet().failure();
  return failure.failed ? "runtime failure " + std::to_string(failure.code) + ": " + toUtf8Lenient(failure.text) : "";
}

class PassesWhole : public StandinSession {
 protected:
  struct Plan {
    std::string names[2];  // the index's and the value identifier's
    const ColumnKind* kinds[2];
    ExtendType extend;
    bool validate;
    std::string shown;
  };

  void TearDown() override {
    if (project != 0) runtime().ProjectClose(project, 0);
    StandinSession::TearDown();
  }

  // One table of an index column and a value column over it, mapped in the
  // project as it was read (opened anew once a write's reads may have added
  // elements to it) and set up as the write sets it up; each column
  // passesWhole lets pass is read cell by cell as the check reads it, then
  // as the write reads it.
  void tryTable(const Plan& plan, Rng& rng) {
    const int64_t rows = 1 + static_cast<int64_t>(below(rng, 8));
    const DrawnColumn drawn[2] = {drawColumn(rng, *plan.kinds[0], rows), drawColumn(rng, *plan.kinds[1], rows)};
    if (changed && project != 0) {
      runtime().ProjectClose(project, 0);
      project = 0;
    }
    if (project == 0) {
      ASSERT_EQ(runtime().ProjectOpen(wide(PASSES_WHOLE_PROJECT).c_str(), &project), 1);
    }
    changed = false;
    readWholeColumns(plan, drawn, rows);
  }

  void readWholeColumns(const Plan& plan, const DrawnColumn (&drawn)[2], int64_t rows) {
    arrow::FieldVector fields;
    arrow::ChunkedArrayVector arrays;
    std::vector<ColumnOptions> options;
    for (int c = 0; c < 2; ++c) {
      fields.push_back(arrow::field(plan.names[c], drawn[c].cells->type()));
      arrays.push_back(drawn[c].cells);
      options.push_back({wide(plan.names[c]), wide(plan.names[c]), plan.extend, plan.validate, false});
    }
    const std::shared_ptr<arrow::Table> table = arrow::Table::Make(arrow::schema(fields), arrays, rows);
    colvane::ArrowTable held;
    held.setTable(table);
    held.setSchema(table->schema());
    std::vector<std::u16string> domain;
    std::vector<ColumnMapping> mappings;
    std::vector<int32_t> index_list, value_list;
    int32_t handles = 0;
    createColumnMapping(HandleAccount(currentInterface(), handles, false), options, domain, mappings, index_list,
                        value_list, call);
    const std::vector<colvane::ColumnDescriptor> descriptors = held.getColumns();
    assignTransferTypes(descriptors, mappings);
    ASSERT_EQ(index_list, std::vector<int32_t>{0});
    ASSERT_EQ(value_list, std::vector<int32_t>{1});

    // Each pass reads columns set up anew, as the write meets a column that
    // passes whole: no check has read it before.
    const auto readAll = [&](auto pass, const char* name) {
      constexpr Use kUses[] = {Use::Index, Use::Value};
      std::vector<WriteColumn> columns;
      columns.reserve(2);
      for (int c = 0; c < 2; ++c) {
        WriteColumn& column = columns.emplace_back(mappings[c], descriptors[c].type_code);
        if (!readyForCheck(column, kUses[c], plan.validate, *table->column(c), rows)) continue;
        if (pass == Pass::Check) ++passed[c];
        changed = changed || column.adds;
        column.bind(held.getColumn(c));
        // Every row is read; the first that raises is reported.
        std::string refusal;
        int32_t row = 0;
        for (int32_t r = 0; r < rows; ++r) {
          std::string raised = refusalOf<decltype(pass)::value>(column, kUses[c], r, plan.validate);
          if (refusal.empty() && !raised.empty()) {
            refusal = std::move(raised);
            row = r;
          }
        }
        if (refusal.empty() || failures == kFailuresShown) continue;
        ++failures;
        ADD_FAILURE() << "passesWhole lets the " << (c == 0 ? "index" : "value") << " column pass, but its row "
                      << row << " read " << name << " raises: " << refusal << "\n  " << plan.shown
                      << "\n  index column " << plan.names[0] << ": " << drawn[0].shown << "\n  value column "
                      << plan.names[1] << ": " << drawn[1].shown;
      }
    };
    readAll(std::integral_constant<Pass, Pass::Check>{}, "as the check reads it");
    readAll(std::integral_constant<Pass, Pass::Write>{}, "as the write reads it");
  }

  TransferCall call{"write"};
  int32_t project = 0;
  bool changed = false;  // elements may have been added to the project
  int failures = 0;
  int64_t passed[2] = {0, 0};  // columns passesWhole let pass, by use
};

TEST_F(PassesWhole, LetsNoColumnPassWhoseCellsWouldBeRefused) {
  const uint64_t seed = velmo_test::runSeed(kSeedVariable);
  SCOPED_TRACE(velmo_test::seedTrace(kSeedVariable, seed));
  Rng rng(seed);
  const std::vector<ColumnKind> kinds = columnKinds();
  // Every value column type into every value identifier over each index,
  // under every extend type, with and without validation; the index
  // column's type runs through every type for each value identifier.
  const size_t combinations = 2 * std::size(kExtendTypes) * std::size(kIndices) * std::size(kValueIdentifiers) *
                              kinds.size();
  int64_t tables = 0;
  for (size_t draw = 0; draw < combinations * kRounds && failures < kFailuresShown && !HasFatalFailure(); ++draw) {
    size_t rest = draw;
    const auto digit = [&](size_t count) {
      const size_t d = rest % count;
      rest /= count;
      return d;
    };
    const bool validate = digit(2) == 0;
    const size_t extend = digit(std::size(kExtendTypes));
    const char* index = kIndices[digit(std::size(kIndices))];
    const size_t target = digit(std::size(kValueIdentifiers));
    const size_t value_kind = digit(kinds.size());
    const size_t index_kind = (value_kind + target) % kinds.size();
    const ValueIdentifier& value = kValueIdentifiers[target];
    Plan plan{{index, std::string(value.prefix) + "_" + index},
              {&kinds[index_kind], &kinds[value_kind]},
              kExtendTypes[extend],
              validate,
              ""};
    plan.shown = "table " + std::to_string(draw) + ": index " + plan.names[0] + " (of " +
                 (index == kIndices[0] ? "set I" : "calendar Days") + "), value " + plan.names[1] + " (" +
                 value.what + "), " + kExtendNames[extend] + ", validation " + (validate ? "on" : "off");
    tryTable(plan, rng);
    ++tables;
  }
  if (failures == kFailuresShown) std::printf("stopped after %d failures\n", failures);
  std::printf("%lld tables; passesWhole let %lld index and %lld value columns pass, read cell by cell\n",
              static_cast<long long>(tables), static_cast<long long>(passed[0]), static_cast<long long>(passed[1]));
  // A test that never meets a column passing whole would read nothing.
  EXPECT_GT(passed[0], 0);
  EXPECT_GT(passed[1], 0);
}

}  // namespace
}  // namespace velmo_bridge
