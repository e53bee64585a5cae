// Verification of function calls: argument and result types, the common type
// of IF, IFNULL, NULLIF, COALESCE and CASE, and the checks of CAST.
#include <algorithm>

#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/expr_verify.h"

namespace tarnex {

namespace {

// Size given to untyped parameters typed as strings, and to text results whose operand has no type
// yet.
constexpr int32_t kParamStringSize = EXPR_WORK_BUFFER_SIZE;  // a 512-character string

// A negative size, the default, takes the fixed size of the type; subtype and scale default to 0.
void SetResult(TTARNEXExprToken* t, uint8_t type, uint8_t sub = 0, int32_t size = -1, uint8_t scale = 0) {
  t->FDataType = type;
  t->FSubType = sub;
  t->FDataDecimals = scale;
  t->SetDataSize(size >= 0 ? size : FixedDataSize(type));
}

// Result of a text function: the operand's type and size, a blob becoming MEMO.
void SetTextResult(TTARNEXExprToken* t, const TTARNEXExprToken* s) {
  if (s->FDataType == TYPE_UNKNOWN) return SetResult(t, TYPE_ZSTRING, 0, kParamStringSize);
  if (s->FDataType == TYPE_BLOB) return SetResult(t, TYPE_BLOB, SUBTYPE_MEMO, TYPE_BLOB_SIZE);
  // A zero operand size still yields a size of 1.
  SetResult(t, s->FDataType, s->FSubType, std::max(s->FDataSize, 1));
}

// A parameter that already has a type counts as a value even while NULL, so only untyped
// parameters and plain NULL constants are NULL candidates.
bool IsNullCandidate(const TTARNEXExprToken* t) {
  return t->FTokenType == etCONST && t->FIsNull && !(t->FIsParameter && t->FDataType != TYPE_UNKNOWN);
}

// False for columns, expressions, NULL and non-integer constants, and when the value cannot be
// read into v.
bool IsIntegerConstant(const TTARNEXExprToken* t, int64_t& v) {
  if (t->FTokenType != etCONST || t->FIsNull || !IsIntegerType(t->FDataType)) return false;
  return ReadInteger(ValueOf(*t), v);
}

}  // namespace

// Gives a token the common type of its result candidates. First, at least one candidate must not
// be a NULL candidate. Then each neighbouring pair is checked, the later against the earlier's
// type, after date string constants on either side are converted. The result copies the candidate
// picked by a left-to-right scan, and untyped parameters then take that result type when inference
// is on.
void TTARNEXExprVerifier::VerifyMultipleExpressions(TTARNEXExprToken* t, const char* name,
                                                    TTARNEXExprToken* const* c, size_t count) {
  // An empty list leaves the token untouched.
  if (count == 0) return;
  bool anyValue = false;
  for (size_t i = 0; i < count; ++i)
    if (!IsNullCandidate(c[i])) anyValue = true;
  if (!anyValue)
    GeneralError(std::string("At least one of the ") + name + " expression " + "arguments must be a non-NULL value",
                 c[0]);
  for (size_t i = 0; i + 1 < count; ++i) {
    TTARNEXExprToken* a = c[i];
    TTARNEXExprToken* b = c[i + 1];
    ConvertDateConstants(a, b);
    // A pair with an untyped member is not checked, so unresolved columns or parameters do not
    // raise errors here.
    if (Untyped(a) || Untyped(b)) continue;
    CheckArgumentTypes(a->FDataType, a->FSubType, b);
  }
  const TTARNEXExprToken* best = c[0];
  // A candidate replaces the current pick if either its size or its scale is larger. For INT32
  // (size 4) then FLOAT (size 8), FLOAT is chosen; a later candidate with more decimals but a
  // smaller size also wins.
  for (size_t i = 1; i < count; ++i)
    if (c[i]->FDataSize > best->FDataSize || c[i]->FDataDecimals > best->FDataDecimals) best = c[i];
  t->FDataType = best->FDataType;
  t->FSubType = best->FSubType;
  t->FDataDecimals = best->FDataDecimals;
  t->SetDataSize(best->FDataSize);
  for (size_t i = 0; i < count; ++i)
    if (FInferParameters && c[i]->FIsParameter && Untyped(c[i]) && !Untyped(t)) c[i]->CopyAttributes(*t);
}

// The target type is the token's own FDataType. The operand is checked only when it is a typed,
// non-parameter, non-NULL value, and only for date, time, timestamp, boolean and number targets;
// other targets accept any operand.
void TTARNEXExprVerifier::VerifyCast(TTARNEXExprToken* t) {
  TTARNEXExprToken* x = t->GetArgumentExpToken(0);
  const uint8_t to = t->FDataType;
  if (x && !x->FIsParameter && !(x->FTokenType == etCONST && x->FIsNull) && !Untyped(x)) {
    uint32_t mask = 0;
    if (to == TYPE_DATE) mask = tmStrings | tnDate | tmBytes | tnTimestamp;
    else if (to == TYPE_TIME) mask = tmStrings | tnTime | tmBytes | tnTimestamp;
    else if (to == TYPE_TIMESTAMP) mask = tmStrings | tmDateTimes | tmBytes;
    else if (to == TYPE_BOOL || IsNumberType(to)) mask = tmStrings | tnBoolean | tmNumbers | tmBytes;
    if (mask) RequireTypes(x, mask);
  }
  TTARNEXExprToken* lengthArg = t->GetArgumentExpToken(1);
  TTARNEXExprToken* scaleArg = t->GetArgumentExpToken(2);
  int64_t length = 0, scale = 0;
  // Length and scale must be integer constants; a column or expression here is a type error.
  if (lengthArg && !IsIntegerConstant(lengthArg, length)) TypeError(lengthArg, tmIntegers);
  if (scaleArg && !IsIntegerConstant(scaleArg, scale)) TypeError(scaleArg, tmIntegers);
  const std::string lengthMessage = "Length argument must be greater than 0 and less than or equal to " +
                                    std::to_string(MAX_FIELD_SIZE);
  switch (to) {
    case TYPE_ZSTRING:
      if (t->FSubType == SUBTYPE_GUID) {
        t->SetDataSize(TYPE_GUID_SIZE);
      } else if (lengthArg) {
        // A Unicode length counts two bytes per character, and one more byte is added: length 10
        // gives size 21, and a length above half of MAX_FIELD_SIZE is rejected.
        int64_t bytes = t->FSubType == SUBTYPE_UNICODE ? length * 2 : length;
        if (length < 1 || bytes > MAX_FIELD_SIZE) GeneralError(lengthMessage, lengthArg);
        t->SetDataSize(static_cast<int32_t>(bytes + 1));
      } else {
        // Without a length, the operand's size is kept, or 10 when there is no operand or it has
        // no size.
        t->SetDataSize(x && x->FDataSize > 0 ? x->FDataSize : 10);
      }
      break;
    case TYPE_BYTES:
    case TYPE_VARBYTES:
      if (lengthArg) {
        if (length < 1 || length > MAX_FIELD_SIZE) GeneralError(lengthMessage, lengthArg);
        t->SetDataSize(static_cast<int32_t>(length));
      } else {
        t->SetDataSize(x && x->FDataSize > 0 ? x->FDataSize : 10);
      }
      break;
    case TYPE_BCD:
      // Without a scale argument, scale stays 0 and the result gets no decimals.
      if (scaleArg && (scale < 0 || scale > MAX_NUM_DECIMALS))
        GeneralError("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
                     scaleArg);
      t->FDataDecimals = static_cast<uint8_t>(scale);
      t->SetDataSize(TYPE_BCD_SIZE);
      break;
    default: t->SetDataSize(FixedDataSize(to)); break;
  }
}

// Sets the result type of each function from its arguments. The argument helpers call
// TypeParameter before RequireTypes, so an untyped parameter first gets a type that then passes
// the check. A missing argument is skipped, and most cases return without a result type when a
// required argument is absent.
void TTARNEXExprVerifier::VerifyFunction(TTARNEXExprToken* t) {
  const uint8_t op = t->FTokenOperator;
  TTARNEXExprToken* a0 = t->GetArgumentExpToken(0);
  TTARNEXExprToken* a1 = t->GetArgumentExpToken(1);
  TTARNEXExprToken* a2 = t->GetArgumentExpToken(2);
  auto textArg = [&](TTARNEXExprToken* a) {
    if (!a) return;
    TypeParameter(a, TYPE_ZSTRING, kParamStringSize);
    RequireTypes(a, tmText);
  };
  auto intArg = [&](TTARNEXExprToken* a) {
    if (!a) return;
    TypeParameter(a, TYPE_INT32, TYPE_INT32_SIZE);
    RequireTypes(a, tmIntegers);
  };
  auto numArg = [&](TTARNEXExprToken* a, uint8_t paramType) {
    if (!a) return;
    TypeParameter(a, paramType, FixedDataSize(paramType));
    RequireTypes(a, tmNumbers);
  };
  switch (op) {
    case eoSUM:
    case eoRUNSUM:
    case eoAVG: {
      if (!a0) return;
      // AVG also accepts date and time values. SUM, RUNSUM and AVG widen small integers: SMALLINT
      // or WORD gives INT32, INT32 gives INT64, an untyped argument gives FLOAT, and other types
      // are kept at their fixed size.
      RequireTypes(a0, op == eoAVG ? tmNumbers | tmDateTimes : tmNumbers);
      uint8_t at = a0->FDataType;
      if (at == TYPE_INT16 || at == TYPE_UINT16) return SetResult(t, TYPE_INT32);
      if (at == TYPE_INT32) return SetResult(t, TYPE_INT64);
      if (at == TYPE_UNKNOWN) return SetResult(t, TYPE_FLOAT);
      return SetResult(t, at, a0->FSubType, FixedDataSize(at), a0->FDataDecimals);
    }
    case eoSTDDEV:
      if (a0) RequireTypes(a0, tmNumbers);
      return SetResult(t, TYPE_FLOAT);
    case eoCOUNT: return SetResult(t, TYPE_INT32);
    case eoMIN:
    case eoMAX: {
      if (!a0) return;
      RequireTypes(a0, tmStrings | tmNumbers | tmDateTimes);
      if (Untyped(a0)) return SetResult(t, TYPE_FLOAT);
      // The AUTOINC subtype is dropped so the result is a plain integer; size and scale are kept.
      uint8_t sub = a0->FSubType == SUBTYPE_AUTOINC ? 0 : a0->FSubType;
      return SetResult(t, a0->FDataType, sub, a0->FDataSize, a0->FDataDecimals);
    }
    case eoLIST:
      if (a0) RequireTypes(a0, tmText);
      textArg(a1);
      return SetResult(t, TYPE_BLOB, SUBTYPE_MEMO, TYPE_BLOB_SIZE);
    case eoUPPER:
    case eoLOWER:
      if (!a0) return;
      textArg(a0);
      return SetTextResult(t, a0);
    case eoSUBSTRING:
      if (!a0) return;
      textArg(a0);
      intArg(a1);
      intArg(a2);
      return SetTextResult(t, a0);
    case eoREPLACE:
      textArg(a0);
      textArg(a1);
      textArg(a2);
      // The result follows the third argument; without it the token gets no result type.
      if (a2) SetTextResult(t, a2);
      return;
    case eoPOS:
    case eoOCCURS:
      textArg(a0);
      textArg(a1);
      return SetResult(t, TYPE_INT32);
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      textArg(a0);
      textArg(a1);
      // The result follows the second argument, the text being trimmed.
      if (a1) SetTextResult(t, a1);
      return;
    case eoLENGTH:
      textArg(a0);
      return SetResult(t, TYPE_INT32);
    case eoLEFT:
    case eoRIGHT:
    case eoREPEAT: {
      if (!a0) return;
      textArg(a0);
      intArg(a1);
      SetTextResult(t, a0);
      int64_t count;
      if (op == eoREPEAT && a0->FDataType == TYPE_ZSTRING && a1 && IsIntegerConstant(a1, count)) {
        // Each string size includes one terminator byte, so the characters repeat and one
        // terminator is added. Size 6 repeated 3 times gives 16; a negative count gives size 1.
        int64_t size = (int64_t(a0->FDataSize) - 1) * std::max<int64_t>(count, 0) + 1;
        t->SetDataSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, MAX_EXPR_VALUE_SIZE)));
      }
      return;
    }
    case eoCONCAT: {
      if (!a0 || !a1) return;
      textArg(a0);
      textArg(a1);
      if (a0->FDataType == TYPE_BLOB || a1->FDataType == TYPE_BLOB)
        return SetResult(t, TYPE_BLOB, SUBTYPE_MEMO, TYPE_BLOB_SIZE);
      // One of the two terminator bytes is dropped: sizes 6 and 4 give 9.
      int64_t size = int64_t(std::max(a0->FDataSize, 1)) + std::max(a1->FDataSize, 1) - 1;
      return SetResult(t, TYPE_ZSTRING, 0, static_cast<int32_t>(std::clamp<int64_t>(size, 1, MAX_EXPR_VALUE_SIZE)));
    }
    case eoCAST: return VerifyCast(t);
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      if (a0) {
        TypeParameter(a0, TYPE_TIMESTAMP, TYPE_TIMESTAMP_SIZE);
        // A non-parameter string constant is converted in place, trying date, then time, then
        // timestamp; the first success wins and if none succeeds it is a type error.
        if (a0->FTokenType == etCONST && !a0->FIsParameter && a0->FDataType == TYPE_ZSTRING) {
          if (!ConvertExpressionInPlace(*a0, TYPE_DATE, 0, TYPE_DATE_SIZE, 0) &&
              !ConvertExpressionInPlace(*a0, TYPE_TIME, 0, TYPE_TIME_SIZE, 0) &&
              !ConvertExpressionInPlace(*a0, TYPE_TIMESTAMP, 0, TYPE_TIMESTAMP_SIZE, 0))
            TypeError(a0, tmDateTimes);
        }
        RequireTypes(a0, tmDateTimes);
      }
      return SetResult(t, TYPE_INT32);
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS: case eoMSECSMSECS:
      numArg(a0, TYPE_INT64);
      return SetResult(t, TYPE_INT32);
    case eoIF: {
      if (a0) {
        TypeParameter(a0, TYPE_BOOL, TYPE_BOOL_SIZE);
        RequireTypes(a0, tnBoolean);
      }
      if (!a1 || !a2) return;
      TTARNEXExprToken* c[] = {a1, a2};
      return VerifyMultipleExpressions(t, "IF", c, 2);
    }
    case eoIFNULL: {
      if (!a1 || !a2) return;
      TTARNEXExprToken* c[] = {a1, a2};
      return VerifyMultipleExpressions(t, "IFNULL", c, 2);
    }
    case eoNULLIF: {
      if (!a0 || !a1) return;
      TTARNEXExprToken* c[] = {a0, a1};
      VerifyMultipleExpressions(t, "NULLIF", c, 2);
      // The BOOL constant is added only while there are fewer than three arguments, so verifying
      // the same tree again adds nothing.
      if (t->ArgumentCount() < 3) {
        auto work = std::make_unique<TTARNEXExprToken>(etCONST, eoCONST, "");
        work->FDataType = TYPE_BOOL;
        work->SetDataSize(TYPE_BOOL_SIZE);
        work->FUpperExpToken = t;
        t->SetArgumentExpToken(2, std::move(work));
      }
      return;
    }
    case eoCOALESCE: {
      std::vector<TTARNEXExprToken*> c;
      for (auto& a : t->FArgumentExpTokens)
        if (a) c.push_back(a.get());
      return VerifyMultipleExpressions(t, "COALESCE", c.data(), c.size());
    }
    case eoCASE: {
      // The first argument holds the WHEN conditions as its own arguments and the second holds the
      // THEN results; every condition must be boolean.
      TTARNEXExprToken* whens = a0;
      TTARNEXExprToken* results = a1;
      if (!whens || !results) return;
      for (auto& w : whens->FArgumentExpTokens)
        if (w) RequireTypes(w.get(), tnBoolean);
      std::vector<TTARNEXExprToken*> c;
      for (auto& r : results->FArgumentExpTokens)
        if (r) c.push_back(r.get());
      return VerifyMultipleExpressions(t, "CASE..THEN", c.data(), c.size());
    }
    case eoABS:
    case eoROUND:
    case eoTRUNCATE: {
      if (!a0) return;
      numArg(a0, TYPE_FLOAT);
      if (a1 && op != eoABS) {
        int64_t d;
        // A non-constant second argument is a kind error before its type is checked; ABS ignores a
        // second argument.
        if (a1->FTokenType != etCONST) KindError(a1, knConstant);
        if (!IsIntegerConstant(a1, d)) TypeError(a1, tmIntegers);
      }
      if (Untyped(a0)) return SetResult(t, TYPE_FLOAT);
      return SetResult(t, a0->FDataType, a0->FSubType, FixedDataSize(a0->FDataType), a0->FDataDecimals);
    }
    case eoMOD: {
      if (!a0 || !a1) return;
      intArg(a0);
      intArg(a1);
      // INT64 if either operand is INT64, otherwise INT32.
      bool large = a0->FDataType == TYPE_INT64 || a1->FDataType == TYPE_INT64;
      return SetResult(t, large ? TYPE_INT64 : TYPE_INT32);
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoLOG:
    case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
      numArg(a0, TYPE_FLOAT);
      return SetResult(t, TYPE_FLOAT);
    case eoATAN2:
    case eoPOWER:
      numArg(a0, TYPE_FLOAT);
      numArg(a1, TYPE_FLOAT);
      return SetResult(t, TYPE_FLOAT);
    case eoCEILING:
    case eoFLOOR:
      numArg(a0, TYPE_FLOAT);
      return SetResult(t, TYPE_INT64);
    case eoPI: return SetResult(t, TYPE_FLOAT);
    case eoRAND:
      intArg(a0);
      return SetResult(t, TYPE_FLOAT);
    case eoSIGN:
      numArg(a0, TYPE_FLOAT);
      return SetResult(t, TYPE_INT32);
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      textArg(a0);
      // The second argument must be a column; checking the kind first gives a kind error before
      // any type error.
      if (a1 && a1->FTokenType != etFIELD) KindError(a1, knColumn);
      textArg(a1);
      return SetResult(t, op == eoTEXTSEARCH ? TYPE_BOOL : TYPE_INT32);
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      if (a0) {
        TypeParameter(a0, TYPE_ZSTRING, kParamStringSize);
        if (a0->FTokenType != etCONST) KindError(a0, knConstant);
        RequireTypes(a0, tmStrings);
      }
      return SetResult(t, TYPE_INT32);
    case eoCURDATE: return SetResult(t, TYPE_DATE);
    case eoCURTIME: return SetResult(t, TYPE_TIME);
    case eoCURTIMESTAMP: return SetResult(t, TYPE_TIMESTAMP);
    case eoCURGUID: return SetResult(t, TYPE_ZSTRING, SUBTYPE_GUID, TYPE_GUID_SIZE);
    case eoCUSTOMFUNC: {
      const TTARNEXFunctionDefinition* def = t->FFunctionDefinition;
      if (!def) return;
      // Only arguments covered by both the call and the definition are checked; extra ones are
      // left unchecked. Untyped parameters take the declared type, its default size and a NULL
      // value, unless the declared type is unknown.
      for (size_t i = 0; i < t->ArgumentCount() && i < def->ParamCount; ++i) {
        TTARNEXExprToken* a = t->GetArgumentExpToken(i);
        if (!a) continue;
        uint8_t pt = def->ParamDefinitions[i][0], ps = def->ParamDefinitions[i][1];
        if (FInferParameters && a->FIsParameter && Untyped(a) && pt != TYPE_UNKNOWN) {
          a->FDataType = pt;
          a->FSubType = ps;
          a->SetDataSize(GetDefaultDataSize(pt, ps));
          a->SetNull();
        }
        CheckArgumentTypes(pt, ps, a);
      }
      return;
    }
    // Operators not listed here keep whatever type the token already has.
    default: return;
  }
}

}  // namespace tarnex
