#pragma once
// The animation player: plays one animation on a skeleton, keeps the time in
// the caller's play state, raises the animation's events as time passes and
// evaluates bones: one bone at once, the whole skeleton as a job on the
// calling thread's job queue.
#include <cstdint>

#include "kernel/anim/skeleton.h"
#include "kernel/math/matrix44.h"
#include "kernel/services/animation.h"
#include "win32/types.h"

namespace anim {

struct AnimEvent {
  uint32_t m_Id;
  const void* m_pData;
};

// The animation as the player reads it.
struct AnimationHeader {
  static constexpr uint32_t kHasEvents = 0x2;

  uint32_t m_Flags;
  float m_Length;  // seconds
  uint16_t m_BoneCount;
  uint32_t m_DataSize;      // bytes of the whole animation
  const void* m_pChannels;  // for the library's sampler and decoder
  const AnimEvent* m_pEvents;
  uint32_t m_EventCount;
};

struct PlayState;

// Receives each signal group an advance raises: the group's id, its data
// (the event's data word), the player's speed and the advance's interval.
// The animation library's signal tracker implements it.
class PlaySignalSink {
 public:
  virtual void RaiseSignals(PlayState* state, uint32_t group, const void* signals, float speed, float oldTime,
                            float newTime) = 0;

 protected:
  ~PlaySignalSink() = default;
};

// The caller's play state: the current time is its sixth word; no sink, no
// signals raised.
struct PlayState {
  uint32_t m_Words[5];
  float m_Time;
  PlaySignalSink* m_pSink;
  void* m_pUser;
};

// Event ids in this range are never raised.
inline constexpr uint32_t kFirstSilentEvent = 60000;
inline constexpr uint32_t kLastSilentEvent = 65535;

class AnimPlayer {
 public:
  AnimPlayer() = default;

  void Reset();
  void SetSkeleton(Skeleton* skeleton) { m_pSkeleton = skeleton; }
  void SetAnimation(const AnimationHeader* animation, PlayState* state);
  void SetSpeed(float speed) { m_Speed = speed; }
  void SetEventIndices(int16_t eventIndex, int32_t lastEvent) {
    m_EventIndex = eventIndex;
    m_LastEvent = lastEvent;
  }

  // -1 without animation or play state; 0 for dt 0. Otherwise the time
  // advances, clamped at the length, and the overflow is returned. Unless
  // noEvents, the events between the old and the new time are raised.
  float Advance(float dt, bool noEvents);
  // With root, bone 0 at the current time becomes the skeleton's bone 0
  // matrix (after the skeleton's running job is done) and the job queued
  // for the whole skeleton keeps it; then the skeleton is evaluated.
  void Apply(bool root);
  // The matrix of the channel's bone at the current time; false (nothing
  // written) when no bone plays it.
  bool GetBoneMatrix(uint32_t channel, mth::Matrix44& out);
  // One bone at a time, at once.
  void EvaluateBone(uint32_t bone, float time, mth::Matrix44& out) const;

  Skeleton* GetSkeleton() const { return m_pSkeleton; }
  float GetSpeed() const { return m_Speed; }
  int16_t GetEventIndex() const { return m_EventIndex; }
  int32_t GetLastEvent() const { return m_LastEvent; }

 private:
  void RaiseEvents(float oldTime, float newTime);

  Skeleton* m_pSkeleton = nullptr;
  const AnimationHeader* m_pAnimation = nullptr;
  PlayState* m_pState = nullptr;
  int16_t m_EventIndex = -1;
  float m_Speed = 1.0f;
  int32_t m_LastEvent = -1;
};

// The per-process evaluation context: the library's working context and a
// scratch block, made on first use and freed at shutdown.
struct alignas(16) EvalContext {
  void* m_pLibraryContext;
  void* m_pScratch;
  uint32_t m_LibraryBytes;
  uint32_t m_ScratchBytes;
  uint8_t m_Spare[48 - 2 * sizeof(void*) - 8];
};
static_assert(sizeof(EvalContext) == 48);

namespace AnimEval {
inline constexpr uint32_t kLibraryBytes = 0x20000;
inline constexpr uint32_t kScratchBytes = 0x18000;

// Null when it cannot be made.
EvalContext* GetContext();
void FreeContext();
// The whole skeleton at a time: builds the pose job, queues it on the
// calling thread's first job queue and attaches it to the skeleton. False
// when no job could be queued (the ring is full: the job is dropped).
// With root, the job writes that matrix as bone 0's local matrix.
bool SubmitSkeleton(Skeleton* skeleton, const AnimationHeader* animation, float time,
                    const mth::Matrix44* root = nullptr);
// The same with the caller's two input arrays of 16-byte items.
bool Submit(Skeleton* skeleton, const AnimationHeader* animation, const void* const inputs[2],
            const uint32_t counts[2]);
}  // namespace AnimEval

// Parameters of one use of the shared player.
struct PlayParameters {
  float m_Speed;
  int16_t m_EventIndex;
  int32_t m_LastEvent;
};

// The shared animation component: one player behind a mutex. Every use
// resets the player, binds what it needs and runs one operation.
class AnimComponent {
 public:
  static AnimComponent* Create();
  // Frees the evaluation context, then the mutex and the component.
  static void Destroy(AnimComponent* component);

  float Advance(const AnimationHeader* animation, PlayState* state, float dt, bool noEvents,
                const PlayParameters* parameters);
  void Apply(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton, bool root,
             const PlayParameters* parameters);
  bool GetBoneMatrix(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton, uint32_t channel,
                     mth::Matrix44& out, const PlayParameters* parameters);
  // The matrix of one bone (by rank) of the skeleton at the state's time;
  // false, with out untouched, without animation, state or skeleton or for
  // a rank the skeleton does not have. Any thread.
  bool ApplyBoneMatrix(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton, uint32_t bone,
                       mth::Matrix44& out);

 private:
  AnimComponent() = default;
  ~AnimComponent() = default;
  void Bind(const AnimationHeader* animation, PlayState* state, Skeleton* skeleton, const PlayParameters* parameters);

  win32::HANDLE m_Mutex = nullptr;
  AnimPlayer m_Player;
};

}  // namespace anim
