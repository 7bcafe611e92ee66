// The registration of the physics component ("Implementation", bound to
// physics::Interface by the engine boot) and of its frame service
// ("physics::FrameService", bound to world::PhysicsFrameInterface).
#include "enginephysics/component.h"

namespace physics {

com::ClassDescriptor g_ComponentDescriptor = com::MakeDescriptor<Component>("Implementation");
const com::ClassRegistration g_ComponentRegistration(g_ComponentDescriptor);
com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("physics::FrameService");
const com::ClassRegistration g_FrameServiceRegistration(g_FrameServiceDescriptor);

}  // namespace physics
