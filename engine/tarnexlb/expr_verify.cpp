/*
 * Type-checks an expression tree and gives each operator node a result type, sub-type, scale and
 * data size. On the first mismatch it throws ETARNEXExprError carrying the token's position.
 * VerifyExpression stores three options and starts VerifyNextToken, which links parents and
 * verifies children before their parent, so every check sees typed operands. Allowed types are bit
 * masks over TypeNameOf's names; operand masks come from CheckBinaryTypes and EqualRightMask,
 * result types from ArithmeticTry. Untyped parameters can take the opposite operand's type, and
 * string constants next to date-times are converted in place before checking.
 */
#include "engine/tarnexlb/expr_verify.h"

#include <algorithm>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_errors.h"

namespace tarnex {

namespace {

// Bit i of a type mask is named by entry i: TypeListText walks bits 0 to 19 against this table, so
// its order must follow the bit values TypeNameOf returns.
constexpr const char* kTypeNames[] = {"FixedChar", "GUID",     "String",   "Bytes",  "VarBytes", "Boolean",
                                      "SmallInt",  "Word",     "AutoInc",  "Integer", "LargeInt", "Currency",
                                      "Float",     "BCD",      "Date",     "Time",   "Timestamp", "Memo",
                                      "Graphic",   "BLOB"};
constexpr const char* kKindNames[] = {"unary operator", "binary operator", "compare operator",
                                      "extended binary operator", "column name", "constant value", "function name"};

// When more than one item is listed, the last blank becomes " or ", so "NULL, Date, Time" reads
// "NULL, Date, or Time". With one item the text is unchanged.
std::string JoinWithOr(std::string s, int count) {
  if (count > 1) {
    size_t blank = s.rfind(' ');
    if (blank != std::string::npos) s.replace(blank, 1, " or ");
  }
  return s;
}

bool IsSmallInt(uint8_t t) { return t == TYPE_INT16 || t == TYPE_INT32 || t == TYPE_UINT16; }

}  // namespace

// Maps a stored type and sub-type to its single type-name bit. Unlisted types give 0, which no
// mask accepts.
uint32_t TypeNameOf(uint8_t t, uint8_t s) {
  switch (t) {
    case TYPE_ZSTRING: return s == SUBTYPE_FIXED ? tnFixedChar : (s == SUBTYPE_GUID ? tnGUID : tnString);
    case TYPE_BYTES: return tnBytes;
    case TYPE_VARBYTES: return tnVarBytes;
    case TYPE_BOOL: return tnBoolean;
    case TYPE_INT16: return tnSmallInt;
    case TYPE_UINT16: return tnWord;
    case TYPE_INT32: return s == SUBTYPE_AUTOINC ? tnAutoInc : tnInteger;
    case TYPE_INT64: return tnLargeInt;
    case TYPE_FLOAT: return s == SUBTYPE_MONEY ? tnCurrency : tnFloat;
    case TYPE_BCD: return tnBCD;
    case TYPE_DATE: return tnDate;
    case TYPE_TIME: return tnTime;
    case TYPE_TIMESTAMP: return tnTimestamp;
    case TYPE_BLOB: return s == SUBTYPE_MEMO ? tnMemo : (s == SUBTYPE_GRAPHIC ? tnGraphic : tnBLOB);
    default: return 0;
  }
}

std::string TypeListText(uint32_t mask) {
  // NULL always leads the list, and count covers only the listed types, so a one-type mask gives
  // "NULL, Integer" without "or".
  std::string s = "NULL";
  int count = 0;
  for (int i = 0; i < 20; ++i) {
    if (mask & (1u << i)) {
      s += ", ";
      s += kTypeNames[i];
      ++count;
    }
  }
  return JoinWithOr(std::move(s), count);
}

std::string KindListText(uint32_t mask) {
  std::string s;
  int count = 0;
  for (int i = 0; i < 7; ++i) {
    if (mask & (1u << i)) {
      if (count) s += ", ";
      s += kKindNames[i];
      ++count;
    }
  }
  return JoinWithOr(std::move(s), count);
}

void TTARNEXExprVerifier::TypeError(const TTARNEXExprToken* t, uint32_t mask) {
  // The message names the allowed types, then the offending token's literal and the verifier's
  // context. Position comes from the token; database and table come from the verifier's error
  // fields.
  throw ETARNEXExprError(FErrorCode,
                         "Expected " + TypeListText(mask) + " expression" + " but instead found " + t->FTokenLiteral +
                             " in " + FErrorContext,
                         t->FLine, t->FColumn, FErrorDBName, FErrorTableName);
}

void TTARNEXExprVerifier::KindError(const TTARNEXExprToken* t, uint32_t mask) {
  throw ETARNEXExprError(FErrorCode,
                         "Expected " + KindListText(mask) + " but instead found " + t->FTokenLiteral + " in " +
                             FErrorContext,
                         t->FLine, t->FColumn, FErrorDBName, FErrorTableName);
}

void TTARNEXExprVerifier::GeneralError(const std::string& message, const TTARNEXExprToken* t) {
  // Reports at the earliest positioned token of the subtree rather than at t itself, so an error
  // about a whole expression points at its start. With no token the position is 0, 0.
  const TTARNEXExprToken* at = GetLeftMostToken(t);
  throw ETARNEXExprError(FErrorCode, message + " in " + FErrorContext, at ? at->FLine : 0, at ? at->FColumn : 0,
                         FErrorDBName, FErrorTableName);
}

bool TTARNEXExprVerifier::Untyped(const TTARNEXExprToken* t) const { return t->FDataType == TYPE_UNKNOWN; }

// An untyped operand passes only when unknown types are allowed or when it is a parameter still to
// be typed. Otherwise its type's bit must be in the mask.
void TTARNEXExprVerifier::RequireTypes(TTARNEXExprToken* t, uint32_t mask) {
  if (Untyped(t)) {
    if (FAllowUnknown || t->FIsParameter) return;
    TypeError(t, mask);
  }
  if (!(TypeNameOf(t->FDataType, t->FSubType) & mask)) TypeError(t, mask);
}

void TTARNEXExprVerifier::TypeParameter(TTARNEXExprToken* t, uint8_t dataType, int32_t size) {
  // Acts only on untyped parameters, and only when parameter inference is on. The parameter is
  // left NULL with a cleared value of the given size.
  if (!FInferParameters || !t->FIsParameter || !Untyped(t)) return;
  t->FDataType = dataType;
  t->FSubType = 0;
  t->FDataDecimals = 0;
  t->SetDataSize(size);
  t->SetNull();
}

void TTARNEXExprVerifier::ConvertDateConstants(TTARNEXExprToken* a, TTARNEXExprToken* b) {
  // Runs both ways, so whichever side is the constant gets converted. Example: for OrderDate = a
  // string constant, pass 0 converts the constant into OrderDate's type and fixed size, and pass 1
  // finds no date-time on the other side. Parameters are never converted, and a failed conversion
  // is a type error listing the date-time types.
  for (int pass = 0; pass < 2; ++pass) {
    TTARNEXExprToken* dt = pass == 0 ? a : b;
    TTARNEXExprToken* c = pass == 0 ? b : a;
    if (!IsDateTimeType(dt->FDataType)) continue;
    if (c->FTokenType != etCONST || c->FIsParameter || c->FDataType != TYPE_ZSTRING) continue;
    if (!ConvertExpressionInPlace(*c, dt->FDataType, dt->FSubType, FixedDataSize(dt->FDataType), dt->FDataDecimals))
      TypeError(c, tmDateTimes);
  }
}

void TTARNEXExprVerifier::InferParameters(TTARNEXExprToken* a, TTARNEXExprToken* b) {
  if (!FInferParameters) return;
  // Two untyped parameters leave nothing to infer from, so they fail. Otherwise an untyped
  // parameter copies the other side's type, sub-type and scale and becomes NULL. Example: a
  // parameter compared with a string column becomes a NULL string of size 1.
  bool pa = a->FIsParameter && Untyped(a), pb = b->FIsParameter && Untyped(b);
  if (pa && pb) GeneralError("Cannot infer parameter type", a);
  if (pa && !Untyped(b)) a->CopyAttributes(*b);
  if (pb && !Untyped(a)) b->CopyAttributes(*a);
}

namespace {

// Right types allowed for "=" given the left type.
uint32_t EqualRightMask(const TTARNEXExprToken* l, const TTARNEXExprToken* r, bool ordering) {
  // Date and timestamp accept each other. Text takes the string types against a string right side
  // and the text types otherwise. Integers accept booleans only for = and <>. Byte types accept
  // any type when ordering but only byte types for equality. Any other left type accepts nothing.
  const uint8_t lt = l->FDataType;
  if (lt == TYPE_DATE || lt == TYPE_TIMESTAMP) return tnDate | tnTimestamp;
  if (lt == TYPE_ZSTRING || IsMemoType(lt, l->FSubType))
    return r->FDataType == TYPE_ZSTRING ? tmStrings : tmText;
  if (lt == TYPE_BOOL) return tnBoolean | tmIntegers;
  if (IsIntegerType(lt)) return ordering ? tmNumbers : (tnBoolean | tmNumbers);
  if (lt == TYPE_FLOAT || lt == TYPE_BCD) return tmNumbers;
  if (IsBytesType(lt)) return ordering ? tmAll : tmBytes;
  if (lt == TYPE_TIME) return tnTime;
  return 0;
}

}  // namespace

void TTARNEXExprVerifier::CheckBinaryTypes(uint8_t op, TTARNEXExprToken* l, TTARNEXExprToken* r) {
  // The left operand is checked first against the operator's mask; the right mask then depends on
  // the left's actual type. Operators not listed here, such as LIKE, return without any check.
  uint32_t leftMask = 0;
  switch (op) {
    case eoEQ:
    case eoNE: leftMask = tmAll & ~(tnGraphic | tnBLOB); break;
    case eoLT:
    case eoLE:
    case eoGT:
    case eoGE: leftMask = tmAll & ~(tnGraphic | tnBLOB | tnBoolean); break;
    case eoAND:
    case eoOR: leftMask = tnBoolean; break;
    case eoADD: leftMask = tmText | tmDateTimes | tmNumbers; break;
    case eoSUB: leftMask = tmDateTimes | tmNumbers; break;
    case eoMUL:
    case eoDIV: leftMask = tmNumbers; break;
    case eoMOD: leftMask = tmIntegers; break;
    default: return;
  }
  RequireTypes(l, leftMask);
  // Comparisons, + and - against an untyped left leave the right side unchecked here, because
  // their allowed right types depend on the left's type.
  if (Untyped(l)) {
    // Nothing to check the right side against but its own operator.
    if (op == eoAND || op == eoOR || op == eoMUL || op == eoDIV || op == eoMOD) RequireTypes(r, leftMask);
    return;
  }
  const uint8_t lt = l->FDataType;
  uint32_t rightMask = 0;
  switch (op) {
    case eoEQ:
    case eoNE: rightMask = EqualRightMask(l, r, false); break;
    case eoLT:
    case eoLE:
    case eoGT:
    case eoGE: rightMask = EqualRightMask(l, r, true); break;
    case eoAND:
    case eoOR: rightMask = tnBoolean; break;
    case eoADD:
      // Date + Integer and String + Memo pass here. Integer + Date passes too and is typed later
      // by ArithmeticTry, which tries the operands both ways.
      if (IsDateTimeType(lt)) rightMask = tmIntegers;
      else if (lt == TYPE_ZSTRING || lt == TYPE_BLOB) rightMask = tmText;
      else if (IsIntegerType(lt)) rightMask = tmDateTimes | tmNumbers;
      else rightMask = tmNumbers;
      break;
    case eoSUB:
      // Subtraction accepts Date - Date, Time - Time, and Timestamp minus any date-time; each
      // date-time type also accepts an integer.
      if (lt == TYPE_DATE) rightMask = tnDate | tmIntegers;
      else if (lt == TYPE_TIME) rightMask = tnTime | tmIntegers;
      else if (lt == TYPE_TIMESTAMP) rightMask = tmDateTimes | tmIntegers;
      else rightMask = tmNumbers;
      break;
    case eoMUL:
    case eoDIV: rightMask = tmNumbers; break;
    case eoMOD: rightMask = tmIntegers; break;
  }
  RequireTypes(r, rightMask);
}

void TTARNEXExprVerifier::CheckArgumentTypes(uint8_t tt, uint8_t ts, TTARNEXExprToken* arg) {
  // Checks one argument against its target type and sub-type; an unknown target accepts any
  // argument. Non-memo blob targets take blob types, and memo or string targets take any text.
  // Other types take what = would accept against a value of that type, since EqualRightMask reads
  // only the target's type and sub-type.
  if (tt == TYPE_UNKNOWN) return;
  uint32_t mask;
  if (tt == TYPE_BLOB && ts != SUBTYPE_MEMO) {
    mask = tmBlobs;
  } else if (tt == TYPE_BLOB) {
    mask = tmText;
  } else {
    TTARNEXExprToken target;
    target.FDataType = tt;
    target.FSubType = ts;
    mask = EqualRightMask(&target, arg, false);
    if (tt == TYPE_ZSTRING) mask = tmText;
  }
  RequireTypes(arg, mask);
}

void TTARNEXExprVerifier::CheckComparable(TTARNEXExprToken* value, TTARNEXExprToken* element) {
  // Checks each element of an extended operator other than LIKE against the tested value. An
  // untyped value leaves the element needing only a type = could compare at all; a typed value
  // checks the pair as for =.
  ConvertDateConstants(value, element);
  InferParameters(value, element);
  if (Untyped(value)) {
    RequireTypes(element, tmAll & ~(tnGraphic | tnBLOB));
    return;
  }
  CheckBinaryTypes(eoEQ, value, element);
}

void TTARNEXExprVerifier::VerifyExpression(TTARNEXExprTokenPtr& tree, bool transformBooleans, bool inferParameters,
                                           bool allowUnknownTypes) {
  if (!tree) return;
  // The options stay set on the verifier after the call, and each call overwrites all three.
  FTransformBooleans = transformBooleans;
  FInferParameters = inferParameters;
  FAllowUnknown = allowUnknownTypes;
  VerifyNextToken(tree.get(), nullptr);
}

void TTARNEXExprVerifier::VerifyNextToken(TTARNEXExprToken* t, TTARNEXExprToken* parent) {
  // Left chains (a OR b OR c ...) are walked iteratively down and typed on the
  // way back up, so verifying never recurses along them.
  std::vector<TTARNEXExprToken*> spine;
  TTARNEXExprToken* up = parent;
  // Parent links are set on the way down so that TransformBoolean, which runs on the way up, sees
  // each node's parent.
  for (TTARNEXExprToken* n = t; n; n = n->FLeftExpToken.get()) {
    n->FUpperExpToken = up;
    spine.push_back(n);
    up = n;
  }
  // Deepest spine node first. Each node's left child is already verified, and its right operand
  // and arguments are verified just before it, so the node's own checks see typed operands.
  for (size_t i = spine.size(); i-- > 0;) {
    TTARNEXExprToken* n = spine[i];
    if (n->FRightExpToken) VerifyNextToken(n->FRightExpToken.get(), n);
    for (auto& arg : n->FArgumentExpTokens)
      if (arg) VerifyNextToken(arg.get(), n);
    switch (n->FTokenType) {
      case etUNARY: VerifyUnary(n); break;
      case etBINARY:
      case etCOMPARE: VerifyBinary(n); break;
      case etEXTBINARY: VerifyExtBinary(n); break;
      case etFIELD:
        // The star column and columns already bound to a source object are not looked up. Other
        // columns go to the LocateField callback, if one is set, and an unknown column is a kind
        // error.
        if (n->FFieldName != "*" && !n->FSourceObject && FOnVerifyField && !FOnVerifyField->LocateField(*n))
          KindError(n, knColumn);
        break;
      case etFUNC: VerifyFunction(n); break;
      default: break;
    }
    TransformBoolean(n);
  }
}

void TTARNEXExprVerifier::TransformBoolean(TTARNEXExprToken* n) {
  if (!FTransformBooleans) return;
  // Only columns, constants, CAST, custom functions and TEXTSEARCH qualify, and only when typed
  // boolean or integer and not a parameter. The parent must be missing, NOT, AND or OR, so a value
  // inside a comparison or an argument is left alone. Example: in Active AND Qty > 0, Active
  // becomes Active = TRUE while Qty > 0 is untouched.
  bool kind = n->FTokenType == etFIELD || n->FTokenType == etCONST ||
              (n->FTokenType == etFUNC &&
               (n->FTokenOperator == eoCAST || n->FTokenOperator == eoCUSTOMFUNC || n->FTokenOperator == eoTEXTSEARCH));
  if (!kind || n->FIsParameter) return;
  const uint8_t t = n->FDataType;
  if (t != TYPE_BOOL && t != TYPE_INT16 && t != TYPE_INT32 && t != TYPE_UINT16 && t != TYPE_INT64) return;
  const TTARNEXExprToken* p = n->FUpperExpToken;
  bool parentOk = !p || (p->FTokenType == etUNARY && p->FTokenOperator == eoNOT) ||
                  (p->FTokenType == etBINARY && (p->FTokenOperator == eoAND || p->FTokenOperator == eoOR));
  if (!parentOk) return;
  // The node becomes "copy of itself = TRUE", in place, so that the parent's
  // link stays valid.
  auto copy = std::make_unique<TTARNEXExprToken>();
  // The copy takes over the node's attributes, value and children, and its subtree's parent links
  // then point at n.
  copy->Copy(*n);
  copy->FLeftExpToken = std::move(n->FLeftExpToken);
  copy->FRightExpToken = std::move(n->FRightExpToken);
  copy->FArgumentExpTokens = std::move(n->FArgumentExpTokens);
  n->FArgumentExpTokens.clear();
  SetParentLinks(copy.get(), n);
  auto trueConst = std::make_unique<TTARNEXExprToken>(etCONST, eoCONST, "TRUE");
  trueConst->FDataType = TYPE_BOOL;
  trueConst->SetDataSize(TYPE_BOOL_SIZE);
  trueConst->PutBool(true);
  trueConst->FIsNull = false;
  trueConst->FLine = n->FLine;
  trueConst->FColumn = n->FColumn;
  trueConst->FUpperExpToken = n;
  // The node is retyped as a boolean comparison with no column or function binding, and its value
  // starts NULL. Its left is the former node and its right the TRUE constant; it is not verified
  // again afterwards.
  n->FTokenType = etBINARY;
  n->FTokenOperator = eoEQ;
  n->FTokenLiteral = "=";
  n->FFieldName.clear();
  n->FSourceAlias.clear();
  n->FFieldNumber = 0;
  n->FDataSource = nullptr;
  n->FFunctionDefinition = nullptr;
  n->FLeftExpToken = std::move(copy);
  n->FRightExpToken = std::move(trueConst);
  n->FDataType = TYPE_BOOL;
  n->FSubType = 0;
  n->FDataDecimals = 0;
  n->SetDataSize(TYPE_BOOL_SIZE);
  n->FIsNull = true;
}

void TTARNEXExprVerifier::VerifyUnary(TTARNEXExprToken* t) {
  // A missing operand leaves the node untyped. Unary minus and plus require a number and take the
  // operand's type, size and scale. An untyped operand accepted by RequireTypes leaves the result
  // untyped too.
  TTARNEXExprToken* operand = t->FLeftExpToken.get();
  if (!operand) return;
  if (t->FTokenOperator == eoNOT) {
    RequireTypes(operand, tnBoolean);
    t->FDataType = TYPE_BOOL;
    t->FSubType = 0;
    t->SetDataSize(TYPE_BOOL_SIZE);
    return;
  }
  RequireTypes(operand, tmNumbers);
  t->FDataType = operand->FDataType;
  t->FSubType = operand->FSubType;
  t->FDataDecimals = operand->FDataDecimals;
  t->SetDataSize(operand->FDataSize);
}

namespace {

// Tries the operand types in the given order only; VerifyBinary calls it twice with the operands
// swapped. It returns false when no rule fits and resets sub to 0 on every call. Example: Integer
// + Date fails as (Integer, Date) and succeeds as (Date, Integer), giving Date.
bool ArithmeticTry(uint8_t op, const TTARNEXExprToken* a, const TTARNEXExprToken* b, uint8_t& type, uint8_t& sub) {
  const uint8_t x = a->FDataType, y = b->FDataType;
  const bool xs = x == TYPE_ZSTRING, ys = y == TYPE_ZSTRING;
  const bool xm = IsMemoType(x, a->FSubType), ym = IsMemoType(y, b->FSubType);
  sub = 0;
  auto set = [&](uint8_t t) {
    type = t;
    return true;
  };
  // MOD takes only integers. Small integers give a 32-bit result; any pairing with a 64-bit
  // integer gives 64 bits.
  if (op == eoMOD) {
    if (IsSmallInt(x) && IsSmallInt(y)) return set(TYPE_INT32);
    if ((IsSmallInt(x) && y == TYPE_INT64) || (x == TYPE_INT64 && IsIntegerType(y))) return set(TYPE_INT64);
    return false;
  }
  const bool add = op == eoADD, sub_ = op == eoSUB;
  // String + String stays a string, and any other operator on two strings fails. Text added to a
  // memo on either side gives a memo.
  if (xs && ys) return add && set(TYPE_ZSTRING);
  if ((xs || xm) && (ys || ym)) {
    if (!add) return false;
    sub = SUBTYPE_MEMO;
    return set(TYPE_BLOB);
  }
  if (x == TYPE_DATE && IsIntegerType(y)) return (add || sub_) && set(TYPE_DATE);
  // Date - Date yields a 32-bit integer, while Date plus or minus an integer stays a Date.
  if (x == TYPE_DATE && y == TYPE_DATE) return sub_ && set(TYPE_INT32);
  // Dividing integers always yields a float. Other integer arithmetic gives 32 bits, or 64 bits
  // when either side is a 64-bit integer.
  if (IsSmallInt(x) && IsSmallInt(y)) return set(op == eoDIV ? TYPE_FLOAT : TYPE_INT32);
  if (IsSmallInt(x) && y == TYPE_INT64) return set(op == eoDIV ? TYPE_FLOAT : TYPE_INT64);
  if (IsIntegerType(x) && y == TYPE_FLOAT) return set(TYPE_FLOAT);
  if (IsIntegerType(x) && y == TYPE_BCD) return set(TYPE_BCD);
  if (x == TYPE_INT64 && IsIntegerType(y)) return set(op == eoDIV ? TYPE_FLOAT : TYPE_INT64);
  if (IsIntegerType(x) && (y == TYPE_TIME || y == TYPE_TIMESTAMP)) return add && set(y);
  if (x == TYPE_FLOAT && IsNumberType(y)) return set(TYPE_FLOAT);
  if (x == TYPE_BCD && (IsIntegerType(y) || y == TYPE_BCD)) return set(TYPE_BCD);
  if (x == TYPE_BCD && y == TYPE_FLOAT) return set(TYPE_FLOAT);
  if (x == TYPE_TIME && IsIntegerType(y)) return (add || sub_) && set(TYPE_TIME);
  if (x == TYPE_TIME && y == TYPE_TIME) return sub_ && set(TYPE_INT32);
  if (x == TYPE_TIMESTAMP && IsIntegerType(y)) return (add || sub_) && set(TYPE_TIMESTAMP);
  // Timestamp minus any date-time yields a float, whereas Time - Time yields a 32-bit integer.
  if (x == TYPE_TIMESTAMP && IsDateTimeType(y)) return sub_ && set(TYPE_FLOAT);
  return false;
}

}  // namespace

void TTARNEXExprVerifier::VerifyBinary(TTARNEXExprToken* t) {
  TTARNEXExprToken* l = t->FLeftExpToken.get();
  TTARNEXExprToken* r = t->FRightExpToken.get();
  // With an operand missing, the node stays untyped.
  if (!l || !r) return;
  const uint8_t op = t->FTokenOperator;
  ConvertDateConstants(l, r);
  InferParameters(l, r);
  CheckBinaryTypes(op, l, r);
  t->FSubType = 0;
  t->FDataDecimals = 0;
  // Comparisons, AND and OR are boolean whatever their operands are.
  if (IsComparisonOperator(op) || op == eoAND || op == eoOR) {
    t->FDataType = TYPE_BOOL;
    t->SetDataSize(TYPE_BOOL_SIZE);
    return;
  }
  // Arithmetic: an untyped side takes nothing; the result is the other side's.
  if (Untyped(l) || Untyped(r)) {
    // When both sides are untyped, the result copies r and stays untyped.
    const TTARNEXExprToken* typed = Untyped(l) ? r : l;
    t->FDataType = typed->FDataType;
    t->FSubType = typed->FSubType;
    t->FDataDecimals = typed->FDataDecimals;
    t->SetDataSize(typed->FDataSize);
    return;
  }
  uint8_t type = TYPE_UNKNOWN, sub = 0;
  // When neither operand order fits, the error is reported at the right operand, listing the
  // number types.
  if (!ArithmeticTry(op, l, r, type, sub) && !ArithmeticTry(op, r, l, type, sub)) TypeError(r, tmNumbers);
  t->FDataType = type;
  t->FSubType = sub;
  int32_t size = FixedDataSize(type);
  if (type == TYPE_ZSTRING) {
    // For +, each string size includes its own terminator, so one is dropped: sizes 10 and 20 give
    // 29. The result is clamped between 1 and MAX_EXPR_VALUE_SIZE.
    int64_t s = op == eoADD ? int64_t(l->FDataSize) + r->FDataSize - 1 : std::max(l->FDataSize, r->FDataSize);
    size = static_cast<int32_t>(std::clamp<int64_t>(s, 1, MAX_EXPR_VALUE_SIZE));
  }
  // A BCD result takes the larger scale of its BCD operands, and a non-BCD operand counts as 0.
  // Example: BCD with 2 decimals times BCD with 4 gives 4.
  if (type == TYPE_BCD) t->FDataDecimals = std::max(l->FDataType == TYPE_BCD ? l->FDataDecimals : 0,
                                                    r->FDataType == TYPE_BCD ? r->FDataDecimals : 0);
  // A float result keeps the money sub-type when one side is a money float and the other is any
  // number.
  if (type == TYPE_FLOAT && op != eoMOD &&
      ((l->FSubType == SUBTYPE_MONEY && l->FDataType == TYPE_FLOAT && IsNumberType(r->FDataType)) ||
       (r->FSubType == SUBTYPE_MONEY && r->FDataType == TYPE_FLOAT && IsNumberType(l->FDataType))))
    t->FSubType = SUBTYPE_MONEY;
  t->SetDataSize(size);
}

void TTARNEXExprVerifier::VerifyExtBinary(TTARNEXExprToken* t) {
  // Every extended operator yields a boolean, set before the operands are examined, so a node
  // without a value argument is still typed.
  TTARNEXExprToken* value = t->GetArgumentExpToken(0);
  t->FDataType = TYPE_BOOL;
  t->FSubType = 0;
  t->SetDataSize(TYPE_BOOL_SIZE);
  if (!value) return;
  switch (t->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE: {
      TTARNEXExprToken* pattern = t->GetArgumentExpToken(1);
      TTARNEXExprToken* escape = t->GetArgumentExpToken(2);
      // If the pattern or the value is an untyped parameter, it takes the other's type.
      if (pattern) InferParameters(value, pattern);
      RequireTypes(value, tmText);
      if (pattern) RequireTypes(pattern, tmText);
      if (escape) {
        // An untyped escape parameter becomes a NULL string of data size 2 before it is required
        // to be text.
        TypeParameter(escape, TYPE_ZSTRING, 2);
        RequireTypes(escape, tmText);
      }
      return;
    }
    default:
      // Argument 0 is the tested value, and every later non-null argument is checked against it as
      // an element of the list or range.
      for (size_t i = 1; i < t->ArgumentCount(); ++i)
        if (TTARNEXExprToken* e = t->GetArgumentExpToken(i)) CheckComparable(value, e);
      return;
  }
}

}  // namespace tarnex
