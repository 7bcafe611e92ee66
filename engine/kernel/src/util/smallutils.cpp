/*
 * Unrelated small helpers: a table-driven checksum, a scope that reports its begin and end to the
 * loader's progress hook, a doubly linked list of untyped values, and default values for a few
 * math records.
 */
#include "kernel/util/smallutils.h"

#include <new>

#include "kernel/math/tables.h"

uint32_t StringCrc32(const char* text, int32_t length) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t crc = 0xFFFFFFFFu;
  // A negative length means that the text ends at its terminator; otherwise exactly that many
  // bytes are read, zeros included. Empty input gives 0.
  if (length < 0) {
    for (; *p; ++p) crc = mth::g_CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  } else {
    for (int32_t i = 0; i < length; ++i) crc = mth::g_CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

PreloaderCallbackScope::PreloaderCallbackScope(int32_t enterValue)
    : m_pCallback(loa::g_pInterface ? loa::g_pInterface->GetProgressHook() : nullptr), m_EnterValue(enterValue) {
  if (m_pCallback) m_pCallback(m_EnterValue);
}

PreloaderCallbackScope::~PreloaderCallbackScope() {
  // Reports the opposite of the entry value: 1 is followed by 0, and 0 by 1. The hook was stored
  // on entry, so both calls reach the same one.
  if (m_pCallback) m_pCallback(m_EnterValue ? 0 : 1);
}

// An empty list is a sentinel linked to itself, so inserting and removing need no null checks. The
// list frees its nodes, not the values.
LinkedList::LinkedList() : m_Sentinel{&m_Sentinel, &m_Sentinel, nullptr}, mu32_Count(0) {}

LinkedList::~LinkedList() {
  Node* node = m_Sentinel.mp_Next;
  while (node != &m_Sentinel) {
    Node* next = node->mp_Next;
    delete node;
    node = next;
  }
}

LinkedList::Node* LinkedList::PushBack(void* value) {
  Node* node = new (std::nothrow) Node{&m_Sentinel, m_Sentinel.mp_Prev, value};
  if (!node) return nullptr;
  // The old tail must be linked before mp_Prev moves on. In an empty list the tail is the
  // sentinel, so this also sets the first node.
  m_Sentinel.mp_Prev->mp_Next = node;
  m_Sentinel.mp_Prev = node;
  ++mu32_Count;
  return node;
}

void LinkedList::RemoveValue(LinkedList* list, void* value) {
  for (Node* node = list->m_Sentinel.mp_Next; node != &list->m_Sentinel; node = node->mp_Next) {
    // Only the first match is removed; later duplicates stay.
    if (node->mp_Value != value) continue;
    node->mp_Prev->mp_Next = node->mp_Next;
    node->mp_Next->mp_Prev = node->mp_Prev;
    delete node;
    --list->mu32_Count;
    return;
  }
}

namespace mth {

// The box reaches one unit to either side of the centre, so its edges are 2 long.
void UnitBounds(BoxBounds& bounds) {
  bounds.t_Center = Vector3(0.0f, 0.0f, 0.0f);
  bounds.t_Min = Vector3(-1.0f, -1.0f, -1.0f);
  bounds.t_Max = Vector3(1.0f, 1.0f, 1.0f);
}

void ResetUnitW(Vector4& record) { record = Vector4(0.0f, 0.0f, 0.0f, 1.0f); }

void ResetUnitWTwo(float record[5]) {
  record[0] = record[1] = record[2] = 0.0f;
  record[3] = 1.0f;
  record[4] = 2.0f;
}

}  // namespace mth
