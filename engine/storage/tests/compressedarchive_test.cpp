// Compressed VazIzir archives read through the block loader, its threads and
// the block caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "bfztestsupport.h"
#include "engine/kernel/tests/failingallocator.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockloader.h"
#include "storage/big/compressedarchive.h"
#include "storage/big/compressedvazizirsys.h"
#include "storage/error/errorcomponent.h"
#include "storagetestsupport.h"
#include "win32/processor.h"
#include "win32/thread.h"

namespace {

using big::CompressedVazIzirArchive;
using vazizirtest::BfzImage;
using vazizirtest::BfzOptions;
using vazizirtest::FileSpec;

class CompressedArchive : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(big::BlockLoader::Get(), nullptr) << "an archive was left open";
    bfztest::ResetSharedCaches();
  }

  // Reads every file of the list through the archive and compares.
  static void ExpectFilesReadBack(CompressedVazIzirArchive& archive, const std::vector<FileSpec>& files) {
    for (const FileSpec& f : files) {
      if (f.m_Empty || f.m_Key == 0) continue;
      const uint32_t index = archive.FindFile(f.m_Key);
      ASSERT_NE(index, big::kInvalidIndex) << f.m_Name;
      ASSERT_EQ(archive.GetFileSize(index), f.m_Data.size());
      std::vector<uint8_t> out(f.m_Data.size() + 1, 0xEE);
      ASSERT_TRUE(archive.Read(archive.GetFilePosition(f.m_Key), out.data(), f.m_Data.size(), 1)) << f.m_Name;
      EXPECT_EQ(out.back(), 0xEE);
      out.pop_back();
      ASSERT_EQ(out, f.m_Data) << f.m_Name;
    }
  }

  bfztest::TempFolder m_Folder;
};

// The block threads of this machine's loader: the loader thread and its
// expanders.
uint32_t BlockThreads() { return big::BlockExpandersFor(win32::GetLogicalProcessorCount()) + 1; }

// Records every expansion of an archive's blocks and, when asked to, holds
// the first expansion each block thread starts (the loader's and every
// expander's) until a reader starts one or the test lets them go. The bound
// only ends a wait that a fault would make endless, and is then reported.
class HoldingWatch : public big::BlockExpansionWatch {
 public:
  enum Mode { kCountOnly, kHoldUntilTheTestLetsGo, kHoldUntilAReaderExpands };
  explicit HoldingWatch(Mode mode) : m_Mode(mode), m_Threads(BlockThreads()) {}

  void Expanding(const big::BlockRecord& block, bool byReader) override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    Counts& counts = m_Counts[block.mu64_Position];
    ++(byReader ? counts.m_ByReader : counts.m_ByThreads);
    m_Changed.notify_all();
    if (byReader) {
      if (m_Mode != kHoldUntilAReaderExpands || !m_Holding || m_LetGo) return;
      m_LetGo = m_LetGoByReader = true;
      m_Changed.notify_all();
      // The thread let go goes on to its next block before this reader
      // expands its own: a thread that ignored the reader's claim would
      // take this one.
      const uint32_t threads = m_ThreadStarts;
      if (!m_Changed.wait_for(lock, kBound, [&] { return m_ThreadStarts > threads; })) m_TimedOut = true;
      return;
    }
    ++m_ThreadStarts;
    if (m_Mode == kCountOnly || m_Held == m_Threads) return;
    ++m_Held;
    ++m_Holding;
    m_Changed.notify_all();
    if (!m_Changed.wait_for(lock, kBound, [&] { return m_LetGo; })) m_TimedOut = true;
    --m_Holding;
  }

  // Every block thread is held.
  bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, kBound, [&] { return m_Holding == m_Threads; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LetGo = true;
    m_Changed.notify_all();
  }
  uint32_t ByReader(uint64_t position) { return Get(position).m_ByReader; }
  uint32_t Total(uint64_t position) {
    const Counts c = Get(position);
    return c.m_ByReader + c.m_ByThreads;
  }
  bool LetGoByReader() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LetGoByReader;
  }
  bool TimedOut() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_TimedOut;
  }

 private:
  static constexpr std::chrono::seconds kBound{20};
  struct Counts {
    uint32_t m_ByReader = 0;
    uint32_t m_ByThreads = 0;
  };
  Counts Get(uint64_t position) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Counts[position];
  }

  const Mode m_Mode;
  const uint32_t m_Threads;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::map<uint64_t, Counts> m_Counts;
  uint32_t m_ThreadStarts = 0;
  uint32_t m_Held = 0;     // expansions held so far
  uint32_t m_Holding = 0;  // held now
  bool m_LetGo = false;
  bool m_LetGoByReader = false;
  bool m_TimedOut = false;
};

// Read-ahead of blocks 1 to n + 2 queued for the n block threads: each
// thread reads one of blocks 1 to n and expands it, and the watch holds
// them all there; n + 1 and n + 2 wait, unread. False when that state is
// not reached (as when an expander waits for the loader to read for it).
bool HoldTheBlockThreads(CompressedVazIzirArchive& archive, const BfzImage& image, HoldingWatch& watch) {
  big::BlockLoader* loader = big::BlockLoader::Get();
  const uint32_t threads = loader->GetExpanderCount() + 1;
  if (threads != BlockThreads() || image.m_Blocks.size() < threads + 3) return false;
  loader->Prefetch(threads + 2, archive.FindBlock(image.m_Blocks[0].m_StreamPosition), &archive, 1);
  if (!watch.WaitUntilHolding()) return false;
  uint32_t waiting = 0;
  big::BlockRequest r{};
  for (uint32_t i = 0; loader->GetRequest(i, &r); ++i)
    if (r.mp_Archive == &archive && !r.mp_Raw && !r.mu8_Taken &&
        (r.m_Block.mu64_Position == image.m_Blocks[threads + 1].m_StreamPosition ||
         r.m_Block.mu64_Position == image.m_Blocks[threads + 2].m_StreamPosition))
      ++waiting;
  return waiting == 2;
}

TEST_F(CompressedArchive, EveryMethodReadsBackWithMultiPageTables) {
  std::vector<FileSpec> files = bfztest::SampleFiles(9, 3000, 11);
  files[2].m_Empty = true;            // all-ones position: not registered
  files[4].m_Key = 0;                 // no key: not registered
  files[7].m_Key = files[6].m_Key;    // the later entry wins
  for (uint32_t method : {1u, 2u, 5u, 8u}) {
    SCOPED_TRACE(method);
    const BfzImage image = vazizirtest::WriteBfz(
        files, {.m_Method = method, .m_BlockSize = 4096, .m_FilesPerPage = 2, .m_BlocksPerPage = 3});
    const std::string path = m_Folder.Write("m" + std::to_string(method) + ".lin.bfz", image.m_Bytes);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    ASSERT_EQ(archive.Open(path.c_str(), true), 1);
    EXPECT_EQ(archive.GetRootKey(), 0x1234u);
    EXPECT_EQ(archive.GetVersion(), 5u);
    EXPECT_EQ(archive.GetBlockCount(), image.m_Blocks.size());
    EXPECT_EQ(archive.GetRawBufferSize(), 6144u);
    EXPECT_EQ(archive.FindFile(files[2].m_Key), big::kInvalidIndex);
    EXPECT_TRUE(archive.IsEmptyEntry(2));
    EXPECT_EQ(archive.FindFile(0), big::kInvalidIndex);
    EXPECT_EQ(archive.FindFile(files[6].m_Key), 7u);
    EXPECT_EQ(archive.GetFilePosition(0x9999), big::kEmptyPosition);
    EXPECT_EQ(archive.GetFileName(5), files[5].m_Name);
    EXPECT_EQ(archive.GetFileName(big::kInvalidIndex), std::string("???"));
    EXPECT_EQ(archive.GetKey(big::kInvalidIndex), big::InvalidKey);
    DynArray keys;
    ASSERT_TRUE(archive.ListKeys(&keys));
    std::vector<uint32_t> listed;
    for (uint32_t i = 0; i < keys.GetCount(); ++i) listed.push_back(*static_cast<uint32_t*>(keys.GetAt(i)));
    EXPECT_EQ(listed, (std::vector<uint32_t>{0x100, 0x101, 0x103, 0x105, 0x106, 0x106, 0x108}));
    std::vector<FileSpec> expected = files;
    expected[6].m_Key = 0;  // its key now finds the later entry
    ExpectFilesReadBack(archive, expected);
    // Read again, now partly from the cache, backwards.
    for (size_t i = expected.size(); i-- > 0;) ExpectFilesReadBack(archive, {expected[i]});
    archive.Close();
    archive.Close();  // twice closes once
  }
}

TEST_F(CompressedArchive, StreamReadsOfBlockEdgesAndOutsideTheBlocks) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(2, 5000, 21);
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 1024});
  const std::string path = m_Folder.Write("edges.lin.bfz", image.m_Bytes);
  CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
  ASSERT_EQ(archive.Open(path.c_str(), false), 1);
  EXPECT_EQ(archive.GetFileName(0), std::string("No FAT"));
  std::vector<uint8_t> stream;
  for (const FileSpec& f : files) stream.insert(stream.end(), f.m_Data.begin(), f.m_Data.end());
  const uint64_t start = 64;
  uint8_t byte = 0;
  EXPECT_TRUE(archive.Read(0, &byte, 0, 1));  // nothing asked: nothing touched
  EXPECT_FALSE(archive.Read(0, &byte, 1, 1));
  EXPECT_FALSE(archive.Read(start - 1, &byte, 1, 1));
  EXPECT_FALSE(archive.Read(start + stream.size(), &byte, 1, 1));
  EXPECT_FALSE(archive.Read(~uint64_t{0} - 1, &byte, 8, 1));
  // A range across the last three blocks (so that no read-ahead comes
  // after them to reuse a slot read out) leaves the three slots ready, with
  // their consumed ranges recorded.
  const size_t last = image.m_Blocks.size() - 1;
  const uint64_t first = image.m_Blocks[last - 2].m_StreamPosition;
  // Expanded beforehand (read-ahead of the three, not staggered), so that
  // no expansion comes after the read to reuse the slot it read out.
  big::BlockLoader* loader = big::BlockLoader::Get();
  EXPECT_EQ(loader->Prefetch(3, archive.FindBlock(first - 1), &archive, 1), 3u);
  auto expanded = [&] {
    for (uint64_t p : {first, first + 1024, first + 2048})
      if (archive.GetCache()->StateOf(archive.FindBlock(p), &archive) != big::kSlotReady) return false;
    return true;
  };
  for (int i = 0; i < 20000 && !expanded(); ++i) win32::Sleep(1);  // bounded
  ASSERT_TRUE(expanded());
  std::vector<uint8_t> out(1024 + 2);
  ASSERT_TRUE(archive.Read(first + 1023, out.data(), out.size(), 1));
  EXPECT_EQ(0, std::memcmp(out.data(), &stream[first + 1023 - start], out.size()));
  big::BlockCache* cache = archive.GetCache();
  uint32_t ready = 0;
  for (uint32_t i = 0; i < cache->GetSlotCount(); ++i) {
    big::BlockCacheSlot* s = cache->GetSlot(i);
    if (s->mp_Owner != &archive) continue;
    const uint64_t p = s->m_Block.mu64_Position;
    if (p == first || p == first + 2048) {
      EXPECT_EQ(s->mu32_State, big::kSlotReady);
      EXPECT_EQ(s->mu32_Consumed, 1u);
      ++ready;
    } else if (p == first + 1024) {
      EXPECT_EQ(s->mu32_State, big::kSlotReady);
      EXPECT_EQ(s->mu32_Consumed, 1024u);
      ++ready;
    }
  }
  EXPECT_EQ(ready, 3u);
  // A stream read that passes the end fails; the bytes before stay.
  std::vector<uint8_t> tail(200, 0);
  EXPECT_FALSE(archive.Read(start + stream.size() - 100, tail.data(), tail.size(), 1));
  EXPECT_EQ(0, std::memcmp(tail.data(), &stream[stream.size() - 100], 100));
  // Direct reads of the container itself.
  uint8_t header[8];
  ASSERT_TRUE(archive.Read(0, header, 8, 5));
  EXPECT_EQ(0, std::memcmp(header, image.m_Bytes.data(), 8));
  archive.Close();
}

TEST_F(CompressedArchive, MalformedContainersAreRefusedAtOpen) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(4, 3000, 31);
  const BfzImage base = vazizirtest::WriteBfz(files, {.m_Method = 8, .m_BlockSize = 2048, .m_FilesPerPage = 2});
  struct Case {
    const char* what;
    void (*damage)(BfzImage&);
  };
  const Case cases[] = {
      {"wrong magic", [](BfzImage& i) { i.PatchU32(0, 0x00454242); }},
      {"block size 0", [](BfzImage& i) { i.PatchU32(16, 0); }},
      {"unknown method", [](BfzImage& i) { i.PatchU32(8, 3); }},
      {"method above 8", [](BfzImage& i) { i.PatchU32(8, 9); }},
      {"stored size above the raw buffer", [](BfzImage& i) { i.PatchU32(i.m_Blocks[1].m_EntryOffset + 28, 3073); }},
      {"file pages beyond capacity", [](BfzImage& i) { i.PatchU32(i.m_FilePageOffsets[1], 3); }},
      {"capacity the file cannot hold", [](BfzImage& i) { i.PatchU32(64, 0x40000000); }},
      {"file count above capacity", [](BfzImage& i) { i.PatchU32(76, 5); }},
      {"file count the pages do not hold", [](BfzImage& i) { i.PatchU32(24, 1); }},
      {"page beyond the file", [](BfzImage& i) { i.PatchU64(40, i.m_Bytes.size() - 8); }},
      {"page count the file cannot hold", [](BfzImage& i) { i.PatchU32(32, 0x10000000); }},
      {"stored bytes beyond the file", [](BfzImage& i) { i.PatchU64(i.m_Blocks[0].m_EntryOffset + 8, i.m_Bytes.size() - 4); }},
      {"block larger than the block size", [](BfzImage& i) { i.PatchU32(i.m_Blocks[0].m_EntryOffset + 24, 2049); }},
      {"empty block", [](BfzImage& i) { i.PatchU32(i.m_Blocks[0].m_EntryOffset + 24, 0); }},
      {"overlapping blocks", [](BfzImage& i) { i.PatchU64(i.m_Blocks[1].m_EntryOffset, i.m_Blocks[0].m_StreamPosition + 1); }},
      {"block count the file cannot hold", [](BfzImage& i) { i.PatchU32(84, 0x20000000); }},
  };
  for (const Case& c : cases) {
    BfzImage image = base;
    c.damage(image);
    const std::string path = m_Folder.Write("bad.lin.bfz", image.m_Bytes);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    EXPECT_EQ(archive.Open(path.c_str(), true), 0) << c.what;
    EXPECT_FALSE(archive.IsFileOpen()) << c.what;
    EXPECT_EQ(big::BlockLoader::Get(), nullptr) << c.what;
  }
  // Version 4 is refused even with the right magic; it and a short header
  // keep the file open until Close.
  BfzImage old = base;
  old.PatchU32(4, 4);
  BfzImage cut = base;
  cut.m_Bytes.resize(600);
  CompressedVazIzirArchive archive(-1, 0, 0, 0, 0);
  for (const BfzImage* image : {&old, &cut}) {
    EXPECT_EQ(archive.Open(m_Folder.Write("v4.lin.bfz", image->m_Bytes).c_str(), false), 0);
    EXPECT_TRUE(archive.IsFileOpen());
    archive.Close();
    EXPECT_FALSE(archive.IsFileOpen());
  }
  // The untouched container opens.
  ASSERT_EQ(archive.Open(m_Folder.Write("good.lin.bfz", base.m_Bytes).c_str(), false), 1);
  ExpectFilesReadBack(archive, files);
  archive.Close();
}

// The header's block size sizes the cache slots and raw buffers before any
// block is read. A size that nothing in the container could need is refused
// at once with the loader's error; a plausible one allocates only what the
// blocks in the table need.
TEST_F(CompressedArchive, ABlockSizeTheContainerCannotNeedIsRefusedBeforeItAllocates) {
  storagetest::ScopedBinding errors("error::Implementation", "error::Interface");
  auto* queue = static_cast<error::Implementation*>(error::g_pInterface.Get());
  ASSERT_NE(queue, nullptr);
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 1500, 52);
  const BfzImage base = vazizirtest::WriteBfz(files, {.m_Method = 1, .m_BlockSize = 2048});
  ASSERT_LT(base.m_Bytes.size(), 2600u);
  constexpr size_t kSmall = 64 * 1024;
  for (uint32_t blockSize : {0x1F090000u, 0xAAAAAAABu, 0xFFFFFFFFu, 0x00080001u}) {
    SCOPED_TRACE(blockSize);
    BfzImage image = base;
    image.PatchU32(16, blockSize);
    const std::string path = m_Folder.Write("huge.lin.bfz", image.m_Bytes);
    const size_t queued = queue->GetQueuedCount();
    FailingAllocator watching(1 << 30);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    EXPECT_EQ(archive.Open(path.c_str(), true), 0);
    EXPECT_FALSE(archive.IsFileOpen());
    EXPECT_EQ(big::BlockLoader::Get(), nullptr);
    EXPECT_LT(watching.GetLargestRequest(), kSmall);
    EXPECT_EQ(queue->GetQueuedCount(), queued + 1);
    archive.Close();
  }
  // The default block size, larger than this whole container, still opens,
  // with slots and raw buffers no larger than its blocks.
  for (uint32_t blockSize : {2048u, 0x80000u}) {
    SCOPED_TRACE(blockSize);
    BfzImage image = base;
    image.PatchU32(16, blockSize);
    const std::string path = m_Folder.Write("fine.lin.bfz", image.m_Bytes);
    FailingAllocator watching(1 << 30);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    ASSERT_EQ(archive.Open(path.c_str(), true), 1);
    EXPECT_LT(watching.GetLargestRequest(), kSmall);
    ExpectFilesReadBack(archive, files);
    archive.Close();
  }
}

// Blocks that cannot be checked or expanded end in a failed read and one
// error record, after bounded attempts, with the other blocks still served.
TEST_F(CompressedArchive, BlocksThatFailTheirCheckOrDecoderFailTheRead) {
  storagetest::ScopedBinding errors("error::Implementation", "error::Interface");
  auto* queue = static_cast<error::Implementation*>(error::g_pInterface.Get());
  ASSERT_NE(queue, nullptr);
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 5 * 2048, 41);
  for (uint32_t method : {5u, 8u}) {
    SCOPED_TRACE(method);
    BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = method, .m_BlockSize = 2048});
    image.PatchU64(image.m_Blocks[1].m_EntryOffset + 16, image.CheckOf(1) ^ 1);             // check mismatch
    image.PatchU64(image.m_Blocks[2].m_EntryOffset + 16, image.CheckOf(2) | 1ull << 32);    // high half not 0
    image.TruncateStored(3, image.m_Blocks[3].m_StoredSize - 9);                            // short output
    const std::string path = m_Folder.Write("failing.lin.bfz", image.m_Bytes);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
    ASSERT_EQ(archive.Open(path.c_str(), false), 1);
    const size_t queued = queue->GetQueuedCount();
    std::vector<uint8_t> out(2048);
    const uint64_t start = 64;
    for (int block : {1, 2, 3}) {
      EXPECT_FALSE(archive.Read(start + 2048 * block, out.data(), 2048, 1)) << block;
      EXPECT_FALSE(archive.Read(start + 2048 * block + 5, out.data(), 10, 1)) << block;  // stays failed
    }
    EXPECT_EQ(queue->GetQueuedCount(), queued + 3);
    for (int block : {0, 4}) {
      ASSERT_TRUE(archive.Read(start + 2048 * block, out.data(), 2048, 1)) << block;
      EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[2048 * block], 2048));
    }
    archive.Close();
  }
  queue->SetEnabled(true);
  queue->Update();
  EXPECT_EQ(queue->GetCurrentCode(), big::kBlockLoadErrorCode);
}

// A block stored as it is (or inverted) is checked whole once; later reads
// of it take only the bytes asked for, straight from the container, and
// fill no cache slot.
TEST_F(CompressedArchive, CheckedStoredBlocksAreReadWithoutTheCache) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 8 * 2048, 17);
  for (uint32_t method : {1u, 2u}) {
    SCOPED_TRACE(method);
    const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = method, .m_BlockSize = 2048});
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
    ASSERT_EQ(archive.Open(m_Folder.Write("stored.lin.bfz", image.m_Bytes).c_str(), false), 1);
    big::BlockCache* cache = archive.GetCache();
    auto cached = [&](size_t block) {
      return cache->StateOf(archive.FindBlock(image.m_Blocks[block].m_StreamPosition), &archive) != big::kSlotAbsent;
    };
    const uint64_t start = image.m_Blocks[0].m_StreamPosition;
    auto expectRead = [&](uint64_t offset, uint64_t length) {
      std::vector<uint8_t> out(length);
      ASSERT_TRUE(archive.Read(start + offset, out.data(), length, 1));
      EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[offset], length)) << offset;
    };
    // Far from the start, so no read-ahead: blocks 4 to 6, checked on the way.
    expectRead(4 * 2048 + 100, 2 * 2048 - 50);
    EXPECT_TRUE(cached(4) && cached(5) && cached(6));
    cache->ForgetOwner(&archive);
    const uint32_t expansions = big::BlockLoader::Get()->GetReaderExpansionCount();
    expectRead(4 * 2048 + 1000, 2048 + 7);  // across the edge of blocks 4 and 5
    expectRead(6 * 2048 + 3, 1);
    EXPECT_FALSE(cached(4) || cached(5) || cached(6));
    EXPECT_EQ(big::BlockLoader::Get()->GetReaderExpansionCount(), expansions);
    expectRead(2 * 2048 + 10, 20);  // never checked: through a slot
    EXPECT_TRUE(cached(2));
    archive.Close();
  }
}

// A reader that misses the cache reads, checks and expands the block on its
// own thread instead of waking the block threads; LZMA blocks and blocks
// that fail their check still go to the loader, which retries and reports.
TEST_F(CompressedArchive, ReadersExpandMissedBlocksThemselves) {
  storagetest::ScopedBinding errors("error::Implementation", "error::Interface");
  auto* queue = static_cast<error::Implementation*>(error::g_pInterface.Get());
  ASSERT_NE(queue, nullptr);
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 6 * 2048, 23);
  struct Case {
    uint32_t m_Method;
    uint32_t m_ByReader;  // expansions by the reader for one missed block
  };
  for (const Case c : {Case{2, 1}, Case{5, 1}, Case{8, 0}}) {
    SCOPED_TRACE(c.m_Method);
    BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = c.m_Method, .m_BlockSize = 2048});
    image.PatchU64(image.m_Blocks[2].m_EntryOffset + 16, image.CheckOf(2) ^ 4);
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
    ASSERT_EQ(archive.Open(m_Folder.Write("mixed.lin.bfz", image.m_Bytes).c_str(), false), 1);
    big::BlockLoader* loader = big::BlockLoader::Get();
    HoldingWatch watch(HoldingWatch::kCountOnly);
    archive.SetExpansionWatch(&watch);
    const uint64_t start = image.m_Blocks[0].m_StreamPosition;
    const uint32_t expansions = loader->GetReaderExpansionCount();
    // Random reads (read-ahead 0): block 4, then the end of 0 into 1.
    std::vector<uint8_t> out(2048 + 100);
    ASSERT_TRUE(archive.Read(start + 4 * 2048 + 5, out.data(), 300, 1));
    EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[4 * 2048 + 5], 300));
    EXPECT_EQ(loader->GetReaderExpansionCount(), expansions + c.m_ByReader);
    ASSERT_TRUE(archive.Read(start + 1000, out.data(), 2048, 1));
    EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[1000], 2048));
    // Block 1, which the read needs next, is queued for the block threads
    // too: whichever gets to it first expands it.
    const uint32_t after = loader->GetReaderExpansionCount();
    EXPECT_GE(after, expansions + 2 * c.m_ByReader);
    EXPECT_LE(after, expansions + 3 * c.m_ByReader);
    // The damaged block: the loader's attempts, one error, and the read
    // fails; nobody expands it (the reader may expand read-ahead meanwhile).
    const size_t queued = queue->GetQueuedCount();
    EXPECT_FALSE(archive.Read(start + 2 * 2048 + 1, out.data(), 10, 1));
    EXPECT_FALSE(archive.Read(start + 2 * 2048 + 20, out.data(), 10, 1));
    EXPECT_EQ(queue->GetQueuedCount(), queued + 1);
    EXPECT_EQ(watch.Total(image.m_Blocks[2].m_StreamPosition), 0u);
    archive.Close();
  }
}

// A random read of an LZO block expands only the start of the block that it
// reads (and a little more); a read further on expands the block whole. A stream
// damaged near its end still gives the bytes before the damage, and the
// read of the damaged part fails.
TEST_F(CompressedArchive, RandomReadsExpandOnlyTheStartOfAnLzoBlockTheyNeed) {
  storagetest::ScopedBinding errors("error::Implementation", "error::Interface");
  const uint32_t kBlock = 0x10000;
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 4 * kBlock, 29);
  BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = kBlock});
  image.TruncateStored(1, image.m_Blocks[1].m_StoredSize - 9);
  CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
  ASSERT_EQ(archive.Open(m_Folder.Write("prefix.lin.bfz", image.m_Bytes).c_str(), false), 1);
  big::BlockCache* cache = archive.GetCache();
  const uint64_t start = image.m_Blocks[0].m_StreamPosition;
  // The most of block b that any slot holds.
  auto held = [&](size_t b) {
    uint32_t most = 0;
    for (uint32_t i = 0; i < cache->GetSlotCount(); ++i) {
      const big::BlockCacheSlot* slot = cache->GetSlot(i);
      if (slot->mu32_State != big::kSlotFree && slot->mp_Owner == &archive &&
          slot->m_Block.mu64_Position == image.m_Blocks[b].m_StreamPosition)
        most = std::max(most, slot->m_Block.mu32_Size);
    }
    return most;
  };
  auto read = [&](uint64_t offset, uint64_t length) {
    std::vector<uint8_t> out(length);
    if (!archive.Read(start + offset, out.data(), length, 1)) return false;
    EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[offset], length)) << offset;
    return true;
  };
  // Far from the start, so no read-ahead.
  ASSERT_TRUE(read(2 * kBlock + 100, 200));
  EXPECT_GE(held(2), 300u);
  EXPECT_LT(held(2), kBlock / 2);
  EXPECT_EQ(cache->StateOf(archive.FindBlock(start + 2 * kBlock), &archive), big::kSlotAbsent);
  ASSERT_TRUE(read(2 * kBlock + 150, 100));  // inside what is held
  ASSERT_TRUE(read(2 * kBlock + 40000, 100));
  EXPECT_EQ(held(2), kBlock);
  // The damaged block.
  EXPECT_TRUE(read(kBlock + 10, 1000));
  EXPECT_FALSE(read(kBlock + kBlock - 100, 100));
  archive.Close();
}

// A reader that has waited in vain for a block a block thread is expanding
// reads and expands a queued block nobody has taken, at the same time; every
// block is expanded once, by whoever takes it first, reads across block
// edges and over three blocks at once give the stream's bytes, and a block
// that passes its check but does not expand when the reader takes it ahead
// fails there, once, and its reads fail with one error.
TEST_F(CompressedArchive, AWaitingReaderExpandsAQueuedBlockWhileTheBlockThreadsExpandTheirOwn) {
  storagetest::ScopedBinding errors("error::Implementation", "error::Interface");
  auto* queue = static_cast<error::Implementation*>(error::g_pInterface.Get());
  ASSERT_NE(queue, nullptr);
  const uint32_t kBlock = 0x10000;
  // Blocks 1 to n held in the n block threads, n + 1 and n + 2 queued.
  const uint32_t threads = BlockThreads();
  const uint32_t first = threads + 1;  // the reader's
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, (threads + 4) * kBlock, 61);
  const std::vector<uint8_t>& data = files[0].m_Data;
  struct Case {
    uint32_t m_Chunk;
    bool m_Damaged;  // the reader's block decodes short, under a good check
  };
  for (const Case c : {Case{4999, false}, Case{2 * kBlock + 100, false}, Case{4999, true}}) {
    SCOPED_TRACE(c.m_Chunk);
    SCOPED_TRACE(c.m_Damaged);
    BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = kBlock});
    if (c.m_Damaged) image.TruncateStored(first, image.m_Blocks[first].m_StoredSize - 9);
    // 1 MB: a slot for every block, so none is expanded twice for want of room.
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    ASSERT_EQ(archive.Open(m_Folder.Write("overlap.lin.bfz", image.m_Bytes).c_str(), false), 1);
    ASSERT_GE(archive.GetCache()->GetSlotCount(), archive.GetBlockCount());
    HoldingWatch watch(HoldingWatch::kHoldUntilAReaderExpands);
    archive.SetExpansionWatch(&watch);
    ASSERT_TRUE(HoldTheBlockThreads(archive, image, watch));
    const size_t queued = queue->GetQueuedCount();
    const uint64_t start = image.m_Blocks[0].m_StreamPosition;
    std::vector<uint8_t> out;
    for (uint64_t at = kBlock; at < data.size(); at += c.m_Chunk) {
      const uint64_t n = std::min<uint64_t>(c.m_Chunk, data.size() - at);
      out.assign(n, 0);
      const bool damaged = c.m_Damaged && at < (first + 1) * kBlock && at + n > first * kBlock;
      ASSERT_EQ(archive.Read(start + at, out.data(), n, 1), !damaged) << at;
      if (!damaged) {
        ASSERT_EQ(0, std::memcmp(out.data(), &data[at], n)) << at;
      }
    }
    EXPECT_FALSE(watch.TimedOut());
    EXPECT_TRUE(watch.LetGoByReader());
    EXPECT_EQ(watch.ByReader(image.m_Blocks[first].m_StreamPosition), 1u);
    for (size_t b = 1; b < image.m_Blocks.size(); ++b)
      EXPECT_EQ(watch.Total(image.m_Blocks[b].m_StreamPosition), 1u) << "block " << b;
    EXPECT_EQ(queue->GetQueuedCount(), queued + (c.m_Damaged ? 1 : 0));
    archive.Close();
  }
}

// An archive closes while every block thread is inside its blocks and two
// more are queued; another archive's reader meanwhile gets every byte with
// the threads held, expanding every block itself.
TEST_F(CompressedArchive, AnArchiveClosesWithBlocksInFlightWhileAnotherReadsPastTheHeldThreads) {
  const uint32_t kBlock = 0x10000;
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, (BlockThreads() + 4) * kBlock, 67);
  const std::vector<uint8_t>& data = files[0].m_Data;
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = kBlock});
  const std::string path = m_Folder.Write("inflight.lin.bfz", image.m_Bytes);
  CompressedVazIzirArchive closing(-1, 1, 0, 0, 2);
  CompressedVazIzirArchive reading(-1, 1, 0, 0, 2);
  ASSERT_EQ(closing.Open(path.c_str(), false), 1);
  ASSERT_EQ(reading.Open(path.c_str(), false), 1);
  HoldingWatch held(HoldingWatch::kHoldUntilTheTestLetsGo);
  HoldingWatch counted(HoldingWatch::kCountOnly);
  closing.SetExpansionWatch(&held);
  reading.SetExpansionWatch(&counted);
  ASSERT_TRUE(HoldTheBlockThreads(closing, image, held));
  std::thread closer([&] { closing.Close(); });
  const uint64_t start = image.m_Blocks[0].m_StreamPosition;
  std::vector<uint8_t> out;
  bool same = true;
  for (uint64_t at = 0; at < data.size() && same; at += 4999) {
    const uint64_t n = std::min<uint64_t>(4999, data.size() - at);
    out.assign(n, 0);
    same = reading.Read(start + at, out.data(), n, 1) && std::memcmp(out.data(), &data[at], n) == 0;
  }
  held.LetGo();
  closer.join();
  EXPECT_TRUE(same);
  EXPECT_FALSE(held.TimedOut());
  for (size_t b = 0; b < image.m_Blocks.size(); ++b)
    EXPECT_EQ(counted.Total(image.m_Blocks[b].m_StreamPosition), 1u) << "block " << b;
  big::BlockLoader* loader = big::BlockLoader::Get();
  ASSERT_NE(loader, nullptr);
  big::BlockRequest r{};
  for (uint32_t i = 0; loader->GetRequest(i, &r); ++i) EXPECT_NE(r.mp_Archive, &closing);
  big::BlockCache* cache = closing.GetCache();
  for (uint32_t i = 0; i < cache->GetSlotCount(); ++i) EXPECT_EQ(cache->GetSlot(i)->mu32_State, big::kSlotFree);
  reading.Close();
}

// Shared caches keep the first container's slots and method; each block is
// still expanded by its own container's method.
TEST_F(CompressedArchive, SharedCacheServesContainersOfDifferentMethods) {
  const std::vector<FileSpec> a = bfztest::SampleFiles(3, 5000, 51);
  const std::vector<FileSpec> b = bfztest::SampleFiles(3, 7000, 61);
  const std::string pathA =
      m_Folder.Write("a.lin.bfz", vazizirtest::WriteBfz(a, {.m_Method = 8, .m_BlockSize = 4096}).m_Bytes);
  const std::string pathB =
      m_Folder.Write("b.lin.bfz", vazizirtest::WriteBfz(b, {.m_Method = 2, .m_BlockSize = 8192}).m_Bytes);
  CompressedVazIzirArchive first(3, 1, 0, 0, 1);
  CompressedVazIzirArchive second(3, 4, 0, 1, 1);
  ASSERT_EQ(first.Open(pathA.c_str(), false), 1);
  ASSERT_EQ(second.Open(pathB.c_str(), false), 1);
  EXPECT_EQ(first.GetCache(), second.GetCache());
  big::BlockCache* cache = first.GetCache();
  EXPECT_EQ(cache->GetMethod(), 8u);
  EXPECT_EQ(cache->GetSlotCount(), first.GetBlockCount());  // min(1 MB / 4 KB, block count)
  for (int round = 0; round < 2; ++round) {
    ExpectFilesReadBack(first, a);
    ExpectFilesReadBack(second, b);
  }
  // Closing one archive frees its slots only.
  first.Close();
  for (uint32_t i = 0; i < cache->GetSlotCount(); ++i) EXPECT_NE(cache->GetSlot(i)->mp_Owner, &first);
  ExpectFilesReadBack(second, b);
  second.Close();
}

TEST_F(CompressedArchive, TheLastCloseStopsTheThreadsAndTheNextOpenStartsThem) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(2, 3000, 71);
  const std::string path =
      m_Folder.Write("t.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 1, .m_BlockSize = 2048}).m_Bytes);
  CompressedVazIzirArchive one(-1, 1, 0, 0, 1), two(-1, 1, 0, 0, 1);
  ASSERT_EQ(one.Open(path.c_str(), false), 1);
  big::BlockLoader* loader = big::BlockLoader::Get();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetState(), EngineThread::STATE_RUNNING);
  ASSERT_EQ(two.Open(path.c_str(), false), 1);
  EXPECT_EQ(big::BlockLoader::Get(), loader);
  ExpectFilesReadBack(one, files);
  one.Close();
  EXPECT_EQ(big::BlockLoader::Get(), loader);
  ExpectFilesReadBack(two, files);
  two.Close();
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);
  EXPECT_EQ(win32::WaitForSingleObject(big::GetExpandThreadRunningEvent(), 0), win32::WAIT_TIMEOUT);
  ASSERT_EQ(one.Open(path.c_str(), false), 1);
  ASSERT_NE(big::BlockLoader::Get(), nullptr);
  ExpectFilesReadBack(one, files);
  one.Close();
}

// Read-ahead that waits unread for more than 120 s of the engine clock is
// dropped. Staggered read-ahead of an archive of priority 0 comes due a
// block ahead for each block thread (priorities 0, 2 and on) when the cache
// has a slot for each besides the reader's, else one block ahead; the rest
// waits for a promotion that never comes here, so it is still queued when
// the clock jumps.
TEST_F(CompressedArchive, StaleReadAheadIsDroppedByTheEngineClock) {
  bfztest::TestClock clock;
  // Staggered read-ahead of a priority-0 archive comes due a block for each
  // block thread, as far as the cache has room beside one slot: here that
  // leaves the last block queued unread, or all but the first.
  const uint32_t threads = BlockThreads();
  const uint32_t blocks = threads + 6;
  struct Case {
    uint32_t m_BlockSize;
    bool m_Roomy;  // a slot for every block; else two slots
  };
  for (const Case& c : {Case{1024, true}, Case{0x80000, false}}) {
    SCOPED_TRACE(c.m_Roomy);
    const std::vector<FileSpec> files = bfztest::SampleFiles(1, blocks * c.m_BlockSize, 3);
    const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 1, .m_BlockSize = c.m_BlockSize});
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
    ASSERT_EQ(archive.Open(m_Folder.Write("stale.lin.bfz", image.m_Bytes).c_str(), false), 1);
    if (c.m_Roomy)
      ASSERT_GE(archive.GetCache()->GetSlotCount(), blocks);
    else
      ASSERT_EQ(archive.GetCache()->GetSlotCount(), 2u);
    std::vector<uint32_t> unread;
    for (uint32_t j = c.m_Roomy ? threads : 1; j <= threads; ++j) unread.push_back(2 * j);
    big::BlockLoader* loader = big::BlockLoader::Get();
    const big::BlockRecord first = archive.FindBlock(image.m_Blocks[0].m_StreamPosition);
    // Staggered: the next blocks at priorities 0, 2, 4 and so on.
    EXPECT_EQ(loader->Prefetch(threads + 1, first, &archive, 0), threads + 1);
    auto queuedPriorities = [&] {
      std::vector<uint32_t> priorities;
      big::BlockRequest r{};
      for (uint32_t i = 0; loader->GetRequest(i, &r); ++i) {
        EXPECT_EQ(r.mu8_Urgent, 0);
        if (!r.mp_Raw) priorities.push_back(r.mu32_Priority);
      }
      return priorities;
    };
    // Bounded: the block threads read the due requests soon; the cached
    // ones are then no longer listed.
    auto cached = [&](size_t b) {
      return archive.GetCache()->StateOf(archive.FindBlock(image.m_Blocks[b].m_StreamPosition), &archive) ==
             big::kSlotReady;
    };
    const size_t due = threads + 1 - unread.size();
    for (int i = 0; i < 20000 && !(cached(due) && queuedPriorities().size() == unread.size()); ++i)
      win32::Sleep(1);
    // A block asked for now is read after every thread has looked at the
    // list since: what they left unread then is left for good.
    const size_t asked = threads + 3;
    EXPECT_EQ(loader->Prefetch(1, archive.FindBlock(image.m_Blocks[asked - 1].m_StreamPosition), &archive, 1), 1u);
    for (int i = 0; i < 20000 && !cached(asked); ++i) win32::Sleep(1);
    EXPECT_TRUE(cached(asked));
    EXPECT_EQ(queuedPriorities(), unread);
    clock.AdvanceSeconds(121);
    // Any new request wakes the loader, which drops the stale ones on its walk.
    const big::BlockRecord far = archive.FindBlock(image.m_Blocks[asked].m_StreamPosition);  // queues the next
    EXPECT_EQ(loader->Prefetch(1, far, &archive, 0), 1u);
    for (int i = 0; i < 20000 && !queuedPriorities().empty(); ++i) win32::Sleep(1);
    EXPECT_TRUE(queuedPriorities().empty());
    archive.Close();
  }
}

// A demand cancels the archive's read-ahead that is not read yet; here the
// staggered read-ahead of a priority-0 archive waits unread, so the cancel
// is seen as soon as the demand returns.
TEST_F(CompressedArchive, ADemandCancelsUnreadReadAhead) {
  const uint32_t threads = BlockThreads();
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, (threads + 6) * 1024, 4);
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 2, .m_BlockSize = 1024});
  CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
  ASSERT_EQ(archive.Open(m_Folder.Write("cancel.lin.bfz", image.m_Bytes).c_str(), false), 1);
  big::BlockLoader* loader = big::BlockLoader::Get();
  // A block for each block thread is read at once (priorities 0 to
  // 2 (n - 1)); the last two wait.
  EXPECT_EQ(loader->Prefetch(threads + 2, archive.FindBlock(64), &archive, 0), threads + 2);
  auto unreadReadAhead = [&] {
    uint32_t n = 0;
    big::BlockRequest r{};
    for (uint32_t i = 0; loader->GetRequest(i, &r); ++i)
      n += !r.mu8_Urgent && !r.mp_Raw && r.mu32_Priority >= 2 * threads;
    return n;
  };
  for (int i = 0; i < 20000 && (unreadReadAhead() != 2 || loader->GetRequestCount() != 2); ++i) win32::Sleep(1);
  ASSERT_EQ(unreadReadAhead(), 2u);
  const big::BlockRecord far = archive.FindBlock(64 + (threads + 4) * 1024);
  loader->Request(&archive, far, big::kDemandReadAhead);
  EXPECT_EQ(unreadReadAhead(), 0u);
  std::vector<uint8_t> out(1024);
  ASSERT_TRUE(archive.Read(far.mu64_Position, out.data(), out.size(), 1));
  EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[(threads + 4) * 1024], out.size()));
  archive.Close();
}

// Read-ahead follows contiguous reads only: a read elsewhere in the stream
// fetches just the blocks it needs itself, so a random reader never waits
// behind blocks it will not read; a read going on from where the last one
// ended fetches ahead again.
TEST_F(CompressedArchive, OnlyContiguousReadsFetchAhead) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 40 * 1024, 6);
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 1024});
  // Priority 2: staggered read-ahead is read at once, so the loader runs dry.
  CompressedVazIzirArchive archive(-1, 1, 0, 2, 2);
  ASSERT_EQ(archive.Open(m_Folder.Write("ahead.lin.bfz", image.m_Bytes).c_str(), false), 1);
  ASSERT_GE(archive.GetCache()->GetSlotCount(), 40u);
  big::BlockLoader* loader = big::BlockLoader::Get();
  auto cached = [&](size_t block) {
    for (int i = 0; i < 20000 && loader->GetRequestCount() != 0; ++i) win32::Sleep(1);  // bounded
    EXPECT_EQ(loader->GetRequestCount(), 0u);
    const big::BlockRecord& b = archive.FindBlock(image.m_Blocks[block].m_StreamPosition);
    return archive.GetCache()->StateOf(b, &archive) != big::kSlotAbsent;
  };
  auto read = [&](size_t block, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> out(length);
    const uint64_t at = image.m_Blocks[block].m_StreamPosition + offset;
    ASSERT_TRUE(archive.Read(at, out.data(), length, 1));
    EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[at - image.m_Blocks[0].m_StreamPosition], length));
  };
  read(10, 100, 200);  // far from the start: random
  EXPECT_TRUE(cached(10));
  EXPECT_FALSE(cached(11));
  EXPECT_FALSE(cached(12));
  read(10, 300, 200);  // goes on where the last ended
  EXPECT_TRUE(cached(11));
  EXPECT_TRUE(cached(12));
  // A streaming reader keeps the blocks in flight for its block threads
  // queued.
  const uint32_t ahead = big::StreamingReadAhead(2, loader->GetExpanderCount(), archive.GetCache()->GetSlotCount());
  ASSERT_LT(11 + ahead, 30u);
  EXPECT_TRUE(cached(10 + ahead));
  EXPECT_FALSE(cached(11 + ahead));
  read(30, 500, 2000);  // random again, past those, over three blocks: those three only
  EXPECT_TRUE(cached(31));
  EXPECT_TRUE(cached(32));
  EXPECT_FALSE(cached(33));
  archive.Close();
}

// A cache of two 512 KB slots lends a streaming reader the slots its block
// threads need; a reader jumping about the same archive keeps to the
// budget. Either way the bytes read back whole.
TEST_F(CompressedArchive, OnlyAStreamingReaderFillsTheSlotsTheCacheLends) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(8, 520 * 1024, 91);
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 0x80000});
  ASSERT_GE(image.m_Blocks.size(), 8u);
  const std::string path = m_Folder.Write("lent.lin.bfz", image.m_Bytes);
  const uint32_t expanders = big::BlockExpandersFor(win32::GetLogicalProcessorCount());
  auto lentInUse = [](CompressedVazIzirArchive& archive) {
    big::BlockCache* cache = archive.GetCache();
    uint32_t used = 0;
    cache->Lock();
    for (uint32_t i = cache->GetSlotCount(); i < cache->GetStreamingSlotCount(); ++i)
      used += cache->GetSlot(i)->mu32_State != big::kSlotFree ? 1 : 0;
    cache->Unlock();
    return used;
  };
  {
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 3);
    ASSERT_EQ(archive.Open(path.c_str(), false), 1);
    ASSERT_EQ(archive.GetCache()->GetSlotCount(), 2u);
    const uint32_t lent = big::LentSlotsFor(2, expanders, static_cast<uint32_t>(image.m_Blocks.size()));
    ASSERT_GE(lent, 2u);  // the reader's block, one being refilled and at least two block threads
    EXPECT_EQ(archive.GetCache()->GetLentSlotCount(), lent);
    ExpectFilesReadBack(archive, files);  // in entry order, each file where the last ended
    EXPECT_TRUE(archive.IsStreaming());
    EXPECT_GE(lentInUse(archive), 1u);
    archive.Close();
  }
  {
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 3);
    ASSERT_EQ(archive.Open(path.c_str(), false), 1);
    const uint64_t first = image.m_Blocks[0].m_StreamPosition;
    std::vector<uint8_t> out(300);
    for (const size_t block : {7u, 1u, 5u, 3u, 6u, 0u, 4u}) {
      const uint64_t at = image.m_Blocks[block].m_StreamPosition + 1000;
      ASSERT_TRUE(archive.Read(at, out.data(), out.size(), 1)) << block;
      EXPECT_FALSE(archive.IsStreaming());
      size_t file = 0;
      uint64_t in = at - first;
      while (in >= files[file].m_Data.size()) in -= files[file++].m_Data.size();
      ASSERT_LE(in + out.size(), files[file].m_Data.size());
      EXPECT_EQ(0, std::memcmp(out.data(), &files[file].m_Data[in], out.size())) << block;
    }
    EXPECT_EQ(lentInUse(archive), 0u);
    archive.Close();
  }
}

// The loader runs an expander for each processor the process may use
// beyond the reader's and the loader's own, at least one: restricted to one
// processor it runs one, on the whole machine as many as that gives. Either
// way a stream of LZO blocks reads back whole.
TEST_F(CompressedArchive, TheLoaderRunsTheExpandersItsProcessorsAllow) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(12, 9000, 43);
  const std::string path =
      m_Folder.Write("sized.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 8192}).m_Bytes);
  const win32::HANDLE self = win32::GetCurrentThread();
  const win32::DWORD_PTR allowed = win32::SetThreadAffinityMask(self, ~win32::DWORD_PTR{0});
  ASSERT_NE(allowed, 0u);
  const win32::DWORD_PTR one = allowed & (~allowed + 1);
  for (const win32::DWORD_PTR mask : {one, allowed}) {
    SCOPED_TRACE(mask);
    ASSERT_NE(win32::SetThreadAffinityMask(self, mask), 0u);
    const uint32_t processors = win32::GetLogicalProcessorCount();
    EXPECT_EQ(processors == 1, mask == one);
    CompressedVazIzirArchive archive(-1, 1, 0, 5, 3);
    ASSERT_EQ(archive.Open(path.c_str(), false), 1);
    win32::SetThreadAffinityMask(self, allowed);  // the block threads keep what they were started with
    EXPECT_EQ(big::BlockLoader::Get()->GetExpanderCount(), big::BlockExpandersFor(processors));
    if (mask == one) {
      EXPECT_EQ(big::BlockLoader::Get()->GetExpanderCount(), 1u);
    }
    ExpectFilesReadBack(archive, files);
    archive.Close();
  }
}

// The loader clocks its threads only while asked to: a pass in order with
// the times off leaves them all at 0, the same pass over other blocks with
// them on shows the blocks expanded (on the block threads or by the reader)
// and the list locks taken.
TEST_F(CompressedArchive, ThePipelineTimesGrowOnlyWhileTheLoaderKeepsThem) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(1, 24 * 2048, 29);
  const BfzImage image = vazizirtest::WriteBfz(files, {.m_Method = 5, .m_BlockSize = 2048});
  CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
  ASSERT_EQ(archive.Open(m_Folder.Write("timed.lin.bfz", image.m_Bytes).c_str(), false), 1);
  big::BlockLoader* loader = big::BlockLoader::Get();
  const uint64_t start = image.m_Blocks[0].m_StreamPosition;
  auto readBlocks = [&](uint32_t first, uint32_t count) {
    std::vector<uint8_t> out(700);
    for (uint64_t at = first * 2048; at < (first + count) * 2048; at += out.size()) {
      const uint64_t n = std::min<uint64_t>(out.size(), (first + count) * 2048 - at);
      ASSERT_TRUE(archive.Read(start + at, out.data(), n, 1));
      ASSERT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[at], n)) << at;
    }
  };
  auto sum = [](const big::PipelineTimes& t, std::initializer_list<big::PipelineTime> kinds) {
    uint64_t total = 0;
    for (big::PipelineTime k : kinds) total += t.mau64_Ns[k];
    return total;
  };
  readBlocks(0, 12);
  big::PipelineTimes times = loader->GetTimes();
  for (uint32_t i = 0; i < big::kPipelineTimeCount; ++i) EXPECT_EQ(times.mau64_Ns[i], 0u) << i;
  EXPECT_EQ(times.mu64_ListLocks, 0u);
  loader->KeepTimes(true);
  readBlocks(12, 12);
  loader->KeepTimes(false);
  times = loader->GetTimes();
  EXPECT_GT(sum(times, {big::kTimeExpanding, big::kTimeReaderExpanding}), 0u);
  EXPECT_GT(times.mu64_ListLocks, 0u);
  archive.Close();
}

// How many expanders a machine gets, and how many blocks a streaming reader
// keeps queued: half as many blocks again as block threads, never fewer than the
// archive's own read-ahead, never more than the cache has slots for beside
// the reader's block and one being refilled, and none for an archive that
// asks for no read-ahead.
TEST(BlockPipelineSize, ExpandersFollowTheProcessorsAndStreamingReadAheadTheThreadsAndSlots) {
  struct Expanders {
    uint32_t m_Processors, m_Expanders;
  };
  for (const Expanders c : {Expanders{1, 1}, Expanders{2, 1}, Expanders{3, 1}, Expanders{4, 2}, Expanders{6, 4},
                            Expanders{9, 7}, Expanders{10, 8}, Expanders{15, 8}, Expanders{256, 8}})
    EXPECT_EQ(big::BlockExpandersFor(c.m_Processors), c.m_Expanders) << c.m_Processors;
  // Lent slots: the reader's block, one being refilled and half as many
  // blocks again as block threads, less the budget, never past the
  // archive's blocks.
  struct Lent {
    uint32_t m_Slots, m_Expanders, m_Blocks, m_Lent;
  };
  for (const Lent c : {Lent{6, 8, 400, 9}, Lent{6, 1, 400, 0}, Lent{6, 3, 400, 2}, Lent{6, 4, 400, 3},
                       Lent{2, 1, 400, 3}, Lent{32, 8, 400, 0}, Lent{6, 8, 9, 3}, Lent{6, 8, 4, 0}})
    EXPECT_EQ(big::LentSlotsFor(c.m_Slots, c.m_Expanders, c.m_Blocks), c.m_Lent)
        << c.m_Slots << " slots, " << c.m_Expanders << " expanders, " << c.m_Blocks << " blocks";
  struct Ahead {
    uint32_t m_ReadAhead, m_Expanders, m_Slots, m_Ahead;
  };
  for (const Ahead c : {Ahead{3, 1, 6, 3}, Ahead{3, 3, 6, 4}, Ahead{3, 4, 6, 4}, Ahead{3, 4, 8, 6}, Ahead{2, 2, 16, 4},
                        Ahead{5, 1, 4, 5}, Ahead{3, 4, 2, 3}, Ahead{1, 4, 64, 7}, Ahead{0, 4, 64, 0}}) {
    EXPECT_EQ(big::StreamingReadAhead(c.m_ReadAhead, c.m_Expanders, c.m_Slots), c.m_Ahead)
        << c.m_ReadAhead << " ahead, " << c.m_Expanders << " expanders, " << c.m_Slots << " slots";
  }
}

// Once the cache and the pool are warm, reading the same files again takes
// nothing from the engine allocator.
TEST_F(CompressedArchive, SteadyBlockReadingAllocatesNothing) {
  FailingAllocator counting(1 << 30);  // forwards every request, counting them down
  const std::vector<FileSpec> files = bfztest::SampleFiles(6, 6000, 81);
  for (uint32_t method : {1u, 5u, 8u}) {
    SCOPED_TRACE(method);
    const std::string path = m_Folder.Write(
        "s.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = method, .m_BlockSize = 4096}).m_Bytes);
    // A cache of 16 MB holds fewer slots than blocks: the reads go round it.
    CompressedVazIzirArchive archive(-1, 1, 0, 0, 2);
    ASSERT_EQ(archive.Open(path.c_str(), false), 1);
    std::vector<uint8_t> out(20000);
    auto readAll = [&] {
      for (const FileSpec& f : files)
        ASSERT_TRUE(archive.Read(archive.GetFilePosition(f.m_Key), out.data(), f.m_Data.size(), 1));
    };
    for (int warm = 0; warm < 3; ++warm) readAll();
    const int before = counting.GetBudget();
    for (int steady = 0; steady < 3; ++steady) readAll();
    EXPECT_EQ(counting.GetBudget(), before);
    archive.Close();
  }
}

// Container bytes damaged at random: the archive refuses them or serves
// what it can; nothing is read or written outside a buffer.
TEST_F(CompressedArchive, SeededDamageIsRefusedOrReadSafely) {
  const std::vector<FileSpec> files = bfztest::SampleFiles(5, 2500, 91);
  for (uint32_t method : {2u, 5u, 8u}) {
    const BfzImage base = vazizirtest::WriteBfz(
        files, {.m_Method = method, .m_BlockSize = 1024, .m_FilesPerPage = 2, .m_BlocksPerPage = 4});
    std::mt19937 random(1000 + method);
    for (int round = 0; round < 25; ++round) {
      BfzImage image = base;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < flips; ++k) {
        // Header, tables or stored bytes, with the tables most often.
        const uint64_t tables = image.m_FilePageOffsets[0];
        const uint64_t at = random() % 3 == 0 ? random() % 128
                            : random() % 2    ? tables + random() % (image.m_Bytes.size() - tables)
                                              : random() % image.m_Bytes.size();
        image.m_Bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      const std::string path = m_Folder.Write("fuzz.lin.bfz", image.m_Bytes);
      CompressedVazIzirArchive archive(-1, 1, 0, 0, 1);
      if (archive.Open(path.c_str(), true) == 1) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < archive.GetHeader().mau32_EntryCount[0]; ++i) {
          const uint64_t size = archive.GetFileSize(i);
          if (archive.IsEmptyEntry(i) || size > 1u << 20) continue;
          out.assign(size, 0);
          archive.Read(archive.GetFilePosition(archive.GetKey(i)), out.data(), size, 1);
          (void)archive.GetFileName(i);
        }
      }
      archive.Close();
      ASSERT_EQ(big::BlockLoader::Get(), nullptr) << "method " << method << " round " << round;
    }
  }
}

}  // namespace

namespace {

TEST(CompressedVazIzirSys, ReadsFilesByHandleAndAnswersAsAFileSystemWithoutDirectories) {
  bfztest::TempFolder folder;
  std::vector<FileSpec> files = bfztest::SampleFiles(3, 4000, 5);
  files[2].m_Key = files[1].m_Key;  // duplicate key: each handle reads its own bytes
  const std::string path =
      folder.Write("fs.lin.bfz", vazizirtest::WriteBfz(files, {.m_Method = 8, .m_BlockSize = 2048}).m_Bytes);
  {
    big::CompressedVazIzirSys fs(path.c_str(), -1, 0, 16, 3, 0);
    ASSERT_TRUE(fs.IsOpen());
    EXPECT_STREQ(fs.GetName(), path.c_str());
    const uint32_t file = fs.FindFile(0x100);
    ASSERT_EQ(file, 0u);
    EXPECT_EQ(fs.FindFile(0x999), big::kInvalidFileHandle);
    EXPECT_EQ(fs.GetFileSize(file), files[0].m_Data.size());
    std::vector<uint8_t> out(files[0].m_Data.size() + 10, 0xEE);
    // Past the end: up to the end only; at or beyond the size: nothing.
    EXPECT_EQ(fs.Read(file, 100, out.data(), out.size()), files[0].m_Data.size() - 100);
    EXPECT_EQ(0, std::memcmp(out.data(), &files[0].m_Data[100], files[0].m_Data.size() - 100));
    EXPECT_EQ(out[files[0].m_Data.size() - 100], 0xEE);
    EXPECT_EQ(fs.Read(file, files[0].m_Data.size(), out.data(), 5), 0u);
    EXPECT_EQ(fs.Read(file, ~uint64_t{0}, out.data(), 5), 0u);
    EXPECT_EQ(fs.Read(file, 10, out.data(), ~uint64_t{0}), files[0].m_Data.size() - 10);
    for (uint32_t handle : {1u, 2u}) {
      out.assign(files[handle].m_Data.size(), 0);
      EXPECT_EQ(fs.Read(handle, 0, out.data(), out.size()), out.size());
      EXPECT_EQ(out, files[handle].m_Data) << handle;
    }
    big::Key key = 0;
    EXPECT_EQ(*fs.GetRootKey(&key), 0x1234u);
    EXPECT_EQ(*fs.GetKey(&key, 2), files[1].m_Key);
    char name[big::kNameBufferSize];
    EXPECT_TRUE(fs.GetFileName(0, name));
    EXPECT_STREQ(name, "No FAT");  // opened without names
    EXPECT_TRUE(fs.GetDirName(0, name));
    EXPECT_STREQ(name, "No FAT");
    EXPECT_TRUE(fs.GetDirName(big::kInvalidDirectory, name));
    EXPECT_STREQ(name, "???");
    EXPECT_EQ(fs.GetRootDir(), 0u);
    EXPECT_EQ(fs.CountSubDirs(0), 0u);
    EXPECT_EQ(fs.FindSubDir(0, "x"), big::kInvalidDirectory);
    EXPECT_EQ(fs.GetFirstSubDir(0), big::kInvalidDirectory);
    EXPECT_TRUE(fs.IsValidDir(0));
    EXPECT_FALSE(fs.IsValidDir(0x12FFFFFFu));  // only the low 24 bits count
    EXPECT_TRUE(fs.IsValidDir(0xFF00FFFFu));
    EXPECT_FALSE(fs.CanModify());
    EXPECT_EQ(fs.Write(0, 0, out.data(), 1), 0u);
    EXPECT_EQ(fs.CreateFile(0, "new", 0x42), big::kInvalidFileHandle);
    EXPECT_TRUE(fs.CheckConsistency());
  }
  EXPECT_EQ(big::BlockLoader::Get(), nullptr);  // the file system closed its archive

  big::CompressedVazIzirSys missing((path + ".none").c_str(), -1, 0, 0, 0, 0);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.FindFile(0x100), big::kInvalidFileHandle);
  uint8_t byte = 0;
  EXPECT_EQ(missing.Read(0, 0, &byte, 1), 0u);
  EXPECT_EQ(missing.GetRootDir(), big::kInvalidDirectory);
  bfztest::ResetSharedCaches();
}

TEST(CompressedVazIzirSys, ExtensionIsTheNameFromItsLastDot) {
  char out[big::kNameBufferSize];
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {{"a.b.dds", ".dds"}, {"readme", ""}, {"trailing.", "."}, {"", ""}};
  for (const auto& c : cases) {
    big::CopyExtension(c.name, out);
    EXPECT_STREQ(out, c.extension) << c.name;
  }
  const std::string longName(400, 'x');
  big::CopyName(longName.c_str(), out);
  EXPECT_EQ(std::strlen(out), big::kNameBufferSize - 1);
}

// Archive set-up: defaults of the cache and block sizes, the stored path.
TEST(CompressedArchiveSetUp, DefaultsAndThePathLimit) {
  {
    CompressedVazIzirArchive archive(-1, 0, 0, 0, 0);
    EXPECT_EQ(archive.GetCacheSize(), 4194304u);
    EXPECT_EQ(archive.GetHeader().mu32_BlockSize, 524288u);
    EXPECT_EQ(archive.GetHeader().mu32_Word20, 4096u);
    EXPECT_EQ(archive.GetCacheIndex(), -1);
    const std::string longPath(2000, 'p');
    EXPECT_FALSE(archive.OpenPath(longPath.c_str()));
    EXPECT_EQ(std::strlen(archive.GetPath()), 1023u);
    archive.Close();
    archive.Close();
  }
  CompressedVazIzirArchive eight(4, 8, 4096, 2, 3);
  EXPECT_EQ(eight.GetCacheSize(), 8388608u);
  EXPECT_EQ(eight.GetHeader().mu32_BlockSize, 4096u);
  EXPECT_EQ(eight.GetCacheIndex(), 4);
  bfztest::ResetSharedCaches();
}

// The shared caches live while an archive does: the last archive destroyed
// frees them, and the next one made finds a fresh table.
TEST(CompressedArchiveSetUp, TheLastArchiveFreesTheSharedCaches) {
  bfztest::ResetSharedCaches();
  ASSERT_EQ(big::BlockCacheTable::Peek(), nullptr);
  {
    CompressedVazIzirArchive first(0, 0, 0, 0, 0);
    big::BlockCacheTable* table = big::BlockCacheTable::Peek();
    ASSERT_NE(table, nullptr);
    {
      CompressedVazIzirArchive second(1, 0, 0, 0, 0);
      EXPECT_EQ(big::BlockCacheTable::Peek(), table);
    }
    EXPECT_EQ(big::BlockCacheTable::Peek(), table) << "freed while an archive still uses it";
  }
  EXPECT_EQ(big::BlockCacheTable::Peek(), nullptr);
  {
    CompressedVazIzirArchive again(-1, 0, 0, 0, 0);
    EXPECT_NE(big::BlockCacheTable::Peek(), nullptr);
  }
  EXPECT_EQ(big::BlockCacheTable::Peek(), nullptr);
}

}  // namespace
