// Registration units of the video library's components. Linked whole (an
// OBJECT library): the engine boot binds "vip::Manager" by name.
#include "video/manager.h"

namespace {

const com::ClassRegistration g_VideoRegistrations[] = {
    com::ClassRegistration(vip::g_ManagerDescriptor),
};

}  // namespace
