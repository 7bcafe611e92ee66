// The read-only registry over a text file of the user's configuration
// folder. The file is read again on every open, so a test or the user can
// change it while the game runs; lines longer than kMaxLine are ignored.
#include "win32/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "win32/error.h"
#include "win32/sysalloc.h"

namespace win32 {

// An open key is a snapshot: names[i] belongs to values[i], so both vectors must grow together.
// The root flag marks the entries of RegistryState, which are not heap objects and must not be
// deleted.
struct RegistryKey : detail::SysObject {
  detail::SysString path;  // root name, "\" and the sub-key
  bool root = false;
  detail::SysVector<detail::SysString> names;
  detail::SysVector<detail::SysString> values;
};

namespace {

using detail::Immortal;
using detail::SysString;

constexpr size_t kMaxLine = 4096;

// The mutex guards the override flag and the file path, which must change as a pair.
struct RegistryState {
  std::mutex mutex;
  bool overridden = false;
  SysString file;
  RegistryKey roots[3];
};

RegistryState& State() {
  static Immortal<RegistryState> state;
  return state.Get();
}

// Picks the file in the order override, XDG_CONFIG_HOME, HOME. Relative folders are passed over,
// and an empty result means that no file is known. The override is copied while the lock is held,
// so the caller's string cannot change under it.
SysString RegistryFile() {
  RegistryState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.overridden) return s.file;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return SysString(config) + "/tarsk/registry.ini";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return SysString();
  return SysString(home) + "/.config/tarsk/registry.ini";
}

// Folds ASCII letters alone, whatever the locale; bytes of other characters must match exactly.
bool SameNoCase(const SysString& a, const SysString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Drops the line end.
void TrimEnd(SysString* text) {
  while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
}

// Loads the values of one key from the file; false when the file or the
// key's section is missing.
bool LoadKey(RegistryKey* key) {
  const SysString file = RegistryFile();
  if (file.empty()) return false;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  bool found = false, inside = false, tooLong = false;
  SysString line;
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), f) != nullptr) {
    line += chunk;
    const bool ended = !line.empty() && line.back() == '\n';
    // fgets hands over at most 255 bytes at a time. A 5000-byte line passes the limit at its 17th
    // chunk (4335 bytes); the flag outlives the clearing, so that the rest of the line is dropped
    // too and not read as a line of its own.
    if (line.size() > kMaxLine) {
      tooLong = true;
      line.clear();
    }
    if (!ended && !std::feof(f)) continue;
    if (tooLong) {
      tooLong = false;
      line.clear();
      continue;
    }
    TrimEnd(&line);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      SysString section = line.substr(1, line.size() - 2);
      while (!section.empty() && section.back() == '\\') section.pop_back();
      // A later header for another key ends the section. If the same section appears twice, the
      // values of both are collected.
      inside = SameNoCase(section, key->path);
      found = found || inside;
    } else if (inside) {
      const size_t eq = line.find('=');
      // The first "=" splits the line, so "Path=a=b" gives the name "Path" and the value "a=b".
      // Blanks are kept, and a line with no name is skipped.
      if (eq != SysString::npos && eq > 0) {
        key->names.push_back(line.substr(0, eq));
        key->values.push_back(line.substr(eq + 1));
      }
    }
    line.clear();
  }
  std::fclose(f);
  return found;
}

}  // namespace

// An index outside 0-2 falls back to entry 0, whose empty path makes RegOpenKeyExA refuse it as an
// invalid handle.
HKEY RegistryRoot(int index) {
  RegistryState& s = State();
  RegistryKey& root = s.roots[index >= 0 && index < 3 ? index : 0];
  root.root = true;
  root.path = index == 1 ? "HKEY_CURRENT_USER" : index == 2 ? "HKEY_LOCAL_MACHINE" : "";
  return &root;
}

// Builds the full section name from the parent's path, so an already opened key works as a parent
// as well as a root does. On success the caller owns the key and must give it to RegCloseKey.
LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD /*options*/, REGSAM /*access*/, HKEY* result) {
  if (result == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (root == nullptr || root->path.empty()) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  auto* key = new (std::nothrow) RegistryKey();
  if (key == nullptr) return static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
  key->path = root->path;
  if (subKey != nullptr && subKey[0] != 0) {
    SysString sub(subKey);
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    key->path += "\\";
    key->path += sub;
  }
  if (!LoadKey(key)) {
    RegCloseKey(key);
    return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
  }
  *result = key;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// The size counts the terminator: for "abc" a null data pointer reports 4, and a buffer of 3 gets
// ERROR_MORE_DATA with 4 in *size. With duplicate names the first in the file wins.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, uint8_t* data, DWORD* size) {
  if (key == nullptr || key->root) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  const SysString wanted(name ? name : "");
  for (size_t i = 0; i < key->names.size(); ++i) {
    if (!SameNoCase(key->names[i], wanted)) continue;
    const SysString& value = key->values[i];
    const DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (type != nullptr) *type = REG_SZ;
    if (data == nullptr) {
      if (size != nullptr) *size = needed;
      return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (size == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    if (*size < needed) {
      *size = needed;
      return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    std::memcpy(data, value.c_str(), needed);
    *size = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  }
  return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == nullptr || key->root) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
  delete key;
  return static_cast<LSTATUS>(ERROR_SUCCESS);
}

// Null returns to the environment lookup. Keys that are already open keep the values they loaded;
// the next open sees the change.
void SetRegistryFileOverride(const char* path) {
  RegistryState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.overridden = path != nullptr;
  s.file = path != nullptr ? path : "";
}

}  // namespace win32
