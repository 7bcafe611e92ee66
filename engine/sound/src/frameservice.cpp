/*
 * Passes the engine's frame updates, pause level and stop request on to the sound services, and
 * does nothing when the service concerned is absent.
 */
#include "sound/frameservice.h"

#include "kernel/services/sound.h"
#include "slib/ai.h"

namespace sound {

com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("sound::FrameService");

void FrameService::Update(uint32_t phase) {
  if (ServicesInterface* s = g_pServices.Get()) s->EarlyUpdate(phase);
}

void FrameService::LateUpdate(uint32_t phase, float step) {
  if (ServicesInterface* s = g_pServices.Get()) s->LateUpdate(phase, step);
}

void FrameService::SetPauseLevel(uint32_t level) {
  // Levels 0 to 3 go on as the event number itself; 4 and above are dropped.
  if (level > 3) return;
  if (slib::EngineInterface* engine = slib::g_pEngineInterface.Get()) engine->EngineEvent(level, nullptr, 0);
}

void FrameService::StopAll() {
  if (slib::ai* ai = slib::g_pAi.Get()) ai->StopAll();
}

}  // namespace sound
