// Sample texts for the tests of text keys: field-length texts from pieces in
// several scripts, with case, accents, punctuation, and characters whose
// upper-case form is longer (U+023F, Turkish i) or shorter (dotless i).
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexlb/locale.h"

namespace tarnex::testing {

// Texts of at most length bytes, most of them filling it; the fixed ones
// first (the pairs among them), then count in all from seed.
inline std::vector<std::string> FieldLengthTexts(uint32_t seed, size_t count, size_t length = 10) {
  const char* pieces[] = {"a",      "A",      "b",      "B",      "e",      "E",      "\u00E9", "\u00C9",
                          "\u00DF", "ss",     "-",      " x",     ".",      "'",      "\u00E7", "\u00F6",
                          "\u00D6", "o",      "i",      "I",      "\u0131", "\u0130", "\u0436", "\u0416",
                          "\u65E5", "\u023F", "\u2C7E", "\u0250", "z",      "Z",      "1",      "\u00F1"};
  std::vector<std::string> texts;
  for (const char* fixed : {"abcdefghij", "ABCDEFGHIJ", "resume", "r\u00E9sum\u00E9", "R\u00C9SUM\u00C9",
                            "\u023F\u023F\u023F\u023Fab", "\u023F\u023F\u023F\u023Fac", "\u023F\u023F\u023F\u023FAB",
                            "iiiiiiiiii", "IIIIIIIIII"})
    if (std::string_view(fixed).size() <= length) texts.push_back(fixed);
  std::mt19937 rng(seed);
  while (texts.size() < count) {
    std::string s;
    for (int tries = 0; tries < 20 && s.size() < length; ++tries) {
      std::string piece = pieces[rng() % std::size(pieces)];
      if (s.size() + piece.size() <= length) s += piece;
    }
    if (!s.empty() && s[0] != ' ') texts.push_back(s);
  }
  return texts;
}

inline bool WellFormedUtf8(std::string_view s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = p + s.size();
  while (p < end) {
    char32_t cp;
    int len = DecodeUtf8(p, end, cp);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

// The first count characters of text.
inline std::string FirstCharactersOf(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < count && pos < text.size(); ++i) pos += Utf8SequenceLength(static_cast<uint8_t>(text[pos]));
  return std::string(text.substr(0, std::min(pos, text.size())));
}

inline size_t CharacterCountOf(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) pos += Utf8SequenceLength(static_cast<uint8_t>(text[pos]));
  return n;
}

}  // namespace tarnex::testing
