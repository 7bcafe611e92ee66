#pragma once
// The visibility manager as the world and the renderer's users reach it:
// scenes of cells (one per world sector), portals and plain neighbour links
// between cells, occluder footprints, and the placement of view owners in
// cells. Bound under "Zev_VisibilityManager_Interface" while the renderer
// exists; null while absent.
//
// Cell, portal and scene changes are made under the renderer frame mutex
// (renderer::FrameInterface::Lock): the render thread reads the cells
// while it culls.
//
// The interface is the sum of the roles its callers use
// (kernel/services/visibility/*.h); a caller holds the role it uses.
#include "kernel/services/visibility/scenes.h"
#include "kernel/services/visibility/occluders.h"
#include "kernel/services/visibility/owners.h"
#include "kernel/services/visibility/culling.h"

namespace visibility {

class VisibilityManagerInterface : public com::Component,
                                   public ScenesInterface,
                                   public OccludersInterface,
                                   public OwnersInterface,
                                   public CullingInterface {
 public:
};

extern com::InterfacePointer<VisibilityManagerInterface> g_pManager;

// The lookup of an implementation of the whole interface: it answers for
// the interface and for each of its roles, so that binding it under the
// interface's name fills every role's pointer too.
template <class Self>
void* AnswerForManager(Self* self, com::InterfaceId id) {
  return com::AnswerFor<VisibilityManagerInterface, ScenesInterface, OccludersInterface, OwnersInterface,
                        CullingInterface>(self, id);
}

}  // namespace visibility
