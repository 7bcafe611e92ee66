#pragma once
// "sound::SignalSoundImplementation": what the animation's sound signals
// ask of the sound engine, forwarded to the sound kits (snk::Interface) and
// to the script-facing component (slib::ai). Stateless; while either
// component is absent the calls do nothing and answer none.
#include "animation/signalpayload.h"

namespace sound {

extern com::ClassDescriptor g_SignalSoundDescriptor;

class SignalSoundImplementation final : public soundshared::SignalSoundInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_SignalSoundDescriptor; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<soundshared::SignalSoundInterface>(this, id);
  }

  void* GetKitItem(Modifier* kit, uint32_t bank, uint32_t sound) override;
  uint32_t Play(void* descriptor, uint32_t playFlags, Modifier* source) override;
  void InstanceSetOwner(uint32_t handle, Gao* owner, bool bindPosition, bool bindOrientation, int32_t bone) override;
  void BindInstanceToBone(uint32_t handle, Gao* owner, int32_t bone) override;
  void StopDescriptorForOwner(void* descriptor, Gao* owner) override;
};

// Binds the registered implementation to "soundshared::SignalSoundInterface"
// when nothing is bound there yet; nothing when the sound components are not
// linked into the program.
void BindSignalSound();

}  // namespace sound
