#pragma once
// The engine world (WorldManager and the world-owned objects) as the
// kernel's start-up, frame, shutdown and facades call it. Bound by the
// application shell from the implementation "WorldManager"; null while
// absent.
//
// The interface is the sum of the roles its callers use
// (kernel/services/world/*.h); a caller holds the role it uses.
#include "kernel/services/world/lifecycle.h"
#include "kernel/services/world/ownedobjects.h"
#include "kernel/services/world/frame.h"
#include "kernel/services/world/settings.h"
#include "kernel/services/world/loading.h"

namespace world {

class WorldManagerInterface : public com::Component,
                              public LifecycleInterface,
                              public OwnedObjectsInterface,
                              public FrameInterface,
                              public SettingsInterface,
                              public LoadingInterface {
 public:
};
extern com::InterfacePointer<WorldManagerInterface> g_pWorldManager;

// The lookup of an implementation of the whole interface: it answers for
// the interface and for each of its roles, so that binding it under the
// interface's name fills every role's pointer too.
template <class Self>
void* AnswerForWorldManager(Self* self, com::InterfaceId id) {
  return com::AnswerFor<WorldManagerInterface, LifecycleInterface, OwnedObjectsInterface, FrameInterface,
                        SettingsInterface, LoadingInterface>(self, id);
}

}  // namespace world
