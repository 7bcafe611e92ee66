#include <gtest/gtest.h>

#include <vector>

#include "animation/eventtracklist.h"
#include "animation/tracklistanimation.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_ani.h"
#include "modifierstestsupport.h"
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
