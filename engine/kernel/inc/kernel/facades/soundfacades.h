#pragma once
// Facades over the sound engine: the sound-propagation network (snf)
// passes its operations to the sound engine's services unchanged and
// answers 0 without them. The sound-kit (snk) and sound-layer (snl)
// interfaces are declared here and implemented by the sound modifiers'
// library, which registers "snk::Implementation" and "snl::Implementation".
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

class Modifier;

namespace snl {
// The layer player of a sound-layer modifier (kind 41), for the SNL_
// library; implemented by the sound modifiers' library, which registers
// "snl::Implementation".
class Interface : public com::Component {
 public:
  // 1 when the player gave back a sound for the layer (started at once or
  // scheduled through a transition), else 0.
  virtual uint32_t HasLayerSound(Modifier* layers, uint32_t layerId) = 0;  // 3
  // Stops every layer sound and the transition; answers 0.
  virtual uint32_t Stop(Modifier* layers) = 0;  // 4
  // 1 while the player holds a current or a next layer sound.
  virtual uint32_t IsPlaying(Modifier* layers) = 0;  // 5
  // The player's emission position, given to every sound it holds.
  virtual void SetPosition(Modifier* layers, const mth::Vector3& position) = 0;  // 6
};
extern com::InterfacePointer<Interface> g_pInterface;
}  // namespace snl

namespace snf {
class Interface : public com::Component {
 public:
  virtual float GetNodeValue(uint32_t node) = 0;
  virtual void SetNodeValue(uint32_t node, float value) = 0;
  virtual float GetEntryFloat(uint32_t entry) = 0;
  virtual void SetEntryFloat(uint32_t entry, float value) = 0;
  virtual bool QueryPath(uint32_t from, uint32_t to, float* length) = 0;
  virtual void SetOcclusionFreq(float frequency) = 0;       // 11
  virtual float GetOcclusionFreq() = 0;                     // 12
  virtual void SetOcclusionUpdatePeriod(float seconds) = 0; // 13
  virtual float GetOcclusionUpdatePeriod() = 0;             // 14
  // 15: the source's 32-bit word index + 13.
  virtual uint32_t* GetSourceWord(uint32_t* out, const uint32_t* source, uint32_t index) = 0;
};
class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  float GetNodeValue(uint32_t node) override;
  void SetNodeValue(uint32_t node, float value) override;
  float GetEntryFloat(uint32_t entry) override;
  void SetEntryFloat(uint32_t entry, float value) override;
  bool QueryPath(uint32_t from, uint32_t to, float* length) override;
  void SetOcclusionFreq(float frequency) override;
  float GetOcclusionFreq() override;
  void SetOcclusionUpdatePeriod(float seconds) override;
  float GetOcclusionUpdatePeriod() override;
  uint32_t* GetSourceWord(uint32_t* out, const uint32_t* source, uint32_t index) override;
};
extern com::ClassDescriptor g_ImplementationDescriptor;
}  // namespace snf

namespace slib {
class SoundBank;
}

namespace snk {
// The banks of a sound-kit modifier (kind 22), for the SND_ library.
class Interface : public com::Component {
 public:
  virtual uint32_t GetBankCount(const Modifier* kit) = 0;  // 3
  // Bank index of the kit, or null when index is not below the count.
  virtual slib::SoundBank** GetBank(slib::SoundBank** out, const Modifier* kit, uint32_t index) = 0;  // 4
};
extern com::InterfacePointer<Interface> g_pInterface;
}  // namespace snk
