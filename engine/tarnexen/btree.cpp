/*
 * Keeps one slot's B-tree of keys inside an index file. GetPage pins pages through the file's
 * buffer cache and PutPage releases them. A descent records in FPath, for each level, the page
 * number and the key position taken. Inserts and removals first adjust the lower key counts along
 * that path, then change the leaf and carry splits, merges and root changes upward. Freed pages go
 * to a free chain linked through their right numbers. When a page cannot be had, a
 * TTARNEXIndexRestart is thrown: reads retry from the root, and writes raise a corruption error.
 */
#include "engine/tarnexen/btree.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/tarnexen/engine_manager.h"

namespace tarnex {

namespace {

// Restarts allowed for one operation before the table is taken as damaged:
// another opening would have to change it this often within one call.
constexpr int kMaxRestarts = 1000;

}  // namespace

// The key size given by the description must be positive and must match the slot's definition, so
// that every key copy and comparison below uses the width the pages were built with.
TTARNEXBTree::TTARNEXBTree(TTARNEXIndexFile* file, TTARNEXCacheClient* client, int slot,
                           const TTARNEXKeyDescription* desc)
    : FFile(file), FClient(client), FSlot(slot), FDesc(desc), FKeySize(desc->KeySize) {
  if (FKeySize != file->Definition(slot).KeySize || FKeySize <= 0) Corrupt();
}

// Raises the index file's corruption error. Callers release their pinned pages before calling it
// and never go on after it.
void TTARNEXBTree::Corrupt() { FFile->RaiseCorruptError(); }

// The level never passes MAX_INDEX_LEVELS, so path arrays indexed by level stay in range.
void TTARNEXBTree::IncCurIndexLevel() {
  if (FLevel >= MAX_INDEX_LEVELS) Corrupt();
  ++FLevel;
}

// ------------------------------------------------------------------ pages

TTARNEXPage* TTARNEXBTree::GetPage(int32_t number) {
  // The file checks the number before any buffer is taken.
  FFile->CheckPageNumber(number);
  TTARNEXBuffer* buffer = nullptr;
  // A false result from GetBuffer becomes TTARNEXIndexRestart. DescendToKey and GetKeyCount catch
  // it and retry; AddIndexKey and RemoveIndexKey turn it into corruption.
  if (!FFile->GetBuffer(FClient, FSlot, buffer, READ_CURRENT, false, number)) throw TTARNEXIndexRestart{};
  return static_cast<TTARNEXPage*>(buffer);
}

void TTARNEXBTree::PutPage(TTARNEXPage* page) { FFile->PutBuffer(page); }

// Returns nullptr for an empty index (root number 0). Otherwise the root must be ROOT_NODE or
// BOTH_NODE and must hold at least one key.
TTARNEXPage* TTARNEXBTree::GetRootPage() {
  int32_t root = FFile->GetRootPageNumber(FSlot);
  if (root == 0) return nullptr;
  TTARNEXPage* page = GetPage(root);
  uint8_t type = page->GetPageType();
  if ((type != ROOT_NODE && type != BOTH_NODE) || page->GetNumberOfKeys() == 0) {
    PutPage(page);
    Corrupt();
  }
  return page;
}

// Hands out a pinned page set up for this slot. When the free chain is not empty, the page is the
// chain's head, and the head moves to that page's right number. Otherwise the page is a new one at
// the file's end.
TTARNEXPage* TTARNEXBTree::GetNextFreePage() {
  int32_t number = FFile->GetNextFreePageNumber();
  bool fromChain = FFile->GetFreeChainHead() != 0;
  TTARNEXPage* page;
  if (fromChain) {
    page = GetPage(number);
    int32_t next = page->GetRightNumber();
    // A page on the free chain must be empty. Its link must be 0 or a page below the next ending
    // page, and must not point back to itself; any other link would break the chain.
    if (page->GetNumberOfKeys() != 0 || next < 0 || next >= FFile->GetNextEndingPage() || next == number) {
      PutPage(page);
      Corrupt();
    }
    FFile->SetNextFreePageNumber(next);
  } else {
    // A new page is fetched through GetBuffer directly, without CheckPageNumber.
    TTARNEXBuffer* buffer = nullptr;
    if (!FFile->GetBuffer(FClient, FSlot, buffer, READ_CURRENT, false, number)) throw TTARNEXIndexRestart{};
    page = static_cast<TTARNEXPage*>(buffer);
  }
  page->InitializeForSlot(FSlot);
  return page;
}

// Pushes the page onto the head of the free chain: no keys, root type, left link 0, right link the
// old head. The page is also released, so the caller must not touch it afterwards.
void TTARNEXBTree::SetNextFreePage(TTARNEXPage* page) {
  page->SetNumberOfKeys(0);
  page->SetPageType(ROOT_NODE);
  page->SetLeftNumber(0);
  page->SetRightNumber(FFile->GetFreeChainHead());
  page->SetDirty();
  FFile->SetNextFreePageNumber(page->GetNumber());
  PutPage(page);
}

// --------------------------------------------------------------- searching

int TTARNEXBTree::InsertScan(const TTARNEXPage& page, const uint8_t* key) const {
  int n = page.GetNumberOfKeys();
  if (n == 0) FFile->RaiseCorruptError();
  int low = 1, high = n;
  while (low <= high) {
    int m = (low + high) / 2;
    int c = Compare(page.GetKey(m), key);
    if (c < 0) low = m + 1;
    else if (c == 0) return m;
    else high = m - 1;
  }
  // In an internal page a key below every entry still goes down the first child, so 1 is returned.
  // In a leaf, 0 means the key is inserted in front of all keys.
  if (high == 0 && !page.IsLeaf()) return 1;
  return high;
}

// Walks from the root to a leaf and stores {page, position} for each level in FPath. Each page is
// released before the next is fetched, so the path holds only numbers, and later steps fetch the
// pages again. A page of root type found below the root means damage.
int TTARNEXBTree::Descend(const uint8_t* key) {
  TTARNEXPage* page = GetRootPage();
  if (!page) Corrupt();
  int level = 1;
  for (;;) {
    int pos = InsertScan(*page, key);
    FPath[level] = {page->GetNumber(), pos};
    if (page->IsLeaf()) {
      PutPage(page);
      FLevel = level;
      return level;
    }
    int32_t child = page->GetRecordNumber(pos);
    PutPage(page);
    if (++level > MAX_INDEX_LEVELS) Corrupt();
    page = GetPage(child);
    if (page->IsRoot()) {
      PutPage(page);
      Corrupt();
    }
  }
}

// The whole descent is repeated after each restart. After kMaxRestarts the table is taken as
// damaged.
int TTARNEXBTree::DescendToKey(const uint8_t* key, bool& found) {
  for (int attempt = 0;; ++attempt) {
    try {
      int leafLevel = Descend(key);
      TTARNEXPage* leaf = GetPage(FPath[leafLevel].PageNumber);
      int pos = FPath[leafLevel].KeyCounter;
      // A position of 0 means the key precedes every leaf key, so it cannot be present.
      found = pos >= 1 && Compare(leaf->GetKey(pos), key) == 0;
      PutPage(leaf);
      return leafLevel;
    } catch (const TTARNEXIndexRestart&) {
      if (attempt >= kMaxRestarts) Corrupt();
    }
  }
}

// ----------------------------------------------------------------- insert

void TTARNEXBTree::AddIndexKey(const uint8_t* key, int32_t recordNumber) {
  // The change count rises before anything else, even when a key violation follows.
  FFile->IncChangeCount();
  // With no root, the first key goes into a fresh BOTH_NODE page that becomes the root. InsertKey
  // turns position 0 into the slot where the key landed.
  if (FFile->GetRootPageNumber(FSlot) == 0) {
    TTARNEXPage* page = GetNextFreePage();
    page->SetPageType(BOTH_NODE);
    int pos = 0;
    page->InsertKey(key, pos);
    page->SetRecordNumber(pos, recordNumber);
    FFile->SetRootPageNumber(FSlot, page->GetNumber());
    PutPage(page);
    return;
  }
  bool duplicate = false;
  int leafLevel = DescendToKey(key, duplicate);
  // Duplicates are refused with TARNEX_KEYVIOL. The error names the index (the primary index name
  // when the definition's name is empty), the table and the database.
  if (duplicate) {
    const std::string& name = FFile->Definition(FSlot).IndexName;
    FFile->GetEngineManager()->RaiseError(
        TARNEX_KEYVIOL, {.IndexName = name.empty() ? std::string(PRIMARY_INDEX_NAME) : name,
                         .TableName = FFile->GetOwner()->GetTableName(),
                         .DatabaseName = FFile->GetOwner()->GetDatabaseName()});
  }
  try {
    // Each entry on the path above the leaf counts one more key before the insert. A later split
    // overwrites these counts with the split halves' totals.
    for (int level = 1; level < leafLevel; ++level) {
      TTARNEXPage* page = GetPage(FPath[level].PageNumber);
      page->IncLowerKeyCount(FPath[level].KeyCounter);
      PutPage(page);
    }
    InsertIntoLevel(leafLevel, key, recordNumber, 1);
  } catch (const TTARNEXIndexRestart&) {
    Corrupt();  // the table is write-locked here: a change by another opening means damage
  }
}

// When the changed position is 1 at a level, the page's first key changed, so the parent entry
// pointing at it gets the new key. The loop climbs while each level's position is 1, working from
// a private copy of the key.
void TTARNEXBTree::UpdateUpperIndexKeys(int level, const uint8_t* key) {
  uint8_t copy[MAX_KEY_BUFFER_SIZE];
  std::memcpy(copy, key, static_cast<size_t>(FKeySize));
  while (level > 1 && FPath[level].KeyCounter == 1) {
    int parentLevel = level - 1;
    TTARNEXPage* parent = GetPage(FPath[parentLevel].PageNumber);
    int k = FPath[parentLevel].KeyCounter;
    // A parent position of 0 is taken as its first entry.
    if (k == 0) k = 1;
    if (k > parent->GetNumberOfKeys()) {
      PutPage(parent);
      Corrupt();
    }
    parent->UpdateKey(copy, k);
    PutPage(parent);
    level = parentLevel;
  }
}

// Inserts key with reference (a record number in a leaf, a child page above) and count (its key
// count below) after FPath[level]'s position. An overflowing page is split. A split root gets a
// new root above it; otherwise the right half's first key is inserted into the parent.
void TTARNEXBTree::InsertIntoLevel(int level, const uint8_t* key, int32_t reference, int64_t count) {
  TTARNEXPage* page = GetPage(FPath[level].PageNumber);
  int pos = FPath[level].KeyCounter;
  page->InsertKey(key, pos);
  page->SetRecordNumber(pos, reference);
  page->SetLowerKeyCount(pos, static_cast<int32_t>(count));
  // The path now points at the inserted entry; UpdateUpperIndexKeys and the parent step rely on
  // it.
  FPath[level].KeyCounter = pos;
  if (pos == 1) UpdateUpperIndexKeys(level, key);
  if (!page->PageDataOverflowed()) {
    PutPage(page);
    return;
  }
  bool wasRoot = page->IsRoot();
  int32_t rightNumber = SplitPage(page);
  TTARNEXPage* right = GetPage(rightNumber);
  // The right half's first key is copied because the page holding it is released before the parent
  // insert uses it.
  std::vector<uint8_t> rightKey(right->GetKey(1), right->GetKey(1) + FKeySize);
  int64_t rightTotal = right->GetTotalLowerKeyCount();
  int64_t leftTotal = page->GetTotalLowerKeyCount();
  if (wasRoot) {
    if (level != 1) {
      PutPage(right);
      PutPage(page);
      FFile->GetEngineManager()->RaiseError(TARNEX_TABLEFULL, {.TableName = FFile->GetOwner()->GetTableName(),
                                                               .DatabaseName = FFile->GetOwner()->GetDatabaseName()});
    }
    // The new root has two entries: the old page with its first key and left total, and the right
    // half with its first key and right total. The tree grows one level.
    TTARNEXPage* root = GetNextFreePage();
    root->SetPageType(ROOT_NODE);
    int p = 0;
    root->InsertKey(page->GetKey(1), p);
    root->SetRecordNumber(p, page->GetNumber());
    root->SetLowerKeyCount(p, static_cast<int32_t>(leftTotal));
    root->InsertKey(rightKey.data(), p);
    root->SetRecordNumber(p, rightNumber);
    root->SetLowerKeyCount(p, static_cast<int32_t>(rightTotal));
    FFile->SetRootPageNumber(FSlot, root->GetNumber());
    PutPage(root);
    PutPage(right);
    PutPage(page);
    return;
  }
  PutPage(right);
  PutPage(page);
  if (level <= 1) Corrupt();  // a non-root page without a parent
  TTARNEXPage* parent = GetPage(FPath[level - 1].PageNumber);
  // The parent's entry for the split page now counts only the left half. The right half's count
  // arrives with its own entry.
  parent->SetLowerKeyCount(FPath[level - 1].KeyCounter, static_cast<int32_t>(leftTotal));
  PutPage(parent);
  int saved = FLevel;
  // The right half's entry lands just after the split page's entry. Example: split page at parent
  // position 2, so the new entry goes to 3. FLevel is restored after the recursion.
  InsertIntoLevel(level - 1, rightKey.data(), rightNumber, rightTotal);
  FLevel = saved;
}

// Moves the upper n/2 entries into a new page. Example: n 9 keeps entries 1..5 and moves 6..9.
// Both pages take the non-root type of their kind. The new page is linked between the page and its
// old right neighbour. Returns its number; the caller keeps its pin on page.
int32_t TTARNEXBTree::SplitPage(TTARNEXPage* page) {
  int n = page->GetNumberOfKeys();
  TTARNEXPage* right = GetNextFreePage();
  uint8_t type = page->IsLeaf() ? EXTERNAL_NODE : INTERNAL_NODE;
  page->SetPageType(type);
  right->SetPageType(type);
  int moved = n / 2;
  page->MoveEntries(*right, n - moved + 1, moved, false);
  int32_t oldRight = page->GetRightNumber();
  if (oldRight != 0) {
    TTARNEXPage* neighbour = GetPage(oldRight);
    neighbour->SetLeftNumber(right->GetNumber());
    PutPage(neighbour);
  }
  right->SetRightNumber(oldRight);
  right->SetLeftNumber(page->GetNumber());
  page->SetRightNumber(right->GetNumber());
  if (page->IsCompressedLeaf()) {
    // Halving by count may leave one side too big when the halves compress
    // differently: move entries across until both fit.
    int limit = page->GetSize() - PAGE_HEADER_SIZE;
    // An oversized left half sends its last entries to the front of the right page. Otherwise an
    // oversized right half sends its first entries to the end of the left page. Either way, at
    // least one key stays on each side.
    if (page->GetCompressedSize() > limit) {
      while (page->GetCompressedSize() > limit && page->GetNumberOfKeys() > 1)
        page->MoveEntries(*right, page->GetNumberOfKeys(), 1, true);
    } else {
      while (right->GetCompressedSize() > limit && right->GetNumberOfKeys() > 1) right->MoveEntries(*page, 1, 1, false);
    }
    if (page->GetCompressedSize() > limit || right->GetCompressedSize() > limit) {
      PutPage(right);
      Corrupt();
    }
  }
  int32_t number = right->GetNumber();
  PutPage(right);
  return number;
}

// ----------------------------------------------------------------- delete

void TTARNEXBTree::RemoveIndexKey(const uint8_t* key) {
  // The key must exist: a missing key or an empty index means damage. Counts above the leaf drop
  // by one before the entry is deleted.
  FFile->IncChangeCount();
  if (FFile->GetRootPageNumber(FSlot) == 0) Corrupt();
  bool found = false;
  int leafLevel = DescendToKey(key, found);
  if (!found) Corrupt();
  try {
    for (int level = 1; level < leafLevel; ++level) {
      TTARNEXPage* page = GetPage(FPath[level].PageNumber);
      page->DecLowerKeyCount(FPath[level].KeyCounter);
      PutPage(page);
    }
    DeleteFromLevel(leafLevel);
  } catch (const TTARNEXIndexRestart&) {
    Corrupt();
  }
}

// The record keeps its number. Each half bumps the change count, and each half descends from the
// root again.
void TTARNEXBTree::UpdateIndexKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  RemoveIndexKey(oldKey);
  AddIndexKey(newKey, recordNumber);
}

// Joins the page's level neighbours to each other and clears the page's own links, so the page can
// go to the free chain.
void TTARNEXBTree::Unlink(TTARNEXPage* page) {
  int32_t left = page->GetLeftNumber(), right = page->GetRightNumber();
  if (left != 0) {
    TTARNEXPage* l = GetPage(left);
    l->SetRightNumber(right);
    PutPage(l);
  }
  if (right != 0) {
    TTARNEXPage* r = GetPage(right);
    r->SetLeftNumber(left);
    PutPage(r);
  }
  page->SetLeftNumber(0);
  page->SetRightNumber(0);
}

// Deletes the entry at FPath[level]'s position. An emptied page is unlinked, freed, and its parent
// entry is deleted recursively. Leaves that still hold keys are left as they are. An internal root
// with one entry collapses. Other internal pages below half their maximum are rebalanced.
void TTARNEXBTree::DeleteFromLevel(int level) {
  TTARNEXPage* page = GetPage(FPath[level].PageNumber);
  int pos = FPath[level].KeyCounter;
  if (pos < 1 || pos > page->GetNumberOfKeys()) {
    PutPage(page);
    Corrupt();
  }
  page->DeleteKey(pos);
  FPath[level].KeyCounter = pos;
  int n = page->GetNumberOfKeys();
  // When the first entry went, the key now first replaces the parent's entry key.
  if (n > 0) UpdateUpperIndexKeys(level, page->GetKey(pos));
  if (n == 0) {
    // An empty page leaves the tree, whatever its kind; an empty root
    // leaves the index empty.
    if (level == 1) {
      FFile->SetRootPageNumber(FSlot, 0);
      SetNextFreePage(page);
      return;
    }
    Unlink(page);
    SetNextFreePage(page);
    DeleteFromLevel(level - 1);
    return;
  }
  if (page->IsLeaf()) {
    PutPage(page);
    return;
  }
  if (level == 1) {
    // A root with one child is never kept: the child becomes the root.
    PutPage(page);
    if (n == 1) CollapseRoot();
    return;
  }
  // Example: a maximum of 10 keys rebalances an internal page left with 4.
  if (n < page->GetMaximumKeys() / 2) {
    Rebalance(level, page);
    return;
  }
  PutPage(page);
}

// Repeats because the promoted child may itself be an internal page with a single entry. The old
// root is freed and the child becomes BOTH_NODE or ROOT_NODE, with cleared links.
void TTARNEXBTree::CollapseRoot() {
  for (;;) {
    TTARNEXPage* root = GetRootPage();
    if (!root) return;
    if (root->IsLeaf() || root->GetNumberOfKeys() != 1) {
      PutPage(root);
      return;
    }
    int32_t childNumber = root->GetRecordNumber(1);
    SetNextFreePage(root);
    TTARNEXPage* child = GetPage(childNumber);
    child->SetPageType(child->IsLeaf() ? BOTH_NODE : ROOT_NODE);
    child->SetLeftNumber(0);
    child->SetRightNumber(0);
    FFile->SetRootPageNumber(FSlot, childNumber);
    PutPage(child);
  }
}

// The parent's entry at the path position must point at this page. The left sibling is tried
// before the right one. If the two pages together hold fewer keys than the maximum, they merge and
// the parent entry is deleted; otherwise keys are shared out between them.
void TTARNEXBTree::Rebalance(int level, TTARNEXPage* page) {
  int parentLevel = level - 1;
  TTARNEXPage* parent = GetPage(FPath[parentLevel].PageNumber);
  int k = FPath[parentLevel].KeyCounter;
  int c = parent->GetNumberOfKeys();
  auto fail = [&]() {
    PutPage(parent);
    PutPage(page);
    Corrupt();
  };
  if (k < 1 || k > c || parent->GetRecordNumber(k) != page->GetNumber()) fail();
  int capacity = page->GetMaximumKeys();
  // Siblings are taken only under the same parent: a neighbour on the level
  // chain under another parent has no entry here to adjust.
  if (k > 1) {
    int32_t siblingNumber = parent->GetRecordNumber(k - 1);
    if (page->GetLeftNumber() != siblingNumber) fail();
    TTARNEXPage* left = GetPage(siblingNumber);
    int t = left->GetNumberOfKeys() + page->GetNumberOfKeys();
    if (t < capacity) {
      page->MoveEntries(*left, 1, page->GetNumberOfKeys(), false);
      int32_t right = page->GetRightNumber();
      left->SetRightNumber(right);
      if (right != 0) {
        TTARNEXPage* r = GetPage(right);
        r->SetLeftNumber(left->GetNumber());
        PutPage(r);
      }
      parent->SetLowerKeyCount(k - 1, static_cast<int32_t>(left->GetTotalLowerKeyCount()));
      PutPage(left);
      PutPage(parent);
      SetNextFreePage(page);
      // The parent's position is set to the freed page's entry, so DeleteFromLevel removes that
      // entry. This can cascade upward.
      FPath[parentLevel].KeyCounter = k;
      DeleteFromLevel(parentLevel);
      return;
    }
    // The left page keeps the larger half. Example: left 7 and page 2 give t 9 and keepLeft 5, so
    // left entries 6..7 move to the page's front. The page's first key therefore changes and the
    // parent entry is updated.
    int keepLeft = t - t / 2;
    int leftCount = left->GetNumberOfKeys();
    if (leftCount > keepLeft) left->MoveEntries(*page, keepLeft + 1, leftCount - keepLeft, true);
    else if (leftCount < keepLeft) page->MoveEntries(*left, 1, keepLeft - leftCount, false);
    parent->UpdateKey(page->GetKey(1), k);
    parent->SetLowerKeyCount(k, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
    parent->SetLowerKeyCount(k - 1, static_cast<int32_t>(left->GetTotalLowerKeyCount()));
    PutPage(left);
    PutPage(parent);
    PutPage(page);
    return;
  }
  if (k < c) {
    int32_t siblingNumber = parent->GetRecordNumber(k + 1);
    if (page->GetRightNumber() != siblingNumber) fail();
    TTARNEXPage* right = GetPage(siblingNumber);
    int t = right->GetNumberOfKeys() + page->GetNumberOfKeys();
    if (t < capacity) {
      // Merging to the right prepends the page's entries, so the right page's first key changes
      // and parent entry k+1 takes it.
      page->MoveEntries(*right, 1, page->GetNumberOfKeys(), true);
      int32_t left = page->GetLeftNumber();
      right->SetLeftNumber(left);
      if (left != 0) {
        TTARNEXPage* l = GetPage(left);
        l->SetRightNumber(right->GetNumber());
        PutPage(l);
      }
      parent->UpdateKey(right->GetKey(1), k + 1);
      parent->SetLowerKeyCount(k + 1, static_cast<int32_t>(right->GetTotalLowerKeyCount()));
      PutPage(right);
      PutPage(parent);
      SetNextFreePage(page);
      FPath[parentLevel].KeyCounter = k;
      DeleteFromLevel(parentLevel);
      return;
    }
    // The page keeps t/2. Example: page 2 and right 9 give t 11 and keepThis 5, so right's first 3
    // entries move to the page's end. Only the right page's first key changes.
    int keepThis = t / 2;
    int thisCount = page->GetNumberOfKeys();
    if (thisCount > keepThis) page->MoveEntries(*right, keepThis + 1, thisCount - keepThis, true);
    else if (thisCount < keepThis) right->MoveEntries(*page, 1, keepThis - thisCount, false);
    parent->SetLowerKeyCount(k, static_cast<int32_t>(page->GetTotalLowerKeyCount()));
    parent->UpdateKey(right->GetKey(1), k + 1);
    parent->SetLowerKeyCount(k + 1, static_cast<int32_t>(right->GetTotalLowerKeyCount()));
    PutPage(right);
    PutPage(parent);
    PutPage(page);
    return;
  }
  // The only child of its parent: it stays underfull until the parent level
  // is rebalanced.
  PutPage(parent);
  PutPage(page);
}

// Frees every page of the slot depth-first and leaves the root at 0. A page reached twice means
// damage.
void TTARNEXBTree::FreeIndexPages() {
  FFile->IncChangeCount();
  int32_t root = FFile->GetRootPageNumber(FSlot);
  if (root == 0) return;
  std::vector<int32_t> pending = {root};
  std::set<int32_t> seen;
  while (!pending.empty()) {
    int32_t number = pending.back();
    pending.pop_back();
    if (!seen.insert(number).second) Corrupt();
    TTARNEXPage* page = GetPage(number);
    // Children are collected before SetNextFreePage clears the page's key count.
    if (!page->IsLeaf())
      for (int i = 1; i <= page->GetNumberOfKeys(); ++i) pending.push_back(page->GetRecordNumber(i));
    SetNextFreePage(page);
  }
  FFile->SetRootPageNumber(FSlot, 0);
}

// ---------------------------------------------------------------- reading

int64_t TTARNEXBTree::GetKeyCount() {
  for (int attempt = 0;; ++attempt) {
    try {
      TTARNEXPage* page = GetRootPage();
      if (!page) return 0;
      if (!page->GetNoKeyStatistics() || page->IsLeaf()) {
        int64_t total = page->GetTotalLowerKeyCount();
        PutPage(page);
        return total;
      }
      // Without statistics: count along the leaf level.
      while (!page->IsLeaf()) {
        int32_t child = page->GetRecordNumber(1);
        PutPage(page);
        page = GetPage(child);
      }
      int64_t total = 0;
      for (int guard = 0;; ++guard) {
        total += page->GetNumberOfKeys();
        int32_t next = page->GetRightNumber();
        PutPage(page);
        if (next == 0) return total;
        // A walk longer than the file's page count means the chain loops.
        if (guard > FFile->GetNextEndingPage()) Corrupt();
        page = GetPage(next);
      }
    } catch (const TTARNEXIndexRestart&) {
      if (attempt >= kMaxRestarts) Corrupt();
    }
  }
}

// Counts levels along first children. A restart here is not caught and reaches the caller.
int TTARNEXBTree::GetDepth() {
  TTARNEXPage* page = GetRootPage();
  if (!page) return 0;
  int depth = 1;
  while (!page->IsLeaf()) {
    int32_t child = page->GetRecordNumber(1);
    PutPage(page);
    if (++depth > MAX_INDEX_LEVELS) Corrupt();
    page = GetPage(child);
  }
  PutPage(page);
  return depth;
}

// ----------------------------------------------------------- verification

namespace {

// Levels gathers page numbers per depth for the chain check. LeafDepth is the depth of the first
// leaf met. Fault keeps only the first message.
struct TVerifyState {
  std::vector<std::vector<int32_t>> Levels;  // pages of each level, left to right
  int LeafDepth = -1;
  std::set<int32_t> Seen;
  std::string Fault;
};

}  // namespace

// Returns the first fault found, or an empty string. Every page reached is appended to pages so
// VerifyIndexFile can account for it. The recursive lambda passes itself, and the pages on the
// current descent stay pinned until it returns.
std::string TTARNEXBTree::VerifyTree(std::vector<int32_t>& pages) {
  int32_t root = FFile->GetRootPageNumber(FSlot);
  if (root == 0) return "";
  TVerifyState state;
  std::vector<uint8_t> lastKey;
  // Returns the subtree's key count; fills firstKey with its first key.
  auto visit = [&](auto&& self, int32_t number, int depth, std::vector<uint8_t>& firstKey,
                   std::vector<uint8_t>& subtreeLast) -> int64_t {
    if (!state.Fault.empty()) return 0;
    auto fault = [&](const std::string& what) {
      if (state.Fault.empty()) state.Fault = "slot " + std::to_string(FSlot) + " page " + std::to_string(number) + ": " + what;
      return int64_t(0);
    };
    if (number < 1 || number >= FFile->GetNextEndingPage()) return fault("page number out of range");
    if (!state.Seen.insert(number).second) return fault("page reached twice");
    if (depth > MAX_INDEX_LEVELS) return fault("deeper than the level limit");
    pages.push_back(number);
    if (static_cast<int>(state.Levels.size()) < depth) state.Levels.resize(depth);
    state.Levels[depth - 1].push_back(number);
    TTARNEXPage* page = GetPage(number);
    // Releases the page on every return, including fault returns and exceptions.
    struct Unpin {
      TTARNEXBTree* Tree;
      TTARNEXPage* Page;
      ~Unpin() { Tree->PutPage(Page); }
    } unpin{this, page};
    int n = page->GetNumberOfKeys();
    uint8_t type = page->GetPageType();
    bool isRoot = depth == 1;
    if (isRoot ? (type != ROOT_NODE && type != BOTH_NODE) : (type != INTERNAL_NODE && type != EXTERNAL_NODE))
      return fault("wrong page type " + std::to_string(type));
    if (n == 0) return fault("empty page");
    // A root with a single entry should have been collapsed by CollapseRoot.
    if (type == ROOT_NODE && n < 2) return fault("a root with a single child");
    if (page->PageDataOverflowed()) return fault("page overflows");
    for (int i = 2; i <= n; ++i)
      if (Compare(page->GetKey(i - 1), page->GetKey(i)) >= 0) return fault("keys out of order at " + std::to_string(i));
    firstKey.assign(page->GetKey(1), page->GetKey(1) + FKeySize);
    if (page->IsLeaf()) {
      if (state.LeafDepth < 0) state.LeafDepth = depth;
      else if (state.LeafDepth != depth) return fault("leaves at different depths");
      subtreeLast.assign(page->GetKey(n), page->GetKey(n) + FKeySize);
      return n;
    }
    int64_t total = 0;
    std::vector<uint8_t> childFirst, childLast;
    for (int i = 1; i <= n; ++i) {
      int64_t count = self(self, page->GetRecordNumber(i), depth + 1, childFirst, childLast);
      if (!state.Fault.empty()) return 0;
      // An entry must equal its child's first key byte for byte, not just compare equal.
      if (std::memcmp(childFirst.data(), page->GetKey(i), FKeySize) != 0)
        return fault("entry " + std::to_string(i) + " is not its child's first key");
      // Each child's last key must sort before the next entry's key, so subtrees do not overlap.
      if (i < n && Compare(childLast.data(), page->GetKey(i + 1)) >= 0)
        return fault("child " + std::to_string(i) + " overlaps the next entry");
      if (!page->GetNoKeyStatistics() && page->GetLowerKeyCount(i) != count)
        return fault("entry " + std::to_string(i) + " counts " + std::to_string(page->GetLowerKeyCount(i)) +
                     " keys, its subtree holds " + std::to_string(count));
      total += count;
    }
    // After the loop, childLast holds the last child's last key, which is the subtree's last key.
    subtreeLast = childLast;
    return total;
  };
  std::vector<uint8_t> first, last;
  visit(visit, root, 1, first, last);
  if (!state.Fault.empty()) return state.Fault;
  // Every level is chained left to right, symmetric, with open ends.
  for (size_t depth = 0; depth < state.Levels.size(); ++depth) {
    const std::vector<int32_t>& level = state.Levels[depth];
    for (size_t i = 0; i < level.size(); ++i) {
      TTARNEXPage* page = GetPage(level[i]);
      int32_t left = page->GetLeftNumber(), right = page->GetRightNumber();
      PutPage(page);
      int32_t wantLeft = i > 0 ? level[i - 1] : 0;
      int32_t wantRight = i + 1 < level.size() ? level[i + 1] : 0;
      if (left != wantLeft || right != wantRight)
        return "slot " + std::to_string(FSlot) + " level " + std::to_string(depth + 1) + " page " +
               std::to_string(level[i]) + ": chained to " + std::to_string(left) + "/" + std::to_string(right) +
               ", expected " + std::to_string(wantLeft) + "/" + std::to_string(wantRight);
    }
  }
  return "";
}

// Checks each slot that has a key description, then the free chain. Finally every page from 1 to
// the last used page must belong to exactly one tree or to the free chain.
std::string VerifyIndexFile(TTARNEXIndexFile& file, TTARNEXCacheClient* client,
                            const std::vector<const TTARNEXKeyDescription*>& slotKeys) {
  std::vector<int32_t> pages;
  for (size_t slot = 0; slot < slotKeys.size(); ++slot) {
    if (!slotKeys[slot]) continue;
    TTARNEXBTree tree(&file, client, static_cast<int>(slot), slotKeys[slot]);
    std::string fault = tree.VerifyTree(pages);
    if (!fault.empty()) return fault;
  }
  size_t treePages = pages.size();
  int32_t used = file.GetNextEndingPage() - 1;
  for (int32_t number = file.GetFreeChainHead(); number != 0;) {
    if (number < 1 || number > used) return "free chain leaves the file at " + std::to_string(number);
    // Once more pages are collected than the file holds, some page repeats, so the chain loops.
    if (pages.size() > static_cast<size_t>(used)) return "free chain loops";
    pages.push_back(number);
    TTARNEXBuffer* buffer = nullptr;
    // Unlike GetPage, a failed GetBuffer is simply retried here.
    while (!file.GetBuffer(client, 0, buffer, READ_CURRENT, false, number)) {
    }
    TTARNEXPage* page = static_cast<TTARNEXPage*>(buffer);
    int keys = page->GetNumberOfKeys();
    number = page->GetRightNumber();
    file.PutBuffer(page);
    // The number has moved on, so pages.back() names the page just read.
    if (keys != 0) return "free page " + std::to_string(pages.back()) + " holds keys";
  }
  std::vector<int32_t> sorted = pages;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Example: 5 pages used and {1,2,2,4,5} collected gives "page used twice: 2". Collecting
    // {1,2,4,5} gives "page lost: 3".
    if (sorted[i] != static_cast<int32_t>(i + 1)) {
      bool twice = i > 0 && sorted[i] == sorted[i - 1];
      return std::string(twice ? "page used twice: " : "page lost: ") + std::to_string(twice ? sorted[i] : i + 1) +
             " (" + std::to_string(treePages) + " tree pages, " + std::to_string(pages.size() - treePages) +
             " free)";
    }
  }
  // Gaps only at the top are caught here. Example: {1,2,3} with 5 pages used gives "pages lost:
  // 2".
  if (sorted.size() != static_cast<size_t>(used))
    return "pages lost: " + std::to_string(used - static_cast<int32_t>(sorted.size()));
  return "";
}

}  // namespace tarnex
