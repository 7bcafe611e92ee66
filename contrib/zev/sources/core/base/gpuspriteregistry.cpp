/*
 * Keeps a growable array of records, found by linear search on the material pointer, which is
 * compared and never dereferenced here. A record owns its emitters and writes null through its
 * link when destroyed, so the material's note must still be valid memory at that moment.
 */
#include "core/base/gpuspriteregistry.h"

#include <cstdlib>
#include <new>

namespace zev {

GpuSpriteRecord* GpuSpriteRegistry::Add(Material* material, GpuSpriteRegistry** link) {
  if (!material || !link || (*link && *link != this)) return nullptr;
  if (GpuSpriteRecord* existing = Find(material)) return existing;
  if (m_Count == m_Capacity) {
    const uint32_t capacity = m_Capacity ? m_Capacity * 2 : 8;
    // The result goes to a local first: when realloc fails, the old array is still valid and still
    // held.
    void* grown = std::realloc(m_Records, sizeof(GpuSpriteRecord*) * capacity);
    if (!grown) return nullptr;
    m_Records = static_cast<GpuSpriteRecord**>(grown);
    m_Capacity = capacity;
  }
  GpuSpriteRecord* record = new (std::nothrow) GpuSpriteRecord;
  if (!record) return nullptr;
  record->material = material;
  record->link = link;
  *link = this;
  m_Records[m_Count++] = record;
  return record;
}

// Takes the emitter over in every case, even for a null record, so the caller must not use it
// after false.
bool GpuSpriteRegistry::AddEmitter(GpuSpriteRecord* record, GpuSpriteEmitter* emitter) {
  if (!record || !emitter) {
    delete emitter;
    return false;
  }
  void* grown = std::realloc(record->emitters, sizeof(GpuSpriteEmitter*) * (record->emitterCount + 1));
  if (!grown) {
    delete emitter;
    return false;
  }
  record->emitters = static_cast<GpuSpriteEmitter**>(grown);
  record->emitters[record->emitterCount++] = emitter;
  return true;
}

GpuSpriteRecord* GpuSpriteRegistry::Find(const Material* material) const {
  for (uint32_t i = 0; i < m_Count; ++i)
    if (m_Records[i]->material == material) return m_Records[i];
  return nullptr;
}

void GpuSpriteRegistry::RemoveMaterial(const Material* material) {
  for (uint32_t i = 0; i < m_Count; ++i) {
    if (m_Records[i]->material != material) continue;
    Destroy(m_Records[i]);
    // Order is not kept, so an index passed to At may name another record afterwards.
    m_Records[i] = m_Records[--m_Count];
    return;
  }
}

void GpuSpriteRegistry::Clear() {
  for (uint32_t i = 0; i < m_Count; ++i) Destroy(m_Records[i]);
  std::free(m_Records);
  m_Records = nullptr;
  // Zeroed so that Add can start again with a fresh array.
  m_Count = m_Capacity = 0;
}

void GpuSpriteRegistry::Destroy(GpuSpriteRecord* record) {
  if (record->link) *record->link = nullptr;
  for (uint32_t i = 0; i < record->emitterCount; ++i) delete record->emitters[i];
  std::free(record->emitters);
  delete record;
}

}  // namespace zev
