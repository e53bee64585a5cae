/*
 * Implements TTARNEXBitmap on top of the bitwords routines. Each number bound is turned into a
 * 0-based bit bound, and a found bit index i comes back as number i + 1, so the routines' -1 for
 * none becomes 0.
 */
#include "engine/tarnexlb/bitmap.h"

#include <algorithm>

namespace tarnex {

// TTARNEXBitmap: number v is word bit v - 1.

TTARNEXBitmap::TTARNEXBitmap(int32_t bitCount) { SetBitCount(bitCount); }

void TTARNEXBitmap::SetBitCount(int32_t bitCount) {
  bitCount = std::max(bitCount, 0);
  // Bits past the new count are cleared before the words shrink, so the clear-tail invariant holds
  // and a later grow shows those numbers clear.
  if (bitCount < FBitCount) BitWordsClearRange(FWords.data(), bitCount, FBitCount - 1);
  FWords.resize((static_cast<size_t>(bitCount) + 31) / 32, 0);
  FBitCount = bitCount;
}

void TTARNEXBitmap::SetBit(int32_t v) {
  if (v >= 1 && v <= FBitCount) BitWordsSet(FWords.data(), v - 1);
}

void TTARNEXBitmap::ClearBit(int32_t v) {
  if (v >= 1 && v <= FBitCount) BitWordsClear(FWords.data(), v - 1);
}

bool TTARNEXBitmap::BitSet(int32_t v) const { return v >= 1 && v <= FBitCount && BitWordsTest(FWords.data(), v - 1); }

int32_t TTARNEXBitmap::NextBitSet(int32_t v) const {
  // Numbers above v are word bits from index v on.
  int32_t i = BitWordsFindSet(FWords.data(), std::max(v, 0), FBitCount - 1);
  return i + 1;
}

int32_t TTARNEXBitmap::PriorBitSet(int32_t v) const {
  // Numbers below v are bits 0..v-2; v = 1 gives the empty range 0..-1 and thus 0.
  int32_t hi = (v <= 0 || v > FBitCount) ? FBitCount - 1 : v - 2;
  return BitWordsFindLastSet(FWords.data(), 0, hi) + 1;
}

int32_t TTARNEXBitmap::NextBitClear(int32_t v) const {
  return BitWordsFindClear(FWords.data(), std::max(v, 0), FBitCount - 1) + 1;
}

int32_t TTARNEXBitmap::PriorBitClear(int32_t v) const {
  int32_t hi = (v <= 0 || v > FBitCount) ? FBitCount - 1 : v - 2;
  return BitWordsFindLastClear(FWords.data(), 0, hi) + 1;
}

int32_t TTARNEXBitmap::TotalBitsSet() const { return BitWordsCount(FWords.data(), static_cast<int32_t>(FWords.size())); }

// Only bits up to FBitCount - 1 are set, so the tail of the last word stays clear.
void TTARNEXBitmap::SetBits() { BitWordsSetRange(FWords.data(), 0, FBitCount - 1); }

void TTARNEXBitmap::ClearBits() { std::fill(FWords.begin(), FWords.end(), 0); }

}  // namespace tarnex
