// Sparse set of record numbers: record locks, filter results, ranges and the
// bookkeeping of table repair. Memory follows the regions that hold numbers,
// so a filter over a huge table costs little when few records pass.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tarnex {

struct TTARNEXSparseBitmapNode;

// Frees an object that a sparse bitmap owns.
using TTARNEXObjectDeleter = std::function<void(void*)>;

// A set of record numbers 1..bit count (at most 2147483647). Numbers outside
// 1..bit count are ignored by the setters and read as clear.
//
// The set is a radix tree of four levels: the root's entries cover 16,777,216
// numbers, level 1 entries 65,536, level 2 entries 256, and a level-3 node is
// a leaf with a 256-bit bitmap. Every inner node keeps a bitmap of its
// non-empty children and a count of the numbers below it, so TotalBitsSet
// reads one field and searches skip empty regions a whole entry at a time.
// A child whose numbers are all set is not allocated at all but marked full
// in its parent, so SetBits and NotBits over two billion numbers stay a
// handful of nodes; a full child is split again only when a number inside it
// is cleared or given an object. Nodes are freed as soon as they are empty.
//
// Searches: NextBitSet(v) is the smallest set number above v, PriorBitSet(v)
// the largest below v, and likewise for clear numbers within 1..bit count;
// each gives 0 for "none". Position 0 stands outside both ends: NextBitSet(0)
// is the first set number and PriorBitSet(0) the last, so a walk in either
// direction starts and ends at 0. Negative v reads as 0; a v above the bit
// count makes a prior search start from the end.
//
// Sparse array: each set number can carry one object pointer. With an object
// deleter set the bitmap owns its objects and frees each one when its number
// is cleared by any operation (ClearBit, ClearBits, NotBits, AndBits, a
// shrinking SetBitCount), when it is replaced, and when the bitmap dies.
// Without a deleter the pointers are only stored. The set operations move
// bits only: numbers that OrBits, NotBits or Assign newly set carry no object.
class TTARNEXSparseBitmap {
 public:
  explicit TTARNEXSparseBitmap(int32_t bitCount = 0);
  ~TTARNEXSparseBitmap();
  TTARNEXSparseBitmap(TTARNEXSparseBitmap&& other) noexcept;
  TTARNEXSparseBitmap& operator=(TTARNEXSparseBitmap&& other) noexcept;
  // Owned objects cannot be shared; copy the bits with Assign.
  TTARNEXSparseBitmap(const TTARNEXSparseBitmap&) = delete;
  TTARNEXSparseBitmap& operator=(const TTARNEXSparseBitmap&) = delete;

  int32_t GetBitCount() const { return FBitCount; }
  // Growing keeps the bits; shrinking drops the numbers above the new count.
  void SetBitCount(int32_t bitCount);

  void SetBit(int32_t v);
  void ClearBit(int32_t v);
  bool BitSet(int32_t v) const;

  int32_t NextBitSet(int32_t v) const;
  int32_t PriorBitSet(int32_t v) const;
  int32_t NextBitClear(int32_t v) const;
  int32_t PriorBitClear(int32_t v) const;
  // Length of the run of consecutive set numbers v, v + 1, ... (NextBitsSet)
  // or v, v - 1, ... (PriorBitsSet); 0 when v itself is clear. Read-ahead
  // uses it to find how many records in a row are in the cursor's view.
  int32_t NextBitsSet(int32_t v) const;
  int32_t PriorBitsSet(int32_t v) const;

  int32_t TotalBitsSet() const;
  // All of 1..bit count set, or none.
  void SetBits();
  void ClearBits();
  // Complement within 1..bit count.
  void NotBits();
  // Intersection and union with another bitmap; OrBits ignores the other's
  // numbers above this bit count.
  void AndBits(const TTARNEXSparseBitmap& other);
  void OrBits(const TTARNEXSparseBitmap& other);
  // Takes the other's bit count and numbers (not its objects).
  void Assign(const TTARNEXSparseBitmap& other);

  // Set the deleter before storing objects: it applies to every object held.
  void SetObjectDeleter(TTARNEXObjectDeleter deleter) { FObjectDeleter = std::move(deleter); }
  bool GetOwnsObjects() const { return static_cast<bool>(FObjectDeleter); }
  // Sets v and stores the object there, freeing an owned object it replaces.
  // Returns false, and takes nothing, when v lies outside 1..bit count.
  bool SetObject(int32_t v, void* object);
  // The object stored at v, or nullptr.
  void* GetObject(int32_t v) const;

  // Allocated nodes, and an empty text when the tree's counts, child bitmaps
  // and bit-count limit agree; otherwise what is wrong. For tests and repair
  // diagnostics.
  int32_t GetNodeCount() const;
  std::string CheckStructure() const;

 private:
  int32_t FBitCount = 0;
  TTARNEXSparseBitmapNode* FRoot = nullptr;  // level 0; absent while the set is empty
  TTARNEXObjectDeleter FObjectDeleter;
};

}  // namespace tarnex
