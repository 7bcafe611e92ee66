#include "sextan/navlinks/navlinkbuild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

#include "pathfixtures.h"
#include "sextan/dynamic/navlinkrebuild.h"
#include "sextan/navlinks/globalnavlinksmanager.h"
#include "sextan/navmesh/navmesh.h"
#include "tollix/math/hash.h"

namespace Sextan::testing {
namespace {

// --- link identity ---

TEST(NavLinkIdentityTest, PositionsAreQuantisedToHundredths) {
  const struct {
    NavVector p;
    int32_t x, y, z;
  } cases[] = {
      {MakeVector(0.015f, -0.015f, 1.99995f), 1, -1, 200},
      {MakeVector(1.2345f, 1.23995f, -0.019999f), 123, 124, -2},
      {MakeVector(0, -0.004f, 1000.0f), 0, 0, 100000},
  };
  for (const auto& c : cases) {
    const QuantizedPosition q = QuantizePosition(c.p);
    EXPECT_EQ(q.x, c.x);
    EXPECT_EQ(q.y, c.y);
    EXPECT_EQ(q.z, c.z);
  }
  EXPECT_EQ(CompareQuantized({1, 2, 3}, {1, 2, 3}), 0);
  EXPECT_EQ(CompareQuantized({2, 0, 0}, {1, 5, 0}), 50);
  EXPECT_LT(CompareQuantized({0, 0, 1}, {0, 1, 0}), 0);
}

// The record's 78 bytes, written by hand from the table, and their CRC.
TEST(NavLinkIdentityTest, CanonicalRecordBytesAndCrc) {
  CanonicalLinkRecord record;
  record.m_Positions[0] = {300, 0, 0};
  record.m_Positions[1] = {100, 0, 0};
  record.m_Flags = 0x0102030405060708;
  record.m_Kind = 1;
  record.m_OneWay = 1;
  record.m_ClientType = 5;
  record.m_SourceOwner = -1;
  record.m_DestinationOwner = 7;
  record.m_SourceUserValue = 0xAABBCCDD;
  record.m_DestinationUserValue = 0xFFFFFFFF;
  uint8_t bytes[78];
  const uint32_t crc = ComputeLinkCrc(record, bytes);

  uint8_t expected[78] = {};
  auto put = [&expected](int offset, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) expected[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // Sorted: the two zero positions, then x = 100, then x = 300.
  put(24, 100, 4);
  put(36, 300, 4);
  put(48, 0x0102030405060708, 8);
  put(56, 1, 4);
  put(60, 1, 1);
  put(61, 5, 1);
  put(62, 0xFFFFFFFF, 4);
  put(66, 7, 4);
  put(70, 0xAABBCCDD, 4);
  put(74, 0xFFFFFFFF, 4);
  EXPECT_EQ(std::memcmp(bytes, expected, 78), 0);
  EXPECT_EQ(crc, Tollix::Hash::Crc32(expected, 78));
}

TEST(NavLinkIdentityTest, RequestsCanonicaliseAndCompare) {
  EndpointParams blocks[4];
  blocks[0].m_Position = MakeVector(0, 0, 0);
  blocks[1].m_Position = MakeVector(1, 0, 0);
  blocks[2].m_Position = MakeVector(5, 0, 0);
  blocks[3].m_Position = MakeVector(4, 0, 0);
  NavLinkRequest request = MakeNavLinkRequest(2, 1, 0x10, 1, blocks, 0x99);
  EXPECT_EQ(request.m_State, 0xFFFFFFFFu);
  EXPECT_EQ(request.m_EdgeMode, 0u);
  NavLinkRequest swapped = request;
  Canonicalize(swapped);
  EXPECT_EQ(swapped.m_Blocks[0].m_Position.x, 1.0f);
  EXPECT_EQ(swapped.m_Blocks[1].m_Position.x, 0.0f);
  EXPECT_EQ(swapped.m_Blocks[2].m_Position.x, 5.0f);
  EXPECT_FALSE(SameRequest(request, swapped));
  Canonicalize(request);
  EXPECT_TRUE(SameRequest(request, swapped));
  swapped.m_EdgeMode = 2;  // not compared
  EXPECT_TRUE(SameRequest(request, swapped));
  swapped.m_ClientId = 0x98;
  EXPECT_FALSE(SameRequest(request, swapped));
}

// --- manager operations ---

class NavLinkOpsTest : public PathTest {
 protected:
  static NavLinkRequest PointRequest(const NavVector& from, const NavVector& to, uint64_t client, uint8_t map = 0) {
    EndpointParams blocks[4];
    blocks[0].m_Position = from;
    blocks[1].m_Position = to;
    NavLinkRequest request = MakeNavLinkRequest(map, NavLink::PointLink, 0x1, 0, blocks, client);
    return request;
  }
  static NavLinkRequest EdgeRequest(const NavVector& s0, const NavVector& s1, const NavVector& d0, const NavVector& d1,
                                    uint32_t mode, uint64_t client = 0x55) {
    EndpointParams blocks[4];
    const NavVector points[4] = {s0, s1, d0, d1};
    for (int i = 0; i < 4; ++i) blocks[i].m_Position = points[i];
    NavLinkRequest request = MakeNavLinkRequest(0, NavLink::EdgeLink, 0x1, 0, blocks, client);
    request.m_EdgeMode = mode;
    return request;
  }
};

TEST_F(NavLinkOpsTest, PointLinkIdComesFromMeshSlotsAndCrc) {
  // Eight meshes: slots 0 to 7.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Load(MovedGrid(2, 2, 10.0f * i, 0, 0x10 + i)), 0x10u + i);
  NavArray<NavLink*> made;
  ASSERT_TRUE(Manager().AddNavLink(PointRequest(MakeVector(30.5f, 0.5f, 0.5f), MakeVector(71.5f, 1.5f, 0.5f), 0x42),
                                   true, &made));
  ASSERT_EQ(made.GetCount(), 1u);
  const NavLink& link = *made[0];
  EXPECT_EQ(RefMeshIndex(link.m_Source.m_Triangle), 3);
  EXPECT_EQ(RefMeshIndex(link.m_Destination.m_Triangle), 7);
  CanonicalLinkRecord record =
      MakeCanonicalLinkRecord(MakeNavLinkRequest(link, false), link.m_Source, link.m_Destination);
  const uint32_t crc = ComputeLinkCrc(record);
  EXPECT_EQ(link.m_Id, (uint64_t{3} << 48) + (uint64_t{7} << 32) + crc);
  EXPECT_TRUE(link.IsEnabled());
  ExpectNear(link.m_Source.m_PointA, MakeVector(30.5f, 0.5f, 0));
  EXPECT_EQ(Manager().FindNavLink(link.m_Id), &link);

  // The same link the other way round on one mesh has the same CRC.
  NavLinkEnd a, b;
  BuildPointEnd(a, MakeRef(3, 0), MakeVector(30.5f, 0.5f, 0), EndpointParams());
  BuildPointEnd(b, MakeRef(3, 1), MakeVector(31.5f, 1.5f, 0), EndpointParams());
  const NavLinkRequest r = MakeNavLinkRequest(link, false);
  CanonicalLinkRecord forward = MakeCanonicalLinkRecord(r, a, b), backward = MakeCanonicalLinkRecord(r, b, a);
  EXPECT_EQ(ComputeLinkCrc(forward), ComputeLinkCrc(backward));

  // Asking again registers nothing new; an end over no mesh refuses all.
  LogRecorder log;
  EXPECT_TRUE(Manager().AddNavLink(PointRequest(MakeVector(30.5f, 0.5f, 0.5f), MakeVector(71.5f, 1.5f, 0.5f), 0x42),
                                   true, &made));
  EXPECT_EQ(made.GetCount(), 1u);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x2E000014});
  log.Messages().clear();
  EXPECT_FALSE(Manager().AddNavLink(PointRequest(MakeVector(0.5f, 0.5f, 0.5f), MakeVector(500, 500, 0.5f), 0x43), true,
                                    nullptr));
  ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x2E00001D});
  EXPECT_EQ(log.Messages()[0].text, "Navlink [0x0000000000000043] (500.00, 500.00, 0.50) Destination not found");
  EXPECT_EQ(Manager().GetNavLinksOfClient(0, 0x43, nullptr), 0u);
}

TEST_F(NavLinkOpsTest, SwitchingAndStatesOfLinksAndClients) {
  ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    NavArray<NavLink*> made;
    ASSERT_TRUE(Manager().AddNavLink(
        PointRequest(MakeVector(0.5f + i, 0.5f, 0.5f), MakeVector(0.5f + i, 3.5f, 0.5f), 0x42, 0), true, &made));
    ASSERT_EQ(made.GetCount(), 1u);
    ids.push_back(made[0]->m_Id);
  }
  NavLink* first = Manager().FindNavLink(ids[0]);
  first->m_StateBits |= 0x80;
  const uint8_t bits = first->m_StateBits;
  Manager().EnableNavLink(ids[0], false);
  EXPECT_EQ(first->m_StateBits, bits & ~NavLink::Enabled);
  Manager().EnableNavLink(ids[0], true);
  EXPECT_EQ(first->m_StateBits, bits);

  Manager().SetNavLinksStateOfClient(0, 0x42, 0x30);
  for (uint64_t id : ids) EXPECT_EQ(Manager().FindNavLink(id)->m_State, 0x30u);
  Manager().SetNavLinkState(ids[1], 0x7);
  EXPECT_EQ(Manager().FindNavLink(ids[1])->m_State, 0x7u);
  Manager().EnableNavLinksOfClient(0, 0x42, false);
  for (uint64_t id : ids) EXPECT_FALSE(Manager().FindNavLink(id)->IsEnabled());

  const NavArray<NavLink*>* list = nullptr;
  EXPECT_EQ(Manager().GetNavLinksOfClient(0, 0x42, &list), 3u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Manager().GetFirstNavLinkOfClient(0, 0x42), first);

  LogRecorder log;
  const struct {
    std::function<void()> call;
    uint32_t code;
    const char* text;
  } refusals[] = {
      {[] { Manager().EnableNavLinksOfClient(0, 0x41, true); }, 0x4E00000F, "NavLinks not found."},
      {[] { Manager().SetNavLinksStateOfClient(1, 0x42, 1); }, 0x4E000011, "NavLinks not found."},
      {[] { Manager().EnableNavLink(0x1234, true); }, 0x4E000010, "Try to enable a NULL NavLink."},
      {[] { Manager().SetNavLinkState(0x1234, 1); }, 0x4E000012, "Try to change the state of a NULL NavLink."},
  };
  for (const auto& r : refusals) {
    log.Messages().clear();
    r.call();
    ASSERT_EQ(log.Codes(), std::vector<uint32_t>{r.code});
    EXPECT_EQ(log.Messages()[0].text, r.text);
  }
  EXPECT_EQ(Manager().GetFirstNavLinkOfClient(0, 0x41), nullptr);
  EXPECT_EQ(Manager().GetNavLinksOfClient(0, 0x41, &list), 0u);
  EXPECT_EQ(list, nullptr);

  EXPECT_TRUE(Manager().RemoveNavLink(ids[2]));
  EXPECT_FALSE(Manager().RemoveNavLink(ids[2]));
  Manager().RemoveNavLinksOfClient(0, 0x42);
  EXPECT_EQ(Manager().FindNavLink(ids[0]), nullptr);
  EXPECT_EQ(Manager().GetNavLinksOfClient(0, 0x42, nullptr), 0u);
}

TEST_F(NavLinkOpsTest, PathValidityFollowsLinksTrianglesAndMeshes) {
  ASSERT_EQ(Load(GridMesh(3, 3, 1.0f, 0xA)), 0xAu);
  ASSERT_EQ(Load(MovedGrid(3, 3, 10, 0, 0xB)), 0xBu);
  NavArray<NavLink*> made;
  ASSERT_TRUE(
      Manager().AddNavLink(PointRequest(MakeVector(0.7f, 0.2f, 0.5f), MakeVector(11.5f, 1.5f, 0.5f), 1), true, &made));
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(0.6f, 0.3f, 12.5f, 2.5f), result, nullptr), PathFound);
  ASSERT_TRUE(result.m_Corridor[1].IsNavLink());
  EXPECT_EQ(Manager().CheckPathValidity(result), 0u);
  PathResult empty;
  EXPECT_EQ(Manager().CheckPathValidity(empty), 0u);

  Manager().EnableNavLink(made[0]->m_Id, false);
  EXPECT_EQ(Manager().CheckPathValidity(result), 2u);
  Manager().EnableNavLink(made[0]->m_Id, true);
  const uint16_t last = RefElementIndex(result.m_Corridor[result.m_Corridor.GetCount() - 1].m_Triangle);
  Mesh(0xB).m_NewTriangles.Append(last);
  EXPECT_EQ(Manager().CheckPathValidity(result), 2u);
  Mesh(0xB).m_NewTriangles.Resize(0);
  Mesh(0xB).GetTriangles()[last].m_Flags |= NavTriangle::FlagFree;
  EXPECT_EQ(Manager().CheckPathValidity(result), 2u);
  Mesh(0xB).GetTriangles()[last].m_Flags &= static_cast<uint8_t>(~NavTriangle::FlagFree);
  EXPECT_EQ(Manager().CheckPathValidity(result), 0u);
  ASSERT_TRUE(Manager().DestroyNavMesh(0xA, false));
  // The link went with its mesh: the first changed entry decides.
  EXPECT_EQ(Manager().CheckPathValidity(result), 3u);
}

// --- edge links ---

// Floors A (x 0 to 3) and B (x 4 to 7), 3 cells high, facing each other
// across a gap along x = 3 and x = 4.
class EdgeLinkTest : public NavLinkOpsTest {
 protected:
  void SetUp() override {
    NavLinkOpsTest::SetUp();
    ASSERT_EQ(Load(GridMesh(3, 3, 1.0f, 0xA)), 0xAu);
    ASSERT_EQ(Load(MovedGrid(3, 3, 4, 0, 0xB)), 0xBu);
  }
  static std::vector<NavLink*> Add(const NavLinkRequest& request) {
    NavArray<NavLink*> made;
    Manager().AddNavLink(request, true, &made);
    return std::vector<NavLink*>(made.begin(), made.end());
  }
};

TEST_F(EdgeLinkTest, SegmentsInsideOneTriangleEachGiveOneLink) {
  // Above the floors: projected onto them. The projection goes through the
  // hardware square root estimate, so heights match only within a tolerance.
  const auto links = Add(EdgeRequest(MakeVector(2.8f, 0.5f, 0.3f), MakeVector(2.8f, 0.8f, 0.3f),
                                     MakeVector(4.3f, 0.5f, 0.3f), MakeVector(4.3f, 0.8f, 0.3f), 0));
  ASSERT_EQ(links.size(), 1u);
  const NavLink& link = *links[0];
  EXPECT_EQ(link.m_Kind, NavLink::EdgeLink);
  EXPECT_EQ(RefMeshIndex(link.m_Source.m_Triangle), Index(0xA));
  EXPECT_EQ(RefMeshIndex(link.m_Destination.m_Triangle), Index(0xB));
  for (const NavVector& p : {link.m_Source.m_PointA, link.m_Source.m_PointB}) {
    EXPECT_NEAR(p.x, 2.8f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  }
  for (const NavVector& p : {link.m_Destination.m_PointA, link.m_Destination.m_PointB}) {
    EXPECT_NEAR(p.x, 4.3f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
  }
  EXPECT_NEAR(std::abs(link.m_Source.m_PointA.y - link.m_Source.m_PointB.y), 0.3f, 1e-5f);
}

TEST_F(EdgeLinkTest, ClosestFitLinksEverySourcePieceToTheNearestDestination) {
  LogRecorder log;
  // The source runs along A's border over three triangles; the destination
  // lies inside one triangle of B.
  const auto links = Add(EdgeRequest(MakeVector(3, 0.1f, 0), MakeVector(3, 2.9f, 0), MakeVector(4.2f, 1.3f, 0),
                                     MakeVector(4.2f, 1.7f, 0), 1));
  ASSERT_EQ(links.size(), 3u);
  for (NavLink* link : links) {
    EXPECT_EQ(link->m_Destination.m_Triangle, links[0]->m_Destination.m_Triangle);
    EXPECT_NEAR(link->m_Source.m_PointA.x, 3.0f, 1e-5f);
  }
  EXPECT_TRUE(log.Codes().empty());
  // Over no mesh: nothing built.
  EXPECT_TRUE(Add(EdgeRequest(MakeVector(20, 0.1f, 0), MakeVector(20, 2.9f, 0), MakeVector(4.2f, 1.3f, 0),
                              MakeVector(4.2f, 1.7f, 0), 1, 0x56))
                  .empty());
  ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x2E00001E});
  EXPECT_EQ(log.Messages()[0].text, "Navlink [0x0000000000000056] (20.00, 0.10, 0.00) source triangles not found");
}

TEST_F(EdgeLinkTest, ProjectionNeedsEnoughOverlap) {
  const struct {
    float destinationStart;
    size_t links;
  } cases[] = {
      {0.892f, 0},  // 1 percent of the source overlaps
      {0.5f, 1},
  };
  for (const auto& c : cases) {
    const auto links =
        Add(EdgeRequest(MakeVector(2.9f, 0.1f, 0), MakeVector(2.9f, 0.9f, 0), MakeVector(4.2f, c.destinationStart, 0),
                        MakeVector(4.2f, c.destinationStart + 0.8f, 0), 2, 0x60 + c.links));
    ASSERT_EQ(links.size(), c.links) << c.destinationStart;
    for (NavLink* link : links) {
      // The linked parts overlap along y.
      EXPECT_NEAR(link->m_Source.m_PointA.y, link->m_Destination.m_PointA.y, 1e-4f);
      EXPECT_NEAR(link->m_Source.m_PointB.y, link->m_Destination.m_PointB.y, 1e-4f);
    }
  }
}

TEST_F(EdgeLinkTest, BuildContextAddsNoDuplicate) {
  NavLinkBuildContext context(Manager(), 1);
  const NavLinkRequest request = EdgeRequest(MakeVector(2.8f, 0.5f, 0), MakeVector(2.8f, 0.8f, 0),
                                             MakeVector(4.3f, 0.5f, 0), MakeVector(4.3f, 0.8f, 0), 0);
  EXPECT_TRUE(context.AddRequest(request, true));
  EXPECT_EQ(context.GetItems().GetCount(), 1u);
  EXPECT_NE(context.GetItems()[0].m_LinkCrc, 0u);
  EXPECT_FALSE(context.AddRequest(request, true));
  EXPECT_EQ(context.GetItems().GetCount(), 1u);
}

// A path over an edge link crosses it straight where the line to the goal
// meets it: a point where it enters (carrying the link) and where it leaves.
TEST_F(EdgeLinkTest, PathCrossesAnEdgeLink) {
  ASSERT_EQ(Add(EdgeRequest(MakeVector(3, 0.1f, 0), MakeVector(3, 2.9f, 0), MakeVector(4, 0.1f, 0),
                            MakeVector(4, 2.9f, 0), 1))
                .size(),
            3u);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 1.3f, 6.5f, 1.7f), result, nullptr), PathFound);
  bool crossed = false;
  for (const CorridorEntry& e : result.m_Corridor) crossed = crossed || e.IsNavLink();
  EXPECT_TRUE(crossed);
  PathPointArray points;
  float length = 0.0f;
  ASSERT_TRUE(Finder().BuildPathPoints(result, points, length));
  ASSERT_EQ(points.GetCount(), 4u);
  EXPECT_NE(points[1].m_NavLinkId, ~uint64_t{0});
  EXPECT_EQ(points[2].m_NavLinkId, ~uint64_t{0});
  // On the straight line from (0.5, 1.3) to (6.5, 1.7).
  ExpectNear(points[1].m_Position, MakeVector(3.0f, 1.3f + 0.4f * 2.5f / 6.0f, 0), 1e-3f);
  ExpectNear(points[2].m_Position, MakeVector(4.0f, 1.3f + 0.4f * 3.5f / 6.0f, 0), 1e-3f);
  EXPECT_NEAR(length, std::hypot(6.0f, 0.4f), 1e-3f);
  for (const PathPoint& p : points) EXPECT_TRUE(std::isfinite(p.m_Position.x) && std::isfinite(p.m_Position.y));
}

// The far floor's up axis is a rounding step longer than 1: the cosine
// between the two up directions comes out above 1. It is clamped: no angle
// that is not a number reaches the unfolding, the path stays finite and
// straight.
TEST_F(NavLinkOpsTest, UnfoldingSurvivesACosineAboveOne) {
  ASSERT_EQ(Load(GridMesh(3, 3, 1.0f, 0xA)), 0xAu);
  testsupport::NavRecordMesh far = MovedGrid(3, 3, 4, 0, 0xB);
  far.surfaceType = 2;          // placed by its own matrix
  far.matrix[10] = 1.0000001f;  // the float just above 1
  ASSERT_EQ(Load(far), 0xBu);
  ASSERT_TRUE(Mesh(0xB).IsTransformed());
  NavArray<NavLink*> made;
  PathQuery query = Query(0.5f, 1.3f, 6.5f, 1.7f);
  query.m_Start.m_Surface = query.m_Destination.m_Surface = 3;
  NavLinkRequest request =
      EdgeRequest(MakeVector(3, 0.1f, 0), MakeVector(3, 2.9f, 0), MakeVector(4, 0.1f, 0), MakeVector(4, 2.9f, 0), 1);
  for (EndpointParams& block : request.m_Blocks) block.m_Surface = 3;
  ASSERT_TRUE(Manager().AddNavLink(request, true, &made));
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(query, result, nullptr), PathFound);
  PathPointArray points;
  float length = 0.0f;
  ASSERT_TRUE(Finder().BuildPathPoints(result, points, length));
  ASSERT_GE(points.GetCount(), 2u);
  for (const PathPoint& p : points) {
    EXPECT_TRUE(std::isfinite(p.m_Position.x) && std::isfinite(p.m_Position.y) && std::isfinite(p.m_Position.z));
  }
  EXPECT_TRUE(std::isfinite(length));
  EXPECT_NEAR(length, std::hypot(6.0f, 0.4f), 1e-3f);
}

// Over an edge link onto a mesh placed by its own matrix, and round a hole
// in it, a path is the one over the same link onto a copy of that mesh
// whose vertices were moved instead: the portals past the link are found on
// the placed mesh's own triangles and put in the world by its matrix.
TEST_F(NavLinkOpsTest, PathsOntoAPlacedMeshAreThoseOntoAMovedCopy) {
  const std::set<std::pair<int, int>> hole = {{2, 1}, {3, 1}, {2, 2}, {3, 2}};
  struct Scene {
    float dy;  // the two scenes lie apart
    bool placed;
    MeshId floor, far;
  };
  const Scene scenes[] = {{0.0f, true, 0xA, 0xB}, {20.0f, false, 0xC, 0xD}};
  for (const Scene& scene : scenes) {
    ASSERT_EQ(Load(MovedGrid(3, 4, 0, scene.dy, scene.floor)), scene.floor);
    testsupport::NavRecordMesh far =
        GridWithHoles(6, 4, hole, scene.far, scene.placed ? 0.0f : 4.0f, scene.placed ? 0.0f : scene.dy);
    if (scene.placed) {
      far.surfaceType = 2;
      far.matrix[12] = 4.0f;
      far.matrix[13] = scene.dy;
    }
    ASSERT_EQ(Load(far), scene.far);
    ASSERT_EQ(Mesh(scene.far).IsTransformed(), scene.placed);
    NavLinkRequest request = EdgeRequest(MakeVector(3, scene.dy + 0.1f, 0), MakeVector(3, scene.dy + 3.9f, 0),
                                         MakeVector(4, scene.dy + 0.1f, 0), MakeVector(4, scene.dy + 3.9f, 0), 1);
    for (EndpointParams& block : request.m_Blocks) block.m_Surface = 3;
    ASSERT_TRUE(Manager().AddNavLink(request, true, nullptr));
  }
  auto worldPath = [](float x0, float y0, float x1, float y1) {
    PathQuery query = Query(x0, y0, x1, y1);
    query.m_Start.m_Surface = query.m_Destination.m_Surface = 3;
    PathResult result;
    std::vector<NavVector> out;
    EXPECT_EQ(Finder().PathRequest(query, result, nullptr), PathFound);
    PathPointArray points;
    float length = 0.0f;
    EXPECT_TRUE(Finder().BuildPathPoints(result, points, length));
    for (const PathPoint& p : points) out.push_back(PathPointWorldPosition(p));
    return out;
  };
  const float ends[][4] = {{0.5f, 2.1f, 9.5f, 1.8f}, {1.5f, 0.5f, 9.2f, 3.5f}, {2.5f, 3.5f, 8.5f, 0.5f}};
  for (const auto& e : ends) {
    SCOPED_TRACE(::testing::Message() << "(" << e[0] << ", " << e[1] << ") to (" << e[2] << ", " << e[3] << ")");
    const std::vector<NavVector> placed = worldPath(e[0], e[1], e[2], e[3]);
    const std::vector<NavVector> moved = worldPath(e[0], e[1] + 20.0f, e[2], e[3] + 20.0f);
    ASSERT_EQ(placed.size(), moved.size());
    EXPECT_GT(placed.size(), 2u) << "the hole bends the path";
    for (size_t i = 0; i < placed.size(); ++i) ExpectNear(placed[i], moved[i] - MakeVector(0, 20, 0));
  }
}

// A floor (x 0 to 3) faces a wall a step beyond its edge: the wall's own
// (u, v) is the floor's (3.5, v, 0.5 + u), its up the floor's -x (or, where
// said, the wall rises straight from the floor's edge: (3, v, u)). The wall
// has two holes: over u 1 to 2 from its foot to v = 3, over u 3 to 4 from
// v = 1 to its top, so that a path across it to (5.5, 2) goes over the
// first hole's top right corner, down to the second hole's foot, along it
// and up to the goal. Each pair is placed by one more matrix: level, with
// the floor stood up (its up level in the world), upside down. Paths are
// compared in each mesh's own space, where the placement changes nothing.
class FoldTest : public NavLinkOpsTest {
 protected:
  static NavMatrix Frame(const NavVector& x, const NavVector& y, const NavVector& z, const NavVector& t) {
    NavMatrix m;
    m.row[0] = x;
    m.row[1] = y;
    m.row[2] = z;
    m.row[3] = WithW(t, 1.0f);
    return m;
  }
  struct Scene {
    const char* name;
    NavMatrix floorToWorld;
    NavMatrix wallToWorld;
    MeshId floor, wall;
  };
  struct Point {
    NavVector position;  // in its mesh's space
    bool onWall;
    bool link;  // a navlink starts here
  };
  static constexpr float GoalU = 5.5f, GoalV = 2.0f;
  static const NavVector& Corner(int k) {
    static const NavVector corners[] = {MakeVector(2, 3, 0), MakeVector(3, 1, 0), MakeVector(4, 1, 0)};
    return corners[k];
  }

  // The wall's foot: a step beyond the floor's edge (0.5 across and up),
  // or on the edge itself.
  static NavMatrix WallOnFloor(float step) {
    return Frame(MakeVector(0, 0, 1), MakeVector(0, 1, 0), MakeVector(-1, 0, 0), MakeVector(3 + step, 0, step));
  }

  // The three placements of the pair, loaded (floor surface 4, wall 2);
  // each further set of scenes lies 60 further along y, on six more ids.
  static std::vector<Scene> LoadScenes(const NavMatrix& wallOnFloor = WallOnFloor(0.5f), int set = 0) {
    const float dy = 60.0f * static_cast<float>(set);
    const MeshId id = 0xA + 6 * static_cast<MeshId>(set);
    std::vector<Scene> scenes = {
        {"a level floor", Frame(MakeVector(1, 0, 0), MakeVector(0, 1, 0), MakeVector(0, 0, 1), MakeVector(0, dy, 0)),
         {}, id, id + 1},
        {"the floor stood up",
         Frame(MakeVector(1, 0, 0), MakeVector(0, 0, 1), MakeVector(0, -1, 0), MakeVector(0, dy + 20, 0)), {}, id + 2,
         id + 3},
        {"the floor upside down",
         Frame(MakeVector(1, 0, 0), MakeVector(0, -1, 0), MakeVector(0, 0, -1), MakeVector(0, dy + 40, 0)), {}, id + 4,
         id + 5},
    };
    for (Scene& scene : scenes) {
      scene.wallToWorld = scene.floorToWorld;
      Multiply(scene.wallToWorld, wallOnFloor);
      testsupport::NavRecordMesh floor = GridMesh(3, 4, 1.0f, scene.floor);
      testsupport::NavRecordMesh wall =
          GridWithHoles(6, 4, {{1, 0}, {1, 1}, {1, 2}, {3, 1}, {3, 2}, {3, 3}}, scene.wall);
      floor.surfaceType = 4;  // both placed by their matrices
      wall.surfaceType = 2;
      std::memcpy(floor.matrix, &scene.floorToWorld, sizeof(floor.matrix));
      std::memcpy(wall.matrix, &scene.wallToWorld, sizeof(wall.matrix));
      EXPECT_EQ(Load(floor), scene.floor);
      EXPECT_EQ(Load(wall), scene.wall);
    }
    return scenes;
  }

  // A probe along the up of the mesh placed by toWorld, from above p (in
  // that mesh's space).
  static EndpointParams End(const NavMatrix& toWorld, const NavVector& p, int32_t surface = 6) {
    EndpointParams e;
    e.m_Position = TransformPoint(toWorld, p + MakeVector(0, 0, 0.5f));
    e.m_Direction = TransformDirection(toWorld, MakeVector(0, 0, -1));
    e.m_Surface = surface;
    return e;
  }

  static const NavMatrix& ToWorld(const Scene& scene, const Point& p) {
    return p.onWall ? scene.wallToWorld : scene.floorToWorld;
  }

  // The path from the first expected point to the last is the expected
  // one, and its length the sum of the expected legs in the world.
  static void ExpectPath(const Scene& scene, const std::vector<Point>& expected) {
    PathQuery query;
    query.m_Start = End(ToWorld(scene, expected.front()), expected.front().position);
    query.m_Destination = End(ToWorld(scene, expected.back()), expected.back().position);
    PathResult result;
    ASSERT_EQ(Finder().PathRequest(query, result, nullptr), PathFound);
    PathPointArray points;
    float length = 0.0f;
    ASSERT_TRUE(Finder().BuildPathPoints(result, points, length));
    EXPECT_EQ(points.GetCount(), expected.size());
    float expectedLength = 0.0f;
    NavVector previous;
    for (uint32_t i = 0; i < expected.size(); ++i) {
      const Point& e = expected[i];
      const NavVector world = TransformPoint(ToWorld(scene, e), e.position);
      if (i != 0) expectedLength += std::sqrt(LengthSq4(world - previous));
      previous = world;
      if (i >= points.GetCount()) continue;
      SCOPED_TRACE(::testing::Message() << "point " << i);
      ExpectNear(points[i].m_Position, e.position, 1e-4f);
      EXPECT_EQ(RefMeshIndex(points[i].m_Triangle), Index(e.onWall ? scene.wall : scene.floor));
      EXPECT_EQ(points[i].m_NavLinkId != NoNavLink, e.link);
    }
    EXPECT_NEAR(length, expectedLength, 1e-4f);
  }
  // The path from start over the link to the goal with the wall's foot a
  // step beyond the floor's edge: straight on the unfolded surface (the
  // wall at (3 + step + u, v)) to the first corner, then round the holes.
  static std::vector<Point> OverTheFold(const NavVector& start, float step) {
    // Where the line from the start to the first corner meets x (unfolded).
    auto at = [&start, step](float x) {
      const NavVector c = MakeVector(3 + step + Corner(0).x, Corner(0).y, 0);
      return start.y + (c.y - start.y) * (x - start.x) / (c.x - start.x);
    };
    return {{start, false, false},
            {MakeVector(3, at(3.0f), 0), false, true},
            {MakeVector(0, at(3 + step), 0), true, false},
            {Corner(0), true, false},
            {Corner(1), true, false},
            {Corner(2), true, false},
            {MakeVector(GoalU, GoalV, 0), true, false}};
  }
};

// An edge link joins the floor's edge x = 3 to the wall's foot. Unfolded
// about the link's edge, the wall continues the floor at (3.5 + u, v),
// where the path is the shortest way round the holes, worked out here by
// hand (each leg clears them, each corner is needed): straight from the
// start across the link to the first corner, then on round the holes. The
// funnel bends on the wall round the floor's up carried over by the
// unfolding, not the wall's own. With the wall's foot on the floor's edge
// the wall continues the floor at (3 + u, v), and each of the link's
// pieces pairs end with end.
TEST_F(FoldTest, PathsOverAnEdgeLinkOntoAWallFollowTheUnfoldedSurface) {
  const NavVector start = MakeVector(0.5f, 3.5f, 0);
  const float steps[] = {0.5f, 0.0f};
  for (int set = 0; set < 2; ++set) {
    const float step = steps[set];
    const std::vector<Point> expected = OverTheFold(start, step);
    for (const Scene& scene : LoadScenes(WallOnFloor(step), set)) {
      SCOPED_TRACE(::testing::Message() << scene.name << ", the wall's foot " << step << " beyond the edge");
      auto onFloor = [&scene](float x, float y, float z) {
        return TransformPoint(scene.floorToWorld, MakeVector(x, y, z));
      };
      NavLinkRequest request = EdgeRequest(onFloor(3, 0.1f, 0), onFloor(3, 3.9f, 0), onFloor(3 + step, 0.1f, step),
                                           onFloor(3 + step, 3.9f, step), 1);
      request.m_Blocks[0].m_Surface = request.m_Blocks[1].m_Surface = 4;
      request.m_Blocks[2].m_Surface = request.m_Blocks[3].m_Surface = 2;
      NavArray<NavLink*> made;
      ASSERT_TRUE(Manager().AddNavLink(request, true, &made));
      ASSERT_EQ(made.GetCount(), 4u);
      ExpectPath(scene, expected);
    }
  }
}

// The same paths over a link of one piece (y 3.1 to 3.9, which the path
// crosses), so that the search has no other to choose, both ways: back
// from the wall the path is the same one reversed, unfolded about the
// wall's end of the link, and it enters the link on the wall. With the
// wall's foot on the floor's edge the wall continues the floor at
// (3 + u, v); the link's two ends then lie on one line and must still
// pair end with end, whichever way the request gives the wall's segment.
TEST_F(FoldTest, AnEdgeLinkIsUnfoldedWhicheverEndThePathEnters) {
  const NavVector start = MakeVector(0.5f, 3.5f, 0);
  const struct {
    float step;
    bool wallSegmentReversed;
  } cases[] = {{0.5f, false}, {0.5f, true}, {0.0f, false}, {0.0f, true}};
  for (int set = 0; set < 4; ++set) {
    const float step = cases[set].step;
    const float wallFrom = cases[set].wallSegmentReversed ? 3.9f : 3.1f;
    const std::vector<Point> there = OverTheFold(start, step);
    std::vector<Point> back(there.rbegin(), there.rend());
    std::swap(back[4].link, back[5].link);  // the link starts on the wall
    for (const Scene& scene : LoadScenes(WallOnFloor(step), set)) {
      SCOPED_TRACE(::testing::Message() << scene.name << ", the wall's foot " << step << " beyond the edge"
                                        << (cases[set].wallSegmentReversed ? ", its segment given downwards" : ""));
      auto onFloor = [&scene](float x, float y, float z) {
        return TransformPoint(scene.floorToWorld, MakeVector(x, y, z));
      };
      NavLinkRequest request = EdgeRequest(onFloor(3, 3.1f, 0), onFloor(3, 3.9f, 0), onFloor(3 + step, wallFrom, step),
                                           onFloor(3 + step, 7.0f - wallFrom, step), 1);
      request.m_Blocks[0].m_Surface = request.m_Blocks[1].m_Surface = 4;
      request.m_Blocks[2].m_Surface = request.m_Blocks[3].m_Surface = 2;
      NavArray<NavLink*> made;
      ASSERT_TRUE(Manager().AddNavLink(request, true, &made));
      ASSERT_EQ(made.GetCount(), 1u);
      {
        SCOPED_TRACE("floor to wall");
        ExpectPath(scene, there);
      }
      {
        SCOPED_TRACE("wall to floor");
        ExpectPath(scene, back);
      }
    }
  }
}

// A point link jumps from the floor onto the wall: the stretch after it is
// pulled on the wall alone, round the wall's own up (not the world's, nor
// one left from the stretch on the floor): from where the link lands,
// over the first hole's corner (the line from there to the next corner
// would cross the hole) and on round the holes.
TEST_F(FoldTest, AStretchAfterAPointLinkOntoAWallBendsRoundTheWallsUp) {
  const NavVector start = MakeVector(0.5f, 3.5f, 0), from = MakeVector(2.5f, 3.5f, 0), to = MakeVector(0.5f, 3.5f, 0);
  const std::vector<Point> expected = {{start, false, false},      {from, false, true},       {to, true, false},
                                       {Corner(0), true, false},   {Corner(1), true, false},  {Corner(2), true, false},
                                       {MakeVector(GoalU, GoalV, 0), true, false}};
  for (const Scene& scene : LoadScenes()) {
    SCOPED_TRACE(scene.name);
    EndpointParams blocks[4];
    blocks[0] = End(scene.floorToWorld, from, 4);
    blocks[1] = End(scene.wallToWorld, to, 2);
    NavArray<NavLink*> made;
    ASSERT_TRUE(Manager().AddNavLink(MakeNavLinkRequest(0, NavLink::PointLink, 0x1, 0, blocks, 0x42), true, &made));
    ASSERT_EQ(made.GetCount(), 1u);
    ExpectPath(scene, expected);
  }
}

// --- rebuild after mesh changes ---

TEST_F(EdgeLinkTest, TouchedLinksAreRemovedAndRebuiltOnce) {
  const auto point = Add(PointRequest(MakeVector(1.5f, 1.5f, 0.5f), MakeVector(5.5f, 1.5f, 0.5f), 0x42));
  const auto others = Add(PointRequest(MakeVector(0.5f, 2.5f, 0.5f), MakeVector(5.5f, 2.5f, 0.5f), 0x42));
  // One client request made three edge links.
  const auto edges = Add(EdgeRequest(MakeVector(3, 0.1f, 0), MakeVector(3, 2.9f, 0), MakeVector(4.2f, 1.3f, 0),
                                     MakeVector(4.2f, 1.7f, 0), 1, 0x77));
  ASSERT_EQ(point.size(), 1u);
  ASSERT_EQ(others.size(), 1u);
  ASSERT_EQ(edges.size(), 3u);
  const uint64_t pointId = point[0]->m_Id, otherId = others[0]->m_Id;
  std::vector<uint64_t> edgeIds;
  for (NavLink* l : edges) edgeIds.push_back(l->m_Id);

  NavArray<uint64_t> touched;
  touched.Append(pointId);
  touched.Append(edgeIds[0]);
  touched.Append(edgeIds[2]);
  NavLinkRebuildContext rebuild(Manager());
  rebuild.CollectTouchedLinks(touched);
  // The point link alone (not its client's other link); the edge links'
  // one request, and every link of that client.
  EXPECT_EQ(rebuild.GetRequests().GetCount(), 2u);
  ASSERT_EQ(rebuild.GetLinkIds().GetCount(), 4u);
  EXPECT_FALSE(rebuild.GetLinkIds().Contains(otherId));

  rebuild.RemoveCollectedLinks();
  EXPECT_EQ(Links().FindLink(pointId), nullptr);
  for (uint64_t id : edgeIds) EXPECT_EQ(Links().FindLink(id), nullptr);
  EXPECT_NE(Links().FindLink(otherId), nullptr);
  LogRecorder log;
  rebuild.RebuildLinks();
  EXPECT_TRUE(log.Codes().empty());
  // Built from the same description, the links come back under their ids,
  // the point link in its own direction (its canonical order is the other).
  const NavLink* rebuilt = Links().FindLink(pointId);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(RefMeshIndex(rebuilt->m_Source.m_Triangle), Index(0xA));
  EXPECT_EQ(RefMeshIndex(rebuilt->m_Destination.m_Triangle), Index(0xB));
  for (uint64_t id : edgeIds) EXPECT_NE(Links().FindLink(id), nullptr);
  EXPECT_EQ(rebuild.GetRequests().GetCount(), 0u);
}

TEST_F(EdgeLinkTest, LinkThatCannotBePlacedAgainIsReportedAndLost) {
  const auto point = Add(PointRequest(MakeVector(1.5f, 1.5f, 0.5f), MakeVector(5.5f, 1.5f, 0.5f), 0x42));
  ASSERT_EQ(point.size(), 1u);
  const uint64_t id = point[0]->m_Id;
  NavArray<uint64_t> touched;
  touched.Append(id);
  NavLinkRebuildContext rebuild(Manager());
  rebuild.CollectTouchedLinks(touched);
  rebuild.RemoveCollectedLinks();
  // The mesh under the destination is gone.
  Manager().DestroyNavMesh(0xB, true);
  LogRecorder log;
  rebuild.RebuildLinks();
  ASSERT_FALSE(log.Messages().empty());
  EXPECT_EQ(log.Messages().back().code, 0x46000004u);
  EXPECT_EQ(log.Messages().back().text,
            "The point link at (  1.50,   1.50,   0.50) --- (  5.50,   1.50,   0.50) [Client:0000000000000042] could not "
            "be rebuilt and has been lost.");
  EXPECT_EQ(Links().FindLink(id), nullptr);
}

}  // namespace
}  // namespace Sextan::testing
