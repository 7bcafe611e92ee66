/*
 * Keeps up to kMaxMorphExpressions id and weight pairs in each of two sets, with a blend length in
 * seconds per set, and puts a playback record back to its finished, empty state.
 */
#include "animation/morph.h"

#include "animation/actiondata.h"

namespace anim {

MorphExpressionSet::MorphExpressionSet() {
  for (uint32_t i = 0; i < kMaxMorphExpressions; ++i) {
    ids[i] = -1;
    weights[i] = 0.0f;
  }
}

int32_t MorphState::AddExpression(uint32_t set, int32_t id, float weight) {
  if (set > 1) return 0;
  MorphExpressionSet& s = m_Sets[set];
  if (s.count >= kMaxMorphExpressions) return 0;
  s.ids[s.count] = id;
  s.weights[s.count] = weight;
  ++s.count;
  return 1;
}

void MorphState::SetBlendFrames(uint32_t set, uint32_t frames) {
  if (set > 1) return;
  MorphExpressionSet& s = m_Sets[set];
  if (frames == 0) {
    s.blendRate = 0.0f;
    s.blendLength = 0.0f;
    return;
  }
  const float length = static_cast<float>(frames) * 0.016666668f;
  // The product of rate and length is kept: a rate of 2 over 0.5 s becomes 1 over 60 frames, about
  // 1 s. The old length is needed here, so it is replaced only afterwards.
  s.blendRate = s.blendRate * s.blendLength / length;
  s.blendLength = length;
}

void MorphState::Clear(uint32_t set) {
  if (set > 1) return;
  m_Sets[set].count = 0;
  SetBlendFrames(set, 0);
}

float MorphState::GetFactor(uint32_t set, int32_t n) const {
  if (set > 1 || n < 0 || n >= static_cast<int32_t>(kMaxMorphExpressions)) return 0.0f;
  return m_Sets[set].weights[n];
}

void MorphPlayback::Reset() {
  action = nullptr;
  item = nullptr;
  playSpeed = 1.0f;
  playbackFlags = kFinished;
  tracks.StopAll();
  forceBlend = 0;
  blendTime = 0.0f;
  timeRatio = 0.0f;
  stampedFrameTime = 0.0f;
}

}  // namespace anim
