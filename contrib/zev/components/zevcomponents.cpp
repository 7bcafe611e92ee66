// Registration units of the renderer library's components. Linked whole (an
// OBJECT library): nothing refers to them by symbol, and the application
// shell binds them by name.
#include "core/frame/rendererservices.h"
#include "device/graphicsservices.h"
#include "effects/oceandraw.h"
#include "effects/particleinteractors.h"
#include "core/frame/particleservice.h"
#include "effects/particlestate.h"
#include "effects/textprojector.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/environmentservice.h"
#include "lighting/lightservice.h"
#include "core/frame/lightsourceservice.h"
#include "visuals/skinningservice.h"
#include "visuals/materialservices.h"
#include "visuals/snffloorquery.h"
#include "visuals/textureprojector.h"
#include "visuals/visualresource.h"

namespace {

// Constructing this array during static initialization is what registers the components, so no
// function has to be called. Entries are constructed in the order listed, but C++ sets no order
// between this file's dynamic initialization and that of other files, so nothing should count on
// these components being registered while other globals are still being constructed. A further
// component needs both the header that declares its descriptor and an entry here; including the
// header alone registers nothing. The array has internal linkage, so its name cannot clash with a
// registration array elsewhere.
const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(zev::g_GraphicsServicesDescriptor),
    com::ClassRegistration(zev::g_RendererServicesDescriptor),
    com::ClassRegistration(zev::g_EnvironmentServiceDescriptor),
    com::ClassRegistration(zev::g_LightServiceDescriptor),
    com::ClassRegistration(zev::g_DeferredShadingDescriptor),
    com::ClassRegistration(zev::g_SnfFloorQueryDescriptor),
    com::ClassRegistration(zev::g_VisualResourcesDescriptor),
    com::ClassRegistration(zev::g_MaterialServicesDescriptor),
    com::ClassRegistration(zev::g_SkinningServiceDescriptor),
    com::ClassRegistration(zev::g_LightSourceServiceDescriptor),
    com::ClassRegistration(zev::g_ParticleStateDescriptor),
    com::ClassRegistration(zev::g_ParticleInteractorsDescriptor),
    com::ClassRegistration(zev::g_OceanContentDescriptor),
    com::ClassRegistration(zev::g_ParticleServiceDescriptor),
    com::ClassRegistration(zev::g_TextProjectorManagerDescriptor),
    com::ClassRegistration(zev::g_TextureProjectorManagerDescriptor),
};

}  // namespace
