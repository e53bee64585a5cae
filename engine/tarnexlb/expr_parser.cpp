// The grammar levels of TTARNEXExprParser: OR, AND, NOT, comparisons and
// predicates, additive, multiplicative, signs and primaries.
#include "engine/tarnexlb/expr_parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_errors.h"

namespace tarnex {

namespace {

// Nested parentheses and function calls; beyond this the parser's own
// recursion could exhaust the stack.
constexpr int MAX_PARSE_NESTING = 256;

// Makes a copy, because the trimmed view points into s, which is destroyed on return.
std::string TrimmedName(std::string s) {
  std::string_view t = TrimBlanks(s);
  return std::string(t);
}

// Table qualifier without directory path and data-file extension.
std::string AliasOf(std::string name) {
  // Both slash kinds count as separators. The extension is removed only when the name is longer
  // than it, with the case ignored. For example, "dir\orders" followed by the extension becomes
  // "orders".
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string_view ext = DEFAULT_DATA_EXTENSION;
  if (name.size() > ext.size() && SameAsciiText(std::string_view(name).substr(name.size() - ext.size()), ext))
    name.erase(name.size() - ext.size());
  return name;
}

}  // namespace

// Counts active recursion through ParseExpression1 and ParsePrimary, which are the points every
// parenthesis and function argument passes. The counter is lowered before GeneralError, because if
// that call leaves by exception the half-built guard's destructor never runs.
struct TExprNestingGuard {
  TTARNEXExprParser& P;
  explicit TExprNestingGuard(TTARNEXExprParser& p) : P(p) {
    if (++P.FNesting > MAX_PARSE_NESTING) {
      --P.FNesting;
      P.GeneralError("Expression is nested too deeply", P.FTokenLine, P.FTokenColumn);
    }
  }
  ~TExprNestingGuard() { --P.FNesting; }
};

// The node takes the current token's position, so it must be made before NextToken. Level 1 marks
// a leaf until CheckHeight recomputes it.
TTARNEXExprTokenPtr TTARNEXExprParser::NewNode(uint8_t type, uint8_t op, std::string literal) const {
  auto t = std::make_unique<TTARNEXExprToken>(type, op, std::move(literal));
  t->FLine = FTokenLine;
  t->FColumn = FTokenColumn;
  t->FLevel = 1;
  return t;
}

// The level is one more than the highest child level. For example, a + b is at 2 and (a + b) * c
// is at 3. It must be called after all children are attached, or the depth is understated.
void TTARNEXExprParser::CheckHeight(TTARNEXExprToken* node) {
  int32_t h = 0;
  if (node->FLeftExpToken) h = std::max(h, node->FLeftExpToken->FLevel);
  if (node->FRightExpToken) h = std::max(h, node->FRightExpToken->FLevel);
  for (const auto& a : node->FArgumentExpTokens)
    if (a) h = std::max(h, a->FLevel);
  node->FLevel = h + 1;
  if (node->FLevel > MAX_EXPR_TREE_DEPTH) GeneralError("Expression is nested too deeply", node->FLine, node->FColumn);
}

// OR groups to the left, so a OR b OR c becomes ((a OR b) OR c). Only the first operand gets the
// caller's options; later operands lose pmAllowAllFields, so '*' can only be the very first
// primary reached.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression1(TTARNEXParseModifiers options) {
  TExprNestingGuard guard(*this);
  TTARNEXExprTokenPtr left = ParseExpression2(options);
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  while (CheckTokenSymbol("OR")) {
    auto node = NewNode(etBINARY, eoOR, "OR");
    NextToken();
    node->FLeftExpToken = std::move(left);
    node->FRightExpToken = ParseExpression2(o);
    node->FDataType = TYPE_BOOL;
    node->SetDataSize(TYPE_BOOL_SIZE);
    CheckHeight(node.get());
    left = std::move(node);
  }
  return left;
}

// AND binds tighter than OR and also groups to the left.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression2(TTARNEXParseModifiers options) {
  TTARNEXExprTokenPtr left = ParseExpression3(options);
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  while (CheckTokenSymbol("AND")) {
    auto node = NewNode(etBINARY, eoAND, "AND");
    NextToken();
    node->FLeftExpToken = std::move(left);
    node->FRightExpToken = ParseExpression3(o);
    node->FDataType = TYPE_BOOL;
    node->SetDataSize(TYPE_BOOL_SIZE);
    CheckHeight(node.get());
    left = std::move(node);
  }
  return left;
}

// A single NOT applies to one whole comparison. The result is boolean.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression3(TTARNEXParseModifiers options) {
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(options);
  auto node = NewNode(etUNARY, eoNOT, "NOT");
  NextToken();
  node->FLeftExpToken = ParseExpression4(options & ~pmAllowAllFields);
  node->FDataType = TYPE_BOOL;
  node->SetDataSize(TYPE_BOOL_SIZE);
  CheckHeight(node.get());
  return node;
}

// At most one comparison is taken, and the function returns right after it, so a = b = c does not
// chain. For a two-character operator the second character is read at FPtr and stepped over, so
// '<>' and '><' give eoNE, and '<=' and '>=' give eoLE and eoGE.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression4(TTARNEXParseModifiers options) {
  TTARNEXExprTokenPtr left = ParseExpression5(options);
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  uint8_t op = eoNOTDEFINED;
  if (CheckToken('=')) {
    op = eoEQ;
  } else if (CheckToken('<')) {
    op = eoLT;
    if (Peek(FPtr) == '>') op = eoNE, ++FPtr;
    else if (Peek(FPtr) == '=') op = eoLE, ++FPtr;
  } else if (CheckToken('>')) {
    op = eoGT;
    if (Peek(FPtr) == '<') op = eoNE, ++FPtr;
    else if (Peek(FPtr) == '=') op = eoGE, ++FPtr;
  }
  if (op != eoNOTDEFINED) {
    auto node = NewNode(etBINARY, op, TokenLiteralString());
    NextToken();
    node->FLeftExpToken = std::move(left);
    node->FRightExpToken = ParseExpression5(o);
    node->FDataType = TYPE_BOOL;
    node->SetDataSize(TYPE_BOOL_SIZE);
    CheckHeight(node.get());
    return node;
  }
  // A predicate word after the operand hands the already-parsed left side to ParsePredicate.
  if (CheckTokenSymbol("NOT") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("IN") ||
      CheckTokenSymbol("IS"))
    return ParsePredicate(std::move(left), options);
  return left;
}

TTARNEXExprTokenPtr TTARNEXExprParser::ParsePredicate(TTARNEXExprTokenPtr value, TTARNEXParseModifiers options) {
  // Predicates need pmAllowExtPredicates. The line and column are those of the first predicate
  // word, and finish stamps them on the result node.
  if (!(options & pmAllowExtPredicates)) InvalidExpressionError();
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  const int32_t line = FTokenLine, column = FTokenColumn;
  bool negate = false;
  if (CheckTokenSymbol("NOT")) {
    NextToken();
    negate = true;
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
      ExpectedExpressionError("expression");
  }
  auto finish = [&](TTARNEXExprTokenPtr node) {
    node->FLine = line;
    node->FColumn = column;
    node->FDataType = TYPE_BOOL;
    node->SetDataSize(TYPE_BOOL_SIZE);
    CheckHeight(node.get());
    return node;
  };
  // IS NULL is built as an equality with a NULL constant, and IS NOT NULL as an inequality. The
  // left operand is the tested value.
  if (CheckTokenSymbol("IS")) {
    NextToken();
    bool isNot = false;
    if (CheckTokenSymbol("NOT")) {
      NextToken();
      isNot = true;
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL");
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT");
    }
    auto nullConst = NewNode(etCONST, eoCONST, TokenLiteralString());
    NextToken();
    auto node = NewNode(etBINARY, isNot ? eoNE : eoEQ, isNot ? "IS NOT NULL" : "IS NULL");
    node->FLeftExpToken = std::move(value);
    node->FRightExpToken = std::move(nullConst);
    return finish(std::move(node));
  }
  // The arguments are [value, low, high]. The bounds are read at the additive level, so the AND
  // between them is consumed here and not taken as a logical AND.
  if (CheckTokenSymbol("BETWEEN")) {
    NextToken();
    auto node = NewNode(etEXTBINARY, negate ? eoNOTBETWEEN : eoBETWEEN, negate ? "NOT BETWEEN" : "BETWEEN");
    node->FArgumentExpTokens.push_back(std::move(value));
    node->FArgumentExpTokens.push_back(ParseExpression5(o));
    if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND");
    NextToken();
    node->FArgumentExpTokens.push_back(ParseExpression5(o));
    return finish(std::move(node));
  }
  // The arguments are [value, pattern] plus an optional escape primary.
  if (CheckTokenSymbol("LIKE")) {
    NextToken();
    auto node = NewNode(etEXTBINARY, negate ? eoNOTLIKE : eoLIKE, negate ? "NOT LIKE" : "LIKE");
    node->FArgumentExpTokens.push_back(std::move(value));
    node->FArgumentExpTokens.push_back(ParseExpression5(o));
    if (CheckTokenSymbol("ESCAPE")) {
      NextToken();
      node->FArgumentExpTokens.push_back(ParsePrimary(o));
    }
    return finish(std::move(node));
  }
  // IN
  NextToken();
  ErrorIfNotSkipToken('(');
  // A sub-select needs pmAllowSubSelects and an owner that returns a parsed object. A placeholder
  // field node then carries the sub-select's text as its literal and the object as its source.
  if (CheckTokenSymbol("SELECT")) {
    if (!(options & pmAllowSubSelects)) InvalidExpressionError();
    auto placeholder = NewNode(etFIELD, eoFIELD, std::string());
    std::string text;
    TTARNEXExprObject* subQuery = FOwner ? FOwner->ParseSubSelect(*this, text) : nullptr;
    if (!subQuery) InvalidExpressionError();
    placeholder->FTokenLiteral = text;
    placeholder->FSourceObject = subQuery;
    ErrorIfNotSkipToken(')');
    auto node = NewNode(etEXTBINARY, negate ? eoNOTSUBIN : eoSUBIN, negate ? "NOT IN" : "IN");
    node->FArgumentExpTokens.push_back(std::move(value));
    node->FArgumentExpTokens.push_back(std::move(placeholder));
    return finish(std::move(node));
  }
  // The arguments are [value, item1, item2, ...], with at least one item required.
  auto node = NewNode(etEXTBINARY, negate ? eoNOTIN : eoIN, negate ? "NOT IN" : "IN");
  node->FArgumentExpTokens.push_back(std::move(value));
  for (;;) {
    node->FArgumentExpTokens.push_back(ParseExpression5(o));
    if (SkipToken(',')) continue;
    ErrorIfNotSkipToken(')');
    break;
  }
  return finish(std::move(node));
}

// Additive operators group to the left. '||' is stored as eoADD only when two '|' characters are
// adjacent; a lone '|' ends the loop. No result type is set at this level.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression5(TTARNEXParseModifiers options) {
  TTARNEXExprTokenPtr left = ParseExpression6(options);
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  for (;;) {
    uint8_t op;
    if (CheckToken('+')) op = eoADD;
    else if (CheckToken('-')) op = eoSUB;
    else if (CheckToken('|') && Peek(FPtr) == '|') op = eoADD, ++FPtr;
    else break;
    auto node = NewNode(etBINARY, op, TokenLiteralString());
    NextToken();
    node->FLeftExpToken = std::move(left);
    node->FRightExpToken = ParseExpression6(o);
    CheckHeight(node.get());
    left = std::move(node);
  }
  return left;
}

// '*', '/' and the MOD keyword group to the left. MOD is an infix operator only here, after an
// operand; as a name at the start of a primary it is the MOD function.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression6(TTARNEXParseModifiers options) {
  TTARNEXExprTokenPtr left = ParseExpression7(options);
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  for (;;) {
    uint8_t op;
    if (CheckToken('*')) op = eoMUL;
    else if (CheckToken('/')) op = eoDIV;
    else if (CheckTokenSymbol("MOD")) op = eoMOD;
    else break;
    auto node = NewNode(etBINARY, op, TokenLiteralString());
    NextToken();
    node->FLeftExpToken = std::move(left);
    node->FRightExpToken = ParseExpression7(o);
    CheckHeight(node.get());
    left = std::move(node);
  }
  return left;
}

// Only one sign is allowed, and it applies to a primary, so -a * b is (-a) * b. The literal is the
// sign followed by the operand's literal, so - and 5 give "-5".
TTARNEXExprTokenPtr TTARNEXExprParser::ParseExpression7(TTARNEXParseModifiers options) {
  if (!CheckToken('+') && !CheckToken('-')) return ParsePrimary(options);
  bool minus = CheckToken('-');
  auto node = NewNode(etUNARY, minus ? eoMINUS : eoPLUS, std::string());
  NextToken();
  node->FLeftExpToken = ParsePrimary(options & ~pmAllowAllFields);
  node->FTokenLiteral = (minus ? "-" : "+") + node->FLeftExpToken->FTokenLiteral;
  CheckHeight(node.get());
  return node;
}

TTARNEXExprTokenPtr TTARNEXExprParser::ParsePrimary(TTARNEXParseModifiers options) {
  TExprNestingGuard guard(*this);
  switch (FToken) {
    case TOKEN_SYMBOL: return ParseIdentifier(options);
    case TOKEN_BRACKETSYMBOL:
    // Bracketed and double-quoted names are always columns, never functions or keywords.
    case TOKEN_DOUBLESTRING: return ParseColumn(options);
    case TOKEN_SINGLESTRING: {
      auto node = NewNode(etCONST, eoCONST, TokenLiteralString());
      std::string text = TokenAsString();
      node->FDataType = TYPE_ZSTRING;
      // The data size counts the terminator, so an empty literal still gets a size of 1.
      node->SetDataSize(static_cast<int32_t>(text.size() + 1));
      if (text.empty()) {
        // The empty string literal is a NULL constant: Name = '' means Name IS NULL.
        node->SetNull();
      } else {
        std::memcpy(node->Data(), text.data(), text.size());
        node->Data()[text.size()] = 0;
        node->FIsNull = false;
      }
      NextToken();
      return node;
    }
    case TOKEN_CHAR: {
      // The first character of the literal is skipped, and the rest is read as a decimal code of
      // at most three digits. For example, 233 gives the bytes 0xC0|3 = 0xC3 and 0x80|41 = 0xA9.
      std::string digits = TokenLiteralString().substr(1);
      int64_t code = -1;
      if (digits.size() <= 3) code = std::stoll(digits);
      if (code < 0 || code > 255) ExpectedExpressionError("character constant");
      auto node = NewNode(etCONST, eoCONST, TokenLiteralString());
      // Codes above 127 are Latin-1 characters, stored as UTF-8.
      std::string text;
      if (code < 128) {
        text.assign(1, static_cast<char>(code));
      } else {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
      node->FDataType = TYPE_ZSTRING;
      node->SetDataSize(static_cast<int32_t>(text.size() + 1));
      std::memcpy(node->Data(), text.data(), text.size());
      node->Data()[text.size()] = 0;
      node->FIsNull = false;
      NextToken();
      return node;
    }
    case TOKEN_INTEGER:
    case TOKEN_FLOAT: {
      std::string text = TokenLiteralString();
      auto node = NewNode(etCONST, eoCONST, text);
      int64_t i;
      double f;
      // An integer that fits in int32 is stored as TYPE_INT32, so 3000000000 becomes TYPE_INT64.
      // Integer text too large for int64 falls through to the float parse, and infinite results
      // are rejected.
      if (FToken == TOKEN_INTEGER && TryAnsiStrToInt64(text, i)) {
        if (i >= INT32_MIN && i <= INT32_MAX) {
          node->FDataType = TYPE_INT32;
          node->SetDataSize(TYPE_INT32_SIZE);
          node->Put<int32_t>(static_cast<int32_t>(i));
        } else {
          node->FDataType = TYPE_INT64;
          node->SetDataSize(TYPE_INT64_SIZE);
          node->Put<int64_t>(i);
        }
      } else if (TryAnsiStrToFloat(text, f) && std::isfinite(f)) {
        node->FDataType = TYPE_FLOAT;
        node->SetDataSize(TYPE_FLOAT_SIZE);
        node->Put<double>(f);
      } else {
        ExpectedExpressionError("numeric expression");
      }
      node->FIsNull = false;
      NextToken();
      return node;
    }
    default: break;
  }
  // Parentheses add no node of their own. pmAllowAllFields is dropped inside them, so (*) is
  // rejected.
  if (CheckToken('(')) {
    NextToken();
    TTARNEXExprTokenPtr inner = ParseExpression1(options & ~pmAllowAllFields);
    ErrorIfNotSkipToken(')');
    return inner;
  }
  if (CheckToken('*') && (options & pmAllowAllFields)) {
    auto node = NewNode(etFIELD, eoFIELD, "*");
    node->FFieldName = "*";
    NextToken();
    return node;
  }
  // A parameter is a NULL constant flagged as a parameter. When there is an owner, it is
  // registered there in the order the parameters are met.
  if (CheckToken('?')) {
    if (!(options & pmAllowParameters)) InvalidExpressionError();
    auto node = NewNode(etCONST, eoCONST, "?");
    node->FIsParameter = true;
    node->SetNull();
    NextToken();
    if (FOwner) FOwner->AddParameter(node.get());
    return node;
  }
  ExpectedExpressionError("expression");
}

TTARNEXExprTokenPtr TTARNEXExprParser::ParseColumn(TTARNEXParseModifiers options) {
  // Marks where the first name starts, so a qualified name's literal can be cut from the source.
  MarkSaveToken();
  auto node = NewNode(etFIELD, eoFIELD, TokenLiteralString());
  std::string name = TrimmedName(TokenAsString());
  NextToken();
  // Only one qualifier is allowed. For example, orders.total gives the alias "orders", the field
  // "total" and the literal "orders.total".
  if (CheckToken('.')) {
    if (!(options & pmAllowTableQualifier)) InvalidExpressionError();
    NextToken();
    std::string second;
    if (TokenIsSymbol()) {
      second = TrimmedName(TokenAsString());
    } else if (CheckToken('*') && (options & pmAllowAllFields)) {
      second = "*";
    } else {
      InvalidExpressionError();
    }
    NextToken();
    node->FSourceAlias = AliasOf(name);
    // The literal is the source text from the saved start position through the second name.
    node->FTokenLiteral = FExpression.substr(FSaveTokenPtr, FLastPtr - FSaveTokenPtr);
    name = second;
  }
  node->FFieldName = name;
  return node;
}

}  // namespace tarnex
