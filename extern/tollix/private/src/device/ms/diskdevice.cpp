/*
 * Serves paths and files on local disks through the Win32 ANSI calls. Path operations check that
 * the path exists, call the system and turn a failure into the library's error codes. OpenFile
 * wraps a system handle in a DiskFile, which the device lists as open, and CloseFile takes it out
 * and frees it. A DiskFile keeps its own copy of the file position, which must stay equal to the
 * system's file pointer. A derived device registers itself and defines aliases for three folders.
 */
#include "tollix/device/diskdevice.h"

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/core/system.h"
#include "tollix/device/devicemanager.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/str.h"
#include "win32/error.h"
#include "win32/file.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::kPathSize;
using PathText::EndsWith;

namespace {

constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

// A FILETIME counts steps of 100 ns since 1601 in two 32-bit halves. For example,
// 116444736010000000 ticks are 11644473601 seconds, which gives 1. The subtraction is signed, so
// dates before 1970 come out negative.
int64_t FileTimeToSeconds(const win32::FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - kSecondsFrom1601To1970;
}

// "dir" -> "dir\" (unless it already ends in '\').
void WithSeparator(char* out, const char* in, uint32_t size) {
  Str::Copy(out, in, size);
  if (!EndsWith(out, '\\') && !EndsWith(out, '/')) Str::Concat(out, "\\", size);
}

}  // namespace

uint32_t DiskDevice::MapWin32Error(uint32_t win32Error) {
  switch (win32Error) {
    case win32::ERROR_FILE_NOT_FOUND:
      return Error::FileNotFound;
    case win32::ERROR_PATH_NOT_FOUND:
      return Error::PathNotFound;
    case win32::ERROR_TOO_MANY_OPEN_FILES:
    case 1453:  // ERROR_WORKING_SET_QUOTA
      return Error::Overflow;
    case win32::ERROR_ACCESS_DENIED:
      return Error::AccessDenied;
    case win32::ERROR_NOT_READY:
      return Error::DeviceNotReady;
    case win32::ERROR_SHARING_VIOLATION:
      return Error::SharingViolation;
    case win32::ERROR_HANDLE_EOF:
      return Error::EndOfFile;
    case win32::ERROR_HANDLE_DISK_FULL:
      return Error::DeviceFull;
    case win32::ERROR_FILE_EXISTS:
    case win32::ERROR_ALREADY_EXISTS:
      return Error::AlreadyExist;
    default:
      return Error::Unknown;
  }
}

// Matches without regard to case, where '*' stands for any run of characters and '?' for one. On a
// mismatch it goes back to the latest '*' and lets it take one more character: "*.txt" against
// "a.b.txt" first tries the dot after "a", fails at "b", and goes on until the second dot fits.
// Neither argument may be null.
bool DiskDevice::MatchPattern(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern && (*pattern == '?' || Str::ToLowerChar(*pattern) == Str::ToLowerChar(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      // Remembering the latest star is enough, since giving an earlier one more characters cannot
      // open a match that this one would miss.
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// Without names the device serves the system's logical drives. The allocator chosen here must
// outlive the files and iterators, which are created and freed with it.
DiskDevice::DiskDevice(const char* names, MemInterface* allocator)
    : DeviceInterface("disk:", "Device", 0), m_Allocator(allocator ? allocator : GetDefaultAllocator()) {
  SetNames(names ? names : System::GetSystemInfo().LogicalDrives);
}

DiskDevice::~DiskDevice() {
  DeviceManager* manager = SingletonPtr<DeviceManager>::s_pRef;
  // The manager may not exist when the device dies; a null or all-ones pointer counts as no
  // manager, and unregistering is skipped.
  if (manager && reinterpret_cast<uintptr_t>(manager) != ~uintptr_t{0}) manager->UnregisterDevice(this);
}

// Reads the thread's last error, so it must come before another Win32 call that could overwrite
// it.
void DiskDevice::ReportWin32Error(File* file) { ReportError(file, MapWin32Error(win32::GetLastError())); }

// The number is drawn on first use; 0 marks a type that has none yet.
uint32_t DiskDevice::GetTypeId() {
  if (m_TypeId == 0) m_TypeId = NextDeviceTypeId();
  return m_TypeId;
}

// Tells which mode bits a path allows. If the attributes cannot be read, the result is false but
// *mode is still FULL, which lets OpenFile go on to create a file that does not exist yet.
bool DiskDevice::GetAccessMode(const char* resolvedPath, uint32_t, uint32_t* mode) {
  uint32_t answer = File::FULL;
  bool ok = true;
  uint32_t n = 0;
  static const char kPipe[] = "\\\\.\\pipe\\";
  while (n < 9 && resolvedPath[n] == kPipe[n]) ++n;
  // Nine equal characters mean a named pipe, which gets full access without asking for attributes.
  // The comparison stops at the first difference, so a shorter path is not read beyond its
  // terminator.
  if (n < 9) {
    const win32::DWORD attributes = win32::GetFileAttributesA(resolvedPath);
    if (attributes == win32::INVALID_FILE_ATTRIBUTES) {
      ReportWin32Error(nullptr);
      ok = false;
    } else if (attributes & win32::FILE_ATTRIBUTE_READONLY) {
      answer = File::READ | File::CREATE | File::RANDOM | File::SHARED;  // 0x65
    }
  }
  if (mode) *mode = answer;
  return ok;
}

// Replaces the more detailed error that Exists reported with NotFound.
bool DiskDevice::MustExist(Path& path) {
  if (Exists(path)) return true;
  TOLLIX_GOBJ(Error).Set(Error::NotFound);
  return false;
}

bool DiskDevice::GetPathMode(Path& path, uint32_t* mode) {
  if (mode) *mode = 0;
  if (!MustExist(path)) return false;
  uint32_t answer = 0;
  if (!GetAccessMode(path.GetResolvedPath(), path.GetNameLength(), &answer)) return false;
  if (answer & File::WRITE) answer |= File::DELETABLE;
  if (mode) *mode = answer;
  return true;
}

bool DiskDevice::SetPathMode(Path& path, uint32_t mode) {
  if (!MustExist(path)) return false;
  // Either WRITE or DELETABLE is enough to make the file writable. The call replaces the whole set
  // of attributes, so flags such as hidden are lost as well.
  const win32::DWORD attributes = (mode & (File::WRITE | File::DELETABLE))
                                      ? win32::FILE_ATTRIBUTE_NORMAL
                                      : win32::FILE_ATTRIBUTE_READONLY;
  if (!win32::SetFileAttributesA(path.GetResolvedPath(), attributes)) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Exists(Path& path) {
  const char* s = path.GetResolvedPath();
  // A bare drive such as "C:" counts as existing without asking the system.
  if (Str::StringLength(s) == 2 && s[1] == ':') return true;
  if (win32::GetFileAttributesA(s) != win32::INVALID_FILE_ATTRIBUTES) return true;
  ReportWin32Error(nullptr);
  return false;
}

bool DiskDevice::IsDirectory(Path& path) {
  if (!MustExist(path)) return false;
  const char* s = path.GetResolvedPath();
  // A path ending in a colon is a drive and is answered before the attributes are read.
  if (EndsWith(s, ':')) return true;
  const win32::DWORD attributes = win32::GetFileAttributesA(s);
  if (attributes == win32::INVALID_FILE_ATTRIBUTES) {
    ReportWin32Error(nullptr);
    return false;
  }
  return (attributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DiskDevice::IsFile(Path& path) { return MustExist(path) && !IsDirectory(path); }

// Tries at most twice: if the first attempt finds no parent directory, the parents are created and
// the second attempt follows. No access rights are requested, because creating the file is enough.
bool DiskDevice::CreateEmptyFile(Path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    win32::HANDLE h = win32::CreateFileA(path.GetResolvedPath(), 0, 0, nullptr, win32::CREATE_ALWAYS,
                                         win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != win32::INVALID_HANDLE_VALUE) {
      win32::CloseHandle(h);
      return true;
    }
    if (attempt == 0 && win32::GetLastError() == win32::ERROR_PATH_NOT_FOUND) {
      Path parent;
      parent.Set(path.GetParent().CStr());
      if (parent.GetDevice() && parent.GetDevice()->CreateDirectories(parent)) continue;
      // Leaves without ReportWin32Error, so an error set by CreateDirectories is not overwritten.
      return false;
    }
    break;
  }
  ReportWin32Error(nullptr);
  return false;
}

bool DiskDevice::CreateDirectories(Path& path) {
  const char* s = path.GetResolvedPath();
  char current[kPathSize] = {};
  uint32_t i = 0;
  const uint32_t length = Str::StringLength(s);
  // The copy in current needs room for a terminator after the last character, so the length must
  // stay below kPathSize.
  if (length >= kPathSize) {
    ReportError(nullptr, Error::BadParameter);
    return false;
  }
  // A UNC path: "\\server\" is not created.
  if (length >= 2 && s[0] == '\\' && s[1] == '\\') {
    current[0] = current[1] = '\\';
    i = 2;
    while (i < length && s[i] != '\\' && s[i] != '/') {
      current[i] = s[i];
      ++i;
    }
  }
  // Walks the path and creates the prefix collected so far at each separator that ends a name. For
  // "C:\a\b" the separator after the colon is passed over, the next one creates "C:\a", and the
  // call after the loop creates "C:\a\b".
  for (; i < length; ++i) {
    const char c = s[i];
    if ((c == '\\' || c == '/') && i > 0 && current[i - 1] != ':' && current[0] != 0 &&
        !(current[i - 1] == '\\' || current[i - 1] == '/')) {
      if (!win32::CreateDirectoryA(current, nullptr)) {
        const win32::DWORD error = win32::GetLastError();
        // A prefix may already exist, or may be one the caller has no right to create, and the
        // walk can still succeed further down. If it really is missing, the next level fails.
        if (error != win32::ERROR_ALREADY_EXISTS && error != win32::ERROR_ACCESS_DENIED) {
          ReportWin32Error(nullptr);
          return false;
        }
      }
    }
    current[i] = c;
    current[i + 1] = 0;
  }
  // The last directory is judged more strictly than the prefixes: if it already exists, the call
  // fails with AlreadyExist.
  if (!win32::CreateDirectoryA(s, nullptr)) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

// The three results are written on success alone and must not be null. Sharing is wide open so
// that files in use by others can still be queried. Opened without FILE_FLAG_BACKUP_SEMANTICS, a
// directory gives no handle and so no times.
bool DiskDevice::GetTimes(Path& path, int64_t* creation, int64_t* access, int64_t* write) {
  if (!MustExist(path)) return false;
  win32::HANDLE h = win32::CreateFileA(path.GetResolvedPath(), win32::GENERIC_READ,
                                       win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE,
                                       nullptr, win32::OPEN_EXISTING, 0, nullptr);
  if (h == win32::INVALID_HANDLE_VALUE) {
    ReportWin32Error(nullptr);
    return false;
  }
  win32::FILETIME c{}, a{}, w{};
  const bool ok = win32::GetFileTime(h, &c, &a, &w) != win32::FALSE;
  win32::CloseHandle(h);
  if (!ok) return false;
  // Seconds since 1970 in 64 bits: no wrap in 2038.
  *creation = FileTimeToSeconds(c);
  *access = FileTimeToSeconds(a);
  *write = FileTimeToSeconds(w);
  return true;
}

int64_t DiskDevice::GetLastAccessTime(Path& path) {
  int64_t c, a, w;
  // The locals start unset, so a is read just when GetTimes returned true.
  return GetTimes(path, &c, &a, &w) ? a : -1;
}

int64_t DiskDevice::GetCreationTime(Path& path) {
  int64_t c, a, w;
  return GetTimes(path, &c, &a, &w) ? c : -1;
}

int64_t DiskDevice::GetLastWriteTime(Path& path) {
  int64_t c, a, w;
  return GetTimes(path, &c, &a, &w) ? w : -1;
}

bool DiskDevice::Touch(Path& path) {
  if (!MustExist(path)) return false;
  int crtError = 0;
  if (win32::_utime64(path.GetResolvedPath(), &crtError) == 0) return true;
  Error& error = TOLLIX_GOBJ(Error);
  // This failure comes as a C runtime code, not as a Win32 error, so MapWin32Error cannot be used
  // for it.
  if (crtError == win32::CRT_ENOENT)
    error.Set(Error::PathNotFound);
  else if (crtError == win32::CRT_EACCES || crtError == win32::CRT_EMFILE)
    error.Set(Error::AccessDenied);
  else
    error.Set(Error::BadParameter);
  return false;
}

// Empties the directory depth first and then removes it, since RemoveDirectoryA refuses one that
// still has entries. The first failure stops the work, and what was deleted by then stays deleted.
bool DiskDevice::TreeDelete(const char* directory) {
  char base[kPathSize];
  WithSeparator(base, directory, sizeof(base));
  char pattern[kPathSize];
  Str::Copy(pattern, base, sizeof(pattern));
  Str::Concat(pattern, "*.*", sizeof(pattern));
  win32::WIN32_FIND_DATAA data;
  win32::HANDLE search = win32::FindFirstFileA(pattern, &data);
  bool ok = true;
  // If the search finds nothing, ok stays true and RemoveDirectoryA decides the outcome.
  if (search != win32::INVALID_HANDLE_VALUE) {
    do {
      // Names that begin with a dot are passed over, among them "." and "..", which would lead the
      // recursion back here or up into the parent. The continue still runs the loop condition and
      // so moves to the next entry.
      if (data.cFileName[0] == '.') continue;
      char entry[kPathSize];
      Str::Copy(entry, base, sizeof(entry));
      Str::Concat(entry, data.cFileName, sizeof(entry));
      if (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
        ok = TreeDelete(entry);
      } else {
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        win32::SetFileAttributesA(entry, win32::FILE_ATTRIBUTE_NORMAL);
        ok = win32::DeleteFileA(entry) != win32::FALSE;
        if (!ok) ReportWin32Error(nullptr);
      }
    } while (ok && win32::FindNextFileA(search, &data));
    // An open search keeps hold of the directory, so it has to be closed before the removal below.
    win32::FindClose(search);
  }
  // The failing step has already reported its error; reporting again here could pick up a later,
  // unrelated one.
  if (!ok) return false;
  if (!win32::RemoveDirectoryA(directory)) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

// Copies or moves the entries of source into target and stops at the first failure, leaving what
// was done so far. In a move it removes emptied subdirectories, but the top directory is left to
// Move.
bool DiskDevice::TreeCopy(const char* source, const char* target, bool move) {
  // The result is ignored because the target may already exist; if it is missing after all, the
  // first entry fails.
  win32::CreateDirectoryA(target, nullptr);
  char from[kPathSize];
  char to[kPathSize];
  WithSeparator(from, source, sizeof(from));
  WithSeparator(to, target, sizeof(to));
  char pattern[kPathSize];
  Str::Copy(pattern, from, sizeof(pattern));
  Str::Concat(pattern, "*.*", sizeof(pattern));
  win32::WIN32_FIND_DATAA data;
  win32::HANDLE search = win32::FindFirstFileA(pattern, &data);
  if (search == win32::INVALID_HANDLE_VALUE) return true;  // no entries
  bool ok = true;
  do {
    if (data.cFileName[0] == '.') continue;
    char s[kPathSize];
    char t[kPathSize];
    Str::Copy(s, from, sizeof(s));
    Str::Concat(s, data.cFileName, sizeof(s));
    Str::Copy(t, to, sizeof(t));
    Str::Concat(t, data.cFileName, sizeof(t));
    if (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
      ok = TreeCopy(s, t, move);
      if (ok && move && !win32::RemoveDirectoryA(s)) {
        ReportWin32Error(nullptr);
        ok = false;
      }
    } else {
      // Both calls refuse an existing file, so merging into a filled directory stops at the first
      // file name found on both sides.
      ok = (move ? win32::MoveFileA(s, t) : win32::CopyFileA(s, t, win32::TRUE)) != win32::FALSE;
      if (!ok) ReportWin32Error(nullptr);
    }
  } while (ok && win32::FindNextFileA(search, &data));
  win32::FindClose(search);
  return ok;
}

bool DiskDevice::Delete(Path& path) {
  if (!MustExist(path)) return false;
  if (IsDirectory(path)) return TreeDelete(path.GetResolvedPath());
  // Here the read-only attribute is not cleared, so a single read-only file is refused with
  // AccessDenied, unlike one inside a directory being deleted.
  if (!win32::DeleteFileA(path.GetResolvedPath())) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Copy(Path& source, Path& target) {
  if (!MustExist(source)) return false;
  if (IsDirectory(source)) return TreeCopy(source.GetResolvedPath(), target.GetResolvedPath(), false);
  // Fails if the target exists; CopyOrMove has deleted an old target file before it gets here.
  if (!win32::CopyFileA(source.GetResolvedPath(), target.GetResolvedPath(), win32::TRUE)) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

bool DiskDevice::Move(Path& source, Path& target) {
  if (!MustExist(source)) return false;
  if (IsDirectory(source)) {
    // Directories are moved entry by entry because MoveFileA fails when the target directory
    // exists, and CopyOrMove has already created it.
    if (!TreeCopy(source.GetResolvedPath(), target.GetResolvedPath(), true)) return false;
    win32::RemoveDirectoryA(source.GetResolvedPath());
    return true;
  }
  if (!win32::MoveFileA(source.GetResolvedPath(), target.GetResolvedPath())) {
    ReportWin32Error(nullptr);
    return false;
  }
  return true;
}

PathIterator* DiskDevice::OpenDirectory(Path& path, const char* pattern) {
  if (!MustExist(path)) return nullptr;
  return MemNew<DiskDevicePathIterator>(m_Allocator, path, pattern);
}

void DiskDevice::CloseDirectory(PathIterator* iterator) {
  if (iterator) MemDelete(iterator, m_Allocator);
}

File* DiskDevice::OpenFile(const char* resolvedPath, uint32_t, uint32_t mode) {
  uint32_t allowed = 0;
  // The return value is ignored on purpose of the flow below: a missing file still yields FULL,
  // and whether it may be missing is decided by the creation mode. For a read-only file WRITE is
  // not among the allowed bits, so asking for it ends in Unsupported.
  GetAccessMode(resolvedPath, 0, &allowed);
  if ((mode & ~allowed) != 0 || !(mode & (File::READ | File::WRITE | File::CREATE))) {
    ReportError(nullptr, Error::Unsupported);
    return nullptr;
  }
  win32::DWORD access = 0;
  if (mode & File::READ) access |= win32::GENERIC_READ;
  if (mode & File::WRITE) access |= win32::GENERIC_WRITE;
  // CREATE alone empties an existing file, CREATE with APPEND keeps its contents, and without
  // CREATE the file must already exist.
  const win32::DWORD creation = (mode & File::CREATE)
                                    ? ((mode & File::APPEND) ? win32::OPEN_ALWAYS : win32::CREATE_ALWAYS)
                                    : win32::OPEN_EXISTING;
  const win32::DWORD flags = (mode & File::RANDOM) ? win32::FILE_FLAG_RANDOM_ACCESS : win32::FILE_FLAG_SEQUENTIAL_SCAN;
  // Without SHARED, others may still read the file but not write or delete it while it is open.
  const win32::DWORD share = (mode & File::SHARED)
                                 ? (win32::FILE_SHARE_READ | win32::FILE_SHARE_WRITE | win32::FILE_SHARE_DELETE)
                                 : win32::FILE_SHARE_READ;
  win32::HANDLE h = win32::CreateFileA(resolvedPath, access, share, nullptr, creation, flags, nullptr);
  // A missing directory is repaired for CREATE alone: the parents are made and the same open is
  // repeated. A plain read of a missing path creates nothing.
  if (h == win32::INVALID_HANDLE_VALUE && (mode & File::CREATE) &&
      win32::GetLastError() == win32::ERROR_PATH_NOT_FOUND) {
    Path file;
    file.Set(resolvedPath);
    Path parent;
    parent.Set(file.GetParent().CStr());
    if (!parent.GetDevice() || !parent.GetDevice()->CreateDirectories(parent)) {
      ReportWin32Error(nullptr);
      return nullptr;
    }
    h = win32::CreateFileA(resolvedPath, access, share, nullptr, creation, flags, nullptr);
    if (h == win32::INVALID_HANDLE_VALUE && win32::GetLastError() == win32::ERROR_PATH_NOT_FOUND)
      h = win32::CreateFileA(resolvedPath, access, share, nullptr, creation, 0, nullptr);
  }
  if (h == win32::INVALID_HANDLE_VALUE) {
    ReportWin32Error(nullptr);
    return nullptr;
  }
  DiskFile* pResult = MemNew<DiskFile>(m_Allocator, this, h, mode);
  if (!TOLLIX_ASSERT(pResult)) {
    // No DiskFile owns the handle yet, so it has to be closed by hand.
    win32::CloseHandle(h);
    return nullptr;
  }
  AddOpenFile(pResult);
  // Calls SeekRaw directly because Seek demands RANDOM, which an appending file need not have.
  // This also brings m_filePos to the end of the file.
  if (mode & File::APPEND) pResult->SeekRaw(File::POSITION_END);
  return pResult;
}

// Deleting the DiskFile closes its system handle. The file must come from this device, since it is
// freed with this device's allocator.
void DiskDevice::CloseFile(File* file) {
  if (!file) return;
  RemoveOpenFile(file);
  MemDelete(file, m_Allocator);
}

// --- StandardDiskDevice ---------------------------------------------------------

namespace {
// Builds a text such as "game:=C:\data\" from the name "game:" and the folder "C:\data". A null or
// empty folder stands for the current directory.
void DefineAlias(DeviceAlias& alias, const char* name, const char* folder) {
  char definition[kPathSize];
  Str::Copy(definition, name, sizeof(definition));
  Str::Concat(definition, "=", sizeof(definition));
  if (folder && *folder) {
    Str::Concat(definition, folder, sizeof(definition));
  } else {
    char current[win32::MAX_PATH + 1] = {};
    const win32::DWORD n = win32::GetCurrentDirectoryA(sizeof(current), current);
    // When the buffer is too small, the system returns the size it needs instead of the length
    // written, so a count that does not fit is not used.
    if (n > 0 && n < sizeof(current)) Str::Concat(definition, current, sizeof(definition));
  }
  if (!EndsWith(definition, '\\')) Str::Concat(definition, "\\", sizeof(definition));
  alias.Define(definition);
}
}  // namespace

StandardDiskDevice::StandardDiskDevice(const char* gameFolder, const char* dvdFolder, const char* hostFolder) {
  DeviceManager& manager = TOLLIX_GOBJ(DeviceManager);
  manager.RegisterDevice(this);
  DefineAlias(m_Game, "game:", gameFolder);
  DefineAlias(m_Dvd, "dvd:", dvdFolder);
  DefineAlias(m_Host, "host:", hostFolder);
}

// The aliases leave the DeviceManager in their own destructors, before the
// device unregisters.
StandardDiskDevice::~StandardDiskDevice() = default;

// --- DiskFile ---------------------------------------------------------------------

DiskFile::DiskFile(DiskDevice* device, win32::HANDLE handle, uint32_t mode) : File(device, mode), m_handle(handle) {}

DiskFile::~DiskFile() {
  if (m_handle) win32::CloseHandle(m_handle);
}

bool DiskFile::ReadRaw(void* pBuffer, uint32_t BufferSize, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (!TOLLIX_ASSERT(pBuffer) || !TOLLIX_ASSERT(BufferSize) || !TOLLIX_ASSERT(GetFileMode() & READ) ||
      !TOLLIX_ASSERT(m_handle))
    return false;
  win32::DWORD read = 0;
  const bool ok = win32::ReadFile(m_handle, pBuffer, BufferSize, &read, nullptr) != win32::FALSE;
  if (!ok) Device()->ReportWin32Error(this);
  // Moves by the bytes really read, even after a failure, to stay level with the system's pointer.
  m_filePos += read;
  if (bytesRead) *bytesRead = read;
  return ok && read > 0;
}

bool DiskFile::WriteRaw(const void* pBuffer, uint32_t BufferSize, uint32_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (!TOLLIX_ASSERT(pBuffer) || !TOLLIX_ASSERT(BufferSize) || !TOLLIX_ASSERT(GetFileMode() & WRITE) ||
      !TOLLIX_ASSERT(m_handle))
    return false;
  win32::DWORD written = 0;
  const bool ok = win32::WriteFile(m_handle, pBuffer, BufferSize, &written, nullptr) != win32::FALSE;
  if (!ok) Device()->ReportWin32Error(this);
  m_filePos += written;
  if (bytesWritten) *bytesWritten = written;
  return ok;
}

// Measures by moving the system's pointer to the end and back, so m_filePos stays valid. At
// position 100 of 250 bytes the answer is 150; beyond the end it is 0.
bool DiskFile::GetRemainingRaw(uint64_t* remaining) {
  if (remaining) *remaining = 0;
  if (!TOLLIX_ASSERT(GetFileMode() & READ)) return false;
  win32::LARGE_INTEGER zero{};
  win32::LARGE_INTEGER current{};
  win32::LARGE_INTEGER end{};
  if (!win32::SetFilePointerEx(m_handle, zero, &current, win32::FILE_CURRENT)) return false;
  if (!win32::SetFilePointerEx(m_handle, zero, &end, win32::FILE_END)) return false;
  if (!win32::SetFilePointerEx(m_handle, current, nullptr, win32::FILE_BEGIN)) return false;
  if (remaining) *remaining = end.QuadPart > current.QuadPart ? static_cast<uint64_t>(end.QuadPart - current.QuadPart) : 0;
  return true;
}

bool DiskFile::SeekRaw(uint64_t position) {
  TOLLIX_ASSERT(GetFileMode() & (RANDOM | APPEND));
  // This shortcut is right just as long as m_filePos matches the system's pointer, so code that
  // moves the pointer must update the field or move it back.
  if (position == m_filePos) return true;
  win32::LARGE_INTEGER distance{};
  win32::LARGE_INTEGER reached{};
  win32::DWORD method = win32::FILE_BEGIN;
  // Tested before the range check so that the marker is not taken for an offset; distance stays 0,
  // meaning the end itself.
  if (position == POSITION_END) {
    method = win32::FILE_END;
  } else if (position > static_cast<uint64_t>(INT64_MAX)) {
    Device()->ReportError(this, Error::OutOfRange);
    return false;
  } else {
    distance.QuadPart = static_cast<int64_t>(position);
  }
  if (!win32::SetFilePointerEx(m_handle, distance, &reached, method)) {
    Device()->ReportError(this, Error::OutOfRange);
    return false;
  }
  // Takes the position the system reports: after POSITION_END on a 250-byte file this is 250, not
  // the marker.
  m_filePos = static_cast<uint64_t>(reached.QuadPart);
  return true;
}

bool DiskFile::TellRaw(uint64_t* position) {
  if (!TOLLIX_ASSERT(GetFileMode() & RANDOM)) return false;
  win32::LARGE_INTEGER zero{};
  win32::LARGE_INTEGER current{};
  if (!win32::SetFilePointerEx(m_handle, zero, &current, win32::FILE_CURRENT)) return false;
  const uint64_t RetPos = static_cast<uint64_t>(current.QuadPart);
  // Checks that the tracked position and the system's agree; the caller gets the system's value.
  TOLLIX_ASSERT(m_filePos == RetPos);
  if (position) *position = RetPos;
  return true;
}

// Returns 0 for a failed query as well as for an empty file.
uint64_t DiskFile::GetSize() {
  win32::LARGE_INTEGER size{};
  if (!win32::GetFileSizeEx(m_handle, &size)) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

bool DiskFile::SetSize(uint64_t size) {
  const uint64_t current = GetSize();
  if (size == current) return true;
  if (size < current) {
    if (!TOLLIX_ASSERT(GetFileMode() & (RANDOM | WRITE))) return false;
  } else if (!TOLLIX_ASSERT((GetFileMode() & (RANDOM | WRITE)) || (GetFileMode() & (RANDOM | APPEND)))) {
    return false;
  }
  win32::LARGE_INTEGER target{};
  target.QuadPart = static_cast<int64_t>(size);
  // SetEndOfFile works at the file pointer, so the pointer goes to the new size first. With 250
  // bytes, a size of 100 cuts the file and 400 extends it, and the content of the added part is
  // undefined.
  if (!win32::SetFilePointerEx(m_handle, target, nullptr, win32::FILE_BEGIN) || !win32::SetEndOfFile(m_handle)) {
    Device()->ReportError(this, Error::OutOfRange);
    return false;
  }
  // Back to where the file was, so that its own position stays the system's.
  win32::LARGE_INTEGER back{};
  back.QuadPart = static_cast<int64_t>(m_filePos);
  win32::SetFilePointerEx(m_handle, back, nullptr, win32::FILE_BEGIN);
  return true;
}

// Asks the system for the size on each call, so a file that grows while it is being read is not
// taken as finished. CopyStream relies on this to end its loop.
bool DiskFile::IsEndOfFile() { return GetSize() == m_filePos; }

// Waits until the system has written its buffers for this file to the device, so frequent calls
// are slow.
void DiskFile::FlushRaw() {
  if (!TOLLIX_ASSERT(GetFileMode() & WRITE)) return;
  win32::FlushFileBuffers(m_handle);
}

}  // namespace Tollix
