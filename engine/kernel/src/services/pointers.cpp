// The global pointers of the services above the kernel; each is set when
// its subsystem's component is bound by name, and null means absent.
#include "kernel/services/animation.h"
#include "kernel/services/binkplayer.h"
#include "kernel/services/videotrack.h"
#include "kernel/services/environment.h"
#include "kernel/services/graphics.h"
#include "kernel/services/lights.h"
#include "kernel/services/materials.h"
#include "kernel/services/navigation.h"
#include "kernel/services/particles.h"
#include "kernel/services/physics.h"
#include "kernel/services/plyx.h"
#include "kernel/services/renderer.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/textdisplay.h"
#include "kernel/services/textprojectors.h"
#include "kernel/services/textureprojectors.h"
#include "kernel/services/visibility.h"
#include "kernel/services/window.h"
#include "kernel/services/world.h"

namespace storage {
// The literal is the binding name and plain text to the compiler, so renaming the class or
// namespace does not change it. A literal that no longer matches the component's name still
// compiles and shows up only as a null pointer at run time.
com::InterfacePointer<ServicesInterface> g_pServices("storage::ServicesInterface");
}
namespace savegame {
com::InterfacePointer<SaveInterface> g_pSaveInterface("savegame::SaveInterface");
}
namespace award {
com::InterfacePointer<ManagerInterface> g_pManager("award::ManagerInterface");
}
namespace navigation {
// The three navigation pointers carry three different names, so each can be null while the others
// are set. Check the one about to be used; a bound g_pInterface does not prove that g_pEditor or
// g_pEdgeTest is bound.
com::InterfacePointer<EditorInterface> g_pEditor("navigation::EditorInterface");
com::InterfacePointer<EdgeTestInterface> g_pEdgeTest("navigation::EdgeTestInterface");
com::InterfacePointer<Interface> g_pInterface("navigation::Interface");
}
namespace bootEnvironment {
// Several namespaces define a g_pInterface of their own, each a separate object with its own type
// and name, so code outside must qualify it.
com::InterfacePointer<Interface> g_pInterface("bootEnvironment::Interface");
}
namespace io {
com::InterfacePointer<Interface> g_pInterface("io::Interface");
}
namespace reflx {
com::InterfacePointer<IdentifiableServicesInterface> g_pIdentifiableServices("reflx::IdentifiableServicesInterface");
}
namespace error {
// Record::Init and Handler::~Handler test Get() on this pointer before use. While it is null, a
// record gets no default m_pOnShow and m_pOnHide after its reset, and a destroyed handler skips
// PopHandler.
com::InterfacePointer<Interface> g_pInterface("error::Interface");
}
namespace graphics {
com::InterfacePointer<ServicesInterface> g_pServices("graphics::ServicesInterface");
}
namespace renderer {
// The twelve pointers from here to g_pVideo share one name and differ only in interface type. A
// new pointer to the same component must repeat this literal, not a name built from its own type.
com::InterfacePointer<ServicesInterface> g_pServices("renderer::ServicesInterface");
com::InterfacePointer<SetupInterface> g_pSetup("renderer::ServicesInterface");
com::InterfacePointer<FrameInterface> g_pFrame("renderer::ServicesInterface");
com::InterfacePointer<ViewsInterface> g_pViews("renderer::ServicesInterface");
com::InterfacePointer<VisualsInterface> g_pVisuals("renderer::ServicesInterface");
com::InterfacePointer<ScreenInterface> g_pScreen("renderer::ServicesInterface");
com::InterfacePointer<PhotosInterface> g_pPhotos("renderer::ServicesInterface");
com::InterfacePointer<ModifierInstancesInterface> g_pModifierInstances("renderer::ServicesInterface");
com::InterfacePointer<InstanceMaterialsInterface> g_pInstanceMaterials("renderer::ServicesInterface");
com::InterfacePointer<EffectsInterface> g_pEffects("renderer::ServicesInterface");
com::InterfacePointer<TexturesInterface> g_pTextures("renderer::ServicesInterface");
com::InterfacePointer<VideoInterface> g_pVideo("renderer::ServicesInterface");
// Environment, lights and particles each have a name of their own, so they can be absent while
// renderer::g_pServices is set.
com::InterfacePointer<EnvironmentInterface> g_pEnvironment("renderer::EnvironmentInterface");
com::InterfacePointer<LightsInterface> g_pLights("renderer::LightsInterface");
com::InterfacePointer<ParticlesInterface> g_pParticles("renderer::ParticlesInterface");
}
namespace textProjector {
com::InterfacePointer<Interface> g_pInterface("textProjector::Interface");
}  // namespace textProjector

namespace textureprojector {
// The name is the bare word without a namespace prefix. Adding one for uniformity would ask for a
// different name.
com::InterfacePointer<Interface> g_pInterface("Interface");
}
namespace visibility {
// All five visibility pointers use this one name, which follows neither the namespace nor the
// interface types.
com::InterfacePointer<VisibilityManagerInterface> g_pManager("Zev_VisibilityManager_Interface");
com::InterfacePointer<ScenesInterface> g_pScenes("Zev_VisibilityManager_Interface");
com::InterfacePointer<OccludersInterface> g_pOccluders("Zev_VisibilityManager_Interface");
com::InterfacePointer<OwnersInterface> g_pOwners("Zev_VisibilityManager_Interface");
com::InterfacePointer<CullingInterface> g_pCulling("Zev_VisibilityManager_Interface");
}
namespace materials {
com::InterfacePointer<ServicesInterface> g_pServices("materials::ServicesInterface");
}
namespace physics {
com::InterfacePointer<Interface> g_pInterface("physics::Interface");
}
namespace sound {
com::InterfacePointer<ServicesInterface> g_pServices("sound::ServicesInterface");
}
namespace slib {
com::InterfacePointer<EngineInterface> g_pEngineInterface("slib::EngineInterface");
}
namespace script {
com::InterfacePointer<ServicesInterface> g_pServices("script::ServicesInterface");
}
namespace bink {
com::InterfacePointer<BinkPlayerInterface> g_pBinkPlayer("bink::BinkPlayerInterface");
}
namespace vip {
com::InterfacePointer<TrackVideoInterface> g_pTrackVideo("vip::TrackVideoInterface");
}
namespace events {
com::InterfacePointer<TextDisplayInterface> g_pTextDisplay("events::TextDisplayInterface");
}
namespace world {
// Six pointers of different types share this unprefixed name; world::g_pZones has its own name and
// is bound separately.
com::InterfacePointer<WorldManagerInterface> g_pWorldManager("WorldManagerInterface");
com::InterfacePointer<LifecycleInterface> g_pLifecycle("WorldManagerInterface");
com::InterfacePointer<OwnedObjectsInterface> g_pOwnedObjects("WorldManagerInterface");
com::InterfacePointer<FrameInterface> g_pFrame("WorldManagerInterface");
com::InterfacePointer<SettingsInterface> g_pSettings("WorldManagerInterface");
com::InterfacePointer<LoadingInterface> g_pLoading("WorldManagerInterface");
}
namespace app {
com::InterfacePointer<WindowInterface> g_pWindowServices("app::WindowInterface");
}
namespace plyx {
com::InterfacePointer<ServicesInterface> g_pServices("plyx::ServicesInterface");
}
namespace anim {
com::InterfacePointer<LibraryInterface> g_pLibrary("anim::LibraryInterface");
com::InterfacePointer<ServicesInterface> g_pServices("anim::ServicesInterface");
com::InterfacePointer<ActionGraphInterface> g_pActionGraph("anim::ActionGraphInterface");
}
