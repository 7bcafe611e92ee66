/*
 * Keeps a list of native script libraries and has the module table load each one while script
 * instances are bound to it. AIDll_RegisterLibrary only records a library; the first
 * AIDll_BindInstance loads it, and unbinding its last instance unloads it. Records are found by
 * full path, so the folder given to AIDll_SetFolder must be the same when registering and when
 * looking up.
 */
#include "script/compiledlibrary.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "kernel/platform/folders.h"
#include "script/librarymanager.h"

namespace script {

namespace {

// Held by pointer, so that record addresses handed out stay valid when the vector grows.
std::vector<std::unique_ptr<AIDllRecord>> g_AIDllRecords;
std::string g_AIDllFolder;
bool g_AIDllFolderSet = false;

// Folder C:\game and name ai give C:\game\ai_f.dll.
std::string AIDllPath(const char* name) {
  std::string path = g_AIDllFolderSet ? g_AIDllFolder : std::string(APP_GetExeFolder());
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '\\';
  return path + name + "_f.dll";
}

bool AIDllSamePath(const std::string& a, const std::string& b) {
  // The sizes come first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool AIDllStop(AIDllRecord& record) {
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (record.mi32_State != AIDllRecord::kStarted) return true;
  // Set before Unload, so the record counts as stopped even when unloading fails.
  record.mi32_State = AIDllRecord::kNotStarted;
  return table != nullptr && table->Unload(static_cast<uint32_t>(record.mi32_LibraryId), 0);
}

}  // namespace

AIDllModelSingleton* SCR_AIDll_ModelSingletonBase() {
  static AIDllModelSingleton singleton;
  if (g_AIDllRecords.capacity() == 0) g_AIDllRecords.reserve(10);
  return &singleton;
}

uint32_t AIDllModelSingleton::GetBoundCount(const AIDllRecord* record) const {
  return record != nullptr ? static_cast<uint32_t>(record->m_Instances.size()) : 0;
}

int32_t AIDllModelSingleton::GetLibraryId(const AIDllRecord* record) const {
  return record != nullptr ? record->mi32_LibraryId : 0;
}

int32_t AIDllModelSingleton::GetState(const AIDllRecord* record) const {
  return record != nullptr ? record->mi32_State : 0;
}

void AIDll_SetFolder(const char* folder) {
  g_AIDllFolderSet = folder != nullptr;
  g_AIDllFolder = folder != nullptr ? folder : "";
}

AIDllRecord* AIDll_FindLibrary(const char* name) {
  if (name == nullptr || !IsValidNativeLibraryName(name, std::strlen(name))) return nullptr;
  const std::string path = AIDllPath(name);
  for (auto& record : g_AIDllRecords)
    if (AIDllSamePath(record->m_Path, path)) return record.get();
  return nullptr;
}

// A library already known is returned as it is, and entry and plainClassName are ignored. A new
// one named ai gets the class name Library_ai, or ai with plainClassName.
AIDllRecord* AIDll_RegisterLibrary(const char* name, const char* entry, bool plainClassName) {
  if (AIDllRecord* found = AIDll_FindLibrary(name)) return found;
  if (name == nullptr || !IsValidNativeLibraryName(name, std::strlen(name))) return nullptr;
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (table == nullptr) return nullptr;
  auto record = std::make_unique<AIDllRecord>();
  record->m_Path = AIDllPath(name);
  record->m_ClassName = plainClassName ? std::string(name) : "Library_" + std::string(name);
  record->m_Instances.reserve(10);
  record->mi32_LibraryId = static_cast<int32_t>(
      table->AddLibrary(record->m_Path.c_str(), entry, plainClassName ? 1 : 0, record->m_ClassName.c_str(), 2));
  g_AIDllRecords.push_back(std::move(record));
  return g_AIDllRecords.back().get();
}

bool AIDll_BindInstance(const char* name, Modifier* instance) {
  AIDllRecord* record = AIDll_FindLibrary(name);
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (record == nullptr || table == nullptr) return false;
  if (record->mi32_State == AIDllRecord::kNotStarted)
    record->mi32_State = table->Load(static_cast<uint32_t>(record->mi32_LibraryId), 0);
  if (record->mi32_State != AIDllRecord::kStarted) {
    // A failed load goes back to not started, so the next binding tries again.
    record->mi32_State = AIDllRecord::kNotStarted;
    return false;
  }
  record->m_Instances.push_back(instance);
  return true;
}

// Removes one binding per call, so an instance bound twice needs two calls. A null instance
// instead takes the first record and drops all its bindings.
void AIDll_UnbindInstance(Modifier* instance) {
  AIDllRecord* record = nullptr;
  for (auto& r : g_AIDllRecords) {
    if (instance == nullptr ||
        std::find(r->m_Instances.begin(), r->m_Instances.end(), instance) != r->m_Instances.end()) {
      record = r.get();
      break;
    }
  }
  if (record == nullptr) return;
  if (instance != nullptr)
    record->m_Instances.erase(std::find(record->m_Instances.begin(), record->m_Instances.end(), instance));
  if (instance == nullptr || record->m_Instances.empty()) {
    record->m_Instances.clear();
    AIDllStop(*record);
  }
}

CompiledLibrary* AIDll_GetLibrary(const AIDllRecord* record) {
  com::ModuleTableInterface* table = com::g_pModuleTable.Get();
  if (record == nullptr || table == nullptr || record->mi32_State != AIDllRecord::kStarted) return nullptr;
  // The cast gives null when the module's object is not a CompiledLibrary.
  return dynamic_cast<CompiledLibrary*>(table->GetModuleObject(static_cast<uint32_t>(record->mi32_LibraryId)));
}

void AIDll_Shutdown() {
  // Stopping needs the library ids, so it comes before the records go. Record pointers handed out
  // earlier end here.
  for (auto& record : g_AIDllRecords) AIDllStop(*record);
  g_AIDllRecords.clear();
  AIDll_SetFolder(nullptr);
}

}  // namespace script
