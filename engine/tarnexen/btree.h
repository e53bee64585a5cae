// The B+-tree of one index slot: leaves hold every key with its record
// number, internal pages the first key, page number and subtree key count of
// each child, and each level is chained left and right. Inserting splits
// overflowing pages and propagates first keys upwards; deleting removes empty
// pages, merges or balances underfull internal pages with a sibling under
// the same parent and collapses a root with a single child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/index_page.h"
#include "engine/tarnexlb/keys.h"

namespace tarnex {

// Thrown when a page fetch found that another opening changed the table and
// the caches were dropped: the operation starts over from the root.
struct TTARNEXIndexRestart {};

class TTARNEXBTree {
 public:
  // desc must describe the keys of slot; both outlive the tree object.
  TTARNEXBTree(TTARNEXIndexFile* file, TTARNEXCacheClient* client, int slot, const TTARNEXKeyDescription* desc);

  TTARNEXIndexFile* GetIndexFile() const { return FFile; }
  int GetSlot() const { return FSlot; }
  const TTARNEXKeyDescription& GetKeyDescription() const { return *FDesc; }
  int GetKeySize() const { return FKeySize; }
  // The order of the stored keys (collation-equal texts of a case-sensitive
  // unique index told apart by their bytes).
  int Compare(const uint8_t* a, const uint8_t* b) const { return CompareStoredKeys(*FDesc, a, b); }

  // ------------------------------------------------------------ pages
  // The root page pinned, nullptr for an empty index; 8965 for a root of the
  // wrong type or an empty root with children.
  TTARNEXPage* GetRootPage();
  // A pinned page; throws TTARNEXIndexRestart when the table changed.
  TTARNEXPage* GetPage(int32_t number);
  void PutPage(TTARNEXPage* page);
  // Allocates a page (free chain first, else appended) for this slot, pinned.
  TTARNEXPage* GetNextFreePage();
  // Puts a page on the free chain and unpins it.
  void SetNextFreePage(TTARNEXPage* page);

  // ------------------------------------------------------------ changes
  // Inserts a key with its record number; a key already present raises 9729
  // naming the index.
  void AddIndexKey(const uint8_t* key, int32_t recordNumber);
  // Removes a key, which must exist (else 8965).
  void RemoveIndexKey(const uint8_t* key);
  void UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // Releases every page of the tree and empties it.
  void FreeIndexPages();

  // ------------------------------------------------------------ reading
  // Keys in the whole index (the root's total).
  int64_t GetKeyCount();
  int GetDepth();

  // Path of the last change or descent, for the navigation layer: per level
  // (1 = root) the page number and the chosen entry.
  struct TLevel {
    int32_t PageNumber = 0;
    int KeyCounter = 0;
  };
  int GetCurIndexLevel() const { return FLevel; }
  int GetIndexKeyCounter(int level) const { return FPath[level].KeyCounter; }
  void SetIndexKeyCounter(int level, int counter) { FPath[level].KeyCounter = counter; }
  int32_t GetParentNumber(int level) const { return level > 1 ? FPath[level - 1].PageNumber : 0; }
  void IncCurIndexLevel();
  void DecCurIndexLevel() { FLevel = FLevel > 1 ? FLevel - 1 : 1; }

  // Full structural check: page types, key order, first keys of children,
  // subtree counts, equal leaf depth, symmetric level chains. Adds the pages
  // reached to pages. Returns a description of the first fault, "" if none.
  std::string VerifyTree(std::vector<int32_t>& pages);

 private:
  // Binary searches (1-based entries). Insert scan: on a leaf the last entry
  // not greater than key (0 = front); on an internal page the last entry not
  // greater than key, at least 1.
  int InsertScan(const TTARNEXPage& page, const uint8_t* key) const;
  // Descends to the leaf recording the path; returns the leaf's level.
  int Descend(const uint8_t* key);
  // Descend, started over when another opening changes the tree; found
  // tells whether the leaf position holds key itself.
  int DescendToKey(const uint8_t* key, bool& found);
  void InsertIntoLevel(int level, const uint8_t* key, int32_t reference, int64_t count);
  void DeleteFromLevel(int level);
  void UpdateUpperIndexKeys(int level, const uint8_t* key);
  int32_t SplitPage(TTARNEXPage* page);
  void Rebalance(int level, TTARNEXPage* page);
  void CollapseRoot();
  void Unlink(TTARNEXPage* page);
  [[noreturn]] void Corrupt();

  TTARNEXIndexFile* FFile;
  TTARNEXCacheClient* FClient;
  int FSlot;
  const TTARNEXKeyDescription* FDesc;
  int FKeySize;
  TLevel FPath[MAX_INDEX_LEVELS + 2];
  int FLevel = 1;
  std::vector<uint8_t> FKeyScratch;  // first keys copied while pages change
};

// Checks every tree of the file together with the free chain: the chain and
// the pages of all trees are disjoint and together cover every page.
// Returns a description of the first fault, "" if none.
std::string VerifyIndexFile(TTARNEXIndexFile& file, TTARNEXCacheClient* client,
                            const std::vector<const TTARNEXKeyDescription*>& slotKeys);

}  // namespace tarnex
