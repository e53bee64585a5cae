// The function half of TTARNEXExprParser: identifiers, the syntax of every
// built-in function, custom function calls and data type words.
#include <cstring>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/expr_parser.h"

namespace tarnex {

namespace {

enum class TFnSyntax : uint8_t {
  Aggregate, List, One, ForCount, Concat, Substring, Replace, InString, Cast, Trim, TrimShort, Extract,
  Round, Pair, Power, Pi, Rand, If, IfNull, NullIf, Case, Coalesce, TextSearch, TableName, NoArgs,
};

struct TFnEntry {
  const char* Name;
  uint8_t Op;
  TFnSyntax Syntax;
};

// In the order the names are tried.
constexpr TFnEntry kFunctions[] = {
    {"SUM", eoSUM, TFnSyntax::Aggregate},
    {"RUNSUM", eoRUNSUM, TFnSyntax::Aggregate},
    {"AVG", eoAVG, TFnSyntax::Aggregate},
    {"STDDEV", eoSTDDEV, TFnSyntax::Aggregate},
    {"MIN", eoMIN, TFnSyntax::Aggregate},
    {"MAX", eoMAX, TFnSyntax::Aggregate},
    {"COUNT", eoCOUNT, TFnSyntax::Aggregate},
    {"LIST", eoLIST, TFnSyntax::List},
    {"LOWER", eoLOWER, TFnSyntax::One},
    {"LCASE", eoLOWER, TFnSyntax::One},
    {"UPPER", eoUPPER, TFnSyntax::One},
    {"UCASE", eoUPPER, TFnSyntax::One},
    {"LEFT", eoLEFT, TFnSyntax::ForCount},
    {"RIGHT", eoRIGHT, TFnSyntax::ForCount},
    {"REPEAT", eoREPEAT, TFnSyntax::ForCount},
    {"CONCAT", eoCONCAT, TFnSyntax::Concat},
    {"LENGTH", eoLENGTH, TFnSyntax::One},
    {"SUBSTRING", eoSUBSTRING, TFnSyntax::Substring},
    {"REPLACE", eoREPLACE, TFnSyntax::Replace},
    {"POS", eoPOS, TFnSyntax::InString},
    {"POSITION", eoPOS, TFnSyntax::InString},
    {"OCCURS", eoOCCURS, TFnSyntax::InString},
    {"CAST", eoCAST, TFnSyntax::Cast},
    {"TRIM", eoTRIMBOTH, TFnSyntax::Trim},
    {"ALLTRIM", eoTRIMBOTH, TFnSyntax::TrimShort},
    {"LTRIM", eoTRIMLEADING, TFnSyntax::TrimShort},
    {"RTRIM", eoTRIMTRAILING, TFnSyntax::TrimShort},
    {"EXTRACT", eoEXTRACTYEAR, TFnSyntax::Extract},
    {"YEARSFROMMSECS", eoMSECSYEARS, TFnSyntax::One},
    {"DAYSFROMMSECS", eoMSECSDAYS, TFnSyntax::One},
    {"HOURSFROMMSECS", eoMSECSHOURS, TFnSyntax::One},
    {"MINSFROMMSECS", eoMSECSMINS, TFnSyntax::One},
    {"SECSFROMMSECS", eoMSECSSECS, TFnSyntax::One},
    {"MSECSFROMMSECS", eoMSECSMSECS, TFnSyntax::One},
    {"ABS", eoABS, TFnSyntax::One},
    {"ROUND", eoROUND, TFnSyntax::Round},
    {"MOD", eoMOD, TFnSyntax::Pair},
    {"ACOS", eoACOS, TFnSyntax::One},
    {"ASIN", eoASIN, TFnSyntax::One},
    {"ATAN", eoATAN, TFnSyntax::One},
    {"ATAN2", eoATAN2, TFnSyntax::Pair},
    {"CEILING", eoCEILING, TFnSyntax::One},
    {"CEIL", eoCEILING, TFnSyntax::One},
    {"COS", eoCOS, TFnSyntax::One},
    {"COT", eoCOT, TFnSyntax::One},
    {"DEGREES", eoDEGREES, TFnSyntax::One},
    {"EXP", eoEXP, TFnSyntax::One},
    {"FLOOR", eoFLOOR, TFnSyntax::One},
    {"LOG", eoLOG, TFnSyntax::One},
    {"LOG10", eoLOG10, TFnSyntax::One},
    {"PI", eoPI, TFnSyntax::Pi},
    {"POWER", eoPOWER, TFnSyntax::Power},
    {"RADIANS", eoRADIANS, TFnSyntax::One},
    {"RAND", eoRAND, TFnSyntax::Rand},
    {"SIGN", eoSIGN, TFnSyntax::One},
    {"SIN", eoSIN, TFnSyntax::One},
    {"SQRT", eoSQRT, TFnSyntax::One},
    {"TAN", eoTAN, TFnSyntax::One},
    {"TRUNCATE", eoTRUNCATE, TFnSyntax::Round},
    {"TRUNC", eoTRUNCATE, TFnSyntax::Round},
    {"IF", eoIF, TFnSyntax::If},
    {"IFNULL", eoIFNULL, TFnSyntax::IfNull},
    {"NULLIF", eoNULLIF, TFnSyntax::NullIf},
    {"CASE", eoCASE, TFnSyntax::Case},
    {"COALESCE", eoCOALESCE, TFnSyntax::Coalesce},
    {"TEXTSEARCH", eoTEXTSEARCH, TFnSyntax::TextSearch},
    {"TEXTOCCURS", eoTEXTOCCURS, TFnSyntax::TextSearch},
    {"LASTAUTOINC", eoLASTAUTOINC, TFnSyntax::TableName},
    {"IDENT_CURRENT", eoIDENTCURRENT, TFnSyntax::TableName},
    {"CURRENT_DATE", eoCURDATE, TFnSyntax::NoArgs},
    {"CURRENT_TIME", eoCURTIME, TFnSyntax::NoArgs},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, TFnSyntax::NoArgs},
    {"CURRENT_GUID", eoCURGUID, TFnSyntax::NoArgs},
};

struct TExtractPart {
  const char* Name;
  uint8_t Op;
};
constexpr TExtractPart kExtractParts[] = {
    {"YEAR", eoEXTRACTYEAR}, {"MONTH", eoEXTRACTMONTH}, {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY}, {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    {"HOUR", eoEXTRACTHOUR}, {"MINUTE", eoEXTRACTMINUTE}, {"SECOND", eoEXTRACTSECOND},
    {"MSECOND", eoEXTRACTMSECOND},
};

struct TTypeWord {
  const char* Name;
  uint8_t Type;
  uint8_t SubType;
  enum Args : uint8_t { None, PrecisionScale, Length, Integer } Arguments;
};
constexpr TTypeWord kTypeWords[] = {
    {"SMALLINT", TYPE_INT16, 0, TTypeWord::None},
    {"WORD", TYPE_UINT16, 0, TTypeWord::None},
    {"INTEGER", TYPE_INT32, 0, TTypeWord::Integer},
    {"INT", TYPE_INT32, 0, TTypeWord::Integer},
    {"AUTOINC", TYPE_INT32, SUBTYPE_AUTOINC, TTypeWord::None},
    {"LARGEINT", TYPE_INT64, 0, TTypeWord::None},
    {"DECIMAL", TYPE_BCD, 0, TTypeWord::PrecisionScale},
    {"NUMERIC", TYPE_BCD, 0, TTypeWord::PrecisionScale},
    {"FLOAT", TYPE_FLOAT, 0, TTypeWord::PrecisionScale},
    {"MONEY", TYPE_FLOAT, SUBTYPE_MONEY, TTypeWord::None},
    {"CHARACTER", TYPE_ZSTRING, SUBTYPE_FIXED, TTypeWord::Length},
    {"CHAR", TYPE_ZSTRING, SUBTYPE_FIXED, TTypeWord::Length},
    {"VARCHAR", TYPE_ZSTRING, 0, TTypeWord::Length},
    {"WIDECHAR", TYPE_ZSTRING, SUBTYPE_UNICODE, TTypeWord::Length},
    {"GUID", TYPE_ZSTRING, SUBTYPE_GUID, TTypeWord::None},
    {"BYTES", TYPE_BYTES, 0, TTypeWord::Length},
    {"BINARY", TYPE_BYTES, 0, TTypeWord::Length},
    {"VARBYTES", TYPE_VARBYTES, 0, TTypeWord::Length},
    {"VARBINARY", TYPE_VARBYTES, 0, TTypeWord::Length},
    {"DATE", TYPE_DATE, 0, TTypeWord::None},
    {"TIME", TYPE_TIME, 0, TTypeWord::None},
    {"TIMESTAMP", TYPE_TIMESTAMP, 0, TTypeWord::None},
    {"BOOLEAN", TYPE_BOOL, 0, TTypeWord::None},
    {"BOOL", TYPE_BOOL, 0, TTypeWord::None},
    {"BIT", TYPE_BOOL, 0, TTypeWord::None},
    {"BLOB", TYPE_BLOB, 0, TTypeWord::None},
    {"LONGVARBINARY", TYPE_BLOB, 0, TTypeWord::None},
    {"LONGVARCHAR", TYPE_BLOB, SUBTYPE_MEMO, TTypeWord::None},
    {"MEMO", TYPE_BLOB, SUBTYPE_MEMO, TTypeWord::None},
    {"GRAPHIC", TYPE_BLOB, SUBTYPE_GRAPHIC, TTypeWord::None},
};

int FindFunction(std::string_view word) {
  for (size_t i = 0; i < std::size(kFunctions); ++i)
    if (SameAsciiText(word, kFunctions[i].Name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

// Accepts either the SQL keyword form or a plain comma, so SUBSTRING(s FROM 2 FOR 3) and
// SUBSTRING(s, 2, 3) parse alike. The words are only the text of the error raised when neither
// appears.
void TTARNEXExprParser::ExpectSeparator(std::string_view keyword, std::string_view words) {
  if (CheckTokenSymbol(keyword) || CheckToken(',')) {
    NextToken();
    return;
  }
  ExpectedExpressionError(words);
}

// Names are resolved in a fixed order: built-in function, then TRUE or FALSE, then NULL, then a
// custom function, and only then a column. A bare column whose name matches a built-in is
// therefore parsed as a call. ParsePrimary sends bracketed and double-quoted names straight to
// ParseColumn, which skips this lookup.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseIdentifier(TTARNEXParseModifiers options) {
  std::string word = TokenLiteralString();
  int entry = FindFunction(word);
  if (entry >= 0) return ParseFunction(entry, options);
  // A boolean constant carries TYPE_BOOL with its value already stored, and it is marked not null.
  if (SameAsciiText(word, "TRUE") || SameAsciiText(word, "FALSE")) {
    auto node = NewNode(etCONST, eoCONST, word);
    node->FDataType = TYPE_BOOL;
    node->SetDataSize(TYPE_BOOL_SIZE);
    node->PutBool(SameAsciiText(word, "TRUE"));
    node->FIsNull = false;
    NextToken();
    return node;
  }
  // NULL becomes a constant through SetNull alone; no data type is set here.
  if (SameAsciiText(word, "NULL")) {
    auto node = NewNode(etCONST, eoCONST, word);
    node->SetNull();
    NextToken();
    return node;
  }
  // Custom functions are looked up only when the parser has an owner. They come after the
  // built-ins, so a custom function can never take over a built-in name.
  if (FOwner) {
    if (const TTARNEXFunctionDefinition* def = FOwner->FindCustomFunction(word)) return ParseCustomFunction(def, options);
  }
  return ParseColumn(options);
}

// The result type and subtype come from the definition, not from the arguments.
TTARNEXExprTokenPtr TTARNEXExprParser::ParseCustomFunction(const TTARNEXFunctionDefinition* def,
                                                           TTARNEXParseModifiers options) {
  auto node = NewNode(etFUNC, eoCUSTOMFUNC, TokenLiteralString());
  node->FFunctionDefinition = def;
  node->FDataType = def->ResultType;
  node->FSubType = def->ResultSubType;
  // A declaration names no scale: a BCD result keeps every decimal the
  // engine can hold rather than losing its fraction.
  node->FDataDecimals = def->ResultType == TYPE_BCD ? MAX_NUM_DECIMALS : 0;
  node->SetDataSize(GetDefaultDataSize(def->ResultType, def->ResultSubType));
  NextToken();
  // Parentheses are required even when ParamCount is zero. Exactly ParamCount comma-separated
  // arguments are read, so an extra argument fails at the closing ')'.
  ErrorIfNotSkipToken('(');
  // Clearing pmAllowAllFields keeps '*' from being accepted as an argument.
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  for (int i = 0; i < def->ParamCount; ++i) {
    node->FArgumentExpTokens.push_back(ParseExpression1(o));
    if (i + 1 < def->ParamCount) ErrorIfNotSkipToken(',');
  }
  ErrorIfNotSkipToken(')');
  // Runs after all arguments are attached, so the level covers the deepest argument.
  CheckHeight(node.get());
  return node;
}

TTARNEXExprTokenPtr TTARNEXExprParser::ParseFunction(int entry, TTARNEXParseModifiers options) {
  const TFnEntry& fn = kFunctions[entry];
  // Aggregates and LIST are refused unless the caller allows aggregates. The check runs before the
  // name is consumed, so the error points at the function name.
  if (fn.Syntax == TFnSyntax::Aggregate || fn.Syntax == TFnSyntax::List) {
    if (!(options & pmAllowAggregates)) InvalidExpressionError();
  }
  // The node is made before NextToken, so it takes the line and column of the function name.
  auto node = NewNode(etFUNC, fn.Op, TokenLiteralString());
  auto& args = node->FArgumentExpTokens;
  TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  NextToken();
  // Every return path goes through this step, so each call node gets its level checked. Moving
  // node out leaves the local empty, so nothing may touch node after finish.
  auto finish = [&]() {
    CheckHeight(node.get());
    return std::move(node);
  };
  // Functions whose parentheses are optional.
  switch (fn.Syntax) {
    // PI and the CURRENT_ words accept either a bare name or an empty pair of parentheses, such as
    // PI or PI().
    case TFnSyntax::Pi:
    case TFnSyntax::NoArgs:
      if (SkipToken('(')) ErrorIfNotSkipToken(')');
      return finish();
    // RAND accepts RAND, RAND(), RAND(n) and RAND(RANGE n). In the last form the RANGE word is
    // dropped, and n is the only argument.
    case TFnSyntax::Rand:
      if (SkipToken('(')) {
        if (!CheckToken(')')) {
          if (CheckTokenSymbol("RANGE")) NextToken();
          args.push_back(ParseExpression5(o));
        }
        ErrorIfNotSkipToken(')');
      }
      return finish();
    // The simple form is rewritten into the searched form. For example, CASE x WHEN 1 THEN 'a'
    // WHEN 2 THEN 'b' END gives the conditions [x = 1, x = 2] and the results ['a', 'b', NULL].
    // The results list always holds one entry more than the conditions, because the last entry is
    // the ELSE value.
    case TFnSyntax::Case: {
      TTARNEXExprTokenPtr operand;
      if (!CheckTokenSymbol("WHEN")) operand = ParseExpression1(o);
      // At least one WHEN is required, with or without an operand.
      if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN");
      auto whenList = NewNode(etFUNC, eoCASEOPTION, "WHEN");
      auto results = NewNode(etFUNC, eoCASERESULT, "THEN");
      while (CheckTokenSymbol("WHEN")) {
        // The position is saved before NextToken, so the built '=' node reports where its WHEN
        // stands.
        auto whenLine = TokenLine(), whenColumn = TokenColumn();
        NextToken();
        TTARNEXExprTokenPtr cond = ParseExpression1(o);
        if (operand) {
          auto eq = NewNode(etBINARY, eoEQ, "=");
          eq->FLine = whenLine;
          eq->FColumn = whenColumn;
          // Each equality gets its own copy of the operand, because a node owns its children.
          eq->FLeftExpToken = CopyExpressionTokens(operand.get());
          eq->FRightExpToken = std::move(cond);
          eq->FDataType = TYPE_BOOL;
          eq->SetDataSize(TYPE_BOOL_SIZE);
          CheckHeight(eq.get());
          cond = std::move(eq);
        }
        whenList->FArgumentExpTokens.push_back(std::move(cond));
        if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN");
        NextToken();
        results->FArgumentExpTokens.push_back(ParseExpression1(o));
      }
      if (CheckTokenSymbol("ELSE")) {
        NextToken();
        results->FArgumentExpTokens.push_back(ParseExpression1(o));
      } else {
        // When there is no ELSE, a NULL constant fills the last results slot, so the results list
        // always has its final entry.
        auto nullConst = NewNode(etCONST, eoCONST, "NULL");
        nullConst->SetNull();
        results->FArgumentExpTokens.push_back(std::move(nullConst));
      }
      if (!CheckTokenSymbol("END")) ExpectedExpressionError("END");
      NextToken();
      // The two holder nodes get their levels before they are attached, so finish sees the true
      // depth.
      CheckHeight(whenList.get());
      CheckHeight(results.get());
      args.push_back(std::move(whenList));
      args.push_back(std::move(results));
      return finish();
    }
    default: break;
  }
  // Every other syntax requires parentheses.
  ErrorIfNotSkipToken('(');
  switch (fn.Syntax) {
    case TFnSyntax::Aggregate:
      // Only COUNT gets back the caller's pmAllowAllFields, which is what lets COUNT(*) parse. The
      // other aggregates reject '*'.
      if (fn.Op == eoCOUNT) o |= options & pmAllowAllFields;
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::List:
      args.push_back(ParseExpression5(o));
      // LIST takes one argument and may take a second one after a comma.
      if (SkipToken(',')) args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::One:
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::ForCount:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("FOR", "FOR or ,");
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::Concat:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("WITH", "WITH or ,");
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::Substring:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("FROM", "FROM or ,");
      args.push_back(ParseExpression5(o));
      // The third argument of SUBSTRING is optional and can be introduced by FOR or by a comma.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        args.push_back(ParseExpression5(o));
      }
      break;
    case TFnSyntax::Replace:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("WITH", "WITH or ,");
      args.push_back(ParseExpression5(o));
      ExpectSeparator("IN", "IN or ,");
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::InString:
    case TFnSyntax::TextSearch:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("IN", "IN or ,");
      // For TEXTSEARCH and TEXTOCCURS the second operand is a primary only, so a compound
      // expression there needs its own parentheses.
      args.push_back(fn.Syntax == TFnSyntax::TextSearch ? ParsePrimary(o) : ParseExpression5(o));
      break;
    case TFnSyntax::Cast:
      // The CAST operand is read at the full OR level. The target type is then written onto the
      // CAST node itself, with ignoreMissing false, so a missing type word raises an error.
      args.push_back(ParseExpression1(o));
      ExpectSeparator("AS", "AS or ,");
      ParseDataTypeExpression(node.get(), o, false);
      break;
    // The mode word is required and replaces the table operator. The arguments become [trim
    // characters, string], and the trim characters must be a primary.
    case TFnSyntax::Trim: {
      if (CheckTokenSymbol("LEADING")) node->FTokenOperator = eoTRIMLEADING;
      else if (CheckTokenSymbol("TRAILING")) node->FTokenOperator = eoTRIMTRAILING;
      else if (CheckTokenSymbol("BOTH")) node->FTokenOperator = eoTRIMBOTH;
      else ExpectedExpressionError("LEADING, TRAILING, or BOTH");
      NextToken();
      args.push_back(ParsePrimary(o));
      ExpectSeparator("FROM", "FROM or ,");
      args.push_back(ParseExpression5(o));
      break;
    }
    case TFnSyntax::TrimShort: {
      // The short trims get a one-blank constant as their first argument, so their arguments match
      // TRIM's [characters, string] layout. The size of 2 is the blank plus its terminator.
      auto blank = NewNode(etCONST, eoCONST, "' '");
      blank->FDataType = TYPE_ZSTRING;
      blank->SetDataSize(2);
      blank->SetText(" ");
      args.push_back(std::move(blank));
      args.push_back(ParseExpression5(o));
      break;
    }
    case TFnSyntax::Extract: {
      bool found = false;
      // The first part word that matches sets the operator, replacing eoEXTRACTYEAR from the table
      // entry. The only argument is the value after FROM.
      for (const auto& part : kExtractParts) {
        if (CheckTokenSymbol(part.Name)) {
          node->FTokenOperator = part.Op;
          found = true;
          break;
        }
      }
      if (!found)
        ExpectedExpressionError("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND");
      NextToken();
      ExpectSeparator("FROM", "FROM or ,");
      args.push_back(ParseExpression5(o));
      break;
    }
    case TFnSyntax::Round:
      args.push_back(ParseExpression5(o));
      // The second argument of ROUND and TRUNCATE is optional. It can come after TO or a comma,
      // and it must be a primary.
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        args.push_back(ParsePrimary(o));
      }
      break;
    // MOD and ATAN2 accept only a comma between their two arguments.
    case TFnSyntax::Pair:
      args.push_back(ParseExpression5(o));
      ErrorIfNotSkipToken(',');
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::Power:
      args.push_back(ParseExpression5(o));
      ExpectSeparator("TO", "TO or ,");
      args.push_back(ParseExpression5(o));
      break;
    case TFnSyntax::If:
    case TFnSyntax::IfNull: {
      // Only IF lets its arguments use BETWEEN, LIKE, IN and IS. IFNULL keeps the caller's
      // options. Both always take exactly three arguments.
      TTARNEXParseModifiers p = fn.Syntax == TFnSyntax::If ? (o | pmAllowExtPredicates) : o;
      args.push_back(ParseExpression1(p));
      ExpectSeparator("THEN", "THEN or ,");
      args.push_back(ParseExpression1(p));
      ExpectSeparator("ELSE", "ELSE or ,");
      args.push_back(ParseExpression1(p));
      break;
    }
    case TFnSyntax::NullIf:
      args.push_back(ParseExpression1(o));
      ErrorIfNotSkipToken(',');
      args.push_back(ParseExpression1(o));
      break;
    case TFnSyntax::Coalesce:
      args.push_back(ParseExpression1(o));
      while (SkipToken(',')) args.push_back(ParseExpression1(o));
      break;
    case TFnSyntax::TableName:
      // The table name is a single primary.
      args.push_back(ParsePrimary(o));
      break;
    default: break;
  }
  ErrorIfNotSkipToken(')');
  return finish();
}

// Returns false only when ignoreMissing is set and no type word is present; otherwise a missing
// type raises an error. A precision or length goes into argument slot 1 and a scale into slot 2,
// leaving slot 0 free, which CAST has already filled with its operand.
bool TTARNEXExprParser::ParseDataTypeExpression(TTARNEXExprToken* token, TTARNEXParseModifiers options,
                                                bool ignoreMissing) {
  const TTypeWord* word = nullptr;
  // Only symbol tokens can be type words. The first table entry that matches wins.
  if (FToken == TOKEN_SYMBOL) {
    for (const auto& w : kTypeWords) {
      if (CheckTokenSymbol(w.Name)) {
        word = &w;
        break;
      }
    }
  }
  if (!word) {
    if (ignoreMissing) return false;
    ExpectedExpressionError("SQL data type");
  }
  token->FDataType = word->Type;
  token->FSubType = word->SubType;
  // Decimals are reset here. Any scale stays only as the slot 2 expression.
  token->FDataDecimals = 0;
  NextToken();
  const TTARNEXParseModifiers o = options & ~pmAllowAllFields;
  switch (word->Arguments) {
    case TTypeWord::Integer:
      // INTEGER IDENTITY or INT IDENTITY turns the type into the autoinc subtype, the same as
      // AUTOINC.
      if (CheckTokenSymbol("IDENTITY")) {
        token->FSubType = SUBTYPE_AUTOINC;
        NextToken();
      }
      break;
    case TTypeWord::PrecisionScale:
      // Accepts DECIMAL, DECIMAL(10) and DECIMAL(10, 2), and the same forms for NUMERIC and FLOAT.
      if (SkipToken('(')) {
        token->SetArgumentExpToken(1, ParsePrimary(o));
        if (SkipToken(',')) token->SetArgumentExpToken(2, ParsePrimary(o));
        ErrorIfNotSkipToken(')');
      }
      break;
    case TTypeWord::Length:
      // The length words require a parenthesized length, such as VARCHAR(20).
      ErrorIfNotSkipToken('(');
      token->SetArgumentExpToken(1, ParsePrimary(o));
      ErrorIfNotSkipToken(')');
      break;
    default: break;
  }
  return true;
}

}  // namespace tarnex
