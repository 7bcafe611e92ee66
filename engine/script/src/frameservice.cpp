/*
 * Passes the engine's frame steps and world events on to the script code and keeps no state
 * between calls. The universe, services, native code and context are looked up on each call, and
 * the work is skipped when they are absent. In the model step the universe runs before the
 * services do.
 */
#include "script/frameservice.h"

#include "script/comchannels.h"
#include "script/dataopcodes.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/librarymanager.h"
#include "script/modifier_scr.h"
#include "script/nativecode.h"
#include "script/services.h"

namespace script {

com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("script::FrameService");

com::ClassDescriptor* FrameService::GetClassDescriptor() const { return &g_FrameServiceDescriptor; }

void FrameService::CorePass(float step) { ComChannels::Update(step); }

void FrameService::ModelPass(float step) {
  if (Modifier_SCR* universe = AIUniverse_GetInstance()) universe->Apply(step);
  if (ServicesInterface* services = g_pServices.Get()) services->StepUniverse(step);
}

void FrameService::ResetInstances() { AIGlobalLibraries_OnWorldSwitch(); }

void FrameService::StartUniverse() {
  if (Scr2Cpp* native = ScriptNative_Get()) native->StartUniverse(AIUniverse_GetInstance());
}

void FrameService::OnObjectDestroyed(Gao* object) {
  if (object == nullptr) return;
  Gao** actors = ScriptGlobals::MainActors();
  // The search goes on after a match, because one object may fill several slots.
  for (uint32_t i = 0; i < ScriptGlobals::kMainActorCount; ++i)
    if (actors[i] == object) actors[i] = nullptr;
}

void FrameService::ClearContext() {
  if (AIContext* context = AIContext::Get()) context->BeginInstance(nullptr);
}

}  // namespace script
