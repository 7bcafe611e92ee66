#pragma once
// Instance handles that scripts hold for sound objects: a 512-entry table
// of {generation, object}. A handle is the entry's generation shifted left
// by 12 bits ORed with the entry's index (1 to 511); a handle whose entry
// was freed or reused no longer finds anything. Main thread only.
#include <cstdint>

namespace slib {

class SoundObject;

inline constexpr uint32_t kHandleTableSize = 512;

// 0 for a null object or a full table.
uint32_t AllocHandle(SoundObject* object);
void FreeHandle(SoundObject* object);
// Null for 0, -1, a freed entry or an older generation.
SoundObject* FindByHandle(uint32_t handle);
// Empties the table (generations restart at 0).
void ClearHandles();

}  // namespace slib
