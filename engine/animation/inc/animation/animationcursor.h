#pragma once
// One animation played with signal tracking: the animation (one preloader
// reference held), the object it plays for, the signal table its tracker
// fills (set by the user, not owned), its owned tracker and the play
// times. Users advance Time themselves and reset the cursor before they
// set another animation or go away.
#include <cstdint>

#include "animation/signals.h"
#include "animation/tracklistanimation.h"

namespace anim {

struct AnimationCursor {
  AnimationCursor() = default;
  AnimationCursor(const AnimationCursor&) = delete;
  AnimationCursor& operator=(const AnimationCursor&) = delete;
  // A cursor still holding an animation or a tracker lets them go.
  ~AnimationCursor() { Reset(); }

  // The same animation restarts; another one is referenced and the times
  // cleared (a previous animation's reference is the user's to reset).
  void Set(Gao* owner, TrackListAnimation* animation);
  // Times back to the start, end time the animation's length; with a
  // signal table, a tracker without live signals (the one it has, its live
  // signals cut off, or a new one).
  void Restart();
  // Cuts the tracker's live signals off, or makes a tracker when there is
  // none and a signal table is set.
  void EnsureTracker();
  // Releases the animation and the tracker; the signal table stays set.
  void Reset();
  // Raises, through the tracker, the animation's signals crossed from one
  // time to another with the given weights; nothing without a tracker or
  // without signals.
  void RaiseSignals(const SignalWeights& weights, float from, float to);

  TrackListAnimation* m_pAnimation = nullptr;
  Gao* m_pOwner = nullptr;
  uint32_t m_UserWord = 0;
  SignalTable* m_pSignals = nullptr;
  SignalTracker* m_pTracker = nullptr;
  float m_Time = 0.0f;
  float m_PreviousTime = 0.0f;
  float m_EndTime = 0.0f;
};

}  // namespace anim
