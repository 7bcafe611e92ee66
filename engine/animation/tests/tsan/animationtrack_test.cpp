// Animation tracks pose the owner's skeleton: the key's animation from its
// start frame at its speed, wrapped at its length, blended in from the
// previous key's animation over the key's blend frames; the signals a step
// forward raises act, and objects linked to the bones follow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/animfixture.h"
#include "engine/animation/tests/trackplay.h"
#include "engine/animation/tests/tsan/posejobfixture.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "animation/signals.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/skeletondef.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;

// The fixture animation (frames of 0.1 s, 0.9 s long) as a track-list
// animation whose own frame duration is frameDuration.
anim::TrackListAnimation* TrackAnimation(const std::vector<uint8_t>& bytes, float frameDuration) {
  auto* animation = new anim::TrackListAnimation;
  animation->m_FrameDuration = frameDuration;
  animation->m_Duration = 0.9f;
  animation->m_Speed = 1.0f;
  animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
  std::memcpy(animation->m_pData, bytes.data(), bytes.size());
  std::memset(animation->m_pData + bytes.size(), 0, 16);
  animation->m_DataSize = static_cast<uint32_t>(bytes.size());
  return animation;
}

// A joint's keyed translation (joint 0: channel 0, joint 2: channel 1)
// at an animation time in seconds.
animtest::Value4 TranslationAt(uint32_t channel, float seconds) {
  const animtest::CompressedAnimationSpec spec = animfixture::AnimationSpec(0);
  return animfixture::Reference(spec.m_Animated[1][channel], seconds * animfixture::kFrameRate, false);
}
animtest::Value4 JointTwoAt(float seconds) { return TranslationAt(1, seconds); }

// A signal payload noting each time it acts, with the flags and object it
// is given, in a list that outlives it.
class NotingPayload final : public SignalPayload {
 public:
  explicit NotingPayload(std::vector<std::pair<uint32_t, Gao*>>* noted) : noted_(noted) {}
  void Apply(uint32_t flags, Gao* object) override { noted_->push_back({flags, object}); }
  bool Read(StreamReader&, const big::FileHeader&) override { return true; }

 private:
  std::vector<std::pair<uint32_t, Gao*>>* noted_;
};

class AnimationTrackTest : public animtest::PoseJobFixture {
 protected:
  void SetUp() override {
    PoseJobFixture::SetUp();
    auto* def = new script::SkeletonDef;
    def->m_Bones.resize(animfixture::kJoints);
    for (uint32_t i = 0; i < animfixture::kJoints; ++i) {
      def->m_FatherRanks.push_back(static_cast<int32_t>(i) - 1);
      def->m_BindPoses.push_back(mth::Matrix44::Identity());
      def->m_ObjectBindPoses.push_back(mth::Matrix44::Identity());
    }
    def->m_Extra = animtest::WriteAnimSkeleton(animfixture::SkeletonSpec());
    skeleton_ = new script::Modifier_SKL;
    skeleton_->InitFromSkeleton(def);
    skeleton_->mp_Owner = owner_;
    owner_->AddModifier(skeleton_);
  }
  void TearDown() override {
    skeleton_->SyncPendingJob();
    player_.StopAll();
    owner_->DestroyAllModifiers();
    delete owner_;
    EXPECT_TRUE(preloader_.m_Counts.empty()) << "the list and every key's animation released";
    PoseJobFixture::TearDown();
  }
  // One animation track on the owner, keys at the list's frames.
  anim::AnimationTrack* Play(std::initializer_list<uint16_t> frames, float frameDuration) {
    auto* t = animtest::MakeTrack<anim::AnimationTrack>(EventTrack::kAnimation, frames);
    animtest::PlayOneTrack(player_, preloader_, owner_, t, frameDuration);
    return t;
  }
  // Gives the key an animation whose reference the key holds.
  anim::TrackListAnimation* Animate(anim::AnimationKey& key, float frameDuration) {
    key.m_pAnimation = TrackAnimation(bytes_, frameDuration);
    preloader_.SetRefCount(key.m_pAnimation, 1);
    return key.m_pAnimation;
  }
  animtest::Value4 Posed() {
    skeleton_->SyncPendingJob();
    const mth::Vector3 t = skeleton_->GetLocals()[2].GetTranslation();
    return {t.x, t.y, t.z, 1.0f};
  }
  static void ExpectNear(const animtest::Value4& got, const animtest::Value4& want, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2e-3f) << what << " component " << k;
  }

  restest::FakePreloader preloader_;
  const std::vector<uint8_t> bytes_ = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  Gao* owner_ = new Gao;
  script::Modifier_SKL* skeleton_ = nullptr;
  EventTrackPlayer player_;
};

TEST_F(AnimationTrackTest, PlaysFromTheStartFrameAtTheKeysSpeedAndWraps) {
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  anim::AnimationKey& key = *track->KeyAt(0);
  anim::TrackListAnimation* animation = Animate(key, 1.0f / 30.0f);
  key.m_AnimStartFrame = 10;
  key.m_AnimSpeed = 2.0f;

  // The animation stands at 1/3 + 2 x time in key, wrapped at 0.9 s.
  struct Case {
    float step;        // player advance
    float timeInKey;   // where the key then stands
    float animation;   // where the animation then stands
  };
  const Case cases[] = {
      {0.1f, 0.1f, 1.0f / 3.0f + 0.2f},
      {0.1f, 0.2f, 1.0f / 3.0f + 0.4f},
      {0.1f, 0.3f, 1.0f / 3.0f + 0.6f - 0.9f},  // wrapped
      {0.15f, 0.45f, 1.0f / 3.0f + 0.9f - 0.9f},
      {100.0f, 100.45f, 0.3333333f + 200.9f - 223 * 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeInKey);
    player_.Advance(c.step);
    ASSERT_EQ(player_.GetState(0).m_KeyIndex, 0);
    ASSERT_NEAR(player_.GetState(0).m_TimeInKey, c.timeInKey, 1e-3f);
    ASSERT_NE(player_.GetState(0).m_pData, nullptr);
    const anim::AnimationCursor* cursor = player_.GetState(0).m_pData->m_pCursor;
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->m_pAnimation, animation);
    EXPECT_NEAR(cursor->m_Time, c.animation, 2e-3f);
    ExpectNear(Posed(), JointTwoAt(c.animation), "posed joint");
  }
  EXPECT_EQ(player_.GetState(0).m_pTarget, skeleton_) << "the object's skeleton became the target";
  EXPECT_EQ(preloader_.GetRefCount(animation), 2) << "the key's and the cursor's references";

  // A skipped key, or one without animation, leaves the pose alone.
  const animtest::Value4 before = Posed();
  key.m_Flags |= anim::EventKey::kSkip;
  player_.Advance(0.2f);
  ExpectNear(Posed(), before, "skipped key");
}

TEST_F(AnimationTrackTest, BlendsInFromThePreviousKeysAnimation) {
  // Frames of 1/60 s: key 0 spans 30 frames (0.5 s), key 1 blends in over
  // its blend frames.
  anim::AnimationTrack* track = Play({0, 30, 2000}, 1.0f / 60.0f);
  anim::AnimationKey& first = *track->KeyAt(0);
  anim::AnimationKey& second = *track->KeyAt(1);
  Animate(first, 0.1f);
  Animate(second, 0.1f);
  first.m_AnimFrames = 30;
  second.m_AnimStartFrame = 2;  // 0.2 s in

  struct Case {
    uint16_t blendFrames;
    float timeInKey;
    float weight;  // of the second key's pose; 1: no blend
  };
  const Case cases[] = {
      {15, 0.1f, 0.4f},   // 0.25 s of blend
      {15, 0.2f, 0.8f},
      {15, 0.3f, 1.0f},   // past the blend
      {0, 0.0f, 1.0f},    // never blends
      {0, 0.1f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blendFrames << " frames at " << c.timeInKey);
    second.m_BlendFrames = c.blendFrames;
    player_.SetTime(0.5f + c.timeInKey);
    ASSERT_EQ(player_.GetState(0).m_KeyIndex, 1);
    ASSERT_NEAR(player_.GetState(0).m_TimeInKey, c.timeInKey, 1e-3f);
    track->ApplyKey(player_, player_.GetState(0), 0.0f);
    // The previous key's animation plays on where it stopped: 0.5 s plus
    // the time in this key.
    const animtest::Value4 from = JointTwoAt(0.5f + c.timeInKey);
    const animtest::Value4 to = JointTwoAt(0.2f + c.timeInKey);
    animtest::Value4 want;
    for (int k = 0; k < 4; ++k) want[k] = from[k] + (to[k] - from[k]) * c.weight;
    ExpectNear(Posed(), want, "blended joint");
    const mth::Vector3 root = skeleton_->GetLocals()[0].GetTranslation();
    ExpectNear({root.x, root.y, root.z, 1.0f}, TranslationAt(0, 0.2f + c.timeInKey), "the root keeps the key's pose");
  }
}

TEST_F(AnimationTrackTest, RootMotionMovesTheObjectByTheRootsTravelAcrossWraps) {
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  anim::AnimationKey& key = *track->KeyAt(0);
  Animate(key, 0.1f);
  key.m_AnimOptions = anim::AnimationTrack::kRootMotion;
  const mth::Vector3 origin = owner_->GetGlobalPos();
  // The root turns by a constant rotation, so the object travels as far as
  // the root's keyed translation, whichever way the turn takes it.
  const auto span = [](float from, float to) {
    const animtest::Value4 a = TranslationAt(0, from), b = TranslationAt(0, to);
    return animtest::Value4{b[0] - a[0], b[1] - a[1], b[2] - a[2], 0.0f};
  };
  struct Case {
    float step;
    animtest::Value4 travel;  // from the origin
  };
  const animtest::Value4 toEnd = span(0.0f, 0.9f);
  const animtest::Value4 afterWrap = span(0.0f, 0.3f);
  const Case cases[] = {
      {0.2f, span(0.0f, 0.2f)},
      {0.5f, span(0.0f, 0.7f)},
      // 1.2 s wraps to 0.3: the way to the end and from the start.
      {0.5f, {toEnd[0] + afterWrap[0], toEnd[1] + afterWrap[1], toEnd[2] + afterWrap[2], 0.0f}},
  };
  for (const Case& c : cases) {
    player_.Advance(c.step);
    SCOPED_TRACE(player_.GetState(0).m_TimeInKey);
    const mth::Vector3 at = owner_->GetGlobalPos();
    const float dx = at.x - origin.x, dy = at.y - origin.y, dz = at.z - origin.z;
    const float want = std::sqrt(c.travel[0] * c.travel[0] + c.travel[1] * c.travel[1] + c.travel[2] * c.travel[2]);
    EXPECT_GT(want, 0.5f);
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), want, 2e-3f);
  }
}

// A player flagged to measure root motion from the start frame moves the
// object by the root's whole way from there at every application (its
// owner puts the object back between frames), with no way to the end
// added at a wrap. A restart clears the flag.
TEST_F(AnimationTrackTest, AFlaggedPlayerMeasuresRootMotionFromTheStartFrameEveryTime) {
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  anim::AnimationKey& key = *track->KeyAt(0);
  Animate(key, 0.1f);
  key.m_AnimOptions = anim::AnimationTrack::kRootMotion;
  player_.SetPlayerFlag(EventTrackPlayer::kRootFromStart, true);
  const Transform start = owner_->GetGlobalMatrix();
  const auto length = [](float from, float to) {
    const animtest::Value4 a = TranslationAt(0, from), b = TranslationAt(0, to);
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
  };
  struct Case {
    float step;
    float travel;      // from the start frame
    float sinceLast;   // what an unflagged player would move
  };
  const Case cases[] = {
      {0.2f, length(0.0f, 0.2f), length(0.0f, 0.2f)},
      {0.5f, length(0.0f, 0.7f), length(0.2f, 0.7f)},
      // 1.2 s wraps to 0.3.
      {0.5f, length(0.0f, 0.3f), length(0.7f, 0.9f) + length(0.0f, 0.3f)},
  };
  for (const Case& c : cases) {
    owner_->SetGlobalMatrix(start, true, true);
    player_.Advance(c.step);
    SCOPED_TRACE(player_.GetState(0).m_TimeInKey);
    const mth::Vector3 at = owner_->GetGlobalPos();
    const float dx = at.x - start.m_Translation.x, dy = at.y - start.m_Translation.y, dz = at.z - start.m_Translation.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), c.travel, 2e-3f);
    if (c.step > 0.2f) {
      EXPECT_GT(std::fabs(c.travel - c.sinceLast), 0.05f) << "the case tells the two ways apart";
    }
  }
  player_.Restart();
  EXPECT_EQ(player_.GetPlayerFlags() & EventTrackPlayer::kRootFromStart, 0u);
}

TEST_F(AnimationTrackTest, NothingWithoutSkeletonOrAnimation) {
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  player_.Advance(0.1f);
  EXPECT_EQ(player_.GetState(0).m_pData, nullptr) << "a key without animation makes no cursor";
  Animate(*track->KeyAt(0), 0.1f);
  owner_->RemoveModifier(skeleton_);
  player_.GetState(0).m_pTarget = nullptr;
  player_.Advance(0.1f);
  EXPECT_EQ(player_.GetState(0).m_pData, nullptr) << "an object without skeleton makes no cursor";
  owner_->AddModifier(skeleton_);
}

// With option 8, a step forward raises the signals it crosses and lets
// every live one act once, with the state of its last update; without the
// option nothing is raised, so nothing acts.
TEST_F(AnimationTrackTest, AForwardStepLetsEveryLiveSignalActOnce) {
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  anim::AnimationKey& key = *track->KeyAt(0);
  anim::TrackListAnimation* animation = Animate(key, 0.1f);
  std::vector<std::pair<uint32_t, Gao*>> noted;
  auto* signals = new anim::SignalList;
  signals->m_Groups.resize(1);
  signals->m_Groups[0].m_Id = 5;
  signals->m_Groups[0].m_Signals.resize(1);
  anim::SignalDefinition& signal = signals->m_Groups[0].m_Signals[0];
  signal.m_Time = 0.2f;
  signal.m_Length = 0.3f;
  signal.m_SignalFlags = SignalPayload::kApplyStart | SignalPayload::kApplyEnd;
  signal.SetPayload(mem::New<NotingPayload>(&noted));  // payloads go back to the engine heap
  animation->m_pSignals = signals;  // the animation's now
  animation->m_Flags |= anim::TrackListAnimation::kHasSignals;
  key.m_AnimOptions = anim::AnimationTrack::kRaiseSignals;

  const struct {
    float step;
    std::vector<uint32_t> acted;  // the flags given, this step
  } steps[] = {
      {0.1f, {}},                                        // before the signal
      {0.2f, {SignalPayload::kApplyStart}},        // entered
      {0.1f, {0}},                                       // running
      {0.2f, {SignalPayload::kApplyEnd}},          // left
      {0.2f, {}},                                        // gone
  };
  for (const auto& s : steps) {
    noted.clear();
    player_.Advance(s.step);
    SCOPED_TRACE(player_.GetState(0).m_TimeInKey);
    ASSERT_EQ(noted.size(), s.acted.size());
    for (size_t i = 0; i < noted.size(); ++i) {
      EXPECT_EQ(noted[i].first, s.acted[i]);
      EXPECT_EQ(noted[i].second, owner_);
    }
  }
  // Through the signal again without the option: nothing acts.
  key.m_AnimOptions = 0;
  player_.SetTime(0.0f);
  noted.clear();
  for (float step : {0.1f, 0.2f, 0.1f, 0.2f}) player_.Advance(step);
  EXPECT_TRUE(noted.empty());
}

// Objects linked to the skeleton's bones by its object table are placed on
// their bone by the key that poses it.
TEST_F(AnimationTrackTest, ObjectsLinkedToTheBonesFollowThePose) {
  constexpr uint32_t kJointTwoChannel = 7;
  skeleton_->GetDefinition()->m_ChannelMap[kJointTwoChannel] = 2;
  auto* table = new script::Modifier_TBL;
  table->SetBoneSource(skeleton_);
  owner_->AddModifier(table);
  Gao* linked = new Gao;
  ASSERT_GE(table->LinkObject(kJointTwoChannel, linked), 0);
  anim::AnimationTrack* track = Play({0, 2000}, 0.1f);
  Animate(*track->KeyAt(0), 0.1f);

  mth::Vector3 previous = linked->GetGlobalPos();
  for (float step : {0.2f, 0.3f}) {
    player_.Advance(step);
    SCOPED_TRACE(player_.GetState(0).m_TimeInKey);
    const mth::Vector3 at = linked->GetGlobalPos();
    EXPECT_GT((at - previous).Length(), 1e-3f) << "moved with the bone";
    mth::Matrix44 bone;
    ASSERT_TRUE(skeleton_->GetBoneGlobalMatrix(2, &bone));
    EXPECT_NEAR((at - bone.GetTranslation()).Length(), 0.0f, 1e-4f);
    previous = at;
  }
  table->UnlinkAll();
  delete linked;
}

}  // namespace
