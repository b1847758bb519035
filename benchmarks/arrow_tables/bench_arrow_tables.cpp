// Row-by-row reading through the readers against raw Value(i), and appending
// through the writers against a raw builder. Each figure is the best of a few
// runs; the ratio is colvane time / raw time.
#include <arrow/api.h>
#include <arrow/vendored/datetime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "colvane/arrow_table.h"

namespace {

constexpr int64_t kRows = 10'000'000;
constexpr int64_t kChunk = 100'000;
constexpr int kRuns = 7;

// Defeats dead-code elimination of the loops' results.
volatile int64_t g_sink;

double secondsOf(const std::function<int64_t()>& work) {
  const auto start = std::chrono::steady_clock::now();
  g_sink = work();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

double bestSeconds(const std::function<int64_t()>& work) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) best = std::min(best, secondsOf(work));
  return best;
}

// The two sides alternate run by run, so that a noisy moment of the machine
// does not fall on one side only; each keeps its best run.
void compare(const char* what, const std::function<int64_t()>& colvane, const std::function<int64_t()>& raw) {
  double best_colvane = 1e300, best_raw = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    best_raw = std::min(best_raw, secondsOf(raw));
    best_colvane = std::min(best_colvane, secondsOf(colvane));
  }
  std::printf("%-40s colvane %7.2f ns/row   raw %7.2f ns/row   ratio %.2f\n", what,
              best_colvane * 1e9 / kRows, best_raw * 1e9 / kRows, best_colvane / best_raw);
}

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

// Every row through a reader, called as a caller holding the base pointer calls
// it; use(reader, row) answers what the row adds to the sum.
template <class Use>
int64_t readerRead(const std::shared_ptr<arrow::Table>& table, Use use) {
  const std::shared_ptr<colvane::ReadableColumn> reader = readerOf(table);
  int64_t sum = 0;
  for (int64_t row = 0; row < kRows; ++row) sum += use(*reader, row);
  return sum;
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

// What a reader's caller does with a calendar answer: uses every field.
int64_t useFields(int64_t seconds, int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                  int64_t second, int64_t wday, int64_t yday) {
  return seconds + year + month + day + hour + minute + second + wday + yday;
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

// The readers answer through a virtual call per row, as the bridge calls them;
// this is the cost of that call alone, a floor under every reading figure.
class CallOnly final : public colvane::ReadableColumn {
 public:
  int getInt(int64_t row, int64_t* out) override {
    *out = row;
    return 1;
  }
};

[[gnu::noinline]] std::shared_ptr<colvane::ReadableColumn> callOnly() { return std::make_shared<CallOnly>(); }

void benchReading() {
  std::printf("Reading %lld rows in chunks of %lld, row by row\n", static_cast<long long>(kRows),
              static_cast<long long>(kChunk));
  const double floor = bestSeconds([] {
    auto reader = callOnly();
    int64_t sum = 0, v = 0;
    for (int64_t row = 0; row < kRows; ++row)
      if (reader->getInt(row, &v)) sum += v;
    return sum;
  });
  std::printf("%-40s %7.2f ns/row\n", "floor: a virtual getter call", floor * 1e9 / kRows);
  {
    auto table = makeTable<arrow::Int64Builder>(arrow::int64(), [](int64_t r) { return r * 3; });
    compare(
        "int64     getInt",
        [&] {
          return readerRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
            int64_t v = 0;
            return reader.getInt(row, &v) ? v : 0;
          });
        },
        [&] { return rawRead<arrow::Int64Array>(*table, [](const auto& a, int64_t i) { return a.Value(i); }); });
  }
  {
    auto table = makeTable<arrow::DoubleBuilder>(arrow::float64(), [](int64_t r) { return r * 0.5; });
    compare(
        "float64   getDouble",
        [&] {
          return readerRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
            double v = 0;
            return reader.getDouble(row, &v) ? static_cast<int64_t>(v) : 0;
          });
        },
        [&] {
          return rawRead<arrow::DoubleArray>(
              *table, [](const auto& a, int64_t i) { return static_cast<int64_t>(a.Value(i)); });
        });
  }
  {
    std::vector<std::string> texts;
    for (int k = 0; k < 1000; ++k) texts.push_back("value " + std::to_string(k * 7919));
    auto table = makeTable<arrow::StringBuilder>(arrow::utf8(), [&](int64_t r) { return texts[r % 1000]; });
    compare(
        "utf8      getString",
        [&] {
          return readerRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
            const char* bytes = nullptr;
            const int n = reader.getString(row, &bytes);
            return n ? n + bytes[0] : 0;
          });
        },
        [&] {
          return rawRead<arrow::StringArray>(*table, [](const auto& a, int64_t i) {
            const std::string_view v = a.GetView(i);
            return static_cast<int64_t>(v.size()) + v[0];
          });
        });
  }
  {
    auto type = arrow::timestamp(arrow::TimeUnit::MILLI);
    // About an hour and a half apart, so the calendar fields change from row to row.
    auto table = makeTable<arrow::TimestampBuilder>(type, [](int64_t r) { return r * 5'432'109; });
    compare(
        "timestamp getTimestamp",
        [&] {
          return readerRead(table, [](colvane::ReadableColumn& reader, int64_t row) -> int64_t {
            double seconds = 0;
            colvane::DateRecord* r = nullptr;
            if (!reader.getTimestamp(row, &seconds, &r)) return 0;
            return useFields(static_cast<int64_t>(seconds), r->tm_year, r->tm_mon, r->tm_mday, r->tm_hour,
                             r->tm_min, r->tm_sec, r->tm_wday, r->tm_yday);
          });
        },
        [&] {
          return rawRead<arrow::TimestampArray>(
              *table, [](const auto& a, int64_t i) { return rawCalendarFields(a.Value(i) / 1000); });
        });
  }
}

// The same rows appended to a raw builder (reserved as the writers reserve) and
// through a writer of an ArrowTable; both end with the finished array.
template <class Builder, class RawAppend, class WriterAppend>
void benchWriting(const char* what, colvane::ColumnTypeCode code, std::shared_ptr<arrow::DataType> type,
                  RawAppend rawAppend, WriterAppend writerAppend) {
  compare(
      what,
      [&] {
        colvane::ArrowTable t;
        auto writer = t.addColumn({0, 0, code, "c"}, colvane::DefaultValue{});
        int64_t ok = 0;
        for (int row = 0; row < kRows; ++row) ok += writerAppend(*writer, row);
        t.finish(static_cast<int>(kRows));
        return ok + t.getTable()->num_rows();
      },
      [&] {
        Builder builder(type, arrow::default_memory_pool());
        (void)builder.Reserve(131072);
        for (int64_t row = 0; row < kRows; ++row) (void)rawAppend(builder, row);
        return builder.Finish().ValueOrDie()->length();
      });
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
  return 0;
}
