// Primitive shapes: geometry, mass properties, ray tests, data, cloning and
// their entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "body_fixture.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/hostcallbacks.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionshapes.h"
#include "runtime/objectregistry.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"

namespace {

using namespace motion;
using physics_test::BodyTest;
using physics_test::LibraryTest;
using physics_test::RotationZ;
using testsupport::MotionBlobWriter;

using ShapeTest = LibraryTest;

TEST_F(ShapeTest, KindsAndTheirTests) {
  SphereShape sphere(1);
  BoxShape box(1, 1, 1);
  CapsuleShape capsule(1, 1);
  physics_test::TestMeshShape mesh;
  EXPECT_EQ(sphere.m_kind, 0x8002);
  EXPECT_EQ(box.m_kind, 0x8003);
  EXPECT_EQ(capsule.m_kind, 0x8004);
  for (const Shape* s : std::initializer_list<const Shape*>{&sphere, &box, &capsule}) {
    EXPECT_TRUE(s->IsKind(kShapeAnyConvex));
    EXPECT_TRUE(s->IsKind(s->ClassId()));
    // kShapeAnyConvex accepts these primitives but kShapeConvex is a narrower test they fail, so
    // code that wants any convex shape must not ask for kShapeConvex.
    EXPECT_FALSE(s->IsKind(kShapeConvex));
    EXPECT_NE(AsConvex(s), nullptr);
  }
  EXPECT_FALSE(mesh.IsKind(kShapeAnyConvex));
  EXPECT_TRUE(mesh.IsKind(kShapeTriangleMesh));
  EXPECT_EQ(AsConvex(&mesh), nullptr);
}

// Mass properties of the primitives as the table gives them.
TEST_F(ShapeTest, VolumesInertiaAndSizes) {
  const SphereShape unit(1.0f);
  EXPECT_EQ(unit.GetVolume(), 4.18879032f) << "r^2 (r 4pi/3) for r = 1";
  const SphereShape sphere(2.0f);
  // Grouped as r^2 times (r 4pi/3), because the comparison below is exact and another grouping
  // could round differently. For r = 2 this is 4 * 8.3776, about 33.51.
  const float sv = 4.0f * (2.0f * 4.18879032f);
  EXPECT_EQ(sphere.GetVolume(), sv);
  PhysMatrix33 i;
  sphere.GetUnitInertia(i);
  // The inertia is that of a body of density 1, so the volume stands in for the mass: 2/5 V r^2
  // with r^2 = 4.
  EXPECT_FLOAT_EQ(i.row[0].X(), 0.4f * sv * 4.0f);
  EXPECT_EQ(i.row[0].X(), i.row[2].Z());
  EXPECT_EQ(i.row[0].Y(), 0.0f);
  EXPECT_EQ(sphere.GetDiameter(), 4.0f);
  EXPECT_EQ(sphere.GetMaxExtent(), 4.0f);

  const BoxShape box(1, 2, 3);
  EXPECT_EQ(box.GetVolume(), 48.0f);
  box.GetUnitInertia(i);
  // The arguments are half extents, so the volume is 8 * 1 * 2 * 3 = 48 and the factor is 48 / 3 =
  // 16. Each axis then takes the squares of the other two half extents: 4 + 9 = 13 about x, 1 + 9
  // = 10 about y, 1 + 4 = 5 about z.
  EXPECT_FLOAT_EQ(i.row[0].X(), 16.0f * 13.0f);
  EXPECT_FLOAT_EQ(i.row[1].Y(), 16.0f * 10.0f);
  EXPECT_FLOAT_EQ(i.row[2].Z(), 16.0f * 5.0f);
  EXPECT_EQ(i.row[1].Z(), 0.0f);
  // The diameter is the full diagonal, 2 * sqrt(1 + 4 + 9), while the maximum extent is just the
  // longest side, 2 * 3.
  EXPECT_FLOAT_EQ(box.GetDiameter(), 2.0f * std::sqrt(14.0f));
  EXPECT_EQ(box.GetMaxExtent(), 6.0f);
  EXPECT_EQ(box.GetMaxExtentSimd().W(), 6.0f);

  const CapsuleShape capsule(1.0f, 0.5f);  // half height 1, radius 0.5
  // Cylinder and caps together, (2 pi h + r 4pi/3) r^2. With h = 1 and r = 0.5 that is (6.283 +
  // 2.094) * 0.25, about 2.094.
  const float cv = (6.28318548f + 0.5f * 4.18879032f) * 0.25f;
  EXPECT_EQ(capsule.GetVolume(), cv);
  capsule.GetUnitInertia(i);
  const double l = 2.0, r = 0.5, v = cv;
  // Splits the volume between the two caps (ms) and the cylinder (mc) in the ratio 4r : 3l. Here
  // that is 2 : 6, so the caps get a quarter, about 0.524, and the cylinder the rest, about 1.571.
  const double ms = v * 4 * r / (3 * l + 4 * r), mc = v * 3 * l / (3 * l + 4 * r);
  // The axis runs along y, so x and z share this value. The terms in l move the half spheres out
  // to the cylinder's ends; about y, below, they drop out.
  EXPECT_NEAR(i.row[0].X(), ms * (0.4 * r * r + 0.25 * l * l + 0.375 * r * l) + mc * (l * l / 12 + 0.25 * r * r), 1e-5);
  EXPECT_EQ(i.row[0].X(), i.row[2].Z());
  EXPECT_NEAR(i.row[1].Y(), (0.4 * ms + 0.5 * mc) * r * r, 1e-6);
  EXPECT_EQ(capsule.GetDiameter(), 3.0f);
  // Starting from nines shows that the call really writes the centre.
  float com[3] = {9, 9, 9};
  capsule.GetCenterOfMass(com);
  EXPECT_EQ(com[0] + com[1] + com[2], 0.0f);
}

TEST_F(ShapeTest, SupportAndContainment) {
  const SphereShape sphere(2);
  const BoxShape box(1, 2, 3);
  const CapsuleShape capsule(1, 0.5f);
  float out[3];
  const float zero[3] = {0, 0, 0};
  // A zero direction has no length to divide by; the sphere answers with the point on +x instead
  // of NaN.
  sphere.GetSupport(out, zero);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 0.0f);
  const PhysVector4 s0 = sphere.GetSupportSimd(PhysVector4::Zero());
  EXPECT_EQ(s0.X(), 2.0f);
  EXPECT_EQ(s0.W(), 0.0f);
  const float diagonal[3] = {0, 3, 4};
  // The direction need not be normalized: (0, 3, 4) has length 5, so the point is 2 * (0, 0.6,
  // 0.8).
  sphere.GetSupport(out, diagonal);
  EXPECT_FLOAT_EQ(out[1], 1.2f);
  EXPECT_FLOAT_EQ(out[2], 1.6f);
  EXPECT_FLOAT_EQ(sphere.GetSupportSimd(PhysVector4::Make(0, 3, 4, 0)).Z(), 1.6f);

  box.GetSupport(out, zero);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
  EXPECT_EQ(out[2], 3.0f);
  // The box picks a corner by the sign of each component, and zero counts as positive. The 5 in
  // the fourth lane must not reach the result, whose W stays 0.
  const PhysVector4 b = box.GetSupportSimd(PhysVector4::Make(-1, 0, -0.0f, 5));
  EXPECT_EQ(b.X(), -1.0f);
  EXPECT_EQ(b.Y(), 2.0f);
  EXPECT_EQ(b.Z(), 3.0f) << "-0 is not below 0";
  EXPECT_EQ(b.W(), 0.0f);

  // The lower end of the segment plus the radius: -(1 + 0.5).
  const float down[3] = {0, -2, 0};
  capsule.GetSupport(out, down);
  EXPECT_EQ(out[1], -1.5f);
  // With no y component neither end is farther out, and the upper one, y = 1, is chosen.
  const PhysVector4 c = capsule.GetSupportSimd(PhysVector4::Make(1, 0, 0, 0));
  EXPECT_EQ(c.X(), 0.5f);
  EXPECT_EQ(c.Y(), 1.0f);

  struct Case {
    const char* name;
    const ConvexShapeBase* shape;
    float p[4];
    bool inside;
  };
  // Points on the surface count as inside. The misses are close ones: 1.5^2 + 1.5^2 = 4.5 exceeds
  // the sphere's 4, and beside the cap the offset from its centre at y = 1 gives 0.4^2 + 0.4^2 =
  // 0.32 against 0.25.
  const Case cases[] = {
      {"sphere surface", &sphere, {0, 2, 0, 7}, true},
      {"sphere outside", &sphere, {1.5f, 1.5f, 0, 0}, false},
      {"box corner", &box, {1, -2, 3, 0}, true},
      {"box beyond z", &box, {0, 0, 3.01f, 0}, false},
      {"capsule end", &capsule, {0, 1.5f, 0, 0}, true},
      {"capsule beside the cap", &capsule, {0.4f, 1.4f, 0, 0}, false},
      {"capsule side", &capsule, {0.5f, -1, 0, 0}, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.shape->Contains(k.p), k.inside) << k.name;
    EXPECT_EQ(k.shape->ContainsSimd(PhysVector4::Make(k.p[0], k.p[1], k.p[2], 0)), k.inside) << k.name;
  }
  // The two shapes differ here, so a caller that does not know the kind has to clear the fourth
  // lane first.
  EXPECT_FALSE(box.ContainsSimd(PhysVector4::Make(0, 0, 0, 1))) << "the fourth lane is held against 0";
  EXPECT_TRUE(sphere.ContainsSimd(PhysVector4::Make(0, 0, 0, 1))) << "the sphere ignores it";
}

// The box array holds the minimum corner in 0 to 2 and the maximum in 3 to 5. Rotation about z
// leaves the z bounds at centre plus or minus the half size, and the sphere's bounds unchanged
// altogether.
TEST_F(ShapeTest, BoundingBoxesUnderATransform) {
  const PhysTransform t = RotationZ(0.5235988f, 1, 2, 3);  // 30 degrees
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  float box[6];
  SphereShape(2).ComputeAabb(box, t);
  EXPECT_EQ(box[0], -1.0f);
  EXPECT_EQ(box[5], 5.0f);
  BoxShape(1, 2, 3).ComputeAabb(box, t);
  // Rotated half extents add up by absolute value: 0.866 * 1 + 0.5 * 2 = 1.866 along x, which puts
  // the maximum at 2.866.
  EXPECT_NEAR(box[3], 1 + c * 1 + s * 2, 1e-5);
  EXPECT_NEAR(box[4], 2 + s * 1 + c * 2, 1e-5);
  EXPECT_NEAR(box[2], 0.0f, 1e-6);
  CapsuleShape(1, 0.5f).ComputeAabb(box, t);
  // Only the segment turns with the transform; the radius is added afterwards. Along x that is 0.5
  // * 1 + 0.5 = 1, so the minimum is 0.
  EXPECT_NEAR(box[0], 1 - (s * 1 + 0.5f), 1e-5);
  EXPECT_NEAR(box[4], 2 + c * 1 + 0.5f, 1e-5);
  EXPECT_NEAR(box[5], 3.5f, 1e-6);
}

// Normalizes the direction, so length and hit distances are in world units whatever scale the
// caller wrote. The direction must not be zero, as it is divided by its length.
ShapeRay Ray(float ox, float oy, float oz, float dx, float dy, float dz, float length, uint32_t flags = 0) {
  const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
  return {flags, 0, 0, {ox, oy, oz}, {dx / n, dy / n, dz / n}, length};
}

struct ExpectedHit {
  float distance;
  float normal[3];
};

// The hits stand in the order RayCastAll must append them, entry before exit. An empty list means
// that it must return false.
struct RayCase {
  const char* name;
  const ConvexShapeBase* shape;
  ShapeRay ray;
  std::vector<ExpectedHit> hits;
  bool any;
};

// Runs each ray through both queries, so that RayCastAny is held to the same treatment of length,
// exits and inside starts as RayCastAll.
void CheckRays(const std::vector<RayCase>& cases) {
  for (const RayCase& c : cases) {
    RayHitList hits;
    const bool hit = c.shape->RayCastAll(c.ray, hits);
    EXPECT_EQ(hit, !c.hits.empty()) << c.name;
    EXPECT_EQ(c.shape->RayCastAny(c.ray), c.any) << c.name;
    if (!hit) continue;
    // A wrong count leaves this helper at once, which keeps the loop below from indexing past the
    // list; the remaining cases of the table are then not checked.
    ASSERT_EQ(hits.Count(), static_cast<int32_t>(c.hits.size())) << c.name;
    for (size_t i = 0; i < c.hits.size(); ++i) {
      const RayHit& h = hits[static_cast<int32_t>(i)];
      // Floats between 1024 and 2048 lie about 0.00012 apart, so for the rays from 2000 away this
      // tolerance admits no neighbouring value: the distance has to be the nearest float.
      EXPECT_NEAR(h.distance, c.hits[i].distance, 1e-4f) << c.name << " hit " << i;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(h.normal[k], c.hits[i].normal[k], 1e-4f) << c.name << " hit " << i << " normal " << k;
        // The tolerance is wider than for the distance because origin plus direction times
        // distance cancels large numbers on the far rays.
        EXPECT_NEAR(h.point[k], c.ray.origin[k] + c.ray.direction[k] * h.distance, 2e-3f) << c.name;
      }
      EXPECT_EQ(h.feature, -1);
      EXPECT_EQ(h.material, c.shape->m_material);
    }
  }
}

TEST_F(ShapeTest, SphereRays) {
  const SphereShape s(1.0f);
  const uint32_t exits = ShapeRay::kReportExits;
  // From an origin inside, the entry lies behind the ray, so a hit needs the exit flag and an exit
  // within the length. At y = 0.5 the half chord is sqrt(1 - 0.25), hence the far distances of
  // 2000 minus and plus sqrt(0.75).
  CheckRays({
      {"through the middle", &s, Ray(-5, 0, 0, 1, 0, 0, 10), {{4, {-1, 0, 0}}}, true},
      {"with the exit", &s, Ray(-5, 0, 0, 1, 0, 0, 10, exits), {{4, {-1, 0, 0}}, {6, {1, 0, 0}}}, true},
      {"too short", &s, Ray(-5, 0, 0, 1, 0, 0, 3.9f), {}, false},
      {"moving away", &s, Ray(-5, 0, 0, -1, 0, 0, 10), {}, false},
      {"missing beside", &s, Ray(-5, 1.01f, 0, 1, 0, 0, 10), {}, false},
      {"inside without exits", &s, Ray(0, 0, 0, 0, 1, 0, 10), {}, false},
      {"inside: only the exit", &s, Ray(0, 0.5f, 0, 0, 1, 0, 10, exits), {{0.5f, {0, 1, 0}}}, true},
      {"inside, exit beyond the length", &s, Ray(0, 0.5f, 0, 0, 1, 0, 0.4f, exits), {}, false},
      {"far away, same distances", &s, Ray(-2000, 0.5f, 0, 1, 0, 0, 4000, exits),
       {{2000 - std::sqrt(0.75f), {-std::sqrt(0.75f), 0.5f, 0}}, {2000 + std::sqrt(0.75f), {std::sqrt(0.75f), 0.5f, 0}}},
       true},
      {"far away, stopping short", &s, Ray(-2000, 0, 0, 1, 0, 0, 1990), {}, false},
  });
}

TEST_F(ShapeTest, BoxRays) {
  const BoxShape b(1, 1, 1);
  const uint32_t exits = ShapeRay::kReportExits;
  const float d = 0.70710678f;
  // Entering through an edge reports the normalized mean of both face normals, (-d, -d, 0). A ray
  // sliding along a face misses, although Contains takes surface points as inside. The diagonal
  // miss is still at y = 1.8 when it reaches x = 1.
  CheckRays({
      {"through the middle", &b, Ray(-5, 0, 0, 1, 0, 0, 10, exits), {{4, {-1, 0, 0}}, {6, {1, 0, 0}}}, true},
      {"entry only", &b, Ray(-5, 0, 0, 1, 0, 0, 10), {{4, {-1, 0, 0}}}, true},
      {"through an edge", &b, Ray(-2, -2, 0, 1, 1, 0, 10), {{std::sqrt(2.0f), {-d, -d, 0}}}, true},
      {"parallel outside the slab", &b, Ray(-5, 1.5f, 0, 1, 0.000001f, 0, 10), {}, false},
      {"parallel on the face", &b, Ray(-5, 1.0f, 0, 1, 0, 0, 10), {}, false},
      {"stopping short", &b, Ray(-5, 0, 0, 1, 0, 0, 3), {}, false},
      {"missing diagonally", &b, Ray(-5, 3, 0, 1, -0.2f, 0, 10), {}, false},
      {"inside without exits", &b, Ray(0, 0, 0, 0, 0, 1, 10), {}, false},
      {"inside with exits", &b, Ray(0, 0, 0.5f, 0, 0, 1, 10, exits), {{0.5f, {0, 0, 1}}}, true},
  });
}

TEST_F(ShapeTest, CapsuleRays) {
  const CapsuleShape c(1.0f, 1.0f);  // segment from y = -1 to 1, radius 1
  const uint32_t exits = ShapeRay::kReportExits;
  // The caps reach y = 2 and -2, so the ray down from 5 enters after 3 and leaves after 7. A
  // grazing touch counts as a hit here, unlike on the box's face.
  CheckRays({
      {"side on", &c, Ray(-5, 0, 0, 1, 0, 0, 10), {{4, {-1, 0, 0}}}, true},
      {"side through", &c, Ray(-5, 0.5f, 0, 1, 0, 0, 10, exits), {{4, {-1, 0, 0}}, {6, {1, 0, 0}}}, true},
      {"down the axis", &c, Ray(0, 5, 0, 0, -1, 0, 10, exits), {{3, {0, 1, 0}}, {7, {0, -1, 0}}}, true},
      {"up into the lower cap", &c, Ray(0, -5, 0, 0, 1, 0, 10), {{3, {0, -1, 0}}}, true},
      // Tangent to the top of the upper cap: the touch is entry and exit.
      {"tangent to a cap", &c, Ray(-5, 2, 0, 1, 0, 0, 10, exits), {{5, {0, 1, 0}}, {5, {0, 1, 0}}}, true},
      {"above", &c, Ray(-5, 2.1f, 0, 1, 0, 0, 10), {}, false},
      {"inside without exits", &c, Ray(0, 0, 0, 1, 0, 0, 10), {}, false},
      {"inside with exits", &c, Ray(0, 0, 0, 1, 0, 0, 10, exits), {{1, {1, 0, 0}}}, true},
      {"parallel to the axis outside", &c, Ray(3, -5, 0, 0, 1, 0, 10), {}, false},
      {"far away", &c, Ray(-1000, 0, 0, 1, 0, 0, 2000), {{999, {-1, 0, 0}}}, true},
  });
}

// Builds one shape per case from a blob through the registry. A missing chunk still yields a
// shape, holding its default dimensions, and the failure shows in the reader's error, so callers
// must check both.
TEST_F(ShapeTest, ReadTakesTheMaterialAndTheKindsChunk) {
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 1, 0.0f);
  // Without this reference the first deleted shape could take the material with it, and later
  // cases register it again.
  material->AddRef();  // the test's own
  struct Case {
    const char* name;
    uint16_t classId;
    std::vector<float> payload;  // empty: the kind's chunk is missing
    bool withMaterial;
    bool error;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"sphere", kShapeSphere, {0.75f}, true, false, {0.75f}},
      {"sphere without its chunk", kShapeSphere, {}, true, true, {1.0f}},
      {"box", kShapeBox, {1, 2, 3}, true, false, {1, 2, 3}},
      {"box without its chunk", kShapeBox, {}, true, true, {0.5f, 0.5f, 0.5f}},
      {"capsule: radius first", kShapeCapsule, {0.25f, 2.0f}, true, false, {2.0f, 0.25f}},
      {"capsule without material", kShapeCapsule, {0.25f, 2.0f}, false, true, {2.0f, 0.25f}},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    w.Begin(kChunkShapeKind).U16(c.classId).End();
    // The stored word is 64 bits wide and just its low half is kept: 0x100000009 reads back as 9.
    w.Begin(0x0301).U64(0x100000009ull).End();
    if (c.withMaterial) w.Begin(Shape::kChunkMaterial).Ref(kTypeMaterial, 0).End();
    const uint16_t key = c.classId == kShapeSphere ? 0x1203 : (c.classId == kShapeBox ? 0x1204 : 0x1205);
    if (!c.payload.empty()) {
      w.Begin(key);
      for (float f : c.payload) w.F32(f);
      w.End();
    }
    MotionDataReader reader(w.Data(), w.Size());
    // Registered first, the material takes table index 0, which is the index the material chunk
    // refers to.
    reader.RegisterObject(material, kTypeMaterial);
    Shape* shape = g_objectRegistry->CreateShape(reader);
    ASSERT_NE(shape, nullptr) << c.name;
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
    EXPECT_EQ(shape->m_userData, 9u) << c.name;
    EXPECT_EQ(shape->m_material, c.withMaterial ? material : nullptr) << c.name;
    std::vector<float> values;
    if (c.classId == kShapeSphere) values = {static_cast<SphereShape*>(shape)->m_radius};
    if (c.classId == kShapeBox) {
      const float* h = static_cast<BoxShape*>(shape)->m_halfExtents;
      values = {h[0], h[1], h[2]};
    }
    if (c.classId == kShapeCapsule) {
      values = {static_cast<CapsuleShape*>(shape)->m_halfHeight, static_cast<CapsuleShape*>(shape)->m_radius};
    }
    EXPECT_EQ(values, c.expected) << c.name;
    reader.Close();
    delete shape;
  }
  EXPECT_EQ(material->ReferenceCount(), 1) << "each shape's reference went with it";
  material->Release();
  EXPECT_EQ(PhysicsMaterial::CurrentDefault(), nullptr) << "shapes made from data drop the default material";
}

TEST_F(ShapeTest, CloneKeepsParametersAndMaterialButNotTheHostWord) {
  auto* material = new PhysicsMaterial(nullptr, 0.5f, 1, 0.0f);
  material->AddRef();
  auto* box = new BoxShape(1, 2, 3);
  box->SetMaterial(material);
  box->m_userData = 7;
  Shape* copy = box->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_kind, box->m_kind);
  EXPECT_EQ(static_cast<BoxShape*>(copy)->m_halfExtents[1], 2.0f);
  EXPECT_EQ(copy->m_material, material);
  EXPECT_EQ(copy->m_userData, 0u);
  // One reference each for the test, the box and the copy.
  EXPECT_EQ(material->ReferenceCount(), 3);
  // A shape without material leaves the other's as it was.
  auto* bare = new SphereShape(1);
  // Leaves the source without a material, so that the copy below has none to hand over.
  bare->DropMaterial();
  bare->CopyBaseTo(copy);
  EXPECT_EQ(copy->m_material, material);
  // The kind is overwritten even though the object is still a BoxShape, so CopyBaseTo is meant for
  // a target of the source's own class.
  EXPECT_EQ(copy->m_kind, 0x8002);
  delete bare;
  delete copy;
  delete box;
  EXPECT_EQ(material->Release(), 0);
}

TEST_F(ShapeTest, RayHitListKeepsSixteenInsideAndGrowsByDoubling) {
  RayHitList list;
  RayHit hit = {};
  for (int i = 0; i < 16; ++i) {
    hit.distance = static_cast<float>(i);
    list.Append(hit);
  }
  EXPECT_TRUE(list.IsInline());
  hit.distance = 16;
  // The seventeenth hit no longer fits inside; the list moves to a block of 32 and must carry the
  // earlier hits over.
  list.Append(hit);
  EXPECT_FALSE(list.IsInline());
  EXPECT_EQ(list.Capacity(), 32);
  EXPECT_EQ(list[16].distance, 16.0f);
  // Reserve can also shrink: asking for fewer than the current count drops the hits from index 10
  // on.
  list.Reserve(10);  // back inside, the count cut
  EXPECT_TRUE(list.IsInline());
  EXPECT_EQ(list.Count(), 10);
  EXPECT_EQ(list[9].distance, 9.0f);
  // Capacity doubles from 16 until it holds the count: 32 is too small for 40, so it ends at 64.
  list.SetCount(40);
  EXPECT_EQ(list.Capacity(), 64);
  EXPECT_EQ(list.Count(), 40);
}

using ShapeEntryTest = BodyTest;

TEST_F(ShapeEntryTest, AttachReadAndChangeShapes) {
  // Static because the callback below captures nothing; cleared so that a repeated run starts
  // empty.
  static std::vector<std::string> events;
  events.clear();
  g_hostCallbacks->shapeEvent = [](Collidable*, int32_t index, int32_t event, uintptr_t) {
    events.push_back(std::to_string(index) + ":" + std::to_string(event));
  };
  DynamicRigidBody* body = DynamicRigidBody::Create();
  // Identity rotation, then a shift of 2 along x.
  const float moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0};
  const float halfExtents[3] = {0.5f, 0.5f, 0.5f};
  MotionShapeHandle handle;
  EXPECT_EQ(MotionBoxShapeAttach(&handle, 0, halfExtents, body, moved), &handle);
  EXPECT_EQ(handle.body, body);
  EXPECT_EQ(handle.index, 0);
  MotionSphereShapeAttach(&handle, 0, 1.0f, body, moved);
  MotionCapsuleShapeAttach(&handle, 0, 2.0f, 0.25f, body, moved);
  EXPECT_EQ(handle.index, 2);
  EXPECT_EQ(static_cast<CapsuleShape*>(body->Part(2).shape)->m_halfHeight, 2.0f) << "half height first here";
  EXPECT_EQ(body->Part(0).shape->m_material, PhysicsMaterial::CurrentDefault());
  EXPECT_EQ(events, (std::vector<std::string>{"0:0", "1:0", "2:0"}));
  EXPECT_EQ(body->Part(0).mass, 1000.0f);

  float read[3];
  const float bigger[3] = {3, 3, 3};
  MotionBodySetPartBoxHalfExtents(body, 0, bigger);
  MotionBodyGetPartBoxHalfExtents(body, 0, read);
  EXPECT_EQ(read[2], 3.0f);
  // The part sits at x = 2 and now reaches 3 to each side, so the minimum is 2 - 3 = -1.
  EXPECT_EQ(body->Proxy()->box[0], -1.0f) << "the bounds follow";
  MotionBodySetPartCapsuleRadius(body, 2, 0.5f);
  EXPECT_EQ(MotionBodyGetPartCapsuleRadius(body, 2), 0.5f);
  // The box grew from volume 1 to 216, so a mass worked out anew from the volume would show here.
  EXPECT_EQ(body->Part(0).mass, 1000.0f) << "the part keeps its mass; the inertia follows the shape";
  body->SetKinematic(true);
  MotionBodySetPartBoxHalfExtents(body, 0, halfExtents);
  EXPECT_NE(body->m_bodyFlags & kBodyMassOutOfDate, 0) << "a kinematic body refreshes later";
  delete body;
}

// Stands in for a body with many parts without building them.
struct CountedBody final : RigidBody {
  // Changes the count alone and creates no parts. It must be set back to the real number before
  // the body is deleted or its parts are walked.
  void SetUsed(int32_t n) { m_usedCount = n; }
};
static_assert(sizeof(CountedBody) == sizeof(RigidBody), "shares the rigid body pool");

TEST_F(ShapeEntryTest, AFullBodyGetsNoShape) {
  auto* body = new CountedBody();
  const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  MotionShapeHandle handle;
  MotionSphereShapeAttach(&handle, 0, 1.0f, body, identity);
  EXPECT_EQ(handle.body, body);
  // At this count the next attach has to refuse, and it reports so through a null body in the
  // handle.
  body->SetUsed(32767);
  // Taken after the first attach, so the sphere already on the body is part of the baseline.
  const int32_t spheres = g_pools[kPoolSphereShape]->LiveCount();
  MotionSphereShapeAttach(&handle, 0, 1.0f, body, identity);
  EXPECT_EQ(handle.body, nullptr);
  EXPECT_EQ(handle.index, 0);
  EXPECT_EQ(g_pools[kPoolSphereShape]->LiveCount(), spheres) << "no shape was made";
  // Back to the one part that exists, so that the destructor does not run over parts that were
  // never made.
  body->SetUsed(1);
  delete body;
}

}  // namespace
