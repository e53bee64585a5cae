/*
 * Checks the expression parser and verifier through their exact error texts, error positions and
 * the trees they build. Filter cases go through PrepareFilter with a TTARNEXFilterSettings. SQL
 * cases go through test::ParseAndVerify with a TwoParamFunctions owner, which supplies one custom
 * function and records parameter tokens. The direct tests drive TTARNEXExprParser in a fixed
 * order: SetExpression, then NextToken to load the first token, then ParseExpression1 or
 * ParseDataTypeExpression. ErrorOf runs a callable and returns the thrown message, optionally
 * filling in its line and column.
 */
#include <gtest/gtest.h>

#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::ErrorOf;
using test::ParseAndVerify;
using test::TMemTable;

// Line and Column are 1-based. In "Qty != 3" the '!' sits at index 4, so it is reported at column
// 5.
struct ErrorCase {
  const char* Input;
  const char* Message;
  int32_t Line;
  int32_t Column;
};

TEST(ExprParser, FilterErrorTexts) {
  TMemTable table = test::StandardTable();
  const ErrorCase cases[] = {
      {"Qty != 3", "Expected end of expression but instead found ! in filter expression", 1, 5},
      {"Qty = 1 = 2", "Expected end of expression but instead found = in filter expression", 1, 9},
      {"Position = 1", "Expected ( but instead found = in filter expression", 1, 10},
      {"Name = 'abc", "Missing ' in filter expression", 1, 12},
      {"Name = [abc", "Missing ] in filter expression", 1, 12},
      {"[Name = 1", "Missing ] in filter expression", 1, 10},
      {"Qty = 1 /* comment", "Missing / in filter expression", 1, 19},
      {"Qty = ", "Missing expression in filter expression", 1, 7},
      {"", "Missing expression in filter expression", 1, 1},
      {"(Qty = 1", "Missing ) in filter expression", 1, 9},
      {"Qty IS 5", "Expected NULL or NOT but instead found 5 in filter expression", 1, 8},
      {"Qty IS NOT 5", "Expected NULL but instead found 5 in filter expression", 1, 12},
      {"Qty NOT = 5", "Expected expression but instead found = in filter expression", 1, 9},
      {"Qty BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 1, 15},
      {"Qty IN (1, 2", "Missing ) in filter expression", 1, 13},
      {"SUM(Qty) > 1", "Invalid expression SUM found  in filter expression", 1, 1},
      {"t.Qty = 1", "Invalid expression . found  in filter expression", 1, 2},
      {"Qty = * ", "Expected expression but instead found * in filter expression", 1, 7},
      {"Qty = ?", "Invalid expression ? found  in filter expression", 1, 7},
      {"#300 = Name", "Expected character constant but instead found #300 in filter expression", 1, 1},
      {"Price = 1e999", "Expected numeric expression but instead found 1e999 in filter expression", 1, 9},
      {"EXTRACT(CENTURY FROM D) = 1",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
       "CENTURY in filter expression",
       1, 9},
      {"TRIM(X FROM Name) = 'a'", "Expected LEADING, TRAILING, or BOTH but instead found X in filter expression", 1, 6},
      {"SUBSTRING(Name 1) = 'a'", "Expected FROM or , but instead found 1 in filter expression", 1, 16},
      {"LEFT(Name", "Missing FOR or , in filter expression", 1, 10},
      {"REPLACE('a' WITH 'b' Name) = 'x'", "Expected IN or , but instead found Name in filter expression", 1, 22},
      {"IF(Active 1 ELSE 2) = 1", "Expected THEN or , but instead found 1 in filter expression", 1, 11},
      {"CASE WHEN Active THEN 1 ELSE 2 = 1", "Missing END in filter expression", 1, 35},
      {"CASE Qty 1 THEN 2 END = 2", "Expected WHEN but instead found 1 in filter expression", 1, 10},
      {"MOD(Qty 2) = 1", "Expected , but instead found 2 in filter expression", 1, 9},
      {"Qty = 1\nAND Name =\n  'abc", "Missing ' in filter expression", 3, 7},
      {"Qty = 1\r\nAND Name = !", "Expected expression but instead found ! in filter expression", 2, 12},
      {"-- comment\nQty = 1 AND", "Missing expression in filter expression", 2, 12},
      {"/* a\nb */ Qty = 1 )", "Expected end of expression but instead found ) in filter expression", 2, 14},
      // Verifier errors.
      {"D > '2024-02-30'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30' in filter expression", 1, 5},
      {"Name", "filter expression must be a boolean expression", 1, 1},
      {"Unknown = 1", "Expected column name but instead found Unknown in filter expression", 1, 1},
      {"Qty + 'a' = 1",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, or Timestamp "
       "expression but instead found 'a' in filter expression",
       1, 7},
      {"Active AND Name", "Expected NULL, Boolean expression but instead found Name in filter expression", 1, 12},
      {"Pic = Pic",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, or Memo expression but instead found Pic in filter "
       "expression",
       1, 1},
      {"Active > FALSE",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, "
       "Currency, Float, BCD, Date, Time, Timestamp, or Memo expression but instead found Active in filter expression",
       1, 1},
  };
  // Only the context text appears in these messages; the table name is used when the error is
  // turned into an engine error, as the next test shows.
  TTARNEXFilterSettings settings;
  settings.TableName = "Parts";
  for (const auto& c : cases) {
    int32_t line = 0, column = 0;
    // The lambda captures the case by reference and only runs inside ErrorOf, so c is still valid
    // when it runs.
    std::string message = ErrorOf([&] { PrepareFilter(c.Input, settings, &table); }, &line, &column);
    EXPECT_EQ(message, c.Message) << c.Input;
    EXPECT_EQ(line, c.Line) << c.Input;
    EXPECT_EQ(column, c.Column) << c.Input;
  }
}

TEST(ExprParser, FilterErrorBecomesEngineMessage) {
  TMemTable table = test::StandardTable();
  TTARNEXFilterSettings settings;
  settings.TableName = "Parts";
  try {
    PrepareFilter("Qty != 3", settings, &table);
    FAIL();
  } catch (const ETARNEXExprError& e) {
    EXPECT_EQ(e.ErrorCode, TARNEX_INVALIDFILTER);
    EXPECT_STREQ(e.ToEngineError().what(),
                 "TARNEX Engine Error # 10051 Filter error for the table 'Parts' - Expected end of expression but "
                 "instead found ! in filter expression at line 1, column 5");
  }
}

// Defines one custom function, MyFunc(INT32, ZSTRING), returning INT32. The SQL cases show the
// parser checking its argument count and its first argument's type against this definition.
class TwoParamFunctions : public TTARNEXExprParserOwner {
 public:
  TwoParamFunctions() {
    Def.SetFunctionName("MyFunc");
    Def.ResultType = TYPE_INT32;
    Def.AddParam(TYPE_INT32);
    Def.AddParam(TYPE_ZSTRING);
  }
  // Returning nullptr for any other name leaves the parser to treat that name through its own
  // rules.
  const TTARNEXFunctionDefinition* FindCustomFunction(std::string_view name) override {
    return SameAsciiText(name, Def.FunctionName) ? &Def : nullptr;
  }
  // Stores raw pointers into the parsed tree. They are valid only while that tree lives, which is
  // why the parameter test keeps the returned tree in a variable.
  void AddParameter(TTARNEXExprToken* p) override { Parameters.push_back(p); }
  TTARNEXFunctionDefinition Def;
  std::vector<TTARNEXExprToken*> Parameters;
};

// These run in SQL context, where parameters and custom functions are allowed. They cover
// NULL-only COALESCE and IF, uninferable parameter types, CAST length (1..512) and scale (0..4),
// and custom-function arity. In "CAST(Name AS VARCHAR(600))", "600" starts at index 21, so the
// error is at column 22.
TEST(ExprParser, SqlErrorTexts) {
  TMemTable table = test::StandardTable();
  TwoParamFunctions owner;
  const ErrorCase cases[] = {
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value in SELECT SQL statement", 1, 10},
      {"IF(Active THEN NULL ELSE ?)",
       "At least one of the IF expression arguments must be a non-NULL value in SELECT SQL statement", 1, 16},
      {"? = ?", "Cannot infer parameter type in SELECT SQL statement", 1, 1},
      {"CAST(Name AS VARCHAR(600))",
       "Length argument must be greater than 0 and less than or equal to 512 in SELECT SQL statement", 1, 22},
      {"CAST(Name AS WIDECHAR(300))",
       "Length argument must be greater than 0 and less than or equal to 512 in SELECT SQL statement", 1, 23},
      {"CAST(Price AS DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in SELECT SQL "
       "statement",
       1, 26},
      {"CAST(D AS INTEGER)",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, or BCD expression but instead found D in SELECT SQL statement",
       1, 6},
      {"CAST(Name AS FOO)", "Expected SQL data type but instead found FOO in SELECT SQL statement", 1, 14},
      {"CAST(Name VARCHAR(5))", "Expected AS or , but instead found VARCHAR in SELECT SQL statement", 1, 11},
      {"ROUND(Price TO Qty)", "Expected constant value but instead found Qty in SELECT SQL statement", 1, 16},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b' in SELECT SQL statement", 1, 19},
      {"LASTAUTOINC(Name)", "Expected constant value but instead found Name in SELECT SQL statement", 1, 13},
      {"MyFunc(1)", "Expected , but instead found ) in SELECT SQL statement", 1, 9},
      {"MyFunc(1, 'a', 3)", "Expected ) but instead found , in SELECT SQL statement", 1, 14},
      {"MyFunc('x', 'a')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
       "instead found 'x' in SELECT SQL statement",
       1, 8},
      {"UPPER(Qty)", "Expected NULL, FixedChar, GUID, String, or Memo expression but instead found Qty in SELECT SQL "
                     "statement", 1, 7},
      {"Qty = 1 2", "Expected end of statement but instead found 2 in SELECT SQL statement", 1, 9},
  };
  for (const auto& c : cases) {
    int32_t line = 0, column = 0;
    std::string message = ErrorOf([&] { ParseAndVerify(c.Input, &table, &owner); }, &line, &column);
    EXPECT_EQ(message, c.Message) << c.Input;
    EXPECT_EQ(line, c.Line) << c.Input;
    EXPECT_EQ(column, c.Column) << c.Input;
  }
}

// Errors are reported relative to the caller's starting line and column given to SetExpression.
TEST(ExprParser, PositionsHonourTheCallersFirstLineAndColumn) {
  TTARNEXExprParser p;
  p.FErrorCode = TARNEX_SQLPARSE;
  p.FErrorContext = "SELECT SQL statement";
  p.SetExpression("a + \nb + )", 5, 30);
  p.NextToken();
  int32_t line = 0, column = 0;
  EXPECT_EQ(ErrorOf([&] { p.ParseExpression1(0); }, &line, &column),
            "Expected expression but instead found ) in SELECT SQL statement");
  EXPECT_EQ(line, 6);
  EXPECT_EQ(column, 5);
  // On the first line, '!' at index 2 is column 3 in the text, plus 29 from the starting column,
  // giving column 32.
  p.SetExpression("a ! b", 5, 30);
  p.NextToken();
  // No error here: parsing stops after "a" and leaves '!' as the current token, whose position is
  // read next.
  p.ParseExpression1(0);
  EXPECT_EQ(p.TokenLine(), 5);
  EXPECT_EQ(p.TokenColumn(), 32);
}

// The depth bound applies to long OR chains as well as to parentheses. 300 parentheses and a
// 1501-term OR chain both fail, while a 501-term chain parses.
TEST(ExprParser, NestingIsBounded) {
  TMemTable table = test::StandardTable();
  TTARNEXFilterSettings settings;
  // No TableName is set here; the checked message is the context text only.
  std::string deep = std::string(300, '(') + "Qty = 1" + std::string(300, ')');
  EXPECT_EQ(ErrorOf([&] { PrepareFilter(deep, settings, &table); }),
            "Expression is nested too deeply in filter expression");
  std::string chain = "Qty = 0";
  for (int i = 0; i < 1500; ++i) chain += " OR Qty = " + std::to_string(i);
  EXPECT_EQ(ErrorOf([&] { PrepareFilter(chain, settings, &table); }),
            "Expression is nested too deeply in filter expression");
  std::string fine = "Qty = 0";
  for (int i = 0; i < 500; ++i) fine += " OR Qty = " + std::to_string(i);
  EXPECT_NO_THROW(PrepareFilter(fine, settings, &table));
}

TEST(ExprParser, PrecedenceAndOperators) {
  // Requiring AtEnd makes each case fail if the parser stops before consuming the whole input.
  auto parse = [](const char* text) {
    TTARNEXExprParser p;
    p.SetExpression(text);
    p.NextToken();
    auto tree = p.ParseExpression1(pmAllowExtPredicates | pmAllowTableQualifier);
    EXPECT_TRUE(p.AtEnd()) << text;
    return tree;
  };
  // AND binds tighter than OR, so OR is the root.
  auto t = parse("a = 1 OR b = 2 AND c = 3");
  EXPECT_EQ(t->FTokenOperator, eoOR);
  EXPECT_EQ(t->FRightExpToken->FTokenOperator, eoAND);
  // NOT takes the whole comparison as its operand rather than just the column.
  t = parse("NOT a = 1");
  EXPECT_EQ(t->FTokenOperator, eoNOT);
  EXPECT_EQ(t->FLeftExpToken->FTokenOperator, eoEQ);
  // A NOT followed directly by '=' is read as a column name.
  t = parse("NOT NOT = 1");  // the second NOT is a column
  EXPECT_EQ(t->FLeftExpToken->FLeftExpToken->FFieldName, "NOT");
  EXPECT_EQ(parse("x >< 3")->FTokenOperator, eoNE);
  EXPECT_EQ(parse("x <> 3")->FTokenOperator, eoNE);
  EXPECT_EQ(parse("x >= 3")->FTokenOperator, eoGE);
  // SUB at the root with ADD on its left shows left-to-right association; MUL nests under ADD.
  t = parse("a + b * c - d");
  EXPECT_EQ(t->FTokenOperator, eoSUB);
  EXPECT_EQ(t->FLeftExpToken->FRightExpToken->FTokenOperator, eoMUL);
  // String concatenation shares the addition operator.
  t = parse("a || b");
  EXPECT_EQ(t->FTokenOperator, eoADD);
  // Unary minus binds tighter than '*', and its literal keeps the sign.
  t = parse("-a * 2");
  EXPECT_EQ(t->FLeftExpToken->FTokenOperator, eoMINUS);
  EXPECT_EQ(t->FLeftExpToken->FTokenLiteral, "-a");
  // IS NOT NULL becomes a not-equal comparison against a NULL constant.
  t = parse("x IS NOT NULL");
  EXPECT_EQ(t->FTokenOperator, eoNE);
  EXPECT_TRUE(t->FRightExpToken->FIsNull);
  // NOT BETWEEN holds the tested value and both bounds as arguments rather than as left and right
  // children.
  t = parse("x NOT BETWEEN 1 AND 2");
  EXPECT_EQ(t->FTokenOperator, eoNOTBETWEEN);
  EXPECT_EQ(t->ArgumentCount(), 3u);
  // For a quoted path qualifier the alias is the file name without folder and extension, while the
  // literal keeps the text as written.
  t = parse("\"C:\\data\\Parts.dat\".\"Part No\" = [Other Name]");
  EXPECT_EQ(t->FLeftExpToken->FSourceAlias, "Parts");
  EXPECT_EQ(t->FLeftExpToken->FFieldName, "Part No");
  EXPECT_EQ(t->FLeftExpToken->FTokenLiteral, "\"C:\\data\\Parts.dat\".\"Part No\"");
  EXPECT_EQ(t->FRightExpToken->FFieldName, "Other Name");
  // A doubled quote stands for one quote, and #65 is a character code constant giving "A".
  t = parse("'it''s' = #65");
  EXPECT_EQ(t->FLeftExpToken->GetText(), "it's");
  EXPECT_EQ(t->FRightExpToken->GetText(), "A");
  // 2147483648 is one past the INT32 maximum, so it becomes INT64. The value below, which is
  // beyond the INT64 range, becomes FLOAT.
  t = parse("2147483648 = 2147483647");
  EXPECT_EQ(t->FLeftExpToken->FDataType, TYPE_INT64);
  EXPECT_EQ(t->FRightExpToken->FDataType, TYPE_INT32);
  EXPECT_EQ(parse("x = 99999999999999999999")->FRightExpToken->FDataType, TYPE_FLOAT);
  EXPECT_EQ(parse("x = .5e1")->FRightExpToken->Get<double>(), 5.0);
  // An empty string literal is parsed as NULL.
  t = parse("x = ''");
  EXPECT_TRUE(t->FRightExpToken->FIsNull);
  // Argument 0 holds the WHEN tests, each rewritten as "x = value". Argument 1 holds the results
  // plus a NULL default, because ELSE is absent.
  t = parse("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  ASSERT_EQ(t->ArgumentCount(), 2u);
  EXPECT_EQ(t->GetArgumentExpToken(0)->GetArgumentExpToken(1)->FTokenOperator, eoEQ);
  EXPECT_EQ(t->GetArgumentExpToken(1)->ArgumentCount(), 3u);  // two results and the NULL default
  // ALLTRIM maps to a trim of both ends, with a single space as the character to trim.
  t = parse("ALLTRIM(x)");
  EXPECT_EQ(t->FTokenOperator, eoTRIMBOTH);
  EXPECT_EQ(t->GetArgumentExpToken(0)->GetText(), " ");
}

// '*' is accepted as the whole expression, as an aggregate argument and after a qualifier. It is
// rejected inside a function call or parentheses. The default error context is the filter
// expression.
TEST(ExprParser, AllFieldsOnlyAtTheOutermostPrimary) {
  auto parse = [](const char* text, TTARNEXParseModifiers o) {
    TTARNEXExprParser p;
    p.SetExpression(text);
    p.NextToken();
    return p.ParseExpression1(o);
  };
  const TTARNEXParseModifiers o = pmAllowAllFields | pmAllowAggregates | pmAllowTableQualifier;
  EXPECT_EQ(parse("*", o)->FFieldName, "*");
  EXPECT_EQ(parse("COUNT(*)", o)->GetArgumentExpToken(0)->FFieldName, "*");
  auto q = parse("t.*", o);
  EXPECT_EQ(q->FSourceAlias, "t");
  EXPECT_EQ(q->FFieldName, "*");
  EXPECT_EQ(ErrorOf([&] { parse("UPPER(*)", o); }), "Expected expression but instead found * in filter expression");
  EXPECT_EQ(ErrorOf([&] { parse("(*)", o); }), "Expected expression but instead found * in filter expression");
}

// Parameters reach AddParameter from left to right, each typed by its context. The LIKE operand
// gets ZSTRING with size 513, one more than the 512-character limit in the CAST errors.
TEST(ExprParser, ParametersAreCollectedInOrder) {
  TMemTable table = test::StandardTable();
  TwoParamFunctions owner;
  auto tree = ParseAndVerify("(Upper(Name) LIKE Upper(?)) AND Qty = ? AND D > ?", &table, &owner);
  ASSERT_EQ(owner.Parameters.size(), 3u);
  EXPECT_EQ(owner.Parameters[0]->FDataType, TYPE_ZSTRING);
  EXPECT_EQ(owner.Parameters[0]->FDataSize, 513);
  EXPECT_EQ(owner.Parameters[1]->FDataType, TYPE_INT32);
  EXPECT_EQ(owner.Parameters[2]->FDataType, TYPE_DATE);
}

// Several words share a base type and differ only in subtype. For example, CHAR, VARCHAR, WIDECHAR
// and GUID are all ZSTRING.
TEST(ExprParser, DataTypeWords) {
  struct Case {
    const char* Text;
    uint8_t Type, SubType;
  } cases[] = {
      {"SMALLINT", TYPE_INT16, 0}, {"WORD", TYPE_UINT16, 0}, {"INTEGER", TYPE_INT32, 0},
      {"INT IDENTITY", TYPE_INT32, SUBTYPE_AUTOINC}, {"AUTOINC", TYPE_INT32, SUBTYPE_AUTOINC},
      {"LARGEINT", TYPE_INT64, 0}, {"NUMERIC(10,2)", TYPE_BCD, 0}, {"FLOAT(10,2)", TYPE_FLOAT, 0},
      {"MONEY", TYPE_FLOAT, SUBTYPE_MONEY}, {"CHAR(5)", TYPE_ZSTRING, SUBTYPE_FIXED},
      {"VARCHAR(5)", TYPE_ZSTRING, 0}, {"WIDECHAR(5)", TYPE_ZSTRING, SUBTYPE_UNICODE},
      {"GUID", TYPE_ZSTRING, SUBTYPE_GUID}, {"BINARY(4)", TYPE_BYTES, 0}, {"VARBINARY(4)", TYPE_VARBYTES, 0},
      {"TIMESTAMP", TYPE_TIMESTAMP, 0}, {"BIT", TYPE_BOOL, 0}, {"LONGVARBINARY", TYPE_BLOB, 0},
      {"LONGVARCHAR", TYPE_BLOB, SUBTYPE_MEMO}, {"GRAPHIC", TYPE_BLOB, SUBTYPE_GRAPHIC},
  };
  for (const auto& c : cases) {
    TTARNEXExprParser p;
    p.SetExpression(c.Text);
    p.NextToken();
    TTARNEXExprToken t;
    // A false third argument makes an unknown word throw, as the checks below show.
    ASSERT_TRUE(p.ParseDataTypeExpression(&t, 0, false)) << c.Text;
    EXPECT_TRUE(p.AtEnd()) << c.Text;
    EXPECT_EQ(t.FDataType, c.Type) << c.Text;
    EXPECT_EQ(t.FSubType, c.SubType) << c.Text;
  }
  TTARNEXExprParser p;
  p.SetExpression("NOTATYPE");
  p.NextToken();
  TTARNEXExprToken t;
  // With true as the third argument, an unknown word returns false instead of throwing.
  EXPECT_FALSE(p.ParseDataTypeExpression(&t, 0, true));
  EXPECT_EQ(ErrorOf([&] { p.ParseDataTypeExpression(&t, 0, false); }),
            "Expected SQL data type but instead found NOTATYPE in filter expression");
  // SetExpression resets the parser, so NextToken must load the first token again. CHAR then fails
  // because its length in parentheses is required.
  p.SetExpression("CHAR");
  p.NextToken();
  EXPECT_EQ(ErrorOf([&] { p.ParseDataTypeExpression(&t, 0, false); }), "Missing ( in filter expression");
}

// Covers the token helpers used by an outer SQL parser. Symbol and string checks ignore case
// ("select" matches "SELECT", 'Full' matches "full"). Bracketed and double-quoted names are
// symbols whose value drops the delimiters and undoubles quotes, while TokenLiteralString keeps
// the source text.
TEST(ExprParser, TokenTestsForTheSqlParser) {
  TTARNEXExprParser p;
  p.SetExpression("select 'Full' [a b] \"q\"\"x\" ; rest");
  p.NextToken();
  // Marks the statement start at the current token. StatementAsString later returns the text from
  // here through the last consumed token: the ';' is included, but " rest" is not.
  p.MarkStatement();
  EXPECT_TRUE(p.CheckTokenSymbol("SELECT"));
  p.NextToken();
  EXPECT_TRUE(p.CheckTokenString("full"));
  EXPECT_TRUE(p.TokenIsString());
  p.NextToken();
  EXPECT_TRUE(p.TokenIsSymbol());
  EXPECT_EQ(p.TokenAsString(), "a b");
  p.NextToken();
  EXPECT_EQ(p.TokenAsString(), "q\"x");
  EXPECT_EQ(p.TokenLiteralString(), "\"q\"\"x\"");
  p.NextToken();
  EXPECT_TRUE(p.SkipToken(';'));
  EXPECT_EQ(p.StatementAsString(), "select 'Full' [a b] \"q\"\"x\" ;");
  // SkipToken consumes and returns true only when the current token matches. Here the current
  // token is "rest", so nothing is consumed.
  EXPECT_FALSE(p.SkipToken(';'));
  // ErrorIfNotSkipToken throws naming the current token instead of returning false.
  EXPECT_EQ(ErrorOf([&] { p.ErrorIfNotSkipToken(','); }), "Expected , but instead found rest in filter expression");
}

}  // namespace
}  // namespace tarnex
