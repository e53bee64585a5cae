/*
 * Evaluates expression trees in place: each token holds its own result in its buffer, with a type
 * fixed before evaluation. EvaluateExpressionToken recurses by token type, evaluating children
 * first. It then combines their results through EvaluateUnary, EvaluateBinary, EvaluateCompare or
 * EvaluateExtBinary, reads fields through the context, and leaves functions to
 * EvaluateFunctionToken. Arithmetic reads operands with the readers of expr_convert and writes the
 * result token's type. Comparisons with NULL yield FALSE, while arithmetic yields NULL.
 * AddAggregateValue adds values into an accumulator token for sums.
 */
#include "engine/tarnexlb/expr_evaluate.h"

#include <cmath>

#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_errors.h"
#include "engine/tarnexlb/expr_functions.h"
#include "engine/tarnexlb/expr_text.h"
#include "engine/tarnexlb/field_values.h"

namespace tarnex {

namespace {

// Strings and memo blobs count as text. Other blobs do not.
bool IsText(const TTARNEXExprToken& t) { return t.FDataType == TYPE_ZSTRING || IsMemoType(t.FDataType, t.FSubType); }

// Text of a string or memo, empty for NULL whatever the buffer holds.
std::string_view TextValue(const TTARNEXExprToken& t) { return t.FIsNull ? std::string_view() : t.GetText(); }

// The size changes only when it differs, so repeated results reuse the buffer.
void SetBoolResult(TTARNEXExprToken& r, bool v) {
  if (r.FDataSize != TYPE_BOOL_SIZE) r.SetDataSize(TYPE_BOOL_SIZE);
  r.PutBool(v);
  r.FIsNull = false;
}

// A NULL result keeps its type's fixed width, so the buffer stays readable.
void SetResultNull(TTARNEXExprToken& r) {
  int32_t fixed = FixedDataSize(r.FDataType);
  if (fixed > 0 && r.FDataSize != fixed) r.SetDataSize(fixed);
  r.SetNull();
}

int Cmp64(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int CmpDouble(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool IsBoolOrInteger(uint8_t t) { return t == TYPE_BOOL || IsIntegerType(t); }

// Integer arithmetic runs in uint64, so overflow wraps instead of being undefined. INT64_MAX + 1
// gives INT64_MIN.
uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }
int64_t S(uint64_t v) { return static_cast<int64_t>(v); }

void ConcatStrings(const TTARNEXExprToken& l, const TTARNEXExprToken& r, TTARNEXExprToken& result) {
  std::string_view a = TextValue(l), b = TextValue(r);
  // The two declared sizes share one terminator, so the starting size is their sum minus one. It
  // grows if the actual texts need more and is capped at MAX_EXPR_VALUE_SIZE. Example: sizes 6 and
  // 4 give 9, and "abc" plus "de" need only 6, so 9 stays.
  int64_t size = static_cast<int64_t>(l.FDataSize) + r.FDataSize - 1;
  int64_t need = static_cast<int64_t>(a.size() + b.size()) + 1;
  if (size < need) size = need;
  if (size > MAX_EXPR_VALUE_SIZE) size = MAX_EXPR_VALUE_SIZE;
  result.SetDataSize(static_cast<int32_t>(size));
  size_t room = static_cast<size_t>(size - 1);
  // The left text gets the room first, and the right text is cut to whatever is left.
  size_t na = Utf8CutLength(a, room);
  size_t nb = Utf8CutLength(b, room - na);
  CopyBytes(result.Data(), a.data(), na);
  CopyBytes(result.Data() + na, b.data(), nb);
  result.Data()[na + nb] = 0;
  result.FIsNull = false;
}

void EvaluateArithmetic(uint8_t op, const TTARNEXExprToken& l, const TTARNEXExprToken& r, TTARNEXExprToken& result) {
  const uint8_t rt = result.FDataType;
  // Concatenation happens whenever either side is text and the result can hold text. A NULL
  // operand joins as empty text. An untyped result becomes a string.
  if (op == eoADD && (IsText(l) || IsText(r)) && (rt == TYPE_ZSTRING || rt == TYPE_BLOB || rt == TYPE_UNKNOWN)) {
    if (rt == TYPE_UNKNOWN) result.FDataType = TYPE_ZSTRING;
    ConcatStrings(l, r, result);
    return;
  }
  // Every other operator gives NULL when either side is NULL.
  if (l.FIsNull || r.FIsNull || rt == TYPE_UNKNOWN) {
    SetResultNull(result);
    return;
  }
  TTARNEXExprValue lv = ValueOf(l), rv = ValueOf(r);
  switch (rt) {
    case TYPE_INT16:
    case TYPE_INT32:
    case TYPE_UINT16:
    case TYPE_INT64: {
      int64_t a, b;
      if (!ReadInteger(lv, a) || !ReadInteger(rv, b)) {
        double fa, fb;
        // A float slipped into an integer result: compute in float, truncate.
        if (!ReadFloat(lv, fa) || !ReadFloat(rv, fb)) return SetResultNull(result);
        TTARNEXExprToken tmp(etCONST, eoCONST);
        tmp.FDataType = TYPE_FLOAT;
        tmp.SetDataSize(8);
        // Division by zero gives NaN. The conversion to the integer type then refuses it, so the
        // result is NULL.
        double v = op == eoADD ? fa + fb : op == eoSUB ? fa - fb : op == eoMUL ? fa * fb : (fb == 0 ? NAN : fa / fb);
        tmp.Put<double>(v);
        tmp.FIsNull = false;
        if (!ConvertExpression(ValueOf(tmp), result)) SetResultNull(result);
        return;
      }
      uint64_t v;
      switch (op) {
        case eoADD: v = U(a) + U(b); break;
        case eoSUB: v = U(a) - U(b); break;
        case eoMUL: v = U(a) * U(b); break;
        case eoDIV:
          if (b == 0) return SetResultNull(result);
          // A divisor of -1 is handled by negation in unsigned arithmetic, because INT64_MIN / -1
          // overflows. Remainder by -1 is always 0.
          v = (b == -1) ? 0 - U(a) : U(a / b);
          break;
        case eoMOD:
          if (b == 0) return SetResultNull(result);
          v = (b == -1) ? 0 : U(a % b);
          break;
        default: return SetResultNull(result);
      }
      // The size is set first because StoreInteger writes the current width without resizing.
      result.SetDataSize(FixedDataSize(rt));
      StoreInteger(result, S(v));
      return;
    }
    case TYPE_FLOAT: {
      double a, b;
      if (!ReadFloat(lv, a) || !ReadFloat(rv, b)) return SetResultNull(result);
      // TIMESTAMP - DATE subtracts the date's midnight; TIMESTAMP - TIME the
      // time's milliseconds (both already so read, DATE needs scaling).
      if (l.FDataType == TYPE_TIMESTAMP && r.FDataType == TYPE_DATE) b = EncodeTimestamp(r.Get<int32_t>(), 0);
      double v;
      switch (op) {
        case eoADD: v = a + b; break;
        case eoSUB: v = a - b; break;
        case eoMUL: v = a * b; break;
        case eoDIV:
          if (b == 0) return SetResultNull(result);
          v = a / b;
          break;
        case eoMOD:
          if (b == 0) return SetResultNull(result);
          v = std::fmod(a, b);
          break;
        default: return SetResultNull(result);
      }
      result.SetDataSize(TYPE_FLOAT_SIZE);
      result.Put<double>(v);
      result.FIsNull = false;
      return;
    }
    // MOD has no fixed-point form here, so it gives NULL.
    case TYPE_BCD: {
      TBCDFixed a, b, v;
      if (!ReadFixed(lv, a) || !ReadFixed(rv, b)) return SetResultNull(result);
      bool ok;
      switch (op) {
        case eoADD: ok = FixedAdd(a, b, v); break;
        case eoSUB: ok = FixedSub(a, b, v); break;
        case eoMUL: ok = FixedMul(a, b, v); break;
        case eoDIV: ok = FixedDiv(a, b, v); break;
        default: ok = false; break;
      }
      result.SetDataSize(TYPE_BCD_SIZE);
      // Encoding at the result's scale can fail. Overflow or an unencodable value gives NULL.
      if (!ok || !FixedToBCD(v, result.FDataDecimals, result.Data())) return SetResultNull(result);
      result.FIsNull = false;
      return;
    }
    case TYPE_DATE:
    case TYPE_TIME: {
      int64_t a, b;
      // DATE and TIME are handled as their 32-bit counts, and only addition and subtraction are
      // defined. Results wrap to 32 bits.
      if (!ReadInteger(lv, a) || !ReadInteger(rv, b)) return SetResultNull(result);
      uint64_t v;
      if (op == eoADD) v = U(a) + U(b);
      else if (op == eoSUB) v = U(a) - U(b);
      else return SetResultNull(result);
      result.SetDataSize(4);
      result.Put<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
      result.FIsNull = false;
      return;
    }
    case TYPE_TIMESTAMP: {
      double a, b;
      if (!ReadFloat(lv, a) || !ReadFloat(rv, b)) return SetResultNull(result);
      double v;
      if (op == eoADD) v = a + b;
      else if (op == eoSUB) v = a - b;
      else return SetResultNull(result);
      result.SetDataSize(TYPE_TIMESTAMP_SIZE);
      result.Put<double>(v);
      result.FIsNull = false;
      return;
    }
    default: SetResultNull(result); return;
  }
}

void EvaluateExtBinary(TTARNEXExprToken* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  // Argument 0 is the tested value. The pattern, range bounds or list follow it.
  TTARNEXExprToken* value = t->GetArgumentExpToken(0);
  if (!value) return SetBoolResult(*t, false);
  EvaluateExpressionToken(value, rec, ctx);
  const int32_t locale = ctx.LocaleID;
  switch (t->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
      TTARNEXExprToken* pattern = t->GetArgumentExpToken(1);
      TTARNEXExprToken* escape = t->GetArgumentExpToken(2);
      bool matched = false;
      if (pattern) {
        EvaluateExpressionToken(pattern, rec, ctx);
        if (escape) EvaluateExpressionToken(escape, rec, ctx);
        // A NULL value or pattern makes LIKE FALSE and NOT LIKE TRUE.
        if (!value->FIsNull && !pattern->FIsNull) {
          std::string_view esc = escape && !escape->FIsNull ? escape->GetText() : std::string_view();
          // Non-text values are matched through their raw bytes.
          std::string_view v = IsText(*value) ? value->GetText() : value->GetBytes();
          matched = LikeString(locale, v, pattern->GetText(), esc);
        } else {
          return SetBoolResult(*t, t->FTokenOperator == eoNOTLIKE);
        }
      }
      return SetBoolResult(*t, t->FTokenOperator == eoLIKE ? matched : !matched);
    }
    case eoIN:
    case eoNOTIN: {
      bool found = false;
      // The search stops at the first match, so later elements are not evaluated. Under
      // ExpressionValuesEqual, a NULL value matches a NULL element.
      for (size_t i = 1; i < t->ArgumentCount() && !found; ++i) {
        TTARNEXExprToken* element = t->GetArgumentExpToken(i);
        if (!element) continue;
        EvaluateExpressionToken(element, rec, ctx);
        found = ExpressionValuesEqual(*value, *element, locale);
      }
      return SetBoolResult(*t, t->FTokenOperator == eoIN ? found : !found);
    }
    case eoSUBIN:
    case eoNOTSUBIN: {
      TTARNEXExprToken* placeholder = t->GetArgumentExpToken(1);
      bool found = false;
      if (placeholder) {
        // The subquery is reached through the placeholder's source object. A placeholder without a
        // subquery counts as not found.
        if (auto* sub = dynamic_cast<TTARNEXExprSubQuery*>(placeholder->FSourceObject)) found = sub->SubSelectContains(*value);
      }
      return SetBoolResult(*t, t->FTokenOperator == eoSUBIN ? found : !found);
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      TTARNEXExprToken* low = t->GetArgumentExpToken(1);
      TTARNEXExprToken* high = t->GetArgumentExpToken(2);
      bool in = false;
      if (low && high) {
        EvaluateExpressionToken(low, rec, ctx);
        // The token itself holds each comparison's result. The upper bound is evaluated only when
        // the value is at least the lower bound.
        EvaluateBinary(eoGE, *value, *low, locale, *t);
        if (t->GetBool()) {
          EvaluateExpressionToken(high, rec, ctx);
          EvaluateBinary(eoLE, *value, *high, locale, *t);
          in = t->GetBool();
        }
      }
      return SetBoolResult(*t, t->FTokenOperator == eoBETWEEN ? in : !in);
    }
    default: return SetBoolResult(*t, false);
  }
}

}  // namespace

// NULL is false. Numbers, BCD included, are true when non-zero. Text and other types are false.
bool ExpressionTruth(const TTARNEXExprToken& t) {
  if (t.FIsNull) return false;
  if (t.FDataType == TYPE_BOOL) return t.Get<uint16_t>() != 0;
  TTARNEXExprValue v = ValueOf(t);
  int64_t i;
  double f;
  if (ReadInteger(v, i)) return i != 0;
  if (ReadFloat(v, f)) return f != 0;
  return false;
}

// Gives -1, 0 or 1, or EXPR_INCOMPARABLE for types that cannot be ordered. Two texts are compared
// case-sensitively in the locale, with NULL texts read as empty.
int CompareExpressionValues(const TTARNEXExprToken& a, const TTARNEXExprToken& b, int32_t localeId) {
  const uint8_t ta = a.FDataType, tb = b.FDataType;
  if (IsText(a) && IsText(b)) return OSCompareStrings(localeId, TextValue(a), TextValue(b), false);
  TTARNEXExprValue va = ValueOf(a), vb = ValueOf(b);
  if (ta == TYPE_BOOL || tb == TYPE_BOOL) {
    // BOOLEAN compares only with BOOLEAN or integers, by truth: 5 and TRUE are equal.
    if (!IsBoolOrInteger(ta) || !IsBoolOrInteger(tb)) return EXPR_INCOMPARABLE;
    return Cmp64(ExpressionTruth(a) ? 1 : 0, ExpressionTruth(b) ? 1 : 0);
  }
  if (IsNumberType(ta) && IsNumberType(tb)) {
    // Two integer types compare exactly as int64, without rounding through double.
    if (IsIntegerType(ta) && IsIntegerType(tb)) {
      int64_t x, y;
      ReadInteger(va, x);
      ReadInteger(vb, y);
      return Cmp64(x, y);
    }
    if (ta == TYPE_FLOAT || tb == TYPE_FLOAT) {
      double x, y;
      if (ta == TYPE_BCD || tb == TYPE_BCD) {
        // The BCD value as the double nearest to its decimal: the double
        // scaled by 10,000 is rarely whole (12.3456 gives 123455.99...), so
        // a BCD would never equal the FLOAT that spells the same number.
        TBCDFixed f;
        if (!ReadFixed(ta == TYPE_BCD ? va : vb, f)) return EXPR_INCOMPARABLE;
        double d = (ta == TYPE_FLOAT ? a : b).Get<double>();
        double fd = FixedToDouble(f);
        return ta == TYPE_FLOAT ? CmpDouble(d, fd) : CmpDouble(fd, d);
      }
      if (!ReadFloat(va, x) || !ReadFloat(vb, y)) return EXPR_INCOMPARABLE;
      return CmpDouble(x, y);
    }
    // What remains is BCD with BCD or with integers, compared in fixed point.
    TBCDFixed x, y;
    if (!ReadFixed(va, x) || !ReadFixed(vb, y)) return EXPR_INCOMPARABLE;
    return CompareFixed(x, y);
  }
  // A DATE meeting a TIMESTAMP is compared as that day's midnight.
  if ((ta == TYPE_DATE || ta == TYPE_TIMESTAMP) && (tb == TYPE_DATE || tb == TYPE_TIMESTAMP)) {
    if (ta == TYPE_DATE && tb == TYPE_DATE) return Cmp64(a.Get<int32_t>(), b.Get<int32_t>());
    double x = ta == TYPE_DATE ? EncodeTimestamp(a.Get<int32_t>(), 0) : a.Get<double>();
    double y = tb == TYPE_DATE ? EncodeTimestamp(b.Get<int32_t>(), 0) : b.Get<double>();
    return CmpDouble(x, y);
  }
  if (ta == TYPE_TIME && tb == TYPE_TIME) return Cmp64(a.Get<int32_t>(), b.Get<int32_t>());
  // Binary values compare byte by byte, and a shorter prefix orders first.
  if ((IsBytesType(ta) || ta == TYPE_BLOB) && (IsBytesType(tb) || tb == TYPE_BLOB)) {
    int c = a.GetBytes().compare(b.GetBytes());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return EXPR_INCOMPARABLE;
}

bool ExpressionValuesEqual(const TTARNEXExprToken& a, const TTARNEXExprToken& b, int32_t localeId) {
  // Two NULLs count as equal here, and a NULL never equals a value.
  if (a.FIsNull && b.FIsNull) return true;
  if (a.FIsNull || b.FIsNull) return false;
  if (a.FDataType == TYPE_UNKNOWN || b.FDataType == TYPE_UNKNOWN) return false;
  return CompareExpressionValues(a, b, localeId) == 0;
}

void EvaluateUnary(uint8_t op, const TTARNEXExprToken& operand, TTARNEXExprToken& result) {
  switch (op) {
    // NOT NULL is TRUE, because the truth of NULL is false.
    case eoNOT: SetBoolResult(result, !ExpressionTruth(operand)); return;
    case eoPLUS: result.CopyValue(operand); return;
    case eoMINUS: {
      // The copy gives the result the operand's type and size. The negation then rewrites the data
      // in place, wrapping in unsigned arithmetic: INT16 -32768 stays -32768.
      result.CopyValue(operand);
      if (operand.FIsNull) return SetResultNull(result);
      switch (operand.FDataType) {
        case TYPE_INT16:
        case TYPE_UINT16: result.Put<uint16_t>(static_cast<uint16_t>(0u - operand.Get<uint16_t>())); break;
        case TYPE_INT32:
        case TYPE_DATE:
        case TYPE_TIME: result.Put<uint32_t>(0u - operand.Get<uint32_t>()); break;
        case TYPE_INT64: result.Put<uint64_t>(0 - operand.Get<uint64_t>()); break;
        case TYPE_FLOAT:
        case TYPE_TIMESTAMP: result.Put<double>(-operand.Get<double>()); break;
        case TYPE_BCD: {
          TBCDFixed f;
          // The negated BCD is encoded at the operand's scale. A failed decode or encode gives
          // NULL.
          if (!BCDToFixed(operand.Data(), f) || !FixedToBCD(-f, operand.FDataDecimals, result.Data()))
            return SetResultNull(result);
          break;
        }
        default: return SetResultNull(result);
      }
      return;
    }
    default: SetResultNull(result); return;
  }
}

void EvaluateBinary(uint8_t op, const TTARNEXExprToken& l, const TTARNEXExprToken& r, int32_t localeId,
                    TTARNEXExprToken& result) {
  switch (op) {
    case eoEQ: SetBoolResult(result, ExpressionValuesEqual(l, r, localeId)); return;
    case eoNE: SetBoolResult(result, !ExpressionValuesEqual(l, r, localeId)); return;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      int c;
      // A bare NULL has no type. It takes part in text ordering only when the other side is text.
      auto textOrNull = [](const TTARNEXExprToken& t) { return IsText(t) || (t.FDataType == TYPE_UNKNOWN && t.FIsNull); };
      if ((IsText(l) || IsText(r)) && textOrNull(l) && textOrNull(r)) {
        // NULL texts, and a bare NULL met by a text, order as the empty text.
        c = OSCompareStrings(localeId, TextValue(l), TextValue(r), false);
      } else if (l.FIsNull || r.FIsNull) {
        // Ordering against NULL in any other case is FALSE.
        return SetBoolResult(result, false);
      } else {
        c = CompareExpressionValues(l, r, localeId);
        if (c == EXPR_INCOMPARABLE) return SetBoolResult(result, false);
      }
      bool v = op == eoGT ? c > 0 : op == eoLT ? c < 0 : op == eoGE ? c >= 0 : c <= 0;
      SetBoolResult(result, v);
      return;
    }
    // These evaluate nothing further. The short-circuit for AND and OR tokens happens in
    // EvaluateExpressionToken.
    case eoAND: SetBoolResult(result, ExpressionTruth(l) && ExpressionTruth(r)); return;
    case eoOR: SetBoolResult(result, ExpressionTruth(l) || ExpressionTruth(r)); return;
    case eoADD:
    case eoSUB:
    case eoMUL:
    case eoDIV:
    case eoMOD: EvaluateArithmetic(op, l, r, result); return;
    default: SetResultNull(result); return;
  }
}

// The parameters take right before left. Values are compared as text or raw bytes, with the
// token's partial length and case rule. Only eoNE inverts the result, and every other operator
// tests equality. Two NULLs are equal.
void EvaluateCompare(uint8_t op, int32_t partialLength, bool caseInsensitive, int32_t localeId,
                     TTARNEXExprToken& result, const TTARNEXExprToken& right, const TTARNEXExprToken& left) {
  bool eq;
  if (left.FIsNull && right.FIsNull) {
    eq = true;
  } else if (left.FIsNull || right.FIsNull) {
    eq = false;
  } else {
    std::string_view a = IsText(left) ? left.GetText() : left.GetBytes();
    std::string_view b = IsText(right) ? right.GetText() : right.GetBytes();
    eq = OSCompareStrings(localeId, a, b, caseInsensitive, partialLength) == 0;
  }
  SetBoolResult(result, op == eoNE ? !eq : eq);
}

void EvaluateExpressionToken(TTARNEXExprToken* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  if (!t) return;
  switch (t->FTokenType) {
    case etUNARY: {
      TTARNEXExprToken* operand = t->FLeftExpToken.get();
      if (!operand) return SetResultNull(*t);
      EvaluateExpressionToken(operand, rec, ctx);
      EvaluateUnary(t->FTokenOperator, *operand, *t);
      return;
    }
    case etBINARY: {
      TTARNEXExprToken* l = t->FLeftExpToken.get();
      TTARNEXExprToken* r = t->FRightExpToken.get();
      if (!l || !r) return SetResultNull(*t);
      EvaluateExpressionToken(l, rec, ctx);
      // Short-circuit: a TRUE left side of OR, or a FALSE left side of AND, is the answer, and the
      // right side is never evaluated. Otherwise the right side's truth is the answer.
      if (t->FTokenOperator == eoAND || t->FTokenOperator == eoOR) {
        bool lt = ExpressionTruth(*l);
        if (lt == (t->FTokenOperator == eoOR)) return SetBoolResult(*t, lt);
        EvaluateExpressionToken(r, rec, ctx);
        return SetBoolResult(*t, ExpressionTruth(*r));
      }
      EvaluateExpressionToken(r, rec, ctx);
      EvaluateBinary(t->FTokenOperator, *l, *r, ctx.LocaleID, *t);
      return;
    }
    case etCOMPARE: {
      TTARNEXExprToken* l = t->FLeftExpToken.get();
      TTARNEXExprToken* r = t->FRightExpToken.get();
      if (!l || !r) return SetResultNull(*t);
      EvaluateExpressionToken(l, rec, ctx);
      EvaluateExpressionToken(r, rec, ctx);
      // A text or blob on the left sends the comparison through EvaluateCompare. Other types use
      // EvaluateBinary ordering.
      if (IsText(*l) || l->FDataType == TYPE_BLOB)
        EvaluateCompare(t->FTokenOperator, t->FPartialLength, t->FCaseInsensitive, ctx.LocaleID, *t, *r, *l);
      else
        EvaluateBinary(t->FTokenOperator, *l, *r, ctx.LocaleID, *t);
      return;
    }
    case etEXTBINARY: EvaluateExtBinary(t, rec, ctx); return;
    case etFIELD:
      // Field tokens cannot be read without a field source in the context.
      if (!ctx.Fields)
        throw ETARNEXExprError(TARNEX_SQLPARSE, "Internal error: Column \"" + t->FFieldName + "\" specified illegally",
                               t->FLine, t->FColumn);
      ctx.Fields->GetFieldData(rec, *t);
      return;
    // Constants already hold their value.
    case etCONST: return;
    case etFUNC: EvaluateFunctionToken(t, rec, ctx); return;
    default: SetResultNull(*t); return;
  }
}

void AddAggregateValue(TTARNEXExprToken& acc, const TTARNEXExprToken& value) {
  // NULL values are skipped. The first non-NULL value is converted into the accumulator's type.
  if (value.FIsNull) return;
  if (acc.FIsNull) {
    EvaluateExpression(acc, value);
    return;
  }
  TTARNEXExprValue av = ValueOf(acc), vv = ValueOf(value);
  switch (acc.FDataType) {
    case TYPE_INT16:
    case TYPE_UINT16:
    case TYPE_INT32:
    case TYPE_INT64:
    case TYPE_DATE:
    case TYPE_TIME: {
      int64_t a, b;
      double f;
      if (!ReadInteger(av, a)) return;
      if (!ReadInteger(vv, b)) {
        // Float values added to an integer accumulator are truncated toward zero. Non-finite
        // values, and those of magnitude 9.2e18 or more, are skipped so the cast stays defined.
        if (!ReadFloat(vv, f) || !std::isfinite(f) || std::fabs(f) >= 9.2e18) return;
        b = static_cast<int64_t>(f);
      }
      int64_t sum = S(U(a) + U(b));
      // DATE and TIME sums wrap to 32 bits. Other integer sums wrap to the accumulator's width.
      if (acc.FDataType == TYPE_DATE || acc.FDataType == TYPE_TIME)
        acc.Put<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(U(sum))));
      else
        StoreInteger(acc, sum);
      return;
    }
    case TYPE_FLOAT:
    case TYPE_TIMESTAMP: {
      double a, b;
      if (ReadFloat(av, a) && ReadFloat(vv, b)) acc.Put<double>(a + b);
      return;
    }
    case TYPE_BCD: {
      TBCDFixed a, b, s;
      // If the sum fails to add or encode, the accumulator keeps its previous value.
      if (ReadFixed(av, a) && ReadFixed(vv, b) && FixedAdd(a, b, s)) FixedToBCD(s, acc.FDataDecimals, acc.Data());
      return;
    }
    default: return;
  }
}

}  // namespace tarnex
