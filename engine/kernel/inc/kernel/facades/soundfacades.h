#pragma once
// Facades over the sound engine. The sound-kit (snk), sound-layer (snl) and
// sound-propagation network (snf) interfaces are declared here and
// implemented by the sound modifiers' library, which registers
// "snk::Implementation", "snl::Implementation" and "snf::Implementation".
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

namespace slib {
class SoundBank;
}

namespace snf {
// The sound-propagation networks (modifier kind 23) for scripts and the
// rest of the game; implemented by the sound modifiers' library
// ("snf::Implementation"). Every operation takes the network modifier
// first where it has one; a table is 0 or 1, and anything else gives the
// answer of an absent listener.
class Interface : public com::Component {
 public:
  virtual int32_t GetListenerArea(Modifier* network, uint32_t table) = 0;                      // 3
  virtual int32_t GetListenerBind(Modifier* network, uint32_t table) = 0;                      // 4
  virtual uint32_t GetListenerTargets(Modifier* network, uint32_t table, int32_t out[4]) = 0;  // 5
  virtual float GetListenerProgression(Modifier* network, uint32_t table) = 0;                 // 6
  virtual void SetBindAperture(Modifier* network, uint32_t table, uint32_t bind, float aperture) = 0;  // 7
  virtual float GetBindAperture(Modifier* network, uint32_t table, uint32_t bind) = 0;                // 8
  virtual int32_t GetAreaAtPoint(Modifier* network, uint32_t table, const mth::Vector3& point) = 0;   // 9
  virtual int32_t GetBindAtPoint(Modifier* network, uint32_t table, const mth::Vector3& point,
                                 float extraHeight) = 0;  // 10
  virtual int32_t SetOcclusionFreq(int32_t frequency) = 0;      // 11
  virtual int32_t GetOcclusionFreq() = 0;                       // 12
  virtual void SetOcclusionUpdatePeriod(int32_t frames) = 0;    // 13
  virtual int32_t GetOcclusionUpdatePeriod() = 0;               // 14
  // The network's bank of the table (typed: the modifier's layout is the
  // sound side's business).
  virtual slib::SoundBank* GetBank(Modifier* network, uint32_t table) = 0;  // 15
};
extern com::InterfacePointer<Interface> g_pInterface;
}  // namespace snf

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
