/*
 * Tests the date and time, number text and variant conversions of sys_utils and TVariant against
 * tables of expected values. Each test walks its table and checks a conversion both ways where a
 * round trip exists, and then checks the inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dataset/sys_utils.h"
#include "platform/dataset/variant.h"

namespace tarnex {
namespace {

// The table fixes the date encoding: day 0 is 1899-12-30 and the fraction is the time of day. For
// negative values the fraction still counts forward, so -1.25 is day -1 (1899-12-29) plus 0.25 of
// a day (06:00).
TEST(DateTimeValues, RecordFormsAndNegativeValues) {
  struct Case {
    int Y, M, D, H, N, S, Z;
    TDateTime Value;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 29, 6, 0, 0, 0, -1.25},
      {1900, 1, 1, 12, 0, 0, 0, 2.5},
      {2024, 3, 1, 0, 0, 0, 0, 45352.0},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},
      {9999, 12, 31, 23, 59, 59, 999, 2958465.0 + 86399999.0 / 86400000},
  };
  for (const Case& c : cases) {
    int y, m, d, h, n, s, z;
    DecodeDate(c.Value, y, m, d);
    DecodeTime(c.Value, h, n, s, z);
    // Comparing whole vectors reports all seven decoded parts at once when one case fails.
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{c.Y, c.M, c.D, c.H, c.N, c.S, c.Z}))
        << c.Value;
    TTimeStamp ts = DateTimeToTimeStamp(c.Value);
    // The time stamp's day part must match DateToDayNumber for the same calendar date.
    EXPECT_EQ(ts.Date, DateToDayNumber(c.Y, c.M, c.D));
    // A tolerance of 1e-9 days is about 86 microseconds, which is well under the millisecond
    // resolution being checked.
    EXPECT_NEAR(TimeStampToDateTime(ts), c.Value, 1e-9);
    // Converting to milliseconds and back must leave the time-of-day part unchanged.
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(ts)).Time, ts.Time);
  }
  // 2023 is not a leap year, and hour 24 is past the valid range, so both encodings must throw.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTimeText, FormatsAndParses) {
  // The fixed moment is Saturday 9 March 2024 at 07:05:03.042, and every format below is rendered
  // from it.
  TDateTime v = EncodeDate(2024, 3, 9) + EncodeTime(7, 5, 3, 42);
  struct Case {
    const char* Format;
    const char* Text;
  } formats[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-09 07:05:03.042"},
      {"d/m/yy", "9-3-24"},
      {"dddd d mmmm yyyy", "Saturday 9 March 2024"},
      {"ddd mmm", "Sat Mar"},
      {"h:mm am/pm", "7:05 am"},
      {"hh:mm", "07:05"},
      {"\"at\" t", "at 07:05"},
      {"c", "2024-03-09 07:05:03"},
      {"h:nn AMPM   dd mmm yyyy", "7:05 AM   09 Mar 2024"},
  };
  // By these expectations, '/' in a format prints as '-', "am/pm" keeps the letter case written in
  // the format, "t" gives hh:nn, and "c" gives the date plus the time without milliseconds.
  for (const Case& c : formats) EXPECT_EQ(FormatDateTime(c.Format, v), c.Text) << c.Format;
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 9)), "2024-03-09");

  // The parser must accept surrounding spaces and one-digit parts, and must reject impossible
  // dates, '/' separators, an hour above 12 with PM, and empty text. "12:30 AM" is read as 00:30,
  // and ".5" is read as 5 ms.
  struct Parse {
    const char* Text;
    bool Ok;
    TDateTime Value;
  } parses[] = {
      {"2024-03-09", true, EncodeDate(2024, 3, 9)},
      {" 2024-3-9 ", true, EncodeDate(2024, 3, 9)},
      {"2024-02-30", false, 0},
      {"2024/03/09", false, 0},
      {"2024-03-09 12:30", true, EncodeDate(2024, 3, 9) + EncodeTime(12, 30, 0, 0)},
      {"2024-03-09 12:30 AM", true, EncodeDate(2024, 3, 9) + EncodeTime(0, 30, 0, 0)},
      {"12:30:15.5", true, EncodeTime(12, 30, 15, 5)},
      {"13:00 PM", false, 0},
      {"", false, 0},
  };
  for (const Parse& p : parses) {
    // The value in d is checked only when the parse is expected to succeed.
    TDateTime d = -1;
    EXPECT_EQ(TryStrToDateTime(p.Text, d), p.Ok) << p.Text;
    if (p.Ok) {
      EXPECT_NEAR(d, p.Value, 1e-9) << p.Text;
    }
  }
  // Two-digit years fall into the window around the current year.
  int nowYear, parsedYear, m, d;
  DecodeDate(Now(), nowYear, m, d);
  DecodeDate(StrToDate("00-01-01"), parsedYear, m, d);
  EXPECT_GE(parsedYear, nowYear - 50);
  EXPECT_LT(parsedYear, nowYear + 50);
  // A two-digit "00" must land on a century year inside that window.
  EXPECT_EQ(parsedYear % 100, 0);
}

// FloatToStr writes the shortest text, uses a capital E with no plus sign or padding in the
// exponent, and keeps 15-digit integers whole.
TEST(NumberText, FloatsIntegersAndMasks) {
  struct Case {
    double Value;
    const char* Text;
  } floats[] = {
      {0.0, "0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"},
  };
  for (const Case& c : floats) EXPECT_EQ(FloatToStr(c.Value), c.Text);
  struct Mask {
    const char* Format;
    double Value;
    const char* Text;
  } masks[] = {
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"0.###", 2.5, "2.5"},
      {"000", 7, "007"},
      {"0.00;(0.00)", -3.14159, "(3.14)"},
      {"0;-0;\"zero\"", 0, "zero"},
      {"\"EUR \"0.00", 5, "EUR 5.00"},
      {"0.00", -0.001, "0.00"},
  };
  // In these masks, ';' separates the positive, negative and zero sections, and quoted text is
  // copied literally. -0.001 rounds to zero and prints without a minus sign.
  for (const Mask& m : masks) EXPECT_EQ(FormatFloat(m.Format, m.Value), m.Text) << m.Format;

  int32_t i;
  // Surrounding spaces are trimmed and '$' marks hexadecimal. 2147483648 is one past the int32
  // maximum, and trailing letters fail.
  EXPECT_TRUE(TryStrToInt(" 42 ", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(TryStrToInt("$FF", i));
  EXPECT_EQ(i, 255);
  EXPECT_FALSE(TryStrToInt("2147483648", i));
  EXPECT_FALSE(TryStrToInt("4x", i));
  int64_t l;
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", l));
  EXPECT_EQ(l, INT64_MIN);
  double f;
  EXPECT_TRUE(TryStrToFloat("1.5e3", f));
  EXPECT_EQ(f, 1500);
  // With ',' set as the decimal separator, '.' is no longer accepted when reading, and ',' is used
  // when writing.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_TRUE(TryStrToFloat("1,5", f, comma));
  EXPECT_EQ(f, 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", f, comma));
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
}

TEST(Variants, ConversionsAndEquality) {
  EXPECT_EQ(TVariant("12").AsInteger(), 12);
  // "2.5" reads as 2 and 3.5 as 4 because of ties-to-even rounding. A true boolean reads as -1.
  EXPECT_EQ(TVariant("2.5").AsInteger(), 2);
  EXPECT_EQ(TVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant(int64_t{5}).AsString(), "5");
  EXPECT_EQ(TVariant(0.25).AsString(), "0.25");
  EXPECT_EQ(TVariant::FromDateTime(EncodeDate(2024, 3, 9)).AsString(), "2024-03-09");
  EXPECT_DOUBLE_EQ(TVariant("2024-03-09").AsDateTime(), EncodeDate(2024, 3, 9));
  EXPECT_TRUE(TVariant("true").AsBoolean());
  EXPECT_EQ(TVariant(TBytes{'h', 'i'}).AsString(), "hi");
  // Each bad read must throw EVariantTypeCastError with exactly this text. 1e12 fails because it
  // is outside the int32 range, not because the type is wrong.
  struct Bad {
    TVariant Value;
    std::function<void(const TVariant&)> Read;
    const char* Message;
  } bad[] = {
      {TVariant(), [](const TVariant& v) { v.AsInteger(); }, "Could not convert variant of type (Null) into type (Integer)"},
      {TVariant("x"), [](const TVariant& v) { v.AsDouble(); }, "Could not convert variant of type (String) into type (Double)"},
      {TVariant(1e12), [](const TVariant& v) { v.AsInteger(); }, "Could not convert variant of type (Double) into type (Integer)"},
      {TVariant(1), [](const TVariant& v) { v.AsBytes(); }, "Could not convert variant of type (Integer) into type (Array Byte)"},
  };
  for (const Bad& b : bad) {
    try {
      b.Read(b.Value);
      // This is reached only when the read did not throw.
      ADD_FAILURE() << b.Message;
    } catch (const EVariantTypeCastError& e) {
      EXPECT_STREQ(e.what(), b.Message);
    }
  }
  // Equal integers of different widths, an integer and its double, and digit text and its number
  // all compare equal. Null equals only null.
  EXPECT_EQ(TVariant(1), TVariant(int64_t{1}));
  EXPECT_EQ(TVariant(1), TVariant(1.0));
  EXPECT_EQ(TVariant("1"), TVariant(1));
  EXPECT_NE(TVariant("x"), TVariant(1));
  EXPECT_NE(TVariant(), TVariant(0));
  EXPECT_EQ(TVariant(), TVariant::Null());
  EXPECT_EQ(VarToStr(TVariant()), "");
  // ChangeType leaves a null as null instead of throwing.
  EXPECT_TRUE(TVariant().ChangeType(varInteger).IsNull());
  EXPECT_EQ(TVariant("7").ChangeType(varInteger).GetType(), varInteger);
}

}  // namespace
}  // namespace tarnex
