#pragma once
// Fixtures shared by the tests of the kernel and of the libraries above it
// that read resources: the start-up tables, streams over written files, and
// stand-ins of the file system and preloader components that the storage
// layer implements.
#include <cstring>
#include <map>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace restest {

// The boot fills the tables once; the tests do it once per executable.
inline void EnsureTables() {
  static const bool filled = (mth::InitTables(), true);
  (void)filled;
}

// A stream over a test's bytes (not owned).
inline MemoryStream StreamOver(std::vector<uint8_t>& bytes) {
  return MemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Resources by key; every open returns a memory stream over a copy from the
// engine allocator, owned by the stream.
class FakeFileSystem : public big::Interface {
 public:
  FakeFileSystem() : m_pPrevious(big::g_pInterface) { big::g_pInterface = this; }
  ~FakeFileSystem() override { big::g_pInterface = m_pPrevious; }

  void Add(big::Key key, std::vector<uint8_t> bytes) { m_Files[key] = std::move(bytes); }
  int OpenCount() const { return m_Open; }

  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<big::Interface>(this, id); }
  bool Open(const char*) override { return true; }
  void Close() override {}
  void GetName(char* b, uint32_t) override { b[0] = 0; }
  void GetPath(char* b, uint32_t) override { b[0] = 0; }
  void GetDescription(char* b, uint32_t) override { b[0] = 0; }
  bool IsConfigFileSystem() override { return false; }
  big::Key* GetRootKey(big::Key* out) override { return out; }
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t) override {
    *out = nullptr;
    auto it = m_Files.find(key);
    if (it == m_Files.end()) return false;
    const uint32_t size = static_cast<uint32_t>(it->second.size());
    void* block = mem::GetAllocator()->Alloc(size ? size : 1);
    if (size) std::memcpy(block, it->second.data(), size);
    *out = new MemoryStream(block, size, true);
    ++m_Open;
    return true;
  }
  bool CloseFile(ResourceStream* stream) override {
    delete stream;
    --m_Open;
    return true;
  }
  uint32_t GetFileSize(const big::Key*) override { return 0; }
  Tollix::String& GetFileName(const big::Key*, Tollix::String& name) override { return name; }
  void CopyFileName(const big::Key*, char* b, uint32_t) override { b[0] = 0; }
  bool HasExtension(big::Key, const char*) override { return false; }
  bool MountGroup(big::Key, big::GroupKind) override { return false; }
  bool UnmountGroup() override { return false; }
  bool IsRunTimeData() override { return false; }
  bool IsFolderSystem() override { return true; }

 private:
  big::Interface* m_pPrevious;
  std::map<big::Key, std::vector<uint8_t>> m_Files;
  int m_Open = 0;
};

// The registry half of the preloader: reference counts by object.
class FakePreloader : public loa::Interface {
 public:
  FakePreloader() : m_pPrevious(loa::g_pInterface) { loa::g_pInterface = this; }
  ~FakePreloader() override { loa::g_pInterface = m_pPrevious; }

  std::map<void*, int32_t> m_Counts;
  loa::ProgressHook m_Hook = nullptr;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<loa::Interface>(this, id); }
  void LoadSwapTable(big::Key) override {}
  void RequestLoad(big::Key, void**, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override {}
  bool Release(void* object) override {
    auto it = m_Counts.find(object);
    if (!object || it == m_Counts.end()) return true;
    if (--it->second > 0) return false;
    m_Counts.erase(it);
    return true;
  }
  void Register(big::Key, void* object) override { m_Counts[object] = 1; }
  void AddRef(void* object) override {
    auto it = m_Counts.find(object);
    if (it != m_Counts.end()) ++it->second;
  }
  void SetRefCount(void* object, int32_t count) override { m_Counts[object] = count; }
  big::Key* GetKey(big::Key* out, void*) override { return out; }
  void* GetObject(big::Key) override { return nullptr; }
  int32_t GetRefCountByKey(big::Key) override { return 0; }
  int32_t GetRefCount(void* object) override {
    auto it = m_Counts.find(object);
    return it == m_Counts.end() ? 0 : it->second;
  }
  int32_t FormatObject(char*, uint32_t, void*) override { return 0; }
  void ProcessRequests() override {}
  loa::ProgressHook GetProgressHook() override { return m_Hook; }
  void SetProgressHook(loa::ProgressHook hook) override { m_Hook = hook; }
  void SaveRegistry() override {}
  void RestoreRegistry() override {}
  void Cancel() override {}
  bool IsCancelled() override { return false; }
  void Reserved() override {}

 private:
  loa::Interface* m_pPrevious;
};

// The same with the registry of keys: what is registered under a key is
// found under it until released.
class KeyedPreloader final : public FakePreloader {
 public:
  void Register(big::Key key, void* object) override {
    FakePreloader::Register(key, object);
    objects[key] = object;
  }
  void* GetObject(big::Key key) override {
    auto it = objects.find(key);
    return it != objects.end() ? it->second : nullptr;
  }
  bool Release(void* object) override {
    for (auto it = objects.begin(); it != objects.end(); ++it)
      if (it->second == object) {
        objects.erase(it);
        break;
      }
    return FakePreloader::Release(object);
  }
  std::map<big::Key, void*> objects;
};

}  // namespace restest
