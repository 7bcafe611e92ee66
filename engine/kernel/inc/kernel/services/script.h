#pragma once
// Services of the script engine that engine creation, start-up, the
// processed configuration, shutdown and the script facade call. Bound by
// the application shell from the implementation "script::Services"; null
// while absent.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;
class Modifier;
struct GlobalCallback;
struct ModifierCallback;

namespace script {

class NativeScriptModel;
// A call reference of the script facade (opaque here).
struct CallReferenceHandle;
// An instance's shared object and the registry member the facade hands
// out (opaque here).
struct SharedObjectHandle;
struct RegistryMemberHandle;

// One entry of the script function registry.
struct FunctionRecord {
  uint32_t mu32_Id;
  void* mp_Handler;
  uint32_t mu32_Kind;  // kNativeFunction: a native function
  const char* mp_Name;
};
inline constexpr uint32_t kNativeFunction = 4;

class ServicesInterface : public com::Component {
 public:
  // ai::Manager: construction, Init (false fails engine creation), Scan,
  // Load, Unload, ReleaseUniverse, and the deletion at shutdown.
  virtual bool CreateManager() = 0;
  virtual void ScanLibraries() = 0;
  virtual void LoadLibraries(uint32_t context) = 0;
  virtual void UnloadLibraries(uint32_t context) = 0;
  virtual void ReleaseUniverse() = 0;
  virtual void DeleteManager() = 0;
  // SCR2CPP::Load through aidll::EngineInterface.
  virtual void LoadNativeLibrary() = 0;
  // SCR_eval_TYPE_ registration; false fails engine creation.
  virtual bool RegisterValueTypes() = 0;
  virtual bool IsUniverseValid(big::Key universe) = 0;
  virtual void FreeInstances() = 0;
  virtual void ReleaseModels() = 0;
  virtual void ReloadInstances() = 0;
  virtual void FreeEngineData() = 0;
  virtual void RegisterInternalTables() = 0;
  virtual void FreeInternalTables() = 0;
  virtual void RegisterFunctionLibraries() = 0;
  // The function registry's deferred-sort mode (sorted once on leaving).
  virtual void SetDeferredSort(bool on) = 0;
  virtual uint32_t GetFunctionCount() = 0;
  virtual const FunctionRecord* GetFunction(uint32_t index) = 0;
  virtual const char* GetLastNativeLibraryName() = 0;
  // The world's model pass: one frame step of the loaded universe
  // (nothing while there is no library manager or universe).
  virtual void StepUniverse(float step) = 0;

  // What the script facade (ai::Engine) passes on.
  // Instances are script instance modifiers.
  virtual Modifier* GetModifier(Gao* object, uint32_t kind, uint32_t index) = 0;  // Gao::GetModifier
  virtual NativeScriptModel* FindFunctionModel(const char* name) = 0;
  // Resolves a script call reference for the calling instance.
  virtual bool ResolveCallReference(CallReferenceHandle* reference, Modifier* instance) = 0;
  virtual uint32_t GetInstanceModelWord(Modifier* instance) = 0;
  // The instance's shared object with one more reference.
  virtual SharedObjectHandle* AcquireSharedObject(Modifier* instance) = 0;
  virtual RegistryMemberHandle* GetRegistryMember() = 0;
  virtual uint8_t GetInstanceByte(Modifier* instance) = 0;
  // CallbackList and the world's global callbacks with the script
  // callback routine. The owner and data words of an object callback, the
  // data word of a global one and the argument of a call belong to the
  // caller and are handed back to its routine as they are.
  virtual ModifierCallback* AddObjectCallback(Modifier* list, void* owner, uint32_t key, void* data) = 0;
  virtual GlobalCallback* AddGlobalCallback(uint32_t kind, Modifier* owner, void* data) = 0;
  virtual void CallObjectCallbacks(Modifier* list, uint32_t key, void* argument) = 0;
  virtual void RemoveObjectCallback(ModifierCallback* node) = 0;
  virtual void RemoveGlobalCallbacksOf(Modifier* owner) = 0;
  virtual void RemoveGlobalCallback(GlobalCallback* callback) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace script
