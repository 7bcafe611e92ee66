/*
 * Holds a path as text, together with the device it binds to and its resolved form, and takes the
 * text apart or joins it. Append and SetCombined go through Set, which drops the old binding
 * before asking the device manager for a new one; SetRelativeMarked stores text without binding.
 * The getters cut at the last separator or at a ':' and return new strings. Combine and
 * MakeRelative split both paths into parts and write the result with '/'.
 */
#include "tollix/device/path.h"

#include "tollix/core/assert.h"
#include "tollix/device/deviceinterface.h"
#include "tollix/device/devicemanager.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/tokenizer.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::IsSeparator;

namespace {

// Index of the later of the last '/' and the last '\', or -1.
int32_t LastSeparator(const char* s, uint32_t length) {
  for (int32_t i = static_cast<int32_t>(length) - 1; i >= 0; --i)
    if (IsSeparator(s[i])) return i;
  return -1;
}

int32_t LastOf(const char* s, uint32_t length, char c) {
  for (int32_t i = static_cast<int32_t>(length) - 1; i >= 0; --i)
    if (s[i] == c) return i;
  return -1;
}

int32_t FirstOf(const char* s, char c) {
  for (int32_t i = 0; s[i]; ++i)
    if (s[i] == c) return i;
  return -1;
}

String Sub(const char* s, uint32_t start, uint32_t end) {
  String r;
  if (end > start) r.Assign(s + start, end - start);
  return r;
}

// Whether the string begins one of the names of the device it resolves to
// with mode 0 (a device root such as C:\ keeps its separator).
bool IsDeviceRoot(const char* s) {
  DeviceManager* manager = SingletonPtr<DeviceManager>::s_pRef;
  if (!manager || reinterpret_cast<uintptr_t>(manager) == ~uintptr_t{0}) return false;
  DeviceInterface* device = manager->ResolvePath(s, 0);
  if (!device) return false;
  const uint32_t length = Str::StringLength(s);
  for (uint32_t i = 0; i < device->GetNameCount(); ++i) {
    const char* name = device->GetNameAt(i);
    uint32_t n = 0;
    while (n < length && name[n] &&
           ((IsSeparator(name[n]) && IsSeparator(s[n])) || Str::ToLowerChar(name[n]) == Str::ToLowerChar(s[n])))
      ++n;
    // The whole of s must match the start of a name, ignoring case and the kind of slash, so for a
    // device name "C:\" both "c:" and "C:/" match.
    if (n == length) return true;
  }
  return false;
}

// Removes one trailing separator, so "C:\data\" becomes "C:\data". A device root keeps its own,
// and a relative path skips the device lookup.
void TrimTrailingSeparator(String& string, bool relative) {
  const uint32_t length = string.Size();
  if (length == 0) return;
  const char* s = string.CStr();
  if (!IsSeparator(s[length - 1])) return;
  if (!relative && IsDeviceRoot(s)) return;
  string.Erase(length - 1, String::npos);
}

// The body of a path string: the text after its last ':'.
const char* Body(const char* s) {
  const int32_t colon = LastOf(s, Str::StringLength(s), ':');
  return colon >= 0 ? s + colon + 1 : s;
}

// Splits a body at '/' and '\' into at most `max` parts (a leading
// separator gives an empty first part). Returns the count.
constexpr uint32_t kMaxParts = TOLLIX_CFG_FILENAME_MAXLENGTH / 2 + 2;
// part points into text of the same object, so a copied Parts would still refer to the source's
// buffer.
struct Parts {
  char text[TOLLIX_CFG_FILENAME_MAXLENGTH + 1];
  const char* part[kMaxParts];
  uint32_t count = 0;
};

void Split(const char* body, Parts& parts) {
  Str::Copy(parts.text, body, sizeof(parts.text));
  parts.count = 0;
  Tokenizer tokenizer(parts.text, "/\\", false, false);
  while (char* token = tokenizer.GetNextToken()) {
    if (parts.count < kMaxParts) parts.part[parts.count++] = token;
  }
}

bool PartsEqual(const char* a, const char* b, bool caseSensitive) {
  for (; *a && *b; ++a, ++b)
    if (caseSensitive ? *a != *b : Str::ToLowerChar(*a) != Str::ToLowerChar(*b)) return false;
  return *a == *b;
}

}  // namespace

Path::Path(const char* string) { Set(string); }

// Null and empty strings count as not relative. A leading '.' decides at once; otherwise the text
// may hold no ':' and may not start with a separator, so "a\b" is relative and "C:a" is not.
bool Path::IsRelativeString(const char* s) {
  if (!s || !*s) return false;
  if (s[0] == '.') return true;
  return FirstOf(s, ':') < 0 && !IsSeparator(s[0]);
}

bool Path::Set(const char* string) {
  m_String.Assign(string ? string : "");
  m_Relative = IsRelativeString(m_String.CStr());
  TrimTrailingSeparator(m_String, m_Relative);
  m_Stamp = NEVER_BOUND;
  m_pDevice = nullptr;
  m_NameLength = 0;
  m_Resolved.Release();
  DeviceManager* manager = SingletonPtr<DeviceManager>::s_pRef;
  // Without a manager the text is still stored, but the path stays unbound and the result is
  // false. A pointer of all ones counts as no manager, like null.
  if (!manager || reinterpret_cast<uintptr_t>(manager) == ~uintptr_t{0}) return false;
  return manager->Bind(*this);
}

void Path::SetRelativeMarked(const char* string) {
  m_String.Assign(string);
  m_Relative = true;
  m_Stamp = NEVER_BOUND;
  m_pDevice = nullptr;
  m_NameLength = 0;
  m_Resolved.Release();
}

const char* Path::CStr() const { return m_String.CStr(); }

// Compares the stored text, not the device or the resolved path; two empty paths are equal.
bool Path::operator==(const Path& other) const {
  if (m_String.IsEmpty() || other.m_String.IsEmpty()) return m_String.IsEmpty() && other.m_String.IsEmpty();
  return Str::Compare(CStr(), other.CStr()) == 0;
}

Path* Path::Clone() const { return MemNew<Path>(GetDefaultAllocator(), *this); }

// Frees the object itself, so it suits a Path from Clone, not one on the stack or held as a
// member.
void Path::Release() { MemDelete(this, GetDefaultAllocator()); }

bool Path::GetString(char* buffer, uint32_t size) const {
  if (!buffer || size < Length() + 1) return false;
  Str::Copy(buffer, CStr(), size);
  return true;
}

const char* Path::GetResolvedPath() const { return m_Resolved.CStr(); }

void Path::SetResolvedPath(const char* string) {
  m_Resolved.Assign(string ? string : "");
  TrimTrailingSeparator(m_Resolved, IsRelativeString(m_Resolved.CStr()));
}

// Unlike SetResolvedPath, this keeps a trailing separator in the resolved text. The stamp replaces
// NEVER_BOUND, after which MakeRelative relies on m_pDevice.
void Path::SetBinding(DeviceInterface* device, uint32_t nameLength, const char* resolved, uint32_t stamp) {
  m_pDevice = device;
  m_NameLength = nameLength;
  m_Resolved.Assign(resolved ? resolved : "");
  m_Stamp = stamp;
}

void Path::Append(const char* string) {
  if (!string || !*string) return;
  if (IsEmpty()) {
    Set(string);
    return;
  }
  String joined = m_String;
  const char last = CStr()[Length() - 1];
  // Adds a separator only when neither side brings one; after ':' none goes in, so "C:" and "a"
  // give "C:a".
  if (!IsSeparator(string[0]) && last != '/' && last != ':' && last != '\\') joined.Append("\\");
  joined.Append(string);
  Set(joined.CStr());
}

void Path::AppendPath(const Path& path) {
  if (!IsEmpty() && !path.IsEmpty()) TOLLIX_ASSERT(path.IsRelative());
  Append(path.CStr());
}

String Path::GetDeviceName() const {
  const char* s = CStr();
  const int32_t colon = FirstOf(s, ':');
  return colon >= 0 ? Sub(s, 0, static_cast<uint32_t>(colon)) : String();
}

String Path::GetParent() const {
  const char* s = CStr();
  const int32_t sep = LastSeparator(s, Length());
  // With no separator the whole string comes back, where GetDirectory returns the part up to ':'
  // or nothing: for "C:a.txt", "C:a.txt" here and "C:" there.
  return sep >= 0 ? Sub(s, 0, static_cast<uint32_t>(sep)) : String(s);
}

String Path::GetDirectory() const {
  const char* s = CStr();
  const int32_t sep = LastSeparator(s, Length());
  if (sep >= 0) return Sub(s, 0, static_cast<uint32_t>(sep));
  const int32_t colon = LastOf(s, Length(), ':');
  return colon >= 0 ? Sub(s, 0, static_cast<uint32_t>(colon) + 1) : String();
}

Path Path::GetDirectoryPath() const {
  Path directory;
  directory.Set(GetDirectory().CStr());
  return directory;
}

// Returns an empty string for a bare "a.txt", as there is no separator or ':' to cut after;
// GetFileNameOrString returns the whole text instead.
String Path::GetFileName() const {
  const char* s = CStr();
  int32_t sep = LastSeparator(s, Length());
  if (sep < 0) sep = LastOf(s, Length(), ':');
  return sep >= 0 ? Sub(s, static_cast<uint32_t>(sep) + 1, Length()) : String();
}

String Path::GetFileNameOrString() const {
  const char* s = CStr();
  if (LastSeparator(s, Length()) < 0 && LastOf(s, Length(), ':') < 0) return String(s);
  return GetFileName();
}

namespace {
String ExtensionOf(String name) {
  const char* s = name.CStr();
  const int32_t dot = LastOf(s, name.Size(), '.');
  return dot >= 0 ? Sub(s, static_cast<uint32_t>(dot) + 1, name.Size()) : String();
}
}  // namespace

// A bare "a.txt" has no extension here because GetFileName is empty for it, while
// GetExtensionOrString gives "txt".
String Path::GetExtension() const { return ExtensionOf(GetFileName()); }
String Path::GetExtensionOrString() const { return ExtensionOf(GetFileNameOrString()); }

String Path::Combine(const Path& relativePath, const Path& basePath) {
  TOLLIX_ASSERT(relativePath.m_Relative);
  TOLLIX_ASSERT(basePath.Length() > 0);
  return Combine(relativePath.CStr(), basePath.CStr());
}

// For base "C:\a\b" and relative "..\c" the list starts as "", a, b; ".." drops b, c is added, and
// the result is "C:/a/c". The empty first part is what keeps the leading slash. Dots are resolved
// in the relative path only; base parts are taken as they stand. A ".." with no parts left is
// ignored.
String Path::Combine(const char* relativePath, const char* basePath) {
  Parts base;
  Split(Body(basePath), base);
  Parts relative;
  Split(Body(relativePath), relative);
  const char* list[kMaxParts * 2];
  uint32_t count = 0;
  for (uint32_t i = 0; i < base.count; ++i) list[count++] = base.part[i];
  for (uint32_t i = 0; i < relative.count; ++i) {
    const char* part = relative.part[i];
    if (Str::Compare(part, ".") == 0) continue;
    if (Str::Compare(part, "..") == 0) {
      if (count > 0) --count;
      continue;
    }
    if (count < kMaxParts * 2) list[count++] = part;
  }
  String result;
  const int32_t colon = FirstOf(basePath, ':');
  if (colon >= 0) result.Assign(basePath, static_cast<uint32_t>(colon) + 1);
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) result.Append("/");
    result.Append(list[i]);
  }
  return result;
}

bool Path::SetCombined(const Path& relativePath, const Path& basePath) {
  return Set(Combine(relativePath, basePath).CStr());
}

// Builds the steps that lead out of toPath and down to fromPath: one ".." for each part of toPath
// past the common start, then the remaining parts of fromPath. For toPath "C:\a\b\c" and fromPath
// "C:\a\d" the common parts are "" and a, so the text is "../../d". Equal paths give ".".
Path Path::MakeRelative(const Path& toPath, const Path& fromPath) {
  TOLLIX_ASSERT(!toPath.IsRelative());
  TOLLIX_ASSERT(!fromPath.IsRelative());
  Path result;
  String toDevice = toPath.GetDeviceName();
  String fromDevice = fromPath.GetDeviceName();
  // Between two devices no relative path exists, so the result is empty but still marked relative.
  if (!PartsEqual(toDevice.CStr(), fromDevice.CStr(), false)) {
    result.SetRelativeMarked("");
    return result;
  }
  DeviceInterface* device = toPath.m_pDevice;
  // A path that was never bound has no device to offer, so the manager is asked for it. Without a
  // device the comparison ignores case.
  if (toPath.m_Stamp == NEVER_BOUND) {
    DeviceManager* manager = SingletonPtr<DeviceManager>::s_pRef;
    if (manager && reinterpret_cast<uintptr_t>(manager) != ~uintptr_t{0})
      device = manager->ResolvePath(toPath.CStr(), 0);
  }
  const bool caseSensitive = device && device->IsCaseSensitive();
  Parts to;
  Split(Body(toPath.CStr()), to);
  Parts from;
  Split(Body(fromPath.CStr()), from);
  uint32_t i = 0;
  while (i < to.count && i < from.count && PartsEqual(to.part[i], from.part[i], caseSensitive)) ++i;
  String text;
  if (i == to.count && i == from.count) {
    text.Assign(".");
  } else if (i == from.count) {
    text.Assign("..");
    for (uint32_t k = i + 1; k < to.count; ++k) text.Append("/..");
  } else if (i == to.count) {
    for (uint32_t k = i; k < from.count; ++k) {
      if (k > i) text.Append("/");
      text.Append(from.part[k]);
    }
  } else {
    text.Assign("..");
    for (uint32_t k = i + 1; k < to.count; ++k) text.Append("/..");
    for (uint32_t k = i; k < from.count; ++k) {
      text.Append("/");
      text.Append(from.part[k]);
    }
  }
  result.SetRelativeMarked(text.CStr());
  return result;
}

}  // namespace Tollix
