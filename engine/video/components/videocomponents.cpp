// Registration units of the video library's components. Linked whole (an
// OBJECT library): the engine boot binds "vip::Manager" and
// "bink::BinkPlayer" by name.
#include "video/binkplayer.h"
#include "video/bootdisplay.h"
#include "video/manager.h"

namespace {

const com::ClassRegistration g_VideoRegistrations[] = {
    com::ClassRegistration(vip::g_ManagerDescriptor),
    com::ClassRegistration(bink::g_BinkPlayerDescriptor),
    com::ClassRegistration(vip::g_BootDisplayDescriptor),
};

}  // namespace
