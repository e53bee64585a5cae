// Calculated fields for cursor views in tests: an expression typed against
// a cursor's table, and the view definition that shows it.
#pragma once

#include <string>

#include "engine/tarnexen/cursor.h"
#include "engine/tarnexlb/expr_filter.h"
#include "engine/tarnexlb/expr_verify.h"
#include "test_support.h"

namespace tarnex::testing {

// Parses and types an expression of any type over the cursor's fields.
inline TTARNEXExprTokenPtr CalculatedExpression(TTARNEXCursor& cursor, const std::string& text) {
  TTARNEXFilterSettings settings;
  settings.TableName = cursor.GetTableName();
  settings.LocaleID = cursor.GetLocaleID();
  TTARNEXExprTokenPtr tree = ParseFilter(text, settings);
  TTARNEXExprVerifier verifier;
  verifier.FOnVerifyField = &cursor;
  verifier.VerifyExpression(tree, false, false, false);
  return tree;
}

// A calculated field of the given type over an expression the caller keeps
// (the cursor copies it).
inline TTARNEXFieldDefinition CalculatedField(const std::string& name, uint8_t type, uint16_t length,
                                              const TTARNEXExprToken* expression) {
  TTARNEXFieldDefinition f = Field(name, type, length);
  f.ExpressionField = true;
  f.ExpressionTokens = expression;
  return f;
}

}  // namespace tarnex::testing
