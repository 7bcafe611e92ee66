#pragma once
// The script engine's services to engine creation, start-up, configuration
// processing and shutdown ("script::Services", bound by the shell as
// "script::ServicesInterface"). What is built: the value types with the
// registry and the interpreter, the registry's sorting mode and view, the
// universe (validity at start-up, release) and the release of the engine's
// script data, the native script library manager (the function-id
// mapping, finding, starting and stopping the libraries, the universe's
// native modifier) and the project's native code library; the facade's
// callbacks with the script callback routine: on a modifier's callback
// list (the list is the modifier that holds it) and in the world's global
// callbacks through the bound world link (absent without one), and its
// lookup of native model classes by name; the resolution of a native
// callable and the shared handle of a native instance. Instance
// reloading, internal tables, the registry member and the instance byte
// are not part of the script engine yet: those operations do nothing and
// answer "absent" (null, 0), as an engine without them would.
#include <memory>

#include "kernel/services/script.h"
#include "script/librarymanager.h"
#include "script/nativecode.h"

namespace script {

class Services final : public ServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ServicesInterface>(this, id); }

  // The library manager over the executable's folder (made on first use
  // when engine creation did not make it).
  bool CreateManager() override;
  // The same over another folder (a game folder apart from the executable).
  bool CreateManager(const char* exeFolder);
  // Reads the function mapping, then finds and registers the libraries.
  void ScanLibraries() override;
  // Starts the libraries (context 0 at start-up).
  void LoadLibraries(uint32_t context) override;
  // Stops them (context 2 at shutdown).
  void UnloadLibraries(uint32_t context) override;
  void ReleaseUniverse() override;
  void DeleteManager() override;
  ScriptLibraryManager* GetLibraryManager() const { return mp_Manager.get(); }
  void StepUniverse(float step) override;
  // Loads the project's native code library (the shell asks only when the
  // "cpp" switch is on); native scripts are on when it has code.
  void LoadNativeLibrary() override;
  Scr2Cpp* GetNativeBinding() const { return mp_Native.get(); }
  bool RegisterValueTypes() override;
  ~Services() override;
  // Loads the global procedure lists of the configuration, then the
  // universe of the key: valid when its model loads.
  bool IsUniverseValid(big::Key universe) override;
  // The universe instance goes: a configuration processed again loads it
  // anew, or leaves none when its key names no model any more.
  void FreeInstances() override;
  // The global procedure lists go, with the model parts they hold.
  void ReleaseModels() override;
  // The library manager's native universe is made again.
  void ReloadInstances() override;
  void FreeEngineData() override;
  void RegisterInternalTables() override {}
  void FreeInternalTables() override {}
  // Every modifier kind's script library (the keywords and core functions
  // through the script kind, the sound functions through the kit kind...).
  void RegisterFunctionLibraries() override;
  void SetDeferredSort(bool on) override;
  uint32_t GetFunctionCount() override;
  const FunctionRecord* GetFunction(uint32_t index) override;
  const char* GetLastNativeLibraryName() override;

  Modifier* GetModifier(Gao* object, uint32_t kind, uint32_t index) override;
  // The model class of that name in the manager's started libraries (a
  // NativeScriptModel), or null.
  NativeScriptModel* FindFunctionModel(const char* name) override;
  // The reference is a callable (ai::Trigger) of a native instance: its
  // target and compiled operation are resolved into it (NativeTrigger_Resolve)
  // for the calling instance; false when either is missing.
  bool ResolveCallReference(CallReferenceHandle* reference, Modifier* instance) override;
  uint32_t GetInstanceModelWord(Modifier* instance) override;
  // A native modifier's instance handle with one more strong reference;
  // null for another kind of modifier or one without an instance.
  SharedObjectHandle* AcquireSharedObject(Modifier* instance) override;
  RegistryMemberHandle* GetRegistryMember() override { return nullptr; }
  uint8_t GetInstanceByte(Modifier*) override { return 0; }
  // A node on the list of modifier `list`: data word 1 the owner (the
  // script instance), word 2 the caller's signal (not copied, not owned),
  // word 3 the modifier. Null without a list or a signal.
  ModifierCallback* AddObjectCallback(Modifier* list, void* owner, uint32_t key, void* data) override;
  // A world record of the kind in bucket 0 owned by modifier `owner`, with
  // the data words of an object callback. Null without a world link.
  GlobalCallback* AddGlobalCallback(uint32_t kind, Modifier* owner, void* data) override;
  void CallObjectCallbacks(Modifier* list, uint32_t key, void* argument) override;
  // Marks a node made by AddObjectCallback for removal at its list's next
  // walk (safe while the list is being called); other nodes are ignored.
  void RemoveObjectCallback(ModifierCallback* node) override;
  void RemoveGlobalCallbacksOf(Modifier* owner) override;
  void RemoveGlobalCallback(GlobalCallback* callback) override;

 private:
  FunctionRecord m_Record{};
  std::unique_ptr<ScriptLibraryManager> mp_Manager;
  std::unique_ptr<Scr2Cpp> mp_Native;
};
extern com::ClassDescriptor g_ServicesDescriptor;

}  // namespace script
