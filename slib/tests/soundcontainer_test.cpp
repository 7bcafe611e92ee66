// The sound container on a started engine, with files that play as
// silences (no wave descriptors): file choice by play mode, durations,
// the urgent fade, playing limits, virtualisation and the child callback.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "loadingpreloader.h"
#include "mixfixtures.h"
#include "testcurves.h"
#include "wavedescriptors.h"
#include "engine/kernel/tests/failingallocator.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "slib/configdescriptors.h"
#include "slib/mixer.h"
#include "slib/settings.h"
#include "slib/playinggroups.h"
#include "slib/playlistbase.h"
#include "slib/recordalloc.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundrandom.h"

namespace {

using slib::SoundContainer;
using slib::SoundItemDescriptor;

struct ContainerFile {
  float blank;
  float chance;
};

// Counter for the engine clock while a container test runs.
int64_t g_ContainerClock = 0;

class SoundContainerTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    m_SavedCursor = slib::GetSoundRandomCursor();
    g_ContainerClock = 1000;
    TIM_SetCounterSource([] { return g_ContainerClock; }, 1000);
    TIM_Init();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
  void TearDown() override {
    slib::DestroyEngine();
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
    slib::SetSoundRandomCursor(m_SavedCursor);
    EngineTest::TearDown();
  }
  // An item read from a record: play mode, files, and extra tags.
  SoundItemDescriptor* Item(uint32_t mode, const std::vector<ContainerFile>& files,
                            void (*extra)(slibtest::BankWriter&) = nullptr) {
    slibtest::BankWriter w = slibtest::NewBankRecord(false);
    w.U32(22).U16(7).U32(mode).U16(6).U32(static_cast<uint32_t>(files.size()));
    for (uint32_t i = 0; i < files.size(); ++i) slibtest::ItemFile(w, i, files[i].blank, files[i].chance);
    if (extra) extra(w);
    slibtest::EndItem(w, 22);
    auto* item = mem::New<SoundItemDescriptor>();
    EXPECT_TRUE(slibtest::ReadResource(*item, w));
    item->m_Key = 0xA000 + ++m_Keys;
    item->Resolve();
    Engine()->RegisterDescriptor(item);  // freed with the engine
    return item;
  }
  SoundContainer* Play(SoundItemDescriptor* item) {
    return static_cast<SoundContainer*>(Engine()->CreateSound(item, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  }
  void Frames(uint32_t count, float step = 1.0f / 60.0f) {
    m_Step = step;
    for (uint32_t i = 0; i < count; ++i) Engine()->Update(1, step);
  }
  // The step of the last frames run (none yet: 0).
  float m_Step = 0.0f;
  slibtest::ScopedRandomTable m_Random;
  // Read by the record-writing callbacks, which capture nothing.
  static inline uint32_t m_StopFlags = 0;
  uint32_t m_SavedCursor = 0;
  uint32_t m_Keys = 0;
};

TEST_F(SoundContainerTest, SequenceAndRandomChoices) {
  SoundItemDescriptor* sequence = Item(0, {{1, 0}, {1, 0}, {1, 0}});
  std::vector<int32_t> order;
  for (int i = 0; i < 4; ++i) {
    SoundContainer* c = Play(sequence);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->m_pSingleChild, nullptr);
    EXPECT_EQ(c->m_State, slib::SoundObject::kPlaying);
    order.push_back(c->m_CurrentFile);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 0}));

  // Bit 1: never the same file twice in a row.
  SoundItemDescriptor* noRepeat = Item(1, {{1, 1}, {1, 1}, {1, 1}}, [](slibtest::BankWriter& w) { w.U16(11).U32(0x2); });
  int32_t last = -1;
  for (int i = 0; i < 60; ++i) {
    SoundContainer* c = Play(noRepeat);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->m_CurrentFile, last) << i;
    last = c->m_CurrentFile;
    c->Destroy();
    Engine()->PurgeFinished(false);
  }
  // Bit 2 alone: every file once before any repeats.
  SoundItemDescriptor* cycle = Item(1, {{1, 1}, {1, 2}, {1, 1}}, [](slibtest::BankWriter& w) { w.U16(11).U32(0x4); });
  std::set<int32_t> block;
  for (int i = 0; i < 60; ++i) {
    SoundContainer* c = Play(cycle);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(block.insert(c->m_CurrentFile).second) << "a repeat within a cycle at " << i;
    if (block.size() == 3) block.clear();
    c->Destroy();
    Engine()->PurgeFinished(false);
  }
}

struct ContainerLanguageWorld final : ksvc::Registered<ContainerLanguageWorld, ksvc::WorldStub> {
  static constexpr const char* kImplementationName = "slibtest::ContainerLanguageWorld";
  int32_t GetVoiceLanguage() override { return 3; }
};

TEST_F(SoundContainerTest, AllTogetherByChanceAndTheLanguageFile) {
  SoundContainer* all = Play(Item(4, {{1, 100}, {1, 100}, {1, 100}}));
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->m_ChildCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(all->m_ppChildren[i], nullptr) << i;
  EXPECT_EQ(all->VoiceCount(), 3u);
  SoundContainer* none = Play(Item(4, {{1, 0}, {1, 0}}));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->m_ppChildren[0], nullptr);
  EXPECT_EQ(none->m_ppChildren[1], nullptr);
  Frames(1);
  EXPECT_EQ(none->m_State, slib::SoundObject::kStopped) << "stopped at the next poll";
  EXPECT_EQ(all->m_State, slib::SoundObject::kPlaying);

  ksvc::ScopedService<ContainerLanguageWorld> world("WorldManagerInterface");
  SoundContainer* language = Play(Item(7, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  ASSERT_NE(language, nullptr);
  EXPECT_EQ(language->m_CurrentFile, 3);
}

TEST_F(SoundContainerTest, RestartingAnAllTogetherContainerKeepsOneChildTable) {
  // No file is drawn, so the child table is all a start allocates.
  SoundContainer* c = Play(Item(4, {{1, 0}, {1, 0}, {1, 0}}));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->m_ppChildren, nullptr);
  FailingAllocator counting(1 << 20);
  for (int i = 0; i < 4; ++i) c->Start(0);
  EXPECT_EQ(counting.GetLiveBlocks(), 0);
  EXPECT_EQ(c->m_ChildCount, 3u);
}

TEST_F(SoundContainerTest, DurationsAndTheEndOfAnInstance) {
  auto section = [](slibtest::BankWriter& w) { w.U16(8).U32(1).U16(9).U32(1).U16(10).U32(2); };
  SoundItemDescriptor* looped = Item(2, {{1, 0}, {1, 0}, {1, 0}}, section);
  SoundContainer* c = static_cast<SoundContainer*>(Play(looped));
  // Mode 2 starts nothing until the sequencer exists; its duration is
  // known from the files alone.
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->GetDuration(), 5.0f);
  looped->mu_FileLoopCount = 0xFFFFFFFF;
  EXPECT_EQ(c->GetDuration(), -1.0f);
  looped->mu_FileLoopCount = 0;
  EXPECT_FLOAT_EQ(c->GetDuration(), 3.0f);
  looped->me_PlayMode = 3;
  looped->mu_FileLoopCount = 2;
  EXPECT_FLOAT_EQ(c->GetDuration(), 4.0f);

  // A single silence of 0.25 s: the container ends with it.
  SoundContainer* shortOne = Play(Item(0, {{0.25f, 0}}));
  ASSERT_NE(shortOne, nullptr);
  EXPECT_FLOAT_EQ(shortOne->GetDuration(), 0.25f);
  Frames(20);
  EXPECT_EQ(shortOne->m_State, slib::SoundObject::kStopped);
  EXPECT_EQ(shortOne->m_pSingleChild, nullptr);
}

TEST_F(SoundContainerTest, UrgentFadeStepsAndDoubles) {
  SoundContainer* c = Play(Item(0, {{10, 0}}));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Engine()->m_UrgentFadeOutFrames, 4);
  c->m_BaseVolume = -1000;
  c->m_VolumeOffset = 0;
  c->UrgentStop();
  EXPECT_EQ(c->m_UrgentFadeStep, -562);
  EXPECT_EQ(c->VoiceCount(), 0u) << "a fading instance uses no voice in the budget";
  c->m_VolumeOffset = 0;
  c->Update(Engine());
  EXPECT_EQ(c->m_UrgentFadeStep, -1124);
  // Once the offset falls below silence the instance stops at once.
  c->m_VolumeOffset = -9000;
  c->Update(Engine());
  EXPECT_EQ(c->m_State, slib::SoundObject::kStopping);
  EXPECT_EQ(c->m_pSingleChild, nullptr);
}

TEST_F(SoundContainerTest, PlayingLimitsRefuseStealOrNeverCount) {
  SoundItemDescriptor* refuse = Item(0, {{10, 0}}, [](slibtest::BankWriter& w) { w.U16(16).U16(2).U16(17).U32(1); });
  SoundContainer* a = Play(refuse);
  SoundContainer* b = Play(refuse);
  SoundContainer* c = Play(refuse);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(refuse->m_LiveCount, 2u);
  EXPECT_EQ(c->m_State, slib::SoundObject::kStopped) << "the third is refused";
  EXPECT_EQ(c->m_pSingleChild, nullptr);
  EXPECT_EQ(c->m_StartTime, 0.0f);
  a->Destroy();
  EXPECT_EQ(refuse->m_LiveCount, 1u);
  SoundContainer* d = Play(refuse);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_State, slib::SoundObject::kPlaying);
  EXPECT_EQ(refuse->m_LiveCount, 2u);

  SoundItemDescriptor* steal = Item(0, {{10, 0}}, [](slibtest::BankWriter& w) { w.U16(16).U16(1).U16(17).U32(2); });
  SoundContainer* first = Play(steal);
  ASSERT_NE(first, nullptr);
  first->m_BaseVolume = -1000;
  g_ContainerClock += 100;
  SoundContainer* second = Play(steal);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_State, slib::SoundObject::kPlaying);
  EXPECT_LT(first->m_UrgentFadeStep, 0) << "stolen with an urgent fade";
  EXPECT_EQ(first->m_StartTime, 0.0f);
  EXPECT_EQ(first->m_State, slib::SoundObject::kPlaying) << "it keeps playing while it fades";
  EXPECT_EQ(steal->m_LiveCount, 1u);

  SoundItemDescriptor* free = Item(0, {{10, 0}}, [](slibtest::BankWriter& w) { w.U16(16).U16(1).U16(17).U32(0); });
  for (int i = 0; i < 3; ++i) {
    SoundContainer* e = Play(free);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_State, slib::SoundObject::kPlaying);
    EXPECT_EQ(e->m_StartTime, 0.0f);
  }
  EXPECT_EQ(free->m_LiveCount, 0u);
}

TEST_F(SoundContainerTest, VirtualisesWhenQuietAndComesBack) {
  Engine()->m_ProjectOptions |= 0x1;
  Engine()->m_VirtualizationTime = 0.5f;
  // Quiet: well below the emulation threshold of -9000 mB.
  auto quiet = [](slibtest::BankWriter& w) { w.U16(2).I32(-9500); };
  SoundContainer* c = Play(Item(0, {{100, 0}}, quiet));
  ASSERT_NE(c, nullptr);
  slib::SoundObject* real = c->m_pSingleChild;
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->m_pDescriptor->GetKind(), slib::BlankDescriptor::kKind);
  // Marks the first real child; its successor may get the same block from
  // the allocator, so the mark (not the address) tells them apart.
  constexpr uint16_t kFirstChildMark = 0xBEEF;
  real->m_Tag = kFirstChildMark;
  Frames(1);  // no output is heard: the timer starts
  EXPECT_EQ(c->m_Virtual, 0);
  g_ContainerClock += 400;
  Frames(1);
  EXPECT_EQ(c->m_Virtual, 0) << "not before the virtualisation time";
  g_ContainerClock += 200;
  Frames(1);
  EXPECT_EQ(c->m_Virtual, 1);
  ASSERT_NE(c->m_pSingleChild, nullptr);
  EXPECT_EQ(c->m_pSingleChild->m_pDescriptor->GetKind(), slib::EmulationDescriptor::kKind);
  EXPECT_EQ(c->VoiceCount(), 0u);

  // Heard again: a real child takes the emulated one's place.
  Engine()->m_EmulationThreshold = -20000;
  c->Update(Engine());
  EXPECT_EQ(c->m_Virtual, 0);
  ASSERT_NE(c->m_pSingleChild, nullptr);
  EXPECT_EQ(c->m_pSingleChild->m_pDescriptor->GetKind(), slib::BlankDescriptor::kKind);
  // The emulation of a silence without a file has nothing to count and
  // reports itself ended: the real child is asked to stop, not started.
  EXPECT_EQ(c->m_pSingleChild->m_Request, slib::SoundObject::kStop);
  EXPECT_NE(c->m_pSingleChild->m_Tag, kFirstChildMark) << "a new real child";

  // Items that opt out never virtualise.
  Engine()->m_EmulationThreshold = -9000;
  SoundItemDescriptor* kept =
      Item(0, {{100, 0}}, [](slibtest::BankWriter& w) { w.U16(2).I32(-9500).U16(22).U16(0x2000); });
  SoundContainer* k = Play(kept);
  ASSERT_NE(k, nullptr);
  Frames(1);
  g_ContainerClock += 2000;
  Frames(2);
  EXPECT_EQ(k->m_Virtual, 0);
}

TEST_F(SoundContainerTest, ThePolyphonyBudgetStealsTheLowestPriorityContainer) {
  SoundContainer* low = Play(Item(0, {{10, 0}}, [](slibtest::BankWriter& w) { w.U16(15).U16(50); }));
  SoundContainer* high = Play(Item(0, {{10, 0}}, [](slibtest::BankWriter& w) { w.U16(15).U16(100); }));
  ASSERT_TRUE(low && high);
  ASSERT_EQ(low->VoiceCount(), 1u);
  const uint32_t savedThreshold = Engine()->m_PolyphonyThreshold, savedUsed = Engine()->m_VoicesUsed;
  Engine()->m_PolyphonyThreshold = 0;
  Engine()->m_VoicesUsed = 0;
  EXPECT_EQ(slib::PolyphonyBudgetAdd(Engine(), 1, 80), 1u);
  EXPECT_LT(low->m_UrgentFadeStep, 0) << "the lowest priority gives its voice up";
  EXPECT_EQ(high->m_UrgentFadeStep, 0);
  EXPECT_EQ(Engine()->m_VoicesUsed, 1u);
  // Nothing below priority 40 is left: refused, and not counted.
  EXPECT_EQ(slib::PolyphonyBudgetAdd(Engine(), 1, 40), 0u);
  EXPECT_EQ(high->m_UrgentFadeStep, 0);
  EXPECT_EQ(Engine()->m_VoicesUsed, 1u);
  Engine()->m_PolyphonyThreshold = savedThreshold;
  Engine()->m_VoicesUsed = savedUsed;
}

TEST_F(SoundContainerTest, GroupLimitsStealOnlyWithinTheirOwnGroup) {
  // Parent group 1 (one member, replace on equal priority) over groups 2
  // and 3.
  slibtest::BankWriter w = slibtest::NewBankRecord(false);
  w.U32(5).U32(1);
  auto definition = [&w](uint32_t id, uint32_t max, uint32_t children) {
    w.U16(1).Bytes(std::vector<uint8_t>(64, 0).data(), 64);
    w.U32(0).U32(id).U32(max).U32(0).U32(0).U32(0).U32(1).U32(0).U32(children);
  };
  definition(1, 1, 2);
  definition(2, 4, 0);
  definition(3, 4, 0);
  auto* groups = mem::New<slib::PlayingGroupDescriptor>();
  ASSERT_TRUE(slibtest::ReadResource(*groups, w));
  ASSERT_TRUE(Engine()->GetPlayingGroups()->Build(groups, 0x4242));

  auto inGroup2 = [](slibtest::BankWriter& b) { b.U16(17).U32(5).U16(4).U32(2).U16(15).U16(100); };
  auto inGroup3 = [](slibtest::BankWriter& b) { b.U16(17).U32(5).U16(4).U32(3).U16(15).U16(200); };
  SoundItemDescriptor* two = Item(0, {{10, 0}}, inGroup2);
  SoundItemDescriptor* three = Item(0, {{10, 0}}, inGroup3);
  SoundContainer* first = Play(two);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_State, slib::SoundObject::kPlaying);
  // The parent is full of a group-2 sound: a group-3 start is refused
  // whatever its priority.
  SoundContainer* other = Play(three);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->m_State, slib::SoundObject::kStopped);
  EXPECT_EQ(other->m_StartTime, 0.0f) << "a refused start is not counted";
  EXPECT_EQ(first->m_UrgentFadeStep, 0);
  // Same group, same priority, replace on equal: the first is stolen.
  g_ContainerClock += 10;
  SoundContainer* second = Play(two);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_State, slib::SoundObject::kPlaying);
  EXPECT_LT(first->m_UrgentFadeStep, 0);
  // The engine frees the group resource with the table.
}

TEST_F(SoundContainerTest, AChildThatGoesAwayIsForgotten) {
  SoundContainer* c = Play(Item(0, {{10, 0}}));
  ASSERT_NE(c, nullptr);
  slib::SoundObject* child = c->m_pSingleChild;
  ASSERT_NE(child, nullptr);
  child->Destroy();
  EXPECT_EQ(c->m_pSingleChild, nullptr);
  Frames(2);  // the container reads no freed child
  EXPECT_EQ(c->GetStatus(), 0u);
}

}  // namespace

TEST_F(SoundContainerTest, ChildPerFileModesWalkTheirSections) {
  // Five silences of 0.1 s; loop section [1, 2] played three times.
  const std::vector<ContainerFile> files(5, ContainerFile{0.1f, 1.0f});
  auto section = [](slibtest::BankWriter& w) { w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(2); };
  auto run = [&](SoundContainer* c, uint32_t stopAfter) {
    std::vector<int32_t> played;
    for (uint32_t guard = 0; guard < 600 && c->m_State != slib::SoundObject::kStopped; ++guard) {
      if (c->m_CurrentFile >= 0 && (played.empty() || played.back() != c->m_CurrentFile)) {
        played.push_back(c->m_CurrentFile);
        if (played.size() == stopAfter) c->Stop();
      }
      Frames(1);
    }
    EXPECT_EQ(c->m_State, slib::SoundObject::kStopped);
    return played;
  };
  SoundContainer* ordered = Play(Item(5, files, section));
  ASSERT_NE(ordered, nullptr);
  EXPECT_EQ(run(ordered, 0), (std::vector<int32_t>{0, 1, 2, 1, 2, 1, 2, 3, 4}));

  // A finishing stop with the outro bit, in the loop section: the current
  // file ends, then the outro; the loop does not come round again.
  SoundContainer* stopped = Play(Item(5, files, [](slibtest::BankWriter& w) {
    w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(0xFFFFFFFF).U16(11).U32(0x140);
  }));
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(run(stopped, 3), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  // A cutting stop without run-out bits ends at once.
  SoundContainer* cut = Play(Item(5, files, section));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(run(cut, 2), (std::vector<int32_t>{0, 1}));

  // Random: the intro, one drawn file per loop pass, the outro.
  for (uint32_t cursor : {4u, 77u, 512u}) {
    slib::SetSoundRandomCursor(cursor);
    SoundContainer* random = Play(Item(6, files, [](slibtest::BankWriter& w) {
      w.U16(8).U32(1).U16(9).U32(3).U16(10).U32(3).U16(11).U32(0x2);
    }));
    ASSERT_NE(random, nullptr);
    const std::vector<int32_t> played = run(random, 0);
    ASSERT_EQ(played.size(), 5u) << cursor;
    EXPECT_EQ(played.front(), 0);
    EXPECT_EQ(played.back(), 4);
    for (uint32_t i = 1; i < 4; ++i) {
      EXPECT_GE(played[i], 1);
      EXPECT_LE(played[i], 3);
    }
  }
}

TEST_F(SoundContainerTest, CrossFadeStartsTheNextFileAFadeBeforeTheEnd) {
  slibtest::LinearTestCurve fade(false, 2.0f);  // 0 to -100 dB over 2 s
  SoundItemDescriptor* item = Item(9, {{10.0f, 1.0f}, {10.0f, 1.0f}, {10.0f, 1.0f}}, [](slibtest::BankWriter& w) {
    w.U16(11).U32(0x4);  // no file twice until all have played
  });
  item->m_xfadeDurationOverloading = 2.0f;
  // Without its curve nothing starts.
  SoundContainer* bare = Play(item);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->m_ppChildren, nullptr);
  item->m_pLinkedCurve = &fade.curve;
  SoundContainer* c = Play(item);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->m_ppChildren, nullptr);
  ASSERT_NE(c->m_ppChildren[0], nullptr);
  const int32_t first = c->m_FadeFiles[0];
  uint32_t incomingAt = 0;
  for (uint32_t frame = 1; frame <= 120 && !incomingAt; ++frame) {
    Frames(1, 0.1f);
    if (c->m_ppChildren[1]) incomingAt = frame;
  }
  EXPECT_GE(incomingAt, 79u);
  EXPECT_LE(incomingAt, 81u);  // 8 s of 0.1 s frames
  const int32_t second = c->m_FadeFiles[1];
  EXPECT_NE(second, first);
  EXPECT_EQ(c->m_FadePhase, 1u);
  // Half-way through the fade both files sound at reduced levels; at its
  // end the incoming file is the current one.
  Frames(10, 0.1f);
  EXPECT_LT(c->m_FadeLevels[0], 0);
  EXPECT_LT(c->m_FadeLevels[1], 0);
  Frames(12, 0.1f);
  EXPECT_EQ(c->m_FadeFiles[0], second);
  EXPECT_EQ(c->m_ppChildren[1], nullptr);
  EXPECT_EQ(c->m_FadePhase, 0u);
  EXPECT_EQ(c->m_State, slib::SoundObject::kPlaying);
  c->Stop();
  Frames(2, 0.1f);
  EXPECT_EQ(c->m_State, slib::SoundObject::kStopped);
  item->m_pLinkedCurve = nullptr;
}

TEST_F(SoundContainerTest, CrossFadeStopsFinishOrCutTheFileAndRunOutToTheOutro) {
  slibtest::LinearTestCurve fade(false, 2.0f);
  // Intro file 0, loop section 1-2 for ever, outro file 3; the stop plays
  // the outro.
  struct StopRow {
    uint32_t flags;
    bool finishing;
  };
  for (const StopRow& r : {StopRow{0x40, false}, StopRow{0x140, true}}) {
    SCOPED_TRACE(r.flags);
    m_StopFlags = r.flags;
    SoundItemDescriptor* item =
        Item(9, std::vector<ContainerFile>(4, ContainerFile{10.0f, 1.0f}), [](slibtest::BankWriter& w) {
          w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(0xFFFFFFFF).U16(11).U32(m_StopFlags);
        });
    item->m_xfadeDurationOverloading = 2.0f;
    item->m_pLinkedCurve = &fade.curve;
    SoundContainer* c = Play(item);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->m_FadeFiles[0], 0);
    slib::SoundObject* first = c->m_ppChildren[0];
    Frames(10, 0.1f);
    c->Stop();
    EXPECT_EQ(c->m_State, slib::SoundObject::kStopping);
    if (r.finishing) {
      // The intro file plays on; the outro comes in with the next fade.
      EXPECT_EQ(c->m_ppChildren[0], first);
      EXPECT_EQ(first->m_State, slib::SoundObject::kPlaying);
      uint32_t frames = 0;
      while (!c->m_ppChildren[1] && frames++ < 100) Frames(1, 0.1f);
      EXPECT_EQ(c->m_FadeFiles[1], 3);
      EXPECT_GE(frames, 68u);  // 8 s after the start
    } else {
      // The intro file is cut and the outro starts at once.
      EXPECT_NE(c->m_ppChildren[0], first);
      EXPECT_EQ(c->m_FadeFiles[0], 3);
      EXPECT_EQ(c->m_ppChildren[1], nullptr);
    }
    // After the outro nothing follows: the container ends.
    for (uint32_t frame = 0; frame < 300 && c->m_State != slib::SoundObject::kStopped; ++frame) Frames(1, 0.1f);
    EXPECT_EQ(c->m_State, slib::SoundObject::kStopped);
    item->m_pLinkedCurve = nullptr;
  }
}

namespace {

// Containers whose files are resident waves (the play-list modes need
// wave data to lay their lists out); the waves outlive the engine.
class SoundContainerListTest : public SoundContainerTest {
 protected:
  // The item's files become five distinct waves, held by the test.
  SoundItemDescriptor* WaveItem(uint32_t mode, void (*extra)(slibtest::BankWriter&)) {
    SoundItemDescriptor* item = Item(mode, std::vector<ContainerFile>(5, ContainerFile{0.0f, 1.0f}), extra);
    if (!item->m_ppFiles) item->m_ppFiles = slib::AllocZeroed<slib::SoundDescriptor*>(item->mu_FileCount);
    for (uint32_t i = 0; i < 5; ++i) {
      if (m_ListFiles.size() <= i)
        m_ListFiles.push_back(m_ListWaves.Load(0x8301 + i, 1, std::vector<int16_t>(4800, int16_t(100 * i)), false));
      item->m_ppFiles[i] = m_ListFiles[i];
    }
    m_ListItems.push_back(item);
    return item;
  }
  void TearDown() override {
    // The items hold no reference on the test's waves.
    for (SoundItemDescriptor* item : m_ListItems)
      for (uint32_t i = 0; i < item->mu_FileCount; ++i) item->m_ppFiles[i] = nullptr;
    SoundContainerTest::TearDown();
  }
  // The file index of each entry of a player's list; -2 for a closing entry.
  std::vector<int32_t> ListFiles(const slib::PlayListBase* player, uint32_t list) const {
    std::vector<int32_t> out;
    for (uint32_t i = 0; player->m_pLists[list] && i < player->m_ListCounts[list]; ++i) {
      const slib::PlayListEntry& e = player->m_pLists[list][i];
      int32_t file = -2;
      for (uint32_t f = 0; f < m_ListFiles.size(); ++f)
        if (e.descriptor == m_ListFiles[f]) file = static_cast<int32_t>(f);
      out.push_back(file);
    }
    return out;
  }
  slibtest::TestWaveDescriptors m_ListWaves;
  std::vector<slib::SoundDescriptor*> m_ListFiles;
  std::vector<SoundItemDescriptor*> m_ListItems;
};

}  // namespace

TEST_F(SoundContainerListTest, PlayListModesHandTheirPlayerTheLaidOutFiles) {
  SoundItemDescriptor* looped = WaveItem(2, [](slibtest::BankWriter& w) { w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(2); });
  SoundContainer* c = Play(looped);
  ASSERT_NE(c, nullptr);
  auto* player = static_cast<slib::PlayListBase*>(c->m_pSingleChild);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(ListFiles(player, 0), (std::vector<int32_t>{0, 1, 2, 1, 2, 1, 2, 3, 4, -2}));
  EXPECT_EQ(player->m_pLists[1], nullptr);

  // A finishing stop with the outro bit while the loop section plays:
  // the outro follows the current file, the loop does not come round.
  SoundItemDescriptor* finishing = WaveItem(2, [](slibtest::BankWriter& w) {
    w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(2).U16(11).U32(0x140);
  });
  SoundContainer* f = Play(finishing);
  ASSERT_NE(f, nullptr);
  auto* finishingPlayer = static_cast<slib::PlayListBase*>(f->m_pSingleChild);
  ASSERT_NE(finishingPlayer, nullptr);
  finishingPlayer->m_CurrentList = 0;
  finishingPlayer->m_Position = 3;  // the second pass's file 1
  f->Stop();
  EXPECT_EQ(ListFiles(finishingPlayer, 0), (std::vector<int32_t>{0, 1, 2, 1, 3, 4, -2}));
  EXPECT_EQ(f->m_pSingleChild, finishingPlayer) << "the player keeps playing";
  // With file delays each file but the first follows a gap (-2 here); a
  // stop while a gap plays takes the file after it as the one playing.
  SoundItemDescriptor* delayed = WaveItem(2, [](slibtest::BankWriter& w) {
    w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(2).U16(11).U32(0x140);
  });
  for (uint32_t i = 0; i < delayed->mu_FileCount; ++i) delayed->ma_FileDesc[i].f_Delay = 0.01f;
  SoundContainer* d = Play(delayed);
  ASSERT_NE(d, nullptr);
  auto* delayedPlayer = static_cast<slib::PlayListBase*>(d->m_pSingleChild);
  ASSERT_NE(delayedPlayer, nullptr);
  EXPECT_EQ(ListFiles(delayedPlayer, 0),
            (std::vector<int32_t>{0, -2, 1, -2, 2, -2, 1, -2, 2, -2, 1, -2, 2, -2, 3, -2, 4, -2}));
  EXPECT_EQ(delayedPlayer->m_pLists[0][1].word, 2u * 480u) << "0.01 s of mono 48 kHz samples";
  delayedPlayer->m_CurrentList = 0;
  delayedPlayer->m_Position = 5;  // the gap before the second pass's file 1
  d->Stop();
  EXPECT_EQ(ListFiles(delayedPlayer, 0), (std::vector<int32_t>{0, -2, 1, -2, 2, -2, -2, 3, -2, 4, -2}));
  // Without a loop count there are no sections: the list ends after the
  // current file.
  SoundItemDescriptor* plain = WaveItem(2, [](slibtest::BankWriter& w) { w.U16(11).U32(0x140); });
  SoundContainer* p = Play(plain);
  ASSERT_NE(p, nullptr);
  auto* plainPlayer = static_cast<slib::PlayListBase*>(p->m_pSingleChild);
  plainPlayer->m_Position = 1;
  p->Stop();
  EXPECT_EQ(ListFiles(plainPlayer, 0), (std::vector<int32_t>{0, 1, -2}));

  // Endless: two lists laid out ahead; once the player moves on to the
  // second, exactly one loop pass is queued into the first.
  SoundItemDescriptor* endless =
      WaveItem(2, [](slibtest::BankWriter& w) { w.U16(8).U32(1).U16(9).U32(3).U16(10).U32(0xFFFFFFFF); });
  SoundContainer* e = Play(endless);
  ASSERT_NE(e, nullptr);
  auto* endlessPlayer = static_cast<slib::PlayListBase*>(e->m_pSingleChild);
  ASSERT_NE(endlessPlayer, nullptr);
  const std::vector<int32_t> first = ListFiles(endlessPlayer, 0), second = ListFiles(endlessPlayer, 1);
  ASSERT_EQ(first.size(), 20u);
  ASSERT_EQ(second.size(), 20u);
  EXPECT_EQ(std::vector<int32_t>(first.begin(), first.begin() + 5), (std::vector<int32_t>{0, 1, 2, 3, 1}));
  EXPECT_EQ(second.front(), 1);
  Frames(1);
  EXPECT_EQ(ListFiles(endlessPlayer, 0), first) << "nothing refilled while the first list plays";
  endlessPlayer->m_CurrentList = 1;
  endlessPlayer->m_Position = 0;
  Frames(1);
  EXPECT_EQ(ListFiles(endlessPlayer, 0), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ListFiles(endlessPlayer, 1), second);

  // Random without repeats until all have played: a permutation.
  SoundItemDescriptor* random = WaveItem(3, [](slibtest::BankWriter& w) { w.U16(11).U32(0x4); });
  SoundContainer* r = Play(random);
  ASSERT_NE(r, nullptr);
  const std::vector<int32_t> drawn = ListFiles(static_cast<slib::PlayListBase*>(r->m_pSingleChild), 0);
  ASSERT_EQ(drawn.size(), 6u);
  EXPECT_EQ(std::set<int32_t>(drawn.begin(), drawn.end() - 1).size(), 5u);
  EXPECT_EQ(drawn.back(), -2);
}

namespace {

TEST_F(SoundContainerListTest, CuttingStopsReplaceTheListsAndRandomStopsDrawTheRunOut) {
  // Ordered, intro 0, loop 1-2 three times, outro 3-4; the player sits on
  // the second pass's file 1 (entry 3) of 0 1 2 1 2 1 2 3 4.
  struct CutRow {
    uint32_t flags;
    uint32_t position;
    std::vector<int32_t> list;
    uint32_t positionAfter;  // a restarted player has taken its first entry
  };
  static uint32_t s_CutFlags = 0;
  const CutRow rows[] = {
      {0x40, 3, {3, 4, -2}, 0},  // the outro at once
      {0x48, 3, {3, 4, -2}, 1},  // the same, the player restarted on it
      {0x20, 3, {2, -2}, 0},     // the rest of this loop pass
      {0x10, 7, {4, -2}, 0},     // in the outro: its rest
  };
  for (const CutRow& r : rows) {
    SCOPED_TRACE(r.flags);
    s_CutFlags = r.flags;
    SoundItemDescriptor* item = WaveItem(2, [](slibtest::BankWriter& w) {
      w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(2).U16(11).U32(s_CutFlags);
    });
    SoundContainer* c = Play(item);
    ASSERT_NE(c, nullptr);
    auto* player = static_cast<slib::PlayListBase*>(c->m_pSingleChild);
    ASSERT_NE(player, nullptr);
    player->m_CurrentList = 0;
    player->m_Position = r.position;
    c->Stop();
    EXPECT_EQ(c->m_pSingleChild, player);
    EXPECT_EQ(ListFiles(player, 0), r.list);
    EXPECT_EQ(player->m_ListCounts[1], 0u);
    EXPECT_EQ(player->m_CurrentList, 0u);
    EXPECT_EQ(player->m_Position, r.positionAfter);
    EXPECT_EQ(player->m_State, slib::SoundObject::kPlaying);
  }

  // Random, intro 0, loop 1-2 for ever, outro 3-4.
  // A finishing stop with the outro bit during the loop: one outro file
  // after the entry being played, then the end.
  SoundItemDescriptor* finishing = WaveItem(3, [](slibtest::BankWriter& w) {
    w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(0xFFFFFFFF).U16(11).U32(0x140);
  });
  SoundContainer* f = Play(finishing);
  ASSERT_NE(f, nullptr);
  auto* player = static_cast<slib::PlayListBase*>(f->m_pSingleChild);
  ASSERT_NE(player, nullptr);
  player->m_CurrentList = 0;
  player->m_Position = 2;
  const std::vector<int32_t> before = ListFiles(player, 0);
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(before[2], 1);
  ASSERT_LE(before[2], 2);
  f->Stop();
  const std::vector<int32_t> after = ListFiles(player, 0);
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(std::vector<int32_t>(after.begin(), after.begin() + 3), std::vector<int32_t>(before.begin(), before.begin() + 3));
  EXPECT_GE(after[3], 3);
  EXPECT_EQ(after.back(), -2);
  // A cutting stop whose bits name nothing in the loop section stops the
  // player.
  SoundItemDescriptor* nothing = WaveItem(3, [](slibtest::BankWriter& w) {
    w.U16(8).U32(1).U16(9).U32(2).U16(10).U32(0xFFFFFFFF).U16(11).U32(0x18);
  });
  SoundContainer* n = Play(nothing);
  ASSERT_NE(n, nullptr);
  auto* stopped = static_cast<slib::PlayListBase*>(n->m_pSingleChild);
  stopped->m_CurrentList = 0;
  stopped->m_Position = 2;
  n->Stop();
  Frames(2);
  EXPECT_EQ(n->m_State, slib::SoundObject::kStopped);
}

}  // namespace

namespace {

// A scene mix (one root group over micros 0 to 3, with the sends given)
// and a micro configuration whose micros 0 and 1 share physical output 1,
// micro 2 names an output no speaker layout has, and micro 3 uses output 0.
class SoundContainerMixTest : public SoundContainerTest {
 protected:
  static constexpr big::Key kRouteSceneMix = 0x7C01, kRouteMicros = 0x7C02;
  void ConfigureMix(const std::vector<int32_t>& groupSends = {}, const std::vector<uint32_t>& groupSendFlags = {}) {
    slibtest::RecordWriter mix(testsupport::TypeKey("SMX_"), 1);
    slibtest::MixHeader(mix, 1, 0x100B);
    slibtest::MixGroup(mix, 0);
    slibtest::GroupDefinition(mix, 0, static_cast<int32_t>(0x8000000Fu), 0, {}, groupSends, 0, groupSendFlags);
    slibtest::MixEnd(mix);
    m_RouteFiles.Add(kRouteSceneMix, mix.Build());
    slibtest::RecordWriter micros(testsupport::TypeKey("SMX_"), 1);
    slibtest::MicroHeader(micros, 4, 0x1008);
    const int32_t outputs[] = {1, 1, 9, 0};
    for (uint32_t i = 0; i < 4; ++i) slibtest::MicroDefinition(micros, i, 0, 0, 0.5f, 0.5f, outputs[i]);
    slibtest::MicroEnd(micros);
    m_RouteFiles.Add(kRouteMicros, micros.Build());
    slib::g_Settings.m_SceneMix = kRouteSceneMix;
    slib::g_Settings.m_MicroConfig = kRouteMicros;
    slib::ApplySoundSettings();
    ASSERT_TRUE(Engine()->GetMixer()->IsConfigured());
    // Keep each micro's own physical output instead of the forced one.
    Engine()->GetMixer()->SetForcedPhysicalOutput(static_cast<int32_t>(slib::Mixer::kNoForcedOutput));
  }
  restest::FakeFileSystem m_RouteFiles;
  slibtest::LoadingPreloader m_RoutePreloader;
};

class SoundContainerRoutingTest : public SoundContainerMixTest {
 protected:
  void SetUp() override {
    SoundContainerMixTest::SetUp();
    ConfigureMix();
  }
  // The level output k carries this frame, or kRouteOff when it is not on
  // or held off.
  static constexpr int32_t kRouteOff = -20000;
  static int32_t RoutedLevel(const slib::MixingSoundObject* o, uint32_t k) {
    const bool on = (o->m_OutputFlags & slib::MixingSoundObject::OutputOn(k)) &&
                    !(o->m_OutputFlags & slib::MixingSoundObject::HeldOff(k));
    return on ? o->m_Outputs[k].level : kRouteOff;
  }
  // Read by the record-writing callback, which captures nothing.
  static inline uint32_t m_RouteMask = 0;
  static inline int32_t m_RouteSends[4] = {};
};

TEST_F(SoundContainerRoutingTest, OutputsFollowTheMicrosThatHearTheSound) {
  constexpr int32_t off = kRouteOff;
  const struct {
    const char* what;
    uint32_t mask;
    int32_t sends[4];
    int32_t levels[slib::kOutputCount];
  } cases[] = {
      {"micro 0 alone: its output at its send", 0x1, {-300, 0, 0, 0}, {off, -300, off, off, off, off}},
      {"two micros on one output: the louder send", 0x3, {-300, -100, 0, 0}, {off, -100, off, off, off, off}},
      {"two micros on two outputs", 0x9, {-300, 0, 0, -700}, {-700, -300, off, off, off, off}},
      {"a micro on an output no layout has is refused", 0x4, {0, 0, -200, 0}, {off, off, off, off, off, off}},
      {"a micro outside the configuration is refused", 0x20, {0, 0, 0, 0}, {off, off, off, off, off, off}},
      {"refused micros leave the routed ones alone", 0x2C, {0, 0, -200, -400}, {-400, off, off, off, off, off}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    m_RouteMask = t.mask;
    for (uint32_t i = 0; i < 4; ++i) m_RouteSends[i] = t.sends[i];
    SoundItemDescriptor* item = Item(0, {{10, 0}}, [](slibtest::BankWriter& w) {
      w.U16(27).U32(m_RouteMask);
      for (uint32_t i = 0; i < 4; ++i) w.U16(28).U32(i).I32(m_RouteSends[i]);
    });
    SoundContainer* c = Play(item);
    ASSERT_NE(c, nullptr);
    auto* child = slib::AsMixingSoundObject(c->m_pSingleChild);
    ASSERT_NE(child, nullptr);
    // Two frames: the levels are rebuilt from the committed state, not
    // added up across frames.
    for (int frame = 0; frame < 2; ++frame) {
      Engine()->EarlyUpdate(1);
      Engine()->Update(1, m_Step);
      for (uint32_t k = 0; k < slib::kOutputCount; ++k) {
        EXPECT_EQ(RoutedLevel(c, k), t.levels[k]) << "container output " << k << " frame " << frame;
        EXPECT_EQ(RoutedLevel(child, k), t.levels[k]) << "child output " << k << " frame " << frame;
      }
    }
    c->Destroy();
    Engine()->PurgeFinished(false);
  }
}

}  // namespace

namespace {

// A sound at (10, 0, 0) heard by micros 0 (30 units away, level -200) and
// 3 (10 units away, level -2500) of its micro mask; micro 1 sits on the
// sound but is not in the mask. The scene mix's group 0, the item's group,
// adds -300 to send 0, overrides send 1 with an absolute -1200 and send 3
// with -400, and has no send 2. The item's send 0 takes its level from a
// curve falling 1 dB per unit of distance.
class SoundContainerSendTest : public SoundContainerMixTest {
 protected:
  void SetUp() override {
    SoundContainerMixTest::SetUp();
    using slib::SendRecord;
    ConfigureMix({-300, -1200, slibtest::kNoSend, -400},
                 {0, SendRecord::kOverride | SendRecord::kAbsolute, 0, SendRecord::kOverride});
    // Micro levels come from a micro set playing over the configuration.
    slibtest::RecordWriter w(testsupport::TypeKey("SMX_"), 1);
    slibtest::MicroHeader(w, 4, 0x1008);
    const int32_t levels[4] = {-200, 0, 0, -2500};
    for (uint32_t i = 0; i < 4; ++i) slibtest::MicroDefinition(w, i, levels[i]);
    slibtest::MicroEnd(w);
    auto* set = mem::New<slib::MicroSetDescriptor>();
    ASSERT_TRUE(slibtest::ReadResource(*set, w));
    set->m_Key = 0x7C10;
    Engine()->RegisterDescriptor(set);  // freed with the engine
    ASSERT_NE(Engine()->CreateSound(set, slib::kCreateKeep, 0, nullptr, nullptr, nullptr), nullptr);
    const float places[4][3] = {{40, 0, 0}, {10, 0, 0}, {10, 0, 50}, {10, 10, 0}};
    for (uint32_t i = 0; i < 4; ++i) Engine()->GetMixer()->SetMicroPosition(i, places[i]);

    m_Item = Item(0, {{10, 0}}, [](slibtest::BankWriter& w) {
      w.U16(27).U32(0x9);
      w.U16(20).U32(0x10000);
      slibtest::SendV2(w, SendRecord::kFromCurve, -700);
      w.U16(20).U32(0x10001);
      slibtest::SendV2(w, 0, -100);
      w.U16(20).U32(0x10002);
      slibtest::SendV2(w, 0, -50);
    });
    ASSERT_NE(m_Item->m_pAuxSends[0], nullptr);
    // The reader keeps the curve flag only with a curve key; the curve is
    // given by hand instead.
    m_Item->m_pAuxSends[0]->curve = &m_Falling.curve;
    m_Item->m_pAuxSends[0]->mu_Flags |= slib::SendRecord::kFromCurve;
    m_Sound = Play(m_Item);
    ASSERT_NE(m_Sound, nullptr);
    const float place[3] = {10, 0, 0};
    m_Sound->SetPosition(place);
  }
  void TearDown() override {
    // The hand-made curve is the test's, not the preloader's.
    if (m_Item && m_Item->m_pAuxSends[0]) m_Item->m_pAuxSends[0]->curve = nullptr;
    SoundContainerMixTest::TearDown();
  }
  void Frame() {
    Engine()->EarlyUpdate(1);
    Engine()->Update(1, m_Step);
  }
  slibtest::LinearTestCurve m_Falling{false, 100.0f};  // 0 dB at 0, -100 dB at 100 units
  SoundItemDescriptor* m_Item = nullptr;
  SoundContainer* m_Sound = nullptr;
};

TEST_F(SoundContainerSendTest, SendsTakeTheGroupSendAndTheDistanceLevelOverTheMicroMask) {
  const struct {
    const char* what;
    int32_t offset;
    bool absolute;
  } sends[] = {
      // max(-30 dB - 200, -10 dB - 2500) over micros 0 and 3, then the
      // group's additive -300; micro 1 (0 dB) is not in the mask.
      {"send 0: the distance level plus the group's level", -3200 - 300, false},
      {"send 1: the group's override, absolute", -1200, true},
      {"send 2: the item's level where the group has none", -50, false},
      {"send 3: silent without an item send, override or not", -10000, false},
  };
  // The second frame repeats the first: nothing adds up across frames.
  for (int frame = 0; frame < 2; ++frame) {
    Frame();
    for (uint32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(sends[i].what);
      EXPECT_EQ(m_Sound->m_SendOffsets[i], sends[i].offset) << "frame " << frame;
      // Send 3 has no item send: its flag bit is not a send flag then.
      if (m_Item->m_pAuxSends[i]) {
        EXPECT_EQ((m_Sound->m_Flags & slib::MixingSoundObject::AbsoluteSend(i)) != 0, sends[i].absolute);
      }
    }
  }
  // Out of the mixer group (no record in use), the sends are left alone.
  m_Item->mu_CategoryId = 5;
  Frame();
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(m_Sound->m_SendOffsets[i], 0) << i;
}

// The position callback (a distance insert's nearest point of a shape)
// moves the sound per micro before the distance is measured.
struct ContainerSendOffsets {
  static mth::Vector3 Offset(const slib::MixingSoundObject*, int32_t channel, const slib::MicroRecord& micro,
                             const void* data) {
    auto* self = static_cast<const ContainerSendOffsets*>(data);
    self->asked.push_back({micro.settings.id, channel});
    // Micro 0: heard from 5 units away; micro 3: from where it stands.
    if (micro.settings.id == 0) return {25, 0, 0};
    if (micro.settings.id == 3) return {0, 10, 0};
    return {1000, 1000, 1000};
  }
  mutable std::vector<std::pair<uint32_t, int32_t>> asked;
};

TEST_F(SoundContainerSendTest, ThePositionCallbackMovesTheSoundBeforeTheDistanceLevel) {
  ContainerSendOffsets offsets;
  m_Sound->SetPositionCallback(&ContainerSendOffsets::Offset, &offsets);
  Frame();
  // max(-5 dB - 200, 0 dB - 2500), then the group's -300.
  EXPECT_EQ(m_Sound->m_SendOffsets[0], -500 - 200 - 300);
  const std::vector<std::pair<uint32_t, int32_t>> expected = {{0u, -1}, {3u, -1}};
  EXPECT_EQ(offsets.asked, expected) << "once per micro of the mask, for the object itself";
  m_Sound->SetPositionCallback(nullptr, nullptr);
  Frame();
  EXPECT_EQ(m_Sound->m_SendOffsets[0], -3200 - 300);
}

}  // namespace
