// The registration of the physics component ("Implementation", bound to
// physics::Interface by the engine boot), of its frame service
// ("physics::FrameService", bound to world::PhysicsFrameInterface) and of
// the collision map and dynamics kinds' factories in the world's kind
// registry.
#include "enginephysics/component.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "enginephysics/modifier_phy.h"
#include "world/modifierkindregistry.h"

namespace physics {

com::ClassDescriptor g_ComponentDescriptor = com::MakeDescriptor<Component>("Implementation");
const com::ClassRegistration g_ComponentRegistration(g_ComponentDescriptor);
com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("physics::FrameService");
const com::ClassRegistration g_FrameServiceRegistration(g_FrameServiceDescriptor);

namespace {

struct ColmapKindInstaller {
  ColmapKindInstaller() {
    ModifierKindRegistry::SetFactory(Modifier_COB::kKind, &Modifier_COB::Factory());
    ModifierKindRegistry::SetFactory(Modifier_DYN::kKind, &Modifier_DYN::Factory());
    ModifierKindRegistry::SetFactory(Modifier_PHY::kKind, &Modifier_PHY::Factory());
  }
};
const ColmapKindInstaller g_ColmapKind;

}  // namespace

}  // namespace physics
