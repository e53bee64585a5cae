// An in-memory table for expression tests: columns laid out like a table
// record (flag byte + data), read through the field access interface.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/expr_evaluate.h"
#include "engine/tarnexlb/expr_filter.h"
#include "engine/tarnexlb/expr_parser.h"
#include "engine/tarnexlb/expr_prepare.h"
#include "engine/tarnexlb/expr_verify.h"

namespace tarnex::test {

// Describes one column. TMemTable fills in Size when it is 0 and always sets Offset, so callers
// give only a name, a type and, optionally, a subtype, size and decimals.
struct TColumn {
  std::string Name;
  uint8_t Type;
  uint8_t SubType = 0;
  int32_t Size = 0;  // data size; 0 = the type's fixed size
  uint8_t Decimals = 0;
  int32_t Offset = 0;
};

// Each record is a byte vector in which every column, in order, takes one flag byte (nonzero means
// not NULL) followed by Size data bytes. Blob columns store a 4-byte index into Memos instead of
// their value. LocateField must run on a token before GetFieldData, which reads through the
// 1-based FFieldNumber that LocateField sets.
class TMemTable : public TTARNEXExprFieldAccess {
 public:
  explicit TMemTable(std::vector<TColumn> columns) : Columns(std::move(columns)) {
    int32_t offset = 0;
    for (auto& c : Columns) {
      // A blob slot holds only its Memos index.
      if (c.Size == 0) c.Size = c.Type == TYPE_BLOB ? 4 : FixedDataSize(c.Type);
      c.Offset = offset;
      // Each column takes one extra byte for its flag: Name (31 bytes) occupies 0..31, so Code
      // starts at offset 32 and Qty at 39.
      offset += 1 + c.Size;
    }
    RecordSize = offset;
  }

  std::vector<TColumn> Columns;
  int32_t RecordSize = 0;
  std::vector<std::string> Memos;  // blob values, referenced by index from records
  // Counted so tests can check how often verification resolves columns.
  int LocateCalls = 0;

  // Returns the first column whose name matches under SameAsciiText, or nullptr.
  const TColumn* Find(std::string_view name) const {
    for (const auto& c : Columns)
      if (SameAsciiText(c.Name, name)) return &c;
    return nullptr;
  }

  // Returns false for an unknown name and leaves the token unchanged. The field number is the
  // column's 1-based position, and blobs report TYPE_BLOB_SIZE rather than their 4-byte slot.
  bool LocateField(TTARNEXExprToken& t) override {
    ++LocateCalls;
    const TColumn* c = Find(t.FFieldName);
    if (!c) return false;
    t.FFieldNumber = static_cast<uint16_t>(c - Columns.data() + 1);
    t.FDataType = c->Type;
    t.FSubType = c->SubType;
    t.FDataDecimals = c->Decimals;
    t.SetDataSize(c->Type == TYPE_BLOB ? TYPE_BLOB_SIZE : c->Size);
    return true;
  }

  // Type data is refreshed from the column on every read. For a blob, the flag byte decides
  // between the stored Memos entry and an empty string, and memo subtypes get one extra
  // terminating zero byte. Data bytes are copied even for NULL, and the flag is applied
  // afterwards.
  void GetFieldData(const uint8_t* rec, TTARNEXExprToken& t) override {
    const TColumn& c = Columns[t.FFieldNumber - 1];
    const uint8_t* p = rec + c.Offset;
    t.FDataType = c.Type;
    t.FSubType = c.SubType;
    t.FDataDecimals = c.Decimals;
    if (c.Type == TYPE_BLOB) {
      uint32_t index;
      std::memcpy(&index, p + 1, 4);
      const std::string& v = p[0] ? Memos[index] : Empty;
      t.SetDataSize(static_cast<int32_t>(v.size() + (c.SubType == SUBTYPE_MEMO ? 1 : 0)));
      std::memcpy(t.Data(), v.data(), v.size());
      if (c.SubType == SUBTYPE_MEMO) t.Data()[v.size()] = 0;
    } else {
      if (t.FDataSize != c.Size) t.SetDataSize(c.Size);
      std::memcpy(t.Data(), p + 1, static_cast<size_t>(c.Size));
    }
    if (p[0]) t.FIsNull = false;
    else t.SetNull();
  }

  // All bytes are zero, so every column starts as NULL until Set is called.
  std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(static_cast<size_t>(RecordSize), 0); }

  // Sets a column from ANSI text ("NULL" leaves it blank).
  void Set(std::vector<uint8_t>& rec, std::string_view name, std::optional<std::string> text) {
    const TColumn* c = Find(name);
    // A failing fatal assertion returns from Set only; the calling test goes on.
    ASSERT_TRUE(c) << name;
    uint8_t* p = rec.data() + c->Offset;
    // Clears the flag and the data first, so a value set earlier on this record does not remain.
    std::memset(p, 0, static_cast<size_t>(c->Size) + 1);
    if (!text) return;
    // Each blob value is appended to Memos and its index stored. Indexes are never reused, so
    // Memos grows with every call.
    if (c->Type == TYPE_BLOB) {
      uint32_t index = static_cast<uint32_t>(Memos.size());
      Memos.push_back(*text);
      std::memcpy(p + 1, &index, 4);
      p[0] = 1;
      return;
    }
    // The text becomes a zero-terminated string constant (size + 1 for the terminator).
    // ConvertExpression turns it into a token shaped like the column, whose bytes are then copied
    // into the record.
    TTARNEXExprToken src(etCONST, eoCONST);
    src.FDataType = TYPE_ZSTRING;
    src.SetDataSize(static_cast<int32_t>(text->size() + 1));
    src.SetText(*text);
    TTARNEXExprToken dst;
    dst.FDataType = c->Type;
    dst.FSubType = c->SubType;
    dst.FDataDecimals = c->Decimals;
    dst.FDataSize = c->Size;
    ASSERT_TRUE(ConvertExpression(ValueOf(src), dst)) << name << " = " << *text;
    std::memcpy(p + 1, dst.Data(), static_cast<size_t>(c->Size));
    // Empty text leaves the flag at 0, so "Name=" in a row reads as NULL rather than ''.
    p[0] = text->empty() ? 0 : 1;
  }

 private:
  std::string Empty;
};

// The standard test table.
inline TMemTable StandardTable() {
  // The column order fixes the field numbers, for example Name is 1 and Qty is 3. Amount is a
  // 34-byte BCD with 2 decimals.
  return TMemTable({
      {"Name", TYPE_ZSTRING, 0, 31},
      {"Code", TYPE_ZSTRING, SUBTYPE_FIXED, 6},
      {"Qty", TYPE_INT32},
      {"Small", TYPE_INT16},
      {"W", TYPE_UINT16},
      {"Big", TYPE_INT64},
      {"Price", TYPE_FLOAT},
      {"Money", TYPE_FLOAT, SUBTYPE_MONEY},
      {"Amount", TYPE_BCD, 0, 34, 2},
      {"D", TYPE_DATE},
      {"D2", TYPE_DATE},
      {"T", TYPE_TIME},
      {"T2", TYPE_TIME},
      {"TS", TYPE_TIMESTAMP},
      {"TS2", TYPE_TIMESTAMP},
      {"Active", TYPE_BOOL},
      {"Notes", TYPE_BLOB, SUBTYPE_MEMO},
      {"Pic", TYPE_BLOB, SUBTYPE_GRAPHIC},
      {"Raw", TYPE_BYTES, 0, 4},
      {"Position", TYPE_INT32},
  });
}

// Parses with SQL-like options (no filter rules) and verifies.
inline TTARNEXExprTokenPtr ParseAndVerify(std::string_view text, TTARNEXExprFieldAccess* fields,
                                          TTARNEXExprParserOwner* owner = nullptr,
                                          TTARNEXParseModifiers options = pmAllowExtPredicates | pmAllowParameters |
                                                                           pmAllowTableQualifier,
                                          bool inferParameters = true) {
  TTARNEXExprParser parser;
  parser.FOwner = owner;
  parser.FErrorCode = TARNEX_SQLPARSE;
  parser.FErrorContext = "SELECT SQL statement";
  parser.SetExpression(text);
  // Reads the first token before parsing starts.
  parser.NextToken();
  TTARNEXExprTokenPtr tree = parser.ParseExpression1(options);
  // Rejects any text left over after a complete expression.
  if (!parser.AtEnd()) parser.ExpectedExpressionError("end of statement");
  TTARNEXExprVerifier verifier;
  verifier.FErrorCode = TARNEX_SQLPARSE;
  verifier.FErrorContext = "SELECT SQL statement";
  // Columns are resolved through the table's LocateField.
  verifier.FOnVerifyField = fields;
  verifier.VerifyExpression(tree, false, inferParameters, true);
  return tree;
}

// "NULL" or the value's ANSI text.
inline std::string ValueText(const TTARNEXExprToken& t) {
  // A NULL token reports "NULL" whatever bytes it holds.
  if (t.FIsNull) return "NULL";
  return ValueToAnsiText(ValueOf(t));
}

// Message of a failing parse/verify, or "" when it succeeds.
template <typename F>
std::string ErrorOf(F f, int32_t* line = nullptr, int32_t* column = nullptr) {
  // Only ETARNEXExprError is caught, so other exceptions propagate. line and column are written
  // only on failure.
  try {
    f();
  } catch (const ETARNEXExprError& e) {
    if (line) *line = e.ErrorLine;
    if (column) *column = e.ErrorColumn;
    return e.ErrorMessage;
  }
  return "";
}

// values has the form "Col=text|Col=text". Listed columns are set through Set and all others stay
// NULL, so "" gives an all-NULL record.
inline std::vector<uint8_t> MakeRow(TMemTable& table, std::string_view values) {
  std::vector<uint8_t> rec = table.NewRecord();
  while (!values.empty()) {
    size_t bar = values.find('|');
    std::string_view item = values.substr(0, bar);
    size_t eq = item.find('=');
    table.Set(rec, item.substr(0, eq), std::string(item.substr(eq + 1)));
    // After the last item the view becomes empty, which ends the loop.
    values = bar == std::string_view::npos ? std::string_view() : values.substr(bar + 1);
  }
  return rec;
}

// Parses with SQL-like options, builds the row and evaluates it. type, when given, receives the
// result's data type, and functions supplies the custom function host.
inline std::string Evaluate(TMemTable& table, const char* expression, const char* row, uint8_t* type = nullptr,
                            TTARNEXExprParserOwner* owner = nullptr, TTARNEXExprFunctionHost* functions = nullptr) {
  auto tree = ParseAndVerify(expression, &table, owner);
  auto rec = MakeRow(table, row);
  TTARNEXExprEvalContext ctx;
  ctx.Fields = &table;
  ctx.Functions = functions;
  EvaluateExpressionToken(tree.get(), rec.data(), ctx);
  if (type) *type = tree->FDataType;
  return ValueText(*tree);
}

}  // namespace tarnex::test
