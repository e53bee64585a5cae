// The hand-written recursive-descent parser of the expression language,
// shared by cursor filters and by every expression inside SQL statements.
// The SQL parser drives the same object through the token tests below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/tarnexcn/error_codes.h"
#include "engine/tarnexlb/expr_token.h"

namespace tarnex {

struct TTARNEXFunctionDefinition;
class TTARNEXExprParser;

// Parse options (bit numbers are part of the interface).
enum : uint32_t {
  pmAllowAggregates = 1u << 0,
  pmAllowAllFields = 1u << 1,
  pmAllowExtPredicates = 1u << 2,
  pmAllowParameters = 1u << 3,
  pmAllowSubSelects = 1u << 4,
  pmAllowTableQualifier = 1u << 5,
};
using TTARNEXParseModifiers = uint32_t;

// Token kinds of the lexer; any other value is the character itself.
constexpr uint8_t TOKEN_END = 0;
constexpr uint8_t TOKEN_SYMBOL = 1;
constexpr uint8_t TOKEN_BRACKETSYMBOL = 2;
constexpr uint8_t TOKEN_SINGLESTRING = 3;
constexpr uint8_t TOKEN_DOUBLESTRING = 4;
constexpr uint8_t TOKEN_CHAR = 5;
constexpr uint8_t TOKEN_INTEGER = 6;
constexpr uint8_t TOKEN_FLOAT = 7;

// What the parser asks of its owner (a cursor for filters, a statement for
// SQL). Every method has a harmless default.
class TTARNEXExprParserOwner {
 public:
  virtual ~TTARNEXExprParserOwner() = default;
  // A registered custom function of that name (case-insensitive), or nullptr.
  virtual const TTARNEXFunctionDefinition* FindCustomFunction(std::string_view /*name*/) { return nullptr; }
  // A "?" parameter token, in order of appearance (the token lives in the tree).
  virtual void AddParameter(TTARNEXExprToken* /*parameter*/) {}
  // Parses "SELECT ..." at the parser's current token as a sub-query of the
  // parser's object context, stopping before the closing ")". Returns the
  // sub-query (owned by the statement; a TTARNEXExprSubQuery at evaluation)
  // and its statement text, or nullptr when sub-selects are not supported.
  virtual TTARNEXExprObject* ParseSubSelect(TTARNEXExprParser& /*parser*/, std::string& /*statementText*/) {
    return nullptr;
  }
};

class TTARNEXExprParser {
 public:
  TTARNEXExprParserOwner* FOwner = nullptr;
  uint16_t FErrorCode = TARNEX_INVALIDFILTER;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext = "filter expression";
  TTARNEXExprObject* FObjectContext = nullptr;
  int32_t FSize = 0;
  std::string FExpression;
  size_t FPtr = 0;
  size_t FTokenPtr = 0;
  size_t FSaveTokenPtr = 0;
  uint8_t FToken = TOKEN_END;
  size_t FStringPtr = 0;
  size_t FStatementPtr = 0;
  size_t FExpressionPtr = 0;
  size_t FLastPtr = 0;
  int32_t FCurLine = 1;
  size_t FLinePtr = 0;
  uint32_t FCurSaveTokenLine = 1;
  size_t FSaveLinePtr = 0;
  int32_t FColumnOffset = 1;

  // Copies the text and resets all positions (first line and column of the
  // text in its caller's source).
  void SetExpression(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
  // Reads the next token.
  void NextToken();

  // One expression from the current token (level 1: OR). The caller checks
  // what follows.
  TTARNEXExprTokenPtr ParseExpression1(TTARNEXParseModifiers options);
  // A primary; used by the SQL parser for names after AS, ORDER BY terms...
  TTARNEXExprTokenPtr ParsePrimary(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseExpression5(TTARNEXParseModifiers options);
  // Reads a data type (CAST, column definitions) into token: FDataType,
  // FSubType, and the length or precision as argument 1 and the scale as
  // argument 2. False only when ignoreMissing and no type word stands here.
  bool ParseDataTypeExpression(TTARNEXExprToken* token, TTARNEXParseModifiers options, bool ignoreMissing);

  // Token tests.
  bool AtEnd() const { return FToken == TOKEN_END; }
  bool CheckToken(char c) const { return FToken == static_cast<uint8_t>(c) && FToken > TOKEN_FLOAT; }
  bool CheckTokenSymbol(std::string_view word) const;
  bool CheckTokenString(std::string_view word) const;
  bool TokenIsSymbol() const {
    return FToken == TOKEN_SYMBOL || FToken == TOKEN_BRACKETSYMBOL || FToken == TOKEN_DOUBLESTRING;
  }
  bool TokenIsString() const { return FToken == TOKEN_SINGLESTRING; }
  bool SkipToken(char c);
  void ErrorIfNotToken(char c);
  void ErrorIfNotSkipToken(char c);
  void ErrorIfNotSymbol();
  // Text of the current token; quoted tokens lose their quotes and doubled
  // quotes become single ones.
  std::string TokenAsString() const;
  std::string TokenLiteralString() const;
  std::string SaveTokenLiteralString() const;
  void MarkStatement() { FStatementPtr = FTokenPtr; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  void MarkSaveToken();
  std::string StatementAsString() const;
  std::string ExpressionAsString() const;
  int32_t TokenLine() const { return FTokenLine; }
  int32_t TokenColumn() const { return FTokenColumn; }

  // Errors; all raise ETARNEXExprError with FErrorCode and the names.
  [[noreturn]] void ExpectedTokenError(char c);
  [[noreturn]] void ExpectedExpressionError(std::string_view words, bool useMarked = false);
  [[noreturn]] void InvalidExpressionError(bool useMarked = false);
  [[noreturn]] void GeneralError(const std::string& message, int32_t line, int32_t column);

 private:
  int32_t FTokenLine = 1;
  int32_t FTokenColumn = 1;
  int32_t FSaveTokenColumn = 1;
  int FNesting = 0;

  char Peek(size_t at) const { return at < FExpression.size() ? FExpression[at] : '\0'; }
  void NewLine(size_t lineStart);
  int32_t ColumnAt(size_t pos, size_t linePtr, int32_t origin) const;
  void ScanQuoted(char close, uint8_t kind);

  TTARNEXExprTokenPtr ParseExpression2(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseExpression3(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseExpression4(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseExpression6(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseExpression7(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParsePredicate(TTARNEXExprTokenPtr value, TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseIdentifier(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseColumn(TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseFunction(int entry, TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr ParseCustomFunction(const TTARNEXFunctionDefinition* definition, TTARNEXParseModifiers options);
  TTARNEXExprTokenPtr NewNode(uint8_t type, uint8_t op, std::string literal) const;
  // Finishes a node built from children: records the subtree height and
  // refuses trees deeper than MAX_EXPR_TREE_DEPTH.
  void CheckHeight(TTARNEXExprToken* node);
  void ExpectSeparator(std::string_view keyword, std::string_view words);
  [[noreturn]] void RaiseAt(const std::string& message, int32_t line, int32_t column);

  friend struct TExprNestingGuard;
};

}  // namespace tarnex
