/*
 * Implements each token's value buffer, token copying and comparison, and the tree walks used on
 * parsed expressions. From construction on, every token owns a zero-filled buffer of at least
 * 1,024 bytes. SetDataSize, SetText, SetNull and CopyValue write values into it, and they grow it
 * but never shrink it. Trees are owned through FLeftExpToken, FRightExpToken and
 * FArgumentExpTokens, while FUpperExpToken is a non-owning back link that copying and
 * SetParentLinks point at the owning node. Most walks follow the left spine in a loop and recurse
 * only into right operands and arguments, so long left chains add no stack depth.
 */
#include "engine/tarnexlb/expr_token.h"

#include <algorithm>

#include "engine/tarnexlb/ansi_format.h"

namespace tarnex {

// Allocating the minimum buffer here means Data, Get and Put never meet a null buffer on any
// token, including the one built by the delegating constructor below.
TTARNEXExprToken::TTARNEXExprToken() { EnsureCapacity(MIN_VALUE_BUFFER_ALLOCATION_SIZE); }

TTARNEXExprToken::TTARNEXExprToken(uint8_t tokenType, uint8_t tokenOperator, std::string literal)
    : TTARNEXExprToken() {
  FTokenType = tokenType;
  FTokenOperator = tokenOperator;
  FTokenLiteral = std::move(literal);
}

TTARNEXExprToken::~TTARNEXExprToken() {
  // Long left-leaning chains (a + b + c + ...) are freed iteratively so that
  // freeing never recurses deeper than the tree's other branches.
  while (FLeftExpToken) {
    // Each pass detaches the current left child and adopts that child's own left child. The
    // detached node is therefore destroyed with no left child, and its destructor loop ends at
    // once. Its right operand and arguments are still freed recursively.
    TTARNEXExprTokenPtr left = std::move(FLeftExpToken);
    if (left->FLeftExpToken) FLeftExpToken = std::move(left->FLeftExpToken);
  }
}

// Growing allocates exactly the requested size (never less than 1,024), copies the whole old
// buffer and leaves the new tail zero. A request that already fits does nothing. Example: a
// 1,024-byte buffer asked for 5,000 becomes 5,000 bytes, with bytes 1,024 onward zero.
void TTARNEXExprToken::EnsureCapacity(int32_t size) {
  if (size < MIN_VALUE_BUFFER_ALLOCATION_SIZE) size = MIN_VALUE_BUFFER_ALLOCATION_SIZE;
  if (FValue && size <= FValueBufferSize) return;
  auto buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(size));  // zero-filled
  if (FValue) CopyBytes(buffer.get(), FValue.get(), static_cast<size_t>(FValueBufferSize));
  FValue = std::move(buffer);
  FValueBufferSize = size;
}

// Negative sizes count as zero. The recorded size may be below the buffer size; ValidSize and
// GetText bound their reads by the smaller of the two.
void TTARNEXExprToken::SetDataSize(int32_t size) {
  if (size < 0) size = 0;
  EnsureCapacity(size);
  FDataSize = size;
}

std::string_view TTARNEXExprToken::GetText() const {
  const char* p = reinterpret_cast<const char*>(FValue.get());
  // A zero or negative data size gives an empty text even if the buffer holds bytes. Otherwise the
  // text ends at the first zero byte or at the data size, whichever comes first.
  size_t limit = static_cast<size_t>(FDataSize > 0 ? std::min(FDataSize, FValueBufferSize) : 0);
  return {p, strnlen(p, limit)};
}

void TTARNEXExprToken::SetText(std::string_view text) {
  // Longer text is cut to MAX_EXPR_VALUE_SIZE - 1 bytes so the terminator still fits. The data
  // size is raised to length + 1 but never lowered. Example: storing "abc" (needs 4) over a data
  // size of 10 keeps 10, and GetText still stops at the new terminator.
  size_t len = std::min(text.size(), static_cast<size_t>(MAX_EXPR_VALUE_SIZE - 1));
  int32_t need = static_cast<int32_t>(len + 1);
  EnsureCapacity(need);
  if (len) CopyBytes(FValue.get(), text.data(), len);
  FValue[len] = 0;
  if (FDataSize < need) FDataSize = need;
  FIsNull = false;
}

void TTARNEXExprToken::SetNull() {
  FIsNull = true;
  // At least 8 bytes are zeroed even when the data size is smaller, so reads of up to 8 bytes from
  // a NULL value see zero; at most the whole buffer is cleared. Example: data size 2 zeroes 8
  // bytes, while data size 3,000 in a 4,096-byte buffer zeroes 3,000.
  size_t n = static_cast<size_t>(std::clamp(FDataSize, 8, FValueBufferSize));
  std::memset(FValue.get(), 0, n);
}

// Children and the parent link are not copied. FParamExpToken, FDataSource, FSourceObject and
// FFunctionDefinition are copied as plain pointers and so point at the same objects as the source.
// The value comes last, through CopyValue, which sizes this buffer first.
void TTARNEXExprToken::Copy(const TTARNEXExprToken& o) {
  FTokenLiteral = o.FTokenLiteral;
  FTokenType = o.FTokenType;
  FTokenOperator = o.FTokenOperator;
  FOptimizeLevel = o.FOptimizeLevel;
  FOptimizeNumber = o.FOptimizeNumber;
  FOptimizeCount = o.FOptimizeCount;
  FOptimizeCost = o.FOptimizeCost;
  FLevel = o.FLevel;
  FFieldName = o.FFieldName;
  FFieldNumber = o.FFieldNumber;
  FSourceAlias = o.FSourceAlias;
  FDataSource = o.FDataSource;
  FSourceObject = o.FSourceObject;
  FIsParameter = o.FIsParameter;
  FInvalidValue = o.FInvalidValue;
  FPartialLength = o.FPartialLength;
  FCaseInsensitive = o.FCaseInsensitive;
  FDescending = o.FDescending;
  FLine = o.FLine;
  FColumn = o.FColumn;
  FParamExpToken = o.FParamExpToken;
  FFunctionDefinition = o.FFunctionDefinition;
  CopyValue(o);
}

void TTARNEXExprToken::CopyValue(const TTARNEXExprToken& o) {
  if (this == &o) return;
  FDataType = o.FDataType;
  FSubType = o.FSubType;
  FDataDecimals = o.FDataDecimals;
  FIsNull = o.FIsNull;
  // Only the source's valid bytes (its data size bounded by its buffer) are copied; bytes of this
  // buffer beyond them keep their old contents.
  int32_t size = o.ValidSize();
  SetDataSize(size);
  if (size) CopyBytes(FValue.get(), o.FValue.get(), static_cast<size_t>(size));
}

void TTARNEXExprToken::CopyAttributes(const TTARNEXExprToken& o) {
  FDataType = o.FDataType;
  FSubType = o.FSubType;
  FDataDecimals = o.FDataDecimals;
  FIsNull = true;
  // Strings and memos get data size 1 so that the empty text with its terminator is valid. Fixed
  // types get 0 here, and SetNull then zeroes at least 8 bytes.
  SetDataSize(o.FDataType == TYPE_ZSTRING || IsMemoType(o.FDataType, o.FSubType) ? 1 : 0);
  SetNull();
}

bool TTARNEXExprToken::Compare(const TTARNEXExprToken& o) const {
  // Node equality used by CompareExpressionTokens. Data type and value bytes count only for
  // constants; other nodes match on operator, names, options, sub-type, size and scale. Two NULL
  // constants of the same type are equal whatever their buffers hold.
  if (FTokenType != o.FTokenType || FTokenOperator != o.FTokenOperator) return false;
  if (!SameAsciiText(FFieldName, o.FFieldName)) return false;
  if (!SameAsciiText(FSourceAlias, o.FSourceAlias)) return false;
  if (FPartialLength != o.FPartialLength || FCaseInsensitive != o.FCaseInsensitive) return false;
  if (FSubType != o.FSubType || FDataSize != o.FDataSize || FDataDecimals != o.FDataDecimals) return false;
  if (FTokenType == etCONST) {
    if (FIsNull != o.FIsNull || FIsParameter != o.FIsParameter) return false;
    if (FDataType != o.FDataType) return false;
    if (!FIsNull && GetBytes() != o.GetBytes()) return false;
  }
  return true;
}

void TTARNEXExprToken::SetArgumentExpToken(size_t index, std::unique_ptr<TTARNEXExprToken> token) {
  // An index past the end grows the vector with null slots, so arguments can be set in any order.
  // Slots never set stay nullptr, and the walks in this file accept null children.
  if (index >= FArgumentExpTokens.size()) FArgumentExpTokens.resize(index + 1);
  FArgumentExpTokens[index] = std::move(token);
}

// Zero marks types whose size is not fixed here: strings, bytes, varbytes and any unlisted type.
int32_t FixedDataSize(uint8_t t) {
  switch (t) {
    case TYPE_DATE: return TYPE_DATE_SIZE;
    case TYPE_BOOL: return TYPE_BOOL_SIZE;
    case TYPE_INT16: return TYPE_INT16_SIZE;
    case TYPE_INT32: return TYPE_INT32_SIZE;
    case TYPE_FLOAT: return TYPE_FLOAT_SIZE;
    case TYPE_BCD: return TYPE_BCD_SIZE;
    case TYPE_TIME: return TYPE_TIME_SIZE;
    case TYPE_TIMESTAMP: return TYPE_TIMESTAMP_SIZE;
    case TYPE_UINT16: return TYPE_UINT16_SIZE;
    case TYPE_INT64: return TYPE_INT64_SIZE;
    case TYPE_BLOB: return TYPE_BLOB_SIZE;
    default: return 0;
  }
}

// Strings pick their size by sub-type. Other types fall back to the fixed size, so an unknown type
// yields 0.
int32_t GetDefaultDataSize(uint8_t t, uint8_t s) {
  switch (t) {
    case TYPE_ZSTRING:
      if (s == SUBTYPE_UNICODE) return MAX_UNICODE_FIELD_SIZE;
      if (s == SUBTYPE_GUID) return TYPE_GUID_SIZE;
      return EXPR_WORK_BUFFER_SIZE;
    case TYPE_BLOB:
    case TYPE_BYTES:
    case TYPE_VARBYTES: return EXPR_WORK_BUFFER_SIZE;
    default: return FixedDataSize(t);
  }
}

// Right operands and arguments are copied recursively, the left spine in a loop, and each copied
// child gets FUpperExpToken set to its new parent. The returned root's parent link stays nullptr,
// so a caller attaching the copy must set it.
TTARNEXExprTokenPtr CopyExpressionTokens(const TTARNEXExprToken* token) {
  if (!token) return nullptr;
  auto copy = std::make_unique<TTARNEXExprToken>();
  copy->Copy(*token);
  // Left chains are copied iteratively (see the destructor).
  TTARNEXExprToken* dst = copy.get();
  const TTARNEXExprToken* src = token;
  for (;;) {
    dst->FRightExpToken = CopyExpressionTokens(src->FRightExpToken.get());
    if (dst->FRightExpToken) dst->FRightExpToken->FUpperExpToken = dst;
    dst->FArgumentExpTokens.reserve(src->FArgumentExpTokens.size());
    for (const auto& arg : src->FArgumentExpTokens) {
      dst->FArgumentExpTokens.push_back(CopyExpressionTokens(arg.get()));
      if (dst->FArgumentExpTokens.back()) dst->FArgumentExpTokens.back()->FUpperExpToken = dst;
    }
    if (!src->FLeftExpToken) break;
    // Each spine node is first copied with Copy alone; its right operand and arguments are filled
    // on the next pass of the loop.
    dst->FLeftExpToken = std::make_unique<TTARNEXExprToken>();
    dst->FLeftExpToken->Copy(*src->FLeftExpToken);
    dst->FLeftExpToken->FUpperExpToken = dst;
    dst = dst->FLeftExpToken.get();
    src = src->FLeftExpToken.get();
  }
  return copy;
}

void FreeExpressionTokens(TTARNEXExprTokenPtr& token) { token.reset(); }

bool CompareExpressionTokens(const TTARNEXExprToken* a, const TTARNEXExprToken* b) {
  // Two null pointers are equal; a null and a non-null pointer are not. Unlike copying, this
  // recurses along the left spine as well, so its recursion depth follows the full tree height.
  if (!a || !b) return a == b;
  if (!a->Compare(*b)) return false;
  if (!CompareExpressionTokens(a->FLeftExpToken.get(), b->FLeftExpToken.get())) return false;
  if (!CompareExpressionTokens(a->FRightExpToken.get(), b->FRightExpToken.get())) return false;
  if (a->FArgumentExpTokens.size() != b->FArgumentExpTokens.size()) return false;
  for (size_t i = 0; i < a->FArgumentExpTokens.size(); ++i)
    if (!CompareExpressionTokens(a->FArgumentExpTokens[i].get(), b->FArgumentExpTokens[i].get())) return false;
  return true;
}

const TTARNEXExprToken* GetLeftMostToken(const TTARNEXExprToken* token) {
  if (!token) return nullptr;
  const TTARNEXExprToken* best = token;
  auto consider = [&](const TTARNEXExprToken* t) {
    if (t && t->FLine > 0 &&
        (best->FLine <= 0 || t->FLine < best->FLine || (t->FLine == best->FLine && t->FColumn < best->FColumn)))
      best = t;
  };
  // Only the left spine and the first argument can stand before the node.
  for (const TTARNEXExprToken* t = token; t;) {
    consider(t);
    if (t->FLeftExpToken) t = t->FLeftExpToken.get();
    else if (!t->FArgumentExpTokens.empty()) t = t->FArgumentExpTokens[0].get();
    else break;
  }
  return best;
}

namespace {

// Pre-order search: the node, then its right operand, then its arguments, then the next node down
// the left spine. It stops at the first node where pred is true; null subtrees yield false.
template <typename Pred>
bool AnyNode(const TTARNEXExprToken* token, Pred pred) {
  for (const TTARNEXExprToken* t = token; t; t = t->FLeftExpToken.get()) {
    if (pred(t)) return true;
    if (AnyNode(t->FRightExpToken.get(), pred)) return true;
    for (const auto& arg : t->FArgumentExpTokens)
      if (AnyNode(arg.get(), pred)) return true;
  }
  return false;
}

}  // namespace

TTARNEXExprToken* GetFieldToken(TTARNEXExprToken* token) {
  TTARNEXExprToken* found = nullptr;
  AnyNode(token, [&](const TTARNEXExprToken* t) {
    if (t->FTokenType == etFIELD) {
      found = const_cast<TTARNEXExprToken*>(t);
      return true;
    }
    return false;
  });
  return found;
}

// Counts left-spine nodes by position and adds each side branch's own depth. Example: a root +
// whose left is (a + b) and right is c has the root at level 1, the inner + at 2 and a at 3,
// giving depth 3. The branch c gives 1 + 1 and b gives 2 + 1, neither deeper.
int ExpressionTreeDepth(const TTARNEXExprToken* token) {
  int depth = 0;
  int level = 0;
  for (const TTARNEXExprToken* t = token; t; t = t->FLeftExpToken.get()) {
    ++level;
    depth = std::max(depth, level);
    depth = std::max(depth, level + ExpressionTreeDepth(t->FRightExpToken.get()));
    for (const auto& arg : t->FArgumentExpTokens) depth = std::max(depth, level + ExpressionTreeDepth(arg.get()));
  }
  return depth;
}

bool IsAggregateOperator(uint8_t op) {
  // Aggregates are the contiguous range SUM through STDDEV plus LIST, so this test depends on the
  // fixed numbering of TTARNEXExprOperator.
  return (op >= eoSUM && op <= eoSTDDEV) || op == eoLIST;
}

bool IsComparisonOperator(uint8_t op) { return op >= eoEQ && op <= eoLE; }

bool ContainsFields(const TTARNEXExprToken* token) {
  // A sub-select placeholder is a field token too: it depends on the row.
  return AnyNode(token, [](const TTARNEXExprToken* t) {
    return t->FTokenType == etFIELD || (t->FTokenType == etFUNC && (t->FTokenOperator == eoTEXTSEARCH ||
                                                                     t->FTokenOperator == eoTEXTOCCURS));
  });
}

bool ContainsConstants(const TTARNEXExprToken* token) {
  return AnyNode(token, [](const TTARNEXExprToken* t) { return t->FTokenType == etCONST; });
}

bool ContainsNots(const TTARNEXExprToken* token) {
  return AnyNode(token, [](const TTARNEXExprToken* t) {
    return (t->FTokenType == etUNARY && t->FTokenOperator == eoNOT) ||
           (t->FTokenType == etEXTBINARY &&
            (t->FTokenOperator == eoNOTLIKE || t->FTokenOperator == eoNOTIN || t->FTokenOperator == eoNOTBETWEEN ||
             t->FTokenOperator == eoNOTSUBIN));
  });
}

bool ContainsAggregates(const TTARNEXExprToken* token) {
  return AnyNode(token, [](const TTARNEXExprToken* t) {
    return t->FTokenType == etFUNC && IsAggregateOperator(t->FTokenOperator);
  });
}

bool ContainsFieldsOutsideAggregates(const TTARNEXExprToken* token) {
  // A field reached only through an aggregate's arguments does not count. Example: for SUM(Price)
  // + Qty, the root's right Qty returns true, while SUM(Price) alone returns false. The break also
  // ends the walk at an aggregate on the left spine, so nodes below it are not examined.
  if (!token) return false;
  if (token->FTokenType == etFUNC && IsAggregateOperator(token->FTokenOperator)) return false;
  if (token->FTokenType == etFIELD) return true;
  for (const TTARNEXExprToken* t = token; t; t = t->FLeftExpToken.get()) {
    if (t != token && t->FTokenType == etFUNC && IsAggregateOperator(t->FTokenOperator)) break;
    if (t != token && t->FTokenType == etFIELD) return true;
    if (ContainsFieldsOutsideAggregates(t->FRightExpToken.get())) return true;
    for (const auto& arg : t->FArgumentExpTokens)
      if (ContainsFieldsOutsideAggregates(arg.get())) return true;
  }
  return false;
}

bool IsTextSearchFunc(const TTARNEXExprToken* t) {
  return t && t->FTokenType == etFUNC && (t->FTokenOperator == eoTEXTSEARCH || t->FTokenOperator == eoTEXTOCCURS);
}

bool ContainsTextSearch(const TTARNEXExprToken* token) {
  return AnyNode(token, [](const TTARNEXExprToken* t) { return IsTextSearchFunc(t); });
}

bool IsCaseInsensitiveToken(const TTARNEXExprToken* t) {
  return t && t->FTokenType == etFUNC && (t->FTokenOperator == eoUPPER || t->FTokenOperator == eoLOWER);
}

bool IsCaseInsensitiveField(const TTARNEXExprToken* t) {
  // True only for UPPER or LOWER applied directly to a column, as in UPPER(Name).
  // UPPER(TRIM(Name)) gives false because its first argument is not a field.
  if (!IsCaseInsensitiveToken(t)) return false;
  const TTARNEXExprToken* arg = t->GetArgumentExpToken(0);
  return arg && arg->FTokenType == etFIELD;
}

uint8_t ReverseBinaryOperator(uint8_t op) {
  // Mirrors an ordering comparison for swapped operands: 5 < Qty and Qty > 5 test the same thing.
  // Every other operator, including = and <>, is returned unchanged.
  switch (op) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return op;
  }
}

void SwitchTokens(TTARNEXExprToken* token) {
  if (!token) return;
  std::swap(token->FLeftExpToken, token->FRightExpToken);
}

void ReverseBinaryTokens(TTARNEXExprToken* token) {
  if (!token) return;
  SwitchTokens(token);
  token->FTokenOperator = ReverseBinaryOperator(token->FTokenOperator);
}

void SetParentLinks(TTARNEXExprToken* token, TTARNEXExprToken* parent) {
  // Each left-spine node takes the previous spine node as its parent, the first one taking the
  // given parent. Right operands and arguments recurse with their owner as parent.
  for (TTARNEXExprToken* t = token; t; parent = t, t = t->FLeftExpToken.get()) {
    t->FUpperExpToken = parent;
    SetParentLinks(t->FRightExpToken.get(), t);
    for (auto& arg : t->FArgumentExpTokens) SetParentLinks(arg.get(), t);
  }
}

}  // namespace tarnex
