// The descriptor registry on a started engine: descriptors loaded through
// the preloader's callbacks, the kind-10 list, refresh and preparation,
// unloading with the objects made from a descriptor, and the memory
// figures.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "enginefixture.h"
#include "loadingpreloader.h"
#include "kernel/mem/new.h"
#include "slib/mixdescriptors.h"
#include "slib/services.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/wavewriter.h"

namespace {

// Notes the engine's state word whenever a resource is opened.
struct StateRecordingFiles : restest::FakeFileSystem {
  bool OpenFile(big::Key key, ResourceStream** out, uint32_t mode) override {
    // The state has to be noted here, in the middle of a load, because the nested-load bit is off
    // again once the request returns. Without an engine it is noted as 0.
    m_StateAtOpen = slib::g_Engine ? slib::g_Engine->GetState() : 0;
    return FakeFileSystem::OpenFile(key, out, mode);
  }
  uint32_t m_StateAtOpen = 0;
};

std::vector<uint8_t> RegistryWaveFile(bool streamed) {
  soundtest::WaveFileWriter w;
  // Both variants carry the same 960 samples. Only the second Zorq argument separates a streamed
  // file from a resident one.
  w.Riff().Zorq(0, streamed ? 1 : 0).Format(1, 1, 48000).Data(soundtest::PcmBytes(soundtest::TestTone(960, 3)));
  return w.Build();
}

// A kind that counts its resolves (registered by hand: this engine reads
// no record of kind 9).
struct ResolveCountingDescriptor final : slib::SoundDescriptor {
  explicit ResolveCountingDescriptor(int* resolves) : SoundDescriptor(9), m_pResolves(resolves) {}
  // Counts the call and then runs the base version, so that apart from the counter the descriptor
  // resolves like any other.
  void Resolve() override {
    ++*m_pResolves;
    SoundDescriptor::Resolve();
  }
  int* m_pResolves;
};

// The world's voice language, as the test sets it.
struct LanguageWorld final : ksvc::Registered<LanguageWorld, ksvc::WorldStub> {
  static constexpr const char* kImplementationName = "slibtest::LanguageWorld";
  int32_t GetVoiceLanguage() override { return m_Language; }
  int32_t m_Language = 0;
};

class DescriptorRegistryTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
    m_Files.Add(kResident, RegistryWaveFile(false));
    m_Files.Add(kStreamed, RegistryWaveFile(true));
    m_Files.Add(kSpare, RegistryWaveFile(false));
    std::vector<uint8_t> damaged = RegistryWaveFile(false);
    // Cut to its first 30 bytes, the file still opens but has no complete wave left to read.
    damaged.resize(30);
    m_Files.Add(kDamaged, damaged);
  }
  slib::SoundDescriptor* Request(big::Key key, uint32_t kind, bool nested = false) {
    // Starts as a non-null value, so a refused request that forgot to write its result would be
    // seen and not pass for null.
    void* out = reinterpret_cast<void*>(1);
    if (nested)
      slib::RequestDescriptorNested(&key, &out, kind);
    else
      slib::RequestDescriptor(&key, &out, kind);
    return static_cast<slib::SoundDescriptor*>(out);
  }
  static constexpr big::Key kResident = 0x6101;
  static constexpr big::Key kStreamed = 0x6102;
  static constexpr big::Key kDamaged = 0x6103;
  static constexpr big::Key kSpare = 0x6104;
  StateRecordingFiles m_Files;
  slibtest::LoadingPreloader m_Preloader;
};

TEST_F(DescriptorRegistryTest, LoaderCreatesReadsPreparesAndRegisters) {
  slib::SoundDescriptor* resident = Request(kResident, 10);
  ASSERT_NE(resident, nullptr);
  EXPECT_EQ(resident->GetKind(), 10u);
  EXPECT_EQ(resident->m_Key, kResident);
  EXPECT_EQ(Engine()->FindDescriptor(kResident), resident);
  // A resident file is decoded at once; both wave kinds wait in the list.
  EXPECT_TRUE(resident->us_Flags & slib::SoundDescriptor::kPrepared);
  // 960 samples of two bytes each make 1920 bytes of decoded data.
  EXPECT_EQ(static_cast<slib::WaveDescriptor*>(resident)->m_ResidentSize, 960u * 2);
  slib::SoundDescriptor* streamed = Request(kStreamed, 10);
  ASSERT_NE(streamed, nullptr);
  EXPECT_FALSE(streamed->us_Flags & slib::SoundDescriptor::kPrepared);
  // The count covers the resident file too, although it is prepared already. Waiting in the list
  // and being prepared are separate things.
  EXPECT_EQ(Engine()->GetToPrepareCount(), 2u);
  EXPECT_EQ(m_Preloader.m_Priorities, (std::vector<bool>{false, false}));  // wave files: normal priority

  // Kinds that are not loaded this way, kinds without a class here, and
  // unreadable resources give null and register nothing.
  const struct {
    big::Key key;
    uint32_t kind;
  } refused[] = {{kSpare, 4}, {kSpare, 12}, {kSpare, 99}, {0x6200, 3}, {kDamaged, 10}, {0x6999, 10}};
  // The first three rows name a good file, so the kind alone refuses them. 0x6200 and 0x6999 have
  // no file at all, and kDamaged opens but cannot be read.
  for (const auto& c : refused) {
    EXPECT_EQ(Request(c.key, c.kind), nullptr) << c.key << " kind " << c.kind;
  }
  EXPECT_EQ(Engine()->GetDescriptorCount(), 2u);
  // A failed load must close its file too. One left open would still be counted here.
  EXPECT_EQ(m_Files.OpenCount(), 0);

  // Preparation goes through the list once and empties it.
  slib::Services services;
  services.PrepareStreamDescriptors();
  EXPECT_TRUE(streamed->us_Flags & slib::SoundDescriptor::kPrepared);
  EXPECT_EQ(Engine()->GetToPrepareCount(), 0u);
}

TEST_F(DescriptorRegistryTest, NestedLoadsMarkTheEngineAndTheirDescriptors) {
  slib::SoundDescriptor* nested = Request(kResident, 10, true);
  ASSERT_NE(nested, nullptr);
  // The bit is set before the file is opened and, as the next check shows, cleared before the
  // request returns.
  EXPECT_TRUE(m_Files.m_StateAtOpen & slib::Engine::kStateNestedLoad);
  EXPECT_FALSE(Engine()->GetState() & slib::Engine::kStateNestedLoad);
  EXPECT_TRUE(nested->us_Flags & slib::SoundDescriptor::kLocalised);
  slib::SoundDescriptor* plain = Request(kStreamed, 10);
  ASSERT_NE(plain, nullptr);
  // The plain load opens a different file after the nested one, so a bit left over from the first
  // would be caught here.
  EXPECT_FALSE(m_Files.m_StateAtOpen & slib::Engine::kStateNestedLoad);
  EXPECT_FALSE(plain->us_Flags & slib::SoundDescriptor::kLocalised);
}

TEST_F(DescriptorRegistryTest, RefreshResolvesOnceAndPreparationStopsWithThePreloader) {
  int resolves = 0;
  auto* other = mem::New<ResolveCountingDescriptor>(&resolves);
  other->m_Key = 0x6300;
  Engine()->RegisterDescriptor(other);
  EXPECT_TRUE(other->us_Flags & slib::SoundDescriptor::kPrepared);  // not a wave file: prepared at once
  EXPECT_EQ(Engine()->GetToPrepareCount(), 0u);
  slib::Services services;
  services.RefreshDescriptors();
  // The second refresh must find nothing to do, so the counter stays at 1.
  services.RefreshDescriptors();
  EXPECT_EQ(resolves, 1);

  slib::SoundDescriptor* streamed = Request(kStreamed, 10);
  ASSERT_NE(streamed, nullptr);
  m_Preloader.m_Cancelled = true;
  services.PrepareStreamDescriptors();
  EXPECT_FALSE(streamed->us_Flags & slib::SoundDescriptor::kPrepared);
  // A cancelled run still empties the list, although the streamed descriptor was not prepared. A
  // later preparation will not find it there.
  EXPECT_EQ(Engine()->GetToPrepareCount(), 0u);
  // The shutdown frees what is still registered (the leak checker sees it).
}

TEST_F(DescriptorRegistryTest, UnloadWaitsForTheLastReferenceThenFreesItsObjects) {
  slib::SoundDescriptor* d = Request(kResident, 10);
  ASSERT_NE(d, nullptr);
  // Asking for the same key again returns the same descriptor and adds a reference, so two unloads
  // are needed below.
  EXPECT_EQ(Request(kResident, 10), d);  // a second user
  slib::SoundObject* a = Engine()->CreateSound(d, slib::kCreateLoop, 0, nullptr, nullptr, nullptr);
  slib::SoundObject* b = Engine()->CreateSound(d, slib::kCreateLoop | slib::kCreateKeep, 0, nullptr, nullptr, nullptr);
  // This sound comes from another descriptor and must survive, which shows that the unload frees
  // by descriptor and does not clear everything.
  slib::SoundObject* other =
      Engine()->CreateSound(Engine()->GetDefaultDescriptor(4), slib::kCreateKeep, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b && other);

  EXPECT_TRUE(Engine()->UnloadDescriptor(d));
  EXPECT_EQ(Engine()->FindDescriptor(kResident), d);
  EXPECT_TRUE(Engine()->IsValidSound(a) && Engine()->IsValidSound(b));

  // The last reference frees both sounds within the call, with no frame run, including the one
  // made with kCreateKeep. Pointers to them are dead from here on.
  EXPECT_TRUE(Engine()->UnloadDescriptor(d));
  EXPECT_EQ(Engine()->FindDescriptor(kResident), nullptr);
  EXPECT_FALSE(Engine()->IsValidSound(a));
  EXPECT_FALSE(Engine()->IsValidSound(b));
  EXPECT_TRUE(Engine()->IsValidSound(other));
  EXPECT_EQ(Engine()->GetFinishedCount(), 0u);
  EXPECT_EQ(Engine()->GetToPrepareCount(), 0u);
  // Null counts as already unloaded and gives true.
  EXPECT_TRUE(Engine()->UnloadDescriptor(nullptr));
}

TEST_F(DescriptorRegistryTest, MemoryFiguresAndTheLanguageIndex) {
  Engine()->SetMemory(0, 0x200000);
  Engine()->SetMemory(1, 0x80000);
  // There is no figure 7. The value 5 must be dropped and not show up in any of the figures read
  // below.
  Engine()->SetMemory(7, 5);
  EXPECT_EQ(Engine()->GetMemory(0), 0x200000u);
  EXPECT_EQ(Engine()->GetMemory(1), 0x80000u);
  EXPECT_EQ(Engine()->GetMemory(2), 0u);
  EXPECT_EQ(Engine()->GetMemory(3), 0x200000u);
  EXPECT_EQ(Engine()->GetMemory(4), 0u);

  EXPECT_EQ(slib::GetLanguageIndex(), 0u);  // no world
  // The language lookup finds the world by this service name. It is registered only now, so the
  // check before it runs without one.
  ksvc::ScopedService<LanguageWorld> world("WorldManagerInterface");
  ASSERT_NE(world.Get(), nullptr);
  const struct {
    int32_t language;
    uint32_t index;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 0}, {25, 0}, {26, 26}, {-1, 0}};
  for (const auto& c : cases) {
    world->m_Language = c.language;
    EXPECT_EQ(slib::GetLanguageIndex(), c.index) << c.language;
  }
}

}  // namespace

namespace {

// A choice names its children in its reference table: they are requested
// as descriptors of the kinds the table gives, and go with it.
TEST_F(DescriptorRegistryTest, ChoiceRequestsItsChildrenAndReleasesThem) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SMX_"), 1);
  w.U32(6).U32(3).U16(0x0010).U32(3).U32(0);  // version 6, three children, in sequence
  w.AddRef(kResident, 0, 10).AddRef(kSpare, 0x10000000, 10).AddRef(kStreamed, 0, 10);
  m_Files.Add(0x6400, w.Build());
  auto* choice = static_cast<slib::ChoiceDescriptor*>(Request(0x6400, 7));
  ASSERT_NE(choice, nullptr);
  ASSERT_EQ(choice->m_ChildCount, 3u);
  EXPECT_EQ(choice->m_ppChildren[0], Engine()->FindDescriptor(kResident));
  EXPECT_EQ(choice->m_ppChildren[1], nullptr) << "a skipped reference";
  EXPECT_NE(choice->m_ppChildren[2], nullptr);
  // A choice has no wave data of its own and answers with that of its first child.
  EXPECT_EQ(choice->GetWaveData(), choice->m_ppChildren[0]->GetWaveData());
  EXPECT_EQ(choice->NestingDepth(), 0u);
  EXPECT_EQ(choice->us_Flags & slib::SoundDescriptor::kPrepared, slib::SoundDescriptor::kPrepared);
  // The two children get different bits, both inside the mask 0x1F18 checked below. Resolve takes
  // 0x0008 from child 0, while 0x0100 from child 2 must not appear.
  choice->m_ppChildren[2]->us_Flags |= 0x0100;
  choice->m_ppChildren[0]->us_Flags |= 0x0008;
  choice->Resolve();
  EXPECT_EQ(choice->us_Flags & 0x1F18, 0x0008) << "flags of the first child";
  // The choice and its two loaded children. The skipped reference loads nothing and adds nothing.
  EXPECT_EQ(Engine()->GetDescriptorCount(), 3u);
  // Only the choice held references to its children, so they are unloaded along with it.
  EXPECT_TRUE(Engine()->UnloadDescriptor(choice));
  EXPECT_EQ(Engine()->GetDescriptorCount(), 0u) << "the children went with it";
}

}  // namespace
