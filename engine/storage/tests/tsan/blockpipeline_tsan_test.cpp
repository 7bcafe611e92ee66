// The block pipeline with many readers at once: readers, the loader thread
// and the expander thread meet on the request list and the block caches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../bfztestsupport.h"
#include "storage/big/blockloader.h"
#include "storage/big/compressedarchive.h"

namespace {

using big::CompressedVazIzirArchive;
using vazizirtest::FileSpec;

struct Container {
  std::vector<FileSpec> m_Files;
  std::string m_Path;
};

// Eight threads read every file of four containers (methods 1, 2, 5 and 8,
// multi-page tables) at once, each in its own order, through archives whose
// private caches hold two blocks; every byte must come back.
TEST(BlockPipelineThreads, EightReadersThroughTwoSlotCachesGetEveryByte) {
  bfztest::TempFolder folder;
  std::vector<Container> containers;
  const uint32_t methods[] = {1, 2, 5, 8};
  for (uint32_t m = 0; m < 4; ++m) {
    Container c;
    c.m_Files = bfztest::SampleFiles(7, 150000, 100 + m);
    // 512 KB blocks and 1 MB of cache: two slots.
    c.m_Path = folder.Write("c" + std::to_string(m) + ".lin.bfz",
                            vazizirtest::WriteBfz(c.m_Files, {.m_Method = methods[m], .m_BlockSize = 0x80000,
                                                              .m_FilesPerPage = 3, .m_BlocksPerPage = 1})
                                .m_Bytes);
    containers.push_back(std::move(c));
  }
  std::vector<std::unique_ptr<CompressedVazIzirArchive>> archives;
  for (uint32_t m = 0; m < 4; ++m) {
    archives.push_back(std::make_unique<CompressedVazIzirArchive>(-1, 1, 0, m % 3, 2));
    ASSERT_EQ(archives.back()->Open(containers[m].m_Path.c_str(), false), 1);
    ASSERT_EQ(archives.back()->GetCache()->GetSlotCount(), 2u);
  }
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      std::vector<uint8_t> out;
      for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < 4 * 7; ++k) {
          const uint32_t index = (k * 5 + static_cast<uint32_t>(t) * 3) % (4 * 7);
          const Container& c = containers[index % 4];
          CompressedVazIzirArchive& archive = *archives[index % 4];
          const FileSpec& f = c.m_Files[index / 4];
          out.assign(f.m_Data.size(), 0);
          if (!archive.Read(archive.GetFilePosition(f.m_Key), out.data(), out.size(), 1))
            ++failures;
          else if (out != f.m_Data)
            ++mismatches;
        }
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  for (size_t i = 0; i < archives.size(); ++i) {
    EXPECT_NE(big::BlockLoader::Get(), nullptr);
    archives[i]->Close();
  }
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);
  EXPECT_EQ(win32::WaitForSingleObject(big::GetExpandThreadRunningEvent(), 0), win32::WAIT_TIMEOUT);
}

// Two archives sharing one two-slot cache, each streamed through by one
// reader while another reads single blocks at random: the streaming
// readers' blocks take the slots the cache lends, the random reads keep to
// the budget, and every byte comes back to every reader.
TEST(BlockPipelineThreads, StreamingAndRandomReadersShareACacheThatLendsSlots) {
  bfztest::TempFolder folder;
  std::vector<Container> containers(2);
  std::vector<std::unique_ptr<CompressedVazIzirArchive>> archives;
  for (uint32_t m = 0; m < 2; ++m) {
    containers[m].m_Files = bfztest::SampleFiles(6, 260 * 1024, 300 + m);
    containers[m].m_Path =
        folder.Write("s" + std::to_string(m) + ".lin.bfz",
                     vazizirtest::WriteBfz(containers[m].m_Files, {.m_Method = 5, .m_BlockSize = 0x80000}).m_Bytes);
    archives.push_back(std::make_unique<CompressedVazIzirArchive>(4, 1, 0, 0, 3));
    ASSERT_EQ(archives.back()->Open(containers[m].m_Path.c_str(), false), 1);
  }
  ASSERT_EQ(archives[0]->GetCache(), archives[1]->GetCache());
  ASSERT_EQ(archives[0]->GetCache()->GetSlotCount(), 2u);
  ASSERT_GE(archives[0]->GetCache()->GetLentSlotCount(), 1u);
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (uint32_t m = 0; m < 2; ++m) {
    const Container& c = containers[m];
    CompressedVazIzirArchive& archive = *archives[m];
    readers.emplace_back([&] {
      std::vector<uint8_t> out;
      for (int pass = 0; pass < 2; ++pass) {
        for (const FileSpec& f : c.m_Files) {
          out.assign(f.m_Data.size(), 0);
          if (!archive.Read(archive.GetFilePosition(f.m_Key), out.data(), out.size(), 1) || out != f.m_Data) ++bad;
        }
      }
    });
    readers.emplace_back([&, m] {
      std::vector<uint8_t> out(200);
      for (uint32_t k = 0; k < 24; ++k) {
        const FileSpec& f = c.m_Files[(k * 5 + m) % c.m_Files.size()];
        const size_t in = (k * 7919) % (f.m_Data.size() - out.size());
        if (!archive.Read(archive.GetFilePosition(f.m_Key) + in, out.data(), out.size(), 1) ||
            std::memcmp(out.data(), &f.m_Data[in], out.size()) != 0)
          ++bad;
      }
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto& archive : archives) archive->Close();
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);
}

// Closing an archive while others read: its requests and raw buffers go,
// the other archives' reads go on.
TEST(BlockPipelineThreads, ClosingOneArchiveLeavesTheOthersReading) {
  bfztest::TempFolder folder;
  const std::vector<FileSpec> files = bfztest::SampleFiles(6, 40000, 7);
  const std::string path =
      folder.Write("k.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 8192}).m_Bytes);
  CompressedVazIzirArchive kept(-1, 1, 0, 0, 3);
  ASSERT_EQ(kept.Open(path.c_str(), false), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    std::vector<uint8_t> out;
    while (!stop.load()) {
      for (const FileSpec& f : files) {
        out.assign(f.m_Data.size(), 0);
        if (!kept.Read(kept.GetFilePosition(f.m_Key), out.data(), out.size(), 1) || out != f.m_Data) ++bad;
      }
    }
  });
  for (int round = 0; round < 10; ++round) {
    CompressedVazIzirArchive passing(-1, 1, 0, 1, 3);
    ASSERT_EQ(passing.Open(path.c_str(), false), 1);
    std::vector<uint8_t> out(files[round % 6].m_Data.size());
    EXPECT_TRUE(passing.Read(passing.GetFilePosition(files[round % 6].m_Key), out.data(), out.size(), 1));
    passing.Close();  // its read-ahead is still queued
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  big::BlockLoader* loader = big::BlockLoader::Get();
  ASSERT_NE(loader, nullptr);
  for (uint32_t i = 0; i < loader->GetRequestCount(); ++i) {
    big::BlockRequest r{};
    if (loader->GetRequest(i, &r)) {
      EXPECT_EQ(r.mp_Archive, &kept);
    }
  }
  kept.Close();
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);
}

// Readers wait on one auto-reset event that the expander sets after every
// block, read-ahead included. A reader woken for a block that is not its
// own passes the wake-up on only when another reader waits: a lone reader
// never does (it would pay a yield and leave a signal behind at each
// miss), while four readers sharing a two-slot cache still get every byte
// and leave no waiter counted.
TEST(BlockPipelineThreads, OnlyReadersWithCompanyHandTheWakeUpOn) {
  bfztest::TempFolder folder;
  const std::vector<FileSpec> files = bfztest::SampleFiles(8, 150000, 41);
  const std::string path =
      folder.Write("w.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 0x80000}).m_Bytes);
  // Read-ahead of 3 blocks keeps the expander signalling blocks nobody
  // waits for while the reader waits for its own.
  CompressedVazIzirArchive archive(-1, 1, 0, 0, 3);
  ASSERT_EQ(archive.Open(path.c_str(), false), 1);
  big::BlockLoader* loader = big::BlockLoader::Get();
  ASSERT_NE(loader, nullptr);
  auto readAll = [&](uint32_t first, int* bad) {
    std::vector<uint8_t> out;
    for (uint32_t pass = 0; pass < 3; ++pass) {
      for (uint32_t k = 0; k < files.size(); ++k) {
        const FileSpec& f = files[(k * 7 + first + pass) % files.size()];
        out.assign(f.m_Data.size(), 0);
        if (!archive.Read(archive.GetFilePosition(f.m_Key), out.data(), out.size(), 1) || out != f.m_Data) ++*bad;
      }
    }
  };
  int loneBad = 0;
  std::thread lone([&] { readAll(0, &loneBad); });
  lone.join();
  EXPECT_EQ(loneBad, 0);
  EXPECT_EQ(loader->GetHandOnCount(), 0u);
  EXPECT_EQ(loader->GetWaiterCount(), 0u);

  int bad[4] = {};
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 4; ++t) readers.emplace_back([&, t] { readAll(t * 3, &bad[t]); });
  for (std::thread& r : readers) r.join();
  for (int b : bad) EXPECT_EQ(b, 0);
  EXPECT_EQ(loader->GetWaiterCount(), 0u);
  archive.Close();
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);
}

// Every close of the last archive pauses and stops both pipeline threads,
// which may be anywhere between looking for work and going to sleep when
// the stop is signalled; none may sleep through it. Reads that hit a cache
// holding every block leave an idle expander asleep (each wake-up is a
// thread switch for nothing).
TEST(BlockPipelineThreads, StopsAreNeverSleptThroughAndHitsWakeNobody) {
  bfztest::TempFolder folder;
  const std::vector<FileSpec> files = bfztest::SampleFiles(6, 40000, 57);
  const std::string path =
      folder.Write("s.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 0x10000}).m_Bytes);
  // Made first on this thread: the engine's memory starts on first use.
  CompressedVazIzirArchive archive(-1, 4, 0, 0, 2);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread cycles([&] {
    std::vector<uint8_t> out;
    for (uint32_t round = 0; round < 150; ++round) {
      CompressedVazIzirArchive cycled(-1, 4, 0, 0, 2);
      if (cycled.Open(path.c_str(), false) != 1) {
        ++bad;
        break;
      }
      const FileSpec& f = files[round % files.size()];
      out.assign(f.m_Data.size(), 0);
      if (!cycled.Read(cycled.GetFilePosition(f.m_Key), out.data(), out.size(), 1) || out != f.m_Data) ++bad;
      cycled.Close();
    }
    done.store(true);
  });
  for (int waited = 0; waited < 1200 && !done.load(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(done.load()) << "a pipeline thread slept through its stop";
  cycles.join();
  EXPECT_EQ(bad.load(), 0);

  ASSERT_EQ(archive.Open(path.c_str(), false), 1);
  ASSERT_EQ(archive.GetCache()->GetSlotCount(), archive.GetBlockCount());
  big::BlockLoader* loader = big::BlockLoader::Get();
  ASSERT_NE(loader, nullptr);
  std::vector<uint8_t> out;
  auto readAll = [&] {
    for (const FileSpec& f : files) {
      out.assign(f.m_Data.size(), 0);
      if (!archive.Read(archive.GetFilePosition(f.m_Key), out.data(), out.size(), 1) || out != f.m_Data) ++bad;
    }
  };
  readAll();
  // Read-ahead still under way is let finish before counting.
  for (int waited = 0; waited < 200 && loader->GetRequestCount() != 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint32_t wakes = loader->GetExpanderWakeCount();
  readAll();
  readAll();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(loader->GetExpanderWakeCount(), wakes);
  archive.Close();
}

}  // namespace
