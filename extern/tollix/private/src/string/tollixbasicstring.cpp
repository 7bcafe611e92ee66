#include "tollix/string/tollixbasicstring.h"

#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"
#include "win32/sync.h"

namespace Tollix {
namespace {

inline int32_t AtomicIncrement(int32_t* p) { return win32::InterlockedIncrement(reinterpret_cast<volatile win32::LONG*>(p)); }
inline int32_t AtomicDecrement(int32_t* p) { return win32::InterlockedDecrement(reinterpret_cast<volatile win32::LONG*>(p)); }
inline int32_t AtomicRead(int32_t* p) { return win32::InterlockedExchangeAdd(reinterpret_cast<volatile win32::LONG*>(p), 0); }

template <class T>
void MoveChars(T* target, const T* source, uint32_t count) {
  if (count != 0) std::memmove(target, source, size_t{count} * sizeof(T));
}

}  // namespace

template <class T>
TollixBasicString<T>::TollixBasicString() : m_allocator(GetDefaultAllocator()), m_allocatorKnown(1), m_string(nullptr) {}

template <class T>
TollixBasicString<T>::TollixBasicString(const T* text)
    : m_allocator(GetDefaultAllocator()), m_allocatorKnown(1), m_string(nullptr) {
  if (text != nullptr) Assign(text, Str::StringLength(text));
}

template <class T>
TollixBasicString<T>::TollixBasicString(const TollixBasicString& other)
    : m_allocator(other.m_allocator), m_allocatorKnown(other.m_allocatorKnown), m_string(other.m_string) {
  if (m_string) AtomicIncrement(&m_string->refCount);
}

template <class T>
TollixBasicString<T>& TollixBasicString<T>::operator=(const TollixBasicString& other) {
  // Taking the new reference first keeps self-assignment safe.
  Buffer* incoming = other.m_string;
  if (incoming) AtomicIncrement(&incoming->refCount);
  Release();
  m_allocator = other.m_allocator;
  m_allocatorKnown = other.m_allocatorKnown;
  m_string = incoming;
  return *this;
}

template <class T>
int32_t TollixBasicString<T>::RefCount() const {
  return m_string ? AtomicRead(&m_string->refCount) : 0;
}

template <class T>
typename TollixBasicString<T>::Buffer* TollixBasicString<T>::Allocate(uint32_t n, uint32_t extra, bool fill,
                                                                       T fillChar) {
  if (n == 0 && extra == 0) return nullptr;
  const size_t capacity = size_t{n} + extra + 1;
  void* block = MemAlloc(MEM_RAW_ALLOC, sizeof(Buffer) + capacity * sizeof(T), alignof(Buffer), m_allocator);
  if (block == nullptr) return nullptr;
  Buffer* buffer = static_cast<Buffer*>(block);
  buffer->refCount = 1;
  buffer->size = n;
  buffer->capacity = static_cast<uint32_t>(capacity);
  T* chars = buffer->Chars();
  if (fill) {
    for (uint32_t i = 0; i < n; ++i) chars[i] = fillChar;
  }
  chars[n] = 0;
  return buffer;
}

template <class T>
void TollixBasicString<T>::FreeBuffer(Buffer* buffer) {
  // Without a known allocator the page marker names the buffer's owner.
  MemFree(MEM_RAW_FREE, buffer, m_allocatorKnown ? m_allocator : nullptr);
}

template <class T>
void TollixBasicString<T>::ReleaseBuffer(Buffer* buffer) {
  const int32_t result = AtomicDecrement(&buffer->refCount);
  TOLLIX_ASSERT(result >= 0);
  if (result == 0) FreeBuffer(buffer);
}

template <class T>
void TollixBasicString<T>::Release() {
  if (m_string == nullptr) return;
  Buffer* old = m_string;
  m_string = nullptr;
  ReleaseBuffer(old);
}

template <class T>
const T* TollixBasicString<T>::CStr() {
  if (m_string == nullptr) {
    m_string = Allocate(1, 0, true, 0);
    if (m_string == nullptr) {
      static const T kEmpty[1] = {0};
      return kEmpty;
    }
    m_string->size = 0;
  }
  return m_string->Chars();
}

template <class T>
void TollixBasicString<T>::MakeLower()
  requires std::is_same_v<T, Char>
{
  if (m_string == nullptr) return;
  MakeUnique();
  if (m_string == nullptr) return;
  T* chars = m_string->Chars();
  for (uint32_t i = 0; i < m_string->size; ++i) chars[i] = Str::ToLowerChar(chars[i]);
}

template <class T>
void TollixBasicString<T>::MakeUnique() {
  if (!TOLLIX_ASSERT(m_string)) return;
  if (AtomicRead(&m_string->refCount) < 2) return;
  Buffer* old = m_string;
  m_string = Allocate(old->size, 0, false, 0);
  if (m_string != nullptr) {
    TOLLIX_ASSERT(m_string->capacity >= old->size);
    MoveChars(m_string->Chars(), old->Chars(), old->size);
  }
  ReleaseBuffer(old);
}

template <class T>
void TollixBasicString<T>::Grow(uint32_t extra, bool copy) {
  if (!TOLLIX_ASSERT(m_string)) return;
  if (AtomicRead(&m_string->refCount) <= 1 && extra == 0) return;
  Buffer* old = m_string;
  m_string = Allocate(old->size, extra, false, 0);
  if (m_string != nullptr && copy) MoveChars(m_string->Chars(), old->Chars(), old->size);
  ReleaseBuffer(old);
}

template <class T>
void TollixBasicString<T>::MakeRoom(uint32_t count) {
  if (m_string != nullptr) {
    if (m_string->size < count) {
      Grow(count - m_string->size, true);
    } else {
      MakeUnique();
    }
  } else {
    m_string = Allocate(count, 0, true, 0);
  }
}

template <class T>
bool TollixBasicString<T>::IsInside(const T* text) const {
  if (m_string == nullptr) return false;
  const T* chars = m_string->Chars();
  return text >= chars && text < chars + m_string->capacity;
}

template <class T>
void TollixBasicString<T>::Assign(const T* text, uint32_t count) {
  if (text == nullptr) {
    Release();
    return;
  }
  if (count == npos) count = Str::StringLength(text);
  // Text inside our own buffer follows the characters into a new buffer.
  const bool inside = IsInside(text);
  const size_t offset = inside ? static_cast<size_t>(text - m_string->Chars()) : 0;
  MakeRoom(count);
  if (m_string == nullptr) return;  // count 0 without buffer, or no memory
  if (!TOLLIX_ASSERT_TEXT(m_string->capacity >= count, "m_string->capacity >= count", "")) return;
  if (inside) text = m_string->Chars() + offset;
  MoveChars(m_string->Chars(), text, count);
  m_string->size = count;
  m_string->Chars()[count] = 0;
}

template <class T>
void TollixBasicString<T>::Append(const T* text, uint32_t count) {
  if (text == nullptr || count == 0) return;
  if (count == npos) count = Str::StringLength(text);
  if (count == 0) return;
  if (m_string == nullptr) {
    Reserve(count);
  } else {
    const bool inside = IsInside(text);
    const size_t offset = inside ? static_cast<size_t>(text - m_string->Chars()) : 0;
    Grow(count, true);
    if (inside && m_string != nullptr) text = m_string->Chars() + offset;
  }
  if (m_string == nullptr) return;
  if (!TOLLIX_ASSERT((m_string->capacity - m_string->size) >= count)) return;
  T* end = m_string->Chars() + m_string->size;
  MoveChars(end, text, count);
  m_string->size += count;
  m_string->Chars()[m_string->size] = 0;
}

template <class T>
void TollixBasicString<T>::SetLength(uint32_t n) {
  MakeRoom(n);
  if (m_string == nullptr) return;
  if (!TOLLIX_ASSERT_TEXT(m_string->capacity >= n, "m_string->capacity >= len", "")) return;
  m_string->size = n;
  m_string->Chars()[n] = 0;
}

template <class T>
void TollixBasicString<T>::Resize(uint32_t n, T fill) {
  if (m_string == nullptr) {
    m_string = Allocate(n, 0, true, fill);
    return;
  }
  if (n == 0) {
    Release();
    return;
  }
  Buffer* old = m_string;
  const uint32_t oldSize = old->size < n ? old->size : n;
  m_string = Allocate(n, 0, false, 0);
  if (m_string != nullptr) {
    TOLLIX_ASSERT(m_string->capacity >= oldSize);
    TOLLIX_ASSERT_TEXT(m_string->capacity >= n, "m_string->capacity >= newSize", "");
    T* chars = m_string->Chars();
    MoveChars(chars, old->Chars(), oldSize);
    for (uint32_t i = oldSize; i < n; ++i) chars[i] = fill;
  }
  ReleaseBuffer(old);
}

template <class T>
void TollixBasicString<T>::Reserve(uint32_t n) {
  if (m_string != nullptr) {
    if (m_string->capacity < n) Grow(n - m_string->size, true);
  } else if (n > 0) {
    m_string = Allocate(n, 0, true, 0);
    if (m_string != nullptr) m_string->size = 0;
  }
}

template <class T>
void TollixBasicString<T>::Erase(uint32_t pos, uint32_t count) {
  if (!TOLLIX_ASSERT_TEXT(pos <= Size(), "pos <= m_string->size", "")) return;
  if (IsEmpty() || count == 0) return;
  MakeUnique();
  if (m_string == nullptr) return;
  T* chars = m_string->Chars();
  if (count == npos) {
    m_string->size = pos;
  } else {
    if (count > m_string->size - pos) count = m_string->size - pos;
    MoveChars(chars + pos, chars + pos + count, m_string->size - pos - count);
    m_string->size -= count;
  }
  chars[m_string->size] = 0;
}

template <class T>
int32_t TollixBasicString<T>::FindChar(T c, uint32_t start) const {
  if (m_string == nullptr) return -1;
  const T* chars = m_string->Chars();
  for (uint32_t i = start; i < m_string->size; ++i) {
    if (chars[i] == c) return static_cast<int32_t>(i);
  }
  return -1;
}

template <class T>
TollixBasicString<T> TollixBasicString<T>::Substring(uint32_t start, uint32_t end) const {
  TollixBasicString ret;
  // A range outside the text would read past the buffer.
  if (!TOLLIX_ASSERT(start <= end && end <= Size())) return ret;
  if (start == end) return ret;
  ret.m_string = ret.Allocate(end - start, 0, false, 0);
  if (ret.m_string == nullptr) return ret;
  TOLLIX_ASSERT(ret.m_string->capacity >= (end - start));
  MoveChars(ret.m_string->Chars(), m_string->Chars() + start, end - start);
  return ret;
}

template <class T>
int TollixBasicString<T>::Format(const T* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = VFormat(format, args);
  va_end(args);
  return n;
}

template <class T>
int TollixBasicString<T>::VFormat(const T* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = Str::VPrintf(static_cast<T*>(nullptr), 0, format, measure);
  va_end(measure);
  if (length <= 0) return 0;
  MakeRoom(static_cast<uint32_t>(length));
  if (!TOLLIX_ASSERT(m_string)) return 0;
  m_string->size = static_cast<uint32_t>(length);
  m_string->Chars()[length] = 0;
  // The buffer holds capacity characters with the terminator; the output
  // cannot run past them even if the arguments changed in between.
  va_list write;
  va_copy(write, args);
  const int written = Str::VPrintf(m_string->Chars(), m_string->capacity, format, write);
  va_end(write);
  return written;
}

template class TollixBasicString<Char>;
template class TollixBasicString<WChar>;

}  // namespace Tollix
