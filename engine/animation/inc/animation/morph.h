#pragma once
// Facial morph records of an Actions modifier: two sets of weighted
// expressions (set 0 for the animation side, set 1 for scripts) and the
// settings of a morph action's playback. Scripts write and read them; the
// modifier clears them when it is reset.
#include <cstdint>

#include "animation/eventtrackplayer.h"

namespace anim {

struct Action;
struct ActionItem;

inline constexpr uint32_t kMaxMorphExpressions = 128;

struct MorphExpressionSet {
  MorphExpressionSet();
  float blendRate = 0.0f;    // progress per second
  float blendLength = 0.0f;  // seconds, 0: no blend
  uint32_t count = 0;
  int32_t ids[kMaxMorphExpressions];
  float weights[kMaxMorphExpressions];
};

class MorphState {
 public:
  static constexpr uint32_t kAnimationSet = 0;
  static constexpr uint32_t kScriptSet = 1;

  // 1, or 0 when the set (or the set number) is full.
  int32_t AddExpression(uint32_t set, int32_t id, float weight);
  // Frames of 1/60 s; blendRate x blendLength stays as it was.
  void SetBlendFrames(uint32_t set, uint32_t frames);
  // Count 0 and no blend; ids and weights stay.
  void Clear(uint32_t set);
  // The weight at position n of a set; 0 outside 0..127.
  float GetFactor(uint32_t set, int32_t n) const;
  const MorphExpressionSet& GetSet(uint32_t set) const { return m_Sets[set & 1]; }

 private:
  MorphExpressionSet m_Sets[2];
};

struct MorphPlayback {
  static constexpr uint32_t kHold = 0x1;
  static constexpr uint32_t kFinished = 0x2;

  const Action* action = nullptr;
  const ActionItem* item = nullptr;
  float playSpeed = 1.0f;
  uint32_t playbackFlags = kFinished;
  // The morph action's tracks.
  EventTrackPlayer tracks;
  uint8_t forceBlend = 0;
  float blendTime = 0.0f;
  float timeRatio = 0.0f;
  float stampedFrameTime = 0.0f;

  // The reset values; the tracks stop (their list is dropped).
  void Reset();
  // Applies the tracks' current keys again (a step of 0); keep 0 holds
  // the playback.
  void Hold(uint32_t keep) {
    tracks.Advance(0.0f);
    if (keep == 0) playbackFlags |= kHold;
  }
  void SetTimeRatio(float ratio) {
    timeRatio = ratio;
    if (ratio < blendTime) blendTime = ratio;
  }
  // Stores the low byte and brings the time ratio (and the blend) to 0.
  void ForceBlend(uint32_t on) {
    forceBlend = static_cast<uint8_t>(on & 0xFF);
    SetTimeRatio(0.0f);
  }
};

}  // namespace anim
