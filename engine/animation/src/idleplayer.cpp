/*
 * Plays one animation, named by a configuration key, on the skeletons of the loaded worlds that no
 * actions modifier is playing. Step loads the animation on its first call, advances one clock and
 * passes each eligible skeleton to Pose, which schedules the work with AnimRuntimeContext. The
 * skeletons share that clock, so they move in unison. Drop syncs their pending jobs before it
 * destroys the animation those jobs were given.
 */
#include "animation/idleplayer.h"

#include <cmath>
#include <cstdint>

#include "animation/animruntimecontext.h"
#include "animation/compressedanimation.h"
#include "animation/modifier_act.h"
#include "animation/tracklistanimation.h"
#include "kernel/app/log.h"
#include "kernel/big/key.h"
#include "kernel/config/configtext.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace anim {

namespace {

// Calls visit on the first skeleton modifier of every object of the loaded
// worlds.
template <class Visit>
void IdleVisitSkeletons(Visit visit) {
  ::WorldLoadingState* manager = ::WorldLoadingState::Get();
  if (manager == nullptr) return;
  for (uint32_t w = 0; w < manager->GetLoadedWorldCount(); ++w) {
    const World* world = manager->GetLoadedWorld(w);
    if (world == nullptr) continue;
    for (uint32_t i = 0; i < world->GetObjectCount(); ++i) {
      Gao* object = world->GetObjectAt(i);
      if (object == nullptr) continue;
      // Objects whose actions play their skeleton are posed by them (the
      // world's stand-in of the kind plays nothing).
      auto* actions = dynamic_cast<Modifier_ACT*>(object->GetModifierNoCache(Modifier_ACT::kKind, 0));
      if (actions != nullptr && actions->GetSkeleton() != nullptr && actions->GetTree().GetRoot() != nullptr) continue;
      if (auto* skeleton = static_cast<script::Modifier_SKL*>(object->GetModifierNoCache(script::Modifier_SKL::kKind, 0)))
        visit(skeleton);
    }
  }
}

}  // namespace

// The returned pointer lies inside m_Extra, so it is valid only while the definition keeps that
// buffer unchanged. Data that is not 16-byte aligned is refused.
const void* GetSkeletonRecord(const script::SkeletonDef* definition) {
  if (definition == nullptr || definition->m_Extra.size() < 8) return nullptr;
  const uint8_t* data = definition->m_Extra.data();
  if (reinterpret_cast<uintptr_t>(data) % 16 != 0) return nullptr;
  const uint32_t size = animfmt::Read32(data + 4);
  SkeletonView view;
  // The size the record declares is compared with the buffer first, so validation is never told to
  // look past its end.
  if (size > definition->m_Extra.size() || !ValidateAnimSkeleton(data, size, view)) return nullptr;
  return data;
}

com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("anim::FrameService");

IdlePlayer::~IdlePlayer() { Drop(); }

uint32_t IdlePlayer::Step(float frameStep) {
  mu32_LastScheduled = 0;
  if (!mb_Tried) {
    // Set before the load, so a missing key or a failed load is not tried again on every frame.
    mb_Tried = true;
    int found = 0;
    const big::Key key = CFG_GetKey(kConfigKey, &found);
    if (found && key != big::InvalidKey) {
      mp_Animation = static_cast<TrackListAnimation*>(TrackListAnimation::LoadCallback(&key));
      // The duration becomes the divisor of fmod in Step. The negated comparison rejects a NaN as
      // well as zero and negative values.
      if (mp_Animation != nullptr && (mp_Animation->m_pData == nullptr || !(mp_Animation->m_Duration > 0.0f))) {
        APP_Log("Idle animation %08X has no animation data to play", key);
        TrackListAnimation::Destroy(mp_Animation);
        mp_Animation = nullptr;
      }
    }
  }
  if (mp_Animation == nullptr) return 0;
  // A bad or zero step only holds the clock; the skeletons are still posed. With a duration of
  // 2.0, time 1.9 and step 0.3 wrap to 0.2.
  if (std::isfinite(frameStep) && frameStep > 0.0f)
    mf_Time = std::fmod(mf_Time + frameStep, mp_Animation->m_Duration);
  IdleVisitSkeletons([this](script::Modifier_SKL* skeleton) {
    if (Pose(skeleton)) ++mu32_LastScheduled;
  });
  return mu32_LastScheduled;
}

bool IdlePlayer::Pose(script::Modifier_SKL* skeleton) const {
  if (mp_Animation == nullptr || skeleton == nullptr) return false;
  const void* record = GetSkeletonRecord(skeleton->GetDefinition());
  if (record == nullptr) return false;
  return AnimRuntimeContext::ScheduleAnimation(skeleton, mp_Animation->m_pData, mf_Time, record);
}

void IdlePlayer::Drop() {
  if (mp_Animation == nullptr) return;
  // Scheduled jobs were handed m_pData, so they must be synced before the animation goes.
  IdleVisitSkeletons([](script::Modifier_SKL* skeleton) { skeleton->SyncPendingJob(); });
  TrackListAnimation::Destroy(mp_Animation);
  mp_Animation = nullptr;
  mb_Tried = false;
  mf_Time = 0.0f;
}

}  // namespace anim
