#pragma once
// FileSys: the abstract file system behind the VazIzir file systems. One
// object answers for a set of files named by file handles and grouped in
// directories named by directory ids (24 significant bits). Names and
// paths go to caller buffers of kNameBufferSize bytes. The operations keep
// the order of the interface's table; modifying operations create, change
// or delete, and only a folder of plain files allows them.
#include <cstdint>

#include "kernel/big/key.h"

namespace big {

inline constexpr uint32_t kInvalidFileHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidDirectory = 0x00FFFFFFu;
inline constexpr uint32_t kNameBufferSize = 260;

class FileSys {
 public:
  virtual ~FileSys() = default;
  virtual const char* GetName() = 0;
  virtual bool IsOpen() = 0;
  virtual void Update() = 0;
  virtual bool CanModify() = 0;
  virtual bool ModifyFile5(uint32_t file) = 0;
  virtual Key* GetKey(Key* out, uint32_t file) = 0;
  virtual uint32_t FindFile(Key key) = 0;
  virtual uint32_t OpenFileForWrite(uint32_t dir, const char* name) = 0;
  virtual uint32_t CreateFile(uint32_t dir, const char* name, Key key) = 0;
  virtual bool IsValidFile(uint32_t file) = 0;
  virtual bool HasKey(Key key) = 0;
  virtual uint64_t Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) = 0;
  virtual uint64_t Write(uint32_t file, uint64_t offset, const void* source, uint64_t length) = 0;
  virtual uint64_t GetFileSize(uint32_t file) = 0;
  virtual bool PrepareWrite(uint32_t file, bool flag) = 0;
  virtual bool GetFileName(uint32_t file, char* destination) = 0;
  virtual bool HasExtension(uint32_t file, const char* extension) = 0;
  virtual bool DeleteFile(uint32_t file) = 0;
  virtual bool DeleteDir(uint32_t dir) = 0;
  virtual uint32_t RenameFile(uint32_t file, const char* name, Key key) = 0;
  virtual bool ChangeDirName(uint32_t dir, const char* name) = 0;
  virtual bool CreateTempFile(uint32_t file, uint32_t value) = 0;
  virtual Key* MoveFile(Key* out, uint32_t file, uint32_t dir) = 0;
  virtual bool GetExtension(uint32_t file, char* destination) = 0;
  virtual uint64_t GetFileTime(uint32_t file) = 0;
  virtual void ModifyFile26(uint32_t file, uint32_t a, uint32_t b) = 0;
  // The file's attributes.
  virtual bool FileQuery27(uint32_t file, uint32_t* attributes) = 0;
  virtual void ModifyFile28(uint32_t file, uint32_t value) = 0;
  virtual bool GetAttributes(uint32_t item, uint32_t* out) = 0;
  virtual void SetAttributes(uint32_t dir, uint32_t value) = 0;
  virtual uint32_t GetFileDir(uint32_t file) = 0;
  virtual uint32_t GetNextFile(uint32_t file) = 0;
  virtual bool IsValidDir(uint32_t dir) = 0;
  virtual uint32_t FindDir(const char* path) = 0;
  virtual uint32_t CreateDir(uint32_t parent, const char* name) = 0;
  virtual uint32_t GetRootDir() = 0;
  virtual bool GetDirName(uint32_t dir, char* destination) = 0;
  virtual bool GetDirPath(uint32_t dir, char* destination) = 0;
  virtual uint32_t CountFiles(uint32_t dir) = 0;
  virtual uint32_t CountSubDirs(uint32_t dir) = 0;
  virtual uint32_t GetParentDir(uint32_t dir) = 0;
  virtual uint32_t GetFirstSubDir(uint32_t dir) = 0;
  virtual uint32_t FindSubDir(uint32_t dir, const char* name) = 0;
  virtual uint32_t GetNextSubDir(uint32_t dir) = 0;
  virtual uint32_t GetFirstFile(uint32_t dir) = 0;
  virtual uint32_t FindFileInDir(uint32_t dir, const char* name) = 0;
  virtual Key* GetLastKeyInGroup(Key* out, uint32_t group) = 0;
  virtual Key* GetRootKey(Key* out) = 0;
  virtual void Notify49(uint32_t value) = 0;
  virtual bool CheckConsistency() = 0;
  virtual const char* GetLabel51() = 0;
  virtual void Notify52(uint32_t value) = 0;
  virtual const char* GetLabel53(uint32_t value) = 0;
  virtual void Notify54(uint32_t value) = 0;
  virtual uint32_t GetValue55() = 0;
  virtual void Notify56(uint32_t value) = 0;
  virtual bool LabelsAgree(uint32_t value) = 0;
};

// The answers of a file system that allows no change and keeps no labels:
// every modifying operation and the label queries give their failure or
// neutral value. Implementations override what they serve.
class FileSysDefaults : public FileSys {
 public:
  void Update() override {}
  bool CanModify() override { return false; }
  bool ModifyFile5(uint32_t) override { return false; }
  uint32_t OpenFileForWrite(uint32_t, const char*) override { return kInvalidFileHandle; }
  uint32_t CreateFile(uint32_t, const char*, Key) override { return kInvalidFileHandle; }
  uint64_t Write(uint32_t, uint64_t, const void*, uint64_t) override { return 0; }
  bool PrepareWrite(uint32_t, bool) override { return false; }
  bool DeleteFile(uint32_t) override { return false; }
  bool DeleteDir(uint32_t) override { return false; }
  uint32_t RenameFile(uint32_t, const char*, Key) override { return kInvalidFileHandle; }
  bool ChangeDirName(uint32_t, const char*) override { return false; }
  bool CreateTempFile(uint32_t, uint32_t) override { return false; }
  Key* MoveFile(Key* out, uint32_t, uint32_t) override {
    *out = InvalidKey;
    return out;
  }
  uint64_t GetFileTime(uint32_t) override { return 0; }
  void ModifyFile26(uint32_t, uint32_t, uint32_t) override {}
  bool FileQuery27(uint32_t, uint32_t*) override { return false; }
  void ModifyFile28(uint32_t, uint32_t) override {}
  bool GetAttributes(uint32_t, uint32_t*) override { return false; }
  void SetAttributes(uint32_t, uint32_t) override {}
  uint32_t CreateDir(uint32_t, const char*) override { return kInvalidFileHandle; }
  Key* GetLastKeyInGroup(Key* out, uint32_t) override {
    *out = InvalidKey;
    return out;
  }
  void Notify49(uint32_t) override {}
  bool CheckConsistency() override { return true; }
  const char* GetLabel51() override { return ""; }
  void Notify52(uint32_t) override {}
  const char* GetLabel53(uint32_t) override { return ""; }
  void Notify54(uint32_t) override {}
  uint32_t GetValue55() override { return 0; }
  void Notify56(uint32_t) override {}
  bool LabelsAgree(uint32_t) override { return true; }
};

// Copies the part of a name from its last "." on (with the dot), or the
// empty text when it has none, into a buffer of kNameBufferSize bytes.
void CopyExtension(const char* name, char* destination);
// Copies a text into a buffer of kNameBufferSize bytes, always terminated.
void CopyName(const char* name, char* destination);

}  // namespace big
