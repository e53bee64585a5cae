/*
 * Checks the B-tree index against an in-memory model: random inserts and deletes on a unique and a
 * non-unique index are mirrored into ordered maps. After every step the whole index file is
 * verified, and each tree's leaves are compared key by key with its map. Key sizes are chosen so
 * that internal pages hold two, three or more keys, over three page sizes and every compression
 * scheme, with caches flushed and dropped now and then. Smaller tests pin down single behaviours:
 * the capacities these sizes give, deletes in every order, the first key's page, the last delete
 * freeing it, and how a full leaf splits.
 */
#include "engine/tarnexen/btree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "index_test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::IndexTable;
using testing::LeafOrder;
using testing::PadsForKeySize;

// Orders model keys with the engine's own CompareKeys over the full key size, so map order is the
// order the tree's leaves should have, descending fields and case-insensitive text included.
struct KeyLess {
  const TTARNEXKeyDescription* Desc;
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return CompareKeys(*Desc, a.data(), b.data(), Desc->KeySize) < 0;
  }
};

// One index under test with its model: the ordered keys and their records.
struct ModelIndex {
  int Slot;
  // Keys' comparator and Tree keep pointers to Desc, so Desc must be built first, which the member
  // order ensures, and the model must never move; it is held in a unique_ptr for that reason.
  TTARNEXKeyDescription Desc;
  std::map<std::vector<uint8_t>, int32_t, KeyLess> Keys;
  std::unique_ptr<TTARNEXBTree> Tree;

  ModelIndex(IndexTable& t, int slot)
      : Slot(slot), Desc(BuildKeyDescription(t.Index->Definition(slot), *t.Data)), Keys(KeyLess{&Desc}) {
    Tree = std::make_unique<TTARNEXBTree>(t.Index.get(), &t.Client, slot, &Desc);
  }
};

// Returns an empty string when the index file verifies and every tested tree holds exactly its
// model's keys, records and count; otherwise a message naming the first difference.
std::string CheckAgainstModel(IndexTable& t, std::vector<std::unique_ptr<ModelIndex>>& indexes) {
  // One entry per index slot up to the text index; slots that are not tested stay null for
  // VerifyIndexFile.
  std::vector<const TTARNEXKeyDescription*> slots(TEXT_INDEX_POS + 1, nullptr);
  for (auto& m : indexes) slots[m->Slot] = &m->Desc;
  std::string fault = VerifyIndexFile(*t.Index, &t.Client, slots);
  if (!fault.empty()) return fault;
  for (auto& m : indexes) {
    // The tree's (key, record) pairs in leaf order, compared with the map's sorted order position
    // by position.
    auto leaves = LeafOrder(*m->Tree);
    if (leaves.size() != m->Keys.size())
      return "slot " + std::to_string(m->Slot) + " holds " + std::to_string(leaves.size()) + " keys, model " +
             std::to_string(m->Keys.size());
    size_t i = 0;
    for (const auto& [key, record] : m->Keys) {
      if (leaves[i].first != key || leaves[i].second != record)
        return "slot " + std::to_string(m->Slot) + " differs from the model at key " + std::to_string(i);
      ++i;
    }
    // The key count kept by the tree must match the model's as well.
    if (m->Tree->GetKeyCount() != static_cast<int64_t>(m->Keys.size())) return "root count differs";
  }
  return "";
}

struct TreeConfig {
  int32_t PageSize;
  int KeySize;  // target size of the non-unique index's key (the unique one is 4 shorter)
  uint8_t Compression;
  int Operations;
};

std::string Describe(const TreeConfig& c, uint32_t seed) {
  return "page " + std::to_string(c.PageSize) + ", key " + std::to_string(c.KeySize) + ", compression " +
         std::to_string(c.Compression) + ", seed " + std::to_string(seed);
}

// Random inserts and deletes with duplicates against a unique index with a
// descending field and a non-unique case-insensitive one, checked against
// the model after every step; the caches are written and dropped now and
// then so that pages are read back through their compressed images.
void RunModel(const TreeConfig& config, uint32_t seed) {
  SCOPED_TRACE(Describe(config, seed));
  IndexTable t(config.PageSize, PadsForKeySize(config.KeySize, false));
  int unique = t.Index->AddSecondaryIndex(t.Definition("ByValue", true, config.Compression, true));
  int duplicates = t.Index->AddSecondaryIndex(t.Definition("ByText", false, config.Compression, false, true));
  std::vector<std::unique_ptr<ModelIndex>> indexes;
  indexes.push_back(std::make_unique<ModelIndex>(t, unique));
  indexes.push_back(std::make_unique<ModelIndex>(t, duplicates));
  std::mt19937 rng(seed);
  const char* texts[] = {"", "a", "A", "ab", "AB", "b", "abc", "ABD", "zz"};
  std::map<int32_t, std::vector<uint8_t>> records;  // record number -> image
  int32_t nextRecord = 1;
  for (int step = 0; step < config.Operations; ++step) {
    // Growing and shrinking phases, so that deletes empty and merge pages.
    unsigned insertPercent = (step / 150) % 2 == 0 ? 75 : 30;
    // Phases of 150 steps alternate: 75% inserts for steps 0..149, 30% for 150..299, and so on; an
    // empty table always inserts.
    bool insert = records.empty() || rng() % 100 < insertPercent;
    if (insert) {
      int32_t number = nextRecord++;
      // A value in -20..19, one of nine short texts, several equal but for case, and a third value
      // 0..2; so few distinct values make duplicate keys frequent.
      const uint8_t* image = t.MakeRecord(static_cast<int32_t>(rng() % 40) - 20, texts[rng() % std::size(texts)],
                                          number, static_cast<uint8_t>(rng() % 3));
      std::vector<uint8_t> record(image, image + t.Record.size());
      // The unique index refuses a key it holds; then nothing is inserted.
      ModelIndex& u = *indexes[0];
      std::vector<uint8_t> key(u.Desc.KeySize);
      GetKeyValues(u.Desc, record.data(), key.data());
      // A clash in the unique index must raise TARNEX_KEYVIOL; the non-unique index and the record
      // list are then left untouched.
      if (u.Keys.count(key)) {
        ASSERT_EQ(ErrorCodeOf([&] { u.Tree->AddIndexKey(key.data(), number); }), TARNEX_KEYVIOL) << "step " << step;
      } else {
        for (auto& m : indexes) {
          std::vector<uint8_t> k(m->Desc.KeySize);
          GetKeyValues(m->Desc, record.data(), k.data());
          m->Tree->AddIndexKey(k.data(), number);
          m->Keys.emplace(k, number);
        }
        records.emplace(number, std::move(record));
      }
    } else {
      // A random existing record is removed from every index.
      auto it = records.begin();
      std::advance(it, rng() % records.size());
      for (auto& m : indexes) {
        std::vector<uint8_t> k(m->Desc.KeySize);
        GetKeyValues(m->Desc, it->second.data(), k.data());
        m->Tree->RemoveIndexKey(k.data());
        m->Keys.erase(k);
      }
      records.erase(it);
    }
    std::string fault = CheckAgainstModel(t, indexes);
    ASSERT_EQ(fault, "") << "after step " << step << (insert ? " (insert)" : " (delete)");
    // At steps 96, 193, 290, and so on, the pages are written and the cache is dropped, so later
    // steps read pages back from the file.
    if (step % 97 == 96) {
      t.Flush();
      t.Index->FreeBuffers();
    }
  }
  // Emptying the table leaves empty, reusable indexes and every page free.
  for (auto& [number, record] : records) {
    for (auto& m : indexes) {
      std::vector<uint8_t> k(m->Desc.KeySize);
      GetKeyValues(m->Desc, record.data(), k.data());
      m->Tree->RemoveIndexKey(k.data());
      m->Keys.erase(k);
    }
  }
  ASSERT_EQ(CheckAgainstModel(t, indexes), "");
  // An index emptied of all keys has root page 0.
  for (auto& m : indexes) EXPECT_EQ(t.Index->GetRootPageNumber(m->Slot), 0);
  // Re-adding one key to each index must not extend the file: GetNextEndingPage stays where it
  // was.
  int32_t pagesBefore = t.Index->GetNextEndingPage();
  const uint8_t* image = t.MakeRecord(1, "x", nextRecord);
  for (auto& m : indexes) {
    std::vector<uint8_t> k(m->Desc.KeySize);
    GetKeyValues(m->Desc, image, k.data());
    m->Tree->AddIndexKey(k.data(), nextRecord);
  }
  EXPECT_EQ(t.Index->GetNextEndingPage(), pagesBefore) << "freed pages are reused";
}

// Key sizes giving internal pages a capacity of 2, 3, about 7 and many keys,
// under every compression scheme; one test per page size. The first size is
// the largest a non-unique key may have: the limit without its suffix.
void RunPageSize(int32_t pageSize, const int (&keySizes)[4], uint32_t seed) {
  // Runs every compression from NO_COMPRESS to BOTH_COMPRESS with the four key sizes plus key size
  // 0, each run under its own seed.
  for (uint8_t compression = NO_COMPRESS; compression <= BOTH_COMPRESS; ++compression) {
    const TreeConfig configs[] = {{pageSize, keySizes[0], compression, 250},
                                  {pageSize, keySizes[1], compression, 250},
                                  {pageSize, keySizes[2], compression, 250},
                                  {pageSize, keySizes[3], compression, 500},
                                  {pageSize, 0, compression, pageSize == 1024 ? 1000 : 500}};
    for (const TreeConfig& c : configs) {
      RunModel(c, seed++);
      // RunModel's ASSERTs return only from RunModel, so a fatal failure is checked here to stop
      // the remaining runs.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(BTreeModel, RandomInsertsAndDeletesOnSmallPages) { RunPageSize(1024, {341, 336, 300, 120}, 20240611); }
TEST(BTreeModel, RandomInsertsAndDeletesOnDefaultPages) { RunPageSize(4096, {1365, 1360, 1200, 500}, 20240711); }
TEST(BTreeModel, RandomInsertsAndDeletesOnLargePages) { RunPageSize(16384, {4110, 4106, 4000, 2000}, 20240811); }

// Internal capacity is (page size - PAGE_HEADER_SIZE) / (key size + 8); each case checks that
// PadsForKeySize yields exactly the requested key size, unique or not, and that this size gives
// the capacity the model runs rely on.
TEST(BTreeModel, KeySizesGiveTheIntendedCapacities) {
  struct Case {
    int32_t PageSize;
    int KeySize;
    int InternalCapacity;
    bool Unique;
  } cases[] = {{1024, 336, 2, true},   {1024, 300, 3, true},    {4096, 1360, 2, true}, {4096, 1200, 3, true},
               {16384, 4106, 3, true}, {1024, 341, 2, false},   {16384, 4110, 3, false}};
  for (const Case& c : cases) {
    IndexTable t(c.PageSize, PadsForKeySize(c.KeySize, c.Unique));
    int slot = t.Index->AddSecondaryIndex(t.Definition("X", c.Unique, NO_COMPRESS));
    EXPECT_EQ(t.Index->Definition(slot).KeySize, c.KeySize);
    EXPECT_EQ((c.PageSize - PAGE_HEADER_SIZE) / (c.KeySize + 8), c.InternalCapacity);
  }
}

// Large keys on small pages: four 300-byte keys on 1 KiB pages, all deleted
// again, in every order.
TEST(BTreeDelete, FourLargeKeysInEveryOrderLeaveAnEmptyUsableIndex) {
  // All 24 orders of the four keys, each on a fresh table.
  std::vector<int> order = {0, 1, 2, 3};
  do {
    IndexTable t(1024, PadsForKeySize(300, true));
    int slot = t.Index->AddSecondaryIndex(t.Definition("Big", true, NO_COMPRESS));
    TTARNEXKeyDescription desc = BuildKeyDescription(t.Index->Definition(slot), *t.Data);
    ASSERT_EQ(desc.KeySize, 300);
    TTARNEXBTree tree(t.Index.get(), &t.Client, slot, &desc);
    std::vector<std::vector<uint8_t>> keys;
    for (int i = 0; i < 4; ++i) {
      keys.emplace_back(desc.KeySize);
      GetKeyValues(desc, t.MakeRecord(i, "k", i + 1), keys.back().data());
      tree.AddIndexKey(keys.back().data(), i + 1);
    }
    // Four 300-byte keys do not fit a single 1 KiB leaf, so the tree has two levels.
    EXPECT_EQ(tree.GetDepth(), 2);
    std::vector<const TTARNEXKeyDescription*> slots(slot + 1, nullptr);
    slots[slot] = &desc;
    for (int i : order) {
      tree.RemoveIndexKey(keys[i].data());
      // The whole file is verified after each single delete, so a fault shows at the step that
      // caused it.
      ASSERT_EQ(VerifyIndexFile(*t.Index, &t.Client, slots), "");
    }
    EXPECT_EQ(t.Index->GetRootPageNumber(slot), 0);
    EXPECT_EQ(tree.GetKeyCount(), 0);
    // The emptied index still accepts a new key.
    tree.AddIndexKey(keys[2].data(), 3);
    EXPECT_EQ(tree.GetKeyCount(), 1);
    EXPECT_EQ(VerifyIndexFile(*t.Index, &t.Client, slots), "");
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(BTreeInsert, FirstKeyMakesABothPageAndLastDeleteFreesIt) {
  IndexTable t(1024);
  int slot = t.Index->AddSecondaryIndex(t.Definition("A", true, NO_COMPRESS));
  TTARNEXKeyDescription desc = BuildKeyDescription(t.Index->Definition(slot), *t.Data);
  TTARNEXBTree tree(t.Index.get(), &t.Client, slot, &desc);
  std::vector<uint8_t> key(desc.KeySize);
  GetKeyValues(desc, t.MakeRecord(7, "x", 1), key.data());
  tree.AddIndexKey(key.data(), 1);
  int32_t root = t.Index->GetRootPageNumber(slot);
  ASSERT_NE(root, 0);
  TTARNEXPage* page = tree.GetRootPage();
  // The first key's page is both root and leaf.
  EXPECT_EQ(page->GetPageType(), BOTH_NODE);
  tree.PutPage(page);
  tree.RemoveIndexKey(key.data());
  EXPECT_EQ(t.Index->GetRootPageNumber(slot), 0);
  // The freed root page becomes the head of the file's free-page chain.
  EXPECT_EQ(t.Index->GetFreeChainHead(), root);
  // Removing a key the index no longer holds is reported as TARNEX_INDEXCORRUPT.
  EXPECT_EQ(ErrorCodeOf([&] { tree.RemoveIndexKey(key.data()); }), TARNEX_INDEXCORRUPT);
}

TEST(BTreeInsert, SplitOfSevenKeysLeavesFourAndThree) {
  // 150-byte keys: a 1 KiB leaf holds 6, so the 7th key splits it.
  IndexTable t(1024, PadsForKeySize(150, true));
  int slot = t.Index->AddSecondaryIndex(t.Definition("A", true, NO_COMPRESS));
  TTARNEXKeyDescription desc = BuildKeyDescription(t.Index->Definition(slot), *t.Data);
  ASSERT_EQ(desc.KeySize, 150);
  TTARNEXBTree tree(t.Index.get(), &t.Client, slot, &desc);
  for (int i = 0; i < 7; ++i) {
    std::vector<uint8_t> key(desc.KeySize);
    GetKeyValues(desc, t.MakeRecord(i, "", i + 1), key.data());
    tree.AddIndexKey(key.data(), i + 1);
  }
  TTARNEXPage* root = tree.GetRootPage();
  // After the split a new root holds two entries; the key counts below entries 1 and 2 are 4 and
  // 3.
  ASSERT_EQ(root->GetPageType(), ROOT_NODE);
  ASSERT_EQ(root->GetNumberOfKeys(), 2);
  EXPECT_EQ(root->GetLowerKeyCount(1), 4);
  EXPECT_EQ(root->GetLowerKeyCount(2), 3);
  tree.PutPage(root);
}

}  // namespace
}  // namespace tarnex
