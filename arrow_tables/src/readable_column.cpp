/*
 * Implements the failing getters of the base reader, the calendar conversion shared by the date
 * and timestamp readers, and the decimal getters. A calendar reader passes each instant through
 * answerTimestamp. It refuses an out-of-range instant, fills the record with epochToDateRecord and
 * then shifts it to months 1-12 and full years.
 */
#include "colvane/readable_column.h"

#include <arrow/util/decimal.h>

namespace colvane {

ReadableColumn::~ReadableColumn() = default;

int ReadableColumn::getTimestamp(int64_t, double*, DateRecord**) {
  last_error = "Column is not an timestamp column";
  return 0;
}

int ReadableColumn::getString(int64_t, const char**) {
  last_error = "Column is not an string column";
  return 0;
}

int ReadableColumn::getDouble(int64_t, double*) {
  last_error = "Column is not an double column";
  return 0;
}

int ReadableColumn::getBool(int64_t, bool*) {
  last_error = "Column is not a bool column";
  return 0;
}

int ReadableColumn::getInt(int64_t, int64_t*) {
  last_error = "Column is not an integer column";
  return 0;
}

std::string ReadableColumn::errorMessage() const { return last_error; }

namespace {

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Rounds toward negative infinity: floorDiv(-1, 365) is -1, where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Leap years from year 1 up to and including y.
int64_t leapsThrough(int64_t y) { return floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400); }

}  // namespace

void ReadableColumnTM::epochToDateRecord(int64_t seconds) {
  // Days are floored, so second -1 falls on day -1 at 23:59:59, not on day 0.
  int64_t days = seconds / 86400;
  int64_t rem = seconds - days * 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  record.tm_hour = static_cast<int32_t>(rem / 3600);
  record.tm_min = static_cast<int32_t>(rem % 3600 / 60);
  record.tm_sec = static_cast<int32_t>(rem % 60);
  // The weekday is taken before the year loop below uses up days.
  int64_t wday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  record.tm_wday = static_cast<int32_t>(wday < 0 ? wday + 7 : wday);

  int64_t y = 1970;
  // Each pass jumps by whole 365-day years, then takes off the leap days in between. For 800 days,
  // g is 1972 and 730 days are taken off, since 1970 and 1971 have no leap day. That leaves day 70
  // of 1972, which is March 11.
  while (days < 0 || days >= (isLeapYear(y) ? 366 : 365)) {
    const int64_t g = y + floorDiv(days, 365);
    days -= (g - y) * 365 + leapsThrough(g - 1) - leapsThrough(y - 1);
    y = g;
  }
  record.tm_year = static_cast<int32_t>(y - 1900);
  record.tm_yday = static_cast<int32_t>(days);

  const uint16_t* starts = month_starts[isLeapYear(y) ? 1 : 0];
  int m = 11;
  while (m > 0 && starts[m] > days) --m;
  record.tm_mon = m;
  record.tm_mday = static_cast<int32_t>(days - starts[m] + 1);
}

int ReadableColumnTM::answerTimestamp(int64_t seconds, double* out) {
  // The record's year is an int32: an instant more than two billion years from
  // 1970 (only a timestamp in seconds reaches one) has no record, and is refused
  // rather than handed out with a wrapped year.
  constexpr int64_t kTwoBillionYears = int64_t{2'000'000'000} / 400 * 146097 * 86400;
  if (seconds > kTwoBillionYears || seconds < -kTwoBillionYears) [[unlikely]] {
    last_error = "Timestamp is out of the supported range";
    return 0;
  }
  *out = static_cast<double>(seconds);
  epochToDateRecord(seconds);
  record.tm_mon += 1;
  record.tm_year += 1900;
  return 1;
}

int ReadableColumnDecimal128::getDouble(int64_t row, double* out) {
  return cursor.answer(row, last_error, [this, out](const uint8_t* bytes) {
    *out = arrow::Decimal128(bytes).ToDouble(scale);
    return 1;
  });
}

int ReadableColumnDecimal128::getInt(int64_t row, int64_t* out) {
  return cursor.answer(row, last_error, [this, out](const uint8_t* bytes) {
    // The scale is not applied here. The conversion fails when the unscaled value does not fit
    // int64, and Arrow's message becomes the error text.
    arrow::Result<int64_t> value = arrow::Decimal128(bytes).ToInteger<int64_t>();
    if (!value.ok()) {
      last_error = value.status().message();
      return 0;
    }
    *out = *value;
    return 1;
  });
}

}  // namespace colvane
