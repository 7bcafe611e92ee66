// Contacts of the query primitives (box, sphere, capsule) against one target
// shape: the gap to each convex kind, no contact for touching or
// overlapping pairs, the hit limit, triangles with no area, and the
// triangle loops over height fields and meshes checked against every
// triangle tested alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "collision/query/querycontacts.h"
#include "collision/query/trianglesweep.h"
#include "bumps_fixture.h"
#include "hull_fixture.h"
#include "library_fixture.h"
#include "pairkernel_fixture.h"
#include "runtime/heightfieldshape.h"
#include "runtime/physicsmaterial.h"
#include "runtime/primitiveshapes.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"

namespace {

using namespace motion;
using physics_test::V;
using QueryContactTest = physics_test::LibraryTest;

GjkBoxProxy QcAxisBox(const PhysVector4& centre, float half) {
  GjkBoxProxy box;
  box.row[0] = V(1, 0, 0);
  box.row[1] = V(0, 1, 0);
  box.row[2] = V(0, 0, 1);
  box.translation = centre;
  box.halfExtents = V(half, half, half);
  return box;
}

// One primitive with its lowest point at height z0 over the origin.
struct QcPrimitive {
  const char* name;
  int kind;  // 0 box, 1 sphere, 2 capsule lying along x
  uint32_t Contacts(const Shape& target, float z0, uint32_t limit, ContactPoint* out) const {
    const QueryContactRequest request{limit};
    switch (kind) {
      case 0: return ContactsBoxAgainstShape(target, QcAxisBox(V(0, 0, z0 + 0.5f), 0.5f), 0.0f, request, out);
      case 1: return ContactsSphereAgainstShape(target, V(0, 0, z0 + 0.5f), 0.5f, request, out);
      default:
        return ContactsCapsuleAgainstShape(target, {V(-0.5f, 0, z0 + 0.5f), V(0.5f, 0, z0 + 0.5f)}, 0.5f, request,
                                           out);
    }
  }
};

const QcPrimitive kQcPrimitives[] = {{"box", 0}, {"sphere", 1}, {"capsule", 2}};

float QcLength(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST_F(QueryContactTest, EveryPrimitiveAboveEveryConvexKindGetsItsGap) {
  // Every target's top lies at z = 1 over the origin.
  BoxShape box(1.5f, 1.5f, 1.0f);
  SphereShape sphere(1.0f);
  CapsuleShape capsule(1.0f, 1.0f);  // axis y, radius 1
  ConvexShapeBuilder* hull = physics_test::MakeHullShape(physics_test::CubePoints(1.5f, 1.5f, 1.0f));
  ASSERT_NE(hull, nullptr);
  const struct {
    const char* name;
    const Shape* shape;
    bool faces;  // contacts are written against a face
  } targets[] = {{"box", &box, true}, {"sphere", &sphere, false}, {"capsule", &capsule, false}, {"hull", hull, true}};

  for (const auto& target : targets) {
    for (const QcPrimitive& q : kQcPrimitives) {
      for (float gap : {0.1f, 0.37f}) {
        ContactPoint out[32] = {};
        const uint32_t n = q.Contacts(*target.shape, 1.0f + gap, 32, out);
        // A sphere, or anything against a round target, touches at one
        // point; a capsule lying on a face at its two ends; a box's clipped
        // edges give their end points, the four lower corners among them.
        if (!target.faces || q.kind == 1) {
          ASSERT_EQ(n, 1u) << q.name << " over " << target.name;
        } else if (q.kind == 2) {
          ASSERT_EQ(n, 2u) << q.name << " over " << target.name;
        } else {
          ASSERT_GE(n, 4u) << q.name << " over " << target.name;
        }
        float nearest = 1e30f;
        for (uint32_t i = 0; i < n; ++i) {
          const ContactPoint& c = out[i];
          nearest = std::min(nearest, c.separation);
          EXPECT_GE(c.separation, gap - 1e-4f) << q.name << " over " << target.name;
          EXPECT_NEAR(c.normal[2], -1.0f, 1e-4f) << "from the primitive towards the target";
          EXPECT_NEAR(QcLength(c.normal), 1.0f, 1e-4f);
          EXPECT_NEAR(c.pointA[2] - c.pointB[2], c.separation, 1e-4f) << "A on the primitive, B on the target";
          EXPECT_NEAR(c.pointB[2], 1.0f, 1e-4f) << "on the target's surface";
          EXPECT_NEAR(c.pointA[0], c.pointB[0], 1e-4f);
          EXPECT_NEAR(c.pointA[1], c.pointB[1], 1e-4f);
        }
        EXPECT_NEAR(nearest, gap, 1e-4f) << q.name << " over " << target.name;
        if (q.kind == 0 && target.faces) {
          for (float x : {-0.5f, 0.5f})
            for (float y : {-0.5f, 0.5f}) {
              const bool found = std::any_of(out, out + n, [&](const ContactPoint& c) {
                return std::fabs(c.pointA[0] - x) < 1e-4f && std::fabs(c.pointA[1] - y) < 1e-4f &&
                       std::fabs(c.separation - gap) < 1e-4f;
              });
              EXPECT_TRUE(found) << target.name << " corner " << x << ", " << y;
            }
        }
      }
      // Touching or overlapping: round targets have no gap to report; a
      // face still takes the primitive's points above it, but none below.
      for (float gap : {0.0f, -0.05f, -0.4f}) {
        ContactPoint out[32] = {};
        const uint32_t n = q.Contacts(*target.shape, 1.0f + gap, 32, out);
        if (!target.faces) {
          EXPECT_EQ(n, 0u) << q.name << " over " << target.name << " gap " << gap;
        }
        for (uint32_t i = 0; i < n; ++i) {
          EXPECT_GE(out[i].separation, 0.0f) << q.name << " over " << target.name << " gap " << gap;
          EXPECT_NEAR(out[i].pointA[2] - out[i].pointB[2], out[i].separation, 1e-4f);
        }
      }
    }
  }
  delete hull;
}

TEST_F(QueryContactTest, ContactsFollowTheLimitAndThePrimitiveInsideAHullGetsNone) {
  BoxShape box(1.5f, 1.5f, 1.0f);
  ContactPoint all[32] = {};
  const uint32_t full = kQcPrimitives[0].Contacts(box, 1.2f, 32, all);
  ASSERT_GE(full, 4u);
  for (uint32_t limit : {0u, 1u, 2u, 3u, full - 1, full, full + 5}) {
    ContactPoint out[40] = {};
    const uint32_t n = kQcPrimitives[0].Contacts(box, 1.2f, limit, out);
    ASSERT_EQ(n, std::min(limit, full)) << limit;
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i].separation, all[i].separation) << "the same records, in order";
  }
  // Only bit 31 of the limit word is no part of the limit.
  ContactPoint out[8] = {};
  const QueryContactRequest flagged{0x80000003u};
  EXPECT_EQ(ContactsBoxAgainstShape(box, QcAxisBox(V(0, 0, 1.7f), 0.5f), 0.0f, flagged, out), 3u);

  // A large box whose centre lies inside a hull: no face has it in front.
  ConvexShapeBuilder* hull = physics_test::MakeHullShape(physics_test::CubePoints(1, 1, 1));
  ASSERT_NE(hull, nullptr);
  EXPECT_EQ(ContactsBoxAgainstShape(*hull, QcAxisBox(V(0.2f, 0, 0), 3.0f), 0.0f, {8}, out), 0u);
  // Beside the hull instead, along x: the gap along -x.
  ASSERT_EQ(ContactsSphereAgainstShape(*hull, V(2.5f, 0.1f, 0.2f), 0.5f, {8}, out), 1u);
  EXPECT_NEAR(out[0].separation, 1.0f, 1e-4f);
  EXPECT_NEAR(out[0].normal[0], -1.0f, 1e-4f);
  delete hull;

  // Spheres 0.1 apart along a slant.
  SphereShape sphere(1.0f);
  const float d = 1.6f / std::sqrt(3.0f);
  ASSERT_EQ(ContactsSphereAgainstShape(sphere, V(d, d, d), 0.5f, {4}, out), 1u);
  EXPECT_NEAR(out[0].separation, 0.1f, 1e-4f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[0].normal[k], -1.0f / std::sqrt(3.0f), 1e-4f);

  // A mesh shape without a mesh, and kinds without contacts, give none.
  TriangleMeshShape empty;
  EXPECT_EQ(ContactsSphereAgainstShape(empty, V(0, 0, 0), 0.5f, {4}, out), 0u);
}

TEST_F(QueryContactTest, ZeroAreaTrianglesGiveFiniteContactsOrNone) {
  const PhysVector4 degenerate[][3] = {
      {V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)},  // collinear
      {V(1, 0, 0), V(1, 0, 0), V(1, 0, 0)},  // one point
      {V(0, 0, 0), V(0, 0, 0), V(2, 0, 0)},  // two corners shared
  };
  for (const auto& corners : degenerate) {
    ContactPoint out[8];
    uint32_t count = 0;
    TriangleContacts(corners, V(1, 0, 1), 0.5f, out, count, 8);
    EXPECT_EQ(count, 0u) << "a sphere needs a face";
    TriangleContacts(corners, QcAxisBox(V(1, 0, 1), 0.25f), 0.0f, out, count, 8);
    ASSERT_EQ(count, 1u) << "the box falls back to its closest points";
    TriangleContacts(corners, GjkSegmentProxy{V(0.5f, 0, 1), V(1.5f, 0, 1)}, 0.25f, out, count, 8);
    ASSERT_EQ(count, 2u);
    const float gaps[] = {0.75f, 0.75f};
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_NEAR(out[i].separation, gaps[i], 1e-4f);
      EXPECT_NEAR(out[i].normal[2], -1.0f, 1e-4f);
      for (float v : out[i].pointA) EXPECT_TRUE(std::isfinite(v));
      for (float v : out[i].pointB) EXPECT_TRUE(std::isfinite(v));
    }
  }
  // A capsule without length over a sound triangle and a box is a sphere.
  const PhysVector4 sound[3] = {V(-1, -1, 0), V(1, -1, 0), V(0, 1, 0)};
  const GjkSegmentProxy point = {V(0, 0, 1), V(0, 0, 1)};
  BoxShape box(1, 1, 0.5f);
  ContactPoint out[8];
  uint32_t count = 0;
  TriangleContacts(sound, point, 0.25f, out, count, 8);
  ASSERT_EQ(count, 2u) << "both ends of the clipped axis, in one place";
  ASSERT_EQ(ContactsCapsuleAgainstShape(box, GjkSegmentProxy{V(0, 0, 1.75f), V(0, 0, 1.75f)}, 0.25f, {8}, out + count),
            2u)
      << "both ends of the clipped axis";
  count += 2;
  const float gaps[] = {0.75f, 0.75f, 1.0f, 1.0f};
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_NEAR(out[i].separation, gaps[i], 1e-4f) << i;
    EXPECT_NEAR(out[i].normal[2], -1.0f, 1e-4f) << i;
  }
}

constexpr int kQcGrid = 16;

using QcContactKey = std::tuple<uint32_t, float, float, float, float>;  // triangle, separation, point B

QcContactKey QcKey(uint32_t triangle, const ContactPoint& c) {
  return {triangle, c.separation, c.pointB[0], c.pointB[1], c.pointB[2]};
}

// The contacts of the primitive against one triangle alone.
uint32_t QcAlone(const SweepPrimitive& q, const std::array<PhysVector4, 3>& corners, ContactPoint* out) {
  uint32_t count = 0;
  switch (q.kind) {
    case SweepPrimitive::kBox: TriangleContacts(corners.data(), q.box, q.margin, out, count, 64); break;
    case SweepPrimitive::kSphere: TriangleContacts(corners.data(), q.centre, q.margin, out, count, 64); break;
    default: TriangleContacts(corners.data(), q.segment, q.margin, out, count, 64); break;
  }
  return count;
}

// Checks a triangle loop's contacts against the triangles tested alone:
// every record is one its triangle gives alone, and every triangle whose
// box overlaps the primitive's gave all of its own.
void QcCompareWithAlone(const std::vector<std::array<PhysVector4, 3>>& triangles, const SweepPrimitive& q,
                        const float bounds[6], bool xyOnly, bool gathers, const ContactPoint* got, uint32_t n,
                        uint32_t (*triangleOf)(uint32_t key), int& total, const char* what) {
  std::vector<QcContactKey> seen;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = triangleOf(got[i].manifoldKey);
    ASSERT_LT(t, triangles.size()) << what;
    EXPECT_EQ(got[i].featureId, 0u) << what;
    seen.push_back(QcKey(t, got[i]));
  }
  std::sort(seen.begin(), seen.end());
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    ContactPoint alone[64];
    const uint32_t k = QcAlone(q, triangles[t], alone);
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const PhysVector4& p : triangles[t])
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p.Lane(a));
        hi[a] = std::max(hi[a], p.Lane(a));
      }
    bool overlaps = gathers;
    for (int a = 0; a < (xyOnly ? 2 : 3); ++a) overlaps &= lo[a] < bounds[3 + a] && hi[a] > bounds[a];
    const size_t had = std::count_if(seen.begin(), seen.end(), [&](const QcContactKey& key) { return std::get<0>(key) == t; });
    if (had != 0) {
      EXPECT_EQ(had, size_t(k)) << what << " triangle " << t;
      for (uint32_t i = 0; i < k; ++i)
        EXPECT_TRUE(std::binary_search(seen.begin(), seen.end(), QcKey(t, alone[i]))) << what << " triangle " << t;
    } else if (overlaps) {
      EXPECT_EQ(k, 0u) << what << ": triangle " << t << " under the primitive was left out";
    }
  }
  total += int(n);
}

uint32_t QcFieldTriangle(uint32_t key) { return key; }
uint32_t QcMeshTriangle(uint32_t key) { return key >> 16; }

TEST_F(QueryContactTest, TriangleLoopsOverFieldsAndMeshesAgreeWithEveryTriangleAlone) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const std::vector<float> h = physics_test::BumpHeights(rng, kQcGrid, 1.2f);
    const float minHeight = *std::min_element(h.begin(), h.end());
    const float maxHeight = *std::max_element(h.begin(), h.end());
    HeightFieldShape field(kQcGrid, kQcGrid, h.data(), 16.0f, 16.0f, 1.0f, 0);
    TriangleMesh* mesh = physics_test::BumpMesh(h, kQcGrid, 16.0f, "qc-bumps");
    ASSERT_NE(mesh, nullptr);
    auto* owned = new TriangleMeshShape(mesh, 0, 1);  // releasing the shape releases the mesh
    std::vector<std::array<PhysVector4, 3>> fieldTriangles(field.TriangleCount()), meshTriangles(mesh->TriangleCount());
    for (uint32_t t = 0; t < field.TriangleCount(); ++t) field.GetTriangle(t, fieldTriangles[t].data());
    for (uint32_t t = 0; t < mesh->TriangleCount(); ++t)
      for (int i = 0; i < 3; ++i) {
        const MeshPoint& p = mesh->m_vertices[mesh->m_triangles[t].v[i]];
        meshTriangles[t][i] = V(p.x, p.y, p.z);
      }

    std::uniform_real_distribution<float> pos(-6.0f, 6.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int fieldTotal = 0, meshTotal = 0;
    for (int i = 0; i < 40; ++i) {
      const PhysVector4 at = V(pos(rng), pos(rng), 0.9f + 0.8f * unit(rng));
      const float size = 0.3f + 0.6f * unit(rng);
      SweepPrimitive q;
      switch (i % 3) {
        case 0: {
          const PhysTransform t = physics_test::Place(V(unit(rng), unit(rng), 1.0f), 3.0f * unit(rng), at);
          GjkBoxProxy box;
          for (int r = 0; r < 3; ++r) box.row[r] = PhysVector4::ClearW(t.row[r]);
          box.translation = at;
          box.halfExtents = V(size, 0.6f * size, 0.4f * size);
          q = SweepPrimitive::Box(box);
          break;
        }
        case 1: q = SweepPrimitive::Sphere(at, size); break;
        default: {
          const PhysVector4 axis = V(size * unit(rng), size * unit(rng), 0.3f * size * unit(rng));
          q = SweepPrimitive::Capsule({PhysVector4::Sub(at, axis), PhysVector4::Add(at, axis)}, 0.5f * size);
          break;
        }
      }
      // The primitive's box, margin included (a rotated box by its corners).
      float bounds[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
      auto grow = [&](const PhysVector4& p, float r) {
        for (int a = 0; a < 3; ++a) {
          bounds[a] = std::min(bounds[a], p.Lane(a) - r);
          bounds[3 + a] = std::max(bounds[3 + a], p.Lane(a) + r);
        }
      };
      if (q.kind == SweepPrimitive::kBox) {
        for (int c = 0; c < 8; ++c) {
          PhysVector4 p = q.box.translation;
          for (int r = 0; r < 3; ++r) {
            const float s = (c >> r & 1) ? 1.0f : -1.0f;
            p = PhysVector4::Add(p, PhysVector4::Mul(q.box.row[r], PhysVector4::Splat(s * q.box.halfExtents.Lane(r))));
          }
          grow(p, 0.0f);
        }
      } else if (q.kind == SweepPrimitive::kSphere) {
        grow(q.centre, q.margin);
      } else {
        grow(q.segment.p0, q.margin);
        grow(q.segment.p1, q.margin);
      }

      ContactPoint got[512];
      const uint32_t nf = ContactsAgainstHeightField(field, q, {512}, got);
      // The field takes the cells under the primitive while it is within
      // the field's heights.
      const bool inHeights = bounds[2] <= maxHeight && bounds[5] >= minHeight;
      if (!inHeights) {
        EXPECT_EQ(nf, 0u);
      }
      QcCompareWithAlone(fieldTriangles, q, bounds, true, inHeights, got, nf, &QcFieldTriangle, fieldTotal, "field");
      const uint32_t nm = ContactsAgainstTriangleMesh(*mesh, owned, q, {512}, got);
      QcCompareWithAlone(meshTriangles, q, bounds, false, true, got, nm, &QcMeshTriangle, meshTotal, "mesh");
      for (uint32_t k = 0; k < nm; ++k)
        EXPECT_EQ(got[k].manifoldKey & 0xFFFFu, mesh->m_faceGroups[got[k].manifoldKey >> 16]) << "face group";

      // The dispatchers reach the same loops; a limit stops them early.
      ContactPoint limited[3];
      const uint32_t viaShape = q.kind == SweepPrimitive::kSphere
                                    ? ContactsSphereAgainstShape(field, q.centre, q.margin, {3}, limited)
                                    : q.kind == SweepPrimitive::kBox
                                          ? ContactsBoxAgainstShape(field, q.box, 0.0f, {3}, limited)
                                          : ContactsCapsuleAgainstShape(field, q.segment, q.margin, {3}, limited);
      EXPECT_EQ(viaShape, std::min(nf, 3u));
    }
    // The scenes leave most primitives near the surface.
    EXPECT_GT(fieldTotal, 20) << seed;
    EXPECT_GT(meshTotal, 20) << seed;
    delete owned;
  }
}

TEST_F(QueryContactTest, CellMaterialsPassTheRequestFilter) {
  // A 3 x 3 field raised to 1 at its centre, all of material "stone" in
  // category 4.
  const float raised[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  HeightFieldShape field(3, 3, raised, 2.0f, 2.0f, 1.0f, 0);
  PhysicsMaterial* stone = new PhysicsMaterial("stone", 0.5f, 2, 0);
  stone->m_filter = {4, 4, 0, 0};
  field.SetMaterials(&stone, 1);
  field.cellMaterials.SetCapacity(4);
  field.cellMaterials.count = 4;
  for (int i = 0; i < 4; ++i) field.cellMaterials[i] = 0;
  // A small box over a low corner, within the field's heights.
  const GjkBoxProxy box = QcAxisBox(V(-0.7f, -0.7f, 0.8f), 0.15f);
  const struct {
    uint64_t collision, response;
    bool passes;
  } filters[] = {{4, 0, true}, {0, 4, true}, {1, 1, false}, {~0ull, ~0ull, true}};
  for (const auto& f : filters) {
    QueryContactRequest request{16};
    request.filter = {f.collision, f.response, 0, 0};
    ContactPoint out[16];
    const uint32_t n = ContactsBoxAgainstShape(field, box, 0.0f, request, out);
    EXPECT_EQ(n > 0, f.passes) << f.collision << " " << f.response;
  }
  field.ClearMaterials();
}

TEST_F(QueryContactTest, MeshContactsNameTheCurrentTriangleAndItsFaceGroup) {
  // The first triangle has no area: the mesh drops it, so the kept ones are
  // triangles 0 and 1 now (1 and 2 as given).
  const float v[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0, 2, 2, 0};
  const uint16_t idx[] = {0, 0, 3, 0, 1, 2, 0, 2, 3};
  TriangleMesh* mesh = TriangleMesh::Create("qc-dropped", v, 4, idx, 9, 0, false);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->TriangleCount(), 2u);
  auto* shape = new TriangleMeshShape(mesh, 0, 1);
  ContactPoint out[8];
  // A sphere 0.1 above the middle of the first kept triangle; without a
  // pad its box reaches no triangle of the flat mesh.
  const SweepPrimitive sphere = SweepPrimitive::Sphere(V(0.0f, -0.5f, 0.3f), 0.2f);
  EXPECT_EQ(ContactsAgainstTriangleMesh(*mesh, shape, sphere, {8}, out), 0u);
  const uint32_t n = ContactsAgainstTriangleMesh(*mesh, shape, sphere, {8}, out, 0.2f);
  ASSERT_GE(n, 1u);
  bool sawFirst = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t t = out[i].manifoldKey >> 16;
    ASSERT_LT(t, 2u);
    EXPECT_EQ(out[i].manifoldKey & 0xFFFFu, mesh->m_faceGroups[t]);
    if (t == 0) {
      sawFirst = true;
      EXPECT_NEAR(out[i].separation, 0.1f, 1e-4f);
    }
  }
  EXPECT_TRUE(sawFirst) << "the triangle under the sphere, by its current index";
  delete shape;  // releases the mesh
}

}  // namespace
