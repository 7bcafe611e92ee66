#pragma once
// The game's navigation walker ("morvan::NavigationWalker", bound as the
// world's game frame step): an object of the world that walks to another
// one along paths asked of the navigation meshes. The configuration names
// both: "Game_WalkerObject" and "Game_WalkerGoal" (object keys; without
// them the walker does nothing), "Game_WalkerSpeed" (metres a second,
// default 1) and "Game_WalkerReplan" (seconds between two path requests
// while it walks, default 0.25: obstacles that came in its way since are
// walked round). Each frame the walker object is moved along the path it
// last got, in the horizontal plane; once it stands at the goal it stops,
// and the log says so once ("Navigation walker: goal reached").
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"
#include "world/frameservices.h"

class Gao;

namespace morvan {

class NavigationWalker final : public world::GameFrameInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::GameFrameInterface>(this, id); }
  void Step(float frameStep) override;

  // The walk's settings, read from the configuration at the first step.
  struct Settings {
    uint32_t mu32_Walker = 0;
    uint32_t mu32_Goal = 0;
    float mf_Speed = 1.0f;
    float mf_Replan = 0.25f;
  };
  // One step of the walk for given objects and settings (the frame step
  // does this with the configured ones).
  void Walk(Gao* walker, const mth::Vector3& goal, const Settings& settings, float frameStep);
  bool HasArrived() const { return mb_Arrived; }
  uint32_t GetPathRequestCount() const { return mu32_Requests; }

 private:
  // Asks for a path from the walker to the goal; false when none was found.
  bool Plan(const mth::Vector3& from, const mth::Vector3& to);

  bool mb_Configured = false;
  Settings m_Settings;
  std::vector<mth::Vector3> m_Path;
  uint32_t mu32_Next = 0;
  float mf_SincePlan = 0.0f;
  uint32_t mu32_Requests = 0;
  bool mb_Arrived = false;
};

}  // namespace morvan
