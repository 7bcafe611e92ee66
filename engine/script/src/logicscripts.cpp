/*
 * Runs a callable that is stored as a blob: the bytes are read into a temporary ai::Trigger, the
 * trigger is given a target, and the call is passed on to the native trigger functions. The entry
 * points differ in how they choose the target and in where the argument bytes come from. The
 * trigger exists only during the call, so nothing may keep a pointer to it.
 */
#include "script/logicscripts.h"

#include <new>

#include "kernel/services/storage.h"
#include "script/modifier_ai.h"
#include "script/reflectiontypes.h"
#include "storage/reflx/chunkstream.h"
#include "storage/reflx/reflection.h"
#include "world/modifier.h"

namespace script {

com::ClassDescriptor g_LogicScriptsDescriptor = com::MakeDescriptor<LogicScripts>("script::LogicScripts");

com::ClassDescriptor* LogicScripts::GetClassDescriptor() const { return &g_LogicScriptsDescriptor; }

namespace {

// Reads the callable a blob holds and hands it to call; -2 when the blob
// holds no readable callable.
template <class Call>
int32_t WithCallableOfBlob(const uint8_t* data, uint32_t size, Call call) {
  reflx::IdentifiableServicesInterface* services = reflx::g_pIdentifiableServices.Get();
  reflx::ClassRegistratorInterface* registry = reflx::g_pClassRegistrator.Get();
  if (data == nullptr || size == 0 || services == nullptr || registry == nullptr) return -2;
  const reflx::ClassRecord* record = registry->FindClass(ai::Trigger::kClassId);
  if (record == nullptr || record->m_Create == nullptr) return -2;
  // The callable is made and destroyed through its class, so that what the
  // reader allocated for it (argument bytes, payload) goes with it.
  alignas(ai::Trigger) unsigned char storage[sizeof(ai::Trigger)];
  record->m_Create(storage);
  auto* trigger = reinterpret_cast<ai::Trigger*>(storage);
  data::ChunkReader reader(data, size, false);
  data::ChunkHeader header;
  int32_t result = -2;
  // A blob of another class fails here before the object is read; the result stays -2 and the
  // trigger is still destroyed below.
  if (reader.ReadHeader(&header) && header.GetHash() == ai::Trigger::kClassId &&
      services->ReadObject(trigger, reader, header, 255, nullptr))
    result = call(*trigger);
  if (record->m_Destroy != nullptr) record->m_Destroy(trigger);
  return result;
}

}  // namespace

int32_t InvokeCallableBlob(const uint8_t* data, uint32_t size, Modifier* bound, bool byKey) {
  return WithCallableOfBlob(data, size, [&](ai::Trigger& trigger) {
    // A bound modifier of another kind gives a null target and does not fall back to the key; the
    // invoke then answers -1, or -2 when the operation id is 0.
    if (bound != nullptr)
      trigger.mp_Target = bound->mu32_Kind == Modifier_AI::kKind ? bound : nullptr;
    else
      trigger.mp_Target = byKey ? NativeTrigger_TargetOfKey(trigger.m_obj, trigger.m_classId) : nullptr;
    return NativeTrigger_Invoke(trigger);
  });
}

int32_t PostCallableEvent(const uint8_t* data, uint32_t size, Gao* owner, const void* parameters,
                          uint32_t parameterSize) {
  return WithCallableOfBlob(data, size, [&](ai::Trigger& trigger) {
    const bool keyed = trigger.m_obj != 0 && trigger.m_obj != big::InvalidKey;
    // Without a usable key the target is searched among the modifiers of owner.
    trigger.mp_Target = keyed ? NativeTrigger_TargetOfKey(trigger.m_obj, trigger.m_classId)
                              : NativeTrigger_FindTarget(owner, trigger.m_classId);
    // The caller's parameters take the place of the argument bytes stored in the blob.
    return NativeTrigger_InvokeWith(trigger, static_cast<const uint8_t*>(parameters), parameterSize);
  });
}

int32_t LogicScripts::Run(const uint8_t* data, uint32_t size, Modifier* bound) {
  return InvokeCallableBlob(data, size, bound, false);
}

}  // namespace script
