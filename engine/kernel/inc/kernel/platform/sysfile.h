#pragma once
// File and folder operations of the engine over the Win32 layer. Each one
// that makes a Win32 file call records the call's error as the last error.
#include <cstdint>

#include "win32/file.h"

// The error of the last Win32 file call made here by the calling thread.
win32::DWORD SYS_GetLastError();

// Read and write access, CREATE_ALWAYS; shared for reading, and for writing
// when shareWrite is set.
win32::HANDLE SYS_CreateFile(const char* name, bool shareWrite);
// The same for an existing file.
win32::HANDLE SYS_OpenFileReadWrite(const char* name, bool shareWrite);
// Read access, shared for reading, existing file.
win32::HANDLE SYS_OpenFileRead(const char* name);
// True only when all count bytes were read.
bool SYS_ReadFile(win32::HANDLE file, void* buffer, uint32_t count, uint32_t* read = nullptr);
// Reads count bytes at offset in one call, leaving the file position where
// it was; true only when all of them were read.
bool SYS_ReadFileAt(win32::HANDLE file, uint64_t offset, void* buffer, uint32_t count, uint32_t* read = nullptr);
bool SYS_WriteFile(win32::HANDLE file, const void* buffer, uint32_t count, uint32_t* written = nullptr);
// Mode 1: from the beginning, 2: from the end, any other: from the current
// position. The new position, or -1.
int64_t SYS_SeekFile(win32::HANDLE file, int32_t offsetHigh, uint32_t offsetLow, uint32_t mode);
// True at once when the names are equal ignoring case; false when the
// source does not exist; otherwise the file is copied beside the
// destination and renamed over it, so that a failed copy leaves the
// destination as it was.
bool SYS_CopyFile(const char* source, const char* destination, bool failIfExists);
// As the copy, and the moved file keeps the source's read-only attribute.
bool SYS_MoveFile(const char* source, const char* destination);
bool SYS_DeleteFile(const char* name);
bool SYS_CreateDirectory(const char* path);
win32::HANDLE SYS_FindFirstFile(const char* pattern, win32::WIN32_FIND_DATAA* data);
win32::DWORD SYS_GetFileAttributes(const char* name);
bool SYS_GetFileAttributesChecked(const char* name, win32::DWORD* attributes);
// With recursive set, every file and folder inside goes first.
bool SYS_DeleteDirectory(const char* path, bool recursive);
// Last-write time as a 64-bit FILETIME; 0 when the file cannot be read.
uint64_t SYS_GetFileTime(const char* name);
bool SYS_SetFileTime(const char* name, uint64_t time);

// Fields of the current local time.
int32_t SYS_GetDay();
int32_t SYS_GetDayOfWeek();
int32_t SYS_GetHour();
int32_t SYS_GetMinute();
int32_t SYS_GetMonth();  // 1 to 12
int32_t SYS_GetSecond();
int32_t SYS_GetYear();   // four digits
