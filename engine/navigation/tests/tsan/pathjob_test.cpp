// Asynchronous path requests completed by the editor's update job on a
// scheduler worker while the main thread polls them, as the engine frame
// does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/thread/threadwrapper.h"
#include "navigation/bridge.h"
#include "sextan/core/sextan.h"
#include "sextan/tests/navmeshfixtures.h"
#include "testsupport/nav/navstreamwriter.h"
#include "tollix/core/initializer.h"

namespace {

// Four requests are queued before a scheduler exists, then each frame opens the scheduler, steps
// the editor, polls every request and closes the frame. The loop ends when none is pending, and
// the final checks run after the scheduler has shut down.
TEST(NavigationPathJobs, RequestsCompleteOnTheWorkerWhileTheMainThreadPolls) {
  Tollix::StartUp();
  mem::GetAllocator();
  const uint32_t savedProcessors = OS_GetProcessorCount();
  OS_SetProcessorCount(3);
  {
    // The inner scope destroys the runtime and the editor before Tollix::Shutdown runs.
    navigation::Implementation runtime;
    navigation::EditorImplementation editor;
    navigation::g_pEditor.Set(&editor);
    std::vector<uint8_t> bytes = testsupport::WriteNavStream({Sextan::testing::GridMesh(8, 8, 1.0f, 0x1000)}, 3);
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(editor.LoadNavMeshes(&stream, false, nullptr));
    std::vector<navigation::PathRequest*> requests;
    for (int i = 0; i < 4; ++i) {
      navigation::PathRequest* r = runtime.CreatePathRequest();
      navigation::PathQuery query;
      // Start and end shift with i: request 0 runs from (0.5, 0.5) to (7.5, 7.5), request 3 from
      // (3.5, 0.5) to (7.5, 4.5).
      query.m_Start = mth::Vector3(0.5f + i, 0.5f, 0.0f);
      query.m_End = mth::Vector3(7.5f, 7.5f - i, 0.0f);
      ASSERT_EQ(r->FindPathAsync(query), navigation::kPathPending);
      requests.push_back(r);
    }
    JobScheduler* scheduler = JobScheduler::Create();
    ASSERT_NE(scheduler, nullptr);
    navigation::FrameService frame;
    auto pending = [&] {
      uint32_t n = 0;
      for (navigation::PathRequest* r : requests) n += r->GetStatus() == navigation::kPathPending;
      return n;
    };
    // The cap of 4000 frames turns a request that never completes into a failed status check below
    // instead of an endless loop.
    for (int f = 0; f < 4000 && pending() != 0; ++f) {
      scheduler->OpenFrame();
      frame.EditorStep();
      // The main thread reads the requests while the job may complete them;
      // a request that reads as found has its path.
      for (navigation::PathRequest* r : requests) {
        if (r->GetStatus() == navigation::kPathFound) {
          EXPECT_GE(r->GetWaypointCount(), 2u);
        }
        // The answers are ignored because the request may still be pending; the calls are there to
        // overlap with the job's writes.
        navigation::Waypoint w;
        r->GetWaypoint(0, &w);
        r->IsValid();
        r->GetLength();
      }
      scheduler->CloseFrame();
    }
    JobScheduler::Shutdown();
    for (navigation::PathRequest* r : requests) {
      EXPECT_EQ(r->GetStatus(), navigation::kPathFound);
      EXPECT_TRUE(r->IsValid());
      EXPECT_GE(r->GetWaypointCount(), 2u);
      r->Release();
    }
    // Cleared while the editor still exists, so the global never points at a destroyed object.
    navigation::g_pEditor.Set(nullptr);
  }
  OS_SetProcessorCount(savedProcessors);
  Tollix::Shutdown();
}

}  // namespace
