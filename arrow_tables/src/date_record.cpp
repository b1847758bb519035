#include "colvane/date_record.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace colvane {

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
