// Event-track playback: positioning a state at a time, advancing it
// through its keys (which keys are applied, with which step, and where the
// state ends), the player's advance, label jump and set time, and the
// reference transform of bone-relative keys.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "animation/morph.h"
#include "kernel/app/options.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/demoanim.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/eventtrackcontrol.h"
#include "world/gao.h"

namespace {

using anim::EventKey;
using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;
using anim::EventTrackState;

struct Application {
  uint16_t m_Key;
  float m_Step;
  bool m_TracksRunning;
  float m_Progress;
};

// A marker track that records every key it is asked to apply.
class RecordingTrack final : public anim::KeyedTrack<anim::MarkerKey> {
 public:
  void ApplyKey(EventTrackPlayer&, EventTrackState& state, float step) override {
    m_Applied.push_back({state.m_KeyIndex, step, world::EventTrackControl::AreTracksRunning(),
                         world::EventTrackControl::GetKeyProgress()});
  }
  std::vector<uint16_t> Keys() const {
    std::vector<uint16_t> keys;
    for (const Application& a : m_Applied) keys.push_back(a.m_Key);
    return keys;
  }
  std::vector<Application> m_Applied;
};

RecordingTrack* Recording(std::initializer_list<uint16_t> frames, uint16_t flags = EventTrack::kAutoStart,
                          uint32_t kind = EventTrack::kMarker) {
  auto* t = new RecordingTrack;
  t->ResizeKeys(static_cast<uint16_t>(frames.size()));
  uint16_t i = 0;
  for (uint16_t f : frames) t->GetKey(i++)->m_Time = f;
  t->m_Flags = flags;
  t->m_Kind = kind;
  return t;
}

class PlaybackTest : public ::testing::Test {
 protected:
  ~PlaybackTest() override {
    player_.StopAll();
    world::EventTrackControl::Reset();
  }
  // Plays the tracks (owned by the list) on owner_.
  void Play(std::initializer_list<EventTrack*> tracks) {
    auto* list = new EventTrackList;
    list->m_Tracks = tracks;
    preloader_.SetRefCount(list, 1);
    player_.SetTrackList(&owner_, list, 0, nullptr);
    preloader_.Release(list);  // the player holds the last reference
  }
  EventTrackState& State(size_t i = 0) { return player_.GetState(i); }
  RecordingTrack* Track(size_t i = 0) { return static_cast<RecordingTrack*>(player_.GetTrackList()->m_Tracks[i]); }

  restest::FakePreloader preloader_;
  Gao owner_;
  EventTrackPlayer player_;
};

TEST_F(PlaybackTest, SetTimeWrapsClampsAndFindsTheKey) {
  struct Case {
    float m_Time;
    bool m_Loop;
    uint16_t m_Key;
    float m_InKey;
  };
  // Keys at frames 0, 30 and 60 of 1/60 s: a one-second track.
  const Case cases[] = {
      {0.75f, false, 1, 0.25f}, {2.0f, false, 1, 0.5f},  {1.25f, true, 0, 0.25f}, {1.0f, true, 1, 0.5f},
      {-0.25f, false, 1, 0.25f}, {0.5f, false, 1, 0.0f}, {-3.25f, true, 1, 0.25f},
  };
  for (const Case& c : cases) {
    Play({Recording({0, 30, 60}, static_cast<uint16_t>(EventTrack::kAutoStart | (c.m_Loop ? EventTrack::kLoop : 0)))});
    State().m_StateFlags = EventTrackState::kKeyApplied;
    Track()->SetTime(player_, State(), c.m_Time);
    EXPECT_EQ(State().m_KeyIndex, c.m_Key) << c.m_Time;
    EXPECT_NEAR(State().m_TimeInKey, c.m_InKey, 1e-5f) << c.m_Time;
    EXPECT_FLOAT_EQ(State().m_KeyLength, 0.5f) << c.m_Time;
    EXPECT_EQ(State().m_StateFlags & EventTrackState::kKeyApplied, 0) << c.m_Time;
    // Auto-start tracks run again unless set to their very end.
    EXPECT_EQ((State().m_StateFlags & EventTrackState::kRunning) != 0, c.m_Time != 2.0f && c.m_Time != 1.0f)
        << c.m_Time;
  }
  // A far time wraps by remainder and ends inside the track.
  Play({Recording({0, 30, 60}, EventTrack::kAutoStart | EventTrack::kLoop)});
  Track()->SetTime(player_, State(), 1e30f);
  EXPECT_LE(State().m_KeyIndex, 1);
  EXPECT_GE(State().m_TimeInKey, 0.0f);
  EXPECT_LE(State().m_TimeInKey, 0.5f);
}

TEST_F(PlaybackTest, AdvanceAppliesEveryKeyItPassesWithTheWholeStep) {
  Play({Recording({0, 30, 60})});
  EXPECT_EQ(Track()->Advance(player_, State(), 0.3f), 0.0f);
  EXPECT_EQ(Track()->Keys(), std::vector<uint16_t>({0}));
  EXPECT_NEAR(State().m_TimeInKey, 0.3f, 1e-6f);
  EXPECT_NEAR(Track()->m_Applied[0].m_Progress, 0.6f, 1e-6f);

  EXPECT_EQ(Track()->Advance(player_, State(), 0.6f), 0.0f);
  EXPECT_EQ(Track()->Keys(), std::vector<uint16_t>({0, 0, 1}));
  EXPECT_EQ(Track()->m_Applied[2].m_Step, 0.6f);
  EXPECT_EQ(State().m_KeyIndex, 1);
  EXPECT_NEAR(State().m_TimeInKey, 0.4f, 1e-5f);

  // Past the end of a track that does not loop: each key once, never the
  // closing key, the track stops and hands back what it did not use.
  Play({Recording({0, 30, 60})});
  EXPECT_NEAR(Track()->Advance(player_, State(), 5.0f), 4.0f, 1e-5f);
  EXPECT_EQ(Track()->Keys(), std::vector<uint16_t>({0, 1}));
  EXPECT_EQ(State().m_KeyIndex, 1);
  EXPECT_EQ(State().m_TimeInKey, State().m_KeyLength);
  EXPECT_EQ(State().m_StateFlags & EventTrackState::kRunning, 0);

  // Backwards past the start of a looping track: into the last span.
  Play({Recording({0, 30, 60}, EventTrack::kAutoStart | EventTrack::kLoop)});
  EXPECT_EQ(Track()->Advance(player_, State(), -0.25f), 0.0f);
  EXPECT_EQ(State().m_KeyIndex, 1);
  EXPECT_NEAR(State().m_TimeInKey, 0.25f, 1e-5f);
  EXPECT_NE(State().m_StateFlags & EventTrackState::kRunning, 0);
  // Forwards over the end of a looping track: it wraps and keeps running.
  EXPECT_EQ(Track()->Advance(player_, State(), 0.5f), 0.0f);
  EXPECT_EQ(State().m_KeyIndex, 0);
  EXPECT_NEAR(State().m_TimeInKey, 0.25f, 1e-5f);
  EXPECT_NE(State().m_StateFlags & EventTrackState::kRunning, 0);
}

TEST_F(PlaybackTest, KeyFlagsDecideWhatIsApplied) {
  struct Case {
    uint16_t m_Flags;
    size_t m_Applications;  // over two steps inside the key
  };
  const Case cases[] = {{0, 2}, {EventKey::kApplyOnce, 1}, {EventKey::kNotAdvanced, 0}, {EventKey::kSkip, 0}};
  for (const Case& c : cases) {
    Play({Recording({0, 60})});
    Track()->GetKey(0)->m_Flags = c.m_Flags;
    Track()->Advance(player_, State(), 0.1f);
    Track()->Advance(player_, State(), 0.1f);
    EXPECT_EQ(Track()->m_Applied.size(), c.m_Applications) << c.m_Flags;
    EXPECT_NEAR(State().m_TimeInKey, 0.2f, 1e-6f) << c.m_Flags;
  }
}

TEST_F(PlaybackTest, TracksWithoutLengthPlayOnceEvenWhenLooping) {
  for (uint16_t flags : {EventTrack::kAutoStart, static_cast<uint16_t>(EventTrack::kAutoStart | EventTrack::kLoop)}) {
    Play({Recording({0, 0, 0}, flags)});
    EXPECT_FLOAT_EQ(Track()->Advance(player_, State(), 0.1f), 0.1f) << flags;
    EXPECT_EQ(Track()->Keys(), std::vector<uint16_t>({0, 1})) << flags;
    EXPECT_EQ(State().m_StateFlags & EventTrackState::kRunning, 0) << flags;
  }
}

TEST_F(PlaybackTest, FixedFrameTimeSnapsToWholeFrames) {
  const float previous = app::g_Options.m_ForcedFrameTime;
  for (float forced : {0.0f, 1.0f / 60}) {
    app::g_Options.m_ForcedFrameTime = forced;
    Play({Recording({0, 60})});
    Track()->Advance(player_, State(), 0.01672f);
    if (forced != 0.0f)
      EXPECT_EQ(State().m_TimeInKey, 0.016666668f);
    else
      EXPECT_EQ(State().m_TimeInKey, 0.01672f);
  }
  app::g_Options.m_ForcedFrameTime = previous;
}

TEST_F(PlaybackTest, PlayerAdvanceSkipsTracksWithoutObjectsAndFlagsTheAdvance) {
  anim::EventObjectTable objects;
  auto* list = new EventTrackList;
  list->m_Tracks = {Recording({0, 60}), Recording({0, 60})};
  list->m_Tracks[0]->m_ObjectIndex = 4;  // not in the table
  list->m_Tracks[1]->m_ObjectIndex = 4;
  preloader_.SetRefCount(list, 1);
  player_.SetTrackList(&owner_, list, 0, &objects);
  preloader_.Release(list);
  EXPECT_EQ(player_.Advance(0.25f), 0.25f) << "no track advanced: the whole step";
  EXPECT_TRUE(Track(0)->m_Applied.empty());

  // With objects: the last advanced track's remainder; the tracks-running
  // flag is set while keys apply and put back afterwards; disabled tracks
  // and tracks that do not run are left alone.
  Play({Recording({0, 30}), Recording({0, 60}), Recording({0, 60}, EventTrack::kAutoStart | EventTrack::kDisabled),
        Recording({0, 60}, 0)});
  EXPECT_NEAR(player_.Advance(0.75f), 0.0f, 1e-6f);
  ASSERT_EQ(Track(0)->m_Applied.size(), 1u);
  EXPECT_TRUE(Track(0)->m_Applied[0].m_TracksRunning);
  EXPECT_FALSE(world::EventTrackControl::AreTracksRunning());
  EXPECT_EQ(Track(0)->m_Applied.size(), 1u);
  EXPECT_EQ(Track(1)->m_Applied.size(), 1u);
  EXPECT_TRUE(Track(2)->m_Applied.empty());
  EXPECT_TRUE(Track(3)->m_Applied.empty());
  EXPECT_FLOAT_EQ(player_.GetTime(), 0.75f);
  // Only the second track still runs; it passes its end.
  EXPECT_NEAR(player_.Advance(0.5f), 0.25f, 1e-5f);
  EXPECT_EQ(Track(0)->m_Applied.size(), 1u);
}

TEST_F(PlaybackTest, JumpToLabelAndSetTimePositionEveryTrack) {
  // Without a sound track every track is advanced by the time.
  Play({Recording({0, 30, 60}), Recording({0, 60})});
  player_.JumpToLabel(0.75f);
  EXPECT_EQ(player_.GetLabelIndex(), -1);
  EXPECT_EQ(State(0).m_KeyIndex, 1);
  EXPECT_NEAR(State(0).m_TimeInKey, 0.25f, 1e-5f);
  EXPECT_NEAR(State(1).m_TimeInKey, 0.75f, 1e-5f);

  // A running sound track is the label: the others are brought to its
  // time, a finished one from its start.
  Play({Recording({0, 120}, EventTrack::kAutoStart, EventTrack::kSound), Recording({0, 30, 60}),
        Recording({0, 30})});
  Track(2)->SetTime(player_, State(2), 0.5f);  // at its end
  player_.JumpToLabel(0.4f);
  EXPECT_EQ(player_.GetLabelIndex(), 0);
  EXPECT_NEAR(player_.GetTime(), 0.4f, 1e-5f);
  EXPECT_EQ(State(1).m_KeyIndex, 0);
  EXPECT_NEAR(State(1).m_TimeInKey, 0.4f, 1e-5f);
  EXPECT_NEAR(player_.TrackTime(2), 0.4f, 1e-5f);
  EXPECT_EQ(Track(2)->Keys(), std::vector<uint16_t>({0})) << "restarted at 0, then advanced";

  player_.SetTime(0.6f);
  EXPECT_FLOAT_EQ(player_.GetTime(), 0.6f);
  EXPECT_NEAR(player_.TrackTime(0), 0.6f, 1e-5f);
  EXPECT_EQ(State(1).m_KeyIndex, 1);
  EXPECT_NEAR(State(1).m_TimeInKey, 0.1f, 1e-5f);
  EXPECT_NEAR(player_.TrackTime(2), 0.5f, 1e-5f) << "clamped to its end";
}

TEST_F(PlaybackTest, MorphHoldAppliesTheCurrentKeysAgain) {
  anim::MorphPlayback morph;
  auto* list = new EventTrackList;
  list->m_Tracks = {Recording({0, 60})};
  preloader_.SetRefCount(list, 1);
  morph.tracks.SetTrackList(&owner_, list, 0, nullptr);
  preloader_.Release(list);
  morph.Hold(1);
  const auto* track = static_cast<RecordingTrack*>(list->m_Tracks[0]);
  ASSERT_EQ(track->m_Applied.size(), 1u);
  EXPECT_EQ(track->m_Applied[0].m_Step, 0.0f);
  EXPECT_EQ(morph.playbackFlags & anim::MorphPlayback::kHold, 0u);
  morph.Hold(0);
  EXPECT_EQ(track->m_Applied.size(), 2u);
  EXPECT_NE(morph.playbackFlags & anim::MorphPlayback::kHold, 0u);
  morph.tracks.StopAll();
}

TEST_F(PlaybackTest, ReferenceOfKeysAndTracks) {
  Gao father, child;
  father.SetGlobalPos({5, 0, 0}, true, true);
  ASSERT_TRUE(child.CreateHierarchyLink(&father, &father));
  owner_.SetInitMatrix(Transform());
  Play({EventTrack::Create(EventTrack::kPosition, 2)});
  State().m_pObject = &child;
  auto* key = static_cast<anim::PositionKey*>(Track()->GetKey(0));
  Transform out;
  // A bone the owner has no skeleton for: the father of the state's object.
  key->m_Flags = EventKey::kBoneRelative;
  key->m_Bone = 3;
  Track()->GetReferenceMatrix(player_, State(), 0, out);
  EXPECT_EQ(out.m_Translation, mth::Vector3(5, 0, 0));
  // Bone 255 is the owner itself.
  owner_.SetGlobalPos({0, 7, 0}, true, true);
  key->m_Bone = 255;
  Track()->GetReferenceMatrix(player_, State(), 0, out);
  EXPECT_EQ(out.m_Translation, mth::Vector3(0, 7, 0));
  // Otherwise the track's reference: the object's or the owner's initial
  // transform, else the identity.
  key->m_Flags = 0;
  Transform init;
  init.m_Translation = {1, 2, 3};
  child.SetInitMatrix(init);
  Track()->m_Flags = EventTrack::kReferenceFromObject;
  Track()->GetReferenceMatrix(player_, State(), 0, out);
  EXPECT_EQ(out.m_Translation, mth::Vector3(1, 2, 3));
  Track()->m_Flags = 0;
  Track()->GetReferenceMatrix(player_, State(), 0, out);
  EXPECT_EQ(out.m_Translation, mth::Vector3(0, 0, 0));
  child.RemoveHierarchyLink(false, true);
}

TEST_F(PlaybackTest, DemoListMovesTheSecondObjectThereAndBack) {
  std::vector<uint8_t> file = animtest::DemoEventList();
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, false);
  big::FileHeader header(false);
  auto* list = new EventTrackList;
  ASSERT_NE(header.Read(reader), 0u);
  ASSERT_TRUE(EventTrackList::Read(list, reader, header));
  EXPECT_EQ(stream.GetRemaining(), 0u);
  Gao second;
  anim::EventObjectTable objects;
  objects.Add({1, anim::EventObjectTable::kObject, &second, 0});
  preloader_.SetRefCount(list, 1);
  player_.SetTrackList(&owner_, list, 0, &objects);
  preloader_.Release(list);

  const mth::Vector3 target(animtest::kDemoEventTarget[0], animtest::kDemoEventTarget[1], animtest::kDemoEventTarget[2]);
  player_.Advance(animtest::kDemoEventSpan / 2);
  EXPECT_NEAR((second.GetGlobalPos() - target * 0.5f).Length(), 0.0f, 1e-5f);
  player_.Advance(animtest::kDemoEventSpan);
  EXPECT_NEAR((second.GetGlobalPos() - target * 0.5f).Length(), 0.0f, 1e-5f) << "half way back";
  // The sound track is the label: a jump positions the path at its time.
  player_.JumpToLabel(0.25f);
  EXPECT_EQ(player_.GetLabelIndex(), 0);
  EXPECT_NEAR(player_.TrackTime(1), player_.TrackTime(0), 1e-5f);
}

}  // namespace
