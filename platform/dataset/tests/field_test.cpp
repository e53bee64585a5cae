/*
 * Tests how dataset fields store, convert, format and validate values, using the in-memory dataset
 * from the helpers. AllTypes builds one field of each kind, then opens the dataset and appends a
 * record so every typed setter has a buffer to write into. Each test then drives a field through a
 * table of cases, reading the results back through other getters, the display and edit text, or
 * the raw bytes from GetData. Message turns a thrown exception into its text so the exact error
 * wording can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dataset/tests/helpers.h"

namespace tarnex::test {
namespace {

// A dataset with one field of each kind, appending a record to write into.
struct AllTypes {
  std::unique_ptr<TMemDataSet> DataSet = std::make_unique<TMemDataSet>();

  // Append leaves the dataset inserting a fresh record, which is what lets the tests call setters
  // directly. The third argument is the declared size: string length for S, FC, W and G, byte
  // count for BY and VB, and decimal places for N.
  AllTypes() {
    TFieldDefs& d = DataSet->GetFieldDefs();
    d.Add("S", ftString, 5);
    d.Add("FC", ftFixedChar, 5);
    d.Add("W", ftWideString, 3);
    d.Add("G", ftGuid, 38);
    d.Add("SI", ftSmallint);
    d.Add("I", ftInteger);
    d.Add("WO", ftWord);
    d.Add("AI", ftAutoInc);
    d.Add("L", ftLargeint);
    d.Add("B", ftBoolean);
    d.Add("F", ftFloat);
    d.Add("C", ftCurrency);
    d.Add("N", ftBCD, 2);
    d.Add("D", ftDate);
    d.Add("T", ftTime);
    d.Add("DT", ftDateTime);
    d.Add("BY", ftBytes, 4);
    d.Add("VB", ftVarBytes, 4);
    d.Add("M", ftMemo);
    d.Add("GR", ftGraphic);
    DataSet->Open();
    DataSet->Append();
  }
  // Looks a field up by name, so t("I") is shorthand for DataSet->FieldByName("I").
  TField* operator()(const char* name) { return DataSet->FieldByName(name); }
};

// Catches only std::exception and returns its what() text. When f returns normally the result is
// "(no exception)", so a missing throw fails the comparison instead of passing.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// The expected sizes show the buffer each type needs. The string kinds take one byte more than
// declared (S 5 gives 6, G 38 gives 39), VarBytes takes two more (4 gives 6), and memo and graphic
// hold no inline data and report as blobs. Every field starts null on the appended record.
TEST(Fields, ClassesAndSizesFollowTheTypes) {
  AllTypes t;
  struct Case {
    const char* Name;
    TFieldType Type;
    int DataSize;
    bool Blob;
  } cases[] = {
      {"S", ftString, 6, false},    {"FC", ftFixedChar, 6, false}, {"W", ftWideString, 13, false},
      {"G", ftGuid, 39, false},     {"SI", ftSmallint, 2, false},  {"I", ftInteger, 4, false},
      {"WO", ftWord, 2, false},     {"AI", ftAutoInc, 4, false},   {"L", ftLargeint, 8, false},
      {"B", ftBoolean, 2, false},   {"F", ftFloat, 8, false},      {"C", ftCurrency, 8, false},
      {"N", ftBCD, 34, false},      {"D", ftDate, 4, false},       {"T", ftTime, 4, false},
      {"DT", ftDateTime, 8, false}, {"BY", ftBytes, 4, false},     {"VB", ftVarBytes, 6, false},
      {"M", ftMemo, 0, true},       {"GR", ftGraphic, 0, true},
  };
  for (const Case& c : cases) {
    TField* f = t(c.Name);
    EXPECT_EQ(f->GetDataType(), c.Type) << c.Name;
    EXPECT_EQ(f->GetDataSize(), c.DataSize) << c.Name;
    EXPECT_EQ(f->GetIsBlob(), c.Blob) << c.Name;
    EXPECT_TRUE(f->GetIsNull()) << c.Name;
    EXPECT_TRUE(f->GetValue().IsNull()) << c.Name;
  }
  // Integers have a fixed size, so passing one is refused, and a BCD with 33 places is refused as
  // well.
  EXPECT_EQ(Message([] { TFieldDefs d; d.Add("x", ftInteger, 4); }), "Invalid field size");
  EXPECT_EQ(Message([] { TFieldDefs d; d.Add("x", ftBCD, 33); }), "Invalid field size");
}

TEST(Fields, TypedAccessConvertsAsThePlatform) {
  AllTypes t;
  // Each case assigns through one typed setter and reads through others.
  struct Case {
    const char* Field;
    std::function<void(TField*)> Set;
    // An empty AsString skips the text comparison, for the binary cases whose contents are checked
    // as bytes in Check.
    const char* AsString;
    std::function<void(TField*)> Check;
  } cases[] = {
      {"S", [](TField* f) { f->SetAsString("12"); }, "12",
       [](TField* f) {
         EXPECT_EQ(f->GetAsInteger(), 12);
         EXPECT_EQ(f->GetAsLargeInt(), 12);
         EXPECT_DOUBLE_EQ(f->GetAsFloat(), 12.0);
         // "12" does not read as true, so string-to-boolean conversion does not go through the
         // number.
         EXPECT_FALSE(f->GetAsBoolean());
       }},
      {"S", [](TField* f) { f->SetAsString("ab\xE2\x82\xAC" "cd"); }, "ab\xE2\x82\xAC", nullptr},
      {"S", [](TField* f) { f->SetAsString("abcd\xE2\x82\xAC"); }, "abcd", nullptr},
      {"S", [](TField* f) { f->SetAsBoolean(true); }, "T", [](TField* f) { EXPECT_TRUE(f->GetAsBoolean()); }},
      {"S", [](TField* f) { f->SetAsFloat(2.5); }, "2.5", nullptr},
      {"FC", [](TField* f) { f->SetAsString("ab   "); }, "ab   ", nullptr},  // fixed strings keep their blanks
      {"W", [](TField* f) { f->SetAsString("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"); }, "\xC3\xA4\xC3\xB6\xC3\xBC", nullptr},
      {"SI", [](TField* f) { f->SetAsString("-32768"); }, "-32768",
       [](TField* f) { EXPECT_EQ(f->GetValue().GetType(), varInteger); }},
      {"WO", [](TField* f) { f->SetAsInteger(65535); }, "65535", nullptr},
      {"I", [](TField* f) { f->SetAsFloat(2.5); }, "2", nullptr},  // rounds half to even
      {"I", [](TField* f) { f->SetValue(TVariant("42")); }, "42", nullptr},
      {"L", [](TField* f) { f->SetAsString("9007199254740993"); }, "9007199254740993",
       [](TField* f) {
         EXPECT_EQ(f->GetAsLargeInt(), 9007199254740993LL);
         EXPECT_EQ(f->GetValue().GetType(), varInt64);
         EXPECT_THROW(f->GetAsInteger(), EDatabaseError);
       }},
      {"B", [](TField* f) { f->SetAsString("t"); }, "True",
       [](TField* f) {
         EXPECT_TRUE(f->GetAsBoolean());
         EXPECT_EQ(f->GetValue().GetType(), varBoolean);
       }},
      {"B", [](TField* f) { f->SetAsString("FA"); }, "False", nullptr},
      {"F", [](TField* f) { f->SetAsString("1.5"); }, "1.5",
       [](TField* f) {
         // 1.5 rounds to 2. Together with the integer case above, where 2.5 gives 2, this shows
         // halves rounding to the even neighbour.
         EXPECT_EQ(f->GetAsInteger(), 2);
         EXPECT_EQ(f->GetText(), "1.5");
       }},
      {"F", [](TField* f) { f->SetAsFloat(1e20); }, "1E20", nullptr},
      {"C", [](TField* f) { f->SetAsFloat(-1234.5); }, "-1234.5",
       [](TField* f) {
         // Display text adds the currency sign, the thousands separator and two decimals. Edit
         // text keeps the two decimals but drops the sign and the grouping.
         EXPECT_EQ(f->GetDisplayText(), "-$1,234.50");
         EXPECT_EQ(f->GetText(), "-1234.50");
       }},
      {"N", [](TField* f) { f->SetAsFloat(12.345); }, "12.35",
       [](TField* f) {
         TBcd bcd;
         ASSERT_TRUE(f->GetData(&bcd));
         EXPECT_EQ(bcd.Precision, 32);
         EXPECT_EQ(bcd.SignSpecialPlaces, 2);
         EXPECT_EQ(bcd.Fraction[15], 0x35);
         EXPECT_EQ(bcd.Fraction[14], 0x12);
       }},
      {"D", [](TField* f) { f->SetAsDateTime(EncodeDate(2024, 3, 1) + 0.75); }, "2024-03-01",
       [](TField* f) {
         EXPECT_DOUBLE_EQ(f->GetAsDateTime(), EncodeDate(2024, 3, 1));
         int32_t day;
         ASSERT_TRUE(f->GetData(&day));
         EXPECT_EQ(day, 738946);
         EXPECT_EQ(f->GetValue().GetType(), varDate);
       }},
      {"T", [](TField* f) { f->SetAsString("1:02 PM"); }, "13:02:00",
       [](TField* f) {
         int32_t ms;
         ASSERT_TRUE(f->GetData(&ms));
         EXPECT_EQ(ms, (13 * 60 + 2) * 60000);
       }},
      {"DT", [](TField* f) { f->SetAsString("2024-03-01 13:05:07.005"); }, "2024-03-01 13:05:07",
       [](TField* f) {
         double ms;
         ASSERT_TRUE(f->GetData(&ms));
         EXPECT_EQ(ms, 738946.0 * 86400000 + 47107005);
         f->SetDisplayFormat("d mmm yy h:nn am/pm");
         EXPECT_EQ(f->GetDisplayText(), "1 Mar 24 1:05 pm");
         EXPECT_EQ(f->GetText(), "2024-03-01 13:05:07");
       }},
      {"DT", [](TField* f) { f->SetAsDateTime(EncodeDate(2000, 1, 2)); }, "2000-01-02", nullptr},
      {"BY", [](TField* f) { f->SetAsBytes({1, 2}); }, "",
       [](TField* f) {
         EXPECT_EQ(f->GetAsBytes(), (TBytes{1, 2, 0, 0}));
         EXPECT_EQ(f->GetDisplayText(), "(Bytes)");
       }},
      {"VB", [](TField* f) { f->SetAsBytes({1, 2, 3, 4, 5}); }, "\x01\x02\x03\x04",
       [](TField* f) { EXPECT_EQ(f->GetAsBytes(), (TBytes{1, 2, 3, 4})); }},
      {"M", [](TField* f) { f->SetValue(TVariant("memo text")); }, "memo text",
       [](TField* f) {
         EXPECT_EQ(f->GetValue().GetType(), varString);
         EXPECT_EQ(f->GetDisplayText(), "(MEMO)");
       }},
      {"GR", [](TField* f) { f->SetAsBytes({0, 1, 2}); }, "",
       [](TField* f) {
         EXPECT_EQ(f->GetValue().GetType(), varBytes);
         EXPECT_EQ(f->GetDisplayText(), "(GRAPHIC)");
       }},
  };
  for (const Case& c : cases) {
    TField* f = t(c.Field);
    // SCOPED_TRACE labels every failure inside this iteration with the field and its expected
    // text.
    SCOPED_TRACE(std::string(c.Field) + " -> " + c.AsString);
    c.Set(f);
    EXPECT_FALSE(f->GetIsNull());
    // Binary contents are checked as bytes.
    if (*c.AsString != '\0') {
      EXPECT_EQ(f->GetAsString(), c.AsString);
    }
    if (c.Check) c.Check(f);
    // Clear makes each field null again, so later cases and the null checks after the loop start
    // from null.
    f->Clear();
    EXPECT_TRUE(f->GetIsNull());
    EXPECT_EQ(f->GetAsString(), "");
  }
  // Null reads as zero for numbers.
  EXPECT_EQ(t("I")->GetAsInteger(), 0);
  EXPECT_EQ(t("F")->GetAsFloat(), 0.0);
  EXPECT_FALSE(t("B")->GetAsBoolean());
  // Assigning null clears.
  t("I")->SetAsInteger(5);
  // Assigning an empty variant clears the field, just as Clear does.
  t("I")->SetValue(TVariant());
  EXPECT_TRUE(t("I")->GetIsNull());
}

// Errors raised when reading from the string field omit the field name. Errors raised by a setter
// name the field, and range errors also state the allowed bounds.
TEST(Fields, RefusedConversionsGiveThePlatformMessages) {
  AllTypes t;
  t("S")->SetAsString("abc");
  struct Case {
    std::function<void()> Do;
    const char* Message;
  } cases[] = {
      {[&] { t("S")->GetAsInteger(); }, "'abc' is not a valid integer value"},
      {[&] { t("S")->GetAsFloat(); }, "'abc' is not a valid floating point value"},
      {[&] { t("S")->GetAsDateTime(); }, "'abc' is not a valid date and time"},
      {[&] { t("I")->SetAsString("x1"); }, "'x1' is not a valid integer value for field 'I'"},
      {[&] { t("F")->SetAsString("1,5"); }, "'1,5' is not a valid floating point value for field 'F'"},
      {[&] { t("B")->SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'B'"},
      {[&] { t("SI")->SetAsInteger(40000); },
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {[&] { t("WO")->SetAsInteger(-1); }, "-1 is not a valid value for field 'WO'. The allowed range is 0 to 65535"},
      {[&] { t("D")->SetAsString("2024-02-30"); }, "'2024-02-30' is not a valid date"},
      {[&] { t("T")->SetAsString("25:00"); }, "'25:00' is not a valid time"},
      {[&] { t("B")->GetAsInteger(); }, "Cannot access field 'B' as type Integer"},
      {[&] { t("D")->GetAsBoolean(); }, "Cannot access field 'D' as type Boolean"},
      {[&] { t("I")->SetValue(TVariant("abc")); }, "Could not convert variant of type (String) into type (Integer)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.Do), c.Message);
  // Conversion failures are EConvertError, field rules EDatabaseError.
  EXPECT_THROW(t("S")->GetAsInteger(), EConvertError);
  EXPECT_THROW(t("I")->SetAsString("x"), EDatabaseError);
  // Explicit bounds replace the type's range.
  auto* i = static_cast<TIntegerField*>(t("I"));
  i->SetMinValue(1);
  i->SetMaxValue(9);
  EXPECT_EQ(Message([&] { i->SetAsInteger(10); }), "10 is not a valid value for field 'I'. The allowed range is 1 to 9");
  i->SetAsInteger(9);
  EXPECT_EQ(i->GetAsInteger(), 9);
}

// Shows what feeds the text. With only a DisplayFormat set, it is used for the edit text too,
// until an EditFormat is set. OnGetText then replaces both, told by its flag which one is wanted.
// OnSetText replaces parsing. OnChange fires once per assignment. The display label defaults to
// the field name and is the name that error messages use.
TEST(Fields, TextEventsAndFormats) {
  AllTypes t;
  TField* f = t("I");
  f->SetAsInteger(1234567);
  f->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(f->GetDisplayText(), "1,234,567.00");
  EXPECT_EQ(f->GetText(), "1,234,567.00");
  f->SetEditFormat("0");
  EXPECT_EQ(f->GetText(), "1234567");
  f->OnGetText = [](TField* field, std::string& text, bool display) {
    text = (display ? "show " : "edit ") + field->GetAsString();
  };
  EXPECT_EQ(f->GetDisplayText(), "show 1234567");
  EXPECT_EQ(f->GetText(), "edit 1234567");
  f->OnSetText = [](TField* field, const std::string& text) { field->SetAsInteger(static_cast<int32_t>(text.size())); };
  f->SetText("four");
  EXPECT_EQ(f->GetAsInteger(), 4);
  int changes = 0;
  f->OnChange = [&](TField*) { ++changes; };
  f->SetAsInteger(5);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f->GetDisplayLabel(), "I");
  f->SetDisplayLabel("Number");
  EXPECT_EQ(f->GetDisplayName(), "Number");
  EXPECT_EQ(Message([&] { f->SetAsString("z"); }), "'z' is not a valid integer value for field 'Number'");
}

// Currency values read as fixed point with four decimals. -12345678 is -1234.5678, which at 2
// decimals comes back as -1234.57. -5000 is -0.5, which at 0 decimals becomes -1, so halves round
// away from zero. The two final cases are refused: a byte that is not two decimal digits, and
// thirty nines, which no int64 can hold.
TEST(Bcd, RoundTripsAndRejectsDamage) {
  struct Case {
    int64_t Currency;
    int Decimals;
    int64_t Back;
  } cases[] = {
      {-12345678, 2, -12345700}, {12345, 0, 10000},    {15000, 0, 20000},
      {0, 4, 0},                 {-1, 4, -1},          {INT64_MAX, 4, INT64_MAX},
      {INT64_MIN, 4, INT64_MIN}, {-5000, 0, -10000},
  };
  for (const Case& c : cases) {
    TBcd bcd = CurrToBCD(c.Currency, c.Decimals);
    int64_t back;
    ASSERT_TRUE(BCDToCurr(bcd, back)) << c.Currency;
    EXPECT_EQ(back, c.Back) << c.Currency;
  }
  TBcd bad = CurrToBCD(1, 4);
  bad.Fraction[3] = 0xAF;
  int64_t v;
  EXPECT_FALSE(BCDToCurr(bad, v));
  TBcd huge;
  huge.Precision = 30;
  std::memset(huge.Fraction, 0x99, 15);
  EXPECT_FALSE(BCDToCurr(huge, v));
}

}  // namespace
}  // namespace tarnex::test
