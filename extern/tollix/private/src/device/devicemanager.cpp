/*
 * Finds the device that serves a path and opens, closes and queries files through it. A path first
 * has its aliases expanded and is then matched against the device names; a relative path that
 * finds no device is tried again as an absolute one. Devices and aliases sit in two lists under
 * one spin lock. Adding or removing either raises a modification counter, which Bind compares with
 * the stamp in a Path to see whether its stored device still holds. These changes, device errors
 * and file opens and closes reach subscribers through Notify.
 */
#include "tollix/device/devicemanager.h"

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/device/devicealias.h"
#include "tollix/device/path.h"
#include "tollix/string/str.h"
#include "win32/file.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::kPathSize;
using PathText::IsSeparator;

namespace {

// Each round clears the lowest set bit, so binary 1101 takes three rounds.
uint32_t BitCount(uint32_t v) {
  uint32_t n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// An empty prefix matches any text, which is why ExpandAliases skips aliases with an empty name.
// Unlike in MatchName, '/' and '\' are different characters here.
bool PrefixNoCase(const char* prefix, const char* text) {
  for (; *prefix; ++prefix, ++text)
    if (*text == 0 || Str::ToLowerChar(*prefix) != Str::ToLowerChar(*text)) return false;
  return true;
}

// The rest of a path behind an alias name, with "." and ".." folded so that
// it cannot climb above the alias target. Text without such parts is kept
// as it is.
void AppendFolded(char* output, const char* rest, uint32_t size) {
  bool dotParts = false;
  for (const char* p = rest; *p;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    const uint32_t n = static_cast<uint32_t>(end - p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) dotParts = true;
    p = *end ? end + 1 : end;
  }
  // Most text takes this way out and keeps repeated, leading and trailing separators. The rebuild
  // below drops them.
  if (!dotParts) {
    Str::Concat(output, rest, size);
    return;
  }
  const char* parts[kPathSize];
  uint32_t lengths[kPathSize];
  uint32_t count = 0;
  char separator = '/';
  for (const char* p = rest; *p;) {
    const char* end = p;
    while (*end && !IsSeparator(*end)) ++end;
    // One backslash behind any part makes the whole rebuilt text use backslashes: "x\..\y/z"
    // becomes "y\z".
    if (*end == '\\') separator = '\\';
    const uint32_t n = static_cast<uint32_t>(end - p);
    if (n == 2 && p[0] == '.' && p[1] == '.') {
      // A ".." with nothing left to drop is ignored, so "a/../../b" folds to "b" and stays below
      // the target.
      if (count > 0) --count;
    } else if (n > 0 && !(n == 1 && p[0] == '.')) {
      parts[count] = p;
      lengths[count++] = n;
    }
    p = *end ? end + 1 : end;
  }
  const char sep[2] = {separator, 0};
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) Str::Concat(output, sep, size);
    Str::Concat(output, parts[i], lengths[i], size);
  }
}

}  // namespace

DeviceManager::DeviceManager() {
  char exe[kPathSize] = {};
  const win32::DWORD length = win32::GetModuleFileNameA(nullptr, exe, sizeof(exe));
  if (length > 0 && length < sizeof(exe)) {
    int32_t cut = -1;
    // Searches backwards for the last separator, so "C:\app\game.exe" makes "C:\app" the first
    // current path. Without a separator, or with a name too long for the buffer, this step sets no
    // current path.
    for (int32_t i = static_cast<int32_t>(length) - 1; i >= 0 && cut < 0; --i)
      if (IsSeparator(exe[i])) cut = i;
    if (cut >= 0) {
      exe[cut] = 0;
      Str::Copy(m_CurrentPath, exe, sizeof(m_CurrentPath));
    }
  }
}

DeviceManager::~DeviceManager() {
  ScopedLock<SpinLock> lock(m_Lock);
  m_Devices.Clear();
  m_Aliases.Clear();
}

// --- Notifier --------------------------------------------------------------------

bool DeviceManager::Subscribe(uint32_t event, NotifyFunction function, void* userData) {
  if (event >= EVENT_COUNT) return false;
  Sinks& e = m_Events[event];
  for (uint32_t i = 0; i < e.count; ++i) {
    // A function is held once per event; subscribing it again only replaces its user data.
    if (!e.sinks[i].isListener && e.sinks[i].target == reinterpret_cast<void*>(function)) {
      e.sinks[i].userData = userData;
      return true;
    }
  }
  if (e.count >= MAX_SINKS) return false;
  e.sinks[e.count++] = NotifySink::Of(function, userData);
  return true;
}

bool DeviceManager::Subscribe(uint32_t event, NotifyListener* listener) {
  if (event >= EVENT_COUNT) return false;
  Sinks& e = m_Events[event];
  for (uint32_t i = 0; i < e.count; ++i)
    if (e.sinks[i].isListener && e.sinks[i].target == listener) return true;
  if (e.count >= MAX_SINKS) return false;
  e.sinks[e.count++] = NotifySink::Of(listener);
  return true;
}

namespace {
// Closes the gap by shifting, so the remaining sinks keep their calling order. Stopping at the
// first match is enough, because Subscribe does not store the same target twice for an event.
template <class Match>
bool RemoveSinkIf(NotifySink* sinks, uint32_t& count, Match match) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!match(sinks[i])) continue;
    for (uint32_t j = i; j + 1 < count; ++j) sinks[j] = sinks[j + 1];
    --count;
    return true;
  }
  return false;
}
}  // namespace

bool DeviceManager::Unsubscribe(uint32_t event, NotifyFunction function) {
  if (event >= EVENT_COUNT) return false;
  return RemoveSinkIf(m_Events[event].sinks, m_Events[event].count, [&](const NotifySink& s) {
    return !s.isListener && s.target == reinterpret_cast<void*>(function);
  });
}

bool DeviceManager::Unsubscribe(uint32_t event, NotifyListener* listener) {
  if (event >= EVENT_COUNT) return false;
  return RemoveSinkIf(m_Events[event].sinks, m_Events[event].count,
                      [&](const NotifySink& s) { return s.isListener && s.target == listener; });
}

// Returns the results of all sinks joined by OR. As the round runs on the copy, a sink removed
// during it is still called, and one added during it waits for the next event.
uint32_t DeviceManager::Notify(uint32_t event, void* data) {
  if (event >= EVENT_COUNT) return 0;
  // A copy, so that a sink may subscribe or unsubscribe.
  const Sinks e = m_Events[event];
  uint32_t result = 0;
  for (uint32_t i = 0; i < e.count; ++i) result |= e.sinks[i].Call(event, data);
  return result;
}

// AddDevice installs this as the device's error callback with the manager as user data. Code 0
// also arrives here, when a device succeeds after an error, so DeviceError subscribers must expect
// it. The record lives on the stack and is valid only during the call.
void DeviceManager::OnDeviceError(void* userData, DeviceInterface* device, File* file, uint32_t code) {
  if (!TOLLIX_ASSERT_TEXT(userData, "pCookie", "")) return;
  if (!TOLLIX_ASSERT_TEXT(code < Error::nb_err_max, "ErrorNo < Error::nb_err_max", "")) return;
  DeviceErrorRecord record{device, file, code};
  static_cast<DeviceManager*>(userData)->Notify(DeviceError, &record);
}

// --- Devices and aliases -----------------------------------------------------------

uint32_t DeviceManager::Invalidate() {
  // The mask keeps the top bit clear, so the counter wraps from 0x7FFFFFFF to 0.
  m_ModificationCounter = (m_ModificationCounter + 1) & 0x7FFFFFFFu;
  return m_ModificationCounter;
}

bool DeviceManager::AddDevice(DeviceInterface* device, bool takeOver) {
  if (!TOLLIX_ASSERT(device)) return false;
  Error& error = TOLLIX_GOBJ(Error);
  for (uint32_t i = 0; i < device->GetNameCount(); ++i) {
    const char* name = device->GetNameAt(i);
    DeviceInterface* found = SearchDevice(name, device->GetModeMask(), nullptr, nullptr);
    // SearchDevice may set this flag as a side effect, and here it must not leak into the error
    // chosen by a later open.
    m_ModeMismatch = 0;
    // Devices with different mode masks may share a name, since SearchDevice chooses between them
    // by mode. Only an equal mask is a conflict.
    if (!found || found == device || found->GetModeMask() != device->GetModeMask()) continue;
    if (!takeOver) {
      error.Set(Error::Conflict);
      return false;
    }
    uint32_t index = 0;
    uint32_t length = 0;
    // The search matches prefixes, so the lengths are compared to be sure the other device holds
    // this very name. If it holds "a:" and the new name is "a:b:", 2 differs from 4 and nothing is
    // taken over.
    const bool present = found->MatchName(name, &index, &length) && length == Str::StringLength(name);
    if (!present) {
      error.Set(Error::NotFound);
      return false;
    }
    // RemoveName would refuse to take a device's only name, so this case is reported as a
    // conflict.
    if (found->GetNameCount() <= 1) {
      error.Set(Error::Conflict);
      return false;
    }
    found->RemoveName(index);
  }
  {
    // The lock ends before the callback is set and subscribers are told, so a sink may call
    // GetDevice, which takes the same lock. A device already linked is not added twice.
    ScopedLock<SpinLock> lock(m_Lock);
    if (!device->IsLinked()) m_Devices.PushBack(*device);
  }
  device->SetErrorCallback(&OnDeviceError, this);
  Notify(DeviceAdded, device);
  Invalidate();
  return true;
}

bool DeviceManager::RegisterDevice(DeviceInterface* device) { return AddDevice(device, false); }
bool DeviceManager::RegisterDeviceTakeOver(DeviceInterface* device) { return AddDevice(device, true); }

void DeviceManager::UnregisterDevice(DeviceInterface* device) {
  if (!device) return;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (device->IsLinked()) m_Devices.Remove(*device);
  }
  // Sent after the device has left the list, so a sink that searches no longer finds it.
  Notify(DeviceRemoved, device);
  Invalidate();
}

bool DeviceManager::AddAlias(DeviceAlias* alias) {
  if (!TOLLIX_ASSERT(alias)) return false;
  // An alias may not hide a name of a device that serves every mode.
  for (uint32_t i = 0;; ++i) {
    DeviceInterface* device = GetDevice(i);
    if (!device) break;
    // A mask of 0 passes SearchDevice for any mode. MatchName looks for a prefix, so such a device
    // named "data:" also blocks an alias "data:x/".
    if (device->GetModeMask() == 0 && device->MatchName(alias->GetName(), nullptr, nullptr)) {
      TOLLIX_GOBJ(Error).Set(Error::Conflict);
      return false;
    }
  }
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (!alias->IsLinked()) m_Aliases.PushBack(*alias);
  }
  Notify(AliasAdded, alias);
  Invalidate();
  return true;
}

void DeviceManager::RemoveAlias(DeviceAlias* alias) {
  if (!alias) return;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    if (alias->IsLinked()) m_Aliases.Remove(*alias);
  }
  Notify(AliasRemoved, alias);
  Invalidate();
}

// Locks for one lookup at a time, so indexes can shift between calls when a device is removed.
// Null marks the end, which AddAlias uses to stop its loop.
DeviceInterface* DeviceManager::GetDevice(uint32_t index) {
  ScopedLock<SpinLock> lock(m_Lock);
  DeviceInterface* device = m_Devices.GetFirst();
  for (uint32_t i = 0; device && i < index; ++i) device = m_Devices.GetNext(*device);
  return device;
}

DeviceAlias* DeviceManager::GetAlias(uint32_t index) {
  ScopedLock<SpinLock> lock(m_Lock);
  DeviceAlias* alias = m_Aliases.GetFirst();
  for (uint32_t i = 0; alias && i < index; ++i) alias = m_Aliases.GetNext(*alias);
  return alias;
}

// --- Resolution ----------------------------------------------------------------------

bool DeviceManager::ExpandAliases(const char* input, char* output, uint32_t size, uint32_t depth) {
  const char* name = nullptr;
  const char* target = nullptr;
  {
    ScopedLock<SpinLock> lock(m_Lock);
    // Aliases are appended when added, so if several names fit, the one added first wins, even
    // over a longer name.
    for (DeviceAlias* alias = m_Aliases.GetFirst(); alias; alias = m_Aliases.GetNext(*alias)) {
      if (!TOLLIX_ASSERT_TEXT(Str::StringLength(alias->GetName()) != 0, "Str::StringLength(m_pAlias) != 0", ""))
        continue;
      if (PrefixNoCase(alias->GetName(), input)) {
        name = alias->GetName();
        target = alias->GetTarget();
        break;
      }
    }
  }
  if (!name) {
    Str::Copy(output, input, size);
    return true;
  }
  // Aliases chain; a chain that never ends (an alias leading back to
  // itself) is cut off.
  if (depth >= ALIAS_DEPTH_MAX) return false;
  char expanded[kPathSize];
  if (!ExpandAliases(target, expanded, sizeof(expanded), depth + 1)) return false;
  Str::Copy(output, expanded, size);
  // Only the text behind the alias name is folded; the expanded target is kept as it is. With
  // "data:" standing for "disk:base/", "data:a/../b" becomes "disk:base/b".
  AppendFolded(output, input + Str::StringLength(name), size);
  return true;
}

// Among the devices whose name starts the path, picks the one whose mask has the most bits within
// the wanted mode; on a tie the earlier one stays. For mode binary 011, masks 000, 001 and 011
// weigh 0, 1 and 2, and 100 is refused.
DeviceInterface* DeviceManager::SearchDevice(const char* resolved, uint32_t mode, uint32_t* nameLength,
                                             const char** matched) {
  const uint32_t wanted = BitCount(mode);
  DeviceInterface* chosen = nullptr;
  uint32_t chosenWeight = 0;
  uint32_t chosenIndex = 0;
  uint32_t chosenLength = 0;
  ScopedLock<SpinLock> lock(m_Lock);
  for (DeviceInterface* device = m_Devices.GetFirst(); device; device = m_Devices.GetNext(*device)) {
    uint32_t index = 0;
    uint32_t length = 0;
    if (!device->MatchName(resolved, &index, &length)) continue;
    if (device->GetModeMask() & ~mode) {
      // Records that the name is known but not for this mode, so callers can report Unsupported
      // instead of DeviceNotFound.
      m_ModeMismatch = 1;
      continue;
    }
    const uint32_t weight = BitCount(device->GetModeMask());
    if (!chosen || weight > chosenWeight) {
      chosen = device;
      chosenWeight = weight;
      chosenIndex = index;
      chosenLength = length;
    }
    // An accepted mask has no bits outside the mode, so an equal count means an exact match that
    // no later device can beat.
    if (weight == wanted) break;
  }
  if (chosen) {
    if (nameLength) *nameLength = chosenLength;
    // Points into the device's own name buffer, not into the path, so it outlives the caller's
    // resolved text.
    if (matched) *matched = chosen->GetNameAt(chosenIndex);
  }
  return chosen;
}

DeviceInterface* DeviceManager::ResolvePath(const char* path, uint32_t mode, const char** matchedName) {
  char resolved[kPathSize];
  return ResolvePath(path, mode, resolved, nullptr, matchedName);
}

// The resolved buffer must hold kPathSize characters. The path is tried as given first, and only a
// relative one gets a second try.
DeviceInterface* DeviceManager::ResolvePath(const char* path, uint32_t mode, char* resolved, uint32_t* nameLength,
                                            const char** matchedName) {
  if (!path || !resolved) return nullptr;
  if (!ExpandAliases(path, resolved, kPathSize, 0)) return nullptr;
  if (DeviceInterface* device = SearchDevice(resolved, mode, nameLength, matchedName)) return device;

  // A device name that no device serves.
  int32_t colon = -1;
  int32_t separator = -1;
  for (int32_t i = 0; resolved[i]; ++i) {
    if (colon < 0 && resolved[i] == ':') colon = i;
    if (separator < 0 && IsSeparator(resolved[i])) separator = i;
  }
  // A colon before any separator marks a device name: "foo:bar/x" stops here, while "dir/a:b" may
  // go on.
  if (colon >= 0 && (separator < 0 || colon < separator)) return nullptr;
  if (!Path::IsRelativeString(resolved)) return nullptr;

  char absolute[kPathSize] = {};
  bool made = false;
  // The resolver has the first say; the current path is used only when there is none or it
  // declines.
  if (!m_Resolver.IsEmpty()) made = m_Resolver(resolved, absolute, kPathSize);
  if (!made) {
    if (m_CurrentPath[0] == 0) return nullptr;
    String combined = Path::Combine(resolved, m_CurrentPath);
    Str::Copy(absolute, combined.CStr(), sizeof(absolute));
  }
  // An unchanged path would fail the same search again.
  if (Str::Compare(absolute, resolved) == 0) return nullptr;
  // A second expansion is needed because the resolver's answer or the current path may itself
  // start with an alias.
  if (!ExpandAliases(absolute, resolved, kPathSize, 0)) return nullptr;
  return SearchDevice(resolved, mode, nameLength, matchedName);
}

bool DeviceManager::Bind(Path& path) {
  // An equal stamp means no device or alias was added or removed since the path was bound, so the
  // stored device is used without a search.
  if (path.GetStamp() == m_ModificationCounter) return true;
  char resolved[kPathSize];
  uint32_t nameLength = 0;
  DeviceInterface* device = ResolvePath(path.CStr(), File::FULL, resolved, &nameLength, nullptr);
  if (!device) {
    TOLLIX_GOBJ(Error).Set(m_ModeMismatch ? Error::Unsupported : Error::DeviceNotFound);
    m_ModeMismatch = 0;
    path.SetBinding(nullptr, 0, "", Path::NEVER_BOUND);
    return false;
  }
  // Must come before SetBinding so that the path stores the device's own separators. The name
  // length stays right, as no character is added or removed.
  device->NormalizeSeparators(resolved);
  path.SetBinding(device, nameLength, resolved, m_ModificationCounter);
  return true;
}

bool DeviceManager::SetCurrentPath(const char* path) {
  if (!path || Str::StringLength(path) >= TOLLIX_CFG_FILENAME_MAXLENGTH) {
    TOLLIX_GOBJ(Error).Set(Error::BadParameter);
    return false;
  }
  Path p(path);
  return SetCurrentPath(p);
}

bool DeviceManager::SetCurrentPath(Path& path) {
  if (path.Length() >= TOLLIX_CFG_FILENAME_MAXLENGTH) {
    TOLLIX_GOBJ(Error).Set(Error::BadParameter);
    return false;
  }
  if (!Exists(path)) {
    TOLLIX_GOBJ(Error).Set(Error::PathNotFound);
    return false;
  }
  // Stores the path as written, not its resolved form, so an alias in it is expanded anew at each
  // lookup.
  Str::Copy(m_CurrentPath, path.CStr(), sizeof(m_CurrentPath));
  return true;
}

bool DeviceManager::GetCurrentPath(char* buffer, uint32_t size) const {
  // The terminator counts too: "C:/app" needs a size of 7. A buffer that is too small is refused,
  // not filled with cut text.
  if (!buffer || Str::StringLength(m_CurrentPath) + 1 > size) {
    TOLLIX_GOBJ(Error).Set(Error::BadParameter);
    return false;
  }
  Str::Copy(buffer, m_CurrentPath, size);
  return true;
}

bool DeviceManager::GetCurrentPath(Path& path) const { return path.Set(m_CurrentPath); }

// --- Files -------------------------------------------------------------------------

File* DeviceManager::OpenResolved(DeviceInterface* device, char* resolved, uint32_t nameLength, uint32_t mode,
                                  bool announce) {
  device->NormalizeSeparators(resolved);
  File* file = device->OpenFile(resolved, nameLength, mode);
  if (file && announce) Notify(FileOpened, file);
  return file;
}

File* DeviceManager::OpenFile(const char* path, uint32_t mode) {
  if (!TOLLIX_ASSERT(mode & File::FULL)) return nullptr;
  // Cleared first, so that the error below reflects this search and not an earlier one.
  m_ModeMismatch = 0;
  char resolved[kPathSize];
  uint32_t nameLength = 0;
  DeviceInterface* device = ResolvePath(path, mode, resolved, &nameLength, nullptr);
  if (!device) {
    TOLLIX_GOBJ(Error).Set(m_ModeMismatch ? Error::Unsupported : Error::DeviceNotFound);
    m_ModeMismatch = 0;
    return nullptr;
  }
  return OpenResolved(device, resolved, nameLength, mode, true);
}

File* DeviceManager::OpenFile(Path& path, uint32_t mode) {
  if (!TOLLIX_ASSERT(mode & File::FULL)) return nullptr;
  if (!Bind(path)) return nullptr;
  DeviceInterface* device = path.GetDevice();
  // Exists reports a missing path as a device error; only ask about an
  // existing one whether it is a directory.
  if (device->Exists(path) && device->IsDirectory(path)) return nullptr;
  // Bind searched with the full mode, so the path is resolved again with the requested one and may
  // end at another device.
  return OpenFile(path.GetResolvedPath(), mode);
}

bool DeviceManager::CloseFile(File* file) {
  if (!file || !file->GetDevice()) return false;
  // Subscribers are told first, while the file is still open and its pointer can be used.
  Notify(FileClosed, file);
  file->GetDevice()->CloseFile(file);
  return true;
}

bool DeviceManager::GetAccessMode(const char* path, uint32_t* mode) {
  // The mode is read as the request and later passed to the device. A null pointer counts as 0,
  // which only devices with a mask of 0 can serve. If no device is found, the mode is set to 0.
  const uint32_t requested = mode ? *mode : 0;
  char resolved[kPathSize];
  uint32_t nameLength = 0;
  DeviceInterface* device = ResolvePath(path, requested, resolved, &nameLength, nullptr);
  m_ModeMismatch = 0;
  if (!device) {
    TOLLIX_GOBJ(Error).Set(Error::DeviceNotFound);
    if (mode) *mode = 0;
    return false;
  }
  device->NormalizeSeparators(resolved);
  return device->GetAccessMode(resolved, nameLength, mode);
}

}  // namespace Tollix
