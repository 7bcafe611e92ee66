#pragma once
// The engine world's registered script variables and its deferred-call
// queue, declared without the rest of the world. The engine world
// (WorldManager) is one; WorldVariables::Get() reaches its part.
#include <cstdint>

#include "kernel/container/deferredcall.h"
#include "win32/types.h"

// A script variable that names an object or a modifier: cleared when its
// target dies. The variable is a 4-byte script word in script memory.
struct RegisteredVariable {
  static constexpr uint32_t kKindModifier = 1;
  static constexpr uint32_t kKindObject = 2;

  void* mp_Owner;
  uint32_t* mpu32_Variable;
  uint32_t mu32_Key;
  void* mp_Target;
};

class WorldVariables {
 public:
  static constexpr uint32_t kMaxRegisteredVariables = 256;

  // The engine world's variables and deferred calls, or null without one.
  static WorldVariables* Get();

  // Registered variables and deferred calls. A full table (256 records)
  // refuses the record. UnregisterVariable removes the first record equal
  // in all four fields; UnregisterVariablesOf runs when an object (key 2)
  // or a modifier (key 1) goes: variables targeting it read 0 afterwards,
  // records it owns go without their variable being touched.
  bool RegisterVariable(void* owner, uint32_t* variable, uint32_t key, void* target);
  bool UnregisterVariable(void* owner, const uint32_t* variable, uint32_t key, void* target);
  void UnregisterVariablesOf(uint32_t key, void* object);
  uint32_t GetRegisteredVariableCount() const { return mu32_VariableCount; }
  bool PostDeferredCall(const DeferredCall* record);
  void CancelDeferredCalls(DeferredCallTarget* target);
  void FlushDeferredCalls();
  void ResetDeferredCalls(uint32_t records);

 protected:
  // Only the engine world holds this part.
  WorldVariables() = default;
  ~WorldVariables() = default;

  win32::HANDLE mh_DeferredCallMutex = nullptr;
  DeferredCallQueue m_DeferredCalls;
  RegisteredVariable ma_Variables[kMaxRegisteredVariables] = {};
  uint32_t mu32_VariableCount = 0;
};
