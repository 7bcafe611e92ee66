// Registration unit of the animation library. Linked whole (an OBJECT
// library): the application shell binds "anim::Library" to the kernel's
// animation library interface by name.
#include "animation/animlibrary.h"
#include "animation/animservices.h"
#include "animation/idleplayer.h"

namespace {

const com::ClassRegistration g_AnimationRegistrations[] = {
    com::ClassRegistration(anim::g_LibraryDescriptor),
    // Bound as "world::AnimationFrameInterface".
    com::ClassRegistration(anim::g_FrameServiceDescriptor),
    // Bound as "anim::ServicesInterface" (the skeleton script library).
    com::ClassRegistration(anim::g_ServicesDescriptor),
};

}  // namespace
