#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/locale.h"

namespace tarnex {
namespace {

constexpr int32_t ENU = 1033;      // English (United States)
constexpr int32_t DEU = 1031;      // German
constexpr int32_t SVE = 1053;      // Swedish
constexpr int32_t DAN = 1030;      // Danish
constexpr int32_t TRK = 1055;      // Turkish
constexpr int32_t ELL = 1032;      // Greek
constexpr int32_t ESP = 1034;      // Spanish, traditional sort
constexpr int32_t ESN = 3082;      // Spanish, international sort
constexpr int32_t JPN = 1041;      // Japanese
constexpr int32_t UNKNOWN = 9999;  // not a supported identifier

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

std::string Hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Locale 0: frozen simple case mapping.

TEST(LocaleZeroCase, SimpleMappingOfUtf8) {
  struct Case {
    const char* Text;
    const char* Upper;
    const char* Lower;
  } cases[] = {
      {"abcXYZ 09!_[~", "ABCXYZ 09!_[~", "abcxyz 09!_[~"},
      // Latin-1: y with diaeresis upper-cases outside Latin-1; sharp s has no
      // simple upper case; micro sign becomes Greek capital mu.
      {"\u00E0\u00E9\u00EE\u00F5\u00FC\u00FF", "\u00C0\u00C9\u00CE\u00D5\u00DC\u0178",
       "\u00E0\u00E9\u00EE\u00F5\u00FC\u00FF"},
      {"\u00DF\u00B5", "\u00DF\u039C", "\u00DF\u00B5"},
      // Greek: final sigma upper-cases to sigma; simple lower of sigma is not final.
      {"\u03B1\u03B2\u03B3 \u03C9\u03C2", "\u0391\u0392\u0393 \u03A9\u03A3", "\u03B1\u03B2\u03B3 \u03C9\u03C2"},
      {"\u0391\u03A3", "\u0391\u03A3", "\u03B1\u03C3"},
      // Cyrillic.
      {"\u043F\u0440\u0438\u0432\u0435\u0442 \u0451\u0436", "\u041F\u0420\u0418\u0412\u0415\u0422 \u0401\u0416",
       "\u043F\u0440\u0438\u0432\u0435\u0442 \u0451\u0436"},
      // Mappings that change the byte length.
      {"\u0131", "I", "\u0131"},
      {"\u0130", "\u0130", "i"},
      {"\u023A", "\u023A", "\u2C65"},
      {"\u2C65x", "\u023AX", "\u2C65x"},
      // A character that grows, then text that still needs its room.
      {"\u023Fab", "\u2C7EAB", "\u023Fab"},
      {"\u00E9\u2C7Ess\u023Fb", "\u00C9\u2C7ESS\u2C7EB", "\u00E9\u023Fss\u023Fb"},
      // Title-case digraph and a four-byte character.
      {"\u01C5", "\u01C4", "\u01C6"},
      {"\U00010428", "\U00010400", "\U00010428"},
      // Ill-formed bytes pass through; characters around them still map.
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3", "a\xFF" "b\xC3"},
      {"\xC0\xAFz", "\xC0\xAFZ", "\xC0\xAFz"},                      // overlong
      {"\xE0\x81\xA1\xF0\x80\x81\xA1", "\xE0\x81\xA1\xF0\x80\x81\xA1",
       "\xE0\x81\xA1\xF0\x80\x81\xA1"},                                   // overlong "a"
      {"\xED\xA0\x80q", "\xED\xA0\x80Q", "\xED\xA0\x80q"},          // surrogate
      {"\xE2\x82x\xC3\xA9", "\xE2\x82X\xC3\x89", "\xE2\x82x\xC3\xA9"},  // cut sequence
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // above U+10FFFF
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(LocaleUpperCase(LOCALE_ANSI_STD, c.Text)), Hex(c.Upper)) << c.Text;
    EXPECT_EQ(Hex(LocaleLowerCase(LOCALE_ANSI_STD, c.Text)), Hex(c.Lower)) << c.Text;
  }
}

TEST(LocaleZeroCase, LongTextWithGrowingCharacters) {
  // Every U+2C65 (3 bytes) comes from a 2-byte U+023A: the output outgrows
  // the input many times over.
  std::string text, expected;
  for (int i = 0; i < 300; ++i) {
    text += "\u023Aa";
    expected += "\u2C65a";
  }
  EXPECT_EQ(LocaleLowerCase(LOCALE_ANSI_STD, text), expected);
  EXPECT_EQ(LocaleUpperCase(LOCALE_ANSI_STD, expected), LocaleUpperCase(LOCALE_ANSI_STD, text));
}

// ---------------------------------------------------------------------------
// Comparisons.

struct CompareCase {
  int32_t Locale;
  const char* A;
  const char* B;
  bool CaseInsensitive;
  int Expected;
};

TEST(LocaleCompare, LocaleZeroBytesAndUpperCasedBytes) {
  const CompareCase cases[] = {
      {0, "abc", "abd", false, -1},
      {0, "abc", "ab", false, 1},
      {0, "", "", false, 0},
      {0, "", "a", false, -1},
      {0, "Z", "a", false, -1},                 // byte order, not alphabetical
      {0, "\u00E9", "z", false, 1},
      {0, "\xFF", "\u00E9", false, 1},
      {0, "abc", "ABC", false, 1},
      {0, "abc", "ABC", true, 0},
      {0, "Z", "a", true, 1},
      {0, "[", "a", false, -1},
      {0, "[", "a", true, 1},                   // upper-cased: '[' sorts after 'A'
      {0, "\u00E9t\u00E9", "\u00C9T\u00C9", true, 0},
      {0, "\u00E9", "e", true, 1},              // locale 0 does not ignore accents
      {0, "\u0131", "i", true, 0},              // both upper-case to "I"
      {0, "\u0131x", "iy", true, -1},           // different byte lengths, then a difference
      {0, "\u00DF", "SS", true, 1},
      {0, "\u01C5", "\u01C6", true, 0},
      {0, "a\xFF", "A\xFF", true, 0},
      {0, "a\xFF", "A\xFE", true, 1},
      {0, "\xC3", "\u00E9", true, -1},            // a ends inside b's character
      {0, "\u00E9", "\xC3", true, 1},
      {0, "\u03C3", "\u03C2", true, 0},         // sigma and final sigma
      {0, "\u0416\u0416", "\u0436\u0436x", true, -1},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(Sign(LocaleCompareText(c.Locale, c.A, c.B, c.CaseInsensitive)), c.Expected)
        << Hex(c.A) << "| " << Hex(c.B) << "| ci=" << c.CaseInsensitive;
  // Bytes after an embedded zero still count.
  EXPECT_EQ(LocaleCompareText(0, std::string_view("a\0b", 3), "a", false), CMP_GREATER);
}

TEST(LocaleCompare, IcuLocalesIgnoreAccentsKeepPunctuation) {
  const CompareCase cases[] = {
      // Accents never count; case counts only in the case-sensitive form.
      {ENU, "\u00E9", "e", true, 0},
      {ENU, "\u00E9", "e", false, 0},
      {ENU, "r\u00E9sum\u00E9", "RESUME", true, 0},
      {ENU, "a", "A", true, 0},
      {ENU, "a", "A", false, -1},
      {ENU, "\u00E1", "a", false, 0},
      {ENU, "\u00C1", "a", false, 1},
      {ENU, "e\u0301", "\u00E9", false, 0},  // decomposed and composed
      // Punctuation and blanks are significant.
      {ENU, "a-b", "ab", true, -1},
      {ENU, "a b", "ab", true, -1},
      {ENU, "a.b", "a-b", true, 1},
      // Alphabetical rather than byte order.
      {ENU, "apple", "Banana", true, -1},
      {ENU, "apple", "Banana", false, -1},
      // Tailorings of the locale reach the collator.
      {DEU, "\u00E4", "a", true, 0},
      {DEU, "\u00E4", "z", true, -1},
      {SVE, "\u00E4", "z", true, 1},
      {SVE, "\u00E4", "a", true, 1},
      {DAN, "aa", "z", true, 1},
      {TRK, "\u0131", "i", true, -1},
      {ENU, "\u0131", "i", true, 1},
      {ESP, "cha", "cz", true, 1},
      {ESN, "cha", "cz", true, -1},
  };
  for (const CompareCase& c : cases)
    EXPECT_EQ(Sign(LocaleCompareText(c.Locale, c.A, c.B, c.CaseInsensitive)), c.Expected)
        << c.Locale << ": " << c.A << " | " << c.B << " ci=" << c.CaseInsensitive;
}

TEST(LocaleCompare, UnsupportedLocaleFallsBackToLocaleZero) {
  EXPECT_EQ(LocaleCompareText(UNKNOWN, "Z", "a", false), CMP_LESS);
  EXPECT_EQ(LocaleCompareText(UNKNOWN, "Z", "a", true), CMP_GREATER);
  EXPECT_EQ(LocaleCompareText(UNKNOWN, "\u00E9", "e", true), CMP_GREATER);
  EXPECT_EQ(LocaleUpperCase(UNKNOWN, "\u00E9\u00DF"), "\u00C9\u00DF");
  std::string key;
  AppendLocaleKeyText(UNKNOWN, "ab\u00E9", true, 10, key);
  EXPECT_EQ(key, "AB\u00C9");
  EXPECT_EQ(LocaleCollatorVersion(UNKNOWN), "");
}

TEST(LocaleCompare, PrefixComparisons) {
  struct Case {
    int32_t Locale;
    const char* A;
    const char* B;
    size_t Length;
    bool CaseInsensitive;
    int Expected;
  } cases[] = {
      {0, "abcdef", "abcxyz", 3, false, 0},
      {0, "abd", "abcxyz", 3, false, 1},
      {0, "ab", "abcxyz", 3, false, -1},
      {0, "ABCdef", "abcxyz", 3, false, -1},
      {0, "ABCdef", "abcxyz", 3, true, 0},
      {0, "abc", "ab", 10, false, 0},           // b shorter than the length: all of b
      {0, "ax", "a\u00E9", 2, false, 0},         // cut inside b's second character: "a"
      {0, "ax", "a\u00E9", 3, false, -1},
      {0, "\u0131x", "I", 1, true, 0},           // a's first character, not first byte
      {0, "\u0131x", "I", 1, false, 1},
      {0, "anything", "xyz", 0, false, 0},      // empty prefix matches everything
      {ENU, "r\u00E9sum\u00E9", "RESU", 4, true, 0},
      {ENU, "r\u00E9sum\u00E9", "resu", 4, false, 0},
      {ENU, "R\u00E9sum\u00E9", "resu", 4, false, 1},
      {ENU, "ex", "\u00E9", 2, true, 0},          // one character of a against "é"
      {ENU, "ex", "\u00E9", 1, true, 0},          // "é" cut to nothing
      {ENU, "\u00E9x", "ey", 1, true, 0},
      {ENU, "\u00E9x", "ey", 2, true, -1},
      {ENU, "a", "ab", 2, true, -1},
      {SVE, "\u00E4pple", "ap", 2, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Sign(LocaleComparePrefix(c.Locale, c.A, c.B, c.Length, c.CaseInsensitive)), c.Expected)
        << c.Locale << ": " << c.A << " | " << c.B << " len=" << c.Length << " ci=" << c.CaseInsensitive;
}

// ---------------------------------------------------------------------------
// Key texts: the text, upper-cased without regard to case, within the room
// of a field, never cut inside a character.

std::vector<std::string> GeneratedTexts() {
  const char* pieces[] = {"a",      "A",      "\u00E1", "\u00C1", "e",      "\u00E9", "E",      "z",
                          "Z",      "\u00E4", "\u00F6", "o",      "-",      " ",      "1",      "ch",
                          "\u00DF", "ss",     "i",      "I",      "\u0131", "\u0130", "\u00E6", "\u00E5",
                          "aa",     "\xFF",   "\xE2\x82", "\u0436", "\u0416", "\u03C2", "\u03A3", "\u65E5",
                          "\u30AB", "e\u0301", "."};
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 4);
  std::set<std::string> texts{""};
  while (texts.size() < 160) {
    std::string s;
    for (int n = length(rng); n > 0; --n) s += pieces[piece(rng)];
    texts.insert(s);
  }
  return {texts.begin(), texts.end()};
}

TEST(LocaleKeyText, FitsTheRoomAndKeepsTheTextWithoutRegardToCase) {
  const std::vector<std::string> texts = GeneratedTexts();
  for (int32_t locale : {LOCALE_ANSI_STD, ENU, DEU, SVE, TRK, ESP, JPN}) {
    for (bool ci : {false, true}) {
      for (size_t extra : {size_t(0), size_t(8)}) {
        for (const std::string& t : texts) {
          std::string key = "prefix";  // key texts are appended, never replace what is there
          AppendLocaleKeyText(locale, t, ci, t.size() + extra, key);
          ASSERT_EQ(key.compare(0, 6, "prefix"), 0);
          key.erase(0, 6);
          SCOPED_TRACE("locale " + std::to_string(locale) + " ci=" + std::to_string(ci) + ": " + Hex(t));
          ASSERT_LE(key.size(), t.size() + extra) << Hex(key);
          if (!ci) {
            ASSERT_EQ(key, t);
            continue;
          }
          std::string upper = LocaleUpperCase(locale, t);
          if (upper.size() <= t.size() + extra) {
            ASSERT_EQ(key, upper);
          }
          // Characters that kept their case upper-case as the text does.
          ASSERT_EQ(LocaleUpperCase(locale, key), upper) << Hex(key);
        }
      }
    }
  }
}

TEST(LocaleKeyText, LocaleZeroKeyTextIsTheText) {
  std::string key;
  AppendLocaleKeyText(LOCALE_ANSI_STD, "Stra\u00DFe \u00E9\u0131", false, 64, key);
  EXPECT_EQ(key, "Stra\u00DFe \u00E9\u0131");
  key.clear();
  AppendLocaleKeyText(LOCALE_ANSI_STD, "Stra\u00DFe \u00E9\u0131", true, 64, key);
  EXPECT_EQ(key, "STRA\u00DFE \u00C9I");
  // U+023F upper-cases to three bytes: what does not fit keeps its case,
  // from the right, and a text longer than the room is cut between characters.
  key.clear();
  AppendLocaleKeyText(LOCALE_ANSI_STD, "\u023F\u023Fa", true, 6, key);
  EXPECT_EQ(key, "\u2C7E\u023FA");
  key.clear();
  AppendLocaleKeyText(LOCALE_ANSI_STD, "ab\u00E9", false, 3, key);
  EXPECT_EQ(key, "ab");
}

TEST(LocaleKeyText, UpperCasedComparisonOverALimit) {
  struct Case {
    const char* A;
    const char* B;
    size_t Limit;
    int Expected;
  } cases[] = {
      {"\u023Fa", "\u2C7EA", SIZE_MAX, 0},
      {"\u023Fa", "\u2C7EB", SIZE_MAX, -1},
      {"\u023Fa", "\u2C7EB", 3, 0},  // the limit counts bytes of the upper-cased forms
      {"\u023Fa", "\u2C7EB", 4, -1},
      {"abc", "ABD", 2, 0},
      {"ab", "ABC", SIZE_MAX, -1},
      {"\u0131x", "IX", SIZE_MAX, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareUpperCasedText(c.A, c.B, c.Limit), c.Expected) << c.A << " | " << c.B << " " << c.Limit;
}

TEST(LocaleCompare, LongTexts) {
  // Longer than any stack buffer: the comparison still sees the tail.
  std::string a(3000, 'x'), b(3000, 'x');
  a += "\u00E9a";
  b += "Eb";
  for (bool ci : {false, true}) EXPECT_EQ(LocaleCompareText(ENU, a, b, ci), CMP_LESS);
}

// ---------------------------------------------------------------------------
// Case mapping of ICU locales: full, locale-aware mapping.

TEST(LocaleIcuCase, FullLocaleAwareMapping) {
  struct Case {
    int32_t Locale;
    const char* Text;
    const char* Upper;
    const char* Lower;
  } cases[] = {
      {ENU, "stra\u00DFe", "STRASSE", "stra\u00DFe"},
      {ENU, "istanbul", "ISTANBUL", "istanbul"},
      {TRK, "istanbul", "\u0130STANBUL", "istanbul"},
      {TRK, "I\u0130", "I\u0130", "\u0131i"},
      {ENU, "\u0130", "\u0130", "i\u0307"},
      {ELL, "\u03AC\u03BB\u03C6\u03B1", "\u0391\u039B\u03A6\u0391", "\u03AC\u03BB\u03C6\u03B1"},
      {ENU, "a\xFF" "b", "A\xFF" "B", "a\xFF" "b"},
      {DEU, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(LocaleUpperCase(c.Locale, c.Text)), Hex(c.Upper)) << c.Locale << ": " << c.Text;
    EXPECT_EQ(Hex(LocaleLowerCase(c.Locale, c.Text)), Hex(c.Lower)) << c.Locale << ": " << c.Text;
  }
  // A text that grows past the first guess of its upper-cased size.
  std::string sharp, expected;
  for (int i = 0; i < 200; ++i) {
    sharp += "\u00DF";
    expected += "SS";
  }
  EXPECT_EQ(LocaleUpperCase(DEU, sharp), expected);
}

// ---------------------------------------------------------------------------
// UTF-8 helpers.

TEST(Utf8, SequenceLengthAndSafeLength) {
  struct LeadCase {
    uint8_t Byte;
    int Length;
  } leads[] = {{'a', 1}, {0x00, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 1}, {0xC1, 1}, {0xC2, 2},
               {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 1}, {0xFF, 1}};
  for (const LeadCase& c : leads) EXPECT_EQ(Utf8SequenceLength(c.Byte), c.Length) << int(c.Byte);

  struct SafeCase {
    const char* Text;
    size_t Max;
    size_t Expected;
  } cases[] = {
      {"a\u00E9", 0, 0},           {"a\u00E9", 1, 1},          {"a\u00E9", 2, 1},
      {"a\u00E9", 3, 3},           {"a\u00E9", 99, 3},         {"\u20AC", 1, 0},
      {"\u20AC", 2, 0},            {"\u20AC", 3, 3},           {"\U00010400", 3, 0},
      {"\U00010400x", 4, 4},       {"\xE2\x82x", 1, 1},        {"\x80\x80\x80\x80\x80", 3, 3},
      {"\xC0\xAF", 1, 1},          {"\xF0\xE2\x82\xAC", 3, 1}, {"\xED\xA0\x80", 2, 2},
      {"\xF0\x90\x90\x80\x80", 4, 4}, {"\xE0\x81\xA1", 2, 2},
  };
  for (const SafeCase& c : cases) EXPECT_EQ(Utf8SafeLength(c.Text, c.Max), c.Expected) << Hex(c.Text) << c.Max;
}

// ---------------------------------------------------------------------------
// The list of locales and the constants.

TEST(LocaleList, AnsiFirstThenSortedByName) {
  const std::vector<TTARNEXLocaleInfo>& list = GetSupportedLocales();
  ASSERT_GT(list.size(), 20u);
  EXPECT_EQ(list[0].LocaleID, 0);
  EXPECT_EQ(list[0].Name, "ANSI Standard");
  EXPECT_EQ(list[0].ShortName, "ANSI");
  std::set<int32_t> ids;
  std::set<std::string> names;
  auto upper = [](std::string s) { return LocaleUpperCase(0, s); };
  for (size_t i = 0; i < list.size(); ++i) {
    const TTARNEXLocaleInfo& info = list[i];
    if (i > 1) {
      EXPECT_LT(upper(list[i - 1].Name), upper(info.Name));
    }
    EXPECT_TRUE(ids.insert(info.LocaleID).second) << info.LocaleID;
    EXPECT_TRUE(names.insert(upper(info.Name)).second) << info.Name;
    EXPECT_TRUE(names.insert(upper(info.ShortName)).second) << info.ShortName;
    EXPECT_TRUE(IsValidLocale(info.LocaleID)) << info.LocaleID;
    // Every locale opens and reports its collation version.
    if (info.LocaleID != 0) {
      EXPECT_TRUE(std::regex_match(LocaleCollatorVersion(info.LocaleID), std::regex(R"(\d+(\.\d+)+)")))
          << info.Name;
    }
    // Constants round trip through both names.
    std::string constant = ConvertIDToLocaleConstant(info.LocaleID);
    EXPECT_EQ(constant, info.Name);
    EXPECT_EQ(ConvertLocaleConstantToID(constant), info.LocaleID);
    EXPECT_EQ(ConvertLocaleConstantToID(info.ShortName), info.LocaleID);
  }
  for (int32_t id : {ENU, 2057, DEU, 1036, ESP, ESN, 1040, 1043, SVE, DAN, 1044, 1035, 1045, 1029, 1038, 1049, 1058,
                     ELL, TRK, 2070, 1046, JPN, 2052, 1028, 1042})
    EXPECT_EQ(ids.count(id), 1u) << id;
}

TEST(LocaleList, ValidityAndConstants) {
  EXPECT_TRUE(IsValidLocale(0));
  EXPECT_TRUE(IsValidLocale(ENU));
  for (int32_t id : {UNKNOWN, -1, 1, 1024, 1047}) EXPECT_FALSE(IsValidLocale(id)) << id;

  struct Case {
    const char* Constant;
    int32_t Id;
  } cases[] = {
      {"ANSI Standard", 0}, {"ansi", 0},  {"ENU", ENU}, {"enu", ENU}, {"English (United States)", ENU},
      {"ENGLISH (UNITED KINGDOM)", 2057}, {"ESP", ESP}, {"Klingon", -1}, {"", -1},   {"ANSI ", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertLocaleConstantToID(c.Constant), c.Id) << c.Constant;
    EXPECT_EQ(IsValidLocaleConstant(c.Constant), c.Id != -1) << c.Constant;
  }
  EXPECT_EQ(ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(ConvertIDToLocaleConstant(UNKNOWN), "");
  EXPECT_EQ(LocaleCollatorVersion(0), "");
}

// ---------------------------------------------------------------------------
// Threads: several threads open the same locales for the first time and
// compare at once; every thread must see what a single thread sees.

TEST(LocaleThreads, ConcurrentFirstUseAndComparisons) {
  const std::vector<std::string> texts = GeneratedTexts();
  const int32_t locales[] = {0, 1044, 2070, 1042, UNKNOWN};
  auto work = [&] {
    std::vector<std::string> out;
    for (int32_t locale : locales) {
      for (bool ci : {false, true}) {
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
          out.push_back(std::to_string(LocaleCompareText(locale, texts[i], texts[i + 1], ci)) +
                        std::to_string(LocaleComparePrefix(locale, texts[i], texts[i + 1], 3, ci)));
          AppendLocaleKeyText(locale, texts[i], ci, texts[i].size(), out.back());
        }
      }
      for (const std::string& t : texts) out.push_back(LocaleUpperCase(locale, t) + LocaleLowerCase(locale, t));
      out.push_back(LocaleCollatorVersion(locale));
    }
    return out;
  };
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &work] { r = work(); });
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> expected = work();
  for (const auto& r : results) EXPECT_TRUE(r == expected);
}

}  // namespace
}  // namespace tarnex
