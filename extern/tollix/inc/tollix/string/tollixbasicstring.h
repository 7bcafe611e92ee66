#pragma once
// The core library's reference-counted copy-on-write string. Copies share one
// buffer (one atomic increment); every write first makes the buffer unique,
// so a shared buffer is read-only and may be read and released from several
// threads at once. A string object itself belongs to one thread at a time.
//
// Appending reallocates on every call (no geometric growth): build long text
// with one Format or Reserve first.
#include <cstdarg>
#include <cstdint>
#include <type_traits>

#include "tollix/memory/meminterface.h"
#include "tollix/string/str.h"

namespace Tollix {

template <class T>
class TollixBasicString {
 public:
  static constexpr uint32_t npos = 0xFFFFFFFFu;  // "up to the terminator" / "to the end"

  // The shared buffer: a 12-byte header, then the characters and a zero at
  // index size. capacity counts the terminator's place.
  struct Buffer {
    int32_t refCount;  // changed only atomically
    uint32_t size;
    uint32_t capacity;
    T* Chars() { return reinterpret_cast<T*>(this + 1); }
    const T* Chars() const { return reinterpret_cast<const T*>(this + 1); }
  };
  static_assert(sizeof(Buffer) == 12, "characters start at byte 12 of the buffer");

  // Both take the library's default allocator.
  TollixBasicString();
  TollixBasicString(const T* text);  // converting, like a C string
  TollixBasicString(const TollixBasicString& other);
  TollixBasicString& operator=(const TollixBasicString& other);
  ~TollixBasicString() { Release(); }

  // Drops this string's reference; the last one frees the buffer.
  void Release();

  // Never null: a string without buffer first gets an empty one.
  const T* CStr();
  bool IsEmpty() const { return m_string == nullptr || m_string->size == 0; }
  uint32_t Size() const { return m_string ? m_string->size : 0; }
  uint32_t Capacity() const { return m_string ? m_string->capacity : 0; }
  // The buffer's reference count (0 without buffer).
  int32_t RefCount() const;
  const Buffer* GetBuffer() const { return m_string; }
  MemInterface* GetAllocator() const { return m_allocator; }

  void MakeLower()
    requires std::is_same_v<T, Char>;

  // count npos: up to the terminator. Null text releases the buffer. The
  // text may lie inside this string's own characters.
  void Assign(const T* text, uint32_t count = npos);
  // The text may be a part of this string's own characters.
  void Append(const T* text, uint32_t count = npos);
  // Size n, keeping the existing characters (the new ones are unspecified
  // unless the buffer was created here, then zero).
  void SetLength(uint32_t n);
  // Exactly n characters: the first min(size, n) kept, the rest fill. 0
  // releases the buffer.
  void Resize(uint32_t n, T fill);
  void Reserve(uint32_t n);
  void MakeUnique();
  // Reallocates for size + extra characters (size unchanged) unless the
  // buffer is unique and extra is 0.
  void Grow(uint32_t extra, bool copy);
  // count npos cuts the string at pos; otherwise count is clamped.
  void Erase(uint32_t pos, uint32_t count);
  // Index of the first c at or after start, or -1.
  int32_t FindChar(T c, uint32_t start = 0) const;
  // The characters [start, end) in a new string.
  TollixBasicString Substring(uint32_t start, uint32_t end) const;

  // Formats with Str::VPrintf; returns the length (0 leaves the string as
  // it was).
  int Format(const T* format, ...);
  int VFormat(const T* format, va_list args);

 private:
  // A fresh buffer: refCount 1, size n, capacity n + extra + 1; null for
  // n = extra = 0 or on exhaustion.
  Buffer* Allocate(uint32_t n, uint32_t extra, bool fill, T fillChar);
  void FreeBuffer(Buffer* buffer);
  // Drops one reference of a buffer this string no longer points to.
  void ReleaseBuffer(Buffer* buffer);
  // Room for count characters with the current ones kept.
  void MakeRoom(uint32_t count);
  bool IsInside(const T* text) const;

  MemInterface* m_allocator;
  uint8_t m_allocatorKnown;  // 1: free through m_allocator; 0: the page's owner
  Buffer* m_string;
};

extern template class TollixBasicString<Char>;
extern template class TollixBasicString<WChar>;

using String = TollixBasicString<Char>;
using WString = TollixBasicString<WChar>;

}  // namespace Tollix
