// Signal lists read from track-list animations, the tracker that raises
// signals over advances, and the table's purge.
#include <gtest/gtest.h>

#include <functional>

#include "animation/animationcursor.h"
#include "animation/signals.h"
#include "animation/tracklistanimation.h"
#include "engine/animation/tests/animfixture.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"

namespace {

using namespace anim;

// Feeds timed signals into a SignalTable and checks which instances appear, how they end and when
// they leave. A tracker made by the table receives time spans either straight through Update or
// from an AnimPlayer whose play state names it as the sink. Ended instances stay in the table
// until Purge, so the tests read their state between an advance and the purge. The loading tests
// write a file image in memory, read it back and hand the resulting groups to the same player. The
// last test lets an AnimationCursor manage the tracker itself.
SignalDefinition Signal(float time, float length) {
  SignalDefinition s;
  s.m_Time = time;
  s.m_Length = length;
  s.m_SignalFlags = 3;
  s.SetPayload(SignalPayload::Create(SignalPayload::kTypeId));
  return s;
}

TEST(SignalTracker, AdvancesRaiseUpdateAndEndInstances) {
  const std::vector<SignalDefinition> group = {Signal(0.5f, 0.2f)};
  // Weight, invoking action and animation handle, which the checks below read back from the
  // instance as 0.75, 12 and 99.
  const SignalWeights w{0.75f, 12, 99};
  struct Step {
    float a, b;
    uint32_t state;      // of the group's newest instance
    int32_t handle;
    size_t live;         // instances in the tracker's map afterwards
    size_t instances;    // in the table afterwards
  };
  struct Case {
    const char* what;
    SignalDefinition signal;
    std::vector<Step> steps;
  };
  // State 1 is started, 2 ended, and 3 both in one advance, as when 0.4 to 0.9 covers the start
  // 0.5 and the end 0.7. A signal of length 0 at 1.0 is raised by the span that ends there and
  // missed by the one that begins there. The near-end cases stop about 6e-8 below the end at 0.75.
  const Case cases[] = {
      {"starts, then ends", Signal(0.5f, 0.2f), {{0.4f, 0.6f, 1, 99, 1, 1}, {0.6f, 0.8f, 2, -1, 0, 1}}},
      {"starts and ends in one advance", Signal(0.5f, 0.2f), {{0.4f, 0.9f, 3, -1, 0, 1}}},
      {"length 0 reached", Signal(1.0f, 0.0f), {{0.9f, 1.0f, 3, -1, 0, 1}}},
      {"length 0 passed", Signal(1.0f, 0.0f), {{1.0f, 1.1f, 0, 0, 0, 0}}},
      // Within 1e-7 s of the end a live instance ends, a new one does not.
      {"near the end", Signal(0.5f, 0.25f), {{0.4f, 0.6f, 1, 99, 1, 1}, {0.6f, 0.74999994f, 2, -1, 0, 1}}},
      {"new near the end", Signal(0.5f, 0.25f), {{0.4f, 0.74999994f, 1, 99, 1, 1}}},
  };
  for (const Case& c : cases) {
    SignalTable table;
    SignalTracker* tracker = table.CreateTracker(nullptr);
    for (const Step& s : c.steps) {
      tracker->Update(7, {c.signal}, w, s.a, s.b);
      EXPECT_EQ(tracker->GetLiveCount(), s.live) << c.what;
      SignalTable::Entry* entry = table.Find(7);
      // A group that raised nothing has no entry at all, rather than an empty one. The continue
      // keeps the reads below away from the null entry.
      if (s.instances == 0) {
        EXPECT_EQ(entry, nullptr) << c.what;
        continue;
      }
      ASSERT_NE(entry, nullptr) << c.what;
      ASSERT_EQ(entry->m_Instances.size(), s.instances) << c.what;
      const SignalInstance* i = entry->m_Instances.back();
      EXPECT_EQ(i->m_State, s.state) << c.what;
      // An ended instance loses its handle (-1) but keeps its weight and action, so those two are
      // expected unchanged in both kinds of step.
      EXPECT_EQ(i->m_AnimHandle, s.handle) << c.what;
      EXPECT_EQ(i->m_Weight, 0.75f) << c.what;
      EXPECT_EQ(i->m_InvokingAction, 12) << c.what;
      // The time is the end of the advance, not of the signal: the step from 0.6 to 0.8 leaves 0.8
      // although the signal ended at 0.7.
      EXPECT_EQ(i->m_CurrentTime, s.b) << c.what;
    }
    // Ended instances go at the next purge; running ones stay, weight 0.
    const bool running = tracker->GetLiveCount() != 0;
    // The live count has to be taken before this call. Of the cases above, just "new near the end"
    // finishes with a running instance.
    table.Purge();
    EXPECT_EQ(table.GetEntries().size(), running ? 1u : 0u) << c.what;
    if (running) {
      EXPECT_EQ(table.GetEntries()[0].m_Instances[0]->m_Weight, 0.0f);
    }
    delete tracker;
  }
}

TEST(SignalTracker, ReservedGroupsTwoSignalsAndRelease) {
  SignalTable table;
  SignalTracker* tracker = table.CreateTracker(nullptr);
  // The span 0 to 0.5 reaches the first two start times but not 5.0, so each accepted group gets
  // two instances. Ids 60000 to 65535 are refused at both limits and inside, while their
  // neighbours 59999 and 65536 pass.
  const std::vector<SignalDefinition> group = {Signal(0.1f, 1.0f), Signal(0.2f, 1.0f), Signal(5.0f, 1.0f)};
  for (uint32_t reserved : {60000u, 61234u, 65535u}) tracker->Update(reserved, group, {}, 0.0f, 0.5f);
  EXPECT_TRUE(table.GetEntries().empty());
  tracker->Update(59999, group, {}, 0.0f, 0.5f);
  tracker->Update(65536, group, {}, 0.0f, 0.5f);
  ASSERT_EQ(table.GetEntries().size(), 2u);
  // This pointer is read again after ReleaseAll, which leaves the instances in their entry. It
  // must not be used once Purge has emptied the table.
  const SignalTable::Entry* entry = table.Find(59999);
  ASSERT_EQ(entry->m_Instances.size(), 2u);
  EXPECT_EQ(entry->m_Instances[0]->m_Definition.m_Time, 0.1f);
  EXPECT_EQ(entry->m_Instances[1]->m_Definition.m_Time, 0.2f);
  // The definition is copied with its payload shared.
  EXPECT_EQ(entry->m_Instances[0]->m_Definition.GetPayload(), group[0].GetPayload());
  tracker->ReleaseAll();
  EXPECT_EQ(tracker->GetLiveCount(), 0u);
  EXPECT_EQ(entry->m_Instances[0]->m_State, SignalInstance::kCutOff);
  table.Purge();
  EXPECT_TRUE(table.GetEntries().empty());
  delete tracker;
}

TEST(SignalTracker, RaisedByTheAnimationPlayer) {
  // The player raises each signal group of the animation whose id is not
  // reserved; the tracker turns the group's signals into instances.
  SignalGroup groups[2] = {{3, {Signal(0.5f, 0.2f)}}, {60000, {Signal(0.0f, 5.0f)}}};
  // The events point at the signal vectors in groups instead of copying them, so groups has to
  // outlive the header and the player's use of it.
  const AnimEvent events[2] = {{groups[0].m_Id, &groups[0].m_Signals}, {groups[1].m_Id, &groups[1].m_Signals}};
  const AnimationHeader header{AnimationHeader::kHasEvents, 2.0f, 1, 0, nullptr, events, 2};
  SignalTable table;
  SignalTracker* tracker = table.CreateTracker(nullptr);
  // Advance takes no weights, so the tracker must hold them before the player raises anything.
  tracker->SetWeights({0.5f, 3, 17});
  PlayState state{};
  state.m_Time = 0.4f;
  state.m_pSink = tracker;
  AnimPlayer player;
  player.SetAnimation(&header, &state);
  player.Advance(0.2f, false);
  ASSERT_EQ(table.GetEntries().size(), 1u);
  const SignalInstance* i = table.Find(3)->m_Instances[0];
  EXPECT_EQ(i->m_State, SignalInstance::kStarted);
  EXPECT_EQ(i->m_AnimHandle, 17);
  EXPECT_EQ(i->m_Weight, 0.5f);
  // From 0.6 to 0.8 the player passes the end at 0.7. The instance pointer is still good because
  // no purge has run.
  player.Advance(0.2f, false);
  EXPECT_EQ(i->m_State, SignalInstance::kEnded);
  // Told not to raise: nothing changes.
  state.m_Time = 0.4f;
  // The span 0.4 to 0.6 crosses the start at 0.5 again and would add a second instance if the flag
  // were false.
  player.Advance(0.2f, true);
  EXPECT_EQ(table.Find(3)->m_Instances.size(), 1u);
  delete tracker;
}

TEST(SignalTable, PurgeMovesTheLastIntoTheGap) {
  SignalTable table;
  const SignalDefinition s = Signal(0, 1);
  for (uint32_t key : {1u, 2u, 3u}) {
    for (int n = 0; n < 3; ++n) table.Add(key, s, nullptr)->m_State = key == 1 ? SignalInstance::kEnded : 0u;
  }
  SignalTable::Entry* two = table.Find(2);
  // With the first of three instances ended, the third has to move down into slot 0.
  two->m_Instances[0]->m_State = SignalInstance::kEnded;
  SignalInstance* last = two->m_Instances[2];
  table.Purge();
  // Entry 1 emptied: entry 3 took its place; in entry 2 the last instance
  // took the first one's.
  ASSERT_EQ(table.GetEntries().size(), 2u);
  EXPECT_EQ(table.GetEntries()[0].m_Key, 3u);
  // A purge does not keep the order of entries, so an index held across it may name another key.
  // Find looks up by key instead.
  EXPECT_EQ(table.GetEntries()[1].m_Key, 2u);
  EXPECT_EQ(table.GetEntries()[1].m_Instances.size(), 2u);
  EXPECT_EQ(table.GetEntries()[1].m_Instances[0], last);
}

// Owns the animation whether or not the load succeeded. It must not be copied, since both copies
// would destroy the same animation.
struct TrlLoaded {
  bool m_Ok;
  TrackListAnimation* m_pAnimation;
  ~TrlLoaded() { TrackListAnimation::Destroy(m_pAnimation); }
};

// The file bytes, stream and reader end with this function, so what a test later reads from the
// animation cannot depend on them.
TrlLoaded LoadTrl(const animtest::TrlSpec& spec) {
  std::vector<uint8_t> file = animtest::WriteTrackListAnimation(spec);
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, spec.m_BigEndian);
  auto* a = new TrackListAnimation();
  return {TrackListAnimation::Load(a, reader), a};
}

animtest::TrlSpec SignalFile() {
  animtest::TrlSpec spec;
  spec.m_Flags = TrackListAnimation::kHasSignals;
  spec.m_Data = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  // Each signal gives time, length, flags, payload type and payload values. Type 0 carries one
  // value, the id 42; type 1 carries four, read back as modifier rank 2, bank 1, sound 77 and
  // channel 4.
  spec.m_SignalGroups = {{7, {{0.25f, 0.5f, 1, 0, {42}}, {0.5f, 0.0f, 3, 1, {2, 1, 77, 4}}}},
                         {60001, {{0.0f, 1.0f, 3, 0, {5}}}}};
  return spec;
}

TEST(SignalList, ReadFromTrackListsInBothByteOrders) {
  for (bool big : {false, true}) {
    for (bool marker : {true, false}) {
      animtest::TrlSpec spec = SignalFile();
      spec.m_BigEndian = big;
      spec.m_SignalMarker = marker;
      TrlLoaded r = LoadTrl(spec);
      ASSERT_TRUE(r.m_Ok) << big << marker;
      ASSERT_NE(r.m_pAnimation->m_pSignals, nullptr);
      const auto* list = static_cast<const SignalList*>(r.m_pAnimation->m_pSignals);
      // The reserved group 60001 is loaded like any other; its id matters when signals are raised,
      // not when they are read.
      ASSERT_EQ(list->m_Groups.size(), 2u);
      EXPECT_EQ(list->m_Groups[0].m_Id, 7u);
      ASSERT_EQ(list->m_Groups[0].m_Signals.size(), 2u);
      const SignalDefinition& id = list->m_Groups[0].m_Signals[0];
      EXPECT_EQ(id.m_Time, 0.25f);
      EXPECT_EQ(id.m_Length, 0.5f);
      EXPECT_EQ(id.m_SignalFlags, 1u);
      EXPECT_EQ(static_cast<const IdSignalPayload*>(id.GetPayload())->mu32_Id, 42u);
      const auto* sound = static_cast<const SoundSignalPayload*>(list->m_Groups[0].m_Signals[1].GetPayload());
      EXPECT_EQ(sound->mu32_ModifierRank, 2u);
      EXPECT_EQ(sound->mu32_Bank, 1u);
      EXPECT_EQ(sound->mu32_SoundId, 77u);
      EXPECT_EQ(sound->mu32_Channel, 4u);
      EXPECT_NE(r.m_pAnimation->m_pData, nullptr);
    }
  }
}

TEST(SignalList, ALoadedAnimationsGroupsAreRaisedByThePlayer) {
  // Group 7 holds a signal at 0.25 long 0.5 and one of length 0 at 0.5;
  // group 60001 is reserved and never raised.
  TrlLoaded r = LoadTrl(SignalFile());
  ASSERT_TRUE(r.m_Ok);
  const AnimationHeader header = r.m_pAnimation->GetPlayHeader(animfixture::kJoints);
  EXPECT_EQ(header.m_Flags & AnimationHeader::kHasEvents, AnimationHeader::kHasEvents);
  // The header points into the loaded animation, so r must stay alive while the player uses it.
  EXPECT_EQ(header.m_pChannels, r.m_pAnimation->m_pData);
  EXPECT_EQ(header.m_Length, 0.9f);
  SignalTable table;
  SignalTracker* tracker = table.CreateTracker(nullptr);
  PlayState state{};
  state.m_Time = 0.2f;
  state.m_pSink = tracker;
  AnimPlayer player;
  player.SetAnimation(&header, &state);
  player.Advance(0.1f, false);
  ASSERT_EQ(table.GetEntries().size(), 1u);
  ASSERT_NE(table.Find(7), nullptr);
  EXPECT_EQ(table.Find(7)->m_Instances.size(), 1u);
  player.Advance(0.4f, false);  // 0.3 to 0.7: the zero-length signal at 0.5
  // The first signal runs from 0.25 to 0.75 and is not raised again at 0.7, so the second instance
  // is the zero-length one.
  EXPECT_EQ(table.Find(7)->m_Instances.size(), 2u);
  EXPECT_EQ(table.Find(60001), nullptr);
  delete tracker;

  // Without a signal block the player has nothing to raise.
  animtest::TrlSpec plain = SignalFile();
  // The groups stay in the spec; clearing the flag alone must leave the play header without
  // events.
  plain.m_Flags = 0;
  TrlLoaded p = LoadTrl(plain);
  ASSERT_TRUE(p.m_Ok);
  EXPECT_EQ(p.m_pAnimation->GetPlayHeader(4).m_Flags & AnimationHeader::kHasEvents, 0u);
}

TEST(SignalList, DamagedListsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(animtest::TrlSpec&)> damage;
  };
  // Each damage is applied to a new spec, so the cases do not add up. The last one also clears
  // m_Data, so that no animation bytes can pass for the three payload values cut off.
  const Case cases[] = {
      {"unknown payload type", [](auto& s) { s.m_SignalGroups[0].m_Signals[0].m_Type = 2; }},
      {"group count past the data", [](auto& s) { s.m_SignalGroupCount = 0x10000000; }},
      {"signal count past the data", [](auto& s) { s.m_SignalGroups[1].m_SignalCount = 0x7FFFFFFF; }},
      {"payload cut short", [](auto& s) { s.m_SignalGroups[0].m_Signals[1].m_Payload.resize(1); s.m_Data.clear(); }},
  };
  for (const Case& c : cases) {
    animtest::TrlSpec spec = SignalFile();
    c.damage(spec);
    // The temporary destroys the refused animation at the end of the statement, so a failed load
    // must leave it in a state Destroy can handle.
    EXPECT_FALSE(LoadTrl(spec).m_Ok) << c.what;
  }
}

}  // namespace

namespace {

using namespace anim;

TEST(AnimationCursor, SetRestartEnsureAndReset) {
  // No preloader here: the cursor's reference is the only one, and its
  // reset frees the animation (the address sanitizer checks that).
  auto* animation = new TrackListAnimation();
  animation->m_Duration = 2.5f;
  // Declared outside the inner block so that the table outlives the cursor and the tracker made
  // from it.
  SignalTable table;
  const std::vector<SignalDefinition> group = {Signal(0.1f, 1.0f)};
  {
    AnimationCursor cursor;
    cursor.m_pSignals = &table;
    // The first Set only stores the animation: the end time stays 0 and no tracker exists until
    // the same animation is set again.
    cursor.Set(nullptr, animation);
    EXPECT_EQ(cursor.m_pAnimation, animation);
    EXPECT_EQ(cursor.m_EndTime, 0.0f);
    EXPECT_EQ(cursor.m_pTracker, nullptr);
    cursor.m_Time = 1.0f;
    cursor.m_UserWord = 9;
    // Setting the same animation restarts it: end time and a tracker.
    cursor.Set(nullptr, animation);
    EXPECT_EQ(cursor.m_Time, 0.0f);
    EXPECT_EQ(cursor.m_UserWord, 0u);
    EXPECT_EQ(cursor.m_EndTime, 2.5f);
    ASSERT_NE(cursor.m_pTracker, nullptr);
    cursor.m_pTracker->Update(4, group, {}, 0.0f, 0.5f);
    SignalInstance* live = table.Find(4)->m_Instances[0];
    EXPECT_EQ(live->m_State, SignalInstance::kStarted);
    // Ensuring the tracker cuts its live signals off.
    cursor.EnsureTracker();
    EXPECT_EQ(live->m_State, SignalInstance::kCutOff);
    EXPECT_EQ(cursor.m_pTracker->GetLiveCount(), 0u);
    cursor.Reset();
    EXPECT_EQ(cursor.m_pAnimation, nullptr);
    EXPECT_EQ(cursor.m_pTracker, nullptr);
    EXPECT_EQ(cursor.m_pSignals, &table);
    // Without a tracker, ensuring makes one from the table.
    cursor.EnsureTracker();
    // This tracker is left to the end of the cursor's scope, when the table still exists.
    EXPECT_NE(cursor.m_pTracker, nullptr);
  }
  table.Purge();
  EXPECT_TRUE(table.GetEntries().empty());
}

}  // namespace
