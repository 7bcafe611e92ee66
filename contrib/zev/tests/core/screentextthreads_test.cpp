// The script side edits the text store on the game thread while the render
// thread lays the lines out: every edit the overlay reads goes through the
// text mutex (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/frame/renderer2d.h"
#include "core/frame/screentext.h"
#include "testsupport/zev/spritefontbank.h"

namespace {

TEST(ScreenTextThreads, EditsAndTicksOnTheGameThreadDoNotRaceTheOverlay) {
  zev::ScreenText text;
  ASSERT_TRUE(text.Init());
  // Entries without font textures: the overlay walks every line's text and
  // flags but queues nothing, so no device is needed.
  zevtexttest::SpriteFontBank bank(2, 0);
  ASSERT_TRUE(bank.Complete());
  text.SetTextBank(bank.List());
  ASSERT_EQ(text.GetTextBank(), bank.List());
  const uint16_t hello[] = {'h', '/', 'c', 'f', '/', 'i', 0};
  const float position[3] = {0.1f, 0.2f, 0.0f};
  for (int i = 0; i < 8; ++i) ASSERT_GE(text.SetLine(-1, hello, position, -1, 0.05f * i, 0, 0), 0);

  std::atomic<bool> stop{false};
  std::atomic<uint32_t> overlays{0};
  std::thread render([&] {
    zev::Renderer2D renderer;
    const zev::TextOverlayView view;
    while (!stop.load(std::memory_order_acquire)) {
      text.DrawOverlay(renderer, 1, 0, view);
      text.DrawOverlay(renderer, 0, 1, view);
      overlays.fetch_add(1, std::memory_order_relaxed);
    }
  });
  uint32_t shown = 0;
  for (int round = 0; round < 300; ++round) {
    text.TickLines(0.01f);
    const int32_t line = round % 8;
    text.SetLineVisible(line, round & 1);
    text.SetOrder(line, static_cast<uint8_t>(round));
    text.SetViewport(line, static_cast<uint8_t>(round & 1));
    text.SetVisibleGroups(round & 2 ? 1u : 0u, round & 2 ? 0u : 1u);
    text.SetSecondPassGroups(round & 4 ? 1u : 0u, 0);
    if (round % 16 == 15) {
      text.FreeLine(line);
      shown += text.SetLine(line, hello, position, -1, -1.0f, 0, 0) == line;
    }
    // Let the overlay run at least once in a while (bounded spin).
    const uint32_t seen = overlays.load(std::memory_order_relaxed);
    for (int spin = 0; spin < 100000 && round % 50 == 0 && overlays.load(std::memory_order_relaxed) == seen; ++spin)
      std::this_thread::yield();
  }
  stop.store(true, std::memory_order_release);
  render.join();
  EXPECT_GT(overlays.load(), 0u);
  EXPECT_EQ(shown, 300u / 16u);
  text.Shutdown();
}

}  // namespace
