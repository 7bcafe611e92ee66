/*
 * Implements reference-counted, copy-on-write text for 8-bit and 16-bit characters. Copying a
 * string only raises the atomic count of a shared buffer; a writer works in place when it is the
 * sole owner and the capacity suffices, and otherwise builds a new buffer and drops the old one.
 * Assign and Append fill the new buffer before they release the old, so a source range inside the
 * old text stays readable and a failed allocation leaves the string as it was.
 */
#include "plyx/host/runtime/plyxstrings.h"

#include <cstring>

#include "plyx/host/runtime/plyxformat.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

template <typename Ch>
uint32_t TextLength(const Ch* text) {
  uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Bytes for header, characters and terminator. For length 10 a narrow buffer takes 12 + 10 + 1 =
// 23 bytes; a wide one takes 4 * 10 + 36 = 76, more than the 12 + 22 it needs.
template <typename Ch>
size_t BufferBytes(uint32_t length) {
  // Wide buffers reserve twice their units, as the player always did.
  if constexpr (sizeof(Ch) == 2) return size_t{4} * length + 36;
  return sizeof(PlyxCountedBuffer<Ch>) + length + 1;
}

int32_t FormatInto(char* b, size_t s, const char* f, va_list a) { return PlyxVFormat(b, s, f, a); }
int32_t FormatInto(char16_t* b, size_t s, const char16_t* f, va_list a) { return PlyxVFormatW(b, s, f, a); }

}  // namespace

template <typename Ch>
PlyxCountedString<Ch>::PlyxCountedString(const PlyxCountedString& other) : context_(other.context_), buffer_(other.buffer_) {
  if (buffer_) __atomic_add_fetch(&buffer_->refCount, 1, __ATOMIC_ACQ_REL);
}

template <typename Ch>
PlyxCountedString<Ch>::PlyxCountedString(PlyxCountedString&& other) noexcept
    : context_(other.context_), buffer_(other.buffer_) {
  other.buffer_ = nullptr;
}

template <typename Ch>
PlyxCountedString<Ch>& PlyxCountedString<Ch>::operator=(const PlyxCountedString& other) {
  // Equal buffers, two null ones included, need no change of count. Otherwise only the buffer is
  // taken over: context_ stays, so later allocations still use this string's own context.
  if (this == &other || buffer_ == other.buffer_) return *this;
  if (other.buffer_) __atomic_add_fetch(&other.buffer_->refCount, 1, __ATOMIC_ACQ_REL);
  Release();
  buffer_ = other.buffer_;
  return *this;
}

template <typename Ch>
PlyxCountedString<Ch>& PlyxCountedString<Ch>::operator=(PlyxCountedString&& other) noexcept {
  if (this == &other) return *this;
  Release();
  buffer_ = other.buffer_;
  other.buffer_ = nullptr;
  return *this;
}

template <typename Ch>
const Ch* PlyxCountedString<Ch>::CStr() const {
  static const Ch kEmpty[1] = {0};
  return buffer_ ? buffer_->Chars() : kEmpty;
}

template <typename Ch>
void PlyxCountedString<Ch>::Release() {
  if (!buffer_) return;
  // Whichever owner takes the count to 0 frees the block. Clearing buffer_ afterwards makes a
  // second Release, such as the destructor's, do nothing.
  if (__atomic_sub_fetch(&buffer_->refCount, 1, __ATOMIC_ACQ_REL) == 0) PlyxMem::Free(buffer_);
  buffer_ = nullptr;
}

template <typename Ch>
typename PlyxCountedString<Ch>::Buffer* PlyxCountedString<Ch>::NewBuffer(uint32_t length) {
  void* block = PlyxMem::Alloc(BufferBytes<Ch>(length), 8, context_);
  if (!block) return nullptr;
  Buffer* b = static_cast<Buffer*>(block);
  b->refCount = 1;
  b->length = 0;
  // The capacity includes the terminator, so a text of n characters fits only when capacity > n;
  // the in-place checks below rely on this.
  b->capacity = length + 1;
  b->Chars()[0] = 0;
  return b;
}

// Needs an unshared buffer with capacity above length, because the terminator is written at index
// length.
template <typename Ch>
void PlyxCountedString<Ch>::SetLength(uint32_t length) {
  buffer_->length = length;
  buffer_->Chars()[length] = 0;
}

template <typename Ch>
bool PlyxCountedString<Ch>::MakeUnique() {
  if (!buffer_) return true;
  if (__atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) <= 1 && buffer_->capacity > buffer_->length) return true;
  Buffer* b = NewBuffer(buffer_->length);
  if (!b) return false;
  std::memcpy(b->Chars(), buffer_->Chars(), sizeof(Ch) * buffer_->length);
  b->length = buffer_->length;
  b->Chars()[b->length] = 0;
  Release();
  buffer_ = b;
  return true;
}

template <typename Ch>
bool PlyxCountedString<Ch>::Reserve(uint32_t length) {
  if (buffer_ && __atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) <= 1 && buffer_->capacity > length) return true;
  // A replacement buffer has room for length characters only, so a longer shared text is cut:
  // "abcdef" with Reserve(4) becomes "abcd".
  const uint32_t keep = Length() < length ? Length() : length;
  Buffer* b = NewBuffer(length);
  if (!b) return false;
  if (buffer_) std::memcpy(b->Chars(), buffer_->Chars(), sizeof(Ch) * keep);
  b->length = keep;
  b->Chars()[keep] = 0;
  Release();
  buffer_ = b;
  return true;
}

template <typename Ch>
typename PlyxCountedString<Ch>::Buffer* PlyxCountedString<Ch>::EnsureBuffer() {
  if (!buffer_) buffer_ = NewBuffer(1);
  return buffer_;
}

template <typename Ch>
Ch* PlyxCountedString<Ch>::MutableChars() {
  // Null also means that the copy of a shared buffer could not be allocated.
  if (!buffer_ || !MakeUnique()) return nullptr;
  return buffer_->Chars();
}

template <typename Ch>
bool PlyxCountedString<Ch>::Assign(const Ch* text, uint32_t length) {
  if (!text) {
    Release();
    return true;
  }
  if (buffer_ && __atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) <= 1 && buffer_->capacity > length) {
    // The source may overlap the destination when it lies in this buffer, hence memmove.
    std::memmove(buffer_->Chars(), text, sizeof(Ch) * length);
    SetLength(length);
    return true;
  }
  // A new buffer first: the text may lie in the old one.
  Buffer* b = NewBuffer(length);
  if (!b) return false;
  std::memcpy(b->Chars(), text, sizeof(Ch) * length);
  b->length = length;
  b->Chars()[length] = 0;
  Release();
  buffer_ = b;
  return true;
}

template <typename Ch>
bool PlyxCountedString<Ch>::AssignZ(const Ch* text) {
  return Assign(text, TextLength(text));
}

template <typename Ch>
bool PlyxCountedString<Ch>::Append(const Ch* text, uint32_t length) {
  if (!text || length == 0) return true;
  const uint32_t old = Length();
  if (buffer_ && __atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) <= 1 && buffer_->capacity > old + length) {
    std::memmove(buffer_->Chars() + old, text, sizeof(Ch) * length);
    SetLength(old + length);
    return true;
  }
  const uint32_t wanted = old + length;
  // Half as much again is reserved so that repeated appends do not each reallocate: for 10 wanted
  // characters the capacity becomes 10 + 5 + 1 = 16.
  Buffer* b = NewBuffer(wanted + wanted / 2);
  if (!b) return false;
  if (buffer_) std::memcpy(b->Chars(), buffer_->Chars(), sizeof(Ch) * old);
  // The old buffer is still alive, so a range inside it is still readable.
  std::memcpy(b->Chars() + old, text, sizeof(Ch) * length);
  b->length = wanted;
  b->Chars()[wanted] = 0;
  Release();
  buffer_ = b;
  return true;
}

template <typename Ch>
bool PlyxCountedString<Ch>::Allocate(uint32_t length, Ch fill) {
  // The old text goes first here, unlike in Assign, so a failed allocation leaves the string
  // empty.
  Release();
  if (length == 0) return true;
  Buffer* b = NewBuffer(length);
  if (!b) return false;
  for (uint32_t i = 0; i < length; ++i) b->Chars()[i] = fill;
  b->length = length;
  b->Chars()[length] = 0;
  buffer_ = b;
  return true;
}

template <typename Ch>
int32_t PlyxCountedString<Ch>::VFormat(const Ch* format, va_list args) {
  va_list measure;
  // Formatting uses up a va_list, so measuring and writing each work on a copy.
  va_copy(measure, args);
  const int32_t length = FormatInto(static_cast<Ch*>(nullptr), 0, format, measure);
  va_end(measure);
  if (length <= 0) return 0;
  const uint32_t n = static_cast<uint32_t>(length);
  // Never written in place while shared: a fresh buffer when needed.
  if (!buffer_ || __atomic_load_n(&buffer_->refCount, __ATOMIC_ACQUIRE) > 1 || buffer_->capacity <= n) {
    Buffer* b = NewBuffer(n);
    if (!b) return 0;
    Release();
    buffer_ = b;
  }
  SetLength(n);
  va_list write;
  va_copy(write, args);
  // The size passed counts the terminator; n + 1 fits because the capacity is above n at this
  // point.
  const int32_t written = FormatInto(buffer_->Chars(), n + 1, format, write);
  va_end(write);
  return written;
}

template <typename Ch>
int32_t PlyxCountedString<Ch>::Format(const Ch* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = VFormat(format, args);
  va_end(args);
  return n;
}

// The header declares these two as extern templates and the member bodies exist only here, so
// another character type would need its own instantiation.
template class PlyxCountedString<char>;
template class PlyxCountedString<char16_t>;

PlyxByteString PlyxByteString::Concat(MemContext* context, const char* first, const PlyxByteString& second) {
  PlyxByteString out(context);
  const uint32_t a = TextLength(first);
  // Reserving the total keeps both appends in place: "ab" and "cde" reserve 5, capacity 6, and
  // reach lengths 2 and 5. If it fails, the result is the empty string.
  if (out.Reserve(a + second.Length())) {
    out.Append(first, a);
    out.Append(second.CStr(), second.Length());
  }
  return out;
}

bool PlyxWideString::AssignNarrow(const char* text) {
  if (!text) {
    Release();
    return true;
  }
  const uint32_t n = TextLength(text);
  if (!Allocate(n, u' ')) return false;
  // An empty text leaves Allocate without a buffer, so one is made here; a null text, in contrast,
  // ends with none.
  if (n == 0) return EnsureBuffer() != nullptr;
  char16_t* out = MutableChars();
  // The cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
  return true;
}

}  // namespace plyx
