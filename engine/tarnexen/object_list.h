// Lists the managers keep: an owning or non-owning list of objects, kept
// sorted by the owner and searched by binary search, and integer handles
// for objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tarnexen/read_write_lock.h"

namespace tarnex {

// An owning or non-owning list of T with sort, find, insert, delete,
// extract and exchange.
template <typename T>
class TTARNEXObjectList {
 public:
  explicit TTARNEXObjectList(bool ownsObjects = true, size_t expansion = 16)
      : FOwnsObjects(ownsObjects), FExpansion(expansion) {}
  ~TTARNEXObjectList() { Clear(); }
  TTARNEXObjectList(const TTARNEXObjectList&) = delete;
  TTARNEXObjectList& operator=(const TTARNEXObjectList&) = delete;

  size_t Count() const { return FItems.size(); }
  T* operator[](size_t i) const { return FItems[i]; }
  T* Items(size_t i) const { return FItems[i]; }
  bool OwnsObjects() const { return FOwnsObjects; }

  void Add(T* item) {
    Grow();
    FItems.push_back(item);
  }
  void Insert(size_t pos, T* item) {
    Grow();
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(pos), item);
  }
  // Removes and frees (when owning) the item at pos.
  void Delete(size_t pos) {
    T* item = FItems[pos];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(pos));
    if (FOwnsObjects) delete item;
  }
  // Removes the item without freeing it.
  T* Extract(size_t pos) {
    T* item = FItems[pos];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(pos));
    return item;
  }
  bool Remove(T* item) {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it == FItems.end()) return false;
    Delete(static_cast<size_t>(it - FItems.begin()));
    return true;
  }
  int IndexOf(const T* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  void Exchange(size_t a, size_t b) { std::swap(FItems[a], FItems[b]); }
  void Clear() {
    if (FOwnsObjects)
      for (T* item : FItems) delete item;
    FItems.clear();
  }
  // compare(item, item) < 0 when the first sorts before the second.
  void Sort(const std::function<int(const T*, const T*)>& compare) {
    std::stable_sort(FItems.begin(), FItems.end(), [&](const T* a, const T* b) { return compare(a, b) < 0; });
  }
  // Binary search with compare(item, key): probe the middle, go right when it
  // is below the key, left when above. Returns true and the position of a
  // match, or false and the insertion position.
  template <typename K>
  bool Find(const K& key, const std::function<int(const T*, const K&)>& compare, size_t& pos) const {
    size_t lo = 0, hi = FItems.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      int c = compare(FItems[mid], key);
      if (c == 0) {
        pos = mid;
        return true;
      }
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    pos = lo;
    return false;
  }
  typename std::vector<T*>::const_iterator begin() const { return FItems.begin(); }
  typename std::vector<T*>::const_iterator end() const { return FItems.end(); }

 private:
  void Grow() {
    if (FItems.size() == FItems.capacity()) FItems.reserve(FItems.capacity() + FExpansion);
  }
  std::vector<T*> FItems;
  bool FOwnsObjects;
  size_t FExpansion;
};

// Integer handles 1..capacity for objects; a bit per handle says whether it
// is in use. Optionally each handle has its own reader/writer lock, created
// on first use.
template <typename T>
class TTARNEXHandleObjects {
 public:
  explicit TTARNEXHandleObjects(int32_t capacity, bool ownsObjects = true, bool withLocks = false)
      : FCapacity(capacity), FOwnsObjects(ownsObjects), FWithLocks(withLocks), FUsed((capacity + 31) / 32, 0) {}
  ~TTARNEXHandleObjects() { Clear(); }
  TTARNEXHandleObjects(const TTARNEXHandleObjects&) = delete;
  TTARNEXHandleObjects& operator=(const TTARNEXHandleObjects&) = delete;

  int32_t GetCapacity() const { return FCapacity; }
  int32_t Count() const { return FCount; }

  // Stores the object under the lowest free handle; with lockImmediately the
  // handle's lock is taken for writing before the handle is returned.
  int32_t Add(T* object, bool lockImmediately = false) {
    int32_t handle = 0;
    for (size_t w = 0; w < FUsed.size() && !handle; ++w) {
      if (FUsed[w] == 0xFFFFFFFFu) continue;
      for (int b = 0; b < 32; ++b) {
        int32_t h = static_cast<int32_t>(w * 32 + b + 1);
        if (h > FCapacity) break;
        if (!(FUsed[w] & (1u << b))) {
          handle = h;
          break;
        }
      }
    }
    if (!handle) {
      if (FOwnsObjects) delete object;
      throw std::runtime_error("Handle objects container capacity (" + std::to_string(FCapacity) + ") exceeded");
    }
    if (static_cast<size_t>(handle) > FObjects.size()) {
      size_t step = std::max<size_t>(static_cast<size_t>(FCapacity) / 16, 1);
      FObjects.resize(std::min<size_t>(((handle + step - 1) / step) * step, static_cast<size_t>(FCapacity)));
    }
    FObjects[handle - 1] = object;
    FUsed[(handle - 1) / 32] |= 1u << ((handle - 1) % 32);
    ++FCount;
    if (lockImmediately && !GetLock(handle)->BeginWrite(0)) {
      Extract(handle);
      throw std::runtime_error("Cannot lock new handle object (" + std::to_string(handle) + ")");
    }
    return handle;
  }
  bool IsUsed(int32_t handle) const {
    return handle >= 1 && handle <= FCapacity && (FUsed[(handle - 1) / 32] & (1u << ((handle - 1) % 32)));
  }
  T* Get(int32_t handle) const { return IsUsed(handle) ? FObjects[handle - 1] : nullptr; }
  // Frees the handle; the object is returned, not freed.
  T* Extract(int32_t handle) {
    if (!IsUsed(handle)) return nullptr;
    T* object = FObjects[handle - 1];
    FObjects[handle - 1] = nullptr;
    FUsed[(handle - 1) / 32] &= ~(1u << ((handle - 1) % 32));
    --FCount;
    return object;
  }
  void Remove(int32_t handle) {
    T* object = Extract(handle);
    if (FOwnsObjects) delete object;
  }
  int32_t HandleOf(const T* object) const {
    for (size_t i = 0; i < FObjects.size(); ++i)
      if (FObjects[i] == object && IsUsed(static_cast<int32_t>(i + 1))) return static_cast<int32_t>(i + 1);
    return 0;
  }
  // The handle's lock, created on first use (nullptr without locks).
  TTARNEXReadWriteLock* GetLock(int32_t handle) {
    if (!FWithLocks || handle < 1 || handle > FCapacity) return nullptr;
    std::lock_guard<std::mutex> guard(FLockSection);
    if (FLocks.size() < static_cast<size_t>(handle)) FLocks.resize(static_cast<size_t>(handle));
    if (!FLocks[handle - 1]) FLocks[handle - 1] = std::make_unique<TTARNEXReadWriteLock>();
    return FLocks[handle - 1].get();
  }
  // Objects in handle order.
  std::vector<T*> Objects() const {
    std::vector<T*> list;
    for (size_t i = 0; i < FObjects.size(); ++i)
      if (IsUsed(static_cast<int32_t>(i + 1))) list.push_back(FObjects[i]);
    return list;
  }
  void Clear() {
    for (size_t i = 0; i < FObjects.size(); ++i) {
      if (IsUsed(static_cast<int32_t>(i + 1)) && FOwnsObjects) delete FObjects[i];
      FObjects[i] = nullptr;
    }
    std::fill(FUsed.begin(), FUsed.end(), 0u);
    FCount = 0;
  }

 private:
  int32_t FCapacity;
  bool FOwnsObjects;
  bool FWithLocks;
  std::vector<uint32_t> FUsed;
  std::vector<T*> FObjects;
  int32_t FCount = 0;
  std::mutex FLockSection;
  std::vector<std::unique_ptr<TTARNEXReadWriteLock>> FLocks;
};

}  // namespace tarnex
