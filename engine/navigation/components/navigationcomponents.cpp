// Registration unit of the navigation bridge. Linked whole (an OBJECT
// library): the engine boot binds "navigation::Implementation" and
// "navigation::EditorImplementation" by name, the shell the frame service.
#include "navigation/bridge.h"

namespace {

const com::ClassRegistration g_NavigationRegistrations[] = {
    com::ClassRegistration(navigation::g_ImplementationDescriptor),
    com::ClassRegistration(navigation::g_EditorDescriptor),
    // Bound by the shell as "world::NavigationFrameInterface".
    com::ClassRegistration(navigation::g_FrameServiceDescriptor),
};

}  // namespace
