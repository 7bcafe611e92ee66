#pragma once
// The renderer's objects as the engine holds them: each opaque handle kind
// of the renderer services stands for one class here, and these are the
// only places that turn a handle into its object and back.
#include "kernel/services/renderer/types.h"
#include "kernel/services/visibility/types.h"

class MaterialList;
class MultiMaterial;
class VertexModifier;
class ViewOwner;
class Visual;

namespace zev {

class Renderer;
struct Occluder;

inline Renderer* RendererOf(renderer::RendererHandle* renderer) { return reinterpret_cast<Renderer*>(renderer); }
inline renderer::RendererHandle* RendererHandleOf(Renderer* renderer) {
  return reinterpret_cast<renderer::RendererHandle*>(renderer);
}

// An instance handle is the view owner that is drawn: a visual instance,
// a light, a volume owner's bare owner.
inline ViewOwner* OwnerOf(renderer::InstanceHandle* instance) { return reinterpret_cast<ViewOwner*>(instance); }
inline const ViewOwner* OwnerOf(const renderer::InstanceHandle* instance) {
  return reinterpret_cast<const ViewOwner*>(instance);
}
inline renderer::InstanceHandle* InstanceHandleOf(ViewOwner* owner) {
  return reinterpret_cast<renderer::InstanceHandle*>(owner);
}

inline Visual* VisualOf(renderer::VisualHandle* visual) { return reinterpret_cast<Visual*>(visual); }
inline renderer::VisualHandle* VisualHandleOf(Visual* visual) { return reinterpret_cast<renderer::VisualHandle*>(visual); }

inline VertexModifier* VertexModifierOf(renderer::VertexModifierHandle* modifier) {
  return reinterpret_cast<VertexModifier*>(modifier);
}
inline renderer::VertexModifierHandle* VertexModifierHandleOf(VertexModifier* modifier) {
  return reinterpret_cast<renderer::VertexModifierHandle*>(modifier);
}

// An occluder handle is the scene's occluder.
inline Occluder* OccluderOf(visibility::OccluderHandle* occluder) { return reinterpret_cast<Occluder*>(occluder); }
inline visibility::OccluderHandle* OccluderHandleOf(Occluder* occluder) {
  return reinterpret_cast<visibility::OccluderHandle*>(occluder);
}

inline MaterialList* ListOf(renderer::MaterialListHandle* list) { return reinterpret_cast<MaterialList*>(list); }
inline const MaterialList* ListOf(const renderer::MaterialListHandle* list) {
  return reinterpret_cast<const MaterialList*>(list);
}
inline renderer::MaterialListHandle* ListHandleOf(MaterialList* list) {
  return reinterpret_cast<renderer::MaterialListHandle*>(list);
}

inline MultiMaterial* MaterialOf(renderer::MaterialHandle* material) { return reinterpret_cast<MultiMaterial*>(material); }
inline renderer::MaterialHandle* MaterialHandleOf(MultiMaterial* material) {
  return reinterpret_cast<renderer::MaterialHandle*>(material);
}

}  // namespace zev
