#pragma once
// The library's page provider over the system's virtual memory. Every page
// lies in the engine's address window. Stateless: its callers serialise
// through the page-marker lock.
#include "tollix/core/singleton.h"
#include "tollix/memory/mempageinterface.h"

namespace Tollix {

class MemSysPage : public MemPageInterface {
 public:
  // Reserve when flag 1 is set or the address is null, commit with flag 2,
  // top-down with flag 4. Null on failure.
  void* Alloc(void* address, size_t size, uint32_t flags) override;
  // PAGE_DECOMMIT decommits the range; anything else releases the whole
  // reservation at the address, whose size must be the size it was
  // allocated with (sanitizer builds track reservations by it).
  bool Free(void* address, size_t size, uint32_t flags) override;
  bool Query(const void* address, MemPageRegion* region) const override;
  bool IsValidAllocFlags(uint32_t flags) const override { return flags <= 7; }
};

TOLLIX_SINGLETON_ACCESSOR(MemSysPage)

}  // namespace Tollix
