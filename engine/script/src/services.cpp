/*
 * Forwards the engine's script requests to the library manager, the native library, the universe
 * and the function registry. The manager is created on demand by a scan, and calls that need it do
 * nothing or return null before that. Callbacks are registered with the interpreter's routines,
 * and their data words carry what is needed to run or remove them. Teardown releases the manager
 * first and the native library last.
 */
#include "script/services.h"

#include "kernel/platform/folders.h"
#include "script/compiledlibrary.h"
#include "script/corelibrary.h"
#include "script/functionregistry.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/modifier_ai.h"
#include "script/reflectiontypes.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "world/modifierkindregistry.h"
#include "script/worldlink.h"
#include "world/globalcallback.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace script {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("script::Services");

com::ClassDescriptor* Services::GetClassDescriptor() const { return &g_ServicesDescriptor; }

bool Services::CreateManager() { return CreateManager(APP_GetExeFolder()); }

bool Services::CreateManager(const char* exeFolder) {
  // An existing manager is kept, and the folder passed on a later call is then ignored.
  if (!mp_Manager) mp_Manager = std::make_unique<ScriptLibraryManager>(exeFolder);
  return true;
}

void Services::ScanLibraries() {
  // Makes sure there is a manager, since the next two lines use it unchecked. The function mapping
  // is loaded before the libraries.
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

void Services::StepUniverse(float step) {
  if (mp_Manager) mp_Manager->StepUniverse(step);
}

// Can run more than once; the destructor calls it again after an explicit call.
void Services::DeleteManager() {
  mp_Manager.reset();
  AIDll_Shutdown();
  // Withdraws the installed pointer before its object is destroyed, but only if it is this one, so
  // a library installed from elsewhere stays in place.
  if (ScriptNative_Get() == mp_Native.get()) ScriptNative_Install(nullptr);
  mp_Native.reset();
}

Services::~Services() { DeleteManager(); }

void Services::LoadNativeLibrary() {
  if (!mp_Native) mp_Native = std::make_unique<Scr2Cpp>(APP_GetExeFolder());
  // Installed only after a successful load. After a failure the object is kept, and the next call
  // tries to load it again.
  if (mp_Native->Load()) ScriptNative_Install(mp_Native.get());
}

// The name comes from the library manager, not from the native library held in mp_Native.
const char* Services::GetLastNativeLibraryName() { return mp_Manager ? mp_Manager->GetLastLibraryName() : nullptr; }

void Services::ReleaseUniverse() {
  AIUniverse_Release();
  if (mp_Manager) mp_Manager->ReleaseUniverse();
}

bool Services::RegisterValueTypes() { return AIValueTypes_Register(); }

void Services::RegisterFunctionLibraries() {
  // The engine's own libraries register before those of the modifier kinds; with no core library
  // that first step is skipped.
  if (script::CoreLibraryInterface* core = script::g_pCoreLibrary.Get()) core->RegisterEngineLibraries();
  ModifierKindRegistry::RegisterLibraries();
}

// Part of the configuration processing: the global procedure lists come
// first, so that the universe's calls by name find them.
bool Services::IsUniverseValid(big::Key universe) {
  AIGlobalLibraries_Init();
  return AIUniverse_LoadKey(universe);
}

void Services::FreeInstances() { AIUniverse_Release(); }

void Services::ReleaseModels() { ScriptGlobalLists_Release(); }

// The universe's native modifier is made again with the configuration.
void Services::ReloadInstances() {
  if (mp_Manager) mp_Manager->CreateUniverse();
}

// Instances of the universe go first, then the engine's globals.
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

NativeScriptModel* Services::FindFunctionModel(const char* name) {
  return mp_Manager != nullptr && name != nullptr ? mp_Manager->FindModel(name) : nullptr;
}

Modifier* Services::GetModifier(Gao* object, uint32_t kind, uint32_t index) {
  return object != nullptr ? object->GetModifier(kind, index) : nullptr;
}

uint32_t Services::GetInstanceModelWord(Modifier* modifier) {
  // The kind is compared before the cast, as the model field exists only in Modifier_SCR; other
  // kinds give word 0.
  if (modifier == nullptr || modifier->mu32_Kind != Modifier_SCR::kKind) return 0;
  return ToWord(static_cast<Modifier_SCR*>(modifier)->mp_Model);
}

bool Services::ResolveCallReference(CallReferenceHandle* reference, Modifier* instance) {
  ai::Trigger* trigger = CallReferenceOf(reference);
  return trigger != nullptr && NativeTrigger_Resolve(*trigger, instance);
}

// Works for Modifier_AI instances alone; null or another kind returns null before the cast.
SharedObjectHandle* Services::AcquireSharedObject(Modifier* instance) {
  if (instance == nullptr || instance->mu32_Kind != Modifier_AI::kKind) return nullptr;
  return SharedObjectHandleOf(static_cast<Modifier_AI*>(instance)->AcquireInstanceHandle());
}

// --- Callbacks of the facade -------------------------------------------------------

ModifierCallback* Services::AddObjectCallback(Modifier* modifier, void* owner, uint32_t key, void* data) {
  if (modifier == nullptr || data == nullptr) return nullptr;
  // The data words are owner, data and the modifier itself. RemoveObjectCallback reads the third
  // one back to find the list, so their order must not change.
  return modifier->AddCallback(AIInterpreter::RunNodeCallback, key, reinterpret_cast<uintptr_t>(owner),
                               reinterpret_cast<uintptr_t>(data), reinterpret_cast<uintptr_t>(modifier), 0, 0);
}

GlobalCallback* Services::AddGlobalCallback(uint32_t kind, Modifier* owner, void* data) {
  WorldLinkInterface* link = g_pWorldLink.Get();
  if (link == nullptr || data == nullptr) return nullptr;
  // The owner is passed twice, as the first and third word, matching the positions
  // AddObjectCallback uses for owner and modifier.
  const uintptr_t words[4] = {reinterpret_cast<uintptr_t>(owner), reinterpret_cast<uintptr_t>(data),
                              reinterpret_cast<uintptr_t>(owner), 0};
  return link->AddGlobalCallback(owner, 0, AIInterpreter::RunGlobalCallback, kind, words, 0);
}

void Services::CallObjectCallbacks(Modifier* list, uint32_t key, void* argument) {
  if (list != nullptr) list->RaiseCallbacks(key, argument);
}

void Services::RemoveObjectCallback(ModifierCallback* callback) {
  // Only nodes of this routine carry their modifier in data word 3; the
  // modifier still checks that the node is on its list.
  if (callback == nullptr || callback->mp_Function != AIInterpreter::RunNodeCallback) return;
  if (auto* modifier = reinterpret_cast<Modifier*>(callback->m_Data[2])) modifier->MarkCallbackDeleted(callback);
}

void Services::RemoveGlobalCallbacksOf(Modifier* owner) {
  if (WorldLinkInterface* link = g_pWorldLink.Get(); link != nullptr && owner != nullptr) link->RemoveGlobalCallbacksOf(owner);
}

void Services::RemoveGlobalCallback(GlobalCallback* callback) {
  if (WorldLinkInterface* link = g_pWorldLink.Get(); link != nullptr && callback != nullptr)
    link->RemoveGlobalCallback(callback);
}

}  // namespace script
