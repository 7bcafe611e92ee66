#pragma once
// Operating-system virtual memory as the page marker uses it: reserve,
// commit, decommit, release and query runs of pages.
#include <cstddef>
#include <cstdint>

namespace Tollix {

// Region record filled by Query.
struct MemPageRegion {
  enum State : uint32_t { STATE_FREE = 0, STATE_RESERVED = 1, STATE_COMMITTED = 3 };
  void* pRegionBase = nullptr;
  void* pAllocationBase = nullptr;
  size_t RegionSize = 0;
  uint32_t State = STATE_FREE;
};

class MemPageInterface {
 public:
  // Allocation flags.
  static constexpr uint32_t PAGE_RESERVE = 1;
  static constexpr uint32_t PAGE_COMMIT = 2;
  static constexpr uint32_t PAGE_TOP_DOWN = 4;
  // Free flags (never both).
  static constexpr uint32_t PAGE_DECOMMIT = 1;
  static constexpr uint32_t PAGE_RELEASE = 2;

  virtual ~MemPageInterface() = default;
  virtual void* Alloc(void* address, size_t size, uint32_t flags) = 0;
  virtual bool Free(void* address, size_t size, uint32_t flags) = 0;
  virtual bool Query(const void* address, MemPageRegion* region) const;
  virtual bool IsValidAllocFlags(uint32_t flags) const { return flags <= 3; }
  virtual size_t GetAllocationGranularity() const;
  virtual size_t GetPageSize() const { return 0x10000; }
};

}  // namespace Tollix
