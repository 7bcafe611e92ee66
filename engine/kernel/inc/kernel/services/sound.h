#pragma once
// Services of the sound engine that start-up, configuration and shutdown
// call. Bound by the application shell from the implementation
// "sound::Services"; null while absent (start-up then takes the sound
// failure path).
#include <cstdint>

#include "kernel/com/registry.h"

class Gao;
namespace trace {
class ChannelLog;
}
namespace slib {
class Engine;
class SoundObject;
}

namespace sound {

class ServicesInterface : public com::Component {
 public:
  // SoundEngine::Create (6): the engine object in its global, started
  // unless sound flag 1 is set. The library's lines from its own threads
  // go to the log (null: dropped).
  virtual void Create(uint32_t argument, trace::ChannelLog* log) = 0;
  // The object exists / its started flag.
  virtual bool Exists() = 0;
  virtual bool IsStarted() = 0;
  // Copies the text of the engine's error code (at most size bytes with the
  // terminator); 0 and nothing copied when there is none.
  virtual uint32_t GetErrorText(char* buffer, uint32_t size) = 0;
  // Stops and deletes the engine object.
  virtual void Shutdown() = 0;
  virtual void ReadSettings() = 0;
  virtual void ApplySettings() = 0;
  virtual void AddFlags(uint32_t flags) = 0;
  // The sound library's global object (the dialog facade hands it out).
  virtual slib::Engine* GetLibrary() = 0;

  // The engine frame: the early update right after the timers and the late
  // update after the physics step (phase 1 from both; the late one is told
  // the frame's step seconds); the world switch;
  // the world-group loading's descriptor refresh and, for in-place reloads,
  // the preparation of the streamed wave descriptors. Each does nothing
  // while the engine is absent or not started.
  virtual void EarlyUpdate(uint32_t phase) = 0;
  virtual void LateUpdate(uint32_t phase, float step) = 0;
  virtual void ResetForWorldSwitch() = 0;
  virtual void RefreshDescriptors() = 0;
  virtual void PrepareStreamDescriptors() = 0;

  // The process-wide state of the sound-propagation networks and their
  // occlusion service: created by the world manager's start-up (which
  // installs the engine's occlusion hooks), updated once per frame just
  // before the apply pass, destroyed at shutdown before the engine.
  virtual void CreateNetworkStates() = 0;
  virtual void UpdateNetworks() = 0;
  virtual void DestroyNetworkStates() = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

// The texts of the sound engine's error codes.
inline constexpr const char* kErrorNoDevice = "[Sound]ERR6017: XAudio2 failed to find audio device !\n";
inline constexpr const char* kErrorMasteringVoice = "[Sound]ERR6001: XAudio2 failed to create mastering voice !\n";
inline constexpr const char* kErrorDeviceDetails = "[Sound]ERR6002: XAudio2 failed to get device details !\n";
inline constexpr const char* kErrorInit = "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n";

}  // namespace sound

namespace xaudio2 {
class IXAudio2;
}

namespace slib {

// The sound engine as the world, the video player and the physics
// integration reach it ("slib::EngineImplementation", bound by the engine
// boot). A stateless facade over the one engine object: every operation
// does nothing, or answers null, while there is no engine.
class EngineInterface : public com::Component {
 public:
  // The audio device, for the video sound output; null without a started
  // engine.
  virtual xaudio2::IXAudio2* GetAudioDevice() = 0;
  virtual void SetOutputValue(uint32_t value) = 0;
  virtual uint32_t GetReservedValue() = 0;  // 2
  // Adds value to control record index of a sound object (or, for an
  // object driven by one value, to its volume offset).
  virtual void AddControlValue(SoundObject* object, uint32_t index, float value) = 0;
  virtual void SetControlVector(SoundObject* object, uint32_t index, const float* vector) = 0;
  virtual void Reserved8() = 0;
  virtual bool IsAvailable() = 0;  // true
  virtual void Reserved10() = 0;
  // Pause and owner events of the world (kinds 0 to 18; others do
  // nothing).
  virtual void EngineEvent(uint32_t kind, Gao* object, uint32_t value) = 0;
  // Destroys every sound whose priority is below the given one.
  virtual void DestroyAllUnderPriority(int32_t priority) = 0;
};
extern com::InterfacePointer<EngineInterface> g_pEngineInterface;

}  // namespace slib
