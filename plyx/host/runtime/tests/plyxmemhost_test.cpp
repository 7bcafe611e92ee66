// The tests' window heap: blocks in the window, aligned, zeroed and apart;
// a freed block is neither lent again soon nor twice, and under
// AddressSanitizer it and the bytes past a live block are poisoned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/sanitizers.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "win32/memory.h"

#if TARSK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace plyxmemhosttest {

using plyx::testsupport::WindowHeapAlloc;
using plyx::testsupport::WindowHeapFree;

TEST(WindowHeap, BlocksLieInTheWindowAlignedZeroedAndApart) {
  // Sizes at the slot boundaries and past the largest slot.
  const size_t sizes[] = {0, 1, 47, 48, 49, 4000, 65519, 65520, 65521, 200000};
  std::vector<std::pair<uint8_t*, size_t>> live;
  for (int round = 0; round < 3; ++round) {
    for (size_t size : sizes) {
      auto* block = static_cast<uint8_t*>(WindowHeapAlloc(size, 16, nullptr, nullptr));
      ASSERT_NE(block, nullptr) << size;
      EXPECT_TRUE(win32::InAddressWindow(block)) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
      for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size << " at " << i;
      std::memset(block, 0xA5, size);
      live.emplace_back(block, size);
    }
    // Freed blocks come back zeroed, however they were left.
    for (size_t i = live.size() - std::size(sizes); i < live.size(); i += 2) {
      WindowHeapFree(live[i].first);
      live[i].second = SIZE_MAX;
    }
  }
  std::erase_if(live, [](const auto& b) { return b.second == SIZE_MAX; });
  std::sort(live.begin(), live.end());
  for (size_t i = 1; i < live.size(); ++i) {
    EXPECT_LE(live[i - 1].first + std::max<size_t>(live[i - 1].second, 1), live[i].first);
  }
  for (const auto& b : live) WindowHeapFree(b.first);
}

TEST(WindowHeap, AFreedBlockWaitsAndASecondFreeIsRefused) {
  constexpr size_t kSize = 100;
  auto* first = static_cast<uint8_t*>(WindowHeapAlloc(kSize, 16, nullptr, nullptr));
  ASSERT_NE(first, nullptr);
  WindowHeapFree(first);
  WindowHeapFree(first);
#if TARSK_ADDRESS_SANITIZER
  EXPECT_TRUE(__asan_address_is_poisoned(first));
#endif
  // Taken and freed in turn, the block comes back only after many other
  // frees of its size each time; a second free taken would bring it back
  // at once.
  std::vector<int> returns;
  for (int i = 0; i < 200000 && returns.size() < 3; ++i) {
    auto* block = static_cast<uint8_t*>(WindowHeapAlloc(kSize, 16, nullptr, nullptr));
    ASSERT_NE(block, nullptr);
    if (block == first) returns.push_back(i);
#if TARSK_ADDRESS_SANITIZER
    ASSERT_FALSE(__asan_address_is_poisoned(block + kSize - 1));
    ASSERT_TRUE(__asan_address_is_poisoned(block + kSize));
    ASSERT_TRUE(__asan_address_is_poisoned(block - 1));
#endif
    WindowHeapFree(block);
  }
  ASSERT_EQ(returns.size(), 3u);
  for (size_t i = 1; i < returns.size(); ++i) EXPECT_GT(returns[i] - returns[i - 1], 256) << i;
}

}  // namespace plyxmemhosttest
