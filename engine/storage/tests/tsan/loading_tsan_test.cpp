// Threads on the data-folder file system and the preloader: lookups and
// opens while groups are mounted and unmounted; drains of several threads
// into the one registry while another thread cancels, saves and restores.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../bfztestsupport.h"
#include "kernel/stream/resourcestream.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"

namespace {

// Three readers open and read keys 0x10 to 0x12 from the common archives while the main thread
// mounts and unmounts group 0x42 thirty times. Each key stays with one reader, so a failed open, a
// short read or wrong bytes adds to the failure count.
TEST(LoadingThreads, OpensRaceMountsWithoutLosingTheCommonKeys) {
  bfztest::TempFolder base;
  std::string root = base.Write("probe", {0});
  // Dropping the five letters of "probe" leaves the folder's path with its ending separator, so
  // "Data" can be appended directly.
  root.resize(root.size() - 5);
  std::filesystem::create_directories(root + "Data");
  auto write = [&](const std::string& name, uint32_t key) {
    base.Write("Data/" + name, vazizirtest::WriteBfz({{key, "", vazizirtest::SampleData(3000, key)}}, {}).m_Bytes);
  };
  write("Gen_Common.lin.bfz", 0x10);
  write("Video_Common.lin.bfz", 0x11);
  write("SndStream_Common.lin.bfz", 0x12);
  write("Wor_00000042.lin.bfz", 0x13);
  base.Write("Data/data.inf", {'S', '\n'});
  {
    big::ImplementationLinFSZ fs;
    fs.SetBasePath(root.c_str());
    ASSERT_TRUE(fs.Open("Data"));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
      readers.emplace_back([&, t] {
        while (!stop.load()) {
          ResourceStream* s = nullptr;
          // The thread number picks both key and last argument: t = 1 opens 0x11 with 1, t = 2
          // opens 0x12 with 0.
          if (!fs.OpenFile(0x10 + t % 3, &s, t % 2)) {
            failures.fetch_add(1);
            continue;
          }
          std::vector<uint8_t> bytes(s->GetSize());
          if (s->Read(bytes.data(), s->GetSize()) != 3000 || bytes != vazizirtest::SampleData(3000, 0x10 + t % 3))
            failures.fetch_add(1);
          fs.CloseFile(s);
          ResourceStream* w = nullptr;
          if (fs.OpenFile(0x13, &w, 1)) fs.CloseFile(w);  // present or not, never torn
        }
      });
    }
    for (int round = 0; round < 30; ++round) {
      ASSERT_TRUE(fs.MountGroup(0x42, big::kGroupWor));
      ASSERT_TRUE(fs.UnmountGroup());
    }
    // The readers hold fs by reference and loop until this flag is set, so they must be joined
    // before the scope destroys fs.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
  }
  bfztest::ResetSharedCaches();
}

int g_Cells[64];

TEST(LoadingThreads, DrainsCancelAndSnapshotsShareTheRegistrySafely) {
  ASSERT_TRUE(loa::Init());
  loa::Implementation loader;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      ASSERT_TRUE(loa::AttachThread());
      while (!stop.load()) {
        void* outs[64];
        for (uint32_t k = 0; k < 64; ++k)
          loader.RequestLoad(k + 1, &outs[k], [](const big::Key* key) -> void* { return &g_Cells[*key - 1]; }, 0, 0,
                             true, big::InvalidKey);
        loader.ProcessRequests();
        // The cells are released by their known addresses; outs starts uninitialised and is never
        // read, so nothing here depends on whether a drain filled it.
        for (uint32_t k = 0; k < 64; ++k) loader.Release(&g_Cells[k]);
      }
      loa::DetachThread();
    });
  }
  for (int i = 0; i < 200; ++i) {
    loader.SaveRegistry();
    loader.RestoreRegistry();
  }
  // The cancel lands while the workers still loop; its flag must be checked before Shutdown, which
  // clears it.
  loader.Cancel();
  EXPECT_TRUE(loader.IsCancelled());
  stop = true;
  for (std::thread& t : threads) t.join();
  loa::Shutdown();
  EXPECT_FALSE(loader.IsCancelled());  // shutdown returns the flag to its start
}

}  // namespace
