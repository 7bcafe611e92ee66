/*
 * Owns one zero-terminated block from a memory context and tracks its text length and usable
 * capacity. Assignments replace the block with one of exact size, while appends go through
 * Reserve, which leaves spare room for later ones. Adopt, MoveFrom and Detach pass the block
 * itself between owners without copying. Failures are mostly silent: an append that finds no
 * memory leaves the text as it was, but a failed assignment leaves the buffer empty.
 */
#include "plyx/classes/text/stringbuffer.h"

#include <cstring>

#include "plyx/classes/text/textutil.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// The mask rounds block sizes up to a power of two: exponent 5 gives 31, so multiples of 32.
// Exponent 0 gives no rounding, and values outside 0 to 9 fall back to 31.
int32_t MaskOf(int32_t exponent) { return exponent >= 0 && exponent < 10 ? (1 << exponent) - 1 : 31; }

}  // namespace

// A single integer after the context is the growth exponent, not a capacity; setting a capacity
// takes the three-argument form.
StringBuffer::StringBuffer(MemContext* context, int32_t growthExponent)
    : growMask_(MaskOf(growthExponent)), context_(context) {}

StringBuffer::StringBuffer(MemContext* context, int32_t capacity, int32_t growthExponent)
    : growMask_(MaskOf(growthExponent)), context_(context) {
  if (context_ && capacity > 0) {
    data_ = static_cast<char*>(PlyxMem::Alloc(static_cast<size_t>(capacity), 8, context_));
    if (data_) {
      data_[0] = 0;
      capacity_ = capacity;
    }
  }
}

StringBuffer::StringBuffer(MemContext* context, const char* text, int32_t growthExponent)
    : growMask_(MaskOf(growthExponent)), context_(context) {
  AssignCString(text);
}

StringBuffer::StringBuffer(const StringBuffer& other) : growMask_(other.growMask_), context_(other.context_) {
  if (other.data_) AssignCString(other.data_);
}

// Copies the text alone; the target keeps its own context and growth mask, unlike the copy
// constructor, which takes both from the source.
StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
  if (this != &other) Assign(other);
  return *this;
}

void StringBuffer::FreeData() {
  if (data_) PlyxMem::FreeEntry(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void StringBuffer::Release() {
  if (context_) FreeData();
}

// A null text leaves the present content alone, whereas Assign from a buffer without a block
// clears it.
void StringBuffer::AssignCString(const char* text) {
  if (!text || text == data_ || !context_) return;
  const int32_t n = static_cast<int32_t>(PlyxStr::Length(text));
  char* block = static_cast<char*>(PlyxMem::Alloc(static_cast<size_t>(n) + 1, 8, context_));
  FreeData();
  if (!block) return;
  std::memcpy(block, text, static_cast<size_t>(n) + 1);
  data_ = block;
  length_ = n;
  capacity_ = n + 1;
}

StringBuffer& StringBuffer::AssignCStringReturn(const char* text) {
  AssignCString(text);
  return *this;
}

// A negative n means the whole text. The length is measured first, so text must be zero-terminated
// even when n is smaller.
void StringBuffer::AssignN(const char* text, int32_t n) {
  if (!text || text == data_ || !context_) return;
  int32_t len = static_cast<int32_t>(PlyxStr::Length(text));
  if (n >= 0 && n < len) len = n;
  char* block = static_cast<char*>(PlyxMem::Alloc(static_cast<size_t>(len) + 1, 8, context_));
  FreeData();
  if (!block) return;
  std::memcpy(block, text, static_cast<size_t>(len));
  block[len] = 0;
  data_ = block;
  length_ = len;
  capacity_ = len + 1;
}

void StringBuffer::Assign(const StringBuffer& other) {
  if (this == &other || !context_) return;
  if (!other.data_) {
    FreeData();
    return;
  }
  AssignCString(other.data_);
}

// The block must be one that PlyxMem::FreeEntry can release. Without a context the call returns
// early and ownership stays with the caller.
void StringBuffer::Adopt(char* block, int32_t length) {
  if (!block || !context_) return;
  FreeData();
  data_ = block;
  length_ = length;
  capacity_ = length + 1;
}

void StringBuffer::MoveFrom(StringBuffer& other) {
  if (!context_ || this == &other) return;
  FreeData();
  data_ = other.data_;
  length_ = other.length_;
  // Records just the room the text is known to need; Reserve can raise it again if the block turns
  // out larger.
  capacity_ = data_ ? length_ + 1 : 0;
  other.data_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
}

// The caller becomes the owner of the returned block, which is null if nothing was stored.
// Clearing the fields keeps the destructor from freeing it.
char* StringBuffer::Detach(int32_t* length) {
  char* d = data_;
  if (length) *length = length_;
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  return d;
}

// No block and an allocated empty string count as different, so a fresh buffer does not equal one
// assigned "". Comparison stops at the first zero byte.
bool StringBuffer::Equals(const StringBuffer& other) const {
  if (this == &other) return true;
  if (data_ && other.data_) return std::strcmp(data_, other.data_) == 0;
  return !data_ && !other.data_;
}

bool StringBuffer::EqualsCString(const char* text) const {
  if (data_ && text) return std::strcmp(data_, text) == 0;
  return !data_ && !text;
}

bool StringBuffer::Reserve(int32_t n) {
  if (!context_) return false;
  if (capacity_ >= n && data_) return true;
  // Tries to widen the capacity within the current block before paying for a new one and a copy.
  if (data_ && PlyxMem::FitsInBlock(data_, static_cast<size_t>(n))) {
    capacity_ = n;
    return true;
  }
  // With mask 31, a request for 38 bytes becomes (38 + 31) & ~31 = 64.
  const int32_t size = (n + growMask_) & ~growMask_;
  char* block = static_cast<char*>(PlyxMem::Alloc(static_cast<size_t>(size), 8, context_));
  if (!block) return false;
  if (data_) {
    // The old block is released after the copy, and a failed allocation has already returned, so
    // the text survives it. The extra byte is the terminator.
    std::memcpy(block, data_, static_cast<size_t>(length_) + 1);
    PlyxMem::FreeEntry(data_);
  } else {
    length_ = 0;
    block[0] = 0;
  }
  data_ = block;
  capacity_ = size;
  return true;
}

void StringBuffer::AppendBytes(const char* text, int32_t k) {
  if (!context_ || k < 0) return;
  const int32_t needed = length_ + k + 1;
  // Asks for slack beyond the need so that small appends rarely reallocate. Five bytes into an
  // empty buffer need 6, request 38 and, with mask 31, get 64. A capacity of 0 always lands here,
  // so data_ is set before the copy.
  if (needed >= capacity_ && !Reserve(needed + (capacity_ < 1024 ? 32 : 256))) return;
  std::memcpy(data_ + length_, text, static_cast<size_t>(k));
  length_ += k;
  data_[length_] = 0;
}

void StringBuffer::Append(const char* text) {
  if (!text) return;
  AppendBytes(text, static_cast<int32_t>(PlyxStr::Length(text)));
}

void StringBuffer::AppendChar(char c) {
  if (!context_) return;
  // One byte is kept for the terminator: a capacity of 32 holds 31 characters, and the next one
  // reserves 64.
  if (length_ >= capacity_ - 1 && !Reserve(capacity_ + 32)) return;
  data_[length_++] = c;
  data_[length_] = 0;
}

void StringBuffer::AppendHexByte(uint32_t value) {
  // The result can be ignored, since AppendChar checks for room itself.
  if (capacity_ < length_ + 2) Reserve(length_ + 2);
  AppendChar(PlyxStr::HexDigitChar(value >> 4));
  AppendChar(PlyxStr::HexDigitChar(value));
}

// Reads exactly three bytes without looking for a terminator, so text must have that many.
void StringBuffer::AppendThreeChars(const char* text) {
  if (!text) return;
  if (capacity_ < length_ + 4) Reserve(length_ + 4);
  for (int i = 0; i < 3; ++i) AppendChar(text[i]);
}

void StringBuffer::AppendInt(int32_t value, int32_t radix) {
  if (radix < 2 || radix > 36) return;
  // Negating as unsigned also covers the smallest int32_t, whose magnitude 2147483648 does not fit
  // a signed value.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (value < 0) AppendChar('-');
  // Digits come out lowest first and are appended backwards: -255 in radix 16 gives "-ff". Radix 2
  // needs at most 32 places, and the do loop yields "0" for zero.
  char digits[33];
  int n = 0;
  do {
    const uint32_t d = magnitude % static_cast<uint32_t>(radix);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude);
  while (n > 0) AppendChar(digits[--n]);
}

StringBuffer StringBuffer::Substring(int32_t start, int32_t end) const {
  StringBuffer out(context_, kDefaultGrowth);
  if (end == -1) end = length_ - 1;
  // Bounds outside the text give an empty buffer instead of being clamped. On "abcdef", 2 to 4
  // copies 4 - 2 + 1 = 3 characters, "cde".
  if (!data_ || start < 0 || start >= length_ || end >= length_ || end < start) return out;
  out.AssignN(data_ + start, end - start + 1);
  return out;
}

// Can only shorten; the block and its capacity stay for later appends.
void StringBuffer::Truncate(int32_t n) {
  if (data_ && n >= 0 && n < length_) {
    data_[n] = 0;
    length_ = n;
  }
}

char* StringBuffer::CopyOut() const { return PlyxStr::Duplicate(context_, data_ ? data_ : ""); }

double StringBuffer::CharCodeAt(int32_t index) const { return PlyxStr::CharCodeAt(data_, length_, index); }

}  // namespace plyx
