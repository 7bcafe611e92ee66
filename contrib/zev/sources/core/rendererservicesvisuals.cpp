// The renderer services that reach what a modifier shows: the geometry and
// materials of a visual instance, and the state the world pushes to it
// (initialisation, pass, bounds, placement, registration with the
// visibility manager's cells and unculled list).
#include <algorithm>

#include "core/rendererservices.h"
#include "core/visibilitymanager.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

// The object a modifier shows is handed over as its ViewOwner.
ViewOwner* ServicesShownOwner(void* instance) { return static_cast<ViewOwner*>(instance); }

VisualInstance* ServicesShownInstance(void* instance) {
  ViewOwner* owner = ServicesShownOwner(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindVisualInstance ? static_cast<VisualInstance*>(owner) : nullptr;
}

// A light, the other kind of owner the world shows through modifiers.
const LightView* ServicesShownLight(void* instance) {
  ViewOwner* owner = ServicesShownOwner(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindLight ? owner->AsLight() : nullptr;
}

// Known owners only: a visual instance or a light.
ViewOwner* ServicesKnownOwner(void* instance) {
  if (ServicesShownInstance(instance) || ServicesShownLight(instance)) return ServicesShownOwner(instance);
  return nullptr;
}

// Sector lists this long or shorter are put in ascending order (the cell
// chain is kept in that order, so an unchanged placement only reports a
// move); the world's lists hold at most eight.
constexpr uint32_t kServicesSortedSectors = 16;

}  // namespace

void* RendererServices::GetVisualGeometry(void* instance, int32_t level) {
  VisualInstance* shown = ServicesShownInstance(instance);
  Visual* visual = shown ? shown->m_Visual : nullptr;
  if (!visual) return nullptr;
  return level < 0 ? visual->GetGeometryForInstance(shown) : visual->GetGeometryOfLevel(static_cast<uint32_t>(level));
}

void RendererServices::RefreshVisualMaterials(void* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->TouchMaterials();
}

bool RendererServices::DescribeVisualInstance(void* instance, VisualInstanceState* state) {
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

void RendererServices::InitVisualInstance(void* instance) {
  if (VisualInstance* shown = ServicesShownInstance(instance)) shown->Refresh();
}

void RendererServices::SetVisualRenderPass(void* instance, uint32_t pass, bool outsideMainPass) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  if (!owner) return;
  owner->mu8_RenderPass = static_cast<uint8_t>(pass <= 4 ? pass : 0);
  const uint32_t old = owner->mu32_DisplayFlags;
  const uint32_t flags =
      outsideMainPass ? (old | ViewOwner::kDisplayPassBit) : (old & ~ViewOwner::kDisplayPassBit);
  if (flags == old) return;
  owner->mu32_DisplayFlags = flags;
  if (VisualInstance* shown = ServicesShownInstance(instance)) shown->ClearMaterialLinks();
}

void RendererServices::RefreshVisualInstance(void* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->BindVisualBounds();
}

bool RendererServices::GetVisualBounds(void* instance, mth::Vector3* min, mth::Vector3* max) {
  VisualInstance* shown = ServicesShownInstance(instance);
  const BoundingVolume* bounds = shown && shown->m_Visual ? shown->m_Visual->bounds : nullptr;
  if (!bounds || !min || !max) return false;
  BoxBounds box;
  bounds->GetBounds(box);
  *min = box.t_Min;
  *max = box.t_Max;
  return true;
}

void RendererServices::SetVisualInstanceBounds(void* instance, const mth::Vector3& min, const mth::Vector3& max) {
  if (VisualInstance* shown = ServicesShownInstance(instance)) shown->SetOwnBounds(min, max);
}

// Posted: the move is reported to the cells (and the view distance follows
// it) on the thread that culls, between frames.
void RendererServices::SetVisualTransform(void* instance, const Transform& transform) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->PostSetTransform(transform);
}

void RendererServices::VisualMaterialChanged(void* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->TouchMaterials();
}

void RendererServices::RebuildVisualInstance(void* instance) {
  VisualInstance* shown = ServicesShownInstance(instance);
  if (!shown) return;
  if (shown->m_Visual) shown->m_Visual->Invalidate(shown);
  shown->ClearMaterialLinks();
}

void RendererServices::VisualGeometryChanged(void* instance) {
  if (ViewOwner* owner = ServicesKnownOwner(instance)) owner->UpdateRenderFlags();
}

void RendererServices::RegisterVisualInstance(void* instance, const uint16_t* sectors, uint32_t count) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  Zev_VisibilityManager* manager = GetVisibilityManager();
  if (!owner || !manager) return;
  if (!sectors) count = 0;
  uint16_t sorted[kServicesSortedSectors];
  if (count <= kServicesSortedSectors) {
    std::copy(sectors, sectors + count, sorted);
    std::sort(sorted, sorted + count);
    count = static_cast<uint32_t>(std::unique(sorted, sorted + count) - sorted);
    sectors = sorted;
  }
  // An empty list is still a list: the owner leaves every cell.
  manager->UpdateObject(owner, sectors, count);
}

void RendererServices::UnregisterVisualInstance(void* instance) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  if (!owner) return;
  if (Zev_VisibilityManager* manager = GetVisibilityManager()) manager->UpdateObject(owner, nullptr, 0);
  // The visual's per-instance data (its vertex modifiers') is let go.
  if (VisualInstance* shown = ServicesShownInstance(instance))
    if (shown->m_Visual) shown->m_Visual->Invalidate(shown);
}

void RendererServices::CountSpriteInstance(void* instance) {
  if (!ServicesShownLight(instance)) return;
  mu32_ListedApartRegistrations =
      mu32_ListedApartRegistrations == 0xFFFFFFFFu ? 1u : mu32_ListedApartRegistrations + 1u;
}

void RendererServices::QueueVisualUpdate(void* instance, uint32_t list) {
  ViewOwner* owner = ServicesKnownOwner(instance);
  Zev_VisibilityManager* manager = GetVisibilityManager();
  if (!owner || !manager) return;
  if (list == 0)
    manager->AddUnculled(owner);
  else
    manager->RemoveUnculled(owner);
}

}  // namespace zev
