#pragma once
// The engine frame's platform step over the storage library's components:
// the local user's per-frame state, and the save-game component and the
// award, presence and profile managers collecting their finished tasks.
// Bound by the application shell as "world::PlatformFrame"; each component
// it reaches is found through its own interface pointer when the frame
// runs, and one that is not bound is skipped.
#include "world/frameservices.h"

namespace world {

class PlatformFrame final : public PlatformFrameInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<PlatformFrameInterface>(this, id); }

  // Clears the local user's state byte (nothing without a user manager).
  void UserFrameStep() override;
  void AwardUpdate() override;
  void PresenceUpdate() override;
  void PlayerUpdate() override;
  // Collects the save-game task that finished and publishes its result.
  void SaveUpdate() override;
};

extern com::ClassDescriptor g_PlatformFrameDescriptor;

}  // namespace world
