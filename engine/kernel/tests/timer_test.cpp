/*
 * Drives the frame timer with a counter moved by hand, so that each step and game time can be
 * worked out exactly. The fixture resets the options and the timer, installs the counter and then
 * initialises the clock; every Frame call advances the counter and runs one update. The final test
 * goes back to the default counter and only checks that it moves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/app/options.h"
#include "kernel/time/timer.h"

namespace {

// A counter of 1000 ticks per second that the test moves by hand.
int64_t g_Ticks = 0;
int64_t ReadTicks() { return g_Ticks; }

class FrameTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    app::g_Options = app::Options{};
    g_FrameTimer = FrameTimer{};
    // A start other than zero shows that time is counted from TIM_Init: the first test reads 0
    // here, not 5 seconds.
    g_Ticks = 5000;
    TIM_SetCounterSource(&ReadTicks, 1000);
    TIM_Init();
  }
  void TearDown() override {
    TIM_SetCounterSource(nullptr, 0);
    g_FrameTimer = FrameTimer{};
    app::g_Options = app::Options{};
  }
  static void Frame(int64_t milliseconds) {
    // At 1000 ticks per second one tick is one millisecond.
    g_Ticks += milliseconds;
    const float step = TIM_UpdateFrameTime();
    EXPECT_EQ(step, g_FrameTimer.m_FrameStep) << "the step returned is the one published";
  }
};

TEST_F(FrameTiming, FirstFrameIsNominalAndResetsTheGameTime) {
  EXPECT_EQ(TIM_GetTime(), 0.0f);
  Frame(500);
  EXPECT_EQ(TIM_GetFrameStep(), 0.016666668f);
  EXPECT_FLOAT_EQ(TIM_GetGameTime(), 0.5f);
  Frame(20);
  EXPECT_NEAR(TIM_GetFrameStep(), 0.020f, 1e-6);
  EXPECT_NEAR(TIM_GetGameTime(), 0.520f, 1e-6);

  // After a world switch the first frame is nominal again, and the game
  // time is the clock's.
  g_FrameTimer.m_GameTimeScale = 3.0f;
  TIM_ResetFrameClock();
  EXPECT_EQ(g_FrameTimer.m_GameTimeScale, 1.0f);
  // The clock stands at 0.5 + 0.02 + 3 = 3.52 seconds, and the game time takes that value although
  // the step is only a sixtieth.
  Frame(3000);
  EXPECT_EQ(TIM_GetFrameStep(), 0.016666668f);
  EXPECT_NEAR(TIM_GetGameTime(), 3.520f, 1e-5);
}

TEST_F(FrameTiming, LongFramesAreClampedAndTheStallIsDropped) {
  // Uses up the nominal first frame at time zero, so the next one is measured.
  Frame(0);
  Frame(2000);
  EXPECT_EQ(TIM_GetFrameStep(), 0.166666f);
  EXPECT_FLOAT_EQ(TIM_GetGameTime(), 0.166666f);
  Frame(10);  // the two seconds are not carried on
  EXPECT_NEAR(TIM_GetFrameStep(), 0.010f, 1e-6);

  app::g_Options.m_MaxFrameTime = 3 * app::kFrameSixtieth;  // "maxdtframes:3"
  Frame(100);
  EXPECT_EQ(TIM_GetFrameStep(), 3 * app::kFrameSixtieth);
}

TEST_F(FrameTiming, ForcedStepsAndPausedGameTime) {
  app::g_Options.m_ForcedFrameTime = 2 * app::kFrameSixtieth;  // "forcedtframes:2"
  Frame(0);
  EXPECT_EQ(TIM_GetFrameStep(), 2 * app::kFrameSixtieth);
  const float start = TIM_GetGameTime();
  // The counter moves by 0, 400 and 800 ms, yet each frame adds two sixtieths, six in all.
  for (int i = 0; i < 3; ++i) Frame(i * 400);
  EXPECT_EQ(TIM_GetFrameStep(), 2 * app::kFrameSixtieth);
  EXPECT_FLOAT_EQ(TIM_GetGameTime() - start, 6 * app::kFrameSixtieth);
  // A forced step above the maximum is capped.
  app::g_Options.m_ForcedFrameTime = 20 * app::kFrameSixtieth;
  Frame(1);
  EXPECT_EQ(TIM_GetFrameStep(), 0.166666f);

  app::g_Options.m_ForcedFrameTime = 0.0f;
  g_FrameTimer.m_GameTimePaused = 1;
  const float paused = TIM_GetGameTime();
  Frame(30);
  EXPECT_NEAR(TIM_GetFrameStep(), 0.030f, 1e-6);  // still measured
  EXPECT_EQ(TIM_GetGameTime(), paused);
}

TEST_F(FrameTiming, AStepThatIsNotANumberIsClamped) {
  Frame(0);
  // A NaN compares false with everything, so a plain "greater than the maximum" check would let it
  // through; the step must still come out as the maximum.
  app::g_Options.m_ForcedFrameTime = std::numeric_limits<float>::quiet_NaN();
  Frame(5);
  EXPECT_EQ(TIM_GetFrameStep(), 0.166666f);
  TIM_SetRenderWaitTime(0.004f);
  EXPECT_EQ(TIM_GetRenderWaitTime(), 0.004f);
}

TEST(FrameClock, PerformanceCounterAdvances) {
  TIM_SetCounterSource(nullptr, 0);
  TIM_Init();
  const double a = TIM_GetTimeDouble();
  double b = a;
  // Two reads in a row may return the same tick, so this polls until the value changes, with a
  // bound in case it never does.
  for (int i = 0; i < 1000000 && b == a; ++i) b = TIM_GetTimeDouble();
  EXPECT_GT(b, a);
  EXPECT_LT(b, 5.0);
}

}  // namespace
