// Registration unit of the engine world. Linked whole (an OBJECT library):
// nothing refers to it by symbol, and the application shell binds the
// world by its implementation name "WorldManager" and the engine frame's
// platform step by "world::PlatformFrame", its logic-graph step by
// "world::LogicGraphEngine" (the kernel's logic-graph runtime by
// "world::LogicGraphRuntime") and its input step by "world::InputFrame"; the
// subtitle line of event tracks' texts is "events::TextDisplay".
#include "world/eventtextdisplay.h"
#include "world/inputframe.h"
#include "world/logicengine.h"
#include "world/logicruntime.h"
#include "world/platformframe.h"

namespace world {
extern com::ClassDescriptor g_WorldManagerDescriptor;
}

namespace {

const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(world::g_WorldManagerDescriptor),
    com::ClassRegistration(world::g_PlatformFrameDescriptor),
    com::ClassRegistration(world::g_LogicGraphEngineDescriptor),
    com::ClassRegistration(world::g_LogicGraphRuntimeDescriptor),
    com::ClassRegistration(world::g_InputFrameDescriptor),
    com::ClassRegistration(world::g_EventTextDisplayDescriptor),
};

}  // namespace
