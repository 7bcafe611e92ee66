// Registration unit of the engine world. Linked whole (an OBJECT library):
// nothing refers to it by symbol, and the application shell binds the
// world by its implementation name "WorldManager" and the engine frame's
// platform step by "world::PlatformFrame" and its logic-graph step by
// "world::LogicGraphEngine".
#include "world/logicengine.h"
#include "world/platformframe.h"
#include "world/worldmanager.h"

namespace world {
extern com::ClassDescriptor g_WorldManagerDescriptor;
}

namespace {

const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(world::g_WorldManagerDescriptor),
    com::ClassRegistration(world::g_PlatformFrameDescriptor),
    com::ClassRegistration(world::g_LogicGraphEngineDescriptor),
};

}  // namespace
