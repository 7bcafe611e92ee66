#include "core/frame/viewpoint.h"

#include <algorithm>
#include <functional>

#include "core/frame/renderer.h"
#include "core/frame/visibilitymanager.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/servicehandles.h"
#include "core/base/viewowner.h"
#include "kernel/services/renderer/photos.h"
#include "kernel/services/visibility/types.h"
#include "lighting/rendersettings.h"
#include "core/base/texture.h"

namespace zev {

namespace {

// Photos taken from a viewpoint read its target: the renderer's services
// learn which one that is (null: forgotten), under the handle the engine
// holds the viewpoint by. Skipped without the services.
void AnnounceTarget(const Viewpoint* viewpoint, Texture* target) {
  if (renderer::PhotosInterface* services = renderer::g_pPhotos.Get())
    services->SetViewpointTarget(reinterpret_cast<const renderer::ViewpointHandle*>(viewpoint), target);
}

}  // namespace

void Viewpoint::SetList(const renderer::ViewpointFrame& frame) {
  mu32_ListMode = frame.mu32_ListMode;
  mu32_InstanceCount = std::min(frame.mu32_InstanceCount, kMaxListInstances);
  for (uint32_t i = 0; i < mu32_InstanceCount; ++i) ma_Instances[i] = OwnerOf(frame.ma_Instances[i]);
  std::sort(ma_Instances, ma_Instances + mu32_InstanceCount, std::less<const ViewOwner*>());
}

bool Viewpoint::Draws(const ViewOwner& owner) const {
  if (!SelectsOwners() || owner.mu8_Kind != ViewOwner::kKindVisualInstance) return true;
  const bool listed = std::binary_search(ma_Instances, ma_Instances + mu32_InstanceCount, &owner,
                                         std::less<const ViewOwner*>());
  return listed == (mu32_ListMode == kListOnly);
}

void Viewpoint::ApplyRenderOptions(Renderer& renderer) {
  renderer.SetCurrentViewpoint(this);
  if (Zev_VisibilityManager* manager = renderer.GetVisibilityManager()) {
    const uint32_t bits = mu32_Flags >> kSwitchShift;
    manager->SetCulling(bits & 1u);
    manager->SetCullWithSecondaryView(bits >> 1 & 1u);
    manager->SetTestWithSecondaryView(bits >> 2 & 1u);
    manager->SetDistanceCulling(bits >> 3 & 1u);
  }
  if (mp_Settings) renderer.ApplyViewSettings(*mp_Settings);
  renderer.SetViewpointWord(mu32_SecondWord);
}

void Viewpoint::AcquireTarget(Renderer& renderer) {
  if (!(mu32_Flags & kEnabled)) return;
  RenderTargetManager* pool = renderer.GetTargetManager();
  if (!pool) return;
  const uint8_t kind = mu32_Mode == kModeCube ? kKindCube : 0;
  if (mp_Target && (mp_Target->m_width != mu32_Width || mp_Target->m_height != mu32_Height ||
                    mp_Target->m_kind != kind)) {
    // Forgotten before it goes back to the pool: no capture may start on it.
    AnnounceTarget(this, nullptr);
    pool->Release(&mp_Target);
  }
  if (!mp_Target)
    pool->Create("RenderTargetID_Viewpoint", mu32_TextureIndex, mu32_Width, mu32_Height, kTargetFormat, kTargetUsage,
                 &mp_Target, mu32_Mode == kModeCube ? RenderTargetManager::kTypeCube : 0,
                 mu32_Mode == kModeCube ? 6 : 1, 1, 0);
  if (mp_Outside) {
    renderer.CountViewpointTarget();
    const GfxTexture* shown = mp_Outside->m_gfxTexture;
    // The outside texture borrows the target's device texture.
    if (mp_Target && mp_Target->m_gfxTexture)
      mp_Outside->SetDeviceTexture(mp_Target->m_gfxTexture);
    else
      mp_Outside->ReleaseDeviceTexture();
    // Material programs keep the device texture they were built with: once
    // the texture shows another one, they are built again.
    if (mp_Outside->m_gfxTexture != shown) AdvanceShaderGeneration();
    mp_InUse = mp_Outside;
  } else {
    mp_InUse = mp_Target;
  }
  // A cube target has six faces and no one picture to take.
  AnnounceTarget(this, mu32_Mode == kModeCube ? nullptr : mp_Target);
}

void Viewpoint::ReleaseTarget(Renderer* renderer) {
  AnnounceTarget(this, nullptr);
  if (mp_Outside) mp_Outside->ReleaseDeviceTexture();
  if (mp_Target && renderer && renderer->GetTargetManager()) renderer->GetTargetManager()->Release(&mp_Target);
  mp_Target = nullptr;
  mp_InUse = nullptr;
}

}  // namespace zev
