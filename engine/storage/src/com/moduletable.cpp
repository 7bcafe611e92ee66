/*
 * Tracks modules, either libraries loaded at run time or classes already linked in, as rows with a
 * stable row id. Load brings in the library, lets its entry function report a chain of classes,
 * registers them with the class manager and then creates the row's module object. Unload undoes
 * this in reverse. An empty library path marks a static row, for which the library steps are left
 * out.
 */
#include "storage/com/moduletable.h"

#include "win32/library.h"

namespace com {

ClassDescriptor g_ModuleTableDescriptor = MakeDescriptor<ModuleTable>("com::ModuleTable");
InterfacePointer<ModuleTableInterface> g_pModuleTable("com::ModuleTableInterface");

namespace {
// Given to the libraries in load order, never reused.
int32_t g_NextModuleId = 0;
}  // namespace

int32_t ModuleTable::GetNextModuleId() { return g_NextModuleId; }
void ModuleTable::SetNextModuleId(int32_t id) { g_NextModuleId = id; }

// Rows live in one growing array, so a row pointer may become invalid when Append has to enlarge
// it. Keep the row id instead.
ModuleTable::ModuleTable() { m_Rows.reserve(32); }

ModuleTable::~ModuleTable() {
  for (ModuleRow& row : m_Rows)
    // A library without its entry keeps its handle while not loaded.
    if (row.m_ModuleId != kModuleNotLoaded || row.m_Module) Unload(row.m_RowId, 0);
}

ClassDescriptor* ModuleTable::GetClassDescriptor() const { return &g_ModuleTableDescriptor; }

uint32_t ModuleTable::Append(ModuleRow row) {
  row.m_RowId = m_NextRowId++;
  m_Rows.push_back(std::move(row));
  // The id is read from the stored row, since the local one has been moved from.
  return m_Rows.back().m_RowId;
}

uint32_t ModuleTable::AddLibrary(const char* path, const char* entryName, int32_t parameter, const char* objectName,
                                 int32_t kind) {
  ModuleRow row;
  row.m_LibraryPath = path ? path : "";
  row.m_EntryName = entryName ? entryName : "";
  row.m_Parameter = parameter;
  row.m_ObjectName = objectName ? objectName : "";
  row.m_Kind = kind;
  return Append(std::move(row));
}

uint32_t ModuleTable::AddStatic(const char* objectName, int32_t kind) { return AddLibrary(nullptr, nullptr, -1, objectName, kind); }

ModuleRow* ModuleTable::FindRow(uint32_t rowId) {
  for (ModuleRow& row : m_Rows)
    if (row.m_RowId == rowId) return &row;
  return nullptr;
}

const ModuleRow* ModuleTable::GetRow(uint32_t rowId) const { return const_cast<ModuleTable*>(this)->FindRow(rowId); }

int32_t ModuleTable::Load(uint32_t rowId, uint32_t argument) {
  ModuleRow* row = FindRow(rowId);
  if (!row) return kLoadFailed;
  // A loaded row stays as it is: loading it again would register its
  // classes a second time under a new module id and replace its object
  // without shutting it down.
  if (row->m_ModuleId != kModuleNotLoaded) return kLoadDone;
  ClassManagerInterface* manager = g_pClassManager.Get();
  if (!row->m_LibraryPath.empty()) {
    // An earlier try that found no entry function left its handle in the row. Using it again
    // avoids raising the library's load count a second time.
    win32::HMODULE module = row->m_Module ? row->m_Module : win32::LoadLibraryA(row->m_LibraryPath.c_str());
    if (!module) return kLoadFailed;
    row->m_Module = module;
    auto entry = reinterpret_cast<ModuleEntryFunction>(win32::GetProcAddress(module, row->m_EntryName.c_str()));
    if (!entry) return kLoadNoEntry;
    ModuleEntryRecord record{manager, g_NextModuleId, nullptr};
    entry(kModuleEntryVersion, &record);
    row->m_pChain = record.m_pChainHead;
    // The id is used up only after the entry function has been called: if the counter is 5, the
    // record and the row both get 5 and the next library gets 6.
    row->m_ModuleId = g_NextModuleId++;
    // The classes must be registered before the object lookup below, which searches by this module
    // id.
    if (manager) manager->AddModule(row->m_pChain, row->m_ModuleId);
  } else {
    row->m_ModuleId = kStaticModuleId;
  }
  if (!row->m_ObjectName.empty()) {
    // An object that is not registered for the module (or not a module
    // object) fails the load.
    ClassEntry* found = manager ? manager->FindByNameAndModule(row->m_ModuleId, row->m_ObjectName.c_str()) : nullptr;
    Component* object = found && found->m_pDescriptor->m_Factory ? found->m_pDescriptor->m_Factory(nullptr) : nullptr;
    auto* moduleObject = dynamic_cast<ModuleObject*>(object);
    if (!moduleObject) {
      // The cast gives null for a component of another type, so the created object is deleted
      // through its original pointer.
      DeleteComponent(object);
      Unload(rowId, argument);  // the row goes back to not loaded
      return kLoadFailed;
    }
    row->m_pObject = moduleObject;
    moduleObject->Initialise(argument);
  }
  return kLoadDone;
}

// The object is shut down and deleted first, then the classes are unregistered, and the library
// goes last because it holds the code and descriptors the earlier steps use. Returns false for an
// unknown row or a library that could not be freed; a static row gives true.
bool ModuleTable::Unload(uint32_t rowId, uint32_t argument) {
  ModuleRow* row = FindRow(rowId);
  if (!row) return false;
  if (row->m_pObject) {
    row->m_pObject->Shutdown(argument);
    DeleteComponent(row->m_pObject);
    row->m_pObject = nullptr;
  }
  bool freed = true;
  if (!row->m_LibraryPath.empty()) {
    if (row->m_pChain)
      if (ClassManagerInterface* manager = g_pClassManager.Get()) manager->RemoveModule(row->m_pChain);
    freed = row->m_Module && win32::FreeLibrary(row->m_Module);
  }
  // The row is reset even when freeing failed, so it can be loaded again.
  row->m_Module = nullptr;
  row->m_pChain = nullptr;
  row->m_ModuleId = kModuleNotLoaded;
  return freed;
}

// Searches from the newest row. Static rows share one module id, so for that id the last loaded
// one is returned; -1 means no match.
int32_t ModuleTable::FindRowByModule(int32_t moduleId) {
  for (auto it = m_Rows.rbegin(); it != m_Rows.rend(); ++it)
    if (it->m_ModuleId == moduleId) return static_cast<int32_t>(it->m_RowId);
  return -1;
}

ModuleObject* ModuleTable::GetModuleObject(uint32_t rowId) {
  ModuleRow* row = FindRow(rowId);
  return row ? row->m_pObject : nullptr;
}

}  // namespace com
