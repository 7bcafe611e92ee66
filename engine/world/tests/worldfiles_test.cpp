// The stored world resources: group key lists, world files with their
// views and sectors, object files, and what each reader does with damaged
// data.
#include <cmath>
#include <limits>
#include <random>

#include "world/fieldreader.h"
#include "kernel/stream/memorystream.h"
#include "environmenttestsupport.h"
#include "testsupport/zev/settingspayloadwriter.h"
#include "worldloadingtestsupport.h"

namespace {

using vazizirtest::GroupEntrySpec;
using vazizirtest::kGroupRefGroup;
using vazizirtest::kGroupRefWorld;

std::vector<uint32_t> WalkKeys(GroupLoader* loader) {
  std::vector<uint32_t> keys;
  GroupKeyIterator it(loader);
  for (; it.NotAtEnd(); it.Advance()) keys.push_back(it.Current()->m_Key);
  return keys;
}

// Loads a world through the preloader as the loading pass does; null when
// it failed.
World* ReadWorld(big::Key key, const WorldKeyRecord* identity = nullptr) {
  void* slot = nullptr;
  loa::g_pInterface->RequestLoad(key, &slot, &World::Load, 0, reinterpret_cast<uintptr_t>(identity), false, 0);
  loa::g_pInterface->ProcessRequests();
  return static_cast<World*>(slot);
}

Gao* ReadObject(big::Key key, World* world = nullptr) {
  void* slot = nullptr;
  loa::g_pInterface->RequestLoad(key, &slot, &Gao::Load, 0, reinterpret_cast<uintptr_t>(world), false, 0);
  loa::g_pInterface->ProcessRequests();
  return static_cast<Gao*>(slot);
}

class WorldFiles : public wlt::LoadingFixture {};

TEST_F(WorldFiles, GroupWalkReturnsEachKeyOnceAndDescendsIntoNestedGroupsWithOffsets) {
  // Group 0x10: world 0x1, nested group 0x20 (offset 10), world 0x1 again,
  // world 0x2. Group 0x20: world 0x3 (offset 1), world 0x2, world 0x4.
  files.Add(0x20, vazizirtest::WriteGroup({{0x3, kGroupRefWorld, 0, true, {1, 1, 1}},
                                           {0x2, kGroupRefWorld + 1, 0, false, {}},
                                           {0x4, kGroupRefWorld, 0, false, {}}}));
  files.Add(0x10, vazizirtest::WriteGroup({{0x1, kGroupRefWorld, 0, false, {}},
                                           {0x20, kGroupRefGroup, 0, true, {10, 20, 30}},
                                           {0x1, kGroupRefWorld, 0, false, {}},
                                           {0x2, kGroupRefWorld, 0, false, {}}},
                                          2, {{0x999, 5.0f}}));
  GroupLoader* g = GroupLoader::Load(0x10);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(WalkKeys(g), (std::vector<uint32_t>{0x1, 0x3, 0x2, 0x4}));
  // Offsets add up through the nested group; a pair naming no entry and
  // an entry without pair leave zero.
  GroupKeyIterator it(g);
  it.Advance();
  mth::Vector3 offset;
  it.CurrentOffset(&offset);
  EXPECT_EQ(offset.x, 11.0f);
  EXPECT_EQ(offset.z, 31.0f);
  it.Advance();
  it.CurrentOffset(&offset);
  EXPECT_EQ(offset.y, 20.0f);
  std::vector<big::Key> worlds;
  g->CollectWorldKeys(&worlds);
  EXPECT_EQ(worlds.size(), 4u);
  g->Release();

  // A version-1 file has no offsets, whatever follows its references.
  files.Add(0x30, vazizirtest::WriteGroup({{0x5, kGroupRefWorld, 0, true, {4, 4, 4}}}, 1));
  GroupLoader* old = GroupLoader::Load(0x30);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->GetEntry(0).m_LoadingOffset.x, 0.0f);
  old->Release();
}

TEST_F(WorldFiles, GroupChainsThatComeBackToAGroupAreRefused) {
  // 0x40 -> 0x41 -> 0x42 -> 0x40, and 0x50 naming itself.
  files.Add(0x40, vazizirtest::WriteGroup({{0x41, kGroupRefGroup, 0, false, {}}}));
  files.Add(0x41, vazizirtest::WriteGroup({{0x1, kGroupRefWorld, 0, false, {}}, {0x42, kGroupRefGroup + 1, 0, false, {}}}));
  files.Add(0x42, vazizirtest::WriteGroup({{0x40, kGroupRefGroup, 0, false, {}}}));
  files.Add(0x50, vazizirtest::WriteGroup({{0x50, kGroupRefGroup, 0, false, {}}}));
  EXPECT_EQ(GroupLoader::Load(0x40), nullptr);
  EXPECT_EQ(GroupLoader::Load(0x50), nullptr);
  EXPECT_TRUE(log.Mentions("names itself"));
  // The same group twice side by side is no cycle.
  files.Add(0x60, vazizirtest::WriteGroup({{0x41 + 0x100, kGroupRefGroup, 0, false, {}}, {0x141, kGroupRefGroup, 0, false, {}}}));
  files.Add(0x141, vazizirtest::WriteGroup({{0x7, kGroupRefWorld, 0, false, {}}}));
  GroupLoader* twice = GroupLoader::Load(0x60);
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(WalkKeys(twice), std::vector<uint32_t>{0x7});
  twice->Release();
  // A chain deeper than the limit is refused too.
  for (uint32_t i = 0; i < GroupLoader::kMaxDepth + 1; ++i)
    files.Add(0x700 + i, vazizirtest::WriteGroup({{0x701 + i, kGroupRefGroup, 0, false, {}}}));
  files.Add(0x700 + GroupLoader::kMaxDepth + 1, vazizirtest::WriteGroup({{0x8, kGroupRefWorld, 0, false, {}}}));
  EXPECT_EQ(GroupLoader::Load(0x700), nullptr);
}

TEST_F(WorldFiles, DamagedGroupsAreRefusedWithALoggedError) {
  const std::vector<uint8_t> good = vazizirtest::WriteGroup(
      {{0x1, kGroupRefWorld, 0, true, {1, 2, 3}}, {0x2, kGroupRefWorld, 0, true, {4, 5, 6}}});
  files.Add(0x90, good);
  GroupLoader* whole = GroupLoader::Load(0x90);
  ASSERT_NE(whole, nullptr);
  whole->Release();
  // Cut at every length.
  for (size_t n = 0; n < good.size(); ++n) {
    files.Add(0x91, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(GroupLoader::Load(0x91), nullptr) << n;
  }
  // An offset count beyond the payload.
  std::vector<uint8_t> counted = good;
  counted[32] = 0xFF;
  counted[35] = 0x0F;
  files.Add(0x92, counted);
  EXPECT_EQ(GroupLoader::Load(0x92), nullptr);
  // A nested entry that names a world file, and a group key that is an
  // object file.
  files.Add(0x93, vazizirtest::WriteWorld({}));
  files.Add(0x94, vazizirtest::WriteGroup({{0x93, kGroupRefGroup, 0, false, {}}}));
  EXPECT_EQ(GroupLoader::Load(0x94), nullptr);
  files.Add(0x95, vazizirtest::WriteObject({}));
  EXPECT_EQ(GroupLoader::Load(0x95), nullptr);
  EXPECT_EQ(GroupLoader::Load(0x96), nullptr);  // missing
  EXPECT_TRUE(log.Mentions("00000092 is damaged"));
  EXPECT_TRUE(log.Mentions("00000096 cannot be opened"));
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(WorldFiles, AWorldFileGivesItsViewsSectorsObjectsAndWorldModifiers) {
  vazizirtest::WorldSpec spec;
  spec.m_Objects = {0xA01, 0xA02};
  spec.m_NotObjects = {0xA09};
  spec.m_ModifierListKey = 0xA30;
  spec.m_Views[0].m_Camera[5] = std::numeric_limits<float>::quiet_NaN();
  spec.m_Views[1].m_Version = 6;
  spec.m_Views[2].m_Version = 6;
  spec.m_Views[2].m_Flags = WorldView::kFlagWide;
  spec.m_Views[3].m_FieldOfView = 3.0f;
  spec.m_Views[3].m_Version = 2;
  vazizirtest::SectorSpec five, nine;
  five.m_Index = 5;
  five.m_Links = {9};
  five.m_Center[0] = 1.0f;
  nine.m_Index = 9;
  nine.m_Shape = 2;
  nine.m_ExtraKind = 1;
  spec.m_Sectors = {five, nine};
  spec.m_PortalCount = 2;
  spec.m_OldRecordCount = 0;
  files.Add(0xA00, vazizirtest::WriteWorld(spec));
  files.Add(0xA01, vazizirtest::WriteObject({}));
  files.Add(0xA02, vazizirtest::WriteObject({}));
  files.Add(0xA30, vazizirtest::WriteModifierList({{0xA31, wlt::kTestKind}, {0xA32, wlt::kTestKind}, {0xA33, 47}}));
  files.Add(0xA31, wlt::ModifierBytes(31));
  files.Add(0xA32, wlt::ModifierBytes(32));
  const WorldKeyRecord identity{0xA00, mth::Vector3(0, 0, 100), 7};
  World* w = ReadWorld(0xA00, &identity);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->m_Key, 0xA00u);
  // The entry flagged as no object leaves no hole.
  ASSERT_EQ(w->GetObjectCount(), 2u);
  EXPECT_TRUE(w->AreObjectsComplete());
  EXPECT_EQ(w->GetObjectAt(1)->m_Key, 0xA02u);
  EXPECT_EQ(w->GetObjectAt(0)->mp_World, w);
  EXPECT_EQ(w->GetObjectAt(0)->GetInitPos().z, 103.0f);  // origin offset added
  // World modifiers in list order; an unknown kind (47 has no row) falls
  // back to the plain kind, which loads nothing.
  ASSERT_EQ(w->GetModifierCount(), 3u);
  EXPECT_EQ(w->GetModifierAt(1)->mu16_Id, 32u);
  EXPECT_EQ(w->GetModifierAt(2), nullptr);
  // Views: a NaN camera is the identity; version 6 converts the field of
  // view by its ratio; 3.0 is clamped.
  EXPECT_EQ(w->ma_Views[0].m_Camera.m[1][1], 1.0f);
  EXPECT_NEAR(w->ma_Views[1].mf_FieldOfView, 2.0f * std::atan(std::tan(0.5f) * 0.5625f), 1e-5f);
  EXPECT_NEAR(w->ma_Views[2].mf_FieldOfView, 2.0f * std::atan(std::tan(0.5f) * 1.7777778f), 1e-5f);
  EXPECT_EQ(w->ma_Views[0].mf_FieldOfView, 1.0f);
  EXPECT_EQ(w->ma_Views[3].mu32_Flags2, WorldView::kFlags2Before3 | WorldView::kFlags2Before4);
  EXPECT_EQ(w->ma_Views[0].mu32_Mask1, 0xFFFF0000u);
  // Sectors 5 and 9 only, the centre raised by the origin offset.
  for (uint32_t i = 0; i < World::kSectorCount; ++i) EXPECT_EQ(w->GetSector(i)->Exists(), i == 5 || i == 9) << i;
  EXPECT_EQ(w->GetSector(5)->m_Center.x, 1.0f);
  EXPECT_EQ(w->GetSector(5)->m_Center.z, 100.0f);
  EXPECT_EQ(w->GetSector(5)->mau32_Links[0], 9u);
  EXPECT_EQ(w->GetSector(9)->m_OrientedBox.m[3][2], 100.0f);
  EXPECT_EQ(w->GetSector(9)->mau32_Extra[2], 13u);
  EXPECT_EQ(w->GetPortalCount(), 2u);
  EXPECT_EQ(w->GetPortal(1)->ma_Vertices[3].z, 102.0f);
  // The render settings were read by the renderer into the world's record.
  const testsupport::RenderSettingsValues written;
  EXPECT_EQ(w->mu32_RenderSettingsVersion, written.version);
  ASSERT_NE(w->mp_RenderSettings, nullptr);
  envtest::ZevEnvironment env;
  EXPECT_EQ(env.GetColour(w->mp_RenderSettings, renderer::EnvironmentColour::kBack), written.backColor);
  EXPECT_EQ(env.FogRange(w->mp_RenderSettings), written.fogRange);
  EXPECT_EQ(files.OpenCount(), 0);
  w->Destroy(false);
}

// The render settings carry no stored length, so a world file cannot be
// read past them without the renderer: with no renderer services bound, or
// services that keep no render settings, the load fails with a logged
// reason and nothing stays open.
TEST_F(WorldFiles, AWorldFileIsNotReadWithoutTheRendererToReadItsRenderSettings) {
  files.Add(0xA80, vazizirtest::WriteWorld({}));
  wft::RendererServices keepsNone;
  for (renderer::ServicesInterface* bound : {static_cast<renderer::ServicesInterface*>(nullptr),
                                             static_cast<renderer::ServicesInterface*>(&keepsNone)}) {
    wlt::Logged().clear();
    {
      wft::ScopedBinding binding("renderer::ServicesInterface", bound);
      EXPECT_EQ(ReadWorld(0xA80), nullptr);
    }
    EXPECT_TRUE(log.Mentions("World 00000A80 cannot be read without the renderer")) << (bound != nullptr);
    EXPECT_EQ(files.OpenCount(), 0);
  }
  // The real services bound again: the same file loads.
  World* w = ReadWorld(0xA80);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->mp_RenderSettings, nullptr);
  w->Destroy(false);
}

TEST_F(WorldFiles, SectorRegistrationFollowsTheWorldThatDefinedTheSectorLast) {
  vazizirtest::WorldSpec a, b;
  vazizirtest::SectorSpec zero, three, four;
  zero.m_Index = 0;
  three.m_Index = 3;
  four.m_Index = 4;
  a.m_Sectors = {zero, three, four};
  b.m_Sectors = {four};
  files.Add(0xB00, vazizirtest::WriteWorld(a));
  files.Add(0xB01, vazizirtest::WriteWorld(b));
  World* first = ReadWorld(0xB00);
  World* second = ReadWorld(0xB01);
  ASSERT_TRUE(first && second);
  first->RegisterSectors();
  EXPECT_EQ(manager->GetSectorOwner(0), nullptr);  // outside every sector
  EXPECT_EQ(manager->GetSectorOwner(3), first);
  second->RegisterSectors();
  first->UnregisterSectors();
  EXPECT_EQ(manager->GetSectorOwner(3), nullptr);
  EXPECT_EQ(manager->GetSectorOwner(4), second);
  second->Destroy(false);
  EXPECT_EQ(manager->GetSectorOwner(4), nullptr);
  first->Destroy(false);
}

TEST_F(WorldFiles, OldSectorTablesHaveTheirDefaultsAndNoOffset) {
  // A version-10 table by hand: count 2 in index order, no stored index,
  // no distance, kind-2 extra word, the portal block repeated per sector.
  testsupport::ResourceFileWriter t;
  t.U32(10).U32(2);
  for (uint32_t i = 0; i < 2; ++i) {
    char label[64] = "old";
    t.Bytes(label, sizeof(label));
    t.U32(i == 1 ? 1 : 0);                        // flags: only sector 1 exists
    const uint8_t bytes[3] = {9, 2, 0};           // byte A, extra kind 2, box
    t.Bytes(bytes, 3);
    t.U32(0xABCD);                                // the kind-2 extra word
    t.U32(1).U32(7).U32(0);                       // list {7}, no links
    t.U32(0).U32(0);                              // two skipped words
    t.Vec3(-1, -1, -1).Vec3(1, 1, 1).Vec3(0.5f, 0, 0).U32(0);
    t.U32(1);                                     // one portal
    char portal[64] = "p";
    t.Bytes(portal, sizeof(portal));
    t.U32(i).U32(0).U32(0);
    for (int k = 0; k < 4; ++k) t.Vec3(static_cast<float>(i), 0, 0);
  }
  std::vector<uint8_t> bytes = t.Payload();
  MemoryStream stream = restest::StreamOver(bytes);
  StreamReader reader(&stream, false);
  worldfile::FieldReader fields(reader);
  World w;
  w.m_Origin = mth::Vector3(0, 0, 50);
  ASSERT_TRUE(w.ReadSectors(fields));
  EXPECT_FALSE(w.GetSector(0)->Exists());
  const Sector* s = w.GetSector(1);
  ASSERT_TRUE(s->Exists());
  EXPECT_EQ(s->mf_Distance, 10.0f);
  EXPECT_EQ(s->mu8_ByteA, 9u);
  EXPECT_EQ(s->mau32_Extra[3], 0xABCDu);
  EXPECT_EQ(s->mau32_List[0], 7u);
  EXPECT_EQ(s->m_Center.x, 0.5f);
  EXPECT_EQ(s->m_Center.z, 0.0f);  // no origin offset in old tables
  // The last sector's portal block is the one kept.
  ASSERT_EQ(w.GetPortalCount(), 1u);
  EXPECT_EQ(w.GetPortal(0)->mu32_First, 1u);
  EXPECT_EQ(stream.Tell(), bytes.size());
}

TEST_F(WorldFiles, DamagedWorldsFailTheirLoadWithALoggedError) {
  vazizirtest::WorldSpec spec;
  spec.m_Objects = {0xD01};
  vazizirtest::SectorSpec s;
  s.m_Index = 2;
  s.m_List = {1, 2, 3};
  spec.m_Sectors = {s};
  spec.m_PortalCount = 1;
  const std::vector<uint8_t> good = vazizirtest::WriteWorld(spec);
  files.Add(0xD01, vazizirtest::WriteObject({}));
  files.Add(0xD00, good);
  World* w = ReadWorld(0xD00);
  ASSERT_NE(w, nullptr);
  w->Destroy(false);
  ASSERT_EQ(loa::g_pInterface->GetObject(0xD00), nullptr);
  // Every cut fails cleanly: the payload or reference table runs short.
  for (size_t n = 0; n < good.size(); n += 7) {
    files.Add(0xD10, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(ReadWorld(0xD10), nullptr) << n;
  }
  // Counts beyond what the file holds or what the tables take.
  struct Case {
    const char* what;
    vazizirtest::WorldSpec spec;
  };
  std::vector<Case> cases;
  {
    Case c{"sector index 300", spec};
    c.spec.m_Sectors[0].m_Index = 300;
    cases.push_back(c);
  }
  {
    Case c{"65 sector-list entries", spec};
    c.spec.m_Sectors[0].m_List.assign(65, 1);
    cases.push_back(c);
  }
  {
    Case c{"257 portals", spec};
    c.spec.m_PortalCount = 257;
    cases.push_back(c);
  }
  {
    Case c{"65 links", spec};
    c.spec.m_Sectors[0].m_Links.assign(65, 2);
    cases.push_back(c);
  }
  {
    // A version-1 file whose legacy block claims more records than it holds.
    Case c{"version 1 legacy records", spec};
    c.spec.m_Version = 1;
    c.spec.m_LegacyMode = 1;
    c.spec.m_LegacyRecordCount = 3;
    cases.push_back(c);
  }
  uint32_t key = 0xD20;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = vazizirtest::WriteWorld(c.spec);
    if (c.spec.m_LegacyRecordCount != 0) {
      // Claim 0x10000000 legacy records where 3 were written.
      // Behind the count: the records, the list key and a reserved word,
      // the old-record count and records, the references (a version-1
      // file has no reserved word at its end).
      const size_t at = bytes.size() - spec.m_Objects.size() * 12 - 76 * (spec.m_OldRecordCount + 1u) - 2 - 8 - 32 * 3 - 4;
      bytes[at + 3] = 0x10;
    }
    files.Add(key, bytes);
    EXPECT_EQ(ReadWorld(key), nullptr) << c.what;
    ++key;
  }
  // An old-record count far beyond the payload.
  {
    vazizirtest::WorldSpec records = spec;
    records.m_OldRecordCount = 3;
    std::vector<uint8_t> bytes = vazizirtest::WriteWorld(records);
    // Claim 0xFFFF records where 3 were written.
    const size_t at = bytes.size() - spec.m_Objects.size() * 12 - 4 - 76 * 4 - 2;
    bytes[at] = 0xFF;
    bytes[at + 1] = 0xFF;
    files.Add(0xD30, bytes);
    EXPECT_EQ(ReadWorld(0xD30), nullptr);
  }
  // Random damage: whatever the bytes say, nothing is read out of bounds,
  // in current files and in version-1 files with their legacy records.
  vazizirtest::WorldSpec old = spec;
  old.m_Version = 1;
  old.m_LegacyMode = 1;
  old.m_LegacyRecordCount = 2;
  const std::vector<uint8_t> goodOld = vazizirtest::WriteWorld(old);
  std::mt19937 random(35);
  for (const std::vector<uint8_t>* source : {&good, &goodOld}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = *source;
      for (int k = 0; k < 4; ++k) damaged[32 + random() % (damaged.size() - 32)] = static_cast<uint8_t>(random());
      files.Add(0xD40, damaged);
      if (World* d = ReadWorld(0xD40)) d->Destroy(false);
    }
    for (size_t n = 0; n < source->size(); n += 5) {
      files.Add(0xD41, std::vector<uint8_t>(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_EQ(ReadWorld(0xD41), nullptr) << n;
    }
  }
  EXPECT_TRUE(log.Mentions("World 00000D20 is damaged"));
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(WorldFiles, OldWorldFilesReadTheirLegacyBlockAndTheirViewSettings) {
  struct Case {
    const char* what;
    uint32_t version, marker, mode, records;
  };
  const Case cases[] = {
      {"version 1, legacy records", 1, 0xC0DEC0DE, 1, 2},
      {"version 1, obsolete block", 1, 0xC0DEC0DE, 2, 0},
      {"version 1, another word instead of the marker", 1, 0x12345678, 0, 0},
      {"version 0, marker and mode 0", 0, 0xC0DEC0DE, 0, 0},
  };
  uint32_t key = 0xB10;
  for (const Case& c : cases) {
    vazizirtest::WorldSpec spec;
    spec.m_Version = c.version;
    spec.m_LegacyMarker = c.marker;
    spec.m_LegacyMode = c.mode;
    spec.m_LegacyRecordCount = c.records;
    spec.m_Objects = {key + 1};
    spec.m_ModifierListKey = key + 2;
    spec.m_OldRecordCount = 1;
    vazizirtest::SectorSpec four;
    four.m_Index = 4;
    spec.m_Sectors = {four};
    // View 2 is a camera 30 units up with a field of view beyond the limit.
    spec.m_Views[2].m_Camera[14] = 30.0f;
    spec.m_Views[2].m_FieldOfView = 3.5f;
    spec.m_Views[1].m_FieldOfView = 0.8f;
    files.Add(key, vazizirtest::WriteWorld(spec));
    files.Add(key + 1, vazizirtest::WriteObject({}));
    files.Add(key + 2, vazizirtest::WriteModifierList({{key + 3, wlt::kTestKind}}));
    files.Add(key + 3, wlt::ModifierBytes(3));
    World* w = ReadWorld(key);
    ASSERT_NE(w, nullptr) << c.what;
    // Everything behind the legacy block was found where it lies.
    EXPECT_TRUE(w->GetSector(4)->Exists()) << c.what;
    EXPECT_EQ(w->m_ModifierListKey, key + 2) << c.what;
    ASSERT_EQ(w->GetObjectCount(), 1u) << c.what;
    EXPECT_EQ(w->GetObjectAt(0)->m_Key, key + 1) << c.what;
    ASSERT_EQ(w->GetModifierCount(), 1u) << c.what;
    EXPECT_EQ(w->GetModifierAt(0)->mu16_Id, 3u) << c.what;
    // No asynchronous load runs: the stored views become the engine's
    // cameras, their fields of view clamped.
    EngineView* view = manager->GetEngineView(2);
    EXPECT_EQ(view->m_Camera.m_Matrix.m[3][2], 30.0f) << c.what;
    EXPECT_EQ(view->m_Camera.mf_FieldOfView, EngineView::kMaxFov) << c.what;
    EXPECT_EQ(manager->GetEngineView(1)->m_Camera.mf_FieldOfView, w->ma_Views[1].mf_FieldOfView) << c.what;
    w->Destroy(false);
    manager->GetEngineView(2)->m_Camera.Reset();
    key += 0x10;
  }
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(WorldFiles, AnObjectFileGivesItsFieldsTransformFatherAndModifiersInOrder) {
  vazizirtest::ObjectSpec spec;
  spec.m_Exceptions = {-3, 7};
  spec.m_Sectors[0] = 4;
  spec.m_Sectors[1] = 6;
  spec.m_FatherKey = 0xE99;
  spec.m_ModifierCount = 1;  // a hint below the references
  spec.m_Modifiers = {{0xE10, wlt::kTestKind}, {0xE11, wlt::kTestKind}, {0xE12, wlt::kTestKind}};
  spec.m_NotModifiers = {0xE20};
  files.Add(0xE00, vazizirtest::WriteObject(spec));
  files.Add(0xE10, wlt::ModifierBytes(10));
  // 0xE11 is missing: its modifier does not load.
  files.Add(0xE12, wlt::ModifierBytes(12));
  Gao* o = ReadObject(0xE00);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->m_Key, 0xE00u);
  EXPECT_EQ(o->mu32_ControlFlags & ~Gao::kCtrlKeepInit, 0x400u);  // the father link keeps the initial matrix
  EXPECT_EQ(o->mu32_TypeMask, 0x21u);
  EXPECT_EQ(o->mu8_StoredByte, 7u);
  EXPECT_EQ(o->mu8_SectorMask, 0x3Cu);
  ASSERT_EQ(o->mu8_SectorExceptionCount, 2u);
  EXPECT_EQ(o->mpi16_SectorExceptions[0], -3);
  EXPECT_EQ(o->mu16_InitListMask, 0x0102u);
  EXPECT_EQ(o->mu8_ApplyRank, 5u);
  EXPECT_EQ(o->mu8_RenderRank, 9u);
  EXPECT_EQ(o->mau16_Sectors[1], 6u);
  EXPECT_EQ(o->mu8_SectorCount, 2u);
  EXPECT_EQ(o->GetInitPos().y, 2.0f);
  ASSERT_NE(o->GetLink(), nullptr);
  EXPECT_EQ(o->GetLink()->m_InitFatherKey, 0xE99u);
  EXPECT_EQ(o->GetLink()->mu32_Flags, 0x5u);
  // Two of three modifiers, in reference order, once the null slot goes.
  o->CompactModifierList();
  ASSERT_EQ(o->GetModifierCount(), 2u);
  EXPECT_EQ(o->GetModifierAt(0)->mu16_Id, 10u);
  EXPECT_EQ(o->GetModifierAt(1)->mu16_Id, 12u);
  EXPECT_EQ(o->GetModifierAt(1)->mp_Owner, o);
  o->Destroy(false, false);

  // A modifier reference whose key is a loaded object is of the wrong
  // kind: the object keeps no such modifier and the other keeps its count.
  files.Add(0xE50, vazizirtest::WriteObject({}));
  Gao* target = ReadObject(0xE50);
  ASSERT_NE(target, nullptr);
  vazizirtest::ObjectSpec wrong;
  wrong.m_Modifiers = {{0xE50, wlt::kTestKind}, {0xE10, wlt::kTestKind}};
  files.Add(0xE51, vazizirtest::WriteObject(wrong));
  Gao* confused = ReadObject(0xE51);
  ASSERT_NE(confused, nullptr);
  confused->CompactModifierList();
  ASSERT_EQ(confused->GetModifierCount(), 1u);
  EXPECT_EQ(confused->GetModifierAt(0)->mu16_Id, 10u);
  EXPECT_EQ(loa::g_pInterface->GetRefCount(target), 1);
  EXPECT_TRUE(log.Mentions("names an object where a modifier belongs"));
  confused->Destroy(false, false);
  target->Destroy(false, false);
}

TEST_F(WorldFiles, OlderObjectVersionsAndTheSwappedByteOrder) {
  vazizirtest::ObjectSpec v9;
  v9.m_Version = 9;
  v9.m_ControlFlags = 0x8000400;  // the bit versions before 12 lose
  vazizirtest::ObjectSpec v5;
  v5.m_Version = 5;
  vazizirtest::ObjectSpec swapped;
  swapped.m_BigEndian = true;
  swapped.m_Sectors[0] = 0x0102;
  swapped.m_InitListMask = 0x0304;
  files.Add(0xF09, vazizirtest::WriteObject(v9));
  files.Add(0xF05, vazizirtest::WriteObject(v5));
  Gao* nine = ReadObject(0xF09);
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(nine->mu32_ControlFlags, 0x400u);
  EXPECT_EQ(nine->mu16_InitListMask, 0x0102u);
  nine->Destroy(false, false);
  Gao* five = ReadObject(0xF05);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->mu8_StoredByte, 255u);
  EXPECT_EQ(five->mu8_SectorMask, 255u);
  EXPECT_EQ(five->mu8_SectorExceptionCount, 0u);
  five->Destroy(false, false);
  // A swapping reader swaps each 16-bit value and leaves the bytes.
  std::vector<uint8_t> bytes = vazizirtest::WriteObject(swapped);
  MemoryStream stream = restest::StreamOver(bytes);
  StreamReader reader(&stream, true);
  Gao* o = new Gao();
  ASSERT_TRUE(o->ReadFile(reader));
  EXPECT_EQ(o->mau16_Sectors[0], 0x0102u);
  EXPECT_EQ(o->mu16_InitListMask, 0x0304u);
  EXPECT_EQ(o->mu8_ApplyRank, 5u);
  EXPECT_EQ(o->GetInitPos().x, 1.0f);
  o->Destroy(false, false);
}

TEST_F(WorldFiles, DamagedObjectsFailTheirLoadWithALoggedError) {
  vazizirtest::ObjectSpec spec;
  spec.m_Exceptions = {1, 2, 3};
  spec.m_FatherKey = 0x77;
  spec.m_Modifiers = {{0x1E10, wlt::kTestKind}};
  files.Add(0x1E10, wlt::ModifierBytes(1));
  const std::vector<uint8_t> good = vazizirtest::WriteObject(spec);
  files.Add(0x1E00, good);
  Gao* whole = ReadObject(0x1E00);
  ASSERT_NE(whole, nullptr);
  whole->Destroy(false, false);
  for (size_t n = 0; n < good.size(); ++n) {
    files.Add(0x1E01, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(ReadObject(0x1E01), nullptr) << n;
  }
  // A version above 12, the wrong type, and an exception count of 255 in
  // a short payload.
  vazizirtest::ObjectSpec newer;
  newer.m_Version = 13;
  files.Add(0x1E02, vazizirtest::WriteObject(newer));
  files.Add(0x1E03, vazizirtest::WriteWorld({}));
  std::vector<uint8_t> counted = vazizirtest::WriteObject(vazizirtest::ObjectSpec{});
  counted[32 + 4 + 4 + 5 + 1 + 1] = 255;  // after the editor blocks of a full set
  files.Add(0x1E04, counted);
  for (big::Key key : {0x1E02u, 0x1E03u, 0x1E04u}) EXPECT_EQ(ReadObject(key), nullptr) << key;
  EXPECT_TRUE(log.Mentions("Object 00001E04 is damaged"));
  EXPECT_EQ(files.OpenCount(), 0);
}

}  // namespace
