/*
 * Checks how sound descriptors are created, loaded from resource files and connected to the
 * preloader. The factory test walks a range of kind numbers, then follows the flag word through
 * prepare, resolve and release. The loader test puts well-formed, truncated and corrupted files
 * into a fake file system and uses a counting descriptor to tell a refused file from one whose
 * record was read. The last test issues the same request without and then with a recording
 * preloader. The fakes are local objects that are never passed to the code under test, so their
 * scope decides when they are in effect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/big/fileheader.h"
#include "kernel/mem/new.h"
#include "slib/sounddescriptor.h"
#include "slib/wavedata.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

// Records what the descriptor code asks of the preloader.
struct DescriptorTestPreloader : restest::FakePreloader {
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t, bool,
                   big::Key requester) override {
    m_Key = key;
    m_pOut = out;
    m_Callback = callback;
    m_Requester = requester;
    ++m_Requests;
  }
  big::Key m_Key = 0;
  void** m_pOut = nullptr;
  // Starts non-null so that the later null check passes only if a request really overwrote it.
  loa::LoadCallback m_Callback = reinterpret_cast<loa::LoadCallback>(1);
  big::Key m_Requester = 1;
  int m_Requests = 0;
};

// A kind that counts the records it is asked to read.
struct CountingDescriptor final : slib::SoundDescriptor {
  CountingDescriptor() : SoundDescriptor(3) {}
  // The reader is left untouched; only the header's payload size is kept, and m_Accept lets a test
  // choose the answer the loader receives.
  bool Read(StreamReader&, const big::FileHeader& header) override {
    ++m_Reads;
    m_Payload = header.GetPayloadSize();
    return m_Accept;
  }
  int m_Reads = 0;
  uint32_t m_Payload = 0;
  bool m_Accept = true;
};

TEST(SoundDescriptorTest, BaseOperationsAndTheEnginesOwnKinds) {
  slib::SoundDescriptor* blank = slib::CreateDescriptor(4);
  slib::SoundDescriptor* emulation = slib::CreateDescriptor(12);
  ASSERT_TRUE(blank && emulation);
  // Every kind from 3 to 13 has a class; nothing else.
  for (uint32_t kind = 0; kind < 16; ++kind) {
    slib::SoundDescriptor* made = slib::CreateDescriptor(kind);
    EXPECT_EQ(made != nullptr, kind >= 3 && kind <= 13) << kind;
    if (made) {
      EXPECT_EQ(made->GetKind(), kind);
      EXPECT_EQ(made->us_Flags, 0u);
    }
    // Runs for the null results too, for example kind 0, so deletion has to accept null.
    slib::DeleteDescriptor(made);
  }
  EXPECT_EQ(blank->GetKind(), 4u);
  EXPECT_EQ(blank->m_Key, big::InvalidKey);
  EXPECT_EQ(static_cast<slib::BlankDescriptor*>(blank)->m_Duration, 0.0f);
  EXPECT_EQ(blank->GetPriority(), 0);
  EXPECT_EQ(blank->GetWaveData(), nullptr);
  // Prepare sets the prepared bit and answers 0; Release clears it; Resolve
  // sets the resolved bit.
  EXPECT_EQ(blank->Prepare(), 0u);
  EXPECT_EQ(blank->us_Flags, slib::SoundDescriptor::kPrepared);
  blank->Resolve();
  blank->Release();
  // Exact equality shows both halves: Resolve added its bit, and Release dropped the prepared bit
  // without disturbing it.
  EXPECT_EQ(blank->us_Flags, slib::SoundDescriptor::kResolved);
  // The emulation descriptor reports its kind word as wave data.
  slib::WaveData wave;
  // The wave lives on the stack, so deleting the descriptor below must not free what this pointer
  // refers to.
  emulation->m_pKindWord = &wave;
  EXPECT_EQ(emulation->GetWaveData(), &wave);
  slib::DeleteDescriptor(blank);
  slib::DeleteDescriptor(emulation);
}

TEST(SoundDescriptorTest, LoaderReadsTheRecordOnlyBehindASoundHeader) {
  restest::FakeFileSystem files;
  files.Add(0x100, testsupport::ResourceFileWriter(0, 1).Build());                      // no payload
  files.Add(0x101, testsupport::ResourceFileWriter(0, 1).U32(7).U32(9).Build());        // a record
  std::vector<uint8_t> cut = testsupport::ResourceFileWriter(0, 1).U32(7).U32(9).Build();
  cut.resize(cut.size() - 4);
  files.Add(0x102, cut);                                                                // payload cut short
  files.Add(0x103, std::vector<uint8_t>(20, 0));                                        // header cut short
  // Declares far more payload than the single 4-byte word present, so the size has to be checked
  // before Read is called.
  files.Add(0x104, testsupport::ResourceFileWriter(0, 1).U32(7).DeclarePayloadSize(0x7FFFFFF0).Build());

  slib::BlankDescriptor blank;
  EXPECT_EQ(slib::LoadDescriptorRecord(&blank, 0x100), 1u);
  EXPECT_EQ(blank.m_Key, 0x100u);
  EXPECT_EQ(slib::LoadDescriptorRecord(&blank, 0x101), 1u);  // blanks accept any record

  struct Case {
    big::Key key;
    uint32_t result;
    int reads;
  };
  // Columns are key, expected result and expected Read calls. An empty payload (0x100) succeeds
  // without a Read, while 0x999 was never added and fails.
  const Case cases[] = {{0x100, 1, 0}, {0x101, 1, 1}, {0x102, 0, 0}, {0x103, 0, 0}, {0x104, 0, 0}, {0x999, 0, 0}};
  for (const Case& c : cases) {
    CountingDescriptor d;
    EXPECT_EQ(slib::LoadDescriptorRecord(&d, c.key), c.result) << std::hex << c.key;
    EXPECT_EQ(d.m_Reads, c.reads) << std::hex << c.key;
    EXPECT_EQ(files.OpenCount(), 0) << "every opened resource is closed";
  }
  CountingDescriptor refusing;
  refusing.m_Accept = false;
  EXPECT_EQ(slib::LoadDescriptorRecord(&refusing, 0x101), 0u);
  // Two 4-byte words give 8, which proves Read ran and that the 0 above came from its refusal.
  EXPECT_EQ(refusing.m_Payload, 8u);
  EXPECT_EQ(slib::LoadDescriptorRecord(nullptr, 0x100), 0u);

  // Every single-byte damage of a good file either loads or is refused,
  // without reading out of bounds.
  std::vector<uint8_t> good = testsupport::ResourceFileWriter(0, 1).U32(7).U32(9).AddRef(0x55).Build();
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x80}}) {
      std::vector<uint8_t> damaged = good;
      damaged[i] = value;
      files.Add(0x200, damaged);
      CountingDescriptor d;
      const uint32_t result = slib::LoadDescriptorRecord(&d, 0x200);
      // Both answers are allowed, since some bytes don't affect loading and others may already
      // hold the value written.
      EXPECT_LE(result, 1u);
      if (d.m_Reads) {
        EXPECT_LE(d.m_Payload, damaged.size());
      }
    }
  }
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST(SoundDescriptorTest, ResourceRequestsGoToThePreloader) {
  void* out = reinterpret_cast<void*>(1);
  const big::Key key = 0x4242;
  // The slot starts non-null, so the null afterwards shows that the call itself cleared it.
  slib::RequestResourceInto(&key, &out);  // no preloader bound
  EXPECT_EQ(out, nullptr);
  DescriptorTestPreloader preloader;
  slib::RequestResourceInto(&key, &out);
  EXPECT_EQ(preloader.m_Requests, 1);
  EXPECT_EQ(preloader.m_Key, key);
  // The caller's own slot is handed on, so it has to stay valid for as long as the preloader may
  // write to it.
  EXPECT_EQ(preloader.m_pOut, &out);
  EXPECT_EQ(preloader.m_Callback, nullptr);
  EXPECT_EQ(preloader.m_Requester, big::InvalidKey);
}

}  // namespace
