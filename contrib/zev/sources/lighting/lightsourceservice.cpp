/*
 * Answers how many lights the view list holds, which one has a given index and which one is the
 * sun. The list is fetched anew for each call from the global lighting stages, and without them
 * the answers are zero or null.
 */
#include "lighting/lightsourceservice.h"

#include "core/base/lightingstages.h"
#include "core/base/renderlists.h"
#include "lighting/light.h"

namespace zev {

com::ClassDescriptor g_LightSourceServiceDescriptor =
    com::MakeDescriptor<LightSourceService>("lighting::LightSource");

com::ClassDescriptor* LightSourceService::GetClassDescriptor() const { return &g_LightSourceServiceDescriptor; }

namespace {
RenderList* ViewLights() {
  const LightingStages* lighting = g_pLightingStages.Get();
  return lighting ? lighting->GetViewLights() : nullptr;
}
}  // namespace

uint32_t LightSourceService::GetLightCount() {
  const RenderList* lights = ViewLights();
  return lights ? lights->Count() : 0;
}

ViewOwner* LightSourceService::GetLight(uint32_t index) {
  RenderList* lights = ViewLights();
  return lights && index < lights->Count() ? (*lights)[index] : nullptr;
}

ViewOwner* LightSourceService::GetSun() {
  const LightingStages* lighting = g_pLightingStages.Get();
  const LightView* sun = lighting ? lighting->GetSunLight() : nullptr;
  RenderList* lights = ViewLights();
  if (!sun || !lights) return nullptr;
  // The stages know the sun as a LightView, so its owner is found by comparing pointers; a sun
  // outside the list gives null.
  for (uint32_t i = 0; i < lights->Count(); ++i)
    if ((*lights)[i]->AsLight() == sun) return (*lights)[i];
  return nullptr;
}

}  // namespace zev
