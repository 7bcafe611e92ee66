#pragma once
// The idle player: until actions drive characters, every skeleton of the
// loaded worlds whose definition carries an animation skeleton record plays
// one looping track-list animation, the one the configuration names under
// "ANIM_Idle". At the start of each object pass the animation frame service
// ("anim::FrameService", bound as the world's animation frame interface)
// advances the player's time by the frame step and the player schedules one
// pose job per skeleton.
#include <cstdint>

#include "world/frameservices.h"

namespace script {
class SkeletonDef;
class Modifier_SKL;
}  // namespace script

namespace anim {

struct TrackListAnimation;

// The animation skeleton record a skeleton definition carries in its extra
// data, or null when it has none: the block must hold the record whole (its
// own size word), be 16-byte aligned and pass the record's checks.
const void* GetSkeletonRecord(const script::SkeletonDef* definition);

class IdlePlayer {
 public:
  static constexpr const char* kConfigKey = "ANIM_Idle";

  IdlePlayer() = default;
  ~IdlePlayer();
  IdlePlayer(const IdlePlayer&) = delete;
  IdlePlayer& operator=(const IdlePlayer&) = delete;

  // One step: loads the animation on first need, advances and wraps the
  // time, schedules every skeleton. Returns the skeletons scheduled.
  uint32_t Step(float frameStep);
  // Schedules the animation at the current time on one skeleton; false
  // when it has no record or the job is refused.
  bool Pose(script::Modifier_SKL* skeleton) const;

  float GetTime() const { return mf_Time; }
  const TrackListAnimation* GetAnimation() const { return mp_Animation; }
  uint32_t GetLastScheduled() const { return mu32_LastScheduled; }

  // Waits for the jobs that read the animation, then frees it; the next
  // step loads it again.
  void Drop();

 private:
  TrackListAnimation* mp_Animation = nullptr;
  bool mb_Tried = false;
  float mf_Time = 0.0f;
  uint32_t mu32_LastScheduled = 0;
};

extern com::ClassDescriptor g_FrameServiceDescriptor;

class FrameService final : public world::AnimationFrameInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_FrameServiceDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::AnimationFrameInterface>(this, id); }

  void Update(float frameStep) override { m_Idle.Step(frameStep); }
  IdlePlayer& GetIdlePlayer() { return m_Idle; }

 private:
  IdlePlayer m_Idle;
};

}  // namespace anim
