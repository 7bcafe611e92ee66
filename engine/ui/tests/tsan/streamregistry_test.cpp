// Streams registered and withdrawn on the main thread while the thread that
// runs a movie looks names up: a name reaches only a stream that is
// registered at that moment, and handles are not handed out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "ui/streamregistry.h"

namespace {

TEST(StreamRegistryTsan, LookupsFromAnotherThreadSeeOnlyRegisteredStreams) {
  Plyx::StreamRegistry registry;
  uint8_t bytes[4] = {1, 2, 3, 4};
  MemoryStream kept(bytes, sizeof bytes);
  MemoryStream churned(bytes, sizeof bytes);
  const uint32_t keptHandle = registry.Register(&kept);
  const std::string keptName = Plyx::StreamRegistry::MakeName(keptHandle, "kept.jpg");

  constexpr int kRounds = 400;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<uint32_t> lastChurned{0};
  std::thread reader([&] {
    while (!stop.load(std::memory_order_acquire)) {
      if (registry.FindByName(keptName.c_str()) != &kept) wrong.fetch_add(1);
      const uint32_t handle = lastChurned.load(std::memory_order_acquire);
      ResourceStream* found = registry.Find(handle);
      if (found != nullptr && found != &churned) wrong.fetch_add(1);
    }
  });
  std::set<uint32_t> handles{keptHandle};
  for (int i = 0; i < kRounds; ++i) {
    const uint32_t handle = registry.Register(&churned);
    EXPECT_TRUE(handles.insert(handle).second) << "handle " << handle << " handed out twice";
    lastChurned.store(handle, std::memory_order_release);
    registry.Unregister(handle);
  }
  stop.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(registry.Count(), 1u);
  EXPECT_EQ(registry.Find(lastChurned.load()), nullptr);
}

}  // namespace
