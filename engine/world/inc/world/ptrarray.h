#pragma once
// A growable array of pointers: the form of every list of the world
// manager. Storage comes from the C runtime heap and grows by doubling;
// removal swaps the last entry into the hole, so order is not kept unless
// a caller says otherwise. Main thread only unless a list's owner guards it.
#include <cstdint>
#include <cstdlib>

template <class T>
class PtrArray {
 public:
  PtrArray() = default;
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;
  ~PtrArray() { Free(); }

  // False when the storage cannot grow; the array is then unchanged.
  bool Reserve(uint32_t capacity) {
    if (capacity <= mu32_Capacity) return true;
    void* grown = std::realloc(mpp_Items, sizeof(T*) * capacity);
    if (!grown) return false;
    mpp_Items = static_cast<T**>(grown);
    mu32_Capacity = capacity;
    return true;
  }
  bool Append(T* item) {
    if (mu32_Count == mu32_Capacity && !Reserve(mu32_Capacity ? mu32_Capacity * 2 : 8)) return false;
    mpp_Items[mu32_Count++] = item;
    return true;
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
    std::free(mpp_Items);
    mpp_Items = nullptr;
    mu32_Count = mu32_Capacity = 0;
  }
  // Trims the count to at most limit (the list keeps its storage).
  void Trim(uint32_t limit) {
    if (mu32_Count > limit) mu32_Count = limit;
  }

  T* operator[](uint32_t i) const { return mpp_Items[i]; }
  T*& At(uint32_t i) { return mpp_Items[i]; }
  uint32_t GetCount() const { return mu32_Count; }
  uint32_t GetCapacity() const { return mu32_Capacity; }
  bool IsEmpty() const { return mu32_Count == 0; }

 private:
  T** mpp_Items = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;
};
