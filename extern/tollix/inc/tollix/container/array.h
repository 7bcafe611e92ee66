#pragma once
// The library's growable array. It remembers whether it was given an
// allocator: with one, its buffer is freed through that allocator; without,
// it allocates from the default allocator and the page marker names the
// buffer's owner when it is freed. Growth is by half the capacity.
#include <cstdint>
#include <new>
#include <utility>

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

template <class T>
class Array {
 public:
  Array() = default;
  explicit Array(MemInterface* allocator) : m_allocator(allocator), m_explicitAllocator(allocator != nullptr) {}
  Array(const Array& other) : m_allocator(other.m_allocator), m_explicitAllocator(other.m_explicitAllocator) {
    Assign(other);
  }
  Array& operator=(const Array& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  // Moving hands the buffer over, so arrays of arrays regrow cheaply.
  Array(Array&& other) noexcept
      : m_allocator(other.m_allocator),
        m_explicitAllocator(other.m_explicitAllocator),
        m_capacity(other.m_capacity),
        m_count(other.m_count),
        m_elements(other.m_elements) {
    other.m_capacity = 0;
    other.m_count = 0;
    other.m_elements = nullptr;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) {
      Destroy();
      m_allocator = other.m_allocator;
      m_explicitAllocator = other.m_explicitAllocator;
      m_capacity = other.m_capacity;
      m_count = other.m_count;
      m_elements = other.m_elements;
      other.m_capacity = 0;
      other.m_count = 0;
      other.m_elements = nullptr;
    }
    return *this;
  }
  ~Array() { Destroy(); }

  uint32_t Size() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  bool IsEmpty() const { return m_count == 0; }
  T* Data() { return m_elements; }
  const T* Data() const { return m_elements; }
  T& operator[](uint32_t i) {
    TOLLIX_ASSERT(i < m_count);
    return m_elements[i];
  }
  const T& operator[](uint32_t i) const {
    TOLLIX_ASSERT(i < m_count);
    return m_elements[i];
  }
  T* begin() { return m_elements; }
  T* end() { return m_elements + m_count; }
  const T* begin() const { return m_elements; }
  const T* end() const { return m_elements + m_count; }

  // Room for needed elements. Without keepCount the elements are dropped.
  // The new capacity is needed when exact is asked or when 1.5 x the old
  // capacity is smaller, else 1.5 x the old capacity. False on exhaustion
  // (the array is then unchanged).
  bool Reserve(uint32_t needed, bool keepCount, bool exact) {
    if (m_capacity >= needed) {
      if (!keepCount) Clear();
      return true;
    }
    const uint32_t grown = m_capacity + m_capacity / 2;
    const uint32_t capacity = (exact || grown < needed) ? needed : grown;
    T* elements = static_cast<T*>(MemAlloc(MEM_RAW_ALLOC, size_t{capacity} * sizeof(T), Alignment(), AllocFrom()));
    if (elements == nullptr) return false;
    const uint32_t kept = keepCount ? m_count : 0;
    for (uint32_t i = 0; i < kept; ++i) new (elements + i) T(std::move(m_elements[i]));
    Clear();
    FreeBuffer();
    m_elements = elements;
    m_capacity = capacity;
    m_count = kept;
    return true;
  }

  bool PushBack(const T& value) {
    if (m_count == m_capacity && !Reserve(m_count + 1, true, false)) return false;
    new (m_elements + m_count) T(value);
    ++m_count;
    return true;
  }

  // Later elements move down one place.
  void Erase(uint32_t index) {
    if (!TOLLIX_ASSERT(index < m_count)) return;
    for (uint32_t i = index; i + 1 < m_count; ++i) m_elements[i] = std::move(m_elements[i + 1]);
    m_elements[--m_count].~T();
  }

  // Drops the elements and keeps the buffer.
  void Clear() {
    for (uint32_t i = 0; i < m_count; ++i) m_elements[i].~T();
    m_count = 0;
  }

  // Reuses the buffer when it holds the other's elements; otherwise takes
  // exactly the other's capacity.
  bool Assign(const Array& other) {
    if (this == &other) return true;
    Clear();
    if (m_capacity < other.m_count) {
      T* elements =
          static_cast<T*>(MemAlloc(MEM_RAW_ALLOC, size_t{other.m_capacity} * sizeof(T), Alignment(), AllocFrom()));
      if (elements == nullptr) return false;
      FreeBuffer();
      m_elements = elements;
      m_capacity = other.m_capacity;
    }
    for (uint32_t i = 0; i < other.m_count; ++i) new (m_elements + i) T(other.m_elements[i]);
    m_count = other.m_count;
    return true;
  }

  void Destroy() {
    Clear();
    FreeBuffer();
    m_capacity = 0;
  }

  bool HasExplicitAllocator() const { return m_explicitAllocator != 0; }

 private:
  // At least 4, and what the element type needs (pointers are 8 here).
  static constexpr size_t Alignment() { return alignof(T) > 4 ? alignof(T) : 4; }
  MemInterface* AllocFrom() const { return m_explicitAllocator ? m_allocator : GetDefaultAllocator(); }
  void FreeBuffer() {
    if (m_elements != nullptr) MemFree(MEM_RAW_FREE, m_elements, m_explicitAllocator ? m_allocator : nullptr);
    m_elements = nullptr;
  }

  MemInterface* m_allocator = nullptr;
  uint8_t m_explicitAllocator = 0;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  T* m_elements = nullptr;
};

}  // namespace Tollix
