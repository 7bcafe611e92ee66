#include "slib/services.h"

#include "kernel/app/options.h"
#include "slib/engine.h"
#include "slib/settings.h"

namespace slib {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("sound::Services");
com::ClassDescriptor g_EngineImplementationDescriptor =
    com::MakeDescriptor<EngineImplementation>("slib::EngineImplementation");

void Services::Create(uint32_t requestedChannels) {
  SetEngineFlags(app::g_Options.m_SoundFlags);
  CreateEngine(requestedChannels);
}

bool Services::Exists() { return g_Engine != nullptr; }
bool Services::IsStarted() { return g_Engine && g_Engine->IsStarted(); }

uint32_t Services::GetErrorText(char* buffer, uint32_t size) {
  Engine* engine = GetEngine(g_Engine);
  return engine ? engine->GetErrorText(buffer, size) : 0;
}

void Services::Shutdown() { DestroyEngine(); }
void Services::ReadSettings() { slib::ReadSettings(); }
void Services::ApplySettings() { ApplySoundSettings(); }
void Services::AddFlags(uint32_t flags) { SetEngineFlags(flags); }
void* Services::GetLibrary() { return g_Engine; }

void Services::EarlyUpdate(uint32_t phase) {
  if (g_Engine) g_Engine->EarlyUpdate(phase);
}

void Services::LateUpdate(uint32_t phase) {
  if (g_Engine) static_cast<EngineControl*>(g_Engine)->Update(phase);
}

void Services::ResetForWorldSwitch() {
  if (g_Engine) g_Engine->ResetForWorldSwitch();
}

// The descriptor registry and the list of streamed wave descriptors come
// with the sound objects; until then no descriptor is loaded, and there is
// nothing to refresh or prepare.
void Services::RefreshDescriptors() {}
void Services::PrepareStreamDescriptors() {}

xaudio2::IXAudio2* EngineImplementation::GetAudioDevice() {
  Engine* engine = GetEngine(g_Engine);
  return engine ? engine->GetXAudio2() : nullptr;
}

// Control values go to sound objects of the object tables, which come with
// the sound objects; no object can be handed here before.
void EngineImplementation::AddControlValue(void*, uint32_t, float) {}
void EngineImplementation::SetControlVector(void*, uint32_t, const float*) {}
void EngineImplementation::DestroyAllUnderPriority(int32_t) {}

void EngineImplementation::EngineEvent(uint32_t kind, void* object, uint32_t) {
  Engine* engine = g_Engine;
  if (!engine) return;
  // Kinds 0 to 3 (pause levels) and 14 to 18 (owner events) act on sound
  // objects and come with them.
  switch (kind) {
    case 4:
      engine->SetPausedOwner(object);
      engine->SetPauseFlags(0x2);
      break;
    case 5:
      engine->SetPausedOwner(nullptr);
      engine->ClearPauseFlags(0x2);
      break;
    case 6: engine->SetPauseFlags(0x100); break;
    case 7: engine->ClearPauseFlags(0x100); break;
    case 8: engine->SetPauseFlags(0x20); break;
    case 9:
      engine->ClearPauseFlags(0x20);
      engine->Reserved5();
      break;
    case 10: engine->SetPauseFlags(0x40); break;
    case 11: engine->ClearPauseFlags(0x40); break;
    case 12: engine->SetPauseFlags(0x80); break;
    case 13: engine->ClearPauseFlags(0x80); break;
    default: break;
  }
}

}  // namespace slib
