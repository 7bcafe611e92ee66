// Registration unit of the engine world. Linked whole (an OBJECT library):
// nothing refers to it by symbol, and the application shell binds the
// world by its implementation name "WorldManager".
#include "world/worldmanager.h"

namespace world {
extern com::ClassDescriptor g_WorldManagerDescriptor;
}

namespace {

const com::ClassRegistration g_WorldManagerRegistration(world::g_WorldManagerDescriptor);

}  // namespace
