#pragma once
// The sound library's components: "sound::Services", the kernel's view of
// the sound engine (start-up, settings, frame, shutdown), and
// "slib::EngineImplementation", the facade through which the world, the
// video player and the physics integration reach the engine. Both are
// stateless and reach the engine through slib::g_Engine; both are
// registered by the library's registration unit.
#include "kernel/com/registry.h"
#include "kernel/services/sound.h"

namespace slib {

extern com::ClassDescriptor g_ServicesDescriptor;
extern com::ClassDescriptor g_EngineImplementationDescriptor;

class Services final : public sound::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ServicesDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<sound::ServicesInterface>(this, id); }

  // Applies the sound option flags, then creates (and starts) the engine.
  void Create(uint32_t requestedChannels, trace::ChannelLog* log) override;
  bool Exists() override;
  bool IsStarted() override;
  uint32_t GetErrorText(char* buffer, uint32_t size) override;
  void Shutdown() override;
  void ReadSettings() override;
  void ApplySettings() override;
  void AddFlags(uint32_t flags) override;
  Engine* GetLibrary() override;

  void EarlyUpdate(uint32_t phase) override;
  void LateUpdate(uint32_t phase, float step) override;
  void ResetForWorldSwitch() override;
  void RefreshDescriptors() override;
  void PrepareStreamDescriptors() override;

  void CreateNetworkStates() override;
  void UpdateNetworks() override;
  void DestroyNetworkStates() override;
};

class EngineImplementation final : public EngineInterface {
 public:
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_EngineImplementationDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<EngineInterface>(this, id); }

  xaudio2::IXAudio2* GetAudioDevice() override;
  void SetOutputValue(uint32_t) override {}
  uint32_t GetReservedValue() override { return 2; }
  void AddControlValue(SoundObject* object, uint32_t index, float value) override;
  void SetControlVector(SoundObject* object, uint32_t index, const float* vector) override;
  void Reserved8() override {}
  bool IsAvailable() override { return true; }
  void Reserved10() override {}
  void EngineEvent(uint32_t kind, Gao* object, uint32_t value) override;
  void DestroyAllUnderPriority(int32_t priority) override;
};

}  // namespace slib
