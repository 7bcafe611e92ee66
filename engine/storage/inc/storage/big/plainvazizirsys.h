#pragma once
// The plain-VazIzir file system: one ".lin.bf" archive seen as a read-only
// FileSys. File handles are entry indices; directories are the archive's
// directory records (low 24 bits). An archive that cannot be opened, or
// whose version is 3 or below, leaves the file system without archive:
// every operation then answers its failure value.
#include <string>

#include "storage/big/filesys.h"
#include "storage/big/vazizirarchive.h"

namespace big {

class PlainVazIzirSys final : public FileSysDefaults {
 public:
  explicit PlainVazIzirSys(const char* path);
  ~PlainVazIzirSys() override;

  const char* GetName() override { return m_Path.c_str(); }
  bool IsOpen() override { return mp_Archive != nullptr; }
  Key* GetKey(Key* out, uint32_t file) override;
  uint32_t FindFile(Key key) override;
  bool IsValidFile(uint32_t file) override { return mp_Archive && file != kInvalidFileHandle; }
  bool HasKey(Key) override { return false; }
  uint64_t Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) override;
  uint64_t GetFileSize(uint32_t file) override { return mp_Archive ? mp_Archive->GetEntrySize(file) : 0; }
  bool GetFileName(uint32_t file, char* destination) override;
  bool HasExtension(uint32_t, const char*) override { return false; }
  bool GetExtension(uint32_t file, char* destination) override;
  uint32_t GetFileDir(uint32_t) override { return kInvalidFileHandle; }
  // The next used entry of the same directory: lets the mounted-roots file
  // system list every file of a directory, not only its first.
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
  Key* GetRootKey(Key* out) override {
    *out = mp_Archive ? mp_Archive->GetPlainRootKey() : InvalidKey;
    return out;
  }

 private:
  VazIzirArchive* mp_Archive = nullptr;
  std::string m_Path;
};

}  // namespace big
