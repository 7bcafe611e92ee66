#pragma once
// The compressed-VazIzir file system: one ".lin.bfz" container as a FileSys.
// Its files are the archive's entries (handle = entry index); it has no
// directories and allows no change.
#include <atomic>

#include "storage/big/compressedarchive.h"
#include "storage/big/filesys.h"

namespace big {

class CompressedVazIzirSys final : public FileSysDefaults {
 public:
  // Opens the container, without its name records unless asked; when that
  // fails the file system stays without archive (IsOpen false).
  CompressedVazIzirSys(const char* path, int32_t cacheIndex, uint32_t priority, uint32_t cacheSizeMb,
                       uint32_t readAhead, uint32_t blockSize, bool withNames = false);
  ~CompressedVazIzirSys() override;

  CompressedVazIzirArchive* GetArchive() const { return mp_Archive; }

  // Shared by the mount record and the streaming files over it: 1 at
  // creation; the holder that drops the last reference deletes the object.
  void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
  // True when that was the last reference.
  bool DropRef() { return m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1; }

  const char* GetName() override { return mp_Path ? mp_Path : ""; }
  bool IsOpen() override { return mp_Archive != nullptr; }
  Key* GetKey(Key* out, uint32_t file) override;
  uint32_t FindFile(Key key) override;
  bool IsValidFile(uint32_t file) override { return mp_Archive && file != kInvalidFileHandle; }
  bool HasKey(Key) override { return false; }
  uint64_t Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) override;
  uint64_t GetFileSize(uint32_t file) override { return mp_Archive ? mp_Archive->GetFileSize(file) : 0; }
  bool GetFileName(uint32_t file, char* destination) override;
  bool HasExtension(uint32_t file, const char* extension) override;
  bool GetExtension(uint32_t file, char* destination) override;
  uint32_t GetFileDir(uint32_t) override { return kInvalidFileHandle; }
  // Without a directory table, the root lists every used entry in entry
  // order, so that a mounted-roots file system can register its keys.
  uint32_t GetNextFile(uint32_t file) override;
  bool IsValidDir(uint32_t dir) override { return (dir & kInvalidDirectory) != kInvalidDirectory; }
  uint32_t FindDir(const char*) override { return kInvalidFileHandle; }
  uint32_t GetRootDir() override { return mp_Archive ? 0 : kInvalidDirectory; }
  bool GetDirName(uint32_t dir, char* destination) override;
  bool GetDirPath(uint32_t, char*) override { return false; }
  uint32_t CountFiles(uint32_t) override { return 0; }
  uint32_t CountSubDirs(uint32_t dir) override;
  uint32_t GetParentDir(uint32_t dir) override;
  uint32_t GetFirstSubDir(uint32_t dir) override;
  uint32_t FindSubDir(uint32_t dir, const char* name) override;
  uint32_t GetNextSubDir(uint32_t dir) override;
  uint32_t GetFirstFile(uint32_t dir) override;
  uint32_t FindFileInDir(uint32_t, const char*) override { return kInvalidFileHandle; }
  Key* GetRootKey(Key* out) override;

 private:
  CompressedVazIzirArchive* mp_Archive = nullptr;
  char* mp_Path = nullptr;
  std::atomic<int32_t> m_RefCount{1};
};

}  // namespace big
