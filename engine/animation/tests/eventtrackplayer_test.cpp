// The event-track player's core: states and targets made for a list, the
// first key's span, the frame of a track time, data blocks and the list's
// reference released when the player stops.
#include <gtest/gtest.h>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "kernel/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;
using anim::EventTrackState;

// A comment track with keys at the given frames.
EventTrack* Track(std::initializer_list<uint16_t> frames, uint16_t flags = EventTrack::kAutoStart,
                  uint32_t objectKey = EventTrack::kOwnObject) {
  EventTrack* t = EventTrack::Create(EventTrack::kComment, static_cast<uint16_t>(frames.size()));
  uint16_t i = 0;
  for (uint16_t f : frames) t->GetKey(i++)->m_Time = f;
  t->m_Flags = flags;
  t->m_ObjectIndex = objectKey;
  return t;
}

class PlayerFixture : public ::testing::Test {
 protected:
  PlayerFixture() { loa::g_pInterface = &preloader_; }
  ~PlayerFixture() override { loa::g_pInterface = previous_; }
  restest::FakePreloader preloader_;
  loa::Interface* previous_ = loa::g_pInterface;
};

TEST_F(PlayerFixture, StatesTargetsAndTheFirstKeysSpan) {
  auto* list = new EventTrackList;
  list->m_FrameDuration = 0.1f;
  list->m_StartWord = 77;
  list->m_Tracks = {Track({0, 10, 40}), Track({5, 6}, 0, 5), Track({}, EventTrack::kAutoStart, 9)};
  preloader_.SetRefCount(list, 1);  // the loader's own
  Gao owner, other, replaced;
  anim::EventObjectTable objects;
  objects.Add({5, anim::EventObjectTable::kObject, &other, 0});

  EventTrackPlayer player;
  player.StopAll();  // nothing to stop
  EXPECT_EQ(player.GetTrackList(), nullptr);
  EXPECT_EQ(player.TrackFrame(0), 0);
  player.SetTrackList(&owner, list, 0, &objects);
  EXPECT_EQ(preloader_.GetRefCount(list), 2);
  ASSERT_EQ(player.GetStateCount(), 3u);
  EventTrackState& first = player.GetState(0);
  EXPECT_EQ(first.m_pObject, &owner);
  EXPECT_FLOAT_EQ(first.m_KeyLength, 1.0f) << "the first key's ten frames, not the track's forty";
  EXPECT_EQ(first.m_StateFlags & EventTrackState::kRunning, EventTrackState::kRunning);
  EXPECT_EQ(first.m_PlayerWord, -1);
  EXPECT_EQ(player.GetState(1).m_pObject, &other) << "the table's object of key 5";
  EXPECT_EQ(player.GetState(1).m_StateFlags & EventTrackState::kRunning, 0) << "no auto start";
  EXPECT_EQ(player.GetState(2).m_pObject, nullptr) << "a key the table does not hold";
  EXPECT_EQ(player.GetState(2).m_KeyLength, 0.0f);

  // Track times and frames: a hair below a half rounds down.
  first.m_KeyIndex = 1;
  first.m_TimeInKey = 0.25f;  // 2.5 frames into the key at frame 10
  EXPECT_FLOAT_EQ(player.TrackTime(0), 1.25f);
  EXPECT_EQ(player.TrackFrame(0), 12);
  first.m_TimeInKey = 0.36f;
  EXPECT_EQ(player.TrackFrame(0), 14);
  first.m_KeyIndex = 0;
  first.m_TimeInKey = -0.25f;
  EXPECT_EQ(player.TrackFrame(0), -2);
  EXPECT_EQ(player.TrackTime(2), 0.0f) << "no keys";
  EXPECT_EQ(player.TrackTime(7), 0.0f) << "no such track";

  // The same list again restarts; data blocks are made once and go with
  // the states; nested players drop their own lists.
  first.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kRunning);
  anim::EventStateData* block = player.AllocStateData(first);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(player.AllocStateData(first), block);
  block->m_Kind = anim::EventStateData::kNested;
  block->m_pNested = new EventTrackPlayer;
  auto* inner = new EventTrackList;
  inner->m_Tracks = {Track({0, 1})};
  preloader_.SetRefCount(inner, 0);  // the nested player's reference is the only one
  block->m_pNested->SetTrackList(&owner, inner, 0, nullptr);
  block->m_pNested->SetTime(3.0f);
  player.SetTrackList(&owner, list, 0, &objects);
  EXPECT_EQ(preloader_.GetRefCount(list), 2) << "no second reference";
  EXPECT_EQ(player.GetStartWord(), 77u);
  EXPECT_EQ(first.m_KeyIndex, 0);
  EXPECT_EQ(first.m_StateFlags & EventTrackState::kRunning, EventTrackState::kRunning);
  EXPECT_EQ(block->m_pNested->GetTime(), 0.0f) << "a nested player restarts with its state";

  player.ReplaceObject(&other, &replaced);
  EXPECT_EQ(player.GetState(1).m_pObject, &replaced);
  EXPECT_EQ(objects.GetEntries()[0].m_pObject, &replaced);
  EXPECT_EQ(player.GetOwner(), &owner);

  player.StopAll();
  EXPECT_EQ(player.GetTrackList(), nullptr);
  EXPECT_EQ(player.GetOwner(), nullptr);
  EXPECT_EQ(first.m_StateFlags & EventTrackState::kHasData, 0);
  EXPECT_EQ(preloader_.GetRefCount(list), 1) << "the loader's reference stays";
  EXPECT_EQ(preloader_.m_Counts.count(inner), 0u) << "the nested list went with its player";
  // The last reference frees the list with its tracks.
  player.SetTrackList(&owner, list, 0, nullptr);
  preloader_.SetRefCount(list, 1);
  player.StopAll();
}

}  // namespace
