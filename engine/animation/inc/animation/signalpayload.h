#pragma once
// Payloads of the signals that an animation track list carries: type 0, an
// id for scripts, and type 1, a sound of one of the object's sound kits
// that the signal starts when it is entered and stops when it is left.
//
// A key holds its payload through a shared holder: the key reader creates
// the payload (Create, then Read), every copy of the key takes a reference
// (AddRef) and the last Release deletes it. Payloads do not change after
// Read.
#include <cstdint>

#include "kernel/com/registry.h"

class Gao;
class Modifier;
class StreamReader;
namespace big {
class FileHeader;
}

namespace soundshared {

// What a sound signal needs of the sound engine's script-facing component:
// the bank items of a sound kit, playing one, binding it to its owner and
// stopping an item's sounds. Implemented by the sound component and bound
// under "soundshared::SignalSoundInterface"; while it is absent sound
// signals do nothing.
class SignalSoundInterface : public com::Component {
 public:
  // The descriptor of entry `sound` of bank `bank` of a sound-kit modifier;
  // null when the kit has no such bank or the bank no such entry.
  virtual void* GetKitItem(Modifier* kit, uint32_t bank, uint32_t sound) = 0;
  // Plays a descriptor with script play flags, no callback and no user
  // data, the kit as the source; the instance handle, 0 when refused.
  virtual uint32_t Play(void* descriptor, uint32_t playFlags, Modifier* source) = 0;
  virtual void InstanceSetOwner(uint32_t handle, Gao* owner, bool bindPosition, bool bindOrientation,
                                int32_t bone) = 0;
  // Binds the instance's sound object to the owner once more, position and
  // orientation both following the bone (255: the object's own transform).
  virtual void BindInstanceToBone(uint32_t handle, Gao* owner, int32_t bone) = 0;
  // Asks every playing sound of that descriptor owned by the object to stop.
  virtual void StopDescriptorForOwner(void* descriptor, Gao* owner) = 0;
};
extern com::InterfacePointer<SignalSoundInterface> g_pSignalSound;

}  // namespace soundshared

class SignalPayload {
 public:
  static constexpr uint32_t kTypeId = 0;
  static constexpr uint32_t kTypeSound = 1;
  // Bits of the flags given to Apply: start the action, end it.
  static constexpr uint32_t kApplyStart = 1;
  static constexpr uint32_t kApplyEnd = 2;

  SignalPayload(const SignalPayload&) = delete;
  SignalPayload& operator=(const SignalPayload&) = delete;
  virtual ~SignalPayload() = default;

  // The payload of a key type with its default values, one reference held
  // by the caller; null for an unknown type or without memory.
  static SignalPayload* Create(uint32_t type);
  void AddRef() { ++mu32_References; }
  // Drops one reference; the last one deletes the payload.
  void Release();

  virtual void Apply(uint32_t flags, Gao* object) = 0;
  // The payload's part of the key; false when the stream ends inside it.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header) = 0;

 protected:
  SignalPayload() = default;

 private:
  uint32_t mu32_References = 1;
};

class IdSignalPayload final : public SignalPayload {
 public:
  void Apply(uint32_t, Gao*) override {}
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  uint32_t mu32_Id = 0;
};

class SoundSignalPayload final : public SignalPayload {
 public:
  static constexpr uint32_t kSoundKitKind = 22;
  static constexpr uint32_t kOwnTransform = 255;
  // Track lists from this version on store the bank index.
  static constexpr uint32_t kFirstVersionWithBank = 34;
  // Script play flags: no loop, released by the engine when it finishes.
  static constexpr uint32_t kPlayFlags = 3;

  void Apply(uint32_t flags, Gao* object) override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;

  uint32_t mu32_ModifierRank = 0;
  uint32_t mu32_Bank = 0;
  uint32_t mu32_SoundId = 0;
  uint32_t mu32_Channel = kOwnTransform;

 private:
  // The kit and the bank item the signal names; false when either is
  // missing.
  bool FindItem(Gao* object, Modifier** kit, void** descriptor) const;
  void StopSound(Gao* object) const;
};
