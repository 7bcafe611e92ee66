/*
 * Checks a navlink from its packed id and construction through its geometry to its stored record
 * and world positions. Links are mostly filled in by hand, so the geometry tests need no mesh. The
 * last two tests create a FakeMeshServices first, because records name meshes by id while links
 * and triangle references hold mesh indices, and world points depend on the mesh an end refers to.
 * The record test reads a link, checks it and writes it back in both byte orders.
 */
#include <gtest/gtest.h>

#include "fakemeshservices.h"
#include "navmeshfixtures.h"

namespace Sextan::testing {
namespace {

// The source index takes the top 16 bits, the destination index the next 16 and the CRC the low
// 32, so each part can be read back by a shift or a mask.
TEST(NavLinkTest, IdPacksMeshSlotsAndCrc) {
  const uint64_t id = MakeNavLinkId(3, 7, 0xAABBCCDD);
  EXPECT_EQ(id >> 48, 3u);
  EXPECT_EQ((id >> 32) & 0xFFFF, 7u);
  EXPECT_EQ(NavLinkCrc(id), 0xAABBCCDDu);
  EXPECT_EQ(NavLinkSource(id), 3);
  EXPECT_EQ(NavLinkDestination(id), 7);
}

TEST(NavLinkTest, ConstructCopiesTheRequestAndEnablesTheLink) {
  NavLinkRequest request;
  request.m_Kind = NavLink::EdgeLink;
  request.m_Type = 0x30;
  request.m_State = 5;
  request.m_OneWay = 0xFF;
  request.m_ClientId = 0x99;
  request.m_ClientMapIndex = 6;
  request.m_EdgeMode = 2;
  NavLinkEnd source, destination;
  source.m_PointA = MakeVector(1, 2, 3);
  source.m_Triangle = MakeRef(1, 4);
  source.m_Params2.m_Flags = EndpointParams::RejectBackface;
  destination.m_PointB = MakeVector(4, 5, 6);
  NavLink link;
  link.Construct(42, source, destination, request);
  EXPECT_EQ(link.m_Id, 42u);
  EXPECT_EQ(link.m_Kind, NavLink::EdgeLink);
  EXPECT_EQ(link.m_EdgeMode, 2u);
  // A one-way value of 0xFF must collapse to the single OneWay bit; copied as it is, it would set
  // unrelated state bits too.
  EXPECT_EQ(link.m_StateBits, NavLink::OneWay | NavLink::Enabled);
  EXPECT_EQ(link.m_ClientMapIndex, 6);
  EXPECT_EQ(link.m_Source.m_PointA.y, 2.0f);
  EXPECT_EQ(link.m_Source.m_Triangle, MakeRef(1, 4));
  EXPECT_TRUE(link.m_Source.m_Params2.GetRejectBackface());
  EXPECT_EQ(link.m_Destination.m_PointB.z, 6.0f);
}

TEST(NavLinkTest, BoundsBoxesAndDistances) {
  NavLink point;
  point.m_Source.m_PointA = MakeVector(0, 0, 0);
  point.m_Destination.m_PointA = MakeVector(4, 0, 0);
  point.m_Source.m_PointB = MakeVector(50, 50, 50);  // ignored by point links
  AxisBox bounds = point.GetBounds();
  EXPECT_EQ(bounds.maximum.x, 4.0f);
  EXPECT_EQ(bounds.maximum.y, 0.0f);
  const OrientedBox box = point.GetOrientedBox();
  EXPECT_FLOAT_EQ(box.centre.x, 2.0f);
  // Axis 1 runs along the link, so half.y is half its length of 4, while half.x is a fixed margin
  // that gives the bare line some width. The axis may point either way, hence the Abs below.
  EXPECT_NEAR(box.half.y, 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(box.half.x, 0.5f);
  EXPECT_NEAR(Abs(box.axis[1].x), 1.0f, 1e-5f);
  // A segment across the link touches it; one beside it lies 1 away.
  EXPECT_EQ(point.SqDistanceToSegment(MakeVector(2, -1, 0), MakeVector(2, 1, 0)), 0.0f);
  // The distance is measured from the line itself and not from the box, whose half width of 0.5
  // would leave a squared distance of 0.25.
  EXPECT_NEAR(point.SqDistanceToSegment(MakeVector(2, 1, -1), MakeVector(2, 1, 1)), 1.0f, 1e-5f);

  NavLink edge;
  edge.m_Kind = NavLink::EdgeLink;
  edge.m_Source.m_PointA = MakeVector(0, 0, 0);
  edge.m_Source.m_PointB = MakeVector(0, 2, 0);
  edge.m_Destination.m_PointA = MakeVector(4, 0, 0);
  edge.m_Destination.m_PointB = MakeVector(4, 2, 0);
  bounds = edge.GetBounds();
  EXPECT_EQ(bounds.maximum.y, 2.0f);
  const OrientedBox band = edge.GetOrientedBox();
  EXPECT_NEAR(band.centre.x, 2.0f, 1e-5f);
  EXPECT_NEAR(band.centre.y, 1.0f, 1e-5f);
  EXPECT_NEAR(Abs(band.axis[2].z), 1.0f, 1e-5f);
  // Again y runs from source to destination (4 long, half 2), but x now spans the linked edges (2
  // long, half 1) and axis 2 is the band's normal.
  EXPECT_NEAR(band.half.y, 2.0f, 1e-5f);
  EXPECT_NEAR(band.half.x, 1.0f, 1e-5f);
  EXPECT_EQ(edge.SqDistanceToSegment(MakeVector(1, 1, -1), MakeVector(1, 1, 1)), 0.0f);  // through the band
  EXPECT_NEAR(edge.SqDistanceToSegment(MakeVector(1, 3, -1), MakeVector(1, 3, 1)), 1.0f, 1e-5f);

  // Four corners in one line: the band's normal is up.
  NavLink line = edge;
  // With source point A still at 0, the corners lie at x = 0, 1, 3 and 4. They span no plane, so
  // no normal can be derived from them, and the fallback has to be exactly (0, 0, 1).
  line.m_Source.m_PointB = MakeVector(1, 0, 0);
  line.m_Destination.m_PointA = MakeVector(3, 0, 0);
  line.m_Destination.m_PointB = MakeVector(4, 0, 0);
  const OrientedBox flat = line.GetOrientedBox();
  EXPECT_EQ(flat.axis[2].x, 0.0f);
  EXPECT_EQ(flat.axis[2].y, 0.0f);
  EXPECT_EQ(flat.axis[2].z, 1.0f);
}

TEST(NavLinkTest, TheRecordIs431BytesAndRoundTrips) {
  FakeMeshServices services;
  // The indices are kept because the loaded link must hold these and not the ids 0xA and 0xB; its
  // id is packed from b and a as well.
  const MeshIndex a = services.AcquireMeshIndex(0xA), b = services.AcquireMeshIndex(0xB);
  testsupport::NavRecordLink stored;
  stored.sourceMeshId = 0xB;
  stored.destinationMeshId = 0xA;
  stored.crc = 0x01020304;
  stored.type = -2;
  stored.enabled = 0;
  stored.oneWay = 3;  // only bit 0 counts
  stored.source.triangle = {9, 0xB};
  stored.source.pointB = {1, 2, 3};
  stored.destination.params2.inactiveMesh = true;
  stored.destination.params2.hint = {4, 0xA};
  stored.kind = 1;
  stored.clientMapIndex = 2;
  for (bool big : {false, true}) {
    const std::vector<uint8_t> bytes = testsupport::NavMeshRecordWriter(big).WriteLink(stored);
    ASSERT_EQ(bytes.size(), 431u);
    testsupport::NavByteSerializer reader(bytes, big);
    NavLink link;
    link.Serialize(reader);
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_EQ(link.m_Id, MakeNavLinkId(b, a, 0x01020304));
    // The stored type is signed and is widened with its sign: -2 becomes 64 bits that are all set
    // except the lowest.
    EXPECT_EQ(link.m_Type, ~uint64_t{1});
    EXPECT_EQ(link.m_StateBits, NavLink::OneWay);
    EXPECT_EQ(link.m_Source.m_Triangle, MakeRef(b, 9));
    EXPECT_EQ(link.m_Source.m_PointB.z, 3.0f);
    EXPECT_EQ(link.m_Source.m_PointB.w, 0.0f);
    EXPECT_TRUE(link.m_Destination.m_Params2.GetAcceptInactiveMesh());
    EXPECT_EQ(link.m_Destination.m_Params2.m_HintTriangle, MakeRef(a, 4));
    testsupport::NavByteSerializer writer(big);
    link.Serialize(writer);
    // Writing turns indices back into mesh ids, so the bytes match the input except for the
    // one-way field, where 3 was reduced to its lowest bit and comes back as 1.
    testsupport::NavRecordLink expected = stored;
    expected.oneWay = 1;
    EXPECT_EQ(writer.Bytes(), testsupport::NavMeshRecordWriter(big).WriteLink(expected));
  }
}

TEST(NavLinkTest, WorldPointsFollowTheEndsMesh) {
  FakeMeshServices services;
  MeshPtr mesh = LoadRecord(GridMesh(1, 1, 1.0f, 0x10));
  ASSERT_TRUE(mesh);
  services.Register(*mesh);
  NavLinkEnd end;
  end.m_PointA = MakeVector(1, 1, 0);
  end.m_Triangle = MakeRef(mesh->GetMeshIndex(), 0);
  EXPECT_EQ(NavLink::GetWorldPoint(end, 0).x, 1.0f);
  // Up to here the point was returned as stored. With this surface type the mesh's matrix applies,
  // read at the time of the call: point A at (1, 1, 0) moves by (10, 20, 0) to x = 11, and point
  // B, left at the origin, lands at y = 20.
  mesh->m_SurfaceType = 4;
  mesh->m_LocalMatrix.row[3] = MakeVector(10, 20, 0, 1);
  EXPECT_EQ(NavLink::GetWorldPoint(end, 0).x, 11.0f);
  EXPECT_EQ(NavLink::GetWorldPoint(end, 1).y, 20.0f);
}

}  // namespace
}  // namespace Sextan::testing
