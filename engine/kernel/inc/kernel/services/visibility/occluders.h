#pragma once
// The visibility manager in the role of the occluder footprints a scene
// holds for their owners.
// Reached through the visibility manager, bound under
// "Zev_VisibilityManager_Interface": binding fills this role's pointer when
// the bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/visibility/types.h"

namespace visibility {

class OccludersInterface {
 public:
  virtual ~OccludersInterface() = default;

  // The occluder is stored in *handle, which the scene clears when it
  // deletes the occluder. Null when it cannot be made.
  virtual OccluderHandle* AddFootprint(uint32_t scene, const OccluderDescription& description,
                                      OccluderHandle** handle) = 0;
  virtual void RemoveFootprint(uint32_t scene, OccluderHandle* occluder) = 0;
};
extern com::InterfacePointer<OccludersInterface> g_pOccluders;

}  // namespace visibility
