// The frame's player job: queued on short frames with its markers, run on
// the worker where it binds single-player modifiers, and done before the
// frame closes, so the main thread then reads and changes them without a
// race.
#include <gtest/gtest.h>

#include "kernel/com/registry.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "tollix/core/initializer.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"
#include "ui/plyxservices.h"

namespace {

TEST(MovieJobTsan, ThePlayerJobRunsOnTheWorkerAndIsDoneWhenTheFrameCloses) {
  Tollix::StartUp();
  mem::GetAllocator();
  const uint32_t savedProcessors = OS_GetProcessorCount();
  OS_SetProcessorCount(3);
  static const com::ClassRegistration registration(ui::g_PlyxServicesDescriptor);
  ASSERT_NE(com::BindByName("plyx::Services", "plyx::ServicesInterface"), nullptr);
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  {
    Modifier_PLX single;
    single.mu32_Mode = 2;
    manager->RegisterGroupModifier(&single);
    JobScheduler* scheduler = JobScheduler::Create();
    ASSERT_NE(scheduler, nullptr);
    uint32_t queued = 0;
    for (int frame = 0; frame < 200; ++frame) {
      scheduler->OpenFrame();
      const bool asJob = manager->UpdateFrame(10000, true);
      queued += asJob ? 1 : 0;
      // Not run here as well: each frame updates once.
      EXPECT_FALSE(manager->UpdateFrame(10000, false));
      scheduler->CloseFrame();
      EXPECT_FALSE(manager->IsJobPending()) << "the worker's update ran before the frame closed";
      // The worker wrote the binding; the main thread may read it now.
      EXPECT_EQ(single.mp_Attached, nullptr) << "no group has players";
    }
    EXPECT_GT(queued, 0u);
    JobScheduler::Shutdown();
    manager->UnregisterModifier(&single);
  }
  Plyx::MovieManager::Destroy();
  com::Unbind(ui::g_PlyxServicesDescriptor);
  OS_SetProcessorCount(savedProcessors);
}

}  // namespace
