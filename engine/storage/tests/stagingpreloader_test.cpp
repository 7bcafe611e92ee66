// The read-ahead staging variants of the preloader, with the disk-access
// folder file system as the read-ahead provider and as the file system
// that takes the staged data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "bfztestsupport.h"
#include "linktestsupport.h"
#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "storage/big/configfiles.h"
#include "storage/big/implementationlinfs.h"
#include "storage/big/stagingpreloader.h"

namespace {

// A data folder of plain VazIzirs, its disk-access file system bound as the
// VazIzir file system and locating keys for the read-ahead provider bound
// by name, for the length of a test.
struct StagingSetup {
  bfztest::TempFolder temp;
  big::ImplementationLinFSDA fs;
  std::optional<linktest::BoundReadAhead> readAhead{std::in_place, fs};
  big::Interface* mp_SavedFs = big::g_pInterface;
  std::vector<uint8_t> m_Data = vazizirtest::SampleData(50000, 4);

  StagingSetup() {
    std::string base = temp.Write("probe", {0});
    base.resize(base.size() - 5);
    std::filesystem::create_directories(base + "Data");
    temp.Write("Data/data.inf", {'S', '\n'});
    vazizirtest::FileSpec f;
    f.m_Key = 0x100;
    f.m_Name = "a";
    f.m_Data = m_Data;
    temp.Write("Data/Gen_Common.lin.bf", vazizirtest::WriteBf({f}, {}, {}).m_Bytes);
    fs.SetBasePath(base.c_str());
    EXPECT_TRUE(fs.Open("Data"));
    big::g_pInterface = &fs;
    EXPECT_TRUE(loa::Init());
  }
  ~StagingSetup() {
    loa::Shutdown();
    loa::ClearStaging();
    big::g_pInterface = mp_SavedFs;
  }
  uint64_t BytesRead() {
    char path[512];
    fs.GetPath(path, sizeof(path));
    return fs.GetScheduler(path)->GetBytesRead();
  }
};

std::vector<uint8_t> g_StagingLoaded;

void* LoadWhole(const big::Key* key) {
  ResourceStream* s = nullptr;
  if (!big::g_pInterface->OpenFile(*key, &s, 0)) return nullptr;
  g_StagingLoaded.assign(s->GetSize(), 0);
  s->Read(g_StagingLoaded.data(), s->GetSize());
  big::g_pInterface->CloseFile(s);
  return &g_StagingLoaded;
}

TEST(StagingPreloader, ReadsAheadOnRequestAndTheFileSystemServesTheStagedData) {
  StagingSetup setup;
  loa::impPreload preload;
  void* out = nullptr;
  preload.RequestLoad(0x100, &out, &LoadWhole, 0, 0, false, big::InvalidKey);
  EXPECT_FALSE(loa::IsStaged(0x100));  // read-ahead not allowed
  preload.ProcessRequests();
  EXPECT_EQ(g_StagingLoaded, setup.m_Data);
  const uint64_t once = setup.BytesRead();
  EXPECT_GE(once, setup.m_Data.size());
  EXPECT_TRUE(preload.Release(out));

  preload.RequestLoad(0x100, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
  EXPECT_TRUE(loa::IsStaged(0x100));
  preload.RequestLoad(0x999, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
  EXPECT_FALSE(loa::IsStaged(0x999));  // no such key: nothing staged
  g_StagingLoaded.clear();
  preload.ProcessRequests();
  // The loader's open took the staged buffer: the data was read once more
  // (ahead), not twice.
  EXPECT_FALSE(loa::IsStaged(0x100));
  EXPECT_EQ(g_StagingLoaded, setup.m_Data);
  EXPECT_EQ(setup.BytesRead(), 2 * once);

  uint32_t size = 7;
  EXPECT_EQ(loa::TakeStaged(0x100, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // Staged and never taken: freed (after its read ended) with the
  // preloader; the leak checker sees any buffer left behind.
  EXPECT_TRUE(preload.Release(&g_StagingLoaded));
  preload.RequestLoad(0x100, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
  EXPECT_TRUE(loa::IsStaged(0x100));
}

TEST(StagingPreloader, TheThreadedVariantStagesOnItsOwnThread) {
  StagingSetup setup;
  {
    loa::impThreadedPreload preload;
    void* out = nullptr;
    preload.RequestLoad(0x100, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
    preload.GetPreloader()->WaitIdle();
    ASSERT_TRUE(loa::IsStaged(0x100));
    uint32_t size = 0;
    void* staged = loa::TakeStaged(0x100, &size);
    ASSERT_NE(staged, nullptr);
    ASSERT_EQ(size, setup.m_Data.size());
    EXPECT_EQ(std::memcmp(staged, setup.m_Data.data(), size), 0);
    mem::GetAllocator()->Free(staged);
    preload.ProcessRequests();  // the loader reads for itself now
    EXPECT_EQ(g_StagingLoaded, setup.m_Data);
    preload.RequestLoad(0x200, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
    preload.GetPreloader()->WaitIdle();
    EXPECT_FALSE(loa::IsStaged(0x200));  // absent key: the placeholder goes
    void* absent = reinterpret_cast<void*>(1);
    preload.RequestLoad(0x200, &absent, &LoadWhole, 0, 0, false, big::InvalidKey);
    preload.ProcessRequests();
    EXPECT_EQ(absent, nullptr);
  }
}

// The provider is the one bound by name when a variant is made; with none
// bound, even over a folder that could be read ahead, the variants read
// nothing ahead and load as the plain preloader.
TEST(StagingPreloader, WithoutAProviderTheVariantsBehaveAsThePlainPreloader) {
  StagingSetup setup;
  setup.readAhead.reset();
  ASSERT_EQ(loa::g_pReadAheadProvider.Get(), nullptr);
  {
    loa::impPreload preload;
    loa::impThreadedPreload threaded;
    // Bound after the variants were made: they keep what they took.
    linktest::BoundReadAhead late(setup.fs);
    ASSERT_NE(loa::g_pReadAheadProvider.Get(), nullptr);
    for (loa::Implementation* variant : {static_cast<loa::Implementation*>(&preload),
                                         static_cast<loa::Implementation*>(&threaded)}) {
      void* out = reinterpret_cast<void*>(1);
      variant->RequestLoad(0x100, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
      threaded.GetPreloader()->WaitIdle();
      EXPECT_FALSE(loa::IsStaged(0x100));
      g_StagingLoaded.clear();
      variant->ProcessRequests();
      EXPECT_EQ(out, &g_StagingLoaded);
      EXPECT_EQ(g_StagingLoaded, setup.m_Data);
      EXPECT_EQ(variant->GetRefCountByKey(0x100), 1);
      EXPECT_TRUE(variant->Release(out));
    }
  }
  ASSERT_EQ(loa::g_pReadAheadProvider.Get(), nullptr) << "the binding ends with its scope";
  // Made while one is bound, a variant reads ahead through it.
  setup.readAhead.emplace(setup.fs);
  loa::impPreload preload;
  void* out = nullptr;
  preload.RequestLoad(0x100, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
  EXPECT_TRUE(loa::IsStaged(0x100));
  preload.ProcessRequests();
  EXPECT_EQ(g_StagingLoaded, setup.m_Data);
  EXPECT_TRUE(preload.Release(out));
}

TEST(StagingPreloader, TheConfigurationBufferedFileServesStagedData) {
  void* staged = mem::GetAllocator()->Alloc(6);
  std::memcpy(staged, "abcdef", 6);
  big::OpenFileRegistry registry(nullptr);
  big::ConfigBufferedFile file(&registry, 0x42, staged, 6);  // takes the buffer
  EXPECT_TRUE(file.IsOpen());
  char out[8] = {};
  EXPECT_EQ(file.Read(out, 8), 6u);
  EXPECT_STREQ(out, "abcdef");
}

}  // namespace

namespace {

TEST(StagingPreloader, TheThreadedVariantAlsoReadsAheadWhatALinkNames) {
  const std::vector<uint8_t> target = vazizirtest::SampleData(3000, 9);
  linktest::FourByteLinks links;  // outlives the folder, which removes it
  linktest::LinkFolder folder({linktest::LinkSpec(0x100, target), linktest::LinkSpec(0x300, {0x00, 0x01, 0, 0}),
                               linktest::LinkSpec(0x301, {0x01, 0x03, 0, 0}), linktest::LinkSpec(0x302, {7}),
                               linktest::LinkSpec(0x303, {0x00, 0x01, 0, 0}),
                               linktest::LinkSpec(0x304, {0x99, 0x09, 0, 0})});
  ASSERT_TRUE(folder.mb_Open);
  ASSERT_TRUE(loa::Init());
  {
    loa::impThreadedPreload preload;
    void* out = nullptr;
    // Without a link reader the link is staged alone.
    preload.RequestLoad(0x300, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
    preload.GetPreloader()->WaitIdle();
    EXPECT_TRUE(loa::IsStaged(0x300));
    EXPECT_FALSE(loa::IsStaged(0x100));
    loa::ClearStaging();

    loa::g_pLinkReader.Set(&links);  // as binding by name would
    preload.RequestLoad(0x300, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
    preload.GetPreloader()->WaitIdle();
    EXPECT_TRUE(loa::IsStaged(0x300)) << "the link's own data is staged";
    uint32_t size = 0;
    void* staged = loa::TakeStaged(0x100, &size);
    ASSERT_NE(staged, nullptr) << "the named key was read ahead";
    ASSERT_EQ(size, target.size());
    EXPECT_EQ(std::memcmp(staged, target.data(), size), 0);
    mem::GetAllocator()->Free(staged);
    // A file the file system does not call a link is not resolved; a link
    // to itself, a link that names nothing and a link to an absent key
    // leave only themselves staged.
    const int calls = links.m_Calls.load();
    for (big::Key key : {0x303u, 0x301u, 0x302u, 0x304u}) {
      preload.RequestLoad(key, &out, &LoadWhole, 0, 0, true, big::InvalidKey);
    }
    preload.GetPreloader()->WaitIdle();
    EXPECT_EQ(links.m_Calls.load(), calls + 3);
    EXPECT_FALSE(loa::IsStaged(0x100)) << "0x303 is no link";
    EXPECT_FALSE(loa::IsStaged(0x999)) << "an absent key's placeholder goes";
    for (big::Key key : {0x301u, 0x302u, 0x303u, 0x304u}) EXPECT_TRUE(loa::IsStaged(key)) << std::hex << key;
  }
}

}  // namespace
