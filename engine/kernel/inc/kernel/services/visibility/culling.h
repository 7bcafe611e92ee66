#pragma once
// The visibility manager in the role of its culling switches and the stack
// of its flag words.
// Reached through the visibility manager, bound under
// "Zev_VisibilityManager_Interface": binding fills this role's pointer when
// the bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/visibility/types.h"

namespace visibility {

class CullingInterface {
 public:
  virtual ~CullingInterface() = default;

  virtual void SetCulling(uint32_t on) = 0;
  virtual uint32_t GetCulling() const = 0;
  virtual void SetCullWithSecondaryView(uint32_t on) = 0;
  virtual uint32_t GetCullWithSecondaryView() const = 0;
  virtual void SetTestWithSecondaryView(uint32_t on) = 0;
  virtual uint32_t GetTestWithSecondaryView() const = 0;
  virtual void SetDistanceCulling(uint32_t on) = 0;
  virtual uint32_t GetDistanceCulling() const = 0;
  virtual void SetMinimumCullDistance(float distance) = 0;
  virtual float GetMinimumCullDistance() const = 0;
  // Saves the flags and sets them to (flags & keep) | set; false (nothing
  // changed) when the flag stack is full.
  virtual bool PushFlags(uint32_t keep, uint32_t set) = 0;
  // Restores the flags saved by the last PushFlags; false on an empty stack.
  virtual bool PopFlags() = 0;
};
extern com::InterfacePointer<CullingInterface> g_pCulling;

}  // namespace visibility
