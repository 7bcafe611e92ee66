#include "script/services.h"

#include "kernel/platform/folders.h"
#include "script/compiledlibrary.h"
#include "script/functionregistry.h"
#include "script/instanceexec.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "world/gao.h"

namespace script {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("script::Services");

com::ClassDescriptor* Services::GetClassDescriptor() const { return &g_ServicesDescriptor; }

bool Services::CreateManager() {
  if (!mp_Manager) mp_Manager = std::make_unique<ScriptLibraryManager>(APP_GetExeFolder());
  return true;
}

void Services::ScanLibraries() {
  CreateManager();
  mp_Manager->LoadFunctionsMapping();
  mp_Manager->LoadLibraries();
}

void Services::LoadLibraries(uint32_t context) {
  if (mp_Manager) mp_Manager->StartLibraries(context);
}

void Services::UnloadLibraries(uint32_t context) {
  if (mp_Manager) mp_Manager->StopLibraries(context);
}

void Services::DeleteManager() {
  mp_Manager.reset();
  AIDll_Shutdown();
  if (ScriptNative_Get() == mp_Native.get()) ScriptNative_Install(nullptr);
  mp_Native.reset();
}

Services::~Services() { DeleteManager(); }

void Services::LoadNativeLibrary() {
  if (!mp_Native) mp_Native = std::make_unique<Scr2Cpp>(APP_GetExeFolder());
  if (mp_Native->Load()) ScriptNative_Install(mp_Native.get());
}

const char* Services::GetLastNativeLibraryName() { return mp_Manager ? mp_Manager->GetLastLibraryName() : nullptr; }

void Services::ReleaseUniverse() {
  AIUniverse_Release();
  if (mp_Manager) mp_Manager->ReleaseUniverse();
}

bool Services::RegisterValueTypes() { return AIValueTypes_Register(); }

// Part of the configuration processing: the global procedure lists come
// first, so that the universe's calls by name find them.
bool Services::IsUniverseValid(big::Key universe) {
  AIGlobalLibraries_Init();
  const bool valid = AIUniverse_LoadKey(universe);
  // The universe's native modifier is made again with the configuration.
  if (mp_Manager) mp_Manager->CreateUniverse();
  return valid;
}

void Services::FreeEngineData() {
  AIUniverse_Release();
  ScriptEngine_ReleaseGlobals();
}

void Services::SetDeferredSort(bool on) { AIFunctionRegistry::SetDeferredSort(on); }

uint32_t Services::GetFunctionCount() { return AIFunctionRegistry::GetCount(); }

// One record at a time, as the facade reads them in a loop: library
// functions hand out their plain implementation.
const FunctionRecord* Services::GetFunction(uint32_t index) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(index);
  if (record == nullptr) return nullptr;
  m_Record.mu32_Id = record->mu32_Id;
  m_Record.mu32_Kind = record->mu32_Kind;
  m_Record.mp_Name = record->mpsz_Name;
  m_Record.mp_Handler = record->mu32_Kind == kAIKindLibraryFunction ? record->mp_Implementation
                                                                    : reinterpret_cast<void*>(record->mp_Wrapper);
  return &m_Record;
}

void* Services::GetModifier(void* object, uint32_t kind, uint32_t index) {
  return object != nullptr ? static_cast<Gao*>(object)->GetModifier(kind, index) : nullptr;
}

uint32_t Services::GetInstanceModelWord(void* instance) {
  auto* modifier = static_cast<Modifier*>(instance);
  if (modifier == nullptr || modifier->mu32_Kind != Modifier_SCR::kKind) return 0;
  return ToWord(static_cast<Modifier_SCR*>(modifier)->mp_Model);
}

}  // namespace script
