// Known folders over the XDG folders, folder creation and the C run time's
// file calls on Windows paths.
#include "win32/shell.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "win32/error.h"
#include "win32/file.h"

namespace win32 {

namespace {

using detail::Immortal;
using detail::SysString;

// The mutex guards both fields, so that a reader never pairs the flag with an older path.
struct KnownFolders {
  std::mutex mutex;
  bool overridden = false;
  SysString savedGames;
};

KnownFolders& Folders() {
  static Immortal<KnownFolders> folders;
  return folders.Get();
}

// The Linux folder of "Saved Games"; empty when none is known.
SysString SavedGamesFolder() {
  {
    KnownFolders& folders = Folders();
    std::lock_guard<std::mutex> lock(folders.mutex);
    // Returned by value, so the copy is complete before the lock is released.
    if (folders.overridden) return folders.savedGames;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return SysString();
  return SysString(home) + "/.local/share";
}

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
void AppendUtf16(const char* text, char16_t* out, size_t* count) {
  // Unsigned bytes are needed here: as signed chars, those from 0x80 up would be negative and fail
  // the range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && c < 0xC0) c = 0xFFFD;
    // Strips the length marker from the lead byte: a two-byte lead keeps 0x3F >> 1 = 0x1F, its low
    // five bits.
    if (more > 0) c &= 0x3Fu >> more;
    for (; more > 0; --more) {
      // The byte that breaks the sequence is not consumed. It is read again as the start of the
      // next character, and if it is the terminator the outer loop still sees it.
      if ((*p & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D and
      // whose low ten bits give 0xDE00.
      c -= 0x10000;
      out[(*count)++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[(*count)++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[(*count)++] = static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
    }
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Clears *path before anything else can fail, so a caller may free it after an error too. The
// block comes from malloc and must be released with CoTaskMemFree.
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (!(id == FOLDERID_SavedGames)) return E_INVALIDARG;
  const SysString folder = SavedGamesFolder();
  char windowsPath[4096];
  if (folder.empty() || !ToWindowsPath(folder.c_str(), windowsPath, sizeof(windowsPath))) return E_FAIL;
  // UTF-16 never takes more units than the UTF-8 bytes.
  auto* wide = static_cast<char16_t*>(std::malloc((std::strlen(windowsPath) + 1) * sizeof(char16_t)));
  if (wide == nullptr) return E_OUTOFMEMORY;
  size_t count = 0;
  AppendUtf16(windowsPath, wide, &count);
  wide[count] = 0;
  *path = wide;
  return S_OK;
}

void CoTaskMemFree(void* block) { std::free(block); }

// The caller's buffer must hold MAX_PATH bytes, as no size is passed. The folder is named but not
// created.
HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, char* path) {
  if (path == nullptr || folder != CSIDL_PERSONAL) return E_INVALIDARG;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return E_FAIL;
  const SysString documents = SysString(home) + "/Documents";
  return ToWindowsPath(documents.c_str(), path, MAX_PATH) ? S_OK : E_FAIL;
}

int SHCreateDirectoryExA(HWND, const char* path, SECURITY_ATTRIBUTES* attributes) {
  if (path == nullptr || path[0] == 0) return static_cast<int>(ERROR_INVALID_NAME);
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return static_cast<int>(ERROR_ALREADY_EXISTS);
  // Each prefix that ends before a separator, then the whole path; a drive
  // root ("C:\") is never made.
  const size_t length = std::strlen(path);
  SysString prefix;
  for (size_t i = 0; i <= length; ++i) {
    // For "C:\Games\Save" the prefixes are "C:", which is skipped, then "C:\Games" and then the
    // whole path. Going from the outside in gives each new folder its parent.
    if (i < length && !IsSeparator(path[i])) continue;
    prefix.assign(path, i);
    if (prefix.empty() || (prefix.size() == 2 && prefix[1] == ':')) continue;
    if (GetFileAttributesA(prefix.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    // Stops at the first failure; folders made up to then stay in place.
    if (!CreateDirectoryA(prefix.c_str(), attributes)) return static_cast<int>(GetLastError());
  }
  return static_cast<int>(ERROR_SUCCESS);
}

// Null brings the environment lookup back; other folder ids are ignored.
void SetKnownFolderOverride(const KNOWNFOLDERID& id, const char* linuxFolder) {
  if (!(id == FOLDERID_SavedGames)) return;
  KnownFolders& folders = Folders();
  std::lock_guard<std::mutex> lock(folders.mutex);
  folders.overridden = linuxFolder != nullptr;
  folders.savedGames = linuxFolder != nullptr ? linuxFolder : "";
}

std::FILE* fopen(const char* path, const char* mode) {
  char linuxPath[4096];
  if (path == nullptr || mode == nullptr || !ToLinuxPath(path, linuxPath, sizeof(linuxPath))) return nullptr;
  // The std:: is needed: inside this namespace a plain fopen would call this function again.
  return std::fopen(linuxPath, mode);
}

int _unlink(const char* path) {
  char linuxPath[4096];
  if (path == nullptr || !ToLinuxPath(path, linuxPath, sizeof(linuxPath))) return -1;
  return ::unlink(linuxPath) == 0 ? 0 : -1;
}

}  // namespace win32
