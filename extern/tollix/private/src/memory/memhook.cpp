/*
 * Passes memory operations down a chain of hooks until the bottom one performs them on the
 * allocator. A hook that overrides nothing is transparent, since the MemHookInterface methods call
 * the same method on the next hook and return its result. MemDefaultHook overrides all of them
 * without forwarding, which ends the chain. MemHook owns that bottom hook, connects it on
 * construction and takes the chain apart on destruction.
 */
#include "tollix/memory/memhook.h"

#include "tollix/core/assert.h"

namespace Tollix {

// Forwarding hook: every operation goes to the hook below unchanged.
void* MemHookInterface::HookAlloc(uint32_t kind, size_t size, MemInterface* allocator, const char* file,
                                  uint32_t line, uintptr_t r0, uintptr_t r1, uintptr_t r2) {
  // GetNextHook is used unchecked, so a hook that relies on this forwarding must have another hook
  // below it.
  return GetNextHook()->HookAlloc(kind, size, allocator, file, line, r0, r1, r2);
}
void* MemHookInterface::HookAllocAligned(uint32_t kind, size_t size, size_t alignment, MemInterface* allocator,
                                         const char* file, uint32_t line, uintptr_t r0, uintptr_t r1, uintptr_t r2) {
  return GetNextHook()->HookAllocAligned(kind, size, alignment, allocator, file, line, r0, r1, r2);
}
void* MemHookInterface::HookRealloc(void* block, size_t size, MemInterface* allocator, const char* file,
                                    uint32_t line) {
  return GetNextHook()->HookRealloc(block, size, allocator, file, line);
}
void* MemHookInterface::HookReallocAligned(void* block, size_t size, size_t alignment, MemInterface* allocator,
                                           const char* file, uint32_t line) {
  return GetNextHook()->HookReallocAligned(block, size, alignment, allocator, file, line);
}
void MemHookInterface::HookFree(uint32_t kind, void* block, MemInterface* allocator, const char* file,
                                uint32_t line) {
  GetNextHook()->HookFree(kind, block, allocator, file, line);
}
uintptr_t MemHookInterface::HookPendingValue(MemInterface* allocator, uintptr_t w0, uintptr_t w1) {
  return GetNextHook()->HookPendingValue(allocator, w0, w1);
}
uintptr_t MemHookInterface::HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t w0,
                                                    uintptr_t w1) {
  return GetNextHook()->HookReleaseFreeSegments(word, allocator, w0, w1);
}
size_t MemHookInterface::HookGetBlockSize(const void* block, MemInterface* allocator, size_t* overhead) {
  return GetNextHook()->HookGetBlockSize(block, allocator, overhead);
}
uintptr_t MemHookInterface::HookQuery9(uintptr_t word) { return GetNextHook()->HookQuery9(word); }
void MemHookInterface::HookNotify10(uintptr_t word) { GetNextHook()->HookNotify10(word); }
void MemHookInterface::HookNotify11() { GetNextHook()->HookNotify11(); }
void MemHookInterface::HookMarker(const char* text) { GetNextHook()->HookMarker(text); }
// An override has to pass this on: the bottom hook is what sets m_ReadyToDestroy, and without it
// the assertion in ~MemInterface fails.
void MemHookInterface::HookAllocatorDestroyed(MemInterface* allocator) {
  GetNextHook()->HookAllocatorDestroyed(allocator);
}
uintptr_t MemHookInterface::HookQuery14(uintptr_t word) { return GetNextHook()->HookQuery14(word); }
uintptr_t MemHookInterface::HookQuery15(uintptr_t word) { return GetNextHook()->HookQuery15(word); }

// The bottom of the chain.
void* MemDefaultHook::HookAlloc(uint32_t, size_t size, MemInterface* allocator, const char*, uint32_t, uintptr_t,
                                uintptr_t, uintptr_t) {
  // The kind, source position and extra words are dropped here; the allocator receives just the
  // size. A null allocator yields null.
  return allocator ? allocator->Alloc(size) : nullptr;
}
void* MemDefaultHook::HookAllocAligned(uint32_t, size_t size, size_t alignment, MemInterface* allocator,
                                       const char*, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  return allocator ? allocator->AllocAligned(size, alignment) : nullptr;
}
// A null block or a zero size is left to the allocator's own Realloc, which in MemAllocFixed means
// allocating or freeing.
void* MemDefaultHook::HookRealloc(void* block, size_t size, MemInterface* allocator, const char*, uint32_t) {
  return allocator ? allocator->Realloc(block, size) : nullptr;
}
void* MemDefaultHook::HookReallocAligned(void* block, size_t size, size_t alignment, MemInterface* allocator,
                                         const char*, uint32_t) {
  return allocator ? allocator->ReallocAligned(block, size, alignment) : nullptr;
}
void MemDefaultHook::HookFree(uint32_t, void* block, MemInterface* allocator, const char*, uint32_t) {
  if (allocator) allocator->Free(block);
}
uintptr_t MemDefaultHook::HookPendingValue(MemInterface* allocator, uintptr_t, uintptr_t) {
  return allocator ? allocator->GetPendingValue() : 0;
}
uintptr_t MemDefaultHook::HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t, uintptr_t) {
  return allocator ? allocator->ReleaseFreeSegments(word) : 0;
}
// With no allocator the result is 0 and the overhead is left unwritten, so a caller must set it
// beforehand, as MemGetBlockSize does.
size_t MemDefaultHook::HookGetBlockSize(const void* block, MemInterface* allocator, size_t* overhead) {
  return allocator ? allocator->GetBlockSize(block, overhead) : 0;
}
// If no hook above answers a query itself, the caller gets 0.
uintptr_t MemDefaultHook::HookQuery9(uintptr_t) { return 0; }
void MemDefaultHook::HookNotify10(uintptr_t) {}
void MemDefaultHook::HookNotify11() {}
void MemDefaultHook::HookMarker(const char*) {}
void MemDefaultHook::HookAllocatorDestroyed(MemInterface* allocator) {
  if (allocator) allocator->m_ReadyToDestroy = 1;
}
uintptr_t MemDefaultHook::HookQuery14(uintptr_t) { return 0; }
uintptr_t MemDefaultHook::HookQuery15(uintptr_t) { return 0; }

// The default hook is connected during construction, so requests have a hook to land on from the
// start.
MemHook::MemHook() {
  m_DefaultHook.SetHookMgr(this);
  m_DefaultHook.Connect(nullptr);
}

MemHook::~MemHook() {
  // Other hooks should be disconnected before the manager dies; by then only the default hook may
  // be left on top.
  TOLLIX_ASSERT(GetTopHook() == &m_DefaultHook);
  // Hooks still connected lose their chain with us.
  while (GetTopHook() && GetTopHook() != &m_DefaultHook) GetTopHook()->Disconnect();
  // The default hook goes last, since the loop above stops at it.
  m_DefaultHook.Disconnect();
}

}  // namespace Tollix
