// The language the installer recorded for the game, from the registry.
#include <cstring>

#include "kernel/services/qelservices.h"
#include "win32/registry.h"

namespace tarskutils {

namespace {

struct InstallerName {
  const char* m_pName;
  int32_t m_Language;
};

constexpr InstallerName kInstallerNames[] = {
    {"English", 0}, {"French", 2}, {"Italian", 3},   {"Spanish", 4},  {"German", 5},
    {"Dutch", 6},   {"Brazilian", 11}, {"Japanese", 7}, {"Russian", 26},
};

}  // namespace

int32_t GetInstallerLanguage() {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExA(win32::HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvara\\MORVAN", 0, win32::KEY_READ, &key) != 0)
    return kUnknownLanguage;
  char buffer[255] = {};
  win32::DWORD size = sizeof(buffer) - 1;
  win32::DWORD type = 0;
  const auto status =
      win32::RegQueryValueExA(key, "Language", nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
  win32::RegCloseKey(key);
  if (status != 0 || type != win32::REG_SZ) return kUnknownLanguage;
  // Names compare exactly: the installer writes them as listed.
  for (const InstallerName& entry : kInstallerNames)
    if (std::strcmp(buffer, entry.m_pName) == 0) return entry.m_Language;
  return kUnknownLanguage;
}

}  // namespace tarskutils
