/*
 * Owns at most one loaded module and releases it on destruction; a second Load is ignored until
 * Unload.
 */
#include "tollix/core/dynamiclibrary.h"

#include "win32/library.h"

namespace Tollix {

// During this constructor OnLoaded resolves to this class's version, which accepts the module,
// even if a derived class overrides it.
DynamicLibrary::DynamicLibrary(const char* fileName) { Load(fileName); }

DynamicLibrary::~DynamicLibrary() { Unload(); }

void DynamicLibrary::Load(const char* fileName) {
  if (m_Module || !fileName) return;
  m_Module = win32::LoadLibraryA(fileName);
  if (m_Module && !OnLoaded(fileName)) Unload();
}

void DynamicLibrary::Unload() {
  if (m_Module) win32::FreeLibrary(m_Module);
  m_Module = nullptr;
}

win32::FARPROC DynamicLibrary::GetProcAddress(const char* name) const {
  return m_Module ? win32::GetProcAddress(m_Module, name) : nullptr;
}

bool DynamicLibrary::OnLoaded(const char*) { return true; }

}  // namespace Tollix
