#pragma once
// big::ImplementationLinFSZDA: the folder file system of compressed
// ".lin.bfz" VazIzirs that mounts the "Patch" VazIzirs first and looks keys
// up from the OLDEST group, so the patch overrides everything. One
// MountGroup call is one group of all the VazIzirs it mounted. Each
// VazIzir's archive gets the access class of its name prefix (which block
// cache, how large, the priority and read-ahead of its block requests).
// Archives are read with their name records, so that HasExtension can
// answer (the threaded preloader asks it for ".link" files).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/big/interface.h"
#include "kernel/com/registry.h"
#include "storage/big/compressedfoldersystem.h"
#include "storage/big/compressedvazizirsys.h"
#include "storage/big/datafolder.h"
#include "storage/big/hashmapu32.h"
#include "storage/diskaccess/genericscheduler.h"

namespace big {

struct AccessClass {
  int32_t mi32_CacheIndex;  // -1 a private cache, 0 to 9 a shared one
  uint32_t mu32_CacheSizeMb;  // 0: the archive's default
  uint32_t mu32_Priority;
  uint32_t mu32_ReadAhead;
};
// The class of a VazIzir from the start of its file name (the text after
// the last separator of the path), letters compared without case.
AccessClass AccessClassOf(const std::string& path);
// The class every VazIzir of big::ImplementationLinFSZ gets.
inline constexpr AccessClass kLinFSZAccessClass{-1, 0, 0, 3};

class ImplementationLinFSZDA final : public CompressedFolderSystem, public ArchiveWarmUp {
 public:
  ImplementationLinFSZDA();
  ~ImplementationLinFSZDA() override;
  // The read-failure recovery's warm-up: 4 MiB read in four raw reads of
  // 1 MiB from offset 0 of WarmUpArchiveFor(failed), when there is one.
  void ReadOtherArchive(const CompressedVazIzirArchive* failed) override;
  // The first scanned VazIzir with an open file system whose archive is
  // not the failed one and whose stored path does not start with "W" or
  // "w"; null when none. Takes the reference mutex.
  CompressedVazIzirArchive* WarmUpArchiveFor(const CompressedVazIzirArchive* failed);

  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool Open(const char* name) override;
  void Close() override;
  void GetName(char* buffer, uint32_t size) override;
  void GetPath(char* buffer, uint32_t size) override;
  void GetDescription(char* buffer, uint32_t size) override;
  bool IsConfigFileSystem() override { return false; }
  Key* GetRootKey(Key* out) override;
  bool HasExtension(Key key, const char* extension) override;
  bool MountGroup(Key key, GroupKind kind) override;
  bool UnmountGroup() override;
  bool IsRunTimeData() override { return m_Info.m_RunTimeData; }
  bool IsFolderSystem() override { return true; }

  void SetBasePath(const char* base) { m_BasePath = base ? base : ""; }
  uint32_t GetMountedCount();
  // The archive of a scanned VazIzir (null before its first mount).
  CompressedVazIzirSys* GetSys(uint32_t index);
  // Where a mounted key is read: the scheduler of its VazIzir's drive and
  // the location {key, 0, 0}; false when the key is absent.
  bool GetDiskLocation(Key key, DiskAccess::GenericScheduler** scheduler, uint32_t location[3]);

 private:
  struct Record {
    std::string m_Path;
    uint32_t mu32_References = 0;
    CompressedVazIzirSys* mp_Sys = nullptr;
  };
  struct Member {
    uint32_t mu32_Index;
    std::unique_ptr<HashMapU32<uint32_t>> mp_Keys;  // empty when an older group holds its keys
  };
  using Group = std::vector<Member>;

  bool MountInto(Group& group, const std::string& fileName);
  void Release(uint32_t index);
  CompressedVazIzirSys* TakeSys(uint32_t index);
  bool FindKey(Key key, CompressedVazIzirSys** sys, uint32_t* file) override;
  // WarmUpArchiveFor without taking the reference mutex (the caller holds it).
  CompressedVazIzirArchive* FindWarmUpArchive(const CompressedVazIzirArchive* failed);

  std::string m_BasePath;
  std::string m_Path;
  DataInfo m_Info;
  Key m_RootKey = InvalidKey;
  std::vector<Record> m_Records;
  std::vector<Group> m_Groups;
  std::mutex m_RefMutex;
  std::mutex m_MountMutex;
  DiskAccess::DriveSchedulers m_Schedulers;
};

extern com::ClassDescriptor g_ImplementationLinFSZDADescriptor;

}  // namespace big
