// The world's sectors handed to the renderer's visibility manager: the
// position query, the sectors of each object, and the applied sectors that
// follow a moving viewpoint (objects sleep and wake, the renderer's
// sector-active table follows).
#include <algorithm>

#include "core/frame/visibilitymanager.h"
#include "core/frame/visibilityscene.h"
#include "engine/world/tests/worldloadingtestsupport.h"

namespace {

// A modifier that offers the volume it is given and records its updates.
class SectorVisVolumeModifier : public Modifier {
 public:
  void* GetVisualInstance() override { return volume; }
  void Update(uint32_t changes) override { updates.push_back(changes); }
  BoundingVolume* volume = nullptr;
  std::vector<uint32_t> updates;
};

class SectorVisibility : public wlt::LoadingFixture {
 protected:
  void SetUp() override {
    mp_Made = zev::MakeVisibilityManager(nullptr);
    ASSERT_NE(visibility::g_pManager.Get(), nullptr);
    wlt::LoadingFixture::SetUp();
  }
  void TearDown() override {
    wlt::LoadingFixture::TearDown();
    zev::DestroyVisibilityManager(mp_Made);
  }
  zev::Zev_VisibilityManager* mp_Made = nullptr;

  static vazizirtest::SectorSpec SectorBox(uint16_t index, float x, uint32_t flags = 1) {
    vazizirtest::SectorSpec s;
    s.m_Index = index;
    s.m_Flags = flags;
    for (int k = 0; k < 3; ++k) {
      s.m_Min[k] = -5.0f;
      s.m_Max[k] = 5.0f;
    }
    s.m_Center[0] = x;  // the extents lie around the centre
    return s;
  }

  // One world with box sectors 2 (around x = 0), 5 (around x = 20, linked
  // to 6), 6 (around x = 60), 7 (around x = 40, kept out of the cell tree),
  // and objects at the positions given.
  World* LoadSectorWorld(const std::vector<vazizirtest::ObjectSpec>& objects, uint32_t portals = 0) {
    vazizirtest::WorldSpec shape;
    shape.m_PortalCount = portals;
    vazizirtest::SectorSpec five = SectorBox(5, 20.0f);
    five.m_Links = {6};
    shape.m_Sectors = {SectorBox(2, 0.0f), five, SectorBox(6, 60.0f), SectorBox(7, 40.0f, 1 | 0x40)};
    const wlt::GroupKeys g = wlt::AddGroup(files, 0x30000, 0, shape);
    for (size_t i = 0; i < objects.size(); ++i) {
      shape.m_Objects.push_back(0x30100 + static_cast<uint32_t>(i));
      files.Add(shape.m_Objects.back(), vazizirtest::WriteObject(objects[i]));
    }
    files.Add(g.world, vazizirtest::WriteWorld(shape));
    if (manager->LoadGroup(g.group, false, big::InvalidKey) != 1u) return nullptr;
    return manager->GetCurrentWorld();
  }

  static vazizirtest::ObjectSpec ObjectAt(float x, float y, float z) {
    vazizirtest::ObjectSpec o;
    o.m_Translation[0] = x;
    o.m_Translation[1] = y;
    o.m_Translation[2] = z;
    return o;
  }

  std::vector<uint16_t> SectorsOf(const Gao* o) const {
    return std::vector<uint16_t>(o->mau16_Sectors, o->mau16_Sectors + o->mu8_SectorCount);
  }
};

TEST_F(SectorVisibility, APointFindsTheSectorWhoseCellHoldsIt) {
  World* w = LoadSectorWorld({});
  ASSERT_NE(w, nullptr);
  // Sector 9 is described by eight points and 11 by an oriented box; both
  // are given their volumes after the load and handed over again.
  Sector* points = w->GetSector(9);
  Sector* oriented = w->GetSector(11);
  ASSERT_NE(points, nullptr);
  points->mu32_Flags = Sector::kExists;
  points->mu8_ShapeKind = Sector::kShapePoints;
  for (int p = 0; p < 8; ++p)
    points->ma_Points[p] = {(p & 1) ? 90.0f : 80.0f, (p & 2) ? 5.0f : -5.0f, (p & 4) ? 5.0f : -5.0f};
  oriented->mu32_Flags = Sector::kExists;
  oriented->mu8_ShapeKind = Sector::kShapeOrientedBox;
  oriented->m_OrientedBox = mth::Matrix44::Identity();
  oriented->m_OrientedBox.m[3][0] = -30.0f;  // placed by its matrix only
  oriented->m_Min = {-2.0f, -2.0f, -2.0f};
  oriented->m_Max = {2.0f, 2.0f, 2.0f};
  w->RegisterSectors();
  manager->RebuildSectors();

  struct Case {
    mth::Vector3 point;
    uint32_t sector;
  };
  const Case cases[] = {
      {{1.0f, -2.0f, 3.0f}, 2},   {{24.0f, 0.0f, 0.0f}, 5},   {{85.0f, 1.0f, 1.0f}, 9},
      {{-31.0f, 1.0f, 0.0f}, 11}, {{0.0f, 0.0f, 0.0f} , 2},   {{-36.0f, 0.0f, 0.0f}, 256},
      {{10.5f, 0.0f, 0.0f}, 256}, {{40.0f, 0.0f, 0.0f}, 256},  // sector 7 stays out of the tree
      {{0.0f, 0.0f, 9.0f}, 256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(manager->FindSectorAt(c.point), c.sector) << c.point.x << " " << c.point.y << " " << c.point.z;

  // Once its world no longer owns it, a sector is not found.
  w->UnregisterSectors();
  manager->RebuildSectors();
  EXPECT_EQ(manager->FindSectorAt({1.0f, 0.0f, 0.0f}), 256u);
}

TEST_F(SectorVisibility, ObjectsTakeTheSectorsOfTheirPositionAndTheirExceptions) {
  vazizirtest::ObjectSpec removed = ObjectAt(21.0f, 0.0f, 0.0f);
  removed.m_Exceptions = {-5, 2};  // out of 5, into 2
  vazizirtest::ObjectSpec unknown = ObjectAt(1.0f, 0.0f, 0.0f);
  unknown.m_Exceptions = {77, 0, 2};  // 77 has no world; 2 is listed already
  vazizirtest::ObjectSpec masked = ObjectAt(1.0f, 0.0f, 0.0f);
  masked.m_SectorMask = 0;  // asks nothing: only its exceptions
  masked.m_Exceptions = {6};
  World* w = LoadSectorWorld({ObjectAt(1.0f, 2.0f, 3.0f), ObjectAt(200.0f, 0.0f, 0.0f), removed, unknown, masked});
  ASSERT_NE(w, nullptr);
  manager->ComputeAllSectors();
  EXPECT_EQ(SectorsOf(w->GetObjectAt(0)), (std::vector<uint16_t>{2}));
  EXPECT_EQ(SectorsOf(w->GetObjectAt(1)), (std::vector<uint16_t>{0}));  // outside every sector
  EXPECT_EQ(SectorsOf(w->GetObjectAt(2)), (std::vector<uint16_t>{2}));
  EXPECT_EQ(SectorsOf(w->GetObjectAt(3)), (std::vector<uint16_t>{2}));
  EXPECT_EQ(SectorsOf(w->GetObjectAt(4)), (std::vector<uint16_t>{6}));

  // A move reaches the sectors at the next flush of moved objects.
  Gao* first = w->GetObjectAt(0);
  first->SetPos({19.0f, 0.0f, 0.0f});
  manager->FlushMovedObjects();
  EXPECT_EQ(SectorsOf(first), (std::vector<uint16_t>{5}));
}

TEST_F(SectorVisibility, AnObjectsVolumeFindsEverySectorItReachesAndItsModifiersHearOfChanges) {
  ASSERT_NE(LoadSectorWorld({}), nullptr);
  // The hand-over wrote the renderer's table: no sector is applied yet.
  EXPECT_EQ(rendererServices->IsSectorActive(2), 0u);
  using mth::Vector3;
  OOBox* wide = BoundingVolume::New<OOBox>(Vector3(-8, -1, -1), Vector3(8, 1, 1));
  OOBox* small = BoundingVolume::New<OOBox>(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  Infinite* everywhere = BoundingVolume::New<Infinite>();
  ASSERT_TRUE(wide && small && everywhere);
  // An object in the gap between sector 2 (x -5 .. 5) and 5 (15 .. 25).
  Gao* o = new Gao();
  auto* m = new SectorVisVolumeModifier();
  o->AddModifier(m);
  ASSERT_TRUE(manager->AddObject(o));
  o->SetPos({10.0f, 0.0f, 0.0f});
  struct Case {
    const char* what;
    BoundingVolume* volume;
    uint32_t control;
    std::vector<uint16_t> sectors;
    bool changed;
  };
  const Case cases[] = {
      {"no volume: the position asks", nullptr, 0, {0}, true},
      {"a box reaching both sectors", wide, 0, {2, 5}, true},
      {"the same box moved by the transform first", wide, Gao::kCtrlVolumeMoved, {2, 5}, false},
      {"a box inside the gap", small, 0, {0}, true},
      {"an infinite volume asks nothing", everywhere, 0, {0}, false},
  };
  for (const Case& c : cases) {
    m->volume = c.volume;
    o->mu32_ControlFlags = (o->mu32_ControlFlags & ~Gao::kCtrlVolumeMoved) | c.control;
    o->UpdateSectorRegistration(Gao::kPassBounds);
    EXPECT_EQ(o->GetBoundingVolume(), c.volume) << c.what;
    m->updates.clear();
    o->ComputeSectors();
    std::vector<uint16_t> found = SectorsOf(o);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.sectors) << c.what;
    // A new sector list re-registers the object's modifiers.
    EXPECT_EQ(m->updates, c.changed ? std::vector<uint32_t>{Gao::kPassVisibility | Gao::kPassSectors}
                                    : std::vector<uint32_t>{})
        << c.what;
  }
  // A move reaches the modifiers at the flush: what moved first, then the
  // new sectors.
  m->volume = small;
  o->UpdateSectorRegistration(Gao::kPassBounds);
  o->SetPos({20.0f, 0.0f, 0.0f});
  const uint32_t moved = o->mu32_MovedFlags;
  ASSERT_NE(moved & ~1u, 0u);
  m->updates.clear();
  manager->FlushMovedObjects();
  std::vector<uint32_t> expected{moved & ~1u, Gao::kPassVisibility | Gao::kPassSectors};
  if (moved & 1u) expected.push_back(Gao::kPassVisibility);
  EXPECT_EQ(m->updates, expected);
  EXPECT_EQ(SectorsOf(o), (std::vector<uint16_t>{5}));
  EXPECT_EQ(o->mu32_MovedFlags, 0u);
  o->Destroy(false, false);
  wide->Release();
  small->Release();
  everywhere->Release();

  // With sector rendering off every sector is drawn.
  manager->SetSectorFlags(1, 0);
  manager->WriteRendererSectorTable();
  for (uint32_t i = 0; i < World::kSectorCount; ++i) ASSERT_EQ(rendererServices->IsSectorActive(i), 1u) << i;
  manager->SetSectorFlags(0, 0);
  manager->WriteRendererSectorTable();
  EXPECT_EQ(rendererServices->IsSectorActive(2), 0u);
}

TEST_F(SectorVisibility, TheAppliedSectorsFollowTheViewpoint) {
  World* w = LoadSectorWorld({ObjectAt(1.0f, 0.0f, 0.0f), ObjectAt(21.0f, 0.0f, 0.0f), ObjectAt(61.0f, 0.0f, 0.0f),
                              ObjectAt(200.0f, 0.0f, 0.0f)});
  ASSERT_NE(w, nullptr);
  manager->ComputeAllSectors();
  Gao* inTwo = w->GetObjectAt(0);
  Gao* inFive = w->GetObjectAt(1);
  Gao* inSix = w->GetObjectAt(2);
  Gao* outside = w->GetObjectAt(3);
  for (uint32_t i = 0; i < 4; ++i) manager->RefreshObjectActivation(w->GetObjectAt(i));
  EXPECT_TRUE(inTwo->IsAsleep());

  struct Step {
    const char* what;
    mth::Vector3 viewpoint;
    uint32_t count;
    bool twoAwake, fiveAwake, sixAwake;
  };
  const Step steps[] = {
      {"inside sector 2", {0.0f, 0.0f, 0.0f}, 1, true, false, false},
      // Sector 5 carries its linked sector 6 along.
      {"inside sector 5", {20.0f, 1.0f, 0.0f}, 1, false, true, true},
      {"the same place again", {20.0f, 1.0f, 0.0f}, 1, false, true, true},
      // Nothing within 0.1 or 1: the sphere of radius 10 reaches sector 2.
      {"just outside sector 2", {-9.0f, 0.0f, 0.0f}, 1, true, false, false},
      {"far from every sector", {500.0f, 0.0f, 0.0f}, 0, false, false, false},
  };
  uint32_t applied[4] = {};
  uint32_t count = 0;
  for (const Step& s : steps) {
    count = manager->UpdateActiveSectorsAt(s.viewpoint, applied, 4, count);
    EXPECT_EQ(count, s.count) << s.what;
    EXPECT_EQ(!inTwo->IsAsleep(), s.twoAwake) << s.what;
    EXPECT_EQ(!inFive->IsAsleep(), s.fiveAwake) << s.what;
    EXPECT_EQ(!inSix->IsAsleep(), s.sixAwake) << s.what;
    EXPECT_FALSE(outside->IsAsleep()) << s.what;
    // Counters are raised once per holder, never twice for a repeat.
    EXPECT_EQ(w->GetSector(5)->mi32_ApplyCounter, s.fiveAwake ? 1 : 0) << s.what;
    // The renderer's table says the same as the counters.
    for (uint32_t i = 0; i < World::kSectorCount; ++i) {
      const Sector* rec = manager->GetSectorRecord(i);
      const uint32_t expected = rec && rec->Exists() && rec->mi32_ApplyCounter != 0 ? 1u : 0u;
      ASSERT_EQ(rendererServices->IsSectorActive(i), expected) << s.what << " sector " << i;
    }
    EXPECT_EQ(rendererServices->IsSectorActive(6), s.sixAwake ? 1u : 0u) << s.what;
  }
}

TEST_F(SectorVisibility, PortalsJoinTheirSectorsCellsAndKeepTheirIds) {
  World* w = LoadSectorWorld({}, 2);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->GetPortalCount(), 2u);
  // Square openings on the faces between sectors 2 and 5 (x = 5 .. 15 is
  // the gap, so the first stands at x = 5) and between 5 and 6.
  const uint32_t ends[2][2] = {{2, 5}, {5, 6}};
  const float planeX[2] = {5.0f, 25.0f};
  for (uint32_t j = 0; j < 2; ++j) {
    Portal* p = w->GetPortal(j);
    p->mu32_First = ends[j][0];
    p->mu32_Second = ends[j][1];
    p->mu32_Third = 1;  // open
    for (int k = 0; k < 4; ++k)
      p->ma_Vertices[k] = {planeX[j], (k == 1 || k == 2) ? 1.0f : -1.0f, k >= 2 ? 1.0f : -1.0f};
    p->mu32_Spare = 0xBAD;
  }
  // Handed over twice: the second rebuild starts the scene afresh.
  for (int round = 0; round < 2; ++round) {
    manager->RebuildSectors();
    zev::VisibilityScene* scene = mp_Made->GetScene(0);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->m_Portals.Count(), 2u) << round;
    for (uint32_t j = 0; j < 2; ++j) {
      const uint32_t id = w->GetPortal(j)->mu32_Spare;
      ASSERT_LT(id, 2u) << round;
      const zev::Portal* portal = scene->m_Portals[id];
      const zev::VisibilityCell* a = scene->GetCell(ends[j][0]);
      const zev::VisibilityCell* b = scene->GetCell(ends[j][1]);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE((portal->mp_FrontCell == a && portal->mp_BackCell == b) ||
                  (portal->mp_FrontCell == b && portal->mp_BackCell == a))
          << "portal " << j;
      EXPECT_EQ(portal->mu8_State, 1u);
    }
    EXPECT_NE(w->GetPortal(0)->mu32_Spare, w->GetPortal(1)->mu32_Spare);
  }
}

}  // namespace
