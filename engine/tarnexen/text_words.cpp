/*
 * Splits text into text-index words and supplies the default index parameters. Each byte is sorted
 * by two character sets: space bytes end the current word, include bytes extend it, and all other
 * bytes are dropped. Finished words go through the engine's token filter into a std::map, which
 * sorts them and removes duplicates. Both hook wrappers fall back to the unchanged text, or to
 * indexing the word, when the hook is absent or throws.
 */
#include "engine/tarnexen/text_words.h"

#include <algorithm>
#include <map>

#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

// True only when none of the 256 bits in the 32 bytes is set.
bool TTARNEXCharSet::Empty() const {
  for (uint8_t b : Bits)
    if (b) return false;
  return true;
}

TTARNEXTextIndexParams GetDefaultTextIndexParams() {
  TTARNEXTextIndexParams p;
  p.StopWords = {"A",  "AN",   "AND", "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
                 "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  for (int c = 1; c <= 32; ++c) p.SpaceChars.Set(static_cast<uint8_t>(c));
  p.SpaceChars.Set(127);  // DEL counts as white space too
  // Bytes from 33 up that are neither spaces nor included, such as '-', are skipped without ending
  // a word, so "e-mail" is indexed as "email".
  for (int c = 33; c < 256; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128;
    // Bytes 128..255 are parts of UTF-8 characters: letters of other scripts.
    if (alnum) p.IncludeChars.Set(static_cast<uint8_t>(c));
  }
  return p;
}

std::string TextIndexFilter(TTARNEXEngineManager& engine, const std::string& tableName, const std::string& fieldName,
                            std::string_view text) {
  std::string result(text);
  if (!engine.FEvents.OnTextIndexFilter) return result;
  try {
    // The hook edits a copy, so one that throws halfway leaves the returned text untouched.
    std::string filtered = result;
    engine.FEvents.OnTextIndexFilter(tableName, fieldName, filtered);
    return filtered;
  } catch (...) {
    // A failing hook must not stop indexing: the text stays as it was.
    return result;
  }
}

bool TextIndexTokenFilter(TTARNEXEngineManager& engine, const std::string& tableName, const std::string& fieldName,
                          const std::string& token) {
  if (!engine.FEvents.OnTextIndexTokenFilter) return true;
  try {
    bool include = true;
    engine.FEvents.OnTextIndexTokenFilter(tableName, fieldName, include, token);
    return include;
  } catch (...) {
    // A failing hook means the word is indexed.
    return true;
  }
}

std::vector<TTARNEXWord> BuildWordList(TTARNEXEngineManager& engine, std::string_view text,
                                       const TTARNEXCharSet& include, const TTARNEXCharSet& spaces,
                                       bool allowWildcard, bool countOccurrences, const std::string& tableName,
                                       const std::string& fieldName) {
  std::map<std::string, TTARNEXWord> words;
  std::string current;
  uint32_t start = 0;
  auto finish = [&] {
    if (current.empty()) return;
    if (current.size() > TEXT_WORD_SIZE) {
      // Never keep half of a UTF-8 character.
      size_t cut = TEXT_WORD_SIZE;
      while (cut > 0 && (static_cast<unsigned char>(current[cut]) & 0xC0) == 0x80) --cut;
      current.resize(cut);
    }
    if (TextIndexTokenFilter(engine, tableName, fieldName, current)) {
      // try_emplace keeps the first Position; a repeat only raises Occurrences, which stays 0
      // without counting and stops at the uint16 limit.
      auto [it, fresh] = words.try_emplace(current, TTARNEXWord{current, start, 0});
      if (countOccurrences && it->second.Occurrences < 65535) ++it->second.Occurrences;
      (void)fresh;
    }
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    // A '*' is treated as a word byte even when the space set contains it.
    bool wildcard = allowWildcard && c == '*';
    if (spaces.Has(c) && !wildcard) {
      finish();
      continue;
    }
    if (include.Has(c) || wildcard) {
      if (current.empty()) start = static_cast<uint32_t>(i);
      current += static_cast<char>(c);
    }
  }
  finish();
  std::vector<TTARNEXWord> list;
  list.reserve(words.size());
  // Map order makes the list sorted bytewise.
  for (auto& [w, entry] : words) list.push_back(std::move(entry));
  return list;
}

}  // namespace tarnex
