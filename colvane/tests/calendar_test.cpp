/*
 * Tests the conversions between seconds since 1970 and DateRecord. A second-resolution timestamp
 * reader must produce every field: the full year, a month counted from 1, a weekday with Sunday as
 * 0, a day of the year counted from 0, and a daylight flag of 0. dateRecordToEpoch must map each
 * record back, multiplied by the factor it is given. On the way back it normalises fields that are
 * out of range and ignores the weekday, year day and daylight flag. A refusal is a false return
 * that leaves the output untouched.
 */
#include <gtest/gtest.h>

#include <climits>

#include "colvane/arrow_table.h"
#include "test_tables.h"

namespace colvane {
namespace {

using testing::recordOf;

// The expected fields of one instant, in the record's own conventions.
struct Instant {
  int64_t seconds;
  int32_t year, month, day, hour, minute, second, wday, yday;
};

// Before and after 1970, leap days, century years with and without a leap day.
const Instant kInstants[] = {
    {0LL, 1970, 1, 1, 0, 0, 0, 4, 0},
    {-1LL, 1969, 12, 31, 23, 59, 59, 3, 364},
    {86399LL, 1970, 1, 1, 23, 59, 59, 4, 0},
    {86400LL, 1970, 1, 2, 0, 0, 0, 5, 1},
    {-86400LL, 1969, 12, 31, 0, 0, 0, 3, 364},
    {-31622400LL, 1968, 12, 31, 0, 0, 0, 2, 365},
    {-58037385LL, 1968, 2, 29, 6, 30, 15, 4, 59},
    {-1000000000LL, 1938, 4, 24, 22, 13, 20, 0, 113},
    {-2208988800LL, 1900, 1, 1, 0, 0, 0, 1, 0},
    {-2203891200LL, 1900, 3, 1, 0, 0, 0, 4, 59},
    {-11670998400LL, 1600, 2, 29, 0, 0, 0, 2, 59},
    {-12219292800LL, 1582, 10, 15, 0, 0, 0, 5, 287},
    {-62135596800LL, 1, 1, 1, 0, 0, 0, 1, 0},
    {951782400LL, 2000, 2, 29, 0, 0, 0, 2, 59},
    {951868800LL, 2000, 3, 1, 0, 0, 0, 3, 60},
    {978264000LL, 2000, 12, 31, 12, 0, 0, 0, 365},
    {1709164800LL, 2024, 2, 29, 0, 0, 0, 4, 59},
    {1709251199LL, 2024, 2, 29, 23, 59, 59, 4, 59},
    {2147483648LL, 2038, 1, 19, 3, 14, 8, 2, 18},
    {4107456000LL, 2100, 2, 28, 0, 0, 0, 0, 58},
    {4107542400LL, 2100, 3, 1, 0, 0, 0, 1, 59},
    {253402300799LL, 9999, 12, 31, 23, 59, 59, 5, 364},
};

std::string describe(const Instant& i) { return "instant " + std::to_string(i.seconds); }

TEST(Calendar, ReadersTurnSecondsIntoCalendarRecordsAndTheWritersTurnThemBack) {
  std::string json = "[";
  for (const Instant& i : kInstants) json += std::to_string(i.seconds) + ",";
  // Replaces the trailing comma with the closing bracket of the JSON list.
  json.back() = ']';
  auto table = testing::tableOf(arrow::timestamp(arrow::TimeUnit::SECOND), {json});
  ReadableColumnTimestamp reader(table, 0, 1);

  int64_t row = 0;
  for (const Instant& i : kInstants) {
    double seconds = 0;
    DateRecord* r = nullptr;
    // Rows are read in ascending order, as the reader requires.
    ASSERT_EQ(reader.getTimestamp(row++, &seconds, &r), 1) << describe(i);
    EXPECT_EQ(seconds, static_cast<double>(i.seconds)) << describe(i);
    EXPECT_EQ(r->tm_year, i.year) << describe(i);
    EXPECT_EQ(r->tm_mon, i.month) << describe(i);
    EXPECT_EQ(r->tm_mday, i.day) << describe(i);
    EXPECT_EQ(r->tm_hour, i.hour) << describe(i);
    EXPECT_EQ(r->tm_min, i.minute) << describe(i);
    EXPECT_EQ(r->tm_sec, i.second) << describe(i);
    EXPECT_EQ(r->tm_wday, i.wday) << describe(i);
    EXPECT_EQ(r->tm_yday, i.yday) << describe(i);
    EXPECT_EQ(r->tm_isdst, 0) << describe(i);

    int64_t back = 0;
    // A factor of 1000 turns seconds into milliseconds, so -1 second comes back as -1000.
    ASSERT_TRUE(dateRecordToEpoch(*r, 1000, &back)) << describe(i);
    EXPECT_EQ(back, i.seconds * 1000) << describe(i);
  }
}

// Each record must land on the same instant as its normalised twin. For example, month 13 of 2023
// becomes January 2024, and day 0 of March 2024 becomes 29 February.
TEST(Calendar, OutOfRangeFieldsAreNormalisedAndWeekdayFieldsIgnored) {
  struct Case {
    const char* what;
    DateRecord record;
    DateRecord same_as;
  };
  DateRecord noisy = recordOf(2024, 2, 29);
  noisy.tm_wday = 6;
  noisy.tm_yday = 300;
  noisy.tm_isdst = 1;
  const Case cases[] = {
      {"month 13", recordOf(2023, 13, 1), recordOf(2024, 1, 1)},
      {"month 0", recordOf(2024, 0, 15), recordOf(2023, 12, 15)},
      {"day 0", recordOf(2024, 3, 0), recordOf(2024, 2, 29)},
      {"day 30 of February 2023", recordOf(2023, 2, 30), recordOf(2023, 3, 2)},
      {"second 60", recordOf(1969, 12, 31, 23, 59, 60), recordOf(1970, 1, 1)},
      {"negative hour", recordOf(1970, 1, 1, -1), recordOf(1969, 12, 31, 23)},
      {"weekday, year day and daylight flag", noisy, recordOf(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    int64_t got = 0, want = 0;
    // A factor of 1 keeps whole seconds.
    ASSERT_TRUE(dateRecordToEpoch(c.record, 1, &got)) << c.what;
    ASSERT_TRUE(dateRecordToEpoch(c.same_as, 1, &want)) << c.what;
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Calendar, TheLastSecondBefore1970IsAnInstantNotAFailure) {
  int64_t epoch = 0;
  // One second before 1970 gives a negative instant, not an error.
  ASSERT_TRUE(dateRecordToEpoch(recordOf(1969, 12, 31, 23, 59, 59), 1000, &epoch));
  EXPECT_EQ(epoch, -1000);
}

TEST(Calendar, InstantsWhoseScaledValueDoesNotFitInt64AreRefused) {
  int64_t epoch = 7;
  // Year INT_MAX in milliseconds is far beyond int64. Year INT_MIN, and month INT_MIN carried into
  // years, fail even in seconds.
  EXPECT_FALSE(dateRecordToEpoch(recordOf(INT_MAX, 1, 1), 1000, &epoch));
  EXPECT_FALSE(dateRecordToEpoch(recordOf(INT_MIN, 1, 1), 1, &epoch));
  EXPECT_FALSE(dateRecordToEpoch(recordOf(2024, INT_MIN, 1), 1, &epoch));
  // None of the refusals wrote to the output.
  EXPECT_EQ(epoch, 7);
}

}  // namespace
}  // namespace colvane
