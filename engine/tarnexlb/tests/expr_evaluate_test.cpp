/*
 * Evaluates parsed expressions against one row of the standard in-memory table and compares the
 * printed result. Evaluate parses and verifies the text against the table, builds a record with
 * MakeRow, evaluates it with the table as field handler, and prints the tree's value with
 * ValueText; RunCases runs a list of such triples on one shared table. The case tables pin NULL
 * handling, integer wraparound, date arithmetic, exact BCD, cross-type comparison, LIKE and CAST.
 * Separate tests check the error raised without a field handler, short-circuit AND and OR, and how
 * a token's value buffer is kept.
 */
#include <gtest/gtest.h>

#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::ParseAndVerify;
using test::TMemTable;
using test::ValueText;

// Expected holds the text as ValueText prints it: "True", "False", "NULL" or the value.
struct EvalCase {
  const char* Expression;
  const char* Row;  // "Column=value|Column=value"; unnamed columns are NULL
  const char* Expected;
};

// Splits a spec such as "Qty=1|Small=3" at each '|' and each item at its first '='; the value goes
// to TMemTable::Set as text. An empty spec sets nothing, so every column keeps the state NewRecord
// gives it, which the cases read as NULL.
std::vector<uint8_t> MakeRow(TMemTable& table, std::string_view spec) {
  std::vector<uint8_t> rec = table.NewRecord();
  while (!spec.empty()) {
    size_t bar = spec.find('|');
    std::string_view item = spec.substr(0, bar);
    size_t eq = item.find('=');
    table.Set(rec, item.substr(0, eq), std::string(item.substr(eq + 1)));
    // After the last item find returns npos and the spec becomes empty, which ends the loop;
    // otherwise parsing continues after the bar.
    spec = bar == std::string_view::npos ? std::string_view() : spec.substr(bar + 1);
  }
  return rec;
}

// A fresh tree is parsed on every call, while the table supplies the column layout; when type is
// given it receives the tree's data type after evaluation, which the clock tests use.
std::string Evaluate(TMemTable& table, const char* expression, const char* row, uint8_t* type = nullptr) {
  auto tree = ParseAndVerify(expression, &table);
  auto rec = MakeRow(table, row);
  TTARNEXExprEvalContext ctx;
  ctx.Fields = &table;
  // Only the field handler is set in the context, so an expression naming a custom function has no
  // host here.
  EvaluateExpressionToken(tree.get(), rec.data(), ctx);
  if (type) *type = tree->FDataType;
  return ValueText(*tree);
}

void RunCases(const std::vector<EvalCase>& cases) {
  TMemTable table = test::StandardTable();
  // One table serves every case; each case builds its own record from its row spec.
  for (const auto& c : cases) EXPECT_EQ(Evaluate(table, c.Expression, c.Row), c.Expected) << c.Expression << " / " << c.Row;
}

// NULL compares equal to NULL, a NULL text orders and concatenates as the empty text, while
// ordering a number against NULL gives False and arithmetic with NULL gives NULL. IN with a NULL
// member matches a NULL column, and a NULL column is outside any BETWEEN range.
TEST(ExprEvaluate, NullRules) {
  RunCases({
      {"NULL = NULL", "", "True"},
      {"NULL <> NULL", "", "False"},
      {"Qty = NULL", "Qty=5", "False"},
      {"Qty <> NULL", "Qty=5", "True"},
      {"Qty = NULL", "", "True"},
      {"Name > NULL", "Name=abc", "True"},  // a NULL text orders as the empty text
      {"Name > NULL", "", "False"},
      {"Name < 'a'", "", "True"},
      {"Qty > NULL", "Qty=5", "False"},
      {"Qty < 10", "", "False"},
      {"'abc' + NULL", "", "abc"},
      {"Name + 'x'", "", "x"},
      {"Qty + NULL", "Qty=5", "NULL"},
      {"Qty * 2", "", "NULL"},
      {"NOT Active", "", "True"},  // a NULL operand reads as false
      {"Active AND (Qty = 1)", "", "False"},
      {"Active OR (Qty = 1)", "Qty=1", "True"},
      {"Qty IN (1, NULL)", "", "True"},
      {"Qty NOT IN (1, 2)", "", "True"},
      {"Qty BETWEEN 1 AND 5", "", "False"},
      {"Name BETWEEN 'a' AND 'c'", "Name=b", "True"},
  });
}

// Division of two integers gives a fractional result (10 / 4 is 2.5); a zero divisor or zero
// modulus gives NULL; MOD takes the sign of the dividend, so -7 MOD 3 is -1.
TEST(ExprEvaluate, ArithmeticAndDivision) {
  RunCases({
      {"10 / 0", "", "NULL"},
      {"10 / 4", "", "2.5"},
      {"Qty MOD 0", "Qty=7", "NULL"},
      {"Qty MOD 3", "Qty=-7", "-1"},
      {"Qty + Small * 2", "Qty=1|Small=3", "7"},
      {"Price * Qty", "Price=1.5|Qty=3", "4.5"},
      {"Big + Qty", "Big=10000000000|Qty=1", "10000000001"},
      {"-Price", "Price=2.25", "-2.25"},
      {"W - 1", "W=0", "-1"},  // WORD with INTEGER computes as INTEGER
  });
}

// Integer arithmetic wraps in two's complement at the operand's width: INT32 max + 1 becomes INT32
// min, 65536 × 65536 is 2^32 and wraps to 0, and 2^63 − 1 times 2 wraps to -2. Negating the
// minimum or taking its ABS returns the minimum itself.
TEST(ExprEvaluate, IntegerOverflowWraps) {
  RunCases({
      {"Qty + 1", "Qty=2147483647", "-2147483648"},
      {"Qty - 1", "Qty=-2147483648", "2147483647"},
      {"Qty * Qty", "Qty=65536", "0"},
      {"-Qty", "Qty=-2147483648", "-2147483648"},
      {"-Small", "Small=-32768", "-32768"},
      {"Big * 2", "Big=9223372036854775807", "-2"},
      {"-Big", "Big=-9223372036854775808", "-9223372036854775808"},
      {"Big MOD -1", "Big=-9223372036854775808", "0"},
      {"ABS(Qty)", "Qty=-2147483648", "-2147483648"},
      {"ABS(Big)", "Big=-9223372036854775808", "-9223372036854775808"},
      {"MOD(Big, -1)", "Big=-9223372036854775808", "0"},
  });
}

// Date minus date gives days, date plus an integer moves by days across leap days and year ends,
// and timestamp or time differences come in milliseconds: 23:00 to midnight is 3,600,000. A date
// compares equal to the timestamp at midnight of the same day, and text literals convert to the
// column's type, including 12-hour forms.
TEST(ExprEvaluate, DatesAndTimesAcrossBoundaries) {
  RunCases({
      {"D - D2", "D=2024-03-01|D2=2024-02-01", "29"},
      {"D - D2", "D=2023-03-01|D2=2023-02-01", "28"},
      {"D - D2", "D=2025-01-01|D2=2024-01-01", "366"},
      {"D + 1", "D=2024-02-28", "2024-02-29"},
      {"D + 1", "D=2023-02-28", "2023-03-01"},
      {"D + 1", "D=2024-12-31", "2025-01-01"},
      {"1 + D", "D=2000-02-28", "2000-02-29"},
      {"D - 1", "D=1900-03-01", "1900-02-28"},
      {"D - 30", "D=2024-03-30", "2024-02-29"},
      {"TS - TS2", "TS=2024-03-01 00:00|TS2=2024-02-29 23:00", "3600000"},
      {"TS - D", "TS=2024-03-01 12:00|D=2024-03-01", "43200000"},
      {"TS - T", "TS=2024-03-01 12:00|T=02:00", "63844970400000"},
      {"TS + 1000", "TS=2024-12-31 23:59:59", "2025-01-01 00:00"},
      {"T - T2", "T=12:30|T2=12:00", "1800000"},
      {"T + 60000", "T=12:30", "12:31"},
      {"D = TS", "D=2024-03-01|TS=2024-03-01 00:00", "True"},
      {"D < TS", "D=2024-03-01|TS=2024-03-01 00:00:00.1", "True"},
      {"D > '2024-02-28'", "D=2024-02-29", "True"},
      {"T >= '12:30 PM'", "T=12:30", "True"},
      {"TS = '2024-02-29 13:05:07.5'", "TS=2024-02-29 1:05:07.5 PM", "True"},
  });
}

// BCD keeps the column's two decimals: 10.25 / 3 is 3.4166… and rounds to 3.42, and
// 12345678901234567.89 × 1000 stays exact with twenty integer digits.
TEST(ExprEvaluate, BcdIsExact) {
  RunCases({
      {"Amount * 2", "Amount=10.25", "20.50"},
      {"Amount / 3", "Amount=10.25", "3.42"},
      {"Amount + Amount", "Amount=0.01", "0.02"},
      {"Amount - 100", "Amount=0.01", "-99.99"},
      {"Amount * Qty", "Amount=12345678901234567.89|Qty=1000", "12345678901234567890.00"},
      {"Amount = 10.25", "Amount=10.25", "True"},
      {"Amount > 10", "Amount=10.01", "True"},
      {"Amount < Price", "Amount=1.5|Price=1.5001", "True"},
      {"Amount / 0", "Amount=1", "NULL"},
      {"-Amount", "Amount=3.10", "-3.10"},
      {"CAST(Amount AS VARCHAR(20))", "Amount=-0.5", "-0.50"},
  });
}

// A boolean compares equal to any non-zero integer ("Active = 5" is True), integers meet floats by
// value, WORD 65535 ranks above SMALLINT -1, and a text orders before a longer text it begins.
// Memo columns compare with strings like strings.
TEST(ExprEvaluate, ComparisonsAcrossTypes) {
  RunCases({
      {"Active = 1", "Active=TRUE", "True"},
      {"Active = 5", "Active=TRUE", "True"},
      {"Active = 0", "Active=TRUE", "False"},
      {"Qty = 2.0", "Qty=2", "True"},
      {"Qty < 2.5", "Qty=2", "True"},
      {"Big > Qty", "Big=3000000000|Qty=2147483647", "True"},
      {"W > Small", "W=65535|Small=-1", "True"},
      {"Price = Money", "Price=1.25|Money=1.25", "True"},
      {"'abc' < 'abd'", "", "True"},
      {"'ab' < 'abc'", "", "True"},
      {"Code = 'AB'", "Code=AB", "True"},
      {"Notes = 'memo text'", "Notes=memo text", "True"},
      {"Name >= Notes", "Name=b|Notes=a long memo", "True"},
  });
}

// % matches any run including none and _ exactly one character, counting a multi-byte character as
// one; ESCAPE makes the next pattern character literal. A NULL subject matches no pattern, not
// even '%', so NOT LIKE on it gives True.
TEST(ExprEvaluate, LikeMatching) {
  RunCases({
      {"'abc' LIKE 'a%c'", "", "True"},
      {"'ac' LIKE 'a%c'", "", "True"},
      {"'abcbc' LIKE 'a%c'", "", "True"},
      {"'abcb' LIKE 'a%c'", "", "False"},
      {"'ac' LIKE 'a_c'", "", "False"},
      {"'abc' LIKE 'a_c'", "", "True"},
      {"'100%' LIKE '100\\%' ESCAPE '\\'", "", "True"},
      {"'1000' LIKE '100\\%' ESCAPE '\\'", "", "False"},
      {"'a_b' LIKE 'a!_b' ESCAPE '!'", "", "True"},
      {"'axb' LIKE 'a!_b' ESCAPE '!'", "", "False"},
      {"Name LIKE '%'", "", "False"},
      {"Name NOT LIKE 'a%'", "", "True"},
      {"Name LIKE '%mail%'", "Name=my email box", "True"},
      {"Name LIKE '%%x'", "Name=abx", "True"},
      {"Name LIKE 'x%y%z'", "Name=xaaybbz", "True"},
      {"Name LIKE 'x%y%z'", "Name=xaazbby", "False"},
      {"Name LIKE '_bc'", "Name=\xC3\xA4" "bc", "True"},  // "äbc": one character before "bc"
      {"Name LIKE '__bc'", "Name=\xC3\xA4" "bc", "False"},
      {"Name LIKE '\xC3\xA4%'", "Name=\xC3\xA4" "bc", "True"},
      {"Name LIKE '%\xE2\x82\xAC'", "Name=price \xE2\x82\xAC", "True"},  // ends in the euro sign
      {"Notes LIKE '%needle%'", "Notes=hay needle hay", "True"},
  });
}

// Invalid dates such as month 13 or 29 February 2023, and numbers outside the target range, give
// NULL instead of raising; '-5' fails for the unsigned WORD and '40000' for SMALLINT. Float to
// integer truncates toward zero, DECIMAL rounds half up at its scale (12.345 to 12.35, 2.25 to
// 2.3), and VARCHAR(n) cuts the text to n characters.
TEST(ExprEvaluate, ConversionsThroughCast) {
  RunCases({
      {"CAST('2024-13-01' AS DATE)", "", "NULL"},
      {"CAST('2024-02-29' AS DATE)", "", "2024-02-29"},
      {"CAST('2023-02-29' AS DATE)", "", "NULL"},
      {"CAST(2.9 AS INTEGER)", "", "2"},
      {"CAST(-2.9 AS INTEGER)", "", "-2"},
      {"CAST(TRUE AS INTEGER)", "", "1"},
      {"CAST(0 AS BOOLEAN)", "", "False"},
      {"CAST('true' AS BOOLEAN)", "", "True"},
      {"CAST('maybe' AS BOOLEAN)", "", "NULL"},
      {"CAST('12:30 AM' AS TIME)", "", "00:30"},
      {"CAST('12:30 PM' AS TIME)", "", "12:30"},
      {"CAST('1:05:07.5 PM' AS TIME)", "", "13:05:07.5"},
      {"CAST('40000' AS SMALLINT)", "", "NULL"},
      {"CAST('-5' AS WORD)", "", "NULL"},
      {"CAST('123' AS LARGEINT)", "", "123"},
      {"CAST('1.5e3' AS FLOAT)", "", "1500"},
      {"CAST('12.345' AS DECIMAL(10,2))", "", "12.35"},
      {"CAST(Price AS DECIMAL(10,1))", "Price=2.25", "2.3"},
      {"CAST(1e30 AS INTEGER)", "", "NULL"},
      {"CAST(D AS VARCHAR(20))", "D=2024-03-01", "2024-03-01"},
      {"CAST(T AS VARCHAR(20))", "T=13:05:07.005", "13:05:07.5"},
      {"CAST(TS AS VARCHAR(30))", "TS=2024-03-01 13:05", "2024-03-01 13:05"},
      {"CAST(Active AS VARCHAR(5))", "Active=TRUE", "True"},
      {"CAST(Price AS VARCHAR(20))", "Price=2.5", "2.5"},
      {"CAST(Qty AS VARCHAR(3))", "Qty=123456", "123"},
      {"CAST(TS AS DATE)", "TS=2024-03-01 13:05", "2024-03-01"},
      {"CAST(TS AS TIME)", "TS=2024-03-01 13:05", "13:05"},
      {"CAST(D AS TIMESTAMP)", "D=2024-03-01", "2024-03-01 00:00"},
      {"CAST(Notes AS VARCHAR(3))", "Notes=abcdef", "abc"},
      {"CAST(Name AS MEMO)", "Name=text", "text"},
      {"CAST(NULL AS INTEGER)", "", "NULL"},
  });
}

// Column nodes read through ctx.Fields; without a handler evaluation throws ETARNEXExprError
// carrying TARNEX_SQLPARSE and column 1, and ToEngineError renders it as engine error 11949 with
// line and column appended.
TEST(ExprEvaluate, ColumnWithoutFieldHandlerRaises) {
  TMemTable table = test::StandardTable();
  auto tree = ParseAndVerify("Qty + 1", &table);
  TTARNEXExprEvalContext ctx;  // no field handler
  try {
    EvaluateExpressionToken(tree.get(), nullptr, ctx);
    FAIL() << "no error";
  } catch (const ETARNEXExprError& e) {
    EXPECT_EQ(e.ErrorCode, TARNEX_SQLPARSE);
    EXPECT_EQ(e.ErrorMessage, "Internal error: Column \"Qty\" specified illegally");
    EXPECT_EQ(e.ErrorColumn, 1);
    EXPECT_EQ(e.ToEngineError().what(),
              std::string("TARNEX Engine Error # 11949 SQL parsing error - Internal error: Column \"Qty\" specified "
                          "illegally at line 1, column 1"));
  }
}

TEST(ExprEvaluate, AndOrStopEarly) {
  // The right side of AND is not evaluated when the left is false: a column
  // there would raise without a field handler.
  TMemTable table = test::StandardTable();
  TTARNEXExprEvalContext ctx;
  // The Qty column sits only in the right operand; with a null record and no field handler any
  // evaluation of it would throw, so getting no exception shows the right side was skipped.
  for (const char* text : {"FALSE AND (Qty = 1)", "TRUE OR (Qty = 1)"}) {
    auto tree = ParseAndVerify(text, &table);
    EXPECT_NO_THROW(EvaluateExpressionToken(tree.get(), nullptr, ctx)) << text;
    // The expected text is picked by the first letter: the AND case gives False, the OR case True.
    EXPECT_EQ(ValueText(*tree), text[0] == 'F' ? "False" : "True");
  }
}

// A new token starts with a buffer of MIN_VALUE_BUFFER_ALLOCATION_SIZE. Data() staying the same
// after sizes 1024 and 10 shows neither request reallocated; 5000 grows the buffer to exactly
// 5000, and a size of 0 never leaves it below the minimum.
TEST(ExprEvaluate, ValueBufferStaysPreallocated) {
  TTARNEXExprToken t;
  EXPECT_EQ(t.FValueBufferSize, MIN_VALUE_BUFFER_ALLOCATION_SIZE);
  const uint8_t* before = t.Data();
  t.SetDataSize(1024);
  t.SetDataSize(10);
  EXPECT_EQ(t.Data(), before);
  t.SetDataSize(5000);
  EXPECT_EQ(t.FValueBufferSize, 5000);
  t.SetDataSize(0);
  EXPECT_GE(t.FValueBufferSize, MIN_VALUE_BUFFER_ALLOCATION_SIZE);
}

}  // namespace
}  // namespace tarnex
