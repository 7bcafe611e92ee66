#pragma once
// The end of a registered allocator's life, after its destruction notice:
// every page it still holds goes back to its provider (under the
// allocator's own lock, which its page requests take too) and its id is
// released. An allocator that never registered has nothing to give back.
#include "tollix/memory/meminterface.h"
#include "tollix/memory/mempagemarker.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

inline void RetireAllocatorPages(MemInterface& allocator, SpinLock& lock, MemPageInterface& provider) {
  if (allocator.GetId() == MemInterface::VOID_ALLOC_ID) return;
  MemPageMarker& marker = TOLLIX_GOBJ(MemPageMarker);
  {
    ScopedLock<SpinLock> held(lock);
    marker.ReleaseAllocatorPages(allocator, provider);
  }
  marker.UnregisterAllocator(allocator);
}

}  // namespace Tollix
