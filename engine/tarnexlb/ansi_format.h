// The engine's locale-independent literal formats: date "yyyy-mm-dd", time
// "hh:mm[:ss[.zzz]]" with optional AM/PM, timestamp = date + blank + time,
// "." as decimal point, booleans TRUE/FALSE. Parse failures raise
// EConvertError with the format's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex {

constexpr char ANSI_DATE_SEPARATOR = '-';
constexpr char ANSI_TIME_SEPARATOR = ':';
constexpr char ANSI_DECIMAL_SEPARATOR = '.';

std::string DateToAnsiStr(int32_t dayNumber);
// "hh:mm", with ":ss" when seconds or milliseconds are set and ".zzz" (not
// padded) when milliseconds are set; 12-hour form adds " AM" or " PM".
std::string TimeToAnsiStr(int32_t msecs, bool use24Hour = true);
std::string DateTimeToAnsiStr(double timestamp, bool use24Hour = true);
std::string BooleanToAnsiStr(bool value);
// Shortest general decimal form with up to 15 significant digits.
std::string FloatToAnsiStr(double value);
// Fixed-point text of a currency value (value x 10000) with scale decimals.
std::string CurrToAnsiStr(int64_t currency, int scale = 4);

int32_t AnsiStrToDate(std::string_view text);
int32_t AnsiStrToTime(std::string_view text);
double AnsiStrToDateTime(std::string_view text);
bool AnsiStrToBoolean(std::string_view text);
double AnsiStrToFloat(std::string_view text);
// Decimal text rounded to 4 places, as value x 10000.
int64_t AnsiStrToCurr(std::string_view text);
int64_t AnsiStrToInt64(std::string_view text);

// Non-raising forms.
bool TryAnsiStrToDate(std::string_view text, int32_t& dayNumber);
bool TryAnsiStrToTime(std::string_view text, int32_t& msecs);
bool TryAnsiStrToDateTime(std::string_view text, double& timestamp);
bool TryAnsiStrToBoolean(std::string_view text, bool& value);
bool TryAnsiStrToFloat(std::string_view text, double& value);
bool TryAnsiStrToCurr(std::string_view text, int64_t& currency);
bool TryAnsiStrToInt64(std::string_view text, int64_t& value);

// Case-insensitive comparison of ASCII words ("CURRENT_DATE", "TRUE").
bool SameAsciiText(std::string_view a, std::string_view b);
std::string_view TrimBlanks(std::string_view text);

}  // namespace tarnex
