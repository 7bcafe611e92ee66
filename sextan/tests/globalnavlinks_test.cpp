#include <gtest/gtest.h>

#include <vector>

#include "managerfixtures.h"

namespace Sextan::testing {
namespace {

using testsupport::NavRecordLink;
using testsupport::NavRecordMesh;

// A one-way link from triangle 4 of mesh 0xA to triangle 1 of mesh 0xB.
NavRecordLink CrossLink() {
  NavRecordLink l;
  l.sourceMeshId = 0xA;
  l.destinationMeshId = 0xB;
  l.crc = 0x1234;
  l.oneWay = 1;
  l.source.triangle = {4, 0xA};
  l.source.pointA = {0.5f, 1.5f, 0};
  l.destination.triangle = {1, 0xB};
  l.destination.pointA = {10.5f, 0.5f, 0};
  l.clientId = 0x99;
  return l;
}

// A link inside one mesh, between two of its triangles.
NavRecordLink InnerLink(uint64_t mesh, uint32_t crc) {
  NavRecordLink l;
  l.sourceMeshId = l.destinationMeshId = mesh;
  l.crc = crc;
  l.source.triangle = {0, mesh};
  l.destination.triangle = {7, mesh};
  l.source.pointA = {1.6f, 1.6f, 0};
  l.destination.pointA = {1.8f, 1.9f, 0};
  return l;
}

class NavLinkStoreTest : public ManagerTest {
 protected:
  static NavRecordMesh MeshA() {
    NavRecordMesh a = GridMesh(2, 2, 1.0f, 0xA);
    a.links = {CrossLink(), InnerLink(0xA, 0x55)};
    return a;
  }
  static NavRecordMesh MeshB() {
    NavRecordMesh b = MovedGrid(2, 2, 10, 0, 0xB);
    b.links = {CrossLink()};
    return b;
  }
  static uint64_t CrossId() { return MakeNavLinkId(Index(0xA), Index(0xB), 0x1234); }
};

// Links carried in records become active when both their meshes are
// registered and wait, pending, while one of them is missing.
TEST_F(NavLinkStoreTest, LinksFollowTheirMeshesInAndOut) {
  ASSERT_EQ(Load(MeshA()), 0xAu);
  const uint64_t cross = CrossId();
  const uint64_t inner = MakeNavLinkId(Index(0xA), Index(0xA), 0x55);
  EXPECT_EQ(Index(0xB), 1);  // reserved by reading the link
  EXPECT_TRUE(Links().IsPending(cross));
  EXPECT_TRUE(Links().IsActive(inner));
  EXPECT_EQ(Links().FindLink(cross)->m_Destination.m_Triangle, InvalidRef);
  EXPECT_EQ(Links().GetOutgoingLinks(Index(0xA), 4), nullptr);
  EXPECT_EQ(Mesh(0xA).GetNavLinkCount(), 2u);

  ASSERT_EQ(Load(MeshB()), 0xBu);
  ASSERT_TRUE(Links().IsActive(cross));
  NavLink* link = Links().FindLink(cross);
  EXPECT_EQ(link->m_Destination.m_Triangle, MakeRef(Index(0xB), 1));
  ASSERT_NE(Links().GetOutgoingLinks(Index(0xA), 4), nullptr);
  EXPECT_TRUE(Links().GetOutgoingLinks(Index(0xA), 4)->Contains(link));
  EXPECT_EQ(Links().GetOutgoingLinks(Index(0xB), 1), nullptr);  // one-way
  ASSERT_NE(Links().GetTouchingLinks(Index(0xB), 1), nullptr);
  EXPECT_TRUE(Links().GetTouchingLinks(Index(0xB), 1)->Contains(link));
  NavArray<MeshId> linked;
  Mesh(0xA).CollectLinkedMeshIds(linked);
  EXPECT_TRUE(linked.Contains(0xB));

  // The manager's link queries reach the meshes' links.
  NavArray<NavLink*> found;
  EndpointParams near = Probe(0.5f, 1.5f, 0, 0.2f);
  near.m_NavlinkState = 0;  // the links carry no state bits
  EXPECT_TRUE(Manager().FindNavLinksInSphere(near, found));
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0], link);
  found.Resize(0);
  near.m_NavlinkType = 0;
  EXPECT_FALSE(Manager().FindNavLinksInSphere(near, found));

  ASSERT_TRUE(Manager().DestroyNavMesh(0xB, false));
  EXPECT_TRUE(Links().IsPending(cross));
  EXPECT_EQ(link->m_Destination.m_Triangle, InvalidRef);
  EXPECT_EQ(Links().GetOutgoingLinks(Index(0xA), 4), nullptr);
  EXPECT_EQ(Links().GetTouchingLinks(Index(0xB), 1), nullptr);

  ASSERT_EQ(Load(MeshB()), 0xBu);
  EXPECT_TRUE(Links().IsActive(cross));
  EXPECT_EQ(link->m_Destination.m_Triangle, MakeRef(Index(0xB), 1));

  // A mesh takes its inner links with it; its links to others wait.
  ASSERT_TRUE(Manager().DestroyNavMesh(0xA, false));
  EXPECT_EQ(Links().FindLink(inner), nullptr);
  EXPECT_TRUE(Links().IsPending(cross));
  EXPECT_EQ(link->m_Source.m_Triangle, InvalidRef);
  // The last mesh of a pending link takes it with it.
  ASSERT_TRUE(Manager().DestroyNavMesh(0xB, false));
  EXPECT_EQ(Links().GetLinkCount(), 0u);
}

// A load refused after its record was read takes back what the record
// registered: new links go, links it woke wait again, a tile set it created
// goes.
TEST_F(NavLinkStoreTest, ARefusedLoadRollsBackItsLinksAndTileSet) {
  LogRecorder log;
  ASSERT_EQ(Load(MeshA()), 0xAu);
  const uint64_t cross = CrossId();
  NavRecordMesh far = MovedGrid(2, 2, 3001, 0, 0xB);  // outside the world
  far.links = {CrossLink(), InnerLink(0xB, 0x77)};
  far.tileSetId = 9;
  far.columns = far.rows = 2;
  far.cellSize = 10;
  far.column = 5;  // outside its grid: filed in the organizer, which refuses it
  far.row = 0;
  EXPECT_EQ(Load(far), InvalidMeshId);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000013});
  EXPECT_TRUE(Links().IsPending(cross));
  EXPECT_EQ(Links().FindLink(cross)->m_Destination.m_Triangle, InvalidRef);
  EXPECT_EQ(Links().FindLink(MakeNavLinkId(Index(0xB), Index(0xB), 0x77)), nullptr);
  EXPECT_EQ(Links().GetLinkCount(), 2u);
  EXPECT_EQ(Links().GetOutgoingLinks(Index(0xA), 4), nullptr);
  EXPECT_EQ(Manager().FindTileSet(9), nullptr);

  // A client map index past the eighth is a damaged record.
  log.Messages().clear();
  NavRecordMesh b = MeshB();
  b.links[0].clientMapIndex = 8;
  EXPECT_EQ(Load(b), InvalidMeshId);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x4E000030});
  EXPECT_TRUE(Links().IsPending(cross));
  // The sound record loads.
  EXPECT_EQ(Load(MeshB()), 0xBu);
  EXPECT_TRUE(Links().IsActive(cross));
}

NavLinkEnd End(MeshIndex mesh, uint16_t triangle, const NavVector& point) {
  NavLinkEnd end;
  end.m_Triangle = MakeRef(mesh, triangle);
  end.m_PointA = point;
  return end;
}

TEST_F(NavLinkStoreTest, ClientsAndRegistrationRules) {
  LogRecorder log;
  ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  const MeshIndex a = Index(0xA);
  NavLinkRequest request;
  request.m_ClientId = 0x42;
  request.m_ClientMapIndex = 3;
  request.m_Type = 0x6;
  request.m_State = 0x5;
  for (uint32_t crc : {1u, 2u, 3u}) {
    const NavVector p = MakeVector(0.5f + crc, 0.5f, 0);
    ASSERT_NE(
        Links().RegisterLink(a, MakeNavLinkId(a, a, crc), End(a, 0, p), End(a, 9, p + MakeVector(0, 1, 0)), request),
        nullptr);
  }
  ASSERT_NE(Links().GetClientLinks(3, 0x42), nullptr);
  EXPECT_EQ(Links().GetClientLinks(3, 0x42)->GetCount(), 3u);
  EXPECT_EQ(Links().RegisterLink(a, MakeNavLinkId(a, a, 2), End(a, 0, {}), End(a, 1, {}), request), nullptr);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x2E000014});
  EXPECT_EQ(log.Messages()[0].text, "Link [0x0000000000000002] already registered");
  request.m_ClientMapIndex = 8;
  EXPECT_EQ(Links().RegisterLink(a, MakeNavLinkId(a, a, 4), End(a, 0, {}), End(a, 1, {}), request), nullptr);

  // Query filters: the type must share a bit, the state must hold every
  // bit asked for; a state of 0 asks for nothing.
  const struct {
    int64_t type;
    uint32_t state;
    uint32_t found;
  } cases[] = {{-1, 0, 3}, {0x2, 0x4, 3}, {0x1, 0, 0}, {0, 0, 0}, {-1, 0x2, 0}};
  for (const auto& c : cases) {
    EndpointParams query = Probe(2.0f, 1.0f, 0, 3.0f);
    query.m_NavlinkType = c.type;
    query.m_NavlinkState = c.state;
    NavArray<NavLink*> found;
    Links().QueryLinksInSweptSphere(a, query, found);
    EXPECT_EQ(found.GetCount(), c.found) << c.type << " " << c.state;
  }

  Links().RemoveClientLinks(3, 0x42);
  EXPECT_EQ(Links().GetClientLinks(3, 0x42), nullptr);
  EXPECT_EQ(Links().GetLinkCount(), 0u);
  EXPECT_EQ(Links().GetMeshLinkCount(a), 0u);
  log.Messages().clear();
  Links().RemoveClientLinks(3, 0x42);
  EXPECT_EQ(log.Codes(), std::vector<uint32_t>{0x2E000018});
  EXPECT_EQ(log.Messages()[0].text, "Links not found");
  EXPECT_FALSE(Links().RemoveLink(0x1234, true));
}

// Links inside a mesh are filed in its octree by their bounds; a removed
// link must leave it wherever the insertion put it.
TEST_F(NavLinkStoreTest, RemovedLinksLeaveTheMeshOctree) {
  ASSERT_EQ(Load(GridMesh(8, 8, 1.0f, 0xA)), 0xAu);
  const MeshIndex a = Index(0xA);
  NavLinkRequest request;
  request.m_Type = 1;
  // Small links deep in the tree, one whose half diagonal exceeds the
  // octant it fits in, and an edge link.
  const NavVector starts[] = {MakeVector(1.1f, 1.1f, 0), MakeVector(4.2f, 4.2f, 0), MakeVector(6.1f, 1.2f, 0)};
  const NavVector ends[] = {MakeVector(1.2f, 1.3f, 0), MakeVector(7.8f, 7.8f, 1.5f), MakeVector(6.3f, 1.4f, 0)};
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < 3; ++i) {
    ids.push_back(MakeNavLinkId(a, a, 100 + i));
    request.m_Kind = i == 2 ? NavLink::EdgeLink : NavLink::PointLink;
    NavLinkEnd s = End(a, 0, starts[i]), d = End(a, 5, ends[i]);
    s.m_PointB = starts[i] + MakeVector(0.1f, 0, 0);
    d.m_PointB = ends[i] + MakeVector(0.1f, 0, 0);
    ASSERT_NE(Links().RegisterLink(a, ids.back(), s, d, request), nullptr);
  }
  QueryVolume everything;
  everything.m_AxisBox.Add(MakeVector(-1, -1, -1));
  everything.m_AxisBox.Add(MakeVector(9, 9, 3));
  SetAxisBox(everything, everything.m_AxisBox);
  everything.m_NavlinkState = 0;
  NavArray<NavLink*> found;
  EXPECT_TRUE(Manager().FindNavLinksInVolume(everything, found));
  EXPECT_EQ(found.GetCount(), 3u);
  for (uint64_t id : ids) {
    ASSERT_TRUE(Links().RemoveLink(id, true));
    found.Resize(0);
    Manager().FindNavLinksInVolume(everything, found);
    for (NavLink* link : found) EXPECT_NE(link->m_Id, id);
  }
  EXPECT_EQ(found.GetCount(), 0u);
}

TEST_F(NavLinkStoreTest, RemappedTrianglesCarryTheirLinks) {
  ASSERT_EQ(Load(MeshA()), 0xAu);
  const MeshIndex a = Index(0xA);
  NavLink* inner = Links().FindLink(MakeNavLinkId(a, a, 0x55));
  ASSERT_NE(inner, nullptr);
  NavArray<uint16_t> table;
  for (uint16_t i = 0; i < 8; ++i) table.Append(static_cast<uint16_t>(7 - i));
  Links().RemapTriangles(*Links().GetMeshLinks(a), table);
  ASSERT_NE(Links().GetTouchingLinks(a, 7), nullptr);  // old triangle 0
  EXPECT_TRUE(Links().GetTouchingLinks(a, 7)->Contains(inner));
  ASSERT_NE(Links().GetOutgoingLinks(a, 0), nullptr);  // old triangle 7
  EXPECT_TRUE(Links().GetOutgoingLinks(a, 0)->Contains(inner));
}

}  // namespace
}  // namespace Sextan::testing
