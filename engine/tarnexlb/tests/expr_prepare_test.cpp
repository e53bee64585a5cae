/*
 * Checks that preparing a verified filter tree for evaluation keeps its results and gives its
 * conditions the expected shapes. A seeded TGenerator builds random condition texts, plus rows in
 * the "Name=abc|Qty=3" form. Each text is parsed, verified against the standard TMemTable and
 * prepared. Both trees are then evaluated on the same record and their results compared as text.
 * Further tests pin down the trailing-asterisk and case-insensitive filter rules, the tokens
 * produced for LIKE, constants and bare boolean operands, parameter links back to the unprepared
 * tree, and EndsWithWildCard.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::MakeRow;
using test::TMemTable;
using test::ValueText;

// Evaluation writes its result into the root token itself, so the value is read back from the tree
// afterwards. Evaluating the same tree on another record overwrites it. No function host is set in
// the context.
std::string EvaluateTree(TTARNEXExprToken* tree, TMemTable& table, const std::vector<uint8_t>& rec) {
  TTARNEXExprEvalContext ctx;
  ctx.Fields = &table;
  EvaluateExpressionToken(tree, rec.data(), ctx);
  return ValueText(*tree);
}

// Random boolean expressions over the standard table.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : R(seed) {}

  // Chooses one of eleven forms. Once depth exceeds 2, only the first eight remain, and none of
  // them recurse, so NOT/AND/OR nest at most three levels deep. Some results do not type-check,
  // and the caller skips those.
  std::string Condition(int depth = 0) {
    int k = Pick(depth > 2 ? 8 : 11);
    switch (k) {
      case 0: return Comparison("Name", StringValue());
      case 1: return Comparison("Qty", IntValue());
      case 2: return Comparison(Pick("Price", "Amount", "Money"), NumberValue());
      case 3: return Comparison(Pick("D", "TS"), DateValue());
      // Name, UPPER(Name) or Code is tested with LIKE or NOT LIKE, each with equal chance.
      case 4: return Pick("Name", "UPPER(Name)", "Code") + std::string(Pick(2) ? " LIKE " : " NOT LIKE ") + Pattern();
      case 5: return Pick("Qty", "Small", "Big") + std::string(Pick(2) ? " IN (" : " NOT IN (") + IntValue() + ", " +
                     IntValue() + ", " + NumberValue() + ")";
      // One time in three the column is Name, which gets string bounds; otherwise Qty or Price
      // gets numeric bounds and may be negated.
      case 6: return Pick("Qty", "Price", "Name") == std::string("Name")
                         ? "Name BETWEEN " + StringValue() + " AND " + StringValue()
                         : std::string(Pick("Qty", "Price")) + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") +
                               NumberValue() + " AND " + NumberValue();
      case 7: return Arithmetic();
      case 8: return "NOT (" + Condition(depth + 1) + ")";
      case 9: return "(" + Condition(depth + 1) + ") AND (" + Condition(depth + 1) + ")";
      default: return "(" + Condition(depth + 1) + ") OR (" + Condition(depth + 1) + ")";
    }
  }

  // Builds a row string for MakeRow. Each column is left out one time in five, which leaves it
  // NULL in the record. The values include "*", "A*", "a%b" and a non-ASCII byte sequence, so LIKE
  // and star handling meet them as data.
  std::string Row() {
    std::string row;
    auto add = [&](const char* col, std::string v) {
      if (Pick(5) == 0) return;  // NULL
      if (!row.empty()) row += "|";
      row += std::string(col) + "=" + v;
    };
    static const char* names[] = {"a", "ab", "abc", "b", "ABC", "aB", "a%b", "A*", "*", "x_y", "\xC3\xA4" "b"};
    add("Name", names[Pick(11)]);
    add("Code", names[Pick(11)]);
    // Qty spans -3..11 and Small spans -3..3, so zero, negatives and both parities for MOD occur.
    add("Qty", std::to_string(static_cast<int>(Pick(15)) - 3));
    add("Small", std::to_string(static_cast<int>(Pick(7)) - 3));
    // Either 3 or the largest int64 value, so "Big + 1 < 0" meets an overflowing sum.
    add("Big", Pick(2) ? "3" : "9223372036854775807");
    add("Price", Pick("0", "1.5", "2.5", "-1", "99.5"));
    add("Money", Pick("0", "1.25", "2"));
    add("Amount", Pick("0", "1.50", "2.25", "-1"));
    add("D", Pick("2024-02-28", "2024-02-29", "2024-03-01", "2023-12-31"));
    add("TS", Pick("2024-02-29 00:00", "2024-02-29 13:00", "2024-03-01 00:00"));
    add("Active", Pick("TRUE", "FALSE"));
    return row;
  }

  // Uniform in 0..n-1. n must be at least 1, because n - 1 wraps for 0.
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(R); }
  template <typename... T>
  const char* Pick(const char* a, T... rest) {
    const char* all[] = {a, rest...};
    return all[Pick(sizeof...(rest) + 1)];
  }

 private:
  std::mt19937 R;

  std::string Op() { return Pick("=", "<>", "<", "<=", ">", ">="); }
  std::string Comparison(const std::string& column, const std::string& value) {
    // One comparison in four puts the constant on the left, which exercises the reordering done
    // during preparation.
    if (Pick(4) == 0) return value + " " + Op() + " " + column;  // constant on the left
    return column + " " + Op() + " " + value;
  }
  std::string StringValue() {
    return Pick("'a'", "'ab'", "'abc'", "'b'", "UPPER('ab')", "'a' + 'b'", "NULL", "SUBSTRING('xabc' FROM 2)",
                "''", "'A*'", "'*'");
  }
  // Mixes exact integers, constant expressions, a fraction, a value too large for Small, and NULL,
  // so conversion to the column's type is exercised.
  std::string IntValue() { return Pick("0", "1", "3", "-2", "2 + 3", "12 / 4", "2.5", "100000", "NULL", "-(1)"); }
  std::string NumberValue() { return Pick("1.5", "2", "1.25", "99.5", "ABS(-2)", "1e30", "0.00001", "NULL", "2.25"); }
  std::string DateValue() {
    return Pick("'2024-02-29'", "'2024-03-01'", "'2024-02-29 13:00'", "D", "CAST('2024-02-28' AS DATE) + 1");
  }
  std::string Pattern() {
    // Covers prefix-only patterns that preparation can turn into a partial compare, patterns with
    // '_' or a leading '%', escaped wildcards with two different escape characters, and a computed
    // pattern.
    return Pick("'a%'", "'ab%'", "'%'", "'%%'", "'a_%'", "'%b'", "'a\\%%' ESCAPE '\\'", "'A%'", "'abc'", "''",
                "'\xC3\xA4%'", "'x!_y%' ESCAPE '!'", "UPPER('a') + '%'");
  }
  std::string Arithmetic() {
    return Pick("Qty + 1 > 3", "(1 + 2) = Qty", "Price * 2 < 3.5", "Amount * 2 >= 3", "Qty * Small <> 0",
                "D - 1 < '2024-02-29'", "LENGTH(Name) > 1", "Qty MOD 2 = 1", "Big + 1 < 0", "TS - D > 0", "Qty",
                "NOT Small", "Active", "Active = 1", "Qty <> TRUE");
  }
};

// A fixed seed keeps the run repeatable; it is printed on failure together with the text and the
// row.
TEST(ExprPrepare, PreparedTreeGivesTheUnpreparedResult) {
  TMemTable table = test::StandardTable();
  const uint32_t seed = 20240229;
  TGenerator gen(seed);
  TTARNEXFilterSettings settings;
  // NoPartialMatch keeps '*' a plain character (see StarRulesOnlyWithPartialMatching), so the
  // generated '*' and 'A*' values compare literally.
  settings.NoPartialMatch = true;
  int compared = 0;
  for (int e = 0; e < 1500; ++e) {
    std::string text = gen.Condition();
    TTARNEXExprTokenPtr tree;
    try {
      tree = ParseFilter(text, settings);
      VerifyFilter(tree, settings, &table);
    } catch (const ETARNEXExprError&) {
      continue;  // generated text that does not type-check
    }
    // The unprepared tree is kept alive and evaluated as well;
    // FoldedParametersRememberTheirExpression shows that a prepared tree can point back into it.
    TTARNEXExprTokenPtr prepared = BuildNextFilterExpression(tree.get(), 0, false, true, &table);
    for (int r = 0; r < 8; ++r) {
      std::string row = gen.Row();
      auto rec = MakeRow(table, row);
      std::string expected = EvaluateTree(tree.get(), table, rec);
      std::string actual = EvaluateTree(prepared.get(), table, rec);
      ASSERT_EQ(actual, expected) << "seed " << seed << ": " << text << " / " << row;
      ++compared;
    }
  }
  // 1500 expressions with 8 rows each must yield more than 5000 comparisons, which needs at least
  // 626 texts to type-check. A generator change that makes most texts fail trips this check.
  EXPECT_GT(compared, 5000);
}

// Builds a fresh standard table on each call, so Memos and LocateCalls never carry over between
// cases.
std::string PrepareAndEvaluate(const char* filter, const char* row, bool caseInsensitive, bool noPartialMatch) {
  TMemTable table = test::StandardTable();
  TTARNEXFilterSettings s;
  s.CaseInsensitive = caseInsensitive;
  s.NoPartialMatch = noPartialMatch;
  auto tree = PrepareFilter(filter, s, &table);
  auto rec = MakeRow(table, row);
  return EvaluateTree(tree.get(), table, rec);
}

// With partial matching on, a trailing '*' makes a prefix match and a lone '*' matches everything,
// NULL included. The NoPartial column turns this off, and case insensitivity stays off for every
// row.
TEST(ExprPrepare, StarRulesOnlyWithPartialMatching) {
  struct Case {
    const char* Filter;
    const char* Row;
    bool NoPartial;
    const char* Expected;
  } cases[] = {
      {"Name = 'ab*'", "Name=abc", false, "True"},
      {"Name = 'ab*'", "Name=ab", false, "True"},
      {"Name = 'ab*'", "Name=a", false, "False"},
      {"Name <> 'ab*'", "Name=abc", false, "False"},
      {"Name = 'ab*'", "Name=abc", true, "False"},   // "*" is a plain character then
      {"Name = 'ab*'", "Name=ab*", true, "True"},
      {"Name = '*'", "", false, "True"},             // matches every record, NULL included
      {"Name <> '*'", "Name=x", false, "False"},
      {"Name = '*'", "", true, "False"},             // a literal asterisk
      {"Name = '**'", "Name=**", true, "True"},
      {"Name = 'a*b'", "Name=axb", false, "False"},  // not a trailing wildcard
      {"'ab*' = Name", "Name=abz", false, "True"},   // turned round first
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrepareAndEvaluate(c.Filter, c.Row, false, c.NoPartial), c.Expected) << c.Filter << " / " << c.Row;
}

// CaseInsensitive applies alike to =, the trailing-star match, LIKE and <>. With it off, "ABC"
// differs from "abc".
TEST(ExprPrepare, CaseInsensitiveFilters) {
  EXPECT_EQ(PrepareAndEvaluate("Name = 'abc'", "Name=ABC", true, false), "True");
  EXPECT_EQ(PrepareAndEvaluate("Name = 'abc'", "Name=ABC", false, false), "False");
  EXPECT_EQ(PrepareAndEvaluate("Name = 'ab*'", "Name=ABc", true, false), "True");
  EXPECT_EQ(PrepareAndEvaluate("Name LIKE 'ab%'", "Name=ABc", true, false), "True");
  EXPECT_EQ(PrepareAndEvaluate("Name <> 'abc'", "Name=aBC", true, false), "False");
}

TEST(ExprPrepare, ShapesOfThePreparedTree) {
  TMemTable table = test::StandardTable();
  TTARNEXFilterSettings s;
  auto prepare = [&](const char* f) { return PrepareFilter(f, s, &table); };

  // A pattern whose only wildcard is a single trailing '%' becomes an equality compare on the
  // prefix: "A" with FPartialLength 1.
  auto t = prepare("Name LIKE 'A%'");
  EXPECT_EQ(t->FTokenType, etCOMPARE);
  EXPECT_EQ(t->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FPartialLength, 1);
  EXPECT_EQ(t->FRightExpToken->GetText(), "A");

  // The escaped '\%' is a literal, so the prefix is "10%" (length 3), followed by the trailing
  // wildcard. NOT LIKE maps to eoNE.
  t = prepare("Name NOT LIKE '10\\%%%' ESCAPE '\\'");
  EXPECT_EQ(t->FTokenType, etCOMPARE);
  EXPECT_EQ(t->FTokenOperator, eoNE);
  EXPECT_EQ(t->FRightExpToken->GetText(), "10%");
  EXPECT_EQ(t->FPartialLength, 3);

  // A '_', a leading '%', or no wildcard at all keeps the general LIKE token.
  EXPECT_EQ(prepare("Name LIKE 'A_%'")->FTokenType, etEXTBINARY);
  EXPECT_EQ(prepare("Name LIKE '%A%'")->FTokenType, etEXTBINARY);
  EXPECT_EQ(prepare("Name LIKE 'ABC'")->FTokenType, etEXTBINARY);

  // UPPER on both sides becomes a case-insensitive flag on the LIKE, and the pattern's call is
  // evaluated once into a constant.
  t = prepare("Upper(Name) LIKE Upper('%mail%')");
  EXPECT_TRUE(t->FCaseInsensitive);
  EXPECT_EQ(t->GetArgumentExpToken(1)->FTokenType, etCONST);  // the pattern is folded once
  EXPECT_EQ(t->GetArgumentExpToken(1)->GetText(), "%MAIL%");

  // Constant arithmetic is folded: 2 * 5 + 1 becomes the int32 constant 11.
  t = prepare("Qty > 2 * 5 + 1");
  EXPECT_EQ(t->FRightExpToken->FTokenType, etCONST);
  EXPECT_EQ(t->FRightExpToken->Get<int32_t>(), 11);

  t = prepare("Price > 10");  // converted to the column's type
  EXPECT_EQ(t->FRightExpToken->FDataType, TYPE_FLOAT);
  EXPECT_FALSE(t->FRightExpToken->FInvalidValue);

  t = prepare("Small = 100000");  // cannot be held by a SMALLINT: kept and flagged
  EXPECT_EQ(t->FRightExpToken->FDataType, TYPE_INT32);
  EXPECT_TRUE(t->FRightExpToken->FInvalidValue);

  // Constant-first comparisons are turned round: 10 < Qty becomes Qty > 10, with the field on the
  // left.
  t = prepare("10 < Qty");
  EXPECT_EQ(t->FTokenOperator, eoGT);
  EXPECT_EQ(t->FLeftExpToken->FTokenType, etFIELD);

  // A bare boolean operand becomes an equality test, with the column as its left side.
  t = prepare("Active");
  EXPECT_EQ(t->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FLeftExpToken->FFieldName, "Active");
  // Each operand of AND is wrapped the same way, the integer Qty included. In the evaluations
  // below, a nonzero Qty counts as true and 0 as false.
  t = prepare("Qty AND Active");
  EXPECT_EQ(t->FLeftExpToken->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FRightExpToken->FTokenOperator, eoEQ);
  EXPECT_EQ(PrepareAndEvaluate("Qty AND NOT Active", "Qty=3|Active=FALSE", false, false), "True");
  EXPECT_EQ(PrepareAndEvaluate("Qty", "Qty=0", false, false), "False");
  // The empty row leaves Name NULL, and = '' still evaluates to True.
  EXPECT_EQ(PrepareAndEvaluate("Name = ''", "", false, false), "True");

  t = prepare("Name LIKE '%'");
  // A lone '%' rejects a NULL Name and accepts any value, while NOT LIKE '%%' is true for NULL.
  EXPECT_EQ(PrepareAndEvaluate("Name LIKE '%'", "", false, false), "False");
  EXPECT_EQ(PrepareAndEvaluate("Name LIKE '%'", "Name=x", false, false), "True");
  EXPECT_EQ(PrepareAndEvaluate("Name NOT LIKE '%%'", "", false, false), "True");
}

TEST(ExprPrepare, FoldedParametersRememberTheirExpression) {
  TMemTable table = test::StandardTable();
  // ParseAndVerify allows parameters, and the "?" stays unset here.
  auto tree = test::ParseAndVerify("Qty > ? + 1", &table);
  // Folding "? + 1" yields a constant whose FParamExpToken points at that node in the unprepared
  // tree. Each child's FUpperExpToken links to its prepared parent.
  auto prepared = BuildNextFilterExpression(tree.get(), 0, false, false, &table);
  ASSERT_EQ(prepared->FRightExpToken->FTokenType, etCONST);
  EXPECT_EQ(prepared->FRightExpToken->FParamExpToken, tree->FRightExpToken.get());
  EXPECT_EQ(prepared->FLeftExpToken->FUpperExpToken, prepared.get());
}

// True only when the unescaped wildcards form one unbroken run at the end, so "ab**" passes but
// "a*b*" does not. The optional third argument names the escape character: "a\%b%" counts only its
// last '%', and "a\%" has no unescaped wildcard at all.
TEST(ExprPrepare, EndsWithWildCard) {
  EXPECT_TRUE(EndsWithWildCard("*", '*'));
  EXPECT_TRUE(EndsWithWildCard("ab**", '*'));
  EXPECT_FALSE(EndsWithWildCard("a*b*", '*'));
  EXPECT_FALSE(EndsWithWildCard("", '*'));
  EXPECT_FALSE(EndsWithWildCard("ab", '*'));
  EXPECT_TRUE(EndsWithWildCard("a\\%b%", '%', "\\"));
  EXPECT_FALSE(EndsWithWildCard("a\\%", '%', "\\"));
}

}  // namespace
}  // namespace tarnex
