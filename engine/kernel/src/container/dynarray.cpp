/*
 * Keeps fixed-size elements in one untyped block that grows by a constant step, and builds a
 * key-ordered table on top of it. Elements move as raw bytes, so no constructor or destructor runs
 * and pointers into the block can go stale when it grows. The sorted variant puts a 4- or 8-byte
 * key before each payload and finds it by binary search, which works only while the keys are in
 * order. Deferred mode appends unsorted; switching it off sorts the block and makes searching
 * valid again.
 */
#include "kernel/container/dynarray.h"

#include <cstdlib>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"

// Starts from empty fields without freeing a block held before, so an array in use needs Free
// first. Without preallocation no memory is taken until the first Add.
int DynArray::Init(uint32_t elementSize, uint32_t granularity, bool preallocate) {
  m_ElementSize = elementSize;
  m_Granularity = granularity;
  m_Count = 0;
  m_Capacity = 0;
  m_pItems = nullptr;
  if (preallocate) {
    if (granularity == 0) {
      m_Granularity = 10;
      return 1;
    }
    m_pItems = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(static_cast<size_t>(granularity) * elementSize));
    if (!m_pItems) return 0;
    m_Capacity = granularity;
  }
  return 1;
}

bool DynArray::Grow() {
  // A failed growth keeps the old storage: the caller only sees -1.
  const uint32_t capacity = m_Capacity + m_Granularity;
  // A zero step can never make room, so growth fails here. With a step of 10 the capacity goes 0,
  // 10, 20.
  if (capacity == m_Capacity) return false;
  void* items = mem::GetAllocator()->Realloc(m_pItems, static_cast<size_t>(capacity) * m_ElementSize);
  if (!items) return false;
  m_pItems = static_cast<uint8_t*>(items);
  m_Capacity = capacity;
  return true;
}

// Returns the new index, or -1 without room. A null source leaves the slot's bytes unset. The
// source must not lie in this array, because Grow may move the block before the copy.
int32_t DynArray::Add(const void* source) {
  if (m_Count == m_Capacity && !Grow()) return -1;
  if (source) std::memcpy(GetAt(m_Count), source, m_ElementSize);
  return static_cast<int32_t>(m_Count++);
}

int32_t DynArray::InsertAt(uint32_t index, const void* source) {
  if (m_Count == 0 || index == m_Count) return Add(source);
  if (m_Count == m_Capacity && !Grow()) return -1;
  ++m_Count;
  // The count is already raised, so inserting at 1 into 3 elements moves 4 - 1 - 1 = 2 of them.
  // The ranges overlap, hence memmove.
  std::memmove(GetAt(index + 1), GetAt(index), static_cast<size_t>(m_Count - 1 - index) * m_ElementSize);
  if (source) std::memcpy(GetAt(index), source, m_ElementSize);
  return static_cast<int32_t>(index);
}

void DynArray::RemoveAt(uint32_t index) {
  std::memmove(GetAt(index), GetAt(index + 1), static_cast<size_t>(m_Count - 1 - index) * m_ElementSize);
  --m_Count;
}

void DynArray::RemoveAtSwap(uint32_t index) {
  // Filling the hole with the last element costs one copy but breaks the order, so this does not
  // suit a sorted array.
  if (index != m_Count - 1) std::memcpy(GetAt(index), GetAt(m_Count - 1), m_ElementSize);
  --m_Count;
}

uint32_t DynArray::PopBack() {
  if (m_Count != 0) --m_Count;
  return m_Count;
}

void DynArray::SetAt(uint32_t index, const void* source) { std::memcpy(GetAt(index), source, m_ElementSize); }

int32_t DynArray::Find(const void* element) const {
  // Elements match byte for byte, padding included. A size of 10 gives 2 words and a tail of 2:
  // first 8 bytes are compared, then 2.
  const uint32_t words = m_ElementSize / 4;
  const uint32_t tail = m_ElementSize % 4;
  const auto* wanted = static_cast<const uint8_t*>(element);
  for (uint32_t i = 0; i < m_Count; ++i) {
    const uint8_t* item = static_cast<const uint8_t*>(GetAt(i));
    bool equal = std::memcmp(item, wanted, static_cast<size_t>(words) * 4) == 0;
    if (equal && tail) equal = std::memcmp(item + words * 4, wanted + words * 4, tail) == 0;
    if (equal) return static_cast<int32_t>(i);
  }
  return -1;
}

void DynArray::Free() {
  if (m_pItems) mem::GetAllocator()->Free(m_pItems);
  m_pItems = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}

bool DynArray::Assign(const DynArray& other) {
  if (&other == this) return true;
  Free();
  m_ElementSize = other.m_ElementSize;
  m_Granularity = other.m_Granularity;
  // The whole capacity is copied, not just the elements in use. Pointers inside elements end up
  // shared, and a failed allocation leaves this array empty.
  const size_t bytes = static_cast<size_t>(other.m_Capacity) * other.m_ElementSize;
  if (bytes) {
    m_pItems = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(bytes));
    if (!m_pItems) return false;
    std::memcpy(m_pItems, other.m_pItems, bytes);
  }
  m_Count = other.m_Count;
  m_Capacity = other.m_Capacity;
  return true;
}

// --- SortedDynArray ---------------------------------------------------------

float SortedDynArray::KeyToFloat(uint32_t key) {
  float value;
  std::memcpy(&value, &key, sizeof value);
  return value;
}

uint32_t SortedDynArray::FloatToKey(float value) {
  uint32_t key;
  std::memcpy(&key, &value, sizeof key);
  return key;
}

uint32_t SortedDynArray::GetKeyAt(uint32_t index) const {
  uint32_t key;  // elements of odd sizes leave keys unaligned
  std::memcpy(&key, GetAt(index), sizeof key);
  return key;
}

uint64_t SortedDynArray::GetKey64At(uint32_t index) const {
  if (m_KeyMode != KEYS_UNSIGNED64) return GetKeyAt(index);
  uint64_t key;
  std::memcpy(&key, GetAt(index), sizeof key);
  return key;
}

int SortedDynArray::Init64(uint32_t payloadSize, uint32_t granularity, bool preallocate) {
  m_KeyMode = KEYS_UNSIGNED64;
  m_PayloadOffset = 8;
  return DynArray::Init(payloadSize + m_PayloadOffset, granularity, preallocate);
}

int SortedDynArray::Init(uint32_t payloadSize, uint32_t granularity, bool preallocate) {
  // Payloads whose size is a multiple of 8 start at offset 8, which keeps them 8-aligned in an
  // aligned block: 16 bytes make a 24-byte element, while 12 bytes make a 16-byte one with the
  // payload at 4.
  m_PayloadOffset = (payloadSize != 0 && payloadSize % 8 == 0) ? 8 : 4;
  return DynArray::Init(payloadSize + m_PayloadOffset, granularity, preallocate);
}

int SortedDynArray::Compare(uint64_t a, uint64_t b) const {
  if (m_KeyMode == KEYS_UNSIGNED64) return a < b ? -1 : (a > b ? 1 : 0);
  // Only the low 32 bits count from here on. Float keys cannot be compared as bits: -1.0f
  // (0xBF800000) would sort above 1.0f (0x3F800000).
  a = static_cast<uint32_t>(a);
  b = static_cast<uint32_t>(b);
  if (m_KeyMode == KEYS_UNSIGNED) return a < b ? -1 : (a > b ? 1 : 0);
  const float fa = KeyToFloat(static_cast<uint32_t>(a));
  const float fb = KeyToFloat(static_cast<uint32_t>(b));
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

bool SortedDynArray::Search(uint64_t key, uint32_t* position) const {
  uint32_t low = 0;
  uint32_t size = m_Count;
  if (size == 0) {
    *position = 0;
    return false;
  }
  while (size >= 2) {
    const uint32_t half = size / 2;
    // An odd window has equal halves, 5 elements leaving 2 on each side; an even one splits at the
    // lower middle, 4 leaving 1 before and 2 after.
    const uint32_t middle = (size & 1) ? low + half : low + half - 1;
    const int c = Compare(key, GetKey64At(middle));
    if (c == 0) {
      *position = middle;
      return true;
    }
    if (c < 0) {
      size = (size & 1) ? half : half - 1;
    } else {
      low = middle + 1;
      size = half;
    }
    // Only a window of 2 with a smaller key empties: half is 1, nothing lies before middle, and
    // the key belongs at middle.
    if (size == 0) {
      *position = c < 0 ? middle : low;
      return false;
    }
  }
  const int c = Compare(key, GetKey64At(low));
  *position = c > 0 ? low + 1 : low;
  return c == 0;
}

void SortedDynArray::WriteElement(uint32_t index, uint64_t key, const void* payload) {
  auto* element = static_cast<uint8_t*>(GetAt(index));
  if (m_KeyMode == KEYS_UNSIGNED64) {
    std::memcpy(element, &key, sizeof key);
  } else {
    const uint32_t narrow = static_cast<uint32_t>(key);
    std::memcpy(element, &narrow, sizeof narrow);
  }
  if (payload) std::memcpy(element + m_PayloadOffset, payload, m_ElementSize - m_PayloadOffset);
}

// A key already present has its payload overwritten in place, or kept if payload is null. Deferred
// mode appends without searching, so duplicates can pile up there.
void* SortedDynArray::Insert(uint64_t key, const void* payload) {
  if (m_DeferredSort) {
    const int32_t index = Add(nullptr);
    if (index < 0) return nullptr;
    WriteElement(static_cast<uint32_t>(index), key, payload);
    return GetPayloadAt(static_cast<uint32_t>(index));
  }
  uint32_t position;
  if (Search(key, &position)) {
    WriteElement(position, key, payload);
    return GetPayloadAt(position);
  }
  // The empty element makes room and raises the count before the tail shifts. With keys 10, 20, 30
  // and a new 25, position is 2, one element moves to index 3 and 25 fills the gap.
  if (Add(nullptr) < 0) return nullptr;
  // Indices stay valid when the storage moved.
  std::memmove(GetAt(position + 1), GetAt(position), static_cast<size_t>(m_Count - 1 - position) * m_ElementSize);
  WriteElement(position, key, payload);
  return GetPayloadAt(position);
}

void* SortedDynArray::Find(uint64_t key, int32_t* index) const {
  uint32_t position;
  if (Search(key, &position)) {
    if (index) *index = static_cast<int32_t>(position);
    return GetPayloadAt(position);
  }
  if (index) *index = -1;
  return nullptr;
}

int SortedDynArray::Remove(uint64_t key) {
  uint32_t position;
  if (!Search(key, &position)) return 0;
  RemoveAt(position);
  return 1;
}

namespace {

int CompareUnsignedKeys(const void* a, const void* b) {
  uint32_t ka, kb;
  std::memcpy(&ka, a, 4);
  std::memcpy(&kb, b, 4);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int CompareUnsigned64Keys(const void* a, const void* b) {
  uint64_t ka, kb;
  std::memcpy(&ka, a, 8);
  std::memcpy(&kb, b, 8);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

int CompareFloatKeys(const void* a, const void* b) {
  float fa, fb;
  std::memcpy(&fa, a, 4);
  std::memcpy(&fb, b, 4);
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

}  // namespace

void SortedDynArray::SetDeferredSort(bool on) {
  // Sorts once, on the change from on to off. qsort does not keep the order of equal keys, so
  // which duplicate a search meets is not fixed.
  if (m_DeferredSort && !on && m_Count > 1)
    std::qsort(m_pItems, m_Count, m_ElementSize,
               m_KeyMode == KEYS_UNSIGNED     ? CompareUnsignedKeys
               : m_KeyMode == KEYS_UNSIGNED64 ? CompareUnsigned64Keys
                                              : CompareFloatKeys);
  m_DeferredSort = on ? 1 : 0;
}
