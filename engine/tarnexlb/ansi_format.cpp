/*
 * Converts engine dates, times, timestamps, booleans, floats, currency and int64 values to and
 * from fixed text forms that do not depend on the locale. Each parser comes as a Try function that
 * returns false on bad text, plus a raising wrapper that calls it and throws EConvertError through
 * ConvertFail. Every parser first strips control characters and blanks with TrimBlanks. The date
 * and time parsers read their digits with ReadNumber and check and encode them with calendar
 * helpers such as IsValidDate and EncodeDayNumber.
 */
#include "engine/tarnexlb/ansi_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/tarnexcn/errors.h"
#include "engine/tarnexlb/field_values.h"

namespace tarnex {

namespace {

// Only 'a'..'z' are shifted by the ASCII case distance, so every other byte, including non-ASCII
// bytes, compares unchanged.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Reads an unsigned decimal integer of any width; false when empty or too large.
bool ReadNumber(std::string_view& text, int64_t& value, int maxDigits = 9) {
  size_t i = 0;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // A digit at index maxDigits makes the whole read fail rather than stop. With the default of
    // 9, at most 999999999 is read, so value never overflows int64.
    if (static_cast<int>(i) >= maxDigits) return false;
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  // With no leading digit, the read fails and consumes nothing. On success, text starts just after
  // the last digit, ready for the separator checks.
  if (i == 0) return false;
  text.remove_prefix(i);
  return true;
}

std::string TwoDigits(int v) {
  char buf[8];
  // %02d pads 0..9 to two digits, so 7 becomes "07"; larger values print in full.
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

[[noreturn]] void ConvertFail(const char* what, std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::string DateToAnsiStr(int32_t dayNumber) {
  TDateParts d = DecodeDayNumber(dayNumber);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
  return buf;
}

std::string TimeToAnsiStr(int32_t msecs, bool use24Hour) {
  TTimeParts t = DecodeTimeMSecs(msecs);
  int hour = t.Hour;
  // 12-hour clock: hours 0 and 12 both show as 12, and 13 shows as 01. The AM/PM suffix below
  // still tests the original 24-hour t.Hour.
  if (!use24Hour) {
    hour = t.Hour % 12;
    if (hour == 0) hour = 12;
  }
  std::string s = TwoDigits(hour) + ":" + TwoDigits(t.Minute);
  if (t.Second != 0 || t.MSec != 0) s += ":" + TwoDigits(t.Second);
  // TryAnsiStrToTime reads the digits after the point back as a plain millisecond count, so 50 ms
  // goes out as ".50" and comes back as 50.
  if (t.MSec != 0) s += "." + std::to_string(t.MSec);
  if (!use24Hour) s += t.Hour < 12 ? " AM" : " PM";
  return s;
}

std::string DateTimeToAnsiStr(double timestamp, bool use24Hour) {
  // The blank joining the two parts is the one TryAnsiStrToDateTime splits on.
  return DateToAnsiStr(TimestampDay(timestamp)) + " " + TimeToAnsiStr(TimestampTime(timestamp), use24Hour);
}

std::string BooleanToAnsiStr(bool value) { return value ? "True" : "False"; }

std::string FloatToAnsiStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  char buf[64];
  // %.15g keeps up to 15 significant digits and switches to exponent form for very large or very
  // small values, e.g. 1e20 prints as "1e+20".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  // snprintf follows the C locale, which we never change; keep "." regardless.
  for (char& c : s)
    if (c == ',') c = '.';
  return s;
}

std::string CurrToAnsiStr(int64_t currency, int scale) {
  if (scale < 0) scale = 0;
  if (scale > 4) scale = 4;
  currency = RoundCurrency(currency, scale);
  bool negative = currency < 0;
  // Negating in unsigned arithmetic gives the magnitude of INT64_MIN without signed overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(currency) : static_cast<uint64_t>(currency);
  uint64_t whole = magnitude / CURRENCY_SCALE;
  uint64_t fraction = magnitude % CURRENCY_SCALE;
  // The sign is written only for a nonzero magnitude, so a value that rounds to zero never prints
  // as "-0".
  std::string s = (negative && magnitude != 0 ? "-" : "") + std::to_string(whole);
  if (scale > 0) {
    char buf[8];
    // The fraction is printed as four digits and then cut to scale digits, e.g. fraction 500 gives
    // "0500", which scale 2 cuts to "05".
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(fraction));
    s += ".";
    s.append(buf, scale);
  }
  return s;
}

bool TryAnsiStrToDate(std::string_view text, int32_t& dayNumber) {
  std::string_view t = TrimBlanks(text);
  int64_t y, m, d;
  if (!ReadNumber(t, y) || t.empty() || t[0] != ANSI_DATE_SEPARATOR) return false;
  t.remove_prefix(1);
  if (!ReadNumber(t, m) || t.empty() || t[0] != ANSI_DATE_SEPARATOR) return false;
  t.remove_prefix(1);
  if (!ReadNumber(t, d) || !t.empty()) return false;
  // Coarse bounds come first, then IsValidDate decides whether the day exists in that month.
  if (y > 9999 || m > 12 || d > 31 || !IsValidDate(int(y), int(m), int(d))) return false;
  dayNumber = EncodeDayNumber(int(y), int(m), int(d));
  return true;
}

bool TryAnsiStrToTime(std::string_view text, int32_t& msecs) {
  // The text is copied into a std::string because the AM/PM marker is erased in place.
  std::string t(TrimBlanks(text));
  // AM or PM anywhere selects the 12-hour reading; the marker itself is removed.
  int ampm = 0;  // 0 none, 1 AM, 2 PM
  // The first AM or PM pair wins, wherever it stands, so "12:30pm" leaves "12:30" with ampm 2.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    char a = AsciiUpper(t[i]), b = AsciiUpper(t[i + 1]);
    if ((a == 'A' || a == 'P') && b == 'M') {
      ampm = a == 'A' ? 1 : 2;
      t.erase(i, 2);
      break;
    }
  }
  std::string_view v = TrimBlanks(t);
  int64_t h, m, s = 0, ms = 0;
  if (!ReadNumber(v, h) || v.empty() || v[0] != ANSI_TIME_SEPARATOR) return false;
  v.remove_prefix(1);
  if (!ReadNumber(v, m)) return false;
  if (!v.empty() && v[0] == ANSI_TIME_SEPARATOR) {
    v.remove_prefix(1);
    if (!ReadNumber(v, s)) return false;
    if (!v.empty() && v[0] == ANSI_DECIMAL_SEPARATOR) {
      v.remove_prefix(1);
      if (!ReadNumber(v, ms)) return false;
    }
  }
  // Only blanks may follow the last number read; anything else fails.
  if (!TrimBlanks(v).empty()) return false;
  // An hour above 12 is rejected with a marker. For example, 12 AM becomes 0, 12 PM stays 12, 1 PM
  // becomes 13, and 0 PM becomes 12.
  if (ampm != 0) {
    if (h > 12) return false;
    if (ampm == 1 && h == 12) h = 0;
    else if (ampm == 2 && h != 12) h += 12;
  }
  if (!IsValidTime(int(h), int(m), int(s), int(ms))) return false;
  msecs = EncodeTimeMSecs(int(h), int(m), int(s), int(ms));
  return true;
}

bool TryAnsiStrToDateTime(std::string_view text, double& timestamp) {
  std::string_view t = TrimBlanks(text);
  // The first blank splits the text. For example, "2024-01-05 1:30 PM" gives the date "2024-01-05"
  // and the time "1:30 PM".
  size_t blank = t.find(' ');
  int32_t day = 0, msecs = 0;
  if (blank == std::string_view::npos) {
    // Without a blank, a colon means a time alone on day 0; otherwise the text is a date at
    // midnight (msecs 0).
    if (t.find(ANSI_TIME_SEPARATOR) != std::string_view::npos) {
      if (!TryAnsiStrToTime(t, msecs)) return false;
    } else if (!TryAnsiStrToDate(t, day)) {
      return false;
    }
  } else if (!TryAnsiStrToDate(t.substr(0, blank), day) || !TryAnsiStrToTime(t.substr(blank + 1), msecs)) {
    return false;
  }
  timestamp = EncodeTimestamp(day, msecs);
  return true;
}

bool TryAnsiStrToBoolean(std::string_view text, bool& value) {
  std::string_view t = TrimBlanks(text);
  if (SameAsciiText(t, "TRUE")) value = true;
  else if (SameAsciiText(t, "FALSE")) value = false;
  else return false;
  return true;
}

bool TryAnsiStrToFloat(std::string_view text, double& value) {
  std::string_view t = TrimBlanks(text);
  // A leading '+' is removed because from_chars does not accept it; a '-' is left for from_chars
  // to read.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // The whole trimmed text must be consumed, and an out-of-range value gives a nonzero ec, so both
  // fail.
  return ec == std::errc() && end == t.data() + t.size();
}

bool TryAnsiStrToCurr(std::string_view text, int64_t& currency) {
  std::string_view t = TrimBlanks(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  int decimals = -1;  // -1 before the point
  int roundDigit = 0;
  bool any = false;
  for (char c : t) {
    // The first point switches to counting decimals. A second point is not a digit and fails
    // below.
    if (c == ANSI_DECIMAL_SEPARATOR && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    any = true;
    // Digits past the fourth decimal are not added; only the fifth is kept as the round digit. For
    // example, "1.23456" gives magnitude 12345 and roundDigit 5.
    if (decimals >= 4) {
      if (decimals == 4) roundDigit = c - '0';
      ++decimals;
      continue;
    }
    // This check guarantees magnitude * 10 + digit <= INT64_MAX before the step is taken.
    if (magnitude > (kLimit - (c - '0')) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (!any) return false;
  // The value is padded to four decimals, e.g. "12.5" gives 125 with one decimal, which three
  // steps turn into 125000.
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) {
    if (magnitude > kLimit / 10) return false;
    magnitude *= 10;
  }
  // The round digit is applied to the magnitude before the sign, so 1.23456 gives 12346 and
  // -1.23456 gives -12346.
  if (roundDigit >= 5) {
    if (magnitude == kLimit) return false;
    ++magnitude;
  }
  currency = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool TryAnsiStrToInt64(std::string_view text, int64_t& value) {
  std::string_view t = TrimBlanks(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size();
}

int32_t AnsiStrToDate(std::string_view text) {
  int32_t v;
  // Each raising wrapper names the expected kind of value in the EConvertError message and quotes
  // the untrimmed text.
  if (!TryAnsiStrToDate(text, v)) ConvertFail("date", text);
  return v;
}

int32_t AnsiStrToTime(std::string_view text) {
  int32_t v;
  if (!TryAnsiStrToTime(text, v)) ConvertFail("time", text);
  return v;
}

double AnsiStrToDateTime(std::string_view text) {
  double v;
  if (!TryAnsiStrToDateTime(text, v)) ConvertFail("date and time", text);
  return v;
}

bool AnsiStrToBoolean(std::string_view text) {
  bool v;
  if (!TryAnsiStrToBoolean(text, v)) ConvertFail("boolean", text);
  return v;
}

double AnsiStrToFloat(std::string_view text) {
  double v;
  if (!TryAnsiStrToFloat(text, v)) ConvertFail("floating point value", text);
  return v;
}

int64_t AnsiStrToCurr(std::string_view text) {
  int64_t v;
  if (!TryAnsiStrToCurr(text, v)) ConvertFail("currency value", text);
  return v;
}

int64_t AnsiStrToInt64(std::string_view text) {
  int64_t v;
  if (!TryAnsiStrToInt64(text, v)) ConvertFail("integer value", text);
  return v;
}

}  // namespace tarnex
