/*
 * Builds a second, evaluation-ready copy of a verified expression tree and leaves the source tree
 * untouched. TPreparer::Prepare walks the source and returns fresh nodes. A subtree without
 * columns goes to Fold, which evaluates it once through EvaluateConstant using a context that has
 * no field access. Subtrees with columns are copied node by node. Comparisons, LIKE and value
 * lists get extra work: constants are converted to the type of the value they meet, and string
 * equalities ending in "*" and LIKE patterns ending in "%" become prefix comparisons carrying
 * FPartialLength. Folded nodes that depended on parameters point back into the source tree through
 * FParamExpToken, and BuildNextFilterExpression sets parent links on the finished result.
 */
#include "engine/tarnexlb/expr_prepare.h"

#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_text.h"

namespace tarnex {

namespace {

using Token = TTARNEXExprToken;
using TokenPtr = TTARNEXExprTokenPtr;

// Text here is a zero-terminated string or a memo type. It selects the string-equality rewrite and
// keeps a NULL constant from taking on a text type.
bool IsTextType(const Token* t) { return t->FDataType == TYPE_ZSTRING || IsMemoType(t->FDataType, t->FSubType); }

// Type, size, value and null flag are all set, so the constant needs no later conversion. The
// position is copied from the node it replaces, so errors still point at the source text.
TokenPtr BoolConst(bool v, const Token* at) {
  auto c = std::make_unique<Token>(etCONST, eoCONST, v ? "TRUE" : "FALSE");
  c->FDataType = TYPE_BOOL;
  c->SetDataSize(TYPE_BOOL_SIZE);
  c->PutBool(v);
  c->FIsNull = false;
  c->FLine = at->FLine;
  c->FColumn = at->FColumn;
  return c;
}

// The data size counts the terminating zero, so "AB" gets size 3. The literal is the text wrapped
// in single quotes.
TokenPtr StringConst(std::string_view text, const Token* at) {
  auto c = std::make_unique<Token>(etCONST, eoCONST, "'" + std::string(text) + "'");
  c->FDataType = TYPE_ZSTRING;
  c->SetDataSize(static_cast<int32_t>(text.size() + 1));
  c->SetText(text);
  c->FLine = at->FLine;
  c->FColumn = at->FColumn;
  return c;
}

// A copy of the node's attributes without its children.
TokenPtr CopyNode(const Token* t) {
  auto n = std::make_unique<Token>();
  n->Copy(*t);
  return n;
}

class TPreparer {
 public:
  TPreparer(int32_t locale, bool ci, bool noPartial, TTARNEXExprFieldAccess* fields, TTARNEXExprFunctionHost* functions)
      : FCaseInsensitive(ci), FNoPartialMatch(noPartial) {
    FContext.LocaleID = locale;
    FContext.Fields = fields;
    FContext.Functions = functions;
    // Constants are folded without a record: a column here is an error.
    FFoldContext = FContext;
    FFoldContext.Fields = nullptr;
  }

  // Returns a new node for each node it visits and only reads the source. A null input gives null,
  // and node kinds not listed here fall back to a full copy of their subtree.
  TokenPtr Prepare(const Token* t) {
    if (!t) return nullptr;
    switch (t->FTokenType) {
      case etUNARY: {
        // A unary node over a column-free operand is folded as a whole; otherwise only its operand
        // is prepared.
        if (!ContainsFields(t)) return Fold(t);
        auto n = CopyNode(t);
        n->FLeftExpToken = Prepare(t->FLeftExpToken.get());
        return n;
      }
      case etBINARY:
      case etCOMPARE:
        if (IsComparisonOperator(t->FTokenOperator)) return PrepareComparison(t);
        {
          // Other binary operators keep their own node and fold each column-free side separately.
          // A column multiplied by a constant sum keeps the multiplication but evaluates the sum
          // only once.
          auto n = CopyNode(t);
          n->FLeftExpToken = PrepareOrFold(t->FLeftExpToken.get());
          n->FRightExpToken = PrepareOrFold(t->FRightExpToken.get());
          return n;
        }
      case etEXTBINARY:
        // LIKE and NOT LIKE go to PrepareLike; every other extended binary operator is treated as
        // a value followed by a list.
        if (t->FTokenOperator == eoLIKE || t->FTokenOperator == eoNOTLIKE) return PrepareLike(t);
        return PrepareList(t);
      case etFUNC: {
        auto n = CopyNode(t);
        for (const auto& a : t->FArgumentExpTokens) {
          const Token* arg = a.get();
          // A CASE option or result argument is never folded as a unit. Prepare copies it and then
          // prepares or folds its own arguments one by one.
          bool container = arg && arg->FTokenType == etFUNC &&
                           (arg->FTokenOperator == eoCASEOPTION || arg->FTokenOperator == eoCASERESULT);
          n->FArgumentExpTokens.push_back(container ? Prepare(arg) : PrepareOrFold(arg));
        }
        return n;
      }
      default: return CopyExpressionTokens(t);
    }
  }

  TokenPtr Fold(const Token* t) {
    if (!t) return nullptr;
    // A non-constant subtree is evaluated against FFoldContext; a constant is only copied.
    if (t->FTokenType != etCONST) return EvaluateConstant(t, FFoldContext);
    TokenPtr c = CopyExpressionTokens(t);
    // A bare parameter keeps the way back to its value, as a parameter
    // expression does, so that resetting the filter takes a new value.
    if (t->FIsParameter) c->FParamExpToken = const_cast<Token*>(t);
    return c;
  }

 private:
  TTARNEXExprEvalContext FContext;
  TTARNEXExprEvalContext FFoldContext;
  bool FCaseInsensitive;
  bool FNoPartialMatch;

  TokenPtr PrepareOrFold(const Token* t) {
    if (!t) return nullptr;
    return ContainsFields(t) ? Prepare(t) : Fold(t);
  }

  // Folds t and converts it to the type of the column side. A value the
  // column's type cannot hold exactly keeps its own type (so the comparison
  // still gives the unprepared result) and is flagged for the optimiser.
  TokenPtr ConvertConstant(const Token* t, const Token& target) {
    // Folding first turns a column-free expression into a single constant before it is converted.
    // A parameter constant is returned as folded, without conversion.
    TokenPtr c = Fold(t);
    if (!c || c->FIsParameter) return c;
    const uint8_t tt = target.FDataType;
    // Only numbers among themselves and dates and times among themselves: a
    // boolean meets an integer by truth value, which a converted constant
    // would turn into a numeric comparison.
    const uint8_t ct = c->FDataType;
    bool numbers = IsNumberType(tt) && IsNumberType(ct);
    bool dates = IsDateTimeType(tt) && IsDateTimeType(ct);
    // The value stays unchanged when the types already agree, or when the two sides are not both
    // numbers or both dates and times. The only other case converted is a NULL of unknown type
    // facing a target that is neither a blob nor text.
    if (tt == ct || (!numbers && !dates && !(c->FIsNull && ct == TYPE_UNKNOWN && tt != TYPE_BLOB &&
                                             !IsTextType(&target))))
      return c;
    // A NULL takes the target's type, subtype, decimals and size, using the type's fixed size when
    // it has one.
    if (c->FIsNull) {
      c->FDataType = tt;
      c->FSubType = target.FSubType;
      c->FDataDecimals = target.FDataDecimals;
      c->SetDataSize(FixedDataSize(tt) > 0 ? FixedDataSize(tt) : target.FDataSize);
      c->SetNull();
      return c;
    }
    Token converted;
    converted.FDataType = tt;
    converted.FSubType = target.FSubType;
    converted.FDataDecimals = target.FDataDecimals;
    converted.FDataSize = target.FDataSize;
    // Exactness is checked in both directions: the value is converted to the target type and back,
    // and both results must compare equal to the original. For 2.5 against an integer column, any
    // integer result compares unequal to 2.5, so the constant keeps its float type and is marked
    // FInvalidValue.
    bool exact = ConvertExpression(ValueOf(*c), converted) && !converted.FIsNull;
    if (exact) {
      Token back;
      back.FDataType = c->FDataType;
      back.FSubType = c->FSubType;
      back.FDataDecimals = c->FDataDecimals;
      back.FDataSize = c->FDataSize;
      exact = ConvertExpression(ValueOf(converted), back) && !back.FIsNull &&
              CompareExpressionValues(back, *c, FContext.LocaleID) == 0 &&
              CompareExpressionValues(converted, *c, FContext.LocaleID) == 0;
    }
    if (!exact) {
      c->FInvalidValue = true;
      return c;
    }
    c->CopyValue(converted);
    return c;
  }

  static bool SameCaseFunction(const Token* a, const Token* b) {
    return IsCaseInsensitiveToken(a) && IsCaseInsensitiveToken(b) && a->FTokenOperator == b->FTokenOperator;
  }

  TokenPtr PrepareComparison(const Token* t) {
    const Token* l = t->FLeftExpToken.get();
    const Token* r = t->FRightExpToken.get();
    auto n = CopyNode(t);
    // With either side missing, the comparison is copied unchanged.
    if (!l || !r) return CopyExpressionTokens(t);
    // The node compares case-insensitively when the left side is a case-insensitive field and both
    // sides are the same case-insensitive operator.
    if (IsCaseInsensitiveField(l) && SameCaseFunction(l, r)) n->FCaseInsensitive = true;
    n->FLeftExpToken = PrepareOrFold(l);
    // A column-free right side is converted to the type of the already prepared left side.
    n->FRightExpToken = ContainsFields(r) ? Prepare(r) : ConvertConstant(r, *n->FLeftExpToken);
    const uint8_t op = t->FTokenOperator;
    Token* rc = n->FRightExpToken.get();
    // The string rewrites apply only to = and <> with a non-NULL, non-parameter string constant
    // against a text value.
    if ((op == eoEQ || op == eoNE) && rc->FTokenType == etCONST && !rc->FIsNull && !rc->FIsParameter &&
        rc->FDataType == TYPE_ZSTRING && IsTextType(n->FLeftExpToken.get())) {
      std::string_view text = rc->GetText();
      bool partial = !FNoPartialMatch;
      // When partial matching is allowed, a text made only of asterisks, such as "*" or "***",
      // replaces both sides with TRUE constants. The original operator is kept, so the result no
      // longer depends on the record.
      if (partial && !text.empty() && text.find_first_not_of('*') == std::string_view::npos) {
        // Only asterisks: every record matches, NULL values included.
        n->FTokenType = etBINARY;
        n->FLeftExpToken = BoolConst(true, t);
        n->FRightExpToken = BoolConst(true, t);
        return n;
      }
      // EndsWithWildCard is called without an escape, so a "*" outside a trailing run, as in
      // "A*B", leaves a full comparison.
      bool wild = partial && EndsWithWildCard(text, '*');
      if (FCaseInsensitive || wild) {
        n->FTokenType = etCOMPARE;
        n->FCaseInsensitive = n->FCaseInsensitive || FCaseInsensitive;
        if (wild) {
          // The prefix is copied into its own string before the right side is replaced, because
          // text views the constant being destroyed. For example, "SM**" gives prefix "SM" and
          // FPartialLength 2.
          std::string prefix(text.substr(0, text.find('*')));
          n->FRightExpToken = StringConst(prefix, rc);
          n->FPartialLength = static_cast<int32_t>(prefix.size());
        }
      }
    }
    return n;
  }

  TokenPtr PrepareLike(const Token* t) {
    // Argument 0 is the value, argument 1 the pattern and argument 2 the optional escape.
    const Token* value = t->GetArgumentExpToken(0);
    const Token* pattern = t->GetArgumentExpToken(1);
    const Token* escape = t->GetArgumentExpToken(2);
    if (!value || !pattern) return CopyExpressionTokens(t);
    auto n = CopyNode(t);
    if (IsCaseInsensitiveField(value) && SameCaseFunction(value, pattern)) n->FCaseInsensitive = true;
    TokenPtr pv = PrepareOrFold(value);
    TokenPtr pp = PrepareOrFold(pattern);
    TokenPtr pe = escape ? PrepareOrFold(escape) : nullptr;
    bool negate = t->FTokenOperator == eoNOTLIKE;
    // Only a folded, non-NULL, non-parameter string pattern can be rewritten, and its escape must
    // be absent or a non-parameter constant.
    if (pp->FTokenType == etCONST && !pp->FIsNull && !pp->FIsParameter && pp->FDataType == TYPE_ZSTRING &&
        (!pe || (pe->FTokenType == etCONST && !pe->FIsParameter))) {
      // A NULL escape counts as no escape, and only its first character is used.
      std::string_view esc = pe && !pe->FIsNull ? pe->GetText() : std::string_view();
      esc = esc.substr(0, ExprCharLength(esc, 0));
      std::string prefix;
      if (LikePrefix(pp->GetText(), esc, prefix)) {
        if (prefix.empty()) {
          // Only "%": true for every value but NULL, as the LIKE itself gives.
          auto nullConst = std::make_unique<Token>(etCONST, eoCONST, "NULL");
          nullConst->SetNull();
          n->FTokenType = etBINARY;
          // With an empty prefix, LIKE becomes value <> NULL and NOT LIKE becomes value = NULL.
          n->FTokenOperator = negate ? eoEQ : eoNE;
          n->FLeftExpToken = std::move(pv);
          n->FRightExpToken = std::move(nullConst);
          return n;
        }
        // A pattern such as "AB%" becomes a comparison of the value against "AB" with
        // FPartialLength 2; NOT LIKE turns the = into <>.
        n->FTokenType = etCOMPARE;
        n->FTokenOperator = negate ? eoNE : eoEQ;
        n->FCaseInsensitive = n->FCaseInsensitive || FCaseInsensitive;
        n->FPartialLength = static_cast<int32_t>(prefix.size());
        n->FLeftExpToken = std::move(pv);
        n->FRightExpToken = StringConst(prefix, pattern);
        return n;
      }
    }
    // Any other shape keeps the LIKE with its prepared value, pattern and escape.
    n->FArgumentExpTokens.push_back(std::move(pv));
    n->FArgumentExpTokens.push_back(std::move(pp));
    if (pe) n->FArgumentExpTokens.push_back(std::move(pe));
    return n;
  }

  // The literal prefix of a pattern whose only wildcards are trailing "%"
  // characters; false for any other pattern.
  static bool LikePrefix(std::string_view p, std::string_view esc, std::string& prefix) {
    prefix.clear();
    size_t i = 0;
    while (i < p.size()) {
      // An escape followed by at least one more byte puts the next character into the prefix
      // literally. With escape "\" the pattern "5\%%" yields prefix "5%". An escape at the very
      // end of the pattern is treated as an ordinary character.
      if (!esc.empty() && p.substr(i, esc.size()) == esc && i + esc.size() < p.size()) {
        size_t len = ExprCharLength(p, i + esc.size());
        prefix.append(p.substr(i + esc.size(), len));
        i += esc.size() + len;
        continue;
      }
      // A "_" before the trailing run rules out a prefix, and so does a "%" followed by anything
      // other than more "%".
      if (p[i] == '_') return false;
      if (p[i] == '%') return p.find_first_not_of('%', i) == std::string_view::npos;
      size_t len = ExprCharLength(p, i);
      prefix.append(p.substr(i, len));
      i += len;
    }
    return false;  // no wildcard at all: an exact match, not a prefix
  }

  TokenPtr PrepareList(const Token* t) {
    auto n = CopyNode(t);
    const Token* value = t->GetArgumentExpToken(0);
    if (!value) return CopyExpressionTokens(t);
    // Sub-query lists are prepared argument by argument, without folding or conversion.
    if (t->FTokenOperator == eoSUBIN || t->FTokenOperator == eoNOTSUBIN) {
      for (const auto& a : t->FArgumentExpTokens) n->FArgumentExpTokens.push_back(Prepare(a.get()));
      return n;
    }
    // The list is case-insensitive only when it has at least one item and every item is the same
    // case-insensitive operator as the value.
    bool ci = IsCaseInsensitiveField(value) && t->ArgumentCount() > 1;
    for (size_t i = 1; i < t->ArgumentCount() && ci; ++i) ci = SameCaseFunction(value, t->GetArgumentExpToken(i));
    n->FCaseInsensitive = n->FCaseInsensitive || ci;
    n->FArgumentExpTokens.push_back(PrepareOrFold(value));
    const Token& pv = *n->FArgumentExpTokens[0];
    for (size_t i = 1; i < t->ArgumentCount(); ++i) {
      const Token* e = t->GetArgumentExpToken(i);
      // Each column-free item is converted to the prepared value's type, and a null item stays
      // null.
      n->FArgumentExpTokens.push_back(!e ? nullptr : (ContainsFields(e) ? Prepare(e) : ConvertConstant(e, pv)));
    }
    return n;
  }
};

}  // namespace

bool ContainsParameters(const TTARNEXExprToken* t) {
  if (!t) return false;
  // Walks the left chain in a loop and recurses only into right children and arguments, so a long
  // left-leaning chain adds no recursion depth.
  for (const TTARNEXExprToken* n = t; n; n = n->FLeftExpToken.get()) {
    if (n->FIsParameter) return true;
    if (ContainsParameters(n->FRightExpToken.get())) return true;
    for (const auto& a : n->FArgumentExpTokens)
      if (ContainsParameters(a.get())) return true;
  }
  return false;
}

TTARNEXExprTokenPtr EvaluateConstant(const TTARNEXExprToken* t, const TTARNEXExprEvalContext& ctx) {
  // The work copy is evaluated without a record. The result takes the source node's literal and
  // position, and a result that depends on parameters keeps a non-owning pointer to the source
  // subtree.
  TokenPtr work = CopyExpressionTokens(t);
  EvaluateExpressionToken(work.get(), nullptr, ctx);
  auto c = std::make_unique<Token>(etCONST, eoCONST, t->FTokenLiteral);
  c->CopyValue(*work);
  c->FLine = t->FLine;
  c->FColumn = t->FColumn;
  if (ContainsParameters(t)) c->FParamExpToken = const_cast<TTARNEXExprToken*>(t);
  return c;
}

bool EndsWithWildCard(std::string_view value, char wildcard, std::string_view escape) {
  if (value.empty()) return false;
  // A value made only of the wildcard counts, so "*" and "**" both give true.
  if (value.find_first_not_of(wildcard) == std::string_view::npos) return true;
  size_t i = 0;
  while (i < value.size()) {
    // Escaped characters are skipped, so they never count as wildcards. With escape "\", "A\*"
    // gives false, "A**" gives true and "A*B" gives false.
    if (!escape.empty() && value.substr(i, escape.size()) == escape && i + escape.size() < value.size()) {
      i += escape.size() + ExprCharLength(value, i + escape.size());
      continue;
    }
    if (value[i] == wildcard) return value.find_first_not_of(wildcard, i) == std::string_view::npos;
    i += ExprCharLength(value, i);
  }
  return false;
}

TTARNEXExprTokenPtr BuildNextFilterExpression(const TTARNEXExprToken* tree, int32_t localeId, bool caseInsensitive,
                                              bool noPartialMatch, TTARNEXExprFieldAccess* fields,
                                              TTARNEXExprFunctionHost* functions) {
  TPreparer preparer(localeId, caseInsensitive, noPartialMatch, fields, functions);
  TokenPtr result = preparer.Prepare(tree);
  SetParentLinks(result.get());
  return result;
}

}  // namespace tarnex
