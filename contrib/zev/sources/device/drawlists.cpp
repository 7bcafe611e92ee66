// The node pools of the draw records' registration lists.
#include "device/drawlists.h"

#include <cstring>
#include <new>

namespace zev {

// Manages singly linked lists whose nodes are 16-bit indices into two parallel arrays, one for
// items and one for next links. Unused nodes form a list of their own through the same links, so
// Add takes from its head and Remove and Clear give back to it.
DrawListPool::~DrawListPool() { Destroy(); }

void DrawListPool::Destroy() {
  ::operator delete(mp_Items);
  ::operator delete(mp_Next);
  mp_Items = nullptr;
  mp_Next = nullptr;
  mu16_FreeHead = kEmpty;
  mu32_Capacity = mu32_Free = 0;
}

// Adds 0x4000 nodes at a time; the fourth step would reach 0x10000 and is cut to 0xFFFE, so no
// index equals kEmpty. Both arrays are allocated before the old ones are touched, so a failure
// changes nothing.
bool DrawListPool::Grow() {
  if (mu32_Capacity >= kMaxNodes) return false;
  uint32_t capacity = mu32_Capacity + kGrowStep;
  if (capacity > kMaxNodes) capacity = kMaxNodes;
  void** items = static_cast<void**>(::operator new(sizeof(void*) * capacity, std::nothrow));
  uint16_t* next = static_cast<uint16_t*>(::operator new(sizeof(uint16_t) * capacity, std::nothrow));
  if (!items || !next) {
    ::operator delete(items);
    ::operator delete(next);
    return false;
  }
  if (mu32_Capacity) {
    std::memcpy(items, mp_Items, sizeof(void*) * mu32_Capacity);
    std::memcpy(next, mp_Next, sizeof(uint16_t) * mu32_Capacity);
  }
  // The new nodes chained in index order ahead of the old free list.
  for (uint32_t i = mu32_Capacity; i < capacity; ++i) {
    items[i] = nullptr;
    next[i] = static_cast<uint16_t>(i + 1 < capacity ? i + 1 : mu16_FreeHead);
  }
  ::operator delete(mp_Items);
  ::operator delete(mp_Next);
  mp_Items = items;
  mp_Next = next;
  mu16_FreeHead = static_cast<uint16_t>(mu32_Capacity);
  mu32_Free += capacity - mu32_Capacity;
  mu32_Capacity = capacity;
  return true;
}

bool DrawListPool::Contains(uint16_t head, const void* item) const {
  for (uint16_t node = head; node != kEmpty; node = mp_Next[node]) {
    if (mp_Items[node] == item) return true;
  }
  return false;
}

uint32_t DrawListPool::Length(uint16_t head) const {
  uint32_t length = 0;
  for (uint16_t node = head; node != kEmpty; node = mp_Next[node]) ++length;
  return length;
}

bool DrawListPool::Add(uint16_t* head, void* item) {
  if (Contains(*head, item)) return true;
  // Grow replaces the arrays but keeps indices, so existing heads stay valid.
  if (mu16_FreeHead == kEmpty && !Grow()) return false;
  const uint16_t node = mu16_FreeHead;
  mu16_FreeHead = mp_Next[node];
  --mu32_Free;
  mp_Items[node] = item;
  mp_Next[node] = *head;
  *head = node;
  return true;
}

bool DrawListPool::Remove(uint16_t* head, const void* item) {
  // link points at whichever slot refers to the node, the caller's head or a previous next entry,
  // so removing the first node needs no special case.
  for (uint16_t* link = head; *link != kEmpty; link = &mp_Next[*link]) {
    const uint16_t node = *link;
    if (mp_Items[node] != item) continue;
    *link = mp_Next[node];
    mp_Items[node] = nullptr;
    mp_Next[node] = mu16_FreeHead;
    mu16_FreeHead = node;
    ++mu32_Free;
    return true;
  }
  return false;
}

void DrawListPool::Clear(uint16_t* head) {
  while (*head != kEmpty) {
    const uint16_t node = *head;
    *head = mp_Next[node];
    mp_Items[node] = nullptr;
    mp_Next[node] = mu16_FreeHead;
    mu16_FreeHead = node;
    ++mu32_Free;
  }
}

}  // namespace zev
