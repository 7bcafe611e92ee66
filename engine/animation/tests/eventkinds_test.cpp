// Event kinds that trigger something: sound tracks (one sound per key,
// stopped when the key changes or has no sound), action tracks (the
// action's start ratio) and track-list tracks (nested players, wrapped
// times, a list that names itself).
#include <gtest/gtest.h>

#include <vector>

#include "animation/actionnodes.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "engine/animation/tests/trackplay.h"
#include "animation/modifier_act.h"
#include "engine/animation/tests/fakesoundai.h"
#include "engine/animation/tests/testleaf.h"
#include "kernel/math/matrix44.h"
#include "testsupport/anim/skeletonscene.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;
using anim::EventTrackState;

class KindsTest : public ::testing::Test {
 protected:
  // Stops playback while the owner and the preloader still exist, since members are destroyed only
  // after this body.
  ~KindsTest() override { player_.StopAll(); }
  // Plays one track (keys at the frames, 0.1 s a frame) on owner_.
  template <class Track>
  Track* Play(std::initializer_list<uint16_t> frames, uint32_t kind) {
    // The returned track is the one being played, so tests fill in its keys after this call and
    // before advancing.
    Track* t = animtest::MakeTrack<Track>(kind, frames);
    animtest::PlayOneTrack(player_, preloader_, &owner_, t);
    return t;
  }
  EventTrackState& State() { return player_.GetState(0); }

  restest::FakePreloader preloader_;
  Gao owner_;
  EventTrackPlayer player_;
};

TEST_F(KindsTest, ASoundPlaysOncePerKeyAndStopsWhenTheKeyChanges) {
  animtest::FakeSoundAi sounds;
  // Only the addresses of these two integers matter: they serve as sound pointers that the fake
  // records and the test compares.
  int first = 0, second = 0;
  auto* track = Play<anim::SoundTrack>({0, 10, 20, 30, 40}, EventTrack::kSound);
  track->KeyAt(0)->m_pSound = &first;
  track->KeyAt(1)->m_pSound = &second;  // key 2 has no loaded sound
  track->KeyAt(3)->m_pSound = &first;

  // Two steps reach 0.5 s, both inside key 0, which lasts until 1 s.
  player_.Advance(0.25f);
  player_.Advance(0.25f);
  ASSERT_EQ(sounds.m_Instances.size(), 1u) << "the key re-applied does not restart its sound";
  const auto& one = sounds.m_Instances.at(1);
  EXPECT_EQ(one.descriptor, reinterpret_cast<slib::SoundDescriptor*>(&first));
  EXPECT_EQ(one.flags, 0x09u);
  EXPECT_TRUE(one.tagged);
  EXPECT_EQ(one.owner, &owner_);

  // 0.5 + 0.6 = 1.1 s, just past the start of key 1 at frame 10.
  player_.Advance(0.6f);  // into key 1
  ASSERT_EQ(sounds.m_Instances.size(), 2u);
  EXPECT_EQ(sounds.m_Stopped, std::vector<uint32_t>{1}) << "the new key stopped the old sound";
  EXPECT_EQ(sounds.Playing(), 1u);

  player_.Advance(1.0f);  // into key 2: no sound loaded
  EXPECT_EQ(sounds.Playing(), 0u) << "a key without a loaded sound stops the track's sound";
  // m_Instances keeps stopped sounds as well, so an unchanged size means that nothing new was
  // started.
  EXPECT_EQ(sounds.m_Instances.size(), 2u);

  player_.Advance(1.0f);  // key 3 plays again
  EXPECT_EQ(sounds.m_Instances.size(), 3u);
  track->Stop(State());
  EXPECT_EQ(sounds.Playing(), 0u) << "stopping the track stops its sound";
  EXPECT_EQ(State().m_StateFlags & EventTrackState::kRunning, 0);
}

TEST_F(KindsTest, AnActionKeyStartsItsActionFramesIn) {
  animtest::SkeletonScene scene(mth::Matrix44::Identity());
  anim::Modifier_ACT actions;
  anim::ActionKit kit;
  preloader_.SetRefCount(&kit, 2);
  actions.mp_Owner = &owner_;
  actions.SetKit(&kit);
  actions.BindSkeleton(&scene.m_Skeleton);
  std::vector<anim::Action*> made;
  // The two lengths differ so that the ratio reveals which action was used: 30 frames are 0.5 s,
  // which is 0.25 of the 2 s action but would be 0.5 of the 1 s one.
  for (float seconds : {1.0f, 2.0f}) {
    auto* a = new anim::Action;
    anim::ActionItem* item = a->AddItem();
    item->subTree = new anim::ActionTree;
    animtreetest::AddLeaf(*item->subTree, nullptr, seconds);
    a->loopItem = 0;
    a->actionFlags = anim::kActionMadeAtRunTime;
    actions.SetSlot(static_cast<uint32_t>(made.size()), a);
    made.push_back(a);
  }
  actions.GetTree().SetKit(&kit);
  auto* node = static_cast<anim::ActionNode*>(actions.GetTree().CreateNode(anim::kNodeAction, nullptr));
  actions.SetCurrentActionNode(node);
  node->SetAction(0, 0);

  auto* track = Play<anim::ActionTrack>({0, 10, 20}, EventTrack::kAction);
  track->KeyAt(0)->m_ActionIndex = 1;
  track->KeyAt(0)->m_ActionFrames = 30;
  track->ApplyKey(player_, State(), 0.0f);  // no Actions modifier on the owner yet
  EXPECT_EQ(node->GetActionIndex(), 0);
  // Set by hand; with no target, the previous call had to leave the node on action 0.
  State().m_pTarget = &actions;
  track->ApplyKey(player_, State(), 0.0f);
  EXPECT_EQ(node->GetActionIndex(), 1);
  EXPECT_FLOAT_EQ(node->GetRatio(), 0.25f) << "30 sixtieths into a 2 s action";
  // Moved away from 0.25 so that a restart by the next call would show.
  node->SetRatio(0.5f);
  track->ApplyKey(player_, State(), 0.0f);
  EXPECT_FLOAT_EQ(node->GetRatio(), 0.5f) << "the action already plays: nothing changes";

  // The tree goes first because its node refers to the actions deleted below, and the modifier
  // then drops its pointer to that node.
  actions.GetTree().Clear();
  actions.SetCurrentActionNode(nullptr);
  actions.BindSkeleton(nullptr);
  // The kit is declared after the modifier and so is destroyed before it; the modifier must not
  // keep pointing at it.
  actions.SetKit(nullptr);
  for (uint32_t i = 0; i < made.size(); ++i) {
    // Each slot is emptied before its action is deleted, so the modifier never holds a freed
    // pointer.
    actions.SetSlot(i, nullptr);
    delete made[i];
  }
}

TEST_F(KindsTest, NestedListsWrapTheirTimeAndStopNestingAtTheLimit) {
  auto* inner = new EventTrackList;
  inner->m_FrameDuration = 0.1f;
  EventTrack* comment = EventTrack::Create(EventTrack::kComment, 2);
  comment->GetKey(1)->m_Time = 10;
  inner->m_Tracks = {comment};
  inner->m_Duration = 1.0f;
  preloader_.SetRefCount(inner, 1);
  // Keys at frames 0 and 200 make key 0 last 20 s. The cases below set the time in the key
  // directly, so they can go far beyond that.
  auto* track = Play<anim::TrackListTrack>({0, 200}, EventTrack::kTrackList);
  track->KeyAt(0)->m_pList = inner;
  track->KeyAt(0)->m_StartFrame = 5;
  track->KeyAt(0)->m_Speed = 2.0f;

  // The wanted time is (start / speed + time in key) x speed, wrapped.
  struct Case {
    float timeInKey;
    float nestedTime;
  };
  // Start frame 5 is 0.5 s, so the wanted time is 0.5 + 2 x time. At 0.5 s that is 1.5, which
  // wraps to 0.5 in the 1 s list. At 1000.25 s it is 2001, and an exact multiple lands on the end,
  // 1.0, not on 0. At 1000.3 s it is 2001.1, which wraps to 0.1.
  for (const Case& c : {Case{0.0f, 0.5f}, Case{0.2f, 0.9f}, Case{0.5f, 0.5f}, Case{1000.25f, 1.0f}, Case{1000.3f, 0.1f}}) {
    State().m_TimeInKey = c.timeInKey;
    track->ApplyKey(player_, State(), 0.0f);
    ASSERT_NE(State().m_pData, nullptr);
    ASSERT_NE(State().m_pData->m_pNested, nullptr);
    EXPECT_NEAR(State().m_pData->m_pNested->GetTime(), c.nestedTime, 2e-3f) << c.timeInKey;
  }
  EXPECT_EQ(State().m_pData->m_pNested->GetTrackList(), inner);

  // An empty list (duration 0) clamps the wanted time to 0.
  auto* empty = new EventTrackList;
  preloader_.SetRefCount(empty, 1);
  track->KeyAt(0)->m_pList = empty;
  // Any time above 0 will do here: a list without length has nothing to wrap by.
  State().m_TimeInKey = 3.0f;
  track->ApplyKey(player_, State(), 0.0f);
  EXPECT_EQ(State().m_pData->m_pNested->GetTrackList(), empty);
  EXPECT_EQ(State().m_pData->m_pNested->GetTime(), 0.0f);

  // A list that plays itself nests eight players deep and no further.
  auto* self = new EventTrackList;
  self->m_FrameDuration = 0.1f;
  self->m_Duration = 20.0f;
  EventTrack* again = EventTrack::Create(EventTrack::kTrackList, 2);
  again->GetKey(1)->m_Time = 200;
  static_cast<anim::TrackListTrack*>(again)->KeyAt(0)->m_pList = self;
  self->m_Tracks = {again};
  preloader_.SetRefCount(self, 1);
  track->KeyAt(0)->m_pList = self;
  State().m_TimeInKey = 0.5f;
  // One call is enough to build the whole chain, because each nested player applies its own first
  // key, which names the same list again.
  track->ApplyKey(player_, State(), 0.0f);
  uint32_t depth = 0;
  // Follows the chain from the first nested player, whose nesting is 1. The walk ends at a player
  // that has no state or whose state holds no nested player.
  for (EventTrackPlayer* p = State().m_pData->m_pNested; p;) {
    ++depth;
    EXPECT_EQ(p->GetNesting(), depth);
    EventTrackState* s = p->GetStateCount() ? &p->GetState(0) : nullptr;
    p = s && s->m_pData ? s->m_pData->m_pNested : nullptr;
  }
  EXPECT_EQ(depth, EventTrackPlayer::kMaxNesting);

  // The keys' lists are the test's: release them with the player.
  track->KeyAt(0)->m_pList = nullptr;
  // The nested players still use the lists, so they are stopped before any list is deleted.
  player_.StopAll();
  // Breaks the cycle of a list whose own track names it, before that list is released.
  static_cast<anim::TrackListTrack*>(again)->KeyAt(0)->m_pList = nullptr;
  // Release reports whether the last reference is gone, and only then is the list deleted.
  for (EventTrackList* l : {inner, empty, self})
    if (preloader_.Release(l)) delete l;
}

}  // namespace
