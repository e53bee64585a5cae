/*
 * Checks ConvertExpression, which converts a source value into the type, subtype, size and scale
 * already preset on a target token, and the fixed-point helpers of bcd_arith behind decimal
 * values. Each test builds a source token by hand, prepares a target with SetTarget, converts, and
 * compares the resulting text, bytes, size or NULL flag. A false return marks a conversion the
 * target cannot hold; the target is then left NULL.
 */
#include <gtest/gtest.h>

#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/tests/expr_test_support.h"

namespace tarnex {
namespace {

// Presets only the type fields that ConvertExpression converts into; the value is left for the
// conversion to write. For a ZSTRING target the size counts the terminator, so 21 leaves room for
// 20 characters.
void SetTarget(TTARNEXExprToken& t, uint8_t type, uint8_t sub = 0, int32_t size = 0, uint8_t scale = 0) {
  t.FDataType = type;
  t.FSubType = sub;
  t.FDataSize = size;
  t.FDataDecimals = scale;
}

TEST(ExprConvert, MemoOfAnySizeNeverOverflows) {
  std::string big(100000, 'm');
  TTARNEXExprToken memo;
  memo.FDataType = TYPE_BLOB;
  memo.FSubType = SUBTYPE_MEMO;
  // The memo's data size is its text length plus one for the terminator, so 100,001 here.
  memo.SetDataSize(static_cast<int32_t>(big.size() + 1));
  memo.SetText(big);

  TTARNEXExprToken s;
  SetTarget(s, TYPE_ZSTRING, 0, 21);  // VARCHAR(20)
  ASSERT_TRUE(ConvertExpression(ValueOf(memo), s));
  EXPECT_EQ(s.GetText(), std::string(20, 'm'));
  EXPECT_EQ(s.FDataSize, 21);

  TTARNEXExprToken copy;
  SetTarget(copy, TYPE_BLOB, SUBTYPE_MEMO);
  ASSERT_TRUE(ConvertExpression(ValueOf(memo), copy));
  EXPECT_EQ(copy.GetText().size(), big.size());
  EXPECT_EQ(copy.FDataSize, static_cast<int32_t>(big.size() + 1));  // keeps its terminator

  TTARNEXExprToken blob;
  SetTarget(blob, TYPE_BLOB);
  ASSERT_TRUE(ConvertExpression(ValueOf(memo), blob));
  // A BLOB without the memo subtype stores no terminator, so its size is the text length alone,
  // one less than the memo copy above.
  EXPECT_EQ(blob.FDataSize, static_cast<int32_t>(big.size()));

  TTARNEXExprToken bytes;
  SetTarget(bytes, TYPE_BYTES, 0, 4);
  ASSERT_TRUE(ConvertExpression(ValueOf(memo), bytes));
  // A fixed BYTES target of size 4 takes only the first four bytes of the 100,000-byte memo.
  EXPECT_EQ(bytes.GetBytes(), "mmmm");
}

TEST(ExprConvert, StringCutsNeverSplitACharacter) {
  TTARNEXExprToken src;
  src.FDataType = TYPE_ZSTRING;
  src.SetText("a\xE2\x82\xAC");  // "a€": 4 bytes
  TTARNEXExprToken dst;
  SetTarget(dst, TYPE_ZSTRING, 0, 4);  // room for 3 bytes
  ASSERT_TRUE(ConvertExpression(ValueOf(src), dst));
  // Three bytes of room would end inside the multi-byte character, so the cut falls back to the
  // last whole character and only "a" remains.
  EXPECT_EQ(dst.GetText(), "a");
}

TEST(ExprConvert, NullSourceGivesNull) {
  TTARNEXExprToken src;
  src.FDataType = TYPE_INT32;
  src.SetDataSize(4);
  src.SetNull();
  TTARNEXExprToken blob;
  SetTarget(blob, TYPE_BLOB);
  ASSERT_TRUE(ConvertExpression(ValueOf(src), blob));
  EXPECT_TRUE(blob.FIsNull);
  // A NULL converted to a BLOB still reports a data size of 1, not 0.
  EXPECT_EQ(blob.FDataSize, 1);
  TTARNEXExprToken date;
  SetTarget(date, TYPE_DATE);
  ASSERT_TRUE(ConvertExpression(ValueOf(src), date));
  EXPECT_TRUE(date.FIsNull);
}

TEST(ExprConvert, BytesAndNumbers) {
  TTARNEXExprToken src;
  src.FDataType = TYPE_ZSTRING;
  src.SetText("AB");
  TTARNEXExprToken b;
  SetTarget(b, TYPE_VARBYTES, 0, 4);
  ASSERT_TRUE(ConvertExpression(ValueOf(src), b));
  // A string shorter than the VARBYTES size is padded with zero bytes up to the full 4.
  EXPECT_EQ(b.GetBytes(), std::string("AB\0\0", 4));
  TTARNEXExprToken raw;
  raw.FDataType = TYPE_BYTES;
  raw.SetDataSize(4);
  raw.Put<int32_t>(-7);
  // The test clears the NULL flag itself after writing the raw value.
  raw.FIsNull = false;
  TTARNEXExprToken i;
  SetTarget(i, TYPE_INT32);
  ASSERT_TRUE(ConvertExpression(ValueOf(raw), i));
  EXPECT_EQ(i.Get<int32_t>(), -7);
  TTARNEXExprToken tooWide;
  SetTarget(tooWide, TYPE_INT64);
  EXPECT_FALSE(ConvertExpression(ValueOf(raw), tooWide));  // 4 bytes cannot fill 8
  // On a failed conversion the target is marked NULL.
  EXPECT_TRUE(tooWide.FIsNull);
}

// Values come from StringToFixed and print through FixedToString at a given number of decimals.
// Rounding is half away from zero on both signs: -2/3 prints as -0.6667 and -2.345 rounds to
// -2.35.
TEST(BcdArith, ExactFixedPoint) {
  auto fixed = [](const char* text) {
    TBCDFixed v = 0;
    EXPECT_TRUE(StringToFixed(text, v)) << text;
    return v;
  };
  TBCDFixed r;
  ASSERT_TRUE(FixedMul(fixed("1.0001"), fixed("1.0001"), r));
  EXPECT_EQ(FixedToString(r, 4), "1.0002");  // 1.00020001 rounded
  ASSERT_TRUE(FixedDiv(fixed("1"), fixed("3"), r));
  EXPECT_EQ(FixedToString(r, 4), "0.3333");
  ASSERT_TRUE(FixedDiv(fixed("-2"), fixed("3"), r));
  EXPECT_EQ(FixedToString(r, 4), "-0.6667");
  EXPECT_FALSE(FixedDiv(fixed("1"), 0, r));
  ASSERT_TRUE(FixedMul(fixed("99999999999999999.9999"), fixed("1000"), r));
  // 99999999999999999.9999 × 1000 is 99999999999999999999.9, which still fits and prints padded to
  // four decimals.
  EXPECT_EQ(FixedToString(r, 4), "99999999999999999999.9000");
  EXPECT_FALSE(FixedMul(fixed("99999999999999999999"), fixed("99999999999999999999"), r));  // beyond 32 digits
  EXPECT_EQ(FixedToString(RoundFixed(fixed("2.345"), 2), 2), "2.35");
  EXPECT_EQ(FixedToString(RoundFixed(fixed("-2.345"), 2), 2), "-2.35");
  // TruncFixed drops digits toward zero, so -2.349 gives -2.34 where rounding would give -2.35.
  EXPECT_EQ(FixedToString(TruncFixed(fixed("-2.349"), 2), 2), "-2.34");
  EXPECT_EQ(FixedToString(fixed("1.5e2"), 1), "150.0");

  uint8_t bcd[34];
  // Round trip through the 34-byte packed form; the test pins byte 0, which the later check reads
  // as the precision, at 32 and byte 1 at 0x84 for this value.
  ASSERT_TRUE(FixedToBCD(fixed("-12345678901234567890.1234"), 4, bcd));
  TBCDFixed back;
  ASSERT_TRUE(BCDToFixed(bcd, back));
  EXPECT_EQ(FixedToString(back, 4), "-12345678901234567890.1234");
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 0x84);
  std::memset(bcd, 0, sizeof bcd);
  ASSERT_TRUE(BCDToFixed(bcd, back));  // precision 0 reads as 0
  EXPECT_EQ(back, 0);
  bcd[0] = 2;
  bcd[2] = 0xAF;  // not a digit
  // With precision 2, a digit byte holding a nibble above 9 makes BCDToFixed fail.
  EXPECT_FALSE(BCDToFixed(bcd, back));
  TBCDFixed huge;
  ASSERT_TRUE(StringToFixed("1e31", huge));
  // 1e31 × 10 is 1e32, which needs 33 digits, one more than the packed form holds.
  EXPECT_FALSE(FixedToBCD(huge * 10, 0, bcd));  // 33 digits
}

}  // namespace
}  // namespace tarnex
