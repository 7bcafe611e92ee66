/*
 * Holds what reading and writing serializers share: the direction, the allocator, raw buffers and
 * a map from 32-bit object keys to values. The map's records come from that allocator and are
 * freed by the destructor.
 */
#include "tollix/serialization/serializer.h"

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

Serializer::Serializer(uint32_t direction, MemInterface* allocator)
    : m_Direction(direction), m_Allocator(allocator ? allocator : GetDefaultAllocator()) {}

Serializer::~Serializer() {
  while (ObjectRecord* record = m_Objects.GetRoot()) {
    m_Objects.Remove(*record);
    MemDelete(record, m_Allocator);
  }
}

void* Serializer::AllocBuffer(size_t bytes) const { return MemAlloc(MEM_RAW_ALLOC, bytes, 4, m_Allocator); }

void Serializer::FreeBuffer(void* block) const {
  if (block) MemFree(MEM_RAW_FREE, block, m_Allocator);
}

void Serializer::SetObject(uint32_t key, uint32_t value) {
  if (ObjectRecord* record = m_Objects.Find(key).node) {
    record->value = value;
    return;
  }
  ObjectRecord* record = MemNew<ObjectRecord>(m_Allocator, key);
  if (!TOLLIX_ASSERT(record)) return;
  record->value = value;
  m_Objects.Insert(*record);
}

uint32_t Serializer::GetObject(uint32_t key) {
  const ObjectRecord* record = m_Objects.Find(key).node;
  // An unknown key reads as 0, just like a key stored with 0; HasObject tells them apart.
  return record ? record->value : 0;
}

bool Serializer::HasObject(uint32_t key) { return !m_Objects.Find(key).Empty(); }

// Returns whether the key was already known. A new key gets value 0 when writing and itself when
// reading.
bool Serializer::RegisterObject(uint32_t key) {
  if (HasObject(key)) return true;
  SetObject(key, m_Direction == DIRECTION_WRITE ? 0 : key);
  return false;
}

}  // namespace Tollix
