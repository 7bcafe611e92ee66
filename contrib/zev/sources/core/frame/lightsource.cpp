/*
 * Answers light queries for forward-lit drawing from two globals: the light list of the pipeline's
 * current view context, and the sun held by the lighting stages. Each query looks its source up
 * afresh and stores nothing, so a missing pipeline, context or stages object gives zero or null.
 */
#include "core/frame/lightsource.h"

#include "core/base/lightingstages.h"
#include "core/base/renderlists.h"
#include "core/frame/framepipeline.h"
#include "lighting/light.h"

namespace zev {

namespace {

RenderList* ViewLights() {
  FramePipeline* pipeline = g_pFramePipeline;
  ViewContext* context = pipeline ? pipeline->GetCurrentContext() : nullptr;
  return context ? &context->List(ViewContext::kLights) : nullptr;
}

}  // namespace

com::ClassDescriptor g_LightSourceDescriptor = com::MakeDescriptor<LightSource>("renderer::LightSource");

com::ClassDescriptor* LightSource::GetClassDescriptor() const { return &g_LightSourceDescriptor; }

uint32_t LightSource::GetLightCount() {
  const RenderList* lights = ViewLights();
  return lights ? lights->Count() : 0;
}

ViewOwner* LightSource::GetLight(uint32_t index) {
  RenderList* lights = ViewLights();
  return lights && index < lights->Count() ? (*lights)[index] : nullptr;
}

ViewOwner* LightSource::GetSun() {
  const LightingStages* stages = g_pLightingStages.Get();
  const LightView* sun = stages ? stages->GetSunLight() : nullptr;
  // The lighting stages keep the renderer's own lights, which own their
  // place in the world.
  const auto* light = dynamic_cast<const Light*>(sun);
  // Null covers two cases: no sun at all, and a sun that is some other kind of LightView, for
  // which the cast fails.
  return light ? const_cast<Light*>(light) : nullptr;
}

}  // namespace zev
