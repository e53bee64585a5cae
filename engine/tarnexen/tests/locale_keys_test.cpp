// Text keys under locales through the cursor: the index files hold the texts,
// and uniqueness, index order, searches, partial searches and range counts
// follow the collation of the texts, checked against a brute-force model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/index_search.h"
#include "engine/tarnexlb/keys.h"
#include "engine/tarnexlb/locale.h"
#include "engine/tarnexlb/tests/text_samples.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

constexpr uint16_t kLength = 10;
constexpr int32_t kGerman = 1031;
constexpr int32_t kTurkish = 1055;

struct IndexCase {
  const char* Name;
  bool Unique;
  bool CaseInsensitive;
  bool Descending;
};

const IndexCase kIndexCases[] = {
    {"unique case-sensitive ascending", true, false, false},
    {"unique case-sensitive descending", true, false, true},
    {"non-unique case-sensitive ascending", false, false, false},
    {"non-unique case-insensitive descending", false, true, true},
    {"unique case-insensitive ascending", true, true, false},
};

class LocaleKeysTest : public TableFixture, public ::testing::WithParamInterface<int32_t> {
 protected:
  struct Entry {
    std::string Text;
    int32_t ID = 0;
    int32_t Number = 0;
  };

  void SetUp() override {
    TableFixture::SetUp();
    Locale = GetParam();
    if (!IsValidLocale(Locale)) GTEST_SKIP() << "locale data missing";
  }

  void Make(const IndexCase& c) {
    Case = c;
    Model.clear();
    if (Cursor) {
      Cursor.reset();
      Session->CloseDatabase(Db);
      Db = nullptr;
    }
    std::string table = "W" + std::to_string(++Tables);
    MakeTestTable(*Session, Dir.Path(), table, {Field("Word", TYPE_ZSTRING, kLength)},
                  {IndexOn("ByWord", {1}, c.Unique, c.CaseInsensitive, {c.Descending})}, 4096, Locale);
    OpenTable(table, false);
    Cursor->SetIndexName("ByWord");
  }

  // The texts as the index compares them: upper-cased when without regard
  // to case, then by the locale's collation at the index's strength.
  int CompareTexts(const std::string& a, const std::string& b) const {
    if (!Case.CaseInsensitive) return LocaleCompareText(Locale, a, b, false);
    return LocaleCompareText(Locale, LocaleUpperCase(Locale, a), LocaleUpperCase(Locale, b), true);
  }
  // Index order: the collation (collation-equal texts of a case-sensitive
  // unique index by their bytes), turned round when descending; the record
  // ID, always ascending, after that.
  bool Before(const Entry& a, const Entry& b) const {
    int c = CompareTexts(a.Text, b.Text);
    if (c == 0 && Case.Unique && !Case.CaseInsensitive) c = a.Text.compare(b.Text) < 0 ? -1 : a.Text == b.Text ? 0 : 1;
    if (Case.Descending) c = -c;
    if (c == 0) return a.ID < b.ID;
    return c < 0;
  }
  std::vector<Entry> Ordered() const {
    std::vector<Entry> v = Model;
    std::sort(v.begin(), v.end(), [this](const Entry& a, const Entry& b) { return Before(a, b); });
    return v;
  }

  void Put(uint8_t* record, const std::string& text) {
    Cursor->InitRecord(record);
    Cursor->PutField(1, record, text.data(), text.size());
  }
  std::string TextOf(const uint8_t* record) {
    char buf[kLength + 1] = {};
    Cursor->GetField(1, record, buf);
    return buf;
  }

  // Appends text; a unique index refuses only texts it calls equal.
  void Insert(const std::string& text) {
    Put(Record.data(), text);
    std::string stored = TextOf(Record.data());
    bool duplicate = false;
    for (const Entry& e : Model)
      duplicate = duplicate || (Case.CaseInsensitive ? CompareTexts(e.Text, stored) == 0 : e.Text == stored);
    uint16_t code = ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); });
    ASSERT_EQ(code, Case.Unique && duplicate ? TARNEX_KEYVIOL : 0) << stored;
    if (code == 0)
      Model.push_back(
          {stored, GetInt32(Record.data() + RECORD_ID_OFFSET), GetInt32(Record.data() + RECORD_NEXTFREE_OFFSET)});
  }

  // The whole index in order, each key as a reader of the file finds it:
  // flag, the text (upper-cased without regard to case), zero padding, the
  // record ID of a non-unique index.
  void CheckOrderAndKeys() {
    std::vector<Entry> expected = Ordered();
    ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(expected.size()));
    Cursor->SetToBegin();
    size_t i = 0;
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      ASSERT_LT(i, expected.size());
      std::string text = TextOf(Record.data());
      ASSERT_EQ(text, expected[i].Text) << "position " << i;
      ASSERT_EQ(GetInt32(Record.data() + RECORD_ID_OFFSET), expected[i].ID) << "position " << i;
      const uint8_t* key = Cursor->GetNavigator()->GetCurrentKey();
      std::string keyText;
      AppendLocaleKeyText(Locale, text, Case.CaseInsensitive, kLength, keyText);
      std::vector<uint8_t> segment(kLength + 2, 0);
      segment[0] = 1;
      std::memcpy(segment.data() + 1, keyText.data(), keyText.size());
      ASSERT_TRUE(std::equal(segment.begin(), segment.end(), key)) << "key of " << text;
      if (!Case.Unique) {
        EXPECT_EQ(DecodeInt32Key(key + segment.size()), expected[i].ID);
      }
      ++i;
    }
    EXPECT_EQ(i, expected.size());
  }

  // Find of a whole text: found when the index holds a text it calls equal;
  // on that very text when there, else on the first equal one in order.
  void CheckFind(const std::string& probe) {
    SCOPED_TRACE("find " + probe);
    Put(Record.data(), probe);
    std::string text = TextOf(Record.data());
    std::vector<Entry> ordered = Ordered();
    const Entry* want = nullptr;
    for (const Entry& e : ordered) {
      if (CompareTexts(e.Text, text) != 0) continue;
      if (!want) want = &e;
      // Where the order tells equal texts apart, the text itself.
      if (e.Text == text && Case.Unique && !Case.CaseInsensitive) want = &e;
    }
    bool found = Cursor->Find(nullptr, Record.data(), 0, false, 1);
    Cursor->GetCurrentRecord(Record.data());
    ASSERT_EQ(found, want != nullptr) << "on " << TextOf(Record.data());
    if (!want) return;
    EXPECT_EQ(GetInt32(Record.data() + RECORD_ID_OFFSET), want->ID) << TextOf(Record.data()) << " for " << want->Text;
  }

  // The beginning of a text matches as the index compares beginnings:
  // bytes (upper-cased without regard to case) under locale 0, at primary
  // strength by collation elements under other locales.
  bool BeginsWith(const std::string& text, const std::string& beginning) const {
    std::string t = Case.CaseInsensitive ? LocaleUpperCase(Locale, text) : text;
    std::string b = Case.CaseInsensitive ? LocaleUpperCase(Locale, beginning) : beginning;
    if (Locale == LOCALE_ANSI_STD) return t.compare(0, b.size(), b) == 0;
    return TTARNEXCollation(Locale, Case.CaseInsensitive).CompareBeginning(t, b) == 0;
  }

  void CheckPartialFind(const std::string& text, size_t characters) {
    std::string beginning = testing::FirstCharactersOf(text, characters);
    SCOPED_TRACE("partial " + beginning);
    Put(Record.data(), text);
    bool found = Cursor->Find(nullptr, Record.data(), static_cast<int>(characters), false, 0);
    Cursor->GetCurrentRecord(Record.data());
    ASSERT_TRUE(found) << "on " << TextOf(Record.data());
    std::vector<Entry> ordered = Ordered();
    auto first =
        std::find_if(ordered.begin(), ordered.end(), [&](const Entry& e) { return BeginsWith(e.Text, beginning); });
    ASSERT_NE(first, ordered.end());
    EXPECT_EQ(TextOf(Record.data()), first->Text);
  }

  void CheckRange(const std::string& from, const std::string& to) {
    SCOPED_TRACE("range " + from + " .. " + to);
    std::vector<uint8_t> begin(Record.size()), end(Record.size());
    Put(begin.data(), from);
    Put(end.data(), to);
    std::string low = TextOf(begin.data()), high = TextOf(end.data());
    std::vector<Entry> inside;
    for (const Entry& e : Ordered()) {
      int a = CompareTexts(e.Text, low), b = CompareTexts(e.Text, high);
      if (Case.Descending ? (a <= 0 && b >= 0) : (a >= 0 && b <= 0)) inside.push_back(e);
    }
    Cursor->SetRange(begin.data(), 1, end.data(), 1);
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(inside.size()));
    Cursor->SetToBegin();
    std::vector<int32_t> seen, want;
    while (Cursor->GetNextRecord(Record.data()) == 0) seen.push_back(GetInt32(Record.data() + RECORD_ID_OFFSET));
    for (const Entry& e : inside) want.push_back(e.ID);
    EXPECT_EQ(seen, want);
    Cursor->CancelRange();
  }

  void CheckAll(std::mt19937& rng, const std::vector<std::string>& probes) {
    ASSERT_NO_FATAL_FAILURE(CheckOrderAndKeys());
    for (int n = 0; n < 25; ++n) ASSERT_NO_FATAL_FAILURE(CheckFind(probes[rng() % probes.size()]));
    for (int n = 0; n < 25 && !Model.empty(); ++n) {
      const std::string& text = Model[rng() % Model.size()].Text;
      ASSERT_NO_FATAL_FAILURE(CheckPartialFind(text, 1 + rng() % testing::CharacterCountOf(text)));
    }
    for (int n = 0; n < 12; ++n) CheckRange(probes[rng() % probes.size()], probes[rng() % probes.size()]);
  }

  int32_t Locale = 0;
  IndexCase Case{};
  std::vector<Entry> Model;
  int Tables = 0;
};

// Field-length texts with case, accents, punctuation and several scripts:
// unique indexes take every text they do not call equal to another ("ABCDEFGHIJ"
// after "abcdefghij" when case-sensitive), and inserts, updates and deletes
// keep order, keys, searches and range counts as the collation has them.
TEST_P(LocaleKeysTest, TextKeysFollowTheCollation) {
  const std::vector<std::string> texts = testing::FieldLengthTexts(20240915, 70, kLength);
  std::vector<std::string> probes = testing::FieldLengthTexts(77, 40, kLength);
  for (const std::string& t : texts) {
    probes.push_back(t);
    probes.push_back(LocaleLowerCase(Locale, t));
  }
  for (const IndexCase& c : kIndexCases) {
    SCOPED_TRACE(std::string(c.Name) + ", locale " + std::to_string(Locale));
    Make(c);
    for (const std::string& t : texts) ASSERT_NO_FATAL_FAILURE(Insert(t));
    std::mt19937 rng(1234);
    SCOPED_TRACE("seed 1234");
    ASSERT_NO_FATAL_FAILURE(CheckAll(rng, probes));
    // Updates to texts the collation may call equal (other case, accents):
    // the key follows the record's text to the byte.
    for (int n = 0; n < 15; ++n) {
      Entry& e = Model[rng() % Model.size()];
      std::string changed = n % 2 ? LocaleUpperCase(Locale, e.Text) : texts[rng() % texts.size()];
      std::vector<uint8_t> scratch(Record.size());
      Put(scratch.data(), changed);
      std::string stored = TextOf(scratch.data());
      bool clash = false;
      for (const Entry& other : Model)
        if (&other != &e)
          clash = clash || (c.CaseInsensitive ? CompareTexts(other.Text, stored) == 0 : other.Text == stored);
      Cursor->GotoPhysicalRecordNumber(e.Number);
      ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
      ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
      Cursor->PutField(1, Record.data(), stored.data(), stored.size());
      uint16_t code = ErrorCodeOf([&] { Cursor->ModifyRecord(Record.data()); });
      ASSERT_EQ(code, c.Unique && clash ? TARNEX_KEYVIOL : 0) << e.Text << " -> " << stored;
      if (code == 0) e.Text = stored;
      else Cursor->CancelRecord();
    }
    ASSERT_NO_FATAL_FAILURE(CheckOrderAndKeys());
    // Deletes through the index: every key is found again exactly.
    for (int n = 0; n < 20 && !Model.empty(); ++n) {
      size_t victim = rng() % Model.size();
      Cursor->GotoPhysicalRecordNumber(Model[victim].Number);
      ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
      ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
      Cursor->DeleteRecord(Record.data());
      Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    ASSERT_NO_FATAL_FAILURE(CheckAll(rng, probes));
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleKeysTest, ::testing::Values(LOCALE_ANSI_STD, kGerman, kTurkish));

}  // namespace
}  // namespace tarnex
