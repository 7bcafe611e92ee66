#pragma once
// A stand-in animation library for the animation tests: joint b at time t
// turns about z by 0.1 (b + 1) t, sits at (b, t, 1) and scales y by
// 1 + 0.1 b. The decoder keeps its request in its working memory, as the
// real one keeps its state there.
//
// A test binds it through the registry for its own length:
//   ksvc::ScopedService<animfake::Library> library(animfake::kInterfaceName);
// and a test that changes one step derives its own double from LibraryStub.
#include <cmath>
#include <cstring>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/services/animation.h"

namespace animfake {

inline constexpr const char* kInterfaceName = "anim::LibraryInterface";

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

class LibraryStub : public anim::LibraryInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<anim::LibraryInterface>(this, id); }
  void SampleBone(const void*, uint32_t bone, float time, void*, anim::Joint& out) override {
    out = JointAt(bone, time);
  }
  uint32_t GetContextSize(uint32_t, uint32_t, uint32_t bytes) override { return bytes / 2; }
  void InitContext(void* block) override { std::memset(block, 0, 16); }
  void DecoderStart(void* working, uint32_t bytes, const void* animation, float time, uint32_t) override {
    if (bytes >= sizeof(DecoderState)) *static_cast<DecoderState*>(working) = {animation, time};
  }
  void DecoderDecode(void* working, anim::Joint* joints, uint32_t count) override {
    const DecoderState* state = static_cast<const DecoderState*>(working);
    for (uint32_t b = 0; b < count; ++b) joints[b] = JointAt(b, state->m_Time);
  }
  void DecoderFinish(void*) override {}
  anim::TrackListHandle* LoadTrackList(big::Key) override { return nullptr; }
  void ReleaseTrackList(anim::TrackListHandle*) override {}
};

class Library final : public ksvc::Registered<Library, LibraryStub> {
 public:
  static constexpr const char* kImplementationName = "animfake::Library";
};

}  // namespace animfake
