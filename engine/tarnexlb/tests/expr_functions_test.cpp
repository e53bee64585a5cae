/*
 * Tests the built-in SQL functions through test::Evaluate on the standard table, and the pieces
 * behind them: locale case mapping, result typing of conditionals and aggregates, aggregate
 * summing, text search and auto-increment answered by the data source, clock, random and GUID
 * values, and custom functions. Custom calls go through TFakeHost, which serves both as function
 * host, through its definition lookups and the CustomFunction callback, and as parser owner. Each
 * callback copies its TTARNEXFunctionEvent into Calls so tests can inspect the parameter record
 * the engine built. Evaluate takes an optional type output and then the parser owner and function
 * host; a null host makes every custom call NULL.
 */
#include <gtest/gtest.h>

#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/expr_functions.h"
#include "engine/tarnexlb/expr_text.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::Evaluate;
using test::TMemTable;

// Same triple as in the evaluate tests: expression, "Column=value|…" row spec, and the printed
// result.
struct FnCase {
  const char* Expression;
  const char* Row;
  const char* Expected;
};

// One standard table serves every case; each case builds its own record from its row spec.
void RunCases(const std::vector<FnCase>& cases) {
  TMemTable table = test::StandardTable();
  for (const auto& c : cases) EXPECT_EQ(Evaluate(table, c.Expression, c.Row), c.Expected) << c.Expression << " / " << c.Row;
}

// UPPER and UCASE, LOWER and LCASE are aliases; a NULL argument gives NULL, and a memo column maps
// like a string.
TEST(ExprFunctions, CaseMapping) {
  RunCases({
      {"UPPER('abc')", "", "ABC"},
      {"UCASE(Name)", "Name=mIx", "MIX"},
      {"LOWER('\xC3\x84" "B')", "", "\xC3\xA4" "b"},
      {"LCASE(Name)", "", "NULL"},
      {"UPPER(Notes)", "Notes=memo", "MEMO"},
  });
}

TEST(ExprFunctions, CaseMappingMatchesTheLocaleLayer) {
  // Into the token's own buffer, character by character, for locale 0; the
  // result must be what the locale layer gives.
  const char* texts[] = {
      "plain ascii",
      "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F",       // äöü ß (no simple upper case for ß)
      "\xC4\xB1stanbul",                        // dotless i: two bytes upper-case to one
      "\xC9\x90\xC9\x90\xC9\x90",                // ɐ: two bytes upper-case to three
      "bad \xFF\xC3 bytes \xE2\x82",              // invalid sequences pass through
      "\xF0\x90\x90\xA8 deseret",                 // a four-byte letter
  };
  // Each text is mapped both ways straight into the token, then compared with LocaleUpperCase or
  // LocaleLowerCase, including texts whose byte length changes and invalid bytes.
  for (const char* text : texts) {
    for (bool upper : {true, false}) {
      TTARNEXExprToken t;
      t.FDataType = TYPE_ZSTRING;
      ExprChangeCase(0, text, upper, t);
      EXPECT_EQ(t.GetText(), upper ? LocaleUpperCase(0, text) : LocaleLowerCase(0, text)) << text;
    }
  }
  // A long input whose upper case is longer than the source checks that the token's buffer grows
  // while the mapped text is written into it.
  std::string many(3000, '\x90');
  for (size_t i = 0; i < many.size(); i += 2) many[i] = '\xC9';  // 1,500 × ɐ, growing to 4,500 bytes
  TTARNEXExprToken t;
  ExprChangeCase(0, many, true, t);
  EXPECT_EQ(t.GetText(), LocaleUpperCase(0, many));
  // With the fourth argument true OSCompareStrings ignores case; the fifth bounds how much is
  // compared: with 3 the longer left text still equals the shorter right one, with 4 the shorter
  // left text sorts first.
  EXPECT_EQ(OSCompareStrings(0, "\xC3\xA4" "bc", "\xC3\x84" "BC", true), 0);
  EXPECT_EQ(OSCompareStrings(0, "\xC3\xA4" "bcd", "\xC3\x84" "B", true, 3), 0);
  EXPECT_LT(OSCompareStrings(0, "\xC3\xA4", "\xC3\x84" "BC", true, 4), 0);
}

// A FROM of 0 behaves like 1, a start past the end or a negative length gives NULL, and so does
// any empty result. LEFT caps at the text length while RIGHT beyond it gives NULL; REPEAT 0 times
// is NULL; CONCAT and || treat NULL as empty. LENGTH(NULL) is 0 and the two-byte literal has
// length 2, so LENGTH counts bytes.
TEST(ExprFunctions, SubstringLeftRightRepeatConcat) {
  RunCases({
      {"SUBSTRING('abc' FROM 0 FOR 2)", "", "ab"},
      {"SUBSTRING('abc' FROM 5)", "", "NULL"},
      {"SUBSTRING('abcdef', 2, 3)", "", "bcd"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "", "NULL"},
      {"SUBSTRING(Name FROM 2)", "Name=hello", "ello"},
      {"SUBSTRING(Name FROM 2)", "", "NULL"},
      {"LEFT('abc' FOR 2)", "", "ab"},
      {"LEFT('abc', 5)", "", "abc"},
      {"LEFT('abc' FOR -1)", "", "NULL"},
      {"RIGHT('ab' FOR 5)", "", "NULL"},
      {"RIGHT('abc' FOR 2)", "", "bc"},
      {"REPEAT('ab' FOR 3)", "", "ababab"},
      {"REPEAT('ab' FOR 0)", "", "NULL"},
      {"REPEAT(Name, Qty)", "Name=x|Qty=4", "xxxx"},
      {"CONCAT('ab' WITH 'cd')", "", "abcd"},
      {"CONCAT(Name, 'x')", "", "x"},
      {"'ab' || Name", "Name=cd", "abcd"},
      {"LENGTH(NULL)", "", "0"},
      {"LENGTH('abc')", "", "3"},
      {"LENGTH('\xC3\xA4')", "", "2"},
  });
}

// REPEAT's result is capped at 16,777,215 bytes in whole copies: 5,592,405 copies of 'abc' fill it
// exactly, while a two-byte text stops at 8,388,607 copies, 16,777,214 bytes. Counts as large as
// the INT64 and INT32 maxima hit the same cap instead of overflowing the size.
TEST(ExprFunctions, RepeatSizeIsBoundedWithoutOverflow) {
  RunCases({
      {"LENGTH(REPEAT('abc' FOR 100000000))", "", "16777215"},
      {"LENGTH(REPEAT(Name FOR Big))", "Name=xy|Big=9223372036854775807", "16777214"},
      {"LENGTH(REPEAT(Name FOR Qty))", "Name=xy|Qty=2147483647", "16777214"},
  });
}

// REPLACE works left to right on non-overlapping matches, so 'aa' in 'aaa' gives 'ba'; an empty or
// NULL search text leaves the source as it is and ends instead of looping, a NULL replacement
// deletes the matches, and an empty result reads NULL. POS is 1-based and 0 when not found or when
// the search is empty or NULL; OCCURS counts non-overlapping matches, so 'aa' occurs twice in
// 'aaaa'.
TEST(ExprFunctions, ReplacePosOccursTerminateOnEmptySearch) {
  RunCases({
      {"REPLACE('a' WITH 'xy' IN 'banana')", "", "bxynxynxy"},
      {"REPLACE('aa' WITH 'b' IN 'aaa')", "", "ba"},
      {"REPLACE('b' WITH 'b' IN 'abc')", "", "abc"},
      {"REPLACE('abc' WITH '' IN 'abc')", "", "NULL"},
      {"REPLACE('' WITH 'x' IN 'abc')", "", "abc"},
      {"REPLACE(Name WITH 'x' IN 'abc')", "", "abc"},
      {"REPLACE('a' WITH Name IN 'banana')", "", "bnn"},
      {"REPLACE('a' WITH 'b' IN Name)", "", "NULL"},
      {"POS('x' IN 'abc')", "", "0"},
      {"POSITION('c' IN 'abc')", "", "3"},
      {"POS('' IN 'abc')", "", "0"},
      {"POS(Name IN 'abc')", "", "0"},
      {"POS('a' IN Name)", "", "0"},
      {"OCCURS('an' IN 'banana')", "", "2"},
      {"OCCURS('aa' IN 'aaaa')", "", "2"},
      {"OCCURS('' IN 'abc')", "", "0"},
      {"OCCURS(Name IN 'abc')", "", "0"},
  });
}

// The trim argument is a set of characters: trailing 'xy' strips the final x's from 'xabxx',
// though "xy" never occurs. The comma form matches FROM, trimming a multi-byte character works,
// and trimming everything leaves NULL.
TEST(ExprFunctions, TrimForms) {
  RunCases({
      {"TRIM(BOTH 'x' FROM 'xxabxx')", "", "ab"},
      {"TRIM(LEADING 'x' FROM 'xxabx')", "", "abx"},
      {"TRIM(TRAILING 'xy' FROM 'xabxx')", "", "xab"},
      {"TRIM(BOTH 'x', 'xax')", "", "a"},
      {"LTRIM('  a ')", "", "a "},
      {"RTRIM('  a ')", "", "  a"},
      {"ALLTRIM('  a  ')", "", "a"},
      {"ALLTRIM('   ')", "", "NULL"},
      {"TRIM(BOTH '\xC3\xA4' FROM '\xC3\xA4z\xC3\xA4')", "", "z"},
  });
}

// WEEK and DAYOFWEEK follow ISO 8601: Sunday 2021-01-03 is day 7 of week 53, Monday 2024-03-04 is
// day 1, and 2024-12-30 already falls in week 1. A part the value's type lacks reads 0. The
// …FROMMSECS functions split a millisecond count: 31,536,000,000 is 365 days, one year with no
// days left, and 90,061,001 is 1 day, 1 hour, 1 minute, 1 second and 1 millisecond. A float count
// is truncated, so 1500.9 gives 500.
TEST(ExprFunctions, ExtractAndMsecs) {
  RunCases({
      {"EXTRACT(WEEK FROM '2021-01-03')", "", "53"},
      {"EXTRACT(DAYOFWEEK FROM '2021-01-03')", "", "7"},
      {"EXTRACT(DAYOFWEEK FROM '2024-03-04')", "", "1"},
      {"EXTRACT(WEEK FROM '2024-12-30')", "", "1"},
      {"EXTRACT(WEEK FROM '2026-12-31')", "", "53"},
      {"EXTRACT(YEAR FROM D)", "D=2024-02-29", "2024"},
      {"EXTRACT(MONTH FROM D)", "D=2024-02-29", "2"},
      {"EXTRACT(DAY, D)", "D=2024-02-29", "29"},
      {"EXTRACT(DAYOFYEAR FROM '2024-12-31')", "", "366"},
      {"EXTRACT(DAYOFYEAR FROM '2023-03-01')", "", "60"},
      {"EXTRACT(HOUR FROM T)", "T=13:05:07.005", "13"},
      {"EXTRACT(MINUTE FROM T)", "T=13:05:07.005", "5"},
      {"EXTRACT(SECOND FROM T)", "T=13:05:07.005", "7"},
      {"EXTRACT(MSECOND FROM T)", "T=13:05:07.005", "5"},
      {"EXTRACT(YEAR FROM T)", "T=13:05", "0"},
      {"EXTRACT(HOUR FROM D)", "D=2024-02-29", "0"},
      {"EXTRACT(HOUR FROM TS)", "TS=2024-03-01 13:05", "13"},
      {"EXTRACT(DAY FROM TS)", "TS=2024-03-01 13:05", "1"},
      {"EXTRACT(HOUR FROM '10:30')", "", "10"},
      {"EXTRACT(DAY FROM D)", "", "NULL"},
      {"YEARSFROMMSECS(31536000000)", "", "1"},
      {"DAYSFROMMSECS(31536000000)", "", "0"},
      {"YEARSFROMMSECS(31535999999)", "", "0"},
      {"DAYSFROMMSECS(31535999999)", "", "364"},
      {"DAYSFROMMSECS(90061001)", "", "1"},
      {"HOURSFROMMSECS(90061001)", "", "1"},
      {"MINSFROMMSECS(90061001)", "", "1"},
      {"SECSFROMMSECS(90061001)", "", "1"},
      {"MSECSFROMMSECS(90061001)", "", "1"},
      {"MSECSFROMMSECS(Price)", "Price=1500.9", "500"},
      {"HOURSFROMMSECS(Big)", "", "NULL"},
  });
}

// ROUND goes half away from zero on both signs and keeps a BCD column's scale (2.50 becomes 3.00);
// an integer is unchanged; TRUNCATE goes toward zero. Domain errors such as ACOS(2), LOG(0),
// SQRT(-1) and COT(0), and overflows such as EXP(1000) and CEILING(1e300), give NULL. Floats print
// with 15 significant digits, as 3.14159265358979 shows.
TEST(ExprFunctions, Numbers) {
  RunCases({
      {"ABS(-5)", "", "5"},
      {"ABS(Price)", "Price=-2.5", "2.5"},
      {"ABS(Amount)", "Amount=-3.10", "3.10"},
      {"ROUND(2.5)", "", "3"},
      {"ROUND(-2.5)", "", "-3"},
      {"ROUND(2.125 TO 2)", "", "2.13"},
      {"ROUND(Amount)", "Amount=2.50", "3.00"},
      {"ROUND(Amount, 1)", "Amount=-2.25", "-2.30"},
      {"ROUND(Qty TO 2)", "Qty=7", "7"},
      {"TRUNCATE(2.79 TO 1)", "", "2.7"},
      {"TRUNC(-2.79)", "", "-2"},
      {"TRUNCATE(Amount, 1)", "Amount=-2.79", "-2.70"},
      {"MOD(7, 3)", "", "1"},
      {"MOD(-7, 3)", "", "-1"},
      {"MOD(7, 0)", "", "NULL"},
      {"7 MOD 3", "", "1"},
      {"ACOS(2)", "", "NULL"},
      {"ACOS(1)", "", "0"},
      {"ASIN(0)", "", "0"},
      {"ATAN(0)", "", "0"},
      {"COS(0)", "", "1"},
      {"COT(0)", "", "NULL"},
      {"DEGREES(PI())", "", "180"},
      {"RADIANS(180)", "", "3.14159265358979"},
      {"EXP(0)", "", "1"},
      {"EXP(1000)", "", "NULL"},
      {"LOG(0)", "", "NULL"},
      {"LOG(1)", "", "0"},
      {"LOG10(1000)", "", "3"},
      {"SIN(0)", "", "0"},
      {"SQRT(16)", "", "4"},
      {"SQRT(-1)", "", "NULL"},
      {"TAN(0)", "", "0"},
      {"ATAN2(1, 1) * 4", "", "3.14159265358979"},
      {"CEILING(2.1)", "", "3"},
      {"CEIL(-2.1)", "", "-2"},
      {"FLOOR(-2.1)", "", "-3"},
      {"FLOOR(Amount)", "Amount=-2.50", "-3"},
      {"CEILING(Qty)", "Qty=4", "4"},
      {"CEILING(1e300)", "", "NULL"},
      {"PI", "", "3.14159265358979"},
      {"POWER(2 TO 10)", "", "1024"},
      {"POWER(2, -1)", "", "0.5"},
      {"SIGN(-5)", "", "-1"},
      {"SIGN(0)", "", "0"},
      {"SIGN(Amount)", "Amount=0.01", "1"},
      {"SIN(Price)", "", "NULL"},
  });
}

// A NULL condition takes the ELSE branch. The three-argument IFNULL gives its second argument when
// the first is NULL and its third otherwise; NULLIF gives NULL when both are equal; COALESCE skips
// NULLs; CASE without a match or ELSE gives NULL. A FLOAT result that is whole prints without
// decimals, as "1" shows.
TEST(ExprFunctions, Conditionals) {
  RunCases({
      {"IF(Active THEN 'ab' ELSE 'abcd')", "Active=TRUE", "ab"},
      {"IF(Active, 'ab', 'abcd')", "", "abcd"},  // a NULL condition counts as false
      {"IF(Qty > 1 THEN 1 ELSE 2.5)", "Qty=2", "1"},
      {"IF(Name LIKE 'a%' THEN 'yes' ELSE 'no')", "Name=abc", "yes"},
      {"IF(Active THEN NULL ELSE Name)", "Active=TRUE|Name=x", "NULL"},
      {"IFNULL(Qty THEN 'none' ELSE 'some')", "", "none"},
      {"IFNULL(Qty, 0, Qty)", "Qty=5", "5"},
      {"NULLIF(Qty, 5)", "Qty=5", "NULL"},
      {"NULLIF(Qty, 5)", "Qty=6", "6"},
      {"COALESCE(NULL, Qty, 7)", "", "7"},
      {"COALESCE(Name, 'x')", "Name=n", "n"},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "Qty=2", "two"},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END", "Qty=9", "many"},
      {"CASE WHEN Qty > 1 THEN 'big' END", "Qty=0", "NULL"},
      {"CASE WHEN Qty > 1 THEN 1 WHEN Qty > 0 THEN 0.5 END", "Qty=1", "0.5"},
  });
}

// A conditional's result type covers all branches: a ZSTRING is sized by its longest branch plus
// terminator ('abcd' gives 5), a NULL branch takes the other branch's type and size (Name's 31),
// INT32 with INT64 gives INT64, BCD wins over an integer, and a text literal beside a DATE becomes
// a DATE. REPEAT('abc' FOR 4) is sized 12 + 1, and CONCAT of Name with 'xy' is 31 + 2 = 33.
TEST(ExprFunctions, ConditionalResultTypes) {
  TMemTable table = test::StandardTable();
  auto size = [&](const char* text) {
    auto tree = test::ParseAndVerify(text, &table);
    return std::make_pair(tree->FDataType, tree->FDataSize);
  };
  EXPECT_EQ(size("IF(Active THEN 'ab' ELSE 'abcd')"), std::make_pair(uint8_t(TYPE_ZSTRING), 5));
  EXPECT_EQ(size("IF(Active THEN 1 ELSE 2.5)").first, TYPE_FLOAT);
  EXPECT_EQ(size("IF(Active THEN NULL ELSE Name)"), std::make_pair(uint8_t(TYPE_ZSTRING), 31));
  EXPECT_EQ(size("COALESCE(Qty, Big)").first, TYPE_INT64);
  EXPECT_EQ(size("CASE WHEN Active THEN Amount ELSE 1 END").first, TYPE_BCD);
  EXPECT_EQ(size("IFNULL(D THEN '2024-01-01' ELSE D)").first, TYPE_DATE);
  EXPECT_EQ(size("REPEAT('abc' FOR 4)").second, 13);
  EXPECT_EQ(size("CONCAT(Name WITH 'xy')").second, 33);
}

// SUM widens SMALLINT and WORD to INT32 and INT32 to INT64, keeps FLOAT and BCD, AVG of a date
// stays a DATE, STDDEV is FLOAT, COUNT is INT32, MIN and MAX keep the column type, and LIST gives
// a BLOB. SUM of a text column raises the typed-operand error shown below.
TEST(ExprFunctions, AggregateTyping) {
  TMemTable table = test::StandardTable();
  struct Case {
    const char* Text;
    uint8_t Type;
  } cases[] = {
      {"SUM(Small)", TYPE_INT32}, {"SUM(W)", TYPE_INT32},      {"SUM(Qty)", TYPE_INT64},
      {"SUM(Price)", TYPE_FLOAT}, {"RUNSUM(Amount)", TYPE_BCD}, {"AVG(D)", TYPE_DATE},
      {"AVG(NULL)", TYPE_FLOAT},  {"STDDEV(Qty)", TYPE_FLOAT},  {"COUNT(*)", TYPE_INT32},
      {"COUNT(Name)", TYPE_INT32}, {"MIN(Name)", TYPE_ZSTRING}, {"MAX(TS)", TYPE_TIMESTAMP},
      {"LIST(Name, ';')", TYPE_BLOB},
  };
  for (const auto& c : cases) {
    auto tree = test::ParseAndVerify(c.Text, &table, nullptr,
                                     pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates);
    EXPECT_EQ(tree->FDataType, c.Type) << c.Text;
  }
  EXPECT_EQ(test::ErrorOf([&] { test::ParseAndVerify("SUM(Name)", &table, nullptr, pmAllowAggregates); }),
            "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
            "instead found Name in SELECT SQL statement");
  // The node itself evaluates its operand; grouping is done by the SQL layer.
  EXPECT_EQ(Evaluate(table, "1", ""), "1");
}

// The first value added to a NULL accumulator becomes its value, and the sum stays in the
// accumulator's width: 2 × 2,147,483,647 = 4,294,967,294 wraps to -2 in INT32.
TEST(ExprFunctions, SumAccumulationWraps) {
  TTARNEXExprToken acc, v;
  acc.FDataType = TYPE_INT32;
  acc.SetDataSize(4);
  acc.SetNull();
  v.FDataType = TYPE_INT32;
  v.SetDataSize(4);
  v.Put<int32_t>(2147483647);
  v.FIsNull = false;
  AddAggregateValue(acc, v);
  AddAggregateValue(acc, v);
  EXPECT_EQ(acc.Get<int32_t>(), -2);
  v.SetNull();
  AddAggregateValue(acc, v);  // NULL values are skipped
  EXPECT_EQ(acc.Get<int32_t>(), -2);
}

// Overrides the data-source hooks with fixed answers so the test can see TEXTSEARCH, TEXTOCCURS
// and LASTAUTOINC reach the source; the standard table's own versions give False, 0 and 0 in the
// test below.
class TTextSearchTable : public TMemTable {
 public:
  TTextSearchTable() : TMemTable(test::StandardTable()) {}
  bool TextSearch(const uint8_t*, const TTARNEXExprToken& column, std::string_view words, bool& found) override {
    // Found only when the column token is Name and the search words are exactly "mail".
    found = column.FFieldName == "Name" && words == "mail";
    return true;
  }
  bool TextOccurs(const uint8_t*, const TTARNEXExprToken&, std::string_view, int32_t& count) override {
    count = 3;
    return true;
  }
  bool LastAutoInc(std::string_view table, int32_t& value) override {
    value = table == "Orders" ? 42 : 0;
    return true;
  }
};

// IDENT_CURRENT reaches the same LastAutoInc hook as LASTAUTOINC, with the table name as text.
TEST(ExprFunctions, TextSearchAndLastAutoIncGoThroughTheSource) {
  TMemTable plain = test::StandardTable();
  EXPECT_EQ(Evaluate(plain, "TEXTSEARCH('mail' IN Name)", ""), "False");
  EXPECT_EQ(Evaluate(plain, "TEXTOCCURS('mail' IN Name)", ""), "0");
  EXPECT_EQ(Evaluate(plain, "LASTAUTOINC('Orders')", ""), "0");
  TTextSearchTable source;
  EXPECT_EQ(Evaluate(source, "TEXTSEARCH('mail' IN Name)", ""), "True");
  EXPECT_EQ(Evaluate(source, "TEXTOCCURS('mail' IN Name)", ""), "3");
  EXPECT_EQ(Evaluate(source, "IDENT_CURRENT('Orders')", ""), "42");
}

TEST(ExprFunctions, ClockRandomAndGuid) {
  TMemTable table = test::StandardTable();
  uint8_t type = 0;
  int32_t today = CurrentDayNumber();
  std::string date = Evaluate(table, "CURRENT_DATE", "", &type);
  EXPECT_EQ(type, TYPE_DATE);
  // Midnight may pass between reading today and evaluating, so the next day is also accepted.
  EXPECT_TRUE(date == DateToAnsiStr(today) || date == DateToAnsiStr(today + 1)) << date;
  EXPECT_EQ(Evaluate(table, "CURRENT_DATE() = CURRENT_DATE", ""), "True");
  Evaluate(table, "CURRENT_TIME", "", &type);
  EXPECT_EQ(type, TYPE_TIME);
  Evaluate(table, "CURRENT_TIMESTAMP()", "", &type);
  EXPECT_EQ(type, TYPE_TIMESTAMP);
  std::string guid = Evaluate(table, "CURRENT_GUID", "", &type);
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  // Index 15 is the first digit of the third group, the version digit of a random UUID in this
  // braced layout.
  EXPECT_EQ(guid[15], '4');
  EXPECT_NE(guid, Evaluate(table, "CURRENT_GUID()", ""));
  for (int i = 0; i < 50; ++i) {
    double r = std::stod(Evaluate(table, "RAND()", ""));
    EXPECT_TRUE(r >= 0 && r < 1) << r;
    std::string n = Evaluate(table, "RAND(RANGE 10)", "");
    EXPECT_TRUE(n.size() == 1 && n[0] >= '0' && n[0] <= '9') << n;
    double q = std::stod(Evaluate(table, "RAND(Qty)", ""));  // a NULL range behaves as none
    EXPECT_TRUE(q >= 0 && q < 1) << q;
  }
  // RAND(0) gives 0, while a NULL range behaves as RAND() without one.
  EXPECT_EQ(Evaluate(table, "RAND(0)", ""), "0");
}

// A host with a few declared functions; each call is recorded.
class TFakeHost : public TTARNEXExprFunctionHost, public TTARNEXExprParserOwner {
 public:
  // MyFunc takes an INTEGER and a string and returns INTEGER; Echo takes and returns a memo; the
  // seven names in the loop take no parameters and declare result types against which the engine
  // checks each raw answer.
  TFakeHost() {
    TTARNEXFunctionDefinition d;
    d.SetFunctionName("MyFunc");
    d.ResultType = TYPE_INT32;
    d.AddParam(TYPE_INT32);
    d.AddParam(TYPE_ZSTRING);
    Table.Add(d);
    TTARNEXFunctionDefinition m;
    m.SetFunctionName("Echo");
    m.ResultType = TYPE_BLOB;
    m.ResultSubType = SUBTYPE_MEMO;
    m.AddParam(TYPE_BLOB, SUBTYPE_MEMO);
    Table.Add(m);
    for (const char* name : {"Fails", "Nothing", "ShortInt", "Flag", "BadBcd", "Unterminated", "Price"}) {
      TTARNEXFunctionDefinition f;
      f.SetFunctionName(name);
      // Flag returns BOOL, BadBcd and Price return BCD, Unterminated returns ZSTRING, and the rest
      // INT32.
      f.ResultType = std::string(name) == "Flag" ? TYPE_BOOL
                     : std::string(name) == "BadBcd" || std::string(name) == "Price" ? TYPE_BCD
                     : std::string(name) == "Unterminated" ? TYPE_ZSTRING
                                                           : TYPE_INT32;
      Table.Add(f);
    }
  }
  const TTARNEXFunctionDefinition* GetFunctionDefinitionByName(std::string_view name) const override {
    return Table.GetFunctionDefinitionByName(name);
  }
  const TTARNEXFunctionDefinition* FindCustomFunction(std::string_view name) override {
    return Table.GetFunctionDefinitionByName(name);
  }
  // The engine passes the name upper-cased, so the branches compare against upper case. Each
  // answer sets ResultAssigned and copies n bytes into ResultBuffer; Nothing assigns no result and
  // Fails throws, and the engine turns both into NULL.
  void CustomFunction(TTARNEXFunctionEvent& ev) override {
    Calls.push_back(ev);
    auto answer = [&](const void* p, size_t n) {
      ev.ResultAssigned = true;
      ev.ResultSize = static_cast<int32_t>(n);
      ev.ResultBuffer.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    if (ev.FunctionName == "MYFUNC") {
      TTARNEXExprToken a, b;
      GetFunctionParamValue(ev, 0, a);
      GetFunctionParamValue(ev, 1, b);
      // The answer is first × 10 + length of the second; a NULL counts as 0, so 4 and "ab" give
      // 42.
      int32_t v = (a.FIsNull ? 0 : a.Get<int32_t>()) * 10 + static_cast<int32_t>(b.FIsNull ? 0 : b.GetText().size());
      answer(&v, 4);
    } else if (ev.FunctionName == "ECHO") {
      TTARNEXExprToken a;
      GetFunctionParamValue(ev, 0, a);
      std::string s(a.GetText());
      // Echo's result size includes the terminator.
      answer(s.data(), s.size() + 1);
    } else if (ev.FunctionName == "FAILS") {
      throw std::runtime_error("handler failed");
    } else if (ev.FunctionName == "SHORTINT") {
      int16_t v = 7;
      answer(&v, 2);  // declared INTEGER: the wrong size
    } else if (ev.FunctionName == "FLAG") {
      uint16_t v = 7;
      // A two-byte non-zero answer for a BOOL result reads as True.
      answer(&v, 2);
    } else if (ev.FunctionName == "BADBCD") {
      uint8_t bcd[34];
      // Bytes of 0xFF are no valid BCD digits, so the engine rejects this answer.
      std::memset(bcd, 0xFF, sizeof bcd);
      answer(bcd, sizeof bcd);
    } else if (ev.FunctionName == "PRICE") {
      uint8_t bcd[34];
      // The raw fixed value 123456 encoded with 4 decimals comes back as 12.3456.
      FixedToBCD(123456, 4, bcd);
      answer(bcd, sizeof bcd);
    } else if (ev.FunctionName == "UNTERMINATED") {
      // Three bytes without a terminator; the engine still reads "abc".
      answer("abc", 3);
    }
  }
  TTARNEXFunctionDefinitions Table;
  std::vector<TTARNEXFunctionEvent> Calls;
};

TEST(ExprFunctions, CustomFunctionCallsAndParameterRecord) {
  TMemTable table = test::StandardTable();
  TFakeHost host;
  // Each parameter slot is a one-byte flag followed by the value, 1 for present, so the INT32
  // takes bytes 0..4 and the second parameter starts at 5. A column parameter is named after the
  // column as "_Qty_", and FieldNum counts from 1.
  EXPECT_EQ(Evaluate(table, "MyFunc(Qty, Name)", "Qty=4|Name=ab  ", nullptr, &host, &host), "42");
  ASSERT_EQ(host.Calls.size(), 1u);
  const TTARNEXFunctionEvent& ev = host.Calls[0];
  EXPECT_EQ(ev.FunctionName, "MYFUNC");
  EXPECT_EQ(ev.InParamCount, 2);
  EXPECT_EQ(ev.ResultDataType, TYPE_INT32);
  ASSERT_EQ(ev.InParamDefinitions.size(), 2u);
  EXPECT_EQ(ev.InParamDefinitions[0].FieldNum, 1);
  EXPECT_EQ(ev.InParamDefinitions[0].FieldName, "_Qty_");
  EXPECT_EQ(ev.InParamDefinitions[0].Offset, 0u);
  EXPECT_EQ(ev.InParamDefinitions[1].Offset, 5u);
  EXPECT_EQ(ev.InRecordBuffer[0], 1);
  EXPECT_EQ(ev.InRecordBuffer[5], 1);
  TTARNEXExprToken b;
  ASSERT_TRUE(GetFunctionParamValue(ev, 1, b));
  EXPECT_EQ(b.GetText(), "ab");  // right-trimmed

  // Any case of the name; an empty string travels as NULL; constants are named by position.
  EXPECT_EQ(Evaluate(table, "MYFUNC(3, '   ')", "", nullptr, &host, &host), "30");
  const TTARNEXFunctionEvent& ev2 = host.Calls.back();
  EXPECT_EQ(ev2.InParamDefinitions[0].FieldName, "Param_1");
  EXPECT_EQ(ev2.InRecordBuffer[ev2.InParamDefinitions[1].Offset], 0);

  // A qualified column names its table.
  TTARNEXExprEvalContext ctx;
  auto tree = test::ParseAndVerify("myfunc(t.Qty, 'x')", &table, &host);
  ctx.Fields = &table;
  ctx.Functions = &host;
  auto rec = test::MakeRow(table, "Qty=1");
  EvaluateExpressionToken(tree.get(), rec.data(), ctx);
  // A qualified column puts the qualifier before the column's name: "t_Qty_".
  EXPECT_EQ(host.Calls.back().InParamDefinitions[0].FieldName, "t_Qty_");
}

// A 2,000-character text goes as a BLOB parameter whose record slot has size FUNC_PARAM_BLOB_SIZE,
// with its bytes carried in InBlobValues.
TEST(ExprFunctions, CustomFunctionLongTextTravelsAsMemo) {
  TMemTable table = test::StandardTable();
  TFakeHost host;
  std::string longText(2000, 'z');
  EXPECT_EQ(Evaluate(table, "LENGTH(Echo(Notes))", ("Notes=" + longText).c_str(), nullptr, &host, &host), "2000");
  const TTARNEXFunctionEvent& ev = host.Calls.back();
  EXPECT_EQ(ev.InParamDefinitions[0].DataType, TYPE_BLOB);
  EXPECT_EQ(ev.InParamDefinitions[0].DataSize, FUNC_PARAM_BLOB_SIZE);
  ASSERT_EQ(ev.InBlobValues.size(), 1u);
  EXPECT_EQ(ev.InBlobValues[0].size(), 2000u);
}

// Each raw answer is checked against the declared result type; a throw, no answer, a wrong size or
// invalid BCD bytes give NULL instead of a value.
TEST(ExprFunctions, CustomFunctionResultsAreCheckedBeforeUse) {
  TMemTable table = test::StandardTable();
  TFakeHost host;
  EXPECT_EQ(Evaluate(table, "Fails()", "", nullptr, &host, &host), "NULL");
  EXPECT_EQ(Evaluate(table, "Nothing()", "", nullptr, &host, &host), "NULL");
  EXPECT_EQ(Evaluate(table, "ShortInt()", "", nullptr, &host, &host), "NULL");
  EXPECT_EQ(Evaluate(table, "Flag()", "", nullptr, &host, &host), "True");
  EXPECT_EQ(Evaluate(table, "BadBcd()", "", nullptr, &host, &host), "NULL");
  EXPECT_EQ(Evaluate(table, "Price()", "", nullptr, &host, &host), "12.3456") << "a BCD result keeps its decimals";
  // Compared with a FLOAT, a BCD value meets the double that spells the
  // same decimal, though the double times 10,000 is not a whole number.
  EXPECT_EQ(Evaluate(table, "Price() = 12.3456", "", nullptr, &host, &host), "True");
  EXPECT_EQ(Evaluate(table, "Price() < 12.34561", "", nullptr, &host, &host), "True");
  // BCD against a FLOAT literal is checked in both operand orders.
  EXPECT_EQ(Evaluate(table, "Amount = 0.07", "Amount=0.07", nullptr, &host, &host), "True");
  EXPECT_EQ(Evaluate(table, "0.07 >= Amount", "Amount=0.07", nullptr, &host, &host), "True");
  EXPECT_EQ(Evaluate(table, "Unterminated()", "", nullptr, &host, &host), "abc");
  // Without a host every custom call is NULL.
  EXPECT_EQ(Evaluate(table, "MyFunc(1, 'a')", "", nullptr, &host, nullptr), "NULL");
}

// SetFunctionName keeps at most 128 characters; AddParam stops at MAX_NUM_FUNCPARAMS and Add at
// MAX_NUM_FUNCS, each returning false once full. Positions count from 1, so 0 and MAX_NUM_FUNCS +
// 1 give nullptr, and lookup by name ignores case.
TEST(ExprFunctions, DefinitionTable) {
  TTARNEXFunctionDefinitions defs;
  TTARNEXFunctionDefinition d;
  d.SetFunctionName(std::string(200, 'n'));
  EXPECT_EQ(d.FunctionName.size(), 128u);
  for (int i = 0; i < MAX_NUM_FUNCPARAMS; ++i) EXPECT_TRUE(d.AddParam(TYPE_INT32));
  EXPECT_FALSE(d.AddParam(TYPE_INT32));
  d.SetFunctionName("Alpha");
  for (int i = 0; i < MAX_NUM_FUNCS; ++i) EXPECT_TRUE(defs.Add(d));
  EXPECT_FALSE(defs.Add(d));
  EXPECT_EQ(defs.GetFunctionDefinitionByPos(1)->FunctionName, "Alpha");
  EXPECT_EQ(defs.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(defs.GetFunctionDefinitionByPos(MAX_NUM_FUNCS + 1), nullptr);
  EXPECT_NE(defs.GetFunctionDefinitionByName("ALPHA"), nullptr);
  EXPECT_EQ(defs.GetFunctionDefinitionByName("Beta"), nullptr);
}

}  // namespace
}  // namespace tarnex
