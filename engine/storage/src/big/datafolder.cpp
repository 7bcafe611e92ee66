/*
 * Handles data folders on disk: it reads their "data.inf" descriptor, builds folder paths and
 * group names, and lists files by extension. MakeDataFolderPath yields a path with backslashes and
 * a trailing separator, the form that ReadDataInfoFile and ScanDataFolder need because they append
 * directly to it. FindScanned then looks a file up in the list that ScanDataFolder returned.
 */
#include "storage/big/datafolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage/big/containedname.h"
#include "win32/file.h"

namespace big {

namespace {

// "data.inf" is a few short lines; anything larger is not a descriptor.
constexpr uint32_t kMaxDataInfoSize = 64 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

void Backslashes(std::string& path) {
  for (char& c : path)
    if (c == '/') c = '\\';
}

const char* GroupKindText(uint32_t kind) {
  switch (kind) {
    case kGroupWor: return "Wor";
    case kGroupSndStream: return "SndStream";
    case kGroupMip0: return "Mip0";
    case kGroupVideo: return "Video";
    default: return "Gen";
  }
}

// Kind and key make the name: kGroupWor with key 0x1F gives "Wor_0000001F", and InvalidKey gives
// "Wor_Common".
std::string GroupBaseName(Key key, uint32_t kind) {
  char id[16];
  if (key == InvalidKey)
    std::snprintf(id, sizeof(id), "Common");
  else
    std::snprintf(id, sizeof(id), "%08X", key);
  return std::string(GroupKindText(kind)) + "_" + id;
}

// The first line is the name, the second a hexadecimal number, and later lines are flags in any
// order, with unknown words ignored. "Maps", "1A", "Cached" gives the name Maps, the number 26 and
// m_Cached set.
DataInfo ParseDataInfo(const char* text, size_t size) {
  DataInfo info;
  size_t at = 0;
  uint32_t line = 0;
  while (at < size) {
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    size_t stop = end;
    // Drops the carriage return of a Windows line ending, which would otherwise make every flag
    // comparison fail.
    if (stop > at && text[stop - 1] == '\r') --stop;
    const std::string value(text + at, stop - at);
    at = end < size ? end + 1 : end;
    // The first empty line ends the descriptor, so text after it is not read.
    if (value.empty()) break;
    if (line == 0) {
      info.m_Name = value;
    } else if (line == 1) {
      info.mu32_Number = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
    } else if (EqualNoCase(value, "Compressed")) {
      info.m_Compressed = true;
    } else if (EqualNoCase(value, "Cached")) {
      info.m_Cached = true;
    } else if (EqualNoCase(value, "RunTimeData")) {
      info.m_RunTimeData = true;
    }
    ++line;
  }
  return info;
}

bool ReadDataInfoFile(const std::string& folder, DataInfo* info) {
  const std::string path = folder + "data.inf";
  win32::HANDLE file = win32::CreateFileA(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                          win32::OPEN_EXISTING, 0, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  win32::DWORD high = 0;
  const win32::DWORD size = win32::GetFileSize(file, &high);
  // If GetFileSize fails it returns 0xFFFFFFFF, which this limit rejects as well.
  bool ok = high == 0 && size <= kMaxDataInfoSize;
  std::string text(ok ? size : 0, '\0');
  win32::DWORD read = 0;
  // A short read counts as failure. An empty file skips the read and succeeds with a default
  // DataInfo.
  if (ok && size) ok = win32::ReadFile(file, text.data(), size, &read, nullptr) && read == size;
  win32::CloseHandle(file);
  if (!ok) return false;
  *info = ParseDataInfo(text.data(), text.size());
  return true;
}

// Base "data" and name "maps" give "data\maps\". A refused name leaves *path untouched.
bool MakeDataFolderPath(const std::string& base, const char* name, std::string* path) {
  if (!IsContainedName(name)) return false;
  *path = base;
  if (!path->empty() && path->back() != '/' && path->back() != '\\') *path += '/';
  *path += name;
  if (path->back() != '/' && path->back() != '\\') *path += '/';
  Backslashes(*path);
  return true;
}

std::vector<std::string> ScanDataFolder(const std::string& folder, const char* extension) {
  std::vector<std::string> found;
  const std::string pattern = folder + "*";
  win32::WIN32_FIND_DATAA entry;
  win32::HANDLE find = win32::FindFirstFileA(pattern.c_str(), &entry);
  if (find == win32::INVALID_HANDLE_VALUE) return found;
  do {
    // Compares everything from the first dot, so the extension must include its dot, and "a.b.big"
    // does not match ".big".
    const char* dot = std::strchr(entry.cFileName, '.');
    if (dot && EqualNoCase(dot, extension)) found.push_back(folder + entry.cFileName);
  } while (win32::FindNextFileA(find, &entry));
  win32::FindClose(find);
  return found;
}

// Returns an index into scanned, or -1. Only the wanted path is converted to backslashes, so the
// scanned paths must already use them.
int32_t FindScanned(const std::vector<std::string>& scanned, const std::string& folder, const std::string& fileName) {
  std::string wanted = folder + fileName;
  Backslashes(wanted);
  for (size_t i = 0; i < scanned.size(); ++i)
    if (EqualNoCase(scanned[i], wanted)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace big
