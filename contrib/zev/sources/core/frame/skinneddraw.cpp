// The renderer's side of skinned draws: the skinning service bound by name
// (which puts the skin kind into the vertex-modifier kind table) and the
// palette of a skinned draw set up in the store.
#include "core/base/palettestore.h"
#include "core/frame/renderer.h"
#include "core/base/shaderkeys.h"
#include "kernel/com/registry.h"
#include "visuals/instancebonemap.h"
#include "visuals/vertexmodifierkinds.h"
#include "zev/visualhooks.h"

namespace zev {

namespace {
constexpr const char* kSkinningImplementation = "lighting::Skinning";
}

void Renderer::BindSkinning() {
  if (!g_pSkinning.Get())
    mb_SkinningBound = com::BindByName(kSkinningImplementation, g_pSkinning.GetName()) != nullptr;
  m_Context.mp_Skinning = g_pSkinning.Get();
  VertexModifierKindTable::InstallSkinFromService();
}

void Renderer::UnbindSkinning() {
  m_Context.mp_Skinning = nullptr;
  if (!mb_SkinningBound) return;
  mb_SkinningBound = false;
  com::ClassDescriptor* descriptor = com::FindDescriptor(kSkinningImplementation);
  if (descriptor && descriptor->m_Instance) com::Unbind(*descriptor);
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
    if (kind & (1u << b)) mu64_PendingDefines |= g_GlobalDefines[kDefineGeom0 + b];
  mu32_PaletteKind = kind;
  return true;
}

}  // namespace zev
