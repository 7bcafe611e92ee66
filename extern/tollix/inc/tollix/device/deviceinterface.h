#pragma once
// The device base. A device serves the paths that begin with one of its
// names (a drive root such as C:\ for the disk device); the DeviceManager
// picks the device for a path and calls the operations below with the path
// bound to it. Operations a device does not offer set Unsupported and fail.
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

class File;
class Path;

inline constexpr uint32_t TOLLIX_CFG_FILENAME_MAXLENGTH = 255;
inline constexpr uint32_t TOLLIX_CFG_DEVICE_DRIVENAME_LENGTH = 128;

// A directory listing; a device's OpenDirectory makes one and its
// CloseDirectory destroys it.
class PathIterator {
 public:
  virtual ~PathIterator() = default;
  virtual Path* GetPath() = 0;  // the current entry
  virtual bool Next() = 0;
  virtual bool IsValid() const = 0;
  virtual bool GetCurrent(Path** path) = 0;
};

class DeviceInterface : public DListNode<1> {
 public:
  // (user data, device, file or null, error code); code 0 says the device works again.
  using ErrorCallback = void (*)(void* userData, DeviceInterface* device, File* file, uint32_t code);

  DeviceInterface(const char* pDeviceName, const char* typeName, uint32_t modeMask);
  virtual ~DeviceInterface();
  DeviceInterface(const DeviceInterface&) = delete;
  DeviceInterface& operator=(const DeviceInterface&) = delete;

  virtual bool GetAccessMode(const char* resolvedPath, uint32_t nameLength, uint32_t* mode) = 0;
  virtual File* GetOpenFile(uint32_t index);
  virtual uint32_t GetTypeId() = 0;
  virtual void NormalizeSeparators(char* path);
  virtual bool GetPathMode(Path& path, uint32_t* mode);
  virtual bool SetPathMode(Path& path, uint32_t mode);
  virtual bool Exists(Path& path);
  virtual bool IsDirectory(Path& path);
  virtual bool IsFile(Path& path);
  virtual bool CreateEmptyFile(Path& path);
  virtual bool CreateDirectories(Path& path);
  // Seconds since 1970 (64-bit), -1 on failure.
  virtual int64_t GetLastAccessTime(Path& path);
  virtual int64_t GetCreationTime(Path& path);
  virtual int64_t GetLastWriteTime(Path& path);
  virtual bool Touch(Path& path);
  virtual bool Delete(Path& path);
  virtual bool Copy(Path& source, Path& target);
  virtual bool Move(Path& source, Path& target);
  virtual PathIterator* OpenDirectory(Path& path, const char* pattern);
  virtual void CloseDirectory(PathIterator* iterator);
  virtual File* OpenFile(const char* resolvedPath, uint32_t nameLength, uint32_t mode) = 0;
  virtual void CloseFile(File* file) = 0;

  const char* GetDeviceName() const { return m_pDeviceName; }
  const char* GetTypeName() const { return m_TypeName; }
  uint32_t GetModeMask() const { return m_ModeMask; }
  uint32_t GetNameCount() const { return m_NameCount; }
  // The index-th name, or null past the count.
  const char* GetNameAt(uint32_t index) const;
  // Zero-terminated names closed by an empty one; each ends in ':', '/'
  // or '\'. False when the list does not fit the name table.
  bool SetNames(const char* names);
  // Cuts one name out of the table (never the last one).
  bool RemoveName(uint32_t index);
  // The first name that begins the path ('/' and '\' equal, case by the
  // device's flag): its index and length.
  bool MatchName(const char* path, uint32_t* index, uint32_t* length) const;

  bool IsCaseSensitive() const { return m_CaseSensitive != 0; }
  void SetCaseSensitive(bool sensitive) { m_CaseSensitive = sensitive ? 1 : 0; }
  char GetSeparator() const { return m_Separator; }
  void SetSeparator(char separator) { m_Separator = separator; }
  uint32_t GetLastError() const { return m_LastError; }
  void SetErrorCallback(ErrorCallback callback, void* userData);

  // Records the code as the device's and the library's error and tells the
  // error callback.
  void ReportError(File* file, uint32_t code);
  // A success of a file on this device: clears the device error and the
  // library error; the callback learns (code 0) when there had been one.
  void ReportSuccess(File* file);

  uint32_t GetOpenFileCount();

 protected:
  // Unsupported for the operations the base does not offer.
  bool Unsupported();
  void AddOpenFile(File* file);
  void RemoveOpenFile(File* file);

  const char* m_TypeName;
  uint32_t m_ModeMask;
  const char* m_pDeviceName;
  char m_Names[TOLLIX_CFG_DEVICE_DRIVENAME_LENGTH];
  uint32_t m_NameCount = 0;
  ErrorCallback m_ErrorCallback = nullptr;
  void* m_ErrorUserData = nullptr;
  uint8_t m_CaseSensitive = 0;
  char m_Separator = 0;
  uint32_t m_LastError = 0;
  DList<File> m_FileList;
  SpinLock m_FileListLock;
};

// Next value of the device-class counter (starts at 1).
uint32_t NextDeviceTypeId();

}  // namespace Tollix
