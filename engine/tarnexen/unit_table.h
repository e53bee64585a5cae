// The cached units of one buffered file by unit number: an open-addressing
// table (power-of-two size, linear probing, deletion by backward shift) that
// owns the buffers. Lookups are the hottest path of the cache, so each slot
// keeps the unit number beside the pointer: a probe never touches a buffer
// other than the one it finds. Runs of consecutive unit numbers hash to
// consecutive slots (groups of 4, one cache line, scattered over the table),
// so a scan in unit order touches a new cache line every few units instead of
// every unit, while the groups stay spread out and the probe runs short.
// A buffer's number must not change while stored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnex {

template <typename T>
class TTARNEXUnitTable {
 public:
  T* Find(int32_t number) const {
    if (FSlots.empty()) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & FMask) {
      const TSlot& s = FSlots[i];
      if (!s.Buffer) return nullptr;
      if (s.Number == number) return s.Buffer;
    }
  }
  bool Contains(int32_t number) const { return Find(number) != nullptr; }

  // False (and nothing stored) when the unit is there already.
  bool Insert(std::unique_ptr<T> buffer) {
    if ((FOwned.size() + 1) * 2 > FSlots.size()) Grow();
    T* b = buffer.get();
    size_t i = Home(b->FNumber);
    for (; FSlots[i].Buffer; i = (i + 1) & FMask)
      if (FSlots[i].Number == b->FNumber) return false;
    FSlots[i] = {b->FNumber, b};
    b->FTableIndex = FOwned.size();
    FOwned.push_back(std::move(buffer));
    return true;
  }

  std::unique_ptr<T> Remove(int32_t number) {
    if (FSlots.empty()) return nullptr;
    size_t i = Home(number);
    for (; FSlots[i].Buffer; i = (i + 1) & FMask)
      if (FSlots[i].Number == number) break;
    T* b = FSlots[i].Buffer;
    if (!b) return nullptr;
    // Shift back the entries of the run that follow, so no tombstones remain.
    size_t hole = i;
    for (size_t j = (i + 1) & FMask; FSlots[j].Buffer; j = (j + 1) & FMask) {
      size_t home = Home(FSlots[j].Number);
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        FSlots[hole] = FSlots[j];
        hole = j;
      }
    }
    FSlots[hole] = TSlot{};
    size_t index = b->FTableIndex;
    std::unique_ptr<T> owned = std::move(FOwned[index]);
    if (index + 1 != FOwned.size()) {
      FOwned[index] = std::move(FOwned.back());
      FOwned[index]->FTableIndex = index;
    }
    FOwned.pop_back();
    return owned;
  }

  size_t size() const { return FOwned.size(); }
  void clear() {
    FOwned.clear();
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  }
  // The buffers in no particular order.
  const std::vector<std::unique_ptr<T>>& Buffers() const { return FOwned; }

 private:
  static constexpr unsigned kGroupBits = 2;
  size_t Home(int32_t number) const {
    uint32_t n = static_cast<uint32_t>(number);
    size_t group = static_cast<size_t>(((n >> kGroupBits) * 0x9E3779B1u) >> FShift);
    return ((group << kGroupBits) | (n & ((1u << kGroupBits) - 1))) & FMask;
  }
  void Grow() {
    size_t size = FSlots.empty() ? 64 : FSlots.size() * 2;
    FSlots.assign(size, TSlot{});
    FMask = size - 1;
    // The multiplicative hash picks the group: log2(size) - kGroupBits bits.
    FShift = 32 + kGroupBits;
    for (size_t s = size; s > 1; s >>= 1) --FShift;
    for (auto& b : FOwned) {
      size_t i = Home(b->FNumber);
      while (FSlots[i].Buffer) i = (i + 1) & FMask;
      FSlots[i] = {b->FNumber, b.get()};
    }
  }

  struct TSlot {
    int32_t Number = 0;
    T* Buffer = nullptr;
  };
  std::vector<TSlot> FSlots;
  std::vector<std::unique_ptr<T>> FOwned;
  size_t FMask = 0;
  unsigned FShift = 32;
};

}  // namespace tarnex
