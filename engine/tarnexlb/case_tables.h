// Frozen Unicode simple case mappings (one code point to one code point) used
// by locale 0. The data in case_tables.cpp is generated once and never
// regenerated at build time, so case-insensitive keys are the same on every
// machine whatever ICU or process locale it has.
#pragma once

#include <cstdint>

namespace tarnex::casetables {

// Code points at or above this map to themselves.
constexpr char32_t kCaseLimit = 0x1E980;
constexpr int kCaseBlockBits = 7;

extern const uint8_t kUpperIndex[kCaseLimit >> kCaseBlockBits];
extern const int32_t kUpperDelta[];
extern const uint8_t kLowerIndex[kCaseLimit >> kCaseBlockBits];
extern const int32_t kLowerDelta[];

inline char32_t SimpleUpper(char32_t c) {
  if (c >= kCaseLimit) return c;
  return c + static_cast<char32_t>(
                 kUpperDelta[(kUpperIndex[c >> kCaseBlockBits] << kCaseBlockBits) | (c & ((1u << kCaseBlockBits) - 1))]);
}

inline char32_t SimpleLower(char32_t c) {
  if (c >= kCaseLimit) return c;
  return c + static_cast<char32_t>(
                 kLowerDelta[(kLowerIndex[c >> kCaseBlockBits] << kCaseBlockBits) | (c & ((1u << kCaseBlockBits) - 1))]);
}

}  // namespace tarnex::casetables
