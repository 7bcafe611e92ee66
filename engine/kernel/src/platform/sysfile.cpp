/*
 * Wraps Win32 file, directory and clock calls in the engine's SYS functions. Failures come back as
 * false, -1, 0 or an invalid handle, and the reason is read with SYS_GetLastError on the same
 * thread. For that the wrappers copy the Win32 error right after the call that matters, before any
 * cleanup can replace it. Copy, move and recursive delete are built from several steps, and their
 * order decides what is left on disk after a failure.
 */
#include "kernel/platform/sysfile.h"

#include <cstring>

#include "kernel/text/textroutines.h"
#include "tollix/string/str.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace {

// Per thread, as the Win32 last error: the block loader thread reads files
// while other threads open and read theirs.
thread_local win32::DWORD g_LastError = 0;

// Runs after successful calls too, so the stored code means something only once a function has
// reported failure.
void NoteError() { g_LastError = win32::GetLastError(); }

// Compares spelling only: case is ignored, but slash and backslash differ, and two different paths
// to one file do not match.
bool SameNameNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (Tollix::Str::ToUpperChar(*a) != Tollix::Str::ToUpperChar(*b)) return false;
    if (!*a) return true;
  }
}

win32::HANDLE Open(const char* name, win32::DWORD access, win32::DWORD share, win32::DWORD disposition) {
  win32::HANDLE h = win32::CreateFileA(name, access, share, nullptr, disposition, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  NoteError();
  return h;
}

constexpr uint32_t kCopyPathSize = 1024;
constexpr char kCopySuffix[] = ".copying";

}  // namespace

win32::DWORD SYS_GetLastError() { return g_LastError; }

// An existing file is emptied. Others may open the file for reading meanwhile, and for writing
// only with shareWrite.
win32::HANDLE SYS_CreateFile(const char* name, bool shareWrite) {
  return Open(name, win32::GENERIC_READ | win32::GENERIC_WRITE,
              win32::FILE_SHARE_READ | (shareWrite ? win32::FILE_SHARE_WRITE : 0), win32::CREATE_ALWAYS);
}

win32::HANDLE SYS_OpenFileReadWrite(const char* name, bool shareWrite) {
  return Open(name, win32::GENERIC_READ | win32::GENERIC_WRITE,
              win32::FILE_SHARE_READ | (shareWrite ? win32::FILE_SHARE_WRITE : 0), win32::OPEN_EXISTING);
}

win32::HANDLE SYS_OpenFileRead(const char* name) {
  return Open(name, win32::GENERIC_READ, win32::FILE_SHARE_READ, win32::OPEN_EXISTING);
}

// Succeeds only when all the bytes asked for arrive. Asking for 100 with 40 left returns false and
// sets read to 40, so a caller that expects the end of the file must look at read.
bool SYS_ReadFile(win32::HANDLE file, void* buffer, uint32_t count, uint32_t* read) {
  win32::DWORD n = 0;
  const bool ok = win32::ReadFile(file, buffer, count, &n, nullptr) != 0;
  NoteError();
  if (read) *read = n;
  return ok && n == count;
}

// The offset goes along with the read, so no separate seek is needed that another user of the
// handle could come between. It is split into halves: 0x100000010 becomes high 1 and low 0x10.
bool SYS_ReadFileAt(win32::HANDLE file, uint64_t offset, void* buffer, uint32_t count, uint32_t* read) {
  win32::OVERLAPPED at{};
  at.Offset = static_cast<win32::DWORD>(offset);
  at.OffsetHigh = static_cast<win32::DWORD>(offset >> 32);
  win32::DWORD n = 0;
  const bool ok = win32::ReadFile(file, buffer, count, &n, &at) != 0;
  NoteError();
  if (read) *read = n;
  return ok && n == count;
}

// Returns what the system reported; unlike the reads it does not compare the counts, which is left
// to the caller through written.
bool SYS_WriteFile(win32::HANDLE file, const void* buffer, uint32_t count, uint32_t* written) {
  win32::DWORD n = 0;
  const bool ok = win32::WriteFile(file, buffer, count, &n, nullptr) != 0;
  NoteError();
  if (written) *written = n;
  return ok;
}

int64_t SYS_SeekFile(win32::HANDLE file, int32_t offsetHigh, uint32_t offsetLow, uint32_t mode) {
  win32::LARGE_INTEGER distance;
  // The halves are joined as unsigned bits and then read as a signed distance: high -1 with low
  // 0xFFFFFFF0 is -16, which with mode 2 means 16 bytes before the end.
  distance.QuadPart = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) | offsetLow);
  // Mode 1 counts from the beginning and 2 from the end; any other value counts from the current
  // position.
  const win32::DWORD method = mode == 1 ? win32::FILE_BEGIN : mode == 2 ? win32::FILE_END : win32::FILE_CURRENT;
  win32::LARGE_INTEGER position;
  const bool ok = win32::SetFilePointerEx(file, distance, &position, method) != 0;
  NoteError();
  return ok ? position.QuadPart : -1;
}

// The copy goes to a name of its own beside the destination and is renamed
// over it once whole: a copy that fails (full disk) or is killed leaves the
// old destination as it was, never a part of a file under its name. As the
// destination was always replaced, an existing one does not fail the copy.
bool SYS_CopyFile(const char* source, const char* destination, bool /*failIfExists*/) {
  // Copying a file onto its own name counts as done, without checking that it exists.
  if (SameNameNoCase(source, destination)) return true;
  const win32::DWORD attributes = win32::GetFileAttributesA(source);
  NoteError();
  if (attributes == win32::INVALID_FILE_ATTRIBUTES) return false;
  char partial[kCopyPathSize];
  // sizeof the suffix includes the terminator, 9 in all, so a destination may have up to 1015
  // characters. No Win32 call has failed at this point, so the error code is set by hand.
  if (std::strlen(destination) + sizeof(kCopySuffix) > sizeof(partial)) {
    g_LastError = win32::ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  Tollix::Str::Copy(partial, destination, sizeof(partial));
  Tollix::Str::Concat(partial, kCopySuffix, sizeof(partial));
  win32::DeleteFileA(partial);  // what a killed copy left
  // The rename runs only after a complete copy. Both names lie in the same folder, so no data has
  // to be copied a second time.
  bool ok = win32::CopyFileA(source, partial, win32::FALSE) != 0 &&
            win32::MoveFileExA(partial, destination, win32::MOVEFILE_REPLACE_EXISTING) != 0;
  // Noted before the partial file is deleted, so the caller sees why the copy or the rename
  // failed.
  NoteError();
  if (!ok) {
    const win32::DWORD error = g_LastError;
    win32::DeleteFileA(partial);
    g_LastError = error;
  }
  return ok;
}

bool SYS_MoveFile(const char* source, const char* destination) {
  if (SameNameNoCase(source, destination)) return true;
  const win32::DWORD attributes = win32::GetFileAttributesA(source);
  NoteError();
  if (attributes == win32::INVALID_FILE_ATTRIBUTES) return false;
  win32::DeleteFileA(destination);
  const bool readOnly = (attributes & win32::FILE_ATTRIBUTE_READONLY) != 0;
  // The read-only attribute is lifted for the move and then put back, together with the other
  // attributes, at the place where the file ends up.
  if (readOnly) win32::SetFileAttributesA(source, attributes & ~win32::FILE_ATTRIBUTE_READONLY);
  const bool ok = win32::MoveFileA(source, destination) != 0;
  NoteError();
  if (readOnly) {
    const win32::DWORD error = g_LastError;
    // A failed move leaves the source where it was: it is read-only again.
    win32::SetFileAttributesA(ok ? destination : source, attributes);
    g_LastError = error;
  }
  return ok;
}

bool SYS_DeleteFile(const char* name) {
  const bool ok = win32::DeleteFileA(name) != 0;
  NoteError();
  return ok;
}

bool SYS_CreateDirectory(const char* path) {
  const bool ok = win32::CreateDirectoryA(path, nullptr) != 0;
  NoteError();
  return ok;
}

win32::HANDLE SYS_FindFirstFile(const char* pattern, win32::WIN32_FIND_DATAA* data) {
  win32::HANDLE h = win32::FindFirstFileA(pattern, data);
  NoteError();
  return h;
}

win32::DWORD SYS_GetFileAttributes(const char* name) {
  const win32::DWORD attributes = win32::GetFileAttributesA(name);
  NoteError();
  return attributes;
}

// Leaves attributes untouched on failure; passing null just asks whether the name exists and can
// be queried.
bool SYS_GetFileAttributesChecked(const char* name, win32::DWORD* attributes) {
  const win32::DWORD a = SYS_GetFileAttributes(name);
  if (a == win32::INVALID_FILE_ATTRIBUTES) return false;
  if (attributes) *attributes = a;
  return true;
}

// With recursive set, the contents go first, depth first. Failures on single entries are not
// returned directly: RemoveDirectoryA refuses a folder that is not empty, so anything left behind
// makes the final result false.
bool SYS_DeleteDirectory(const char* path, bool recursive) {
  if (recursive) {
    char pattern[win32::MAX_PATH];
    win32::WIN32_FIND_DATAA entry;
    win32::HANDLE find = win32::INVALID_HANDLE_VALUE;
    if (Str_Format(pattern, sizeof(pattern), "%s%c*.*", path, '/') >= 0) find = SYS_FindFirstFile(pattern, &entry);
    if (find != win32::INVALID_HANDLE_VALUE) {
      do {
        const char* name = entry.cFileName;
        // These entries stand for the folder itself and its parent; following them would delete
        // outside the tree or never end. In this loop, continue still moves on to the next entry.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        char child[win32::MAX_PATH];
        // A name that does not fit the path buffer is left in place.
        if (Str_Format(child, sizeof(child), "%s%c%s", path, '/', name) < 0) continue;
        if (entry.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY)
          SYS_DeleteDirectory(child, true);
        else
          SYS_DeleteFile(child);
      } while (win32::FindNextFileA(find, &entry));
      // The search handle is closed before the folder is removed, since an open one keeps it in
      // use.
      win32::FindClose(find);
    }
  }
  const bool ok = win32::RemoveDirectoryA(path) != 0;
  NoteError();
  return ok;
}

// Returns the last write time as one 64-bit FILETIME value, or 0 on failure. The file is opened
// without write sharing, so one that is open for writing elsewhere also gives 0.
uint64_t SYS_GetFileTime(const char* name) {
  win32::HANDLE file = SYS_OpenFileRead(name);
  if (file == win32::INVALID_HANDLE_VALUE) return 0;
  win32::FILETIME write{};
  const bool ok = win32::GetFileTime(file, nullptr, nullptr, &write) != 0;
  NoteError();
  win32::CloseHandle(file);
  return ok ? (uint64_t{write.dwHighDateTime} << 32) | write.dwLowDateTime : 0;
}

bool SYS_SetFileTime(const char* name, uint64_t time) {
  // Share mode 0 asks for sole access: the open fails while another handle to the file's data
  // exists.
  win32::HANDLE file = Open(name, win32::GENERIC_WRITE, 0, win32::OPEN_EXISTING);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  const win32::FILETIME write{static_cast<win32::DWORD>(time), static_cast<win32::DWORD>(time >> 32)};
  const bool ok = win32::SetFileTime(file, nullptr, nullptr, &write) != 0;
  NoteError();
  win32::CloseHandle(file);
  return ok;
}

namespace {

win32::SYSTEMTIME Now() {
  win32::SYSTEMTIME t;
  win32::GetLocalTime(&t);
  return t;
}

}  // namespace

// Each of these functions reads the local clock anew, so values from separate calls can belong to
// different moments: an hour read at 10:59:59 and a minute read a second later combine to 10:00.
int32_t SYS_GetDay() { return Now().wDay; }
// Counts from 0 for Sunday.
int32_t SYS_GetDayOfWeek() { return Now().wDayOfWeek; }
int32_t SYS_GetHour() { return Now().wHour; }
int32_t SYS_GetMinute() { return Now().wMinute; }
int32_t SYS_GetMonth() { return Now().wMonth; }
int32_t SYS_GetSecond() { return Now().wSecond; }
int32_t SYS_GetYear() { return Now().wYear; }
