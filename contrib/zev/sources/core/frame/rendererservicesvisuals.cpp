// The renderer services that reach what a modifier shows: the geometry and
// materials of a visual instance, and the state the world pushes to it
// (initialisation, pass, bounds, placement, registration with the
// visibility manager's cells and unculled list).
//
// The world pushes from the game thread while a render thread may be
// culling: every change to an owner's state is posted as a request on the
// renderer's command lists, applied in order on the thread that culls
// between frames (at once when there are no lists). Registration is queued
// by the visibility manager itself.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "core/frame/supportops.h"
#include "zev/videomanager.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "core/base/texture.h"
#include "visuals/rendersources.h"
#include "visuals/geometricvisual.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

// The object a modifier shows is handed over as its ViewOwner.
ViewOwner* ServicesShownOwner(renderer::InstanceHandle* instance) { return OwnerOf(instance); }

VisualInstance* ServicesShownInstance(renderer::InstanceHandle* instance) {
  ViewOwner* owner = ServicesShownOwner(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindVisualInstance ? static_cast<VisualInstance*>(owner) : nullptr;
}

// A light, the other kind of owner the world shows through modifiers.
const LightView* ServicesShownLight(renderer::InstanceHandle* instance) {
  ViewOwner* owner = ServicesShownOwner(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindLight ? owner->AsLight() : nullptr;
}

// Known owners only: a visual instance or a light.
ViewOwner* ServicesKnownOwner(renderer::InstanceHandle* instance) {
  if (ServicesShownInstance(instance) || ServicesShownLight(instance)) return ServicesShownOwner(instance);
  return nullptr;
}

// Sector lists this long or shorter are put in ascending order (the cell
// chain is kept in that order, so an unchanged placement only reports a
// move); the world's lists hold at most eight.
constexpr uint32_t kServicesSortedSectors = 16;

// A set request without payload.
void ServicesPostPlain(Renderer* renderer, ViewOwner* owner, uint32_t property) {
  const uint32_t unused = 0;
  owner->PostRequest(renderer, property, &unused, sizeof(unused));
}

// An empty list is still a list: the owner leaves every cell.
void ServicesPlaceInSectors(Zev_VisibilityManager& manager, ViewOwner* owner, const uint16_t* sectors,
                            uint32_t count) {
  if (!sectors) count = 0;
  uint16_t sorted[kServicesSortedSectors];
  if (count <= kServicesSortedSectors) {
    std::copy(sectors, sectors + count, sorted);
    std::sort(sorted, sorted + count);
    count = static_cast<uint32_t>(std::unique(sorted, sorted + count) - sorted);
    sectors = sorted;
  }
  manager.UpdateObject(owner, sectors, count);
}

// A volume that draws nothing: its one render flag only has the views that
// see it stamp it with the frame's game time.
class ServicesVolumeOwner final : public ViewOwner {
 public:
  static constexpr uint32_t kStampOnly = 0x1000000;
  ServicesVolumeOwner() : ViewOwner(kStampOnly) { m_Matrix.SetIdentity(); }
};

// The engine holds a volume owner as an opaque handle.
ServicesVolumeOwner* VolumeOwnerOf(renderer::VolumeOwnerHandle* handle) {
  return reinterpret_cast<ServicesVolumeOwner*>(handle);
}

}  // namespace

renderer::VisualHandle* RendererServices::GetVisualGeometry(renderer::InstanceHandle* instance, int32_t level) {
  VisualInstance* shown = ServicesShownInstance(instance);
  Visual* visual = shown ? shown->m_Visual : nullptr;
  if (!visual) return nullptr;
  return VisualHandleOf(level < 0 ? visual->GetGeometryForInstance(shown)
                                  : visual->GetGeometryOfLevel(static_cast<uint32_t>(level)));
}

renderer::VertexModifierHandle* RendererServices::FindGeometryModifier(renderer::VisualHandle* geometry, uint32_t kind,
                                                                       uint32_t n) {
  Visual* visual = VisualOf(geometry);
  if (!visual || visual->kind != Visual::kKindGeometric) return nullptr;
  return VertexModifierHandleOf(static_cast<Zev_geometric*>(visual)->FindModifier(kind, n));
}

uint8_t RendererServices::MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3& max,
                                             const Transform& transform, const renderer::CameraMatrix& camera) {
  return LodScreenSize(min, max, transform, camera, camera.mf_FieldOfView);
}

renderer::VideoPlayerControl* RendererServices::FindVideoPlayer(renderer::InstanceHandle* instance) {
  VisualInstance* shown = ServicesShownInstance(instance);
  const MaterialList* list = shown ? shown->EffectiveMaterialList() : nullptr;
  if (!list) return nullptr;
  for (uint32_t entry = 0; entry < list->entryCount; ++entry) {
    if (!list->entries || !list->entries[entry]) continue;
    MaterialResourceList textures;
    list->entries[entry]->CollectResources(&textures);
    for (uint32_t n = 0; n < textures.count; ++n) {
      const auto* texture = static_cast<const Texture*>(textures.items[n]);
      TextureRenderSource* source = texture ? texture->GetRenderSource() : nullptr;
      if (!source || std::strcmp(source->GetName(), "VideoPlayer") != 0) continue;
      VideoObject* video = static_cast<VideoPlayerSource*>(source)->mp_Video;
      if (renderer::VideoPlayerControl* control = video ? video->GetPlayerControl() : nullptr) return control;
    }
  }
  return nullptr;
}

void RendererServices::RefreshVisualMaterials(renderer::InstanceHandle* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->PostMaterialRequest(mp_Renderer, ViewOwner::kPropTouchMaterials, 0);
}

bool RendererServices::DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* state) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  if (!owner || !state) return false;
  VisualInstanceState described;
  if (VisualInstance* shown = ServicesShownInstance(instance)) {
    described.mu32_Class = kInstancePlain;
    described.mb_Initialised = shown->IsInitialised();
    described.mb_SkinnedGeometry = shown->FindSkin() != nullptr;
  } else {
    described.mu32_Class = kInstanceParticle;
    described.mu32_Type = ServicesShownLight(instance)->GetLightType();
    described.mb_Initialised = true;
  }
  // A placement still queued for the manager counts: unregistering must
  // also cancel it.
  described.mb_Registered = owner->mp_CellLinks != nullptr || owner->mi32_PendingAdd >= 0;
  *state = described;
  return true;
}

void RendererServices::InitVisualInstance(renderer::InstanceHandle* instance) {
  if (VisualInstance* shown = ServicesShownInstance(instance))
    shown->PostMaterialRequest(mp_Renderer, VisualInstance::kPropRefresh, 0);
}

// A light's own requests start at the numbers of these two (its kind and
// mode): only visual instances take them.
void RendererServices::SetVisualRenderPass(renderer::InstanceHandle* instance, uint32_t pass, bool outsideMainPass) {
  ViewOwner* owner = ServicesShownInstance(instance);
  if (!owner) return;
  const uint32_t words[2] = {pass, outsideMainPass ? 1u : 0u};
  owner->PostRequest(mp_Renderer, ViewOwner::kPropRenderPass, words, sizeof(words));
}

void RendererServices::RefreshVisualInstance(renderer::InstanceHandle* instance) {
  // Only visual instances take their visual's bounds.
  if (VisualInstance* shown = ServicesShownInstance(instance)) ServicesPostPlain(mp_Renderer, shown, VisualInstance::kPropBindBounds);
}

bool RendererServices::GetVisualBounds(renderer::InstanceHandle* instance, mth::Vector3* min, mth::Vector3* max) {
  VisualInstance* shown = ServicesShownInstance(instance);
  const BoundingVolume* bounds = shown && shown->m_Visual ? shown->m_Visual->bounds : nullptr;
  if (!bounds || !min || !max) return false;
  BoxBounds box;
  bounds->GetBounds(box);
  *min = box.t_Min;
  *max = box.t_Max;
  return true;
}

void RendererServices::SetVisualInstanceBounds(renderer::InstanceHandle* instance, const mth::Vector3& min, const mth::Vector3& max) {
  // Posted: the box may be replaced, and the render thread may be reading
  // the one it replaces.
  VisualInstance* shown = ServicesShownInstance(instance);
  if (!shown) return;
  const float corners[6] = {min.x, min.y, min.z, max.x, max.y, max.z};
  shown->PostRequest(mp_Renderer, VisualInstance::kPropOwnBounds, corners, sizeof(corners));
}

// Posted: the move is reported to the cells (and the view distance follows
// it) on the thread that culls, between frames.
void RendererServices::SetVisualTransform(renderer::InstanceHandle* instance, const Transform& transform) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->PostSetTransform(mp_Renderer, transform);
}

void RendererServices::VisualMaterialChanged(renderer::InstanceHandle* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->PostMaterialRequest(mp_Renderer, ViewOwner::kPropTouchMaterials, 0);
}

void RendererServices::RebuildVisualInstance(renderer::InstanceHandle* instance) {
  VisualInstance* shown = ServicesShownInstance(instance);
  if (!shown) return;
  const uint32_t clearLinks = 1;
  shown->PostMaterialRequest(mp_Renderer, VisualInstance::kPropInvalidate, clearLinks);
}

void RendererServices::VisualGeometryChanged(renderer::InstanceHandle* instance) {
  if (ViewOwner* owner = ServicesShownInstance(instance)) ServicesPostPlain(mp_Renderer, owner, ViewOwner::kPropUpdateRenderFlags);
}

void RendererServices::RegisterVisualInstance(renderer::InstanceHandle* instance, const uint16_t* sectors, uint32_t count) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  Zev_VisibilityManager* manager = GetVisibilityManager();
  if (!owner || !manager) return;
  ServicesPlaceInSectors(*manager, owner, sectors, count);
}

void RendererServices::UnregisterVisualInstance(renderer::InstanceHandle* instance) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  if (!owner) return;
  if (Zev_VisibilityManager* manager = GetVisibilityManager()) manager->UpdateObject(owner, nullptr, 0);
  // The visual's per-instance data (its vertex modifiers') is let go.
  if (VisualInstance* shown = ServicesShownInstance(instance))
    shown->PostMaterialRequest(mp_Renderer, VisualInstance::kPropInvalidate, 0);
}

void RendererServices::CountSpriteInstance(renderer::InstanceHandle* instance) {
  if (!ServicesShownLight(instance)) return;
  mu32_ListedApartRegistrations =
      mu32_ListedApartRegistrations == 0xFFFFFFFFu ? 1u : mu32_ListedApartRegistrations + 1u;
}

void RendererServices::QueueVisualUpdate(renderer::InstanceHandle* instance, uint32_t list) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  Zev_VisibilityManager* manager = GetVisibilityManager();
  if (!owner || !manager) return;
  if (list == 0)
    manager->AddUnculled(owner);
  else
    manager->RemoveUnculled(owner);
}

// The render thread culls with the owner's volume, matrix and cells: they
// change under the frame mutex, which also makes the manager act at once.
renderer::VolumeOwnerHandle* RendererServices::CreateVolumeOwner() {
  return reinterpret_cast<renderer::VolumeOwnerHandle*>(new (std::nothrow) ServicesVolumeOwner);
}

void RendererServices::DestroyVolumeOwner(renderer::VolumeOwnerHandle* handle) {
  ServicesVolumeOwner* owner = VolumeOwnerOf(handle);
  if (!owner) return;
  Lock();
  if (Zev_VisibilityManager* manager = GetVisibilityManager()) {
    manager->CancelPending(owner);
    manager->UpdateObject(owner, nullptr, 0);
  }
  Unlock();
  delete owner;
}

void RendererServices::PlaceVolumeOwner(renderer::VolumeOwnerHandle* handle, BoundingVolume* volume,
                                        const mth::Matrix44& matrix, const uint16_t* sectors, uint32_t count) {
  ServicesVolumeOwner* owner = VolumeOwnerOf(handle);
  if (!owner) return;
  Lock();
  owner->SetSharedRef(volume);
  owner->m_Matrix = matrix;
  if (Zev_VisibilityManager* manager = GetVisibilityManager())
    ServicesPlaceInSectors(*manager, owner, sectors, volume ? count : 0);
  Unlock();
}

float RendererServices::GetVolumeOwnerLastSeen(renderer::VolumeOwnerHandle* handle) {
  const ServicesVolumeOwner* owner = VolumeOwnerOf(handle);
  return owner ? owner->mf_TimeStamp : 0.0f;
}

}  // namespace zev
