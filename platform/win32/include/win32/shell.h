#pragma once
// The shell's folder calls and the C run time's file calls the save games
// use. Known folders map to XDG folders: "Saved Games" is the XDG data
// folder ($XDG_DATA_HOME, else ~/.local/share), the documents folder is
// ~/Documents. Paths come back as Windows paths through the drive table of
// win32/file.h (C: is "/" unless set otherwise); wide paths are UTF-16.
#include <cstdio>

#include "win32/com.h"
#include "win32/types.h"

namespace win32 {

struct SECURITY_ATTRIBUTES;
struct Window;
using HWND = Window*;
using PWSTR = char16_t*;
using KNOWNFOLDERID = GUID;

// {4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}
inline constexpr KNOWNFOLDERID FOLDERID_SavedGames = {0x4C5C32FF, 0xBB9D, 0x43B0,
                                                      {0xB5, 0xB4, 0x2D, 0x72, 0xE5, 0x4E, 0xAA, 0xA4}};
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// The folder's Windows path, allocated for CoTaskMemFree. E_INVALIDARG for
// a folder other than "Saved Games", E_FAIL when no drive holds the folder
// or no home folder is known.
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE token, PWSTR* path);
void CoTaskMemFree(void* block);
// CSIDL_PERSONAL only, into a buffer of MAX_PATH characters.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, char* path);
// Creates the folder and its missing parents: ERROR_SUCCESS, or
// ERROR_ALREADY_EXISTS when it was there, or the error of the part that
// could not be made.
int SHCreateDirectoryExA(HWND owner, const char* path, SECURITY_ATTRIBUTES* attributes);

// Tests: the Linux folder a known folder maps to instead of the XDG one;
// null goes back to the XDG folder.
void SetKnownFolderOverride(const KNOWNFOLDERID& id, const char* linuxFolder);

// The C run time's fopen and _unlink on Windows paths (other modes than the
// C library's are not served). _unlink returns 0 or -1.
std::FILE* fopen(const char* path, const char* mode);
int _unlink(const char* path);

}  // namespace win32
