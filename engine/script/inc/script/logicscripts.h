#pragma once
// What the script engine does for the world's logic graphs
// (world::LogicScriptInterface), registered as "script::LogicScripts" and
// bound as "world::LogicScriptInterface". A link or pin script is the blob
// of a callable (ai::Trigger in reflection chunks): it names an operation
// of the model class of the native script modifier (kind 69) it is bound
// to, with its argument bytes. Running it calls that operation on the
// modifier's instance and answers its result; -2 when the blob names no
// operation the model has (or cannot be read), -1 when the bound modifier
// is not a native one with an instance.
#include <cstdint>

#include "world/logicgraph.h"

class Gao;

namespace script {

// Reads the callable a blob holds (an object chunk of its class) and calls
// its operation: on bound, or, when bound is null and byKey is set, on the
// native modifier of the callable's class on the object its key names, as
// that object is now. Answers as NativeTrigger_Invoke; -2 when the blob
// holds no readable callable.
int32_t InvokeCallableBlob(const uint8_t* data, uint32_t size, Modifier* bound, bool byKey);
// Posts an event to the handler a blob holds (a callable): its operation
// runs with the event's parameter block instead of the callable's own
// arguments, on the native modifier of the callable's class on the object
// its key names, or on owner when the key names none. Answers as
// InvokeCallableBlob.
int32_t PostCallableEvent(const uint8_t* data, uint32_t size, Gao* owner, const void* parameters,
                          uint32_t parameterSize);

class LogicScripts final : public world::LogicScriptInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::LogicScriptInterface>(this, id); }

  int32_t Run(const uint8_t* data, uint32_t size, Modifier* bound) override;
};
extern com::ClassDescriptor g_LogicScriptsDescriptor;

}  // namespace script
