// Registration unit of the animation library. Linked whole (an OBJECT
// library): the application shell binds "anim::Library" to the kernel's
// animation library interface by name, and the Actions modifier kind's
// factory is installed in the world's kind registry.
#include "animation/animlibrary.h"
#include "animation/animservices.h"
#include "animation/idleplayer.h"
#include "animation/modifier_act.h"
#include "animation/modifier_eve.h"
#include "animation/modifier_state.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_AnimationRegistrations[] = {
    com::ClassRegistration(anim::g_LibraryDescriptor),
    // Bound as "world::AnimationFrameInterface".
    com::ClassRegistration(anim::g_FrameServiceDescriptor),
    // Bound as "anim::ServicesInterface" (the skeleton script library).
    com::ClassRegistration(anim::g_ServicesDescriptor),
};

// The Actions and state kinds replace the world's stand-ins, and the
// Events kind gets its class, before the kind registry is filled.
struct ActionsKindInstaller {
  ActionsKindInstaller() {
    ModifierKindRegistry::SetFactory(anim::Modifier_ACT::kKind, &anim::Modifier_ACT::Factory());
    ModifierKindRegistry::SetFactory(anim::Modifier_EVE::kKind, &anim::Modifier_EVE::Factory());
    ModifierKindRegistry::SetFactory(anim::Modifier_StateMdf::kKind, &anim::Modifier_StateMdf::Factory());
  }
};
const ActionsKindInstaller g_ActionsKind;

}  // namespace
