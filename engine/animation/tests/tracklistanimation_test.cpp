// Reading track-list animation files: versions, byte orders, old tracks
// and the speed, and refusal of damaged files and animation blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "animation/posestack.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/animfixture.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"

namespace {

using anim::TrackListAnimation;

// The result owns the animation and destroys it when it goes out of scope, also after a refused
// load. It should not be copied, since two results would destroy the same animation.
struct LoadResult {
  bool m_Ok;
  TrackListAnimation* m_pAnimation;
  ~LoadResult() { TrackListAnimation::Destroy(m_pAnimation); }
};

// The animation is returned whether or not the load succeeded, so that tests can look at what a
// partial read left. The file bytes end with this call, so the animation has to keep its own copy
// of the block.
LoadResult LoadFile(std::vector<uint8_t> file, bool swap) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  auto* animation = new TrackListAnimation();
  const bool ok = TrackListAnimation::Load(animation, reader);
  return {ok, animation};
}

// The duration is stored inside the animation block, not beside it in the file, so the m_Duration
// that tests check shows that the loader took it from the block.
std::vector<uint8_t> AnimationBytes(float duration) {
  auto spec = animfixture::AnimationSpec(0xF);
  spec.m_Duration = duration;
  return animtest::WriteCompressedAnimation(spec);
}

TEST(TrackListAnimationFile, CurrentVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    animtest::TrlSpec spec;
    spec.m_Data = AnimationBytes(0.9f);
    spec.m_Speed = 1.25f;
    spec.m_FrameDuration = 1.0f / 30.0f;
    spec.m_BigEndian = big;
    LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), big);
    ASSERT_TRUE(r.m_Ok) << big;
    const TrackListAnimation& a = *r.m_pAnimation;
    EXPECT_EQ(a.m_Version, 34u);
    EXPECT_EQ(a.m_Flags, 0u);
    EXPECT_EQ(a.m_FrameDuration, 1.0f / 30.0f);
    EXPECT_EQ(a.m_Speed, 1.25f);
    EXPECT_EQ(a.m_Duration, 0.9f);
    // Half a second at 1/30 second per frame is 0.5 * 30 = 15 frames.
    EXPECT_FLOAT_EQ(a.SecondsToFrames(0.5f), 15.0f);
    ASSERT_NE(a.m_pData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.m_pData) % 16, 0u);
    ASSERT_EQ(a.m_DataSize, spec.m_Data.size());
    // The loaded block matches the same source bytes in both runs, so the byte swap concerns the
    // fields around the block and leaves the block itself alone.
    EXPECT_EQ(std::memcmp(a.m_pData, spec.m_Data.data(), a.m_DataSize), 0);
    // Sixteen zero bytes follow the block and are not counted in m_DataSize.
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(a.m_pData[a.m_DataSize + k], 0);
  }
}

TEST(TrackListAnimationFile, OldTracksGiveTheSpeed) {
  // One position track of three keys: key 1 moves 5 units from key 0 (and
  // stores no frame delta), key 2 carries no value. Duration 2.5: speed 2.
  animtest::TrlOldTrack track;
  track.m_Kind = 2;
  track.m_KeyCount = 3;
  // The distance is the length of (3, 4, 0), sqrt(9 + 16) = 5, and 5 / 2.5 gives the speed of 2.
  // The last key has no value and must not count as a move back to the origin.
  track.m_Keys = {{0, 4, {0, 0, 0}}, {0x1000, 0, {3, 4, 0}}, {0, 6, {}}};
  struct Case {
    uint32_t version;
    float storedSpeed;
    float expected;
  };
  // Versions 30 and 31 work the speed out from the track. Version 32 still has the track in the
  // file but takes the stored 7, so the track's 2 must not replace it.
  const Case cases[] = {{30, 0.0f, 2.0f}, {31, 0.0f, 2.0f}, {32, 7.0f, 7.0f}};
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      animtest::TrlSpec spec;
      spec.m_Version = c.version;
      spec.m_Tracks = {track};
      spec.m_Data = AnimationBytes(2.5f);
      spec.m_Speed = c.storedSpeed;
      spec.m_BigEndian = big;
      LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), big);
      ASSERT_TRUE(r.m_Ok) << c.version;
      EXPECT_EQ(r.m_pAnimation->m_Duration, 2.5f);
      EXPECT_FLOAT_EQ(r.m_pAnimation->m_Speed, c.expected) << c.version << " " << big;
      // The block comes after the tracks, so finding it shows that the keys, which differ in what
      // they store, were read to their exact end.
      EXPECT_NE(r.m_pAnimation->m_pData, nullptr);
    }
  }
  // A rotation track first: no speed.
  animtest::TrlOldTrack rotation{3, 2, {{0, 1, {0, 0, 0, 1}}, {0, 1, {}}}};
  animtest::TrlSpec spec;
  spec.m_Version = 30;
  // The position track that gave a speed of 2 above now comes second. The speed stays 0 because
  // the loader does not search past the first track for one.
  spec.m_Tracks = {rotation, track};
  spec.m_Data = AnimationBytes(2.5f);
  LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), false);
  ASSERT_TRUE(r.m_Ok);
  EXPECT_EQ(r.m_pAnimation->m_Speed, 0.0f);
}

// Load reports success for a track kind it cannot read, but stops before the animation block, so
// data and duration stay unset. A caller has to look at the flag or at m_pData, not just at the
// result.
TEST(TrackListAnimationFile, UnsupportedTrackKeepsWhatWasRead) {
  animtest::TrlSpec spec;
  spec.m_Version = 32;
  spec.m_Tracks = {{7, 2, {{0, 1, {}}, {0, 1, {}}}}};
  spec.m_Data = AnimationBytes(1.0f);
  LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), false);
  ASSERT_TRUE(r.m_Ok);
  EXPECT_EQ(r.m_pAnimation->m_Flags & TrackListAnimation::kUnsupportedTrack, TrackListAnimation::kUnsupportedTrack);
  EXPECT_EQ(r.m_pAnimation->m_pData, nullptr);
  EXPECT_EQ(r.m_pAnimation->m_Duration, 0.0f);
}

TEST(TrackListAnimationFile, RefusedFiles) {
  animtest::TrlSpec good;
  good.m_Data = AnimationBytes(1.0f);
  struct Case {
    const char* what;
    std::function<void(animtest::TrlSpec&)> change;
  };
  // Each change is applied to a fresh copy of a good file, so a refusal comes from that change
  // alone. The last case declares 40 keys for a track that holds none.
  const Case cases[] = {
      {"version above 34", [](auto& s) { s.m_Version = 35; }},
      {"wrong animation tag", [](auto& s) { s.m_Data[0] ^= 1; }},
      {"damaged animation", [](auto& s) { std::memset(s.m_Data.data() + 0x38, 0x7F, 4); }},
      {"more old tracks than bytes", [](auto& s) { s.m_Version = 30; s.m_Tracks.resize(1); s.m_Tracks[0].m_KeyCount = 40; }},
  };
  for (const Case& c : cases) {
    animtest::TrlSpec spec = good;
    c.change(spec);
    LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), false);
    EXPECT_FALSE(r.m_Ok) << c.what;
  }
  // Another resource type.
  std::vector<uint8_t> file = animtest::WriteTrackListAnimation(good);
  file[20] ^= 0x20;
  EXPECT_FALSE(LoadFile(file, false).m_Ok);
  // Every cut of the file is refused (the last word is the speed).
  file = animtest::WriteTrackListAnimation(good);
  // The lengths run from 0 to one byte short of the full file, so the longest cut damages nothing
  // but the last word.
  for (size_t len = 0; len < file.size(); ++len) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(LoadFile(cut, false).m_Ok) << len;
  }
}

}  // namespace

namespace {

// The joint weights of the pose a loaded animation decodes to, and its
// flags.
struct DecodedWeights {
  uint32_t m_Flags = 0;
  std::vector<uint8_t> m_Joints;
};

// Plays the animation as the single leaf of a blend tree and copies out the weights. If the pose
// stack or the blend fails, the result keeps zero flags and no joints, which cannot match an
// expected list of four weights.
DecodedWeights DecodeWeights(const TrackListAnimation& a) {
  animtest::AlignedRecord skeleton(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  anim::SkeletonView view;
  EXPECT_TRUE(anim::ValidateAnimSkeleton(skeleton.data(), skeleton.size(), view));
  // The extra 16 bytes pay for the rounding on the next line, which moves the start up by at most
  // 15. An address ending in 8 becomes one ending in 0: 0x08 + 15 = 0x17, masked to 0x10.
  std::vector<uint8_t> memory(65536 + 16);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t{15});
  anim::AnimPoseStack stack;
  DecodedWeights out;
  if (!anim::AnimRuntime::PoseStackInit(stack, nullptr, 6, aligned, 65536, animfixture::kJoints, animfixture::kUsers,
                                        1024, 0))
    return out;
  const anim::AnimBlendLeaf leaf = {a.m_pData, 0, 0, 0, 0.2f};
  // kNodeLeaf plus an index names a leaf, so the root here is leaf 0 and the list of inner nodes
  // can be empty.
  if (anim::AnimRuntime::ProcessBlendTree(stack, anim::kNodeLeaf, nullptr, 0, &leaf, 1, view, nullptr, 0)) {
    anim::AnimPoseView pose;
    anim::AnimRuntime::GetPose(stack, pose, 0);
    out.m_Flags = *pose.m_pFlags & (anim::kPoseJointWeights | anim::kPoseUserWeights);
    // The pose points into memory that belongs to the stack, so the weights are copied before
    // PoseStackFinish and before the local buffer ends. User channel weights are left out; only
    // their flag is reported.
    out.m_Joints.assign(pose.m_pJointWeights, pose.m_pJointWeights + animfixture::kJoints);
  }
  anim::AnimRuntime::PoseStackFinish(stack);
  return out;
}

TEST(TrackListAnimationFile, AttachedWeightTableReplacesTheStoredOne) {
  auto animationSpec = animfixture::AnimationSpec(0);
  animationSpec.m_WeightEntryCount = 6;  // four joints, two user channels
  animationSpec.m_Weights = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  animtest::TrlSpec spec;
  spec.m_Data = animtest::WriteCompressedAnimation(animationSpec);
  LoadResult r = LoadFile(animtest::WriteTrackListAnimation(spec), false);
  ASSERT_TRUE(r.m_Ok);
  TrackListAnimation& a = *r.m_pAnimation;
  EXPECT_EQ(DecodeWeights(a).m_Joints, (std::vector<uint8_t>{1, 2, 3, 4}));

  // The table has the layout of the stored one: four joint weights, then the two user channels (9,
  // 9), then unused zeros up to 16 bytes.
  const uint8_t table[16] = {255, 0, 128, 7, 9, 9};
  ASSERT_TRUE(anim::AnimRuntime::SetWeightTable(&a, table));
  DecodedWeights attached = DecodeWeights(a);
  EXPECT_EQ(attached.m_Flags, anim::kPoseJointWeights | anim::kPoseUserWeights);
  EXPECT_EQ(attached.m_Joints, (std::vector<uint8_t>{255, 0, 128, 7}));
  // The data stays valid with the table in place; the padding behind it
  // stays zero.
  EXPECT_TRUE(anim::ValidateCompressedAnimation(a.m_pData, a.m_DataSize + 16 + a.m_WeightRoom));
  for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(a.m_pData[a.m_DataSize + k], 0);

  // Passing null takes the table away without bringing the stored weights back: the pose then
  // carries no weights at all, not 1, 2, 3, 4 again.
  ASSERT_TRUE(anim::AnimRuntime::SetWeightTable(&a, nullptr));
  EXPECT_EQ(DecodeWeights(a).m_Flags, 0u);

  // Without weight entries there is no room for a table.
  animtest::TrlSpec plain;
  plain.m_Data = AnimationBytes(1.0f);
  LoadResult p = LoadFile(animtest::WriteTrackListAnimation(plain), false);
  ASSERT_TRUE(p.m_Ok);
  EXPECT_FALSE(anim::AnimRuntime::SetWeightTable(p.m_pAnimation, table));
  EXPECT_FALSE(anim::AnimRuntime::SetWeightTable(nullptr, table));
}

}  // namespace
