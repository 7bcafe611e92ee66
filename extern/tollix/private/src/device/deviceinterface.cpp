/*
 * Holds what devices have in common: the names they answer to, the list of their open files, error
 * reporting and default answers for operations they do not support. The names lie back to back in
 * one buffer, and MatchName tests a path against them to tell how much of it is the device name.
 * The open file list has its own spin lock, while names and error state are changed without one.
 * Defaults for path operations set the Unsupported error and return a failure value, so a derived
 * device overrides just what it can do.
 */
#include "tollix/device/deviceinterface.h"

#include <atomic>

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/device/file.h"
#include "tollix/string/str.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::IsSeparator;

namespace {

// Atomic, so that threads asking for an id at the same time get different ones. The first id is 1.
std::atomic<uint32_t> g_DeviceTypeCounter{1};

bool EndsInSeparator(const char* name, uint32_t length) {
  if (length == 0) return false;
  const char last = name[length - 1];
  return last == ':' || last == '/' || last == '\\';
}

}  // namespace

uint32_t NextDeviceTypeId() { return g_DeviceTypeCounter.fetch_add(1); }

DeviceInterface::DeviceInterface(const char* pDeviceName, const char* typeName, uint32_t modeMask)
    : m_TypeName(typeName ? typeName : ""), m_ModeMask(modeMask), m_pDeviceName(pDeviceName ? pDeviceName : "") {
  TOLLIX_ASSERT(pDeviceName);
  m_Names[0] = 0;
  const uint32_t length = Str::StringLength(m_pDeviceName);
  // The two extra characters are the name's terminator and the empty name that closes the list, so
  // "disk:" needs 7.
  if (TOLLIX_ASSERT(length + 2 <= TOLLIX_CFG_DEVICE_DRIVENAME_LENGTH)) {
    Str::Copy(m_Names, m_pDeviceName, TOLLIX_CFG_DEVICE_DRIVENAME_LENGTH);
    m_Names[length + 1] = 0;
    m_NameCount = 1;
  }
}

DeviceInterface::~DeviceInterface() {
  TOLLIX_ASSERT_MSG(GetOpenFileCount() == 0,
                    "[Tollix::DeviceInterface] Device deleted while file(s) are still opened");
}

// Walks from name to name by their lengths. The result points into m_Names, so a later SetNames or
// RemoveName can change the text behind it.
const char* DeviceInterface::GetNameAt(uint32_t index) const {
  if (index >= m_NameCount) return nullptr;
  const char* p = m_Names;
  for (uint32_t i = 0; i < index; ++i) p += Str::StringLength(p) + 1;
  return p;
}

// Takes names that each end in a zero, with an empty name closing the list. All of them are
// checked before m_Names is touched, so a refused list leaves the old names in place. An empty
// list is accepted and leaves the device without a name.
bool DeviceInterface::SetNames(const char* names) {
  if (!TOLLIX_ASSERT(names)) return false;
  uint32_t total = 0;
  uint32_t count = 0;
  for (const char* p = names; *p; p += Str::StringLength(p) + 1) {
    const uint32_t length = Str::StringLength(p);
    if (!TOLLIX_ASSERT_MSG(EndsInSeparator(p, length), "Device names end in ':', '/' or '\\'")) return false;
    total += length + 1;
    ++count;
  }
  if (!TOLLIX_ASSERT(total + 1 <= TOLLIX_CFG_DEVICE_DRIVENAME_LENGTH)) return false;
  for (uint32_t i = 0; i < total; ++i) m_Names[i] = names[i];
  m_Names[total] = 0;
  m_NameCount = count;
  return true;
}

// Refuses to remove the last name, so the device stays reachable. Names behind the removed one
// move down by one index.
bool DeviceInterface::RemoveName(uint32_t index) {
  if (index >= m_NameCount || m_NameCount <= 1) return false;
  char* start = const_cast<char*>(GetNameAt(index));
  const uint32_t length = Str::StringLength(start) + 1;
  char* end = m_Names;
  for (uint32_t i = 0; i < m_NameCount; ++i) end += Str::StringLength(end) + 1;
  // The "<=" also moves the closing empty name. With "a:" and "b:" stored, removing index 0 has
  // length 3 and end at offset 6, so offsets 3 to 6 move to 0 to 3.
  for (char* p = start; p + length <= end; ++p) *p = p[length];
  --m_NameCount;
  return true;
}

// Succeeds when a whole name is a prefix of the path, and the first such name wins. Without case
// sensitivity, "DATA:x/y" matches the name "data:" with a length of 5. A path shorter than the
// name does not match.
bool DeviceInterface::MatchName(const char* path, uint32_t* index, uint32_t* length) const {
  if (!path) return false;
  const char* name = m_Names;
  for (uint32_t i = 0; i < m_NameCount; ++i, name += Str::StringLength(name) + 1) {
    uint32_t n = 0;
    for (; name[n]; ++n) {
      const char a = name[n];
      const char b = path[n];
      if (b == 0) break;
      // Different separator characters count as equal here, whatever the case setting.
      if (IsSeparator(a) && IsSeparator(b)) continue;
      if (m_CaseSensitive ? a != b : Str::ToLowerChar(a) != Str::ToLowerChar(b)) break;
    }
    // The test for n keeps an empty name from matching every path.
    if (name[n] == 0 && n > 0) {
      if (index) *index = i;
      if (length) *length = n;
      return true;
    }
  }
  return false;
}

// The lock covers only the walk. Indexes shift when a file is removed, and an index past the end
// gives null.
File* DeviceInterface::GetOpenFile(uint32_t index) {
  ScopedLock<SpinLock> lock(m_FileListLock);
  File* file = m_FileList.GetFirst();
  for (uint32_t i = 0; file && i < index; ++i) file = m_FileList.GetNext(*file);
  return file;
}

uint32_t DeviceInterface::GetOpenFileCount() {
  ScopedLock<SpinLock> lock(m_FileListLock);
  return m_FileList.GetCount();
}

void DeviceInterface::AddOpenFile(File* file) {
  ScopedLock<SpinLock> lock(m_FileListLock);
  m_FileList.PushBack(*file);
}

void DeviceInterface::RemoveOpenFile(File* file) {
  ScopedLock<SpinLock> lock(m_FileListLock);
  m_FileList.Remove(*file);
}

// Works in place and keeps the length, so a name length measured beforehand still fits. A
// separator of 0 leaves the path as it is.
void DeviceInterface::NormalizeSeparators(char* path) {
  if (!path || m_Separator == 0) return;
  for (char* p = path; *p; ++p) {
    if (m_Separator == '/') {
      if (*p == '\\') *p = '/';
    } else if (*p == '/') {
      *p = m_Separator;
    }
  }
}

void DeviceInterface::SetErrorCallback(ErrorCallback callback, void* userData) {
  m_ErrorCallback = callback;
  m_ErrorUserData = userData;
}

void DeviceInterface::ReportError(File* file, uint32_t code) {
  m_LastError = code;
  TOLLIX_GOBJ(Error).Set(code);
  if (m_ErrorCallback) m_ErrorCallback(m_ErrorUserData, this, file, code);
}

// The callback hears of a success only when it follows an error, with code 0; repeated successes
// stay silent.
void DeviceInterface::ReportSuccess(File* file) {
  const uint32_t previous = m_LastError;
  m_LastError = 0;
  TOLLIX_GOBJ(Error).Set(Error::Ok);
  if (previous != 0 && m_ErrorCallback) m_ErrorCallback(m_ErrorUserData, this, file, 0);
}

// Returns false so that the defaults below can return its result directly. It sets the global
// error but neither m_LastError nor the callback.
bool DeviceInterface::Unsupported() {
  TOLLIX_GOBJ(Error).Set(Error::Unsupported);
  return false;
}

bool DeviceInterface::GetPathMode(Path&, uint32_t* mode) {
  if (mode) *mode = 0;
  return Unsupported();
}
bool DeviceInterface::SetPathMode(Path&, uint32_t) { return Unsupported(); }
bool DeviceInterface::Exists(Path&) { return Unsupported(); }
bool DeviceInterface::IsDirectory(Path&) { return Unsupported(); }
bool DeviceInterface::IsFile(Path&) { return Unsupported(); }
bool DeviceInterface::CreateEmptyFile(Path&) { return Unsupported(); }
bool DeviceInterface::CreateDirectories(Path&) { return Unsupported(); }
// Unsupported returns false, so the time queries yield -1.
int64_t DeviceInterface::GetLastAccessTime(Path&) { return Unsupported() ? 0 : -1; }
int64_t DeviceInterface::GetCreationTime(Path&) { return Unsupported() ? 0 : -1; }
int64_t DeviceInterface::GetLastWriteTime(Path&) { return Unsupported() ? 0 : -1; }
bool DeviceInterface::Touch(Path&) { return Unsupported(); }
bool DeviceInterface::Delete(Path&) { return Unsupported(); }
bool DeviceInterface::Copy(Path&, Path&) { return Unsupported(); }
bool DeviceInterface::Move(Path&, Path&) { return Unsupported(); }
PathIterator* DeviceInterface::OpenDirectory(Path&, const char*) {
  Unsupported();
  return nullptr;
}
// Nothing to release here, since the default OpenDirectory hands out no iterator.
void DeviceInterface::CloseDirectory(PathIterator*) {}

}  // namespace Tollix
