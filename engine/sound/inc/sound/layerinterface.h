#pragma once
// "snl::Implementation": the layer player of a sound-layer modifier for
// the SNL_ library. A stateless facade; a modifier that is not a
// sound-layer modifier has no player, answers 0 and is left alone.
#include "kernel/facades/soundfacades.h"

namespace snl {

extern com::ClassDescriptor g_ImplementationDescriptor;

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  uint32_t HasLayerSound(Modifier* layers, uint32_t layerId) override;
  uint32_t Stop(Modifier* layers) override;
  uint32_t IsPlaying(Modifier* layers) override;
  void SetPosition(Modifier* layers, const mth::Vector3& position) override;
};

}  // namespace snl
