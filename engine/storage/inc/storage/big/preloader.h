#pragma once
// loa::Implementation: the preloader bound at start-up. Each thread that
// loads owns a fixed ring of requests (queued with a store and an index
// step, drained breadth-first on the same thread); one process-wide
// registry maps keys to loaded objects with reference counts; a key-swap
// table redirects requested keys.
#include <cstdint>

#include "kernel/big/preloader.h"
#include "kernel/com/registry.h"
#include "kernel/services/storage.h"

namespace loa {

inline constexpr uint32_t kRingSize = 15000;

// Prepares the swap table and the thread slot and attaches the calling
// thread. False when the slot cannot be had.
bool Init();
// Detaches the calling thread, frees the thread slot, empties the registry
// and the swap table, clears the cancel flag.
void Shutdown();
bool AttachThread();
void DetachThread();
bool IsThreadAttached();
// Requests refused because the calling thread's ring was full (their out
// pointers received null). Counted per process since Init.
uint64_t GetRefusedCount();
// The target of a swapped key, or the key itself.
big::Key SwapKey(big::Key key);
// Replaces the swap table with the pairs of a SwapRef resource image: a
// 32-byte header whose word at offset 4 is the size of the pair list,
// then the pairs. False (table empty) when the image is too short.
bool LoadSwapPairs(const uint8_t* bytes, uint32_t size);

class Implementation : public Interface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  void LoadSwapTable(big::Key key) override;
  void RequestLoad(big::Key key, void** out, LoadCallback callback, uint32_t reserved, uintptr_t userArgument,
                   bool allowReadAhead, big::Key requester) override;
  bool Release(void* object) override;
  void Register(big::Key key, void* object) override;
  void AddRef(void* object) override;
  void SetRefCount(void* object, int32_t count) override;
  big::Key* GetKey(big::Key* out, void* object) override;
  void* GetObject(big::Key key) override;
  int32_t GetRefCountByKey(big::Key key) override;
  int32_t GetRefCount(void* object) override;
  int32_t FormatObject(char* buffer, uint32_t size, void* object) override;
  void ProcessRequests() override;
  ProgressHook GetProgressHook() override { return mp_ProgressHook; }
  void SetProgressHook(ProgressHook hook) override { mp_ProgressHook = hook; }
  void SaveRegistry() override;
  void RestoreRegistry() override;
  void Cancel() override;
  bool IsCancelled() override;
  void Reserved() override {}

 private:
  ProgressHook mp_ProgressHook = nullptr;
};

extern com::ClassDescriptor g_ImplementationDescriptor;

}  // namespace loa

namespace storage {

// "storage::Services": the loader set-up and tear-down the kernel calls.
class Services final : public ServicesInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ServicesInterface>(this, id); }
  bool InitLoader() override { return loa::Init(); }
  void FreeLoaderThreadContexts() override { loa::Shutdown(); }
};

extern com::ClassDescriptor g_ServicesDescriptor;

}  // namespace storage
