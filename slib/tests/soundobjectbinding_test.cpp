// Where sound objects are (bound sources and bones, explicit values,
// velocity, removal of a source), children attached and let go, the owner
// pause exemption of flag 0x40, markers passed by the play position and
// the low-frequency channel.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "enginefixture.h"
#include "fakeworldobjects.h"
#include "kernel/mem/allocatorinterface.h"
#include "slib/services.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"
#include "slib/worldobjects.h"

namespace {

using BindingTestWorld = slibtest::FakeWorldObjects;

// The Gao pointers here are only keys into the fake world. A test sets an object's matrix or bones
// in m_World, then calls UpdatePosition itself to play one frame.
class SoundBindingTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
  // Loop and keep together stop the sound from ending or being freed by itself, so a test can hold
  // the raw pointer until it calls Destroy.
  slib::SoundObject* Looping(Gao* owner = nullptr, uint32_t flags = 0) {
    return Engine()->CreateSound(Engine()->GetDefaultDescriptor(4), slib::kCreateLoop | slib::kCreateKeep | flags, 0,
                                 nullptr, nullptr, owner);
  }
  // Gives one of eight distinct addresses to serve as a world object's identity. Nothing here
  // reads through it, and i must stay in 0 to 7.
  Gao* Object(int i) { return reinterpret_cast<Gao*>(&m_Storage[i]); }
  // A copy in a vector lets one EXPECT_EQ compare and print all three coordinates.
  static std::vector<float> Position(const slib::SoundObject* o) {
    return {o->m_WorldPosition[0], o->m_WorldPosition[1], o->m_WorldPosition[2]};
  }
  int m_Storage[8] = {};
  BindingTestWorld m_World;
};

TEST_F(SoundBindingTest, SourcesAndBonesGivePlaceTurnAndVelocity) {
  Gao* owner = Object(0);
  Gao* body = Object(1);
  Gao* head = Object(2);
  m_World.m_Objects[body].matrix = BindingTestWorld::Place(1, 2, 3);
  m_World.m_Objects[body].bones[5] = BindingTestWorld::Place(4, 5, 6);
  m_World.m_Objects[head].matrix = BindingTestWorld::Place(0, 0, 0, 0.5f);
  slib::SoundObject* o = Looping(owner);
  ASSERT_NE(o, nullptr);
  // The first binding places the object at once, with no velocity yet.
  o->BindToOwner(owner, body, 5, head, slib::SoundObject::kOwnTransform);
  // Bone 5 wins over the body's own matrix, which would have given 1, 2, 3. The turn comes from a
  // second object, head.
  EXPECT_EQ(Position(o), (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(o->m_Orientation[1], 0.5f);
  EXPECT_EQ(o->m_Velocity[0], 0.0f);
  EXPECT_EQ(Engine()->GetOwnerReferences(owner), 1u);  // the new binding took the creation's place
  EXPECT_EQ(Engine()->GetOwnerReferences(body), 1u);
  EXPECT_EQ(Engine()->GetOwnerReferences(head), 1u);

  // A bone that moves 10 units in a frame gives 10 x the inverse frame time.
  m_World.m_Objects[body].bones[5] = BindingTestWorld::Place(14, 5, 6);
  // The velocity is the change since the last computed position: x goes from 4 to 14, y stays at
  // 5.
  o->UpdatePosition(Engine());
  EXPECT_FLOAT_EQ(o->m_Velocity[0], 10.0f * Engine()->GetInverseFrameTime());
  EXPECT_EQ(o->m_Velocity[1], 0.0f);
  // A bone that is gone leaves the object where it was.
  m_World.m_Objects[body].bones.clear();
  o->UpdatePosition(Engine());
  EXPECT_EQ(Position(o), (std::vector<float>{14, 5, 6}));
  // No new place means no difference from the last frame, so the velocity falls back to zero
  // instead of keeping its old value.
  EXPECT_EQ(o->m_Velocity[0], 0.0f);

  // An explicit position drops the source and its reference; once a
  // position was computed it waits for the next update.
  const float place[3] = {7, 8, 9};
  o->SetPosition(place);
  EXPECT_EQ(o->m_pPositionSource, nullptr);
  // The body was held once, as position source. The head still counts, because only the position
  // was replaced.
  EXPECT_EQ(Engine()->GetOwnerReferences(body), 0u);
  EXPECT_EQ(Position(o), (std::vector<float>{14, 5, 6}));
  o->UpdatePosition(Engine());
  EXPECT_EQ(Position(o), (std::vector<float>{7, 8, 9}));

  // Freeing the object lets go of every world object it held.
  o->Destroy();
  // The counts are read after the purge, so this does not tell whether Destroy or the purge gives
  // the references back.
  EXPECT_TRUE(Engine()->PurgeFinished(true));
  EXPECT_EQ(Engine()->GetOwnerReferences(owner), 0u);
  EXPECT_EQ(Engine()->GetOwnerReferences(head), 0u);
}

TEST_F(SoundBindingTest, RemovedSourceLeavesTheSoundWhereItWasAndPlaying) {
  Gao* body = Object(1);
  Gao* head = Object(2);
  m_World.m_Objects[body].matrix = BindingTestWorld::Place(3, 0, 0);
  m_World.m_Objects[head].matrix = BindingTestWorld::Place(0, 0, 0, 0.25f);
  slib::SoundObject* viaEvent = Looping();
  slib::SoundObject* viaFlag = Looping();
  ASSERT_TRUE(viaEvent && viaFlag);
  // kOwnTransform stands where a bone number would go and selects the object's own matrix.
  viaEvent->BindToOwner(nullptr, body, slib::SoundObject::kOwnTransform, head, slib::SoundObject::kOwnTransform);
  viaFlag->BindToOwner(nullptr, head, slib::SoundObject::kOwnTransform, nullptr, slib::SoundObject::kOwnTransform);

  slib::EngineImplementation facade;
  // Event 14 reports a world object as removed. Both sources of viaEvent go this way, before any
  // update has run since the binding.
  facade.EngineEvent(14, body, 0);
  facade.EngineEvent(14, head, 0);
  // The second pass runs with the sources already gone, which catches a place or turn that would
  // survive only the frame of the removal.
  for (int frame = 0; frame < 2; ++frame) {
    viaEvent->UpdatePosition(Engine());
    EXPECT_EQ(viaEvent->m_pPositionSource, nullptr);
    EXPECT_EQ(viaEvent->m_pOrientationSource, nullptr);
    EXPECT_EQ(Position(viaEvent), (std::vector<float>{3, 0, 0}));
    EXPECT_EQ(viaEvent->m_Orientation[1], 0.25f) << "the last orientation stays on later frames";
  }
  EXPECT_EQ(viaEvent->m_State, slib::SoundObject::kPlaying);

  // A source marked as being removed raises the removal from the frame.
  Gao* cart = Object(3);
  m_World.m_Objects[cart].matrix = BindingTestWorld::Place(0, 9, 0);
  // Binding again replaces the head, already removed above, with a source that is still present.
  viaFlag->BindToOwner(nullptr, cart, slib::SoundObject::kOwnTransform, nullptr, slib::SoundObject::kOwnTransform);
  // The mark and the last move are set before the same update. The sound ends at y = 10, not 9, so
  // the update reads the final matrix before it drops the source.
  m_World.m_Objects[cart].control = slib::WorldObjectsInterface::kControlBeingRemoved;
  m_World.m_Objects[cart].matrix = BindingTestWorld::Place(0, 10, 0);
  viaFlag->UpdatePosition(Engine());
  EXPECT_EQ(viaFlag->m_pPositionSource, nullptr);
  EXPECT_EQ(Position(viaFlag), (std::vector<float>{0, 10, 0}));
  EXPECT_EQ(Engine()->GetOwnerReferences(cart), 0u);
}

TEST_F(SoundBindingTest, ChildrenAreDrivenThenLetGoToTheNearestOwner) {
  Gao* owner = Object(0);
  int calls = 0;
  slib::SoundObject* parent = Looping(owner);
  slib::SoundObject* child = Looping();
  // Made directly because Looping passes no callback. The callback counts into a local, so a call
  // made during or after the release would show in calls.
  slib::SoundObject* grandchild = Engine()->CreateSound(
      Engine()->GetDefaultDescriptor(4), slib::kCreateLoop | slib::kCreateKeep, 0,
      [](slib::SoundObject*, void* n) { ++*static_cast<int*>(n); }, &calls, nullptr);
  ASSERT_TRUE(parent && child && grandchild);
  // Pausing comes before attaching, so the reason 0x800 can reach the others only by being handed
  // down when each link is made.
  parent->Pause(0x800);
  parent->AttachChild(child);
  child->AttachChild(grandchild);
  // Both bits are set while a parent drives the sound, and RemoveChild clears both.
  EXPECT_EQ(child->m_Flags & 0x4000002u, 0x4000002u);
  EXPECT_EQ(child->m_ParentKind, slib::SoundObject::kParentSound);
  EXPECT_EQ(child->m_pParentSound, parent);
  EXPECT_EQ(child->m_PauseReasons, 0x800u);
  EXPECT_EQ(grandchild->m_PauseReasons, 0x800u);

  // Letting go stops the sound at once and takes back what the parent gave: the two bits and the
  // pause reason. It also turns on release when finished, although the sound was created with
  // kCreateKeep.
  child->RemoveChild(grandchild);
  EXPECT_EQ(grandchild->m_State, slib::SoundObject::kStopped);
  EXPECT_EQ(grandchild->m_Flags & 0x4000002u, 0u);
  EXPECT_TRUE(grandchild->m_Flags & slib::SoundObject::kReleaseWhenFinished);
  EXPECT_EQ(grandchild->m_PauseReasons, 0u);
  // The child has no owner of its own, so the walk goes up one more level to the parent and takes
  // the owner found there.
  EXPECT_EQ(grandchild->GetOwnerObject(), owner);
  // One reference is the parent's, the other is the one the grandchild has just gained.
  EXPECT_EQ(Engine()->GetOwnerReferences(owner), 2u);
  EXPECT_EQ(grandchild->m_pCallback, nullptr);
  grandchild->Destroy();
  EXPECT_EQ(calls, 0);

  // Parents that point at each other end the walk without an owner.
  slib::SoundObject* a = Looping();
  slib::SoundObject* b = Looping();
  ASSERT_TRUE(a && b);
  a->AttachChild(b);
  b->AttachChild(a);
  // From a the walk goes to b and then back to a, so following parent links without a stop would
  // never end.
  a->RemoveChild(b);
  EXPECT_EQ(b->m_ParentKind, slib::SoundObject::kNoParent);
}

TEST_F(SoundBindingTest, OwnerFlag40KeepsTheOwnerPauseOnItsSounds) {
  Gao* plain = Object(0);
  Gao* flagged = Object(1);
  // The flag turns the exemption around: a paused owner's sounds are normally spared, but those of
  // a flagged owner get reason 0x2 like the rest.
  m_World.m_Objects[flagged].flags = slib::WorldObjectsInterface::kFlagNoPausedOwnerTest;
  slib::EngineImplementation facade;
  for (Gao* owner : {plain, flagged}) {
    facade.EngineEvent(4, owner, 0);
    // Created while the pause is on, so the rule is applied at creation. The second event 4 below
    // meets a sound that already exists and must give the same result.
    slib::SoundObject* created = Looping(owner);
    ASSERT_NE(created, nullptr);
    const uint32_t expected = owner == flagged ? 0x2u : 0u;
    EXPECT_EQ(created->m_PauseReasons, expected) << (owner == flagged ? "flagged" : "plain");
    facade.EngineEvent(5, owner, 0);
    EXPECT_EQ(created->m_PauseReasons, 0u);
    facade.EngineEvent(4, owner, 0);
    EXPECT_EQ(created->m_PauseReasons, expected);
    // Ends the pause so that the next owner starts from an unpaused engine.
    facade.EngineEvent(5, owner, 0);
  }
}

// An object whose play position and file the test sets.
struct MarkerTestSound final : slib::SoundObject {
  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return m_Position; }
  const slib::WaveData* GetCurrentFile() override { return m_pFile; }
  uint32_t GetStatus() override { return 1; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  uint32_t Init(slib::Engine*, uint32_t) override { return 1; }
  void Seek(uint32_t) override {}
  // Plays one frame at the given position and returns the markers it passed, as indices into the
  // file's cues. The copy keeps a result valid when the next frame rebuilds the list.
  std::vector<uint32_t> Frame(uint32_t position) {
    m_Position = position;
    CommitLevels();
    Update(nullptr);
    return std::vector<uint32_t>(GetMarkerList(), GetMarkerList() + GetMarkerCount());
  }
  uint32_t m_Position = 0;
  const slib::WaveData* m_pFile = nullptr;
};

// Packs four characters with the first in the lowest byte, so "step" becomes 0x70657473. The array
// size of 5 admits only four-character literals, and the casts to uint8_t keep a negative char
// from spreading into the higher bytes.
constexpr uint32_t MarkerNameCode(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Cues listed out of order; the sorted order is by position.
void FillMarkerCues(slib::WaveData& wave) {
  const slib::CueRecord cues[] = {{1, 200, MarkerNameCode("step"), 2},
                                  {2, 0, MarkerNameCode("step"), 1},
                                  {3, 300, MarkerNameCode("bell"), 1},
                                  {4, 100, MarkerNameCode("step"), 1}};
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  wave.cueCount = 4;
  wave.cues = static_cast<slib::CueRecord*>(allocator->Alloc(sizeof(cues)));
  std::memcpy(wave.cues, cues, sizeof(cues));
  wave.cueOrder = static_cast<uint16_t*>(allocator->Alloc(sizeof(uint16_t) * 4));
  // Indices into cues by rising position: 0, 100, 200, 300. The expected lists below use these
  // indices, not the cue numbers 1 to 4.
  const uint16_t order[] = {1, 3, 0, 2};
  std::memcpy(wave.cueOrder, order, sizeof(order));
}

TEST(SoundMarkerTest, MarkersPassedEachFrameIncludingBoundsAndLoopWraps) {
  slib::WaveData wave;
  FillMarkerCues(wave);
  MarkerTestSound o;
  o.m_pFile = &wave;
  EXPECT_TRUE(o.Frame(150).empty()) << "markers are off";
  o.EnableMarkers(false, true);
  // The 150 seen while markers were off is not remembered. Had it been, 100 would count as a wrap
  // and add cues 0 and 2.
  EXPECT_EQ(o.Frame(100), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(o.Frame(250), (std::vector<uint32_t>{3, 0}));  // 100 again: both bounds count
  EXPECT_EQ(o.Frame(50), (std::vector<uint32_t>{1, 2}));   // wrapped: up to 50, then 250 to the end

  // The script's queries over what the last frame passed.
  EXPECT_EQ(o.Frame(300), (std::vector<uint32_t>{3, 0, 2}));
  // On input -1 matches anything and is then filled in from the first match; other values come
  // back unchanged. With a name given the number does not filter: step with 7 still counts both
  // steps. With no match, as for number 9, both stay as they were.
  struct Query {
    int32_t name, number;
    uint32_t count;
    int32_t nameOut, numberOut;
  };
  const int32_t step = static_cast<int32_t>(MarkerNameCode("step"));
  const int32_t bell = static_cast<int32_t>(MarkerNameCode("bell"));
  const Query queries[] = {{-1, -1, 3, step, 1}, {-1, 1, 2, step, 1}, {-1, 2, 1, step, 2},
                           {step, -1, 2, step, 1}, {bell, -1, 1, bell, 1}, {step, 7, 2, step, 7},
                           {-1, 9, 0, -1, 9}};
  for (const Query& q : queries) {
    int32_t name = q.name, number = q.number;
    EXPECT_EQ(o.GetMarkers(&name, &number), q.count) << q.name << " " << q.number;
    EXPECT_EQ(name, q.nameOut) << q.name << " " << q.number;
    EXPECT_EQ(number, q.numberOut) << q.name << " " << q.number;
  }

  // Another file starts the scan again; no position, no file or no cues
  // pass nothing.
  slib::WaveData other;
  FillMarkerCues(other);
  o.m_pFile = &other;
  // If the old position 300 still counted, this would be a wrap and would also pass the bell at
  // 300.
  EXPECT_EQ(o.Frame(120), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(o.Frame(0xFFFFFFFFu).empty());
  int32_t name = -1, number = -1;
  EXPECT_EQ(o.GetMarkers(&name, &number), 0u);
  slib::WaveData silent;
  o.m_pFile = &silent;
  EXPECT_TRUE(o.Frame(10).empty());

  // Turning either report off frees the list; the other goes on.
  o.m_pFile = &wave;
  o.EnableMarkers(true, true);
  EXPECT_EQ(o.Frame(10).size(), 1u);
  o.EnableMarkers(false, false);
  EXPECT_EQ(o.GetMarkerCount(), 0u);
  // The scan went on from 10 when the first report was turned off. A fresh start would have passed
  // cue 1 at position 0 again.
  EXPECT_EQ(o.Frame(100), (std::vector<uint32_t>{3}));
  o.EnableMarkers(true, false);
  EXPECT_EQ(o.GetMarkerCount(), 0u);
  EXPECT_TRUE(o.Frame(200).empty());
}

TEST(SoundMarkerTest, LowFrequencyChannelFollowsTheChannelMask) {
  // The index is the number of mask bits set below 0x8: 0x3F has three, 0x0B has two. Without that
  // bit there is no such channel, and the one- and two-channel files give -1 even with it set.
  const struct {
    uint16_t channels;
    uint32_t mask;
    int32_t index;
  } cases[] = {{6, 0x3F, 3}, {4, 0x0B, 2}, {6, 0x37, -1}, {2, 0x0C, -1}, {1, 0x08, -1}};
  for (const auto& c : cases) {
    slib::WaveData wave;
    wave.channels = c.channels;
    wave.channelMask = c.mask;
    MarkerTestSound o;
    o.m_pFile = &wave;
    EXPECT_EQ(o.GetLfeChannelIndex(), c.index) << c.channels << " " << c.mask;
  }
  MarkerTestSound none;
  EXPECT_EQ(none.GetLfeChannelIndex(), -1);
}

}  // namespace

namespace {

// While a pause level fades out, the sounds it marked carry its
// attenuation in their committed volume; sounds that ignore the level do
// not.
TEST_F(SoundBindingTest, PauseLevelFadeAttenuatesTheSoundsItMarked) {
  // This descriptor lives on the stack, so the sound made from it must be gone before the test
  // returns. The Destroy and purge at the end see to that.
  slib::BlankDescriptor ignoring;
  ignoring.us_Flags = slib::SoundDescriptor::kIgnorePauseLevel0;
  slib::SoundObject* marked = Looping();
  slib::SoundObject* spared =
      Engine()->CreateSound(&ignoring, slib::kCreateLoop | slib::kCreateKeep, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(marked && spared);
  slib::EngineImplementation facade;
  // Event 0 starts pause level 0, and the sounds are marked at once, before any frame runs.
  facade.EngineEvent(0, nullptr, 0);
  EXPECT_TRUE(marked->m_Flags & 0x4);
  EXPECT_FALSE(spared->m_Flags & 0x4);
  for (int frame = 0; frame < 2; ++frame) {
    Engine()->EarlyUpdate(1);
    Engine()->Update(1, 0.0f);
  }
  // One more early update without its late one, so the committed volume is read in the middle of a
  // frame. The sounds have no attenuation of their own, so the marked one shows the level's value
  // alone.
  Engine()->EarlyUpdate(1);
  EXPECT_EQ(Engine()->GetPauseAttenuation(0), -10000);
  EXPECT_EQ(marked->m_CommittedVolume, -10000);
  EXPECT_EQ(spared->m_CommittedVolume, 0);
  ignoring.us_Flags = 0;
  spared->Destroy();
  EXPECT_TRUE(Engine()->PurgeFinished(true));
}

}  // namespace
