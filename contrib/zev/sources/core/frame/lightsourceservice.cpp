#include "core/frame/lightsourceservice.h"

#include "core/base/lightingstages.h"
#include "core/base/renderlists.h"
#include "core/frame/framepipeline.h"
#include "core/frame/renderer.h"

namespace zev {

com::ClassDescriptor g_LightSourceServiceDescriptor{"lighting::LightSource", nullptr,
                                                    static_cast<uint32_t>(sizeof(LightSourceService)), nullptr, nullptr,
                                                    nullptr};

com::ClassDescriptor* LightSourceService::GetClassDescriptor() const { return &g_LightSourceServiceDescriptor; }

// The lighting keeps the view's list once the view's lists are prepared;
// while the view's owners are still being prepared, the list is the frame
// pipeline's current view's.
RenderList* LightSourceService::ViewLights() const {
  const LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  if (RenderList* lights = lighting ? lighting->GetViewLights() : nullptr) return lights;
  FramePipeline* pipeline = mp_Renderer->GetFramePipeline();
  ViewContext* context = pipeline ? pipeline->GetCurrentContext() : nullptr;
  return context ? &context->List(ViewContext::kLights) : nullptr;
}

uint32_t LightSourceService::GetLightCount() {
  const RenderList* lights = ViewLights();
  return lights ? lights->Count() : 0;
}

ViewOwner* LightSourceService::GetLight(uint32_t index) {
  RenderList* lights = ViewLights();
  return lights && index < lights->Count() ? (*lights)[index] : nullptr;
}

const ViewOwner* LightSourceService::GetSun() {
  const LightingStages* lighting = mp_Renderer->GetContext().GetLighting();
  const LightView* sun = lighting ? lighting->GetSunLight() : nullptr;
  if (!sun) return nullptr;
  if (RenderList* lights = ViewLights())
    for (uint32_t i = 0; i < lights->Count(); ++i)
      if ((*lights)[i]->AsLight() == sun) return (*lights)[i];
  // A sun the view does not list (a sun is not culled into every view's
  // list) is still the frame's sun when it has a place in the world.
  return sun->GetOwner();
}

}  // namespace zev
