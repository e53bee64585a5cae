/*
 * Converts between calendar dates, times of day, timestamps and BCD currency and their stored
 * integer and double forms. Day numbers count 0001-01-01 as 1 in the proleptic Gregorian calendar,
 * and times are milliseconds of the day. The Current functions read the real-time clock once,
 * convert it to local time and encode it through EncodeDayNumber and EncodeTimeMSecs. BCD records
 * become 64-bit values scaled by 10000, and CurrencyToBCD first trims a value to the wanted scale
 * through RoundCurrency.
 */
#include "engine/tarnexlb/field_values.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace tarnex {

namespace {

// Indexed by month, with row 1 for leap years; entries 0 and 1 are both zero. For March of a leap
// year the entry is 60, which is 31 + 29.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Counts days in whole years before year, using y / 4 - y / 100 + y / 400 leap days with y = year
// - 1. Year 1 gives 0 and year 2 gives 365.
int64_t DaysBeforeYear(int64_t year) {
  int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

struct LocalNow {
  int32_t Day;
  int32_t MSecs;
};

LocalNow GetLocalNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local;
  localtime_r(&secs, &local);
  // tm_sec can be 60 on a leap second, so it is held at 59 to keep the time within one day.
  return {EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          EncodeTimeMSecs(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                          static_cast<int>(ts.tv_nsec / 1000000))};
}

// Kept to this file: the dataset framework has its own of the same name.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int DaysInMonth(int year, int month) {
  static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month];
}

bool IsValidDate(int year, int month, int day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// Example: 0001-03-01 gives 0 + 59 + 1 = 60.
int32_t EncodeDayNumber(int year, int month, int day) {
  return static_cast<int32_t>(DaysBeforeYear(year) + kDaysBeforeMonth[IsLeapYear(year)][month] + day);
}

TDateParts DecodeDayNumber(int32_t dayNumber) {
  TDateParts parts;
  if (dayNumber < 1) return parts;
  // The day is split into 400-year cycles (146097 days), 100-year cycles (36524), 4-year cycles
  // (1461) and years (365). A count of 4 is only reached on the last day of a longer cycle, so it
  // is cut back to 3. Trace for 146097: n100 = 3, n4 = 24, n1 = 3 and d = 365, which gives
  // 0400-12-31.
  int64_t d = dayNumber - 1;  // days since 0001-01-01
  int64_t n400 = d / 146097;
  d %= 146097;
  int64_t n100 = d / 36524;
  if (n100 == 4) n100 = 3;
  d -= n100 * 36524;
  int64_t n4 = d / 1461;
  d %= 1461;
  int64_t n1 = d / 365;
  if (n1 == 4) n1 = 3;
  d -= n1 * 365;
  parts.Year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  bool leap = IsLeapYear(parts.Year);
  // The month grows while d reaches the first day of the next month.
  int month = 1;
  while (month < 12 && d >= kDaysBeforeMonth[leap][month + 1]) ++month;
  parts.Month = month;
  parts.Day = static_cast<int>(d - kDaysBeforeMonth[leap][month] + 1);
  return parts;
}

bool IsValidTime(int hour, int minute, int second, int msec) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         msec >= 0 && msec < 1000;
}

int32_t EncodeTimeMSecs(int hour, int minute, int second, int msec) {
  return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

TTimeParts DecodeTimeMSecs(int32_t msecs) {
  TTimeParts t;
  // Negative input reads as midnight, and values of a day or more wrap around, so 86400001 decodes
  // to 00:00:00.001.
  if (msecs < 0) msecs = 0;
  msecs %= MSECS_PER_DAY;
  t.MSec = msecs % 1000;
  msecs /= 1000;
  t.Second = msecs % 60;
  msecs /= 60;
  t.Minute = msecs % 60;
  t.Hour = msecs / 60;
  return t;
}

double EncodeTimestamp(int32_t dayNumber, int32_t msecs) {
  return static_cast<double>(dayNumber) * MSECS_PER_DAY + msecs;
}

int32_t TimestampDay(double timestamp) {
  double day = std::floor(timestamp / MSECS_PER_DAY);
  // The negated test also catches NaN, which gives 0.
  if (!(day >= 0)) return 0;
  if (day > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(day);
}

int32_t TimestampTime(double timestamp) {
  if (!std::isfinite(timestamp)) return 0;
  // fmod keeps the sign of the timestamp, so a negative remainder is moved into the day. For
  // example, -1 becomes 86399999.
  double ms = std::fmod(timestamp, static_cast<double>(MSECS_PER_DAY));
  if (ms < 0) ms += MSECS_PER_DAY;
  return static_cast<int32_t>(ms);
}

int32_t CurrentDayNumber() { return GetLocalNow().Day; }
int32_t CurrentTimeMSecs() { return GetLocalNow().MSecs; }
double CurrentTimestamp() {
  LocalNow now = GetLocalNow();
  return EncodeTimestamp(now.Day, now.MSecs);
}
double CurrentDateTimeValue() {
  LocalNow now = GetLocalNow();
  // Noon of day number DATE_DELTA + 1 gives 1.5.
  return (now.Day - DATE_DELTA) + static_cast<double>(now.MSecs) / MSECS_PER_DAY;
}

bool BCDToCurrency(const uint8_t* bcd, int64_t& currency) {
  currency = 0;
  int precision = bcd[0];
  // Precision 0 is the value zero.
  if (precision == 0) return true;
  bool negative = (bcd[1] & 0x80) != 0;
  int places = bcd[1] & 0x3F;
  if (precision > BCD_MAX_DIGITS || places > precision) return false;
  // Accumulate as a non-negative magnitude x 10000 with one extra digit for rounding.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool overflow = false;
  int roundDigit = 0;
  for (int i = 0; i < precision; ++i) {
    uint8_t byte = bcd[2 + i / 2];
    int digit = i % 2 == 0 ? byte >> 4 : byte & 15;
    if (digit > 9) return false;
    // Digits past the fourth decimal are dropped except the fifth, which rounds. Precision 5 and
    // places 5 with digits 12345 give 1234, then 1235.
    int decimalPos = i - (precision - places);  // 0 = first decimal digit
    if (decimalPos >= 4) {
      if (decimalPos == 4) roundDigit = digit;
      continue;
    }
    if (overflow) continue;
    // Testing before multiplying keeps the value within int64. Once it overflows, the remaining
    // digits are still checked for damage.
    if (magnitude > (kLimit - digit) / 10) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  // Scale up to four decimals when the value has fewer.
  for (int p = places; p < 4 && !overflow; ++p) {
    if (magnitude > kLimit / 10) overflow = true;
    else magnitude *= 10;
  }
  if (!overflow && roundDigit >= 5) {
    if (magnitude == kLimit) overflow = true;
    else ++magnitude;
  }
  if (overflow) {
    currency = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return false;
  }
  currency = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t RoundCurrency(int64_t currency, int scale) {
  if (scale >= 4) return currency;
  if (scale < 0) scale = 0;
  int64_t unit = 1;
  for (int i = scale; i < 4; ++i) unit *= 10;
  // rest takes the sign of currency, so rounding goes half away from zero. At scale 2, unit is
  // 100, so 12350 becomes 12400 and -12350 becomes -12400. When stepping would pass an int64
  // limit, the value is cut down instead.
  int64_t rest = currency % unit;
  int64_t base = currency - rest;
  if (rest >= (unit + 1) / 2 && base <= std::numeric_limits<int64_t>::max() - unit) return base + unit;
  if (rest <= -(unit + 1) / 2 && base >= std::numeric_limits<int64_t>::min() + unit) return base - unit;
  return base;
}

void CurrencyToBCD(int64_t currency, int scale, uint8_t* bcd) {
  if (scale < 0) scale = 0;
  if (scale > 4) scale = 4;
  currency = RoundCurrency(currency, scale);
  std::memset(bcd, 0, BCD_SIZE);
  constexpr int kPrecision = 32;
  bool negative = currency < 0;
  // Negating as unsigned handles the int64 minimum.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  for (int i = scale; i < 4; ++i) magnitude /= 10;  // drop the rounded-away decimals
  bcd[0] = kPrecision;
  // A value that rounds to zero carries no sign bit.
  bcd[1] = static_cast<uint8_t>((negative && magnitude != 0 ? 0x80 : 0) | scale);
  // Digits are right-aligned within the 32 digits of precision.
  for (int i = kPrecision - 1; i >= 0 && magnitude; --i) {
    int digit = static_cast<int>(magnitude % 10);
    magnitude /= 10;
    uint8_t& byte = bcd[2 + i / 2];
    byte = static_cast<uint8_t>(i % 2 == 0 ? (byte & 0x0F) | (digit << 4) : (byte & 0xF0) | digit);
  }
}

}  // namespace tarnex
