/*
 * Checks the value primitives beneath expressions: day numbers that count 0001-01-01 as day 1, and
 * timestamps in milliseconds. It also covers conversion between packed BCD and currency integers
 * with four implied decimals, and the parsing and formatting of ANSI date, time, timestamp, number
 * and boolean text. Each test calls the functions directly with hand-built values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/tarnexcn/errors.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/field_values.h"

namespace tarnex {
namespace {

// Both directions are checked for each case: day 1 is 0001-01-01, and 0002-01-01 is day 366.
TEST(DayNumbers, KnownDates) {
  struct Case {
    int Y, M, D;
    int32_t Day;
  } cases[] = {
      {1, 1, 1, 1},        {1, 12, 31, 365},      {2, 1, 1, 366},
      {4, 12, 31, 1461},   {1899, 12, 30, 693594}, {1970, 1, 1, 719163},
      {2000, 2, 29, 730179}, {2024, 3, 1, 738946}, {9999, 12, 31, 3652059},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDayNumber(c.Y, c.M, c.D), c.Day) << c.Y << "-" << c.M << "-" << c.D;
    TDateParts p = DecodeDayNumber(c.Day);
    EXPECT_EQ(p.Year, c.Y);
    EXPECT_EQ(p.Month, c.M);
    EXPECT_EQ(p.Day, c.D);
  }
}

TEST(DayNumbers, RoundTripEveryDayOfFourCenturies) {
  // 146097 is the day count of a Gregorian 400-year cycle, so this covers two cycles plus 400
  // days. Every decoded date must be valid and must encode back to the same number.
  for (int32_t day = 1; day < 146097 * 2 + 400; day += 1) {
    TDateParts p = DecodeDayNumber(day);
    ASSERT_TRUE(IsValidDate(p.Year, p.Month, p.Day)) << day;
    ASSERT_EQ(EncodeDayNumber(p.Year, p.Month, p.Day), day);
  }
}

TEST(Timestamps, EncodeAndSplit) {
  // A timestamp holds day * 86400000 plus the milliseconds into that day: 13:05:07 and 5 ms gives
  // 13*3600000 + 5*60000 + 7000 + 5 = 47107005.
  double ts = EncodeTimestamp(738946, EncodeTimeMSecs(13, 5, 7, 5));
  EXPECT_EQ(ts, 738946.0 * 86400000 + 47107005);
  EXPECT_EQ(TimestampDay(ts), 738946);
  EXPECT_EQ(TimestampTime(ts), 47107005);
}

// Currency integers carry four implied decimals. Byte 0 is the digit count, byte 1 holds the sign
// bit 0x80 together with the number of decimals, and the following bytes hold two digits each.
// -1234.5678 rounds to -1234.57 and reads back as -12345700.
TEST(BCD, CurrencyRoundTripAndLayout) {
  uint8_t bcd[BCD_SIZE];
  CurrencyToBCD(-12345678, 2, bcd);  // -1234.5678 at scale 2 -> -1234.57
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 0x80 | 2);
  // 32 digits, right-aligned: ...000123457
  EXPECT_EQ(bcd[2 + 15], 0x57);
  EXPECT_EQ(bcd[2 + 14], 0x34);
  EXPECT_EQ(bcd[2 + 13], 0x12);
  int64_t c;
  EXPECT_TRUE(BCDToCurrency(bcd, c));
  EXPECT_EQ(c, -12345700);
}

// With a precision of 0 the digit bytes are ignored and the result is 0.
TEST(BCD, PrecisionZeroReadsAsZero) {
  uint8_t bcd[BCD_SIZE];
  std::memset(bcd, 0x99, sizeof bcd);
  bcd[0] = 0;
  int64_t c = 5;
  EXPECT_TRUE(BCDToCurrency(bcd, c));
  EXPECT_EQ(c, 0);
}

// 32 nines cannot fit in an int64, so the call fails and stores the limit that matches the sign.
TEST(BCD, OverflowIsClampedNotWrapped) {
  uint8_t bcd[BCD_SIZE] = {};
  bcd[0] = 32;
  bcd[1] = 0;
  for (int i = 2; i < 18; ++i) bcd[i] = 0x99;  // 32 nines, no decimals
  int64_t c;
  EXPECT_FALSE(BCDToCurrency(bcd, c));
  EXPECT_EQ(c, INT64_MAX);
  bcd[1] = 0x80;
  EXPECT_FALSE(BCDToCurrency(bcd, c));
  EXPECT_EQ(c, INT64_MIN);
}

// Each damaged form fails: a digit nibble above 9, 10 decimals with only 4 digits, and a precision
// of 200.
TEST(BCD, DamagedDigitsAndPlaces) {
  uint8_t bcd[BCD_SIZE] = {};
  bcd[0] = 4;
  bcd[2] = 0x1A;  // nibble above 9
  int64_t c;
  EXPECT_FALSE(BCDToCurrency(bcd, c));
  bcd[2] = 0x12;
  bcd[1] = 10;  // more places than digits
  EXPECT_FALSE(BCDToCurrency(bcd, c));
  bcd[0] = 200;
  EXPECT_FALSE(BCDToCurrency(bcd, c));
}

// The six digits 123455 with five decimals make 1.23455. Cutting to four decimals rounds the
// trailing 5 up, giving 1.2346, i.e. 12346.
TEST(BCD, ExtraDecimalsRoundHalfAwayFromZero) {
  uint8_t bcd[BCD_SIZE] = {};
  bcd[0] = 6;
  bcd[1] = 5;         // 1.23455 (five decimals)
  bcd[2] = 0x12;
  bcd[3] = 0x34;
  bcd[4] = 0x55;
  int64_t c;
  EXPECT_TRUE(BCDToCurrency(bcd, c));
  EXPECT_EQ(c, 12346);
}

// Month and day may be unpadded, and surrounding spaces are trimmed. Impossible dates such as
// 2023-02-29 fail.
TEST(AnsiFormat, Dates) {
  EXPECT_EQ(DateToAnsiStr(EncodeDayNumber(2024, 3, 1)), "2024-03-01");
  EXPECT_EQ(DateToAnsiStr(1), "0001-01-01");
  EXPECT_EQ(AnsiStrToDate("2024-3-1"), EncodeDayNumber(2024, 3, 1));
  EXPECT_EQ(AnsiStrToDate(" 0002-01-01 "), 366);
  for (const char* bad : {"", "2024-13-01", "2023-02-29", "2024/03/01", "2024-03", "x", "2024-03-01x",
                          "99999999999-01-01"}) {
    int32_t d;
    EXPECT_FALSE(TryAnsiStrToDate(bad, d)) << bad;
  }
  // The inner handler checks the message and rethrows, so EXPECT_THROW still sees the
  // EConvertError.
  EXPECT_THROW(
      {
        try {
          AnsiStrToDate("2024-13-01");
        } catch (const EConvertError& e) {
          EXPECT_STREQ(e.what(), "'2024-13-01' is not a valid date");
          throw;
        }
      },
      EConvertError);
}

// AM/PM may come before or after the time, and ".5" is read as 5 ms, matching EncodeTimeMSecs(13,
// 5, 7, 5). "13:00 PM", "24:00" and a fraction without seconds all fail.
TEST(AnsiFormat, Times) {
  struct Case {
    const char* Text;
    int32_t MSecs;
  } cases[] = {
      {"12:30 AM", EncodeTimeMSecs(0, 30, 0, 0)},   {"12:30 PM", EncodeTimeMSecs(12, 30, 0, 0)},
      {"1:05:07.5 PM", EncodeTimeMSecs(13, 5, 7, 5)}, {"23:59:59.999", 86399999},
      {" 08:00 ", EncodeTimeMSecs(8, 0, 0, 0)},      {"pm 1:00", EncodeTimeMSecs(13, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiStrToTime(c.Text), c.MSecs) << c.Text;
  for (const char* bad : {"", "24:00", "12:60", "13:00 PM", "1", "1:2:3:4", "1:00.5", "a:b"}) {
    int32_t t;
    EXPECT_FALSE(TryAnsiStrToTime(bad, t)) << bad;
  }
  // Formatting drops zero seconds and milliseconds, and passing false selects the 12-hour form.
  EXPECT_EQ(TimeToAnsiStr(EncodeTimeMSecs(8, 5, 0, 0)), "08:05");
  EXPECT_EQ(TimeToAnsiStr(EncodeTimeMSecs(8, 5, 9, 0)), "08:05:09");
  EXPECT_EQ(TimeToAnsiStr(EncodeTimeMSecs(13, 5, 0, 5)), "13:05:00.5");
  EXPECT_EQ(TimeToAnsiStr(EncodeTimeMSecs(0, 30, 0, 0), false), "12:30 AM");
  EXPECT_EQ(TimeToAnsiStr(EncodeTimeMSecs(13, 30, 0, 0), false), "01:30 PM");
}

TEST(AnsiFormat, Timestamps) {
  double ts = AnsiStrToDateTime("2024-03-01 13:05:07.5");
  EXPECT_EQ(TimestampDay(ts), EncodeDayNumber(2024, 3, 1));
  EXPECT_EQ(TimestampTime(ts), EncodeTimeMSecs(13, 5, 7, 5));
  EXPECT_EQ(DateTimeToAnsiStr(ts), "2024-03-01 13:05:07.5");
  // A time-only text gives day 0 plus the time, and a date-only text gives the day times 86400000.
  EXPECT_EQ(AnsiStrToDateTime("10:00"), EncodeTimeMSecs(10, 0, 0, 0));
  EXPECT_EQ(AnsiStrToDateTime("2024-03-01"), EncodeDayNumber(2024, 3, 1) * 86400000.0);
  EXPECT_THROW(AnsiStrToDateTime("2024-03-01 25:00"), EConvertError);
}

TEST(AnsiFormat, NumbersAndBooleans) {
  EXPECT_TRUE(AnsiStrToBoolean("true"));
  EXPECT_FALSE(AnsiStrToBoolean(" FALSE "));
  EXPECT_THROW(AnsiStrToBoolean("yes"), EConvertError);
  EXPECT_EQ(AnsiStrToFloat("1.5e3"), 1500.0);
  EXPECT_EQ(AnsiStrToFloat("-0.25"), -0.25);
  EXPECT_THROW(AnsiStrToFloat("1,5"), EConvertError);
  EXPECT_EQ(FloatToAnsiStr(2.5), "2.5");
  EXPECT_EQ(FloatToAnsiStr(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToAnsiStr(1e20), "1e+20");
  // AnsiStrToCurr scales to four decimals and rounds half away from zero: 12.34567 becomes 123457,
  // -0.00005 becomes -1, and 7 becomes 70000.
  EXPECT_EQ(AnsiStrToCurr("12.34567"), 123457);
  EXPECT_EQ(AnsiStrToCurr("-0.00005"), -1);
  EXPECT_EQ(AnsiStrToCurr("7"), 70000);
  EXPECT_THROW(AnsiStrToCurr("99999999999999999999"), EConvertError);
  // CurrToAnsiStr rounds to the given number of places, and -0.0004 at 2 places prints as 0.00
  // without a sign.
  EXPECT_EQ(CurrToAnsiStr(123457, 2), "12.35");
  EXPECT_EQ(CurrToAnsiStr(-5, 4), "-0.0005");
  EXPECT_EQ(CurrToAnsiStr(-4, 2), "0.00");
  EXPECT_EQ(CurrToAnsiStr(70000, 0), "7");
  EXPECT_EQ(AnsiStrToInt64("-42"), -42);
  EXPECT_THROW(AnsiStrToInt64("4.2"), EConvertError);
}

}  // namespace
}  // namespace tarnex
