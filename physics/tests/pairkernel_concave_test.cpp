// Functors of triangle-mesh shapes and height fields against the convex
// kinds: resting contacts, keys, swapped cells, material filters and the
// full-size retry of the candidate lists.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/pairkernelconcave.h"
#include "pairkernel_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/physicsmaterial.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

namespace {

using namespace motion;
using physics_test::At;
using physics_test::Place;
using physics_test::V;

class ConcaveFunctorTest : public physics_test::FunctorTest {
 protected:
  void SetUp() override {
    FunctorTest::SetUp();
    // A floor of n x n quads spanning [0, n] at z = 0.
    const int n = 4;
    std::vector<float> v;
    std::vector<uint16_t> idx;
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x) v.insert(v.end(), {float(x), float(y), 0.0f});
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
        idx.insert(idx.end(), {a, b, d, a, d, c});
      }
    mesh = TriangleMesh::Create("floor", v.data(), uint32_t(v.size() / 3), idx.data(), uint32_t(idx.size()), 0, false);
    meshShape = new TriangleMeshShape(mesh, 0, 1);
    std::vector<float> h(25, 0.0f);
    field = new HeightFieldShape(5, 5, h.data(), 4.0f, 4.0f, 1.0f, 0);
  }
  void TearDown() override {
    delete meshShape;
    delete field;
    FunctorTest::TearDown();
  }

  // The floor's frame: the mesh spans [0, 4], the field [-2, 2].
  PhysTransform FloorAt(const Shape* floor, const PhysVector4& axis, float angle) const {
    const float shift = floor == meshShape ? -2.0f : 0.0f;
    PhysTransform t = Place(axis, angle, V(0, 0, 0));
    t.row[3] = t.RotateVector(V(shift, shift, 0));
    return t;
  }

  TriangleMesh* mesh = nullptr;
  TriangleMeshShape* meshShape = nullptr;
  HeightFieldShape* field = nullptr;
};

TEST_F(ConcaveFunctorTest, ConvexShapesRestingOnMeshAndFieldGetUpwardContacts) {
  struct Case {
    const char* name;
    const Shape* shape;
    float z;  // centre height: a little into the floor
  };
  const Case cases[] = {
      {"sphere", sphere, 0.35f}, {"box", box, 0.37f}, {"capsule", capsule, 0.27f}, {"hull", cube, 0.27f}};
  const PhysVector4 axis = V(0.3f, -0.5f, 0.8f);
  for (const Shape* floor : {static_cast<const Shape*>(meshShape), static_cast<const Shape*>(field)}) {
    for (float angle : {0.0f, 0.7f}) {
      const PhysTransform floorT = FloorAt(floor, axis, angle);
      const PhysVector4 up = floorT.RotateVector(V(0, 0, 1));
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (floor == field ? " field " : " mesh ") << angle);
        PhysTransform shapeT = Place(axis, angle, V(0, 0, 0));
        shapeT.row[3] = shapeT.RotateVector(V(0.3f, 0.2f, c.z));
        SubPairContext ctx{};
        ctx.transformA = floorT;
        ctx.transformB = shapeT;
        ctx.shapeA = floor;
        ctx.shapeB = c.shape;
        ctx.reduceContacts = 1;
        CollisionFunctor* f = table->GetFunctor(*floor, *c.shape);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->Overlap(ctx));
        ContactPoint out[32];
        const uint32_t n = f->Collide(ctx, out, 32);
        ASSERT_GT(n, 0u);
        // The mesh's face filter keeps only normals of the flat face; on the
        // field a sphere also meets neighbouring triangles at their edges,
        // whose normals lean away from the vertical but the deepest is upright.
        bool upright = false;
        for (uint32_t i = 0; i < n; ++i) {
          const float along = physics_test::Dot(V(out[i].normal[0], out[i].normal[1], out[i].normal[2]), up);
          upright = upright || std::fabs(along - 1.0f) <= 1e-3f;
          if (floor == meshShape || c.shape != sphere) {
            EXPECT_NEAR(along, 1.0f, 1e-3f);
          } else {
            EXPECT_GT(along, 0.5f);
          }
          EXPECT_LT(out[i].separation, 0.0f);
          EXPECT_GT(out[i].separation, -0.2f);
          const uint32_t t = floor == meshShape ? out[i].manifoldKey >> 16 : out[i].manifoldKey;
          if (floor == meshShape) {
            ASSERT_LT(t, mesh->TriangleCount());
            EXPECT_EQ(out[i].manifoldKey & 0xFFFFu, mesh->m_faceGroups[t]);
          } else {
            EXPECT_LT(t, field->TriangleCount());
          }
        }
        EXPECT_TRUE(upright);
        // The swapped cell sees the same contacts from the convex side.
        SubPairContext swapped = SwapSubPairContext(ctx);
        ContactPoint back[32];
        const uint32_t m = table->GetFunctor(*c.shape, *floor)->Collide(swapped, back, 32);
        ASSERT_EQ(m, n);
        for (uint32_t i = 0; i < m; ++i) EXPECT_NEAR(back[i].normal[2], -out[i].normal[2], 1e-6f);
        // Lifted clear of the floor: nothing.
        shapeT.row[3] = shapeT.RotateVector(V(0.3f, 0.2f, c.z + 1.0f));
        ctx.transformB = shapeT;
        EXPECT_FALSE(f->Overlap(ctx));
        EXPECT_EQ(f->Collide(ctx, out, 32), 0u);
      }
    }
  }
}

TEST_F(ConcaveFunctorTest, CapacityAndMaterialFiltersAreHonoured) {
  SubPairContext ctx{};
  ctx.transformA = At(-2, -2, 0);
  ctx.transformB = At(0.0f, 0.0f, 0.35f);  // on a vertex shared by six triangles
  ctx.shapeA = meshShape;
  ctx.shapeB = sphere;
  CollisionFunctor* f = table->GetFunctor(*meshShape, *sphere);
  ContactPoint out[16];
  EXPECT_GT(f->Collide(ctx, out, 16), 1u);
  EXPECT_EQ(f->Collide(ctx, out, 1), 1u);
  // Per-triangle materials with id 2: filtered calls need bit 1.
  PhysicsMaterial* m = new PhysicsMaterial("m", 0.5f, 2, 0.0f);
  meshShape->SetMaterials(&m, 1);
  std::vector<uint32_t> words(mesh->TriangleCount(), 0);
  meshShape->SetTriangleMaterials(words.data());
  EXPECT_GT(f->CollideFiltered(ctx, out, 16, 2, 0), 0u);
  EXPECT_EQ(f->CollideFiltered(ctx, out, 16, 0, 0), 0u);
  EXPECT_FALSE(f->OverlapFiltered(ctx, 1, 0));
  EXPECT_TRUE(f->OverlapFiltered(ctx, 2, 2));
  // A material whose filter shares no bit with the sphere's never collides.
  m->m_filter.collision = 0;
  m->m_filter.response = 0;
  EXPECT_FALSE(f->Overlap(ctx));
  EXPECT_EQ(f->Collide(ctx, out, 16), 0u);
  meshShape->ClearMaterials();
  EXPECT_TRUE(f->Overlap(ctx));
}

TEST_F(ConcaveFunctorTest, MoreThan128CandidatesAreAllTested) {
  // 10 x 10 cells (200 triangles) under a large box resting on them.
  std::vector<float> h(121, 0.0f);
  HeightFieldShape big(11, 11, h.data(), 10.0f, 10.0f, 1.0f, 0);
  BoxShape slab(5.2f, 5.2f, 0.5f);
  SubPairContext ctx{};
  ctx.transformA = At(0, 0, 0);
  ctx.transformB = At(0, 0, 0.45f);
  ctx.shapeA = &big;
  ctx.shapeB = &slab;
  std::vector<ContactPoint> out(1024);
  const uint32_t n = table->GetFunctor(big, slab)->Collide(ctx, out.data(), uint32_t(out.size()));
  std::vector<bool> seen(200, false);
  for (uint32_t i = 0; i < n; ++i) seen[out[i].manifoldKey] = true;
  for (uint32_t t = 0; t < 200; ++t) EXPECT_TRUE(seen[t]) << t;
}

}  // namespace
