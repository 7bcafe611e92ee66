/*
 * Lets a test take down the global services and put a map of byte vectors in place of the big file
 * interface. The fake installs itself in the global pointer while it lives. Code that opens a key
 * gets a stream over its own copy of the bytes and hands it back through CloseFile, while counters
 * record the opens of each key and the streams still out.
 */
#pragma once
// Helpers of the kernel-service tests: undoing the boot and a VazIzir file
// system over resources in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/com/boot.h"
#include "kernel/com/registry.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/mem/new.h"
#include "kernel/platform/steamplatform.h"
#include "kernel/stream/memorystream.h"
#include "kernel/task/task.h"
#include "kernel/trace/contexttracker.h"
#include "kernel/trace/stackmapper.h"

namespace ksvc {

// Deletes every bound component (the memory boot's own stay) and the boot's
// own objects, as the shutdown does.
inline void ShutdownComponents() {
  // The loop reads m_Next after Unbind, so unbinding has to leave the descriptor linked in the
  // list.
  for (com::ClassDescriptor* d = com::g_Registry.m_pHead; d; d = d->m_Next) {
    if (d == &mem::g_AllocatorClassDescriptor || d == &trace::g_StackMapperClassDescriptor ||
        d == &trace::g_ContextTrackerClassDescriptor)
      continue;
    if (d->m_Instance) com::Unbind(*d);
  }
  mem::Delete(g_pGameDescriptorList);
  // Cleared after the delete, so that later code finds null and not the address of a dead object.
  g_pGameDescriptorList = nullptr;
  mem::Delete(g_pSteamPlatform);
  g_pSteamPlatform = nullptr;
  mem::Delete(g_pTaskScheduler);
  g_pTaskScheduler = nullptr;
  // These two pointers are only cleared, not deleted; a FakeBig, for one, belongs to the test that
  // made it.
  big::g_pInterface = nullptr;
  loa::g_pInterface = nullptr;
}

// Resources by key; each open hands out a memory stream over a copy.
class FakeBig final : public big::Interface {
 public:
  FakeBig() { big::g_pInterface = this; }
  ~FakeBig() override {
    // Clears the pointer only if it is still this object's, since another fake may have taken its
    // place.
    if (big::g_pInterface == this) big::g_pInterface = nullptr;
  }

  // Adding a key again replaces its bytes, but streams already open keep the copy they were given.
  void Add(big::Key key, std::vector<uint8_t> bytes) { m_Files[key] = std::move(bytes); }
  int OpenCount(big::Key key) const {
    auto it = m_Opens.find(key);
    return it == m_Opens.end() ? 0 : it->second;
  }
  int OpenStreams() const { return m_OpenStreams; }

  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<big::Interface>(this, id); }
  bool Open(const char*) override { return true; }
  void Close() override {}
  void GetName(char* b, uint32_t n) override { Copy(b, n, "Data"); }
  void GetPath(char* b, uint32_t n) override { Copy(b, n, m_Path); }
  void GetDescription(char* b, uint32_t n) override { Copy(b, n, ""); }
  bool IsConfigFileSystem() override { return false; }
  big::Key* GetRootKey(big::Key* out) override {
    *out = 0;
    return out;
  }
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t) override {
    // Counted before the lookup, so a failed open of an unknown key shows in OpenCount but not in
    // OpenStreams.
    ++m_Opens[key];
    *out = nullptr;
    auto it = m_Files.find(key);
    if (it == m_Files.end()) return false;
    const uint32_t size = static_cast<uint32_t>(it->second.size());
    // An empty resource still gets a block of 1 byte. Nothing in this class frees the block, so
    // that is left to the stream when CloseFile deletes it.
    void* block = mem::GetAllocator()->Alloc(size ? size : 1);
    if (size) std::memcpy(block, it->second.data(), size);
    *out = mem::New<MemoryStream>(block, size, true);
    ++m_OpenStreams;
    return true;
  }
  bool CloseFile(ResourceStream* stream) override {
    // Each stream must come back exactly once; a second call would delete it again and put the
    // count out.
    --m_OpenStreams;
    mem::Delete(stream);
    return true;
  }
  uint32_t GetFileSize(const big::Key*) override { return 0; }
  Tollix::String& GetFileName(const big::Key*, Tollix::String& name) override { return name; }
  void CopyFileName(const big::Key*, char* b, uint32_t n) override { Copy(b, n, ""); }
  bool HasExtension(big::Key, const char*) override { return false; }
  bool MountGroup(big::Key, big::GroupKind) override { return false; }
  bool UnmountGroup() override { return false; }
  bool IsRunTimeData() override { return true; }
  bool IsFolderSystem() override { return true; }

  // Holds the pointer and not the text, so the string must live as long as GetPath may be called.
  const char* m_Path = "";

 private:
  static void Copy(char* b, uint32_t n, const char* text) {
    // With n at 0, n - 1 would wrap round to a huge length.
    if (!n) return;
    std::strncpy(b, text, n - 1);
    // strncpy writes no terminator when the text is cut: with n = 3, "Data" becomes "Da" and this
    // adds the 0.
    b[n - 1] = 0;
  }
  std::map<big::Key, std::vector<uint8_t>> m_Files;
  std::map<big::Key, int> m_Opens;
  int m_OpenStreams = 0;
};

}  // namespace ksvc
