#include "engine/tarnexen/index_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "index_test_support.h"

namespace tarnex {
namespace {

using testing::IndexTable;
using testing::kIntField;
using testing::kTextField;

using Key = std::vector<uint8_t>;

// A table with a non-unique index over I (descending) and S, filled with
// random records; the model is the sorted list of its keys.
class SearchTest : public ::testing::Test {
 protected:
  // Fill replaces T and Nav but only appends to Model, so a caller that fills twice must start
  // from an empty Model.
  void Fill(int32_t pageSize, bool statistics, int records, uint32_t seed) {
    T = std::make_unique<IndexTable>(pageSize);
    TTARNEXIndexDefinition d = T->Definition("ByValue", false, BOTH_COMPRESS, true);
    // The flag is inverted into NoKeyStatistics so that the same checks run with and without key
    // statistics.
    d.NoKeyStatistics = !statistics;
    Slot = T->Index->AddSecondaryIndex(d);
    Nav = std::make_unique<TTARNEXIndexNavigator>(T->Index.get(), &T->Client);
    Nav->SetIndex(Slot);
    std::mt19937 rng(seed);
    const char* texts[] = {"Anna", "Bert", "Berta", "Carl", "carla", "Dora", ""};
    for (int32_t r = 1; r <= records; ++r) {
      Key key(Nav->GetKeySize());
      Nav->GetKeyValues(T->MakeRecord(static_cast<int32_t>(rng() % 30) - 15, texts[rng() % std::size(texts)], r),
                        key.data());
      Nav->AddIndexKey(key.data(), r);
      Model.push_back(key);
    }
    std::sort(Model.begin(), Model.end(), [&](const Key& a, const Key& b) {
      return Nav->CompareKeys(a.data(), b.data(), Nav->GetKeySize()) < 0;
    });
  }

  // Builds a bound over the first `fields` key fields of a record; the tests pass high for end
  // bounds and low for begin bounds.
  Key RangeKey(int32_t i, const std::string& s, int fields, bool high) {
    Key key(Nav->GetKeySize());
    Nav->BuildRangeKey(T->MakeRecord(i, s, 0), fields, high, key.data());
    return key;
  }

  // Model positions (0-based) of the keys within [begin, end].
  std::pair<size_t, size_t> ModelRange(const Key& begin, const Key& end) {
    size_t ks = Nav->GetKeySize();
    auto less = [&](const Key& a, const Key& b) { return Nav->CompareKeys(a.data(), b.data(), int(ks)) < 0; };
    // lower_bound on begin finds the first key not before it, and upper_bound on end finds the
    // first key after it.
    size_t first = std::lower_bound(Model.begin(), Model.end(), begin, less) - Model.begin();
    size_t last = std::upper_bound(Model.begin(), Model.end(), end, less) - Model.begin();
    // max keeps the pair empty when end sorts before begin, e.g. first 10 and last 4 give {10,
    // 10}.
    return {first, std::max(first, last)};
  }

  Key Current() { return Key(Nav->GetCurrentKey(), Nav->GetCurrentKey() + Nav->GetKeySize()); }

  std::unique_ptr<IndexTable> T;
  std::unique_ptr<TTARNEXIndexNavigator> Nav;
  int Slot = 0;
  std::vector<Key> Model;
};

// Ranges from random bounds: counts, record numbers, GotoRecordNumber and
// stepping agree with the model, with and without key statistics.
TEST_F(SearchTest, RangesAgreeWithBruteForce) {
  for (bool statistics : {true, false}) {
    SCOPED_TRACE(statistics ? "with statistics" : "without statistics");
    Model.clear();
    Fill(1024, statistics, 700, 99);
    std::mt19937 rng(5);
    const char* texts[] = {"A", "B", "Bert", "C", "Z"};
    for (int round = 0; round < 40; ++round) {
      // Bounds come from -17..16, a little wider than the filled -15..14, so ranges can start or
      // end beyond every key.
      int32_t a = static_cast<int32_t>(rng() % 34) - 17, b = static_cast<int32_t>(rng() % 34) - 17;
      int fields = 1 + static_cast<int>(rng() % 2);
      Key begin = RangeKey(a, texts[rng() % 5], fields, false);
      Key end = RangeKey(b, texts[rng() % 5], fields, true);
      auto [first, last] = ModelRange(begin, end);
      // A begin that sorts after end must count zero, whatever ModelRange returns.
      int64_t expected = Nav->CompareKeys(begin.data(), end.data(), Nav->GetKeySize()) > 0 ? 0 : int64_t(last - first);
      ASSERT_EQ(Nav->CountRange(begin.data(), end.data()), expected) << "round " << round;
      Nav->SetRange(begin.data(), end.data());
      ASSERT_EQ(Nav->GetRecordCount(), expected) << "round " << round;
      if (expected == 0) {
        EXPECT_FALSE(Nav->FirstKey());
        Nav->CancelRange();
        continue;
      }
      // The n-th key of the range, from one descent.
      for (int probe = 0; probe < 5; ++probe) {
        // n is 1-based within the range, so the matching model entry is first + n - 1.
        int64_t n = 1 + static_cast<int64_t>(rng() % expected);
        ASSERT_TRUE(Nav->GotoRecordNumber(n));
        EXPECT_EQ(Current(), Model[first + n - 1]) << "n " << n;
        EXPECT_EQ(Nav->GetRecordNumber(), n);
      }
      // One past the end fails, sets EOF and leaves the position on the range's last key.
      EXPECT_FALSE(Nav->GotoRecordNumber(expected + 1));
      EXPECT_TRUE(Nav->GetEOF());
      EXPECT_EQ(Current(), Model[last - 1]);
      // Forward through the range and out at its end.
      ASSERT_TRUE(Nav->FirstKey());
      std::vector<Key> seen = {Current()};
      while (Nav->SkipIndexKeys(1) == 1) seen.push_back(Current());
      EXPECT_TRUE(Nav->GetEOF());
      EXPECT_EQ(seen, std::vector<Key>(Model.begin() + first, Model.begin() + last));
      // Backwards in larger steps.
      ASSERT_TRUE(Nav->LastKey());
      int64_t moved = Nav->SkipIndexKeys(-3);
      // From the last key it moves back at most 3, and fewer in a short range: with expected 2,
      // moved is 1.
      EXPECT_EQ(moved, std::min<int64_t>(3, expected - 1));
      EXPECT_EQ(Current(), Model[last - 1 - moved]);
      // Asking for more steps than remain moves only the remaining expected - 1 - moved keys and
      // stops on the first key with BOF set.
      EXPECT_EQ(Nav->SkipIndexKeys(-(expected + 5)), expected - 1 - moved);
      EXPECT_TRUE(Nav->GetBOF());
      EXPECT_EQ(Current(), Model[first]);
      Nav->CancelRange();
    }
    // Once the range is cancelled, the count covers the whole index again.
    EXPECT_EQ(Nav->GetRecordCount(), static_cast<int64_t>(Model.size()));
  }
}

TEST_F(SearchTest, PartialAndNearestSearches) {
  Fill(1024, true, 500, 7);
  struct Case {
    int32_t I;
    const char* S;
    int Fields;
    int Partial;
  } cases[] = {{3, "", 1, 0}, {-15, "", 1, 0}, {14, "B", 1, 1}, {14, "Ber", 1, 3}, {0, "c", 1, 1},
               {-2, "Dora", 2, 0}, {40, "", 1, 0}, {-40, "", 1, 0}, {5, "Q", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.I) + " " + c.S);
    Key search(Nav->GetKeySize());
    const uint8_t* record = T->MakeRecord(c.I, c.S, 0);
    // The returned length is the number of search-key bytes, and it limits the prefix comparison
    // below.
    int length = BuildPartialSearchKey(Nav->GetKeyDescription(), record, c.Fields, c.Partial, search.data());
    auto it = std::lower_bound(Model.begin(), Model.end(), search, [&](const Key& a, const Key& b) {
      return Nav->CompareKeys(a.data(), b.data(), Nav->GetKeySize()) < 0;
    });
    // A search counts as found when the first model key at or after the search key equals it over
    // that length.
    bool expected = it != Model.end() && Nav->CompareKeys(it->data(), search.data(), length) == 0;
    int used = 0;
    bool found = Nav->Find(nullptr, record, c.Partial, false, c.Fields, &used);
    EXPECT_EQ(used, length);
    EXPECT_EQ(found, expected);
    if (it == Model.end()) {
      // Past every key: on the last key with EOF set.
      EXPECT_TRUE(Nav->GetEOF());
      EXPECT_EQ(Current(), Model.back());
    } else {
      EXPECT_FALSE(Nav->GetEOF());
      EXPECT_EQ(Current(), *it);
      EXPECT_EQ(Nav->GetRecordNumber(), it - Model.begin() + 1);
    }
  }
  // Exact keys, record-ID suffix included or not.
  const Key& some = Model[Model.size() / 2];
  EXPECT_TRUE(Nav->SearchIndexKeys(some.data()));
  EXPECT_TRUE(Nav->FindIndexKey(some.data(), false));
  EXPECT_EQ(Current(), some);
  Key other = some;
  // Record IDs only go up to 500, so the suffix 999999 makes the full key match nothing; the exact
  // search still lands on a key that is equal over FieldsSize bytes.
  EncodeInt32Key(999999, other.data() + Nav->GetKeyDescription().FieldsSize);
  EXPECT_FALSE(Nav->SearchIndexKeys(other.data()));
  EXPECT_TRUE(Nav->FindExactIndexKey(other.data()));
  EXPECT_EQ(Nav->CompareKeys(Nav->GetCurrentKey(), some.data(), Nav->GetKeyDescription().FieldsSize), 0);
}

TEST_F(SearchTest, PositionFollowsChangesToTheIndex) {
  Fill(1024, true, 300, 11);
  ASSERT_TRUE(Nav->GotoRecordNumber(100));
  Key here = Current();
  // A key removed before the position moves its record number, not the key.
  Key before = Model.front();
  // Model.front sorts before position 100, so the record number drops to 99; Model itself is not
  // updated, and the indexes below still refer to the original order.
  Nav->RemoveIndexKey(before.data());
  EXPECT_EQ(Nav->GetRecordNumber(), 99);
  EXPECT_EQ(Current(), here);
  // When the current key itself goes, the next step lands on its successor.
  Nav->RemoveIndexKey(here.data());
  // With the current key removed, one step forward lands on its original successor, Model[100].
  EXPECT_EQ(Nav->SkipIndexKeys(1), 1);
  EXPECT_EQ(Current(), Model[100]);
  Nav->RemoveIndexKey(Model[100].data());
  // Model[99] and Model[100] are both gone now, so one step back reaches Model[98].
  EXPECT_EQ(Nav->SkipIndexKeys(-1), 1);
  EXPECT_EQ(Current(), Model[98]);
  // Leaf neighbours for read-ahead in index order.
  int32_t numbers[8];
  // Only the bounds are checked: at least one and at most the 8 requested.
  int got = Nav->GetLeafRecordNumbers(READ_FORWARD, 8, numbers);
  EXPECT_GT(got, 0);
  EXPECT_LE(got, 8);
}

TEST_F(SearchTest, EmptyIndexAndEmptyRange) {
  Fill(4096, true, 0, 1);
  EXPECT_EQ(Nav->GetRecordCount(), 0);
  EXPECT_FALSE(Nav->FirstKey());
  EXPECT_FALSE(Nav->GotoRecordNumber(1));
  Key key = RangeKey(1, "A", 0, false);
  EXPECT_FALSE(Nav->FindIndexKey(key.data(), true));
  EXPECT_FALSE(Nav->IsPositioned());
  Nav->SetToBegin();
  EXPECT_EQ(Nav->SkipIndexKeys(1), 0);
  EXPECT_TRUE(Nav->GetEOF());
  // A range whose begin lies after its end is empty.
  Fill(4096, true, 50, 2);
  Key begin = RangeKey(5, "", 1, false), end = RangeKey(-5, "", 1, true);  // descending field: 5 sorts first
  Nav->SetRange(end.data(), begin.data());
  EXPECT_EQ(Nav->GetRecordCount(), 0);
}

// The single 4-byte pad makes Definition span I, S and the pad; byText is then cut down to S
// alone.
TEST(IndexChoice, FirstSlotStartingWithTheFields) {
  IndexTable t(4096, {4});
  TTARNEXIndexDefinition byText = t.Definition("ByText", false, NO_COMPRESS);
  byText.KeyFieldCount = 1;
  byText.KeyFields = {};
  byText.KeyFields[0] = kTextField;
  byText.KeyCaseInsensitive = true;
  int textSlot = t.Index->AddSecondaryIndex(byText);
  TTARNEXIndexDefinition byBoth = t.Definition("ByBoth", true, NO_COMPRESS, true);
  int bothSlot = t.Index->AddSecondaryIndex(byBoth);
  struct Case {
    std::vector<int16_t> Fields;
    bool CaseInsensitive;
    bool CheckDescending;
    int Slot;
  } cases[] = {
      {{kTextField}, true, false, textSlot},
      {{kTextField}, false, false, -1},        // text key fields need the same case rule
      {{kIntField}, false, false, bothSlot},   // a prefix of a longer index
      {{kIntField}, false, true, -1},          // descending field asked ascending
      {{kIntField, kTextField}, false, false, bothSlot},
      {{kTextField, kIntField}, true, false, -1},
      {{-1}, false, false, 0},                 // the automatic primary index
  };
  for (const Case& c : cases) {
    // slot is preset to 99 so the check shows that a failed lookup writes -1 and a list of {-1}
    // selects slot 0.
    int slot = 99;
    bool found = IndexAvailableForFields(*t.Index, static_cast<int>(c.Fields.size()), c.Fields.data(), slot,
                                         c.CheckDescending, c.CaseInsensitive);
    EXPECT_EQ(found, c.Slot >= 0);
    EXPECT_EQ(slot, c.Slot);
  }
}

}  // namespace
}  // namespace tarnex
