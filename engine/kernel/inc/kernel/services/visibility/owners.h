#pragma once
// The visibility manager in the role of the view owners it places in cells:
// their placement, the unculled owners, the visits of a scene's owners and
// the secondary camera.
// Reached through the visibility manager, bound under
// "Zev_VisibilityManager_Interface": binding fills this role's pointer when
// the bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/visibility/types.h"

namespace visibility {

class OwnersInterface {
 public:
  virtual ~OwnersInterface() = default;

  // Places the owner in exactly the listed cells of its scene (no ids:
  // removes it). Queued by a thread that does not hold the frame mutex
  // while rendering is threaded; a later queued call replaces an earlier.
  virtual void UpdateObject(ViewOwner* owner, const uint16_t* ids, uint32_t count) = 0;
  virtual void CancelPending(ViewOwner* owner) = 0;
  // The owner is going away: its queued changes are dropped and it leaves
  // every cell at once, under the frame mutex of the renderer that culls.
  virtual void Forget(ViewOwner* owner) = 0;
  virtual void ObjectMoved(ViewOwner* owner) = 0;
  virtual void AddUnculled(ViewOwner* owner) = 0;
  virtual void RemoveUnculled(ViewOwner* owner) = 0;
  virtual void VisitObjects(uint32_t scene, ObjectQuery* query) = 0;
  virtual void SetSecondaryCamera(const mth::Matrix44& camera) = 0;
  // The owner's view distance changed: it is re-sorted in its cells (with
  // distance culling off in the renderer's settings, at the no-cull distance).
  virtual void UpdateCullDistance(ViewOwner* owner) = 0;
};
extern com::InterfacePointer<OwnersInterface> g_pOwners;

}  // namespace visibility
