/*
 * Drives the Player through its public calls and checks what reaches the renderer and the logger.
 * A typical test builds an extract over a generated clip, queues it, calls Play and then Update
 * once per expected step, comparing the presented picture with the frame number. Without a clock
 * each update moves one frame on, so the number of Update calls decides the position; with a
 * ManualClock the test sets the time itself. The hook tests use no fixture and so run with no
 * allocator or logger bound.
 */
#include <gtest/gtest.h>

#include "videoplayerdoubles.h"

namespace {

using namespace videoplayer;
using testsupport::video::ZvidSpec;
using vptest::ManualClock;
using vptest::RecordingRenderer;

// Free and LogError have nothing to return, so the test only requires that they come back without
// a hook.
TEST(VideoPlayerHooks, WithoutAnAllocationHookNothingIsMadeAndMessagesAreDropped) {
  EXPECT_EQ(Player::Create(), nullptr);
  EXPECT_EQ(Decoder_Bink::Create(), nullptr);
  EXPECT_EQ(Alloc(16, -1, nullptr, nullptr, 0), nullptr);
  Free(nullptr);
  LogError("dropped %i", 1);
}

TEST(VideoPlayerHooks, PlaneBytesPerPixelByFormatAndPlane) {
  struct Case {
    int32_t format;
    int32_t bytes[5];
  };
  // Each row lists planes 0 to 4. Format 7 uses planes 0 and 4 only, and formats outside the known
  // ones, such as 8 and -1, give 0 for every plane instead of failing.
  for (const Case& c : {Case{0, {3, 0, 0, 0, 0}}, Case{2, {4, 0, 0, 0, 0}}, Case{4, {4, 0, 0, 0, 0}},
                        Case{5, {1, 1, 1, 0, 0}}, Case{6, {1, 1, 1, 1, 0}}, Case{7, {1, 0, 0, 0, 2}},
                        Case{8, {0, 0, 0, 0, 0}}, Case{-1, {0, 0, 0, 0, 0}}}) {
    for (int32_t plane = 0; plane < 5; ++plane) {
      EXPECT_EQ(PlaneBytesPerPixel(c.format, plane), c.bytes[plane]) << c.format << "/" << plane;
    }
  }
}

class VideoPlayerQueue : public vptest::VideoPlayerTest {};

TEST_F(VideoPlayerQueue, DefaultCapacityRefusesTheNinthAndFlushKeepsTheRemaining) {
  Player* player = Player::Create();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(m_Allocator->m_Tags.front(), "videoplayer::Player::operator new:17");
  ExtractDesc desc;  // never opened: no decoder needed
  // Handles are slot numbers, here 0 to 7 in queue order; a refused extract gets -1 and leaves the
  // count at 8.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(player->QueueExtract(desc), i);
  EXPECT_EQ(player->QueueExtract(desc), -1);
  EXPECT_EQ(m_Logger->Count("E Queue is full."), 1);
  EXPECT_EQ(player->GetExtractNb(), 8);
  EXPECT_EQ(player->GetExtractHandle(8), -1);
  EXPECT_EQ(player->GetExtractPosition(8), -1);

  // An invalid capacity is logged but still counts as success, because the default of 8 is used.
  // Setting the capacity also empties the queue, so eight extracts fit again below.
  EXPECT_TRUE(player->SetQueueCapacity(0));
  EXPECT_EQ(m_Logger->Count("E Invalid queue capacity. Using default."), 1);
  EXPECT_EQ(player->GetExtractNb(), 0);
  for (int32_t i = 0; i < 8; ++i) player->QueueExtract(desc);
  EXPECT_EQ(player->QueueExtract(desc), -1);
  Player::Destroy(player);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

class VideoPlayerPlayback : public vptest::VideoPlayerTest {
 protected:
  // With a null clock the player steps by updates instead of time. The renderer belongs to the
  // test and is declared before the player, so it is still alive when the player is destroyed.
  Player* MakePlayer(RecordingRenderer& renderer, Clock* clock = nullptr) {
    Player* player = Player::Create();
    player->SetClock(clock);
    player->SetRenderer(&renderer);
    return player;
  }
};

// Without a clock one frame per update once a frame was shown; every
// presented set holds the frame the player is on; the end is reported.
TEST_F(VideoPlayerPlayback, WithoutAClockEachUpdateShowsTheNextFrameUntilTheEnd) {
  RecordingRenderer renderer;
  Player* player = MakePlayer(renderer);
  ZvidSpec spec;
  spec.frames = 6;
  ASSERT_EQ(player->QueueExtract(ClipExtract(spec)), 0);
  player->Play();
  for (int32_t frame = 0; frame < 6; ++frame) {
    player->Update();
    EXPECT_EQ(player->m_CurrentFrame, frame);
    EXPECT_EQ(renderer.m_Presents, frame + 1);
    EXPECT_TRUE(renderer.ShowsFrame(static_cast<uint32_t>(frame))) << frame;
  }
  EXPECT_EQ(renderer.m_Format, kFormatYCrCb);
  EXPECT_EQ(renderer.m_PlanesCreated, 6) << "Y, cR and cB in both sets";
  EXPECT_FALSE(player->IsFinished());
  // Showing the last frame does not finish the extract. The end is found and logged by the update
  // after it, the seventh for six frames.
  player->Update();
  EXPECT_TRUE(player->IsFinished());
  EXPECT_EQ(m_Logger->Count("I Video finished normaly: clip.zvid"), 1);
  EXPECT_EQ(m_Logger->Count("I Width=32; Height=18; Frame nb=6; FPS=25.000000; Freq=0.000000; Channel nb=0"), 1);
  Player::Destroy(player);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

TEST_F(VideoPlayerPlayback, ClockJumpsDecodeThroughUpToSixteenFramesAndSeekBeyond) {
  RecordingRenderer renderer;
  ManualClock clock;
  Player* player = MakePlayer(renderer, &clock);
  ZvidSpec spec;
  spec.frames = 60;
  spec.keyEvery = 4;
  ASSERT_GE(player->QueueExtract(ClipExtract(spec)), 0);
  player->Play();
  // Aims at the middle of a frame so that rounding cannot pick a neighbour: at 25 frames per
  // second frame 16 covers 0.64 to 0.68 s, and this gives 0.66 s.
  auto timeOf = [](int32_t frame) { return (frame + 0.5) / 25.0; };
  clock.m_Time = 0.0;
  player->Update();
  EXPECT_TRUE(renderer.ShowsFrame(0));

  // A jump of exactly 16 frames, from 0 to 16, equals the forward threshold and is still decoded
  // frame by frame.
  clock.m_Time = timeOf(16);
  player->Update();
  EXPECT_EQ(player->m_CurrentFrame, 16);
  EXPECT_EQ(m_Logger->Count("I Seek forward."), 0);
  EXPECT_TRUE(renderer.ShowsFrame(16)) << "decoded through";

  // From frame 16 to 33 is 17 frames, one more than the threshold, so the player seeks.
  clock.m_Time = timeOf(33);
  player->Update();
  EXPECT_EQ(m_Logger->Count("I Seek forward."), 1);
  // The quick seek lands on key frame 32; the next update reaches 33.
  player->Update();
  EXPECT_TRUE(renderer.ShowsFrame(33));

  clock.m_Time = timeOf(20);
  player->Update();
  EXPECT_EQ(m_Logger->Count("I Seek backward."), 0) << "13 frames back holds the picture";
  EXPECT_TRUE(renderer.ShowsFrame(33));
  // From 33 back to 3 is 30 frames, over the backward threshold of 16. The seek may land on an
  // earlier key frame, so a second update is given to reach frame 3.
  clock.m_Time = timeOf(3);
  player->Update();
  player->Update();
  EXPECT_EQ(m_Logger->Count("I Seek backward."), 1);
  EXPECT_TRUE(renderer.ShowsFrame(3));
  Player::Destroy(player);
}

TEST_F(VideoPlayerPlayback, ANegativeStartCountsFramesAndAPausedPlayerDoesNotFinish) {
  RecordingRenderer renderer;
  Player* player = MakePlayer(renderer);
  ZvidSpec spec;
  spec.frames = 40;
  // With every frame a key frame, the start at frame 25 can be reached directly instead of from an
  // earlier key frame.
  spec.keyEvery = 1;
  ExtractDesc desc = ClipExtract(spec);
  desc.startTime = -25;
  desc.playLength = -3;  // frames 25, 26 and 27
  player->QueueExtract(desc);
  player->Play();
  player->Update();
  EXPECT_EQ(player->m_CurrentFrame, 25);
  // The current time is the middle of the frame, 25.5 / 25 = 1.02 s, not its start.
  EXPECT_DOUBLE_EQ(player->m_CurrentTime, 25.5 / 25.0);
  EXPECT_TRUE(renderer.ShowsFrame(25));
  player->Update();
  player->Update();
  EXPECT_EQ(player->m_CurrentFrame, 27);
  // Finish refuses while the pause count is above 0 and logs nothing; once the count is back at 0
  // the same call succeeds.
  player->Pause(true);
  EXPECT_FALSE(player->Finish());
  EXPECT_EQ(m_Logger->Count("I Video finished normaly: clip.zvid"), 0);
  player->Pause(false);
  EXPECT_TRUE(player->Finish());
  EXPECT_EQ(m_Logger->Count("I Video finished normaly: clip.zvid"), 1);
  Player::Destroy(player);
}

TEST_F(VideoPlayerPlayback, AFailedOpenIsReportedOnceAndTheNextExtractOpensInTheSameCall) {
  RecordingRenderer renderer;
  Player* player = MakePlayer(renderer);
  // Every MemoryFile is named clip.zvid, so the log cannot tell the two extracts apart. The counts
  // of 1 below also show that the second one opened without an error.
  player->QueueExtract(ExtractOver({'n', 'o', 't', ' ', 'a', ' ', 'c', 'l', 'i', 'p'}));
  ZvidSpec spec;
  spec.frames = 3;
  player->QueueExtract(ClipExtract(spec));
  player->Play();
  player->Update();
  EXPECT_EQ(m_Logger->Count("E Cannot open video clip.zvid."), 1);
  EXPECT_EQ(m_Logger->Count("E Video finished with error: clip.zvid"), 1);
  EXPECT_EQ(player->GetCurrentExtractHandle(), 1);
  EXPECT_TRUE(player->IsCurrentOpen());
  // Finished is queued minus remaining, 2 - 1 = 1. The flush then drops the finished extract,
  // leaving 1 - 1 = 0.
  EXPECT_EQ(player->GetFinishedExtractNb(), 1);
  EXPECT_TRUE(renderer.ShowsFrame(0));
  player->FlushQueue();
  EXPECT_EQ(player->GetExtractNb(), 1);
  EXPECT_EQ(player->GetFinishedExtractNb(), 0);
  // Flushing does not renumber slots: the surviving extract keeps handle 1 and moves to position
  // 0, while handle 0 is no longer queued and has no position.
  EXPECT_EQ(player->GetExtractHandle(0), 1);
  EXPECT_EQ(player->GetExtractPosition(1), 0);
  EXPECT_EQ(player->GetExtractPosition(0), -1);
  Player::Destroy(player);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

TEST_F(VideoPlayerPlayback, ALoopingQueueOfOneRestartsWithoutReleasingTheRenderer) {
  RecordingRenderer renderer;
  Player* player = MakePlayer(renderer);
  ZvidSpec spec;
  spec.frames = 3;
  player->QueueExtract(ClipExtract(spec));
  player->SetLoop(true);
  player->Play();
  for (int32_t i = 0; i < 3; ++i) player->Update();
  EXPECT_TRUE(renderer.ShowsFrame(2));
  // The first Configure already calls Release in this renderer, so the count is compared with an
  // earlier value and not with 0.
  const int32_t releasesBefore = renderer.m_Releases;
  player->Update();  // reported, restarted and showing frame 0 again
  EXPECT_EQ(m_Logger->Count("I Video finished normaly: clip.zvid"), 1);
  EXPECT_EQ(renderer.m_Releases, releasesBefore);
  EXPECT_EQ(player->m_CurrentFrame, 0);
  EXPECT_TRUE(renderer.ShowsFrame(0));
  EXPECT_FALSE(player->IsFinished());
  player->Update();
  EXPECT_TRUE(renderer.ShowsFrame(1));
  Player::Destroy(player);
}

}  // namespace

namespace {

TEST_F(VideoPlayerPlayback, StopReturnsToTheFirstFrameAndPlayStartsOver) {
  vptest::RecordingRenderer renderer;
  videoplayer::Player* player = MakePlayer(renderer);
  testsupport::video::ZvidSpec spec;
  spec.frames = 3;
  player->QueueExtract(ClipExtract(spec));
  for (int32_t round = 0; round < 3; ++round) {
    player->Play();
    for (uint32_t frame = 0; frame < 3; ++frame) {
      player->Update();
      EXPECT_TRUE(renderer.ShowsFrame(frame)) << round << "/" << frame;
    }
    // The fourth update of each round reports the end, which makes three messages over three
    // rounds. Stop must then bring the player back to frame 0, or the next round would not begin
    // there.
    player->Update();
    EXPECT_TRUE(player->IsFinished()) << round;
    player->Stop();
    EXPECT_FALSE(player->IsPlaying());
  }
  EXPECT_EQ(m_Logger->Count("I Video finished normaly: clip.zvid"), 3);
  videoplayer::Player::Destroy(player);
}

}  // namespace

namespace {

// A renderer changed during playback: the old one lets its planes go only
// after the decoder stopped writing into them; the new one shows the frame
// the player is on from the next update.
TEST_F(VideoPlayerPlayback, ANewRendererTakesOverAtTheCurrentFrame) {
  vptest::RecordingRenderer first;
  vptest::RecordingRenderer second;
  videoplayer::Player* player = MakePlayer(first);
  testsupport::video::ZvidSpec spec;
  spec.frames = 8;
  player->QueueExtract(ClipExtract(spec));
  player->Play();
  // Four updates end on frame 3. The first update after the change shows that frame again on the
  // new renderer instead of moving on, and only the next one reaches frame 4.
  for (int32_t i = 0; i < 4; ++i) player->Update();
  EXPECT_TRUE(first.ShowsFrame(3));
  player->SetRenderer(&second);
  EXPECT_FALSE(first.HasFrame());
  player->Update();
  EXPECT_EQ(player->m_CurrentFrame, 3);
  EXPECT_TRUE(second.ShowsFrame(3));
  player->Update();
  EXPECT_TRUE(second.ShowsFrame(4));
  videoplayer::Player::Destroy(player);
}

}  // namespace
