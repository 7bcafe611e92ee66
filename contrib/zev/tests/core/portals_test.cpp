// Culling through portals: a doorway between two cells shows exactly what
// is seen through it; closed portals, an eye right at a portal, edge-on
// portals and walks that come back to a busy portal; the narrowing of a
// volume for a box and by an occluder's shadow; the footprint's point limit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/frame/bucketcells.h"
#include "kernel/geom/clip.h"
#include "visibilitysupport.h"

namespace {

using mth::Vector3;
using mth::Vector4;
using zevvistest::Recorder;
using zevvistest::TestOwner;

// A cell that records the clip volumes it is walked into with, and can walk
// back through a portal or reduce its volume for a box while it is walked.
class RecordingCell final : public zev::VisibilityCell {
 public:
  RecordingCell(zev::Zev_VisibilityManager* manager, uint16_t index) : VisibilityCell(manager, index, kFlat) {}
  struct Visit {
    uint32_t mu32_Planes;
    uint32_t mu32_FirstPlane;
    std::vector<Vector3> m_Points;
  };
  uintptr_t AddObject(ViewOwner*) override { return 0; }
  void RemoveObject(ViewOwner*, uintptr_t) override {}
  void MoveObject(ViewOwner*, uintptr_t) override {}
  void SortObjects() override {}
  void ResortObject(ViewOwner*, uintptr_t) override {}
  void Clear() override {}
  void AddOccluder(zev::Occluder*) override {}
  void RemoveOccluder(zev::Occluder*) override {}
  void Link(VisibilityCell*, zev::Portal*) override {}
  void UnlinkPortal(zev::Portal*) override {}
  void ForgetCell(VisibilityCell*) override {}
  void VisitByMask(visibility::ObjectQuery*) override {}
  void VisitByVolume(const SphereBounds&, visibility::ObjectQuery*) override {}
  void TakeAll(ClipVolume*) override {}
  void Traverse(ClipVolume* clip, bool, zev::Occluder* const* occluders, uint32_t count) override {
    m_Visits.push_back(Visit{clip->mu8_PlaneCount, clip->mu8_FirstPlane,
                             std::vector<Vector3>(clip->mp_Points, clip->mp_Points + clip->mu8_PointCount)});
    if (mp_Reenter && m_Visits.size() < 4) mp_Reenter->Traverse(clip, this, occluders, count);
    for (const Box& box : m_Boxes) {
      ClipVolume* reduced = mp_Manager->ReduceForBox(clip, box.m_Centre, box.m_Half);
      m_Reduced.push_back(reduced == clip ? -2 : reduced ? static_cast<int>(reduced->mu8_PlaneCount) : -1);
    }
  }
  struct Box {
    Vector3 m_Centre, m_Half;
  };
  std::vector<Visit> m_Visits;
  zev::Portal* mp_Reenter = nullptr;
  std::vector<Box> m_Boxes;
  std::vector<int> m_Reduced;  // plane count; -1 none; -2 the same volume
};

const Vector3 kDoor[4] = {Vector3(-1, 10, -1), Vector3(1, 10, -1), Vector3(1, 10, 1), Vector3(-1, 10, 1)};

class Portals : public zevvistest::VisibilityFixture {
 protected:
  void TearDown() override {
    DeleteOwners(m_Owners);
    VisibilityFixture::TearDown();
  }
  // The camera on the y axis's line, looking along +y or -y, z up.
  void LookAlongY(const Vector3& eye, float direction) {
    PlaceCameraAxes(eye, Vector3(direction, 0, 0), Vector3(0, 0, 1), Vector3(0, direction, 0));
  }
  // Cell 1 (flat) holds the eye; cell 2 lies beyond the door at y = 10,
  // reached only through it. Returns the portal.
  // The second cell is the given one, else a grid cell when asked, else a
  // flat one.
  zev::Portal* TwoRooms(zev::VisibilityCell* second, const Vector3* door = kDoor, uint16_t points = 4,
                        bool grid = false) {
    m_Manager->ResetScene(0, 3);
    m_Manager->CreateFlatCell(0, 1);
    const visibility::GridCellParams params{4, 4, 1};
    if (second)
      m_Manager->GetScene(0)->SetCell(2, second);
    else if (grid)
      m_Manager->CreateGridCell(0, 2, &params);
    else
      m_Manager->CreateFlatCell(0, 2);
    // The first room reaches a little past the door, so that an eye just
    // beyond it still starts there.
    m_Manager->SetCellBox(0, 1, Vector3(-30, -10, -10), Vector3(30, 10.5f, 10));
    m_Manager->SetCellBox(0, 2, Vector3(-30, 10.3f, -10), Vector3(30, 60, 10));
    m_Manager->FinishScene(0);
    const visibility::PortalDescription description{points, door, 1, 2, 1};
    const uint16_t index = m_Manager->AddPortal(0, description);
    EXPECT_NE(index, 0xffff);
    zev::Portal* portal = m_Manager->GetScene(0)->m_Portals[index];
    EXPECT_EQ(portal->mp_FrontCell, m_Manager->GetScene(0)->GetCell(1));
    EXPECT_GT(mth::PlaneDistance(portal->m_Plane, Vector3(0, 0, 0)), 0.0f) << "the first room is in front";
    return portal;
  }
  TestOwner* Owner(const Vector3& min, const Vector3& max, uint16_t cell) {
    TestOwner* owner = MakeOwner(min, max, cell, 0x20);
    m_Owners.push_back(owner);
    return owner;
  }
  std::vector<TestOwner*> m_Owners;
};

// Hidden when the box lies wholly outside one plane.
bool InsidePlanes(const std::vector<Vector4>& planes, const BoxBounds& box) {
  for (const Vector4& p : planes) {
    bool outside = true;
    for (int c = 0; c < 8 && outside; ++c) {
      const Vector3 q((c & 1) ? box.t_Max.x : box.t_Min.x, (c & 2) ? box.t_Max.y : box.t_Min.y,
                      (c & 4) ? box.t_Max.z : box.t_Min.z);
      outside = mth::PlaneDistance(p, q) > 0.0f;
    }
    if (outside) return false;
  }
  return true;
}

TEST_F(Portals, ADoorwayShowsExactlyWhatIsSeenThroughIt) {
  TwoRooms(nullptr);
  std::mt19937 random(4);
  std::uniform_real_distribution<float> x(-28.0f, 27.0f), y(11.0f, 57.0f), z(-9.0f, 8.0f);
  for (int i = 0; i < 1500; ++i) {
    const Vector3 at(x(random), y(random), z(random));
    Owner(at, at + Vector3(0.6f, 0.6f, 0.6f), 2);
  }
  TestOwner* near = Owner(Vector3(-0.5f, 6, -1), Vector3(0.5f, 7, 1), 1);
  const Vector3 eye(0.3f, 2.0f, 0.2f);
  LookAlongY(eye, 1.0f);
  // The pyramid from the eye through the door, its planes facing out.
  std::vector<Vector4> pyramid;
  for (int i = 0; i < 4; ++i) {
    Vector4 plane;
    mth::PlaneFromPoints(plane, kDoor[i], eye, kDoor[(i + 1) % 4]);
    if (mth::PlaneDistance(plane, Vector3(0, 20, 0)) > 0.0f) plane = Vector4(-plane.x, -plane.y, -plane.z, -plane.w);
    pyramid.push_back(plane);
  }
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_FALSE(m_Manager->WasCullCut());
  EXPECT_TRUE(recorder.Has(near));
  uint32_t expected = 0;
  for (size_t i = 0; i + 1 < m_Owners.size(); ++i) {
    BoxBounds box;
    m_Owners[i]->mp_Volume->GetTransformedBounds(m_Owners[i]->m_Matrix, box);
    const bool seen = InsidePlanes(pyramid, box);
    expected += seen;
    EXPECT_EQ(recorder.Has(m_Owners[i]), seen) << box.t_Min.x << "," << box.t_Min.y << "," << box.t_Min.z;
  }
  EXPECT_GT(expected, 10u);
  EXPECT_LT(expected, 300u);

  // A closed door shows nothing of the second room.
  m_Manager->SetPortalState(0, 0, 0);
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(recorder.m_Reported.size(), 1u);
  EXPECT_TRUE(recorder.Has(near));
}

TEST_F(Portals, TheEyeAtOrInThePortalPlane) {
  struct Case {
    const char* name;
    float beyond;   // how far the eye is past the door, into the second room
    float lookAlong;
    bool walked;
    bool reversed;
  };
  const Case cases[] = {
      // Just past the door: its whole polygon, turned round to face the
      // eye; a little further the door is behind the eye and not walked.
      {"0.05 past", 0.05f, 1.0f, true, true},
      {"0.2 past", 0.2f, 1.0f, false, false},
      // Edge-on from the first room, even looking away from the door: the
      // whole polygon without the visibility test.
      {"edge-on", -0.0005f, -1.0f, true, false},
      // Looking away from the door at a normal distance: not seen.
      {"behind the view", -3.0f, -1.0f, false, false},
  };
  for (const Case& c : cases) {
    auto* recording = new RecordingCell(m_Manager, 2);
    zev::Portal* portal = TwoRooms(recording);
    LookAlongY(Vector3(0.2f, 10.0f + c.beyond, 0.1f), c.lookAlong);
    Recorder recorder(0x20);
    m_Manager->Cull(0, &recorder);
    ASSERT_EQ(recording->m_Visits.size(), c.walked ? 1u : 0u) << c.name;
    if (!c.walked) continue;
    const RecordingCell::Visit& visit = recording->m_Visits[0];
    ASSERT_EQ(visit.m_Points.size(), portal->mu16_PointCount) << c.name;
    EXPECT_EQ(visit.mu32_Planes, 4u);
    EXPECT_EQ(visit.mu32_FirstPlane, 0u);
    for (uint32_t i = 0; i < portal->mu16_PointCount; ++i) {
      const Vector3& want = portal->mp_Points[c.reversed ? portal->mu16_PointCount - 1 - i : i];
      EXPECT_EQ(visit.m_Points[i].x, want.x) << c.name << " point " << i;
      EXPECT_EQ(visit.m_Points[i].y, want.y);
      EXPECT_EQ(visit.m_Points[i].z, want.z);
    }
  }
}

TEST_F(Portals, AWalkStopsAtABusyPortalAndVolumesReducePerBox) {
  auto* recording = new RecordingCell(m_Manager, 2);
  zev::Portal* portal = TwoRooms(recording);
  recording->mp_Reenter = portal;  // the walk tries to come back through the door
  recording->m_Boxes = {
      {Vector3(0, 20, 0), Vector3(0.2f, 0.2f, 0.2f)},  // inside every plane of the pyramid
      {Vector3(15, 20, 0), Vector3(0.5f, 0.5f, 0.5f)}, // outside one
      {Vector3(1, 20, 0), Vector3(2, 0.5f, 0.5f)},     // across one side, inside the others
      {Vector3(2, 20, 2), Vector3(2, 0.5f, 2)},        // across two sides
  };
  LookAlongY(Vector3(0, 2, 0), 1.0f);
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(recording->m_Visits.size(), 1u) << "the door was busy";
  EXPECT_EQ(portal->mu8_Busy, 0u);
  EXPECT_EQ(recording->m_Reduced, (std::vector<int>{0, -1, 1, 2}));
}

TEST(PortalOccluders, AnOccluderHidesIgnoresOrNarrowsAPortal) {
  zev::Portal portal{};
  const visibility::PortalDescription description{4, kDoor, 1, 2, 1};
  ASSERT_TRUE(portal.Build(description));
  // The occluder's shadow: beyond y = 5 (its front plane), then side planes
  // (value <= 0 inside the shadow).
  const Vector4 front(0, -1, 0, 5);
  const Vector4 left(-1, 0, 0, -3);   // x >= -3
  const Vector4 top(0, 0, 1, -3);     // z <= 3
  struct Case {
    const char* name;
    Vector4 planes[4];
    uint8_t count;
    bool hidden;
    uint32_t collected;
  };
  const Case cases[] = {
      {"inside the shadow", {front, left, Vector4(1, 0, 0, -3), top}, 4, true, 0},
      {"a front plane alone", {front}, 1, true, 0},
      {"portal before the occluder", {Vector4(0, -1, 0, 12), left, Vector4(1, 0, 0, -3), top}, 4, false, 0},
      {"beyond one side", {front, left, Vector4(1, 0, 0, -0.5f), top}, 4, false, 1},
      {"across two sides", {front, left, Vector4(1, 0, 0, -0.5f), Vector4(0, 0, 1, -0.5f)}, 4, false, 0},
  };
  for (const Case& c : cases) {
    zev::Occluder occluder{};
    for (uint8_t i = 0; i < c.count; ++i) occluder.m_Planes[i] = c.planes[i];
    occluder.mu8_PlaneCount = c.count;
    Vector4 collected[4];
    uint32_t count = 0;
    EXPECT_EQ(portal.TestOccluder(occluder, collected, count), c.hidden) << c.name;
    ASSERT_EQ(count, c.collected) << c.name;
    if (!count) continue;
    // The portal narrowed to the part beyond that side: x >= 0.5.
    Vector3 clipped[2 * mth::kClipWorkPoints];
    const uint32_t n = mth::ClipPolygon(portal.mp_Points, portal.mu16_PointCount, collected, count, clipped, nullptr);
    ASSERT_GE(n, 3u);
    float minX = 10.0f, maxX = -10.0f;
    for (uint32_t i = 0; i < n; ++i) {
      minX = std::min(minX, clipped[i].x);
      maxX = std::max(maxX, clipped[i].x);
    }
    EXPECT_NEAR(minX, 0.5f, 1e-5f);
    EXPECT_NEAR(maxX, 1.0f, 1e-5f);
  }
  portal.FreePoints();
}

TEST_F(Portals, ARoundPortalIntoAGridCutsTheFootprintAndSaysSo) {
  Vector3 circle[100];
  for (int i = 0; i < 100; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 100.0f;
    circle[i] = Vector3(1.5f * std::cos(a), 10.0f, 1.5f * std::sin(a));
  }
  zev::Portal* portal = TwoRooms(nullptr, circle, 100, true);
  ASSERT_GT(portal->mu16_PointCount, 63u);
  TestOwner* through = Owner(Vector3(-0.5f, 30, -0.5f), Vector3(0.5f, 31, 0.5f), 2);
  TestOwner* aside = Owner(Vector3(20, 30, -0.5f), Vector3(21, 31, 0.5f), 2);
  LookAlongY(Vector3(0, 2, 0), 1.0f);
  zevcoretest::CoreLogCapture log;
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(m_Manager->WasCullCut());
  EXPECT_TRUE(log.Contains("the walk was cut short"));
  EXPECT_TRUE(recorder.Has(through));
  EXPECT_FALSE(recorder.Has(aside));
}

}  // namespace
