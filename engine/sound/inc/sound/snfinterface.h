#pragma once
// "snf::Implementation": the sound-propagation networks for scripts and
// the rest of the game. Stateless: a modifier that is not a network (or
// null) answers as a network without listener, and the occlusion settings
// live in the occlusion service.
#include "kernel/facades/soundfacades.h"

class SnfNetwork;

namespace snf {

extern com::ClassDescriptor g_ImplementationDescriptor;

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  int32_t GetListenerArea(Modifier* network, uint32_t table) override;
  int32_t GetListenerBind(Modifier* network, uint32_t table) override;
  uint32_t GetListenerTargets(Modifier* network, uint32_t table, int32_t out[4]) override;
  float GetListenerProgression(Modifier* network, uint32_t table) override;
  void SetBindAperture(Modifier* network, uint32_t table, uint32_t bind, float aperture) override;
  float GetBindAperture(Modifier* network, uint32_t table, uint32_t bind) override;
  int32_t GetAreaAtPoint(Modifier* network, uint32_t table, const mth::Vector3& point) override;
  int32_t GetBindAtPoint(Modifier* network, uint32_t table, const mth::Vector3& point, float extraHeight) override;
  int32_t SetOcclusionFreq(int32_t frequency) override;
  int32_t GetOcclusionFreq() override;
  void SetOcclusionUpdatePeriod(int32_t frames) override;
  int32_t GetOcclusionUpdatePeriod() override;
  slib::SoundBank* GetBank(Modifier* network, uint32_t table) override;
};

// The network behind a modifier, or null for anything else.
SnfNetwork* NetworkOf(Modifier* modifier);

}  // namespace snf
