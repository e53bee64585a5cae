/*
 * Turns an expression token tree into a byte buffer and back, and remaps token type codes between
 * two numberings. TWriter writes each token as a fixed sequence of length-prefixed items, then its
 * left subtree, right subtree and arguments in that order, patching each subtree's start offset
 * into its parent's items. TReader reads the same sequence, checks sizes, codes and offsets
 * against the buffer, limits depth, and links each child to its parent through FUpperExpToken.
 * ForEachToken carries both type translations over the whole tree.
 */
#include "engine/tarnexlb/expr_pack.h"

#include <string>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexlb/expr_errors.h"

namespace tarnex {

namespace {

// Items per token and the smallest packed token (every item empty but the
// fixed ones): used to bound argument counts before allocating.
constexpr size_t kMinPackedToken = 19 * 4 + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;

class TWriter {
 public:
  std::vector<uint8_t> Out;

  // Each item is a 4-byte length followed by its bytes, so a one-byte value takes 5 bytes and an
  // empty string takes 4.
  void Item(const void* data, size_t n) {
    uint8_t len[4];
    PutInt32(len, static_cast<int32_t>(n));
    Out.insert(Out.end(), len, len + 4);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (n) Out.insert(Out.end(), p, p + n);
  }
  void Text(const std::string& s) { Item(s.data(), s.size()); }
  void Byte(uint8_t v) { Item(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    PutUInt16(b, v);
    Item(b, 2);
  }
  // Returns where the value bytes are, for patching.
  size_t U32(uint32_t v) {
    uint8_t b[4];
    PutLE<uint32_t>(b, v);
    Item(b, 4);
    return Out.size() - 4;
  }
  void Patch(size_t at, uint32_t v) { PutLE<uint32_t>(Out.data() + at, v); }

  // Records the token's start in FPackPos before writing. The field order must match
  // TReader::Token item for item. The left, right and argument offsets start as 0 and are patched
  // to the child's start, so 0 means absent; only the root starts at 0, and it is never a child.
  void Token(const TTARNEXExprToken* t) {
    uint32_t self = static_cast<uint32_t>(Out.size());
    const_cast<TTARNEXExprToken*>(t)->FPackPos = static_cast<int32_t>(self);
    Text(t->FTokenLiteral);
    Byte(t->FTokenType);
    Byte(t->FTokenOperator);
    Byte(t->FOptimizeLevel);
    Text(t->FFieldName);
    U16(t->FFieldNumber);
    int32_t size = t->ValidSize();
    U32(static_cast<uint32_t>(size));
    Item(t->Data(), static_cast<size_t>(size));
    Byte(t->FIsNull ? 1 : 0);
    U32(static_cast<uint32_t>(t->FPartialLength));
    Byte(t->FCaseInsensitive ? 1 : 0);
    Byte(t->FDescending ? 1 : 0);
    Byte(t->FDataType);
    Byte(t->FSubType);
    Byte(t->FDataDecimals);
    size_t leftAt = U32(0);
    size_t rightAt = U32(0);
    U32(static_cast<uint32_t>(t->FArgumentExpTokens.size()));
    size_t argsAt = U32(0);
    if (t->FLeftExpToken) {
      Patch(leftAt, static_cast<uint32_t>(Out.size()));
      Token(t->FLeftExpToken.get());
    }
    if (t->FRightExpToken) {
      Patch(rightAt, static_cast<uint32_t>(Out.size()));
      Token(t->FRightExpToken.get());
    }
    // Arguments follow the right subtree back to back. Only the first one's offset is stored, and
    // the count tells the reader how many follow.
    if (!t->FArgumentExpTokens.empty()) {
      Patch(argsAt, static_cast<uint32_t>(Out.size()));
      for (const auto& a : t->FArgumentExpTokens) {
        if (a) {
          Token(a.get());
        } else {
          // A hole in the argument list travels as an empty token.
          TTARNEXExprToken empty;
          Token(&empty);
        }
      }
    }
  }
};

// Every damage check raises ETARNEXExprPackError with a short reason.
[[noreturn]] void Damaged(const char* what) {
  throw ETARNEXExprPackError(std::string("Invalid packed expression: ") + what);
}

class TReader {
 public:
  TReader(const uint8_t* p, size_t n) : P(p), N(n) {}
  const uint8_t* P;
  size_t N;
  size_t Pos = 0;

  size_t Remaining() const { return N - Pos; }

  // An item's bytes, bounded by the buffer.
  std::pair<const uint8_t*, size_t> Item() {
    // A negative or oversized length is rejected before Pos moves, so no read leaves the buffer.
    if (Remaining() < 4) Damaged("truncated item");
    int32_t count = GetInt32(P + Pos);
    Pos += 4;
    if (count < 0 || static_cast<size_t>(count) > Remaining()) Damaged("item size out of range");
    const uint8_t* data = P + Pos;
    Pos += static_cast<size_t>(count);
    return {data, static_cast<size_t>(count)};
  }
  // The size must match exactly: a 4-byte field stored with length 2 is damage.
  const uint8_t* Fixed(size_t size) {
    auto [data, n] = Item();
    if (n != size) Damaged("wrong item size");
    return data;
  }
  std::string Text() {
    auto [data, n] = Item();
    return std::string(reinterpret_cast<const char*>(data), n);
  }
  uint8_t Byte() { return *Fixed(1); }
  uint32_t U32() { return GetLE<uint32_t>(Fixed(4)); }

  // The root is read at depth 1, and depths past MAX_EXPR_TREE_DEPTH are rejected, which bounds
  // the recursion.
  TTARNEXExprTokenPtr Token(int depth) {
    if (depth > MAX_EXPR_TREE_DEPTH) Damaged("tree too deep");
    size_t self = Pos;
    auto t = std::make_unique<TTARNEXExprToken>();
    t->FUnpackPos = static_cast<int32_t>(self);
    t->FTokenLiteral = Text();
    t->FTokenType = Byte();
    t->FTokenOperator = Byte();
    t->FOptimizeLevel = Byte();
    t->FFieldName = Text();
    t->FFieldNumber = GetUInt16(Fixed(2));
    uint32_t size = U32();
    // The declared size is checked against the limit before SetDataSize allocates, then against
    // the real item length.
    if (size > static_cast<uint32_t>(MAX_EXPR_VALUE_SIZE)) Damaged("value too large");
    auto [value, valueSize] = Item();
    if (valueSize != size) Damaged("value size mismatch");
    t->SetDataSize(static_cast<int32_t>(size));
    if (size) std::memcpy(t->Data(), value, size);
    t->FIsNull = Byte() != 0;
    uint32_t partial = U32();
    t->FCaseInsensitive = Byte() != 0;
    t->FDescending = Byte() != 0;
    t->FDataType = Byte();
    t->FSubType = Byte();
    t->FDataDecimals = Byte();
    uint32_t left = U32();
    uint32_t right = U32();
    uint32_t argCount = U32();
    uint32_t args = U32();
    // Codes: token types include the renumbered ones of old remote engines.
    uint8_t tt = t->FTokenType;
    if (tt > etFUNC && tt != 10 && tt != 12) Damaged("unknown token type");
    if (t->FTokenOperator > MAX_EXPR_OPERATOR) Damaged("unknown operator");
    if (t->FOptimizeLevel > olFull) Damaged("unknown optimisation level");
    if (t->FDataType >= MAX_FIELD_TYPES) Damaged("unknown data type");
    if (t->FDataDecimals > MAX_NUM_DECIMALS) Damaged("scale out of range");
    if (partial > static_cast<uint32_t>(MAX_EXPR_VALUE_SIZE)) Damaged("partial length out of range");
    t->FPartialLength = static_cast<int32_t>(partial);
    // Each child offset must equal the current position, so a subtree follows right where the
    // previous part ended and none can overlap or be skipped.
    if (left) {
      if (left != Pos) Damaged("left offset");
      t->FLeftExpToken = Token(depth + 1);
      t->FLeftExpToken->FUpperExpToken = t.get();
    }
    if (right) {
      if (right != Pos) Damaged("right offset");
      t->FRightExpToken = Token(depth + 1);
      t->FRightExpToken->FUpperExpToken = t.get();
    }
    if (args) {
      if (args != Pos) Damaged("arguments offset");
      // Each packed token takes at least kMinPackedToken (111) bytes, so the count is checked
      // before reserve allocates. With 1000 bytes left, at most 9 arguments pass.
      if (argCount == 0 || argCount > Remaining() / kMinPackedToken) Damaged("argument count");
      t->FArgumentExpTokens.reserve(argCount);
      for (uint32_t i = 0; i < argCount; ++i) {
        t->FArgumentExpTokens.push_back(Token(depth + 1));
        t->FArgumentExpTokens.back()->FUpperExpToken = t.get();
      }
    } else if (argCount != 0) {
      Damaged("argument count without arguments");
    }
    return t;
  }
};

// Only etEXTBINARY, etFIELD, etCONST, etTUPLE and etFUNC are remapped, to 12, 4, 5, 6 and 10.
// UntranslateType maps those codes back, and every other code passes through unchanged.
uint8_t TranslateType(uint8_t t) {
  switch (t) {
    case etEXTBINARY: return 12;
    case etFIELD: return 4;
    case etCONST: return 5;
    case etTUPLE: return 6;
    case etFUNC: return 10;
    default: return t;
  }
}

uint8_t UntranslateType(uint8_t t) {
  switch (t) {
    case 12: return etEXTBINARY;
    case 4: return etFIELD;
    case 5: return etCONST;
    case 6: return etTUPLE;
    case 10: return etFUNC;
    default: return t;
  }
}

template <typename F>
void ForEachToken(TTARNEXExprToken* t, F f) {
  // Walks the left chain in a loop and recurses only into right children and arguments, so a long
  // left-leaning chain needs no extra stack. Each token is visited before its subtrees.
  for (TTARNEXExprToken* n = t; n; n = n->FLeftExpToken.get()) {
    f(n);
    ForEachToken(n->FRightExpToken.get(), f);
    for (auto& a : n->FArgumentExpTokens) ForEachToken(a.get(), f);
  }
}

}  // namespace

// A null tree gives an empty buffer, which UnpackExpressionTokens turns back into null.
std::vector<uint8_t> PackExpressionTokens(const TTARNEXExprToken* token) {
  TWriter w;
  if (token) w.Token(token);
  return std::move(w.Out);
}

TTARNEXExprTokenPtr UnpackExpressionTokens(const uint8_t* buffer, size_t size) {
  if (size == 0) return nullptr;
  if (!buffer) Damaged("no buffer");
  TReader r(buffer, size);
  TTARNEXExprTokenPtr root = r.Token(1);
  // The root must use the whole buffer: any bytes left over are damage.
  if (r.Remaining() != 0) Damaged("trailing bytes");
  return root;
}

void TranslateExpressionTokens(TTARNEXExprToken* token) {
  ForEachToken(token, [](TTARNEXExprToken* t) { t->FTokenType = TranslateType(t->FTokenType); });
}

void UntranslateExpressionTokens(TTARNEXExprToken* token) {
  ForEachToken(token, [](TTARNEXExprToken* t) { t->FTokenType = UntranslateType(t->FTokenType); });
}

}  // namespace tarnex
