#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "animation/eventtracklist.h"
#include "animation/tracklistanimation.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_ani.h"
#include "modifierstestsupport.h"
#include "testsupport/anim/demoanim.h"
#include "testsupport/anim/skeletonscene.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

// A preloader that notes every request: key, slot and reader.
class RequestLog : public restest::FakePreloader {
 public:
  struct Entry {
    big::Key key;
    void** slot;
    loa::LoadCallback reader;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback reader, uint32_t, uintptr_t, bool, big::Key) override {
    m_Requests.push_back({key, out, reader});
  }
  std::vector<Entry> m_Requests;
};

TEST(AnimationModifierReader, KeysByVersionSkippedBlockAndDamage) {
  // Slot 1's animation key is the invalid key: nothing is asked for it.
  const std::array<uint32_t, 6> keys = {0xA1, big::InvalidKey, 0xA3, 0xE1, 0xE2, 0xE3};
  struct Case {
    uint16_t version;
    size_t requests;
    uint32_t bytes;
  };
  for (const Case& c : {Case{2, 2, 3 * 4 + 4 + 36}, Case{3, 5, 6 * 4 + 4 + 36}, Case{4, 5, 6 * 4 + 4}}) {
    for (bool big : {false, true}) {
      RequestLog log;
      std::vector<uint8_t> bytes = modtest::WriteAniPayload(keys, 0x77, c.version, big);
      ASSERT_EQ(bytes.size(), c.bytes);
      bytes.push_back(0xEE);
      Modifier_ANI ani;
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(ani, bytes, c.version, big, &consumed)) << c.version;
      EXPECT_EQ(consumed, c.bytes) << c.version;
      EXPECT_EQ(ani.mu32_Setting, 0x77u);
      ASSERT_EQ(log.m_Requests.size(), c.requests) << c.version;
      EXPECT_EQ(log.m_Requests[0].key, 0xA1u);
      EXPECT_EQ(log.m_Requests[0].slot, reinterpret_cast<void**>(&ani.m_Cursors[0].m_pAnimation));
      EXPECT_EQ(log.m_Requests[0].reader, &anim::TrackListAnimation::LoadCallback);
      EXPECT_EQ(log.m_Requests[1].slot, reinterpret_cast<void**>(&ani.m_Cursors[2].m_pAnimation));
      if (c.version >= 3) {
        EXPECT_EQ(log.m_Requests[4].key, 0xE3u);
        EXPECT_EQ(log.m_Requests[4].slot, reinterpret_cast<void**>(ani.m_Players[2].GetListSlot()));
        EXPECT_EQ(log.m_Requests[4].reader, &anim::EventTrackList::LoadCallback);
      }
    }
    // Cut at every length: refused before anything is asked for.
    const std::vector<uint8_t> whole = modtest::WriteAniPayload(keys, 0x77, c.version);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      RequestLog log;
      Modifier_ANI ani;
      uint64_t consumed = 0;
      EXPECT_FALSE(modtest::ReadPayload(ani, modtest::Prefix(whole, cut), c.version, false, &consumed));
      EXPECT_TRUE(log.m_Requests.empty()) << cut;
      EXPECT_EQ(ani.mu32_Setting, 0u);
    }
    // Scrambled keys are only keys: the same bytes are read.
    std::vector<uint8_t> scrambled = whole;
    for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] = uint8_t(scrambled[i] * 13 + i);
    RequestLog log;
    Modifier_ANI ani;
    uint64_t consumed = 0;
    EXPECT_TRUE(modtest::ReadPayload(ani, scrambled, c.version, false, &consumed));
    EXPECT_EQ(consumed, whole.size());
    for (const RequestLog::Entry& e : log.m_Requests) *e.slot = nullptr;
  }

  // Through the preloader: the kind loads (its animations are missing and
  // stay empty).
  modtest::KindLoading loading;
  loading.files.Add(0xF1401, modtest::WriteAniFile(keys, 5, 4));
  auto* ani = Modifier::As<Modifier_ANI>(loading.Load(Modifier_ANI::kKind, 0xF1401));
  ASSERT_NE(ani, nullptr);
  EXPECT_EQ(ani->mu32_Setting, 5u);
  EXPECT_EQ(ani->m_Cursors[0].m_pAnimation, nullptr);
  ani->Unregister(true);
}

TEST(AnimationModifierReader, CopiesHoldTheirOwnReferencesAndCleanUpReleasesThem) {
  RequestLog preloader;
  auto* animation = new anim::TrackListAnimation();
  auto* list = new anim::EventTrackList();
  preloader.Register(0xA1, animation);
  preloader.Register(0xE1, list);
  Modifier_ANI ani;
  ani.m_Cursors[1].m_pAnimation = animation;
  *ani.m_Players[2].GetListSlot() = list;
  Modifier* copy = ani.Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(Modifier::As<Modifier_ANI>(copy), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_ANI>(copy)->m_Cursors[1].m_pAnimation, animation);
  EXPECT_EQ(Modifier::As<Modifier_ANI>(copy)->m_Players[2].GetTrackList(), list);
  EXPECT_EQ(preloader.GetRefCount(animation), 2);
  EXPECT_EQ(preloader.GetRefCount(list), 2);
  copy->Unregister(true);
  EXPECT_EQ(preloader.GetRefCount(animation), 1);
  EXPECT_EQ(preloader.GetRefCount(list), 1);
  // The loops let the last references go (and free what they held).
  ANI_ResetCursors(Modifier_ANI::kSlots, ani.m_Cursors);
  ANI_StopPlayers(Modifier_ANI::kSlots, ani.m_Players);
  EXPECT_EQ(ani.m_Cursors[1].m_pAnimation, nullptr);
  EXPECT_EQ(ani.m_Players[2].GetTrackList(), nullptr);
  EXPECT_EQ(preloader.GetRefCount(animation), 0);
  EXPECT_EQ(preloader.GetRefCount(list), 0);
}

}  // namespace

namespace {

// The demo's walk (the root moves one metre a second along x) and idle (no
// root motion), read from their stored form; the caller holds one
// reference of each.
anim::TrackListAnimation* DemoAnimation(restest::FakePreloader& preloader, const std::string& name) {
  constexpr animtest::DemoAnimationKeys keys{1, 2, 3, 4, 5, 6, 7, 8};
  for (animtest::DemoAnimationFile& file : animtest::DemoAnimationFiles(keys)) {
    if (file.m_Name != name) continue;
    MemoryStream stream(file.m_Bytes.data(), uint32_t(file.m_Bytes.size()));
    StreamReader reader(&stream, false);
    auto* animation = new anim::TrackListAnimation;
    EXPECT_TRUE(anim::TrackListAnimation::Load(animation, reader)) << name;
    preloader.SetRefCount(animation, 1);
    return animation;
  }
  return nullptr;
}

// Frames played on an object whose skeleton carries the demo's record: the
// root's travel moves the object with flag 0x10000 only, and an animation
// that ends within a frame runs on into the next slot that has one (the
// same slot again when it is alone) with the time left.
TEST(AnimationModifierPlayback, RootMotionMovesTheOwnerAcrossTheEndsOfItsAnimations) {
  restest::FakePreloader preloader;
  anim::TrackListAnimation* walk = DemoAnimation(preloader, "walk.trl");
  anim::TrackListAnimation* idle = DemoAnimation(preloader, "idle.trl");
  ASSERT_NE(walk, nullptr);
  ASSERT_NE(idle, nullptr);
  struct Frame {
    float dt;
    float x;  // where the object is after it
    uint32_t channel;
  };
  struct Case {
    const char* name;
    uint32_t flags;
    bool idleInSlot2;
    std::vector<Frame> frames;
  };
  const Case cases[] = {
      {"walk alone", Modifier_ANI::kMoveByRoot, false, {{0.25f, 0.25f, 0}, {0.5f, 0.75f, 0}, {0.5f, 1.25f, 0}}},
      {"walk then idle", Modifier_ANI::kMoveByRoot, true, {{0.75f, 0.75f, 0}, {0.5f, 1.0f, 2}, {1.0f, 1.25f, 0}}},
      {"not moved", 0, false, {{0.5f, 0.0f, 0}}},
      {"turned only", Modifier_ANI::kTurnByRoot, false, {{0.5f, 0.0f, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    animtest::SkeletonScene scene(mth::Matrix44::Identity());
    scene.m_Skeleton.GetDefinition()->m_Extra = animtest::DemoSkeletonRecord();
    Gao& owner = scene.m_Owner;
    owner.AddModifier(&scene.m_Skeleton);
    {
      Modifier_ANI ani;
      ani.mp_Owner = &owner;
      ani.mu32_Flags |= c.flags;
      ani.m_Cursors[0].m_pAnimation = walk;
      preloader.AddRef(walk);
      if (c.idleInSlot2) {
        ani.m_Cursors[2].m_pAnimation = idle;
        preloader.AddRef(idle);
      }
      ani.Reinit();
      ASSERT_EQ(ani.GetSkeleton(), &scene.m_Skeleton);
      for (const Frame& f : c.frames) {
        ani.Advance(f.dt);
        EXPECT_NEAR(owner.GetGlobalPos().x, f.x, 1e-4f) << f.dt;
        EXPECT_NEAR(owner.GetGlobalPos().y, 0.0f, 1e-4f);
        EXPECT_EQ(ani.GetCurrentChannel(), f.channel);
      }
      // The travel is measured whether or not it moves the object.
      if (c.flags == 0) {
        EXPECT_NEAR(ani.GetRootMotion().m[3][0], 0.5f, 1e-4f);
      }
    }
    owner.RemoveModifier(&scene.m_Skeleton);
  }
  EXPECT_EQ(preloader.GetRefCount(walk), 1) << "every modifier gave its references back";
  EXPECT_EQ(preloader.GetRefCount(idle), 1);
  anim::TrackListAnimation::Destroy(walk);
  anim::TrackListAnimation::Destroy(idle);
}

}  // namespace
