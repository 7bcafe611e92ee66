/*
 * Sits in the memory hook chain and checks the allocator id of a request before passing it on to
 * the base MemHookInterface. It joins the chain on construction only when the tracker mode is 2,
 * and leaves it on destruction if it is still hooked. A flag table indexed by allocator id starts
 * fully enabled and is changed through SetTracking.
 */
#include "tollix/memory/memtracker.h"

#include <cstring>

#include "tollix/core/assert.h"

namespace Tollix {
namespace {

void CheckId(const MemInterface* allocator) {
  // A null allocator is checked as VOID_ALLOC_ID, so the check itself never dereferences null.
  const uint32_t Id = allocator ? allocator->GetId() : MemInterface::VOID_ALLOC_ID;
  TOLLIX_ASSERT(Id < TOLLIX_NB_ALLOCATOR_MAX);
}

}  // namespace

MemTracker::MemTracker() {
  std::memset(m_Tracking, 1, sizeof m_Tracking);
  if (Config::kMemTrackerMode == 2) {
    MemHook& hooks = TOLLIX_GOBJ(MemHook);
    SetHookMgr(&hooks);
    Connect(hooks.GetTopHook());
  }
}

MemTracker::~MemTracker() {
  if (IsHooked()) Disconnect();
}

void MemTracker::SetTracking(MemInterface& Allocator, bool enabled) {
  if (!TOLLIX_ASSERT(Allocator.GetId() < TOLLIX_NB_ALLOCATOR_MAX)) return;
  m_Tracking[Allocator.GetId()] = enabled ? 1 : 0;
}

void* MemTracker::HookAlloc(uint32_t kind, size_t size, MemInterface* allocator, const char* file, uint32_t line,
                            uintptr_t r0, uintptr_t r1, uintptr_t r2) {
  CheckId(allocator);
  return MemHookInterface::HookAlloc(kind, size, allocator, file, line, r0, r1, r2);
}

void MemTracker::HookFree(uint32_t kind, void* block, MemInterface* allocator, const char* file, uint32_t line) {
  // A null block ends here: it is neither checked nor passed down the chain.
  if (!block) return;
  CheckId(allocator);
  MemHookInterface::HookFree(kind, block, allocator, file, line);
}

uintptr_t MemTracker::HookPendingValue(MemInterface* allocator, uintptr_t w0, uintptr_t w1) {
  CheckId(allocator);
  return MemHookInterface::HookPendingValue(allocator, w0, w1);
}

uintptr_t MemTracker::HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t w0,
                                              uintptr_t w1) {
  CheckId(allocator);
  return MemHookInterface::HookReleaseFreeSegments(word, allocator, w0, w1);
}

}  // namespace Tollix
