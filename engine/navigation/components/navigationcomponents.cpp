// Registration unit of the navigation bridge. Linked whole (an OBJECT
// library): the engine boot binds "navigation::Implementation" and
// "navigation::EditorImplementation" by name, the shell the frame service;
// the navigation modifier kinds' factories go to the world's kind registry
// before the registry is filled.
#include "navigation/bridge.h"
#include "navigation/modifier_nav.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_NavigationRegistrations[] = {
    com::ClassRegistration(navigation::g_ImplementationDescriptor),
    com::ClassRegistration(navigation::g_EditorDescriptor),
    // Bound by the shell as "world::NavigationFrameInterface".
    com::ClassRegistration(navigation::g_FrameServiceDescriptor),
    // Bound by the shell as "navigation::EdgeTestInterface".
    com::ClassRegistration(navigation::g_NavEdgeTestDescriptor),
};

struct NavigationKindsInstaller {
  NavigationKindsInstaller() {
    ModifierKindRegistry::SetFactory(Modifier_NAV::kKind, &Modifier_NAV::Factory());
    ModifierKindRegistry::SetFactory(Modifier_NMOB::kKind, &Modifier_NMOB::Factory());
  }
};
const NavigationKindsInstaller g_NavigationKinds;

}  // namespace
