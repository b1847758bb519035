// Reading every readable column type row by row through the readers, once per
// cell through a getter and once per run through getSpan, against raw Arrow
// access (IsValid and Value per cell); appending through the writers against a
// raw builder. Every side runs once per round, in an order that turns from
// round to round; a figure is the median of its rounds and a ratio the median
// of the rounds' colvane time / raw time. Prints one
// `ratio read_<type>_cell X` and, where the reader has spans,
// `ratio read_<type>_span X` line per type.
//
// Built with -DCOLVANE_BENCH_CELLS_ONLY it times the getters alone, so that it
// also builds against a commit before spans, for a before/after comparison.
#include <arrow/api.h>
#include <arrow/util/decimal.h>
#include <arrow/vendored/datetime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_clock.h"
#include "colvane/arrow_table.h"

namespace {

constexpr int64_t kRows = 10'000'000;
constexpr int64_t kChunk = 100'000;
constexpr int kRounds = 7;

// Defeats dead-code elimination of the loops' results.
volatile int64_t g_sink;

double secondsOf(const std::function<int64_t()>& work) {
  const auto start = bench_clock::Clock::now();
  g_sink = work();
  return bench_clock::seconds(start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Side {
  const char* name;
  std::function<int64_t()> work;  // empty: not timed
  std::vector<double> seconds;
  std::vector<double> ratios;  // per round, against the first side
};

// Times the sides round by round, the first being the raw one.
void timeRounds(std::vector<Side>& sides) {
  const size_t n = sides.size();
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < n; ++k) {
      Side& side = sides[(k + static_cast<size_t>(round)) % n];
      if (side.work) side.seconds.push_back(secondsOf(side.work));
    }
    for (Side& side : sides)
      if (side.work) side.ratios.push_back(side.seconds.back() / sides[0].seconds.back());
  }
}

double nsPerRow(const Side& side) { return median(side.seconds) * 1e9 / kRows; }

std::vector<std::string> g_ratio_lines;

// A one-column table of kRows rows in chunks of kChunk; every 97th row is null.
template <class Builder, class Make>
std::shared_ptr<arrow::Table> makeTable(std::shared_ptr<arrow::DataType> type, Make value) {
  arrow::ArrayVector chunks;
  for (int64_t start = 0; start < kRows; start += kChunk) {
    Builder builder(type, arrow::default_memory_pool());
    (void)builder.Reserve(kChunk);
    for (int64_t row = start; row < start + kChunk; ++row) {
      if (row % 97 == 0) {
        (void)builder.AppendNull();
      } else {
        (void)builder.Append(value(row));
      }
    }
    chunks.push_back(builder.Finish().ValueOrDie());
  }
  auto column = std::make_shared<arrow::ChunkedArray>(chunks, type);
  return arrow::Table::Make(arrow::schema({arrow::field("c", type)}), {column});
}

std::shared_ptr<colvane::ReadableColumn> readerOf(const std::shared_ptr<arrow::Table>& table) {
  colvane::ArrowTable t;
  t.setTable(table);
  t.setSchema(table->schema());
  return t.getColumn(0);
}

// Raw access: every chunk cast to its array class, every cell through IsValid and Value.
template <class ArrayT, class Use>
int64_t rawRead(const arrow::Table& table, Use use) {
  int64_t sum = 0;
  for (const auto& chunk : table.column(0)->chunks()) {
    const auto& a = static_cast<const ArrayT&>(*chunk);
    for (int64_t i = 0; i < a.length(); ++i)
      if (a.IsValid(i)) sum += use(a, i);
  }
  return sum;
}

// Every row through a reader's getter, called as a caller holding the base
// pointer calls it; use(reader, row) answers what the row adds to the sum.
template <class Use>
int64_t cellRead(const std::shared_ptr<arrow::Table>& table, Use use) {
  const std::shared_ptr<colvane::ReadableColumn> reader = readerOf(table);
  int64_t sum = 0;
  for (int64_t row = 0; row < kRows; ++row) sum += use(*reader, row);
  return sum;
}

#ifndef COLVANE_BENCH_CELLS_ONLY
// Every row through the reader's spans, a loop of its own over each run;
// use(span, k) answers what valid cell k adds to the sum.
template <class Use>
int64_t spanRead(const std::shared_ptr<arrow::Table>& table, Use use) {
  const std::shared_ptr<colvane::ReadableColumn> reader = readerOf(table);
  colvane::CellSpan span;
  int64_t sum = 0;
  for (int64_t row = 0; row < kRows;) {
    const int64_t n = reader->getSpan(row, &span);
    if (n == 0) return -1;  // these tables have a cell in every row
    for (int64_t k = 0; k < n; ++k)
      if (span.valid(k)) sum += use(span, k);
    row += n;
  }
  return sum;
}
#endif

// Times one type's three readings and prints their figures.
void compareReads(const char* type, std::function<int64_t()> raw, std::function<int64_t()> cell,
                  std::function<int64_t()> span) {
#ifdef COLVANE_BENCH_CELLS_ONLY
  span = nullptr;
#endif
  std::vector<Side> sides = {{"raw", std::move(raw)}, {"cell", std::move(cell)}, {"span", std::move(span)}};
  timeRounds(sides);
  std::printf("%-11s raw %6.2f ns/row   cell %6.2f ns/row (%.2f)", type, nsPerRow(sides[0]), nsPerRow(sides[1]),
              median(sides[1].ratios));
  if (sides[2].work) std::printf("   span %6.2f ns/row (%.2f)", nsPerRow(sides[2]), median(sides[2].ratios));
  std::printf("\n");
  for (const Side* side : {&sides[1], &sides[2]}) {
    if (!side->work) continue;
    char line[96];
    std::snprintf(line, sizeof line, "ratio read_%s_%s %.2f", type, side->name, median(side->ratios));
    g_ratio_lines.push_back(line);
  }
}

// What a reader's caller does with a calendar answer: uses every field.
int64_t useFields(int64_t seconds, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                  int64_t second, int64_t wday, int64_t yday) {
  return seconds + year + month + day + hour + minute + second + wday + yday;
}

int64_t useRecord(double seconds, const colvane::DateRecord& r) {
  return useFields(static_cast<int64_t>(seconds), r.tm_year, r.tm_mon, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec,
                   r.tm_wday, r.tm_yday);
}

// The same fields straight from the value, through the calendar code that ships
// with Arrow (the C library's gmtime_r takes a lock per call, which would flatter
// the readers).
int64_t rawCalendarFields(int64_t seconds) {
  namespace date = arrow_vendored::date;
  const date::sys_seconds instant{std::chrono::seconds{seconds}};
  const date::sys_days day = date::floor<date::days>(instant);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> time{instant - day};
  const int64_t yday = (day - date::sys_days{ymd.year() / date::January / 1}).count();
  return useFields(seconds, static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                   time.seconds().count(), date::weekday{day}.c_encoding(), yday);
}

// The second a moment in milliseconds lies in.
int64_t secondOfMillis(int64_t ms) { return ms / 1000 - (ms % 1000 < 0); }

// The readers answer through a virtual call per row, as the bridge calls them;
// this is the cost of that call alone, a floor under every per-cell figure.
class CallOnly final : public colvane::ReadableColumn {
 public:
  int getInt(int64_t row, int64_t* out) override {
    *out = row;
    return 1;
  }
};

[[gnu::noinline]] std::shared_ptr<colvane::ReadableColumn> callOnly() { return std::make_shared<CallOnly>(); }

// An integer or floating column, read through getInt or getDouble.
template <class ArrowType>
void benchNumber(const char* type, std::shared_ptr<arrow::DataType> arrow_type) {
  using C = typename ArrowType::c_type;
  constexpr bool kReal = std::is_floating_point_v<C>;
  const auto table = makeTable<arrow::NumericBuilder<ArrowType>>(
      arrow_type, [](int64_t r) { return kReal ? static_cast<C>(r * 0.5) : static_cast<C>(r * 3); });
  compareReads(
      type,
      [&] {
        return rawRead<arrow::NumericArray<ArrowType>>(
            *table, [](const auto& a, int64_t i) { return static_cast<int64_t>(a.Value(i)); });
      },
      [&] {
        return cellRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
          if constexpr (kReal) {
            double v = 0;
            return reader.getDouble(row, &v) ? static_cast<int64_t>(v) : 0;
          } else {
            int64_t v = 0;
            return reader.getInt(row, &v) ? v : 0;
          }
        });
      },
#ifndef COLVANE_BENCH_CELLS_ONLY
      // The cells as the span's values, read as the type its `cells` names: a
      // loop over a run needs no per-cell switch on the kind.
      [&] {
        return spanRead(table, [](const colvane::CellSpan& s, int64_t k) {
          return static_cast<int64_t>(static_cast<const C*>(s.values)[k]);
        });
      }
#else
      nullptr
#endif
  );
}

void benchBool() {
  const auto table = makeTable<arrow::BooleanBuilder>(arrow::boolean(), [](int64_t r) { return r % 3 == 0; });
  compareReads(
      "bool",
      [&] {
        return rawRead<arrow::BooleanArray>(*table, [](const auto& a, int64_t i) -> int64_t { return a.Value(i); });
      },
      [&] {
        return cellRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
          bool v = false;
          return reader.getBool(row, &v) ? v : 0;
        });
      },
#ifndef COLVANE_BENCH_CELLS_ONLY
      [&] { return spanRead(table, [](const colvane::CellSpan& s, int64_t k) -> int64_t { return s.boolAt(k); }); }
#else
      nullptr
#endif
  );
}

template <class Builder, class ArrayT>
void benchText(const char* type, std::shared_ptr<arrow::DataType> arrow_type) {
  std::vector<std::string> texts;
  for (int k = 0; k < 1000; ++k) texts.push_back("value " + std::to_string(k * 7919));
  const auto table = makeTable<Builder>(arrow_type, [&](int64_t r) { return texts[r % 1000]; });
  compareReads(
      type,
      [&] {
        return rawRead<ArrayT>(*table, [](const auto& a, int64_t i) {
          const std::string_view v = a.GetView(i);
          return static_cast<int64_t>(v.size()) + v[0];
        });
      },
      [&] {
        return cellRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
          const char* bytes = nullptr;
          const int n = reader.getString(row, &bytes);
          return n ? n + bytes[0] : 0;
        });
      },
#ifndef COLVANE_BENCH_CELLS_ONLY
      [&] {
        return spanRead(table, [](const colvane::CellSpan& s, int64_t k) {
          const std::string_view v = s.textAt(k);
          return static_cast<int64_t>(v.size()) + v[0];
        });
      }
#else
      nullptr
#endif
  );
}

// A calendar column; second(a, i) is the second its cell i lies in.
template <class Builder, class ArrayT, class Make, class Second>
void benchCalendar(const char* type, std::shared_ptr<arrow::DataType> arrow_type, Make value, Second second) {
  const auto table = makeTable<Builder>(arrow_type, value);
  compareReads(
      type,
      [&] {
        return rawRead<ArrayT>(*table, [&](const auto& a, int64_t i) { return rawCalendarFields(second(a, i)); });
      },
      [&] {
        return cellRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
          double seconds = 0;
          colvane::DateRecord* r = nullptr;
          return reader.getTimestamp(row, &seconds, &r) ? useRecord(seconds, *r) : 0;
        });
      },
#ifndef COLVANE_BENCH_CELLS_ONLY
      [&] {
        return spanRead(table, [](const colvane::CellSpan& s, int64_t k) -> int64_t {
          double seconds = 0;
          colvane::DateRecord r;
          return s.timestampAt(k, &seconds, &r) ? useRecord(seconds, r) : 0;
        });
      }
#else
      nullptr
#endif
  );
}

void benchDecimal() {
  const auto type = arrow::decimal128(18, 2);
  const auto table =
      makeTable<arrow::Decimal128Builder>(type, [](int64_t r) { return arrow::Decimal128(r * 12345 - 7); });
  compareReads(
      "decimal128",
      [&] {
        return rawRead<arrow::Decimal128Array>(*table, [](const auto& a, int64_t i) {
          return static_cast<int64_t>(arrow::Decimal128(a.GetValue(i)).ToDouble(2));
        });
      },
      [&] {
        return cellRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
          double v = 0;
          return reader.getDouble(row, &v) ? static_cast<int64_t>(v) : 0;
        });
      },
      nullptr);  // decimal128 has no spans
}

void benchReading() {
  std::printf("Reading %lld rows in chunks of %lld (every 97th null); medians of %d rounds\n",
              static_cast<long long>(kRows), static_cast<long long>(kChunk), kRounds);
  std::vector<double> floor;
  for (int round = 0; round < kRounds; ++round) {
    floor.push_back(secondsOf([] {
      auto reader = callOnly();
      int64_t sum = 0, v = 0;
      for (int64_t row = 0; row < kRows; ++row)
        if (reader->getInt(row, &v)) sum += v;
      return sum;
    }));
  }
  std::printf("%-30s %6.2f ns/row\n", "floor: a virtual getter call", median(floor) * 1e9 / kRows);

  benchNumber<arrow::Int8Type>("int8", arrow::int8());
  benchNumber<arrow::Int16Type>("int16", arrow::int16());
  benchNumber<arrow::Int32Type>("int32", arrow::int32());
  benchNumber<arrow::Int64Type>("int64", arrow::int64());
  benchNumber<arrow::UInt8Type>("uint8", arrow::uint8());
  benchNumber<arrow::UInt16Type>("uint16", arrow::uint16());
  benchNumber<arrow::UInt32Type>("uint32", arrow::uint32());
  benchNumber<arrow::UInt64Type>("uint64", arrow::uint64());
  benchNumber<arrow::FloatType>("float32", arrow::float32());
  benchNumber<arrow::DoubleType>("float64", arrow::float64());
  benchBool();
  benchText<arrow::StringBuilder, arrow::StringArray>("utf8", arrow::utf8());
  benchText<arrow::LargeStringBuilder, arrow::LargeStringArray>("large_utf8", arrow::large_utf8());
  // Moments about an hour and a half apart, before and after 1970, so that the
  // calendar fields change from row to row and fractions of a second before
  // 1970 take the floor.
  benchCalendar<arrow::TimestampBuilder, arrow::TimestampArray>(
      "timestamp", arrow::timestamp(arrow::TimeUnit::MILLI), [](int64_t r) { return (r - kRows / 2) * 5'432'109; },
      [](const auto& a, int64_t i) { return secondOfMillis(a.Value(i)); });
  benchCalendar<arrow::Date32Builder, arrow::Date32Array>(
      "date32", arrow::date32(), [](int64_t r) { return static_cast<int32_t>(r * 7 % 200'000 - 100'000); },
      [](const auto& a, int64_t i) { return int64_t{a.Value(i)} * 86400; });
  benchCalendar<arrow::Date64Builder, arrow::Date64Array>(
      "date64", arrow::date64(), [](int64_t r) { return (r * 7 % 200'000 - 100'000) * 86'400'000; },
      [](const auto& a, int64_t i) { return secondOfMillis(a.Value(i)); });
  benchDecimal();
}

// The same rows appended to a raw builder (reserved as the writers reserve) and
// through a writer of an ArrowTable; both end with the finished array.
template <class Builder, class RawAppend, class WriterAppend>
void benchWriting(const char* what, colvane::ColumnTypeCode code, std::shared_ptr<arrow::DataType> type,
                  RawAppend rawAppend, WriterAppend writerAppend) {
  std::vector<Side> sides = {
      {"raw",
       [&] {
         Builder builder(type, arrow::default_memory_pool());
         (void)builder.Reserve(131072);
         for (int64_t row = 0; row < kRows; ++row) (void)rawAppend(builder, row);
         return builder.Finish().ValueOrDie()->length();
       }},
      {"colvane", [&] {
         colvane::ArrowTable t;
         auto writer = t.addColumn({0, 0, code, "c"}, colvane::DefaultValue{});
         int64_t ok = 0;
         for (int row = 0; row < kRows; ++row) ok += writerAppend(*writer, row);
         t.finish(static_cast<int>(kRows));
         return ok + t.getTable()->num_rows();
       }}};
  timeRounds(sides);
  std::printf("%-40s colvane %7.2f ns/row   raw %7.2f ns/row   ratio %.2f\n", what, nsPerRow(sides[1]),
              nsPerRow(sides[0]), median(sides[1].ratios));
}

colvane::DateRecord recordOfRow(int64_t row) {
  colvane::DateRecord r;
  r.tm_year = 2000 + static_cast<int32_t>(row % 50);
  r.tm_mon = 1 + static_cast<int32_t>(row % 12);
  r.tm_mday = 1 + static_cast<int32_t>(row % 28);
  r.tm_hour = static_cast<int32_t>(row % 24);
  r.tm_min = static_cast<int32_t>(row % 60);
  r.tm_sec = static_cast<int32_t>(row / 60 % 60);
  return r;
}

void benchWritingAll() {
  std::printf("Writing %lld values, one row each\n", static_cast<long long>(kRows));
  benchWriting<arrow::Int32Builder>(
      "int32     appendInt", 2, arrow::int32(),
      [](arrow::Int32Builder& b, int64_t row) { return b.Append(static_cast<int32_t>(row)); },
      [](colvane::WritableColumn& w, int row) { return w.appendInt(row, row); });
  benchWriting<arrow::DoubleBuilder>(
      "float64   appendDouble", 1, arrow::float64(),
      [](arrow::DoubleBuilder& b, int64_t row) { return b.Append(row * 0.5); },
      [](colvane::WritableColumn& w, int row) { return w.appendDouble(row, row * 0.5); });
  std::vector<std::string> texts;
  for (int k = 0; k < 1000; ++k) texts.push_back("value " + std::to_string(k * 7919));
  benchWriting<arrow::StringBuilder>(
      "utf8      appendString", 4, arrow::utf8(),
      [&](arrow::StringBuilder& b, int64_t row) { return b.Append(texts[row % 1000]); },
      [&](colvane::WritableColumn& w, int row) { return w.appendString(row, texts[row % 1000]); });
  // The raw side converts the record with the same C library call.
  benchWriting<arrow::TimestampBuilder>(
      "timestamp appendTimestamp (raw: timegm)", 5, arrow::timestamp(arrow::TimeUnit::MILLI),
      [](arrow::TimestampBuilder& b, int64_t row) {
        const colvane::DateRecord r = recordOfRow(row);
        std::tm tm{};
        tm.tm_sec = r.tm_sec, tm.tm_min = r.tm_min, tm.tm_hour = r.tm_hour;
        tm.tm_mday = r.tm_mday, tm.tm_mon = r.tm_mon - 1, tm.tm_year = r.tm_year - 1900;
        return b.Append(static_cast<int64_t>(timegm(&tm)) * 1000);
      },
      [](colvane::WritableColumn& w, int row) {
        const colvane::DateRecord r = recordOfRow(row);
        return w.appendTimestamp(row, &r);
      });
}

}  // namespace

int main() {
  benchReading();
  benchWritingAll();
  // What the table road reads its cells through, so that the figure that
  // counts for it can be told.
  std::printf("The table road reads integers, floating numbers, booleans and texts through spans, "
              "timestamps and dates through the per-cell getter\n");
  for (const std::string& line : g_ratio_lines) std::printf("%s\n", line.c_str());
  return 0;
}
