/*
 * Keeps a set of 1-based numbers from 1 to a bit count as a four-level tree of 256-way nodes, with
 * optional objects attached to set numbers. Inner nodes hold a child bitmap, a count of the
 * numbers set below them, and full marks that stand for wholly set children without allocating
 * them; leaves hold 256 bits and an object slot array created on demand. Single-number methods
 * walk one path and then repair counts bottom-up, while range and whole-tree methods go through a
 * short-lived TTree whose Update and FixChild restore the invariants after each child change.
 * CheckStructure verifies those invariants and that nothing above the bit count is set.
 */
#include "engine/tarnexlb/sparse_bitmap.h"

#include <algorithm>
#include <utility>

#include "engine/tarnexlb/bitmap.h"

namespace tarnex {

// Common head of inner nodes and leaves; Level tells which one a node is.
struct TTARNEXSparseBitmapNode {
  explicit TTARNEXSparseBitmapNode(int32_t level) : Level(level) {}
  int32_t Level;
  uint32_t Count = 0;     // numbers set below this node
  uint32_t Bits[8] = {};  // leaf: its 256 numbers; inner node: non-empty children
};

namespace {

// Levels 0 to 2 are inner nodes and level 3 the leaves; four levels of 256 entries span 2^32
// 0-based numbers.
constexpr int32_t LEAF_LEVEL = 3;
constexpr int32_t ENTRIES = 256;
// Eight 32-bit words give one bit per entry.
constexpr int32_t WORDS = ENTRIES / 32;

struct TInnerNode : TTARNEXSparseBitmapNode {
  explicit TInnerNode(int32_t level) : TTARNEXSparseBitmapNode(level) {}
  uint32_t Full[WORDS] = {};  // children wholly set and therefore not allocated
  // An entry is either a full mark, an allocated child, or empty, never both of the first two;
  // Bits marks the first two.
  TTARNEXSparseBitmapNode* Children[ENTRIES] = {};
};

struct TLeafNode : TTARNEXSparseBitmapNode {
  TLeafNode() : TTARNEXSparseBitmapNode(LEAF_LEVEL) {}
  // Number of non-null slots in Objects; when it drops to 0 the array is freed, and only then can
  // a wholly set leaf fold into a full mark.
  int32_t ObjectCount = 0;
  void** Objects = nullptr;  // one slot per number, allocated with the first object
};

TInnerNode* Inner(TTARNEXSparseBitmapNode* n) { return static_cast<TInnerNode*>(n); }
const TInnerNode* Inner(const TTARNEXSparseBitmapNode* n) { return static_cast<const TInnerNode*>(n); }
TLeafNode* Leaf(TTARNEXSparseBitmapNode* n) { return static_cast<TLeafNode*>(n); }
const TLeafNode* Leaf(const TTARNEXSparseBitmapNode* n) { return static_cast<const TLeafNode*>(n); }

// Numbers are handled 0-based inside the tree (u = v - 1), which turns the
// 1-based entry arithmetic into plain shifts: the entry of u in a node of
// level L is (u >> Shift(L)) & 255.
constexpr int32_t Shift(int32_t level) { return 24 - 8 * level; }
// Span(0) = 2^24, Span(1) = 65536, Span(2) = 256, Span(3) = 1.
constexpr int64_t Span(int32_t level) { return int64_t(1) << Shift(level); }  // numbers per entry
constexpr uint32_t FULL_WORD = ~0u;

// E.g. u = 0x01020304 takes entry 1 at level 0, 2 at level 1, 3 at level 2 and bit 4 in the leaf.
int32_t EntryOf(int64_t u, int32_t level) { return static_cast<int32_t>((u >> Shift(level)) & (ENTRIES - 1)); }

bool AllSet(const uint32_t* words) {
  return std::all_of(words, words + WORDS, [](uint32_t w) { return w == FULL_WORD; });
}

// The tree operations; they need the owner's deleter to free objects.
class TTree {
 public:
  // Holds only a reference, so each public method builds a TTree for one call while the bitmap's
  // deleter stays alive.
  explicit TTree(const TTARNEXObjectDeleter& deleter) : FDeleter(deleter) {}

  static TTARNEXSparseBitmapNode* NewNode(int32_t level) {
    if (level == LEAF_LEVEL) return new TLeafNode();
    return new TInnerNode(level);
  }

  // A node standing for a child that was marked full.
  static TTARNEXSparseBitmapNode* NewFullNode(int32_t level) {
    // Used when a full mark must be split so one part of it can change; at inner levels every
    // child is again a full mark, e.g. level 2 counts 256 * 256 = 65536.
    TTARNEXSparseBitmapNode* n = NewNode(level);
    std::fill(n->Bits, n->Bits + WORDS, FULL_WORD);
    if (level == LEAF_LEVEL) {
      n->Count = ENTRIES;
    } else {
      std::fill(Inner(n)->Full, Inner(n)->Full + WORDS, FULL_WORD);
      n->Count = static_cast<uint32_t>(ENTRIES * Span(level));
    }
    return n;
  }

  void FreeNode(TTARNEXSparseBitmapNode* n) const {
    if (n->Level == LEAF_LEVEL) {
      TLeafNode* leaf = Leaf(n);
      if (leaf->Objects) {
        // The slot array is detached before any deleter call, so the leaf no longer shows those
        // objects while they are being freed.
        void** objects = leaf->Objects;
        leaf->Objects = nullptr;
        for (int32_t i = 0; i < ENTRIES; ++i)
          if (objects[i] && FDeleter) FDeleter(objects[i]);
        delete[] objects;
      }
      delete leaf;
      return;
    }
    TInnerNode* inner = Inner(n);
    // Full marks own nothing, so only allocated children are freed.
    for (TTARNEXSparseBitmapNode* c : inner->Children)
      if (c) FreeNode(c);
    delete inner;
  }

  // Drops (and frees, when owned) the object of leaf number b.
  void ReleaseObject(TLeafNode* leaf, int32_t b) const {
    if (!leaf->Objects || !leaf->Objects[b]) return;
    void* object = leaf->Objects[b];
    leaf->Objects[b] = nullptr;
    // Freeing the array with the last object keeps Objects non-null exactly when ObjectCount > 0,
    // which CheckNode and Collapsible rely on.
    if (--leaf->ObjectCount == 0) {
      delete[] leaf->Objects;
      leaf->Objects = nullptr;
    }
    if (FDeleter) FDeleter(object);
  }

  // Releases the objects of the set numbers in [lo, hi] that are about to be cleared.
  void ReleaseObjects(TLeafNode* leaf, const uint32_t* cleared, int32_t lo, int32_t hi) const {
    // The Objects test ends the scan once the last object was released and its array freed.
    for (int32_t b = BitWordsFindSet(cleared, lo, hi); b >= 0 && leaf->Objects; b = BitWordsFindSet(cleared, b + 1, hi))
      ReleaseObject(leaf, b);
  }

  static int64_t ChildCount(const TInnerNode* n, int32_t i) {
    if (BitWordsTest(n->Full, i)) return Span(n->Level);
    return n->Children[i] ? n->Children[i]->Count : 0;
  }

  static bool Collapsible(const TTARNEXSparseBitmapNode* c) {
    // A leaf folds only without objects, since a full mark has no slot array; an inner node folds
    // only when all its entries are already full marks.
    return c->Level == LEAF_LEVEL ? Leaf(c)->ObjectCount == 0 : AllSet(Inner(c)->Full);
  }

  // Restores the child invariants after child i changed: an empty child is
  // freed, a wholly set one without objects becomes a full mark, and the
  // non-empty bit follows.
  void FixChild(TInnerNode* n, int32_t i) const {
    TTARNEXSparseBitmapNode* c = n->Children[i];
    // E.g. under a level-2 node (Span 256) a leaf with all 256 bits and no objects becomes a full
    // mark; with one object it stays allocated.
    if (c && (c->Count == 0 || (c->Count == Span(n->Level) && Collapsible(c)))) {
      if (c->Count != 0) BitWordsSet(n->Full, i);
      n->Children[i] = nullptr;
      FreeNode(c);
    }
    if (BitWordsTest(n->Full, i) || n->Children[i])
      BitWordsSet(n->Bits, i);
    else
      BitWordsClear(n->Bits, i);
  }

  // Runs a change of child i and keeps n's count and child bits in step.
  template <typename F>
  void Update(TInnerNode* n, int32_t i, F change) const {
    // Counts are measured before and after, so a child that turned from a full mark into a node of
    // 246 numbers lowers n's count by 10.
    const int64_t before = ChildCount(n, i);
    change();
    FixChild(n, i);
    n->Count = static_cast<uint32_t>(n->Count + ChildCount(n, i) - before);
  }

  // Child i as a node, splitting a full mark or creating an empty node.
  static TTARNEXSparseBitmapNode* GetOrCreate(TInnerNode* n, int32_t i) {
    // Bits is not touched here; the following FixChild, through Update or the callers' bottom-up
    // loops, brings it in step.
    if (!n->Children[i]) {
      const bool full = BitWordsTest(n->Full, i);
      n->Children[i] = full ? NewFullNode(n->Level + 1) : NewNode(n->Level + 1);
      BitWordsClear(n->Full, i);
    }
    return n->Children[i];
  }

  // Removes child i entirely.
  void DropChild(TInnerNode* n, int32_t i) const {
    BitWordsClear(n->Full, i);
    if (TTARNEXSparseBitmapNode* c = n->Children[i]) {
      n->Children[i] = nullptr;
      FreeNode(c);
    }
  }

  static void RecountLeaf(TTARNEXSparseBitmapNode* leaf) {
    leaf->Count = static_cast<uint32_t>(BitWordsCount(leaf->Bits, WORDS));
  }

  // Range operations over the node's own 0-based numbers [lo, hi].

  template <typename F>
  void ForEntries(TInnerNode* n, int64_t lo, int64_t hi, F f) const {
    const int64_t span = Span(n->Level);
    // E.g. at level 2 (span 256), lo = 300 and hi = 1000 visit entry 1 with 44..255, entry 2 whole
    // with 0..255, and entry 3 with 0..232.
    for (int64_t i = lo >> Shift(n->Level); i <= hi >> Shift(n->Level); ++i) {
      const int64_t base = i * span;
      const int64_t clo = std::max(lo, base) - base, chi = std::min(hi, base + span - 1) - base;
      f(static_cast<int32_t>(i), clo, chi, clo == 0 && chi == span - 1);
    }
  }

  void SetRange(TTARNEXSparseBitmapNode* n, int64_t lo, int64_t hi) const {
    if (n->Level == LEAF_LEVEL) {
      BitWordsSetRange(n->Bits, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      RecountLeaf(n);
      return;
    }
    TInnerNode* inner = Inner(n);
    ForEntries(inner, lo, hi, [&](int32_t i, int64_t clo, int64_t chi, bool whole) {
      // A full mark already holds every number of the entry.
      if (BitWordsTest(inner->Full, i)) return;
      Update(inner, i, [&] {
        // A whole, empty entry becomes a full mark without allocating; a whole entry with a child
        // recurses so its objects survive, and FixChild folds it afterwards when it has none.
        if (whole && !inner->Children[i])
          BitWordsSet(inner->Full, i);
        else
          SetRange(GetOrCreate(inner, i), clo, chi);
      });
    });
  }

  void ClearRange(TTARNEXSparseBitmapNode* n, int64_t lo, int64_t hi) const {
    if (n->Level == LEAF_LEVEL) {
      TLeafNode* leaf = Leaf(n);
      // Objects go first, because ReleaseObjects finds them through the bits that are still set.
      ReleaseObjects(leaf, leaf->Bits, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      BitWordsClearRange(leaf->Bits, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      RecountLeaf(leaf);
      return;
    }
    TInnerNode* inner = Inner(n);
    ForEntries(inner, lo, hi, [&](int32_t i, int64_t clo, int64_t chi, bool whole) {
      // An empty entry has nothing to clear, and skipping it keeps GetOrCreate from allocating an
      // empty node there.
      if (!BitWordsTest(inner->Bits, i)) return;
      Update(inner, i, [&] {
        // DropChild frees the subtree with its objects, or just removes a full mark.
        if (whole)
          DropChild(inner, i);
        else
          ClearRange(GetOrCreate(inner, i), clo, chi);
      });
    });
  }

  void NotRange(TTARNEXSparseBitmapNode* n, int64_t lo, int64_t hi) const {
    if (n->Level == LEAF_LEVEL) {
      TLeafNode* leaf = Leaf(n);
      // The numbers set in the range are the ones NOT clears, so their objects are released;
      // numbers that become set get none.
      ReleaseObjects(leaf, leaf->Bits, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      BitWordsNotRange(leaf->Bits, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      RecountLeaf(leaf);
      return;
    }
    TInnerNode* inner = Inner(n);
    ForEntries(inner, lo, hi, [&](int32_t i, int64_t clo, int64_t chi, bool whole) {
      Update(inner, i, [&] {
        // Whole entries flip between full mark and empty without allocating; partial entries and
        // allocated children recurse, GetOrCreate supplying an empty or split full node.
        if (whole && BitWordsTest(inner->Full, i))
          BitWordsClear(inner->Full, i);
        else if (whole && !inner->Children[i])
          BitWordsSet(inner->Full, i);
        else
          NotRange(GetOrCreate(inner, i), clo, chi);
      });
    });
  }

  // n = n AND o, for nodes of the same level.
  void And(TTARNEXSparseBitmapNode* n, const TTARNEXSparseBitmapNode* o) const {
    if (n->Level == LEAF_LEVEL) {
      TLeafNode* leaf = Leaf(n);
      if (leaf->Objects) {
        uint32_t dropped[WORDS];
        // dropped holds the numbers set here but clear in o.
        for (int32_t k = 0; k < WORDS; ++k) dropped[k] = leaf->Bits[k] & ~o->Bits[k];
        ReleaseObjects(leaf, dropped, 0, ENTRIES - 1);
      }
      for (int32_t k = 0; k < WORDS; ++k) leaf->Bits[k] &= o->Bits[k];
      RecountLeaf(leaf);
      return;
    }
    TInnerNode* inner = Inner(n);
    const TInnerNode* other = Inner(o);
    for (int32_t i = BitWordsFindSet(inner->Bits, 0, ENTRIES - 1); i >= 0; i = BitWordsFindSet(inner->Bits, i + 1, ENTRIES - 1)) {
      // o wholly set in this entry: the AND leaves it unchanged.
      if (BitWordsTest(other->Full, i)) continue;
      Update(inner, i, [&] {
        // o empty in this entry, since it is not full either.
        if (!other->Children[i]) {
          DropChild(inner, i);
        } else if (BitWordsTest(inner->Full, i)) {
          BitWordsClear(inner->Full, i);
          inner->Children[i] = NewNode(inner->Level + 1);
          // This entry was full, so the result is o's child itself: it is copied into a fresh
          // node, limit Span(level) - 1 being that child's last number.
          Or(inner->Children[i], other->Children[i], Span(inner->Level) - 1);
        } else {
          And(inner->Children[i], other->Children[i]);
        }
      });
    }
  }

  // n = n OR o, taking only o's numbers up to limit (n's own numbering).
  void Or(TTARNEXSparseBitmapNode* n, const TTARNEXSparseBitmapNode* o, int64_t limit) const {
    if (n->Level == LEAF_LEVEL) {
      uint32_t add[WORDS];
      std::copy(o->Bits, o->Bits + WORDS, add);
      // Drops o's numbers above limit; the callers keep the result within the bit count this way.
      BitWordsClearRange(add, static_cast<int32_t>(limit) + 1, ENTRIES - 1);
      for (int32_t k = 0; k < WORDS; ++k) n->Bits[k] |= add[k];
      RecountLeaf(n);
      return;
    }
    TInnerNode* inner = Inner(n);
    const TInnerNode* other = Inner(o);
    const int64_t span = Span(inner->Level);
    // Entries of o beyond limit are not visited; for a limit of 299 at level 0, only entry 0 is.
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(limit >> Shift(inner->Level), ENTRIES - 1));
    for (int32_t i = BitWordsFindSet(other->Bits, 0, last); i >= 0; i = BitWordsFindSet(other->Bits, i + 1, last)) {
      if (BitWordsTest(inner->Full, i)) continue;
      // E.g. at level 2 with limit 299: entry 0 gets 255 (whole), entry 1 gets 299 - 256 = 43.
      const int64_t climit = std::min(limit - i * span, span - 1);
      Update(inner, i, [&] {
        if (!BitWordsTest(other->Full, i))
          Or(GetOrCreate(inner, i), other->Children[i], climit);
        else if (climit == span - 1 && !inner->Children[i])
          BitWordsSet(inner->Full, i);
        else
          SetRange(GetOrCreate(inner, i), 0, climit);
      });
    }
  }

 private:
  // Called for each released object when it is set; an unset deleter only drops the pointers.
  const TTARNEXObjectDeleter& FDeleter;
};

// Searches over a node's own 0-based numbers; -1 when the node holds none.

int64_t FindSet(const TTARNEXSparseBitmapNode* n, int64_t from) {
  // Returns the first set number at or after from, in the node's own numbering; from must lie
  // within the node.
  if (n->Level == LEAF_LEVEL) return BitWordsFindSet(n->Bits, static_cast<int32_t>(from), ENTRIES - 1);
  const TInnerNode* inner = Inner(n);
  const int64_t span = Span(n->Level);
  const int32_t i = static_cast<int32_t>(from >> Shift(n->Level));
  if (BitWordsTest(inner->Bits, i)) {
    // A set Bits entry that is not a full mark always has a child.
    if (BitWordsTest(inner->Full, i)) return from;
    const int64_t r = FindSet(inner->Children[i], from - i * span);
    if (r >= 0) return i * span + r;
  }
  // No set number in entry i at or after from: the next non-empty entry supplies its first number.
  const int32_t j = BitWordsFindSet(inner->Bits, i + 1, ENTRIES - 1);
  if (j < 0) return -1;
  return j * span + (BitWordsTest(inner->Full, j) ? 0 : FindSet(inner->Children[j], 0));
}

int64_t FindLastSet(const TTARNEXSparseBitmapNode* n, int64_t from) {
  if (n->Level == LEAF_LEVEL) return BitWordsFindLastSet(n->Bits, 0, static_cast<int32_t>(from));
  const TInnerNode* inner = Inner(n);
  const int64_t span = Span(n->Level);
  const int32_t i = static_cast<int32_t>(from >> Shift(n->Level));
  if (BitWordsTest(inner->Bits, i)) {
    // Mirror of FindSet, searching downward for the last set number at or before from.
    if (BitWordsTest(inner->Full, i)) return from;
    const int64_t r = FindLastSet(inner->Children[i], from - i * span);
    if (r >= 0) return i * span + r;
  }
  const int32_t j = BitWordsFindLastSet(inner->Bits, 0, i - 1);
  if (j < 0) return -1;
  return j * span + (BitWordsTest(inner->Full, j) ? span - 1 : FindLastSet(inner->Children[j], span - 1));
}

// Clear-number searches pass over full marks and over allocated children
// whose count shows them wholly set.
int64_t FindClear(const TTARNEXSparseBitmapNode* n, int64_t from) {
  if (n->Level == LEAF_LEVEL) return BitWordsFindClear(n->Bits, static_cast<int32_t>(from), ENTRIES - 1);
  const TInnerNode* inner = Inner(n);
  const int64_t span = Span(n->Level);
  const int32_t i = static_cast<int32_t>(from >> Shift(n->Level));
  // An empty entry makes from itself clear.
  if (!BitWordsTest(inner->Bits, i)) return from;
  if (!BitWordsTest(inner->Full, i)) {
    const int64_t r = FindClear(inner->Children[i], from - i * span);
    if (r >= 0) return i * span + r;
  }
  // Only entries without a full mark are visited; allocated children that are wholly set, kept for
  // their objects, are passed over by the count test.
  for (int32_t j = BitWordsFindClear(inner->Full, i + 1, ENTRIES - 1); j >= 0;
       j = BitWordsFindClear(inner->Full, j + 1, ENTRIES - 1)) {
    const TTARNEXSparseBitmapNode* c = inner->Children[j];
    if (!c) return j * span;
    // A count below span guarantees a clear number inside, so the recursion cannot return -1 here.
    if (c->Count < span) return j * span + FindClear(c, 0);
  }
  return -1;
}

int64_t FindLastClear(const TTARNEXSparseBitmapNode* n, int64_t from) {
  if (n->Level == LEAF_LEVEL) return BitWordsFindLastClear(n->Bits, 0, static_cast<int32_t>(from));
  const TInnerNode* inner = Inner(n);
  const int64_t span = Span(n->Level);
  const int32_t i = static_cast<int32_t>(from >> Shift(n->Level));
  if (!BitWordsTest(inner->Bits, i)) return from;
  if (!BitWordsTest(inner->Full, i)) {
    const int64_t r = FindLastClear(inner->Children[i], from - i * span);
    if (r >= 0) return i * span + r;
  }
  for (int32_t j = BitWordsFindLastClear(inner->Full, 0, i - 1); j >= 0; j = BitWordsFindLastClear(inner->Full, 0, j - 1)) {
    const TTARNEXSparseBitmapNode* c = inner->Children[j];
    // An empty entry's last number is clear.
    if (!c) return j * span + span - 1;
    if (c->Count < span) return j * span + FindLastClear(c, span - 1);
  }
  return -1;
}

int32_t CountNodes(const TTARNEXSparseBitmapNode* n) {
  // Full marks allocate nothing, so only allocated nodes count.
  if (n->Level == LEAF_LEVEL) return 1;
  int32_t count = 1;
  for (const TTARNEXSparseBitmapNode* c : Inner(n)->Children)
    if (c) count += CountNodes(c);
  return count;
}

std::string CheckNode(const TTARNEXSparseBitmapNode* n, int64_t base) {
  // base is the node's first 0-based number; the message reports it 1-based.
  const std::string where = "node at " + std::to_string(base + 1) + " level " + std::to_string(n->Level);
  if (n->Count == 0) return where + ": empty node kept";
  if (n->Level == LEAF_LEVEL) {
    const TLeafNode* leaf = Leaf(n);
    // Each check returns the first problem found; an empty string means the subtree is sound.
    if (leaf->Count != static_cast<uint32_t>(BitWordsCount(leaf->Bits, WORDS))) return where + ": count differs from its bits";
    int32_t objects = 0;
    for (int32_t b = 0; leaf->Objects && b < ENTRIES; ++b) {
      if (!leaf->Objects[b]) continue;
      ++objects;
      if (!BitWordsTest(leaf->Bits, b)) return where + ": object on a clear number";
    }
    if (objects != leaf->ObjectCount || (leaf->Objects != nullptr) != (objects > 0)) return where + ": object count wrong";
    return {};
  }
  const TInnerNode* inner = Inner(n);
  const int64_t span = Span(n->Level);
  const int32_t entries = n->Level == 0 ? ENTRIES / 2 : ENTRIES;  // the root covers 2^31 numbers
  int64_t total = 0;
  for (int32_t i = 0; i < ENTRIES; ++i) {
    const bool full = BitWordsTest(inner->Full, i);
    const TTARNEXSparseBitmapNode* c = inner->Children[i];
    if (full && c) return where + ": entry both full and allocated";
    // Bits must mark exactly the full and allocated entries.
    if (BitWordsTest(inner->Bits, i) != (full || c != nullptr)) return where + ": child bitmap out of step";
    if ((full || c) && i >= entries) return where + ": entry beyond the root's range";
    if (!c) {
      total += full ? span : 0;
      continue;
    }
    if (c->Level != n->Level + 1) return where + ": child of wrong level";
    // A wholly set child that could fold into a full mark must have folded.
    if (c->Count == span && TTree::Collapsible(c)) return where + ": wholly set child not marked full";
    std::string bad = CheckNode(c, base + i * span);
    if (!bad.empty()) return bad;
    total += c->Count;
  }
  if (total != n->Count) return where + ": count differs from its children";
  return {};
}

}  // namespace

// A negative count is clamped to 0.
TTARNEXSparseBitmap::TTARNEXSparseBitmap(int32_t bitCount) : FBitCount(std::max(bitCount, 0)) {}

// Frees every attached object through the deleter.
TTARNEXSparseBitmap::~TTARNEXSparseBitmap() { ClearBits(); }

// The source keeps no root, so its destructor frees nothing of the moved tree.
TTARNEXSparseBitmap::TTARNEXSparseBitmap(TTARNEXSparseBitmap&& other) noexcept
    : FBitCount(other.FBitCount), FRoot(std::exchange(other.FRoot, nullptr)), FObjectDeleter(std::move(other.FObjectDeleter)) {}

TTARNEXSparseBitmap& TTARNEXSparseBitmap::operator=(TTARNEXSparseBitmap&& other) noexcept {
  if (this != &other) {
    // Own objects are freed with the own deleter before the other's deleter is taken over.
    ClearBits();
    FBitCount = other.FBitCount;
    FRoot = std::exchange(other.FRoot, nullptr);
    FObjectDeleter = std::move(other.FObjectDeleter);
  }
  return *this;
}

void TTARNEXSparseBitmap::SetBitCount(int32_t bitCount) {
  bitCount = std::max(bitCount, 0);
  // Shrinking clears 0-based bitCount..FBitCount-1, i.e. numbers bitCount+1 to the old count, with
  // their objects; growing needs nothing, since no number above the count is ever set.
  if (bitCount < FBitCount && FRoot) {
    TTree(FObjectDeleter).ClearRange(FRoot, bitCount, FBitCount - 1);
    // An empty tree is dropped so that a null root remains the only form of the empty set.
    if (FRoot->Count == 0) ClearBits();
  }
  FBitCount = bitCount;
}

void TTARNEXSparseBitmap::SetBit(int32_t v) {
  if (v < 1 || v > FBitCount) return;
  const int64_t u = v - 1;
  if (!FRoot) FRoot = TTree::NewNode(0);
  // The inner nodes and entries walked, so the counts can be fixed bottom-up.
  TInnerNode* path[LEAF_LEVEL];
  int32_t entry[LEAF_LEVEL];
  TTARNEXSparseBitmapNode* n = FRoot;
  for (int32_t level = 0; level < LEAF_LEVEL; ++level) {
    TInnerNode* inner = Inner(n);
    const int32_t i = EntryOf(u, level);
    // The number lies under a full mark and is already set.
    if (BitWordsTest(inner->Full, i)) return;
    if (!inner->Children[i]) {
      inner->Children[i] = TTree::NewNode(level + 1);
      BitWordsSet(inner->Bits, i);
    }
    path[level] = inner;
    entry[level] = i;
    n = inner->Children[i];
  }
  const int32_t b = static_cast<int32_t>(u & (ENTRIES - 1));
  // Already set: no count may change.
  if (BitWordsTest(n->Bits, b)) return;
  BitWordsSet(n->Bits, b);
  ++n->Count;
  const TTree tree(FObjectDeleter);
  // Children are fixed before their parent's count rises, so each level sees its child's new
  // count; e.g. a leaf's 256th number folds the leaf into a full mark of its level-2 parent.
  for (int32_t level = LEAF_LEVEL - 1; level >= 0; --level) {
    // A child that has just become wholly set folds into a full mark.
    if (path[level]->Children[entry[level]]->Count == Span(level)) tree.FixChild(path[level], entry[level]);
    ++path[level]->Count;
  }
}

void TTARNEXSparseBitmap::ClearBit(int32_t v) {
  if (v < 1 || v > FBitCount || !FRoot) return;
  const int64_t u = v - 1;
  TInnerNode* path[LEAF_LEVEL];
  int32_t entry[LEAF_LEVEL];
  TTARNEXSparseBitmapNode* n = FRoot;
  for (int32_t level = 0; level < LEAF_LEVEL; ++level) {
    TInnerNode* inner = Inner(n);
    const int32_t i = EntryOf(u, level);
    // An empty entry means v is clear.
    if (!BitWordsTest(inner->Bits, i)) return;
    path[level] = inner;
    entry[level] = i;
    n = TTree::GetOrCreate(inner, i);  // splits a full mark; v is set there
  }
  const int32_t b = static_cast<int32_t>(u & (ENTRIES - 1));
  if (!BitWordsTest(n->Bits, b)) return;
  const TTree tree(FObjectDeleter);
  // The object is released while the bit is still set, as ReleaseObject needs no bit but CheckNode
  // forbids objects on clear numbers.
  tree.ReleaseObject(Leaf(n), b);
  BitWordsClear(n->Bits, b);
  --n->Count;
  for (int32_t level = LEAF_LEVEL - 1; level >= 0; --level) {
    // Only an emptied child needs fixing; a child just split from a full mark holds span - 1
    // numbers and stays allocated.
    if (path[level]->Children[entry[level]]->Count == 0) tree.FixChild(path[level], entry[level]);
    --path[level]->Count;
  }
  if (FRoot->Count == 0) ClearBits();
}

bool TTARNEXSparseBitmap::BitSet(int32_t v) const {
  if (v < 1 || v > FBitCount || !FRoot) return false;
  const int64_t u = v - 1;
  const TTARNEXSparseBitmapNode* n = FRoot;
  for (int32_t level = 0; level < LEAF_LEVEL; ++level) {
    const TInnerNode* inner = Inner(n);
    const int32_t i = EntryOf(u, level);
    if (BitWordsTest(inner->Full, i)) return true;
    n = inner->Children[i];
    if (!n) return false;
  }
  return BitWordsTest(n->Bits, static_cast<int32_t>(u & (ENTRIES - 1)));
}

int32_t TTARNEXSparseBitmap::NextBitSet(int32_t v) const {
  const int64_t from = std::max(v, 0);  // 0-based index of v + 1
  // Returns the first set number greater than v, 0 when none; v = 0 starts the search at number 1.
  if (!FRoot || from >= FBitCount) return 0;
  return static_cast<int32_t>(FindSet(FRoot, from) + 1);
}

int32_t TTARNEXSparseBitmap::PriorBitSet(int32_t v) const {
  // E.g. v = 10 gives from = 8, the 0-based index of number 9, so the search starts below v.
  const int64_t from = (v <= 0 || v > FBitCount) ? int64_t(FBitCount) - 1 : int64_t(v) - 2;
  if (!FRoot || from < 0) return 0;
  return static_cast<int32_t>(FindLastSet(FRoot, from) + 1);
}

int32_t TTARNEXSparseBitmap::NextBitClear(int32_t v) const {
  const int64_t from = std::max(v, 0);
  if (from >= FBitCount) return 0;
  // Without a root nothing is set, so from itself is clear.
  const int64_t r = FRoot ? FindClear(FRoot, from) : from;
  // The tree spans 2^32 numbers, so the clear number found may lie past the bit count, which
  // counts as none.
  return (r >= 0 && r < FBitCount) ? static_cast<int32_t>(r + 1) : 0;
}

int32_t TTARNEXSparseBitmap::PriorBitClear(int32_t v) const {
  const int64_t from = (v <= 0 || v > FBitCount) ? int64_t(FBitCount) - 1 : int64_t(v) - 2;
  if (from < 0) return 0;
  // Without a root, the number just before v (or the last number) is clear.
  return static_cast<int32_t>((FRoot ? FindLastClear(FRoot, from) : from) + 1);
}

int32_t TTARNEXSparseBitmap::NextBitsSet(int32_t v) const {
  if (!BitSet(v)) return 0;
  const int64_t u = v - 1;
  // Length of the run of set numbers from v upward, cut at the bit count: numbers 5 to 9 set and v
  // = 5 give u = 4, r = 9, result 5.
  const int64_t r = FindClear(FRoot, u);
  const int64_t end = (r < 0 || r > FBitCount) ? FBitCount : r;
  return static_cast<int32_t>(end - u);
}

int32_t TTARNEXSparseBitmap::PriorBitsSet(int32_t v) const {
  if (!BitSet(v)) return 0;
  const int64_t u = v - 1;
  // Run length downward: numbers 5 to 9 set and v = 9 give 8 - 3 = 5; no clear number below gives
  // -1 and the result v.
  return static_cast<int32_t>(u - FindLastClear(FRoot, u));
}

int32_t TTARNEXSparseBitmap::TotalBitsSet() const { return FRoot ? static_cast<int32_t>(FRoot->Count) : 0; }

void TTARNEXSparseBitmap::SetBits() {
  if (FBitCount == 0) return;
  if (!FRoot) FRoot = TTree::NewNode(0);
  // SetRange makes full marks wherever whole entries fit, so a full bitmap allocates little.
  TTree(FObjectDeleter).SetRange(FRoot, 0, FBitCount - 1);
}

void TTARNEXSparseBitmap::ClearBits() {
  if (!FRoot) return;
  // FRoot is already null while FreeNode and the deleter run.
  TTARNEXSparseBitmapNode* root = std::exchange(FRoot, nullptr);
  TTree(FObjectDeleter).FreeNode(root);
}

void TTARNEXSparseBitmap::NotBits() {
  if (FBitCount == 0) return;
  if (!FRoot) FRoot = TTree::NewNode(0);
  TTree(FObjectDeleter).NotRange(FRoot, 0, FBitCount - 1);
  if (FRoot->Count == 0) ClearBits();
}

void TTARNEXSparseBitmap::AndBits(const TTARNEXSparseBitmap& other) {
  // Self-AND changes nothing, and an empty bitmap stays empty.
  if (&other == this || !FRoot) return;
  if (!other.FRoot) {
    // ANDing with an empty set empties this one and frees its objects.
    ClearBits();
    return;
  }
  TTree(FObjectDeleter).And(FRoot, other.FRoot);
  if (FRoot->Count == 0) ClearBits();
}

void TTARNEXSparseBitmap::OrBits(const TTARNEXSparseBitmap& other) {
  if (&other == this || !other.FRoot || FBitCount == 0) return;
  if (!FRoot) FRoot = TTree::NewNode(0);
  // The limit keeps the other's numbers above this bit count out.
  TTree(FObjectDeleter).Or(FRoot, other.FRoot, int64_t(FBitCount) - 1);
  if (FRoot->Count == 0) ClearBits();
}

void TTARNEXSparseBitmap::Assign(const TTARNEXSparseBitmap& other) {
  if (&other == this) return;
  ClearBits();
  FBitCount = other.FBitCount;
  // Only bits are copied: Or never writes object slots, so the copy holds no objects, and the own
  // deleter is kept.
  OrBits(other);
}

bool TTARNEXSparseBitmap::SetObject(int32_t v, void* object) {
  if (v < 1 || v > FBitCount) return false;
  const int64_t u = v - 1;
  if (!FRoot) FRoot = TTree::NewNode(0);
  TInnerNode* path[LEAF_LEVEL];
  int32_t entry[LEAF_LEVEL];
  TTARNEXSparseBitmapNode* n = FRoot;
  for (int32_t level = 0; level < LEAF_LEVEL; ++level) {
    path[level] = Inner(n);
    entry[level] = EntryOf(u, level);
    // Missing nodes are created and full marks split, because a leaf is needed to hold the object.
    n = TTree::GetOrCreate(path[level], entry[level]);
  }
  TLeafNode* leaf = Leaf(n);
  const int32_t b = static_cast<int32_t>(u & (ENTRIES - 1));
  // Setting an object also sets its number; added tells whether the counts above must grow.
  const bool added = !BitWordsTest(leaf->Bits, b);
  BitWordsSet(leaf->Bits, b);
  leaf->Count += added ? 1 : 0;
  const TTree tree(FObjectDeleter);
  // The same object again changes nothing; a different one releases the old through the deleter,
  // and a null object only empties the slot while the number stays set.
  if (!leaf->Objects || leaf->Objects[b] != object) {
    tree.ReleaseObject(leaf, b);
    if (object) {
      if (!leaf->Objects) leaf->Objects = new void*[ENTRIES]();
      leaf->Objects[b] = object;
      ++leaf->ObjectCount;
    }
  }
  // Full marks split on the way down fold back where no object landed.
  for (int32_t level = LEAF_LEVEL - 1; level >= 0; --level) {
    // FixChild at every level also sets Bits for nodes just created and folds splits back when
    // object was null.
    path[level]->Count += added ? 1 : 0;
    tree.FixChild(path[level], entry[level]);
  }
  return true;
}

void* TTARNEXSparseBitmap::GetObject(int32_t v) const {
  if (v < 1 || v > FBitCount || !FRoot) return nullptr;
  const int64_t u = v - 1;
  const TTARNEXSparseBitmapNode* n = FRoot;
  // A full mark has no child, so numbers under it never hold objects and give nullptr.
  for (int32_t level = 0; level < LEAF_LEVEL && n; ++level) n = Inner(n)->Children[EntryOf(u, level)];
  if (!n || !Leaf(n)->Objects) return nullptr;
  return Leaf(n)->Objects[u & (ENTRIES - 1)];
}

int32_t TTARNEXSparseBitmap::GetNodeCount() const { return FRoot ? CountNodes(FRoot) : 0; }

std::string TTARNEXSparseBitmap::CheckStructure() const {
  if (!FRoot) return {};
  std::string bad = CheckNode(FRoot, 0);
  if (!bad.empty()) return bad;
  // The highest set number of the whole 2^32 span must lie below the bit count.
  if (FindLastSet(FRoot, (int64_t(ENTRIES) << Shift(0)) - 1) >= FBitCount) return "number set above the bit count";
  return {};
}

}  // namespace tarnex
