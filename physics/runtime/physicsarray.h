#pragma once
// The growable arrays every physics class uses for its lists. They grow
// through the library allocator with alignment 16 and copy their elements by
// reallocation: elements are never constructed or destroyed one by one, so
// only trivially copyable element types are allowed. Each array is typed by
// its element; the size-named aliases keep the names the rest of the library
// uses for each growth policy.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/physicsallocator.h"

namespace motion {

// n rounded up to a multiple of 16.
inline constexpr uint32_t RoundUp16(uint32_t n) { return (n + 15u) & ~15u; }

namespace detail {

// SetCapacity of a heap-only array (shared by the plain and small arrays).
template <typename T, typename Count>
void SetHeapCapacity(T*& data, Count& count, Count& capacity, uint32_t n, size_t alignment = 16) {
  if (n == capacity) return;
  if (n == 0) {
    PhysicsFree(data);
    data = nullptr;
  } else {
    // A refused request leaves the array as it was.
    T* grown = static_cast<T*>(data == nullptr ? PhysicsAlloc(sizeof(T) * size_t{n}, alignment)
                                               : PhysicsRealloc(data, sizeof(T) * size_t{n}, alignment));
    if (grown == nullptr) return;
    data = grown;
  }
  capacity = static_cast<Count>(n);
  if (count > capacity) count = capacity;
}

}  // namespace detail

template <typename T>
struct PhysicsArray {
  static_assert(std::is_trivially_copyable_v<T>, "physics arrays move elements by reallocation");
  T* data = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  void SetCapacity(uint32_t n) { detail::SetHeapCapacity(data, count, capacity, n); }
  void Grow() { SetCapacity(capacity == 0 ? 8 : capacity * 2); }
  // Appends, growing when full; false when the growth was refused.
  bool Append(const T& item) {
    if (count == capacity) Grow();
    if (count == capacity || data == nullptr) return false;
    data[count++] = item;
    return true;
  }
  // Moves the last element into position i.
  void RemoveAtSwap(uint32_t i) {
    data[i] = data[count - 1];
    --count;
  }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
};

template <typename T>
using PhysicsArray2 = PhysicsArray<T>;
template <typename T>
using PhysicsArray4 = PhysicsArray<T>;
template <typename T>
using PhysicsArray8 = PhysicsArray<T>;
template <typename T>
using PhysicsArray12 = PhysicsArray<T>;
template <typename T>
using PhysicsArray16 = PhysicsArray<T>;
template <typename T>
using PhysicsArray64 = PhysicsArray<T>;

// An array with a count of freed elements beside the used count.
template <typename T>
struct PhysicsArray24 {
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = nullptr;
  uint32_t count = 0;
  uint32_t freeCount = 0;
  uint32_t capacity = 0;

  void SetCapacity(uint32_t n) { detail::SetHeapCapacity(data, count, capacity, n); }
  void Grow() { SetCapacity(capacity == 0 ? 8 : capacity * 2); }
  // Capacity becomes max(n, count).
  void Reserve(uint32_t n) {
    const uint32_t m = n > count ? n : count;
    if (m == 0) {
      PhysicsFree(data);
      data = nullptr;
      capacity = 0;
      return;
    }
    SetCapacity(m);
  }
};

// 16-bit count and capacity.
template <typename T>
struct PhysicsSmallArray {
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = nullptr;
  uint16_t count = 0;
  uint16_t capacity = 0;

  void SetCapacity(uint32_t n) {
    if (n > 0xFFFF) n = 0xFFFF;
    detail::SetHeapCapacity(data, count, capacity, n);
  }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
};

template <typename T>
using PhysicsSmallArray4 = PhysicsSmallArray<T>;
template <typename T>
using PhysicsSmallArray24 = PhysicsSmallArray<T>;

// Inline room for N elements; the heap is used only beyond it.
template <typename T, uint32_t N>
struct PhysicsInlineArray {
  static_assert(std::is_trivially_copyable_v<T>);
  T* data = inlineStorage;
  uint32_t count = 0;
  uint32_t capacity = N;
  alignas(T) T inlineStorage[N];

  PhysicsInlineArray() = default;
  // The data pointer refers to this object's own storage: no copies.
  PhysicsInlineArray(const PhysicsInlineArray&) = delete;
  PhysicsInlineArray& operator=(const PhysicsInlineArray&) = delete;
  ~PhysicsInlineArray() {
    if (!IsInline()) PhysicsFree(data);
  }

  bool IsInline() const { return data == inlineStorage; }

  // Frees the heap block, if any, and leaves the array empty on its inline
  // room, ready for use again.
  void Release() {
    if (!IsInline()) PhysicsFree(data);
    data = inlineStorage;
    count = 0;
    capacity = N;
  }

  void SetCapacity(uint32_t n) {
    if (n == capacity) return;
    if (n <= N) {
      if (!IsInline()) {
        std::memcpy(inlineStorage, data, sizeof(T) * (n < count ? n : count));
        PhysicsFree(data);
        data = inlineStorage;
      }
      capacity = N;
    } else {
      if (IsInline()) {
        T* heap = static_cast<T*>(PhysicsAlloc(sizeof(T) * size_t{n}, 16));
        if (heap == nullptr) return;
        std::memcpy(heap, inlineStorage, sizeof(T) * count);
        data = heap;
      } else {
        T* heap = static_cast<T*>(PhysicsRealloc(data, sizeof(T) * size_t{n}, 16));
        if (heap == nullptr) return;
        data = heap;
      }
      capacity = n;
    }
    if (count > n) count = n;
  }
  T& operator[](uint32_t i) { return data[i]; }
  const T& operator[](uint32_t i) const { return data[i]; }
};

template <typename T>
using PhysicsInlineArray4x4 = PhysicsInlineArray<T, 4>;
template <typename T>
using PhysicsInlineArray4x8 = PhysicsInlineArray<T, 8>;
template <typename T>
using PhysicsInlineArray16x1 = PhysicsInlineArray<T, 1>;
// 32 words inline.
template <typename T>
using PhysicsInlineArray4 = PhysicsInlineArray<T, 32>;

// A buffer of 32-bit words with a caller-given alignment.
struct PhysicsBuffer {
  uint32_t* data = nullptr;
  uint32_t size = 0;

  void Resize(uint32_t n, size_t alignment) {
    uint32_t count = 0;
    detail::SetHeapCapacity(data, count, size, n, alignment);
  }
};

}  // namespace motion
