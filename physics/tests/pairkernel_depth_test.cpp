// Contacts of penetrating convex pairs against exact depths: every pair
// that overlaps gets at least one contact, its deepest contact is as deep
// as the pair's penetration (deeper only by the kernels' preference for
// face axes), and moving B out along the contact normal by the reported
// depth clears the pair. Worked cases where clipping, the edge-axis rule or
// the distance kernels' rounding once gave nothing or too little, then a
// seeded sweep of random pairs of each polyhedron and capsule kind, and of
// boxes and hulls against single triangles.
#include <string>

#include "collision/gjkdistance.h"
#include "collision/hullcontacts.h"
#include "collision/hullpolyhedra.h"
#include "collision/hullseparation.h"
#include "collision/pairkernelconcave.h"
#include "collision/pairkerneltriangle.h"
#include "contact_reference.h"

namespace {

using namespace physics_test;
using motion::ContactPoint;
using motion::PhysVector4;

class PairKernelDepth : public FunctorTest {
 protected:
  // Exact depth of the pair (negative when apart); B may be a capsule.
  static double Depth(const Placed& a, const Placed& b) {
    if (b.shape->ClassId() == motion::kShapeCapsule) {
      const auto* c = static_cast<const motion::CapsuleShape*>(b.shape);
      const D3 axis = ToD3(b.t.row[1]) * c->m_halfHeight;
      return CapsuleDepth(PolyhedronOf(a), ToD3(b.t.row[3]) - axis, ToD3(b.t.row[3]) + axis, c->m_radius);
    }
    return PolyhedraDepth(PolyhedronOf(a), PolyhedronOf(b));
  }

  struct Outcome {
    uint32_t count;
    double deepest;  // most negative separation
    PhysVector4 normal;  // of the deepest contact
  };

  Outcome Collide(const Placed& a, const Placed& b, uint8_t edges = 1) const {
    ContactPoint out[500];
    const uint32_t n = table->GetFunctor(*a.shape, *b.shape)->Collide(Context(a, b, edges), out, 500);
    Outcome o{n, 0.0, V(0, 0, 0)};
    for (uint32_t i = 0; i < n; ++i) {
      if (out[i].separation < o.deepest) {
        o.deepest = out[i].separation;
        o.normal = V(out[i].normal[0], out[i].normal[1], out[i].normal[2]);
      }
    }
    return o;
  }

  // Depth left after B moves out along the normal by the reported depth
  // and a little more: not positive when the normal points from A to B and
  // the depth is the whole penetration along it.
  static double DepthAfterPushOut(const Placed& a, Placed b, const Outcome& o, double depth) {
    const float push = static_cast<float>(-o.deepest + 2e-3 + 5e-3 * depth);
    b.t.row[3] = PhysVector4::MulAdd(b.t.row[3], o.normal, PhysVector4::Splat(push));
    return Depth(a, b);
  }
};

PhysTransform Turned(const PhysVector4& first, float firstDegrees, const PhysVector4& second, float secondDegrees,
                     const PhysVector4& at) {
  const PhysTransform t1 = Place(first, firstDegrees * 0.017453292f, V(0, 0, 0));
  const motion::PhysMatrix33 turn = motion::PhysMatrix33::SetAxisAngle(second, secondDegrees * 0.017453292f);
  PhysTransform t;
  for (int i = 0; i < 3; ++i) t.row[i] = motion::PhysMatrix33::Combine(turn, t1.row[i]);
  t.row[3] = at;
  return t;
}

TEST_F(PairKernelDepth, WorkedCasesGetAContactAtTheirDepth) {
  auto* cubeHalf = MakeHullShape(CubePoints(0.5f, 0.5f, 0.5f));
  auto* cubeUnit = MakeHullShape(CubePoints(1.0f, 1.0f, 1.0f));
  // Eight points whose hull's most opposed face, clipped against the
  // cube's reference face, keeps nothing below it.
  auto* wedge = MakeHullShape({0.0f, 0.0f, 0.4f, 0.1f, 0.3f, -0.4f, -0.4f, -0.1f, -0.5f, -0.2f, -0.4f, 0.4f,
                               -0.4f, 0.1f, -0.1f, -0.3f, -0.4f, 0.0f, 0.2f, 0.0f, -0.2f, 0.4f, 0.2f, -0.3f});
  ASSERT_NE(cubeHalf, nullptr);
  ASSERT_NE(cubeUnit, nullptr);
  ASSERT_NE(wedge, nullptr);
  motion::BoxShape boxHalf(0.5f, 0.5f, 0.5f), boxUnit(1.0f, 1.0f, 1.0f), slab(1.0f, 1.375f, 1.375f),
      thin(0.25f, 0.5f, 1.0f);
  motion::CapsuleShape longCapsule(0.625f, 0.375f), hanging(0.5f, 0.3f), lying(0.75f, 0.125f);

  struct Case {
    const char* name;
    Placed a, b;
    double depth;  // the exact depth, also computed below
    uint8_t edges;
  };
  const Case cases[] = {
      {"hull-hull, clipping keeps nothing", Make(cubeHalf, At(0, 0, 0)),
       Make(wedge, Place(V(0, 0, 1), 0.78539816f, V(0.15f, 0.75f, -0.55f))), 0.2325, 1},
      {"box-box, shallow edge on edge", Make(&boxHalf, At(0, 0, 0)),
       Make(&boxHalf, Turned(V(0, 1, 0), 40, V(0, 0, 1), 5, V(-0.63f, 0.62f, 1.14f))), 0.0221, 1},
      // Without the edge switch the face axes alone must still answer.
      {"box-box, crossed edges, face axes only", Make(&boxHalf, Place(V(0, 0, 1), 0.78539816f, V(0, 0, 0))),
       Make(&boxHalf, Place(V(1, 0, 0), 0.78539816f, V(0, 1.4f, 0))), 0.0142, 0},
      // The axis lies inside the box and leaves it through +X.
      {"box-capsule, axis inside the box", Make(&slab, At(0, 0, 0)),
       Make(&longCapsule, Place(V(0, 0, 1), -1.5707964f, V(0.625f, 0.25f, 0.25f))), 1.375, 1},
      // The axis touches the box at one corner of its +Z face.
      {"box-capsule, axis touching a corner", Make(&thin, At(0, 0, 0)),
       Make(&lying, Place(V(0, 0, 1), -1.5707964f, V(1.0f, -0.375f, 1.0f))), 0.125, 1},
      // Nearly level beside the top edge: the face the closest points
      // suggest (+X) holds none of the nearest stretch.
      {"box-capsule, hanging past an edge", Make(&boxUnit, At(0, 0, 0)),
       Make(&hanging, Place(V(0, 0, 1), -1.5707964f - 0.017453292f, V(1.7f, 1.0f, 0))), 0.0997, 1},
      {"hull-capsule, hanging past an edge", Make(cubeUnit, At(0, 0, 0)),
       Make(&hanging, Place(V(0, 0, 1), -1.5707964f - 0.017453292f, V(1.7f, 1.0f, 0))), 0.0997, 1},
  };
  for (const Case& c : cases) {
    const double depth = Depth(c.a, c.b);
    ASSERT_NEAR(depth, c.depth, 1e-3) << c.name;  // the fixture is what it claims
    const Outcome o = Collide(c.a, c.b, c.edges);
    EXPECT_GE(o.count, 1u) << c.name;
    if (o.count == 0) continue;
    if (c.edges != 0) {
      EXPECT_NEAR(-o.deepest, depth, 1e-3 + 2e-3 * depth) << c.name;
    }
    EXPECT_GE(-o.deepest, depth - 1e-3) << c.name;
    EXPECT_LE(DepthAfterPushOut(c.a, c.b, o, depth), 1e-5) << c.name;
  }
  delete cubeHalf;
  delete cubeUnit;
  delete wedge;
}

TEST_F(PairKernelDepth, DistanceKernelsReportIntersectingCoresAsTouching) {
  // Axis-aligned boxes that overlap, where the search direction vanishes
  // on a simplex through the origin and rounding once left 2e-8 to 1.2e-7.
  struct Boxes {
    float a[3], b[3], at[3];
  };
  const Boxes cases[] = {
      {{0.875f, 0.75f, 1.375f}, {0.625f, 0.875f, 1.125f}, {0.25f, -0.5f, -1.125f}},
      {{0.5f, 0.5f, 0.5f}, {0.75f, 1.25f, 1.375f}, {0.0f, -0.75f, 0.0f}},
      {{1.125f, 1.375f, 1.25f}, {1.375f, 1.0f, 0.25f}, {0.0f, -1.0f, 1.25f}},
      {{0.75f, 1.25f, 1.0f}, {1.0f, 0.5f, 0.5f}, {-0.375f, 0.75f, 0.0f}},
      {{1.25f, 0.75f, 1.125f}, {1.375f, 1.25f, 0.875f}, {0.375f, 1.25f, 0.25f}},
  };
  for (const Boxes& c : cases) {
    motion::GjkBoxProxy pa, pb;
    for (int i = 0; i < 3; ++i) {
      pa.row[i] = At(0, 0, 0).row[i];
      pb.row[i] = pa.row[i];
    }
    pa.translation = V(0, 0, 0);
    pa.halfExtents = V(c.a[0], c.a[1], c.a[2]);
    pb.translation = V(c.at[0], c.at[1], c.at[2]);
    pb.halfExtents = V(c.b[0], c.b[1], c.b[2]);
    motion::GjkDistanceResult r;
    motion::GjkDistanceBoxBox(r, pa, pb, motion::kGjkMaxIterations);
    EXPECT_EQ(r.distance.X(), 0.0f) << c.at[0] << " " << c.at[1] << " " << c.at[2];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.pointA.Lane(k), r.pointB.Lane(k));
  }
  // Shapes truly apart keep their distance, however small.
  motion::GjkBoxProxy pa, pb;
  for (int i = 0; i < 3; ++i) {
    pa.row[i] = At(0, 0, 0).row[i];
    pb.row[i] = pa.row[i];
  }
  pa.translation = V(0, 0, 0);
  pa.halfExtents = V(1, 1, 1);
  pb.halfExtents = V(1, 1, 1);
  pb.translation = V(2.001f, 0.5f, 0.25f);
  motion::GjkDistanceResult r;
  motion::GjkDistanceBoxBox(r, pa, pb, motion::kGjkMaxIterations);
  EXPECT_NEAR(r.distance.X(), 0.001f, 1e-5f);
}

// Random pairs of each kind, B placed around A; the overlapping ones (by
// the exact depth) are held to it.
TEST_F(PairKernelDepth, EveryOverlappingPairGetsAContactAtItsDepth) {
  Random shapes(2024);
  std::vector<motion::Shape*> hulls, boxes, capsules;
  for (int i = 0; i < 12; ++i) {
    std::vector<float> points;
    for (int k = 0; k < 8; ++k) {
      points.insert(points.end(),
                    {shapes.Uniform(-0.6f, 0.6f), shapes.Uniform(-0.5f, 0.5f), shapes.Uniform(-0.55f, 0.55f)});
    }
    motion::ConvexShapeBuilder* hull = MakeHullShape(points);
    ASSERT_NE(hull, nullptr);
    hulls.push_back(hull);
    boxes.push_back(new motion::BoxShape(shapes.Uniform(0.15f, 0.7f), shapes.Uniform(0.15f, 0.7f),
                                         shapes.Uniform(0.15f, 0.7f)));
    capsules.push_back(new motion::CapsuleShape(shapes.Uniform(0.0f, 0.6f), shapes.Uniform(0.05f, 0.4f)));
  }
  struct Kind {
    const char* name;
    const std::vector<motion::Shape*>& a;
    const std::vector<motion::Shape*>& b;
    uint32_t seed;
  };
  const Kind kinds[] = {{"hull-hull", hulls, hulls, 11},
                        {"box-hull", boxes, hulls, 12},
                        {"box-box", boxes, boxes, 13},
                        {"hull-capsule", hulls, capsules, 14},
                        {"box-capsule", boxes, capsules, 15}};
  for (const Kind& kind : kinds) {
    Random r(kind.seed);
    int overlapping = 0;
    // Failures by kind, with the first trial of each.
    int none = 0, shallow = 0, tooDeep = 0, notOut = 0;
    std::string first;
    auto fail = [&](int& counter, const char* what, int trial, double depth, double deepest) {
      if (counter++ == 0) {
        first += std::string(" ") + what + " at trial " + std::to_string(trial) + " (depth " + std::to_string(depth) +
                 ", deepest " + std::to_string(deepest) + ");";
      }
    };
    for (int trial = 0; trial < 1500; ++trial) {
      const Placed a = Make(kind.a[trial % 12], r.Pose(V(0, 0, 0)));
      const PhysVector4 at = PhysVector4::Mul(r.Direction(), PhysVector4::Splat(r.Uniform(0.0f, 1.2f)));
      const Placed b = Make(kind.b[(trial / 12) % 12], r.Pose(at));
      const double depth = Depth(a, b);
      if (depth < 1e-3) continue;
      ++overlapping;
      const Outcome o = Collide(a, b);
      if (o.count == 0) {
        fail(none, "no contact", trial, depth, 0.0);
        continue;
      }
      // Never shallower than the penetration; deeper only as far as the
      // preference for face axes (and, box against box, the stricter rule
      // for edge axes) allows.
      if (-o.deepest < depth - 1e-3 - 5e-3 * depth) fail(shallow, "too shallow", trial, depth, o.deepest);
      const float* h = a.shape->ClassId() == motion::kShapeBox
                           ? static_cast<const motion::BoxShape*>(a.shape)->m_halfExtents
                           : nullptr;
      const bool twoBoxes = h != nullptr && b.shape->ClassId() == motion::kShapeBox;
      const double preference = twoBoxes ? 0.05 * depth + 0.1 * (h[0] + h[1] + h[2]) : 0.05 * depth + 0.02;
      if (-o.deepest > depth + preference) fail(tooDeep, "too deep", trial, depth, o.deepest);
      // A clipped manifold may lack the very deepest point of its (face
      // preferring) axis by a little, which pushing out then leaves.
      if (DepthAfterPushOut(a, b, o, depth) > 1e-5 + 0.01 * depth) fail(notOut, "not out", trial, depth, o.deepest);
    }
    EXPECT_GT(overlapping, 600) << kind.name;
    EXPECT_EQ(none + shallow + tooDeep + notOut, 0)
        << kind.name << " of " << overlapping << " overlapping: " << none << " without contact, " << shallow
        << " too shallow, " << tooDeep << " too deep, " << notOut << " not out along the normal;" << first;
  }
  for (auto* s : hulls) delete s;
  for (auto* s : boxes) delete s;
  for (auto* s : capsules) delete s;
}


// A box or hull against one triangle goes through the same polyhedral
// contacts, the triangle a two-sided flat polyhedron.
class TriangleDepth : public PairKernelDepth {
 protected:
  struct Triangle {
    PhysVector4 v[3];
  };
  // The triangle as a reference polyhedron: both faces, its edges, and the
  // in-plane normals of its edges (the side faces of a flat prism).
  static Polyhedron PolyhedronOfTriangle(const Triangle& t) {
    Polyhedron p;
    for (const PhysVector4& v : t.v) p.vertices.push_back(ToD3(v));
    const D3 n0 = Cross(p.vertices[1] - p.vertices[0], p.vertices[2] - p.vertices[0]);
    const D3 n = n0 * (1.0 / Length(n0));
    for (int k = 0; k < 3; ++k) {
      const D3 e = p.vertices[(k + 1) % 3] - p.vertices[k];
      p.edges.push_back(e);
      p.normals.push_back(Cross(e, n));
      p.offsets.push_back(Dot(p.normals.back(), p.vertices[k]));
    }
    p.normals.push_back(n);
    p.offsets.push_back(Dot(n, p.vertices[0]));
    p.normals.push_back(n * -1.0);
    p.offsets.push_back(-Dot(n, p.vertices[0]));
    p.loops.push_back({0, 1, 2});
    return p;
  }

  static double TriangleDepthOf(const Placed& shape, const Triangle& t) {
    return PolyhedraDepth(PolyhedronOf(shape), PolyhedronOfTriangle(t));
  }

  // The kernel's contacts; normals from the shape toward the triangle.
  static Outcome CollideTriangle(const Placed& shape, const Triangle& t, uint8_t edges = 1) {
    ContactPoint out[64];
    uint32_t n;
    if (shape.shape->ClassId() == motion::kShapeBox) {
      float w[3][3];
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) w[i][k] = t.v[i].Lane(k);
      n = motion::BoxTriangleContacts(static_cast<const motion::BoxShape*>(shape.shape)->m_halfExtents, shape.t, w[0],
                                      w[1], w[2], out, 64, 1, edges);
    } else {
      n = motion::HullTriangleContacts(*static_cast<const motion::ConvexShapeBase*>(shape.shape), shape.t, t.v[0],
                                       t.v[1], t.v[2], out, 64, 1, edges);
    }
    Outcome o{n, 0.0, V(0, 0, 0)};
    for (uint32_t i = 0; i < n; ++i) {
      if (out[i].separation < o.deepest) {
        o.deepest = out[i].separation;
        o.normal = V(out[i].normal[0], out[i].normal[1], out[i].normal[2]);
      }
    }
    return o;
  }

  // Whether the feature pair's clipped contacts alone (the separating-axis
  // test and HullHullContacts, without the fallback) are none.
  static bool ClippingKeepsNothing(const Placed& shape, const Triangle& t, uint8_t edges) {
    motion::TriangleHull triangle;
    if (!motion::MakeTriangleHull(triangle, t.v[0], t.v[1], t.v[2])) return false;
    motion::BoxHull box;
    const motion::ConvexHull* hull;
    if (shape.shape->ClassId() == motion::kShapeBox) {
      const float* h = static_cast<const motion::BoxShape*>(shape.shape)->m_halfExtents;
      motion::MakeBoxHull(box, V(h[0], h[1], h[2]));
      hull = &box.hull;
    } else {
      hull = static_cast<const motion::ConvexShape*>(shape.shape)->m_hull;
    }
    const PhysTransform identity = PhysTransform::Identity();
    motion::HullHullSeparation separation;
    motion::HullHullSeparatingAxes(separation, shape.t, *hull, identity, triangle.hull, edges != 0);
    ContactPoint out[64];
    return separation.kind != motion::kHullsSeparated &&
           motion::HullHullContacts(out, 64, shape.t, *hull, identity, triangle.hull, separation, true) == 0;
  }

  // Depth left after the triangle moves out along the normal (from the
  // shape toward it) by the reported depth and a little more.
  static double TriangleDepthAfterPushOut(const Placed& shape, Triangle t, const Outcome& o, double depth) {
    const float push = static_cast<float>(-o.deepest + 2e-3 + 5e-3 * depth);
    for (PhysVector4& v : t.v) v = PhysVector4::MulAdd(v, o.normal, PhysVector4::Splat(push));
    return TriangleDepthOf(shape, t);
  }
};

// Random boxes and hulls around random triangles, with and without the
// edge axes. Every overlapping pair gets a contact. Among them are pairs
// whose incident face, clipped against the reference face, keeps nothing:
// their one contact is as deep as the penetration, along a normal that
// takes the triangle out of it. (Shallow clipped points of a triangle are
// kept as they are: the surface's other triangles carry the rest.)
TEST_F(TriangleDepth, EveryOverlappingPairGetsAContactAtItsDepth) {
  Random shapes(99);
  std::vector<motion::Shape*> hulls, boxes;
  for (int i = 0; i < 12; ++i) {
    std::vector<float> points;
    for (int k = 0; k < 8; ++k) {
      points.insert(points.end(),
                    {shapes.Uniform(-0.6f, 0.6f), shapes.Uniform(-0.5f, 0.5f), shapes.Uniform(-0.55f, 0.55f)});
    }
    motion::ConvexShapeBuilder* hull = MakeHullShape(points);
    ASSERT_NE(hull, nullptr);
    hulls.push_back(hull);
    boxes.push_back(new motion::BoxShape(shapes.Uniform(0.15f, 0.7f), shapes.Uniform(0.15f, 0.7f),
                                         shapes.Uniform(0.15f, 0.7f)));
  }
  struct Kind {
    const char* name;
    const std::vector<motion::Shape*>& shapes;
    uint8_t edges;
    int trials;
  };
  const Kind kinds[] = {{"box-triangle, face axes only", boxes, 0, 3000},
                        {"box-triangle", boxes, 1, 3000},
                        {"hull-triangle, face axes only", hulls, 0, 3000},
                        {"hull-triangle", hulls, 1, 6000}};
  int clippedNothingWithEdges = 0;
  for (const Kind& kind : kinds) {
    Random r(21);
    int overlapping = 0, clippedNothing = 0, none = 0, shallow = 0, tooDeep = 0, notOut = 0;
    std::string first;
    auto fail = [&](int& counter, const char* what, int trial, double depth, double deepest) {
      if (counter++ == 0) {
        first += std::string(" ") + what + " at trial " + std::to_string(trial) + " (depth " + std::to_string(depth) +
                 ", deepest " + std::to_string(deepest) + ");";
      }
    };
    for (int trial = 0; trial < kind.trials; ++trial) {
      Triangle t;
      for (PhysVector4& v : t.v) v = PhysVector4::Mul(r.Direction(), PhysVector4::Splat(r.Uniform(0.2f, 1.5f)));
      const PhysVector4 at = PhysVector4::Mul(r.Direction(), PhysVector4::Splat(r.Uniform(0.0f, 1.0f)));
      const Placed a = Make(kind.shapes[trial % 12], r.Pose(at));
      const double depth = TriangleDepthOf(a, t);
      if (depth < 1e-3) continue;
      ++overlapping;
      const Outcome o = CollideTriangle(a, t, kind.edges);
      if (o.count == 0) {
        fail(none, "no contact", trial, depth, 0.0);
        continue;
      }
      if (!ClippingKeepsNothing(a, t, kind.edges)) continue;
      ++clippedNothing;
      EXPECT_EQ(o.count, 1u) << kind.name << " at trial " << trial;
      if (-o.deepest < depth - 1e-3 - 5e-3 * depth) fail(shallow, "too shallow", trial, depth, o.deepest);
      // With the edge axes the contact is the penetration's, up to the
      // kernels' preference for face axes.
      if (kind.edges != 0 && -o.deepest > depth + 0.05 * depth + 0.02) fail(tooDeep, "too deep", trial, depth, o.deepest);
      if (TriangleDepthAfterPushOut(a, t, o, depth) > 1e-5 + 0.01 * depth) {
        fail(notOut, "not out", trial, depth, o.deepest);
      }
    }
    if (kind.edges != 0) clippedNothingWithEdges += clippedNothing;
    // The sweep holds pairs that clipping alone leaves without a contact.
    if (kind.edges == 0) {
      EXPECT_GT(clippedNothing, 5) << kind.name;
    }
    EXPECT_GT(overlapping, 900) << kind.name;
    EXPECT_EQ(none + shallow + tooDeep + notOut, 0)
        << kind.name << " of " << overlapping << " overlapping (" << clippedNothing << " clipped to nothing): " << none
        << " without contact, " << shallow << " too shallow, " << tooDeep << " too deep, " << notOut
        << " not out along the normal;" << first;
  }
  EXPECT_GT(clippedNothingWithEdges, 0);
  for (auto* s : hulls) delete s;
  for (auto* s : boxes) delete s;
}

}  // namespace
