/*
 * Evaluates built-in function nodes. EvaluateFunctionToken switches on the node's operator and
 * sends it to the string, numeric, date-part, millisecond, conditional, aggregate, full-text or
 * custom handler. Each handler first evaluates the argument subtrees it needs through
 * EvaluateExpressionToken. It then writes the result into the node's own buffer through small
 * setters that size the buffer, settle the type and set the NULL flag. NULL arguments,
 * out-of-domain inputs and non-finite results produce NULL rather than raising. RAND and GUID
 * creation share one generator that is guarded by a mutex.
 */
#include "engine/tarnexlb/expr_functions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "engine/tarnexlb/bcd_arith.h"
#include "engine/tarnexlb/expr_convert.h"
#include "engine/tarnexlb/expr_custom.h"
#include "engine/tarnexlb/expr_text.h"
#include "engine/tarnexlb/field_values.h"

namespace tarnex {

namespace {

using Token = TTARNEXExprToken;

// ZSTRING and memo types count as text. Text reads every other known type as raw bytes.
bool IsText(const Token& t) { return t.FDataType == TYPE_ZSTRING || IsMemoType(t.FDataType, t.FSubType); }
// A NULL value gives an empty view. Text and untyped values are read as text, and all other types
// as their raw bytes.
std::string_view Text(const Token& t) {
  if (t.FIsNull) return {};
  return IsText(t) || t.FDataType == TYPE_UNKNOWN ? t.GetText() : t.GetBytes();
}

// Fixed-size types are resized to their fixed width before SetNull, so the zero-filled buffer
// matches the type. Variable-size types keep their current size.
void SetNullResult(Token& t) {
  int32_t fixed = FixedDataSize(t.FDataType);
  if (fixed > 0 && t.FDataSize != fixed) t.SetDataSize(fixed);
  t.SetNull();
}

// Takes an int64 despite its name. An untyped node becomes INT32, a FLOAT node stores the value as
// a double, and any other type goes through StoreInteger.
void SetInt32Result(Token& t, int64_t v) {
  if (t.FDataType == TYPE_UNKNOWN) t.FDataType = TYPE_INT32;
  int32_t fixed = FixedDataSize(t.FDataType);
  if (fixed > 0 && t.FDataSize != fixed) t.SetDataSize(fixed);
  if (t.FDataType == TYPE_FLOAT) t.Put<double>(static_cast<double>(v));
  else StoreInteger(t, v);
  t.FIsNull = false;
}

void SetFloatResult(Token& t, double v) {
  // Domain errors and overflow give NULL rather than NaN or infinity.
  if (!std::isfinite(v)) return SetNullResult(t);
  // Always resizes to the float width, whatever the node held before.
  if (t.FDataSize != TYPE_FLOAT_SIZE) t.SetDataSize(TYPE_FLOAT_SIZE);
  t.Put<double>(v);
  t.FIsNull = false;
}

// Text result: an empty text is NULL when emptyIsNull.
void SetTextResult(Token& t, std::string_view text, bool emptyIsNull = true) {
  // Because emptyIsNull defaults to true, SUBSTRING, LEFT, RIGHT, TRIM and REPLACE all turn an
  // empty result into NULL.
  if (text.empty() && emptyIsNull) {
    t.SetNull();
    return;
  }
  t.SetText(text);
}

// Reserves room for a text result of len bytes and returns the buffer.
char* BeginText(Token& t, size_t len) {
  // The extra byte holds the terminating zero. FDataSize only ever grows here, so a longer earlier
  // value leaves it larger than this text.
  int32_t need = static_cast<int32_t>(len + 1);
  t.EnsureCapacity(need);
  if (t.FDataSize < need) t.FDataSize = need;
  // The terminator is written first, so callers only have to fill the first len bytes.
  t.Data()[len] = 0;
  t.FIsNull = false;
  return reinterpret_cast<char*>(t.Data());
}

// Returns the argument without evaluating it, for callers that evaluate selectively.
Token* Arg(Token* t, size_t i) { return t->GetArgumentExpToken(i); }

// Evaluates argument i; nullptr when absent.
Token* Eval(Token* t, size_t i, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  Token* a = t->GetArgumentExpToken(i);
  if (a) EvaluateExpressionToken(a, rec, ctx);
  return a;
}

// Integers are taken as they are. Finite floats below about 9.2e18 in magnitude are truncated
// toward zero, so 2.9 gives 2 and -2.9 gives -2. Absent, NULL or unconvertible arguments give
// false.
bool IntArg(const Token* a, int64_t& v) {
  if (!a || a->FIsNull) return false;
  TTARNEXExprValue val = ValueOf(*a);
  if (ReadInteger(val, v)) return true;
  double d;
  if (ReadFloat(val, d) && std::isfinite(d) && std::fabs(d) < 9.2e18) {
    v = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

// The lock is moved into the caller's lock object, so the generator stays locked until that object
// leaves scope. The generator is seeded once, from random_device, on first use.
std::mt19937_64& RandomGenerator(std::unique_lock<std::mutex>& lock) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  lock = std::unique_lock<std::mutex>(mutex);
  return generator;
}

void EvaluateStringFunction(Token* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  const uint8_t op = t->FTokenOperator;
  switch (op) {
    case eoUPPER:
    case eoLOWER: {
      Token* s = Eval(t, 0, rec, ctx);
      if (!s || s->FIsNull) return SetNullResult(*t);
      // An untyped node becomes ZSTRING before ExprChangeCase writes the converted text into it.
      if (t->FDataType == TYPE_UNKNOWN) t->FDataType = TYPE_ZSTRING;
      ExprChangeCase(ctx.LocaleID, Text(*s), op == eoUPPER, *t);
      return;
    }
    case eoSUBSTRING: {
      Token* s = Eval(t, 0, rec, ctx);
      Token* start = Eval(t, 1, rec, ctx);
      Token* len = Eval(t, 2, rec, ctx);
      int64_t from, count;
      // The start is 1-based, and a start below 1 is treated as 1. A start past the end gives
      // NULL, so SUBSTRING('abc', 4) is NULL.
      if (!s || s->FIsNull || !IntArg(start, from)) return SetNullResult(*t);
      std::string_view text = Text(*s);
      if (from < 1) from = 1;
      if (static_cast<uint64_t>(from - 1) >= text.size()) return SetNullResult(*t);
      size_t rest = text.size() - static_cast<size_t>(from - 1);
      // The length is optional; without it, the rest of the text is taken. A negative length
      // becomes 0, and the empty result is then NULL. For example, 'abcdef' from 2 with length 3
      // gives 'bcd'.
      if (len) {
        if (!IntArg(len, count)) return SetNullResult(*t);
        if (count < 0) count = 0;
        if (static_cast<uint64_t>(count) < rest) rest = static_cast<size_t>(count);
      }
      return SetTextResult(*t, text.substr(static_cast<size_t>(from - 1), rest));
    }
    case eoREPLACE: {
      // The arguments come in this order: search text, replacement, subject.
      Token* search = Eval(t, 0, rec, ctx);
      Token* repl = Eval(t, 1, rec, ctx);
      Token* s = Eval(t, 2, rec, ctx);
      if (!s || s->FIsNull) return SetNullResult(*t);
      std::string_view text = Text(*s);
      std::string_view what = search ? Text(*search) : std::string_view();
      std::string_view with = repl ? Text(*repl) : std::string_view();
      // An empty search text would never advance: the text stays as it is.
      if (what.empty() || what == with) return SetTextResult(*t, text);
      // Counts non-overlapping matches first, so the size is known before anything is written. For
      // example, replacing 'aa' with 'x' in 'aaa' finds 1 match, and the length is 3 + 1*1 - 1*2 =
      // 2, giving 'xa'.
      size_t count = 0;
      for (size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size()))
        ++count;
      uint64_t len = text.size() + static_cast<uint64_t>(count) * with.size() - static_cast<uint64_t>(count) * what.size();
      // When the length is capped, put clips each piece to the remaining room, so the result is
      // the leading part. A length of zero, such as replacing the whole text with an empty one,
      // gives NULL.
      if (len > static_cast<uint64_t>(MAX_EXPR_VALUE_SIZE - 1)) len = MAX_EXPR_VALUE_SIZE - 1;
      if (len == 0) return SetNullResult(*t);
      char* out = BeginText(*t, static_cast<size_t>(len));
      size_t o = 0, pos = 0;
      auto put = [&](std::string_view part) {
        size_t n = std::min(part.size(), static_cast<size_t>(len) - o);
        CopyBytes(out + o, part.data(), n);
        o += n;
      };
      // This second scan resumes after each match, so it finds the same matches as the counting
      // loop.
      for (size_t hit = text.find(what); hit != std::string_view::npos; hit = text.find(what, pos)) {
        put(text.substr(pos, hit - pos));
        put(with);
        pos = hit + what.size();
      }
      put(text.substr(pos));
      out[o] = 0;
      return;
    }
    case eoPOS:
    case eoOCCURS: {
      // Both functions take the substring first and the text second. Absent or NULL values read as
      // empty, so they give 0 rather than NULL.
      Token* sub = Eval(t, 0, rec, ctx);
      Token* s = Eval(t, 1, rec, ctx);
      std::string_view what = sub ? Text(*sub) : std::string_view();
      std::string_view text = s ? Text(*s) : std::string_view();
      if (what.empty()) return SetInt32Result(*t, 0);
      if (op == eoPOS) {
        size_t pos = text.find(what);
        // The position is 1-based and 0 when not found; POS('c', 'abc') is 3.
        return SetInt32Result(*t, pos == std::string_view::npos ? 0 : static_cast<int64_t>(pos) + 1);
      }
      int64_t count = 0;
      for (size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size()))
        ++count;
      return SetInt32Result(*t, count);
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: {
      Token* c = Eval(t, 0, rec, ctx);
      Token* s = Eval(t, 1, rec, ctx);
      if (!s || s->FIsNull) return SetNullResult(*t);
      std::string_view text = Text(*s);
      std::string_view ch = c ? Text(*c) : std::string_view();
      // Only the first character of the trim argument is used, as long as ExprCharLength reports
      // at position 0. An empty or absent trim argument leaves the text untouched.
      ch = ch.substr(0, ExprCharLength(ch, 0));
      if (!ch.empty()) {
        // Repeated copies are stripped, so trimming 'x' from both sides of 'xxaxx' gives 'a'.
        if (op != eoTRIMTRAILING)
          while (text.size() >= ch.size() && text.substr(0, ch.size()) == ch) text.remove_prefix(ch.size());
        if (op != eoTRIMLEADING)
          while (text.size() >= ch.size() && text.substr(text.size() - ch.size()) == ch) text.remove_suffix(ch.size());
      }
      return SetTextResult(*t, text);
    }
    case eoLENGTH: {
      Token* s = Eval(t, 0, rec, ctx);
      // The length is counted in bytes. A NULL argument has empty Text and so gives 0, not NULL.
      return SetInt32Result(*t, s ? static_cast<int64_t>(Text(*s).size()) : 0);
    }
    case eoLEFT:
    case eoRIGHT: {
      Token* s = Eval(t, 0, rec, ctx);
      Token* n = Eval(t, 1, rec, ctx);
      int64_t count;
      if (!s || s->FIsNull || !IntArg(n, count)) return SetNullResult(*t);
      std::string_view text = Text(*s);
      if (count < 0) count = 0;
      if (op == eoLEFT) {
        // LEFT returns the whole text when the count exceeds its length.
        if (static_cast<uint64_t>(count) < text.size()) text = text.substr(0, static_cast<size_t>(count));
        return SetTextResult(*t, text);
      }
      // For RIGHT, a count longer than the text gives NULL. A count of 0 gives an empty text,
      // which also becomes NULL.
      if (static_cast<uint64_t>(count) > text.size()) return SetNullResult(*t);
      return SetTextResult(*t, text.substr(text.size() - static_cast<size_t>(count)));
    }
    case eoREPEAT: {
      Token* s = Eval(t, 0, rec, ctx);
      Token* n = Eval(t, 1, rec, ctx);
      int64_t count;
      if (!s || s->FIsNull || !IntArg(n, count) || count < 1) return SetNullResult(*t);
      std::string_view text = Text(*s);
      if (text.empty()) return SetNullResult(*t);
      // Size in 64 bits, bounded before anything is written.
      uint64_t limit = static_cast<uint64_t>(MAX_EXPR_VALUE_SIZE - 1);
      uint64_t copies = static_cast<uint64_t>(count);
      // Only whole copies are written, and the total stays within MAX_EXPR_VALUE_SIZE - 1 bytes.
      // For example, a 3-byte text with a 10-byte limit gets 3 copies, 9 bytes.
      if (copies > limit / text.size()) copies = limit / text.size();
      size_t len = static_cast<size_t>(copies * text.size());
      char* out = BeginText(*t, len);
      for (size_t o = 0; o < len; o += text.size()) CopyBytes(out + o, text.data(), text.size());
      return;
    }
    case eoCONCAT: {
      Token* a = Eval(t, 0, rec, ctx);
      Token* b = Eval(t, 1, rec, ctx);
      // Only absent arguments give NULL. A NULL argument reads as empty, so CONCAT(NULL, 'a') is
      // 'a', and two empty inputs give an empty non-NULL text.
      if (!a || !b) return SetNullResult(*t);
      std::string_view x = Text(*a), y = Text(*b);
      // When the total is capped, the first text is kept whole as far as it fits and the second is
      // cut.
      uint64_t len = std::min<uint64_t>(x.size() + y.size(), MAX_EXPR_VALUE_SIZE - 1);
      if (t->FDataType == TYPE_UNKNOWN) t->FDataType = TYPE_ZSTRING;
      char* out = BeginText(*t, static_cast<size_t>(len));
      size_t nx = std::min<size_t>(x.size(), static_cast<size_t>(len));
      CopyBytes(out, x.data(), nx);
      CopyBytes(out + nx, y.data(), static_cast<size_t>(len) - nx);
      return;
    }
    default: SetNullResult(*t); return;
  }
}

// The number of places is clamped to 0..20, and a value whose scaling overflows is returned
// unchanged. For example, 1.25 at 1 place scales to 12.5, which rounds to 13 and gives 1.3, or
// truncates to 12 and gives 1.2.
double RoundDouble(double x, int64_t d, bool truncate) {
  if (d < 0) d = 0;
  if (d > 20) d = 20;
  double scale = std::pow(10.0, static_cast<double>(d));
  double scaled = x * scale;
  if (!std::isfinite(scaled)) return x;
  double r = truncate ? std::trunc(scaled) : std::round(scaled);
  return r / scale;
}

void EvaluateNumericFunction(Token* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  const uint8_t op = t->FTokenOperator;
  // The first argument is evaluated before PI and RAND are handled, so it is evaluated for them
  // too.
  Token* x = Eval(t, 0, rec, ctx);
  if (op == eoPI) return SetFloatResult(*t, 3.141592653589793);
  if (op == eoRAND) {
    int64_t range = 0;
    // With an integer argument, RAND returns a whole number in 0..range-1, stored as a double; a
    // range of 0 or less gives 0. Without one, it returns a double in [0, 1).
    bool hasRange = x && IntArg(x, range);
    std::unique_lock<std::mutex> lock;
    std::mt19937_64& g = RandomGenerator(lock);
    if (hasRange) {
      if (range <= 0) return SetFloatResult(*t, 0);
      return SetFloatResult(*t, static_cast<double>(std::uniform_int_distribution<int64_t>(0, range - 1)(g)));
    }
    return SetFloatResult(*t, std::uniform_real_distribution<double>(0.0, 1.0)(g));
  }
  if (!x || x->FIsNull) return SetNullResult(*t);
  TTARNEXExprValue v = ValueOf(*x);
  double d = 0;
  switch (op) {
    case eoABS: {
      // The input is copied first, so the result keeps the input's type, size and decimals. Only
      // negative values are rewritten.
      t->CopyValue(*x);
      switch (x->FDataType) {
        case TYPE_INT16: {
          int16_t i = x->Get<int16_t>();
          // Negation is done in unsigned arithmetic, which wraps instead of overflowing.
          if (i < 0) t->Put<uint16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(i)));
          return;
        }
        case TYPE_INT32: {
          int32_t i = x->Get<int32_t>();
          if (i < 0) t->Put<uint32_t>(0u - static_cast<uint32_t>(i));
          return;
        }
        case TYPE_INT64: {
          int64_t i = x->Get<int64_t>();
          if (i < 0) t->Put<uint64_t>(0 - static_cast<uint64_t>(i));
          return;
        }
        case TYPE_FLOAT: t->Put<double>(std::fabs(x->Get<double>())); return;
        case TYPE_BCD: {
          TBCDFixed f;
          // The BCD value is converted to TBCDFixed and written back with the input's decimals.
          // Either conversion failing gives NULL.
          if (!BCDToFixed(x->Data(), f) || !FixedToBCD(f < 0 ? -f : f, x->FDataDecimals, t->Data()))
            return SetNullResult(*t);
          return;
        }
        default: return;  // WORD and others are never negative
      }
    }
    case eoROUND:
    case eoTRUNCATE: {
      Token* decimals = Eval(t, 1, rec, ctx);
      int64_t dec = 0;
      // An absent, NULL or unreadable decimals argument means 0 places.
      if (decimals && !decimals->FIsNull) IntArg(decimals, dec);
      bool trunc = op == eoTRUNCATE;
      t->CopyValue(*x);
      // Only FLOAT and BCD values are rounded. Other types come back unchanged from the copy.
      if (x->FDataType == TYPE_FLOAT) {
        t->Put<double>(RoundDouble(x->Get<double>(), dec, trunc));
      } else if (x->FDataType == TYPE_BCD) {
        TBCDFixed f;
        // BCD rounding is limited to 0..4 places, and the result is stored with the input's own
        // decimals.
        int places = static_cast<int>(std::clamp<int64_t>(dec, 0, 4));
        if (!BCDToFixed(x->Data(), f)) return SetNullResult(*t);
        f = trunc ? TruncFixed(f, places) : RoundFixed(f, places);
        if (!FixedToBCD(f, x->FDataDecimals, t->Data())) return SetNullResult(*t);
      }
      return;
    }
    case eoCEILING:
    case eoFLOOR: {
      int64_t i;
      // Integer inputs pass through as they are.
      if (IsIntegerType(x->FDataType) && ReadInteger(v, i)) return SetInt32Result(*t, i);
      if (x->FDataType == TYPE_BCD) {
        TBCDFixed f;
        if (!BCDToFixed(x->Data(), f)) return SetNullResult(*t);
        TBCDFixed whole = TruncFixed(f, 0);
        // TruncFixed to 0 places cuts toward zero. So CEILING only moves positive fractions up,
        // and FLOOR only moves negative fractions down.
        if (op == eoCEILING && whole < f) whole += 10000;
        if (op == eoFLOOR && whole > f) whole -= 10000;
        if (!FixedToInt64(whole, i)) return SetNullResult(*t);
        return SetInt32Result(*t, i);
      }
      if (!ReadFloat(v, d)) return SetNullResult(*t);
      d = op == eoCEILING ? std::ceil(d) : std::floor(d);
      // Results outside the signed 64-bit range, from -2^63 inclusive to 2^63 exclusive, give
      // NULL.
      if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return SetNullResult(*t);
      return SetInt32Result(*t, static_cast<int64_t>(d));
    }
    case eoSIGN: {
      if (x->FDataType == TYPE_BCD) {
        TBCDFixed f;
        if (!BCDToFixed(x->Data(), f)) return SetNullResult(*t);
        // The result is -1, 0 or 1. BCD is compared exactly; every other type is compared as a
        // double.
        return SetInt32Result(*t, f < 0 ? -1 : (f > 0 ? 1 : 0));
      }
      if (!ReadFloat(v, d)) return SetNullResult(*t);
      return SetInt32Result(*t, d < 0 ? -1 : (d > 0 ? 1 : 0));
    }
    default: break;
  }
  // All remaining functions work on the value as a double. Inputs outside the domain, such as
  // LOG(0), SQRT(-1) or ACOS(2), give NULL, and SetFloatResult also turns infinities and NaN into
  // NULL.
  if (!ReadFloat(v, d)) return SetNullResult(*t);
  switch (op) {
    case eoACOS: return d < -1 || d > 1 ? SetNullResult(*t) : SetFloatResult(*t, std::acos(d));
    case eoASIN: return d < -1 || d > 1 ? SetNullResult(*t) : SetFloatResult(*t, std::asin(d));
    case eoATAN: return SetFloatResult(*t, std::atan(d));
    case eoCOS: return SetFloatResult(*t, std::cos(d));
    case eoSIN: return SetFloatResult(*t, std::sin(d));
    case eoTAN: return SetFloatResult(*t, std::tan(d));
    case eoCOT: {
      double tn = std::tan(d);
      // A tangent of exactly zero gives NULL.
      return tn == 0 ? SetNullResult(*t) : SetFloatResult(*t, 1.0 / tn);
    }
    case eoDEGREES: return SetFloatResult(*t, d * 180.0 / 3.141592653589793);
    case eoRADIANS: return SetFloatResult(*t, d * 3.141592653589793 / 180.0);
    case eoEXP: return SetFloatResult(*t, std::exp(d));
    case eoLOG: return d <= 0 ? SetNullResult(*t) : SetFloatResult(*t, std::log(d));
    case eoLOG10: return d <= 0 ? SetNullResult(*t) : SetFloatResult(*t, std::log10(d));
    case eoSQRT: return d < 0 ? SetNullResult(*t) : SetFloatResult(*t, std::sqrt(d));
    case eoATAN2:
    case eoPOWER: {
      Token* y = Eval(t, 1, rec, ctx);
      double e;
      // The second argument is evaluated only here. The results are atan2(first, second) and first
      // raised to the power of second.
      if (!y || y->FIsNull || !ReadFloat(ValueOf(*y), e)) return SetNullResult(*t);
      return SetFloatResult(*t, op == eoATAN2 ? std::atan2(d, e) : std::pow(d, e));
    }
    default: return SetNullResult(*t);
  }
}

// Accepts integers, finite floats and BCD. Each part is the remainder left by the larger unit;
// below a day, 3723004 gives 1 hour, 2 minutes, 3 seconds and 4 ms. Negative counts give negative
// parts, because division truncates toward zero.
void EvaluateMsecs(Token* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  Token* x = Eval(t, 0, rec, ctx);
  if (!x || x->FIsNull) return SetNullResult(*t);
  int64_t n;
  if (!IntArg(x, n)) {
    TBCDFixed f;
    if (x->FDataType != TYPE_BCD || !BCDToFixed(x->Data(), f) || !FixedToInt64(f, n)) return SetNullResult(*t);
  }
  int64_t years = n / MSECS_PER_YEAR, rest = n % MSECS_PER_YEAR;
  int64_t days = rest / MSECS_PER_DAY;
  rest %= MSECS_PER_DAY;
  int64_t hours = rest / 3600000;
  rest %= 3600000;
  int64_t minutes = rest / 60000;
  rest %= 60000;
  int64_t seconds = rest / 1000;
  int64_t msecs = rest % 1000;
  switch (t->FTokenOperator) {
    case eoMSECSYEARS: return SetInt32Result(*t, years);
    case eoMSECSDAYS: return SetInt32Result(*t, days);
    case eoMSECSHOURS: return SetInt32Result(*t, hours);
    case eoMSECSMINS: return SetInt32Result(*t, minutes);
    case eoMSECSSECS: return SetInt32Result(*t, seconds);
    // MSECS and any other operator that reaches this point give the millisecond part.
    default: return SetInt32Result(*t, msecs);
  }
}

// IF, IFNULL, NULLIF, COALESCE and CASE store the chosen value converted to
// the node's common type.
void Choose(Token* t, const Token* chosen) {
  // An absent value gives NULL. An untyped node takes the chosen value as it is; a typed node
  // converts it into its own type through EvaluateExpression.
  if (!chosen) return SetNullResult(*t);
  if (t->FDataType == TYPE_UNKNOWN) {
    t->CopyValue(*chosen);
    return;
  }
  EvaluateExpression(*t, *chosen);
}

void EvaluateConditional(Token* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  switch (t->FTokenOperator) {
    case eoIF: {
      Token* c = Eval(t, 0, rec, ctx);
      // Only the chosen branch is evaluated. A NULL or absent condition counts as false and
      // selects the third argument.
      Token* pick = Eval(t, c && ExpressionTruth(*c) ? 1 : 2, rec, ctx);
      return Choose(t, pick);
    }
    case eoIFNULL: {
      Token* x = Eval(t, 0, rec, ctx);
      // The second argument is the result when the first is NULL, and the third otherwise. The
      // first argument is never returned itself.
      Token* pick = Eval(t, !x || x->FIsNull ? 1 : 2, rec, ctx);
      return Choose(t, pick);
    }
    case eoNULLIF: {
      Token* a = Eval(t, 0, rec, ctx);
      Token* b = Eval(t, 1, rec, ctx);
      if (!a || !b) return SetNullResult(*t);
      // Equal values give NULL, including two NULLs under ExpressionValuesEqual's rules. Otherwise
      // the result is the first argument.
      if (ExpressionValuesEqual(*a, *b, ctx.LocaleID)) return SetNullResult(*t);
      return Choose(t, a);
    }
    case eoCOALESCE: {
      // Arguments are evaluated left to right, stopping at the first non-NULL one.
      for (size_t i = 0; i < t->ArgumentCount(); ++i) {
        Token* a = Eval(t, i, rec, ctx);
        if (a && !a->FIsNull) return Choose(t, a);
      }
      return SetNullResult(*t);
    }
    case eoCASE: {
      // The conditions and the results are two separate child lists. The first true condition at
      // index i selects result i, and later conditions are not evaluated.
      Token* options = Arg(t, 0);
      Token* results = Arg(t, 1);
      if (!options || !results) return SetNullResult(*t);
      size_t n = options->ArgumentCount();
      for (size_t i = 0; i < n; ++i) {
        Token* when = Eval(options, i, rec, ctx);
        if (when && ExpressionTruth(*when)) return Choose(t, Eval(results, i, rec, ctx));
      }
      // The last result is the ELSE value (a NULL constant when none was given).
      if (results->ArgumentCount() > n) return Choose(t, Eval(results, results->ArgumentCount() - 1, rec, ctx));
      return SetNullResult(*t);
    }
    default: return SetNullResult(*t);
  }
}

// Produces one record's contribution. COUNT gives 1, or NULL for a NULL argument; the other
// aggregates give their argument's value, converted through Choose.
void EvaluateAggregate(Token* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  Token* x = Arg(t, 0);
  if (t->FTokenOperator == eoCOUNT) {
    // COUNT(*) and COUNT without an argument count every record without evaluating anything.
    bool all = !x || (x->FTokenType == etFIELD && x->FFieldName == "*");
    if (!all) EvaluateExpressionToken(x, rec, ctx);
    if (all || !x->FIsNull) return SetInt32Result(*t, 1);
    return SetNullResult(*t);
  }
  if (!x) return SetNullResult(*t);
  EvaluateExpressionToken(x, rec, ctx);
  if (t->FTokenOperator == eoLIST) Eval(t, 1, rec, ctx);
  Choose(t, x);
}

}  // namespace

// Returns 1 for Monday through 7 for Sunday. The adjustment keeps days before day 1 in range: day
// 0 gives (-1 % 7) + 7 = 6, so 7.
int IsoDayOfWeek(int32_t day) {
  // Day 1, 0001-01-01, was a Monday.
  int64_t d = (static_cast<int64_t>(day) - 1) % 7;
  if (d < 0) d += 7;
  return static_cast<int>(d) + 1;
}

// The Thursday of the day's Monday-to-Sunday week decides the week's year. The week number counts
// from January 1 of that year, so a Thursday on January 8 gives 7 / 7 + 1 = 2.
int IsoWeekOfDay(int32_t day) {
  int32_t thursday = day - IsoDayOfWeek(day) + 4;
  int year = DecodeDayNumber(thursday).Year;
  return (thursday - EncodeDayNumber(year, 1, 1)) / 7 + 1;
}

// Draws two 64-bit values under the generator lock, sets the version and variant bits, and formats
// a braced uppercase GUID of 38 characters.
std::string NewGuidString() {
  uint64_t hi, lo;
  {
    std::unique_lock<std::mutex> lock;
    std::mt19937_64& g = RandomGenerator(lock);
    hi = g();
    lo = g();
  }
  hi = (hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return buf;
}

// DATE is read as a day number, TIME as milliseconds, and TIMESTAMP as both; other types give
// NULL. A part the type lacks gives 0, so the hour of a DATE is 0.
void EvaluateExtract(uint8_t op, const TTARNEXExprToken& x, TTARNEXExprToken& t) {
  if (x.FIsNull) return SetNullResult(t);
  bool hasDate = false, hasTime = false;
  int32_t day = 0, ms = 0;
  switch (x.FDataType) {
    case TYPE_DATE: day = x.Get<int32_t>(); hasDate = true; break;
    case TYPE_TIME: ms = x.Get<int32_t>(); hasTime = true; break;
    case TYPE_TIMESTAMP: {
      double ts = x.Get<double>();
      day = TimestampDay(ts);
      ms = TimestampTime(ts);
      hasDate = hasTime = true;
      break;
    }
    default: return SetNullResult(t);
  }
  TDateParts d = DecodeDayNumber(day);
  TTimeParts tm = DecodeTimeMSecs(ms);
  int64_t v = 0;
  switch (op) {
    case eoEXTRACTYEAR: v = hasDate ? d.Year : 0; break;
    case eoEXTRACTMONTH: v = hasDate ? d.Month : 0; break;
    case eoEXTRACTWEEK: v = hasDate ? IsoWeekOfDay(day) : 0; break;
    case eoEXTRACTDAY: v = hasDate ? d.Day : 0; break;
    case eoEXTRACTDAYOFWEEK: v = hasDate ? IsoDayOfWeek(day) : 0; break;
    // Counts from 1 for January 1.
    case eoEXTRACTDAYOFYEAR: v = hasDate ? day - EncodeDayNumber(d.Year, 1, 1) + 1 : 0; break;
    case eoEXTRACTHOUR: v = hasTime ? tm.Hour : 0; break;
    case eoEXTRACTMINUTE: v = hasTime ? tm.Minute : 0; break;
    case eoEXTRACTSECOND: v = hasTime ? tm.Second : 0; break;
    case eoEXTRACTMSECOND: v = hasTime ? tm.MSec : 0; break;
    default: return SetNullResult(t);
  }
  SetInt32Result(t, v);
}

// Switches on the operator. Operators not listed give NULL.
void EvaluateFunctionToken(TTARNEXExprToken* t, const uint8_t* rec, const TTARNEXExprEvalContext& ctx) {
  const uint8_t op = t->FTokenOperator;
  switch (op) {
    case eoUPPER: case eoLOWER: case eoSUBSTRING: case eoREPLACE: case eoPOS: case eoOCCURS:
    case eoTRIMLEADING: case eoTRIMTRAILING: case eoTRIMBOTH: case eoLENGTH: case eoLEFT: case eoRIGHT:
    case eoREPEAT: case eoCONCAT:
      return EvaluateStringFunction(t, rec, ctx);
    // CAST converts its argument into the node's type through EvaluateExpression.
    case eoCAST: {
      Token* x = Eval(t, 0, rec, ctx);
      if (!x) return SetNullResult(*t);
      EvaluateExpression(*t, *x);
      return;
    }
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND: case eoEXTRACTMSECOND: {
      Token* x = Eval(t, 0, rec, ctx);
      if (!x) return SetNullResult(*t);
      return EvaluateExtract(op, *x, *t);
    }
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS: case eoMSECSMSECS:
      return EvaluateMsecs(t, rec, ctx);
    case eoABS: case eoROUND: case eoTRUNCATE: case eoACOS: case eoASIN: case eoATAN: case eoATAN2:
    case eoCEILING: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoFLOOR: case eoLOG: case eoLOG10:
    case eoPI: case eoPOWER: case eoRADIANS: case eoRAND: case eoSIGN: case eoSIN: case eoSQRT: case eoTAN:
      return EvaluateNumericFunction(t, rec, ctx);
    case eoMOD: {
      Token* a = Eval(t, 0, rec, ctx);
      Token* b = Eval(t, 1, rec, ctx);
      if (!a || !b) return SetNullResult(*t);
      // MOD applies the binary operator's rules, with this node as the result.
      return EvaluateBinary(eoMOD, *a, *b, ctx.LocaleID, *t);
    }
    case eoIF: case eoIFNULL: case eoNULLIF: case eoCOALESCE: case eoCASE:
      return EvaluateConditional(t, rec, ctx);
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: {
      Token* words = Eval(t, 0, rec, ctx);
      Token* column = Arg(t, 1);
      std::string_view w = words ? Text(*words) : std::string_view();
      if (op == eoTEXTSEARCH) {
        bool found = false;
        // Without a column, field access or text source, TEXTSEARCH gives false and TEXTOCCURS
        // gives 0, never NULL.
        if (!column || !ctx.Fields || !ctx.Fields->TextSearch(rec, *column, w, found)) found = false;
        if (t->FDataSize != TYPE_BOOL_SIZE) t->SetDataSize(TYPE_BOOL_SIZE);
        t->PutBool(found);
        t->FIsNull = false;
        return;
      }
      int32_t count = 0;
      if (!column || !ctx.Fields || !ctx.Fields->TextOccurs(rec, *column, w, count)) count = 0;
      return SetInt32Result(*t, count);
    }
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: {
      Token* name = Eval(t, 0, rec, ctx);
      int32_t value = 0;
      // Gives 0 when no field access or open table supplies a value.
      if (!name || !ctx.Fields || !ctx.Fields->LastAutoInc(Text(*name), value)) value = 0;
      return SetInt32Result(*t, value);
    }
    case eoCURDATE:
      // The current date, time and timestamp functions first resize the buffer to their type's
      // fixed width.
      t->SetDataSize(TYPE_DATE_SIZE);
      t->Put<int32_t>(CurrentDayNumber());
      t->FIsNull = false;
      return;
    case eoCURTIME:
      t->SetDataSize(TYPE_TIME_SIZE);
      t->Put<int32_t>(CurrentTimeMSecs());
      t->FIsNull = false;
      return;
    case eoCURTIMESTAMP:
      t->SetDataSize(TYPE_TIMESTAMP_SIZE);
      t->Put<double>(CurrentTimestamp());
      t->FIsNull = false;
      return;
    case eoCURGUID:
      t->SetText(NewGuidString());
      return;
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV: case eoLIST:
      return EvaluateAggregate(t, rec, ctx);
    case eoCUSTOMFUNC:
      return EvaluateCustomFunction(t, rec, ctx);
    default:
      return SetNullResult(*t);
  }
}

}  // namespace tarnex
