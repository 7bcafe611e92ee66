#pragma once
// Files and directories with the Win32 "A" calls.
//
// Paths are Windows paths: a drive letter and a colon, then the path with
// '\' or '/' as separators. Each drive letter maps to a folder of the Linux
// file system (C: is "/" unless set otherwise); relative paths are taken
// from the current directory. "." and ".." are folded into the path and can
// never climb above the drive's folder. Names compare without regard to
// case, as on Windows: each part is matched exactly first, then by a
// case-insensitive search of its folder whose answer is cached. UNC paths
// ("\\server\share") and named pipes are not served (ERROR_BAD_NETPATH).
//
// Sharing modes are honoured between the handles of this process; the
// read-only attribute is the owner's write permission and is honoured even
// for a privileged user. File times are 64-bit FILETIMEs (100 ns since 1601).
#include "win32/error.h"
#include "win32/sync.h"
#include "win32/types.h"

namespace win32 {

inline constexpr DWORD MAX_PATH = 260;

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2u;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4u;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01u;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02u;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10u;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20u;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80u;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Error codes of the file calls beside those of win32/error.h.
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_DIRECTORY = 267;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

// Open files. The handle is closed with CloseHandle. A directory cannot be
// opened (ERROR_ACCESS_DENIED). Without GENERIC_WRITE a read-only file opens;
// with it, or with CREATE_ALWAYS / TRUNCATE_EXISTING, it gives
// ERROR_ACCESS_DENIED. A request that clashes with the access or sharing of
// another open handle gives ERROR_SHARING_VIOLATION.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// A positioned read: Offset and OffsetHigh say where to read; when the read
// ends, InternalHigh holds the bytes read. Only those fields are used.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
// Synchronous: reading at the end succeeds with 0 bytes. With overlapped,
// the read starts at its offset in one call and leaves the file pointer
// where it was (a handle read only this way needs no pointer; threads may
// read one handle at different offsets at once).
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Makes the entries of a folder (files made, renamed or removed in it)
// durable; the folder counterpart of FlushFileBuffers. FALSE with
// ERROR_PATH_NOT_FOUND when there is no such folder.
BOOL FlushFolderBuffers(LPCSTR folder);
// Tests: how many file and folder flushes succeeded in this process.
struct FlushCounts {
  uint64_t mu64_Files;
  uint64_t mu64_Folders;
};
FlushCounts GetFlushCountsForTesting();
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// The creation time cannot be set on Linux and is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
// True for a handle made by CreateFileA (used by CloseHandle).
bool IsFileHandle(HANDLE handle);
// Closes a file handle; CloseHandle does this for file handles.
BOOL CloseFileHandle(HANDLE file);

// Paths.
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);
BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* attributes);
BOOL RemoveDirectoryA(LPCSTR pathName);
BOOL DeleteFileA(LPCSTR fileName);
BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
// Moves a file or a directory; an existing target gives ERROR_ALREADY_EXISTS.
// A file moves across Linux file systems by copy; a directory does not
// (ERROR_NOT_SAME_DEVICE).
BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
// With MOVEFILE_REPLACE_EXISTING a file replaces an existing file (not a
// folder) in one step on the same Linux file system: a reader sees the old
// or the new file, never a part of one. A read-only or open target gives
// ERROR_ACCESS_DENIED.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1u;
BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);

// Listing: the pattern is a folder followed by a name pattern ('*' and '?',
// no case). A folder other than a drive root lists "." and ".." first; the
// other entries follow in case-insensitive name order.
HANDLE FindFirstFileA(LPCSTR fileName, WIN32_FIND_DATAA* findData);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE find);

// Both return the length without the zero, or the size needed with the zero
// when the buffer is too small. The temporary path ends in '\'.
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR pathName);
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
// The executable's path (module null only). Returns the length copied; a
// short buffer receives a cut, terminated name and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// The C run time's _utime64 with a null time: sets the access and write
// times of a file to now. Returns 0, or -1 with the run time's error number
// in *crtError (2 ENOENT, 13 EACCES, 24 EMFILE, 22 EINVAL).
inline constexpr int CRT_ENOENT = 2;
inline constexpr int CRT_EACCES = 13;
inline constexpr int CRT_EINVAL = 22;
inline constexpr int CRT_EMFILE = 24;
int _utime64(LPCSTR fileName, int* crtError);

// Drive letters. SetDriveRoot maps a letter (either case) to a Linux
// folder, or removes it with a null folder. The drive strings are the roots
// of the mapped drives ("C:\", ...), each with its zero, closed by a zero.
BOOL SetDriveRoot(char letter, LPCSTR linuxFolder);
DWORD GetDriveStrings(DWORD bufferLength, LPSTR buffer);

// Windows path to the Linux path it names (for tests and other layers);
// false with the Win32 error set when the path cannot be served.
bool ToLinuxPath(LPCSTR windowsPath, char* buffer, DWORD bufferLength);
// An absolute Linux path to its Windows form through the drive with the
// longest root that holds it; false with the Win32 error set when no drive
// holds it or the buffer is too small.
bool ToWindowsPath(const char* linuxPath, char* buffer, DWORD bufferLength);

}  // namespace win32
