#pragma once
// The script engine's part of the engine frame as the world calls it
// (world::ScriptFrameInterface), registered as "script::FrameService" and
// bound as "world::ScriptFrameInterface". A world switch that does not keep
// the scripts resets the script engine's world state (call-cache
// generation, script flags, main actors, the universe's and the global
// lists' flagged members); every world switch clears the interpreter's
// current and home instance and object, which named the old world's.
//
// The core pass runs the communication channels' pass. The model pass
// runs the universe's frame step, then its native modifier's (held by the
// library manager of the bound script services). A new world starts the
// universe's native instance again; a destroyed object leaves the main
// actor slots that held it. Not built yet: the script global tables have
// no data in this engine, so the global-table reset does nothing.
#include "world/frameservices.h"

namespace script {

class FrameService final : public world::ScriptFrameInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::ScriptFrameInterface>(this, id); }

  // The communication channels' pass.
  void CorePass(float step) override;
  void ModelPass(float step) override;
  void ResetInstances() override;
  void ResetGlobalTables() override {}
  void StartUniverse() override;
  void ClearContext() override;
  void OnObjectDestroyed(Gao* object) override;
};
extern com::ClassDescriptor g_FrameServiceDescriptor;

}  // namespace script
