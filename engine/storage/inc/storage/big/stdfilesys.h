#pragma once
// stdFileSys: a folder of plain host files seen as a FileSys. The folder
// tree is scanned once at creation; afterwards directories and files are
// small indices into two tables, and each file is known by the key embedded
// in its host name ("door^000000AB.tex" is door.tex with key 0xAB). Every
// data operation opens the host file, does its work and closes it, except
// the handle that CreateFile leaves open for the next write.
//
// Names given to the modifying operations must be valid names (no path
// separator, no drive, no trailing dot), so no operation reaches outside
// the root folder.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/big/filesys.h"
#include "storage/big/hashmapu32.h"
#include "win32/types.h"

namespace big {

class stdFileSys final : public FileSysDefaults {
 public:
  explicit stdFileSys(const char* rootPath);
  ~stdFileSys() override;

  // False when the scan met a key twice (the later file was left out).
  bool GetScanResult() const { return mb_ScanOk; }

  const char* GetName() override { return "stdFileSys"; }
  bool IsOpen() override { return IsValidDir(GetRootDir()); }
  Key* GetKey(Key* out, uint32_t file) override;
  uint32_t FindFile(Key key) override;
  uint32_t OpenFileForWrite(uint32_t, const char*) override { return kInvalidFileHandle; }
  uint32_t CreateFile(uint32_t dir, const char* name, Key key) override;
  bool IsValidFile(uint32_t file) override { return file < m_Files.size() && m_Files[file].mb_Used; }
  bool HasKey(Key key) override { return IsValidFile(FindFile(key)); }
  uint64_t Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) override;
  uint64_t Write(uint32_t file, uint64_t offset, const void* source, uint64_t length) override;
  uint64_t GetFileSize(uint32_t file) override;
  bool GetFileName(uint32_t file, char* destination) override;
  bool HasExtension(uint32_t file, const char* extension) override;
  bool DeleteFile(uint32_t file) override;
  bool DeleteDir(uint32_t dir) override;
  uint32_t RenameFile(uint32_t file, const char* name, Key key) override;
  bool ChangeDirName(uint32_t dir, const char* name) override;
  bool CreateTempFile(uint32_t file, uint32_t dir) override;
  bool GetExtension(uint32_t file, char* destination) override;
  uint64_t GetFileTime(uint32_t file) override;
  void ModifyFile26(uint32_t file, uint32_t timeLow, uint32_t timeHigh) override;
  bool FileQuery27(uint32_t file, uint32_t* attributes) override;
  bool GetAttributes(uint32_t dir, uint32_t* out) override;
  uint32_t GetFileDir(uint32_t file) override { return IsValidFile(file) ? m_Files[file].mu32_Dir : kInvalidFileHandle; }
  uint32_t GetNextFile(uint32_t file) override { return IsValidFile(file) ? m_Files[file].mu32_Next : kInvalidFileHandle; }
  bool IsValidDir(uint32_t dir) override { return dir < m_Dirs.size() && m_Dirs[dir].mb_Used; }
  uint32_t FindDir(const char* path) override;
  uint32_t CreateDir(uint32_t parent, const char* name) override;
  uint32_t GetRootDir() override { return 0; }
  bool GetDirName(uint32_t dir, char* destination) override;
  bool GetDirPath(uint32_t dir, char* destination) override;
  uint32_t CountFiles(uint32_t dir) override;
  uint32_t CountSubDirs(uint32_t dir) override;
  uint32_t GetParentDir(uint32_t dir) override { return IsValidDir(dir) ? m_Dirs[dir].mu32_Parent : kInvalidFileHandle; }
  uint32_t GetFirstSubDir(uint32_t dir) override { return IsValidDir(dir) ? m_Dirs[dir].mu32_FirstChild : kInvalidFileHandle; }
  uint32_t FindSubDir(uint32_t dir, const char* name) override;
  uint32_t GetNextSubDir(uint32_t dir) override { return IsValidDir(dir) ? m_Dirs[dir].mu32_Next : kInvalidFileHandle; }
  uint32_t GetFirstFile(uint32_t dir) override { return IsValidDir(dir) ? m_Dirs[dir].mu32_FirstFile : kInvalidFileHandle; }
  uint32_t FindFileInDir(uint32_t dir, const char* name) override;
  Key* GetRootKey(Key* out) override {
    *out = InvalidKey;
    return out;
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct DirRecord {
    std::string m_Name;  // the root holds the root path
    uint32_t mu32_Parent = kNone;
    uint32_t mu32_FirstChild = kNone;
    uint32_t mu32_Next = kNone;
    uint32_t mu32_FirstFile = kNone;
    bool mb_Used = false;
  };
  struct FileRecord {
    std::string m_Name;  // without the key
    Key m_Key = InvalidKey;
    uint32_t mu32_Dir = kNone;
    uint32_t mu32_Next = kNone;
    win32::HANDLE m_Handle = nullptr;  // null: closed
    bool mb_OpenedForReading = false;
    bool mb_Used = false;
  };

  bool Scan(uint32_t parent, const std::string& name, const std::string& hostPath);
  uint32_t AddDir(uint32_t parent, const std::string& name);
  uint32_t AddFile(uint32_t dir, const std::string& name, Key key);
  void UnlinkFile(uint32_t file);
  void UnlinkDir(uint32_t dir);
  // Host paths; empty when longer than 259 characters.
  std::string DirPath(uint32_t dir) const;
  std::string FilePath(uint32_t dir, const std::string& name, Key key) const;
  std::string FilePath(uint32_t file) const { return FilePath(m_Files[file].mu32_Dir, m_Files[file].m_Name, m_Files[file].m_Key); }
  void CloseHandleOf(uint32_t file);

  std::vector<DirRecord> m_Dirs;
  std::vector<FileRecord> m_Files;
  HashMapU32<uint32_t> m_KeyIndex;
  bool mb_ScanOk = true;
};

// Moves a host file or folder: equal names (without regard to case)
// succeed at once; a missing source fails; otherwise the destination is
// deleted, the source's read-only attribute is cleared for the move and
// put back on the destination.
bool HostMove(const std::string& source, const std::string& destination);

}  // namespace big
