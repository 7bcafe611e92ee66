#pragma once
// The player's counted strings: a pointer to a shared buffer {reference
// count, length, capacity, characters, terminating 0} and the memory
// context its buffers come from. Strings share a buffer until one of them
// changes (copy on write); a null buffer is the empty string.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

template <typename Ch>
struct PlyxCountedBuffer {
  int32_t refCount;
  uint32_t length;    // in characters
  uint32_t capacity;  // in characters, the terminator included
  Ch* Chars() { return reinterpret_cast<Ch*>(this + 1); }
  const Ch* Chars() const { return reinterpret_cast<const Ch*>(this + 1); }
};
static_assert(sizeof(PlyxCountedBuffer<char>) == 12, "three 32-bit words");

template <typename Ch>
class PlyxCountedString {
 public:
  using Buffer = PlyxCountedBuffer<Ch>;

  explicit PlyxCountedString(MemContext* context = nullptr) : context_(context) {}
  PlyxCountedString(MemContext* context, const Ch* text) : context_(context) { AssignZ(text); }
  PlyxCountedString(const PlyxCountedString& other);
  PlyxCountedString(PlyxCountedString&& other) noexcept;
  PlyxCountedString& operator=(const PlyxCountedString& other);
  PlyxCountedString& operator=(PlyxCountedString&& other) noexcept;
  ~PlyxCountedString() { Release(); }

  MemContext* Context() const { return context_; }
  const Buffer* GetBuffer() const { return buffer_; }
  // The characters, "" for the empty string.
  const Ch* CStr() const;
  uint32_t Length() const { return buffer_ ? buffer_->length : 0; }
  uint32_t Capacity() const { return buffer_ ? buffer_->capacity : 0; }
  bool Empty() const { return Length() == 0; }
  bool SharesBufferWith(const PlyxCountedString& other) const { return buffer_ && buffer_ == other.buffer_; }

  // Null clears; otherwise the string holds a copy of the range (which may
  // lie inside this string's own buffer).
  bool Assign(const Ch* text, uint32_t length);
  bool AssignZ(const Ch* text);
  // Appends a range; nothing for a null or empty one.
  bool Append(const Ch* text, uint32_t length);
  // An unshared buffer with room for length characters.
  bool Reserve(uint32_t length);
  // An empty buffer of capacity 2 when the string has none.
  Buffer* EnsureBuffer();
  // Unshares the buffer (a copy of exactly length + 1 capacity).
  bool MakeUnique();
  // A new buffer of length characters filled with fill; 0 gives the empty
  // string.
  bool Allocate(uint32_t length, Ch fill);
  // Formats with the player's formatter: measures, makes room, writes. A
  // text of length 0 leaves the string unchanged and returns 0.
  int32_t Format(const Ch* format, ...);
  int32_t VFormat(const Ch* format, va_list args);
  void Release();

  // Writable characters of an unshared buffer (null for the empty string).
  Ch* MutableChars();

 private:
  Buffer* NewBuffer(uint32_t length);
  void SetLength(uint32_t length);

  MemContext* context_ = nullptr;
  Buffer* buffer_ = nullptr;
};

class PlyxByteString : public PlyxCountedString<char> {
 public:
  using PlyxCountedString<char>::PlyxCountedString;
  // first followed by second.
  static PlyxByteString Concat(MemContext* context, const char* first, const PlyxByteString& second);
};

class PlyxWideString : public PlyxCountedString<char16_t> {
 public:
  using PlyxCountedString<char16_t>::PlyxCountedString;
  // 8-bit characters widened; null releases the buffer.
  bool AssignNarrow(const char* text);
};

extern template class PlyxCountedString<char>;
extern template class PlyxCountedString<char16_t>;

}  // namespace plyx
