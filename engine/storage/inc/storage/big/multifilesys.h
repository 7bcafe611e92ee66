#pragma once
// MultiFileSys: the roots of a mounted-roots configuration joined into one
// read-only FileSys. Each root puts a host folder, a plain VazIzir or a
// compressed VazIzir at a virtual directory, optionally with its
// subdirectories, and admits only the files whose names match its
// patterns. Files are known by their keys: the key is the file handle.
// Roots with the same target share one file system.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/big/directorytree.h"
#include "storage/big/multibfconfigparser.h"

namespace big {

class MultiFileSys final : public FileSysDefaults {
 public:
  explicit MultiFileSys(const MultiBFConfigParser& parser);
  ~MultiFileSys() override;

  const char* GetName() override { return "MultiFileSys"; }
  bool IsOpen() override { return mb_Ready; }
  void Update() override;
  Key* GetKey(Key* out, uint32_t file) override {
    *out = file;
    return out;
  }
  uint32_t FindFile(Key key) override { return m_Files.count(key) ? key : InvalidKey; }
  bool IsValidFile(uint32_t file) override { return file != InvalidKey; }
  bool HasKey(Key key) override { return IsValidFile(FindFile(key)); }
  uint64_t Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) override;
  uint64_t GetFileSize(uint32_t file) override;
  bool GetFileName(uint32_t file, char* destination) override;
  bool HasExtension(uint32_t file, const char* extension) override;
  bool GetExtension(uint32_t file, char* destination) override;
  uint64_t GetFileTime(uint32_t file) override;
  bool FileQuery27(uint32_t file, uint32_t* attributes) override;
  bool GetAttributes(uint32_t dir, uint32_t* out) override;
  uint32_t GetFileDir(uint32_t file) override;
  uint32_t GetNextFile(uint32_t file) override;
  bool IsValidDir(uint32_t dir) override { return dir != kInvalidFileHandle; }
  uint32_t FindDir(const char* path) override;
  uint32_t GetRootDir() override { return static_cast<uint32_t>(m_Tree.GetRootId()); }
  bool GetDirName(uint32_t dir, char* destination) override;
  bool GetDirPath(uint32_t dir, char* destination) override;
  uint32_t CountFiles(uint32_t dir) override;
  uint32_t CountSubDirs(uint32_t dir) override { return m_Tree.CountChildren(static_cast<int32_t>(dir)); }
  uint32_t GetParentDir(uint32_t dir) override;
  uint32_t GetFirstSubDir(uint32_t dir) override;
  uint32_t FindSubDir(uint32_t dir, const char* name) override;
  uint32_t GetNextSubDir(uint32_t dir) override;
  uint32_t GetFirstFile(uint32_t dir) override;
  uint32_t FindFileInDir(uint32_t dir, const char* name) override;
  Key* GetLastKeyInGroup(Key* out, uint32_t group) override;
  Key* GetRootKey(Key* out) override;
  bool CheckConsistency() override;
  const char* GetLabel51() override;
  const char* GetLabel53(uint32_t value) override;
  uint32_t GetValue55() override;
  bool LabelsAgree(uint32_t value) override;

 private:
  bool Mount(const MountRoot& root);
  void Attach(int32_t node, uint32_t dir, MountRecord* mount);
  void Register(int32_t node, uint32_t depth);
  const FileRecord* Record(uint32_t file) const;
  uint32_t KeyOf(const FileRecord& record) const { return record.GetKey(); }

  DirectoryTree m_Tree;
  std::unordered_map<Key, FileRecord> m_Files;
  std::map<std::string, std::unique_ptr<FileSys>> m_FileSystems;
  std::vector<std::unique_ptr<MountRecord>> m_Mounts;
  std::string m_Label;
  bool mb_Ready = false;
};

}  // namespace big
