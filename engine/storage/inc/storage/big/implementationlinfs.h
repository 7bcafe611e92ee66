#pragma once
// The folder VazIzir file systems of plain ".lin.bf" VazIzirs:
//
// big::ImplementationLinFS reads through per-thread handles: each thread
// opens its own handle of a VazIzir on first use and keeps it until the
// VazIzir's last reference goes. A whole-resource open reads the file into
// memory; a streaming open gives a HandleFile (mode bit 1 adds a read
// buffer).
// big::ImplementationLinFSDA opens each VazIzir once, at mount, and reads
// through the disk-access scheduler of its drive (one per drive text; a
// path without a drive uses the scheduler of the empty drive text).
//
// Both mount the data folder's groups as the compressed systems do; every
// mounted VazIzir is its own group, newest first. A VazIzir's index lives
// in 10 bits of its key-table slots: a folder of more than 1024 VazIzirs
// is refused.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/com/registry.h"
#include "storage/big/datafolder.h"
#include "storage/big/plainfiles.h"
#include "storage/big/stagingpreloader.h"
#include "storage/big/vazizirarchive.h"
#include "storage/diskaccess/genericscheduler.h"

namespace big {

inline constexpr uint32_t kMaxPackedVazIzirs = 1024;

class PlainFolderSystem : public Interface, public HandleProvider {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  PlainFolderSystem();
  ~PlainFolderSystem() override;

  uint32_t GetKind() const override { return 3; }
  bool Open(const char* name) override;
  void Close() override;
  void GetName(char* buffer, uint32_t size) override;
  void GetPath(char* buffer, uint32_t size) override;
  void GetDescription(char* buffer, uint32_t size) override;
  bool IsConfigFileSystem() override { return false; }
  Key* GetRootKey(Key* out) override;
  bool OpenFile(Key key, ResourceStream** out, uint32_t mode) override;
  bool CloseFile(ResourceStream* stream) override;
  uint32_t GetFileSize(const Key* key) override;
  Tollix::String& GetFileName(const Key* key, Tollix::String& name) override;
  void CopyFileName(const Key* key, char* buffer, uint32_t size) override;
  bool HasExtension(Key, const char*) override { return false; }
  bool MountGroup(Key key, GroupKind kind) override;
  bool UnmountGroup() override;
  bool IsRunTimeData() override { return false; }
  bool IsFolderSystem() override { return true; }

  void Acquire(uint32_t index) override;
  void Release(uint32_t index) override;

  void SetBasePath(const char* base) { m_BasePath = base ? base : ""; }
  uint32_t GetMountedCount();
  uint32_t GetReferenceCount(uint32_t index);

 protected:
  struct Record {
    std::string m_Path;
    uint32_t mu32_References = 0;
    win32::HANDLE m_Handle = nullptr;  // the disk-access system's one handle
  };

  // Fills the records and mounts what Open mounts: the data folder's scan,
  // "data.inf" and the common groups; the configuration systems read their
  // roots instead.
  virtual bool OpenSource(const char* name);
  // The groups Open mounts after the scan.
  virtual bool MountCommonGroups() = 0;
  // Reads a mounted-roots configuration whose roots must all be plain
  // VazIzirs, and mounts each root as a group in configuration order (a
  // later root's key wins). Strict: a root that cannot be read fails;
  // otherwise it leaves no keys. The root key is the first valid one met,
  // or (rootFromSlash) the one of the root mounted at "/".
  bool OpenConfigRoots(const char* name, bool strict, bool rootFromSlash);
  bool PopGroup();
  // Reads a VazIzir's file table into a key table, and its file names.
  virtual bool ReadTable(uint32_t index, FileKeyTable* table, Key* rootKey, PlainNameList* names) = 0;
  // ReadTable, keeping the names for the names of keys.
  bool ReadTableWithNames(uint32_t index, FileKeyTable* table, Key* rootKey);
  void DescribeConfig(char* buffer, uint32_t size, int what);
  virtual ResourceStream* WholeFile(uint32_t index, uint64_t position, uint32_t size) = 0;
  virtual ResourceStream* StreamFile(uint32_t index, uint64_t position, uint32_t size) = 0;
  // The last reference of a VazIzir went.
  virtual void OnReleased(uint32_t index) = 0;
  bool MountFile(const std::string& fileName);
  bool FindKey(Key key, FileKeyValue* value);
  // The stored name of a found key's file; false when it has none.
  bool FindName(Key key, std::string* name);

  std::string m_BasePath;
  std::string m_Path;
  std::string m_ConfigPath;  // the configuration systems'
  DataInfo m_Info;
  Key m_RootKey = InvalidKey;
  std::vector<Record> m_Records;
  struct Group {
    uint32_t mu32_Index;
    std::unique_ptr<FileKeyTable> mp_Keys;
  };
  std::vector<Group> m_Groups;
  std::vector<PlainNameList> m_Names;  // per VazIzir index, under the mount mutex
  std::mutex m_RefMutex;
  std::mutex m_MountMutex;
};

class ImplementationLinFS : public PlainFolderSystem {
 public:
  ImplementationLinFS();
  ~ImplementationLinFS() override;
  com::ClassDescriptor* GetClassDescriptor() const override;
  win32::HANDLE GetHandle(uint32_t index) override;
  void Close() override;

 private:
  struct HandleTable {
    std::vector<win32::HANDLE> m_Handles;
  };
  bool MountCommonGroups() override;
  bool ReadTable(uint32_t index, FileKeyTable* table, Key* rootKey, PlainNameList* names) override;
  ResourceStream* WholeFile(uint32_t index, uint64_t position, uint32_t size) override;
  ResourceStream* StreamFile(uint32_t index, uint64_t position, uint32_t size) override;
  void OnReleased(uint32_t index) override;
  void CloseAllHandles();

  uint32_t mu32_Slot;
  std::mutex m_HandleMutex;
  std::vector<std::unique_ptr<HandleTable>> m_Tables;
};

class ImplementationLinFSDA : public PlainFolderSystem {
 public:
  ~ImplementationLinFSDA() override;
  com::ClassDescriptor* GetClassDescriptor() const override;
  // Every read goes through the scheduler: there are no per-thread handles.
  win32::HANDLE GetHandle(uint32_t) override { return reinterpret_cast<win32::HANDLE>(-1); }
  void Close() override;
  // The scheduler of a path's drive, made on first use.
  DiskAccess::GenericScheduler* GetScheduler(const std::string& path);
  // A whole-resource open serves data the preloader read ahead first.
  bool OpenFile(Key key, ResourceStream** out, uint32_t mode) override;
  // Where a mounted key's data lies, as a read-ahead provider answers it:
  // the drive's scheduler, the VazIzir's handle and the position.
  bool Locate(Key key, DiskAccess::GenericScheduler** scheduler, uintptr_t* file, uint64_t* position);

 private:
  bool MountCommonGroups() override;
  bool ReadTable(uint32_t index, FileKeyTable* table, Key* rootKey, PlainNameList* names) override;
  ResourceStream* WholeFile(uint32_t index, uint64_t position, uint32_t size) override;
  ResourceStream* StreamFile(uint32_t index, uint64_t position, uint32_t size) override;
  void OnReleased(uint32_t index) override;

  DiskAccess::DriveSchedulers m_Schedulers;
};

// big::ImplementationFileSysOpt and big::ImplementationFileSysDA: the same
// reads over the plain VazIzirs named by a mounted-roots configuration
// (every root must be a plain VazIzir). Opt refuses a root it cannot read
// and takes the root key from the root at "/"; DA skips such a root and
// takes the first valid root key. The configuration mounts everything at
// open: there are no groups to mount or unmount.
class ImplementationFileSysOpt final : public ImplementationLinFS {
 public:
  ~ImplementationFileSysOpt() override { Close(); }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool IsConfigFileSystem() override { return true; }
  bool IsFolderSystem() override { return false; }
  bool MountGroup(Key, GroupKind) override { return !m_Records.empty(); }
  bool UnmountGroup() override { return false; }
  void GetPath(char* buffer, uint32_t size) override { DescribeConfig(buffer, size, 1); }
  void GetDescription(char* buffer, uint32_t size) override { DescribeConfig(buffer, size, 2); }

 private:
  bool OpenSource(const char* name) override { return OpenConfigRoots(name, true, true); }
};

class ImplementationFileSysDA final : public ImplementationLinFSDA {
 public:
  ~ImplementationFileSysDA() override { Close(); }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool IsConfigFileSystem() override { return true; }
  bool IsFolderSystem() override { return false; }
  bool MountGroup(Key, GroupKind) override { return !m_Records.empty(); }
  bool UnmountGroup() override { return false; }
  void GetPath(char* buffer, uint32_t size) override { DescribeConfig(buffer, size, 1); }
  void GetDescription(char* buffer, uint32_t size) override { DescribeConfig(buffer, size, 2); }

 private:
  bool OpenSource(const char* name) override { return OpenConfigRoots(name, false, false); }
};

// The drive text of a path: up to and including the first ":", or empty.
std::string DriveOf(const std::string& path);

extern com::ClassDescriptor g_ImplementationLinFSDescriptor;
extern com::ClassDescriptor g_ImplementationLinFSDADescriptor;
extern com::ClassDescriptor g_ImplementationFileSysOptDescriptor;
extern com::ClassDescriptor g_ImplementationFileSysDADescriptor;

}  // namespace big
