/*
 * Runs stored modifiers of kinds 22, 85 and 87 through the kind registry, and checks separately
 * how an object queues for a visual refresh. KindBytes assembles a kind's fields, KindFile puts
 * the common header in front, and the result goes into a file system held in memory. The fixture's
 * Load requests a key and processes the request at once, so a test gets either a finished modifier
 * or null for a refused file. Log lines collect in one static list where tests count them. Loaded
 * modifiers are given back with Unregister(true) before TearDown frees the kinds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app/log.h"
#include "modifierfiletestsupport.h"
#include "world/gao.h"
#include "world/logicengine.h"
#include "world/logicgraph.h"
#include "world/modifierkindregistry.h"
#include "world/modifierkinds.h"
#include "world/worldmanager.h"
#include "worldtestsupport.h"

namespace {

// Little-endian bytes of the kinds' stored fields.
class KindBytes {
 public:
  // Least significant byte first: 0x8500A is stored as 0A 50 08 00. Returning the object lets the
  // fields be chained in file order.
  KindBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  KindBytes& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  std::vector<uint8_t> bytes;
};

// The header flags are 0x5 for every file built here; tests vary just the kind, the version and
// the fields.
std::vector<uint8_t> KindFile(const char* type, uint16_t kind, uint16_t version, const std::vector<uint8_t>& fields) {
  return mft::ModifierFile(type, kind, version, 0x5, fields);
}

// The log sink is a lambda without captures and cannot reach the fixture, so the lines live in a
// function static. They outlast a test, which is why SetUp empties them.
std::vector<std::string>& KindLogLines() {
  static std::vector<std::string> lines;
  return lines;
}

// The registry with the world's kinds, a preloader over files in memory and
// the engine log captured.
class WorldKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink = APP_SetLogSink([](const char* text) { KindLogLines().push_back(text); });
    KindLogLines().clear();
    Modifier_StandIn::ResetLogged();
    world.RegisterModifierKinds();
  }
  // Runs before the members are destroyed, so the preloader is still bound while the kinds are
  // freed. The sink goes back last and still catches what is logged on the way.
  void TearDown() override {
    world.FreeModifierKinds();
    Modifier_StandIn::ResetLogged();
    APP_SetLogSink(previousSink);
  }
  // The request is given the address of a local, so it has to be processed before the return. The
  // expectation covers only the acceptance of the request; a damaged file shows up as a slot that
  // stays null.
  Modifier* Load(uint32_t kind, uint32_t key) {
    Modifier* slot = nullptr;
    EXPECT_TRUE(ModifierKindRegistry::LoadModifier(kind, nullptr, key, &slot, big::InvalidKey));
    loa::g_pInterface->ProcessRequests();
    return slot;
  }
  // Counts lines, not occurrences: a line holding the part twice adds 1.
  int LinesMentioning(const std::string& part) const {
    int n = 0;
    for (const std::string& line : KindLogLines()) n += line.find(part) != std::string::npos;
    return n;
  }
  restest::FakeFileSystem files;
  mft::ScopedPreloader preloader;
  // Refers into the preloader above, so it must stay declared after it.
  loa::Implementation& loader = preloader.loader;
  EngineLogSink previousSink = nullptr;
  WorldManager world;
};

class SoundKitDouble : public Modifier {
 public:
  SoundKitDouble() { mu32_Kind = 22; }
};

class SoundKitFactory : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) SoundKitDouble; }
};

TEST_F(WorldKinds, AStandInKeepsItsDataSaysSoOnceAndYieldsToTheOwnersFactory) {
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7};
  files.Add(0x22001, KindFile("SNK", 22, 1, stored));
  files.Add(0x22002, KindFile("SNK", 22, 1, {9}));
  Modifier* first = Load(22, 0x22001);
  Modifier* second = Load(22, 0x22002);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto* standIn = dynamic_cast<Modifier_StandIn*>(first);
  ASSERT_NE(standIn, nullptr);
  EXPECT_EQ(standIn->m_Stored, stored);
  EXPECT_EQ(standIn->GetCapabilities(), 0x1u);
  standIn->Apply(1.0f / 60.0f);
  // Two loads and an Apply have happened by now, yet one line is expected.
  EXPECT_EQ(LinesMentioning("kind 22 (SNK)"), 1);
  EXPECT_EQ(LinesMentioning("sound"), 1);
  // A copy keeps the data.
  Modifier* copy = first->Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<Modifier_StandIn*>(copy)->m_Stored, stored);
  copy->Unregister(true);
  for (Modifier* m : {first, second}) m->Unregister(true);

  // The owning subsystem's factory wins, whichever was installed first, and
  // the stand-in comes back when it leaves.
  SoundKitFactory sound;
  // Here the factory arrives after the world's kinds were registered. Further down the kinds are
  // freed and registered again with the factory already set, which covers the other order.
  ASSERT_TRUE(ModifierKindRegistry::SetFactory(22, &sound));
  ModifierKindRegistry::RegisterAll();
  EXPECT_NE(dynamic_cast<SoundKitDouble*>(ModifierKindRegistry::Find(22)->mp_Prototype), nullptr);
  world.FreeModifierKinds();
  world.RegisterModifierKinds();
  EXPECT_NE(dynamic_cast<SoundKitDouble*>(ModifierKindRegistry::Find(22)->mp_Prototype), nullptr);
  // The factory is a local of this test, so the registry must drop it before the test returns.
  ModifierKindRegistry::SetFactory(22, nullptr);
  ModifierKindRegistry::RegisterAll();
  EXPECT_NE(dynamic_cast<Modifier_StandIn*>(ModifierKindRegistry::Find(22)->mp_Prototype), nullptr);
  // Every stand-in names the subsystem that owns its kind.
  for (uint32_t kind : {15u, 22u, 41u, 79u}) {
    EXPECT_NE(Modifier_StandIn::OwnerOf(kind), nullptr) << kind;
    EXPECT_NE(ModifierKindRegistry::Find(kind)->mp_Prototype, nullptr) << kind;
  }
}

// Layout: the entry count, then for each entry the object key, the texture count, two words, and a
// value with a key for each texture. The first entry has textures 0x85100 and 0x85101 with values
// 1 and 2; the second has as many as asked for, so 3 gives a file within the limit and 4 one
// beyond it.
std::vector<uint8_t> LightmapFields(uint16_t secondCount) {
  KindBytes b;
  b.U32(2);
  b.U32(0x8500A).U16(2).U16(11).U16(12).U16(1).U32(0x85100).U16(2).U32(0x85101);
  b.U32(0x8500B).U16(secondCount).U16(21).U16(22);
  for (uint16_t i = 0; i < secondCount; ++i) b.U16(i).U32(0x85200 + i);
  return b.bytes;
}

TEST_F(WorldKinds, LightmapLayerReaderRefusesMoreThanThreeTexturesAndDamagedFiles) {
  files.Add(0x85001, KindFile("LML", 85, 1, LightmapFields(3)));
  files.Add(0x85002, KindFile("LML", 85, 1, LightmapFields(4)));
  KindBytes huge;
  // Claims 268435456 entries and then ends, so the load must fail on the missing data.
  huge.U32(0x10000000);
  files.Add(0x85003, KindFile("LML", 85, 1, huge.bytes));
  auto* good = dynamic_cast<Modifier_LML*>(Load(85, 0x85001));
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(good->m_Entries.size(), 2u);
  EXPECT_EQ(good->m_Entries[0].mau32_TextureKeys[1], 0x85101u);
  EXPECT_EQ(good->m_Entries[0].mau16_Values[1], 2);
  EXPECT_EQ(good->m_Entries[1].mu16_TextureCount, 3);
  EXPECT_EQ(good->m_Entries[1].mau16_Words[1], 22);
  EXPECT_EQ(good->GetCapabilities(), Modifier::kCapPrepareFrame);
  EXPECT_EQ(Load(85, 0x85002), nullptr);
  EXPECT_EQ(LinesMentioning("4 textures"), 1);
  EXPECT_EQ(Load(85, 0x85003), nullptr);
  const std::vector<uint8_t> whole = KindFile("LML", 85, 1, LightmapFields(3));
  // Tries each proper prefix, from one byte to one short of the whole. Each gets its own key, so
  // no load can be answered by an earlier one.
  for (size_t cut = 1; cut < whole.size(); ++cut) {
    files.Add(0x86000 + static_cast<uint32_t>(cut), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    EXPECT_EQ(Load(85, 0x86000 + static_cast<uint32_t>(cut)), nullptr) << cut;
  }

  // Entries whose object is loaded are applied at once; the others wait
  // and are applied when it arrives, within the frame's budget.
  int target = 0, texture = 0;
  // Plain ints serve as objects because only their addresses are compared. Texture 0x85101 stays
  // unregistered, and entry 0 is still expected among the applied ones.
  loader.Register(0x8500A, &target);
  loader.Register(0x85100, &texture);
  good->ResolveReferences();
  EXPECT_EQ(good->m_Applied, std::vector<uint32_t>{0});
  EXPECT_EQ(good->m_Pending, std::vector<uint32_t>{1});
  EXPECT_EQ(good->m_Entries[0].map_Textures[0], &texture);
  // One reference from Register and one taken by the modifier; after Unregister the first remains.
  EXPECT_EQ(loader.GetRefCount(&texture), 2);
  // Static so that the lambda needs no capture and can become a plain function pointer. The clock
  // stands still at 5.0, so no time passes during the call.
  static double now = 0.0;
  now = 5.0;
  auto clock = +[] { return now; };
  int second = 0;
  loader.Register(0x8500B, &second);
  good->PrepareFrameAt(clock);
  EXPECT_TRUE(good->m_Pending.empty());
  EXPECT_EQ(good->m_Applied.size(), 2u);
  good->Unregister(true);
  EXPECT_EQ(loader.GetRefCount(&texture), 1) << "the applied textures are given back";
}

TEST_F(WorldKinds, LogicGraphKindRegistersItsGraphAndCopiesWithAFreshId) {
  LogicGraphEngine engine;
  const com::Component* previous = world::g_pLogicFrame.GetComponent();
  world::g_pLogicFrame.Set(&engine);
  // The graph id, then an empty graph: no nodes, no links.
  files.Add(0x87001, KindFile("VEL", 87, 1, KindBytes().U16(0x1234).U32(0).U32(0).bytes));
  // Promises five nodes and holds none. The graph count must stay at 1 afterwards, so a refused
  // graph is not left registered.
  files.Add(0x87002, KindFile("VEL", 87, 1, KindBytes().U16(0x1234).U32(5).bytes));
  auto* vel = dynamic_cast<Modifier_VEL*>(Load(87, 0x87001));
  ASSERT_NE(vel, nullptr);
  EXPECT_EQ(vel->mu16_GraphId, 0x1234);
  ASSERT_NE(vel->mp_Graph, nullptr);
  EXPECT_EQ(engine.GetGraphCount(), 1u);
  EXPECT_EQ(Load(87, 0x87002), nullptr);
  EXPECT_EQ(engine.GetGraphCount(), 1u);
  auto* copy = static_cast<Modifier_VEL*>(vel->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->mp_Graph, nullptr);
  EXPECT_NE(copy->mp_Graph, vel->mp_Graph);
  EXPECT_EQ(engine.GetGraphCount(), 2u);
  copy->Unregister(true);
  vel->Unregister(true);
  EXPECT_EQ(engine.GetGraphCount(), 0u);
  // The engine is a local, so the earlier component is put back before it goes out of scope.
  world::g_pLogicFrame.Set(const_cast<com::Component*>(previous));
}

TEST(VisualRefresh, AnObjectWaitsInTheMovedListOnceWithoutTouchingItsControlFlags) {
  RecordingHost host;
  ScopedHost scoped(&host);
  Gao* o = new Gao;
  const uint32_t control = o->mu32_ControlFlags;
  o->QueueVisualRefresh();
  o->QueueVisualRefresh();
  EXPECT_EQ(host.moved.size(), 1u);
  EXPECT_EQ(o->mu32_MovedFlags & Gao::kMovedVisualRefresh, Gao::kMovedVisualRefresh);
  EXPECT_EQ(o->mu32_ControlFlags, control);
  delete o;
}

}  // namespace
