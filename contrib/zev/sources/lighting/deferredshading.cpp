/*
 * Holds the two pointers the deferred lighting works from: the light list of the view being drawn
 * and the current sun. SetupView clears the list and PrepareLists sets it, while the sun lasts
 * across views until it is forgotten or resources are released.
 */
#include "lighting/deferredshading.h"

#include "core/renderlists.h"
#include "core/viewowner.h"
#include "kernel/com/registry.h"
#include "lighting/lighttypes.h"

namespace zev {

com::ClassDescriptor g_DeferredShadingDescriptor =
    com::MakeDescriptor<DeferredShading>(DeferredShading::kImplementationName);

com::ClassDescriptor* DeferredShading::GetClassDescriptor() const { return &g_DeferredShadingDescriptor; }

bool DeferredShading::Init(Renderer&) {
  mp_ViewLights = nullptr;
  return true;
}

void DeferredShading::ReleaseResources() {
  mp_ViewLights = nullptr;
  mp_Sun = nullptr;
}

void DeferredShading::SetupView(ViewContext&) { mp_ViewLights = nullptr; }

void DeferredShading::PrepareLists(ViewContext& context) { mp_ViewLights = &context.List(ViewContext::kLights); }

void DeferredShading::OfferSunLight(const LightView& light) {
  if (light.GetLightType() != LightType_Sun) return;
  // A sun flagged LightFlag_MainSun keeps its place against other suns; without the flag, the
  // latest one offered wins.
  if (mp_Sun && mp_Sun != &light && (mp_Sun->GetLightFlags() & LightFlag_MainSun)) return;
  mp_Sun = &light;
}

void DeferredShading::ForgetLight(const LightView& light) {
  if (mp_Sun == &light) mp_Sun = nullptr;
}

}  // namespace zev
