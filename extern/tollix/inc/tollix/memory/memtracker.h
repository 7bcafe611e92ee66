#pragma once
// The memory tracker: a hook on top of the chain that checks allocator ids
// on the way down and forwards every request unchanged.
#include <cstdint>

#include "tollix/core/config.h"
#include "tollix/memory/memhook.h"

namespace Tollix {

class MemTracker final : public MemHookInterface {
 public:
  MemTracker();  // connects itself on top of MemHook's chain (tracker mode 2)
  ~MemTracker() override;

  void SetTracking(MemInterface& allocator, bool enabled);
  bool IsTracking(uint8_t id) const { return id < TOLLIX_NB_ALLOCATOR_MAX && m_Tracking[id] != 0; }

  void* HookAlloc(uint32_t kind, size_t size, MemInterface* allocator, const char* file, uint32_t line,
                  uintptr_t r0, uintptr_t r1, uintptr_t r2) override;
  void HookFree(uint32_t kind, void* block, MemInterface* allocator, const char* file, uint32_t line) override;
  uintptr_t HookPendingValue(MemInterface* allocator, uintptr_t w0, uintptr_t w1) override;
  uintptr_t HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t w0, uintptr_t w1) override;

 private:
  [[maybe_unused]] uint8_t m_Reserved = 0;
  uint8_t m_Tracking[TOLLIX_NB_ALLOCATOR_MAX];
};

}  // namespace Tollix
