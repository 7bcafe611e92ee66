#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <random>

#include "colmapfixture.h"
#include "testsupport/physicsint/colmapwriter.h"
#include "world/objectfilter.h"
#include "world/world.h"

namespace physics_int_test {
namespace {

using physics::Modifier_COB;
using testsupport::ColmapFile;
using testsupport::WriteColmap;

ColmapFile Colmap(uint32_t version, uint32_t geometry, uint32_t game, uint32_t sound) {
  ColmapFile f;
  f.version = version;
  f.geometryKey = geometry;
  f.gameMaterialsKey = game;
  f.soundMaterialsKey = sound;
  return f;
}

TEST_F(ColmapTest, FieldsOfEveryVersion) {
  struct Case {
    uint32_t version;
    bool soundKey, type, mask;
  };
  const Case cases[] = {{1, false, false, false}, {2, false, true, false}, {3, true, true, false},
                        {14, true, true, false},  {21, true, true, false}, {24, true, true, false},
                        {25, true, true, false},  {26, true, true, true},  {27, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ColmapFile f = Colmap(c.version, 0x100, 0x200, 0x300);
    f.type = 5;
    f.crossable = 0x81;
    f.nav.units = 1;
    files.Add(0x77, WriteColmap(f));
    preloader.requests.clear();
    Gao owner;
    Modifier_COB* colmap = ReadColmap(0x77, &owner);
    ASSERT_NE(colmap, nullptr);
    EXPECT_EQ(colmap->mp_Owner, &owner);
    EXPECT_EQ(colmap->GetType(), c.type ? 5 : 0);
    EXPECT_EQ(colmap->mu32_CrossableMask, c.mask ? 0x81u : 0u);
    EXPECT_EQ(colmap->mu16_Reserved, 0);
    // The keys are requested into the slots with their loaders.
    ASSERT_EQ(preloader.requests.size(), c.soundKey ? 3u : 2u);
    EXPECT_EQ(preloader.requests[0].key, 0x100u);
    EXPECT_EQ(preloader.requests[0].out, reinterpret_cast<void**>(&colmap->mp_Geometry));
    EXPECT_EQ(preloader.requests[0].callback, &physics::ColmapGeometry_Load);
    EXPECT_EQ(preloader.requests[1].key, 0x200u);
    EXPECT_EQ(preloader.requests[1].out, reinterpret_cast<void**>(&colmap->mp_GameMaterials));
    EXPECT_EQ(preloader.requests[1].callback, &physics::GameMaterialLibrary::Load);
    if (c.soundKey) {
      EXPECT_EQ(preloader.requests[2].out, reinterpret_cast<void**>(&colmap->mp_SoundMaterials));
    }
    EXPECT_EQ(files.OpenCount(), 0);
    colmap->Unregister(true);
  }
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
}

TEST_F(ColmapTest, InvalidKeysLeaveTheirSlotsEmptyWithoutARequest) {
  for (uint32_t none : {0u, 0xFFFFFFFFu}) {
    ColmapFile f = Colmap(27, none, 0x200, none);
    files.Add(0x78, WriteColmap(f));
    preloader.requests.clear();
    Gao owner;
    Modifier_COB* colmap = ReadColmap(0x78, &owner);
    ASSERT_NE(colmap, nullptr);
    ASSERT_EQ(preloader.requests.size(), 1u);
    EXPECT_EQ(preloader.requests[0].key, 0x200u);
    EXPECT_EQ(colmap->mp_Geometry, nullptr);
    EXPECT_EQ(colmap->mp_SoundMaterials, nullptr);
    colmap->Unregister(true);
  }
}

TEST_F(ColmapTest, TheFirstGroundColmapResolvedIsItsSectionsGroundUntilItGoes) {
  World section;
  Gao a, b;
  a.mp_World = b.mp_World = &section;
  auto* first = static_cast<Modifier_COB*>(Modifier_COB().Create(&a, nullptr));
  auto* second = static_cast<Modifier_COB*>(Modifier_COB().Create(&b, nullptr));
  first->ResolveReferences();  // type 0: not ground
  EXPECT_EQ(section.GetGroundColmap(), nullptr);
  first->SetType(1);
  second->SetType(1);
  first->ResolveReferences();
  second->ResolveReferences();
  EXPECT_EQ(section.GetGroundColmap(), first);
  // Another type gives the ground up; the next resolution takes it.
  first->SetType(0);
  EXPECT_EQ(section.GetGroundColmap(), nullptr);
  second->ResolveReferences();
  EXPECT_EQ(section.GetGroundColmap(), second);
  // A colmap that goes leaves no ground behind.
  second->Unregister(true);
  EXPECT_EQ(section.GetGroundColmap(), nullptr);
  first->Unregister(true);
  a.mp_World = b.mp_World = nullptr;
}

TEST_F(ColmapTest, RegistryEntriesFollowTheOwnerAndTheType) {
  Gao owner;
  Modifier_COB* colmap = static_cast<Modifier_COB*>(Modifier_COB::Factory().CreatePrototype());
  ASSERT_NE(colmap, nullptr);
  ASSERT_EQ(colmap->Create(&owner, colmap), colmap);
  ASSERT_NE(colmap->mp_SpatialEntry, nullptr);
  EXPECT_EQ(colmap->mp_SpatialEntry->m_Links[0], &owner);
  EXPECT_EQ(colmap->mp_SpatialEntry->m_Links[1], colmap);
  EXPECT_EQ(Registry()->GetMarkerCount(), 2u);

  // Its bounds come from the geometry placed by the owner, kept relative
  // to the owner's translation, which the endpoints add.
  Transform at;
  at.m_Translation = mth::Vector3(100, 0, 0);
  owner.SetGlobalMatrix(at, false, false);
  colmap->mp_Geometry = MakeColmapFloor();
  colmap->RefreshRegistryBounds();
  EXPECT_NEAR(colmap->mp_SpatialEntry->m_Bounds.m_Min.x, -0.011f, 1e-5f);
  EXPECT_NEAR(colmap->mp_SpatialEntry->m_Bounds.m_Max.x, 10.011f, 1e-5f);
  Registry()->SortAxes();
  EXPECT_EQ(colmap->mp_SpatialEntry->m_Markers[0].m_Key, static_cast<int32_t>(99.989f * 100.0f));

  // Not applied: parked; applied again: a fresh entry (the parked one).
  SpatialRegistryEntry* first = colmap->mp_SpatialEntry;
  colmap->SetApplied(false, 0);
  EXPECT_EQ(colmap->mp_SpatialEntry, nullptr);
  EXPECT_EQ(Registry()->GetRecycled().m_Count, 1u);
  colmap->SetApplied(true, 0);
  EXPECT_EQ(colmap->mp_SpatialEntry, first);
  EXPECT_EQ(Registry()->GetRecycled().m_Count, 0u);

  // Type 1 takes it out of the registry for good.
  colmap->SetType(1);
  EXPECT_EQ(colmap->mp_SpatialEntry, nullptr);
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
  colmap->SetApplied(true, 0);
  EXPECT_EQ(colmap->mp_SpatialEntry, nullptr);
  colmap->Unregister(true);
}

TEST_F(ColmapTest, DuplicatesShareTheGeometryAndLibrariesByReference) {
  Gao owner, other;
  auto* colmap = static_cast<Modifier_COB*>(Modifier_COB().Create(&owner, nullptr));
  ASSERT_NE(colmap, nullptr);
  colmap->mp_Geometry = MakeColmapFloor();
  colmap->mp_GameMaterials = Library({{.id = 3}});
  preloader.Register(1, colmap->mp_Geometry);
  preloader.Register(2, colmap->mp_GameMaterials);
  colmap->mu32_CrossableMask = 0x44;
  auto* copy = static_cast<Modifier_COB*>(colmap->Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mp_Owner, &other);
  EXPECT_NE(copy->mp_SpatialEntry, colmap->mp_SpatialEntry);
  EXPECT_EQ(copy->mu32_CrossableMask, 0x44u);
  EXPECT_EQ(preloader.GetRefCount(colmap->mp_Geometry), 2);
  EXPECT_EQ(preloader.GetRefCount(colmap->mp_GameMaterials), 2);
  colmap->Unregister(true);
  EXPECT_EQ(preloader.GetRefCount(copy->mp_Geometry), 1);
  copy->Unregister(true);
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
}

TEST_F(ColmapTest, DamagedFilesAreRefusedAndRequestNothing) {
  ColmapFile f = Colmap(24, 0x100, 0x200, 0x300);
  f.nav.units = 1;
  const std::vector<uint8_t> whole = WriteColmap(f);
  Gao owner;
  for (size_t length = 0; length < whole.size(); ++length) {
    files.Add(0x79, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    ASSERT_EQ(ReadColmap(0x79, &owner), nullptr) << "length " << length;
  }
  EXPECT_TRUE(preloader.requests.empty());
  std::mt19937 random(24);
  for (int run = 0; run < 300; ++run) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 3; ++k) bytes[32 + random() % (bytes.size() - 32)] = static_cast<uint8_t>(random());
    files.Add(0x79, bytes);
    preloader.requests.clear();
    if (Modifier_COB* colmap = ReadColmap(0x79, &owner)) {
      EXPECT_LE(preloader.requests.size(), 3u);
      colmap->Unregister(true);
    } else {
      EXPECT_TRUE(preloader.requests.empty());
    }
  }
  EXPECT_EQ(files.OpenCount(), 0);
  // Nothing refused keeps a registry entry.
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
}

// Ray casts.

class ColmapCastTest : public ColmapTest {
 protected:
  void SetUp() override {
    ColmapTest::SetUp();
    colmap = static_cast<Modifier_COB*>(Modifier_COB().Create(&owner, nullptr));
    ASSERT_NE(colmap, nullptr);
    colmap->mu32_Flags |= 0x40002;
    colmap->mp_Geometry = MakeColmapFloor(3, 30, 4, 99);
    colmap->mp_GameMaterials = Library({{.id = 3, .crossable = 0x1}, {.id = 4, .crossable = 0x2}});
    colmap->mp_SoundMaterials = Library({{.id = 30, .sound = 0x5A}});
  }
  void TearDown() override {
    colmap->Unregister(true);
    ColmapTest::TearDown();
  }
  bool Cast(float x, float y, const ObjectFilter* f, RayCastResult& result) {
    return colmap->RayCast({x, y, 5}, {x, y, -5}, &result, const_cast<ObjectFilter*>(f));
  }
  static RayCastResult Fresh() {
    RayCastResult r{};
    r.mai32_HitIndex[0] = r.mai32_HitIndex[1] = -1;
    r.mi32_LastElement = r.mi32_LastTriangle = -1;
    return r;
  }

  Gao owner;
  Modifier_COB* colmap = nullptr;
  ObjectFilter filter = {};
};

TEST_F(ColmapCastTest, RaysNearTheEdgesOfAPlacedScaledMapStillHit) {
  // Turned a quarter about z, scaled 2, moved: local (x, y, 0) lies at
  // world (100 - 2y, 2x, 3).
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(0, {0, 2, 0});
  m.SetRow3(1, {-2, 0, 0});
  m.SetRow3(2, {0, 0, 2});
  m.SetRow3(3, {100, 0, 3});
  Transform placed;
  placed.SetFromMatrix(m);
  ASSERT_TRUE(placed.HasScale());
  owner.SetGlobalMatrix(placed, true, false);
  struct Case {
    const char* what;
    mth::Vector3 from, to;
    bool hit;
    float distance;
  };
  const Case cases[] = {
      {"inside the far corner", {80.4f, 19.6f, 8}, {80.4f, 19.6f, -2}, true, 5.0f},
      {"inside the near corner", {99.6f, 0.4f, 8}, {99.6f, 0.4f, -2}, true, 5.0f},
      {"slanted into the far corner", {80.4f, 22.6f, 8}, {80.4f, 16.6f, -2}, true, 0.5f * std::sqrt(136.0f)},
      {"just past the far side", {90, 20.6f, 8}, {90, 20.6f, -2}, false, 0},
      {"stopping short of the map", {90, 10, 8}, {90, 10, 3.5f}, false, 0},
  };
  for (const Case& c : cases) {
    RayCastResult r = Fresh();
    EXPECT_EQ(colmap->RayCast(c.from, c.to, &r, &filter), c.hit) << c.what;
    if (c.hit) {
      EXPECT_NEAR(r.mf_HitDistance, c.distance, 1e-3f) << c.what;
    }
  }
}

TEST_F(ColmapCastTest, AHitNamesTheTriangleItsTagAndItsMaterials) {
  RayCastResult r = Fresh();
  ASSERT_TRUE(Cast(7, 2, &filter, r));
  EXPECT_EQ(r.mp_HitModifier, colmap);
  EXPECT_EQ(r.mai32_HitIndex[0], 0);
  EXPECT_EQ(r.mai32_HitIndex[1], 0);
  EXPECT_EQ(r.mi32_ElementTag, 6);
  EXPECT_EQ(r.mi32_PartIndex, -1);
  EXPECT_NEAR(r.mf_HitDistance, 5.0f, 1e-4f);
  EXPECT_NEAR(r.m_HitPoint.z, 0.0f, 1e-4f);
  EXPECT_EQ(static_cast<const physics::GameMaterial*>(r.mp_GameMaterial)->id, 3u);
  EXPECT_EQ(static_cast<const physics::GameMaterial*>(r.mp_SoundMaterial)->sound, 0x5Au);
  EXPECT_EQ(r.mp_LastColmap, colmap);
  // The library slots are back as they were.
  EXPECT_EQ(r.mp_GameMaterials, nullptr);
  // A sound id missing from the sound library: the fallback record. (A
  // hit already in the record limits the next test to nearer hits, so
  // every cast starts from a fresh record.)
  r = Fresh();
  ASSERT_TRUE(Cast(2, 7, &filter, r));
  EXPECT_EQ(r.mai32_HitIndex[1], 1);
  EXPECT_EQ(static_cast<const physics::GameMaterial*>(r.mp_SoundMaterial), &physics::GameMaterialLibrary::Fallback());
  r = Fresh();
  EXPECT_FALSE(Cast(15, 5, &filter, r));
  // A hit already nearer than the floor is kept.
  r = Fresh();
  r.mp_HitModifier = reinterpret_cast<Modifier*>(&owner);
  r.mf_HitDistance = 2.0f;
  EXPECT_FALSE(Cast(7, 2, &filter, r));
  EXPECT_EQ(r.mp_HitModifier, reinterpret_cast<Modifier*>(&owner));
}

TEST_F(ColmapCastTest, TypesFlagsAndFiltersDecideWhetherTrianglesAreTested) {
  colmap->mu32_CrossableMask = 0x0C;
  struct Case {
    const char* what;
    uint32_t section, type, w0, w1;
    float x, y;
    bool hit;
  };
  const Case cases[] = {
      {"no filter", 0, 0, 0, 0, 7, 2, true},
      {"0x10004 sharing a bit", 4, 0x10004, 0x04, 0, 7, 2, true},
      {"0x10004 sharing none", 4, 0x10004, 0x10, 0, 7, 2, false},
      {"0x20004 sharing a bit", 4, 0x20004, 0x08, 0, 7, 2, false},
      {"0x20004 sharing none", 4, 0x20004, 0x01, 0, 7, 2, true},
      {"other kinds are ignored", 4, 0x30004, 0x10, 0, 7, 2, true},
      {"material needs bit 1: triangle 0 has it", 3, 0x10003, 0x1, 0, 7, 2, true},
      {"material needs bit 1: triangle 1 lacks it", 3, 0x10003, 0x1, 0, 2, 7, false},
      {"material must lack bit 2", 3, 0x10003, 0xFFFFFFFF, 0x2, 2, 7, false},
      {"material -1 accepts any", 3, 0x10003, 0xFFFFFFFF, 0, 2, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectFilter f = {};
    if (c.type) {
      f.maa_Conditions[c.section][0] = {c.type, {c.w0, c.w1, 0, 0}};
      f.mau32_Counts[c.section] = 1;
    }
    RayCastResult r = Fresh();
    EXPECT_EQ(Cast(c.x, c.y, &f, r), c.hit);
  }

  // Another ray-cast type, a cleared flag or an owner not applied: no
  // test, and the result is untouched.
  RayCastResult r = Fresh();
  r.mp_LastColmap = reinterpret_cast<Modifier*>(&owner);
  const RayCastResult before = r;
  Modifier_COB::SetRayCastType(2);
  EXPECT_FALSE(Cast(7, 2, &filter, r));
  Modifier_COB::SetRayCastType(0);
  colmap->mu32_Flags |= Modifier_COB::kNoRayCastFlag;
  EXPECT_FALSE(Cast(7, 2, &filter, r));
  colmap->mu32_Flags &= ~Modifier_COB::kNoRayCastFlag;
  owner.mu32_ControlFlags &= ~Gao::kCtrlApplied;
  EXPECT_FALSE(Cast(7, 2, &filter, r));
  owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
  // The same type again: tested.
  colmap->SetType(2);
  Modifier_COB::SetRayCastType(2);
  EXPECT_TRUE(Cast(7, 2, &filter, r));
}

TEST_F(ColmapCastTest, BoundsAreTheGeometryPlacedByTheOwner) {
  Transform at;
  at.m_Translation = mth::Vector3(0, 0, 3);
  owner.SetGlobalMatrix(at, false, false);
  mth::Vector3 lmin, lmax, wmin, wmax;
  ASSERT_TRUE(colmap->GetWorldExtents(&lmin, &lmax, &wmin, &wmax));
  EXPECT_NEAR(lmin.z, -0.001f, 1e-6f);
  EXPECT_NEAR(wmax.z, 3.001f, 1e-5f);
  EXPECT_NEAR(wmax.x, 10.001f, 1e-5f);
  // The cast follows the placement.
  RayCastResult r = Fresh();
  ASSERT_TRUE(Cast(7, 2, &filter, r));
  EXPECT_NEAR(r.m_HitPoint.z, 3.0f, 1e-4f);
  Modifier_COB empty;
  EXPECT_FALSE(empty.GetWorldExtents(&lmin, &lmax, &wmin, &wmax));
}

// The world box is kept between casts: every move of the owner and every
// geometry swapped in must still be seen by the next cast and box.
TEST_F(ColmapCastTest, TheKeptWorldBoxFollowsMovesAndGeometry) {
  Zev_geometric* first = colmap->mp_Geometry;
  Zev_geometric* wide = MakeColmapFloor(3, 30, 4, 40, 30.0f);
  struct Step {
    const char* what;
    mth::Vector3 at;
    Zev_geometric* geometry;
    float castX;
    bool hit;
    float maxX;
  };
  const Step steps[] = {
      {"at the origin", {0, 0, 0}, first, 5, true, 10},
      {"again, kept", {0, 0, 0}, first, 15, false, 10},
      {"moved along x", {20, 0, 0}, first, 5, false, 30},
      {"where it went", {20, 0, 0}, first, 25, true, 30},
      {"moved up", {20, 0, 2}, first, 25, true, 30},
      {"a wider geometry", {20, 0, 2}, wide, 45, true, 50},
      {"the first again", {20, 0, 2}, first, 45, false, 30},
  };
  for (const Step& step : steps) {
    owner.SetPos(step.at);
    colmap->mp_Geometry = step.geometry;
    RayCastResult r = Fresh();
    EXPECT_EQ(Cast(step.castX, 5, &filter, r), step.hit) << step.what;
    if (step.hit) {
      EXPECT_NEAR(r.m_HitPoint.z, step.at.z, 1e-4f) << step.what;
    }
    mth::Vector3 lo, hi;
    ASSERT_TRUE(colmap->GetRayCastBounds(&lo, &hi)) << step.what;
    EXPECT_NEAR(hi.x, step.maxX, 0.1f) << step.what;
    EXPECT_NEAR(lo.x, step.at.x, 0.1f) << step.what;
    EXPECT_NEAR(hi.z, step.at.z, 0.1f) << step.what;
  }
  colmap->mp_Geometry = first;
  zev::GeometryQuery::Release(wide);
}

}  // namespace
}  // namespace physics_int_test
