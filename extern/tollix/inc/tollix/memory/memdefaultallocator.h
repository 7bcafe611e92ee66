#pragma once
// The library's default allocator: one general heap on the library's
// MemSysPage, built at start-up. Strings, containers and streams of the
// library allocate from it unless given another allocator:
//   Tollix::MemInterface* a = &TOLLIX_GOBJ(MemDefaultAllocator);
// or Tollix::GetDefaultAllocator() (memalloc.h).
#include "tollix/core/singleton.h"
#include "tollix/memory/memallocdl283.h"

namespace Tollix {

class MemDefaultAllocator : public MemAllocDL283 {
 public:
  MemDefaultAllocator() = default;
};

TOLLIX_SINGLETON_ACCESSOR(MemDefaultAllocator)

}  // namespace Tollix
