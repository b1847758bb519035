// Calendar arithmetic in UTC without daylight saving: moments as seconds
// since 1970-01-01 00:00:00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo_standin {

struct DateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

enum class TimeUnit { Day, Hour, Minute, Second };

bool isValid(const DateTime& t);
int64_t toSeconds(const DateTime& t);
DateTime fromSeconds(int64_t seconds);
int64_t unitSeconds(TimeUnit unit);
std::optional<TimeUnit> parseUnit(std::string_view text);
const char* unitName(TimeUnit unit);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS".
std::optional<DateTime> parseMoment(std::string_view text);
// "YYYY-MM-DD HH:MM:SS".
std::string formatMoment(const DateTime& t);
// The element name of a slot starting at t.
std::string slotName(const DateTime& t, TimeUnit unit);

}  // namespace velmo_standin
