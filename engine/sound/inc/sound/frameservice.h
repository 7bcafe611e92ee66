#pragma once
// "sound::FrameService": the sound engine's steps of the engine frame (the
// world's `world::SoundFrameInterface`, bound by the shell): the update
// after the timers and the late update after physics go to the sound
// services' early and late updates, the world's pause levels become the
// sound engine's pause events and the world switch's stop-all stops every
// sound the engine drives. Each step is skipped while the service it
// forwards to is absent.
#include "world/frameservices.h"

namespace sound {

extern com::ClassDescriptor g_FrameServiceDescriptor;

class FrameService final : public world::SoundFrameInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_FrameServiceDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::SoundFrameInterface>(this, id); }

  void Update(uint32_t phase) override;
  void LateUpdate(uint32_t phase, float step) override;
  // Levels 0 to 3 are the engine events of the same number: pause level 0
  // starts and ends, pause level 1 starts and ends.
  void SetPauseLevel(uint32_t level) override;
  void StopAll() override;
};

}  // namespace sound
