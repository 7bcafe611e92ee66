#pragma once
// Helpers of the link-following tests of the threaded preloader: a file
// system that reports ".link" files, a link reader of its own format and
// the file specs of link files.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bfztestsupport.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/big/interface.h"
#include "storage/big/implementationlinfs.h"
#include "storage/big/stagingpreloader.h"
#include "testsupport/vazizir/vazizirwriter.h"

namespace linktest {

// A folder system seen through a file system that reports the ".link"
// extension (as only the compressed folder system can) for the keys
// 0x300 to 0x3FF but 0x303.
class LinkingFileSystem final : public big::Interface {
 public:
  explicit LinkingFileSystem(big::Interface& inner) : m_Inner(inner) {}
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override { return m_Inner.GetClassDescriptor(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<big::Interface>(this, id); }
  bool Open(const char* name) override { return m_Inner.Open(name); }
  void Close() override { m_Inner.Close(); }
  void GetName(char* b, uint32_t n) override { m_Inner.GetName(b, n); }
  void GetPath(char* b, uint32_t n) override { m_Inner.GetPath(b, n); }
  void GetDescription(char* b, uint32_t n) override { m_Inner.GetDescription(b, n); }
  bool IsConfigFileSystem() override { return false; }
  big::Key* GetRootKey(big::Key* out) override { return m_Inner.GetRootKey(out); }
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t mode) override { return m_Inner.OpenFile(key, out, mode); }
  bool CloseFile(ResourceStream* s) override { return m_Inner.CloseFile(s); }
  uint32_t GetFileSize(const big::Key* key) override { return m_Inner.GetFileSize(key); }
  Tollix::String& GetFileName(const big::Key* key, Tollix::String& name) override {
    return m_Inner.GetFileName(key, name);
  }
  void CopyFileName(const big::Key* key, char* b, uint32_t n) override { m_Inner.CopyFileName(key, b, n); }
  bool HasExtension(big::Key key, const char* extension) override {
    return std::strcmp(extension, ".link") == 0 && (key & 0xF00) == 0x300 && key != 0x303;
  }
  bool MountGroup(big::Key key, big::GroupKind kind) override { return m_Inner.MountGroup(key, kind); }
  bool UnmountGroup() override { return m_Inner.UnmountGroup(); }
  bool IsRunTimeData() override { return false; }
  bool IsFolderSystem() override { return true; }

 private:
  big::Interface& m_Inner;
};

// Link data here: the target key as four little-endian bytes; anything
// shorter names nothing.
class FourByteLinks final : public loa::LinkReader {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<loa::LinkReader>(this, id); }
  bool ResolveLink(const void* data, uint32_t size, big::Key* target) override {
    ++m_Calls;
    if (size < 4) return false;
    const uint8_t* b = static_cast<const uint8_t*>(data);
    *target = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
  }
  std::atomic<int> m_Calls{0};
};

// The read-ahead provider a test binds by name: it answers where the
// test's folder system keeps a key (nothing until it is given one).
class FolderReadAhead final : public loa::ReadAheadProvider {
 public:
  static constexpr const char* kImplementationName = "linktest::FolderReadAhead";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<FolderReadAhead>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<loa::ReadAheadProvider>(this, id); }
  bool Locate(big::Key key, DiskAccess::GenericScheduler** scheduler, uintptr_t* file, uint64_t* position) override {
    return mp_Folder && mp_Folder->Locate(key, scheduler, file, position);
  }
  big::ImplementationLinFSDA* mp_Folder = nullptr;
};

// Binds a FolderReadAhead over the folder system for the scope's length.
struct BoundReadAhead {
  explicit BoundReadAhead(big::ImplementationLinFSDA& folder) {
    if (m_Service.Get()) m_Service->mp_Folder = &folder;
  }
  ksvc::ScopedService<FolderReadAhead> m_Service{"loa::ReadAheadProvider"};
};

inline vazizirtest::FileSpec LinkSpec(uint32_t key, std::vector<uint8_t> data) {
  vazizirtest::FileSpec f;
  f.m_Key = key;
  f.m_Name = "f" + std::to_string(key) + ".link";
  f.m_Data = std::move(data);
  return f;
}

// A data folder with one Gen VazIzir of the given files, its disk-access
// folder system locating keys for the bound read-ahead provider and bound, through a
// LinkingFileSystem, as the VazIzir file system for the fixture's life.
struct LinkFolder {
  bfztest::TempFolder temp;
  big::ImplementationLinFSDA fs;
  LinkingFileSystem linking{fs};
  BoundReadAhead readAhead{fs};
  big::Interface* mp_Saved = big::g_pInterface;
  bool mb_Open = false;

  explicit LinkFolder(const std::vector<vazizirtest::FileSpec>& files) {
    std::string base = temp.Write("probe", {0});
    base.resize(base.size() - 5);
    std::filesystem::create_directories(base + "Data");
    temp.Write("Data/data.inf", {'S', '\n'});
    temp.Write("Data/Gen_Common.lin.bf", vazizirtest::WriteBf(files, {}, {}).m_Bytes);
    fs.SetBasePath(base.c_str());
    mb_Open = fs.Open("Data");
    big::g_pInterface = &linking;
  }
  ~LinkFolder() {
    loa::g_pLinkReader.Set(nullptr);
    loa::Shutdown();
    loa::ClearStaging();
    big::g_pInterface = mp_Saved;
  }
};

}  // namespace linktest
