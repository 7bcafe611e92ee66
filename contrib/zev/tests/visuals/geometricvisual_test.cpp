// The geometric visual's source side: the box, cone and sphere helpers,
// the release of source data, the builder, and the physics-mesh hook.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "visuals/geometricvisual.h"
#include "zev/visualhooks.h"

namespace {

// Makes small visuals with the shape helpers, reads their points and triangles back and compares
// them with values worked out by hand. GeomTestTriangles serves those checks: it flattens the
// elements, in element and triangle order, into plain index triples, so that one comparison covers
// count, order and winding. The source tests then follow the same arrays through release, through
// growth in the builder, and into a physics mesh. That last step goes through a global service
// pointer, which the test sets to a local object and must clear again before the object dies.
std::vector<std::array<uint16_t, 3>> GeomTestTriangles(const Zev_geometric& g) {
  std::vector<std::array<uint16_t, 3>> out;
  for (uint32_t e = 0; e < g.m_ElementCount; ++e)
    for (uint32_t t = 0; t < g.m_Elements[e].mu32_TriangleCount; ++t) {
      const GeomTriangle& tri = g.m_Elements[e].mp_Triangles[t];
      out.push_back({tri.mu16_Points[0], tri.mu16_Points[1], tri.mu16_Points[2]});
    }
  return out;
}

TEST(GeometricShapes, BoxPointsAndTriangles) {
  Zev_geometric box;
  ASSERT_TRUE(box.MakeBox(2.0f, 0));
  ASSERT_EQ(box.m_PointCount, 8u);
  for (uint32_t i = 0; i < 8; ++i) {
    // The bits of the index choose the corner: bit 0 is x, bit 1 is z and bit 2 is y. Index 5 is
    // binary 101, so k = 1, j = 0 and b = 1, which gives (1, 1, -1) for size 2.
    const float k = float(i & 1), j = float((i >> 1) & 1), b = float(i >> 2);
    EXPECT_EQ(box.m_Points[i], mth::Vector3((k - 0.5f) * 2, (b - 0.5f) * 2, (j - 0.5f) * 2)) << "point " << i;
  }
  EXPECT_EQ(box.m_Points[5], mth::Vector3(1, 1, -1));
  // Two triangles a face, sharing a diagonal: the first pair shares points 0 and 3 and makes the
  // face at y -1. The whole list is compared, so a changed order fails as well as a changed
  // winding.
  const std::vector<std::array<uint16_t, 3>> expected = {{0, 3, 2}, {3, 0, 1}, {4, 7, 5}, {7, 4, 6}, {0, 5, 1}, {5, 0, 4},
                                                         {1, 7, 3}, {7, 1, 5}, {3, 6, 2}, {6, 3, 7}, {2, 4, 0}, {4, 2, 6}};
  EXPECT_EQ(GeomTestTriangles(box), expected);
  EXPECT_EQ(box.m_Elements[0].mu16_Material, 0);
  EXPECT_NE(box.m_GeomFlags & Zev_geometric::kFormatFromContent, 0u);
  EXPECT_EQ(box.m_NormalCount, 8u) << "normals share the point indices";
  // Triangle 4 is {0, 5, 1}, so its second normal index equals its second point index.
  EXPECT_EQ(box.m_Elements[0].mp_Triangles[4].mu16_Normals[1], 5);
  EXPECT_EQ(box.m_UV0Count, 8u);

  Zev_geometric bare;
  // A mask of 0 gave the box above both normals and UV0; naming normals alone leaves UV0 out.
  ASSERT_TRUE(bare.MakeBox(1.0f, Zev_geometric::kShapeNormals));
  EXPECT_EQ(bare.m_UV0Count, 0u) << "the mask selects the attributes";
  EXPECT_EQ(bare.m_NormalCount, 8u);
}

TEST(GeometricShapes, ConeOpenAndClosed) {
  Zev_geometric open;
  ASSERT_TRUE(open.MakeCone(4, 2.0f, 3.0f, false, 0));
  EXPECT_EQ(open.m_PointCount, 5u);
  // Point 0 is the tip and 1 to 4 are the ring; the last triangle wraps from 4 back to 1.
  EXPECT_EQ(GeomTestTriangles(open),
            (std::vector<std::array<uint16_t, 3>>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}));
  EXPECT_EQ(open.m_Points[0], mth::Vector3(0, 0, 0));
  EXPECT_EQ(open.m_Points[1], mth::Vector3(2, 3, 0));
  // With four segments point 2 lies a quarter turn from point 1, at (0, 3, 2). The cosine of a
  // rounded right angle is not exactly 0, hence the tolerance.
  EXPECT_NEAR(open.m_Points[2].x, 0.0f, 1e-6f);
  EXPECT_NEAR(open.m_Points[2].z, 2.0f, 1e-6f);

  Zev_geometric closed;
  ASSERT_TRUE(closed.MakeCone(4, 2.0f, 3.0f, true, 0));
  EXPECT_EQ(closed.m_PointCount, 6u);
  EXPECT_EQ(closed.m_Points[5], mth::Vector3(0, 3, 0));
  // Side and cap triangles alternate. The cap's centre comes after the ring, as point 5, and takes
  // each ring pair in reverse ({5, 2, 1} beside {0, 1, 2}) so that it faces out of the cone.
  EXPECT_EQ(GeomTestTriangles(closed), (std::vector<std::array<uint16_t, 3>>{
                                           {0, 1, 2}, {5, 2, 1}, {0, 2, 3}, {5, 3, 2}, {0, 3, 4}, {5, 4, 3}, {0, 4, 1}, {5, 1, 4}}));
}

TEST(GeometricShapes, SpherePolesRingsAndFans) {
  Zev_geometric sphere;
  ASSERT_TRUE(sphere.MakeSphere(4, 4, 2.0f, 0));
  // Two rings of four points lie between the poles, so m = 8 and there are 10 points. Each pole's
  // fan has 4 triangles and the band between the rings 8, which makes the 2 * m = 16 checked
  // below.
  const uint32_t m = 4 * (4 - 2);
  ASSERT_EQ(sphere.m_PointCount, m + 2);
  EXPECT_EQ(sphere.m_Points[0], mth::Vector3(0, 0, 2));
  EXPECT_EQ(sphere.m_Points[m + 1], mth::Vector3(0, 0, -2));
  // Four rows counting both poles leave three steps from pole to pole, so one step is a third of
  // pi.
  const float p = 3.14159265f / 3.0f;
  EXPECT_NEAR(sphere.m_Points[1].x, std::sin(p) * 2, 1e-5f);
  EXPECT_NEAR(sphere.m_Points[1].z, std::cos(p) * 2, 1e-5f);
  // The rings hold points 1 to 4 and 5 to 8, so point 6 is a quarter turn round the second ring,
  // where the ring's radius lies wholly along y.
  EXPECT_NEAR(sphere.m_Points[6].y, std::sin(p * 2) * 2, 1e-5f) << "second ring, second segment";
  const auto triangles = GeomTestTriangles(sphere);
  ASSERT_EQ(triangles.size(), 2u * m);
  EXPECT_EQ(triangles[0], (std::array<uint16_t, 3>{0, 1, 2}));
  // The two fans alternate too: this one hangs on the far pole, point 9, and runs round the second
  // ring in reverse to keep facing outwards.
  EXPECT_EQ(triangles[1], (std::array<uint16_t, 3>{9, 6, 5}));
  std::vector<int> used(m + 2, 0);
  for (const auto& t : triangles)
    for (uint16_t index : t) {
      ASSERT_LT(index, m + 2);
      ++used[index];
    }
  for (uint32_t i = 0; i < m + 2; ++i) EXPECT_GT(used[i], 0) << "point " << i << " in a triangle";
  // Every triangle faces outwards (counter-clockwise seen from outside).
  for (const auto& t : triangles) {
    const mth::Vector3 a = sphere.m_Points[t[0]], b = sphere.m_Points[t[1]], c = sphere.m_Points[t[2]];
    // The sum of the corners points from the sphere's centre, the origin, through the triangle's
    // middle; a positive product with the winding's normal means that it faces out.
    EXPECT_GT((b - a).Cross(c - a).Dot(a + b + c), 0.0f);
  }
}

TEST(GeometricSource, ReleaseKeepsWhatTheFlagsAskForAndRunsOnce) {
  Zev_geometric kept;
  kept.m_GeomFlags = Zev_geometric::kKeepSource | Zev_geometric::kFaceData;
  ASSERT_TRUE(kept.Create(3, 3, 3, 1, 0, 0, 0, 0, kept.m_GeomFlags, false, true));
  ASSERT_TRUE(kept.SetElement(0, 1, 0, GeomElement::kNoMaterial, false));
  ASSERT_NE(kept.m_Elements[0].mp_FaceData, nullptr);
  // kKeepSource holds on to points and triangles and kFaceData to the face data; no flag here asks
  // for normals or UV0, so those two are freed.
  kept.ReleaseSourceData();
  EXPECT_NE(kept.m_Points, nullptr);
  EXPECT_NE(kept.m_Elements[0].mp_Triangles, nullptr);
  EXPECT_NE(kept.m_Elements[0].mp_FaceData, nullptr);
  EXPECT_EQ(kept.m_Normals, nullptr);
  EXPECT_EQ(kept.m_UV0, nullptr);
  EXPECT_NE(kept.m_GeomFlags & Zev_geometric::kSourceReleased, 0u);
  kept.m_Points[0] = {1, 2, 3};
  kept.ReleaseSourceData();
  EXPECT_EQ(kept.m_Points[0], mth::Vector3(1, 2, 3)) << "a second release does nothing";

  Zev_geometric dropped;
  ASSERT_TRUE(dropped.MakeBox(1.0f, 0));
  dropped.ReleaseSourceData();
  EXPECT_EQ(dropped.m_Points, nullptr);
  EXPECT_EQ(dropped.m_Elements[0].mp_Triangles, nullptr);
}

TEST(GeometricSource, BuilderCapacitiesOnlyGrowAndFreeResets) {
  GeometryBuilder empty;
  empty.Free(true);  // no target: nothing happens
  EXPECT_EQ(empty.Target(), nullptr);

  GeometryBuilder builder;
  ASSERT_TRUE(builder.Reserve(2, 10, 6));
  Zev_geometric* target = builder.Target();
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->m_ColorSets->Find(0), nullptr) << "colour set 0 is made and bound";
  EXPECT_EQ(target->m_ColorSets->Find(0)->mu32_Count, 10u);
  // Remembered so that the smaller reserve below can be shown not to reallocate.
  mth::Vector3* points = target->m_Points;
  ASSERT_TRUE(builder.Reserve(1, 5, 2));
  EXPECT_EQ(builder.mu32_ElementCapacity, 2u);
  EXPECT_EQ(builder.mu32_PointCapacity, 10u);
  EXPECT_EQ(builder.mu32_UV0Capacity, 6u);
  EXPECT_EQ(target->m_Points, points) << "a smaller reserve changes nothing";
  ASSERT_TRUE(builder.ReserveTriangles(1, 4));
  EXPECT_FALSE(builder.ReserveTriangles(2, 4)) << "no such element";
  // Index 9 is the last point of the old capacity, so a copy that stops one short would show here.
  target->m_Points[9] = {9, 9, 9};
  ASSERT_TRUE(builder.Reserve(2, 20, 6));
  EXPECT_EQ(target->m_Points[9], mth::Vector3(9, 9, 9)) << "growing keeps the points";
  builder.Free(true);
  EXPECT_EQ(builder.Target(), nullptr);
  EXPECT_EQ(builder.mu32_PointCapacity, 0u);
}

class CountingPhysicsMeshes final : public zev::PhysicsMeshInterface {
 public:
  void* CreateMesh(const mth::Vector3*, uint32_t points, const uint16_t* indices, uint32_t triangles) override {
    m_Points = points;
    m_Indices.assign(indices, indices + 3 * triangles);
    return &m_Points;
  }
  // Counts only the handle that CreateMesh gave out, which is the address of m_Points; any other
  // pointer adds 0.
  void ReleaseMesh(void* mesh) override { m_Released += mesh == &m_Points; }
  void* CreateFromBuffer(const char*, const void*, uint32_t) override { return nullptr; }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::PhysicsMeshInterface>(this, id); }

  uint32_t m_Points = 0;
  std::vector<uint16_t> m_Indices;
  int m_Released = 0;
};

TEST(GeometricSource, CollisionMeshThroughThePhysicsService) {
  {
    Zev_geometric cone;
    ASSERT_TRUE(cone.MakeCone(3, 1.0f, 1.0f, false, 0));
    EXPECT_EQ(cone.GetCollisionMesh(true), nullptr) << "no physics service: no mesh";
  }
  CountingPhysicsMeshes physics;
  // The cone lives in an inner scope, so its destructor runs while the service is still set and
  // can release the mesh.
  zev::g_pPhysicsMeshes.Set(&physics);
  {
    Zev_geometric cone;
    ASSERT_TRUE(cone.MakeCone(4, 1.0f, 1.0f, false, 0));
    // The cone has points 0 to 4, so 5 is the first index out of range. Only this triangle is
    // dropped; nine indices for three triangles remain.
    cone.m_Elements[0].mp_Triangles[3].mu16_Points[2] = 5;  // names no point: left out
    // With false no mesh is made, even though the service is there; the next call, with true,
    // makes it.
    EXPECT_EQ(cone.GetCollisionMesh(false), nullptr);
    EXPECT_EQ(cone.GetCollisionMesh(true), &physics.m_Points);
    EXPECT_EQ(physics.m_Points, 5u);
    EXPECT_EQ(physics.m_Indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  }
  zev::g_pPhysicsMeshes.Set(nullptr);
  EXPECT_EQ(physics.m_Released, 1) << "the visual's destruction released its mesh";
}

}  // namespace
