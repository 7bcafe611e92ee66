// The shared animation component evaluates single bones for callers on
// several threads: each call has the player and the evaluation context's
// working memory to itself.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "engine/kernel/tests/animfake.h"
#include "kernel/anim/animplayer.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

using mth::Matrix44;

// A sampler that goes through the context's working memory, as the real
// decoder does: unserialised callers would race on it and mix requests.
class ContextSampler final : public ksvc::Registered<ContextSampler, animfake::LibraryStub> {
 public:
  static constexpr const char* kImplementationName = "bonematrixtest::ContextSampler";
  void SampleBone(const void*, uint32_t bone, float time, void* context, anim::Joint& out) override {
    auto* request = static_cast<animfake::DecoderState*>(context);
    request->m_Time = time;
    request->m_pAnimation = &bone;
    out = animfake::JointAt(bone, request->m_Time);
  }
};

TEST(AnimComponentThreads, BoneMatricesFromTwoThreads) {
  ASSERT_NE(mem::GetAllocator(), nullptr);
  std::optional<ksvc::ScopedService<ContextSampler>> library;
  library.emplace(animfake::kInterfaceName);
  ASSERT_NE(anim::g_pLibrary.Get(), nullptr);
  anim::AnimComponent* component = anim::AnimComponent::Create();
  ASSERT_NE(component, nullptr);

  alignas(16) Matrix44 local[3];
  const int32_t parents[4] = {-1, 0, 1, 0};
  const uint32_t channels[3] = {100, 200, 300};
  const SkeletonDef def{channels, 3};
  Skeleton skeleton{&def, 3, local, parents, {nullptr, nullptr}, 0, 0, 0, nullptr, nullptr};
  const anim::AnimationHeader animation{0, 10.0f, 3, 0, nullptr, nullptr, 0};

  // Out of range and missing inputs give nothing.
  anim::PlayState state{};
  const Matrix44 identity = Matrix44::Identity();
  Matrix44 out = identity;
  EXPECT_FALSE(component->ApplyBoneMatrix(&animation, &state, &skeleton, 3, out));
  EXPECT_FALSE(component->ApplyBoneMatrix(&animation, nullptr, &skeleton, 1, out));
  EXPECT_FALSE(component->ApplyBoneMatrix(&animation, &state, nullptr, 1, out));
  EXPECT_EQ(std::memcmp(&out, &identity, sizeof out), 0);

  constexpr int kCalls = 400;
  std::vector<int> wrong(2, 0);
  auto run = [&](int which) {
    anim::PlayState own{};
    for (int i = 0; i < kCalls; ++i) {
      const uint32_t bone = static_cast<uint32_t>((i + which) % 3);
      own.m_Time = 0.01f * static_cast<float>(i) + static_cast<float>(which);
      Matrix44 got, expected;
      if (!component->ApplyBoneMatrix(&animation, &own, &skeleton, bone, got)) {
        ++wrong[static_cast<size_t>(which)];
        continue;
      }
      anim::JointToMatrix(expected, animfake::JointAt(bone, own.m_Time));
      if (std::memcmp(&got, &expected, sizeof got) != 0) ++wrong[static_cast<size_t>(which)];
    }
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);

  anim::AnimComponent::Destroy(component);
  library.reset();
}

}  // namespace
