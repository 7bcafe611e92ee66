#pragma once
// A file or directory name: the string as given, whether it is relative,
// and, once bound by the DeviceManager, the device that serves it and the
// resolved string that device understands. '/' and '\' are equivalent; the
// part before the first ':' names the device ("game:", "C:").
//
//   Path p("game:levels\\a.bin");   // binds at once
//   p.GetExtension();               // "bin"
#include <cstdint>

#include "tollix/string/tollixbasicstring.h"

namespace Tollix {

class DeviceInterface;

class Path {
 public:
  static constexpr uint32_t NEVER_BOUND = 0x80000000u;  // no modification counter equals it

  Path() = default;
  // Set(string).
  Path(const char* string);  // NOLINT: paths are written as strings
  Path(const Path& other) = default;
  Path& operator=(const Path& other) = default;
  virtual ~Path() = default;

  // A copy from the library's default allocator; Release destroys it.
  virtual Path* Clone() const;
  virtual void Release();
  // False (nothing copied) when size cannot hold the string and its zero.
  virtual bool GetString(char* buffer, uint32_t size) const;
  virtual const char* GetResolvedPath() const;
  // Appends a part, with a '\' between when neither side has a separator.
  virtual void Append(const char* string);
  // Stores the resolved string without a trailing separator (grammar rule).
  virtual void SetResolvedPath(const char* string);
  virtual void AppendPath(const Path& path);

  // Stores the string, sets the relative flag, drops one trailing separator
  // (not from a device root such as C:\) and binds; false when no device
  // serves it (the library error says why).
  bool Set(const char* string);
  void Invalidate() { m_Stamp = NEVER_BOUND; }
  bool IsRelative() const { return m_Relative; }
  bool operator==(const Path& other) const;
  bool operator!=(const Path& other) const { return !(*this == other); }

  const char* CStr() const;
  uint32_t Length() const { return m_String.Size(); }
  bool IsEmpty() const { return m_String.IsEmpty(); }

  String GetDeviceName() const;
  String GetParent() const;
  String GetDirectory() const;
  Path GetDirectoryPath() const;
  String GetFileName() const;
  String GetFileNameOrString() const;
  String GetExtension() const;
  String GetExtensionOrString() const;

  // The relative path applied to the base ("." dropped, ".." removes a
  // part), parts joined with '/', the base's device name in front.
  static String Combine(const Path& relativePath, const Path& basePath);
  static String Combine(const char* relativePath, const char* basePath);
  bool SetCombined(const Path& relativePath, const Path& basePath);
  // The relative path that leads from toPath to fromPath ("." when equal,
  // empty when their devices differ).
  static Path MakeRelative(const Path& toPath, const Path& fromPath);

  // Binding state (kept by the DeviceManager).
  uint32_t GetStamp() const { return m_Stamp; }
  DeviceInterface* GetDevice() const { return m_pDevice; }
  uint32_t GetNameLength() const { return m_NameLength; }
  void SetBinding(DeviceInterface* device, uint32_t nameLength, const char* resolved, uint32_t stamp);

  // The grammar's relative test on a plain string.
  static bool IsRelativeString(const char* string);

 private:
  void SetRelativeMarked(const char* string);  // stores a string already known to be relative

  uint32_t m_Stamp = NEVER_BOUND;
  DeviceInterface* m_pDevice = nullptr;
  uint32_t m_NameLength = 0;
  bool m_Relative = false;
  mutable String m_String;
  mutable String m_Resolved;
};

}  // namespace Tollix
