// Entry functions of the expression fuzz targets. The libFuzzer programs in
// this folder call them, and the normal test run replays the seed corpora
// through them, so both exercise the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/expr_filter.h"
#include "engine/tarnexlb/expr_pack.h"
#include "engine/tarnexlb/expr_prepare.h"

namespace tarnex::fuzz {

// A record of a few typed columns; any column number outside the table
// reads as NULL, so damaged trees cannot reach outside the record.
class TFuzzRecord : public TTARNEXExprFieldAccess {
 public:
  struct TColumn {
    const char* Name;
    uint8_t Type, SubType;
    int32_t Size;
    uint8_t Decimals;
  };
  static constexpr TColumn kColumns[] = {
      {"Name", TYPE_ZSTRING, 0, 31, 0},  {"Qty", TYPE_INT32, 0, 4, 0},      {"Big", TYPE_INT64, 0, 8, 0},
      {"Price", TYPE_FLOAT, 0, 8, 0},    {"Amount", TYPE_BCD, 0, 34, 2},    {"D", TYPE_DATE, 0, 4, 0},
      {"T", TYPE_TIME, 0, 4, 0},         {"TS", TYPE_TIMESTAMP, 0, 8, 0},   {"Active", TYPE_BOOL, 0, 2, 0},
      {"Notes", TYPE_BLOB, SUBTYPE_MEMO, 8, 0}, {"Small", TYPE_INT16, 0, 2, 0}, {"Raw", TYPE_BYTES, 0, 4, 0},
  };
  static constexpr int kCount = sizeof(kColumns) / sizeof(kColumns[0]);

  bool Filled = false;

  bool LocateField(TTARNEXExprToken& t) override {
    for (int i = 0; i < kCount; ++i) {
      const TColumn& c = kColumns[i];
      if (std::string_view(c.Name).size() == t.FFieldName.size() &&
          strncasecmp(c.Name, t.FFieldName.c_str(), t.FFieldName.size()) == 0) {
        t.FFieldNumber = static_cast<uint16_t>(i + 1);
        t.FDataType = c.Type;
        t.FSubType = c.SubType;
        t.FDataDecimals = c.Decimals;
        t.SetDataSize(c.Size);
        return true;
      }
    }
    return false;
  }

  void GetFieldData(const uint8_t*, TTARNEXExprToken& t) override {
    if (t.FFieldNumber < 1 || t.FFieldNumber > kCount) {
      t.SetNull();
      return;
    }
    const TColumn& c = kColumns[t.FFieldNumber - 1];
    t.FDataType = c.Type;
    t.FSubType = c.SubType;
    t.FDataDecimals = c.Decimals;
    t.SetDataSize(c.Size);
    if (!Filled) {
      t.SetNull();
      return;
    }
    t.FIsNull = false;
    std::memset(t.Data(), 0, static_cast<size_t>(c.Size));
    switch (c.Type) {
      case TYPE_ZSTRING: t.SetText("Mail \xC3\xA4 box"); break;
      case TYPE_INT32: t.Put<int32_t>(2147483647); break;
      case TYPE_INT64: t.Put<int64_t>(INT64_MIN); break;
      case TYPE_FLOAT: t.Put<double>(99.5); break;
      case TYPE_BCD: {
        const char text[] = "-12.34";
        TTARNEXExprToken s;
        s.FDataType = TYPE_ZSTRING;
        s.SetText(text);
        ConvertExpression(ValueOf(s), t);
        break;
      }
      case TYPE_DATE: t.Put<int32_t>(738946); break;
      case TYPE_TIME: t.Put<int32_t>(47107005); break;
      case TYPE_TIMESTAMP: t.Put<double>(738946.0 * 86400000.0 + 1.0); break;
      case TYPE_BOOL: t.Put<uint16_t>(1); break;
      case TYPE_BLOB: t.SetDataSize(0); t.SetText("a memo %_ value"); break;
      case TYPE_INT16: t.Put<int16_t>(-32768); break;
      default: break;
    }
  }
};

inline void EvaluateBoth(TTARNEXExprToken* tree, TFuzzRecord& record) {
  TTARNEXExprEvalContext ctx;
  ctx.Fields = &record;
  for (bool filled : {false, true}) {
    record.Filled = filled;
    EvaluateExpressionToken(tree, nullptr, ctx);
  }
}

// Filter text: parse, verify, prepare and evaluate, then the same text as an
// SQL expression with every option, packed and unpacked again.
inline int FuzzParseExpression(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TFuzzRecord record;
  TTARNEXFilterSettings settings;
  settings.NoPartialMatch = size > 0 && (data[0] & 1);
  settings.CaseInsensitive = size > 0 && (data[0] & 2);
  try {
    TTARNEXExprTokenPtr prepared = PrepareFilter(text, settings, &record);
    EvaluateBoth(prepared.get(), record);
  } catch (const ETARNEXExprError&) {
  }
  try {
    TTARNEXExprParser parser;
    parser.FErrorCode = TARNEX_SQLPARSE;
    parser.SetExpression(text);
    parser.NextToken();
    TTARNEXExprTokenPtr tree = parser.ParseExpression1(pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates |
                                                       pmAllowParameters | pmAllowTableQualifier);
    TTARNEXExprVerifier verifier;
    verifier.FErrorCode = TARNEX_SQLPARSE;
    verifier.FOnVerifyField = &record;
    verifier.VerifyExpression(tree, false, true, true);
    std::vector<uint8_t> packed = PackExpressionTokens(tree.get());
    // The packed form carries no table qualifiers, so compare packed bytes.
    TTARNEXExprTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
    if (PackExpressionTokens(back.get()) != packed) std::abort();
    EvaluateBoth(tree.get(), record);
  } catch (const ETARNEXExprError&) {
  }
  return 0;
}

// Packed bytes: unpack; a tree that unpacks must pack back to an equal tree
// and must verify, prepare and evaluate without harm.
inline int FuzzUnpackExpression(const uint8_t* data, size_t size) {
  TTARNEXExprTokenPtr tree;
  try {
    tree = UnpackExpressionTokens(data, size);
  } catch (const ETARNEXExprPackError&) {
    return 0;
  }
  std::vector<uint8_t> packed = PackExpressionTokens(tree.get());
  TTARNEXExprTokenPtr back = UnpackExpressionTokens(packed.data(), packed.size());
  if (!CompareExpressionTokens(tree.get(), back.get()) || PackExpressionTokens(back.get()) != packed) std::abort();
  if (!tree) return 0;
  TFuzzRecord record;
  try {
    EvaluateBoth(tree.get(), record);
  } catch (const ETARNEXExprError&) {
  }
  try {
    TTARNEXExprVerifier verifier;
    verifier.FOnVerifyField = &record;
    verifier.VerifyExpression(tree, true, true, true);
    TTARNEXExprTokenPtr prepared = BuildNextFilterExpression(tree.get(), 0, false, false, &record);
    EvaluateBoth(prepared.get(), record);
  } catch (const ETARNEXExprError&) {
  }
  return 0;
}

}  // namespace tarnex::fuzz
