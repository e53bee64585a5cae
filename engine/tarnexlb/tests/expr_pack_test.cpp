#include <gtest/gtest.h>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexlb/expr_pack.h"
#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

using test::TMemTable;

TTARNEXExprTokenPtr Verified(const char* text) {
  TMemTable table = test::StandardTable();
  return test::ParseAndVerify(text, &table, nullptr,
                              pmAllowAggregates | pmAllowExtPredicates | pmAllowParameters | pmAllowTableQualifier);
}

TEST(ExprPack, RoundTripsKeepTheTree) {
  const char* texts[] = {
      "(Upper(Name) LIKE '%MAIL%') or (Qty > 10 and Price < 99.5)",
      "CASE Qty WHEN 1 THEN 'one' ELSE 'other' END = 'one'",
      "SUBSTRING(Name FROM 2 FOR 3) || 'x'",
      "Amount * 2 BETWEEN 1 AND 10 AND D IN ('2024-02-29', '2024-03-01')",
      "NOT Active AND -Qty < 0 AND CAST(Price AS DECIMAL(10,2)) > 1",
      "SUM(Qty) + COUNT(Name)",
      "Name LIKE 'a!%%' ESCAPE '!'",
  };
  for (const char* text : texts) {
    auto tree = Verified(text);
    std::vector<uint8_t> bytes = PackExpressionTokens(tree.get());
    auto back = UnpackExpressionTokens(bytes.data(), bytes.size());
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), back.get())) << text;
    EXPECT_EQ(PackExpressionTokens(back.get()), bytes) << text;
    EXPECT_EQ(back->FTokenLiteral, tree->FTokenLiteral);
  }
  EXPECT_TRUE(PackExpressionTokens(nullptr).empty());
  EXPECT_EQ(UnpackExpressionTokens(nullptr, 0), nullptr);
}

TEST(ExprPack, LayoutOfOneToken) {
  // The root's items: literal, type, operator, level, field name, field
  // number, data size, value, NULL flag, partial length, case flag,
  // descending flag, data type, sub-type, scale, left, right, count, arguments.
  auto tree = Verified("Qty = 7");
  std::vector<uint8_t> b = PackExpressionTokens(tree.get());
  size_t pos = 0;
  auto item = [&](size_t expected) {
    EXPECT_EQ(GetInt32(b.data() + pos), static_cast<int32_t>(expected));
    pos += 4;
    const uint8_t* data = b.data() + pos;
    pos += expected;
    return data;
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item(1)), 1), "=");
  EXPECT_EQ(*item(1), etBINARY);
  EXPECT_EQ(*item(1), eoEQ);
  item(1);
  item(0);
  item(2);
  EXPECT_EQ(GetInt32(item(4)), 2);  // data size of the boolean result
  item(2);
  item(1);
  item(4);
  item(1);
  item(1);
  EXPECT_EQ(*item(1), TYPE_BOOL);
  item(1);
  item(1);
  uint32_t left = GetLE<uint32_t>(item(4));
  uint32_t right = GetLE<uint32_t>(item(4));
  EXPECT_EQ(GetInt32(item(4)), 0);
  EXPECT_EQ(GetInt32(item(4)), 0);
  EXPECT_EQ(left, pos);  // pre-order: the left child follows at once
  EXPECT_GT(right, left);
}

TEST(ExprPack, DamagedBuffersAreRejected) {
  auto tree = Verified("(Name LIKE 'a%') OR (Qty IN (1, 2, 3))");
  const std::vector<uint8_t> good = PackExpressionTokens(tree.get());
  auto rejects = [](std::vector<uint8_t> b) {
    try {
      UnpackExpressionTokens(b.data(), b.size());
    } catch (const ETARNEXExprPackError&) {
      return true;
    }
    return false;
  };
  // Every truncation.
  for (size_t n = 1; n < good.size(); ++n) EXPECT_TRUE(rejects({good.begin(), good.begin() + n})) << n;
  // Trailing bytes.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_TRUE(rejects(longer));
  // A huge item count, a negative one, a bad operator, a bad type, a bad offset.
  std::vector<uint8_t> b = good;
  PutInt32(b.data(), 0x7FFFFFFF);
  EXPECT_TRUE(rejects(b));
  PutInt32(b.data(), -5);
  EXPECT_TRUE(rejects(b));
  size_t literal = static_cast<size_t>(GetInt32(good.data()));
  b = good;
  b[4 + literal + 4 + 1 + 4] = 200;  // operator code
  EXPECT_TRUE(rejects(b));
  b = good;
  b[4 + literal + 4] = 9;  // token type
  EXPECT_TRUE(rejects(b));
  // Flip every byte once: never a crash, either a tree or an error.
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> flipped = good;
    flipped[i] ^= 0xA5;
    try {
      auto t = UnpackExpressionTokens(flipped.data(), flipped.size());
      PackExpressionTokens(t.get());
    } catch (const ETARNEXExprPackError&) {
    }
  }
}

TEST(ExprPack, DepthIsLimited) {
  // A chain of NOT tokens deeper than any tree the parser builds.
  std::vector<uint8_t> buffer;
  const int depth = MAX_EXPR_TREE_DEPTH + 5;
  auto root = std::make_unique<TTARNEXExprToken>(etCONST, eoCONST, "1");
  for (int i = 0; i < depth; ++i) {
    auto n = std::make_unique<TTARNEXExprToken>(etUNARY, eoNOT, "NOT");
    n->FLeftExpToken = std::move(root);
    root = std::move(n);
  }
  buffer = PackExpressionTokens(root.get());
  EXPECT_THROW(UnpackExpressionTokens(buffer.data(), buffer.size()), ETARNEXExprPackError);
}

TEST(ExprPack, TranslationForOldEngines) {
  auto tree = Verified("Name LIKE 'a%' AND UPPER(Name) = 'A'");
  TranslateExpressionTokens(tree.get());
  EXPECT_EQ(tree->FTokenType, etBINARY);
  EXPECT_EQ(tree->FLeftExpToken->FTokenType, 12);                               // LIKE
  EXPECT_EQ(tree->FLeftExpToken->GetArgumentExpToken(0)->FTokenType, 4);        // column
  EXPECT_EQ(tree->FLeftExpToken->GetArgumentExpToken(1)->FTokenType, 5);        // constant
  EXPECT_EQ(tree->FRightExpToken->FLeftExpToken->FTokenType, 10);               // function
  std::vector<uint8_t> bytes = PackExpressionTokens(tree.get());
  auto back = UnpackExpressionTokens(bytes.data(), bytes.size());
  UntranslateExpressionTokens(back.get());
  EXPECT_TRUE(CompareExpressionTokens(back.get(), Verified("Name LIKE 'a%' AND UPPER(Name) = 'A'").get()));
}

}  // namespace
}  // namespace tarnex
