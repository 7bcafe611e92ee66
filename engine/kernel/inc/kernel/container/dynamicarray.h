#pragma once
// DynamicArray: the engine's growable array of elements of one type. It
// owns its storage (engine allocator); storage grows when an insertion
// does not fit and never shrinks until the array is destroyed.
//
// Growth: an insertion or growing resize that does not fit takes
// Grow(needed) = needed + needed / 2 elements, or exactly needed when that
// would pass kMaxCount. Reserve, Assign and the copy constructor take
// exactly what they are asked for.
//
// A growth that cannot be allocated leaves the array as it was; the
// operations that grow report it (false) so that callers can tell.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "kernel/mem/allocatorinterface.h"

template <class T>
class DynamicArray {
 public:
  // The most elements one array can hold: 4 GB of elements.
  static constexpr uint32_t kMaxCount = static_cast<uint32_t>(0xFFFFFFFFull / sizeof(T));

  // The capacity an insertion that needs this many elements takes.
  static constexpr uint32_t Grow(uint32_t needed) {
    const uint32_t half = needed / 2;
    if (needed > kMaxCount || kMaxCount - half < needed) return needed;
    return needed + half;
  }

  DynamicArray() = default;
  DynamicArray(const DynamicArray& source) {
    Reserve(source.m_Count);
    if (m_Capacity < source.m_Count) return;
    CopyConstruct(m_pData, source.m_pData, source.m_Count);
    m_Count = source.m_Count;
  }
  DynamicArray& operator=(const DynamicArray& source) { return Assign(source); }
  ~DynamicArray() {
    Destroy(m_pData, m_Count);
    Release(m_pData);
  }

  T* GetData() { return m_pData; }
  const T* GetData() const { return m_pData; }
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetCapacity() const { return m_Capacity; }
  bool IsEmpty() const { return m_Count == 0; }
  T& operator[](uint32_t index) { return m_pData[index]; }
  const T& operator[](uint32_t index) const { return m_pData[index]; }
  T* begin() { return m_pData; }
  T* end() { return m_pData + m_Count; }
  const T* begin() const { return m_pData; }
  const T* end() const { return m_pData + m_Count; }

  // Makes the capacity at least n, exactly n. Nothing happens for 0, for n
  // not above the capacity, for n above kMaxCount, or when the storage
  // cannot be had; false only in that last case.
  bool Reserve(uint32_t n) {
    if (n == 0 || n <= m_Capacity || n > kMaxCount) return true;
    T* data = Obtain(n);
    if (data == nullptr) return false;
    Relocate(data, m_pData, m_Count);
    Release(m_pData);
    m_pData = data;
    m_Capacity = n;
    return true;
  }

  // Sets the count; new elements are copies of fill. A smaller count keeps
  // the storage. False (nothing changed) when the storage cannot grow.
  bool Resize(uint32_t n, const T& fill = T()) {
    if (n <= m_Count) {
      Destroy(m_pData + n, m_Count - n);
      m_Count = n;
      return true;
    }
    if (n > kMaxCount) return false;
    const T value = fill;  // fill may lie in the array
    if (m_Capacity < n && (!Reserve(Grow(n)) || m_Capacity < n)) return false;
    for (uint32_t i = m_Count; i < n; ++i) new (m_pData + i) T(value);
    m_Count = n;
    return true;
  }

  // Inserts n copies of value before position (any position of an empty
  // array means its start). The value may be an element of the array.
  bool InsertN(T* position, uint32_t n, const T& value) {
    return InsertAt(m_Count == 0 ? 0 : static_cast<uint32_t>(position - m_pData), n, value);
  }

  // Inserts the elements first to last - 1 before position, in order. The
  // range must not lie in the array itself.
  bool InsertRange(T* position, const T* first, const T* last) {
    uint32_t index = m_Count == 0 ? 0 : static_cast<uint32_t>(position - m_pData);
    for (const T* p = first; p != last; ++p, ++index)
      if (!InsertN(m_pData + index, 1, *p)) return false;
    return true;
  }

  // Inline, a test and a store: a full array goes by index to the
  // out-of-line growth, so the append works out no byte offset for it.
  // The count is read as a 64-bit index: GCC 12 then copies it into the
  // index register ahead of the test; read as 32 bits, the copy sat
  // between the test and the store and a million reserved appends took
  // 1.2 times a vector's against 1.0.
  bool PushBack(const T& value) {
    const size_t count = m_Count;
    if (count < m_Capacity) [[likely]] {
      new (m_pData + count) T(value);
      m_Count = static_cast<uint32_t>(count + 1);
      return true;
    }
    return InsertAt(m_Count, 1, value);
  }

  // Removes one element, keeping the order; returns the position of the
  // element that followed it.
  T* EraseAt(T* position) { return EraseRange(position, position + 1); }

  // Removes first to last - 1, keeping the order; returns first.
  T* EraseRange(T* first, T* last) {
    const uint32_t from = static_cast<uint32_t>(first - m_pData);
    const uint32_t removed = static_cast<uint32_t>(last - first);
    for (uint32_t i = from; i + removed < m_Count; ++i) m_pData[i] = m_pData[i + removed];
    Destroy(m_pData + m_Count - removed, removed);
    m_Count -= removed;
    return m_pData + from;
  }

  // Moves the last element into position and drops the last; the order is
  // not kept.
  void RemoveSwapLast(T* position) {
    T* last = m_pData + m_Count - 1;
    if (position != last) *position = *last;
    Destroy(last, 1);
    --m_Count;
  }

  // Replaces the contents with a copy of source. The storage is kept where
  // it suffices; otherwise exactly source's count is allocated.
  DynamicArray& Assign(const DynamicArray& source) {
    if (&source == this) return *this;
    const uint32_t n = source.m_Count;
    if (n <= m_Count) {
      for (uint32_t i = 0; i < n; ++i) m_pData[i] = source.m_pData[i];
      Destroy(m_pData + n, m_Count - n);
      m_Count = n;
      return *this;
    }
    if (m_Capacity < n) {
      T* data = Obtain(n);
      if (data == nullptr) return *this;
      Destroy(m_pData, m_Count);
      Release(m_pData);
      m_pData = data;
      m_Capacity = n;
      m_Count = 0;
    }
    for (uint32_t i = 0; i < m_Count; ++i) m_pData[i] = source.m_pData[i];
    CopyConstruct(m_pData + m_Count, source.m_pData + m_Count, n - m_Count);
    m_Count = n;
    return *this;
  }

  void Clear() {
    Destroy(m_pData, m_Count);
    m_Count = 0;
  }

 private:
  // InsertN at an index (at most the count).
  bool InsertAt(uint32_t index, uint32_t n, const T& value) {
    if (n == 0) return true;
    if (n > kMaxCount - m_Count) return false;
    const T copy = value;  // the moves below may overwrite value in place
    const uint32_t needed = m_Count + n;
    if (m_Capacity < needed) {
      const uint32_t capacity = Grow(needed);
      T* data = Regrow(m_pData, m_Count, index, n, copy, capacity);
      if (data == nullptr) return false;
      m_pData = data;
      m_Capacity = capacity;
    } else if (index == m_Count) {
      for (uint32_t i = 0; i < n; ++i) new (m_pData + m_Count + i) T(copy);
    } else {
      OpenGap(index, n, copy);
    }
    m_Count = needed;
    return true;
  }

  static constexpr bool kPlain = std::is_trivially_copyable_v<T>;
  static constexpr bool kAligned = alignof(T) > 8;

  static T* Obtain(uint32_t n) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    if (allocator == nullptr) return nullptr;
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    return static_cast<T*>(kAligned ? allocator->AllocAligned(bytes, alignof(T)) : allocator->Alloc(bytes));
  }
  static void Release(T* data) {
    if (data == nullptr) return;
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    if (allocator == nullptr) return;
    if (kAligned)
      allocator->FreeAligned(data);
    else
      allocator->Free(data);
  }
  static void CopyConstruct(T* to, const T* from, uint32_t n) {
    if constexpr (kPlain) {
      if (n != 0) std::memcpy(static_cast<void*>(to), from, size_t(n) * sizeof(T));
    } else {
      for (uint32_t i = 0; i < n; ++i) new (to + i) T(from[i]);
    }
  }
  // Fresh storage of capacity elements holding the count elements of data
  // with n copies of value at index; data is then released. Null, with data
  // untouched, when the storage cannot be had. A fresh block rather than a
  // resized one: the heap's resize of a large block costs several times a
  // new block and one copy. Out of line and handed the fields rather than
  // the array, so that an append loop keeps the array in registers and
  // carries no growth code.
  [[gnu::noinline]] static T* Regrow(T* data, uint32_t count, uint32_t index, uint32_t n, const T& value,
                                     uint32_t capacity) {
    T* fresh = Obtain(capacity);
    if (fresh == nullptr) return nullptr;
    Relocate(fresh, data, index);
    for (uint32_t i = 0; i < n; ++i) new (fresh + index + i) T(value);
    Relocate(fresh + index + n, data + index, count - index);
    Release(data);
    return fresh;
  }
  // Copies n elements into fresh storage and destroys the old ones.
  static void Relocate(T* to, T* from, uint32_t n) {
    CopyConstruct(to, from, n);
    Destroy(from, n);
  }
  static void Destroy(T* first, uint32_t n) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (uint32_t i = 0; i < n; ++i) first[i].~T();
  }

  // Moves the elements from index up by n within the storage and puts n
  // copies of value in the gap. Only positions below the count are read.
  void OpenGap(uint32_t index, uint32_t n, const T& value) {
    const uint32_t count = m_Count;
    const uint32_t tail = count - index;
    // Elements that land past the old end are constructed there.
    for (uint32_t i = tail; i-- > 0;) {
      const uint32_t to = index + n + i;
      if (to >= count)
        new (m_pData + to) T(m_pData[index + i]);
      else
        m_pData[to] = m_pData[index + i];
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (index + i >= count)
        new (m_pData + index + i) T(value);
      else
        m_pData[index + i] = value;
    }
  }

  T* m_pData = nullptr;
  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;
};
