// Convex polyhedron shapes: building from points, support table, ray tests,
// containment, cloning, the entry point, and reading from physics data.
#include "runtime/convexshape.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "body_fixture.h"
#include "runtime/convexhullbuilder.h"
#include "runtime/convexshapebuilder.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionshapes.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"
#include "testsupport/physics/convexshapeblob.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::LibraryTest;
using testsupport::ConvexBlobFault;
using testsupport::ConvexShapeBlob;
using testsupport::MotionBlobWriter;

using ConvexShapeTest = LibraryTest;
using Points = std::vector<float>;

// The shape the convex entry point would make of the points.
ConvexShapeBuilder* BuildShape(const Points& p, uint32_t cellsPerAxis = 1) {
  ConvexHullResult hull;
  // Points are packed three floats each, so the size divided by 3 is the point count. A nonzero
  // result means the cloud was refused, and callers see that as null, which is why they check the
  // pointer before using the shape.
  if (BuildConvexHull(hull, p.data(), static_cast<uint32_t>(p.size() / 3), 0.03f) != 0) return nullptr;
  auto* shape = new ConvexShapeBuilder(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count),
                                       hull.triangles.data[0].index, hull.triangles.count * 3, 0);
  // The shape is used long after this call, so it has to hold its own copy of the vertices and
  // triangles. Clear must therefore come after the constructor, which still reads the hull arrays.
  hull.Clear();
  // A failed table build marks the test as failed but still returns the shape. The caller owns it
  // and deletes it.
  EXPECT_TRUE(shape->BuildSupportData(cellsPerAxis));
  return shape;
}

// Bit 0 of the corner number picks the sign of x, bit 1 that of y and bit 2 that of z. Corner 0 is
// (-hx, -hy, -hz), corner 5 is (hx, -hy, hz). The support test without a table relies on this
// order for the indices it expects.
Points Box(float hx, float hy, float hz) {
  Points p;
  for (int i = 0; i < 8; ++i) p.insert(p.end(), {(i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz});
  return p;
}

// Dividing a normally distributed vector by its length gives an evenly spread direction on the
// unit sphere, which is then stretched and shifted. The generator is passed by reference and moves
// on, so a second call with the same count gives a different cloud.
Points RandomCloud(std::mt19937& random, int count) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Points p;
  for (int i = 0; i < count; ++i) {
    float v[3] = {normal(random), normal(random), normal(random)};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // On an ellipsoid, off centre: many vertices with narrow cones.
    p.insert(p.end(), {3.0f * v[0] / length + 1.0f, v[1] / length, 2.0f * v[2] / length - 5.0f});
  }
  return p;
}

// Reference answer for the support tests. It returns the largest dot product rather than a vertex
// index, so two vertices that tie count as equally right. With no vertices the result stays at
// minus infinity.
float BruteSupport(const ConvexShape& shape, const PhysVector4& d) {
  float best = -INFINITY;
  for (uint32_t i = 0; i < shape.VertexCount(); ++i) best = std::fmax(best, PhysVector4::Dot3(shape.Vertex(i), d).X());
  return best;
}

// The unit right tetrahedron has simple exact values: volume 1/6, centre of mass at 1/4 on each
// axis, and a longest edge of sqrt(2) between two of the unit corners.
TEST_F(ConvexShapeTest, TetrahedronMassPropertiesEqualTheClosedForms) {
  ConvexShapeBuilder* tetra = BuildShape({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  ASSERT_NE(tetra, nullptr);
  EXPECT_EQ(tetra->m_kind, 0x8005);
  EXPECT_TRUE(tetra->IsKind(kShapeConvex));
  EXPECT_TRUE(tetra->IsKind(kShapeAnyConvex));
  EXPECT_EQ(tetra->m_material, PhysicsMaterial::CurrentDefault());
  ASSERT_EQ(tetra->VertexCount(), 4u);
  EXPECT_FLOAT_EQ(tetra->GetVolume(), 1.0f / 6.0f);
  float c[3];
  tetra->GetCenterOfMass(c);
  for (float v : c) EXPECT_FLOAT_EQ(v, 0.25f);
  // About the centre of mass, density 1: 1/80 on the diagonal, 1/480 off it.
  PhysMatrix33 inertia;
  tetra->GetUnitInertia(inertia);
  // Worked from the origin: the integral of y²+z² is 2/60, and moving to the centre takes off
  // (1/6)(2/16) = 1/48, leaving 1/80. For the products, 1/120 - 1/96 = -1/480, and the tensor
  // holds the negated value, hence the plus sign. The mass is not divided out.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(inertia.row[i].Lane(j), i == j ? 1.0 / 80 : 1.0 / 480, 1e-7) << i << "," << j;
    }
  }
  EXPECT_FLOAT_EQ(tetra->GetDiameter(), std::sqrt(2.0f));
  EXPECT_EQ(tetra->GetMaxExtentSimd().Z(), tetra->GetDiameter());
  EXPECT_EQ(tetra->m_planes.count, 4);
  ASSERT_NE(tetra->m_hull, nullptr);
  EXPECT_EQ(tetra->m_hull->faceCount, 4);
  // Consistent with Euler's formula for a closed polyhedron: 4 vertices - 6 edges + 4 faces = 2.
  EXPECT_EQ(tetra->m_hull->edgeCount, 6);
  // The box stores the three minima first, then the three maxima.
  const float box[6] = {0, 0, 0, 1, 1, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(tetra->m_box[k], box[k]);
  // N = 1: one cell listing every corner, newest (highest) first.
  ASSERT_EQ(tetra->m_supportEntries.count, 1u);
  EXPECT_EQ(tetra->m_supportEntries[0], 1u);
  ASSERT_EQ(tetra->m_candidateLists.count, 4u);
  // A candidate is the vertex index shifted left by one, with the low bit set on the last of a
  // list. Vertices 3, 2, 1, 0 therefore read 6, 4, 2, 1, and the odd value ends the walk.
  const uint32_t list[4] = {3 << 1, 2 << 1, 1 << 1, (0 << 1) | 1};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(tetra->m_candidateLists[i], list[i]);
  EXPECT_EQ(tetra->m_cellsPerAxis, 1u);
  EXPECT_EQ(tetra->m_lastCell, 0u);
  EXPECT_EQ(tetra->m_halfCells, 0.5f);
  delete tetra;
}

// The box primitive serves as the reference. With half extents 1, 2, 3 the volume is 2·4·6 = 48
// and the diagonal of the inertia is 208, 160, 80, so the tolerance of 1e-3 amounts to a few
// millionths of the largest term.
TEST_F(ConvexShapeTest, BoxFromPointsMatchesTheBoxPrimitive) {
  ConvexShapeBuilder* shape = BuildShape(Box(1, 2, 3));
  ASSERT_NE(shape, nullptr);
  const BoxShape box(1, 2, 3);
  EXPECT_FLOAT_EQ(shape->GetVolume(), box.GetVolume());
  PhysMatrix33 a, b;
  shape->GetUnitInertia(a);
  box.GetUnitInertia(b);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.row[i].Lane(j), b.row[i].Lane(j), 1e-3) << i << "," << j;
  }
  float c[3];
  shape->GetCenterOfMass(c);
  for (float v : c) EXPECT_NEAR(v, 0.0f, 1e-6);
  EXPECT_EQ(shape->m_planes.count, 6) << "the two triangles of a face give one plane";
  // The hull joins coplanar triangles as the plane list does: 12 triangles become 6 faces.
  EXPECT_EQ(shape->m_hull->faceCount, 6);
  EXPECT_FLOAT_EQ(shape->GetDiameter(), box.GetDiameter());
  delete shape;
}

// Compares the table lookup with a search over all vertices, for a small box and two larger clouds
// on grids from 1 to 343 cells. The fixed seed keeps the clouds and directions the same from run
// to run.
TEST_F(ConvexShapeTest, SupportTableAgreesWithBruteForce) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const std::vector<Points> clouds = {Box(1, 2, 3), RandomCloud(random, 40), RandomCloud(random, 300)};
  for (size_t cloud = 0; cloud < clouds.size(); ++cloud) {
    for (uint32_t n : {1u, 2u, 3u, 4u, 7u}) {
      ConvexShapeBuilder* shape = BuildShape(clouds[cloud], n);
      ASSERT_NE(shape, nullptr);
      ASSERT_TRUE(shape->HasSupportTable());
      EXPECT_EQ(shape->m_supportEntries.count, n * n * n);
      // On the box an axis direction ties four corners, a case that random directions would hardly
      // ever produce. That is why the dot products are compared below and not the vertices.
      std::vector<PhysVector4> directions = {PhysVector4::Make(1, 0, 0, 0), PhysVector4::Make(-1, 0, 0, 0),
                                             PhysVector4::Make(0, 1, 0, 0), PhysVector4::Make(0, 0, -1, 0),
                                             PhysVector4::Make(1, 1, 1, 0), PhysVector4::Make(-1, 1, -1, 0)};
      for (int i = 0; i < 1500; ++i) {
        directions.push_back(PhysVector4::Make(normal(random), normal(random), normal(random), 0));
      }
      for (const PhysVector4& d : directions) {
        float out[3];
        const float dir[3] = {d.X(), d.Y(), d.Z()};
        shape->GetSupport(out, dir);
        const float got = out[0] * dir[0] + out[1] * dir[1] + out[2] * dir[2];
        const float want = BruteSupport(*shape, d);
        // Directions are not normalised, so the support value grows with their length. The
        // tolerance grows with it: 1e-4 when the wanted value is 0, 1e-3 when it is 9.
        ASSERT_NEAR(got, want, 1e-4f * (1.0f + std::fabs(want)))
            << "cloud " << cloud << " N " << n << " direction " << dir[0] << "," << dir[1] << "," << dir[2];
        EXPECT_EQ(shape->GetSupportSimd(d).W(), 0.0f);
      }
      // A zero direction has no cell of its own; it still answers a vertex.
      EXPECT_LT(shape->FindSupportVertex(PhysVector4::Zero()), shape->VertexCount());
      delete shape;
    }
  }
}

// Without a table the search runs over every vertex, the first on ties.
TEST_F(ConvexShapeTest, SupportWithoutTableTakesTheFirstBestVertex) {
  const Points p = Box(1, 1, 1);
  ConvexHullResult hull;
  // The indices expected below hold because the hull keeps these eight corners in their input
  // order.
  ASSERT_EQ(BuildConvexHull(hull, p.data(), 8, 0.03f), 0);
  ConvexShape shape(&hull.vertices.data[0].x, static_cast<uint16_t>(hull.vertices.count), hull.triangles.data[0].index,
                    hull.triangles.count * 3, 0, 0);
  hull.Clear();
  EXPECT_EQ(shape.m_material, nullptr) << "material only with the flag 1";
  EXPECT_FALSE(shape.HasSupportTable());
  // A later vertex must be strictly better to replace the current one. If equal values replaced
  // it, the answer here would be 7.
  EXPECT_EQ(shape.FindSupportVertex(PhysVector4::Make(1, 0, 0, 0)), 1u) << "corners 1, 3, 5, 7 tie; 1 is first";
  EXPECT_EQ(shape.FindSupportVertex(PhysVector4::Make(-1, -1, -1, 0)), 0u);
  EXPECT_EQ(shape.m_planes.count, 0) << "planes come from the builder";
  EXPECT_TRUE(shape.Contains(std::array<float, 3>{50, 0, 0}.data())) << "no planes: everything is inside";
}

// Normalises the direction so that the ray length and the hit distances are in the same units as
// the shape. The direction must not be zero, since the division would then give NaN. Flag 2 asks
// for exit hits as well as entry hits.
ShapeRay Ray(float ox, float oy, float oz, float dx, float dy, float dz, float length, uint32_t flags) {
  ShapeRay r{};
  r.flags = flags;
  const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
  r.origin[0] = ox, r.origin[1] = oy, r.origin[2] = oz;
  r.direction[0] = dx / l, r.direction[1] = dy / l, r.direction[2] = dz / l;
  r.length = length;
  return r;
}

TEST_F(ConvexShapeTest, RaysClipAgainstTheFacePlanes) {
  ConvexShapeBuilder* cube = BuildShape(Box(1, 1, 1));
  ASSERT_NE(cube, nullptr);
  // Finds the index of the plane with the given normal, or -1, to check the feature number of a
  // hit. Exact comparison works because the cube's normals consist of 0 and ±1, and -0 compares
  // equal to 0.
  const auto planeWith = [&](float x, float y, float z) {
    for (uint32_t i = 0; i < cube->m_planes.count; ++i) {
      const float* n = cube->m_planes[i].normal;
      if (n[0] == x && n[1] == y && n[2] == z) return static_cast<int32_t>(i);
    }
    return int32_t(-1);
  };
  struct Hit {
    float distance;
    float normal[3];
  };
  // The entry is the farthest of the planes crossed inwards, the exit the nearest of those crossed
  // outwards. In the diagonal case the ray crosses y = -1 at 1.5·sqrt(2) and x = -1 at 2·sqrt(2),
  // so the x face is the hit. In "ending inside" the exit would be at 4, past the length of 2.5,
  // so the entry alone is reported.
  const struct {
    const char* name;
    ShapeRay ray;
    bool any;
    std::vector<Hit> hits;
  } cases[] = {
      {"through", Ray(-3, 0, 0, 1, 0, 0, 10, 0), true, {{2, {-1, 0, 0}}}},
      {"through with exits", Ray(-3, 0, 0, 1, 0, 0, 10, 2), true, {{2, {-1, 0, 0}}, {4, {1, 0, 0}}}},
      {"ending inside", Ray(-3, 0.5f, 0, 1, 0, 0, 2.5f, 2), true, {{2, {-1, 0, 0}}}},
      {"too short", Ray(-3, 0, 0, 1, 0, 0, 1.5f, 2), false, {}},
      {"pointing away", Ray(-3, 0, 0, -1, 0, 0, 10, 2), false, {}},
      {"from inside", Ray(0, 0, 0, 0, 1, 0, 5, 0), false, {}},
      {"from inside with exits", Ray(0, 0, 0, 0, 1, 0, 5, 2), true, {{1, {0, 1, 0}}}},
      {"parallel to a face, outside it", Ray(-3, 2, 0, 1, 0, 0, 10, 2), false, {}},
      {"diagonal, entering through x last",
       Ray(-3, -2.5f, 0.5f, 1, 1, 0, 10, 0),
       true,
       {{2 * std::sqrt(2.0f), {-1, 0, 0}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cube->RayCastAny(c.ray), c.any) << c.name;
    RayHitList list;
    // A leftover hit goes in first. When the cast succeeds the count must equal the expected hits
    // exactly, which shows that the old contents were replaced and not added to.
    RayHit stale{};
    stale.distance = 99;
    list.Append(stale);
    const bool hit = cube->RayCastAll(c.ray, list);
    EXPECT_EQ(hit, !c.hits.empty()) << c.name;
    if (c.hits.empty()) {
      // A miss may leave the old hit or drop it, depending on how the ray failed. The two casts
      // after the loop pin down each case.
      EXPECT_LE(list.Count(), 1) << c.name;
      continue;
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(c.hits.size())) << c.name;
    for (size_t i = 0; i < c.hits.size(); ++i) {
      const Hit& want = c.hits[i];
      EXPECT_NEAR(list[i].distance, want.distance, 1e-5) << c.name;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(list[i].normal[k], want.normal[k]) << c.name;
        // The reported point must lie on the ray at the reported distance.
        EXPECT_NEAR(list[i].point[k], c.ray.origin[k] + c.ray.direction[k] * want.distance, 1e-5) << c.name;
      }
      EXPECT_EQ(list[i].feature, planeWith(want.normal[0], want.normal[1], want.normal[2])) << c.name;
      EXPECT_EQ(list[i].material, cube->m_material) << c.name;
    }
  }
  // A ray refused by a plane leaves the list as it was; one from inside
  // without exits empties it.
  RayHitList list;
  RayHit stale{};
  list.Append(stale);
  EXPECT_FALSE(cube->RayCastAll(Ray(-3, 0, 0, -1, 0, 0, 10, 0), list));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_FALSE(cube->RayCastAll(Ray(0, 0, 0, 0, 1, 0, 5, 0), list));
  EXPECT_EQ(list.Count(), 0);
  delete cube;
}

// Points on a face or corner count as inside, while 1.0001 is already outside, so any slack in the
// test must be smaller than 1e-4.
TEST_F(ConvexShapeTest, ContainmentAndBounds) {
  ConvexShapeBuilder* cube = BuildShape(Box(1, 1, 1));
  ASSERT_NE(cube, nullptr);
  const struct {
    float p[3];
    bool inside;
  } points[] = {
      {{0, 0, 0}, true}, {{1, 0, 0}, true}, {{1, 1, 1}, true}, {{1.0001f, 0, 0}, false}, {{0, -1.5f, 0}, false}};
  for (const auto& c : points) {
    EXPECT_EQ(cube->Contains(c.p), c.inside) << c.p[0] << "," << c.p[1] << "," << c.p[2];
    // The W lane holds a junk value to show that it does not affect the answer.
    EXPECT_EQ(cube->ContainsSimd(PhysVector4::Make(c.p[0], c.p[1], c.p[2], 123.0f)), c.inside);
  }
  float box[6];
  // A turn of 45 degrees about z, then a move to (10, 0, -1). The cube's corners now reach sqrt(2)
  // along x and y, while z still spans ±1 and becomes -2 to 0.
  cube->ComputeAabb(box, physics_test::RotationZ(0.78539816f, 10, 0, -1));
  const float r = std::sqrt(2.0f);
  const float want[6] = {10 - r, -r, -2, 10 + r, r, 0};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], want[k], 1e-5) << k;
  delete cube;
}

TEST_F(ConvexShapeTest, CloneKeepsTheShapeAndItsTables) {
  std::mt19937 random(3);
  ConvexShapeBuilder* shape = BuildShape(RandomCloud(random, 60), 3);
  ASSERT_NE(shape, nullptr);
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 1, 0.0f);
  // The test holds a reference of its own, so the material outlives both shapes and its count can
  // still be read at the end.
  material->AddRef();
  shape->SetMaterial(material);
  auto* copy = static_cast<ConvexShape*>(shape->Clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_material, material);
  EXPECT_EQ(copy->VertexCount(), shape->VertexCount());
  EXPECT_EQ(copy->GetVolume(), shape->GetVolume());
  EXPECT_EQ(copy->GetDiameter(), shape->GetDiameter());
  EXPECT_EQ(copy->m_planes.count, shape->m_planes.count);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(copy->m_box[k], shape->m_box[k]);
  ASSERT_EQ(copy->m_supportEntries.count, shape->m_supportEntries.count);
  ASSERT_EQ(copy->m_candidateLists.count, shape->m_candidateLists.count);
  for (uint32_t i = 0; i < copy->m_candidateLists.count; ++i) {
    EXPECT_EQ(copy->m_candidateLists[i], shape->m_candidateLists[i]);
  }
  ASSERT_NE(copy->m_hull, nullptr);
  // The clone needs its own hull block, because the two shapes are deleted separately.
  EXPECT_NE(copy->m_hull, shape->m_hull);
  EXPECT_EQ(copy->m_hull->faceCount, shape->m_hull->faceCount);
  // The original goes first, so the clone's destruction runs with nothing left to borrow from it.
  delete shape;
  delete copy;
  // What remains is the test's own reference: the shape and the clone each gave theirs back.
  EXPECT_EQ(material->ReferenceCount(), 1);
  material->Release();
}

using ConvexEntryTest = BodyTest;

// Builds a unit cube through the entry point and follows it to the part, its mass, the world
// bounds and the host event, then checks that refused input changes none of them.
TEST_F(ConvexEntryTest, BuildAttachesAFinishedShape) {
  // Static storage lets the callback reach the list without a capture. It also survives a repeated
  // run of the test, hence the clear.
  static std::vector<int32_t> events;
  events.clear();
  g_hostCallbacks->shapeEvent = [](Collidable*, int32_t index, int32_t event, uintptr_t) {
    // Part index and event share one number, so the single 0 expected below means part 0, event 0.
    events.push_back(index * 10 + event);
  };
  DynamicRigidBody* body = DynamicRigidBody::Create();
  // Three rows of rotation followed by the translation, here the identity moved by 5 along x.
  const float transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0};
  Points points = Box(0.5f, 0.5f, 0.5f);
  points.insert(points.end(), {0, 0, 0, 0.2f, 0.1f, 0.5f});  // inside, on a face
  // Starts with values a successful build must overwrite.
  MotionShapeHandle handle = {nullptr, -1};
  EXPECT_EQ(MotionConvexShapeBuild(&handle, 0, points.data(), 10, body, transform, 0.03f), &handle);
  ASSERT_EQ(handle.body, body);
  EXPECT_EQ(handle.index, 0);
  const auto* shape = static_cast<const ConvexShape*>(body->Part(0).shape);
  EXPECT_EQ(shape->m_kind, 0x8005);
  EXPECT_EQ(shape->VertexCount(), 8u);
  EXPECT_TRUE(shape->HasSupportTable());
  EXPECT_EQ(shape->m_cellsPerAxis, 1u);
  EXPECT_FLOAT_EQ(body->Part(0).mass, 1000.0f) << "volume 1 at density 1000";
  EXPECT_EQ(body->Part(0).transform->row[3].X(), 5.0f);
  // The cube's lowest x is -0.5, and moved by 5 it gives 4.5.
  EXPECT_NEAR(body->Proxy()->box[0], 4.5f, 1e-6) << "the bounds follow the part transform";
  EXPECT_EQ(events, std::vector<int32_t>{0});

  // Refused clouds leave the body as it was.
  const Points flat = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // The list needs pairs of one type, and points is not const, so its pointer is cast to match
  // flat. The three clouds are a flat one, one with too few points for a solid, and an empty one
  // with a null pointer.
  for (const auto& [cloud, count] :
       {std::pair{flat.data(), 4u}, std::pair{static_cast<const float*>(points.data()), 3u},
        std::pair{static_cast<const float*>(nullptr), 0u}}) {
    // Filled with a real body and an odd index, so the checks below prove that a refusal writes
    // null and 0 instead of leaving the handle alone.
    handle = {body, 7};
    MotionConvexShapeBuild(&handle, 0, cloud, count, body, transform, 0.03f);
    EXPECT_EQ(handle.body, nullptr);
    EXPECT_EQ(handle.index, 0);
  }
  EXPECT_EQ(body->UsedPartCount(), 1);
  EXPECT_EQ(events.size(), 1u);
  delete body;
}

// Reading.

ConvexShapeBlob BlobOf(const ConvexShape& s) {
  ConvexShapeBlob b;
  // The value is wider than 32 bits on purpose: the reader test expects 7, the low half, with the
  // 5 above it dropped.
  b.userData = 0x500000007ull;
  // Refers to the one material that ReadShape registers with the reader.
  b.materialIndex = 0;
  for (uint32_t i = 0; i < s.VertexCount(); ++i)
    b.vertices.insert(b.vertices.end(), {s.m_vertices[i].x, s.m_vertices[i].y, s.m_vertices[i].z});
  for (uint32_t t = 0; t < s.m_triangles.count; ++t) {
    b.triangles.insert(b.triangles.end(), s.m_triangles[t].index, s.m_triangles[t].index + 3);
  }
  for (uint32_t p = 0; p < s.m_planes.count; ++p) {
    b.planes.insert(b.planes.end(), s.m_planes[p].normal, s.m_planes[p].normal + 3);
    b.planes.insert(b.planes.end(), s.m_planes[p].point, s.m_planes[p].point + 3);
  }
  b.volume = s.m_volume;
  for (int k = 0; k < 3; ++k) b.centre[k] = s.m_centerOfMass[k];
  // Flattens the tensor row by row; element 5 is row 1, lane 2.
  for (int i = 0; i < 9; ++i) b.inertia[i] = s.m_inertia.row[i / 3].Lane(i % 3);
  for (int k = 0; k < 6; ++k) b.box[k] = s.m_box[k];
  b.diameter = s.m_diameter;
  b.lastCell = s.m_lastCell;
  b.cellsPerAxis = s.m_cellsPerAxis;
  b.halfCells = s.m_halfCells;
  b.supportEntries.assign(s.m_supportEntries.data, s.m_supportEntries.data + s.m_supportEntries.count);
  b.candidates.assign(s.m_candidateLists.data, s.m_candidateLists.data + s.m_candidateLists.count);
  // The shape must have a hull, since the pointer is followed without a check.
  const ConvexHull& h = *s.m_hull;
  for (uint32_t i = 0; i < h.vertexCount; ++i)
    b.hullVertices.insert(b.hullVertices.end(), {h.vertices[i].x, h.vertices[i].y, h.vertices[i].z});
  for (uint32_t f = 0; f < h.faceCount; ++f) {
    ConvexShapeBlob::HullFace face;
    for (int k = 0; k < 4; ++k) face.plane[k] = h.faces[f].plane[k];
    face.count = h.faces[f].vertexCount;
    face.first = h.faces[f].firstIndex;
    b.hullFaces.push_back(face);
  }
  for (uint32_t e = 0; e < h.edgeCount; ++e) {
    b.hullEdges.insert(b.hullEdges.end(),
                       {h.edges[e].vertex[0], h.edges[e].vertex[1], h.edges[e].face[0], h.edges[e].face[1]});
  }
  b.hullIndices.assign(h.indices, h.indices + h.IndexCount());
  return b;
}

// Both values are needed, because a read can report an error and still give back a shape with part
// of its data. The caller deletes the shape.
struct ReadResult {
  ConvexShape* shape;
  bool error;
};

ReadResult ReadShape(const ConvexShapeBlob& blob, PhysicsMaterial* material, ConvexBlobFault fault) {
  MotionBlobWriter w;
  testsupport::WriteConvexShape(w, blob, fault);
  MotionDataReader reader(w.Data(), w.Size());
  // The material has to be registered before the shape is created, so that the material index in
  // the data can be resolved.
  reader.RegisterObject(material, kTypeMaterial);
  Shape* shape = g_objectRegistry->CreateShape(reader);
  const bool error = reader.HasError();
  reader.Close();
  // The registry picks the class from the data, so the class is checked to back up the cast below.
  EXPECT_TRUE(shape == nullptr || shape->ClassId() == kShapeConvex);
  return {static_cast<ConvexShape*>(shape), error};
}

// Writes a built shape out, reads it back and compares the two bit for bit, which requires the
// reader to take the stored values as they are and not work them out again.
TEST_F(ConvexShapeTest, ShapeReadFromDataEqualsTheOneBuiltFromPoints) {
  std::mt19937 random(5);
  ConvexShapeBuilder* built = BuildShape(RandomCloud(random, 80), 4);
  ASSERT_NE(built, nullptr);
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 1, 0.0f);
  material->AddRef();
  const ReadResult read = ReadShape(BlobOf(*built), material, ConvexBlobFault::kNone);
  ASSERT_NE(read.shape, nullptr);
  EXPECT_FALSE(read.error);
  const ConvexShape& s = *read.shape;
  EXPECT_EQ(s.m_userData, 7u);
  EXPECT_EQ(s.m_material, material);
  ASSERT_EQ(s.VertexCount(), built->VertexCount());
  ASSERT_EQ(s.m_triangles.count, built->m_triangles.count);
  // A vertex is three floats, 12 bytes; a triangle is three 16-bit indices, 6 bytes. The counts
  // are asserted equal first so that the comparison stays within both arrays.
  EXPECT_EQ(0, std::memcmp(s.m_vertices.data, built->m_vertices.data, 12 * s.VertexCount()));
  EXPECT_EQ(0, std::memcmp(s.m_triangles.data, built->m_triangles.data, 6 * s.m_triangles.count));
  ASSERT_EQ(s.m_planes.count, built->m_planes.count);
  EXPECT_EQ(0, std::memcmp(s.m_planes.data, built->m_planes.data, sizeof(FacePlane) * s.m_planes.count));
  EXPECT_EQ(s.GetVolume(), built->GetVolume());
  EXPECT_EQ(s.GetDiameter(), built->GetDiameter());
  EXPECT_EQ(0, std::memcmp(s.m_box, built->m_box, sizeof s.m_box));
  EXPECT_EQ(0, std::memcmp(s.m_centerOfMass, built->m_centerOfMass, sizeof s.m_centerOfMass));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s.m_inertia.row[i].Lane(j), built->m_inertia.row[i].Lane(j));
  }
  // Four cells per axis give 4·4·4 = 64 entries.
  ASSERT_EQ(s.m_supportEntries.count, 64u);
  EXPECT_EQ(0, std::memcmp(s.m_supportEntries.data, built->m_supportEntries.data, 4 * 64));
  ASSERT_EQ(s.m_candidateLists.count, built->m_candidateLists.count);
  EXPECT_EQ(s.m_cellsPerAxis, 4u);
  ASSERT_NE(s.m_hull, nullptr);
  const ConvexHull& a = *s.m_hull;
  const ConvexHull& b = *built->m_hull;
  ASSERT_EQ(a.faceCount, b.faceCount);
  ASSERT_EQ(a.edgeCount, b.edgeCount);
  ASSERT_EQ(a.IndexCount(), b.IndexCount());
  // The hull's arrays lie in one block behind its header, so a single comparison from the vertices
  // onwards covers them. The header's own size is taken off the length.
  EXPECT_EQ(0, std::memcmp(a.vertices, b.vertices,
                           ConvexHull::BlockSize(a.vertexCount, a.faceCount, a.edgeCount, a.IndexCount()) -
                               sizeof(ConvexHull)));
  // And they behave alike.
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (int i = 0; i < 500; ++i) {
    const PhysVector4 d = PhysVector4::Make(normal(random), normal(random), normal(random), 0);
    EXPECT_EQ(s.FindSupportVertex(d), built->FindSupportVertex(d));
    // Each ray is aimed at (0, -2, 0), which lies outside the ellipsoid, so it may miss. Misses
    // must agree too, and flag 2 brings the exits into the comparison.
    const ShapeRay ray = Ray(d.X() * 10, d.Y() * 10 - 2, d.Z() * 10, -d.X(), -d.Y(), -d.Z(), 20, 2);
    RayHitList x, y;
    ASSERT_EQ(s.RayCastAll(ray, x), built->RayCastAll(ray, y));
    ASSERT_EQ(x.Count(), y.Count());
    for (int32_t k = 0; k < x.Count(); ++k) EXPECT_EQ(x[k].distance, y[k].distance);
  }
  delete read.shape;
  delete built;
  material->Release();
}

// Each case damages one part of otherwise good data. The reader must report an error yet still
// return a shape, without the parts that failed their checks and with the others intact.
TEST_F(ConvexShapeTest, MalformedDataIsRefusedAndNeverReadOutOfBounds) {
  ConvexShapeBuilder* built = BuildShape(Box(1, 2, 3), 2);
  ASSERT_NE(built, nullptr);
  ASSERT_GT(built->m_candidateLists.count, 0u) << "the fixture needs candidate lists";
  const ConvexShapeBlob blob = BlobOf(*built);
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 1, 0.0f);
  material->AddRef();
  using F = ConvexBlobFault;
  // Dependencies decide what goes. Without vertices the triangles and the support table have
  // nothing to index, but the hull stays because it carries its own vertices. A bad triangle, by
  // contrast, costs the triangles alone.
  const struct {
    F fault;
    bool vertices, triangles, supportTable, hull;  // what the shape keeps
  } cases[] = {
      {F::kNoCounts, false, false, false, false},
      {F::kNoMass, true, true, true, true},
      {F::kShortVertices, false, false, false, true},  // then nothing may name a vertex
      {F::kTriangleBeyondVertices, true, false, true, true},
      {F::kEntryBeyondVertices, true, true, false, true},
      {F::kEntryBeyondCandidates, true, true, false, true},
      {F::kCandidateBeyondVertices, true, true, false, true},
      {F::kUnterminatedCandidates, true, true, false, true},
      {F::kWrongLastCell, true, true, false, true},
      {F::kTooManyCells, true, true, false, true},
      {F::kHullFaceBeyondIndices, true, true, true, false},
      {F::kHullFaceTooLong, true, true, true, false},
      {F::kHullIndexBeyondVertices, true, true, true, false},
      {F::kHullEdgeBeyondFaces, true, true, true, false},
      {F::kNoHullFaces, true, true, true, false},
      {F::kHugeHullIndexCount, true, true, true, false},
  };
  for (const auto& c : cases) {
    const ReadResult read = ReadShape(blob, material, c.fault);
    ASSERT_NE(read.shape, nullptr) << static_cast<int>(c.fault);
    EXPECT_TRUE(read.error) << static_cast<int>(c.fault);
    const ConvexShape& s = *read.shape;
    EXPECT_EQ(s.VertexCount() != 0, c.vertices) << static_cast<int>(c.fault);
    EXPECT_EQ(s.m_triangles.count != 0, c.triangles) << static_cast<int>(c.fault);
    EXPECT_EQ(s.HasSupportTable(), c.supportTable) << static_cast<int>(c.fault);
    EXPECT_EQ(s.m_hull != nullptr, c.hull) << static_cast<int>(c.fault);
    // Whatever was kept is safe to use.
    for (const PhysVector4& d : {PhysVector4::Make(1, 2, 3, 0), PhysVector4::Make(-1, 0, 0.5f, 0)}) {
      // Called even when no vertices were kept, since it must not fail then either. Where the
      // support table was dropped, the search over all vertices takes over.
      const float got = PhysVector4::Dot3(s.GetSupportSimd(d), d).X();
      if (c.vertices) {
        // Exact equality is fair here, as both sides take the same dot product with a stored
        // corner. For (1, 2, 3) that is 1 + 4 + 9 = 14.
        EXPECT_EQ(got, BruteSupport(s, d)) << static_cast<int>(c.fault);
      }
    }
    // Cloning must also cope with a shape whose hull is null or whose tables are empty.
    Shape* copy = s.Clone();
    delete copy;
    delete read.shape;
  }
  delete built;
  material->Release();
}

}  // namespace
