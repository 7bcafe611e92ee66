/*
 * Loads the project's library of native script code and makes or destroys native instances of
 * models with it. Scr2Cpp::Load derives the library's path from the project name and starts it
 * through the module table. The free functions reach the installed Scr2Cpp through one global
 * pointer, and give null or 0 while there is no native code.
 */
#include "script/nativecode.h"

#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "script/coderecords.h"
#include "script/modifier_scr.h"
#include "script/librarymanager.h"

namespace script {

namespace {

Scr2Cpp* g_pScriptNative = nullptr;

}  // namespace

// Just stores the pointer: a former binding is not deleted, and null takes native scripts away.
void ScriptNative_Install(Scr2Cpp* binding) { g_pScriptNative = binding; }
Scr2Cpp* ScriptNative_Get() { return g_pScriptNative; }

NativeCodeLibrary* ScriptNative_Library() {
  return g_pScriptNative != nullptr && g_pScriptNative->HasNativeCode() ? g_pScriptNative->GetLibrary() : nullptr;
}

uintptr_t ScriptNative_CreateInstance(const AIModel* model, Modifier* instance) {
  // A create function in the model is not enough, the library must be there too; 0 stands for no
  // instance.
  if (model == nullptr || model->mp_NativeCreate == nullptr || ScriptNative_Library() == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(model->mp_NativeCreate(instance));
}

void ScriptNative_DestroyInstance(uintptr_t nativeInstance) {
  if (nativeInstance == 0) return;
  if (NativeCodeLibrary* library = ScriptNative_Library())
    library->DestroyInstance(reinterpret_cast<void*>(nativeInstance));
}

void Scr2Cpp::StartUniverse(Modifier_SCR* universe) {
  if (!mb_Enabled || mp_Library == nullptr) return;
  // The old instance goes before the library forgets what it made.
  if (universe != nullptr && universe->m_NativeInstance != 0)
    mp_Library->DestroyInstance(reinterpret_cast<void*>(universe->m_NativeInstance));
  mp_Library->Reset();
  if (universe == nullptr) return;
  // Cleared first, so that a model without a create function does not keep the handle destroyed
  // above.
  universe->m_NativeInstance = 0;
  if (universe->mp_Model != nullptr && universe->mp_Model->mp_NativeCreate != nullptr)
    universe->m_NativeInstance = reinterpret_cast<uintptr_t>(universe->mp_Model->mp_NativeCreate(universe));
}

bool Scr2Cpp::Load() {
  if (mb_Enabled) return true;
  big::Interface* files = big::g_pInterface;
  char project[128] = {};
  if (files != nullptr) files->GetName(project, sizeof(project));
  std::string name = project;
  if (name.empty()) return false;
  // The name goes into a path: plain names only.
  if (!IsValidNativeLibraryName(name.data(), name.size()) || name.size() + 2 > ScriptLibraryManager::kMaxNameLength) {
    APP_Log("Native scripts: \"%s\" is not a library name; native scripts stay off.", project);
    return false;
  }
  // The length check above leaves room for these two characters. A project named game with the
  // folder bin gives bin\game_f.dll.
  name += "_f";
  m_Path = m_ExeFolder;
  if (!m_Path.empty() && m_Path.back() != '/') m_Path += '/';
  m_Path += name + ".dll";
  for (char& c : m_Path)
    if (c == '/') c = '\\';
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (table == nullptr) return false;
  // The row is added once and its number kept, so a Load after Unload starts the same row again.
  if (mi32_LibraryId < 0)
    mi32_LibraryId = static_cast<int32_t>(table->AddLibrary(m_Path.c_str(), "AILib_start", 1, "AILibrary", 2));
  const uint32_t row = static_cast<uint32_t>(mi32_LibraryId);
  const int32_t started = table->Load(row, 0);
  if (started == com::kLoadDone) {
    // The cast gives null when the module object is of another type, and native scripts then stay
    // off.
    mp_Library = dynamic_cast<NativeCodeLibrary*>(table->GetModuleObject(row));
    mb_Enabled = mp_Library != nullptr && mp_Library->HasCode();
  }
  // A library that started but has nothing to run goes again.
  if (!mb_Enabled) {
    mp_Library = nullptr;
    if (started != com::kLoadFailed) table->Unload(row, 0);
  }
  return mb_Enabled;
}

void Scr2Cpp::Unload() {
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (mb_Enabled && table != nullptr && mi32_LibraryId >= 0) table->Unload(static_cast<uint32_t>(mi32_LibraryId), 2);
  mb_Enabled = false;
  mp_Library = nullptr;
}

bool Scr2Cpp::IsLibraryLoaded() const {
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  // The sign test has to come before the cast, which would turn -1 into row 4294967295.
  return table != nullptr && mi32_LibraryId >= 0 &&
         table->GetModuleObject(static_cast<uint32_t>(mi32_LibraryId)) != nullptr;
}

}  // namespace script
