// The platform's text and date-time conversions that fields and parameters
// use: the date-time value (days since 1899-12-30 with the time as fraction),
// its record forms, format settings and the text forms of numbers and dates.
// Failures raise EConvertError. Independent of the process locale.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex {

using TDateTime = double;

constexpr int32_t MSecsPerDay = 86400000;
// Day number (0001-01-01 = 1) of 1899-12-30, the zero of TDateTime.
constexpr int32_t DateDelta = 693594;

// Date as a day number from 0001-01-01 = 1, time as milliseconds of the day;
// the native form of date, time and date-time field data.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
// Raise EConvertError on out-of-range parts.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// Day number (0001-01-01 = 1) of a calendar date and back.
int32_t DateToDayNumber(int year, int month, int day);
void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day);

// The time part of a negative value still counts forward from midnight:
// -1.25 is 1899-12-29 06:00.
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Milliseconds since 0001-01-01 00:00 minus one day (the native date-time form).
double TimeStampToMSecs(const TTimeStamp& stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

// The local date and time now.
TDateTime Now();
TDateTime Date();

struct TFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongDateFormat = "dddd, mmmm d, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string CurrencyString = "$";
  int CurrencyDecimals = 2;
  // Two-digit years fall into the 100 years that start this many years
  // before the current year.
  int TwoDigitYearCenturyWindow = 50;
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",
                                             "May",     "June",     "July",      "August",
                                             "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
};

// The process-wide settings the conversions below use by default; a program
// sets them once at start.
TFormatSettings& FormatSettings();

// Format letters as the platform knows them: d dd ddd dddd ddddd dddddd,
// m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh, n nn, s ss,
// z zzz, t tt, c, am/pm, a/p, ampm, "/" and ":" for the separators, and
// quoted literals.
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings = FormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());
// The date, and the time when it is not midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings = FormatSettings());

bool TryStrToDate(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const TFormatSettings& settings = FormatSettings());
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const TFormatSettings& settings = FormatSettings());
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings = FormatSettings());
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings = FormatSettings());

std::string IntToStr(int64_t value);
// Decimal, or hexadecimal after "$" or "0x"; blanks around are ignored.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);

// Shortest text of up to 15 significant digits, scientific ("1E20") for
// large and tiny magnitudes.
std::string FloatToStr(double value, const TFormatSettings& settings = FormatSettings());
// The same with precision significant digits (2 to 15).
std::string FloatToStrPrecision(double value, int precision,
                                const TFormatSettings& settings = FormatSettings());
bool TryStrToFloat(std::string_view text, double& value,
                   const TFormatSettings& settings = FormatSettings());
double StrToFloat(std::string_view text, const TFormatSettings& settings = FormatSettings());
// Masks with "0" (digit), "#" (optional digit), "." (decimal point), ","
// (thousands grouping), quoted literals and up to three sections
// "positive;negative;zero".
std::string FormatFloat(std::string_view format, double value,
                        const TFormatSettings& settings = FormatSettings());
// The currency form of a value: currency string, grouped digits, the
// currency decimals.
std::string CurrToStrCurrency(double value, const TFormatSettings& settings = FormatSettings());

std::string BoolToStr(bool value);
// "True"/"False" (any case) or a number (non-zero is true).
bool TryStrToBool(std::string_view text, bool& value);

// Case-insensitive comparison of ASCII letters; other bytes compare as is.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);
std::string Trim(std::string_view text);

}  // namespace tarnex
