/*
 * Gives the library its free-standing allocation calls and sends each request through the top hook
 * of the MemHook chain. A call picks an allocator first: the one passed in, else the owner that
 * MemPageMarker finds for an existing block, else the default allocator for a new one.
 * MemGetBlockSize takes no allocator and relies on the page marker alone.
 */
#include "tollix/memory/memalloc.h"

#include "tollix/core/assert.h"
#include "tollix/memory/memdefaultallocator.h"
#include "tollix/memory/mempagemarker.h"

namespace Tollix {
namespace {

// Requests up to this alignment use the plain hook calls: 8 goes to HookAlloc, 16 to
// HookAllocAligned.
constexpr size_t kPlainAlignment = 8;

MemHookInterface* TopHook() { return TOLLIX_GOBJ(MemHook).GetTopHook(); }

}  // namespace

MemInterface* GetDefaultAllocator() { return GetSingleton<MemDefaultAllocator>(); }

void* MemAlloc(uint32_t kind, size_t size, size_t Alignment, MemInterface* allocator, const char* file,
               uint32_t line) {
  if (!allocator) allocator = GetDefaultAllocator();
  void* obj = Alignment > kPlainAlignment
                  ? TopHook()->HookAllocAligned(kind, size, Alignment, allocator, file, line, 0, 0, 0)
                  : TopHook()->HookAlloc(kind, size, allocator, file, line, 0, 0, 0);
  if (obj && Alignment > 1) TOLLIX_ASSERT((TOLLIX_PTR_TO_ADDR(obj) % Alignment) == 0);
  return obj;
}

void MemFree(uint32_t kind, void* block, MemInterface* allocator) {
  if (!block) return;
  if (!allocator) allocator = TOLLIX_GOBJ(MemPageMarker).GetAllocator(block);
  if (!allocator) return;  // reported by the page marker; the block is left alone
  TopHook()->HookFree(kind, block, allocator, nullptr, 0);
}

void* MemRealloc(void* block, size_t size, size_t alignment, MemInterface* allocator, const char* file,
                 uint32_t line) {
  // A null block makes this an allocation, so the default allocator serves it; a live block must
  // stay with the allocator that owns its pages.
  if (!allocator) allocator = block ? TOLLIX_GOBJ(MemPageMarker).GetAllocator(block) : GetDefaultAllocator();
  if (!allocator) return nullptr;
  return alignment > kPlainAlignment ? TopHook()->HookReallocAligned(block, size, alignment, allocator, file, line)
                                     : TopHook()->HookRealloc(block, size, allocator, file, line);
}

size_t MemGetBlockSize(const void* block, size_t* overhead) {
  size_t unused = 0;
  if (!overhead) overhead = &unused;
  *overhead = 0;
  if (!block) return 0;
  MemInterface* allocator = TOLLIX_GOBJ(MemPageMarker).GetAllocator(block);
  return allocator ? TopHook()->HookGetBlockSize(block, allocator, overhead) : 0;
}

}  // namespace Tollix
