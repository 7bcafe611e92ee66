#pragma once
// A stand-in animation library for the animation tests: joint b at time t
// turns about z by 0.1 (b + 1) t, sits at (b, t, 1) and scales y by
// 1 + 0.1 b. The decoder keeps its request in its working memory, as the
// real one keeps its state there.
#include <cmath>
#include <cstring>

#include "kernel/anim/animlibrary.h"

namespace animfake {

inline anim::Joint JointAt(uint32_t bone, float time) {
  const float half = 0.05f * static_cast<float>(bone + 1) * time;
  anim::Joint j;
  j.m_Rotation = mth::Vector4(0.0f, 0.0f, std::sin(half), std::cos(half));
  j.m_Translation = mth::Vector4(static_cast<float>(bone), time, 1.0f, 0.0f);
  j.m_Scale = mth::Vector4(1.0f, 1.0f + 0.1f * static_cast<float>(bone), 1.0f, 0.0f);
  return j;
}

struct DecoderState {
  const void* m_pAnimation;
  float m_Time;
};

inline void SampleBone(const void*, uint32_t bone, float time, void*, anim::Joint& out) { out = JointAt(bone, time); }
inline uint32_t ContextSize(uint32_t, uint32_t, uint32_t bytes) { return bytes / 2; }
inline void InitContext(void* block) { std::memset(block, 0, 16); }
inline void Start(void* working, uint32_t bytes, const void* animation, float time, uint32_t) {
  if (bytes >= sizeof(DecoderState)) *static_cast<DecoderState*>(working) = {animation, time};
}
inline void Decode(void* working, anim::Joint* joints, uint32_t count) {
  const DecoderState* state = static_cast<const DecoderState*>(working);
  for (uint32_t b = 0; b < count; ++b) joints[b] = JointAt(b, state->m_Time);
}
inline void Finish(void*) {}

inline void Install() {
  anim::Library library;
  library.SampleBone = SampleBone;
  library.GetContextSize = ContextSize;
  library.InitContext = InitContext;
  library.DecoderStart = Start;
  library.DecoderDecode = Decode;
  library.DecoderFinish = Finish;
  anim::SetLibrary(library);
}

}  // namespace animfake
