/*
 * Declares custom functions and runs them. Definitions are named and typed by the program and kept
 * in TTARNEXFunctionDefinitions. EvaluateCustomFunction resolves a token's definition by name once
 * and caches it on the token. It then evaluates each argument, and AppendParam packs each one into
 * the event's record: an indicator byte followed by the data, or a reference for blobs. The host's
 * CustomFunction handler is then called. StoreResult accepts the handler's answer only if it fits
 * the token's type. GetFunctionParamValue reads back the layout AppendParam writes.
 */
#include "engine/tarnexlb/expr_custom.h"

#include <algorithm>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/expr_convert.h"

namespace tarnex {

void TTARNEXFunctionDefinition::SetFunctionName(std::string_view name) {
  // Utf8CutLength gives how many leading bytes of the name fit MAX_FUNCTION_NAME_SIZE.
  FunctionName.assign(name.substr(0, Utf8CutLength(name, MAX_FUNCTION_NAME_SIZE)));
}

bool TTARNEXFunctionDefinition::AddParam(uint8_t dataType, uint8_t subType) {
  // The array holds MAX_NUM_FUNCPARAMS slots. The slot is filled before ParamCount grows, so the
  // count never covers an unwritten slot.
  if (ParamCount >= MAX_NUM_FUNCPARAMS) return false;
  ParamDefinitions[ParamCount][0] = dataType;
  ParamDefinitions[ParamCount][1] = subType;
  ++ParamCount;
  return true;
}

bool TTARNEXFunctionDefinitions::Add(const TTARNEXFunctionDefinition& definition) {
  if (FDefinitions.size() >= static_cast<size_t>(MAX_NUM_FUNCS)) return false;
  FDefinitions.push_back(definition);
  return true;
}

const TTARNEXFunctionDefinition* TTARNEXFunctionDefinitions::GetFunctionDefinitionByPos(size_t pos) const {
  // Positions count from 1, so position 0 and positions past Count() both give nullptr.
  return pos >= 1 && pos <= FDefinitions.size() ? &FDefinitions[pos - 1] : nullptr;
}

const TTARNEXFunctionDefinition* TTARNEXFunctionDefinitions::GetFunctionDefinitionByName(std::string_view name) const {
  // Linear search with SameAsciiText. If two definitions share a name apart from case, the earlier
  // one wins.
  for (const auto& d : FDefinitions)
    if (SameAsciiText(d.FunctionName, name)) return &d;
  return nullptr;
}

namespace {

// Only a-z change. Every other byte, UTF-8 included, is kept.
std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

void AppendParam(TTARNEXFunctionEvent& ev, const TTARNEXExprToken& arg, size_t position, std::string name) {
  TTARNEXFunctionParamDefinition def;
  def.FieldNum = static_cast<uint16_t>(position);
  def.FieldName = name.substr(0, Utf8CutLength(name, MAX_FIELDNAME_SIZE));
  def.DataType = arg.FDataType;
  def.SubType = arg.FSubType;
  def.DataDecimals = arg.FDataDecimals;
  // The offset is taken before the indicator byte is pushed, so Offset points at the indicator.
  def.Offset = static_cast<uint32_t>(ev.InRecordBuffer.size());
  bool isNull = arg.FIsNull;
  std::string_view bytes;
  bool blob = false;
  if (arg.FDataType == TYPE_ZSTRING) {
    std::string_view text = arg.FIsNull ? std::string_view() : arg.GetText();
    // Trailing spaces are trimmed from non-fixed strings. Text that ends up empty is then sent as
    // NULL.
    if (arg.FSubType != SUBTYPE_FIXED)
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) isNull = true;
    // Text longer than MAX_FIELD_SIZE does not fit a string field, so it is sent as a memo blob
    // instead.
    if (text.size() > static_cast<size_t>(MAX_FIELD_SIZE)) {
      def.DataType = TYPE_BLOB;
      def.SubType = SUBTYPE_MEMO;
      blob = true;
      bytes = text;
    } else {
      // The declared size is kept unless the actual text plus its terminator needs more.
      def.DataSize = std::max<int32_t>(arg.FDataSize, static_cast<int32_t>(text.size() + 1));
      bytes = text;
    }
  } else if (arg.FDataType == TYPE_BLOB) {
    blob = true;
    bytes = arg.FIsNull ? std::string_view() : (arg.FSubType == SUBTYPE_MEMO ? arg.GetText() : arg.GetBytes());
  } else {
    // An untyped argument takes no bytes after its indicator.
    def.DataSize = arg.FDataType == TYPE_UNKNOWN ? 0 : arg.ValidSize();
    bytes = arg.GetBytes().substr(0, static_cast<size_t>(def.DataSize));
  }
  std::vector<uint8_t>& rec = ev.InRecordBuffer;
  rec.push_back(isNull ? 0 : 1);
  // A blob cell holds the value's length in 4 bytes, then its index in InBlobValues in 8 bytes. A
  // NULL blob still adds an empty entry, so the indices keep matching. Example: the second blob
  // argument, 10 bytes long, stores length 10 and index 1.
  if (blob) {
    def.DataSize = FUNC_PARAM_BLOB_SIZE;
    ev.InBlobValues.emplace_back(isNull ? std::string() : std::string(bytes));
    uint32_t len = static_cast<uint32_t>(ev.InBlobValues.back().size());
    uint8_t cell[FUNC_PARAM_BLOB_SIZE] = {};
    CopyBytes(cell, &len, 4);
    uint64_t ref = static_cast<uint64_t>(ev.InBlobValues.size() - 1);
    CopyBytes(cell + 4, &ref, 8);
    rec.insert(rec.end(), cell, cell + FUNC_PARAM_BLOB_SIZE);
  } else {
    size_t start = rec.size();
    rec.resize(start + static_cast<size_t>(def.DataSize), 0);
    // A NULL value leaves zeroed data. The copy is bounded by both the value's length and
    // DataSize.
    if (!isNull) CopyBytes(rec.data() + start, bytes.data(), std::min(bytes.size(), static_cast<size_t>(def.DataSize)));
  }
  ev.InParamDefinitions.push_back(std::move(def));
}

// Checks the handler's answer against the declared type and size and stores
// it; false when it does not fit.
bool StoreResult(const TTARNEXFunctionEvent& ev, TTARNEXExprToken& t) {
  // An answer the handler never assigned gives NULL.
  if (!ev.ResultAssigned) return false;
  // ResultSize must be non-negative and lie within ResultBuffer.
  if (ev.ResultSize < 0 || static_cast<size_t>(ev.ResultSize) > ev.ResultBuffer.size()) return false;
  std::string_view bytes(reinterpret_cast<const char*>(ev.ResultBuffer.data()), static_cast<size_t>(ev.ResultSize));
  const uint8_t type = t.FDataType;
  if (type == TYPE_ZSTRING || IsMemoType(type, t.FSubType)) {
    // Text results end at their first zero byte. A GUID string longer than TYPE_GUID_LENGTH is
    // refused.
    bytes = bytes.substr(0, strnlen(bytes.data(), bytes.size()));
    if (type == TYPE_ZSTRING && t.FSubType == SUBTYPE_GUID && bytes.size() > static_cast<size_t>(TYPE_GUID_LENGTH))
      return false;
    t.SetDataSize(0);
    t.SetText(bytes);
    return true;
  }
  if (type == TYPE_BLOB || IsBytesType(type)) {
    // Binary results may be any length up to MAX_EXPR_VALUE_SIZE.
    if (bytes.size() > static_cast<size_t>(MAX_EXPR_VALUE_SIZE)) return false;
    t.SetDataSize(static_cast<int32_t>(bytes.size()));
    CopyBytes(t.Data(), bytes.data(), bytes.size());
    t.FIsNull = false;
    return true;
  }
  int32_t fixed = FixedDataSize(type);
  // Fixed-size types need the exact width. A FLOAT answer of any size other than TYPE_FLOAT_SIZE
  // is refused, as is every type without a fixed size.
  if (fixed == 0 || ev.ResultSize != fixed) return false;
  t.SetDataSize(fixed);
  CopyBytes(t.Data(), bytes.data(), static_cast<size_t>(fixed));
  // Any non-zero flag is rewritten through PutBool.
  if (type == TYPE_BOOL) t.PutBool(t.Get<uint16_t>() != 0);
  if (type == TYPE_BCD) {
    TBCDFixed v;
    // A BCD answer is decoded and re-encoded at the token's scale. It is refused if it does not
    // decode or does not fit.
    if (!BCDToFixed(t.Data(), v) || !FixedToBCD(v, t.FDataDecimals, t.Data())) return false;
  }
  t.FIsNull = false;
  return true;
}

}  // namespace

bool GetFunctionParamValue(const TTARNEXFunctionEvent& ev, size_t index, TTARNEXExprToken& t) {
  if (index >= ev.InParamDefinitions.size()) return false;
  const TTARNEXFunctionParamDefinition& def = ev.InParamDefinitions[index];
  // This check covers blob cells too, because AppendParam gives them DataSize
  // FUNC_PARAM_BLOB_SIZE.
  if (def.Offset + 1 + static_cast<size_t>(def.DataSize) > ev.InRecordBuffer.size()) return false;
  const uint8_t* p = ev.InRecordBuffer.data() + def.Offset;
  t.FDataType = def.DataType;
  t.FSubType = def.SubType;
  t.FDataDecimals = def.DataDecimals;
  bool isNull = p[0] == 0;
  if (def.DataType == TYPE_BLOB) {
    uint64_t ref;
    // The offset 5 skips the indicator byte and the 4-byte length to reach the blob index.
    CopyBytes(&ref, p + 5, 8);
    if (ref >= ev.InBlobValues.size()) return false;
    const std::string& value = ev.InBlobValues[ref];
    if (def.SubType == SUBTYPE_MEMO) {
      // Memo values get an extra terminating zero. Plain blobs are copied exactly.
      t.SetDataSize(static_cast<int32_t>(value.size() + 1));
      CopyBytes(t.Data(), value.data(), value.size());
      t.Data()[value.size()] = 0;
    } else {
      t.SetDataSize(static_cast<int32_t>(value.size()));
      CopyBytes(t.Data(), value.data(), value.size());
    }
  } else {
    t.SetDataSize(def.DataSize);
    CopyBytes(t.Data(), p + 1, static_cast<size_t>(def.DataSize));
  }
  // NULL is set after the copy, so the token has its type and size even when NULL.
  if (isNull) t.SetNull();
  else t.FIsNull = false;
  return true;
}

void EvaluateCustomFunction(TTARNEXExprToken* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  if (!ctx.Functions) {
    t->SetNull();
    return;
  }
  // The definition found on first use is cached on the token, and later evaluations reuse it
  // without searching by name.
  if (!t->FFunctionDefinition) t->FFunctionDefinition = ctx.Functions->GetFunctionDefinitionByName(t->FTokenLiteral);
  const TTARNEXFunctionDefinition* def = t->FFunctionDefinition;
  if (!def) {
    t->SetNull();
    return;
  }
  TTARNEXFunctionEvent ev;
  ev.FunctionName = UpperAscii(def->FunctionName);
  ev.ResultDataType = t->FDataType;
  ev.ResultSubType = t->FSubType;
  // Each argument is evaluated before it is packed. Missing argument tokens are skipped, but the
  // others keep their position numbers.
  for (size_t i = 0; i < t->ArgumentCount(); ++i) {
    TTARNEXExprToken* arg = t->GetArgumentExpToken(i);
    if (!arg) continue;
    EvaluateExpressionToken(arg, rec, ctx);
    std::string name;
    // Field arguments are named after their source table and field, and all other arguments are
    // named Param_ with their position.
    if (arg->FTokenType == etFIELD) {
      std::string table = ctx.Fields ? ctx.Fields->SourceTableName(*arg) : arg->FSourceAlias;
      name = table + "_" + arg->FFieldName + "_";
    } else {
      name = "Param_" + std::to_string(i + 1);
    }
    AppendParam(ev, *arg, i + 1, std::move(name));
  }
  ev.InParamCount = static_cast<uint16_t>(ev.InParamDefinitions.size());
  bool ok = false;
  try {
    ctx.Functions->CustomFunction(ev);
    ok = StoreResult(ev, *t);
  } catch (...) {
    // A failing handler yields NULL, as every data problem in an expression does.
    ok = false;
  }
  // On any failure the token keeps its type's fixed width and becomes NULL.
  if (!ok) {
    int32_t fixed = FixedDataSize(t->FDataType);
    if (fixed > 0) t->SetDataSize(fixed);
    t->SetNull();
  }
}

}  // namespace tarnex
