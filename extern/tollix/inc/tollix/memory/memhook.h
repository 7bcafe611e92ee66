#pragma once
// The memory hook chain. Every allocation, reallocation and free of the core
// library goes to the top hook of the MemHook singleton; the default hook at
// the bottom performs it on the allocator. A hook overrides only what it
// watches; the rest is forwarded unchanged to the hook below.
#include <cstddef>
#include <cstdint>

#include "tollix/core/singleton.h"
#include "tollix/memory/meminterface.h"
#include "tollix/pattern/basehook.h"

namespace Tollix {

// Request kinds of the hook operations.
enum MemRequestKind : uint32_t {
  MEM_RAW_ALLOC = 1,
  MEM_OBJECT_ALLOC = 2,  // the block is constructed next
  MEM_RAW_FREE = 4,
  MEM_OBJECT_DELETE = 5,  // the destructor already ran
};

// The forwarding hook: each operation calls the same operation of the hook
// below. File and line are the caller's position or null and 0.
class MemHookInterface : public BaseHook<MemHookInterface> {
 public:
  virtual void* HookAlloc(uint32_t kind, size_t size, MemInterface* allocator, const char* file, uint32_t line,
                          uintptr_t r0, uintptr_t r1, uintptr_t r2);
  virtual void* HookAllocAligned(uint32_t kind, size_t size, size_t alignment, MemInterface* allocator,
                                 const char* file, uint32_t line, uintptr_t r0, uintptr_t r1, uintptr_t r2);
  virtual void* HookRealloc(void* block, size_t size, MemInterface* allocator, const char* file, uint32_t line);
  virtual void* HookReallocAligned(void* block, size_t size, size_t alignment, MemInterface* allocator,
                                   const char* file, uint32_t line);
  virtual void HookFree(uint32_t kind, void* block, MemInterface* allocator, const char* file, uint32_t line);
  virtual uintptr_t HookPendingValue(MemInterface* allocator, uintptr_t w0, uintptr_t w1);
  virtual uintptr_t HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t w0, uintptr_t w1);
  virtual size_t HookGetBlockSize(const void* block, MemInterface* allocator, size_t* overhead);
  virtual uintptr_t HookQuery9(uintptr_t word);
  virtual void HookNotify10(uintptr_t word);
  virtual void HookNotify11();
  // Marker texts: "TollixStartUp-End", "TollixShutdown".
  virtual void HookMarker(const char* text);
  virtual void HookAllocatorDestroyed(MemInterface* allocator);
  virtual uintptr_t HookQuery14(uintptr_t word);
  virtual uintptr_t HookQuery15(uintptr_t word);
};

// The bottom of the chain: performs each request on its allocator.
class MemDefaultHook final : public MemHookInterface {
 public:
  void* HookAlloc(uint32_t kind, size_t size, MemInterface* allocator, const char* file, uint32_t line,
                  uintptr_t r0, uintptr_t r1, uintptr_t r2) override;
  void* HookAllocAligned(uint32_t kind, size_t size, size_t alignment, MemInterface* allocator, const char* file,
                         uint32_t line, uintptr_t r0, uintptr_t r1, uintptr_t r2) override;
  void* HookRealloc(void* block, size_t size, MemInterface* allocator, const char* file, uint32_t line) override;
  void* HookReallocAligned(void* block, size_t size, size_t alignment, MemInterface* allocator, const char* file,
                           uint32_t line) override;
  void HookFree(uint32_t kind, void* block, MemInterface* allocator, const char* file, uint32_t line) override;
  uintptr_t HookPendingValue(MemInterface* allocator, uintptr_t w0, uintptr_t w1) override;
  uintptr_t HookReleaseFreeSegments(uintptr_t word, MemInterface* allocator, uintptr_t w0, uintptr_t w1) override;
  size_t HookGetBlockSize(const void* block, MemInterface* allocator, size_t* overhead) override;
  uintptr_t HookQuery9(uintptr_t word) override;
  void HookNotify10(uintptr_t word) override;
  void HookNotify11() override;
  void HookMarker(const char* text) override;
  void HookAllocatorDestroyed(MemInterface* allocator) override;
  uintptr_t HookQuery14(uintptr_t word) override;
  uintptr_t HookQuery15(uintptr_t word) override;
};

// Library singleton: the hook chain, starting with its default hook alone.
class MemHook : public BaseHookMgr<MemHookInterface> {
 public:
  MemHook();
  // Only the default hook may be left ("GetTopHook() == &m_DefaultHook").
  ~MemHook();
  MemHook(const MemHook&) = delete;
  MemHook& operator=(const MemHook&) = delete;

  MemDefaultHook& GetDefaultHook() { return m_DefaultHook; }

 private:
  MemDefaultHook m_DefaultHook;
};

TOLLIX_SINGLETON_ACCESSOR(MemHook)

}  // namespace Tollix
