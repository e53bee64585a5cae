// Plain bit set over 32-bit words, and the word routines that the sparse
// bitmap's nodes share with it.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tarnex {

// Word routines on raw 0-based bit indexes: bit i lives in word i / 32 at
// bit position i % 32. Ranges are inclusive; lo > hi is an empty range.
// The Find routines return -1 when the range holds no such bit. They are
// inline because the sparse bitmap's searches run through them per step.
namespace bitwords_detail {

constexpr uint32_t MaskFrom(int32_t bit) { return ~0u << bit; }       // bits bit..31
constexpr uint32_t MaskTo(int32_t bit) { return ~0u >> (31 - bit); }  // bits 0..bit

// Clear-bit searches are set-bit searches over inverted words.
template <bool Invert>
uint32_t Word(const uint32_t* words, int32_t k) {
  return Invert ? ~words[k] : words[k];
}

template <bool Invert>
int32_t FindFirst(const uint32_t* words, int32_t lo, int32_t hi) {
  if (lo > hi) return -1;
  int32_t k = lo >> 5;
  const int32_t last = hi >> 5;
  uint32_t w = Word<Invert>(words, k) & MaskFrom(lo & 31);
  while (true) {
    if (k == last) w &= MaskTo(hi & 31);
    if (w != 0) return k * 32 + std::countr_zero(w);
    if (k == last) return -1;
    w = Word<Invert>(words, ++k);
  }
}

template <bool Invert>
int32_t FindLast(const uint32_t* words, int32_t lo, int32_t hi) {
  if (lo > hi) return -1;
  int32_t k = hi >> 5;
  const int32_t first = lo >> 5;
  uint32_t w = Word<Invert>(words, k) & MaskTo(hi & 31);
  while (true) {
    if (k == first) w &= MaskFrom(lo & 31);
    if (w != 0) return k * 32 + 31 - std::countl_zero(w);
    if (k == first) return -1;
    w = Word<Invert>(words, --k);
  }
}

// Applies op(word, mask) to every word that the range touches.
template <typename Op>
void ForRange(uint32_t* words, int32_t lo, int32_t hi, Op op) {
  if (lo > hi) return;
  const int32_t first = lo >> 5, last = hi >> 5;
  for (int32_t k = first; k <= last; ++k) {
    uint32_t mask = ~0u;
    if (k == first) mask &= MaskFrom(lo & 31);
    if (k == last) mask &= MaskTo(hi & 31);
    op(words[k], mask);
  }
}

}  // namespace bitwords_detail

inline int32_t BitWordsFindSet(const uint32_t* words, int32_t lo, int32_t hi) {
  return bitwords_detail::FindFirst<false>(words, lo, hi);
}
inline int32_t BitWordsFindLastSet(const uint32_t* words, int32_t lo, int32_t hi) {
  return bitwords_detail::FindLast<false>(words, lo, hi);
}
inline int32_t BitWordsFindClear(const uint32_t* words, int32_t lo, int32_t hi) {
  return bitwords_detail::FindFirst<true>(words, lo, hi);
}
inline int32_t BitWordsFindLastClear(const uint32_t* words, int32_t lo, int32_t hi) {
  return bitwords_detail::FindLast<true>(words, lo, hi);
}
inline void BitWordsSetRange(uint32_t* words, int32_t lo, int32_t hi) {
  bitwords_detail::ForRange(words, lo, hi, [](uint32_t& w, uint32_t m) { w |= m; });
}
inline void BitWordsClearRange(uint32_t* words, int32_t lo, int32_t hi) {
  bitwords_detail::ForRange(words, lo, hi, [](uint32_t& w, uint32_t m) { w &= ~m; });
}
inline void BitWordsNotRange(uint32_t* words, int32_t lo, int32_t hi) {
  bitwords_detail::ForRange(words, lo, hi, [](uint32_t& w, uint32_t m) { w ^= m; });
}
inline int32_t BitWordsCount(const uint32_t* words, int32_t wordCount) {
  int32_t n = 0;
  for (int32_t k = 0; k < wordCount; ++k) n += std::popcount(words[k]);
  return n;
}

inline bool BitWordsTest(const uint32_t* words, int32_t i) { return (words[i >> 5] >> (i & 31)) & 1u; }
inline void BitWordsSet(uint32_t* words, int32_t i) { words[i >> 5] |= 1u << (i & 31); }
inline void BitWordsClear(uint32_t* words, int32_t i) { words[i >> 5] &= ~(1u << (i & 31)); }

// A bit set of numbers 1..bit count, numbered like the sparse bitmap so that
// both read the same (handles, for one, run from 1). Numbers outside 1..bit
// count are ignored by the setters and read as clear.
//
// Next/prior searches are strict (they never return v itself) and give 0 for
// "none". Position 0 stands outside both ends: NextBitSet(0) is the first set
// number and PriorBitSet(0) the last, so a walk in either direction starts
// and ends at 0. Negative v reads as 0; a v above the bit count makes a prior
// search start from the end.
class TTARNEXBitmap {
 public:
  explicit TTARNEXBitmap(int32_t bitCount = 0);

  int32_t GetBitCount() const { return FBitCount; }
  // Growing keeps the bits (new numbers clear); shrinking drops the numbers
  // above the new count.
  void SetBitCount(int32_t bitCount);

  void SetBit(int32_t v);
  void ClearBit(int32_t v);
  bool BitSet(int32_t v) const;

  int32_t NextBitSet(int32_t v) const;
  int32_t PriorBitSet(int32_t v) const;
  int32_t NextBitClear(int32_t v) const;
  int32_t PriorBitClear(int32_t v) const;

  int32_t TotalBitsSet() const;
  void SetBits();
  void ClearBits();

 private:
  // Bits above FBitCount in the last word stay clear, so counting and
  // clear-bit searches need no masking.
  int32_t FBitCount = 0;
  std::vector<uint32_t> FWords;
};

}  // namespace tarnex
