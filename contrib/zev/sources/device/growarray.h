#pragma once
// A growable array of plain records for the shader system's lists: first 8
// slots, then a quarter more (at least one); new slots are zeroed. The
// records own nothing the array knows of: their owners free what they hold.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace zev {

template <class T>
struct GrowArray {
  static_assert(std::is_trivially_copyable_v<T>, "records are moved by copying their bytes");

  T* mp_Items = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;

  T& operator[](uint32_t i) { return mp_Items[i]; }
  const T& operator[](uint32_t i) const { return mp_Items[i]; }
  uint32_t Count() const { return mu32_Count; }

  // Room for exactly capacity records (never less than the count).
  bool Reserve(uint32_t capacity) {
    if (capacity <= mu32_Capacity) return true;
    T* items = static_cast<T*>(::operator new(sizeof(T) * capacity, std::nothrow));
    if (!items) return false;
    if (mu32_Count) std::memcpy(static_cast<void*>(items), mp_Items, sizeof(T) * mu32_Count);
    std::memset(static_cast<void*>(items + mu32_Count), 0, sizeof(T) * (capacity - mu32_Count));
    ::operator delete(mp_Items);
    mp_Items = items;
    mu32_Capacity = capacity;
    return true;
  }
  // A zeroed record at the end, or null when the array cannot grow.
  T* Append() { return Insert(mu32_Count); }
  // A zeroed record at position at; later records move up by one.
  T* Insert(uint32_t at) {
    if (mu32_Count == mu32_Capacity) {
      const uint32_t grow = mu32_Capacity == 0 ? 8 : (mu32_Capacity / 4 ? mu32_Capacity / 4 : 1);
      if (!Reserve(mu32_Capacity + grow)) return nullptr;
    }
    std::memmove(static_cast<void*>(mp_Items + at + 1), mp_Items + at, sizeof(T) * (mu32_Count - at));
    std::memset(static_cast<void*>(mp_Items + at), 0, sizeof(T));
    ++mu32_Count;
    return mp_Items + at;
  }
  // Removes the record at position at; later records move down by one.
  void Remove(uint32_t at) {
    std::memmove(static_cast<void*>(mp_Items + at), mp_Items + at + 1, sizeof(T) * (mu32_Count - at - 1));
    --mu32_Count;
    std::memset(static_cast<void*>(mp_Items + mu32_Count), 0, sizeof(T));
  }
  void Free() {
    ::operator delete(mp_Items);
    mp_Items = nullptr;
    mu32_Count = mu32_Capacity = 0;
  }
};

// An owned copy of a text (null for null).
char* DuplicateText(const char* text);
// An owned copy of length bytes of a text, terminated.
char* DuplicateText(const char* text, uint32_t length);
inline void FreeText(char*& text) {
  delete[] text;
  text = nullptr;
}

}  // namespace zev
