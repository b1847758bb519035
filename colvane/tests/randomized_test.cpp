// Random tables over every readable type, read through the readers and compared
// cell by cell with what Arrow itself answers, and through their spans with what
// the getters answer; random columns written through the writers and compared
// with what an Arrow builder makes of the same rows.
// The seed is named in every failure; COLVANE_TEST_SEED repeats a run.
#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/decimal.h>
#include <arrow/vendored/datetime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "colvane/arrow_table.h"
#include "test_tables.h"
#include "velmo_test_support/run_seed.h"

namespace colvane {
namespace {

using testing::reading;
using Rng = std::mt19937_64;

// The environment variable that fixes the seed, so a failing run can be repeated.
constexpr const char* kSeedVariable = "COLVANE_TEST_SEED";
// The seed comes from the shared test support library, keyed by the variable.
uint64_t runSeed() { return velmo_test::runSeed(kSeedVariable); }
std::string seedTrace(uint64_t seed) { return velmo_test::seedTrace(kSeedVariable, seed); }

// Rounds per test; a round of writers costs more (each reserves its full room).
constexpr int kReadRounds = 120;
// 120 read rounds against 60 write rounds.
constexpr int kWriteRounds = 60;

// True with probability p, for p between 0 and 1.
bool chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

// Both bounds are included, as with std::uniform_int_distribution.
int64_t between(Rng& rng, int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(rng); }

// ---------------------------------------------------------------------------
// Random cell values

template <class T>
T randomInteger(Rng& rng) {
  // The draw is the minimum one time in eight, the maximum one in eight, a small value from -3 to
  // 3 two in eight. Otherwise it is a raw 64-bit draw narrowed to T.
  switch (rng() % 8) {
    case 0: return std::numeric_limits<T>::min();
    case 1: return std::numeric_limits<T>::max();
    case 2:
    case 3: return static_cast<T>(between(rng, -3, 3));
    default: return static_cast<T>(rng());
  }
}

double randomReal(Rng& rng) {
  // NaNs of both signs, both infinities, both zeros, the smallest subnormal and the largest finite
  // value.
  static const double special[] = {std::nan(""), -std::nan(""), INFINITY, -INFINITY, -0.0, 0.0,
                                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
  switch (rng() % 8) {
    case 0: return special[rng() % std::size(special)];
    case 1:
    // Any 64-bit pattern, so NaN payloads and subnormals turn up as well as ordinary values.
    case 2: return std::bit_cast<double>(rng());
    default: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  }
}

// Any bytes: the readers hand out what the buffer holds.
std::string randomText(Rng& rng) {
  // One text in five is empty; otherwise the length is between 1 and 16 bytes.
  std::string text(chance(rng, 0.2) ? 0 : between(rng, 1, 16), '\0');
  for (char& c : text) c = static_cast<char>(rng());  // any byte, NUL included
  return text;
}

// Valid UTF-8, as the writers' callers hand it: code points of one to four bytes, NUL included.
std::string randomUtf8(Rng& rng) {
  std::string text;
  const int64_t n = chance(rng, 0.2) ? 0 : between(rng, 1, 8);
  for (int64_t k = 0; k < n; ++k) {
    static const std::pair<char32_t, char32_t> ranges[] = {
        {0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0x10000, 0x10FFFF}};
    const auto [low, high] = ranges[rng() % std::size(ranges)];
    const auto c = static_cast<char32_t>(between(rng, low, high));
    // The encoding follows UTF-8 by the code point's size. For example, 0x7FF takes two bytes:
    // 0xC0 | 0x1F and 0x80 | 0x3F, giving 0xDF 0xBF.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return text;
}

// Seconds per day; calendar cells convert through it.
constexpr int64_t kSecondsPerDay = 86400;
// Arrow's calendar code holds years within a short; this many days stay well inside.
constexpr int64_t kCalendarDays = 11'000'000;

// Instants in the given unit: mostly within Arrow's calendar, some near 1970
// (where a fraction of a second before 1970 shows), some anywhere in int64.
int64_t randomInstant(Rng& rng, int64_t per_second) {
  // The reach is the calendar's span, capped so it still fits int64 in the unit. For seconds that
  // is 11,000,000 × 86400 ≈ 9.5e11. For nanoseconds the cap INT64_MAX / 1e9 is smaller, so the
  // reach is about 9.2e18, about 292 years.
  const int64_t reach = std::min<int64_t>(kCalendarDays * kSecondsPerDay, INT64_MAX / per_second) * per_second;
  // One draw in ten is any int64, two in ten fall within three days of 1970, and the rest fall
  // within the reach.
  switch (rng() % 10) {
    case 0: return static_cast<int64_t>(rng());
    case 1:
    case 2: return between(rng, -3 * kSecondsPerDay * per_second, 3 * kSecondsPerDay * per_second);
    default: return between(rng, -reach, reach);
  }
}

arrow::Decimal128 randomDecimal(Rng& rng) {
  // Seven in ten decimals fit in int64.
  if (chance(rng, 0.7)) return arrow::Decimal128(randomInteger<int64_t>(rng));
  // Beyond int64 as well, within 38 digits.
  return arrow::Decimal128(static_cast<int64_t>(rng()) >> 2, rng());
}

template <class Builder, class Append>
std::shared_ptr<arrow::Array> build(const std::shared_ptr<arrow::DataType>& type, int64_t n, Append append) {
  // Builds n values with the given append, counting any failed append as a test failure, and
  // finishes the array.
  Builder builder(type, arrow::default_memory_pool());
  for (int64_t i = 0; i < n; ++i) EXPECT_TRUE(append(builder).ok());
  return builder.Finish().ValueOrDie();
}

template <class ArrowType>
std::shared_ptr<arrow::Array> buildIntegers(const std::shared_ptr<arrow::DataType>& type, int64_t n, Rng& rng) {
  using T = typename ArrowType::c_type;
  return build<arrow::NumericBuilder<ArrowType>>(type, n, [&](auto& b) { return b.Append(randomInteger<T>(rng)); });
}

// n valid values of the type.
std::shared_ptr<arrow::Array> randomValues(const std::shared_ptr<arrow::DataType>& type, int64_t n, Rng& rng) {
  switch (type->id()) {
    case arrow::Type::INT8: return buildIntegers<arrow::Int8Type>(type, n, rng);
    case arrow::Type::INT16: return buildIntegers<arrow::Int16Type>(type, n, rng);
    case arrow::Type::INT32: return buildIntegers<arrow::Int32Type>(type, n, rng);
    case arrow::Type::INT64: return buildIntegers<arrow::Int64Type>(type, n, rng);
    case arrow::Type::UINT8: return buildIntegers<arrow::UInt8Type>(type, n, rng);
    case arrow::Type::UINT16: return buildIntegers<arrow::UInt16Type>(type, n, rng);
    case arrow::Type::UINT32: return buildIntegers<arrow::UInt32Type>(type, n, rng);
    case arrow::Type::UINT64: return buildIntegers<arrow::UInt64Type>(type, n, rng);
    case arrow::Type::DOUBLE:
      return build<arrow::DoubleBuilder>(type, n, [&](auto& b) { return b.Append(randomReal(rng)); });
    case arrow::Type::FLOAT:
      return build<arrow::FloatBuilder>(type, n,
                                        [&](auto& b) { return b.Append(static_cast<float>(randomReal(rng))); });
    case arrow::Type::BOOL:
      return build<arrow::BooleanBuilder>(type, n, [&](auto& b) { return b.Append((rng() & 1) != 0); });
    case arrow::Type::STRING:
      return build<arrow::StringBuilder>(type, n, [&](auto& b) { return b.Append(randomText(rng)); });
    case arrow::Type::LARGE_STRING:
      return build<arrow::LargeStringBuilder>(type, n, [&](auto& b) { return b.Append(randomText(rng)); });
    case arrow::Type::TIMESTAMP: {
      // The unit's per-second factor, so the instants stay within the same reach in every unit.
      const int64_t per_second = TimeUnitFactors[static_cast<const arrow::TimestampType&>(*type).unit()];
      return build<arrow::TimestampBuilder>(type, n,
                                            [&](auto& b) { return b.Append(randomInstant(rng, per_second)); });
    }
    case arrow::Type::DATE32:
      return build<arrow::Date32Builder>(type, n, [&](auto& b) {
        // One day count in ten is any int32, most of them beyond the calendar's reach; the rest
        // stay within ±kCalendarDays.
        return b.Append(chance(rng, 0.1) ? randomInteger<int32_t>(rng) : between(rng, -kCalendarDays, kCalendarDays));
      });
    case arrow::Type::DATE64:
      return build<arrow::Date64Builder>(type, n, [&](auto& b) { return b.Append(randomInstant(rng, 1000)); });
    case arrow::Type::DECIMAL128:
      return build<arrow::Decimal128Builder>(type, n, [&](auto& b) { return b.Append(randomDecimal(rng)); });
    // A null array has no value buffers, so only the length is needed.
    case arrow::Type::NA: return std::make_shared<arrow::NullArray>(n);
    default: ADD_FAILURE() << "no values for " << type->ToString(); return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Random chunkings

enum class Validity { kNoBitmap, kBitmapAllValid, kSomeNull, kAllNullBitmap, kAllNullNoBitmap };
// Names for the trace, in the order of the Validity values.
const char* const kValidityName[] = {"no-bitmap", "bitmap", "some-null", "all-null", "all-null-no-bitmap"};

// One chunk of the given length: a slice at an odd offset or not, with or
// without a validity bitmap, with some, no or only nulls.
std::shared_ptr<arrow::Array> randomChunk(const std::shared_ptr<arrow::DataType>& type, int64_t length, Rng& rng,
                                          std::string* trace) {
  // Four chunks in ten start at an odd offset from 1 to 15. Values are made for offset plus
  // length, and the chunk is sliced afterwards.
  const int64_t offset = chance(rng, 0.4) ? 2 * between(rng, 0, 7) + 1 : 0;
  const int64_t total = offset + length;
  // Each of the five validity forms is equally likely.
  const auto validity = static_cast<Validity>(rng() % 5);
  // The data is copied so its bitmap and null count can be replaced without touching the array the
  // builder made.
  std::shared_ptr<arrow::ArrayData> data = randomValues(type, total, rng)->data()->Copy();
  // Null arrays carry no bitmap, so they are left as built.
  if (type->id() != arrow::Type::NA) {
    std::shared_ptr<arrow::Buffer> bitmap;
    int64_t nulls = 0;
    if (validity == Validity::kBitmapAllValid || validity == Validity::kSomeNull ||
        validity == Validity::kAllNullBitmap) {
      bitmap = arrow::AllocateEmptyBitmap(total).ValueOrDie();
      // For some-null a new null rate is drawn per chunk; all-null-bitmap uses 1 and all-valid
      // uses 0.
      const double p_null = validity == Validity::kSomeNull ? std::uniform_real_distribution<double>(0, 1)(rng)
                            : validity == Validity::kAllNullBitmap ? 1.0
                                                                   : 0.0;
      for (int64_t i = 0; i < total; ++i) {
        if (chance(rng, p_null)) {
          ++nulls;
        } else {
          // A set bit marks a valid cell; the bitmap starts with all bits clear.
          arrow::bit_util::SetBit(bitmap->mutable_data(), i);
        }
      }
    } else if (validity == Validity::kAllNullNoBitmap) {
      nulls = total;  // Arrow's own rule: without a bitmap, all cells are null when the null count says so
    }
    // For kNoBitmap the buffer becomes empty and the null count 0, so every cell is valid.
    data->buffers[0] = bitmap;
    data->null_count = nulls;
  }
  std::shared_ptr<arrow::Array> chunk = arrow::MakeArray(data);
  // A chunk at offset 0 is still sliced half the time, so sliced arrays at offset 0 are covered
  // too.
  if (offset != 0 || chance(rng, 0.5)) chunk = chunk->Slice(offset, length);
  *trace += " " + std::to_string(length) + "@" + std::to_string(offset) + "/" +
            kValidityName[static_cast<int>(validity)];
  return chunk;
}

// rows rows in random chunks, empty ones among them.
std::shared_ptr<arrow::ChunkedArray> randomColumn(const std::shared_ptr<arrow::DataType>& type, int64_t rows,
                                                  Rng& rng, std::string* trace) {
  arrow::ArrayVector chunks;
  int64_t left = rows;
  // Chunks continue while rows remain. Past that, an extra empty chunk comes with chance 0.3 if
  // there are none yet, or 0.1 after. A zero-row column may thus have no chunks or only empty
  // ones.
  while (left > 0 || (chunks.empty() ? chance(rng, 0.3) : chance(rng, 0.1))) {
    // One chunk in five is empty even while rows remain, and once left is 0 every further chunk is
    // empty.
    const int64_t length = chance(rng, 0.2) ? 0 : std::min(left, between(rng, 1, 48));
    chunks.push_back(randomChunk(type, length, rng, trace));
    left -= length;
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
}

// ---------------------------------------------------------------------------
// What the readers must answer

// The five getters of a reader, and the five appends of a writer, in slot order.
enum Slot { kTimestampSlot, kStringSlot, kDoubleSlot, kBoolSlot, kIntSlot, kSlots };
// Getter names, used only in failure messages.
const char* const kGetterName[kSlots] = {"getTimestamp", "getString", "getDouble", "getBool", "getInt"};
// The exact texts the base getters set when they refuse.
const char* const kRefusal[kSlots] = {"Column is not an timestamp column", "Column is not an string column",
                                      "Column is not an double column", "Column is not a bool column",
                                      "Column is not an integer column"};

// Which getter a reader of the type answers. Decimals answer both the real and the integer getter,
// the null type answers none, and any type not listed is one of the eight integer types.
bool answers(arrow::Type::type id, Slot g) {
  switch (id) {
    case arrow::Type::DOUBLE:
    case arrow::Type::FLOAT: return g == kDoubleSlot;
    case arrow::Type::DECIMAL128: return g == kDoubleSlot || g == kIntSlot;
    case arrow::Type::BOOL: return g == kBoolSlot;
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING: return g == kStringSlot;
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64: return g == kTimestampSlot;
    case arrow::Type::NA: return false;
    default: return g == kIntSlot;  // the eight integer types
  }
}

// Division rounded toward negative infinity: floorDiv(-1, 86400) is -1, where -1 / 86400 is 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Readers refuse instants more than two billion years (five million 400-year cycles) from 1970.
constexpr int64_t kRecordReach = int64_t{5'000'000} * 146097 * kSecondsPerDay;

// The calendar fields of an instant, from Arrow's calendar code where its years
// reach, else from the C library's UTC conversion, which must give the instant
// back and find every field already in range.
template <class Where>
void expectCalendar(int64_t seconds, const DateRecord& r, Where where) {
  EXPECT_EQ(r.tm_isdst, 0) << where();
  // Flooring keeps the time of day rem in [0, 86399] for instants before 1970 as well.
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  // Within about 30,000 years of 1970 the expected fields come from Arrow's vendored calendar
  // code.
  if (std::abs(days) <= kCalendarDays) {
    namespace date = arrow_vendored::date;
    const date::sys_days day{date::days{days}};
    const date::year_month_day ymd{day};
    const int64_t rem = seconds - days * kSecondsPerDay;
    EXPECT_EQ(r.tm_year, static_cast<int>(ymd.year())) << where();
    EXPECT_EQ(r.tm_mon, static_cast<int>(static_cast<unsigned>(ymd.month()))) << where();
    EXPECT_EQ(r.tm_mday, static_cast<int>(static_cast<unsigned>(ymd.day()))) << where();
    EXPECT_EQ(r.tm_hour, rem / 3600) << where();
    EXPECT_EQ(r.tm_min, rem % 3600 / 60) << where();
    EXPECT_EQ(r.tm_sec, rem % 60) << where();
    // c_encoding counts Sunday as 0, as tm_wday does.
    EXPECT_EQ(r.tm_wday, static_cast<int>(date::weekday{day}.c_encoding())) << where();
    // The day of the year is the day count since 1 January of the cell's year.
    EXPECT_EQ(r.tm_yday, (day - date::sys_days{ymd.year() / date::January / 1}).count()) << where();
    return;
  }
  // Beyond that reach the reader's fields are put into a std::tm, with the month shifted to start
  // at 0 and the year counted from 1900.
  std::tm tm{};
  tm.tm_sec = r.tm_sec;
  tm.tm_min = r.tm_min;
  tm.tm_hour = r.tm_hour;
  tm.tm_mday = r.tm_mday;
  tm.tm_mon = r.tm_mon - 1;
  tm.tm_year = r.tm_year - 1900;
  // timegm normalises its argument in place, so it works on a copy and the untouched tm stays for
  // comparison.
  std::tm normalised = tm;
  EXPECT_EQ(static_cast<int64_t>(timegm(&normalised)), seconds) << where();
  // If normalising changed no field, every field was already in range, and the instant matches.
  EXPECT_EQ(std::tie(normalised.tm_sec, normalised.tm_min, normalised.tm_hour, normalised.tm_mday,
                     normalised.tm_mon, normalised.tm_year),
            std::tie(tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year)) << where();
  EXPECT_EQ(r.tm_wday, normalised.tm_wday) << where();
  EXPECT_EQ(r.tm_yday, normalised.tm_yday) << where();
}

// Seconds since 1970 of a valid calendar cell: the second the moment lies in.
int64_t secondsOf(const arrow::Array& chunk, int64_t i) {
  // The second the cell's moment lies in, floored, so -1 millisecond belongs to second -1, not 0.
  switch (chunk.type_id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& a = static_cast<const arrow::TimestampArray&>(chunk);
      return floorDiv(a.Value(i), TimeUnitFactors[static_cast<const arrow::TimestampType&>(*a.type()).unit()]);
    }
    case arrow::Type::DATE32: return int64_t{static_cast<const arrow::Date32Array&>(chunk).Value(i)} * kSecondsPerDay;
    default: return floorDiv(static_cast<const arrow::Date64Array&>(chunk).Value(i), 1000);
  }
}

std::optional<double> realOf(const arrow::Array& chunk, int64_t i) {
  switch (chunk.type_id()) {
    case arrow::Type::DOUBLE: return static_cast<const arrow::DoubleArray&>(chunk).Value(i);
    case arrow::Type::FLOAT: return static_cast<const arrow::FloatArray&>(chunk).Value(i);
    default: {
      const auto& a = static_cast<const arrow::Decimal128Array&>(chunk);
      // Decimals are turned into doubles with the column's scale, the same conversion the reader
      // performs.
      return arrow::Decimal128(a.GetValue(i)).ToDouble(static_cast<const arrow::Decimal128Type&>(*a.type()).scale());
    }
  }
}

template <class ArrayT>
int64_t integerAt(const arrow::Array& chunk, int64_t i) {
  return static_cast<int64_t>(static_cast<const ArrayT&>(chunk).Value(i));
}

// The integer of a valid cell; none, with Arrow's text, for a decimal beyond int64.
std::optional<int64_t> integerOf(const arrow::Array& chunk, int64_t i, std::string* refusal) {
  switch (chunk.type_id()) {
    case arrow::Type::INT8: return integerAt<arrow::Int8Array>(chunk, i);
    case arrow::Type::INT16: return integerAt<arrow::Int16Array>(chunk, i);
    case arrow::Type::INT32: return integerAt<arrow::Int32Array>(chunk, i);
    case arrow::Type::INT64: return integerAt<arrow::Int64Array>(chunk, i);
    case arrow::Type::UINT8: return integerAt<arrow::UInt8Array>(chunk, i);
    case arrow::Type::UINT16: return integerAt<arrow::UInt16Array>(chunk, i);
    case arrow::Type::UINT32: return integerAt<arrow::UInt32Array>(chunk, i);
    case arrow::Type::UINT64: return integerAt<arrow::UInt64Array>(chunk, i);  // the 64 bits as int64
    default: {
      const arrow::Decimal128 d(static_cast<const arrow::Decimal128Array&>(chunk).GetValue(i));
      const auto low = static_cast<int64_t>(d.low_bits());
      // A decimal fits int64 exactly when its high word is the sign extension of its low word. For
      // -5 the high word is -1 and the low word is -5.
      if (d.high_bits() == (low < 0 ? -1 : 0)) return low;
      *refusal = d.ToInteger<int64_t>().status().message();
      return std::nullopt;
    }
  }
}

std::string_view textOf(const arrow::Array& chunk, int64_t i) {
  if (chunk.type_id() == arrow::Type::STRING) return static_cast<const arrow::StringArray&>(chunk).GetView(i);
  return static_cast<const arrow::LargeStringArray&>(chunk).GetView(i);
}

// Compares bit patterns, so NaN payloads must match and -0.0 differs from 0.0, where == would call
// any NaN unequal and the two zeros equal.
bool sameReal(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// The reader's forward-only position, as the rows read so far leave it.
class CursorModel {
 public:
  // Records each non-empty chunk with its first row and its end row in the column. With no rows at
  // all the model starts past the end.
  explicit CursorModel(const arrow::ChunkedArray& column) {
    int64_t start = 0;
    for (const auto& chunk : column.chunks()) {
      if (chunk->length() > 0) spans.push_back({start, start + chunk->length(), chunk.get()});
      start += chunk->length();
    }
    past_end = spans.empty();
  }

  // kNothing means past the end (the text is unchanged), kBefore means a row before the current
  // chunk (the order refusal), and kCell means a cell was found.
  enum Where { kNothing, kBefore, kCell };

  // Where an answering getter finds row; moves the position as the reader does.
  Where locate(int64_t row, const arrow::Array** chunk, int64_t* i) {
    // Once past the end, every row answers kNothing, even rows that were read before.
    if (past_end) return kNothing;
    // The position only moves forward. With chunks [0,3) and [3,5), reading row 4 moves to the
    // second chunk, after which row 2 is kBefore and row 3 is still a cell.
    if (row < spans[current].start) return kBefore;
    // Rows in empty chunks never occur, because those chunks were dropped when the spans were
    // built.
    while (row >= spans[current].end) {
      if (++current == spans.size()) {
        past_end = true;
        return kNothing;
      }
    }
    *chunk = spans[current].chunk;
    *i = row - spans[current].start;
    return kCell;
  }

  // The first row of the current chunk, or 0 once past the end, used to pick rows back inside the
  // chunk.
  int64_t currentStart() const { return past_end ? 0 : spans[current].start; }

 private:
  struct Span {
    int64_t start, end;
    const arrow::Array* chunk;
  };
  // Non-empty chunks, in column order.
  std::vector<Span> spans;
  // Index of the chunk the reader's position is in.
  size_t current = 0;
  // Set once the position has run past the last chunk, and never cleared.
  bool past_end = false;
};

// One getter on one row, with sentinels in every output: the answer, the
// outputs and the error text must be what Arrow's view of the cell implies.
void expectGetter(ReadableColumn& reader, arrow::Type::type id, Slot g, int64_t row, CursorModel& model,
                  DateRecord*& record_seen) {
  // Named only when a check fails: a trace per call would cost more than the reads.
  const auto where = [&] { return std::string(kGetterName[g]) + " at row " + std::to_string(row); };
  // A getter that succeeds or reads nothing must leave this text as it was.
  const std::string text_before = reader.errorMessage();
  // Sentinel outputs, so any write by a getter that should not write shows up.
  double seconds = -42.5;
  DateRecord* record = nullptr;
  const char* const bytes_sentinel = "sentinel";
  const char* bytes = bytes_sentinel;
  double real = -42.5;
  bool flag = true;
  int64_t integer = -42;
  const auto call = [&] {
    switch (g) {
      case kTimestampSlot: return reader.getTimestamp(row, &seconds, &record);
      case kStringSlot: return reader.getString(row, &bytes);
      case kDoubleSlot: return reader.getDouble(row, &real);
      case kBoolSlot: return reader.getBool(row, &flag);
      default: return reader.getInt(row, &integer);
    }
  };

  // A refusing getter is checked without moving the model, so a refusal that moved the reader
  // would show up as a mismatch on later rows.
  if (!answers(id, g)) {
    EXPECT_EQ(call(), 0) << where();
    EXPECT_EQ(reader.errorMessage(), kRefusal[g]) << where();
    EXPECT_TRUE(seconds == -42.5 && record == nullptr && bytes == bytes_sentinel && real == -42.5 && flag &&
                integer == -42) << where();
    return;
  }

  const arrow::Array* chunk = nullptr;
  int64_t i = 0;
  const CursorModel::Where found = model.locate(row, &chunk, &i);
  std::optional<std::string> text;  // the text the getter must leave; none: the one before
  // A null cell is answered like a missing one: 0 and no output.
  bool valid = found == CursorModel::kCell && chunk->IsValid(i);
  // A row before the current chunk gets the ascending-order text, not the previous one.
  if (found == CursorModel::kBefore) {
    text = "Row " + std::to_string(row) +
           " lies before the reader's current chunk; rows must be read in ascending order";
  }
  const int answer = call();
  // The timestamp getter hands out the reader's one record on every call, including calls that
  // answer 0.
  if (g == kTimestampSlot) {
    // The reader's record is handed out whatever the answer.
    EXPECT_NE(record, nullptr) << where();
    if (record_seen == nullptr) record_seen = record;
    EXPECT_EQ(record, record_seen) << where();
  }

  if (valid) {
    switch (g) {
      case kTimestampSlot: {
        const int64_t s = secondsOf(*chunk, i);
        // Instants beyond kRecordReach are refused with the range text, even in a valid cell.
        if (s > kRecordReach || s < -kRecordReach) {
          valid = false;
          text = "Timestamp is out of the supported range";
          break;
        }
        EXPECT_EQ(answer, 1) << where();
        EXPECT_EQ(seconds, static_cast<double>(s)) << where();
        if (record) expectCalendar(s, *record, where);
        break;
      }
      case kStringSlot: {
        const std::string_view want = textOf(*chunk, i);
        EXPECT_EQ(answer, static_cast<int>(want.size())) << where();
        // The pointer must go into Arrow's buffer, not to a copy.
        EXPECT_EQ(bytes, want.data()) << "not a pointer into the Arrow buffer" << where();
        break;
      }
      case kDoubleSlot:
        EXPECT_EQ(answer, 1) << where();
        EXPECT_TRUE(sameReal(real, *realOf(*chunk, i))) << real << " for " << *realOf(*chunk, i) << where();
        break;
      case kBoolSlot:
        EXPECT_EQ(answer, 1) << where();
        EXPECT_EQ(flag, static_cast<const arrow::BooleanArray&>(*chunk).Value(i)) << where();
        break;
      default: {
        std::string refusal;
        const std::optional<int64_t> want = integerOf(*chunk, i, &refusal);
        // A decimal beyond int64 is refused with Arrow's text.
        if (!want) {
          valid = false;
          text = refusal;
          break;
        }
        EXPECT_EQ(answer, 1) << where();
        EXPECT_EQ(integer, *want) << where();
        break;
      }
    }
  }
  // The record pointer is exempt here; the other outputs must still hold their sentinels.
  if (!valid) {
    EXPECT_EQ(answer, 0) << where();
    EXPECT_TRUE(seconds == -42.5 && bytes == bytes_sentinel && real == -42.5 && flag && integer == -42)
        << "a getter answering 0 wrote an output" << where();
  }
  EXPECT_EQ(reader.errorMessage(), text.value_or(text_before)) << where();
}

// Reads a column of a table through the reader getColumn makes, rows mostly
// ascending with skips, a few steps back, then past the end; every row through
// all five getters in a random order.
void expectReads(ArrowTable& t, int column, const arrow::ChunkedArray& cells, Rng& rng) {
  // A fresh reader, so its position starts at the first chunk.
  const auto reader = t.getColumn(column);
  ASSERT_NE(reader, nullptr);
  const arrow::Type::type id = cells.type()->id();
  CursorModel model(cells);
  DateRecord* record_seen = nullptr;
  // The getters run in a new random order for each row, so no getter is always the one that moves
  // the position.
  Slot order[kSlots] = {kTimestampSlot, kStringSlot, kDoubleSlot, kBoolSlot, kIntSlot};
  const auto readRow = [&](int64_t row) {
    std::shuffle(std::begin(order), std::end(order), rng);
    for (Slot g : order) expectGetter(*reader, id, g, row, model, record_seen);
  };
  const int64_t rows = cells.length();
  // Row -1 lies before the first chunk and must be refused with the order text.
  if (chance(rng, 0.05)) readRow(-1);
  for (int64_t row = 0; row < rows && !::testing::Test::HasFailure();) {
    readRow(row);
    // Any row from the current chunk's start up to this one must still answer.
    if (chance(rng, 0.05)) readRow(between(rng, model.currentStart(), row));  // back inside the chunk
    // Any earlier row, which may lie before the current chunk.
    if (chance(rng, 0.02) && row > 0) readRow(between(rng, 0, row - 1));      // maybe before it
    // Eight steps in ten go to the next row; the rest skip ahead 2 to 12 rows.
    row += chance(rng, 0.8) ? 1 : between(rng, 2, 12);
  }
  // The position is past the end after these, so rows - 1 reads nothing as well, and with no rows
  // it is -1.
  for (int64_t row : {rows, rows + 1, rows + between(rng, 2, 100), rows - 1}) readRow(row);
}

// What the spans of a column of this Arrow type hold, and their divisor.
std::pair<SpanCells, int64_t> spanOf(const arrow::DataType& type) {
  // The divisor is the unit's factor for timestamps and 1000 for date64; decimal, null and any
  // other type get no spans.
  switch (type.id()) {
    case arrow::Type::INT8: return {SpanCells::kInt8, 1};
    case arrow::Type::INT16: return {SpanCells::kInt16, 1};
    case arrow::Type::INT32: return {SpanCells::kInt32, 1};
    case arrow::Type::INT64: return {SpanCells::kInt64, 1};
    case arrow::Type::UINT8: return {SpanCells::kUInt8, 1};
    case arrow::Type::UINT16: return {SpanCells::kUInt16, 1};
    case arrow::Type::UINT32: return {SpanCells::kUInt32, 1};
    case arrow::Type::UINT64: return {SpanCells::kUInt64, 1};
    case arrow::Type::FLOAT: return {SpanCells::kFloat, 1};
    case arrow::Type::DOUBLE: return {SpanCells::kDouble, 1};
    case arrow::Type::BOOL: return {SpanCells::kBool, 1};
    case arrow::Type::STRING: return {SpanCells::kUtf8, 1};
    case arrow::Type::LARGE_STRING: return {SpanCells::kLargeUtf8, 1};
    case arrow::Type::TIMESTAMP:
      return {SpanCells::kTimestamp, TimeUnitFactors[static_cast<const arrow::TimestampType&>(type).unit()]};
    case arrow::Type::DATE32: return {SpanCells::kDate32, 1};
    case arrow::Type::DATE64: return {SpanCells::kDate64, 1000};
    default: return {SpanCells::kNone, 1};
  }
}

// Cell k of a span against what the reader's getter answers for its row (the
// getters themselves are checked against Arrow by expectReads).
void expectSpanCell(ReadableColumn& reader, const CellSpan& span, int64_t k) {
  const int64_t row = span.first_row + k;
  const auto where = [&] { return "span cell " + std::to_string(k) + ", row " + std::to_string(row); };
  // Each cell's validity is compared with Arrow's in the caller; here it decides what the getter
  // must answer.
  const bool valid = span.valid(k);
  switch (span.cells) {
    case SpanCells::kBool: {
      bool flag = false;
      EXPECT_EQ(reader.getBool(row, &flag), valid ? 1 : 0) << where();
      if (valid) {
        EXPECT_EQ(span.boolAt(k), flag) << where();
      }
      return;
    }
    case SpanCells::kFloat:
    case SpanCells::kDouble: {
      double real = 0;
      EXPECT_EQ(reader.getDouble(row, &real), valid ? 1 : 0) << where();
      if (valid) {
        EXPECT_TRUE(sameReal(span.doubleAt(k), real)) << span.doubleAt(k) << " for " << real << where();
      }
      return;
    }
    case SpanCells::kUtf8:
    case SpanCells::kLargeUtf8: {
      const char* bytes = nullptr;
      // bytes starts as nullptr, so for a null cell this only checks that no pointer was written.
      const int length = reader.getString(row, &bytes);
      if (!valid) {
        EXPECT_EQ(length, 0) << where();
        EXPECT_EQ(bytes, nullptr) << where();
        return;
      }
      const std::string_view text = span.textAt(k);
      EXPECT_EQ(static_cast<int64_t>(text.size()), length) << where();
      // The span and the getter must point at the same bytes in the buffer.
      EXPECT_EQ(text.data(), bytes) << where();
      return;
    }
    case SpanCells::kTimestamp:
    case SpanCells::kDate32:
    case SpanCells::kDate64: {
      double seconds = -42.5, span_seconds = -42.5, seconds_only = -42.5;
      DateRecord* record = nullptr;
      DateRecord span_record{};
      // 7 is a mark that neither timestampAt nor the reader may write to tm_isdst.
      span_record.tm_isdst = 7;  // not touched by either
      const int answer = reader.getTimestamp(row, &seconds, &record);
      if (!valid) {
        EXPECT_EQ(answer, 0) << where();
        return;
      }
      // timestampAt is true exactly when the getter answered 1, with a record or with nullptr for
      // seconds only.
      EXPECT_EQ(span.timestampAt(k, &span_seconds, &span_record), answer == 1) << where();
      EXPECT_EQ(span.timestampAt(k, &seconds_only, nullptr), answer == 1) << where();
      // Out of reach, the span leaves the seconds as they were and the reader holds the range
      // text.
      if (answer != 1) {
        EXPECT_EQ(span_seconds, -42.5) << where();
        EXPECT_EQ(reader.errorMessage(), "Timestamp is out of the supported range") << where();
        return;
      }
      EXPECT_EQ(span_seconds, seconds) << where();
      EXPECT_EQ(seconds_only, seconds) << where();
      const DateRecord& r = *record;
      // Every calendar field must equal the getter's record, tm_isdst aside.
      EXPECT_EQ(std::tie(span_record.tm_sec, span_record.tm_min, span_record.tm_hour, span_record.tm_mday,
                         span_record.tm_mon, span_record.tm_year, span_record.tm_wday, span_record.tm_yday),
                std::tie(r.tm_sec, r.tm_min, r.tm_hour, r.tm_mday, r.tm_mon, r.tm_year, r.tm_wday, r.tm_yday))
          << where();
      EXPECT_EQ(span_record.tm_isdst, 7) << where();
      return;
    }
    default: {
      int64_t integer = 0;
      EXPECT_EQ(reader.getInt(row, &integer), valid ? 1 : 0) << where();
      if (valid) {
        EXPECT_EQ(span.intAt(k), integer) << where();
      }
      return;
    }
  }
}

// Reads a column through the spans of a reader getColumn makes, mixed with its
// getters: each span must be the rest of its row's chunk, its validity Arrow's
// and every cell the getter's answer. Rows go mostly from span to span, some
// from inside a span or a later chunk, a few back inside the chunk or before
// it; then past the end.
void expectSpans(ArrowTable& t, int column, const arrow::ChunkedArray& cells, Rng& rng) {
  const auto reader = t.getColumn(column);
  ASSERT_NE(reader, nullptr);
  const auto [kind, divisor] = spanOf(*cells.type());
  EXPECT_EQ(reader->spanCells(), kind);
  CursorModel model(cells);
  const int64_t rows = cells.length();
  // Sentinel values -7 show whether getSpan wrote to the span at all.
  CellSpan sentinel;
  sentinel.first_row = -7;
  sentinel.length = -7;
  const auto untouched = [&](const CellSpan& span) { return span.first_row == -7 && span.length == -7; };
  const auto expectSpan = [&](int64_t row) -> int64_t {
    const auto where = [&] { return "getSpan at row " + std::to_string(row); };
    const std::string text_before = reader->errorMessage();
    CellSpan span = sentinel;
    const int64_t n = reader->getSpan(row, &span);
    // A type without spans answers 0, leaves the span untouched and leaves the text as it was.
    if (kind == SpanCells::kNone) {
      EXPECT_EQ(n, 0) << where();
      EXPECT_TRUE(untouched(span)) << where();
      EXPECT_EQ(reader->errorMessage(), text_before) << where();
      return 0;
    }
    const arrow::Array* chunk = nullptr;
    int64_t i = 0;
    const CursorModel::Where found = model.locate(row, &chunk, &i);
    // No cell means no span. A row before the chunk sets the order text, and a row past the end
    // keeps the old text.
    if (found != CursorModel::kCell) {
      EXPECT_EQ(n, 0) << where();
      EXPECT_TRUE(untouched(span)) << where();
      EXPECT_EQ(reader->errorMessage(), found == CursorModel::kBefore
                                            ? "Row " + std::to_string(row) +
                                                  " lies before the reader's current chunk; rows must be read in "
                                                  "ascending order"
                                            : text_before)
          << where();
      return 0;
    }
    // A span runs from the row to the end of its chunk. For a chunk holding rows 10 to 19, row 13
    // gives 7 cells.
    EXPECT_EQ(n, chunk->length() - i) << where();
    EXPECT_EQ(span.length, n) << where();
    EXPECT_EQ(span.first_row, row) << where();
    EXPECT_EQ(span.cells, kind) << where();
    // Only timestamp and date64 spans need a divisor to reach seconds.
    if (kind == SpanCells::kTimestamp || kind == SpanCells::kDate64) {
      EXPECT_EQ(span.divisor, divisor) << where();
    }
    EXPECT_EQ(reader->errorMessage(), text_before) << where();
    for (int64_t k = 0; k < span.length && !::testing::Test::HasFailure(); ++k) {
      EXPECT_EQ(span.valid(k), chunk->IsValid(i + k)) << where() << ", cell " << k;
      expectSpanCell(*reader, span, k);
    }
    return n;
  };
  if (chance(rng, 0.05)) expectSpan(-1);
  for (int64_t row = 0; row < rows && !::testing::Test::HasFailure();) {
    // A span of 0 still moves the loop forward one row.
    const int64_t n = std::max<int64_t>(expectSpan(row), 1);
    if (chance(rng, 0.05)) expectSpan(between(rng, model.currentStart(), row));  // back inside the chunk
    if (chance(rng, 0.02) && row > 0) expectSpan(between(rng, 0, row - 1));      // maybe before it
    // Seven times in ten the loop jumps to just after the span; otherwise it moves 1 to n + 12
    // rows, landing inside the span or beyond it.
    row += chance(rng, 0.7) ? n : between(rng, 1, n + 12);
  }
  for (int64_t row : {rows, rows + 1, rows + between(rng, 2, 100), rows - 1}) expectSpan(row);
}

struct ReadableType {
  ColumnTypeCode code;
  std::shared_ptr<arrow::DataType> (*make)(Rng&);
};

// Each code with the Arrow type it must describe, one field per entry and in this order.
const ReadableType kReadable[] = {
    {1, [](Rng&) { return arrow::float64(); }},
    {2, [](Rng&) { return arrow::int32(); }},
    {3, [](Rng&) { return arrow::boolean(); }},
    {4, [](Rng&) { return arrow::utf8(); }},
    {5,
     [](Rng& rng) {
       // One of Arrow's four time units, with or without a UTC zone.
       const auto unit = static_cast<arrow::TimeUnit::type>(rng() % 4);
       return chance(rng, 0.5) ? arrow::timestamp(unit) : arrow::timestamp(unit, "UTC");
     }},
    {6, [](Rng&) { return arrow::large_utf8(); }},
    {101, [](Rng&) { return arrow::int8(); }},
    {102, [](Rng&) { return arrow::int16(); }},
    {103, [](Rng&) { return arrow::int64(); }},
    {104, [](Rng&) { return arrow::uint8(); }},
    {105, [](Rng&) { return arrow::uint16(); }},
    {106, [](Rng&) { return arrow::uint32(); }},
    {107, [](Rng&) { return arrow::uint64(); }},
    {110, [](Rng&) { return arrow::float32(); }},
    {124, [](Rng&) { return arrow::date32(); }},
    {125, [](Rng&) { return arrow::date64(); }},
    {131, [](Rng& rng) { return arrow::decimal128(38, static_cast<int32_t>(between(rng, -4, 12))); }},
    {140, [](Rng&) { return arrow::null(); }},
};

TEST(RandomTables, EveryReaderAnswersEveryCellAsArrowDoes) {
  const uint64_t seed = runSeed();
  SCOPED_TRACE(seedTrace(seed));
  Rng rng(seed);
  for (int round = 0; round < kReadRounds && !HasFailure(); ++round) {
    // One round in twenty has no rows at all.
    const int64_t rows = chance(rng, 0.05) ? 0 : between(rng, 1, 200);
    arrow::FieldVector fields;
    arrow::ChunkedArrayVector columns;
    std::vector<std::string> traces;
    for (const ReadableType& readable : kReadable) {
      const auto type = readable.make(rng);
      traces.push_back(type->ToString() + ", chunks (length@offset/validity):");
      fields.push_back(arrow::field("c" + std::to_string(fields.size()), type));
      columns.push_back(randomColumn(type, rows, rng, &traces.back()));
    }
    // The row count is passed explicitly, because a column may consist of empty chunks only.
    ArrowTable t = reading(arrow::Table::Make(arrow::schema(fields), columns, rows));
    ASSERT_EQ(t.rowCount(), rows);
    const std::vector<ColumnDescriptor> described = t.getColumns();
    ASSERT_EQ(described.size(), std::size(kReadable));
    for (size_t c = 0; c < columns.size() && !HasFailure(); ++c) {
      SCOPED_TRACE("round " + std::to_string(round) + ", column " + std::to_string(c) + ": " + traces[c]);
      // The type code each field is described with must match the table above.
      EXPECT_EQ(described[c].type_code, kReadable[c].code);
      expectReads(t, static_cast<int>(c), *columns[c], rng);
      expectSpans(t, static_cast<int>(c), *columns[c], rng);
    }
  }
}

// ---------------------------------------------------------------------------
// Writers

// What a writer's rows become, by the appends it takes.
enum class Output { kReal, kInteger, kFlag, kText, kTimestamp, kDate64 };

// One writable type code and the output its writer produces.
struct WritableType {
  ColumnTypeCode code;
  Output output;
};

// Codes 124 and 125 both produce date64 columns.
const WritableType kWritable[] = {{1, Output::kReal},       {2, Output::kInteger},   {3, Output::kFlag},
                                  {4, Output::kText},       {5, Output::kTimestamp}, {6, Output::kText},
                                  {101, Output::kInteger},  {102, Output::kInteger}, {103, Output::kInteger},
                                  {104, Output::kInteger},  {105, Output::kInteger}, {106, Output::kInteger},
                                  {107, Output::kInteger},  {110, Output::kReal},    {124, Output::kDate64},
                                  {125, Output::kDate64}};

using Cell = std::variant<double, int32_t, bool, std::string, int64_t>;

template <class Builder, class T>
arrow::Status appendCell(arrow::ArrayBuilder& builder, const Cell& cell) {
  // The caller must pass the builder that matches the Arrow type of the cell held in the variant.
  return static_cast<Builder&>(builder).Append(std::get<T>(cell));
}

// Per output: the Arrow type written, the appends taken (a bit per slot), and
// how an Arrow builder appends one of its cells.
struct OutputForm {
  std::shared_ptr<arrow::DataType> type;
  unsigned appends;
  arrow::Status (*append)(arrow::ArrayBuilder&, const Cell&);
};

const OutputForm& formOf(Output output) {
  // Indexed by Output. The date64 writer takes both timestamp and double appends.
  static const OutputForm forms[] = {
      {arrow::float64(), 1u << kDoubleSlot, appendCell<arrow::DoubleBuilder, double>},
      {arrow::int32(), 1u << kIntSlot, appendCell<arrow::Int32Builder, int32_t>},
      {arrow::boolean(), 1u << kBoolSlot, appendCell<arrow::BooleanBuilder, bool>},
      {arrow::utf8(), 1u << kStringSlot, appendCell<arrow::StringBuilder, std::string>},
      {arrow::timestamp(arrow::TimeUnit::MILLI), 1u << kTimestampSlot, appendCell<arrow::TimestampBuilder, int64_t>},
      {arrow::date64(), 1u << kTimestampSlot | 1u << kDoubleSlot, appendCell<arrow::Date64Builder, int64_t>},
  };
  return forms[static_cast<int>(output)];
}

// The exact texts the base appends set when they refuse, checked word for word.
const char* const kAppendRefusal[kSlots] = {"Column is not an timestamp column", "Column is not an string column",
                                              "Column is not an double column", "Column is not an bool column",
                                              "Column is not an integer column"};

// A calendar record with some fields out of range (normalised by the writer),
// and its instant in seconds, from Arrow's calendar code.
std::pair<DateRecord, int64_t> randomRecord(Rng& rng) {
  DateRecord r;
  // One record in five has fields out of range, which the writer must normalise.
  const bool odd = chance(rng, 0.2);
  r.tm_year = static_cast<int32_t>(between(rng, -20000, 20000));
  r.tm_mon = static_cast<int32_t>(odd ? between(rng, -30, 30) : between(rng, 1, 12));
  r.tm_mday = static_cast<int32_t>(odd ? between(rng, -40, 70) : between(rng, 1, 28));
  r.tm_hour = static_cast<int32_t>(odd ? between(rng, -30, 50) : between(rng, 0, 23));
  r.tm_min = static_cast<int32_t>(odd ? between(rng, -100, 100) : between(rng, 0, 59));
  r.tm_sec = static_cast<int32_t>(odd ? between(rng, -100, 100) : between(rng, 0, 60));
  // Weekday and year day get arbitrary values, which the writer must ignore.
  r.tm_wday = static_cast<int32_t>(rng() % 100);  // ignored
  r.tm_yday = static_cast<int32_t>(rng() % 1000);
  namespace date = arrow_vendored::date;
  // Carries the month into the year through a total month count. Year 2023 month 13 gives 24288
  // months, which is year 2024, month 1.
  const int64_t months = int64_t{r.tm_year} * 12 + (r.tm_mon - 1);
  const int64_t year = floorDiv(months, 12);
  const auto month = static_cast<unsigned>(months - year * 12 + 1);
  const int64_t first =
      date::sys_days{date::year{static_cast<int>(year)} / date::month{month} / 1}.time_since_epoch().count();
  // The day is counted from the first of the month, so day 0 is the last day of the month before;
  // hours, minutes and seconds are added as they stand.
  const int64_t seconds = (first + r.tm_mday - 1) * kSecondsPerDay + int64_t{r.tm_hour} * 3600 +
                          int64_t{r.tm_min} * 60 + r.tm_sec;
  return {r, seconds};
}

// One writer of a round: what it was made with, and the rows it must hold.
struct WriterPlan {
  WritableType type;
  bool with_default = false;
  // No fill means skipped rows are null.
  std::optional<Cell> fill;  // the default a skipped row gets; none: null
  std::shared_ptr<WritableColumn> writer;
  std::vector<std::optional<Cell>> rows;
  std::string name;
};

// A default for the writer's output, as a DefaultValue pointing into storage.
DefaultValue randomDefault(Output output, Rng& rng, WriterPlan& plan, std::string& text, DateRecord& record) {
  DefaultValue dv{0, 2, 0};
  switch (output) {
    case Output::kReal: {
      const double x = randomReal(rng);
      // A real default is carried as the bit pattern of the double.
      dv.value = std::bit_cast<uint64_t>(x);
      plan.fill = x;
      break;
    }
    case Output::kInteger:
      dv.value = rng();
      // An integer default keeps only the low 32 bits.
      plan.fill = static_cast<int32_t>(static_cast<uint32_t>(dv.value));
      break;
    case Output::kFlag:
      // Three flag defaults in ten are 0; the rest have at least one bit set, and any nonzero
      // value counts as true.
      dv.value = chance(rng, 0.3) ? 0 : rng() | (uint64_t{1} << (rng() % 64));
      plan.fill = dv.value != 0;
      break;
    case Output::kText:
      text = randomUtf8(rng);
      dv.length = static_cast<int64_t>(text.size());
      // An empty text may be given a null pointer half the time. That is accepted, while a nonzero
      // length with a null pointer makes addColumn refuse.
      dv.value = text.empty() && chance(rng, 0.5) ? 0 : reinterpret_cast<uintptr_t>(text.data());
      plan.fill = text;
      break;
    case Output::kTimestamp: {
      const auto [r, seconds] = randomRecord(rng);
      record = r;
      dv.value = reinterpret_cast<uintptr_t>(&record);
      // A timestamp default is stored in milliseconds.
      plan.fill = seconds * 1000;
      break;
    }
    // date64 writers with a default are refused by addColumn, so no fill is needed.
    case Output::kDate64:
      record = randomRecord(rng).first;
      dv.value = reinterpret_cast<uintptr_t>(&record);
      break;
  }
  return dv;
}

// One append that the writer must take: the value it writes, or none when the
// value has no cell (it is then refused with the text).
std::optional<Cell> appendTaken(WritableColumn& w, Output output, int row, Rng& rng, std::string* refusal) {
  switch (output) {
    case Output::kReal: {
      const double x = randomReal(rng);
      EXPECT_EQ(w.appendDouble(row, x), 1) << w.errorMessage();
      return x;
    }
    case Output::kInteger: {
      const auto i = randomInteger<int32_t>(rng);
      EXPECT_EQ(w.appendInt(row, i), 1) << w.errorMessage();
      return i;
    }
    case Output::kFlag: {
      const bool b = rng() & 1;
      EXPECT_EQ(w.appendBool(row, b), 1) << w.errorMessage();
      return b;
    }
    case Output::kText: {
      const std::string text = randomUtf8(rng);
      EXPECT_EQ(w.appendString(row, text), 1) << w.errorMessage();
      return text;
    }
    default: break;
  }
  // Half the date64 appends are seconds given as a double.
  if (output == Output::kDate64 && chance(rng, 0.5)) {
    // Seconds, rounded to the nearest second, halves away from zero; beyond
    // what milliseconds hold (and NaN) there is no cell.
    static const double beyond[] = {std::nan(""), INFINITY, -INFINITY, 1e16, -1e300};
    const bool in_range = !chance(rng, 0.05);
    // Half-second values test rounding, so -3.5 must become -4 seconds, that is -4000
    // milliseconds.
    const double x = !in_range            ? beyond[rng() % std::size(beyond)]
                     : chance(rng, 0.3) ? static_cast<double>(between(rng, -1000, 1000)) + 0.5
                                        : std::uniform_real_distribution<double>(-1e12, 1e12)(rng);
    const int answer = w.appendDouble(row, x);
    if (!in_range) {
      EXPECT_EQ(answer, 0);
      *refusal = "Seconds value is out of the supported range";
      return std::nullopt;
    }
    EXPECT_EQ(answer, 1) << w.errorMessage();
    return static_cast<int64_t>(std::round(x)) * 1000;
  }
  // Three in a hundred timestamp appends use a year too far to write.
  if (chance(rng, 0.03)) {
    // Beyond 292 million years the milliseconds do not fit int64.
    DateRecord far = randomRecord(rng).first;
    // INT64_MAX milliseconds reach about 292 million years, so 300 million years and beyond must
    // be refused.
    far.tm_year = static_cast<int32_t>(chance(rng, 0.5) ? between(rng, 300'000'000, INT32_MAX)
                                                        : between(rng, INT32_MIN, -300'000'000));
    EXPECT_EQ(w.appendTimestamp(row, &far), 0);
    *refusal = "Date record is out of the supported range";
    return std::nullopt;
  }
  const auto [record, seconds] = randomRecord(rng);
  EXPECT_EQ(w.appendTimestamp(row, &record), 1) << w.errorMessage();
  return seconds * 1000;
}

// An append the writer does not take.
void appendRefused(WritableColumn& w, Slot append) {
  // Row 0 may already be at or below the last row written, and the expected text shows that the
  // type refusal comes before any row check.
  const DateRecord day{};
  const int answer = append == kTimestampSlot ? w.appendTimestamp(0, &day)
                     : append == kStringSlot  ? w.appendString(0, "x")
                     : append == kDoubleSlot  ? w.appendDouble(0, 1)
                     : append == kBoolSlot    ? w.appendBool(0, true)
                                             : w.appendInt(0, 1);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(w.errorMessage(), kAppendRefusal[append]);
}

// Writes random rows through one writer, checking each answer; plan.rows gets
// what each row must hold.
void writeRandomRows(WriterPlan& plan, Rng& rng) {
  WritableColumn& w = *plan.writer;
  const Output output = plan.type.output;
  // Up to 80 appends per writer, so at most a few thousand rows.
  const int appends = static_cast<int>(between(rng, 0, 80));
  int last = -1;
  for (int k = 0; k < appends && !::testing::Test::HasFailure(); ++k) {
    // Six rows in ten follow the last one directly. Otherwise the loop skips 1 to 3 rows three
    // times in four, or 4 to 60 rows.
    const int row = last + 1 + static_cast<int>(chance(rng, 0.6) ? 0 : chance(rng, 0.75) ? between(rng, 1, 3)
                                                                                             : between(rng, 4, 60));
    SCOPED_TRACE("row " + std::to_string(row));
    const std::string text_before = w.errorMessage();
    // Eight appends in a hundred are of a type the writer does not take.
    if (chance(rng, 0.08)) {
      auto append = static_cast<Slot>(rng() % kSlots);
      while (formOf(output).appends & 1u << append) append = static_cast<Slot>(rng() % kSlots);
      appendRefused(w, append);
    } else if (chance(rng, 0.04) && last >= 0) {
      const int back = static_cast<int>(between(rng, std::max(-1, last - 3), last));
      EXPECT_EQ(w.advance(back), 0);
      EXPECT_EQ(w.errorMessage(), "Row " + std::to_string(back) + " is not above the last row written (" +
                                      std::to_string(last) + "); rows must be written in ascending order");
    } else {
      std::string refusal;
      std::optional<Cell> cell = appendTaken(w, output, row, rng, &refusal);
      if (cell) {
        // Rows skipped before this one get the fill, or null when there is none.
        plan.rows.resize(row, plan.fill);
        plan.rows.push_back(std::move(cell));
        last = row;
        // A successful append must leave the text as it was.
        EXPECT_EQ(w.errorMessage(), text_before) << "a taken append changed the text";
      } else {
        // A refused value adds no row, so last stays where it was.
        EXPECT_EQ(w.errorMessage(), refusal);
      }
    }
    // The writer's last row must always match the last row this test saw written.
    EXPECT_EQ(w.lastRow(), last);
  }
}

std::shared_ptr<arrow::Array> expectedArray(const WriterPlan& plan) {
  const OutputForm& form = formOf(plan.type.output);
  // Arrow's own builder, fed the same rows, gives the array the writer must match.
  std::unique_ptr<arrow::ArrayBuilder> builder = arrow::MakeBuilder(form.type).ValueOrDie();
  for (const std::optional<Cell>& cell : plan.rows)
    EXPECT_TRUE((cell ? form.append(*builder, *cell) : builder->AppendNull()).ok());
  return builder->Finish().ValueOrDie();
}

TEST(RandomTables, WritersMakeWhatAnArrowBuilderMakesOfTheSameRows) {
  const uint64_t seed = runSeed();
  SCOPED_TRACE(seedTrace(seed));
  Rng rng(seed);
  for (int round = 0; round < kWriteRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ArrowTable t;
    std::vector<WriterPlan> plans;
    // Every type without and with a default, in a random order.
    std::vector<std::pair<WritableType, bool>> order;
    for (const WritableType& type : kWritable) {
      order.push_back({type, false});
      order.push_back({type, true});
    }
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& [type, with_default] : order) {
      WriterPlan plan;
      plan.type = type;
      plan.with_default = with_default;
      plan.name = "w" + std::to_string(type.code) + (with_default ? "d" : "");
      std::string text;
      DateRecord record;
      // text and record are kept alive here for the pointers inside the DefaultValue during
      // addColumn.
      const DefaultValue dv = with_default ? randomDefault(type.output, rng, plan, text, record) : DefaultValue{};
      plan.writer = t.addColumn({0, 0, type.code, plan.name}, dv);
      text.assign("overwritten after addColumn");  // the writer keeps its own copy
      if (with_default && type.output == Output::kDate64) {
        EXPECT_EQ(plan.writer, nullptr) << plan.name;  // there is no date64 writer with a default
        continue;
      }
      ASSERT_NE(plan.writer, nullptr) << plan.name;
      plans.push_back(std::move(plan));
    }

    int rows = 0;
    for (WriterPlan& plan : plans) {
      SCOPED_TRACE(plan.name);
      writeRandomRows(plan, rng);
      rows = std::max(rows, static_cast<int>(plan.rows.size()));
    }
    // finish is given 0 to 3 rows beyond the longest writer, so the padding is covered too.
    rows += static_cast<int>(between(rng, 0, 3));
    t.finish(rows);

    const std::shared_ptr<arrow::Table> table = t.getTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->num_columns(), static_cast<int>(plans.size()));
    const arrow::Status valid = table->Validate();
    EXPECT_TRUE(valid.ok()) << valid.ToString();
    EXPECT_EQ(table->num_rows(), rows);
    // NaNs compare equal, but 0.0 and -0.0 must match exactly.
    const auto equal = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
    for (size_t c = 0; c < plans.size(); ++c) {
      WriterPlan& plan = plans[c];
      SCOPED_TRACE(plan.name);
      // After finish every writer's last row is the row count.
      EXPECT_EQ(plan.writer->lastRow(), rows);
      EXPECT_EQ(table->field(static_cast<int>(c))->name(), plan.name);
      EXPECT_TRUE(table->field(static_cast<int>(c))->type()->Equals(formOf(plan.type.output).type));
      // A date64 cell holds the writer's instant to the second, as the writer is
      // meant to write it, where Arrow's full check wants whole days.
      if (plan.type.output != Output::kDate64) {
        const arrow::Status full = table->column(static_cast<int>(c))->ValidateFull();
        EXPECT_TRUE(full.ok()) << full.ToString();
      }
      // Padding rows get the writer's default, or null.
      plan.rows.resize(rows, plan.fill);
      const arrow::ChunkedArray expected(expectedArray(plan));
      EXPECT_TRUE(table->column(static_cast<int>(c))->Equals(expected, equal))
          << "holds " << table->column(static_cast<int>(c))->ToString() << "\nwanted " << expected.ToString();
    }
    // And the finished table reads back through the readers.
    ArrowTable back = reading(table);
    for (size_t c = 0; c < plans.size() && !HasFailure(); ++c) {
      SCOPED_TRACE("reading back " + plans[c].name);
      expectReads(back, static_cast<int>(c), *table->column(static_cast<int>(c)), rng);
    }
  }
}

}  // namespace
}  // namespace colvane
