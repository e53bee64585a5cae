/*
 * Checks what verification decides about a parsed expression: the data type, subtype, size and
 * scale of arithmetic results, and which operand types each operator accepts or refuses. It also
 * covers how a filter's bare boolean values become comparisons, the types inferred for "?"
 * parameters, the texts of type and kind lists, and that each column reference is resolved once.
 * Most cases go through ParseAndVerify with SQL-like options, while BooleanTransformation uses the
 * filter parser instead.
 */
#include <gtest/gtest.h>

#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::TMemTable;

// Sizes are data sizes. INT16 and UINT16 widen to INT32, and any division gives FLOAT. Integer
// times BCD keeps Amount's 34 bytes and 2 decimals. Name + Name is 61, one less than twice the
// 31-byte column, while adding NULL keeps 31. A comparison is a BOOL of size 2.
TEST(ExprVerify, ArithmeticResultTypes) {
  TMemTable table = test::StandardTable();
  struct Case {
    const char* Text;
    uint8_t Type, SubType;
    int32_t Size;
    uint8_t Scale;
  } cases[] = {
      {"Small + W", TYPE_INT32, 0, 4, 0},
      {"Qty + Big", TYPE_INT64, 0, 8, 0},
      {"Big - Small", TYPE_INT64, 0, 8, 0},
      {"Qty / Qty", TYPE_FLOAT, 0, 8, 0},
      {"Big / Qty", TYPE_FLOAT, 0, 8, 0},
      {"Qty + Price", TYPE_FLOAT, 0, 8, 0},
      {"Qty * Amount", TYPE_BCD, 0, 34, 2},
      {"Amount + Price", TYPE_FLOAT, 0, 8, 0},
      {"Money * 2", TYPE_FLOAT, SUBTYPE_MONEY, 8, 0},
      {"D + 1", TYPE_DATE, 0, 4, 0},
      {"1 + D", TYPE_DATE, 0, 4, 0},
      {"D - D2", TYPE_INT32, 0, 4, 0},
      {"T - T2", TYPE_INT32, 0, 4, 0},
      {"1 + T", TYPE_TIME, 0, 4, 0},
      {"TS - 1", TYPE_TIMESTAMP, 0, 8, 0},
      {"TS - D", TYPE_FLOAT, 0, 8, 0},
      {"Name + Name", TYPE_ZSTRING, 0, 61, 0},
      {"Name + Notes", TYPE_BLOB, SUBTYPE_MEMO, 8, 0},
      {"Big MOD Qty", TYPE_INT64, 0, 8, 0},
      {"Small MOD W", TYPE_INT32, 0, 4, 0},
      {"-Small", TYPE_INT16, 0, 2, 0},
      {"Qty > 1", TYPE_BOOL, 0, 2, 0},
      {"Name + NULL", TYPE_ZSTRING, 0, 31, 0},
  };
  for (const auto& c : cases) {
    auto t = test::ParseAndVerify(c.Text, &table);
    EXPECT_EQ(t->FDataType, c.Type) << c.Text;
    EXPECT_EQ(t->FSubType, c.SubType) << c.Text;
    EXPECT_EQ(t->FDataSize, c.Size) << c.Text;
    EXPECT_EQ(t->FDataDecimals, c.Scale) << c.Text;
  }
}

// Under SQL-like verification, NOT or AND applied to bare non-boolean values is refused, unlike in
// filters. Dates and times do not compare with each other, strings do not compare with numbers,
// and a graphic blob does not compare even with itself.
TEST(ExprVerify, OperandTypeRules) {
  TMemTable table = test::StandardTable();
  const char* accepted[] = {
      "Active = 1", "Qty = TRUE", "Name = Notes", "Notes = Name", "Raw = Raw", "D = TS", "TS > D",
      "Code = 'x'", "Qty BETWEEN 1.5 AND Big", "D IN ('2024-01-01', D2)", "T < '10:00'", "Raw > 5",
      "Name LIKE Notes", "NULL = Qty", "Qty + NULL > 1",
  };
  for (const char* text : accepted) EXPECT_NO_THROW(test::ParseAndVerify(text, &table)) << text;
  const char* refused[] = {
      "Active > TRUE", "Qty > TRUE", "D = T", "T = D", "Name = Qty", "Qty = Name", "Pic = Pic", "Raw = 1",
      "D + D", "T + TS", "Name - 'a'", "Qty * D", "Price MOD 2", "Qty LIKE 'a'", "NOT Qty", "-Name",
      "Qty AND Active", "D IN (1, 2)", "Name BETWEEN 1 AND 2",
  };
  for (const char* text : refused)
    EXPECT_NE(test::ErrorOf([&] { test::ParseAndVerify(text, &table); }), "") << text;
}

// Filter verification rewrites a bare boolean as an equality with TRUE and links the column's
// FUpperExpToken to the new node. Non-boolean operands of NOT and OR, a CAST included, are wrapped
// the same way.
TEST(ExprVerify, BooleanTransformation) {
  TMemTable table = test::StandardTable();
  TTARNEXFilterSettings s;
  auto verify = [&](const char* text) {
    auto tree = ParseFilter(text, s);
    VerifyFilter(tree, s, &table);
    return tree;
  };
  auto t = verify("Active");
  EXPECT_EQ(t->FTokenType, etBINARY);
  EXPECT_EQ(t->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FLeftExpToken->FTokenType, etFIELD);
  EXPECT_EQ(t->FLeftExpToken->FUpperExpToken, t.get());
  EXPECT_TRUE(t->FRightExpToken->GetBool());
  t = verify("NOT Qty OR CAST(Price AS INTEGER)");
  EXPECT_EQ(t->FLeftExpToken->FLeftExpToken->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FRightExpToken->FTokenOperator, eoEQ);
  EXPECT_EQ(t->FRightExpToken->FLeftExpToken->FTokenOperator, eoCAST);
  t = verify("IF(Active THEN 1 ELSE 0) = 1");  // inside IF the condition stays a column
  EXPECT_EQ(t->FLeftExpToken->GetArgumentExpToken(0)->FTokenType, etFIELD);
  t = verify("TRUE");
  EXPECT_EQ(t->FTokenOperator, eoEQ);
  // A FLOAT column standing alone as a filter is refused with this message.
  EXPECT_EQ(test::ErrorOf([&] { verify("Price"); }), "filter expression must be a boolean expression");
}

// Index picks which "?" to check, in the order the verifier reports them. Every parameter is still
// NULL after inference.
TEST(ExprVerify, ParameterInference) {
  TMemTable table = test::StandardTable();
  struct Case {
    const char* Text;
    size_t Index;  // which "?" in order
    uint8_t Type;
    int32_t Size;
  } cases[] = {
      {"? > Qty", 0, TYPE_INT32, 0},
      {"Name LIKE ?", 0, TYPE_ZSTRING, 1},
      {"UPPER(Name) LIKE UPPER(?)", 0, TYPE_ZSTRING, 513},
      {"SUBSTRING(? FROM ? FOR ?) = 'a'", 1, TYPE_INT32, 4},
      {"ABS(?) > 1", 0, TYPE_FLOAT, 8},
      {"YEARSFROMMSECS(?) = 1", 0, TYPE_INT64, 8},
      {"EXTRACT(YEAR FROM ?) = 1", 0, TYPE_TIMESTAMP, 8},
      {"D BETWEEN ? AND '2024-12-31'", 0, TYPE_DATE, 0},
      {"Qty IN (1, ?)", 0, TYPE_INT32, 0},
      {"COALESCE(?, Amount) > 1", 0, TYPE_BCD, 0},
  };
  for (const auto& c : cases) {
    // A fresh owner per case records each parameter passed to AddParameter, so the indexes start
    // at 0 for every text.
    struct TCollect : TTARNEXExprParserOwner {
      std::vector<TTARNEXExprToken*> P;
      void AddParameter(TTARNEXExprToken* p) override { P.push_back(p); }
    } owner;
    auto tree = test::ParseAndVerify(c.Text, &table, &owner);
    // Guards the index before P is read.
    ASSERT_GT(owner.P.size(), c.Index) << c.Text;
    EXPECT_EQ(owner.P[c.Index]->FDataType, c.Type) << c.Text;
    EXPECT_EQ(owner.P[c.Index]->FDataSize, c.Size) << c.Text;
    EXPECT_TRUE(owner.P[c.Index]->FIsNull) << c.Text;
  }
}

// Type lists start with NULL.
TEST(ExprVerify, TypeAndKindLists) {
  EXPECT_EQ(TypeListText(tnDate), "NULL, Date");
  EXPECT_EQ(TypeListText(tmDateTimes), "NULL, Date, Time, or Timestamp");
  EXPECT_EQ(KindListText(knColumn), "column name");
  EXPECT_EQ(KindListText(knColumn | knConstant), "column name, constant or value");
  EXPECT_EQ(KindListText(knUnary | knBinary | knFunction), "unary operator, binary operator, function or name");
}

// Three field references give three LocateCalls, one per reference. The left operand is Qty, which
// is field number 3.
TEST(ExprVerify, VerifiedColumnsAreResolvedOnce) {
  TMemTable table = test::StandardTable();
  auto tree = test::ParseAndVerify("Qty + Qty * Small", &table);
  EXPECT_EQ(table.LocateCalls, 3);
  EXPECT_EQ(tree->FLeftExpToken->FFieldNumber, 3);
}

}  // namespace
}  // namespace tarnex
