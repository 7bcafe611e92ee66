// Actors, the actor manager, meshes carried by actors and world positions
// on moving meshes, with the library started as the host starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakemeshservices.h"
#include "managerfixtures.h"
#include "sextan/core/actor.h"
#include "sextan/core/log.h"
#include "sextan/navmesh/meshpositions.h"
#include "sextan/pathfinding/actormanager.h"

namespace Sextan::testing {
namespace {

// An actor with an axis box footprint of the given half extents around the
// origin, optionally announcing a polygon of pointCount points.
class BoxActor : public Actor {
 public:
  // The defaults give a box 1 by 1 by 2 around the origin, large enough not to count as
  // degenerate, and no polygon.
  BoxActor(uint32_t id, NavVector half = MakeVector(0.5f, 0.5f, 1.0f), bool polygon = false, uint32_t pointCount = 0)
      : Actor(id, 1), m_Half(half), m_Polygon(polygon), m_PointCount(pointCount) {}
  // Fills the caller's box and returns that same box, so nothing is allocated and the result lives
  // as long as out.
  OrientedBox* GetFootprintBox(OrientedBox& out) const override {
    out.FromAxisBox(MakeVector(-m_Half.x, -m_Half.y, -m_Half.z), m_Half);
    return &out;
  }
  bool HasFootprintPolygon() const override { return m_Polygon; }
  uint32_t GetFootprintPointCount() const override { return m_PointCount; }
  // Appends three points whatever pointCount announces. A test can so tell the polygon (3 points)
  // from the box (8 corners) by the count alone.
  void GetFootprintPolygon(NavArray<NavVector>& points) const override {
    points.Append(MakeVector(0, 0, 0));
    points.Append(MakeVector(1, 0, 0));
    points.Append(MakeVector(1, 1, 0));
  }
  void OnRegistered() override { ++registered; }
  // The first call returns 101, the second would return 102. The offset lets a test recognise this
  // value when UnregisterActor hands it back.
  int32_t OnUnregistered() override { return ++unregistered + 100; }

  int registered = 0;
  int unregistered = 0;

 private:
  NavVector m_Half;
  bool m_Polygon;
  uint32_t m_PointCount;
};

// Points are row vectors, so the offset sits in row 3: (1, 0, 0) under Translation(10, 20, 0)
// becomes (11, 20, 0).
NavMatrix Translation(float x, float y, float z) {
  NavMatrix m = g_IdentityMatrix;
  m.row[3] = MakeVector(x, y, z, 1.0f);
  return m;
}

struct CapturedLog {
  // Static because the handler is a plain function without an object. The list outlives each test,
  // so SetUp has to clear it.
  static inline std::vector<std::pair<uint32_t, std::string>> messages;
  static void Handler(uint32_t code, const char* text) { messages.push_back({code, text}); }
};

TEST(ActorTest, DegenerateFootprintsAreThinInTwoDirectionsAndShortInTheThird) {
  struct Case {
    NavVector half;
    bool degenerate;
  } cases[] = {
      {MakeVector(0.02f, 0.02f, 0.1f), true},   {MakeVector(0.02f, 0.02f, 0.3f), false},
      {MakeVector(0.05f, 0.04f, 0.1f), false},  {MakeVector(0.02f, 0.1f, 0.02f), true},
      {MakeVector(0.1f, 0.02f, 0.02f), true},   {MakeVector(0.5f, 0.5f, 1.0f), false},
  };
  for (const Case& c : cases) {
    BoxActor actor(1, c.half);
    EXPECT_EQ(actor.IsFootprintDegenerate(), c.degenerate) << c.half.x << " " << c.half.y << " " << c.half.z;
    NavArray<NavVector> points;
    EXPECT_EQ(actor.AppendFootprint(points), !c.degenerate);
    // A refused footprint must leave the array untouched, not half filled.
    EXPECT_EQ(points.GetCount(), c.degenerate ? 0u : 8u);
  }
}

TEST(ActorTest, FootprintIsThePolygonUpTo32PointsElseTheBoxCornersUnderTheRightTransform) {
  // 32 is the announced count and the last one that selects the polygon; the three points really
  // appended play no part in the choice.
  BoxActor polygon(1, MakeVector(0.5f, 0.5f, 1.0f), true, 32);
  polygon.SetTransform(Translation(10, 20, 0));
  NavArray<NavVector> points;
  ASSERT_TRUE(polygon.AppendFootprint(points));
  ASSERT_EQ(points.GetCount(), 3u);
  EXPECT_FLOAT_EQ(points[1].x, 11.0f);
  EXPECT_FLOAT_EQ(points[2].y, 21.0f);
  EXPECT_EQ(points[2].w, 0.0f);

  // 33 points: the box corners, in x-major order, under the applied
  // transform while the footprint is cut.
  BoxActor big(2, MakeVector(0.5f, 1.0f, 2.0f), true, 33);
  big.SetTransform(Translation(10, 20, 0));
  // With this flag set the corners come from m_AppliedTransform, so x is -5 plus or minus 0.5 and
  // not 10 plus or minus 0.5.
  big.m_FootprintApplied = 1;
  big.m_AppliedTransform = Translation(-5, 0, 0);
  NavArray<NavVector> corners;
  ASSERT_TRUE(big.AppendFootprint(corners));
  ASSERT_EQ(corners.GetCount(), 8u);
  for (uint32_t k = 0; k < 8; ++k) {
    // Bit 2 of k picks the x side, bit 1 the y side and bit 0 the z side. Corner 5 (binary 101) is
    // (-4.5, -1, 2).
    EXPECT_FLOAT_EQ(corners[k].x, (k & 4) ? -4.5f : -5.5f) << k;
    EXPECT_FLOAT_EQ(corners[k].y, (k & 2) ? 1.0f : -1.0f) << k;
    EXPECT_FLOAT_EQ(corners[k].z, (k & 1) ? 2.0f : -2.0f) << k;
  }
}

TEST(ActorTest, SetTransformHandsThePreviousTransformToTheServices) {
  FakeMeshServices services;
  BoxActor actor(9);
  const NavMatrix moved = Translation(3, 4, 5);
  actor.SetTransform(moved);
  // Setting an equal transform is reported again, this time with x = 3 as the previous value; the
  // first report carries the identity, x = 0.
  actor.SetTransform(moved);
  ASSERT_EQ(services.movedActors.size(), 2u);
  EXPECT_EQ(services.movedActors[0].first, 9);
  EXPECT_FLOAT_EQ(services.movedActors[0].second.row[3].x, 0.0f);
  EXPECT_FLOAT_EQ(services.movedActors[1].second.row[3].x, 3.0f);
  EXPECT_FLOAT_EQ(actor.GetTransform().row[3].z, 5.0f);
}

class ActorManagerTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    CapturedLog::messages.clear();
    SetLogHandler(&CapturedLog::Handler);
  }
  void TearDown() override {
    // Detached before the base teardown, so messages logged while that runs do not reach the list.
    SetLogHandler(nullptr);
    ManagerTest::TearDown();
  }
  static ActorManager& Actors() { return *GetActorManager(); }
};

TEST_F(ActorManagerTest, RegistryKeepsIdsOfOneBucketAndRefusesADuplicate) {
  EXPECT_EQ(Actors().GetActor(5), nullptr);
  // Checked after the lookup above: asking for an unknown id must not create the buckets.
  EXPECT_FALSE(Actors().GetActorMap().HasBuckets());

  BoxActor a(5), b(42), again(5);
  ASSERT_TRUE(Actors().RegisterActor(a));
  ASSERT_TRUE(Actors().RegisterActor(b));  // 42 mod 37 = 5: same bucket
  EXPECT_EQ(Actors().GetActor(5), &a);
  EXPECT_EQ(Actors().GetActor(42), &b);
  EXPECT_EQ(a.registered, 1);

  EXPECT_FALSE(Actors().RegisterActor(again));
  // Exactly one message also proves that the two accepted registrations logged nothing.
  ASSERT_EQ(CapturedLog::messages.size(), 1u);
  EXPECT_EQ(CapturedLog::messages[0].first, 0x5C000000u);
  EXPECT_EQ(CapturedLog::messages[0].second, "Actor already registered : 5");
  EXPECT_EQ(Actors().GetActor(5), &a);  // the first registration stays
  EXPECT_EQ(again.registered, 0);
  EXPECT_EQ(Actors().GetActorCount(), 2u);

  EXPECT_EQ(Actors().UnregisterActor(a, false), 101);
  EXPECT_FALSE(Actors().IsActorRegistered(5));
  // Taking 5 out of the shared bucket must leave 42 reachable.
  EXPECT_TRUE(Actors().IsActorRegistered(42));
  // An actor never registered still hears of its unregistration.
  BoxActor stranger(77);
  EXPECT_EQ(Actors().UnregisterActor(stranger, false), 101);
  EXPECT_EQ(Actors().UnregisterActor(b, false), 101);
  EXPECT_EQ(Actors().GetActorCount(), 0u);
}

TEST_F(ActorManagerTest, MeshesOfAnActorFollowItsTransformAndPositionsOnThemAreWorldPositions) {
  BoxActor carrier(7);
  carrier.SetTransform(Translation(100, 50, 0));
  ASSERT_TRUE(Actors().RegisterActor(carrier));
  const MeshId id = Load(GridMesh(2, 2, 1.0f, 0x7000));
  ASSERT_NE(id, InvalidMeshId);
  // The owner is given by actor id, not by pointer; the carrier is already registered, so the mesh
  // finds it under 7.
  Manager().SetNavMeshOwner(Index(id), 7);
  EXPECT_EQ(Mesh(id).GetOwnerActor(), &carrier);

  MeshPosition position;
  ASSERT_TRUE(Manager().LocateMeshPosition(Probe(101.5f, 50.5f, 0.5f), position, false));
  // The upper 16 bits of a triangle reference hold the mesh index.
  EXPECT_EQ(position.m_Triangle >> 16, Index(id));
  EXPECT_NEAR(position.m_Point.x, 1.5f, 1e-4f);  // the point in mesh space
  NavVector world = WorldPosition(position);
  EXPECT_NEAR(world.x, 101.5f, 1e-4f);
  EXPECT_NEAR(world.y, 50.5f, 1e-4f);

  carrier.SetTransform(Translation(200, 50, 0));
  // The mesh now starts at x = 200, so its old place must be empty.
  EXPECT_FALSE(Manager().LocateMeshPosition(Probe(101.5f, 50.5f, 0.5f), position, false));
  ASSERT_TRUE(Manager().LocateMeshPosition(Probe(201.5f, 50.5f, 0.5f), position, false));
  world = WorldPosition(position);
  EXPECT_NEAR(world.x, 201.5f, 1e-4f);

  // The same position read after the actor moved on follows the mesh.
  carrier.SetTransform(Translation(300, 60, 0));
  // Nothing is located again: the stored mesh point (1.5, 0.5) plus the new offset (300, 60) gives
  // (301.5, 60.5).
  world = WorldPosition(position);
  EXPECT_NEAR(world.x, 301.5f, 1e-4f);
  EXPECT_NEAR(world.y, 60.5f, 1e-4f);

  // Border vertices of the carried mesh are in world space too.
  const NavMesh& mesh = Mesh(id);
  NavMeshBorder border;
  border.m_VertexA = 0;
  // Only the mesh index is filled in. The first call below passes no mesh, so it has to be found
  // through this reference.
  border.m_Owner = static_cast<TriangleRef>(Index(id)) << 16;
  NavVector corner;
  ASSERT_TRUE(BorderVertexWorldPosition(border, 0, nullptr, corner));
  const NavVector local = mesh.GetVertexPool().GetVertex(0).m_Position;
  EXPECT_NEAR(corner.x, local.x + 300.0f, 1e-4f);
  // An index far beyond the vertices of this small grid must be refused, even with the mesh passed
  // in.
  border.m_VertexB = 100000;
  EXPECT_FALSE(BorderVertexWorldPosition(border, 1, &mesh, corner));

  // Unregistered, the mesh is set aside; registered again, it is back.
  Actors().UnregisterActor(carrier, false);
  EXPECT_FALSE(Manager().LocateMeshPosition(Probe(301.5f, 60.5f, 0.5f), position, false));
  ASSERT_TRUE(Actors().RegisterActor(carrier));
  // The owner was not set again, so the mesh has kept its tie to id 7 while the actor was away.
  EXPECT_TRUE(Manager().LocateMeshPosition(Probe(301.5f, 60.5f, 0.5f), position, false));

  // Unregistered with its meshes destroyed, the mesh is gone.
  Actors().UnregisterActor(carrier, true);
  // From here on the reference mesh taken above must not be used.
  EXPECT_EQ(Manager().GetNavMeshById(id), nullptr);
}

TEST(MeshPositionTest, AFreshPositionIsItsStoredPoint) {
  MeshPosition position;
  position.m_Point = MakeVector(1, 2, 3);
  const NavVector world = WorldPosition(position);
  // Compared exactly: no triangle was set, so the point comes back without any transform
  // arithmetic.
  EXPECT_EQ(world.x, 1.0f);
  EXPECT_EQ(world.z, 3.0f);
}

}  // namespace
}  // namespace Sextan::testing
