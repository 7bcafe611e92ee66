/*
 * Connects instanced drawing to skins: it finds the skin behind a visual, reports its palette kind
 * and hands a leader's bone map to the carrier.
 */
#include "visuals/skinningservice.h"

#include "visuals/skinmodifier.h"
#include "visuals/geometricvisual.h"
#include "visuals/visualinstance.h"

namespace zev {

com::ClassDescriptor g_SkinningServiceDescriptor = com::MakeDescriptor<SkinningService>("lighting::Skinning");

com::ClassDescriptor* SkinningService::GetClassDescriptor() const { return &g_SkinningServiceDescriptor; }

// The kind is checked before the downcast, which does no check itself.
SkinModifier* SkinningService::FindSkin(Visual* visual) {
  if (!visual || visual->kind != Visual::kKindGeometric) return nullptr;
  VertexModifier* m = static_cast<Zev_geometric*>(visual)->FindModifier(VertexModifier::kKindSkin, 0);
  return m ? static_cast<SkinModifier*>(m) : nullptr;
}

uint32_t SkinningService::InstancingValue(VisualInstance* leader) {
  Visual* shown = leader && leader->m_Visual ? leader->m_Visual->GetGeometryFor(leader) : nullptr;
  SkinModifier* skin = FindSkin(shown);
  return skin ? skin->GetPaletteKind() : 0;
}

// The old map is freed first, so a leader without one leaves the carrier without one too. A
// carrier that is its own leader is turned away, as it would free the map to be copied.
void SkinningService::RegisterCarrier(VisualInstance* carrier, VisualInstance* leader) {
  if (!carrier || !leader || carrier == leader) return;
  carrier->FreeBoneMap();
  const InstanceBoneMap* map = leader->GetBoneMap();
  if (!map) return;
  carrier->CopyBoneMap(*map);
}

VertexModifier* SkinningService::CreateSkinKind() { return SkinModifier::Create(uint32_t{0}); }

}  // namespace zev
