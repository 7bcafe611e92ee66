#pragma once
// "sound::PropagationPhysics": the ray queries of sound propagation, run by
// the physics library's scene query manager against the game's collision
// world, which the physics component (physics::Interface, bound by name)
// owns and hands out. The rays go into one query context of their own; the
// sound engine submits them during its frame, asks once for the context to
// be executed and reads the hit counts the next frame. Without a physics
// component or world (or while the physics library is stopped) a ray
// queues nothing and so finds nothing: the direct line counts as free.
#include <cstdint>

#include "slib/propagationservices.h"

namespace sound {

extern com::ClassDescriptor g_PropagationPhysicsDescriptor;

class PropagationPhysics final : public slib::PropagationPhysicsInterface {
 public:
  // The scene query context of the sound rays and the hits one ray keeps.
  static constexpr uint32_t kQueryContext = 2;
  static constexpr uint32_t kMaxHits = 16;

  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_PropagationPhysicsDescriptor; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<slib::PropagationPhysicsInterface>(this, id);
  }

  slib::PropagationRay* CreateRayQuery() override;
  void DestroyRayQuery(slib::PropagationRay* query) override;
  void LaunchRay(slib::PropagationRay* query, const mth::Vector3& origin, const mth::Vector3& vector) override;
  void ProcessPendingQueries() override;
  uint32_t GetResultCount(slib::PropagationRay* query) override;
};

}  // namespace sound
