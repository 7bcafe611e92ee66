#pragma once
// Short-lived buffers of the cloth collision code. They come from the
// physics memory manager when it runs (it serialises its own allocations)
// and from the library allocator otherwise or when the manager's tables
// are full; each block remembers where it came from.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace motion {

// At least `bytes` bytes aligned to 16, or null.
void* ClothScratchAllocate(uint64_t bytes);
void ClothScratchFree(void* block);

// A growable array of plain values in scratch memory.
template <typename T>
struct ClothScratchArray {
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  ClothScratchArray() = default;
  ~ClothScratchArray() { Release(); }
  ClothScratchArray(const ClothScratchArray&) = delete;
  ClothScratchArray& operator=(const ClothScratchArray&) = delete;

  // Capacity becomes n: the words that fit are kept and the count is
  // clamped. False (array unchanged) when the memory is refused.
  bool Resize(uint32_t n) {
    if (n == capacity) return true;
    if (n == 0) {
      Release();
      return true;
    }
    T* grown = static_cast<T*>(ClothScratchAllocate(uint64_t{n} * sizeof(T)));
    if (grown == nullptr) return false;
    const uint32_t keep = capacity < n ? capacity : n;
    if (keep != 0) std::memcpy(grown, data, size_t{keep} * sizeof(T));
    ClothScratchFree(data);
    data = grown;
    capacity = n;
    if (count > n) count = n;
    return true;
  }
  // Capacity at least n, doubling; false when refused.
  bool Reserve(uint32_t n) {
    if (n <= capacity) return true;
    uint64_t c = capacity == 0 ? 16 : capacity;
    while (c < n) c *= 2;
    return c <= 0xFFFFFFFFu && Resize(static_cast<uint32_t>(c));
  }
  void Release() {
    ClothScratchFree(data);
    data = nullptr;
    count = capacity = 0;
  }
};

}  // namespace motion
