// Additional vertices of cloth triangles against boxes, spheres and
// capsules: the shape pushes and the pass that spreads the deepest push
// over a triangle's particles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cloth/additionalvertexcollision.h"
#include "cloth/clothcollision.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "cloth_fixture.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using cloth_test::ClothColliderFrame;
using physics_test::LibraryTest;

using ClothExtraVertexTest = LibraryTest;

constexpr float kExtraVertexTolerance = 2e-3f;  // rsqrt and rcp estimates

void ExpectExtraVertexNear(const PhysVector4& p, float x, float y, float z, const char* what) {
  cloth_test::ExpectClothPointNear(p, x, y, z, what, kExtraVertexTolerance);
}

TEST_F(ClothExtraVertexTest, ShapePushes) {
  PhysVector4 box[4];
  ClothColliderFrame(box, 0, 0, 0);
  const float half[3] = {1, 1, 1};
  struct BoxCase {
    const char* what;
    float x, y, z;
    float px, py, pz;
  };
  const BoxCase boxes[] = {
      {"on a face: depth 0, no push", 1.0f, 0.2f, 0.0f, 0, 0, 0},
      {"outside", 1.5f, 0.0f, 0.0f, 0, 0, 0},
      {"nearest face", 0.75f, 0.1f, 0.0f, 0.25f, 0, 0},
      {"equally deep from two faces: onto the edge", 0.75f, -0.75f, 0.0f, 0.25f, -0.25f, 0},
  };
  for (const BoxCase& c : boxes) {
    const PhysVector4 push = BoxPush(box, half, PhysVector4::Make(c.x, c.y, c.z, 0));
    ExpectExtraVertexNear(push, c.px, c.py, c.pz, c.what);
  }
  // The centre of a sphere and the axis of a capsule have no direction:
  // the push is finite, along +z and along the axis's perpendicular.
  const PhysVector4 centre = PhysVector4::Make(1, 2, 3, 0);
  ExpectExtraVertexNear(SpherePush(centre, 0.5f, centre), 0, 0, 0.5f, "sphere centre");
  ExpectExtraVertexNear(SpherePush(centre, 0.5f, PhysVector4::Make(1.25f, 2, 3, 0)), 0.25f, 0, 0, "inside");
  ExpectExtraVertexNear(SpherePush(centre, 0.5f, PhysVector4::Make(1.6f, 2, 3, 0)), 0, 0, 0, "outside");
  const PhysVector4 axis = PhysVector4::Make(0, 1, 0, 0);
  const PhysVector4 across = PhysVector4::UnitPerpendicular(axis);
  const PhysVector4 onAxis = CapsulePush(centre, axis, 1.0f, 0.5f, PhysVector4::Make(1, 2.5f, 3, 0));
  ExpectExtraVertexNear(onAxis, 0.5f * across.X(), 0.5f * across.Y(), 0.5f * across.Z(), "capsule axis");
  ExpectExtraVertexNear(CapsulePush(centre, axis, 1.0f, 0.5f, PhysVector4::Make(1, 3.25f, 3, 0)), 0, 0.25f, 0,
                        "beyond the end cap, out of the cap");
}

class ExtraVertexCloth {
 public:
  // One mesh triangle (particles 0, 1, 2) with `vertices` additional
  // vertices; weights are bytes in thirds.
  explicit ExtraVertexCloth(uint32_t vertices) {
    ClothDescription d;
    d.flags.slot[ClothFeatureFlags::kAdditionalVertices] = 1;
    d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
    d.settings.SetFromFlags(d.flags, 0);
    d.settings.thickness = 0.0f;
    cloth = MeshClothObject::Create(3, 1, 0, 0, 0, d, nullptr, vertices);
    if (cloth == nullptr) return;
    const uint16_t tri[3] = {0, 1, 2};
    std::memcpy(cloth->triangles, tri, sizeof tri);
    AdditionalVertexTable& t = *cloth->additionalVertices;
    t.counts[0] = static_cast<uint8_t>(vertices);
    const uint16_t first = 0;
    std::memcpy(t.storage.data + t.triangleCount, &first, sizeof first);
    t.weights.scale = 1.0f / 3.0f;
    t.weights.offset = 0.0f;
  }
  ~ExtraVertexCloth() {
    solver.Detach();
    delete cloth;
  }
  void Weights(uint32_t v, uint8_t w0, uint8_t w1) {
    cloth->additionalVertices->weights.values[2 * v] = w0;
    cloth->additionalVertices->weights.values[2 * v + 1] = w1;
  }
  void Place(const PhysVector4& a, const PhysVector4& b, const PhysVector4& c) {
    cloth->positions.data[0] = a;
    cloth->positions.data[1] = b;
    cloth->positions.data[2] = c;
    cloth->triangleTreeDirty = 1;
  }
  // A triangle in the plane at height z around the z axis; its centroid
  // lies on the axis.
  void PlaceFlat(float z, float lastWeight = 0.0f) {
    Place(PhysVector4::Make(-1, -1, z, 0), PhysVector4::Make(2, -1, z, 0), PhysVector4::Make(-1, 2, z, lastWeight));
  }
  bool Collide(const ClothCollider& collider) {
    return solver.Attach(cloth) && solver.Collide(&collider, 1, kCollideAdditionalVertices);
  }

  MeshClothObject* cloth = nullptr;
  MeshClothSolver solver;
};

ClothCollider ExtraVertexSphere(float x, float y, float z, float r) {
  ClothCollider c = {};
  c.type = kClothColliderSphere;
  ClothColliderFrame(c.current, x, y, z);
  ClothColliderFrame(c.previous, x, y, z);
  c.size[0] = r;
  return c;
}

TEST_F(ClothExtraVertexTest, TheDeepestVertexPushesItsTriangle) {
  const ClothCollider sphere = ExtraVertexSphere(0, 0, 0, 1);
  {
    // The centroid, 0.5 deep: the push out to the surface is spread by
    // the weights, so the centroid lands on the surface.
    ExtraVertexCloth c(1);
    ASSERT_NE(c.cloth, nullptr);
    c.Weights(0, 1, 1);
    c.PlaceFlat(0.5f);
    ASSERT_TRUE(c.Collide(sphere));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(c.cloth->positions.data[i].Z(), 1.0f, kExtraVertexTolerance) << i;
  }
  {
    // Two vertices equally deep (on particles 0 and 1): the later decides,
    // so only particle 1 moves, by the whole push.
    ExtraVertexCloth c(2);
    ASSERT_NE(c.cloth, nullptr);
    c.Weights(0, 3, 0);
    c.Weights(1, 0, 3);
    c.Place(PhysVector4::Make(-0.5f, 0, 0, 0), PhysVector4::Make(0.5f, 0, 0, 0), PhysVector4::Make(0, 5, 0, 0));
    ASSERT_TRUE(c.Collide(sphere));
    EXPECT_EQ(c.cloth->positions.data[0].X(), -0.5f);
    ExpectExtraVertexNear(c.cloth->positions.data[1], 1.0f, 0, 0, "the later vertex");
  }
  {
    // A fixed particle stays; the others move by their share of a push
    // computed with all three weights.
    ExtraVertexCloth c(1);
    ASSERT_NE(c.cloth, nullptr);
    c.Weights(0, 1, 1);
    c.PlaceFlat(0.5f, -1.0f);
    ASSERT_TRUE(c.Collide(sphere));
    EXPECT_NEAR(c.cloth->positions.data[0].Z(), 1.0f, kExtraVertexTolerance);
    EXPECT_NEAR(c.cloth->positions.data[1].Z(), 1.0f, kExtraVertexTolerance);
    EXPECT_EQ(c.cloth->positions.data[2].Z(), 0.5f);
  }
  {
    // A vertex at the sphere's centre goes out along +z, finite.
    ExtraVertexCloth c(1);
    ASSERT_NE(c.cloth, nullptr);
    c.Weights(0, 1, 1);
    c.PlaceFlat(0.0f);
    ASSERT_TRUE(c.Collide(sphere));
    for (uint32_t i = 0; i < 3; ++i) {
      ExpectExtraVertexNear(c.cloth->positions.data[i], i == 1 ? 2.0f : -1.0f, i == 2 ? 2.0f : -1.0f, 1.0f, "centre");
    }
  }
}

TEST_F(ClothExtraVertexTest, SkippedTrianglesAndColliders) {
  struct Case {
    const char* what;
    ClothCollider collider;
    uint8_t count;
    bool disabled;
  };
  ClothCollider box = ExtraVertexSphere(0, 0, 0, 0);
  box.type = kClothColliderBox;
  box.size[0] = box.size[1] = box.size[2] = 1.0f;
  const Case cases[] = {
      {"all vertices outside", ExtraVertexSphere(0, 0, -2, 1), 1, false},
      {"no additional vertices", ExtraVertexSphere(0, 0, 0, 1), 0, false},
      {"torn triangle", ExtraVertexSphere(0, 0, 0, 1), 1, true},
  };
  for (const Case& k : cases) {
    ExtraVertexCloth c(1);
    ASSERT_NE(c.cloth, nullptr);
    c.Weights(0, 1, 1);
    c.cloth->additionalVertices->counts[0] = k.count;
    if (k.disabled) {
      c.cloth->tear = new ClothTearState();
      ASSERT_TRUE(c.cloth->tear->Build(3, 1, 0, 0, false));
      c.cloth->tear->triangleFlags.bytes[0] = 1;
    }
    c.PlaceFlat(0.5f);
    const std::vector<PhysVector4> before(c.cloth->positions.data, c.cloth->positions.data + 3);
    ASSERT_TRUE(c.Collide(k.collider));
    EXPECT_EQ(std::memcmp(before.data(), c.cloth->positions.data, 3 * sizeof(PhysVector4)), 0) << k.what;
  }
  // The box moves the triangle up to its top face.
  ExtraVertexCloth c(1);
  ASSERT_NE(c.cloth, nullptr);
  c.Weights(0, 1, 1);
  c.PlaceFlat(0.5f);
  ASSERT_TRUE(c.Collide(box));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(c.cloth->positions.data[i].Z(), 1.0f, kExtraVertexTolerance) << i;
  // A cloth without additional vertices has no such pass.
  ClothDescription d;
  d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = 1;
  d.settings.SetFromFlags(d.flags, 0);
  MeshClothObject* plain = MeshClothObject::Create(3, 1, 0, 0, 0, d, nullptr, 0);
  ASSERT_NE(plain, nullptr);
  MeshClothSolver solver;
  ASSERT_TRUE(solver.Attach(plain));
  EXPECT_FALSE(solver.Collide(&box, 1, kCollideAdditionalVertices));
  solver.Detach();
  delete plain;
}

}  // namespace
