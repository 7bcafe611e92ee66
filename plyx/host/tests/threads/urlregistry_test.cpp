// The URL registries from several threads: joins of one URL racing with
// the release of its last holder never revive an entry that is being
// destroyed, and the registry ends empty.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plyx/host/urlloads.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace {

using namespace plyx;

TEST(PlyxUrlRegistry, JoinsRacingWithLastReleasesStayConsistent) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_TRUE(PlyxLoadRegistries::Startup());
  std::atomic<int> joined{0};
  std::atomic<int> failed{0};
  auto worker = [&] {
    PlyxByteString url(nullptr, "shared/menu.swf");
    for (int i = 0; i < 300; ++i) {
      PlyxLoadRequest* request = PlyxLoadRequest::Create();
      request->AddRef();
      PlyxLoadEntry* entry;
      {
        // Joins run under the global load lock, as the port's entry
        // points take it; the last release happens outside it.
        PlyxMutexLock lock(PlyxLoadRegistries::Get()->GlobalLoadLock());
        entry = PlyxLoadRegistries::Join(request, PlyxByteLoadEntry::kKind, url);
      }
      request->Release();
      if (!entry) {
        failed.fetch_add(1);
        continue;
      }
      joined.fetch_add(1);
      if (entry->RefCount() < 1) failed.fetch_add(1);
      entry->Release();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(joined.load(), 1200);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(PlyxLoadRegistries::Get()->ForKind(PlyxByteLoadEntry::kKind)->Count(), 0u);
  PlyxLoadRegistries::Shutdown();
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

}  // namespace
