// Files and directories over POSIX calls. See win32/file.h for the rules.
#include "win32/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "internal.h"

namespace win32 {

// Strings and tables of this file, temporaries included, come from malloc
// (see sysalloc.h).
using detail::Immortal;
using detail::SysObject;
using detail::SysString;
using detail::SysUnorderedMap;
using detail::SysUnorderedSet;
using detail::SysVector;

namespace {

// ---------------------------------------------------------------------------
// Drives and path translation

struct DriveTable {
  // Guards roots and mapped, which path translation reads and SetDriveRoot changes, possibly on
  // different threads.
  std::mutex mutex;
  std::array<SysString, 26> roots;  // Linux folder without trailing '/', "" = "/"
  std::array<bool, 26> mapped{};
  DriveTable() {
    mapped['C' - 'A'] = true;  // C: is the file system root
  }
};
DriveTable& Drives() {
  static Immortal<DriveTable> table;
  return table.Get();
}

// Case-insensitive name lookups, cached by folder and lower-case name.
struct CaseCache {
  std::mutex mutex;
  SysUnorderedMap<SysString, SysString> names;
};
CaseCache& Cache() {
  static Immortal<CaseCache> cache;
  return cache.Get();
}

SysString Lower(const SysString& s) {
  SysString r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The real name of `name` inside `folder`, found without regard to case;
// empty when there is none.
SysString FindNameNoCase(const SysString& folder, const SysString& name) {
  // The zero byte cannot occur in a path, so folder and name cannot run together: "/a" with "bc"
  // and "/ab" with "c" stay different keys.
  const SysString key = folder + '\0' + Lower(name);
  CaseCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.names.find(key);
    if (it != cache.names.end()) {
      struct stat st;
      // The file may have been deleted or renamed since it was cached, so the name is checked on
      // disk at each hit and dropped when it is gone.
      if (::lstat((folder + "/" + it->second).c_str(), &st) == 0) return it->second;
      cache.names.erase(it);
    }
  }
  // The scan runs without the lock, so a large folder does not hold up other lookups. Two threads
  // may scan the same folder at once; they then store the same key again.
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return {};
  SysString found;
  while (dirent* entry = ::readdir(dir)) {
    // Where several names differ only in case, the first one readdir returns is taken, an order
    // set by the file system.
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  // Only names that were found are cached. A miss is searched again next time, so a file created
  // later is seen.
  if (!found.empty()) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.names.size() >= 4096) cache.names.clear();  // bounded; entries are found again on need
    cache.names[key] = found;
  }
  return found;
}

// The folder must come without a trailing slash, and the file system root as an empty string:
// Join("", "tmp") gives "/tmp".
SysString Join(const SysString& folder, const SysString& name) { return folder + "/" + name; }

// Linux path to its Windows form through the drive with the longest root
// that holds it. False when no drive holds it.
bool LinuxToWindows(const SysString& linuxPath, SysString& out) {
  DriveTable& drives = Drives();
  std::lock_guard<std::mutex> lock(drives.mutex);
  int best = -1;
  size_t bestLength = 0;
  for (int i = 0; i < 26; ++i) {
    if (!drives.mapped[i]) continue;
    const SysString& root = drives.roots[i];
    // An empty root holds every path. For others the character after the root must be a slash, so
    // that /data/game holds /data/game/x but not /data/gamedata.
    const bool holds = root.empty() || linuxPath == root ||
                       (linuxPath.compare(0, root.size(), root) == 0 && linuxPath.size() > root.size() &&
                        linuxPath[root.size()] == '/');
    // The test for best < 0 lets an empty root win at first, as its length 0 is not greater than
    // bestLength. On equal lengths the earlier drive letter stays.
    if (holds && (best < 0 || root.size() > bestLength)) {
      best = i;
      bestLength = root.size();
    }
  }
  if (best < 0) return false;
  SysString rest = linuxPath.substr(bestLength);
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  std::replace(rest.begin(), rest.end(), '/', '\\');
  out = SysString(1, static_cast<char>('A' + best)) + ":\\" + rest;
  return true;
}

SysString LinuxCurrentDirectory() {
  char buffer[4096];
  // getcwd fails when the directory was deleted or its path does not fit the buffer; the root
  // stands in for it then.
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return "/";
  return buffer;
}

struct Translated {
  SysString path;     // the Linux path
  bool isRoot = false;  // the drive's own folder
};

// Windows path to Linux path. Sets the Win32 error and returns false when
// the path cannot be served.
bool Translate(LPCSTR windowsPath, Translated& out) {
  if (windowsPath == nullptr || windowsPath[0] == 0) {
    SetLastError(windowsPath == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return false;
  }
  SysString p = windowsPath;
  // MAX_PATH counts the ending zero, so a path of exactly that many characters is already too
  // long.
  if (p.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
    SetLastError(ERROR_BAD_NETPATH);
    return false;
  }
  SysString currentWindows;
  // The current directory is kept by Linux alone and turned into its Windows form on each call. It
  // is empty when no drive holds it; a path with a drive letter can still be translated then.
  if (!LinuxToWindows(LinuxCurrentDirectory(), currentWindows)) currentWindows.clear();
  std::replace(currentWindows.begin(), currentWindows.end(), '\\', '/');
  int drive = -1;
  SysString rest;
  const bool hasDrive = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  // The search starts behind the drive's own colon, so C:a:b and ab:c are both refused, and so are
  // stream names such as a.txt:s.
  if (p.find(':', hasDrive ? 2 : 0) != SysString::npos) {  // ':' only after a drive letter
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (hasDrive) {
    drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A';
    rest = p.substr(2);
    // With C:\games as the current directory, C:save means C:\games\save. D:save means D:\save,
    // since no separate directory is remembered for each drive.
    if (rest.empty() || rest[0] != '/') {
      // Relative to the drive: the current directory when it is on it.
      if (!currentWindows.empty() && currentWindows[0] - 'A' == drive)
        rest = currentWindows.substr(2) + "/" + rest;
      else
        rest = "/" + rest;
    }
  } else {
    if (currentWindows.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    drive = currentWindows[0] - 'A';
    // Without a drive letter, \save starts at the top of the current drive and save in the current
    // directory.
    rest = p[0] == '/' ? p : currentWindows.substr(2) + "/" + p;
  }
  SysString root;
  {
    DriveTable& drives = Drives();
    std::lock_guard<std::mutex> lock(drives.mutex);
    if (drive < 0 || drive >= 26 || !drives.mapped[drive]) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    // The root is copied so that the lock is not held over the file system calls below, and so
    // that a remapping on another thread cannot change it halfway.
    root = drives.roots[drive];
  }
  // Fold "." and ".." without ever leaving the drive's folder.
  SysVector<SysString> parts;
  size_t start = 0;
  // start may equal the size, after a trailing slash; that yields one empty part, which is
  // dropped. /a/./b/../c leaves the parts a and c.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == SysString::npos) end = rest.size();
    const SysString part = rest.substr(start, end - start);
    // At the top ".." has nothing to remove, so C:\..\x stays C:\x. Folding works on the text
    // alone: ".." after a symbolic link leads back to the folder holding the link, not to the
    // parent of its target.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  SysString current = root;
  // Turns false at the first part that is not on disk. Nothing can exist below it, so the later
  // parts are joined without lookups. This is how a new file gets the spelling the caller gave
  // while the folders above it keep their real names.
  bool matching = true;
  for (const SysString& part : parts) {
    if (matching) {
      struct stat st;
      const SysString exact = Join(current, part);
      // The spelling as given is tried first, so it wins where Save and save both exist. lstat
      // also counts a link whose target is missing as present.
      if (::lstat(exact.c_str(), &st) == 0) {
        current = exact;
        continue;
      }
      const SysString real = FindNameNoCase(current, part);
      if (!real.empty()) {
        current = Join(current, real);
        continue;
      }
      matching = false;  // the rest does not exist: keep the names as given
    }
    current = Join(current, part);
  }
  // C:\, C:\. and C:\a\.. all fold to no parts and count as the drive's own folder, which callers
  // refuse to remove or rename.
  out.isRoot = parts.empty();
  out.path = current.empty() ? "/" : current;
  return true;
}

// ---------------------------------------------------------------------------
// Errors

DWORD ErrorForMissing(const SysString& linuxPath) {
  const size_t slash = linuxPath.find_last_of('/');
  // For /x the slash is at 0, which would leave an empty parent, hence "/".
  const SysString parent = slash == 0 ? "/" : linuxPath.substr(0, slash);
  struct stat st;
  // Windows tells a missing file in an existing folder from a missing folder. A path without a
  // slash, such as the empty one passed by calls that have only a handle, ends as
  // ERROR_PATH_NOT_FOUND.
  if (slash != SysString::npos && ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

// linuxPath matters for ENOENT only. The error is passed in by value, since the stat behind
// ErrorForMissing may change errno itself. Codes not listed become ERROR_INVALID_PARAMETER.
DWORD MapErrno(int error, const SysString& linuxPath) {
  switch (error) {
    case ENOENT:
      return ErrorForMissing(linuxPath);
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Lets a failing path be a single return statement; in functions that return bool the FALSE
// converts to false.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Read-only means that the owner's write bit is clear, whoever runs the process. Callers test it
// themselves because the kernel lets root write to such a file anyway.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// ---------------------------------------------------------------------------
// Open files

// A file handle is a kernel object of its own kind, so that CloseHandle
// closes it like any other handle; the last reference closes the descriptor.
constexpr auto kFileKind = static_cast<detail::ObjectKind>(0x46494C45u);  // 'FILE'

// access and share are kept as CreateFileA received them, for the sharing checks and the access
// checks of later calls. device and inode identify the file whatever path or hard link it was
// opened by. The object owns fd.
struct FileObject : KernelObject {
  FileObject() : KernelObject(kFileKind) {}
  ~FileObject() override;
  int fd = -1;
  DWORD access = 0;
  DWORD share = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// The file handles open in this process. The set tells live handles from stale ones and carries
// the sharing rules that open() does not have; handles of other processes take no part in them.
struct OpenFiles {
  std::mutex mutex;
  SysUnorderedSet<FileObject*> files;
};
OpenFiles& Files() {
  static Immortal<OpenFiles> files;
  return files.Get();
}

// Looks the pointer up by value and reads nothing through it, so a closed handle or one of another
// kind gives null. The lock ends with the return: the caller must keep the handle open for as long
// as it uses the result.
FileObject* FindFile(HANDLE handle) {
  auto* file = reinterpret_cast<FileObject*>(handle);  // checked before use
  OpenFiles& files = Files();
  std::lock_guard<std::mutex> lock(files.mutex);
  return files.files.count(file) != 0 ? file : nullptr;
}

// Under the open-files lock: whether a new handle with this access and
// sharing clashes with the handles already open on the file.
bool SharingClash(const struct stat& st, DWORD access, DWORD share) {
  // The test goes both ways: open handles must share what the new one wants, and the new one must
  // share what they already have. With a reader open that shares reading, a second reader that
  // also shares reading gets in, while a writer clashes.
  for (const FileObject* other : Files().files) {
    if (other->device != st.st_dev || other->inode != st.st_ino) continue;
    if ((access & GENERIC_READ) && !(other->share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(other->share & FILE_SHARE_WRITE)) return true;
    if ((other->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((other->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

// Under the open-files lock: whether a handle forbids deleting or renaming.
bool DeleteClash(const struct stat& st) {
  // Linux would remove the name of an open file without complaint; here a handle opened without
  // FILE_SHARE_DELETE prevents it.
  for (const FileObject* other : Files().files)
    if (other->device == st.st_dev && other->inode == st.st_ino && !(other->share & FILE_SHARE_DELETE)) return true;
  return false;
}

constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970

// A FILETIME counts steps of 100 ns from 1601, so Unix second 1 becomes (1 + 11644473600) *
// 10000000 = 116444736010000000. Times before 1601 become 0, as the result is unsigned.
FILETIME ToFileTime(const timespec& t) {
  int64_t ticks = (static_cast<int64_t>(t.tv_sec) + kEpochDifference) * 10000000LL + t.tv_nsec / 100;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// The epoch is taken off after the division, so times before 1970 get negative seconds and a
// positive fraction, as timespec requires: half a second before 1970 gives -1 s and 500000000 ns.
timespec FromFileTime(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  timespec t;
  t.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference);
  t.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
  return t;
}

// Creation time where the file system keeps one, else the write time.
timespec BirthTime(int dirFd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // statx can succeed without knowing a creation time, so the mask is tested too. For an open file
  // the caller passes an empty path with AT_EMPTY_PATH, which asks about the descriptor itself.
  if (::statx(dirFd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    timespec t;
    t.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
    t.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
    return t;
  }
  return st.st_mtim;
}

// FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is returned just when no other attribute
// applies.
DWORD Attributes(const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// ---------------------------------------------------------------------------
// Listings

struct FindObject : SysObject {
  // The whole listing, taken by FindFirstFileA at once; files created or removed later do not
  // change what FindNextFileA returns.
  SysVector<WIN32_FIND_DATAA> entries;
  // Index of the entry to hand out next; FindFirstFileA returns entry 0 itself and sets this to 1.
  size_t next = 0;
};

// The live listing handles. The lock is also held while an entry is copied out or a listing
// deleted, so that FindClose cannot free a listing that another thread is reading.
struct OpenFinds {
  std::mutex mutex;
  SysUnorderedSet<FindObject*> finds;
};
OpenFinds& Finds() {
  static Immortal<OpenFinds> finds;
  return finds.Get();
}

// Matches '*' and '?' without recursion by remembering the latest star and where in the name it
// was tried. On a mismatch that star takes one character more and matching resumes behind it.
// "*ab" against "aab" fails at the second character, retries from there and matches.
bool MatchNoCase(const char* pattern, const char* name) {
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' ||
               (*pattern != 0 && std::tolower(static_cast<unsigned char>(*pattern)) ==
                                     std::tolower(static_cast<unsigned char>(*name)))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// DOS rules: "*.*" takes every name, and "x.*" also takes "x".
bool MatchFindPattern(const SysString& pattern, const char* name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (MatchNoCase(pattern.c_str(), name)) return true;
  // For "save.*" and the name "save" the first match fails for want of a dot; with ".*" cut off
  // the pattern is "save" and matches.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    return MatchNoCase(pattern.substr(0, pattern.size() - 2).c_str(), name);
  return false;
}

void FillFindData(WIN32_FIND_DATAA& data, const char* name, const struct stat& st, const SysString& linuxPath) {
  // Clearing the record leaves the fields not set here at zero and ends a name that fills all
  // MAX_PATH - 1 characters, to which strncpy adds no zero.
  std::memset(&data, 0, sizeof(data));
  data.dwFileAttributes = Attributes(st);
  data.ftCreationTime = ToFileTime(BirthTime(AT_FDCWD, linuxPath.c_str(), 0, st));
  data.ftLastAccessTime = ToFileTime(st.st_atim);
  data.ftLastWriteTime = ToFileTime(st.st_mtim);
  // Linux gives folders a size of their own; a listing reports 0 for them.
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  std::strncpy(data.cFileName, name, MAX_PATH - 1);
}

// Used by CopyFileA, and by MoveFileExA between file systems. The callers check sharing and the
// read-only attribute first; an existing target is emptied by the open.
bool CopyContent(const SysString& from, const SysString& to, const struct stat& sourceStat) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(MapErrno(errno, from));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    // Saved at once, because closing the source may change errno.
    const int error = errno;
    ::close(in);
    return Fail(MapErrno(error, to));
  }
  char buffer[65536];
  bool ok = true;
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        ok = false;
        error = errno;
      }
      break;
    }
    ssize_t done = 0;
    // write may take only part of the buffer, so the remainder is offered again until all n bytes
    // are out.
    while (done < n) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = false;
        error = errno;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The copy keeps the write time and the read-only attribute, as on Windows.
  const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  ::futimens(out, times);
  ::fchmod(out, sourceStat.st_mode & 07777);
  ::close(in);
  ::close(out);
  // A half-written copy is removed, so a failed call leaves no file that looks complete.
  if (!ok) {
    ::unlink(to.c_str());
    return Fail(MapErrno(error, to));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  // The order of the checks decides which error the caller sees: path, folder, disposition,
  // missing file, read-only attribute, and sharing last.
  Translated target;
  if (!Translate(fileName, target)) return INVALID_HANDLE_VALUE;
  struct stat st;
  const bool exists = ::stat(target.path.c_str(), &st) == 0;
  // open() would accept a folder for reading, so it is turned away here; the flags are not
  // consulted.
  if (exists && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  bool truncate = false;
  bool create = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      if (exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      create = true;
      break;
    case CREATE_ALWAYS:
      // An existing file is emptied in place rather than replaced, so it keeps its inode and the
      // sharing check still finds its open handles.
      truncate = exists;
      create = !exists;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      create = !exists;
      break;
    case TRUNCATE_EXISTING:
      if (!(desiredAccess & GENERIC_WRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      truncate = true;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Reached by OPEN_EXISTING and TRUNCATE_EXISTING; the other dispositions have set create for a
  // missing file.
  if (!exists && !create) {
    SetLastError(ErrorForMissing(target.path));
    return INVALID_HANDLE_VALUE;
  }
  // Truncating counts as writing here, even when the caller asked for read access only.
  if (exists && IsReadOnly(st) && ((desiredAccess & GENERIC_WRITE) || truncate)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  OpenFiles& files = Files();
  // Held from the sharing check until the new handle is in the set; otherwise two threads with
  // clashing modes could both pass. No FileObject may be destroyed meanwhile, as its destructor
  // takes the same lock.
  std::lock_guard<std::mutex> lock(files.mutex);
  if (exists && SharingClash(st, desiredAccess, shareMode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  const bool reads = (desiredAccess & GENERIC_READ) != 0;
  // CREATE_ALWAYS with read access alone still needs a writable descriptor for O_TRUNC. The caller
  // gains nothing by it, since WriteFile goes by the access stored in the object.
  const bool writes = (desiredAccess & GENERIC_WRITE) != 0 || truncate;
  // A call that asks for neither reading nor writing still gets a read-only descriptor, enough for
  // size and times.
  int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  if (truncate) flags |= O_TRUNC;
  // O_EXCL makes the open fail when another process has created the file since the stat above,
  // instead of opening that file as if it were new.
  if (create) flags |= O_CREAT | O_EXCL;
  // The mode matters only for a file created now, and the umask cuts it further. With 0444 the
  // handle that creates the file can still write to it.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const int fd = ::open(target.path.c_str(), flags, mode);
  if (fd < 0) {
    SetLastError(MapErrno(errno, target.path));
    return INVALID_HANDLE_VALUE;
  }
  struct stat opened;
  ::fstat(fd, &opened);
  // Both flags are hints about read-ahead; the results are not checked, as a refused hint affects
  // speed only.
  if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* file = new (std::nothrow) FileObject;
  if (file == nullptr) {
    ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  file->fd = fd;
  file->access = desiredAccess;
  file->share = shareMode;
  // Taken from the descriptor rather than the earlier stat, which has no result for a new file and
  // may describe another file if the path changed meanwhile.
  file->device = opened.st_dev;
  file->inode = opened.st_ino;
  files.files.insert(file);
  // As on Windows, opening over an existing file says so.
  SetLastError(exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return file;
}

// The object leaves the set before its descriptor closes, so FindFile cannot hand out a file whose
// descriptor number may already belong to another.
FileObject::~FileObject() {
  {
    OpenFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    files.files.erase(this);
  }
  if (fd >= 0) ::close(fd);
}

bool IsFileHandle(HANDLE handle) { return FindFile(handle) != nullptr; }

// CloseHandle accepts other kinds of kernel object too; this refuses whatever is not a live file
// handle.
BOOL CloseFileHandle(HANDLE handle) {
  if (!IsFileHandle(handle)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}

// Repeats short reads until the request is met or the file ends; at the end it returns TRUE with a
// count of 0. With overlapped, pread reads at the given offset and leaves the file position alone,
// and the call still finishes before it returns.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  // Set first so that a failing call reports 0, even when it fails after some bytes were read.
  if (bytesRead != nullptr) *bytesRead = 0;
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && bytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  if (!(file->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  uint64_t at = 0;
  if (overlapped != nullptr) {
    // The halves form one 64-bit offset: OffsetHigh 1 and Offset 16 give 4294967312.
    at = (uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset;
    // off_t is signed, so the end of the read must not pass INT64_MAX. The count is subtracted
    // from the limit instead of added to the offset, where the sum could wrap.
    if (at > static_cast<uint64_t>(INT64_MAX) - bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
    overlapped->InternalHigh = 0;
  }
  DWORD done = 0;
  while (done < bytesToRead) {
    char* out = static_cast<char*>(buffer) + done;
    const ssize_t n = overlapped != nullptr ? ::pread(file->fd, out, bytesToRead - done, static_cast<off_t>(at + done))
                                            : ::read(file->fd, out, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(MapErrno(errno, ""));
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (overlapped != nullptr) overlapped->InternalHigh = done;
  if (bytesRead != nullptr) *bytesRead = done;
  return TRUE;
}

// Writes at the file position only; a request with overlapped is refused. Unlike ReadFile, a
// failure partway still reports the bytes already written.
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped != nullptr || (buffer == nullptr && bytesToWrite > 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  DWORD done = 0;
  while (done < bytesToWrite) {
    const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (bytesWritten != nullptr) *bytesWritten = done;
      return Fail(MapErrno(errno, ""));
    }
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  int whence = SEEK_SET;
  if (moveMethod == FILE_CURRENT)
    whence = SEEK_CUR;
  else if (moveMethod == FILE_END)
    whence = SEEK_END;
  else if (moveMethod != FILE_BEGIN)
    return Fail(ERROR_INVALID_PARAMETER);
  // The origin is found without moving: a seek that fails leaves the
  // position where it was.
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = ::lseek(file->fd, 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st;
    base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return Fail(MapErrno(errno, ""));
  // Compared without negating or adding first: a distance taken from a file
  // can be anything, INT64_MIN included.
  const int64_t move = distance.QuadPart;
  // At base 100 a move of -100 lands on 0 and one of -101 is refused. base is not negative here,
  // so negating it cannot overflow.
  if (move < 0 && move < -static_cast<int64_t>(base)) return Fail(ERROR_NEGATIVE_SEEK);
  if (move > 0 && move > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(base))
    return Fail(ERROR_INVALID_PARAMETER);
  // A position past the end is allowed; the file grows only once something is written there or
  // SetEndOfFile is called.
  const off_t position = ::lseek(file->fd, static_cast<off_t>(base + move), SEEK_SET);
  if (position < 0) return Fail(MapErrno(errno, ""));
  if (newPosition != nullptr) newPosition->QuadPart = position;
  return TRUE;
}

// Without distanceHigh the distance is sign-extended, so -1 goes back one byte. With it both
// halves form one number: high -1 and low -1 are again -1, but high 0 and low -1 go forward by
// 4294967295.
DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  LARGE_INTEGER move;
  move.QuadPart = distanceHigh != nullptr
                      ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                              static_cast<uint32_t>(distance))
                      : static_cast<LONGLONG>(distance);
  LARGE_INTEGER position;
  if (!SetFilePointerEx(handle, move, &position, moveMethod)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(position.QuadPart >> 32);
  const DWORD low = static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF);
  // The failure value is also a valid low half, as for position 4294967295. Clearing the last
  // error lets the caller tell the two apart with GetLastError.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return Fail(MapErrno(errno, ""));
  size->QuadPart = st.st_size;
  return TRUE;
}

// A file of 5368709120 bytes sets sizeHigh to 1 and returns 1073741824; without sizeHigh the
// caller gets the low half alone.
DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return INVALID_SET_FILE_POINTER;
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

// Cuts or extends the file to the current position, which stays where it is; bytes added by an
// extension read as zero.
BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) return Fail(MapErrno(errno, ""));
  return TRUE;
}

namespace {
// Successful flushes since the process started. Relaxed order is enough, as no other data is
// published through the counters.
std::atomic<uint64_t> gFileFlushes{0};
std::atomic<uint64_t> gFolderFlushes{0};
}  // namespace

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // fdatasync writes the data and a changed size but may leave the file times for later. EINVAL
  // comes from special files that cannot be synced and counts as done.
  if (::fdatasync(file->fd) != 0 && errno != EINVAL) return Fail(MapErrno(errno, ""));
  gFileFlushes.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

// Syncs the entries of a folder. After a file was created or renamed its new name can still be
// lost in a crash until its folder is synced, even when the file's data was flushed.
BOOL FlushFolderBuffers(LPCSTR folder) {
  Translated target;
  if (!Translate(folder, target)) return FALSE;
  const int fd = ::open(target.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(errno, target.path));
  // Some file systems cannot sync a folder (EINVAL): nothing more to do there.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  // Read before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!synced) return Fail(MapErrno(error, target.path));
  gFolderFlushes.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

FlushCounts GetFlushCountsForTesting() {
  return FlushCounts{gFileFlushes.load(std::memory_order_relaxed), gFolderFlushes.load(std::memory_order_relaxed)};
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return Fail(MapErrno(errno, ""));
  if (creation != nullptr) *creation = ToFileTime(BirthTime(file->fd, "", AT_EMPTY_PATH, st));
  if (lastAccess != nullptr) *lastAccess = ToFileTime(st.st_atim);
  if (lastWrite != nullptr) *lastWrite = ToFileTime(st.st_mtim);
  return TRUE;
}

// The creation time is ignored, since futimens sets only the access and write times. UTIME_OMIT
// leaves a time unchanged when its pointer is null.
BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  FileObject* file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (lastAccess != nullptr) times[0] = FromFileTime(*lastAccess);
  if (lastWrite != nullptr) times[1] = FromFileTime(*lastWrite);
  if (::futimens(file->fd, times) != 0) return Fail(MapErrno(errno, ""));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Paths

DWORD GetFileAttributesA(LPCSTR fileName) {
  Translated target;
  if (!Translate(fileName, target)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(target.path.c_str(), &st) != 0) {
    SetLastError(MapErrno(errno, target.path));
    return INVALID_FILE_ATTRIBUTES;
  }
  return Attributes(st);
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  Translated target;
  if (!Translate(fileName, target)) return FALSE;
  struct stat st;
  if (::stat(target.path.c_str(), &st) != 0) return Fail(MapErrno(errno, target.path));
  mode_t mode = st.st_mode & 07777;
  // Of the attributes only read-only is stored. Setting it takes write permission from everyone,
  // clearing it gives it back to the owner alone: mode 0664 becomes 0444 and then 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (::chmod(target.path.c_str(), mode) != 0) return Fail(MapErrno(errno, target.path));
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES*) {
  Translated target;
  if (!Translate(pathName, target)) return FALSE;
  if (target.isRoot) return Fail(ERROR_ALREADY_EXISTS);
  if (::mkdir(target.path.c_str(), 0777) != 0) {
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(errno, target.path));
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
  Translated target;
  if (!Translate(pathName, target)) return FALSE;
  if (target.isRoot) return Fail(ERROR_ACCESS_DENIED);  // never the drive's own folder
  struct stat st;
  if (::lstat(target.path.c_str(), &st) != 0) return Fail(MapErrno(errno, target.path));
  // lstat does not follow links, so a symbolic link to a folder is no directory here and cannot be
  // removed by this call.
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (::rmdir(target.path.c_str()) != 0) return Fail(MapErrno(errno, target.path));
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  Translated target;
  if (!Translate(fileName, target)) return FALSE;
  struct stat st;
  if (::lstat(target.path.c_str(), &st) != 0) return Fail(MapErrno(errno, target.path));
  // unlink asks for write permission on the folder, not on the file, so the read-only attribute
  // has to be checked here.
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  OpenFiles& files = Files();
  // Held over the unlink too, so that no CreateFileA of this process can open the file between the
  // check and the removal.
  std::lock_guard<std::mutex> lock(files.mutex);
  if (DeleteClash(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(target.path.c_str()) != 0) return Fail(MapErrno(errno, target.path));
  return TRUE;
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  Translated source;
  Translated target;
  if (!Translate(existingFileName, source) || !Translate(newFileName, target)) return FALSE;
  struct stat sourceStat;
  if (::stat(source.path.c_str(), &sourceStat) != 0) return Fail(MapErrno(errno, source.path));
  if (S_ISDIR(sourceStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  struct stat targetStat;
  if (::stat(target.path.c_str(), &targetStat) == 0) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(targetStat.st_mode) || IsReadOnly(targetStat)) return Fail(ERROR_ACCESS_DENIED);
    // Copying a file onto itself, perhaps through a link, would empty it through O_TRUNC before
    // anything was read.
    if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
      return Fail(ERROR_SHARING_VIOLATION);
    OpenFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    // The copy counts as a writer that shares nothing, so a handle open on the target with read or
    // write access refuses it.
    if (SharingClash(targetStat, GENERIC_WRITE, 0)) return Fail(ERROR_SHARING_VIOLATION);
  }
  return CopyContent(source.path, target.path, sourceStat) ? TRUE : FALSE;
}

BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) { return MoveFileExA(existingFileName, newFileName, 0); }

// Tries rename first, which moves files and folders in one step within a file system. Across file
// systems a file is copied and its source then deleted, whatever the flags, while a folder is
// refused.
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
  Translated source;
  Translated target;
  if (!Translate(existingFileName, source) || !Translate(newFileName, target)) return FALSE;
  if (source.isRoot || target.isRoot) return Fail(ERROR_ACCESS_DENIED);
  struct stat sourceStat;
  if (::lstat(source.path.c_str(), &sourceStat) != 0) return Fail(MapErrno(errno, source.path));
  struct stat targetStat;
  bool replacing = false;
  if (::lstat(target.path.c_str(), &targetStat) == 0) {
    // Renaming to the same file in another case is allowed.
    const bool sameFile = targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino;
    // Replacing needs the flag and a file on both sides; a folder neither replaces anything nor is
    // replaced.
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0 && !S_ISDIR(targetStat.st_mode) &&
                         !S_ISDIR(sourceStat.st_mode);
    if (!sameFile && !replace) return Fail(ERROR_ALREADY_EXISTS);
    if (!sameFile && IsReadOnly(targetStat)) return Fail(ERROR_ACCESS_DENIED);
    replacing = !sameFile;
  }
  OpenFiles& files = Files();
  std::unique_lock<std::mutex> lock(files.mutex);
  if (DeleteClash(sourceStat)) return Fail(ERROR_SHARING_VIOLATION);
  // A source in use gives ERROR_SHARING_VIOLATION, a target in use ERROR_ACCESS_DENIED.
  if (replacing && DeleteClash(targetStat)) return Fail(ERROR_ACCESS_DENIED);
  if (::rename(source.path.c_str(), target.path.c_str()) == 0) return TRUE;
  const int error = errno;
  // Given up before the copy, which can take long; opening or closing any file in this process
  // would otherwise wait for it.
  lock.unlock();
  if (error != EXDEV) return Fail(error == ENOENT ? ERROR_PATH_NOT_FOUND : MapErrno(error, source.path));
  if (S_ISDIR(sourceStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyContent(source.path, target.path, sourceStat)) return FALSE;
  // When the source cannot be deleted the call fails although the copy is complete, and both files
  // remain.
  if (::unlink(source.path.c_str()) != 0) return Fail(MapErrno(errno, source.path));
  return TRUE;
}

// ---------------------------------------------------------------------------
// Listings

HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData) {
  if (fileName == nullptr || findData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  SysString text = fileName;
  const size_t separator = text.find_last_of("\\/");
  SysString folder;
  SysString pattern;
  if (separator != SysString::npos) {
    // The separator stays with the folder: C:\* must list C:\, while a bare C: would mean the
    // current directory on that drive. That is what C:*.txt in the next branch asks for.
    folder = text.substr(0, separator + 1);
    pattern = text.substr(separator + 1);
  } else if (text.size() >= 2 && text[1] == ':') {
    folder = text.substr(0, 2);
    pattern = text.substr(2);
  } else {
    folder = ".";
    pattern = text;
  }
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Translated dir;
  if (!Translate(folder.c_str(), dir)) return INVALID_HANDLE_VALUE;
  DIR* stream = ::opendir(dir.path.c_str());
  if (stream == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(errno, dir.path));
    return INVALID_HANDLE_VALUE;
  }
  SysVector<SysString> names;
  while (dirent* entry = ::readdir(stream)) {
    const SysString name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (MatchFindPattern(pattern, name.c_str())) names.push_back(name);
  }
  ::closedir(stream);
  // readdir returns names in no set order, whereas an NTFS folder lists them alphabetically
  // without regard to case.
  std::sort(names.begin(), names.end(),
            [](const SysString& a, const SysString& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
  // A drive's own folder lists no "." or "..". Elsewhere they come first, if the pattern takes
  // them; ".." is inserted before "." so that "." ends up in front.
  if (!dir.isRoot) {
    if (MatchFindPattern(pattern, "..")) names.insert(names.begin(), "..");
    if (MatchFindPattern(pattern, ".")) names.insert(names.begin(), ".");
  }
  auto* find = new (std::nothrow) FindObject;
  if (find == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  for (const SysString& name : names) {
    // Translate gives the file system root as "/", but Join needs it empty.
    const SysString linuxPath = name == "." ? dir.path : Join(dir.path == "/" ? "" : dir.path, name);
    struct stat st;
    // A symbolic link whose target is missing fails here as well and is left out of the listing.
    if (::stat(linuxPath.c_str(), &st) != 0) continue;  // vanished meanwhile
    WIN32_FIND_DATAA data;
    FillFindData(data, name.c_str(), st, linuxPath);
    find->entries.push_back(data);
  }
  if (find->entries.empty()) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *findData = find->entries[0];
  find->next = 1;
  OpenFinds& finds = Finds();
  std::lock_guard<std::mutex> lock(finds.mutex);
  finds.finds.insert(find);
  return reinterpret_cast<HANDLE>(find);
}

// The handle is checked against the set before anything is read through it. At the end of the
// listing findData keeps its contents.
BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* findData) {
  auto* find = reinterpret_cast<FindObject*>(handle);
  OpenFinds& finds = Finds();
  std::lock_guard<std::mutex> lock(finds.mutex);
  if (finds.finds.count(find) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *findData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  auto* find = reinterpret_cast<FindObject*>(handle);
  OpenFinds& finds = Finds();
  std::lock_guard<std::mutex> lock(finds.mutex);
  // erase checks and removes the handle in one step, so closing it a second time gives
  // ERROR_INVALID_HANDLE instead of freeing the listing twice.
  if (finds.finds.erase(find) == 0) return Fail(ERROR_INVALID_HANDLE);
  delete find;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Folders of the process

namespace {
// Returns the length without the ending zero when the text fits; otherwise the size needed
// including the zero, with the buffer untouched. "C:\" returns 3 or 4.
DWORD CopyOut(const SysString& text, DWORD bufferLength, LPSTR buffer) {
  if (buffer == nullptr || bufferLength < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
}  // namespace

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
  SysString windowsPath;
  if (!LinuxToWindows(LinuxCurrentDirectory(), windowsPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(windowsPath, bufferLength, buffer);
}

// Changes the directory of the whole process: relative paths on other threads follow too, as
// Translate asks getcwd each time.
BOOL SetCurrentDirectoryA(LPCSTR pathName) {
  Translated target;
  if (!Translate(pathName, target)) return FALSE;
  if (::chdir(target.path.c_str()) != 0) return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : MapErrno(errno, target.path));
  return TRUE;
}

// TMPDIR counts only when it is an absolute path. The folder must lie on a mapped drive but is not
// checked for existence; with only C: mapped, to the file system root, /tmp becomes C:\tmp\.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  const char* tmp = std::getenv("TMPDIR");
  SysString folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  SysString windowsPath;
  if (!LinuxToWindows(folder, windowsPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // A drive's own folder already ends in a backslash, so one is added only where it is missing.
  if (windowsPath.back() != '\\') windowsPath += '\\';
  return CopyOut(windowsPath, bufferLength, buffer);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char linuxPath[4096];
  const ssize_t n = ::readlink("/proc/self/exe", linuxPath, sizeof(linuxPath) - 1);
  if (n <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // readlink does not end the text with a zero; the byte for it was held back in the size above.
  linuxPath[n] = 0;
  SysString windowsPath;
  if (!LinuxToWindows(linuxPath, windowsPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A short buffer gets the beginning of the path, ended by a zero, and the return value equals
  // size as the sign of the cut: size 5 turns C:\bin\app into C:\b and returns 5.
  if (windowsPath.size() + 1 > size) {
    std::memcpy(fileName, windowsPath.c_str(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, windowsPath.c_str(), windowsPath.size() + 1);
  return static_cast<DWORD>(windowsPath.size());
}

// Sets the access and write times to now, which is what null times mean to utimensat. Failures
// come back as C run-time codes through crtError; a path that cannot be translated counts as
// CRT_ENOENT.
int _utime64(LPCSTR fileName, int* crtError) {
  int error = 0;
  Translated target;
  struct stat st;
  if (!Translate(fileName, target)) {
    error = CRT_ENOENT;
  } else if (::stat(target.path.c_str(), &st) != 0) {
    error = errno == ENOENT || errno == ENOTDIR ? CRT_ENOENT : CRT_EINVAL;
  } else if (IsReadOnly(st)) {
    error = CRT_EACCES;  // the run time opens the file for writing
  } else if (::utimensat(AT_FDCWD, target.path.c_str(), nullptr, 0) != 0) {
    error = errno == EACCES || errno == EPERM ? CRT_EACCES : errno == EMFILE ? CRT_EMFILE : CRT_EINVAL;
  }
  if (crtError != nullptr) *crtError = error;
  return error == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Drives

BOOL SetDriveRoot(char letter, LPCSTR linuxFolder) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return Fail(ERROR_INVALID_PARAMETER);
  const int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  SysString root;
  if (linuxFolder != nullptr) {
    root = linuxFolder;
    // Trailing slashes are cut off next, so "/" becomes the empty root. LinuxToWindows relies on
    // this: with root /data/ the path /data/x would have no slash after the root and would not be
    // held.
    if (root.empty() || root[0] != '/') return Fail(ERROR_INVALID_PARAMETER);
    while (!root.empty() && root.back() == '/') root.pop_back();
  }
  DriveTable& drives = Drives();
  std::lock_guard<std::mutex> lock(drives.mutex);
  // A null folder removes the drive, C: included. Whether the folder exists is not checked.
  drives.mapped[index] = linuxFolder != nullptr;
  drives.roots[index] = root;
  return TRUE;
}

// Each root ends with a zero and one more zero closes the list. C: and D: take 8 characters: the
// call returns 8 when the buffer holds at least 9, otherwise 9 as the size needed.
DWORD GetDriveStrings(DWORD bufferLength, LPSTR buffer) {
  SysString list;
  {
    DriveTable& drives = Drives();
    std::lock_guard<std::mutex> lock(drives.mutex);
    for (int i = 0; i < 26; ++i) {
      if (!drives.mapped[i]) continue;
      list += static_cast<char>('A' + i);
      list += ":\\";
      list += '\0';
    }
  }
  if (buffer == nullptr || bufferLength < list.size() + 1) return static_cast<DWORD>(list.size() + 1);
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

// The path need not exist; parts that are not on disk keep the caller's spelling.
bool ToLinuxPath(LPCSTR windowsPath, char* buffer, DWORD bufferLength) {
  Translated target;
  if (!Translate(windowsPath, target)) return false;
  if (buffer == nullptr || bufferLength < target.path.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, target.path.c_str(), target.path.size() + 1);
  return true;
}

// Works on the text alone: the path is not looked up, and "." and ".." parts stay as they are.
// Trailing slashes are dropped first.
bool ToWindowsPath(const char* linuxPath, char* buffer, DWORD bufferLength) {
  if (linuxPath == nullptr || linuxPath[0] != '/') return Fail(ERROR_INVALID_PARAMETER) != 0;
  SysString folder = linuxPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  SysString windowsPath;
  if (!LinuxToWindows(folder, windowsPath)) return Fail(ERROR_PATH_NOT_FOUND) != 0;
  if (buffer == nullptr || bufferLength < windowsPath.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER) != 0;
  std::memcpy(buffer, windowsPath.c_str(), windowsPath.size() + 1);
  return true;
}

}  // namespace win32
