// The prefetch cache: entry sizes, the load handed to another thread and
// published, the budget, persistent entries, releases and world switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "slib/mixdescriptors.h"
#include "slib/prefetchcache.h"
#include "slib/recordalloc.h"
#include "slib/sampledecoder.h"
#include "slib/sounddescriptor.h"
#include "slib/sounditemdescriptor.h"
#include "slib/wavedata.h"
#include "wavedescriptors.h"

namespace {

// Streamed PCM wave descriptors served by a fake file system.
class PrefetchCacheTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_Cache.ReleaseAll();
    // Items and choices first: they only point at the waves.
    for (slib::SoundDescriptor* d : m_Containers) mem::Delete(d);
    m_Waves.DeleteAll();
  }
  slib::SoundDescriptor* Wave(big::Key key, uint16_t channels, uint32_t bytes, bool streamed = true) {
    std::vector<int16_t> samples(bytes / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 + key);
    return m_Waves.Load(key, channels, samples, streamed);
  }
  // One frame of the main thread, the streaming thread's service on a
  // thread of its own, and the next frame that publishes.
  void LoadOne() {
    m_Cache.Step();
    std::thread loader([this] { m_Cache.ServiceLoad(); });
    loader.join();
    m_Cache.Step();
  }

  // A sound item over the files given (null: a file without descriptor).
  slib::SoundItemDescriptor* ItemOver(const std::vector<slib::SoundDescriptor*>& files, int16_t priority = 128) {
    auto* item = mem::New<slib::SoundItemDescriptor>();
    item->ms_Priority = priority;
    item->mu_FileCount = static_cast<uint32_t>(files.size());
    item->m_ppFiles = slib::AllocZeroed<slib::SoundDescriptor*>(item->mu_FileCount);
    item->ma_FileDesc = slib::AllocZeroed<slib::SoundFileDesc>(item->mu_FileCount);
    for (uint32_t i = 0; i < files.size(); ++i) item->m_ppFiles[i] = files[i];
    m_Containers.push_back(item);
    return item;
  }
  // A choice over the children given; a null child stands for itself.
  slib::ChoiceDescriptor* ChoiceOver(const std::vector<slib::SoundDescriptor*>& children) {
    auto* choice = mem::New<slib::ChoiceDescriptor>();
    choice->m_ChildCount = static_cast<uint32_t>(children.size());
    choice->m_ppChildren = slib::AllocZeroed<slib::SoundDescriptor*>(choice->m_ChildCount);
    for (uint32_t i = 0; i < children.size(); ++i) choice->m_ppChildren[i] = children[i] ? children[i] : choice;
    m_Containers.push_back(choice);
    return choice;
  }

  slibtest::TestWaveDescriptors m_Waves;
  slib::EnginePrefetchCache m_Cache;
  std::vector<slib::SoundDescriptor*> m_Containers;
};

TEST_F(PrefetchCacheTest, EntriesHoldOneStreamBufferPerChannelAtMost) {
  EXPECT_EQ(m_Cache.EntrySize(*Wave(0x10, 2, 100000)->GetWaveData()), 38416u);
  EXPECT_EQ(m_Cache.EntrySize(*Wave(0x11, 1, 10000)->GetWaveData()), 10000u);
  EXPECT_EQ(m_Cache.GetBudget(), 0x400000u);
}

TEST_F(PrefetchCacheTest, ALoadIsServedElsewhereThenPublishedAndReadFromTheHead) {
  slib::SoundDescriptor* d = Wave(0x20, 2, 100000);
  slib::WaveData* wave = d->GetWaveData();
  m_Cache.Request(d);
  m_Cache.Request(d);  // already in the table: nothing more
  EXPECT_EQ(m_Cache.GetEntryCount(), 1u);
  EXPECT_EQ(m_Cache.GetPendingCount(), 1);
  EXPECT_FALSE(m_Cache.IsDone(d));
  m_Cache.Step();
  EXPECT_EQ(m_Cache.GetLoadState(), slib::SoundPrefetchCache::kLoadRequested);
  EXPECT_EQ(m_Cache.GetUsed(), 38416u);
  EXPECT_FALSE(m_Cache.IsDone(d));
  std::thread loader([this] { m_Cache.ServiceLoad(); });
  loader.join();
  EXPECT_EQ(m_Cache.GetLoadState(), slib::SoundPrefetchCache::kLoadFinished);
  m_Cache.Step();
  EXPECT_TRUE(m_Cache.IsDone(d));
  EXPECT_EQ(m_Cache.GetPendingCount(), 0);
  EXPECT_EQ(m_Cache.GetLoadState(), slib::SoundPrefetchCache::kIdle);
  ASSERT_NE(wave->reader.prefetch, nullptr);

  // Decoding with prefetched reads only: a block inside the head decodes;
  // one behind it gets nothing; the decoder's flag is clear afterwards.
  std::vector<int16_t> block(2048);
  EXPECT_EQ(wave->ReadDecodedBlock(block.data(), 1000, 4096, 1, 0, 0), 4096u);
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], static_cast<int16_t>((500 + i) * 7 + 0x20));
  EXPECT_EQ(wave->ReadDecodedBlock(block.data(), 40000, 4096, 1, 0, 0), 0u);
  EXPECT_EQ(wave->decoder->GetFlags() & slib::SampleDecoder::kPrefetchedOnly, 0u);
  // Read through, the part behind the head comes from the file.
  EXPECT_EQ(wave->ReadDecodedBlock(block.data(), 38416 - 2048, 4096, 0, 0, 0), 4096u);
  for (size_t i = 0; i < block.size(); ++i)
    ASSERT_EQ(block[i], static_cast<int16_t>((18184 + i) * 7 + 0x20)) << i;

  // Releasing the sound unpublishes the head and returns its memory.
  m_Cache.Release(d, false);
  EXPECT_EQ(wave->reader.prefetch, nullptr);
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
  EXPECT_EQ(m_Cache.GetEntryCount(), 0u);
}

TEST_F(PrefetchCacheTest, ABudgetOfZeroFailsEveryLoad) {
  m_Cache.SetBudget(0);
  slib::SoundDescriptor* d = Wave(0x30, 2, 100000);
  m_Cache.Request(d);
  LoadOne();
  const slib::PrefetchEntry* entry = m_Cache.FindEntry(0x30);
  ASSERT_NE(entry, nullptr);  // failed entries stay: not requested again
  EXPECT_EQ(entry->flags, slib::PrefetchEntry::kFinished | slib::PrefetchEntry::kFailed);
  EXPECT_EQ(entry->size, 0u);
  EXPECT_FALSE(m_Cache.IsDone(d));
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
  EXPECT_EQ(m_Cache.GetPendingCount(), 0);
  EXPECT_EQ(d->GetWaveData()->reader.prefetch, nullptr);
  // Resident files are not prefetched at all.
  slib::SoundDescriptor* resident = Wave(0x31, 1, 1000, false);
  m_Cache.Request(resident);
  EXPECT_EQ(m_Cache.FindEntry(0x31), nullptr);
}

TEST_F(PrefetchCacheTest, PersistentEntriesSurviveReleasesAndWorldSwitches) {
  slib::SoundDescriptor* kept = Wave(0x40, 1, 10000);
  slib::SoundDescriptor* queued = Wave(0x41, 1, 10000);
  slib::SoundDescriptor* loaded = Wave(0x42, 2, 50000);
  m_Cache.AddPersistentKey(0x40);
  m_Cache.LoadNow(kept);
  EXPECT_TRUE(m_Cache.IsDone(kept));
  EXPECT_EQ(m_Cache.GetPendingCount(), 0);
  EXPECT_EQ(m_Cache.GetUsed(), 10000u);
  m_Cache.Request(loaded);
  LoadOne();
  EXPECT_TRUE(m_Cache.IsDone(loaded));
  m_Cache.Request(queued);
  EXPECT_EQ(m_Cache.GetPendingCount(), 1);
  // A budget below what is in use is ignored.
  m_Cache.SetBudget(100);
  EXPECT_EQ(m_Cache.GetBudget(), 0x400000u);
  m_Cache.Release(kept, false);
  EXPECT_TRUE(m_Cache.IsDone(kept));
  m_Cache.PurgeForWorldSwitch();
  EXPECT_EQ(m_Cache.GetEntryCount(), 1u);
  EXPECT_TRUE(m_Cache.IsDone(kept));
  EXPECT_FALSE(m_Cache.IsDone(loaded));
  EXPECT_EQ(loaded->GetWaveData()->reader.prefetch, nullptr);
  EXPECT_EQ(m_Cache.GetPendingCount(), 0);
  EXPECT_EQ(m_Cache.GetUsed(), 10000u);
  // Forced, the persistent entry and its key go.
  EXPECT_TRUE(m_Cache.IsPersistentKey(0x40));
  m_Cache.Release(kept, true);
  EXPECT_EQ(m_Cache.GetEntryCount(), 0u);
  EXPECT_FALSE(m_Cache.IsPersistentKey(0x40));
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
}

TEST_F(PrefetchCacheTest, AFileThatCannotBeReadFailsItsLoad) {
  slib::SoundDescriptor* d = Wave(0x50, 1, 10000);
  // The resource vanished after the descriptor was read.
  m_Waves.files.Add(0x50, std::vector<uint8_t>(16, 0));
  m_Cache.Request(d);
  LoadOne();
  EXPECT_FALSE(m_Cache.IsDone(d));
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
}

// The files of the previous file system, each with a damaged stretch: a
// read that reaches into it comes back short, as from a container block
// that fails its check.
class DamagedFiles final : public restest::FakeFileSystem {
 public:
  DamagedFiles(big::Interface* source, uint32_t damagedFrom, uint32_t damagedTo)
      : m_pSource(source), mu32_From(damagedFrom), mu32_To(damagedTo) {}
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t mode) override {
    *out = nullptr;
    ResourceStream* whole = nullptr;
    if (!m_pSource->OpenFile(key, &whole, mode) || !whole) return false;
    const uint32_t size = whole->GetSize();
    void* block = mem::GetAllocator()->Alloc(size ? size : 1);
    whole->Seek(0);
    const bool read = whole->Read(block, size) == size;
    m_pSource->CloseFile(whole);
    if (!read) {
      mem::GetAllocator()->Free(block);
      return false;
    }
    *out = new DamagedStream(block, size, mu32_From, mu32_To);
    return true;
  }
  bool CloseFile(ResourceStream* stream) override {
    delete stream;
    return true;
  }

 private:
  class DamagedStream final : public MemoryStream {
   public:
    DamagedStream(void* data, uint32_t size, uint32_t from, uint32_t to)
        : MemoryStream(data, size, true), mu32_From(from), mu32_To(to) {}
    using MemoryStream::Read;
    uint32_t Read(void* buffer, uint32_t bytes) override {
      const uint32_t at = Tell();
      if (at + bytes <= mu32_From || at >= mu32_To) return MemoryStream::Read(buffer, bytes);
      return at < mu32_From ? MemoryStream::Read(buffer, mu32_From - at) : 0;
    }

   private:
    uint32_t mu32_From, mu32_To;
  };
  big::Interface* m_pSource;
  uint32_t mu32_From, mu32_To;
};

std::vector<std::string>* g_LogLines = nullptr;
void KeepLogLine(const char* text) {
  if (g_LogLines) g_LogLines->push_back(text);
}

// A stream that meets a damaged block of its container gets silence there
// at every pass; the log says so once for the file, not at every pass.
TEST_F(PrefetchCacheTest, AReadIntoDamagedDataIsLoggedOnceForItsFile) {
  slib::SoundDescriptor* d = Wave(0x53, 1, 20000);
  slib::WaveData* wave = d->GetWaveData();
  ASSERT_NE(wave, nullptr);
  {
    std::lock_guard<std::mutex> lock(wave->fileMutex);
    wave->reader.file.Close();  // opened again through the damaged files
  }
  std::vector<std::string> lines;
  g_LogLines = &lines;
  const EngineLogSink previous = APP_SetLogSink(&KeepLogLine);
  {
    // Payload bytes 12000 to 14000 of the file are damaged.
    constexpr uint32_t kHead = slib::SoundFile::kHeaderSize;
    DamagedFiles damaged(big::g_pInterface, 12000 + kHead, 14000 + kHead);
    ASSERT_TRUE(wave->OpenFile());
    std::vector<uint8_t> buffer(4096, 0xAB);
    const uint32_t before = wave->dataOffset;
    EXPECT_EQ(wave->ReadSource(buffer.data(), before, 4096, false), 4096u);  // ahead of the damage
    EXPECT_TRUE(lines.empty());
    for (int pass = 0; pass < 3; ++pass) {
      std::fill(buffer.begin(), buffer.end(), 0xAB);
      const uint32_t got = wave->ReadSource(buffer.data(), 11000, 4096, false);
      EXPECT_EQ(got, 1000u);
      EXPECT_EQ(buffer[2000], 0u) << "the missing bytes are silence";
    }
    std::lock_guard<std::mutex> lock(wave->fileMutex);
    wave->reader.file.Close();
  }
  APP_SetLogSink(previous);
  g_LogLines = nullptr;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Sound file 00000053: read failed at byte 12000"), std::string::npos) << lines[0];
}

// A choice over an item and a nested choice: every streamed file of the
// tree is requested once, at the priority of the sound asked for; the
// sound is done when all its files are.
TEST_F(PrefetchCacheTest, ItemsAndChoicesAreWalkedToTheirFiles) {
  slib::SoundDescriptor* a = Wave(0x60, 2, 100000);
  slib::SoundDescriptor* b = Wave(0x61, 1, 10000);
  slib::SoundDescriptor* n = Wave(0x62, 1, 20000);
  slib::SoundItemDescriptor* low = ItemOver({a, nullptr, b}, 90);
  slib::SoundItemDescriptor* high = ItemOver({n}, 200);
  slib::ChoiceDescriptor* inner = ChoiceOver({high});
  slib::ChoiceDescriptor* top = ChoiceOver({low, inner, low});

  m_Cache.Request(low);
  ASSERT_EQ(m_Cache.GetEntryCount(), 2u);
  EXPECT_EQ(m_Cache.FindEntry(0x60)->priority, 90);
  EXPECT_EQ(m_Cache.FindEntry(0x61)->priority, 90);
  m_Cache.Request(top);  // the item's files are in already
  ASSERT_EQ(m_Cache.GetEntryCount(), 3u);
  EXPECT_EQ(m_Cache.GetPendingCount(), 3);
  ASSERT_NE(m_Cache.FindEntry(0x62), nullptr);
  EXPECT_EQ(m_Cache.FindEntry(0x62)->priority, 200) << "the choice's own priority";
  EXPECT_FALSE(m_Cache.IsDone(top));

  // The highest priority loads first, although its key sorts last.
  LoadOne();
  EXPECT_TRUE(m_Cache.IsDone(high));
  EXPECT_TRUE(m_Cache.IsDone(inner));
  EXPECT_FALSE(m_Cache.IsDone(low));
  EXPECT_FALSE(m_Cache.IsDone(top));
  LoadOne();
  LoadOne();
  EXPECT_TRUE(m_Cache.IsDone(low));
  EXPECT_TRUE(m_Cache.IsDone(top));
  EXPECT_EQ(m_Cache.GetUsed(), 38416u + 10000u + 19208u);

  // Releasing the choice drops every file it reaches.
  m_Cache.Release(top, false);
  EXPECT_EQ(m_Cache.GetEntryCount(), 0u);
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
  EXPECT_EQ(a->GetWaveData()->reader.prefetch, nullptr);

  // Loaded for good, an item's files are done at once.
  m_Cache.LoadNow(low);
  EXPECT_TRUE(m_Cache.IsDone(low));
  EXPECT_EQ(m_Cache.FindEntry(0x60)->flags, slib::PrefetchEntry::kPersistent | slib::PrefetchEntry::kFinished);
  EXPECT_EQ(m_Cache.GetPendingCount(), 0);
}

TEST_F(PrefetchCacheTest, WhatIsDoneWithoutFilesOrWithFilesThatCannotBePrefetched) {
  slib::SoundDescriptor* streamed = Wave(0x70, 1, 10000);
  slib::SoundDescriptor* resident = Wave(0x71, 1, 1000, false);
  slib::BlankDescriptor blank;
  const struct {
    const char* what;
    slib::SoundDescriptor* sound;
    bool done;
  } cases[] = {
      {"an item without files", ItemOver({}), true},
      {"an item whose files have no descriptor", ItemOver({nullptr, nullptr}), true},
      {"a choice without children", ChoiceOver({}), true},
      {"an item with a resident file", ItemOver({streamed, resident}), false},
      {"a kind without files", &blank, false},
  };
  for (const auto& c : cases) {
    m_Cache.Request(c.sound);
    LoadOne();
    EXPECT_EQ(m_Cache.IsDone(c.sound), c.done) << c.what;
  }
  EXPECT_EQ(m_Cache.FindEntry(0x71), nullptr);
}

// A damaged bank whose sounds name each other: an item whose file entry
// names a choice that holds the item and itself many times over. Every
// walk ends, and each file is reached.
TEST_F(PrefetchCacheTest, SoundsThatNameEachOtherAreWalkedOnce) {
  slib::SoundDescriptor* a = Wave(0x80, 1, 10000);
  slib::SoundDescriptor* b = Wave(0x81, 1, 12000);
  slib::SoundItemDescriptor* item = ItemOver({a, nullptr});
  std::vector<slib::SoundDescriptor*> children(1000, nullptr);  // itself
  children[500] = item;
  children.push_back(b);
  slib::ChoiceDescriptor* loop = ChoiceOver(children);
  item->m_ppFiles[1] = loop;

  m_Cache.Request(item);
  EXPECT_EQ(m_Cache.GetEntryCount(), 2u);
  EXPECT_EQ(m_Cache.GetPendingCount(), 2);
  EXPECT_FALSE(m_Cache.IsDone(loop));
  LoadOne();
  LoadOne();
  EXPECT_TRUE(m_Cache.IsDone(loop));
  EXPECT_TRUE(m_Cache.IsDone(item));
  m_Cache.Release(loop, true);
  EXPECT_EQ(m_Cache.GetEntryCount(), 0u);
  EXPECT_EQ(m_Cache.GetUsed(), 0u);
}

}  // namespace
