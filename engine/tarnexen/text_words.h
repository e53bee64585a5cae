// Splitting text into the words of a text index, and the default text-index
// parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tarnexlb/keys.h"

namespace tarnex {

class TTARNEXEngineManager;

// A 256-bit character set.
struct TTARNEXCharSet {
  std::array<uint8_t, 32> Bits{};
  bool Has(uint8_t c) const { return Bits[c >> 3] & (1u << (c & 7)); }
  void Set(uint8_t c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7))); }
  bool Empty() const;
};

struct TTARNEXTextIndexParams {
  std::vector<std::string> StopWords;  // sorted, each once
  TTARNEXCharSet SpaceChars;
  TTARNEXCharSet IncludeChars;
};

struct TTARNEXWord {
  std::string Word;
  uint32_t Position = 0;     // where the word first started (without counting)
  uint16_t Occurrences = 0;  // how often it occurred, at most 65535 (with counting)
};

// The engine's defaults: 22 stop words; spaces are codes 1..32 and white
// space; include characters every alphanumeric code from 33 to 255.
TTARNEXTextIndexParams GetDefaultTextIndexParams();

// Words of text: sorted, each once, at most 61 bytes long. A byte that is
// not a space extends the current word when it is an include character (or
// '*' when wildcards are allowed); a space ends it. Each finished word is
// offered to the engine's token filter (table and field name it).
std::vector<TTARNEXWord> BuildWordList(TTARNEXEngineManager& engine, std::string_view text,
                                       const TTARNEXCharSet& include, const TTARNEXCharSet& spaces,
                                       bool allowWildcard, bool countOccurrences,
                                       const std::string& tableName = std::string(),
                                       const std::string& fieldName = std::string());

// The text filter hook: the text a field's value is indexed as. An exception
// in the hook leaves the text unchanged.
std::string TextIndexFilter(TTARNEXEngineManager& engine, const std::string& tableName, const std::string& fieldName,
                            std::string_view text);
// The token filter hook: whether a word is indexed. An exception means yes.
bool TextIndexTokenFilter(TTARNEXEngineManager& engine, const std::string& tableName, const std::string& fieldName,
                          const std::string& token);

}  // namespace tarnex
