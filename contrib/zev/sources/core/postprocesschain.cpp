/*
 * Builds, feeds and takes apart the post-process effects. The constructor asks the lighting stages
 * for one effect per index and hands each the chain itself. CopySettings refills the inherited
 * settings slots and raises the flags that mark the work as pending.
 */
#include "core/postprocesschain.h"

#include <new>

#include "core/renderer.h"
#include "core/rendertargetmanager.h"
#include "lighting/rendersettingsslots.h"
#include "materials/texture.h"

namespace zev {

PostProcessChain::PostProcessChain() {
  mu32_UpdateFlags &= ~kUpdateSettings;
  mp_Wrapper = new (std::nothrow) Texture();
  mu32_UpdateFlags |= kUpdateRun | kUpdateSettings;
  LightingStages* lighting = g_pLightingStages.Get();
  // Without lighting stages every slot is null, which is why ReleaseEffects and callers of
  // GetEffect must test for it.
  for (uint32_t i = 0; i < kEffectCount; ++i) mp_Effects[i] = lighting ? lighting->CreatePostEffect(i, *this) : nullptr;
}

PostProcessChain::~PostProcessChain() {
  if (mp_Wrapper) {
    mp_Wrapper->ReleaseDeviceTexture();
    mp_Wrapper->Destroy();
    mp_Wrapper = nullptr;
  }
  if (mp_HeldTarget) {
    Renderer* renderer = Renderer::s_pInstance;
    // The manager takes the held target back; with no renderer left, the pointer is merely
    // dropped.
    if (renderer && renderer->GetTargetManager()) renderer->GetTargetManager()->Release(&mp_HeldTarget);
    mp_HeldTarget = nullptr;
  }
  for (PostProcessEffect*& effect : mp_Effects) {
    delete effect;
    effect = nullptr;
  }
}

void PostProcessChain::CopySettings(const RenderSettings& settings) {
  mu32_UpdateFlags |= kUpdateRun | kUpdateSettings;
  rsslots::CopySlots(*this, settings, RenderSettings::kAllSlots);
}

void PostProcessChain::ReleaseEffects() {
  for (PostProcessEffect* effect : mp_Effects)
    if (effect) effect->ReleaseSizeResources();
}

}  // namespace zev
