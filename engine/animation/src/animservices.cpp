/*
 * Defines the class descriptor of anim::Services and forwards skeleton library registration to
 * SKL_RegisterLibrary.
 */
#include "animation/animservices.h"

#include "animation/skllibrary.h"

namespace anim {

com::ClassDescriptor g_ServicesDescriptor = com::MakeDescriptor<Services>("anim::Services");

void Services::RegisterSkeletonLibrary(uint32_t kind) { SKL_RegisterLibrary(kind); }

}  // namespace anim
