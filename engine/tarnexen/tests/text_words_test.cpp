/*
 * Checks how BuildWordList splits text into words, merges duplicates into occurrence counts, keeps
 * byte positions, handles wildcards and cuts long words, and how the engine's token filter and
 * text filter hooks change the result or fail.
 */
#include <gtest/gtest.h>

#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/text_words.h"

namespace tarnex {
namespace {

// Keeps only each entry's Word, in list order, so whole lists can be compared.
std::vector<std::string> Words(const std::vector<TTARNEXWord>& list) {
  std::vector<std::string> w;
  for (auto& e : list) w.push_back(e.Word);
  return w;
}

TEST(TextWords, SplitsSortsAndCounts) {
  TTARNEXEngineManager engine;
  TTARNEXTextIndexParams p = GetDefaultTextIndexParams();
  EXPECT_EQ(p.StopWords.size(), 22u);
  EXPECT_TRUE(std::is_sorted(p.StopWords.begin(), p.StopWords.end()));
  auto list = BuildWordList(engine, "the quick, brown fox; the QUICK fox!", p.IncludeChars, p.SpaceChars, false, true);
  // Commas, semicolons and the exclamation mark split words and are dropped; equal words merge,
  // and the order is bytewise, so "QUICK" sorts before "brown". That puts "fox" at index 2 and
  // "the" at index 4, each seen twice.
  EXPECT_EQ(Words(list), (std::vector<std::string>{"QUICK", "brown", "fox", "quick", "the"}));
  EXPECT_EQ(list[2].Occurrences, 2);
  EXPECT_EQ(list[4].Occurrences, 2);
  list = BuildWordList(engine, "  alpha beta", p.IncludeChars, p.SpaceChars, false, false);
  // Positions are byte offsets into the text: two leading spaces put alpha at 2, and 2 + 5 letters
  // + 1 space puts beta at 8.
  EXPECT_EQ(list[0].Position, 2u);
  EXPECT_EQ(list[1].Position, 8u);
  // Wildcards only when allowed; words are cut to 61 bytes, never inside a character.
  EXPECT_EQ(Words(BuildWordList(engine, "qu* x", p.IncludeChars, p.SpaceChars, true, false)),
            (std::vector<std::string>{"qu*", "x"}));
  EXPECT_EQ(Words(BuildWordList(engine, "qu* x", p.IncludeChars, p.SpaceChars, false, false)),
            (std::vector<std::string>{"qu", "x"}));
  // 60 'a' bytes, then the two-byte é, make 62 bytes; cutting at 61 would split é, so the word
  // stops after the 60 'a' bytes.
  std::string longWord = std::string(60, 'a') + "\xC3\xA9z";
  list = BuildWordList(engine, longWord, p.IncludeChars, p.SpaceChars, false, false);
  EXPECT_EQ(list[0].Word, std::string(60, 'a'));
}

TEST(TextWords, HooksAndTheirFailures) {
  TTARNEXEngineManager engine;
  TTARNEXTextIndexParams p = GetDefaultTextIndexParams();
  engine.FEvents.OnTextIndexTokenFilter = [](const std::string&, const std::string& field, bool& include,
                                             const std::string& token) {
    if (token == "boom") throw std::runtime_error("hook failed");
    include = token != "skip" && field == "Memo";
  };
  // "skip" is dropped because the hook clears include; "boom" stays because the hook threw before
  // changing include; "keep" stays because the field is Memo.
  EXPECT_EQ(Words(BuildWordList(engine, "keep skip boom", p.IncludeChars, p.SpaceChars, false, false, "T", "Memo")),
            (std::vector<std::string>{"boom", "keep"}));
  engine.FEvents.OnTextIndexFilter = [](const std::string&, const std::string&, std::string& text) {
    if (text == "bad") throw std::runtime_error("x");
    text = "<stripped>";
  };
  EXPECT_EQ(TextIndexFilter(engine, "T", "Memo", "<b>x</b>"), "<stripped>");
  // When the filter hook throws, the original text comes back unchanged.
  EXPECT_EQ(TextIndexFilter(engine, "T", "Memo", "bad"), "bad");
}

}  // namespace
}  // namespace tarnex
