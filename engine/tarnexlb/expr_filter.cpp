/*
 * Turns filter text into a tree that is ready to evaluate. ParseFilter builds the tree with a
 * parser that carries the filter error code, the filter context and the database and table names.
 * VerifyFilter resolves columns through the field access, requires a boolean root and moves
 * columns onto the left of comparisons. PrepareFilter runs both steps and then passes the verified
 * tree to BuildNextFilterExpression together with the locale and matching options.
 */
#include "engine/tarnexlb/expr_filter.h"

#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/expr_prepare.h"

namespace tarnex {

namespace {

// Walks the left spine in a loop and recurses into right operands and argument lists, so every
// node is visited once.
void TurnComparisons(TTARNEXExprToken* t) {
  for (TTARNEXExprToken* n = t; n; n = n->FLeftExpToken.get()) {
    // Reverses only comparisons that have both operands, no field on the left and a field on the
    // right. For example, 3 < Qty is passed to ReverseBinaryTokens, while comparisons with columns
    // on both sides or on neither side stay as they are.
    if ((n->FTokenType == etBINARY || n->FTokenType == etCOMPARE) && IsComparisonOperator(n->FTokenOperator) &&
        n->FLeftExpToken && n->FRightExpToken && !ContainsFields(n->FLeftExpToken.get()) &&
        ContainsFields(n->FRightExpToken.get()))
      ReverseBinaryTokens(n);
    TurnComparisons(n->FRightExpToken.get());
    for (auto& a : n->FArgumentExpTokens) TurnComparisons(a.get());
  }
}

}  // namespace

TTARNEXExprTokenPtr ParseFilter(std::string_view text, const TTARNEXFilterSettings& settings,
                                TTARNEXExprParserOwner* owner) {
  TTARNEXExprParser parser;
  parser.FOwner = owner;
  parser.FErrorCode = TARNEX_INVALIDFILTER;
  parser.FErrorDBName = settings.DatabaseName;
  parser.FErrorTableName = settings.TableName;
  parser.FErrorContext = "filter expression";
  parser.SetExpression(text, 1, 1);
  // The parser reads its first token before ParseExpression1 starts consuming tokens.
  parser.NextToken();
  TTARNEXExprTokenPtr tree = parser.ParseExpression1(pmAllowExtPredicates);
  // Whatever follows the expression would otherwise be ignored silently, so
  // "Qty != 3" would filter on Qty alone.
  if (!parser.AtEnd()) parser.ExpectedExpressionError("end of expression");
  return tree;
}

void VerifyFilter(TTARNEXExprTokenPtr& tree, const TTARNEXFilterSettings& settings, TTARNEXExprFieldAccess* fields) {
  TTARNEXExprVerifier verifier;
  verifier.FErrorCode = TARNEX_INVALIDFILTER;
  verifier.FErrorDBName = settings.DatabaseName;
  verifier.FErrorTableName = settings.TableName;
  verifier.FErrorContext = "filter expression";
  verifier.FOnVerifyField = fields;
  verifier.VerifyExpression(tree, true, false, true);
  if (!tree || tree->FDataType != TYPE_BOOL) {
    const TTARNEXExprToken* at = GetLeftMostToken(tree.get());
    throw ETARNEXExprError(TARNEX_INVALIDFILTER, "filter expression must be a boolean expression", at ? at->FLine : 1,
                           at ? at->FColumn : 1, settings.DatabaseName, settings.TableName);
  }
  // Runs only after the root is known to be a verified boolean expression.
  TurnComparisons(tree.get());
}

TTARNEXExprTokenPtr PrepareFilter(std::string_view text, const TTARNEXFilterSettings& settings,
                                  TTARNEXExprFieldAccess* fields, TTARNEXExprFunctionHost* functions) {
  // The owner lives only for this call. ParseFilter gives its address to the parser so that custom
  // function names can be resolved through the host.
  TTARNEXFunctionHostParserOwner owner(functions);
  TTARNEXExprTokenPtr tree = ParseFilter(text, settings, &owner);
  VerifyFilter(tree, settings, fields);
  return BuildNextFilterExpression(tree.get(), settings.LocaleID, settings.CaseInsensitive, settings.NoPartialMatch,
                                   fields, functions);
}

}  // namespace tarnex
