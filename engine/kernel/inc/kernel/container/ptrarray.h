#pragma once
// A growable array of pointers: the form of the world manager's lists and
// of many other engine lists. Storage comes from the engine allocator. A
// full array grows by 8 entries from empty and by a quarter of its capacity
// (at least one entry) after that; the grown part is zeroed. Removal swaps
// the last entry into the hole, so order is not kept unless a caller says
// otherwise. Not locked: a list's owner guards it when threads share it.
#include <cstdint>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

template <class T>
class PtrArray {
 public:
  PtrArray() = default;
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;
  ~PtrArray() { Free(); }

  // Capacity after one growth step from the given capacity.
  static uint32_t GrownCapacity(uint32_t capacity) {
    if (capacity == 0) return 8;
    const uint32_t step = static_cast<uint32_t>(uint64_t{capacity} * 25 / 100);
    return capacity + (step ? step : 1);
  }

  // False when the storage cannot grow; the array is then unchanged.
  bool Reserve(uint32_t capacity) {
    if (capacity <= mu32_Capacity && mpp_Items) return true;
    if (capacity == 0) return true;
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    if (!allocator) return false;
    void* grown = allocator->Realloc(mpp_Items, sizeof(T*) * size_t{capacity});
    if (!grown) return false;
    mpp_Items = static_cast<T**>(grown);
    // Entries past the count read as null until they are set.
    std::memset(static_cast<void*>(mpp_Items + mu32_Count), 0, sizeof(T*) * (capacity - mu32_Count));
    mu32_Capacity = capacity;
    return true;
  }

  // 1 when one more entry fits (after growing when needed), 0 when the
  // storage could not grow (entries, count and capacity unchanged).
  int EnsureRoomForOne() {
    if (mpp_Items && mu32_Count != mu32_Capacity) return 1;
    if (mu32_Capacity == UINT32_MAX) return 0;
    return Reserve(GrownCapacity(mu32_Capacity)) ? 1 : 0;
  }

  bool Append(T* item) {
    if (!EnsureRoomForOne()) return false;
    mpp_Items[mu32_Count++] = item;
    return true;
  }
  // Index of the item, appended when absent; -1 when the array cannot grow.
  int32_t AddUnique(T* item) {
    const int32_t at = Find(item);
    if (at >= 0) return at;
    if (!EnsureRoomForOne()) return -1;
    mpp_Items[mu32_Count] = item;
    return static_cast<int32_t>(mu32_Count++);
  }
  int32_t Find(const T* item) const {
    for (uint32_t i = 0; i < mu32_Count; ++i)
      if (mpp_Items[i] == item) return static_cast<int32_t>(i);
    return -1;
  }
  void RemoveAtSwap(uint32_t index) {
    if (index >= mu32_Count) return;
    mpp_Items[index] = mpp_Items[--mu32_Count];
  }
  // Position of the removed entry, or -1 when absent.
  int32_t Remove(const T* item) {
    const int32_t at = Find(item);
    if (at >= 0) RemoveAtSwap(static_cast<uint32_t>(at));
    return at;
  }
  // Removes every occurrence, keeping the order of the others.
  void RemoveAllKeepOrder(const T* item) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mu32_Count; ++i)
      if (mpp_Items[i] != item) mpp_Items[kept++] = mpp_Items[i];
    mu32_Count = kept;
  }
  void Clear() { mu32_Count = 0; }
  void Free() {
    // After the allocator's teardown its heaps, and these entries with
    // them, are gone already.
    if (mpp_Items)
      if (mem::AllocatorInterface* allocator = mem::GetAllocatorIfBound()) allocator->Free(mpp_Items);
    mpp_Items = nullptr;
    mu32_Count = mu32_Capacity = 0;
  }
  // Trims the count to at most limit (the list keeps its storage).
  void Trim(uint32_t limit) {
    if (mu32_Count > limit) mu32_Count = limit;
  }

  T* operator[](uint32_t i) const { return mpp_Items[i]; }
  T*& At(uint32_t i) { return mpp_Items[i]; }
  T* const* GetItems() const { return mpp_Items; }
  uint32_t GetCount() const { return mu32_Count; }
  uint32_t GetCapacity() const { return mu32_Capacity; }
  bool IsEmpty() const { return mu32_Count == 0; }

 private:
  T** mpp_Items = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;
};
