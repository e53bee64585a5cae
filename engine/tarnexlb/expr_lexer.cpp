// The scanning half of TTARNEXExprParser: tokens, comments, line and column
// tracking, token tests and the error messages.
#include <cstring>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/expr_parser.h"

namespace tarnex {

namespace {

// Only the ASCII letters A to Z and a to z count here; bytes of 128 and above are handled by
// StartsSymbol.
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes 128 to 254 may start a symbol just as letters and '_' do; byte 255 may not.
bool StartsSymbol(unsigned char c) { return IsLetter(c) || c == '_' || (c >= 128 && c <= 254); }
bool ContinuesSymbol(unsigned char c) {
  // After the first character a symbol may also hold digits and the marks !, $ and @, so A1$ scans
  // as one symbol.
  return StartsSymbol(c) || IsDigit(c) || c == '!' || c == '$' || c == '@';
}

}  // namespace

// Every scan position goes back to 0 and the line and column origin becomes firstLine and
// firstColumn, so reported positions count from the caller's origin. FSize counts the terminator:
// for "a+b" it is 4.
void TTARNEXExprParser::SetExpression(std::string_view text, int32_t firstLine, int32_t firstColumn) {
  // The text is read as a zero-terminated string: an embedded zero ends it.
  size_t nul = text.find('\0');
  FExpression.assign(text.substr(0, nul));
  FSize = static_cast<int32_t>(FExpression.size() + 1);
  FPtr = FTokenPtr = FSaveTokenPtr = FStringPtr = FStatementPtr = FExpressionPtr = FLastPtr = 0;
  FToken = TOKEN_END;
  FCurLine = firstLine;
  FLinePtr = 0;
  FCurSaveTokenLine = static_cast<uint32_t>(firstLine);
  FSaveLinePtr = 0;
  FColumnOffset = firstColumn;
  FTokenLine = firstLine;
  FTokenColumn = firstColumn;
  FSaveTokenColumn = firstColumn;
  FNesting = 0;
}

// The column origin becomes 1 at each line break. Only the first line keeps the column given to
// SetExpression.
void TTARNEXExprParser::NewLine(size_t lineStart) {
  ++FCurLine;
  FLinePtr = lineStart;
  FColumnOffset = 1;
}

// The column is the offset from the line start plus the origin. With linePtr 10, origin 1 and pos
// 13 the column is 4.
int32_t TTARNEXExprParser::ColumnAt(size_t pos, size_t linePtr, int32_t origin) const {
  return static_cast<int32_t>(pos - linePtr) + origin;
}

// A doubled closing quote inside the text stands for one and does not end the token. Inside
// brackets the first ] always ends it. Reaching the end of the text or a line break raises
// "Missing", so no quoted token spans lines. FPtr ends just past the close.
void TTARNEXExprParser::ScanQuoted(char close, uint8_t kind) {
  ++FPtr;  // opening quote or bracket
  for (;;) {
    char c = Peek(FPtr);
    if (FPtr >= FExpression.size() || c == '\n' || c == '\r')
      RaiseAt("Missing " + std::string(1, close) + " in " + FErrorContext, FCurLine,
              ColumnAt(FPtr, FLinePtr, FColumnOffset));
    if (c == close) {
      if (close != ']' && Peek(FPtr + 1) == close) {
        FPtr += 2;
        continue;
      }
      ++FPtr;
      break;
    }
    ++FPtr;
  }
  FStringPtr = FPtr;
  FToken = kind;
}

void TTARNEXExprParser::NextToken() {
  FLastPtr = FPtr;
  for (;;) {
    if (FPtr >= FExpression.size()) break;
    unsigned char c = static_cast<unsigned char>(FExpression[FPtr]);
    if (c == '\n') {
      ++FPtr;
      NewLine(FPtr);
    } else if (c == '\r') {
      ++FPtr;
      if (Peek(FPtr) == '\n') ++FPtr;
      NewLine(FPtr);
    } else if (c <= 32) {
      ++FPtr;
    } else if (c == '-' && Peek(FPtr + 1) == '-') {
      while (FPtr < FExpression.size() && FExpression[FPtr] != '\n' && FExpression[FPtr] != '\r') ++FPtr;
    } else if (c == '/' && Peek(FPtr + 1) == '*') {
      FPtr += 2;
      for (;;) {
        if (FPtr >= FExpression.size())
          RaiseAt("Missing / in " + FErrorContext, FCurLine, ColumnAt(FPtr, FLinePtr, FColumnOffset));
        char d = FExpression[FPtr];
        if (d == '*' && Peek(FPtr + 1) == '/') {
          FPtr += 2;
          break;
        }
        ++FPtr;
        if (d == '\n') {
          NewLine(FPtr);
        } else if (d == '\r') {
          if (Peek(FPtr) == '\n') ++FPtr;
          NewLine(FPtr);
        }
      }
    } else {
      break;
    }
  }
  // Position, line and column are taken after the skipping, so errors point at the token and not
  // at the blanks or comments before it.
  FTokenPtr = FPtr;
  FTokenLine = FCurLine;
  FTokenColumn = ColumnAt(FPtr, FLinePtr, FColumnOffset);
  if (FPtr >= FExpression.size()) {
    FToken = TOKEN_END;
    return;
  }
  unsigned char c = static_cast<unsigned char>(FExpression[FPtr]);
  if (StartsSymbol(c)) {
    while (FPtr < FExpression.size() && ContinuesSymbol(static_cast<unsigned char>(FExpression[FPtr]))) ++FPtr;
    FToken = TOKEN_SYMBOL;
  } else if (c == '[') {
    ScanQuoted(']', TOKEN_BRACKETSYMBOL);
  } else if (c == '\'') {
    ScanQuoted('\'', TOKEN_SINGLESTRING);
  } else if (c == '"') {
    ScanQuoted('"', TOKEN_DOUBLESTRING);
  } else if (c == '#' && IsDigit(static_cast<unsigned char>(Peek(FPtr + 1)))) {
    ++FPtr;
    while (IsDigit(static_cast<unsigned char>(Peek(FPtr)))) ++FPtr;
    FToken = TOKEN_CHAR;
  } else if (IsDigit(c) || (c == '.' && IsDigit(static_cast<unsigned char>(Peek(FPtr + 1))))) {
    bool isFloat = false;
    while (IsDigit(static_cast<unsigned char>(Peek(FPtr)))) ++FPtr;
    if (Peek(FPtr) == '.') {
      isFloat = true;
      ++FPtr;
      while (IsDigit(static_cast<unsigned char>(Peek(FPtr)))) ++FPtr;
    }
    char e = Peek(FPtr);
    if (e == 'e' || e == 'E') {
      char n1 = Peek(FPtr + 1);
      if (IsDigit(static_cast<unsigned char>(n1)) ||
          ((n1 == '+' || n1 == '-') && IsDigit(static_cast<unsigned char>(Peek(FPtr + 2))))) {
        isFloat = true;
        FPtr += 2;
        while (IsDigit(static_cast<unsigned char>(Peek(FPtr)))) ++FPtr;
      }
    }
    FToken = isFloat ? TOKEN_FLOAT : TOKEN_INTEGER;
  } else {
    // Any other byte becomes a one-character token whose type is the byte itself, so '+' and '('
    // are tokens typed by their own character.
    ++FPtr;
    FToken = c;
  }
}

bool TTARNEXExprParser::CheckTokenSymbol(std::string_view word) const {
  // Only plain symbols qualify, not bracketed ones. The token's raw text is compared with word
  // through SameAsciiText.
  return FToken == TOKEN_SYMBOL && SameAsciiText(std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr), word);
}

bool TTARNEXExprParser::CheckTokenString(std::string_view word) const {
  // Only single-quoted strings qualify, and the unquoted text is compared, so 'it''s' matches
  // it's.
  return FToken == TOKEN_SINGLESTRING && SameAsciiText(TokenAsString(), word);
}

// The scanner advances only on a match, so a caller can test for optional punctuation.
bool TTARNEXExprParser::SkipToken(char c) {
  if (!CheckToken(c)) return false;
  NextToken();
  return true;
}

void TTARNEXExprParser::ErrorIfNotToken(char c) {
  if (!CheckToken(c)) ExpectedTokenError(c);
}

void TTARNEXExprParser::ErrorIfNotSkipToken(char c) {
  if (!SkipToken(c)) ExpectedTokenError(c);
}

void TTARNEXExprParser::ErrorIfNotSymbol() {
  if (!TokenIsSymbol()) ExpectedExpressionError("identifier");
}

std::string TTARNEXExprParser::TokenLiteralString() const {
  return FExpression.substr(FTokenPtr, FPtr - FTokenPtr);
}

// Brackets and quotes are stripped, and a doubled quote in a string collapses to one: 'it''s'
// gives it's. Bracket symbols are not unescaped, and any other token comes back as its raw text.
std::string TTARNEXExprParser::TokenAsString() const {
  std::string raw = TokenLiteralString();
  if (FToken == TOKEN_BRACKETSYMBOL) return raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string();
  if (FToken == TOKEN_SINGLESTRING || FToken == TOKEN_DOUBLESTRING) {
    char q = raw[0];
    std::string s;
    // The loop stops before the closing quote. After copying a quote it steps over the quote's
    // twin.
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
      s += raw[i];
      if (raw[i] == q) ++i;  // a doubled quote stands for one
    }
    return s;
  }
  return raw;
}

std::string TTARNEXExprParser::SaveTokenLiteralString() const {
  // The span runs from the marked token to the scan point and may cover several tokens. It is
  // empty when FPtr is not past the mark.
  return FExpression.substr(FSaveTokenPtr, FPtr > FSaveTokenPtr ? FPtr - FSaveTokenPtr : 0);
}

// Saves the current token's start, line and column, so a later error raised with useMarked can
// point back at the start of a construct.
void TTARNEXExprParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = static_cast<uint32_t>(FTokenLine);
  FSaveLinePtr = FLinePtr;
  FSaveTokenColumn = FTokenColumn;
}

std::string TTARNEXExprParser::StatementAsString() const {
  // The span ends where the previous token ended, so the lookahead token and the blanks before it
  // are left out.
  return FExpression.substr(FStatementPtr, FLastPtr > FStatementPtr ? FLastPtr - FStatementPtr : 0);
}

std::string TTARNEXExprParser::ExpressionAsString() const {
  // The same span taken from FExpressionPtr, with every CR and LF removed, so an expression over
  // several lines reads as one line. Other blanks are kept.
  std::string s = FExpression.substr(FExpressionPtr, FLastPtr > FExpressionPtr ? FLastPtr - FExpressionPtr : 0);
  std::string r;
  for (char c : s)
    if (c != '\r' && c != '\n') r += c;
  return r;
}

void TTARNEXExprParser::RaiseAt(const std::string& message, int32_t line, int32_t column) {
  // Every error carries FErrorCode and the database and table names.
  throw ETARNEXExprError(FErrorCode, message, line, column, FErrorDBName, FErrorTableName);
}

void TTARNEXExprParser::GeneralError(const std::string& message, int32_t line, int32_t column) {
  RaiseAt(message + " in " + FErrorContext, line, column);
}

void TTARNEXExprParser::ExpectedTokenError(char c) {
  // At the end of the text the message says "Missing". Otherwise it quotes the token found.
  if (AtEnd()) RaiseAt("Missing " + std::string(1, c) + " in " + FErrorContext, FTokenLine, FTokenColumn);
  RaiseAt("Expected " + std::string(1, c) + " but instead found " + TokenLiteralString() + " in " + FErrorContext,
          FTokenLine, FTokenColumn);
}

// With useMarked the error is placed at the marked token and quotes everything from it to the scan
// point. "Missing" is used only at the end of the text and without useMarked.
void TTARNEXExprParser::ExpectedExpressionError(std::string_view words, bool useMarked) {
  int32_t line = useMarked ? static_cast<int32_t>(FCurSaveTokenLine) : FTokenLine;
  int32_t column = useMarked ? FSaveTokenColumn : FTokenColumn;
  if (AtEnd() && !useMarked) RaiseAt("Missing " + std::string(words) + " in " + FErrorContext, line, column);
  std::string text = useMarked ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseAt("Expected " + std::string(words) + " but instead found " + text + " in " + FErrorContext, line, column);
}

void TTARNEXExprParser::InvalidExpressionError(bool useMarked) {
  int32_t line = useMarked ? static_cast<int32_t>(FCurSaveTokenLine) : FTokenLine;
  int32_t column = useMarked ? FSaveTokenColumn : FTokenColumn;
  std::string text = useMarked ? SaveTokenLiteralString() : TokenLiteralString();
  RaiseAt("Invalid expression " + text + " found " + " in " + FErrorContext, line, column);
}

}  // namespace tarnex
