// Stored forms of field values: calendar day numbers, times, timestamps,
// booleans and the 34-byte BCD record with its 64-bit currency form.
#pragma once

#include <cstdint>
#include <string>

namespace tarnex {

constexpr int32_t MSECS_PER_DAY = 86400000;
// Day number of 1899-12-30, the zero of the platform's date-time value.
constexpr int32_t DATE_DELTA = 693594;

struct TDateParts {
  int Year = 1, Month = 1, Day = 1;
};

struct TTimeParts {
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
// Day number counted from 0001-01-01 = 1 (proleptic Gregorian).
int32_t EncodeDayNumber(int year, int month, int day);
// Inverse of EncodeDayNumber; day numbers below 1 give 0001-01-01.
TDateParts DecodeDayNumber(int32_t dayNumber);

bool IsValidTime(int hour, int minute, int second, int msec);
int32_t EncodeTimeMSecs(int hour, int minute, int second, int msec);
TTimeParts DecodeTimeMSecs(int32_t msecs);

// Timestamps are day number x 86400000 + milliseconds of the day.
double EncodeTimestamp(int32_t dayNumber, int32_t msecs);
int32_t TimestampDay(double timestamp);
int32_t TimestampTime(double timestamp);

// The local date and time now.
int32_t CurrentDayNumber();
int32_t CurrentTimeMSecs();
double CurrentTimestamp();
// The platform's date-time value (days since 1899-12-30 with fraction) now.
double CurrentDateTimeValue();

// Booleans read as true for any stored value of 1 or more.
inline bool ReadStoredBool(uint16_t stored) { return stored != 0; }
inline uint16_t StoredBool(bool value) { return value ? 1 : 0; }

// BCD record: byte 0 precision, byte 1 sign (bit 7) and places (bits 0-5),
// bytes 2-33 packed digits high nibble first.
constexpr int BCD_SIZE = 34;
constexpr int BCD_MAX_DIGITS = 64;
constexpr int64_t CURRENCY_SCALE = 10000;

// Value x 10000, rounded half away from zero. Returns false when the value
// lies outside the int64 range or the record is damaged; currency is then
// clamped to the nearest representable value (0 for damaged digits).
bool BCDToCurrency(const uint8_t* bcd, int64_t& currency);
// Writes a BCD record of precision 32 holding currency / 10000 rounded to
// scale (0..4) decimal places.
void CurrencyToBCD(int64_t currency, int scale, uint8_t* bcd);
// Rounds a currency value (4 decimals) to scale decimals.
int64_t RoundCurrency(int64_t currency, int scale);

}  // namespace tarnex
