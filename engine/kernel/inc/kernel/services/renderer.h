#pragma once
// Services of the renderer core that start-up, configuration, shutdown and
// the engine frame call, and the plain records they hand over (views,
// viewports, cameras). Bound by the application shell from the
// implementation "renderer::Services"; null while absent.
//
// The records are data only: the renderer library owns their operations,
// so the world can fill and queue views without linking the renderer. The
// render settings a world file carries are the renderer's own format: the
// world holds them as an opaque record made, read and released here.
//
// The interface is the sum of the roles its callers use
// (kernel/services/renderer/*.h); a caller holds the role it uses.

#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/renderer/views.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/services/renderer/screen.h"
#include "kernel/services/renderer/photos.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/instancematerials.h"
#include "kernel/services/renderer/effects.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/services/renderer/video.h"

namespace renderer {

// Every operation is the renderer's own. Where a comment says what happens
// "without a renderer", that is what a caller does when the pointer is null
// (and what the kernel's test stub of the renderer answers).
class ServicesInterface : public com::Component,
                          public SetupInterface,
                          public FrameInterface,
                          public ViewsInterface,
                          public VisualsInterface,
                          public ScreenInterface,
                          public PhotosInterface,
                          public ModifierInstancesInterface,
                          public InstanceMaterialsInterface,
                          public EffectsInterface,
                          public TexturesInterface,
                          public VideoInterface {
 public:
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

// The lookup of an implementation of the whole service: it answers for the
// service and for each of its roles, so that binding it under the service's
// name fills every role's pointer too.
template <class Self>
void* AnswerForServices(Self* self, com::InterfaceId id) {
  return com::AnswerFor<ServicesInterface, SetupInterface,
                        FrameInterface,
                        ViewsInterface,
                        VisualsInterface,
                        ScreenInterface,
                        PhotosInterface,
                        ModifierInstancesInterface,
                        InstanceMaterialsInterface,
                        EffectsInterface,
                        TexturesInterface,
                        VideoInterface>(self, id);
}

}  // namespace renderer
