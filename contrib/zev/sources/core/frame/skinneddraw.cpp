// The renderer's side of skinned draws: its own skinning service, made by
// name, and the palette of a skinned draw set up in the store.
#include "core/base/palettestore.h"
#include "core/frame/renderer.h"
#include "core/base/shaderkeys.h"
#include "kernel/com/registry.h"
#include "visuals/instancebonemap.h"
#include "zev/visualhooks.h"

namespace zev {

namespace {
constexpr const char* kSkinningImplementation = "lighting::Skinning";
}

void Renderer::BindSkinning() {
  if (!m_Context.mp_Skinning) m_Context.mp_Skinning = com::MakeFor<SkinningInterface>(kSkinningImplementation);
}

void Renderer::UnbindSkinning() {
  if (m_Context.mp_Skinning) com::DeleteComponent(m_Context.mp_Skinning);
  m_Context.mp_Skinning = nullptr;
}

bool Renderer::BeginSkinnedDraw(const InstanceBoneMap& map, PaletteSource& skin) {
  PaletteStore* store = m_Context.mp_PaletteStore;
  if (!store) return false;
  PaletteRecord& record = skin.GetPaletteRecord();
  const uint32_t count = skin.GetPaletteBoneCount();
  if (float* destination = store->Begin(&record, count)) skin.ComputePalette(*store, map, destination, count);
  store->End();
  const uint32_t kind = skin.GetPaletteKind();
  record.mu8_Kind = static_cast<uint8_t>(kind);
  mu32_Skinning = 1;
  m_CurrentPalette = record;
  for (uint32_t b = 0; b < 3; ++b)
    if (kind & (1u << b)) mu64_PendingDefines |= GlobalDefine(kDefineGeom0 + b);
  mu32_PaletteKind = kind;
  return true;
}

}  // namespace zev
