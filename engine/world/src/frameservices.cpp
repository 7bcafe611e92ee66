/*
 * Defines the namespace-level interface pointers for the frame services, among them renderer,
 * sound, physics and script, and one for the object table. Each pointer gets the string name of
 * its interface type, prefixed with world::, as its one constructor argument. The compiler does
 * not compare type and string, so a rename has to change both. As globals of one source file they
 * are constructed in the order written.
 */
#include "world/frameservices.h"

namespace world {

com::InterfacePointer<RendererFrameInterface> g_pRendererFrame("world::RendererFrameInterface");
com::InterfacePointer<DeviceFrameInterface> g_pDeviceFrame("world::DeviceFrameInterface");
com::InterfacePointer<SoundFrameInterface> g_pSoundFrame("world::SoundFrameInterface");
com::InterfacePointer<AnimationFrameInterface> g_pAnimationFrame("world::AnimationFrameInterface");
com::InterfacePointer<PhysicsFrameInterface> g_pPhysicsFrame("world::PhysicsFrameInterface");
com::InterfacePointer<ScriptFrameInterface> g_pScriptFrame("world::ScriptFrameInterface");
com::InterfacePointer<CameraTrackerFrameInterface> g_pCameraTrackerFrame("world::CameraTrackerFrameInterface");
com::InterfacePointer<PlatformFrameInterface> g_pPlatformFrame("world::PlatformFrameInterface");
com::InterfacePointer<SteamFrameInterface> g_pSteamFrame("world::SteamFrameInterface");
com::InterfacePointer<LogicFrameInterface> g_pLogicFrame("world::LogicFrameInterface");
com::InterfacePointer<InputFrameInterface> g_pInputFrame("world::InputFrameInterface");
com::InterfacePointer<NavigationFrameInterface> g_pNavigationFrame("world::NavigationFrameInterface");
com::InterfacePointer<GameFrameInterface> g_pGameFrame("world::GameFrameInterface");
com::InterfacePointer<ObjectTableInterface> g_pObjectTable("world::ObjectTableInterface");

}  // namespace world
