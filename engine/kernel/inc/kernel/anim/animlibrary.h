#pragma once
// What the engine kernel needs of the animation library: sampling one bone,
// its working context and the track decoder that fills a whole pose. The
// animation subsystem installs its functions at start-up; the kernel only
// drives them.
#include <cstdint>

#include "kernel/math/vector.h"

namespace anim {

// One bone's pose: rotation quaternion (x, y, z, w), translation and scale
// (fourth components unused).
struct alignas(16) Joint {
  mth::Vector4 m_Rotation;
  mth::Vector4 m_Translation;
  mth::Vector4 m_Scale;
};
static_assert(sizeof(Joint) == 48);

struct Library {
  // AnimationBoneSampler: bone rank at a time, with the working context.
  void (*SampleBone)(const void* animation, uint32_t bone, float time, void* context, Joint& out) = nullptr;
  // AnimationContext::GetSize (processing units, limit, bytes) and Init.
  uint32_t (*GetContextSize)(uint32_t units, uint32_t limit, uint32_t bytes) = nullptr;
  void (*InitContext)(void* block) = nullptr;
  // AnimationTrackDecoder: start (working memory of workingBytes, animation,
  // time, flags), decode count joints, finish.
  void (*DecoderStart)(void* working, uint32_t workingBytes, const void* animation, float time,
                       uint32_t flags) = nullptr;
  void (*DecoderDecode)(void* working, Joint* joints, uint32_t count) = nullptr;
  void (*DecoderFinish)(void* working) = nullptr;
};

inline constexpr uint32_t kDecoderFlags = 0x4000;

// Installed once at start-up, before any job runs; read by every thread.
void SetLibrary(const Library& library);
const Library& GetLibrary();

}  // namespace anim
