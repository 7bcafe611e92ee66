#pragma once
// The renderer's per-draw skinning state as the skin modifiers set it up for
// the draw they prepare, reached through the render context
// (RenderContext::GetSkinnedDraws); null in a context no renderer owns. The
// renderer implements it.
struct InstanceBoneMap;

namespace zev {

class PaletteSource;

class SkinnedDraws {
 public:
  // Reserves the source's bones in the palette store, computes them from
  // the bone map and selects the skinning defines for the draw being
  // prepared; false without a store.
  virtual bool BeginSkinnedDraw(const InstanceBoneMap& map, PaletteSource& skin) = 0;

 protected:
  ~SkinnedDraws() = default;
};

}  // namespace zev
