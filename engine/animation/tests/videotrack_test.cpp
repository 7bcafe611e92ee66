// Video tracks: keys that load their videos into a screen slot, the same
// video across keys, a second video in the same slot, a track that only
// hides its slot, and stopping.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "engine/animation/tests/trackplay.h"
#include "kernel/services/videotrack.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;
using anim::EventTrackState;

// Videos by key, each loaded once (the preloader keeps one object per key);
// clocks record their time; the log lists the calls that matter.
class FakeTrackVideo final : public vip::TrackVideoInterface {
 public:
  // What the fake knows of one video. starts counts changes from stopped to playing, given counts
  // returns through AddVideo, and clock is the one last attached.
  struct Video {
    big::Key key;
    bool playing = false;
    int starts = 0;
    vip::TrackClock* clock = nullptr;
    int given = 0;
  };
  // The time stays at -1 until SetClockTime is called, so a clock that was never set differs from
  // one set to 0.
  struct Clock {
    double time = -1.0;
  };
  // Installs itself as the global video service and keeps the earlier one, which the destructor
  // puts back.
  FakeTrackVideo() : m_pPrevious(vip::g_pTrackVideo.Get()) { vip::g_pTrackVideo.Set(this); }
  ~FakeTrackVideo() override {
    vip::g_pTrackVideo.Set(m_pPrevious);
    for (auto& [key, v] : m_Videos) delete v;
    // Destroyed clocks are null entries here, and deleting null does nothing.
    for (Clock* c : m_Clocks) delete c;
  }
  // The interface's handles are opaque here: V, T and C only cast between them and the fake's own
  // records, so they are valid only for handles this object gave out.
  static Video* V(vip::TrackVideo* v) { return reinterpret_cast<Video*>(v); }
  static vip::TrackVideo* T(Video* v) { return reinterpret_cast<vip::TrackVideo*>(v); }
  static Clock* C(vip::TrackClock* c) { return reinterpret_cast<Clock*>(c); }

  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<vip::TrackVideoInterface>(this, id); }
  vip::TrackVideo* LoadVideo(big::Key key) override {
    if (key == big::InvalidKey) return nullptr;
    Video*& v = m_Videos[key];
    // v refers to the map entry, so the new video is stored there. A second load of 0xA returns
    // the same object.
    if (!v) v = new Video{key};
    return T(v);
  }
  uint32_t GetVideoId(vip::TrackVideo* video) override { return V(video)->key; }
  void AddVideo(vip::TrackVideo* video) override {
    // The video is counted and taken out of its slots but not deleted, so a test can still inspect
    // it after its return. Its playing flag and clock are left alone.
    ++V(video)->given;
    for (auto& s : m_Slots)
      if (s.second == V(video)) s.second = nullptr;
  }
  bool ShowVideo(vip::TrackVideo* video, uint32_t slot) override {
    Video*& shown = m_Slots[slot];
    // A slot takes a video when it is empty or already shows that one. While A is in slot 1,
    // showing B there fails until A is given back or the slot is hidden.
    if (shown && shown != V(video)) return false;
    shown = V(video);
    return true;
  }
  void HideSlot(uint32_t slot) override {
    m_Log.push_back("hide " + std::to_string(slot));
    m_Slots[slot] = nullptr;
  }
  void Play(vip::TrackVideo* video) override {
    // Playing a video that already runs does not count as a start, and Resume never counts.
    if (!V(video)->playing) ++V(video)->starts;
    V(video)->playing = true;
  }
  void Resume(vip::TrackVideo* video) override { V(video)->playing = true; }
  void Stop(vip::TrackVideo* video) override { V(video)->playing = false; }
  bool IsPlaying(vip::TrackVideo* video) override { return V(video)->playing; }
  bool HasPlayer(vip::TrackVideo*) override { return true; }
  vip::TrackClock* CreateClock() override {
    m_Clocks.push_back(new Clock);
    return reinterpret_cast<vip::TrackClock*>(m_Clocks.back());
  }
  void DestroyClock(vip::TrackClock* clock) override {
    for (auto& c : m_Clocks)
      if (c == C(clock)) {
        delete c;
        // The entry is cleared rather than erased, so the destructor does not delete the clock
        // again. Videos still pointing to it are not updated: a null clock in a test comes from
        // AttachClock.
        c = nullptr;
      }
    ++m_Destroyed;
  }
  void AttachClock(vip::TrackVideo* video, vip::TrackClock* clock) override { V(video)->clock = clock; }
  void SetClockTime(vip::TrackClock* clock, double seconds) override { C(clock)->time = seconds; }
  vip::TrackVideo* GetScreenVideo(Gao*) override { return nullptr; }

  // This map owns the videos; m_Slots only points to them.
  std::map<big::Key, Video*> m_Videos;
  std::map<uint32_t, Video*> m_Slots;
  std::vector<Clock*> m_Clocks;
  std::vector<std::string> m_Log;
  int m_Destroyed = 0;

 private:
  vip::TrackVideoInterface* m_pPrevious;
};

class VideoTrackTest : public ::testing::Test {
 protected:
  // Stops the tracks while the fake service and the preloader, which are members too, still exist.
  ~VideoTrackTest() override { player_.StopAll(); }
  // Keys at frames 0, 10, 20, 30 (0.1 s a frame) naming the videos.
  anim::VideoTrack* Play(std::initializer_list<big::Key> videos, uint32_t loadVideos, uint32_t slot) {
    auto* t = static_cast<anim::VideoTrack*>(EventTrack::Create(EventTrack::kVideo, static_cast<uint16_t>(videos.size())));
    uint16_t i = 0;
    for (big::Key k : videos) {
      t->KeyAt(i)->m_Time = static_cast<uint16_t>(10 * i);
      t->KeyAt(i++)->m_VideoKey = k;
    }
    t->m_LoadVideos = loadVideos;
    t->m_DisplaySlot = slot;
    animtest::PlayOneTrack(player_, preloader_, &owner_, t);
    // The player keeps the track alive through its list, so the pointer must not be used after
    // StopAll.
    return t;
  }
  restest::FakePreloader preloader_;
  FakeTrackVideo videos_;
  Gao owner_;
  EventTrackPlayer player_;
};

TEST_F(VideoTrackTest, KeysLoadTheirVideosIntoTheSlotAndTheSameVideoPlaysOn) {
  anim::VideoTrack* track = Play({0xA, 0xA, 0xB, 0xB}, 1, 1);
  // At 0.1 s a frame this is frame 5, inside key 0.
  player_.Advance(0.5f);
  FakeTrackVideo::Video* a = videos_.m_Videos.at(0xA);
  EXPECT_EQ(videos_.m_Slots[1], a);
  EXPECT_TRUE(a->playing);
  ASSERT_NE(a->clock, nullptr);
  EXPECT_NEAR(FakeTrackVideo::C(a->clock)->time, 0.5, 1e-6);

  // The next key names the same video: it plays on, its clock restarts.
  player_.Advance(0.75f);  // 0.25 s into key 1
  EXPECT_EQ(a->starts, 1) << "never started again";
  EXPECT_TRUE(a->playing);
  ASSERT_NE(a->clock, nullptr);
  EXPECT_NEAR(FakeTrackVideo::C(a->clock)->time, 0.25, 1e-6);
  // The fake's GetVideoId returns the key itself, hence 0xA.
  EXPECT_EQ(track->KeyAt(1)->m_VideoId, 0xAu);

  // Another video: the first goes back to the manager, the second takes
  // the same slot.
  player_.Advance(1.0f);
  FakeTrackVideo::Video* b = videos_.m_Videos.at(0xB);
  EXPECT_GE(a->given, 1);
  EXPECT_EQ(a->clock, nullptr) << "the clock left the video it paced";
  // ShowVideo would have refused B while A held the slot, so A must have left it first.
  EXPECT_EQ(videos_.m_Slots[1], b);
  EXPECT_TRUE(b->playing);

  // Stopping gives the video back, removes the clock and hides the slot.
  const int destroyed = videos_.m_Destroyed;
  // Stopping the track directly, not through StopAll, keeps it alive for the checks of its own
  // fields below.
  track->Stop(player_.GetState(0));
  EXPECT_FALSE(b->playing);
  EXPECT_EQ(b->clock, nullptr);
  // Compared with the count before the stop, as earlier key changes may have destroyed clocks too.
  EXPECT_EQ(videos_.m_Destroyed, destroyed + 1);
  EXPECT_EQ(videos_.m_Slots[1], nullptr);
  EXPECT_EQ(track->m_pVideo, nullptr);
  EXPECT_EQ(track->m_pClock, nullptr);
}

TEST_F(VideoTrackTest, WithoutScreenOrLoadingOnlyTheSlotIsHidden) {
  Play({0xA, 0xB, 0xC}, 0, 0);
  player_.Advance(0.5f);
  // The total of 1.5 s is frame 15, in key 1, so a key change is covered as well.
  player_.Advance(1.0f);
  EXPECT_TRUE(videos_.m_Videos.empty()) << "nothing loaded";
  EXPECT_TRUE(videos_.m_Clocks.empty());
  // The loop below would pass on an empty log, so a hide must have been logged.
  ASSERT_FALSE(videos_.m_Log.empty());
  for (const std::string& call : videos_.m_Log) EXPECT_EQ(call, "hide 0");
}

TEST_F(VideoTrackTest, ReleasingTheListGivesTheVideoBack) {
  Play({0xA, 0xB}, 1, 0);
  player_.Advance(0.25f);
  FakeTrackVideo::Video* a = videos_.m_Videos.at(0xA);
  // Without a clock at this point, the null check after the stop would prove nothing.
  ASSERT_NE(a->clock, nullptr);
  player_.StopAll();  // the last reference: the list and its tracks go
  EXPECT_EQ(a->given, 1);
  EXPECT_EQ(a->clock, nullptr);
  EXPECT_EQ(videos_.m_Destroyed, 1);
}

}  // namespace
