#pragma once
// Owner of one dynamically loaded library. A derived class loads it by file
// name, checks it in OnLoaded (a refusal unloads it at once), fetches its
// entry points and lets the destructor unload it.
#include "win32/types.h"

namespace Tollix {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Loads with this class's own OnLoaded: a derived class's check is not in
  // effect yet, so derived classes construct empty and call Load themselves.
  explicit DynamicLibrary(const char* fileName);
  virtual ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // On an object that holds no module.
  void Load(const char* fileName);
  bool IsLoaded() const { return m_Module != nullptr; }
  void Unload();
  win32::HMODULE GetModule() const { return m_Module; }
  // Null when nothing is loaded or the entry does not exist.
  win32::FARPROC GetProcAddress(const char* name) const;

 protected:
  virtual bool OnLoaded(const char* fileName);

 private:
  win32::HMODULE m_Module = nullptr;
};

}  // namespace Tollix
