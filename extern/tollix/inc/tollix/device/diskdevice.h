#pragma once
// The device of the local file system, through the Win32 file calls: drive
// roots ("C:\", ...) and the network root ("\\"). DiskFile is a file of an
// open Win32 handle, DiskDevicePathIterator a directory listing. The
// standard disk device also defines the aliases "game:", "dvd:" and "host:".
#include <cstdint>

#include "tollix/device/deviceinterface.h"
#include "tollix/device/devicealias.h"
#include "tollix/device/file.h"
#include "tollix/device/path.h"
#include "tollix/memory/meminterface.h"
#include "win32/types.h"

namespace Tollix {

class DiskDevice : public DeviceInterface {
 public:
  // names: zero-terminated names closed by an empty one; null takes the
  // system's drive list ("\\" and every logical drive root). allocator:
  // null takes the library's default allocator.
  explicit DiskDevice(const char* names = nullptr, MemInterface* allocator = nullptr);
  ~DiskDevice() override;

  bool GetAccessMode(const char* resolvedPath, uint32_t nameLength, uint32_t* mode) override;
  uint32_t GetTypeId() override;
  bool GetPathMode(Path& path, uint32_t* mode) override;
  bool SetPathMode(Path& path, uint32_t mode) override;
  bool Exists(Path& path) override;
  bool IsDirectory(Path& path) override;
  bool IsFile(Path& path) override;
  bool CreateEmptyFile(Path& path) override;
  bool CreateDirectories(Path& path) override;
  int64_t GetLastAccessTime(Path& path) override;
  int64_t GetCreationTime(Path& path) override;
  int64_t GetLastWriteTime(Path& path) override;
  bool Touch(Path& path) override;
  bool Delete(Path& path) override;
  bool Copy(Path& source, Path& target) override;
  bool Move(Path& source, Path& target) override;
  PathIterator* OpenDirectory(Path& path, const char* pattern) override;
  void CloseDirectory(PathIterator* iterator) override;
  File* OpenFile(const char* resolvedPath, uint32_t nameLength, uint32_t mode) override;
  void CloseFile(File* file) override;

  // Reports the mapped error of the last failing Win32 call.
  void ReportWin32Error(File* file);
  MemInterface* GetAllocator() const { return m_Allocator; }

  // Win32 error to library error.
  static uint32_t MapWin32Error(uint32_t win32Error);
  // '*' any run, '?' any one character, no case.
  static bool MatchPattern(const char* pattern, const char* name);

 private:
  bool MustExist(Path& path);
  // 0: failed; else the three times of the path.
  bool GetTimes(Path& path, int64_t* creation, int64_t* access, int64_t* write);
  bool TreeDelete(const char* directory);
  bool TreeCopy(const char* source, const char* target, bool move);

  MemInterface* m_Allocator;
  uint32_t m_TypeId = 0;
};

// The library's disk device with its aliases, each "name=folder\"; an
// empty folder means the process's current directory.
class StandardDiskDevice : public DiskDevice {
 public:
  StandardDiskDevice(const char* gameFolder = nullptr, const char* dvdFolder = nullptr,
                     const char* hostFolder = nullptr);
  ~StandardDiskDevice() override;

 private:
  DeviceAlias m_Game;
  DeviceAlias m_Dvd;
  DeviceAlias m_Host;
};

class DiskFile : public File {
 public:
  DiskFile(DiskDevice* device, win32::HANDLE handle, uint32_t mode);
  ~DiskFile() override;

  bool ReadRaw(void* pBuffer, uint32_t BufferSize, uint32_t* bytesRead) override;
  bool WriteRaw(const void* pBuffer, uint32_t BufferSize, uint32_t* bytesWritten) override;
  bool GetRemainingRaw(uint64_t* remaining) override;
  bool SeekRaw(uint64_t position) override;
  bool TellRaw(uint64_t* position) override;
  uint64_t GetSize() override;
  bool SetSize(uint64_t size) override;
  bool IsEndOfFile() override;
  void FlushRaw() override;

 private:
  DiskDevice* Device() const { return static_cast<DiskDevice*>(m_pDevice); }

  win32::HANDLE m_handle;
  uint64_t m_filePos = 0;
};

class DiskDevicePathIterator : public PathIterator {
 public:
  DiskDevicePathIterator(Path& directory, const char* pattern);
  ~DiskDevicePathIterator() override;

  Path* GetPath() override { return m_pPath; }
  bool Next() override;
  bool IsValid() const override { return m_Valid; }
  bool GetCurrent(Path** path) override;

 private:
  void SetCurrent(const char* name);

  Path* m_pPath = nullptr;  // owned clone
  bool m_Valid = false;
  String m_Prefix;
  String m_Pattern;
  win32::HANDLE m_Search;
};

}  // namespace Tollix
