#pragma once
// big::ImplementationLinFSZ: the VazIzir file system bound at start-up. It
// reads a data folder of compressed ".lin.bfz" VazIzirs described by
// "data.inf", keeps a stack of mounted VazIzirs (each its own group with a
// key table) and opens keys as file objects, newest group first.
//
// Folder and file names come from the command line and from group keys;
// the folder name must stay below the base folder (no absolute path, no
// ".." part), and VazIzir names are only ever matched against what the
// folder scan found.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/big/interface.h"
#include "storage/big/compressedfoldersystem.h"
#include "storage/big/compressedvazizirsys.h"
#include "storage/big/datafolder.h"
#include <memory>

#include "storage/big/hashmapu32.h"

namespace big {

class ImplementationLinFSZ final : public CompressedFolderSystem {
 public:
  ImplementationLinFSZ() = default;
  ~ImplementationLinFSZ() override;

  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  bool Open(const char* name) override;
  void Close() override;
  void GetName(char* buffer, uint32_t size) override;
  void GetPath(char* buffer, uint32_t size) override;
  void GetDescription(char* buffer, uint32_t size) override;
  bool IsConfigFileSystem() override { return false; }
  Key* GetRootKey(Key* out) override;
  bool HasExtension(Key, const char*) override { return false; }
  bool MountGroup(Key key, GroupKind kind) override;
  bool UnmountGroup() override;
  bool IsRunTimeData() override { return m_Info.m_RunTimeData; }
  bool IsFolderSystem() override { return true; }
  void GetOpenFailure(char* buffer, uint32_t size) override;

  // The folder that Open's name is taken under (empty: the current folder).
  void SetBasePath(const char* base) { m_BasePath = base ? base : ""; }
  // Reference handling of one scanned VazIzir (index into the scan).
  void Acquire(uint32_t index);
  void Release(uint32_t index);
  // VazIzir index of a key in the mounted groups, or -1.
  int32_t Lookup(Key key);
  uint32_t GetMountedCount();
  uint32_t GetReferenceCount(uint32_t index);

 private:
  struct Record {
    std::string m_Path;
    uint32_t mu32_References = 0;
    CompressedVazIzirSys* mp_Sys = nullptr;
  };
  // One mounted VazIzir: its index and its keys (each mapped to the index).
  struct Group {
    uint32_t mu32_Index = 0;
    HashMapU32<uint32_t> m_Keys;
  };

  bool Scan();
  bool ReadDataInfo();
  // Mounts a scanned VazIzir; false when the folder has none of that name
  // or it is damaged (then named in the open failure).
  bool MountFile(const std::string& fileName);
  // The file system of a VazIzir with a reference taken, or null.
  CompressedVazIzirSys* TakeSys(uint32_t index);
  bool FindKey(Key key, CompressedVazIzirSys** sys, uint32_t* file) override;

  std::string m_BasePath;
  std::string m_Path;
  std::string m_OpenFailure;
  std::string m_Damaged;  // the last VazIzir MountFile found damaged
  DataInfo m_Info;
  Key m_RootKey = InvalidKey;
  std::vector<Record> m_Records;
  std::vector<std::unique_ptr<Group>> m_Groups;
  uint32_t mau32_PartCounters[5] = {};
  std::mutex m_RefMutex;
  std::mutex m_ReleaseMutex;
  std::mutex m_MountMutex;
};

extern com::ClassDescriptor g_ImplementationLinFSZDescriptor;

}  // namespace big
