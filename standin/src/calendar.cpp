/*
 * Converts between broken-down UTC date-times and a count of seconds since the 1970 epoch, and
 * checks, parses and prints a fixed text form. Dates become day counts through daysFromCivil and
 * come back through civilFromDays, while floorDiv keeps negative second counts on the correct day.
 * parseMoment reads text against a pattern and rejects anything isValid refuses, and slotName cuts
 * formatMoment's text down to the precision of a time unit.
 */
#include "calendar.h"

#include <cstdio>

namespace velmo_standin {

namespace {

// Every fourth year is a leap year, except century years that 400 does not divide: 1900 is not a
// leap year and 2000 is.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must lie in 1..12. isValid checks the month before it calls this, and its && stops early on a
// bad month.
int daysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int y, int m, int d) {
  // Counts years from March so that the leap day falls at the end of a year, and January and
  // February belong to the year before.
  y -= m <= 2;
  // Floor division by 400, so negative years still fall in the right 400-year era of 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For the inputs (1970, 1, 1): y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 gives 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March, so mp 10 and 11 are January and February, and the next line moves
  // those back into the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rounds toward negative infinity, where plain / truncates: floorDiv(-1, 86400) is 0 - 1 = -1, not
// 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// No leap seconds are allowed: second stops at 59.
bool isValid(const DateTime& t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int64_t toSeconds(const DateTime& t) {
  return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// For seconds = -1: days = -1, rest = 86399, which gives 23:59:59 on the last day of 1969.
DateTime fromSeconds(int64_t seconds) {
  DateTime t;
  const int64_t days = floorDiv(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  civilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// The final return only covers a value outside the four enumerators.
int64_t unitSeconds(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Day: return 86400;
    case TimeUnit::Hour: return 3600;
    case TimeUnit::Minute: return 60;
    case TimeUnit::Second: return 1;
  }
  return 1;
}

const char* unitName(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Day: return "day";
    case TimeUnit::Hour: return "hour";
    case TimeUnit::Minute: return "minute";
    case TimeUnit::Second: return "second";
  }
  return "";
}

// The match is exact and case-sensitive against unitName's lowercase words.
std::optional<TimeUnit> parseUnit(std::string_view text) {
  for (TimeUnit u : {TimeUnit::Day, TimeUnit::Hour, TimeUnit::Minute, TimeUnit::Second}) {
    if (text == unitName(u)) return u;
  }
  return std::nullopt;
}

std::optional<DateTime> parseMoment(std::string_view text) {
  // Fixed positions: digits where the pattern has 'd', the literal elsewhere.
  static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
  // Only the lengths where a prefix of kPattern ends are accepted, so kPattern[i] never reads past
  // the pattern. A 10-character date leaves the hour, minute and second at 0.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  int fields[6] = {0, 0, 0, 0, 0, 0};
  int field = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (kPattern[i] == 'd') {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      fields[field] = fields[field] * 10 + (text[i] - '0');
    } else {
      if (text[i] != kPattern[i]) return std::nullopt;
      // Each literal separator moves on to the next field: the first '-' ends the year, the ' '
      // ends the day, and so on.
      ++field;
    }
  }
  DateTime t{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  if (!isValid(t)) return std::nullopt;
  return t;
}

std::string formatMoment(const DateTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buffer;
}

// Keeps just the unit's precision: Day gives "YYYY-MM-DD", Hour gives "YYYY-MM-DD HH:00" and
// Minute gives "YYYY-MM-DD HH:MM".
std::string slotName(const DateTime& t, TimeUnit unit) {
  std::string full = formatMoment(t);
  switch (unit) {
    case TimeUnit::Day: return full.substr(0, 10);
    case TimeUnit::Hour: return full.substr(0, 13) + ":00";
    case TimeUnit::Minute: return full.substr(0, 16);
    case TimeUnit::Second: return full;
  }
  return full;
}

}  // namespace velmo_standin
