#pragma once
// The skinning service (bound by the name "lighting::Skinning"): the skin
// kind's registry object for the vertex-modifier kind table, the skin
// format bits and per-point weights the geometric GPU build packs, and the
// bone maps of instancing carriers.
#include "zev/visualhooks.h"

namespace zev {

class SkinModifier;

class SkinningService final : public SkinningInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<SkinningInterface>(this, id); }

  // The palette kind of the leader's skin (0 without one).
  uint32_t InstancingValue(VisualInstance* leader) override;
  // The carrier reads the leader's bones.
  void RegisterCarrier(VisualInstance* carrier, VisualInstance* leader) override;
  VertexModifier* CreateSkinKind() override;

  // The skin of a visual's geometry, or null.
  static SkinModifier* FindSkin(Visual* visual);
};

extern com::ClassDescriptor g_SkinningServiceDescriptor;

}  // namespace zev
