// Separating axes and contacts of convex polyhedra, and the face contacts
// of query primitives.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "collision/featurecontacts.h"
#include "collision/hullcontacts.h"
#include "collision/hullpolyhedra.h"
#include "collision/hullseparation.h"
#include "library_fixture.h"
#include "testvectors.h"

namespace {

using namespace motion;

using physics_test::V;
using physics_test::Dot;

PhysTransform Place(const PhysVector4& axis, float angle, const PhysVector4& at) {
  PhysTransform t;
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(axis, angle);
  for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
  t.row[3] = at;
  return t;
}
PhysTransform At(float x, float y, float z) { return Place(V(0, 0, 1), 0.0f, V(x, y, z)); }

// A prism along y over a ring of (x, z) points in counter-clockwise order
// of angle, built by the hull builder: its edges run the way their first
// face's loop runs, as the edge query needs of a second hull.
ConvexHull* Prism(const std::vector<std::pair<float, float>>& ring, float bottom, float top) {
  const uint16_t n = static_cast<uint16_t>(ring.size());
  std::vector<float> v;
  for (float y : {bottom, top}) {
    for (const auto& p : ring) v.insert(v.end(), {p.first, y, p.second});
  }
  std::vector<uint16_t> t;
  for (uint16_t i = 1; i + 1 < n; ++i) {
    t.insert(t.end(), {0, i, static_cast<uint16_t>(i + 1)});                        // bottom, -y
    t.insert(t.end(), {n, static_cast<uint16_t>(n + i + 1), static_cast<uint16_t>(n + i)});  // top, +y
  }
  for (uint16_t i = 0; i < n; ++i) {
    const uint16_t j = static_cast<uint16_t>((i + 1) % n);
    t.insert(t.end(), {i, static_cast<uint16_t>(n + i), static_cast<uint16_t>(n + j)});
    t.insert(t.end(), {i, static_cast<uint16_t>(n + j), j});
  }
  return ConvexHull::FromTriangles(v.data(), 2u * n, t.data(), static_cast<uint32_t>(t.size() / 3));
}

ConvexHull* Cube(float h) { return Prism({{h, h}, {-h, h}, {-h, -h}, {h, -h}}, -h, h); }

ConvexHull* RegularPrism(uint32_t sides, float radius, float bottom, float top) {
  std::vector<std::pair<float, float>> ring;
  for (uint32_t i = 0; i < sides; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sides);
    ring.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return Prism(ring, bottom, top);
}

PhysVector4 Normal(const ContactPoint& c) { return V(c.normal[0], c.normal[1], c.normal[2]); }
PhysVector4 PointA(const ContactPoint& c) { return V(c.pointA[0], c.pointA[1], c.pointA[2]); }
PhysVector4 PointB(const ContactPoint& c) { return V(c.pointB[0], c.pointB[1], c.pointB[2]); }

// What every hull contact holds: unit normal, B's point one separation
// along the normal from A's, feature 0 and the hull key.
void ExpectConsistent(const ContactPoint& c) {
  EXPECT_NEAR(Dot(Normal(c), Normal(c)), 1.0f, 1e-5f);
  const PhysVector4 expected = PhysVector4::MulAdd(PointA(c), Normal(c), PhysVector4::Splat(c.separation));
  EXPECT_LT(PhysVector4::Distance3(PointB(c), expected).X(), 1e-4f);
  EXPECT_EQ(c.featureId, 0u);
  EXPECT_EQ(c.manifoldKey, 0xFFFF0000u);
}

class CollisionHullTest : public physics_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    MakeBoxHull(m_box, V(0.5f, 0.5f, 0.5f));
    m_cube = Cube(0.5f);
    ASSERT_NE(m_cube, nullptr);
    ASSERT_EQ(m_cube->faceCount, 6u);
  }
  void TearDown() override {
    ConvexHull::Free(m_cube);
    LibraryTest::TearDown();
  }

  HullHullSeparation Separate(const PhysTransform& ta, const PhysTransform& tb, bool edges) {
    HullHullSeparation s;
    HullHullSeparatingAxes(s, ta, m_box.hull, tb, *m_cube, edges);
    return s;
  }

  BoxHull m_box;
  ConvexHull* m_cube = nullptr;
};

TEST_F(CollisionHullTest, FaceAxesDecideAndFavourTheFirstHull) {
  // Apart along A's +x face.
  HullHullSeparation s = Separate(At(0, 0, 0), At(2, 0, 0), true);
  EXPECT_EQ(s.kind, kHullsSeparated);
  EXPECT_EQ(s.featureA, 0);
  EXPECT_EQ(s.featureB, -1);
  EXPECT_FLOAT_EQ(s.separation, 1.0f);

  // Apart only along a face of B: B turned 45 degrees about z beside A's
  // corner; A's faces all overlap it.
  const PhysTransform diagonal = Place(V(0, 0, 1), 0.7853982f, V(1.2f, 1.2f, 0));
  EXPECT_LT(HullFaceQuery(At(0, 0, 0), m_box.hull, diagonal, *m_cube).separation, 0.0f);
  s = Separate(At(0, 0, 0), diagonal, false);
  EXPECT_EQ(s.kind, kHullsSeparated);
  EXPECT_EQ(s.featureA, -1);
  ASSERT_GE(s.featureB, 0);
  EXPECT_NEAR(s.separation, 1.2f * std::sqrt(2.0f) - 0.5f - 0.5f * std::sqrt(2.0f), 1e-5f);

  // Equal face separations: B's face is the reference.
  s = Separate(At(0, 0, 0), At(0.9f, 0, 0), true);
  EXPECT_EQ(s.kind, kHullFaceOfB);
  EXPECT_EQ(s.featureA, -1);
  EXPECT_NEAR(s.separation, -0.1f, 1e-5f);

  // The face query of a hull without faces.
  ConvexHull faceless = m_box.hull;
  faceless.faceCount = 0;
  const HullFaceQueryResult none = HullFaceQuery(At(0, 0, 0), faceless, At(0, 0, 0), *m_cube);
  EXPECT_EQ(none.face, -1);
  EXPECT_EQ(none.separation, -3.4028235e38f);
}

TEST_F(CollisionHullTest, CubeFaceDownOnCubeGivesFourContacts) {
  // B rests on A's top face, 0.1 deep, off centre.
  const HullHullSeparation s = Separate(At(0, 0, 0), At(0.1f, 0.9f, 0.05f), true);
  ASSERT_EQ(s.kind, kHullFaceOfB);
  ContactPoint contacts[8];
  const uint32_t n = HullHullContacts(contacts, 8, At(0, 0, 0), m_box.hull, At(0.1f, 0.9f, 0.05f), *m_cube, s, true);
  ASSERT_EQ(n, 4u);
  float minX = 1, maxX = -1, minZ = 1, maxZ = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const ContactPoint& c = contacts[i];
    ExpectConsistent(c);
    EXPECT_NEAR(c.normal[1], 1.0f, 1e-6f) << "from A to B";
    EXPECT_NEAR(c.separation, -0.1f, 1e-5f) << "the overlap depth";
    EXPECT_NEAR(c.pointA[1], 0.5f, 1e-5f) << "on A's top face";
    EXPECT_NEAR(c.pointB[1], 0.4f, 1e-5f) << "on B's bottom face, the reference";
    minX = std::fmin(minX, c.pointA[0]);
    maxX = std::fmax(maxX, c.pointA[0]);
    minZ = std::fmin(minZ, c.pointA[2]);
    maxZ = std::fmax(maxZ, c.pointA[2]);
  }
  // The overlap of the two squares.
  EXPECT_NEAR(minX, -0.4f, 1e-5f);
  EXPECT_NEAR(maxX, 0.5f, 1e-5f);
  EXPECT_NEAR(minZ, -0.45f, 1e-5f);
  EXPECT_NEAR(maxZ, 0.5f, 1e-5f);

  // B tilted: A's top face is the reference, unflipped.
  const PhysTransform tilted = Place(V(0, 0, 1), 0.3f, V(0.05f, 0.95f, 0));
  const HullHullSeparation t = Separate(At(0, 0, 0), tilted, true);
  ASSERT_EQ(t.kind, kHullFaceOfA);
  EXPECT_EQ(t.featureA, 5);
  const uint32_t m = HullHullContacts(contacts, 8, At(0, 0, 0), m_box.hull, tilted, *m_cube, t, true);
  ASSERT_GT(m, 0u);
  for (uint32_t i = 0; i < m; ++i) {
    ExpectConsistent(contacts[i]);
    EXPECT_NEAR(contacts[i].normal[1], 1.0f, 1e-6f);
    EXPECT_NEAR(contacts[i].pointA[1], 0.5f, 1e-5f) << "the projection on the reference face";
    EXPECT_LE(contacts[i].separation, 0.0f);
  }

  // No room, no contact, whatever the kind.
  for (const HullHullSeparation& k : {s, t}) {
    EXPECT_EQ(HullHullContacts(contacts, 0, At(0, 0, 0), m_box.hull, At(0.1f, 0.9f, 0.05f), *m_cube, k, true), 0u);
  }
}

// Two cubes of half extent 0.5: A turned 45 degrees about z, B above it
// turned 45 degrees about x; an edge of each faces the other.
TEST_F(CollisionHullTest, EdgeAxesSeparateAndTouch) {
  const PhysTransform a = Place(V(0, 0, 1), 0.7853982f, V(0, 0, 0));
  const float reach = std::sqrt(0.5f);  // centre to edge of each cube

  // A gap of about 0.086 that only the edge axis (world y) shows: with edge
  // axes on, the pair is apart and yields no contact.
  const PhysTransform apart = Place(V(1, 0, 0), 0.7853982f, V(0, 1.5f, 0));
  HullHullSeparation s = Separate(a, apart, true);
  EXPECT_EQ(s.kind, kHullsSeparated);
  EXPECT_GE(s.featureA, 0);
  EXPECT_GE(s.featureB, 0);
  EXPECT_NEAR(s.separation, 1.5f - 2 * reach, 1e-5f);
  ContactPoint contacts[8];
  EXPECT_EQ(HullHullContacts(contacts, 8, a, m_box.hull, apart, *m_cube, s, true), 0u);
  // Face axes alone cannot see the gap.
  s = Separate(a, apart, false);
  EXPECT_NE(s.kind, kHullsSeparated);
  EXPECT_LT(s.separation, 0.0f);

  // Moved 0.1 closer the edges cross: one contact at their closest points,
  // separation minus their distance.
  const PhysTransform touching = Place(V(1, 0, 0), 0.7853982f, V(0, 1.4f, 0));
  s = Separate(a, touching, true);
  ASSERT_EQ(s.kind, kHullEdgePair);
  EXPECT_NEAR(s.separation, 1.4f - 2 * reach, 1e-5f);
  ASSERT_EQ(HullHullContacts(contacts, 8, a, m_box.hull, touching, *m_cube, s, true), 1u);
  const ContactPoint& c = contacts[0];
  ExpectConsistent(c);
  EXPECT_NEAR(c.separation, 1.4f - 2 * reach, 1e-5f);
  EXPECT_NEAR(c.normal[1], 1.0f, 1e-5f);
  EXPECT_NEAR(c.pointA[1], reach, 1e-5f);
  EXPECT_NEAR(c.pointB[1], 1.4f - reach, 1e-5f);
  EXPECT_EQ(HullHullContacts(contacts, 0, a, m_box.hull, touching, *m_cube, s, true), 0u);
  // Without edge axes never an edge pair.
  EXPECT_NE(Separate(a, touching, false).kind, kHullEdgePair);
}

TEST_F(CollisionHullTest, EdgeContactSeparationIsTheDistance) {
  // A's edge 0 runs along y at x = z = 0.5; B's edge 8 along z at x = 1,
  // y = 0: closest points 0.5 apart.
  BoxHull b;
  MakeBoxHull(b, V(0.5f, 0.5f, 0.5f));
  const HullHullSeparation pair = {kHullEdgePair, 0, 8, -0.5f};
  ContactPoint c;
  ASSERT_EQ(HullEdgeContact(&c, 1, At(0, 0, 0), m_box.hull, At(0.5f, 0.5f, 0), b.hull, pair), 1u);
  EXPECT_FLOAT_EQ(c.separation, -0.5f);
  EXPECT_FLOAT_EQ(c.normal[0], 1.0f) << "out of A";
  EXPECT_NEAR(c.pointA[0], 0.5f, 1e-6f);
  EXPECT_NEAR(c.pointA[1], 0.0f, 1e-6f);
  EXPECT_NEAR(c.pointA[2], 0.5f, 1e-6f);
  EXPECT_NEAR(c.pointB[0], 1.0f, 1e-6f);
  EXPECT_NEAR(c.pointB[2], 0.5f, 1e-6f);
}

TEST_F(CollisionHullTest, FaceContactsReduceToFour) {
  ConvexHull* hexagon = RegularPrism(6, 1.0f, -0.5f, 0.5f);
  ASSERT_NE(hexagon, nullptr);
  BoxHull slab;
  MakeBoxHull(slab, V(2, 0.5f, 2));
  const PhysTransform ta = At(0, 0, 0), tb = At(0, 0.9f, 0);
  HullHullSeparation s;
  HullHullSeparatingAxes(s, ta, slab.hull, tb, *hexagon, true);
  ASSERT_EQ(s.kind, kHullFaceOfB);
  ContactPoint contacts[8];
  EXPECT_EQ(HullHullContacts(contacts, 8, ta, slab.hull, tb, *hexagon, s, false), 6u);
  EXPECT_EQ(HullHullContacts(contacts, 5, ta, slab.hull, tb, *hexagon, s, false), 5u) << "up to the capacity";
  ASSERT_EQ(HullHullContacts(contacts, 8, ta, slab.hull, tb, *hexagon, s, true), 4u);
  for (int i = 0; i < 4; ++i) {
    ExpectConsistent(contacts[i]);
    EXPECT_NEAR(std::hypot(contacts[i].pointA[0], contacts[i].pointA[2]), 1.0f, 1e-5f) << "hexagon corners";
    for (int j = 0; j < i; ++j) {
      EXPECT_GT(PhysVector4::Distance3(PointA(contacts[i]), PointA(contacts[j])).X(), 0.5f) << "four corners";
    }
  }
  ConvexHull::Free(hexagon);
}

// A 128-gon face whose one corner the reference face cuts off becomes a
// polygon of 129 points: the clip buffers hold 128 and drop the excess.
TEST_F(CollisionHullTest, LargeIncidentFaceStaysInItsBuffers) {
  ConvexHull* disc = RegularPrism(128, 1.0f, -0.5f, 0.0f);
  ASSERT_NE(disc, nullptr);
  BoxHull box;
  MakeBoxHull(box, V(1.4999f, 0.5f, 2));
  const PhysTransform ta = At(0, 0, 0), tb = At(-0.5f, 0.45f, 0);
  HullHullSeparation s;
  HullHullSeparatingAxes(s, ta, *disc, tb, box.hull, false);
  ASSERT_EQ(s.kind, kHullFaceOfB) << "the box's bottom clips the disc's top";
  std::vector<ContactPoint> contacts(200);
  const uint32_t n = HullHullContacts(contacts.data(), 200, ta, *disc, tb, box.hull, s, false);
  EXPECT_EQ(n, 128u);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_LE(contacts[i].pointA[0], 0.9999f + 1e-4f);
    EXPECT_NEAR(contacts[i].separation, -0.05f, 1e-5f);
  }
  ConvexHull::Free(disc);
}

// ---- face contacts of query primitives ----

TEST(CollisionFeatureContactTest, SegmentAgainstBoundedFace) {
  const PhysVector4 face = PhysVector4::Make(0, 1, 0, 0);  // y = 0
  const PhysVector4 sides[2] = {PhysVector4::Make(1, 0, 0, 1), PhysVector4::Make(-1, 0, 0, 1)};
  ContactPoint contacts[2] = {};
  contacts[0].featureId = 77;
  contacts[0].manifoldKey = 88;
  const PhysVector4 down = PhysVector4::Make(0, -1, 0, 5);  // direction, largest parameter 5
  // Hits at t = 2: the minimum parameter 2 gives separation 0.
  ASSERT_EQ(ContactSegmentFace(down, V(0.5f, 2, 0), sides, 2, face, PhysVector4::Splat(2), contacts, 0), 1u);
  EXPECT_FLOAT_EQ(contacts[0].separation, 0.0f);
  EXPECT_FLOAT_EQ(contacts[0].normal[1], -1.0f);
  EXPECT_FLOAT_EQ(contacts[0].pointB[0], 0.5f);
  EXPECT_FLOAT_EQ(contacts[0].pointB[1], 0.0f);
  EXPECT_EQ(contacts[0].featureId, 77u) << "the words are left alone";
  EXPECT_EQ(contacts[0].manifoldKey, 88u);
  EXPECT_EQ(ContactSegmentFace(down, V(0.5f, 2, 0), sides, 2, face, PhysVector4::Splat(0.5f), contacts, 1), 2u);
  EXPECT_FLOAT_EQ(contacts[1].separation, 1.5f);
  EXPECT_FLOAT_EQ(contacts[1].pointA[1], 1.5f);

  // Beyond T, before the minimum, outside a side plane, parallel: nothing.
  EXPECT_EQ(ContactSegmentFace(down, V(0.5f, 6, 0), sides, 2, face, PhysVector4::Zero(), contacts, 0), 0u);
  EXPECT_EQ(ContactSegmentFace(down, V(0.5f, 2, 0), sides, 2, face, PhysVector4::Splat(2.5f), contacts, 0), 0u);
  EXPECT_EQ(ContactSegmentFace(down, V(1.5f, 2, 0), sides, 2, face, PhysVector4::Zero(), contacts, 0), 0u);
  EXPECT_EQ(ContactSegmentFace(PhysVector4::Make(1, 0, 0, 5), V(0, 2, 0), sides, 2, face, PhysVector4::Zero(),
                               contacts, 0),
            0u);
}

TEST(CollisionFeatureContactTest, ClippedSegmentsAgainstTheReferencePlane) {
  const PhysVector4 sides[2] = {PhysVector4::Make(1, 0, 0, 1), PhysVector4::Make(-1, 0, 0, 1)};  // |x| <= 1
  ContactPoint contacts[32];
  uint32_t count = 0;
  const FaceClipTarget target = {sides, 2, PhysVector4::Make(0, 1, 0, 0), PhysVector4::Zero(), contacts, &count};

  // Inside every side plane: both ends reach the plane writer unchanged.
  EXPECT_EQ(ClipSegmentToContacts(100, V(-0.5f, 1, 0), V(0.5f, 2, 0), target), 2u);
  EXPECT_FLOAT_EQ(contacts[0].pointA[0], -0.5f);
  EXPECT_FLOAT_EQ(contacts[0].separation, 1.0f);
  EXPECT_FLOAT_EQ(contacts[1].pointA[0], 0.5f);
  EXPECT_FLOAT_EQ(contacts[1].pointB[1], 0.0f);

  // Crossing a side plane: cut there.
  count = 0;
  EXPECT_EQ(ClipSegmentToContacts(100, V(0, 1, 0), V(2, 1, 0), target), 2u);
  EXPECT_FLOAT_EQ(contacts[0].pointA[0], 0.0f);
  EXPECT_FLOAT_EQ(contacts[1].pointA[0], 1.0f);

  // One end on a side plane, the other outside: one point, no contact.
  count = 0;
  EXPECT_EQ(ClipSegmentToContacts(100, V(1, 1, 0), V(2, 1, 0), target), 0u);

  // A box above the face: the seven edges away from the face-to-box
  // direction, two contacts each, until the hit limit.
  const GjkBoxProxy box = {{V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, V(0, 2, 0), V(0.5f, 0.5f, 0.5f)};
  count = 0;
  EXPECT_EQ(ClipFaceEdgesToContacts(100, box, V(0, 1, 0), target), 14u);
  for (uint32_t i = 0; i < count; ++i) EXPECT_FLOAT_EQ(contacts[i].normal[1], -1.0f);
  count = 0;
  EXPECT_EQ(ClipFaceEdgesToContacts(0x80000005u, box, V(0, 1, 0), target), 5u) << "the limit's low 31 bits";
  count = 0;
  EXPECT_EQ(ClipFaceEdgesToContacts(0, box, V(0, 1, 0), target), 1u) << "a test query needs one";
}

}  // namespace
