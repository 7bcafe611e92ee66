/*
 * Gives sound objects numeric handles and turns handles back into pointers. AllocHandle looks for
 * a free slot from the one the object's address bits select and packs the slot's generation above
 * its index. FindByHandle gives the object back only while both parts still match. FreeHandle
 * empties the slot but keeps its generation, so an older handle misses once the slot is reused.
 */
#include "slib/handles.h"

#include <cstdint>

#include "slib/soundobject.h"

namespace slib {

namespace {

constexpr uint32_t kIndexMask = kHandleTableSize - 1;
constexpr uint32_t kGenerationLimit = 0xFFFFF;
constexpr uint32_t kHasHandle = 2;

struct HandleEntry {
  uint32_t generation;
  SoundObject* object;
};

// Entry 0 is never handed out: its object word holds a marker that is
// neither null nor an object.
SoundObject* ReservedMarker() { return reinterpret_cast<SoundObject*>(UINTPTR_MAX); }

HandleEntry g_Handles[kHandleTableSize] = {{0, ReservedMarker()}};

}  // namespace

uint32_t AllocHandle(SoundObject* object) {
  if (!object) return 0;
  uint32_t index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)) & kIndexMask;
  for (uint32_t probe = 0; probe < kHandleTableSize; ++probe, index = (index + 1) & kIndexMask) {
    HandleEntry& e = g_Handles[index];
    if (e.object) continue;
    // The modulo keeps the generation below 0xFFFFF, so no handle becomes 0xFFFFFFFF, the value
    // FindByHandle refuses. Generation 1 in slot 5 gives 0x1005.
    e.generation = (e.generation + 1) % kGenerationLimit;
    e.object = object;
    object->m_Handle = e.generation << 12 | index;
    object->m_HandleState = kHasHandle;
    return object->m_Handle;
  }
  return 0;
}

void FreeHandle(SoundObject* object) {
  if (!object) return;
  HandleEntry& e = g_Handles[object->m_Handle & kIndexMask];
  // Handle 0 leads to slot 0, whose marker matches no object, so freeing twice does nothing.
  if (e.object != object) return;
  e.object = nullptr;
  object->m_Handle = 0;
  object->m_HandleState = 0;
}

SoundObject* FindByHandle(uint32_t handle) {
  if ((handle & kIndexMask) == 0 || handle == 0xFFFFFFFFu) return nullptr;
  const HandleEntry& e = g_Handles[handle & kIndexMask];
  return e.generation << 12 == (handle & ~0xFFFu) ? e.object : nullptr;
}

void ClearHandles() {
  g_Handles[0].object = ReservedMarker();
  for (uint32_t i = 1; i < kHandleTableSize; ++i) g_Handles[i] = HandleEntry{0, nullptr};
}

}  // namespace slib
