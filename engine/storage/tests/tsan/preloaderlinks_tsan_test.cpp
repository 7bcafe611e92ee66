// The threaded preloader following links on its own thread while the
// loading thread takes staged data and queues more keys.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../bfztestsupport.h"
#include "../linktestsupport.h"
#include "kernel/mem/allocatorinterface.h"
#include "storage/big/implementationlinfs.h"
#include "storage/big/stagingpreloader.h"

namespace {

void* LoadNothing(const big::Key*) { return nullptr; }

TEST(PreloaderLinkThreads, LinksAreFollowedWhileStagedDataIsTaken) {
  std::vector<vazizirtest::FileSpec> files;
  for (uint32_t i = 0; i < 16; ++i) {
    files.push_back(linktest::LinkSpec(0x100 + i, vazizirtest::SampleData(2000 + 100 * i, i)));
    // The four bytes hold the key of a data file in little-endian order: for i = 3, 03 01 00 00 is
    // 0x103. Requesting 0x313 thus leads to 0x103.
    files.push_back(linktest::LinkSpec(0x310 + i, {static_cast<uint8_t>(i), 0x01, 0, 0}));
  }
  linktest::FourByteLinks links;  // outlives the folder, which removes it
  linktest::LinkFolder folder(files);
  ASSERT_TRUE(folder.mb_Open);
  loa::g_pLinkReader.Set(&links);  // as binding by name would
  ASSERT_TRUE(loa::Init());
  std::atomic<int> taken{0};
  std::atomic<bool> wrong{false};
  {
    loa::impThreadedPreload preload;
    std::atomic<bool> done{false};
    std::thread taker([&] {
      while (!done.load()) {
        for (uint32_t i = 0; i < 16; ++i) {
          uint32_t size = 0;
          if (void* data = loa::TakeStaged(0x100 + i, &size)) {
            // Each data file has its own size, so the size shows whether the right entry came
            // back: key 0x105 must give 2500.
            if (size != 2000 + 100 * i) wrong = true;
            mem::GetAllocator()->Free(data);
            ++taken;
          }
        }
        std::this_thread::yield();
      }
    });
    for (int round = 0; round < 4; ++round) {
      for (uint32_t i = 0; i < 16; ++i) {
        void* out = nullptr;
        preload.RequestLoad(0x310 + i, &out, &LoadNothing, 0, 0, true, big::InvalidKey);
      }
      // The preloader must be idle before the staging is cleared, or work from this round could
      // still stage data afterwards and run into the next.
      preload.GetPreloader()->WaitIdle();
      loa::ClearStaging();
    }
    done = true;
    taker.join();
  }
  EXPECT_FALSE(wrong.load());
  // One call for each of the 16 link keys is the least expected over the four rounds, however many
  // blocks the taker got.
  EXPECT_GE(links.m_Calls.load(), 16);
}

}  // namespace
