#pragma once

#include <cstdint>

namespace colvane {

// A calendar instant in UTC with the layout of the C library's tm, except that
// tm_mon holds the calendar month 1-12 and tm_year the full year (2024, not 124).
struct DateRecord {
  int32_t tm_sec = 0;    // 0-59
  int32_t tm_min = 0;    // 0-59
  int32_t tm_hour = 0;   // 0-23
  int32_t tm_mday = 0;   // 1-31
  int32_t tm_mon = 0;    // 1-12
  int32_t tm_year = 0;   // full year
  int32_t tm_wday = 0;   // 0-6, 0 = Sunday
  int32_t tm_yday = 0;   // 0-365
  int32_t tm_isdst = 0;  // always 0
};

// Timestamp units in one second, indexed by arrow::TimeUnit (SECOND, MILLI, MICRO, NANO).
inline constexpr int32_t TimeUnitFactors[4] = {1, 1000, 1000000, 1000000000};

// floor(value / divisor) for a divisor above 0: the second a moment lies in,
// also before 1970, where a division truncated toward zero would give the
// second after it. Exact for every int64, INT64_MIN included.
constexpr int64_t floorDivide(int64_t value, int64_t divisor) {
  const int64_t sign = value >> 63;  // -1 below 0, else 0; flips value to -value - 1 and back
  return ((value ^ sign) / divisor) ^ sign;
}

// Whether an instant, in seconds since 1970, has a DateRecord: its year must fit
// an int32. Instants more than two billion years (five million 400-year cycles)
// from 1970 have none; only a timestamp in seconds reaches one.
inline constexpr int64_t kDateRecordReach = int64_t{5'000'000} * 146097 * 86400;
constexpr bool epochHasDateRecord(int64_t seconds) {
  return seconds <= kDateRecordReach && seconds >= -kDateRecordReach;
}

// The calendar fields of an instant for which epochHasDateRecord holds, in
// the proleptic Gregorian calendar, UTC, as the readers hand them out (month
// 1-12, full year). tm_isdst is not touched.
void epochToDateRecord(int64_t seconds, DateRecord* record);

// Seconds since 1970-01-01 00:00:00 UTC of the record (out-of-range fields are
// normalised; tm_wday, tm_yday and tm_isdst are ignored), times factor, in *epoch.
// Returns false, *epoch untouched, when the instant times factor does not fit int64;
// the writers refuse such records instead of storing a wrapped value.
bool dateRecordToEpoch(const DateRecord& record, int64_t factor, int64_t* epoch);

}  // namespace colvane
