#pragma once
// NavArray: the growable array of the navigation-mesh library. Elements are
// plain data moved with byte copies; the array never runs their constructors
// or destructors (arrays of arrays release their inner arrays explicitly).
// Growth is by half of the capacity, or to exactly the requested count.
#include <cstdint>
#include <cstring>

#include "sextan/core/memory.h"

namespace Sextan {

template <class T>
class NavArray {
 public:
  explicit NavArray(uint32_t category = MemContainer) : m_MemCategory(category) {}
  ~NavArray() { Release(); }
  NavArray(const NavArray&) = delete;
  NavArray& operator=(const NavArray&) = delete;

  uint32_t GetCount() const { return m_Count; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint32_t GetMemCategory() const { return m_MemCategory; }
  void SetMemCategory(uint32_t category) { m_MemCategory = category; }
  T* GetItems() { return m_Items; }
  const T* GetItems() const { return m_Items; }
  T& operator[](uint32_t i) { return m_Items[i]; }
  const T& operator[](uint32_t i) const { return m_Items[i]; }
  T* begin() { return m_Items; }
  T* end() { return m_Items + m_Count; }
  const T* begin() const { return m_Items; }
  const T* end() const { return m_Items + m_Count; }
  // Callers that wrote elements into a gap publish them with this.
  void SetCount(uint32_t count) { m_Count = count; }

  // Makes room for (newCount - count) elements at position (position <=
  // count <= newCount); the count is unchanged. False when the storage could
  // not be allocated: the array is then as it was.
  bool OpenGap(uint32_t newCount, uint32_t position, bool exact) {
    if (m_Capacity >= newCount && position == m_Count) return true;
    const uint32_t grown = m_Capacity + m_Capacity / 2;
    const uint32_t newCapacity = (exact || newCount > grown) ? newCount : grown;
    T* storage = m_Items;
    if (m_Capacity < newCount) {
      const size_t bytes = size_t{newCapacity} * sizeof(T);
      storage = bytes ? static_cast<T*>(AllocAligned(bytes, alignof(T), ContainerCategory(m_MemCategory))) : nullptr;
      if (bytes && !storage) return false;
      m_Capacity = newCapacity;
    }
    if (m_Items && storage) {
      if (storage != m_Items) std::memcpy(static_cast<void*>(storage), m_Items, size_t{position} * sizeof(T));
      if (position != m_Count) {
        std::memmove(static_cast<void*>(storage + position + (newCount - m_Count)), m_Items + position,
                     size_t{m_Count - position} * sizeof(T));
      }
      if (storage != m_Items) FreeAligned(m_Items);
    }
    m_Items = storage;
    return true;
  }

  void Append(const T& element) {
    if (m_Count >= m_Capacity) {
      // The element may live in the storage about to be replaced.
      alignas(T) unsigned char copy[sizeof(T)];
      std::memcpy(copy, static_cast<const void*>(&element), sizeof(T));
      if (!OpenGap(m_Count + 1, m_Count, false)) return;
      std::memcpy(static_cast<void*>(m_Items + m_Count), copy, sizeof(T));
    } else {
      std::memcpy(static_cast<void*>(m_Items + m_Count), static_cast<const void*>(&element), sizeof(T));
    }
    ++m_Count;
  }

  bool Contains(const T& element) const { return Find(element) >= 0; }

  bool AppendUnique(const T& element) {
    if (Contains(element)) return false;
    const uint32_t before = m_Count;
    Append(element);
    return m_Count != before;
  }

  void AppendAll(const NavArray& other) {
    if (&other == this || other.m_Count == 0) return;
    if (!OpenGap(m_Count + other.m_Count, m_Count, false)) return;
    for (uint32_t i = 0; i < other.m_Count; ++i) Append(other.m_Items[i]);
  }

  // Removes every equal element, keeping the order of the rest.
  uint32_t RemoveAll(const T& element) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < m_Count;) {
      if (std::memcmp(&m_Items[i], &element, sizeof(T)) != 0) {
        ++i;
        continue;
      }
      if (i != m_Count - 1) {
        std::memmove(static_cast<void*>(m_Items + i), m_Items + i + 1, size_t{m_Count - i - 1} * sizeof(T));
      }
      --m_Count;
      ++removed;
    }
    return removed;
  }

  // Growth is exact; new elements get the element type's default value.
  void Resize(uint32_t newCount) {
    if (newCount == 0) {
      if (m_Capacity != 0) {
        Release();
      } else {
        m_Count = 0;
      }
      return;
    }
    if (newCount == m_Count) return;
    if (newCount < m_Count) {
      m_Count = newCount;
      return;
    }
    if (!OpenGap(newCount, m_Count, true)) return;
    // Value-initialised, not list-initialised: an aggregate element that
    // holds a NavArray (whose default constructor is explicit) cannot be
    // built from {} by copy-list-initialisation.
    for (uint32_t i = m_Count; i < newCount; ++i) new (static_cast<void*>(m_Items + i)) T();
    m_Count = newCount;
  }

  // An element-by-element copy of other; a new block takes other's capacity.
  void Assign(const NavArray& other) {
    if (&other == this) return;
    if (m_Capacity < other.m_Count) {
      T* storage = static_cast<T*>(
          AllocAligned(size_t{other.m_Capacity} * sizeof(T), alignof(T), ContainerCategory(m_MemCategory)));
      if (!storage) return;
      std::memcpy(static_cast<void*>(storage), other.m_Items, size_t{other.m_Count} * sizeof(T));
      if (m_Items) FreeAligned(m_Items);
      m_Capacity = other.m_Capacity;
      m_Items = storage;
    } else if (other.m_Count) {
      std::memcpy(static_cast<void*>(m_Items), other.m_Items, size_t{other.m_Count} * sizeof(T));
    }
    m_Count = other.m_Count;
  }

  void Release() {
    m_Count = 0;
    if (m_Items) FreeAligned(m_Items);
    m_Capacity = 0;
    m_Items = nullptr;
  }

  // Index of the first element equal by bytes, or -1.
  int64_t Find(const T& element) const {
    for (uint32_t i = 0; i < m_Count; ++i) {
      if (std::memcmp(&m_Items[i], &element, sizeof(T)) == 0) return i;
    }
    return -1;
  }

 private:
  uint32_t m_Capacity = 0;
  uint32_t m_Count = 0;
  T* m_Items = nullptr;
  uint32_t m_MemCategory;
};

}  // namespace Sextan
