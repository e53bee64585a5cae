/*
 * Decodes BCD records into a signed 128-bit fixed-point value scaled by 10000, computes on it
 * exactly, and encodes results back into records. Every result must stay below kFixedLimit (10^36)
 * in magnitude. Records enter through BCDToFixed and leave through FixedToBCD; conversions to and
 * from double, int64 and text use the same scaled form. The routines work on unsigned magnitudes
 * and apply the sign last, which is what makes rounding half away from zero. Each fallible routine
 * returns false rather than wrapping.
 */
#include "engine/tarnexlb/bcd_arith.h"

#include <cmath>
#include <cstring>

#include "engine/tarnexlb/ansi_format.h"

namespace tarnex {

namespace {

using U128 = unsigned __int128;

// This is 1.0 in the scaled form.
constexpr TBCDFixed kFixedOne = 10000;
// 10^36: beyond 32 integer digits + 4 decimals nothing is representable.
constexpr TBCDFixed Pow10(int n) {
  TBCDFixed v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr TBCDFixed kFixedLimit = Pow10(36);

// Both bounds are strict, so in-range values satisfy |v| <= 10^36 - 1.
bool InRange(TBCDFixed v) { return v < kFixedLimit && v > -kFixedLimit; }

U128 Magnitude(TBCDFixed v) { return v < 0 ? U128(0) - static_cast<U128>(v) : static_cast<U128>(v); }

}  // namespace

bool BCDToFixed(const uint8_t* bcd, TBCDFixed& value) {
  value = 0;
  // Byte 0 holds the digit count. Byte 1 holds the sign in bit 0x80 and the decimal places in its
  // low six bits. Digits follow from byte 2, two per byte, high nibble first.
  int precision = bcd[0];
  if (precision == 0) return true;
  bool negative = (bcd[1] & 0x80) != 0;
  int places = bcd[1] & 0x3F;
  // Capping precision at 64 keeps the digit bytes within indexes 2..33 of the 34-byte record.
  if (precision > 64 || places > precision) return false;
  U128 magnitude = 0;
  int roundDigit = 0;
  for (int i = 0; i < precision; ++i) {
    uint8_t byte = bcd[2 + i / 2];
    int digit = i % 2 == 0 ? byte >> 4 : byte & 15;
    if (digit > 9) return false;
    // decimalPos is negative for whole digits and 0 for the first decimal. For example, with
    // precision 6, places 5 and digits 123456, digits 2..5 take positions 0..3 and 6 becomes the
    // round digit, giving 12346.
    int decimalPos = i - (precision - places);
    if (decimalPos >= BCD_FIXED_DECIMALS) {
      if (decimalPos == BCD_FIXED_DECIMALS) roundDigit = digit;
      continue;
    }
    magnitude = magnitude * 10 + static_cast<unsigned>(digit);
    if (magnitude >= static_cast<U128>(kFixedLimit)) return false;
  }
  // Records with fewer than four places are padded, e.g. places 2 holding 1234 (12.34) becomes
  // 123400.
  for (int p = places; p < BCD_FIXED_DECIMALS; ++p) {
    magnitude *= 10;
    if (magnitude >= static_cast<U128>(kFixedLimit)) return false;
  }
  if (roundDigit >= 5) ++magnitude;
  if (magnitude >= static_cast<U128>(kFixedLimit)) return false;
  value = negative ? -static_cast<TBCDFixed>(magnitude) : static_cast<TBCDFixed>(magnitude);
  return true;
}

bool FixedToBCD(TBCDFixed value, int scale, uint8_t* bcd) {
  if (scale < 0) scale = 0;
  if (scale > BCD_FIXED_DECIMALS) scale = BCD_FIXED_DECIMALS;
  value = RoundFixed(value, scale);
  // The record is zeroed before the range check, so a rejected value leaves precision 0, which
  // BCDToFixed reads as 0.
  std::memset(bcd, 0, 34);
  if (!InRange(value)) return false;
  bool negative = value < 0;
  U128 magnitude = Magnitude(value);
  // The unused decimals are dropped, e.g. 1234.56 at scale 2 is 12345600 scaled, which becomes
  // 123456 with places 2.
  for (int i = scale; i < BCD_FIXED_DECIMALS; ++i) magnitude /= 10;
  // 32 digits at most.
  if (magnitude >= static_cast<U128>(Pow10(BCD_WRITE_PRECISION))) return false;
  bcd[0] = BCD_WRITE_PRECISION;
  bcd[1] = static_cast<uint8_t>((negative && magnitude != 0 ? 0x80 : 0) | scale);
  // Digits are written from position 31 backward, so the value is right-aligned in the 32 digits.
  // Even positions take the high nibble. The loop stops at zero because the remaining nibbles are
  // already clear.
  for (int i = BCD_WRITE_PRECISION - 1; i >= 0 && magnitude; --i) {
    int digit = static_cast<int>(magnitude % 10);
    magnitude /= 10;
    uint8_t& byte = bcd[2 + i / 2];
    byte = static_cast<uint8_t>(i % 2 == 0 ? (byte & 0x0F) | (digit << 4) : (byte & 0xF0) | digit);
  }
  return true;
}

TBCDFixed RoundFixed(TBCDFixed value, int scale) {
  if (scale >= BCD_FIXED_DECIMALS) return value;
  if (scale < 0) scale = 0;
  TBCDFixed unit = Pow10(BCD_FIXED_DECIMALS - scale);
  // % truncates toward zero, so rest has the sign of value and both directions round alike. For
  // example, 12350 at scale 2 has rest 50 and becomes 12400, while -12345 has rest -45 and becomes
  // -12300.
  TBCDFixed rest = value % unit;
  TBCDFixed base = value - rest;
  if (rest * 2 >= unit) return base + unit;
  if (rest * 2 <= -unit) return base - unit;
  return base;
}

TBCDFixed TruncFixed(TBCDFixed value, int scale) {
  if (scale >= BCD_FIXED_DECIMALS) return value;
  if (scale < 0) scale = 0;
  TBCDFixed unit = Pow10(BCD_FIXED_DECIMALS - scale);
  return value - value % unit;
}

bool FixedAdd(TBCDFixed a, TBCDFixed b, TBCDFixed& r) {
  r = a + b;  // operands are below 10^36, far from the 128-bit limit
  return InRange(r);
}

bool FixedSub(TBCDFixed a, TBCDFixed b, TBCDFixed& r) {
  r = a - b;
  return InRange(r);
}

bool FixedNegate(TBCDFixed a, TBCDFixed& r) {
  r = -a;
  return InRange(r);
}

bool FixedMul(TBCDFixed a, TBCDFixed b, TBCDFixed& r) {
  U128 ma = Magnitude(a), mb = Magnitude(b);
  bool negative = (a < 0) != (b < 0);
  // The exact product may need up to 240 bits; split b to stay in 128.
  // ma, mb < 10^36 < 2^120. Compute (ma * mb + 5000) / 10000 by long multiplication
  // in base 2^64 with a 256-bit intermediate.
  uint64_t a0 = static_cast<uint64_t>(ma), a1 = static_cast<uint64_t>(ma >> 64);
  uint64_t b0 = static_cast<uint64_t>(mb), b1 = static_cast<uint64_t>(mb >> 64);
  U128 p00 = static_cast<U128>(a0) * b0;
  U128 p01 = static_cast<U128>(a0) * b1;
  U128 p10 = static_cast<U128>(a1) * b0;
  U128 p11 = static_cast<U128>(a1) * b1;
  // 256-bit value as four 64-bit limbs.
  uint64_t limb[4] = {0, 0, 0, 0};
  auto add = [&](U128 v, int at) {
    U128 carry = v;
    for (int i = at; i < 4 && carry; ++i) {
      U128 sum = static_cast<U128>(limb[i]) + static_cast<uint64_t>(carry);
      limb[i] = static_cast<uint64_t>(sum);
      carry = (carry >> 64) + (sum >> 64);
    }
  };
  // The cross products p01 and p10 go in one limb up (times 2^64), and p11 goes in two limbs up.
  add(p00, 0);
  add(p01, 1);
  add(p10, 1);
  add(p11, 2);
  // Adding 5000 before dividing by 10000 rounds the magnitude half up; applying the sign
  // afterwards makes it half away from zero.
  add(5000, 0);
  // Divide the 256-bit value by 10000, limb by limb from the top.
  U128 rem = 0;
  uint64_t q[4];
  // rem stays below 10000, so (rem << 64) | limb fits in 128 bits.
  for (int i = 3; i >= 0; --i) {
    U128 cur = (rem << 64) | limb[i];
    q[i] = static_cast<uint64_t>(cur / 10000);
    rem = cur % 10000;
  }
  // A quotient that needs more than 128 bits is out of range.
  if (q[3] != 0 || q[2] != 0) return false;
  U128 m = (static_cast<U128>(q[1]) << 64) | q[0];
  if (m >= static_cast<U128>(kFixedLimit)) return false;
  r = negative ? -static_cast<TBCDFixed>(m) : static_cast<TBCDFixed>(m);
  return true;
}

bool FixedDiv(TBCDFixed a, TBCDFixed b, TBCDFixed& r) {
  if (b == 0) return false;
  // Both operands carry the factor 10000, so ma / mb is the true quotient, and the loop appends
  // four decimal digits. For example, 1 / 3 is 10000 / 30000: q is 0 and four steps give 3333.
  U128 ma = Magnitude(a), mb = Magnitude(b);
  bool negative = (a < 0) != (b < 0);
  // ma * 10000 < 10^40 < 2^133 may not fit; scale in two steps.
  U128 q = ma / mb;
  U128 rem = ma % mb;
  // q * 10000 + (rem * 10000) / mb, with rem < mb < 10^36 so rem * 10 fits.
  U128 result = q;
  for (int i = 0; i < BCD_FIXED_DECIMALS; ++i) {
    rem *= 10;
    result = result * 10 + rem / mb;
    rem %= mb;
    // Checking inside the loop keeps result * 10 in the next step from overflowing U128.
    if (result >= static_cast<U128>(kFixedLimit) * 10) return false;
  }
  // The remainder rounds the last decimal half up.
  if (rem * 2 >= mb) ++result;
  if (result >= static_cast<U128>(kFixedLimit)) return false;
  r = negative ? -static_cast<TBCDFixed>(result) : static_cast<TBCDFixed>(result);
  return true;
}

bool IntToFixed(int64_t v, TBCDFixed& r) {
  // |v| * 10000 is below 10^24, well inside both 128 bits and kFixedLimit, so this never fails.
  r = static_cast<TBCDFixed>(v) * kFixedOne;
  return true;
}

bool DoubleToFixed(double v, TBCDFixed& r) {
  if (!std::isfinite(v)) return false;
  // std::round rounds halves away from zero, e.g. 2.00005 * 10000 = 20000.5 becomes 20001 if the
  // double holds it exactly.
  double scaled = std::round(v * 10000.0);
  if (!(std::fabs(scaled) < 1e36)) return false;
  // Split to keep the conversion exact for large magnitudes.
  bool negative = scaled < 0;
  double mag = std::fabs(scaled);
  // A double at or above 2^64 cannot be converted to uint64 directly, so it is split at 2^64. Both
  // parts are whole numbers because mag is integral.
  double hi = std::floor(mag / 18446744073709551616.0);
  double lo = mag - hi * 18446744073709551616.0;
  U128 m = (static_cast<U128>(static_cast<uint64_t>(hi)) << 64) + static_cast<uint64_t>(lo);
  r = negative ? -static_cast<TBCDFixed>(m) : static_cast<TBCDFixed>(m);
  return true;
}

double FixedToDouble(TBCDFixed v) {
  // Whole and fractional parts separately so that small values stay exact.
  TBCDFixed whole = v / kFixedOne;
  TBCDFixed frac = v % kFixedOne;
  return static_cast<double>(whole) + static_cast<double>(frac) / 10000.0;
}

bool FixedToInt64(TBCDFixed v, int64_t& r) {
  TBCDFixed whole = v / kFixedOne;
  if (whole > INT64_MAX || whole < INT64_MIN) return false;
  r = static_cast<int64_t>(whole);
  return true;
}

std::string FixedToString(TBCDFixed v, int scale) {
  if (scale < 0) scale = 0;
  if (scale > BCD_FIXED_DECIMALS) scale = BCD_FIXED_DECIMALS;
  // For example, -12.5 at scale 2: m is 125000, whole is 12 and frac is 5000, which prints as
  // "5000" and is cut to "50", giving "-12.50".
  v = RoundFixed(v, scale);
  bool negative = v < 0;
  U128 m = Magnitude(v);
  U128 whole = m / 10000;
  unsigned frac = static_cast<unsigned>(m % 10000);
  std::string digits;
  // The do-while emits "0" when the whole part is zero.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole);
  std::string s = (negative && m != 0 ? "-" : "") + digits;
  if (scale > 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", frac);
    s += '.';
    s.append(buf, static_cast<size_t>(scale));
  }
  return s;
}

bool StringToFixed(std::string_view text, TBCDFixed& result) {
  std::string_view t = TrimBlanks(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // Mantissa digits, with the position of the point; then an exponent.
  std::string digits;
  // pointPos counts the mantissa digits that stand before the point.
  int pointPos = -1;
  size_t i = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.' && pointPos < 0) {
      pointPos = static_cast<int>(digits.size());
    } else if (c >= '0' && c <= '9') {
      // Only the first 80 digits are kept. Further fraction digits are dropped, and further
      // integer digits reject the text.
      if (digits.size() < 80) digits += c;
      else if (pointPos < 0) return false;  // too many integer digits
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  if (pointPos < 0) pointPos = static_cast<int>(digits.size());
  int exponent = 0;
  if (i < t.size()) {
    if (t[i] != 'e' && t[i] != 'E') return false;
    ++i;
    bool expNeg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) expNeg = t[i++] == '-';
    if (i >= t.size()) return false;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      // Accumulation stops once the exponent reaches 1000, so the int never overflows and any
      // exponent from 1000 up acts as very large.
      if (exponent < 1000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (expNeg) exponent = -exponent;
  }
  pointPos += exponent;
  // Digits before pointPos are whole, then four decimals, the fifth rounds.
  U128 m = 0;
  int roundDigit = 0;
  // total is the number of digits taken: the whole digits plus four decimals. For example,
  // "1234e-2" has pointPos 2 and total 6, taking 1,2,3,4,0,0 = 123400 (12.34).
  int total = pointPos + BCD_FIXED_DECIMALS;
  // When more than 40 digit places would be taken, only an all-zero mantissa is accepted.
  if (total > 40) {
    // Only zeros may stand there.
    for (char c : digits)
      if (c != '0') return false;
    result = 0;
    return true;
  }
  for (int k = 0; k < total; ++k) {
    // Places past the stored digits read as 0. A negative total skips the loop, leaving m at 0.
    int d = (k >= 0 && k < static_cast<int>(digits.size())) ? digits[static_cast<size_t>(k)] - '0' : 0;
    m = m * 10 + static_cast<unsigned>(d);
    if (m >= static_cast<U128>(kFixedLimit)) return false;
  }
  // The round digit is the digit right after the fourth decimal, e.g. the 6 in "1.23456".
  if (total >= 0 && total < static_cast<int>(digits.size())) roundDigit = digits[static_cast<size_t>(total)] - '0';
  if (roundDigit >= 5) ++m;
  if (m >= static_cast<U128>(kFixedLimit)) return false;
  result = negative ? -static_cast<TBCDFixed>(m) : static_cast<TBCDFixed>(m);
  return true;
}

int CompareFixed(TBCDFixed a, TBCDFixed b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace tarnex
