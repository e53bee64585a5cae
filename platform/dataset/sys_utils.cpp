/*
 * Implements the locale-independent date, time, number and text conversions declared in the
 * header. Dates are computed from day numbers through a cumulative-days table and the Gregorian
 * leap rule, and each TDateTime is turned into a TTimeStamp before it is split into parts, so a
 * negative value keeps its time part counting forward from midnight. FormatDateTime and
 * FormatFloat walk their format strings character by character, and the parsers validate each part
 * before encoding. Every public function takes a TFormatSettings, which defaults to the
 * process-wide instance that FormatSettings() returns.
 */
#include "platform/dataset/sys_utils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "engine/tarnexcn/errors.h"
#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

// Days before each month, for common and leap years; entry 12 is the length of the year.
const int kCumDays[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                             {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Only ASCII letters change, so the results never depend on the process locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive match of word at pos; false when word would run past the end.
bool StartsWithText(std::string_view text, size_t pos, std::string_view word) {
  if (pos + word.size() > text.size()) return false;
  return SameText(text.substr(pos, word.size()), word);
}

// Zero-pads the magnitude and keeps the sign outside: -5 at width 2 gives "-05".
std::string Pad(int64_t value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

// Splits text at sep into trimmed parts.
std::vector<std::string> Split(std::string_view text, char sep) {
  // Empty text still yields one empty part, and adjacent separators give empty parts that later
  // parsing rejects.
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(Trim(text.substr(start, at == std::string_view::npos ? std::string_view::npos
                                                                            : at - start)));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Digits only, with no sign; the limit of 9 digits keeps value within int range.
bool ParseUnsigned(const std::string& text, int& value, int maxDigits = 9) {
  if (text.empty() || static_cast<int>(text.size()) > maxDigits) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int CurrentYear() {
  int y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

}  // namespace

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  int leap = IsLeapYear(year) ? 1 : 0;
  // The difference of two cumulative entries, for example February in a leap year is 60 - 31 = 29.
  return kCumDays[leap][month] - kCumDays[leap][month - 1];
}

int32_t DateToDayNumber(int year, int month, int day) {
  int32_t y = year - 1;
  // Days in the whole years before, plus the days of this year. For 1899-12-30: 1898*365 + 474 -
  // 18 + 4 + 334 + 30 = 693594, which is DateDelta.
  return y * 365 + y / 4 - y / 100 + y / 400 + kCumDays[IsLeapYear(year) ? 1 : 0][month - 1] + day;
}

void DayNumberToDate(int32_t dayNumber, int& year, int& month, int& day) {
  // Day numbers below 1 are treated as 0001-01-01.
  if (dayNumber < 1) dayNumber = 1;
  int32_t n = dayNumber - 1;
  // 146097 = 400*365 + 97 leap days, the length of a full Gregorian cycle.
  int32_t y400 = n / 146097;
  n %= 146097;
  int32_t y100 = n / 36524;
  // Only the final day of a 400-year cycle gives 4; it is the leap day of century 3, not the start
  // of a new century.
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int32_t y4 = n / 1461;
  n %= 1461;
  int32_t y1 = n / 365;
  // The same for the final day of a 4-year block, which belongs to its leap year 3.
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  year = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  int leap = IsLeapYear(year) ? 1 : 0;
  month = 1;
  while (n >= kCumDays[leap][month]) ++month;
  day = n - kCumDays[leap][month - 1] + 1;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // Years outside 1..9999 and days beyond the month, including Feb 29 in a common year, are
  // rejected.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month))
    return false;
  // For example, 1900-01-01 is day number 693596, so its value is 2.
  result = DateToDayNumber(year, month, day) - DateDelta;
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999)
    return false;
  // The time becomes a fraction of a day: 12:00:00.000 is 43200000 / 86400000 = 0.5.
  result = (((hour * 60 + min) * 60 + sec) * 1000 + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp ts;
  // The fraction is taken as a magnitude, so -1.25 gives 06:00 on day -1 + DateDelta.
  double whole = std::trunc(value);
  int64_t msecs = std::llround(std::fabs(value - whole) * MSecsPerDay);
  int64_t date = static_cast<int64_t>(whole) + DateDelta;
  // Rounding up to a full day moves to the next day (backwards for negatives).
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    // For example, 0.9999999999 rounds to 86400000 ms and becomes 00:00 of day 1.
    date += value < 0 ? -1 : 1;
  }
  ts.Time = static_cast<int32_t>(msecs);
  ts.Date = static_cast<int32_t>(date);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  double days = static_cast<double>(stamp.Date) - DateDelta;
  double frac = static_cast<double>(stamp.Time) / MSecsPerDay;
  // A negative day subtracts the fraction, inverting DateTimeToTimeStamp: date 693593 with 06:00
  // gives -1.25.
  return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  return static_cast<double>(stamp.Date) * MSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  double days = std::floor(msecs / MSecsPerDay);
  ts.Date = static_cast<int32_t>(days);
  // floor keeps Time within 0..MSecsPerDay-1 even for negative millisecond counts.
  ts.Time = static_cast<int32_t>(msecs - days * MSecsPerDay);
  return ts;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  DayNumberToDate(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int32_t t = DateTimeToTimeStamp(value).Time;
  // 45296789 ms gives 12 h, 34 min, 56 s and 789 ms.
  hour = t / 3600000;
  min = t / 60000 % 60;
  sec = t / 1000 % 60;
  msec = t % 1000;
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds are taken from the epoch count, because to_time_t keeps only whole seconds.
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         EncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), ms);
}

// Drops the time part, which gives midnight of today for the positive values of current dates.
TDateTime Date() { return std::trunc(Now()); }

TFormatSettings& FormatSettings() {
  // Created on the first call and shared by every later caller, so changes made through it affect
  // all default conversions.
  static TFormatSettings settings;
  return settings;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& fs) {
  int year, month, day, hour, min, sec, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
  int32_t dayNumber = DateTimeToTimeStamp(value).Date;
  int dow = dayNumber % 7;  // 0001-01-01 was a Monday; day number 7 is a Sunday.
  bool hasAmPm = false;
  // Pre-scans the whole format so that an hour written before an am/pm marker already knows
  // whether to use the 12-hour clock.
  for (size_t i = 0; i < format.size(); ++i) {
    if (StartsWithText(format, i, "am/pm") || StartsWithText(format, i, "a/p") ||
        StartsWithText(format, i, "ampm"))
      hasAmPm = true;
  }
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && LowerAscii(format[i + n]) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = format[i];
    char lc = LowerAscii(c);
    if (c == '"' || c == '\'') {
      // An unclosed quote copies the rest of the format literally; i then moves past the closing
      // quote.
      size_t end = format.find(c, i + 1);
      if (end == std::string_view::npos) end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (lc == 'a' && StartsWithText(format, i, "am/pm")) {
      // The case of the first letter picks the case of the output: "am/pm" gives "pm", "AM/PM"
      // gives "PM".
      out += hour < 12 ? (c == 'a' ? "am" : "AM") : (c == 'a' ? "pm" : "PM");
      i += 5;
      continue;
    }
    if (lc == 'a' && StartsWithText(format, i, "a/p")) {
      out += hour < 12 ? (c == 'a' ? "a" : "A") : (c == 'a' ? "p" : "P");
      i += 3;
      continue;
    }
    if (lc == 'a' && StartsWithText(format, i, "ampm")) {
      out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 4;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'c':
        out += FormatDateTime(fs.ShortDateFormat, value, fs);
        // The time is appended only when it is not exactly midnight.
        if (DateTimeToTimeStamp(value).Time != 0)
          out += " " + FormatDateTime(fs.LongTimeFormat, value, fs);
        i += 1;
        break;
      case 'y':
        n = run('y');
        // Two or fewer letters give the year modulo 100; three or more give at least four digits.
        out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
        i += n;
        break;
      case 'm':
        n = run('m');
        // Right after an hour, "m" and "mm" are minutes: "hh:mm" gives "14:05", while "mm" alone
        // gives the month.
        if (afterHour && n <= 2) {
          out += n == 1 ? std::to_string(min) : Pad(min, 2);
        } else if (n == 1) {
          out += std::to_string(month);
        } else if (n == 2) {
          out += Pad(month, 2);
        } else if (n == 3) {
          out += fs.ShortMonthNames[month - 1];
        } else {
          out += fs.LongMonthNames[month - 1];
        }
        i += n;
        afterHour = false;
        break;
      case 'd':
        n = run('d');
        if (n == 1) out += std::to_string(day);
        else if (n == 2) out += Pad(day, 2);
        else if (n == 3) out += fs.ShortDayNames[dow];
        else if (n == 4) out += fs.LongDayNames[dow];
        else if (n == 5) out += FormatDateTime(fs.ShortDateFormat, value, fs);
        else out += FormatDateTime(fs.LongDateFormat, value, fs);
        i += n;
        break;
      case 'h': {
        n = run('h');
        int h = hour;
        if (hasAmPm) {
          // With am/pm, hours 0 and 12 both show as 12, and 13 shows as 1.
          h = hour % 12;
          if (h == 0) h = 12;
        }
        out += n == 1 ? std::to_string(h) : Pad(h, 2);
        i += n;
        afterHour = true;
        // continue skips the reset below, so the next "m" can still see the hour.
        continue;
      }
      case 'n':
        n = run('n');
        out += n == 1 ? std::to_string(min) : Pad(min, 2);
        i += n;
        break;
      case 's':
        n = run('s');
        out += n == 1 ? std::to_string(sec) : Pad(sec, 2);
        i += n;
        break;
      case 'z':
        n = run('z');
        out += n == 1 ? std::to_string(msec) : Pad(msec, 3);
        i += n;
        break;
      case 't':
        n = run('t');
        out += FormatDateTime(n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs);
        i += n;
        break;
      case '/':
        out += fs.DateSeparator;
        i += 1;
        break;
      case ':':
        out += fs.TimeSeparator;
        i += 1;
        break;
      default:
        out += c;
        i += 1;
        break;
    }
    // A minute "m" may follow an hour only across separators and blanks.
    if (lc != ':' && lc != ' ' && lc != 'h') afterHour = false;
  }
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime("c", value, fs);
}

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  // The order of the parts comes from the short date format's letters.
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char lc = LowerAscii(c);
    if ((lc == 'y' || lc == 'm' || lc == 'd') && order.find(lc) == std::string::npos) order += lc;
  }
  // Any format without all three of y, m and d falls back to year-month-day order.
  if (order.size() != 3) order = "ymd";
  std::vector<std::string> parts = Split(text, fs.DateSeparator);
  if (parts.size() == 2) {
    // No year: the current one.
    order.erase(order.find('y'), 1);
    parts.push_back(std::to_string(CurrentYear()));
    order += 'y';
  }
  if (parts.size() != 3) return false;
  int y = 0, m = 0, d = 0;
  bool shortYear = false;
  for (size_t k = 0; k < 3; ++k) {
    int v;
    // Years allow up to 4 digits; months and days up to 2.
    if (!ParseUnsigned(parts[k], v, order[k] == 'y' ? 4 : 2)) return false;
    if (order[k] == 'y') {
      y = v;
      shortYear = parts[k].size() <= 2;
    } else if (order[k] == 'm') {
      m = v;
    } else {
      d = v;
    }
  }
  if (shortYear) {
    int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
    // With window 50 and a current year of 2030, base is 1980: "85" gives 1985, while "75" gives
    // 1975, which is below base and becomes 2075.
    y += base / 100 * 100;
    if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
  }
  return TryEncodeDate(y, m, d, value);
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::string s = Trim(text);
  int pm = -1;  // -1 none, 0 AM, 1 PM
  // The markers are tried in order, and only the first one that matches the end of the text is
  // removed.
  for (const auto& [marker, isPm] : {std::pair<std::string, int>{fs.TimeAMString, 0},
                                     {fs.TimePMString, 1},
                                     {"AM", 0},
                                     {"PM", 1}}) {
    if (pm < 0 && !marker.empty() && s.size() >= marker.size() &&
        SameText(std::string_view(s).substr(s.size() - marker.size()), marker)) {
      pm = isPm;
      s = Trim(std::string_view(s).substr(0, s.size() - marker.size()));
    }
  }
  std::string msPart;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    msPart = s.substr(dot + 1);
    s.resize(dot);
  }
  std::vector<std::string> parts = Split(s, fs.TimeSeparator);
  if (parts.size() < 2 || parts.size() > 3) return false;
  int h, n, sec = 0, ms = 0;
  if (!ParseUnsigned(parts[0], h, 2) || !ParseUnsigned(parts[1], n, 2)) return false;
  if (parts.size() == 3 && !ParseUnsigned(parts[2], sec, 2)) return false;
  // Milliseconds are accepted only after a seconds part: "10:20.5" fails, "10:20:30.5" does not.
  if (!msPart.empty() && (parts.size() != 3 || !ParseUnsigned(msPart, ms, 3))) return false;
  if (pm >= 0) {
    // With a marker, only hours 1 to 12 are valid; 12 AM becomes 0, 1 PM becomes 13, and 12 PM
    // stays 12.
    if (h < 1 || h > 12) return false;
    if (pm == 0 && h == 12) h = 0;
    if (pm == 1 && h != 12) h += 12;
  }
  return TryEncodeTime(h, n, sec, ms, value);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& fs) {
  std::string s = Trim(text);
  // Only the first blank splits the text; without one, the text may be a date alone or a time
  // alone.
  size_t blank = s.find(' ');
  if (blank == std::string::npos) {
    if (TryStrToDate(s, value, fs)) return true;
    return TryStrToTime(s, value, fs);
  }
  TDateTime d, t;
  if (!TryStrToDate(std::string_view(s).substr(0, blank), d, fs) ||
      !TryStrToTime(std::string_view(s).substr(blank + 1), t, fs))
    return false;
  // Combined like TimeStampToDateTime, so a negative date still has its time counting forward.
  value = d < 0 ? d - t : d + t;
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(text, v, fs)) throw EConvertError(FormatMsg(SInvalidDate, {std::string(text)}));
  return v;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(text, v, fs)) throw EConvertError(FormatMsg(SInvalidTime, {std::string(text)}));
  return v;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(text, v, fs))
    throw EConvertError(FormatMsg(SInvalidDateTime, {std::string(text)}));
  return v;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(std::string_view text, int64_t& value) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  size_t pos = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    pos = 1;
  }
  int base = 10;
  // "$" or "0x"/"0X" after the optional sign switches to hexadecimal: "-$FF" gives -255.
  if (s.compare(pos, 1, "$") == 0) {
    base = 16;
    pos += 1;
  } else if (s.size() > pos + 1 && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= s.size()) return false;
  uint64_t magnitude = 0;
  const char* first = s.data() + pos;
  const char* last = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
  // from_chars accepts no sign here, so a second sign such as "+-5" is rejected, as is any
  // trailing character.
  if (ec != std::errc() || ptr != last) return false;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    // The negative limit is one larger; 9223372036854775808 wraps to the smallest int64 through
    // unsigned negation.
    value = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v;
  if (!TryStrToInt(text, v)) throw EConvertError(FormatMsg(SInvalidInteger, {std::string(text)}));
  return v;
}

int64_t StrToInt64(std::string_view text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) throw EConvertError(FormatMsg(SInvalidInteger, {std::string(text)}));
  return v;
}

std::string FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrPrecision(value, 15, fs);
}

std::string FloatToStrPrecision(double value, int precision, const TFormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Precision outside 2..15 is clamped. A failed to_chars leaves the text empty.
  precision = std::clamp(precision, 2, 15);
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  std::string s(buf, ec == std::errc() ? end : buf);
  std::string out;
  size_t e = s.find('e');
  std::string mantissa = e == std::string::npos ? s : s.substr(0, e);
  for (char c : mantissa) out += c == '.' ? fs.DecimalSeparator : c;
  if (e != std::string::npos) {
    // "1e+20" becomes "1E20", "1.5e-07" becomes "1.5E-7".
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    // Skips the exponent's sign and leading zeros but keeps at least one digit, so "e+00" gives
    // "E0".
    size_t k = (exp[0] == '-' || exp[0] == '+') ? 1 : 0;
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    out += 'E';
    if (neg) out += '-';
    out += exp.substr(k);
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& fs) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  for (char& c : s) {
    if (c == fs.DecimalSeparator) c = '.';
    else if (c == '.' && fs.DecimalSeparator != '.') return false;
  }
  const char* first = s.data();
  // A leading "+" is skipped because from_chars does not accept it; infinities and NaN are
  // rejected by the final check.
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
  return ec == std::errc() && ptr == s.data() + s.size() && std::isfinite(value);
}

double StrToFloat(std::string_view text, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(text, v, fs)) throw EConvertError(FormatMsg(SInvalidFloat, {std::string(text)}));
  return v;
}

std::string FormatFloat(std::string_view format, double value, const TFormatSettings& fs) {
  if (format.empty()) return FloatToStr(value, fs);
  // Sections outside quotes.
  std::vector<std::string> sections(1);
  char quote = 0;
  // Splits at ";" outside quotes; the quote characters stay in the section for the later scans.
  for (char c : format) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  auto analyse = [](const std::string& sec, int& intZeros, int& decZeros, int& decAll,
                    bool& group, bool& hasDigits) {
    // intZeros counts "0" before the point; decAll counts placeholders after it; decZeros is the
    // position of the last "0" after it, the minimum number of decimals kept.
    intZeros = decZeros = decAll = 0;
    group = hasDigits = false;
    bool afterPoint = false;
    char q = 0;
    for (char c : sec) {
      if (q) {
        if (c == q) q = 0;
        continue;
      }
      if (c == '"' || c == '\'') q = c;
      else if (c == '.') afterPoint = true;
      else if (c == ',' && !afterPoint) group = true;
      else if (c == '0' || c == '#') {
        hasDigits = true;
        if (afterPoint) {
          ++decAll;
          if (c == '0') decZeros = decAll;
        } else if (c == '0') {
          ++intZeros;
        }
      }
    }
  };
  std::string sec = sections[0];
  double v = value;
  int intZeros, decZeros, decAll;
  bool group, hasDigits;
  analyse(sec, intZeros, decZeros, decAll, group, hasDigits);
  // The first section decides which section applies, using the value rounded to its decimals, so
  // -0.001 with "0.00" counts as zero.
  double rounded = std::round(std::fabs(v) * std::pow(10.0, decAll)) / std::pow(10.0, decAll);
  bool negative = v < 0 && rounded != 0;
  if (rounded == 0 && sections.size() >= 3 && !sections[2].empty()) {
    sec = sections[2];
  } else if (negative && sections.size() >= 2 && !sections[1].empty()) {
    sec = sections[1];
    negative = false;  // the section writes its own sign
  }
  analyse(sec, intZeros, decZeros, decAll, group, hasDigits);
  // Digits of the rounded magnitude.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed,
                                 std::min(decAll, 30));
  std::string digits(buf, ec == std::errc() ? end : buf);
  size_t point = digits.find('.');
  std::string intPart = point == std::string::npos ? digits : digits.substr(0, point);
  std::string fracPart = point == std::string::npos ? "" : digits.substr(point + 1);
  // Trailing zeros beyond the required decimals are dropped: "0.0#" with 1.5 gives "1.5", with
  // 1.25 gives "1.25".
  while (static_cast<int>(fracPart.size()) > decZeros && !fracPart.empty() && fracPart.back() == '0')
    fracPart.pop_back();
  // A lone "0" integer part is dropped when the mask has no "0" before the point: "#.##" with 0.5
  // gives ".5".
  if (intPart == "0" && intZeros == 0) intPart.clear();
  while (static_cast<int>(intPart.size()) < intZeros) intPart.insert(0, "0");
  if (group && intPart.size() > 3) {
    std::string g;
    int n = 0;
    for (size_t k = intPart.size(); k-- > 0;) {
      g.insert(0, 1, intPart[k]);
      // Inserts a separator after each third digit counted from the right: "1234567" becomes
      // "1,234,567".
      if (++n % 3 == 0 && k > 0) g.insert(0, 1, fs.ThousandSeparator);
    }
    intPart = g;
  }
  std::string number = intPart;
  if (!fracPart.empty()) number += fs.DecimalSeparator + fracPart;
  if (number.empty()) number = "0";
  // Literals before the first and after the last digit placeholder frame the number.
  std::string prefix, suffix;
  bool seenDigit = false, numberPlaced = false;
  char q = 0;
  for (char c : sec) {
    if (q) {
      if (c == q) q = 0;
      else (numberPlaced ? suffix : prefix) += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      q = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      seenDigit = true;
    } else {
      // Unquoted literals after the first placeholder go to the suffix, so "$#,##0.00 USD" with
      // 1234.5 gives "$1,234.50 USD".
      if (seenDigit) numberPlaced = true;
      (numberPlaced ? suffix : prefix) += c;
    }
  }
  // A section without placeholders prints only its literals.
  if (!hasDigits) return prefix + suffix;
  return (negative ? "-" : "") + prefix + number + suffix;
}

std::string CurrToStrCurrency(double value, const TFormatSettings& fs) {
  std::string mask = "#,##0";
  // Two currency decimals give the mask "#,##0.00".
  if (fs.CurrencyDecimals > 0) mask += "." + std::string(fs.CurrencyDecimals, '0');
  std::string text = FormatFloat(mask, std::fabs(value), fs);
  // The minus sign is added only when a non-zero digit shows, so -0.001 prints "$0.00"; -1234.5
  // prints "-$1,234.50".
  bool negative = value < 0 && text.find_first_not_of("0.,") != std::string::npos;
  return (negative ? "-" : "") + fs.CurrencyString + text;
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

bool TryStrToBool(std::string_view text, bool& value) {
  std::string s = Trim(text);
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  double d;
  // Numbers use the default process settings: "0" is false and "2.5" is true.
  if (TryStrToFloat(s, d)) {
    value = d != 0;
    return true;
  }
  return false;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(UpperAscii(a[k]));
    unsigned char y = static_cast<unsigned char>(UpperAscii(b[k]));
    // Bytes compare as unsigned values after ASCII upper-casing; when one text is a prefix of the
    // other, the shorter sorts first.
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = UpperAscii(c);
  return s;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace tarnex
