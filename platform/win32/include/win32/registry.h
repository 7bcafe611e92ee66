#pragma once
// The registry, read only, over a text file in the user's configuration
// folder ($XDG_CONFIG_HOME/tarsk/registry.ini, else
// ~/.config/tarsk/registry.ini). The file holds sections that name a key
// ("[HKEY_LOCAL_MACHINE\SOFTWARE\Maker\Game]") followed by string values
// ("Name=text"). Key and value names compare without case, as on Windows;
// the data is kept byte for byte. No file, or no such key or value, reads
// as absent.
#include "win32/types.h"

namespace win32 {

struct RegistryKey;
using HKEY = RegistryKey*;
using LSTATUS = LONG;
using REGSAM = DWORD;

HKEY RegistryRoot(int index);
inline const HKEY HKEY_CURRENT_USER = RegistryRoot(1);
inline const HKEY HKEY_LOCAL_MACHINE = RegistryRoot(2);

inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD ERROR_MORE_DATA = 234;

// ERROR_SUCCESS and an open key, or ERROR_FILE_NOT_FOUND.
LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// A string value: its bytes and terminator into data (when given), the
// count in *size. ERROR_MORE_DATA when *size is too small (the needed count
// is then in *size), ERROR_FILE_NOT_FOUND for a missing value.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, uint8_t* data, DWORD* size);
LSTATUS RegCloseKey(HKEY key);

// Tests: the registry file to read instead of the user's (null goes back
// to the user's).
void SetRegistryFileOverride(const char* path);

}  // namespace win32
