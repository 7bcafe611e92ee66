// The render thread draws a single-player modifier's surface and reports
// display resizes while the main thread binds the modifier's player and
// runs the frame: the binding and the resize hand-over race with nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"

namespace {

TEST(MovieSurfaceTsan, TheRenderThreadDrawsAndResizesWhileTheFrameBindsAndUpdates) {
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  Plyx::Player* player = manager->CreatePlayer(nullptr);
  ASSERT_NE(player, nullptr);
  {
    Modifier_PLX single;
    single.mu32_Mode = 2;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread render([&] {
      while (!stop.load()) {
        single.OnProjectorDraw();
        manager->OnDisplayResize();
        passes.fetch_add(1);
      }
    });
    for (int frame = 0; frame < 2000 || passes.load() < 100; ++frame) {
      single.AttachPlayer((frame & 1) != 0 ? player : nullptr);
      manager->UpdateFrame(20000, false);
      if (frame > 1000000) break;
    }
    stop.store(true);
    render.join();
    EXPECT_GE(passes.load(), 100);
    manager->UpdateFrame(20000, false);
    EXPECT_FALSE(manager->IsResizePending()) << "the frame took over the last resize";
  }
  Plyx::MovieManager::Destroy();
}

}  // namespace
