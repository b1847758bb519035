#include "colvane/date_record.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace colvane {

void epochToDateRecord(int64_t seconds, DateRecord* record) {
  const int64_t days = floorDivide(seconds, 86400);
  const int64_t rem = seconds - days * 86400;
  record->tm_hour = static_cast<int32_t>(rem / 3600);
  record->tm_min = static_cast<int32_t>(rem % 3600 / 60);
  record->tm_sec = static_cast<int32_t>(rem % 60);
  const int64_t wday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  record->tm_wday = static_cast<int32_t>(wday < 0 ? wday + 7 : wday);

  // The date without a loop: count in 400-year eras of 146097 days that begin
  // on a 1 March, so that the leap day is the last day of a year.
  const int64_t z = days + 719468;  // days since 0000-03-01
  const int64_t era = floorDivide(z, 146097);
  const int64_t doe = z - era * 146097;                                        // day of the era, 0-146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // year of the era, 0-399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // day from 1 March, 0-365
  const int64_t mp = (5 * doy + 2) / 153;                                      // month from March, 0-11
  record->tm_mday = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  if (mp < 10) {  // March to December of the year the era's year begins in
    const bool leap = yoe % 4 == 0 && (yoe % 100 != 0 || yoe == 0);
    record->tm_mon = static_cast<int32_t>(mp + 3);
    record->tm_year = static_cast<int32_t>(era * 400 + yoe);
    record->tm_yday = static_cast<int32_t>(doy + 59 + leap);
  } else {  // January and February of the next year
    record->tm_mon = static_cast<int32_t>(mp - 9);
    record->tm_year = static_cast<int32_t>(era * 400 + yoe + 1);
    record->tm_yday = static_cast<int32_t>(doy - 306);
  }
}

bool dateRecordToEpoch(const DateRecord& record, int64_t factor, int64_t* epoch) {
  // Back to the C library's convention; done in 64 bits so that extreme fields
  // cannot overflow on the way.
  const int64_t mon = int64_t{record.tm_mon} - 1;
  const int64_t year = int64_t{record.tm_year} - 1900;
  if (mon < INT_MIN || year < INT_MIN) return false;
  std::tm tm{};
  tm.tm_sec = record.tm_sec;
  tm.tm_min = record.tm_min;
  tm.tm_hour = record.tm_hour;
  tm.tm_mday = record.tm_mday;
  tm.tm_mon = static_cast<int>(mon);
  tm.tm_year = static_cast<int>(year);
  errno = 0;
  const time_t seconds = timegm(&tm);
  // -1 is also 1969-12-31 23:59:59; only errno tells a failure apart.
  if (seconds == static_cast<time_t>(-1) && errno != 0) return false;
  int64_t scaled = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(seconds), factor, &scaled)) return false;
  *epoch = scaled;
  return true;
}

}  // namespace colvane
