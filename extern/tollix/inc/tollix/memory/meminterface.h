#pragma once
// The core library's allocator interface. Every allocator registers with the
// page marker, which gives it an id and marks the pages it owns, so a block
// can be freed without naming its allocator (see memalloc.h).
#include <cstddef>
#include <cstdint>

namespace Tollix {

class MemInterface {
 public:
  static constexpr uint8_t VOID_ALLOC_ID = 255;

  MemInterface() = default;
  MemInterface(const MemInterface&) = delete;
  MemInterface& operator=(const MemInterface&) = delete;
  // A derived destructor sends the "about to be destroyed" hook notice,
  // releases its pages and unregisters; this one then checks the notice.
  virtual ~MemInterface();

  // Null on exhaustion or for size 0.
  virtual void* Alloc(size_t size) = 0;
  virtual void* AllocAligned(size_t size, size_t alignment) = 0;
  // A null block allocates; size 0 frees and returns null.
  virtual void* Realloc(void* block, size_t size) = 0;
  virtual void* ReallocAligned(void* block, size_t size, size_t alignment) = 0;
  // Null is ignored.
  virtual void Free(void* block) = 0;
  virtual size_t GetLargestBlockSize() const = 0;
  // Bytes of the block with its header (0 for a block not in use) and the
  // per-block overhead.
  virtual size_t GetBlockSize(const void* block, size_t* overhead) const = 0;
  virtual size_t GetAlignment() const = 0;
  virtual const char* GetName() const = 0;
  virtual const char* GetVersion() const = 0;
  virtual size_t GetBlockOverhead() const = 0;        // per in-use block
  virtual size_t GetDirectBlockOverhead() const = 0;  // per directly mapped block
  virtual uint32_t GetReservedValue() const = 0;      // 0 for the library's allocators
  virtual void Compact() = 0;
  // Only the general heap implements these; the defaults do nothing.
  virtual uint32_t GetPendingValue() const { return 0; }
  virtual size_t ReleaseFreeSegments(uintptr_t /*word*/) { return 0; }
  virtual void SetAutoRelease(bool /*enabled*/) {}

  uint8_t GetId() const { return m_Id; }
  uint32_t GetSystemMemoryAllocated() const { return m_SystemMemoryAllocated; }
  bool IsReadyToDestroy() const { return m_ReadyToDestroy != 0; }

 protected:
  // Sends the "about to be destroyed" notice down the hook chain (the
  // default hook then marks this allocator ready to be destroyed).
  void NotifyDestruction();

 private:
  friend class MemPageMarker;
  friend class MemDefaultHook;

  uint8_t m_Id = VOID_ALLOC_ID;
  uint8_t m_ReadyToDestroy = 0;
  uint32_t m_SystemMemoryAllocated = 0;  // bytes, a multiple of 64 KB
};

}  // namespace Tollix
