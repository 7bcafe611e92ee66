/*
 * Passes the sound calls of the rest of the program on to the one engine held in g_Engine, which
 * Create makes and Shutdown destroys. Calls that reach into the engine test it first, so without
 * one they do nothing or return null, false or zero. EngineImplementation gives out the audio
 * device and turns numbered events into pause levels, pause flags and owner events. UpdateNetworks
 * works on the sound-propagation state instead of the engine and belongs once in a frame, since it
 * ages the occlusion cache by one.
 */
#include "slib/services.h"

#include "kernel/app/options.h"
#include "slib/engine.h"
#include "slib/settings.h"
#include "slib/snfocclusion.h"

namespace slib {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("sound::Services");
com::ClassDescriptor g_EngineImplementationDescriptor =
    com::MakeDescriptor<EngineImplementation>("slib::EngineImplementation");

// The flags go in before the engine is made, so they are already set when CreateEngine runs.
// Creation may leave g_Engine null, hence the test before the log is attached.
void Services::Create(uint32_t requestedChannels, trace::ChannelLog* log) {
  SetEngineFlags(app::g_Options.m_SoundFlags);
  CreateEngine(requestedChannels);
  if (g_Engine) g_Engine->SetChannelLog(log);
}

bool Services::Exists() { return g_Engine != nullptr; }
bool Services::IsStarted() { return g_Engine && g_Engine->IsStarted(); }

uint32_t Services::GetErrorText(char* buffer, uint32_t size) {
  Engine* engine = GetEngine(g_Engine);
  return engine ? engine->GetErrorText(buffer, size) : 0;
}

void Services::Shutdown() { DestroyEngine(); }
void Services::CreateNetworkStates() { slib::CreateNetworkStates(); }
void Services::DestroyNetworkStates() { slib::DestroyNetworkStates(); }

void Services::UpdateNetworks() {
  // The registrations of global-mode networks made by the last apply pass
  // are joined and used up; the cached occlusion answers age by one frame.
  if (SnfGlobalState* global = GetNetworkGlobalState()) {
    if (SnfGlobalUpdater* updater = g_pSnfGlobalUpdater.Get()) updater->UpdateGlobal(*global);
    // Emptied even without an updater, or registrations would pile up from frame to frame; it has
    // to follow UpdateGlobal, which is handed the same state.
    global->registeredCount = 0;
  }
  if (SnfOcclusionState* occlusion = GetOcclusionState()) occlusion->AgeCache();
}
void Services::ReadSettings() { slib::ReadSettings(); }
void Services::ApplySettings() { ApplySoundSettings(); }
void Services::AddFlags(uint32_t flags) { SetEngineFlags(flags); }
Engine* Services::GetLibrary() { return g_Engine; }

void Services::EarlyUpdate(uint32_t phase) {
  if (g_Engine) g_Engine->EarlyUpdate(phase);
}

void Services::LateUpdate(uint32_t phase, float step) {
  if (g_Engine) static_cast<EngineControl*>(g_Engine)->Update(phase, step);
}

void Services::ResetForWorldSwitch() {
  if (g_Engine) g_Engine->ResetForWorldSwitch();
}

void Services::RefreshDescriptors() {
  if (g_Engine && g_Engine->IsStarted()) g_Engine->RefreshDescriptors();
}

void Services::PrepareStreamDescriptors() {
  if (g_Engine && g_Engine->IsStarted()) g_Engine->PrepareStreamDescriptors();
}

xaudio2::IXAudio2* EngineImplementation::GetAudioDevice() {
  Engine* engine = GetEngine(g_Engine);
  return engine ? engine->GetXAudio2() : nullptr;
}

// Control values go to sound objects of the object tables, which come with
// the sound objects; no object can be handed here before.
void EngineImplementation::AddControlValue(SoundObject*, uint32_t, float) {}
void EngineImplementation::SetControlVector(SoundObject*, uint32_t, const float*) {}
void EngineImplementation::DestroyAllUnderPriority(int32_t) {}

// Up to kind 13 the events come in pairs, the even one starting a pause and the odd one ending it;
// 14 to 18 are handed on with object and value. Other kinds are ignored.
void EngineImplementation::EngineEvent(uint32_t kind, Gao* object, uint32_t value) {
  Engine* engine = g_Engine;
  if (!engine) return;
  switch (kind) {
    case 0: engine->StartPauseLevel(0); break;
    case 1: engine->EndPauseLevel(0); break;
    case 2: engine->StartPauseLevel(1); break;
    case 3: engine->EndPauseLevel(1); break;
    case 4:
      // The owner is in place before the flag is raised, and kind 5 likewise drops it before
      // clearing the flag.
      engine->SetPausedOwner(object);
      engine->SetPauseFlag(0x2, 0);
      break;
    case 5:
      engine->SetPausedOwner(nullptr);
      engine->ClearPauseFlag(0x2, 0);
      break;
    case 6: engine->SetPauseFlag(0x100, 0); break;
    case 7: engine->ClearPauseFlag(0x100, 0); break;
    case 8: engine->SetPauseFlag(0x20, 0); break;
    case 9:
      engine->ClearPauseFlag(0x20, 0);
      engine->Reserved5();
      break;
    case 10: engine->SetPauseFlag(0x40, 0); break;
    case 11: engine->ClearPauseFlag(0x40, 0); break;
    case 12: engine->SetPauseFlag(0x80, 0); break;
    case 13: engine->ClearPauseFlag(0x80, 0); break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: engine->OnOwnerEvent(kind, object, value); break;
    default: break;
  }
}

}  // namespace slib
