/*
 * Follows sound objects through their life in a running engine. CreateSound makes an object from a
 * descriptor and enters it in the table of its kind, frames carry out requested states and advance
 * the play position, and Destroy puts the object among the finished ones until PurgeFinished may
 * free it. The tests step the frames by hand, so positions and fades come out as exact numbers.
 * Handles, owner events, pause flags and the voice budget are checked along that path. Objects
 * keep a pointer to their descriptor, so a descriptor has to outlive every object made from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "enginefixture.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "slib/blanksound.h"
#include "slib/handles.h"
#include "slib/playlistbase.h"
#include "slib/services.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"

namespace {

namespace xt = xaudio2::testing;

// A started engine on the manual device; the frame step is the test's.
class SoundObjectsTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_NE(Engine(), nullptr);
    ASSERT_TRUE(Engine()->IsStarted());
  }
  // The engine goes first, while the base fixture and the descriptors in m_Blanks still exist. One
  // test shuts the engine down itself, so this call can also come when none is left.
  void TearDown() override {
    slib::DestroyEngine();
    EngineTest::TearDown();
  }
  // Late updates with the given frame step.
  void Frames(uint32_t count, float step) {
    // Play time is count times step, whatever the real time: ten frames of 0.25 make 2.5 seconds.
    for (uint32_t i = 0; i < count; ++i) Engine()->Update(1, step);
  }
  // Returns null when the engine refuses. Without kCreateKeep the object is freed after it
  // finishes, so the pointer may go stale during a later frame.
  slib::SoundObject* Blank(slib::SoundDescriptor* descriptor, uint32_t flags = 0, Gao* owner = nullptr) {
    return Engine()->CreateSound(descriptor, flags, 0, nullptr, nullptr, owner);
  }
  slib::SoundDescriptor* DefaultBlank() { return Engine()->GetDefaultDescriptor(slib::BlankDescriptor::kKind); }
  // Descriptors outlive the engine's objects: they go with the fixture.
  slib::BlankDescriptor* NewBlank(float duration = 1.0f) {
    // Each descriptor has its own heap block, so pointers handed out earlier stay good when the
    // vector grows.
    m_Blanks.push_back(std::make_unique<slib::BlankDescriptor>());
    m_Blanks.back()->m_Duration = duration;
    return m_Blanks.back().get();
  }
  std::vector<std::unique_ptr<slib::BlankDescriptor>> m_Blanks;
};

// Only the address counts, as the owner's identity; the int behind it is never read as a world
// object.
Gao* FakeOwner(int& storage) { return reinterpret_cast<Gao*>(&storage); }

// A descriptor of a kind that makes no object here, or one that gives a
// wave data record.
struct SoundObjectsTestDescriptor : slib::SoundDescriptor {
  explicit SoundObjectsTestDescriptor(uint32_t kind, slib::WaveData* wave = nullptr)
      : SoundDescriptor(static_cast<uint16_t>(kind)), m_pWave(wave) {}
  slib::WaveData* GetWaveData() const override { return m_pWave; }
  // Borrowed from the test that made the descriptor, and null for kinds that need no wave.
  slib::WaveData* m_pWave;
};

// An object whose release the test allows; counts its deletions.
struct HeldSound final : slib::PlayListBase {
  // The counter belongs to the test and must outlive the object, because the destructor writes to
  // it.
  explicit HeldSound(int* deleted) : PlayListBase(false), m_pDeleted(deleted) {}
  ~HeldSound() override { ++*m_pDeleted; }
  // Passes its own m_Priority on and ignores the second argument. InitBase is also where the voice
  // budget is asked, which the budget test relies on.
  uint32_t Init(slib::Engine* engine, uint32_t) override { return InitBase(engine, m_Priority); }
  void SetSeekTime(float) override {}
  void Seek(uint32_t) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  const slib::WaveData* GetCurrentFile() override { return nullptr; }
  // Reports itself as running for good, so it ends only when a test calls Destroy.
  uint32_t GetStatus() override { return 1; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  uint32_t CanRelease() override { return m_Release; }
  int* m_pDeleted;
  // Zero keeps the purge from freeing the object; a test sets it to 1 to let go.
  uint32_t m_Release = 0;
};

TEST_F(SoundObjectsTest, StartUpMakesTheBlankAndEmulationDescriptors) {
  ASSERT_NE(Engine()->GetDefaultDescriptor(4), nullptr);
  EXPECT_EQ(Engine()->GetDefaultDescriptor(4)->GetKind(), 4u);
  ASSERT_NE(Engine()->GetDefaultDescriptor(12), nullptr);
  EXPECT_EQ(Engine()->GetDefaultDescriptor(12)->GetKind(), 12u);
  EXPECT_EQ(Engine()->GetDefaultDescriptor(10), nullptr);
  // The default descriptors are not sound objects, so they take no place in the tables.
  for (uint32_t t = 0; t < slib::kTableCount; ++t) EXPECT_EQ(Engine()->GetTable(t).count, 0u);
  EXPECT_EQ(Engine()->GetTable(slib::kTable512).capacity, 512u);
  EXPECT_EQ(Engine()->GetTable(slib::kTable128).capacity, 128u);
  EXPECT_EQ(Engine()->GetTable(slib::kTable64).capacity, 64u);
  EXPECT_EQ(Engine()->GetTable(slib::kTable32).capacity, 32u);
  EXPECT_EQ(slib::TableOfKind(7), slib::kTable128);
  EXPECT_EQ(slib::TableOfKind(5), slib::kTable64);
  EXPECT_EQ(slib::TableOfKind(6), slib::kTable32);
  EXPECT_EQ(slib::TableOfKind(4), slib::kTable512);
}

TEST_F(SoundObjectsTest, CreateSoundFillsTheTableAndRefusesThe513thBlank) {
  EXPECT_EQ(Blank(nullptr), nullptr);
  // A valid descriptor is not enough: kind 8 has no object to make, and the result is null as for
  // a missing descriptor.
  SoundObjectsTestDescriptor noObject(8);
  EXPECT_EQ(Blank(&noObject), nullptr);
  std::vector<slib::SoundObject*> objects;
  for (uint32_t i = 0; i < 512; ++i) {
    // Kept objects cannot free their places, so the table really reaches its limit of 512.
    slib::SoundObject* o = Blank(DefaultBlank(), slib::kCreateKeep);
    ASSERT_NE(o, nullptr) << i;
    objects.push_back(o);
  }
  EXPECT_EQ(Engine()->GetTable(slib::kTable512).count, 512u);
  EXPECT_EQ(Blank(DefaultBlank()), nullptr);
  EXPECT_EQ(Engine()->GetTable(slib::kTable512).count, 512u);
  // Started at once, kept when finished, found in the table.
  EXPECT_EQ(objects[7]->m_State, slib::SoundObject::kPlaying);
  EXPECT_FALSE(objects[7]->m_Flags & slib::SoundObject::kReleaseWhenFinished);
  EXPECT_TRUE(Engine()->IsValidSound(objects[511]));
  EXPECT_FALSE(Engine()->IsValidSound(nullptr));
  // Destroy alone does not free the place. The object waits among the finished ones, and the count
  // falls to 511 only with the purge.
  objects[3]->Destroy();
  EXPECT_EQ(Engine()->GetFinishedCount(), 1u);
  EXPECT_TRUE(Engine()->PurgeFinished(false));
  EXPECT_EQ(Engine()->GetTable(slib::kTable512).count, 511u);
  // The object has been freed by now, so the check has to search for the address without reading
  // through it.
  EXPECT_FALSE(Engine()->IsValidSound(objects[3]));
  EXPECT_NE(Blank(DefaultBlank()), nullptr);
}

// Ranks become priorities at the next frame's re-sort, highest first
// (distinct priorities: equal ones order by address).
TEST_F(SoundObjectsTest, TablesFollowPriorityAndDelayedStartsWait) {
  slib::SoundObject* objects[3];
  const int16_t ranks[3] = {5, 200, 128};
  for (uint32_t i = 0; i < 3; ++i) {
    objects[i] = Blank(DefaultBlank(), slib::kCreateKeep | slib::kCreateLoop);
    ASSERT_NE(objects[i], nullptr);
    // Only stores the wish. The next frame copies the rank into m_Priority, sorts the table and
    // sets the rank back to -1, meaning nothing is pending.
    objects[i]->SetPriorityRank(ranks[i]);
  }
  Frames(1, 0.25f);
  const slib::ObjectTable& table = Engine()->GetTable(slib::kTable512);
  ASSERT_EQ(table.count, 3u);
  // Ranks 5, 200 and 128 sort to 200, 128, 5, which are objects 1, 2 and 0.
  EXPECT_EQ(table.items[0], objects[1]);
  EXPECT_EQ(table.items[1], objects[2]);
  EXPECT_EQ(table.items[2], objects[0]);
  EXPECT_EQ(objects[1]->m_Priority, 200);
  EXPECT_EQ(objects[1]->m_PriorityRank, -1);

  // A start far ahead keeps the sound waiting (and alive); cancelling the
  // delay starts it at the next frame.
  slib::SoundObject* later = Blank(NewBlank(0.5f), slib::kCreateNoApply);
  ASSERT_NE(later, nullptr);
  // The sound was created with kCreateNoApply and has not started yet, so the delay still comes in
  // time.
  later->SetStartDelay(1000.0f);
  Frames(2, 0.25f);
  EXPECT_EQ(later->m_State, slib::SoundObject::kCreated);
  EXPECT_EQ(later->GetSoundStatus(), 1u);
  // It was not created to be kept, so it would be gone if waiting were taken for finished.
  EXPECT_TRUE(Engine()->IsValidSound(later));
  later->SetStartDelay(0.0f);
  // Cancelling the delay only files a request; the state changes when the next frame carries it
  // out.
  EXPECT_EQ(later->m_Request, slib::SoundObject::kPlay);
  Frames(1, 0.25f);
  EXPECT_EQ(later->m_State, slib::SoundObject::kPlaying);
}

TEST_F(SoundObjectsTest, HandlesAreGenerationAndIndexAndGoStale) {
  slib::SoundObject* a = Blank(DefaultBlank(), slib::kCreateKeep);
  ASSERT_NE(a, nullptr);
  const uint32_t h = slib::AllocHandle(a);
  // The low 12 bits are the entry, the rest its generation. Entry 5 would give 0x1005 at first and
  // 0x2005 when reused. Entry 0 is not given out, so a handle of 0 can mean none.
  const uint32_t index = h & 0xFFF;
  EXPECT_GE(index, 1u);
  EXPECT_LE(index, 511u);
  EXPECT_EQ(h >> 12, 1u);  // the entry's first generation
  EXPECT_EQ(a->m_Handle, h);
  EXPECT_EQ(a->m_HandleState, 2u);
  EXPECT_EQ(slib::FindByHandle(h), a);
  // In turn: no handle, all bits set, the right entry with generation 0, the right entry one
  // generation ahead, and the right generation with entry 0. The last mask clears nine bits, which
  // is the whole index since it is at most 511.
  for (uint32_t bad : {0u, 0xFFFFFFFFu, index, h + (1u << 12), h & ~0x1FFu})
    EXPECT_EQ(slib::FindByHandle(bad), nullptr) << std::hex << bad;
  // The same entry reused: the old handle finds nothing.
  slib::FreeHandle(a);
  EXPECT_EQ(slib::FindByHandle(h), nullptr);
  const uint32_t again = slib::AllocHandle(a);
  EXPECT_EQ(again & 0xFFF, index);
  EXPECT_EQ(again >> 12, 2u);
  EXPECT_EQ(slib::FindByHandle(h), nullptr);
  EXPECT_EQ(slib::FindByHandle(again), a);
  // Destroying the object frees its handle.
  a->Destroy();
  EXPECT_EQ(slib::FindByHandle(again), nullptr);
  EXPECT_EQ(slib::AllocHandle(nullptr), 0u);

  // 511 entries, then the table is full.
  std::vector<slib::BlankSound*> many;
  // Made without the engine, so they are in no table and only the handle limit counts. The entry
  // used by a is free again by now.
  for (uint32_t i = 0; i < 512; ++i) many.push_back(mem::New<slib::BlankSound>());
  uint32_t given = 0;
  for (slib::BlankSound* o : many) given += slib::AllocHandle(o) != 0;
  EXPECT_EQ(given, 511u);
  for (slib::BlankSound* o : many) {
    // The one object that got no handle has state 0 and nothing to look up.
    if (o->m_HandleState) {
      EXPECT_EQ(slib::FindByHandle(o->m_Handle), o);
    }
    // Also called for the object without a handle, so freeing must accept that. It comes before
    // the delete so that no entry is left pointing at freed memory.
    slib::FreeHandle(o);
    mem::Delete(o);
  }
}

TEST_F(SoundObjectsTest, BlankSoundCountsItsDurationAndLoopsModuloIt) {
  slib::BlankDescriptor& twoSeconds = *NewBlank(2.0f);
  slib::SoundObject* looping = Blank(&twoSeconds, slib::kCreateLoop);
  ASSERT_NE(looping, nullptr);
  EXPECT_EQ(looping->IsLeafPlayer(), 1u);
  EXPECT_FLOAT_EQ(looping->GetDuration(), 2.0f);
  Frames(10, 0.25f);  // 2.5 s
  // False asks for the position within the loop, true for the total. At 48000 samples per second,
  // 2.5 s are 120000 in total, and 120000 modulo the 96000 of one pass leaves 24000.
  EXPECT_EQ(looping->GetPlayPosition(false), 24000u);
  EXPECT_EQ(looping->GetPlayPosition(true), 120000u);
  EXPECT_EQ(looping->GetStatus(), 1u);
  EXPECT_TRUE(Engine()->IsValidSound(looping));

  // Not looping: ends at its duration and, released when finished, goes.
  slib::BlankDescriptor& half = *NewBlank(0.5f);
  slib::SoundObject* once = Blank(&half);
  ASSERT_NE(once, nullptr);
  Frames(1, 0.25f);
  EXPECT_EQ(once->GetPlayPosition(false), 12000u);
  // The sound reaches its 0.5 s in these frames and is freed. After that only its address is used.
  Frames(2, 0.25f);
  EXPECT_FALSE(Engine()->IsValidSound(once));
  EXPECT_TRUE(Engine()->IsValidSound(looping));

  // Seeking: a time must lie below the duration, samples may reach it.
  slib::SoundObject* seek = Blank(&twoSeconds, slib::kCreateKeep);
  ASSERT_NE(seek, nullptr);
  seek->SetSeekTime(1.0f);
  EXPECT_EQ(seek->GetPlayPosition(true), 48000u);
  // Equal to the duration and so refused; the position stays at the 48000 of the seek before.
  seek->SetSeekTime(2.0f);
  EXPECT_EQ(seek->GetPlayPosition(true), 48000u);
  seek->Seek(96000);
  EXPECT_EQ(seek->GetPlayPosition(true), 96000u);
  // One sample past the 96000 that make up two seconds, so the request is ignored.
  seek->Seek(96001);
  EXPECT_EQ(seek->GetPlayPosition(true), 96000u);
}

TEST_F(SoundObjectsTest, PurgeFreesOnlyWhatMayBeReleasedAndGivesUpOnTheRest) {
  int deleted = 0;
  // Built without CreateSound, so the test has to do its steps itself: take the descriptor, then
  // register the object in its table.
  auto* held = mem::New<HeldSound>(&deleted);
  ASSERT_TRUE(held->InitFromDescriptor(DefaultBlank(), 0));
  Engine()->Register(held);
  held->Destroy();
  EXPECT_EQ(held->m_State, slib::SoundObject::kDestroyed);
  // Without waiting, the purge walks once and reports success even though the busy object is still
  // there.
  EXPECT_TRUE(Engine()->PurgeFinished(false));
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(Engine()->GetFinishedCount(), 1u);
  EXPECT_TRUE(Engine()->IsValidSound(held));
  // Walking again cannot help: the purge yields between walks and stops.
  m_Clock.m_InstantSleep = true;
  const uint32_t sleeps = m_Clock.m_Sleeps.load();
  EXPECT_FALSE(Engine()->PurgeFinished(true));
  // The purge sleeps between walks, not after the last, which makes one sleep fewer than the walk
  // limit.
  EXPECT_EQ(m_Clock.m_Sleeps.load() - sleeps, slib::Engine::kPurgeWalkLimit - 1);
  EXPECT_EQ(deleted, 0);
  held->m_Release = 1;
  EXPECT_TRUE(Engine()->PurgeFinished(true));
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(Engine()->GetFinishedCount(), 0u);
  EXPECT_EQ(Engine()->GetTable(slib::kTable512).count, 0u);
  // The budget got its voice back (one channel per object here: none).
  EXPECT_EQ(Engine()->m_VoicesUsed, 0u);
}

// A shutdown that cannot free a busy object forgets it and keeps the
// descriptor it was made from.
TEST_F(SoundObjectsTest, ShutdownKeepsTheDescriptorsOfObjectsStillBusy) {
  int deleted = 0;
  auto* held = mem::New<HeldSound>(&deleted);
  slib::SoundDescriptor* blank = DefaultBlank();
  ASSERT_TRUE(held->InitFromDescriptor(blank, 0));
  Engine()->Register(held);
  // An ordinary object of the same descriptor, so the shutdown meets both one it can free and one
  // it cannot.
  ASSERT_NE(Blank(blank, slib::kCreateKeep), nullptr);  // freed normally
  m_Clock.m_InstantSleep = true;
  slib::DestroyEngine();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(held->m_pDescriptor, blank);
  EXPECT_EQ(blank->GetKind(), slib::BlankDescriptor::kKind);  // still alive
  // With the engine gone, both belong to the test. The object goes first because it still points
  // at the descriptor.
  mem::Delete(held);
  slib::DeleteDescriptor(blank);
  EXPECT_EQ(deleted, 1);
}

TEST_F(SoundObjectsTest, OwnerPauseSparesThePausedOwnersSounds) {
  int x = 0, y = 0;
  slib::SoundObject* ofX = Blank(DefaultBlank(), slib::kCreateKeep | slib::kCreateLoop, FakeOwner(x));
  slib::SoundObject* ofY = Blank(DefaultBlank(), slib::kCreateKeep | slib::kCreateLoop, FakeOwner(y));
  slib::SoundObject* alone = Blank(DefaultBlank(), slib::kCreateKeep | slib::kCreateLoop);
  ASSERT_TRUE(ofX && ofY && alone);
  // The owner is named before the flag is set, so that the exemption is known when the flag is
  // handed to the existing sounds.
  Engine()->SetPausedOwner(FakeOwner(x));
  Engine()->SetPauseFlag(0x2, 0);
  EXPECT_EQ(Engine()->GetPauseFlags() & 0x2, 0x2u);
  EXPECT_EQ(ofX->m_PauseReasons, 0u);
  EXPECT_EQ(ofY->m_PauseReasons, 0x2u);
  EXPECT_EQ(alone->m_PauseReasons, 0x2u);
  // Status 4 is what a paused sound reports, against 1 for one that is waiting or playing.
  EXPECT_EQ(ofY->GetSoundStatus(), 4u);
  // Sounds created while the flag is set follow the same rule.
  slib::SoundObject* lateX = Blank(DefaultBlank(), slib::kCreateKeep, FakeOwner(x));
  slib::SoundObject* lateY = Blank(DefaultBlank(), slib::kCreateKeep, FakeOwner(y));
  EXPECT_EQ(lateX->m_PauseReasons, 0u);
  EXPECT_EQ(lateY->m_PauseReasons, 0x2u);
  // A paused sound does not advance.
  const uint32_t before = ofY->GetPlayPosition(true);
  Frames(2, 0.25f);
  EXPECT_EQ(ofY->GetPlayPosition(true), before);
  // The spared sound went on through both frames: 0.5 s at 48000 samples per second.
  EXPECT_EQ(ofX->GetPlayPosition(true), 24000u);
  Engine()->SetPausedOwner(nullptr);
  Engine()->ClearPauseFlag(0x2, 0);
  // Clearing the flag takes the reason off existing and late sounds alike, and leaves the spared
  // ones at 0.
  for (slib::SoundObject* o : {ofX, ofY, alone, lateX, lateY}) EXPECT_EQ(o->m_PauseReasons, 0u);
}

TEST_F(SoundObjectsTest, OwnerEventsPauseStopAndResumeByAuthoringFlags) {
  int owner = 0, stranger = 0;
  struct Case {
    uint16_t flags;
    uint32_t kind;
    uint32_t reasons;  // after the event
    uint32_t request;
  };
  // Event 15 looks at 0x0400 and 0x0200: the first pauses with reason 0x200, the second makes
  // request 2, and pausing wins when both are set. Event 17 does the same with 0x1000 and 0x0800
  // and reason 0x400. Flags for one event do nothing on the other. Descriptor flags and pause
  // reasons are separate sets of bits, even where the numbers match.
  const Case cases[] = {
      {0x0400, 15, 0x200, 0}, {0x0600, 15, 0x200, 0}, {0x0200, 15, 0, 2}, {0x0000, 15, 0, 0},
      {0x1000, 17, 0x400, 0}, {0x0800, 17, 0, 2},     {0x0400, 17, 0, 0}, {0x1000, 15, 0, 0},
  };
  for (const Case& c : cases) {
    slib::BlankDescriptor& d = *NewBlank();
    d.us_Flags = c.flags;
    slib::SoundObject* o = Blank(&d, slib::kCreateKeep | slib::kCreateLoop, FakeOwner(owner));
    ASSERT_NE(o, nullptr);
    Engine()->OnOwnerEvent(c.kind, FakeOwner(stranger), 0);  // never referenced: no work
    EXPECT_EQ(o->m_PauseReasons, 0u);
    Engine()->OnOwnerEvent(c.kind, FakeOwner(owner), 0);
    EXPECT_EQ(o->m_PauseReasons, c.reasons) << c.flags << " " << c.kind;
    EXPECT_EQ(o->m_Request, c.request) << c.flags << " " << c.kind;
    // The matching event resumes.
    Engine()->OnOwnerEvent(c.kind + 1, FakeOwner(owner), 0);
    EXPECT_EQ(o->m_PauseReasons, 0u);
    // Each round frees its sound, so the next has the owner to itself and the reference count ends
    // at zero.
    o->RequestState(slib::SoundObject::kDestroy);
    EXPECT_TRUE(Engine()->PurgeFinished(true));
  }
  EXPECT_EQ(Engine()->GetOwnerReferences(FakeOwner(owner)), 0u);
  // Two sounds hold two references; a sound driven by its parent is left alone.
  slib::BlankDescriptor& pausing = *NewBlank();
  pausing.us_Flags = 0x0400;
  slib::SoundObject* a = Blank(&pausing, slib::kCreateKeep, FakeOwner(owner));
  slib::SoundObject* b = Blank(&pausing, slib::kCreateKeep, FakeOwner(owner));
  EXPECT_EQ(Engine()->GetOwnerReferences(FakeOwner(owner)), 2u);
  // Set by hand, without a real parent, to show that the flag alone keeps owner events away from
  // the sound.
  b->m_Flags |= slib::SoundObject::kDrivenByParent;
  slib::EngineImplementation facade;
  facade.EngineEvent(15, FakeOwner(owner), 0);
  EXPECT_EQ(a->m_PauseReasons, 0x200u);
  EXPECT_EQ(b->m_PauseReasons, 0u);
  facade.EngineEvent(16, FakeOwner(owner), 0);
  EXPECT_EQ(a->m_PauseReasons, 0u);
  a->Destroy();
  EXPECT_TRUE(Engine()->PurgeFinished(true));
  // The one left is held by b, which was not destroyed.
  EXPECT_EQ(Engine()->GetOwnerReferences(FakeOwner(owner)), 1u);
}

TEST_F(SoundObjectsTest, RemovedOwnerLeavesItsSoundsAndStopsThoseAuthoredSo) {
  int owner = 0;
  slib::BlankDescriptor& stopping = *NewBlank();
  // This bit asks for a stop when the owner is removed; the other sound leaves it clear.
  stopping.us_Flags = 0x0100;
  slib::SoundObject* stops = Blank(&stopping, slib::kCreateKeep | slib::kCreateLoop, FakeOwner(owner));
  slib::SoundObject* goesOn = Blank(NewBlank(), slib::kCreateKeep | slib::kCreateLoop, FakeOwner(owner));
  ASSERT_TRUE(stops && goesOn);
  slib::EngineImplementation facade;
  facade.EngineEvent(14, FakeOwner(owner), 0);
  EXPECT_EQ(Engine()->GetOwnerReferences(FakeOwner(owner)), 0u);
  for (slib::SoundObject* o : {stops, goesOn}) {
    EXPECT_EQ(o->GetOwnerObject(), nullptr);
    EXPECT_EQ(o->m_ParentKind, slib::SoundObject::kNoParent);
  }
  // The owner link is cut during the event, but the stop is only requested and takes effect in the
  // next frame.
  EXPECT_EQ(stops->m_Request, slib::SoundObject::kStop);
  EXPECT_EQ(goesOn->m_Request, slib::SoundObject::kNone);
  Frames(1, 0.25f);
  EXPECT_EQ(stops->m_State, slib::SoundObject::kStopped);
  EXPECT_EQ(goesOn->m_State, slib::SoundObject::kPlaying);
  // Later events for the removed object reach nothing.
  facade.EngineEvent(15, FakeOwner(owner), 0);
  EXPECT_EQ(goesOn->m_PauseReasons, 0u);
}

TEST_F(SoundObjectsTest, PauseLevelsFadeOutThenPauseAndEndAtOnce) {
  slib::SoundObject* plain = Blank(DefaultBlank(), slib::kCreateKeep | slib::kCreateLoop);
  slib::BlankDescriptor& exempt = *NewBlank();
  exempt.us_Flags = slib::SoundDescriptor::kIgnorePauseLevel0;
  slib::SoundObject* spared = Blank(&exempt, slib::kCreateKeep | slib::kCreateLoop);
  ASSERT_TRUE(plain && spared);
  // Marks the sounds that take part with object flag 0x4. Pause reason 0x4 is a different field
  // and is set only once the fade is over.
  Engine()->StartPauseLevel(0);
  EXPECT_TRUE(plain->m_Flags & 0x4);
  EXPECT_FALSE(spared->m_Flags & 0x4);
  Frames(3, 0.25f);  // the fade-out is under way
  EXPECT_EQ(plain->m_PauseReasons, 0u);
  // Three frames bring the full attenuation, yet the sound is still running. The fourth frame
  // pauses it.
  EXPECT_EQ(Engine()->GetPauseAttenuation(0), -10000);
  Frames(1, 0.25f);
  EXPECT_EQ(plain->m_PauseReasons, 0x4u);
  EXPECT_EQ(spared->m_PauseReasons, 0u);
  EXPECT_EQ(Engine()->GetPauseFlags() & 0x4, 0x4u);
  // The pause reason and the engine's flag go at once; the mark on the sound and the attenuation
  // are cleared in the next frame.
  Engine()->EndPauseLevel(0);
  EXPECT_EQ(plain->m_PauseReasons, 0u);
  EXPECT_EQ(Engine()->GetPauseFlags() & 0x4, 0u);
  Frames(1, 0.25f);
  EXPECT_FALSE(plain->m_Flags & 0x4);
  EXPECT_EQ(Engine()->GetPauseAttenuation(0), 0);
}

TEST_F(SoundObjectsTest, EmulatedSoundAdvancesLikeItsPlayerAndSeeksTheTotalAlong) {
  slib::WaveData first, second;
  first.sampleRate = second.sampleRate = 44100;
  first.channels = second.channels = 1;
  first.sampleCount = 1000;
  second.sampleCount = 100000;
  SoundObjectsTestDescriptor firstFile(10, &first), secondFile(10, &second);
  auto* e = static_cast<slib::EmulatedSound*>(
      Engine()->CreateSound(Engine()->GetDefaultDescriptor(12), slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(e, nullptr);
  // Gives the sound its file directly, with no play list involved.
  e->m_pWave = &second;
  Frames(2, 1.0f / 60.0f);
  // Each frame is 44100 / 60 = 735 samples, so two give 1470. The rate is the file's own, not
  // 48000.
  EXPECT_EQ(e->GetPlayPosition(false), 1470u);
  EXPECT_EQ(e->GetPlayPosition(true), 1470u);
  // Seeking moves the total with the position.
  e->m_Total = 5000;
  e->Seek(2000);
  EXPECT_EQ(e->GetPlayPosition(false), 2000u);
  EXPECT_EQ(e->GetPlayPosition(true), 5530u);
  e->Seek(100);
  EXPECT_EQ(e->GetPlayPosition(true), 3630u);
  // The sample count itself is already out of range, as the last valid position is 99999.
  e->Seek(100000);  // beyond the file: ignored
  EXPECT_EQ(e->GetPlayPosition(false), 100u);

  // A play list: the next entry follows; after the last the sound ends.
  const slib::PlayListEntry list[] = {{&firstFile, 0}, {nullptr, 500}, {&secondFile, 0}};
  auto* listed = static_cast<slib::EmulatedSound*>(
      Engine()->CreateSound(Engine()->GetDefaultDescriptor(12), slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(listed, nullptr);
  listed->SetPlayListEntries(0, 3, list);
  // Hands out the first file and moves on in the list. The test then sets it as the current wave,
  // so the list stands at the entry after it.
  EXPECT_EQ(listed->NextEntry(), &first);
  listed->m_pWave = &first;
  Frames(2, 1.0f / 60.0f);  // 1470 > 1000: on to the second file
  EXPECT_EQ(listed->GetCurrentFile(), &second);
  // The 1470 samples run 470 past the end of the first file, and the rest carries over into the
  // second. The silent entry between them takes no time.
  EXPECT_EQ(listed->GetPlayPosition(false), 470u);
  EXPECT_EQ(listed->GetStatus(), 1u);
  // One sample before the end, so the next frame runs past it with no entry left.
  listed->m_PlayPosition = 99999;
  Frames(1, 1.0f / 60.0f);
  EXPECT_EQ(listed->GetStatus(), 0u);
}

TEST_F(SoundObjectsTest, PlayListsStepOverSilenceAndSwitchLists) {
  slib::WaveData wa, wb, wc;
  SoundObjectsTestDescriptor a(10, &wa), b(10, &wb), c(10, &wc);
  // Used without the engine: the test calls the list functions directly and deletes the object
  // itself at the end.
  slib::EmulatedSound* e = mem::New<slib::EmulatedSound>();
  ASSERT_NE(e, nullptr);
  const slib::PlayListEntry first[] = {{&a, 0}, {nullptr, 300}, {&b, 0}};
  e->SetPlayListEntries(0, 3, first);
  EXPECT_EQ(e->m_ListActive, 1u);
  EXPECT_EQ(e->NextEntry(), &wa);
  // The entry without a descriptor but with 300 is a silence, and the list steps over it to the
  // next file.
  EXPECT_EQ(e->NextEntry(), &wb);
  EXPECT_EQ(e->NextEntry(), nullptr);  // list 1 is empty
  const slib::PlayListEntry second[] = {{&c, 0}};
  e->SetPlayListEntries(1, 1, second);
  EXPECT_EQ(e->NextEntry(), &wc);
  // The lists alternate until the player clears the one it finished.
  e->ClearList(0);
  // The single entry of list 1 is used up, so the search turns to list 0, which has just been
  // cleared. It finds nothing and stays there.
  EXPECT_EQ(e->NextEntry(), nullptr);
  EXPECT_EQ(e->m_CurrentList, 0u);

  // An end marker first: nothing, and the position stays.
  const slib::PlayListEntry ended[] = {{nullptr, 0}, {&a, 0}};
  // No descriptor and zero length mark the end, so the file behind it is not reached. Replacing
  // also empties list 1.
  e->ReplaceEntries(2, ended, false);
  EXPECT_EQ(e->NextEntry(), nullptr);
  EXPECT_EQ(e->m_Position, 0u);
  EXPECT_EQ(e->m_ListCounts[1], 0u);

  // Appending while entry 2 of five plays keeps entries 0 to 2.
  const slib::PlayListEntry five[] = {{&a, 0}, {&b, 0}, {&c, 0}, {&a, 0}, {&b, 0}};
  e->ReplaceEntries(5, five, false);
  e->SetPlayListEntries(1, 1, second);
  e->m_Position = 2;
  const slib::PlayListEntry three[] = {{&c, 0}, {&c, 0}, {&b, 0}};
  e->ReplaceEntries(3, three, true);
  // Entries 0 to 2 stay because 2 is playing, the old 3 and 4 are dropped, and the three new ones
  // follow: 3 + 3 = 6.
  ASSERT_EQ(e->m_ListCounts[0], 6u);
  const slib::SoundDescriptor* expected[] = {&a, &b, &c, &c, &c, &b};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(e->m_pLists[0][i].descriptor, expected[i]) << i;
  EXPECT_EQ(e->m_ListCounts[1], 0u);
  EXPECT_EQ(e->m_pLists[1], nullptr);
  e->ClearList(0);
  // With its only filled list cleared, the object is left marked as needing a restart.
  EXPECT_EQ(e->m_RestartNeeded, 1u);
  mem::Delete(e);
}

TEST_F(SoundObjectsTest, TheVoiceBudgetAdmitsRefusesAndTakesBack) {
  int deleted = 0;
  // The budget counts channels. The first object takes 2 of 3; the second would bring it to 4, so
  // its Init returns 0 and the count stays at 2.
  Engine()->m_PolyphonyThreshold = 3;
  auto* first = mem::New<HeldSound>(&deleted);
  auto* second = mem::New<HeldSound>(&deleted);
  first->m_Channels = second->m_Channels = 2;
  EXPECT_EQ(first->Init(Engine(), 0), 1u);
  EXPECT_EQ(Engine()->m_VoicesUsed, 2u);
  EXPECT_EQ(second->Init(Engine(), 0), 0u);
  EXPECT_EQ(Engine()->m_VoicesUsed, 2u);
  // Init was called on its own here, so no descriptor has been set. The object gets one before it
  // goes through Destroy.
  first->m_pDescriptor = DefaultBlank();
  first->Destroy();
  // The voices come back with Destroy, while the object itself is still held from release.
  EXPECT_EQ(Engine()->m_VoicesUsed, 0u);
  // The blank and emulated kinds never ask.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_NE(Blank(DefaultBlank(), slib::kCreateKeep), nullptr);
  EXPECT_EQ(Engine()->m_VoicesUsed, 0u);
  first->m_Release = 1;
  EXPECT_TRUE(Engine()->PurgeFinished(true));
  // Never admitted and never destroyed, so no purge will reach it and the test has to delete it.
  mem::Delete(second);
  EXPECT_EQ(deleted, 2);
}

TEST_F(SoundObjectsTest, VoiceWrapperPlaysThroughTheEnginesDevice) {
  // For format 0x166 the limit is shared by the channels: 12.5 x 48000 = 600000 samples per second
  // for one channel, half that for two. Format 1 gives a plain 20.
  EXPECT_FLOAT_EQ(slib::MaxFrequencyRatio(0x166, 1, 48000), 12.5f);
  EXPECT_FLOAT_EQ(slib::MaxFrequencyRatio(0x166, 2, 48000), 6.25f);
  EXPECT_FLOAT_EQ(slib::MaxFrequencyRatio(1, 1, 48000), 20.0f);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_NE(device, nullptr);
  slib::VoiceWrapper w;
  xaudio2::WAVEFORMATEXTENSIBLE format{};
  // One channel of 16 bits makes 2 bytes per frame and 96000 bytes per second. The 22 is the size
  // of what the extensible format adds to the basic one.
  format.Format = {xaudio2::WAVE_FORMAT_EXTENSIBLE, 1, 48000, 96000, 2, 16, 22};
  format.wValidBitsPerSample = 16;
  // With no voice yet, submitting fails and the played count is 0 instead of reaching through a
  // null voice.
  EXPECT_FALSE(w.Submit());
  EXPECT_EQ(w.GetSamplesPlayed(), 0u);
  ASSERT_EQ(w.Create(nullptr, nullptr, format), 1u);
  EXPECT_EQ(xt::LiveSourceVoices(device), 1u);
  std::vector<int16_t> samples(48000, 0);
  // The size is in bytes: 48000 samples of 2 bytes. XAudio2 reads the samples in place, so the
  // vector must live until the voice is destroyed.
  w.buffer = {xaudio2::XAUDIO2_END_OF_STREAM, 96000, samples.data(), 0, 0, 0, 0, 0, nullptr};
  ASSERT_TRUE(w.Submit());
  ASSERT_TRUE(w.Start());
  ASSERT_EQ(xt::Pump(device, 3), 3u);
  // Each of the three passes plays 480 samples, which is 10 ms at 48000.
  EXPECT_EQ(w.GetSamplesPlayed(), 1440u);
  w.Destroy();
  EXPECT_EQ(w.voice, nullptr);
  EXPECT_EQ(xt::LiveSourceVoices(device), 0u);
  w.Destroy();  // twice is harmless
}

}  // namespace
