// Exact arithmetic on BCD values. A BCD value is worked on as a signed
// 128-bit fixed-point number with four decimals (value x 10000), which holds
// every value the engine writes (32 digits, at most 4 of them decimals)
// exactly. Every operation reports overflow instead of wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnex {

using TBCDFixed = __int128;

constexpr int BCD_FIXED_DECIMALS = 4;
constexpr int BCD_WRITE_PRECISION = 32;

// Reads a 34-byte BCD record. Precision 0 reads as 0. False for damaged
// records (bad nibbles, places > precision) or values beyond the range.
bool BCDToFixed(const uint8_t* bcd, TBCDFixed& value);
// Writes a record of precision 32 holding value rounded to scale (0..4)
// decimals; false when the value needs more than 32 digits.
bool FixedToBCD(TBCDFixed value, int scale, uint8_t* bcd);

// Rounds half away from zero / truncates toward zero to scale decimals.
TBCDFixed RoundFixed(TBCDFixed value, int scale);
TBCDFixed TruncFixed(TBCDFixed value, int scale);

bool FixedAdd(TBCDFixed a, TBCDFixed b, TBCDFixed& result);
bool FixedSub(TBCDFixed a, TBCDFixed b, TBCDFixed& result);
// Product rounded half away from zero to four decimals.
bool FixedMul(TBCDFixed a, TBCDFixed b, TBCDFixed& result);
// Quotient rounded half away from zero to four decimals; false for b = 0.
bool FixedDiv(TBCDFixed a, TBCDFixed b, TBCDFixed& result);
bool FixedNegate(TBCDFixed a, TBCDFixed& result);

bool IntToFixed(int64_t v, TBCDFixed& result);
// Rounds half away from zero to four decimals; false for NaN, infinities
// and values out of range.
bool DoubleToFixed(double v, TBCDFixed& result);
double FixedToDouble(TBCDFixed v);
// Truncates toward zero; false when outside the int64 range.
bool FixedToInt64(TBCDFixed v, int64_t& result);

// Fixed-point text with scale decimals ("-12.50" for scale 2).
std::string FixedToString(TBCDFixed v, int scale);
// Decimal text with "." as decimal point, optional sign, optional exponent;
// rounded half away from zero to four decimals.
bool StringToFixed(std::string_view text, TBCDFixed& result);

int CompareFixed(TBCDFixed a, TBCDFixed b);

}  // namespace tarnex
