/*
 * Provides counted-string comparison, a CRC-32, a growable array of byte strings and a buffered
 * reader. The array keeps raw slots from PlyxMem, of which the first count_ hold constructed
 * strings; Push and Insert get room from MakeRoom, construct the new element and then raise
 * count_. The reader serves bytes from the window given by cursor_ and available_ and calls Refill
 * as soon as that window is used up, so a window still empty after Refill ends a read.
 */
#include "plyx/host/runtime/plyxstream.h"

#include <cstring>
#include <new>
#include <utility>

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// The lengths alone end the loop, so zero bytes inside a text are compared like others. A proper
// prefix sorts first: "ab" against "abc" gives -1. Bytes count as signed.
int32_t CompareCountedStrings(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB) {
  if (lengthA == 0) return lengthB == 0 ? 0 : -1;
  for (uint32_t i = 0;; ++i) {
    if (i == lengthA) return i == lengthB ? 0 : -1;
    if (i == lengthB) return 1;
    const int32_t x = static_cast<int8_t>(a[i]);
    const int32_t y = static_cast<int8_t>(b[i]);
    if (x != y) return x - y;
  }
}

namespace {

// Each entry is the CRC of one byte value, worked out low bit first with the reflected polynomial.
// For 128, seven shifts leave 1 and the eighth step gives 0xEDB88320.
struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32Table kCrc32Table;

// The result tells Read how far to move the destination, not how much input was used.
size_t CopyBytes(void* destination, const uint8_t* source, size_t n) {
  std::memcpy(destination, source, n);
  return n;
}

size_t SkipBytes(void*, const uint8_t*, size_t) { return 0; }

}  // namespace

// Starts from all ones and inverts at the end, so empty input yields 0.
uint32_t PlyxCrc32(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = kCrc32Table.entries[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool PlyxLoadKey::Equals(const PlyxByteString& a, const PlyxByteString& b) {
  if (a.Empty() || b.Empty()) return a.Empty() == b.Empty();
  return CompareCountedStrings(a.CStr(), a.Length(), b.CStr(), b.Length()) == 0;
}

// --- string array ---------------------------------------------------------------

PlyxStringArray::~PlyxStringArray() {
  Clear();
  PlyxMem::Free(elements_);
}

PlyxByteString* PlyxStringArray::NewBlock(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  return static_cast<PlyxByteString*>(PlyxMem::Alloc(size_t{capacity} * sizeof(PlyxByteString), 8, context_));
}

// Only the first live slots hold strings; running destructors on the raw ones behind them would be
// invalid.
void PlyxStringArray::FreeBlock(PlyxByteString* block, uint32_t live) {
  for (uint32_t i = 0; i < live; ++i) block[i].~PlyxByteString();
  PlyxMem::Free(block);
}

void PlyxStringArray::Clear() {
  for (uint32_t i = 0; i < count_; ++i) elements_[i].~PlyxByteString();
  count_ = 0;
}

bool PlyxStringArray::Assign(const PlyxStringArray& other) {
  if (this == &other) return true;
  if (capacity_ < other.count_) {
    // The new block is obtained and filled before the old one is released, so a failed allocation
    // leaves this array intact.
    PlyxByteString* block = NewBlock(other.capacity_);
    if (!block) return false;
    for (uint32_t i = 0; i < other.count_; ++i) new (&block[i]) PlyxByteString(other.elements_[i]);
    FreeBlock(elements_, count_);
    elements_ = block;
    capacity_ = other.capacity_;
  } else {
    Clear();
    for (uint32_t i = 0; i < other.count_; ++i) new (&elements_[i]) PlyxByteString(other.elements_[i]);
  }
  count_ = other.count_;
  return true;
}

// Opens a gap of needed - count_ raw slots after the first keepFront elements. It leaves count_
// alone, so the caller must fill the gap and raise the count at once.
bool PlyxStringArray::MakeRoom(uint32_t needed, uint32_t keepFront, bool exact) {
  if (keepFront > count_) keepFront = count_;
  const uint32_t back = count_ - keepFront;
  if (needed < count_) needed = count_;
  if (capacity_ < needed) {
    // Grows by half, but at least to needed: capacity 8 becomes 12, while 1 would stay 1 and is
    // lifted to 2.
    uint32_t capacity = exact ? needed : capacity_ + capacity_ / 2;
    if (capacity < needed) capacity = needed;
    // A failed growth leaves the array as it was.
    PlyxByteString* block = NewBlock(capacity);
    if (!block) return false;
    for (uint32_t i = 0; i < keepFront; ++i) new (&block[i]) PlyxByteString(std::move(elements_[i]));
    for (uint32_t i = 0; i < back; ++i)
      new (&block[needed - back + i]) PlyxByteString(std::move(elements_[keepFront + i]));
    // Moved-from strings are still objects, so their destructors have to run before the block
    // goes.
    FreeBlock(elements_, count_);
    elements_ = block;
    capacity_ = capacity;
    return true;
  }
  // Move the back part to the end of the needed count, last first.
  const uint32_t shift = needed - count_;
  if (shift == 0) return true;
  // Every destination is either past the old count or a slot already
  // moved out, so each one is constructed afresh.
  for (uint32_t i = back; i-- > 0;) {
    PlyxByteString* from = &elements_[keepFront + i];
    new (&elements_[keepFront + i + shift]) PlyxByteString(std::move(*from));
    from->~PlyxByteString();
  }
  return true;
}

// The context travels with the block it supplied, so later allocations and the elements stay
// matched.
void PlyxStringArray::Swap(PlyxStringArray& other) {
  std::swap(context_, other.context_);
  std::swap(capacity_, other.capacity_);
  std::swap(count_, other.count_);
  std::swap(elements_, other.elements_);
}

bool PlyxStringArray::Push(const PlyxByteString& element) {
  const bool inside = elements_ && &element >= elements_ && &element < elements_ + count_;
  if (inside && count_ == capacity_) {
    // Grow a copy so that the element stays valid while it is read.
    PlyxStringArray copy(context_);
    // The element lies outside the copy's block, so this inner Push takes the plain path and does
    // not recurse again. After the swap, the copy's destructor frees the old block.
    if (!copy.Assign(*this) || !copy.Push(element)) return false;
    Swap(copy);
    return true;
  }
  if (count_ == capacity_ && !MakeRoom(count_ + 1, count_, false)) return false;
  new (&elements_[count_]) PlyxByteString(element);
  ++count_;
  return true;
}

bool PlyxStringArray::Insert(uint32_t index, const PlyxByteString& element) {
  // An index equal to count_ is allowed and appends.
  if (index > count_) return false;
  const PlyxByteString copy(element);  // the element may move with the array
  if (!MakeRoom(count_ + 1, index, false)) return false;
  new (&elements_[index]) PlyxByteString(copy);
  ++count_;
  return true;
}

// --- stream reader -----------------------------------------------------------------

size_t PlyxStreamReader::ReadSmall(void* destination, size_t n) { return ReadN(destination, n); }

size_t PlyxStreamReader::ReadN(void* destination, size_t n) {
  if (available_ >= n && n > 0) {
    std::memcpy(destination, cursor_, n);
    cursor_ += n;
    available_ -= n;
    // Refilling right away keeps the window non-empty between calls while there is data.
    if (available_ == 0) Refill();
    return n;
  }
  return Read(destination, n, &CopyBytes);
}

size_t PlyxStreamReader::Skip(size_t n) {
  if (available_ >= n && n > 0) {
    cursor_ += n;
    available_ -= n;
    if (available_ == 0) Refill();
    return n;
  }
  return Read(nullptr, n, &SkipBytes);
}

// Carries requests across windows: with n = 10 and 4 bytes available, it takes 4, refills and
// takes up to 6 more. The result is below n only when Refill provides nothing further.
size_t PlyxStreamReader::Read(void* destination, size_t n, CopyFn copy) {
  if (n == 0) return 0;
  if (available_ == 0) Refill();
  uint8_t* out = static_cast<uint8_t*>(destination);
  size_t delivered = 0;
  while (delivered < n && available_ > 0) {
    const size_t take = n - delivered < available_ ? n - delivered : available_;
    const size_t advance = copy(out, cursor_, take);
    // Skip passes a null destination, which must stay null, while the cursor still moves by the
    // full take.
    if (out) out += advance;
    cursor_ += take;
    available_ -= take;
    delivered += take;
    if (available_ == 0) Refill();
  }
  return delivered;
}

}  // namespace plyx
