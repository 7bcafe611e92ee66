/*
 * Mirrors a host directory tree in two index-linked tables, one of directories and one of files,
 * and carries out file operations through Win32 calls. The constructor scans the root recursively,
 * or creates it when no directory is there. Callers hold table indexes as handles; host paths are
 * put together from the parent chain when needed. A file's host name combines its plain name with
 * its key, and m_KeyIndex leads from the key back to the index. Creating, moving and deleting
 * change the host first and the tables after, so a refused host call leaves the records as they
 * were.
 */
#include "storage/big/stdfilesys.h"

#include <cstring>

#include "storage/names/stringtools.h"
#include "tollix/string/textconvert.h"
#include "win32/file.h"

namespace big {

namespace {

// One less than the Win32 MAX_PATH of 260, which leaves room for the terminating null.
constexpr size_t kMaxPath = 259;

// Falls back to a local implementation when no interface is registered, so names can be checked in
// either case.
bool ValidName(const char* name) {
  Drive::StringTools::Interface* tools = Drive::StringTools::g_pInterface.Get();
  if (tools) return tools->ValidateName(name) == Drive::StringTools::kNameValid;
  StringTools::Implementation local;
  return local.ValidateName(name) == Drive::StringTools::kNameValid;
}

// Forms the host name from plain name and key. Scan takes such names apart with ParseKeyedName, so
// both must agree on the format or a file written here would not be recognised by a later scan.
std::string KeyedName(const std::string& name, Key key) {
  char buffer[kNameBufferSize * 2];
  StringTools::Implementation tools;
  tools.FormatKeyedName(buffer, sizeof(buffer), name.c_str(), &key);
  return buffer;
}

// Failure gives INVALID_HANDLE_VALUE, while the records use null for a closed file, so callers
// test the result before storing it.
win32::HANDLE OpenRead(const std::string& path) {
  return win32::CreateFileA(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr, win32::OPEN_EXISTING,
                            0, nullptr);
}

bool SeekTo(win32::HANDLE file, uint64_t offset) {
  win32::LARGE_INTEGER distance;
  // An offset above INT64_MAX turns negative here. SetFilePointerEx refuses to go before the start
  // of the file, so such an offset ends as a failed seek.
  distance.QuadPart = static_cast<int64_t>(offset);
  win32::LARGE_INTEGER reached;
  return win32::SetFilePointerEx(file, distance, &reached, win32::FILE_BEGIN) &&
         static_cast<uint64_t>(reached.QuadPart) == offset;
}

}  // namespace

// Moves a file or directory, replacing a file that holds the destination name. Paths that differ
// at most in case count as the same place and return at once; going on would delete the source
// itself in the DeleteFileA step.
bool HostMove(const std::string& source, const std::string& destination) {
  if (Tollix::Str::CompareNoCase(source.c_str(), destination.c_str()) == 0) return true;
  const win32::DWORD attributes = win32::GetFileAttributesA(source.c_str());
  if (attributes == win32::INVALID_FILE_ATTRIBUTES) return false;
  // MoveFileA fails when the destination exists, so a file there goes first. The source was looked
  // up before this, so a missing source does not cost the destination. DeleteFileA does not remove
  // directories, so an existing directory still makes the move fail.
  win32::DeleteFileA(destination.c_str());
  const bool readOnly = (attributes & win32::FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) win32::SetFileAttributesA(source.c_str(), attributes & ~win32::FILE_ATTRIBUTE_READONLY);
  const bool moved = win32::MoveFileA(source.c_str(), destination.c_str()) != 0;
  // The former attributes go back to whichever path holds the file now, so a failed move does not
  // leave the source writable.
  if (readOnly) win32::SetFileAttributesA(moved ? destination.c_str() : source.c_str(), attributes);
  return moved;
}

stdFileSys::stdFileSys(const char* rootPath) {
  m_Dirs.reserve(10);
  m_Files.reserve(5);
  m_KeyIndex.Reset(7, InvalidKey);
  const std::string root = rootPath ? rootPath : "";
  const win32::DWORD attributes = win32::GetFileAttributesA(root.c_str());
  // A plain file at the root path also counts as no directory. CreateDir then fails on the host
  // and the tables stay empty.
  if (attributes == win32::INVALID_FILE_ATTRIBUTES || !(attributes & win32::FILE_ATTRIBUTE_DIRECTORY)) {
    CreateDir(kInvalidFileHandle, root.c_str());
    return;
  }
  // The root record's name is the whole root path, and DirPath starts the paths it builds from it.
  mb_ScanOk = Scan(kNone, root, root);
}

stdFileSys::~stdFileSys() {
  for (uint32_t i = 0; i < m_Files.size(); ++i) CloseHandleOf(i);
}

// Does not check the index, so callers validate it first. Calling it for a file that is already
// closed is harmless, since the handle is null then.
void stdFileSys::CloseHandleOf(uint32_t file) {
  if (m_Files[file].m_Handle) win32::CloseHandle(m_Files[file].m_Handle);
  m_Files[file].m_Handle = nullptr;
  m_Files[file].mb_OpenedForReading = false;
}

// Appends a record and returns its index, or kNone for an invalid parent or a second root. The
// first directory added gets index 0, which the other methods take for the root.
uint32_t stdFileSys::AddDir(uint32_t parent, const std::string& name) {
  if (parent != kNone && !IsValidDir(parent)) return kNone;
  if (parent == kNone && !m_Dirs.empty()) return kNone;
  const uint32_t index = static_cast<uint32_t>(m_Dirs.size());
  DirRecord record;
  record.m_Name = name;
  record.mu32_Parent = parent;
  record.mb_Used = true;
  m_Dirs.push_back(record);
  if (parent != kNone) {
    // Taken after push_back, which may move the vector's storage and would leave an earlier
    // pointer dangling. The walk runs to the end of the list, so siblings keep the order in which
    // they were added.
    uint32_t* link = &m_Dirs[parent].mu32_FirstChild;
    while (*link != kNone) link = &m_Dirs[*link].mu32_Next;
    *link = index;
  }
  return index;
}

uint32_t stdFileSys::AddFile(uint32_t dir, const std::string& name, Key key) {
  const uint32_t index = static_cast<uint32_t>(m_Files.size());
  // The key is entered first, under the position the record is about to take, so a refused insert
  // leaves m_Files unchanged.
  if (!m_KeyIndex.Insert(key, index)) return kNone;
  FileRecord record;
  record.m_Name = name;
  record.m_Key = key;
  record.mu32_Dir = dir;
  record.mb_Used = true;
  m_Files.push_back(record);
  uint32_t* link = &m_Dirs[dir].mu32_FirstFile;
  while (*link != kNone) link = &m_Files[*link].mu32_Next;
  *link = index;
  return index;
}

// Walks the links rather than the records, so the head and a middle entry are removed by the same
// assignment. With files 3, 5 and 8 in a directory, unlinking 5 stops at the mu32_Next of 3 and
// sets it to 8.
void stdFileSys::UnlinkFile(uint32_t file) {
  FileRecord& record = m_Files[file];
  uint32_t* link = &m_Dirs[record.mu32_Dir].mu32_FirstFile;
  while (*link != kNone && *link != file) link = &m_Files[*link].mu32_Next;
  if (*link == file) *link = record.mu32_Next;
  // CreateTempFile appends the record to another list, where a leftover successor would pull in
  // files of the old directory.
  record.mu32_Next = kNone;
}

void stdFileSys::UnlinkDir(uint32_t dir) {
  const uint32_t parent = m_Dirs[dir].mu32_Parent;
  if (parent == kNone) return;
  uint32_t* link = &m_Dirs[parent].mu32_FirstChild;
  while (*link != kNone && *link != dir) link = &m_Dirs[*link].mu32_Next;
  if (*link == dir) *link = m_Dirs[dir].mu32_Next;
}

// Adds the directory, then its content depth first. An entry that cannot be added makes the result
// false, but the loop goes on, so the tables hold what could be taken in.
bool stdFileSys::Scan(uint32_t parent, const std::string& name, const std::string& hostPath) {
  const uint32_t dir = AddDir(parent, name);
  if (dir == kNone) return false;
  std::string pattern = hostPath;
  if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) {
    if (pattern.size() + 1 >= kMaxPath) return false;
    pattern += '/';
  }
  // Leaves room for the asterisk: a folder of 257 characters passes, one of 258 is refused.
  if (pattern.size() + 1 >= kMaxPath) return false;
  const std::string folder = pattern;
  pattern += '*';
  win32::WIN32_FIND_DATAA found;
  win32::HANDLE find = win32::FindFirstFileA(pattern.c_str(), &found);
  // A folder that cannot be listed is kept as an empty one and does not fail the scan.
  if (find == win32::INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const char* entry = found.cFileName;
    if (found.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) {
      // In a do-while loop, continue goes to the FindNextFileA condition, so skipped entries still
      // advance the search. Following these two names would scan the same folders again.
      if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
      if (!Scan(dir, entry, folder + entry)) ok = false;
      continue;
    }
    // The parser gets a writable copy, and what the copy holds afterwards becomes the record's
    // name.
    char plain[win32::MAX_PATH];
    std::snprintf(plain, sizeof(plain), "%s", entry);
    Key key = InvalidKey;
    StringTools::Implementation tools;
    // A host file whose name yields no key is passed over without failing the scan.
    if (*tools.ParseKeyedName(&key, plain) == InvalidKey) continue;
    if (m_KeyIndex.Find(key)) {
      ok = false;  // the first file of a key stays
      continue;
    }
    if (AddFile(dir, plain, key) == kNone) ok = false;
  } while (win32::FindNextFileA(find, &found));
  win32::FindClose(find);
  return ok;
}

// Collects the indexes from dir up to the root and joins the names in the opposite order. The
// result is empty when the chain does not end at index 0 or the path exceeds kMaxPath.
std::string stdFileSys::DirPath(uint32_t dir) const {
  std::vector<uint32_t> chain;
  for (uint32_t d = dir; d != kNone && d < m_Dirs.size(); d = m_Dirs[d].mu32_Parent) chain.push_back(d);
  if (chain.empty() || chain.back() != 0) return std::string();
  std::string path = m_Dirs[0].m_Name;
  // The last chain entry is the root, which path already holds. For the chain 5, 2, 0 the loop
  // sees i as 1 and then 0, and appends the names of 2 and 5.
  for (size_t i = chain.size() - 1; i-- > 0;) {
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += m_Dirs[chain[i]].m_Name;
  }
  return path.size() <= kMaxPath ? path : std::string();
}

std::string stdFileSys::FilePath(uint32_t dir, const std::string& name, Key key) const {
  std::string path = DirPath(dir);
  if (path.empty()) return path;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += KeyedName(name, key);
  // Checked again, because separator, name and key were added after the check in DirPath.
  return path.size() <= kMaxPath ? path : std::string();
}

Key* stdFileSys::GetKey(Key* out, uint32_t file) {
  *out = IsValidFile(file) ? m_Files[file].m_Key : InvalidKey;
  return out;
}

uint32_t stdFileSys::FindFile(Key key) {
  const uint32_t* index = key == InvalidKey ? nullptr : m_KeyIndex.Find(key);
  return index ? *index : kInvalidFileHandle;
}

// The key must be unused in the whole tree and the name new in its directory. On success the
// handle stays open in the record, because Write works with no other.
uint32_t stdFileSys::CreateFile(uint32_t dir, const char* name, Key key) {
  if (!IsValidDir(dir) || !ValidName(name) || key == InvalidKey || m_KeyIndex.Find(key) ||
      FindFileInDir(dir, name) != kInvalidFileHandle)
    return kInvalidFileHandle;
  const std::string path = FilePath(dir, name, key);
  if (path.empty()) return kInvalidFileHandle;
  // CREATE_ALWAYS empties a host file that is already at this path but has no record.
  win32::HANDLE handle = win32::CreateFileA(path.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE,
                                            win32::FILE_SHARE_READ, nullptr, win32::CREATE_ALWAYS, 0, nullptr);
  if (handle == win32::INVALID_HANDLE_VALUE) return kInvalidFileHandle;
  const uint32_t index = AddFile(dir, name, key);
  if (index == kNone) {
    win32::CloseHandle(handle);
    return kInvalidFileHandle;
  }
  m_Files[index].m_Handle = handle;
  return index;
}

// Returns the bytes read, fewer than length at the end of the file or after a failed read. The
// file is closed before returning, so a Read between CreateFile and Write takes away the handle
// that Write needs.
uint64_t stdFileSys::Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) {
  if (!IsValidFile(file) || !destination) return 0;
  if (!m_Files[file].m_Handle) {
    win32::HANDLE handle = OpenRead(FilePath(file));
    if (handle == win32::INVALID_HANDLE_VALUE) return 0;
    m_Files[file].m_Handle = handle;
    m_Files[file].mb_OpenedForReading = true;
  }
  win32::DWORD got = 0;
  // One host read takes 32 bits of length; longer reads go in pieces.
  uint64_t total = 0;
  if (SeekTo(m_Files[file].m_Handle, offset)) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (total < length) {
      const uint64_t left = length - total;
      // A length of 0xA0000000 is read as 0x40000000, 0x40000000 and 0x20000000.
      const win32::DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<win32::DWORD>(left);
      // Success with zero bytes means the end of the file; without this test the loop would not
      // end there.
      if (!win32::ReadFile(m_Files[file].m_Handle, out + total, piece, &got, nullptr) || got == 0) break;
      total += got;
    }
  }
  CloseHandleOf(file);
  return total;
}

// Takes one call per CreateFile: the handle is closed on return, even after a failed seek, and a
// further Write returns 0. The content must therefore come in a single call.
uint64_t stdFileSys::Write(uint32_t file, uint64_t offset, const void* source, uint64_t length) {
  if (!IsValidFile(file) || !source) return 0;
  if (m_Files[file].mb_OpenedForReading) CloseHandleOf(file);
  if (!m_Files[file].m_Handle) return 0;  // only the handle of CreateFile writes
  uint64_t total = 0;
  if (SeekTo(m_Files[file].m_Handle, offset)) {
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (total < length) {
      const uint64_t left = length - total;
      const win32::DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<win32::DWORD>(left);
      win32::DWORD written = 0;
      if (!win32::WriteFile(m_Files[file].m_Handle, in + total, piece, &written, nullptr) || written == 0) break;
      total += written;
    }
  }
  CloseHandleOf(file);
  return total;
}

// Works on a handle of its own and leaves the record's handle alone. A result of 0 can mean an
// empty file, an invalid index or a failed open.
uint64_t stdFileSys::GetFileSize(uint32_t file) {
  if (!IsValidFile(file)) return 0;
  win32::HANDLE handle = OpenRead(FilePath(file));
  if (handle == win32::INVALID_HANDLE_VALUE) return 0;
  win32::LARGE_INTEGER size;
  const bool ok = win32::GetFileSizeEx(handle, &size) != 0;
  win32::CloseHandle(handle);
  // The whole 64-bit size.
  return ok && size.QuadPart > 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
}

bool stdFileSys::GetFileName(uint32_t file, char* destination) {
  if (!IsValidFile(file)) return false;
  CopyName(m_Files[file].m_Name.c_str(), destination);
  return true;
}

// Ignores case and takes the extension with or without its dot. The last dot counts, so "a.tar.gz"
// matches "gz" but not "tar.gz". A name without a dot matches an empty extension.
bool stdFileSys::HasExtension(uint32_t file, const char* extension) {
  if (!IsValidFile(file) || !extension) return false;
  const char* dot = std::strrchr(m_Files[file].m_Name.c_str(), '.');
  if (*extension == '.') ++extension;
  return Tollix::Str::CompareNoCase(dot ? dot + 1 : "", extension) == 0;
}

bool stdFileSys::GetExtension(uint32_t file, char* destination) {
  if (!IsValidFile(file)) return false;
  CopyExtension(m_Files[file].m_Name.c_str(), destination);
  return true;
}

bool stdFileSys::DeleteFile(uint32_t file) {
  if (!IsValidFile(file)) return false;
  // The stored handle does not share deletion, so the host would refuse to delete the file while
  // it is open.
  CloseHandleOf(file);
  if (!win32::DeleteFileA(FilePath(file).c_str())) return false;
  // Unlinking and removing the key read the record, so both come before the reset. The slot stays
  // in m_Files, which keeps the indexes of the other files valid.
  UnlinkFile(file);
  m_KeyIndex.Remove(m_Files[file].m_Key);
  m_Files[file] = FileRecord();
  return true;
}

bool stdFileSys::DeleteDir(uint32_t dir) {
  if (!IsValidDir(dir)) return false;
  // RemoveDirectoryA refuses a directory that is not empty, so its record stays as long as the
  // host still has something in it.
  if (!win32::RemoveDirectoryA(DirPath(dir).c_str())) return false;
  UnlinkDir(dir);
  m_Dirs[dir] = DirRecord();
  return true;
}

// InvalidKey as the key keeps the present one. The index does not change, so callers can go on
// using their handle.
uint32_t stdFileSys::RenameFile(uint32_t file, const char* name, Key key) {
  if (!IsValidFile(file) || !ValidName(name)) return kInvalidFileHandle;
  FileRecord& record = m_Files[file];
  if (key == InvalidKey) key = record.m_Key;
  if (key != record.m_Key && m_KeyIndex.Find(key)) return kInvalidFileHandle;  // a key names one file
  const std::string destination = FilePath(record.mu32_Dir, name, key);
  CloseHandleOf(file);
  // FilePath(file) still gives the old path, because the record is updated after the move. The
  // handle had to be closed before, as an open one would block the move.
  if (destination.empty() || !HostMove(FilePath(file), destination)) return kInvalidFileHandle;
  if (key != record.m_Key) {
    m_KeyIndex.Remove(record.m_Key);
    m_KeyIndex.Insert(key, file);
  }
  record.m_Name = name;
  record.m_Key = key;
  return file;
}

// The root is refused because its name is a whole path and it has no parent to build a destination
// from. Records below need no update, since their paths are built anew from the parent chain.
bool stdFileSys::ChangeDirName(uint32_t dir, const char* name) {
  if (!IsValidDir(dir) || dir == 0 || !ValidName(name)) return false;
  std::string destination = DirPath(m_Dirs[dir].mu32_Parent);
  if (destination.empty()) return false;
  if (destination.back() != '/' && destination.back() != '\\') destination += '/';
  destination += name;
  if (destination.size() > kMaxPath || !HostMove(DirPath(dir), destination)) return false;
  m_Dirs[dir].m_Name = name;
  return true;
}

// Moves an existing file to another directory and keeps its name, key and index; it creates no
// file.
bool stdFileSys::CreateTempFile(uint32_t file, uint32_t dir) {
  if (!IsValidFile(file) || !IsValidDir(dir)) return false;
  FileRecord& record = m_Files[file];
  const std::string destination = FilePath(dir, record.m_Name, record.m_Key);
  CloseHandleOf(file);
  if (destination.empty() || !HostMove(FilePath(file), destination)) return false;
  // Must run while mu32_Dir still names the old directory, since UnlinkFile finds the list through
  // it.
  UnlinkFile(file);
  record.mu32_Dir = dir;
  uint32_t* link = &m_Dirs[dir].mu32_FirstFile;
  while (*link != kNone) link = &m_Files[*link].mu32_Next;
  *link = file;
  return true;
}

uint64_t stdFileSys::GetFileTime(uint32_t file) {
  if (!IsValidFile(file)) return 0;
  win32::HANDLE handle = OpenRead(FilePath(file));
  if (handle == win32::INVALID_HANDLE_VALUE) return 0;
  win32::FILETIME written{};
  const bool ok = win32::GetFileTime(handle, nullptr, nullptr, &written) != 0;
  win32::CloseHandle(handle);
  // Joins the halves of the last write time: high 1 and low 2 give 0x100000002. The high half is
  // widened first, because shifting a 32-bit value by 32 is undefined.
  return ok ? (uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime) : 0;
}

// Sets the last write time from the two halves that GetFileTime joins; the null arguments leave
// creation and access time alone. The stored handle is closed first, as it does not share writing
// and would make this open fail.
void stdFileSys::ModifyFile26(uint32_t file, uint32_t timeLow, uint32_t timeHigh) {
  if (!IsValidFile(file)) return;
  CloseHandleOf(file);
  win32::HANDLE handle = win32::CreateFileA(FilePath(file).c_str(), win32::GENERIC_WRITE, win32::FILE_SHARE_READ,
                                            nullptr, win32::OPEN_EXISTING, 0, nullptr);
  if (handle == win32::INVALID_HANDLE_VALUE) return;
  const win32::FILETIME time{timeLow, timeHigh};
  win32::SetFileTime(handle, nullptr, nullptr, &time);
  win32::CloseHandle(handle);
}

bool stdFileSys::FileQuery27(uint32_t file, uint32_t* attributes) {
  if (!IsValidFile(file) || !attributes) return false;
  const win32::DWORD value = win32::GetFileAttributesA(FilePath(file).c_str());
  if (value == win32::INVALID_FILE_ATTRIBUTES) return false;
  *attributes = value;
  return true;
}

bool stdFileSys::GetAttributes(uint32_t dir, uint32_t* out) {
  if (!IsValidDir(dir) || !out) return false;
  const win32::DWORD value = win32::GetFileAttributesA(DirPath(dir).c_str());
  if (value == win32::INVALID_FILE_ATTRIBUTES) return false;
  *out = value;
  return true;
}

// The path must begin with the root's name as stored, case included. With root "C:/data", the path
// "C:/data/a/b" looks up "a" in index 0 and then "b" in the result. Repeated and trailing slashes
// are skipped, and the root's own path gives 0. A backslash does not separate parts.
uint32_t stdFileSys::FindDir(const char* path) {
  if (!path || m_Dirs.empty() || !IsValidDir(0)) return kInvalidFileHandle;
  const std::string& root = m_Dirs[0].m_Name;
  if (std::strncmp(path, root.c_str(), root.size()) != 0) return kInvalidFileHandle;
  uint32_t dir = 0;
  const char* at = path + root.size();
  while (*at) {
    while (*at == '/') ++at;
    if (!*at) break;
    const char* end = std::strchr(at, '/');
    const std::string part(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
    dir = FindSubDir(dir, part.c_str());
    if (dir == kInvalidFileHandle) return dir;
    at += part.size();
  }
  return dir;
}

// An invalid parent is accepted while m_Dirs is empty; name is then the root's whole path and
// skips ValidName. A directory that already exists on the host makes CreateDirectoryA fail, so it
// gets no record here.
uint32_t stdFileSys::CreateDir(uint32_t parent, const char* name) {
  if (!name) return kInvalidFileHandle;
  std::string path;
  if (IsValidDir(parent) && ValidName(name)) {
    path = DirPath(parent);
    if (path.empty()) return kInvalidFileHandle;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
  } else if (!IsValidDir(parent) && m_Dirs.empty()) {
    path = name;  // the root
    parent = kNone;
  } else {
    return kInvalidFileHandle;
  }
  if (path.size() > kMaxPath || !win32::CreateDirectoryA(path.c_str(), nullptr)) return kInvalidFileHandle;
  const uint32_t index = AddDir(parent, name);
  return index == kNone ? kInvalidFileHandle : index;
}

bool stdFileSys::GetDirName(uint32_t dir, char* destination) {
  if (!IsValidDir(dir)) return false;
  CopyName(m_Dirs[dir].m_Name.c_str(), destination);
  return true;
}

bool stdFileSys::GetDirPath(uint32_t dir, char* destination) {
  if (!IsValidDir(dir)) return false;
  std::string path = DirPath(dir);
  if (path.empty()) return false;
  if (dir == 0 && path.back() != '/') path += '/';
  CopyName(path.c_str(), destination);
  return true;
}

// Walks the list on each call, so the cost grows with the number of files. Files in subdirectories
// are not counted.
uint32_t stdFileSys::CountFiles(uint32_t dir) {
  uint32_t count = 0;
  for (uint32_t f = GetFirstFile(dir); f != kInvalidFileHandle; f = GetNextFile(f)) ++count;
  return count;
}

uint32_t stdFileSys::CountSubDirs(uint32_t dir) {
  uint32_t count = 0;
  for (uint32_t d = GetFirstSubDir(dir); d != kInvalidFileHandle; d = GetNextSubDir(d)) ++count;
  return count;
}

// Looks at direct children and compares names exactly, case included.
uint32_t stdFileSys::FindSubDir(uint32_t dir, const char* name) {
  if (!name) return kInvalidFileHandle;
  for (uint32_t d = GetFirstSubDir(dir); d != kInvalidFileHandle; d = GetNextSubDir(d))
    if (m_Dirs[d].m_Name == name) return d;
  return kInvalidFileHandle;
}

uint32_t stdFileSys::FindFileInDir(uint32_t dir, const char* name) {
  if (!name) return kInvalidFileHandle;
  for (uint32_t f = GetFirstFile(dir); f != kInvalidFileHandle; f = GetNextFile(f))
    if (m_Files[f].m_Name == name) return f;
  return kInvalidFileHandle;
}

}  // namespace big
