#pragma once
// The library's devices and aliases. The DeviceManager turns any path
// string into a device and a resolved path (aliases expanded, relative paths
// made absolute), opens and closes files on the chosen device and offers the
// file-system operations on path strings and on Path objects.
//
//   File* f = TOLLIX_GOBJ(DeviceManager).OpenFile("game:save.bin", File::READ);
//   ...  TOLLIX_GOBJ(DeviceManager).CloseFile(f);
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/core/basenotifier.h"
#include "tollix/core/singleton.h"
#include "tollix/device/deviceinterface.h"
#include "tollix/device/file.h"
#include "tollix/pattern/callbackrecord.h"
#include "tollix/thread/spinlock.h"

namespace Tollix {

class DeviceAlias;
class Path;

class DeviceManager {
 public:
  enum Event : uint32_t {
    DeviceAdded = 0,   // data: the device
    DeviceRemoved,     // the device
    AliasAdded,        // the alias
    AliasRemoved,      // the alias
    FileOpened,        // the file just opened
    FileClosed,        // the file about to be closed
    DeviceError,       // a DeviceErrorRecord
    EVENT_COUNT
  };
  static constexpr uint32_t MAX_SINKS = 4;
  // Alias chains longer than this are refused (a loop would never end).
  static constexpr uint32_t ALIAS_DEPTH_MAX = 16;

  struct DeviceErrorRecord {
    DeviceInterface* device;
    File* file;
    uint32_t code;
  };
  // (relative path, output buffer, its size) -> true when it wrote an absolute path.
  using PathResolver = CallbackRecord<bool(const char* path, char* output, uint32_t size)>;

  DeviceManager();
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Sinks in the order added; a fifth one per event is refused, and adding
  // a subscribed function again only replaces its user data.
  bool Subscribe(uint32_t event, NotifyFunction function, void* userData);
  bool Subscribe(uint32_t event, NotifyListener* listener);
  bool Unsubscribe(uint32_t event, NotifyFunction function);
  bool Unsubscribe(uint32_t event, NotifyListener* listener);
  uint32_t Notify(uint32_t event, void* data);

  bool RegisterDevice(DeviceInterface* device);
  bool RegisterDeviceTakeOver(DeviceInterface* device);
  void UnregisterDevice(DeviceInterface* device);
  bool AddAlias(DeviceAlias* alias);
  void RemoveAlias(DeviceAlias* alias);
  DeviceInterface* GetDevice(uint32_t index);
  DeviceAlias* GetAlias(uint32_t index);

  // Changes the modification counter; every Path binds again on its next use.
  uint32_t Invalidate();
  uint32_t GetModificationCounter() const { return m_ModificationCounter; }

  // The device serving the path after alias expansion and relative
  // resolution, or null; the matched device name through matchedName.
  DeviceInterface* ResolvePath(const char* path, uint32_t mode, const char** matchedName = nullptr);
  // The same, with the resolved string (TOLLIX_CFG_FILENAME_MAXLENGTH + 1
  // characters) and the matched name's length.
  DeviceInterface* ResolvePath(const char* path, uint32_t mode, char* resolved, uint32_t* nameLength,
                               const char** matchedName);
  void SetPathResolver(const PathResolver& resolver) { m_Resolver = resolver; }

  bool SetCurrentPath(const char* path);
  bool SetCurrentPath(Path& path);
  bool GetCurrentPath(char* buffer, uint32_t size) const;
  bool GetCurrentPath(Path& path) const;

  File* OpenFile(const char* path, uint32_t mode);
  File* OpenFile(Path& path, uint32_t mode);
  bool CloseFile(File* file);
  bool GetAccessMode(const char* path, uint32_t* mode);

  // Binds the path when its stamp is old; false (DeviceNotFound or
  // Unsupported) when no device serves it.
  bool Bind(Path& path);

  // File-system operations; each binds its path first.
  bool GetPathMode(Path& path, uint32_t* mode);
  bool GetPathMode(const char* path, uint32_t* mode);
  bool SetPathMode(Path& path, uint32_t mode);
  bool SetPathMode(const char* path, uint32_t mode);
  bool Exists(Path& path);
  bool Exists(const char* path);
  bool IsDirectory(Path& path);
  bool IsDirectory(const char* path);
  bool IsFile(Path& path);
  bool IsFile(const char* path);
  bool Delete(Path& path);
  bool Delete(const char* path);
  int64_t GetLastAccessTime(Path& path);
  int64_t GetLastAccessTime(const char* path);
  int64_t GetCreationTime(Path& path);
  int64_t GetCreationTime(const char* path);
  int64_t GetLastWriteTime(Path& path);
  int64_t GetLastWriteTime(const char* path);
  bool CreateEmptyFile(Path& path);
  bool CreateEmptyFile(const char* path);
  bool CreateDirectories(Path& path);
  bool CreateDirectories(const char* path);
  bool Touch(Path& path);
  bool Touch(const char* path);
  bool Copy(Path& source, Path& target);
  bool Copy(const char* source, const char* target);
  bool Move(Path& source, Path& target);
  bool Move(const char* source, const char* target);
  PathIterator* OpenDirectory(Path& path, const char* pattern = nullptr);
  PathIterator* OpenDirectory(const char* path, const char* pattern = nullptr);
  void CloseDirectory(PathIterator* iterator);
  bool CopyStream(File* source, File* target);
  bool CopyPathToFile(Path& path, File* target);
  bool CopyFileToPath(File* source, Path& path);
  bool CopyPathToPath(const char* source, const char* target);

 private:
  struct Sinks {
    NotifySink sinks[MAX_SINKS];
    uint32_t count = 0;
  };

  bool ExpandAliases(const char* input, char* output, uint32_t size, uint32_t depth);
  DeviceInterface* SearchDevice(const char* resolved, uint32_t mode, uint32_t* nameLength, const char** matched);
  bool AddDevice(DeviceInterface* device, bool takeOver);
  File* OpenResolved(DeviceInterface* device, char* resolved, uint32_t nameLength, uint32_t mode, bool announce);
  bool CopyOrMove(Path& source, Path& target, bool move);
  bool CrossDeviceCopy(Path& source, Path& target);
  bool CopyTree(Path& source, Path& target);
  bool CopyOneFile(Path& source, Path& target);
  bool LastPart(Path& source, char* part, uint32_t size);
  static void OnDeviceError(void* userData, DeviceInterface* device, File* file, uint32_t code);

  DList<DeviceInterface> m_Devices;
  DList<DeviceAlias> m_Aliases;
  SpinLock m_Lock;
  Sinks m_Events[EVENT_COUNT];
  uint8_t m_ModeMismatch = 0;
  uint32_t m_ModificationCounter = 0;
  PathResolver m_Resolver;
  char m_CurrentPath[TOLLIX_CFG_FILENAME_MAXLENGTH + 1] = {};
};

TOLLIX_SINGLETON_ACCESSOR(DeviceManager)

}  // namespace Tollix
