// The geometric tests and the constrained triangulation of script point
// sets. Triangulations are checked by their invariants (orientation,
// neighbour symmetry, kept segments, carved holes, empty circumcircles),
// not by the order the triangulator happens to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "familytestsupport.h"

namespace {

using familytest::Call;
using mth::Vector3;

// Runs three geometry functions of the script library by number (8179, 8180 and 8801) and checks
// their answers. For a triangulation, the point, segment and hole arrays are laid on the script
// stack, the function runs, and its output is copied into a TriangulationRun, which
// CheckInvariants can walk as a mesh. Corners and neighbours hold three entries per triangle. Read
// ran before result: a stopped call leaves result at 0, which is also the answer for an empty
// triangulation.
struct TriangulationRun {
  bool ran = false;
  int32_t result = 0;
  std::vector<int32_t> corners, neighbours;
};

class GeometryTest : public familytest::FamilyTest {
 protected:
  // MTH_Triangulate with every array in the script's memory; the output
  // arrays hold room triangles (filled with -7 first).
  // With outside set, the corner array is memory no script owns.
  static TriangulationRun Triangulate(const std::vector<Vector3>& points, const std::vector<int32_t>& segments,
                                      const std::vector<Vector3>& holes, int32_t room = 64, int32_t* outside = nullptr) {
    // The reset comes first because the arrays and the arguments must share one stack: resetting
    // later would drop the arrays the references point to.
    AIStack::Reset(0, 0);
    auto place = [](const void* data, size_t bytes) {
      // An empty vector may give a null data pointer, so one zero int is pushed in its place. The
      // reference made from it then still names script memory, while the count pushed as an
      // argument stays 0.
      static const int32_t kNone = 0;
      return AIStack::PushValue(bytes != 0 ? data : &kNone, bytes != 0 ? uint32_t(bytes) : 4u);
    };
    // All five arrays go below the arguments. The result takes the place of the arguments, so it
    // cannot cover the output arrays that are read after the call. The factor 12 relies on Vector3
    // being three packed floats.
    void* p = place(points.data(), points.size() * 12);
    void* s = place(segments.data(), segments.size() * 4);
    void* h = place(holes.data(), holes.size() * 12);
    // Three ints per triangle, so the default room of 64 gives 192 entries in each output array.
    // No valid corner or neighbour is -7, so an untouched entry can be told from a written one.
    const std::vector<int32_t> fill(size_t(room) * 3, -7);
    auto* corners = static_cast<int32_t*>(place(fill.data(), fill.size() * 4));
    auto* neighbours = static_cast<int32_t*>(place(fill.data(), fill.size() * 4));
    familytest::Push(static_cast<int32_t>(points.size()));
    EXPECT_TRUE(AIStack::PushReference(p, 4));
    // Segments are passed as a count of pairs, not of ints: the eight ints of a square's loop are
    // 4 segments.
    familytest::Push(static_cast<int32_t>(segments.size() / 2));
    EXPECT_TRUE(AIStack::PushReference(s, 4));
    familytest::Push(static_cast<int32_t>(holes.size()));
    EXPECT_TRUE(AIStack::PushReference(h, 4));
    // With a foreign array the script's own corner array still lies on the stack, but nothing
    // refers to it, so run.corners then shows just the filler.
    EXPECT_TRUE(AIStack::PushReference(outside != nullptr ? outside : corners, 4));
    EXPECT_TRUE(AIStack::PushReference(neighbours, 4));
    TriangulationRun run;
    run.ran = familytest::Run(8801);
    // A stopped call has pushed no result, so popping is allowed only after a completed one.
    if (run.ran) run.result = familytest::Pop<int32_t>();
    // Copied even after a stopped or refused call, so that tests can check that nothing was
    // written.
    run.corners.assign(corners, corners + fill.size());
    run.neighbours.assign(neighbours, neighbours + fill.size());
    return run;
  }

  // Twice the signed area of a, b, c in the xy plane, positive when they run counter-clockwise; z
  // is ignored. For (0,0), (4,0), (4,4) it is 4 * 4 - 0 * 4 = 16, an area of 8.
  static float Cross(const Vector3& a, const Vector3& b, const Vector3& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  }

  // Orientation, neighbour symmetry across shared edges, boundary edges
  // only on segments, every segment kept; answers the total area.
  static float CheckInvariants(const std::vector<Vector3>& points, const std::vector<int32_t>& segments,
                               const TriangulationRun& run) {
    // Edges are stored smaller index first, so an edge compares equal whichever way a triangle or
    // a segment runs along it.
    std::set<std::pair<int32_t, int32_t>> constrained, edges;
    for (size_t i = 0; i + 1 < segments.size(); i += 2)
      constrained.insert(std::minmax(segments[i], segments[i + 1]));
    float area = 0;
    for (int32_t t = 0; t < run.result; ++t) {
      const int32_t* c = &run.corners[3 * size_t(t)];
      for (int i = 0; i < 3; ++i) {
        EXPECT_GE(c[i], 0);
        EXPECT_LT(c[i], int32_t(points.size()));
      }
      const float twice = Cross(points[c[0]], points[c[1]], points[c[2]]);
      EXPECT_GT(twice, 0.0f) << "triangle " << t << " is not counter-clockwise";
      area += twice / 2;
      for (int i = 0; i < 3; ++i) {
        // Neighbour i lies across the edge opposite corner i, the one between corners i + 1 and i
        // + 2. minmax answers references into run.corners here, which outlives the loop.
        const auto edge = std::minmax(c[(i + 1) % 3], c[(i + 2) % 3]);
        edges.insert(edge);
        const int32_t n = run.neighbours[3 * size_t(t) + i];
        // An outer edge is allowed on a segment alone; anywhere else it would mean a gap in the
        // mesh.
        if (n == -1) {
          EXPECT_TRUE(constrained.count(edge)) << "open edge " << edge.first << "-" << edge.second;
          continue;
        }
        // Checked before n is used as an index below; a bad value is reported and the edge
        // skipped.
        if (n < 0 || n >= run.result) {
          ADD_FAILURE() << "neighbour " << n << " of triangle " << t;
          continue;
        }
        // The neighbour must name t in one of its own slots, and the edge opposite that slot must
        // be this same edge. Naming each other is not enough, as two triangles could do so across
        // different edges.
        const int32_t* d = &run.corners[3 * size_t(n)];
        int back = -1;
        for (int j = 0; j < 3; ++j)
          if (run.neighbours[3 * size_t(n) + j] == t) back = j;
        if (back == -1) {
          ADD_FAILURE() << "neighbour " << n << " does not name " << t;
          continue;
        }
        EXPECT_EQ(std::minmax(d[(back + 1) % 3], d[(back + 2) % 3]), edge);
      }
    }
    // Catches a segment that no triangle has as an edge. The caller's segments must therefore not
    // run through a further point, which would split them into shorter edges.
    for (const auto& segment : constrained) EXPECT_TRUE(edges.count(segment)) << segment.first << "-" << segment.second;
    return area;
  }

  // Index pairs of a closed loop over count consecutive points; the modulo joins the last to the
  // first. Loop(4, 4) gives 4-5, 5-6, 6-7, 7-4.
  static std::vector<int32_t> Loop(int32_t first, int32_t count) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < count; ++i) {
      out.push_back(first + i);
      out.push_back(first + (i + 1) % count);
    }
    return out;
  }
};

TEST_F(GeometryTest, PointInTriangleAndTriangleAgainstBox) {
  const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  struct Case {
    Vector3 p, normal;
    int32_t expected;
  };
  // The triangle runs counter-clockwise seen from +z, so the same point is inside for a +z normal
  // and outside for -z or a zero normal. A point on a corner counts as inside.
  const Case cases[] = {
      {Vector3(0.2f, 0.2f, 0), Vector3(0, 0, 1), 1},  {Vector3(0.2f, 0.2f, 0), Vector3(0, 0, -1), 0},
      {Vector3(0.2f, 0.2f, 0), Vector3(), 0},         {Vector3(0.8f, 0.8f, 0), Vector3(0, 0, 1), 0},
      {a, Vector3(0, 0, 1), 1},                       {a, Vector3(0, 0, -1), 0},
      {Vector3(0.2f, 0.2f, 5), Vector3(0.1f, 0, 2), 1},  // projected along the dominant axis
  };
  for (const Case& k : cases) EXPECT_EQ(Call<int32_t>(8180, k.p, a, b, c, k.normal), k.expected);
  const Vector3 lo(-1, -1, -1), hi(1, 1, 1);
  // One corner inside the box is enough for an overlap. The next triangle lies in the plane z = 2,
  // above the box, and the last has all corners outside yet cuts through the middle.
  EXPECT_EQ(Call<int32_t>(8179, Vector3(0.5f, 0.5f, 0.5f), Vector3(5, 5, 5), Vector3(5, 6, 5), lo, hi), 1);
  EXPECT_EQ(Call<int32_t>(8179, Vector3(-3, -3, 2), Vector3(3, -3, 2), Vector3(0, 3, 2), lo, hi), 0);
  EXPECT_EQ(Call<int32_t>(8179, Vector3(-3, -3, 0), Vector3(3, -3, 0), Vector3(0, 3, 0), lo, hi), 1);
}

TEST_F(GeometryTest, ClosedLoopsAreTriangulatedAndHolesCarved) {
  const std::vector<Vector3> square = {Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 4, 0), Vector3(0, 4, 0)};
  TriangulationRun run = Triangulate(square, Loop(0, 4), {});
  ASSERT_TRUE(run.ran);
  ASSERT_EQ(run.result, 2);
  EXPECT_FLOAT_EQ(CheckInvariants(square, Loop(0, 4), run), 16.0f);
  // Each is the other's neighbour across the diagonal, -1 elsewhere.
  EXPECT_EQ(std::count(run.neighbours.begin(), run.neighbours.begin() + 6, -1), 4);
  EXPECT_EQ(run.corners[6], -7);  // nothing past the triangles

  // A ring: the inner square is a hole.
  std::vector<Vector3> ring = square;
  // The inner square gets indices 4 to 7, which Loop(4, 4) below depends on.
  for (const Vector3& v : {Vector3(1, 1, 0), Vector3(3, 1, 0), Vector3(3, 3, 0), Vector3(1, 3, 0)}) ring.push_back(v);
  std::vector<int32_t> loops = Loop(0, 4);
  for (int32_t i : Loop(4, 4)) loops.push_back(i);
  run = Triangulate(ring, loops, {Vector3(2, 2, 0)});
  // The ring covers 16 - 4 = 12. Its 4 outer and 4 inner points give one triangle per boundary
  // edge, 8 in all.
  ASSERT_EQ(run.result, 8);
  EXPECT_FLOAT_EQ(CheckInvariants(ring, loops, run), 12.0f);
  for (int32_t t = 0; t < run.result; ++t) {
    Vector3 centre;
    // The average of the corners always lies inside the triangle. As the inner segments are kept
    // as edges, no triangle straddles them, so this point tells which side the whole triangle is
    // on.
    for (int i = 0; i < 3; ++i) centre += ring[run.corners[3 * t + i]] * (1.0f / 3);
    EXPECT_FALSE(centre.x > 1 && centre.x < 3 && centre.y > 1 && centre.y < 3) << "triangle in the hole";
  }
  // Without the hole point the inner square is filled.
  run = Triangulate(ring, loops, {});
  // The inner loop alone does not carve: its square adds 2 triangles to the ring's 8 and brings
  // the area back to 16.
  EXPECT_EQ(run.result, 10);
  EXPECT_FLOAT_EQ(CheckInvariants(ring, loops, run), 16.0f);

  // A duplicate point takes the first one's index.
  std::vector<Vector3> doubled = square;
  // Index 4 repeats point 2, so a corner naming 4 would mean that the copy was used as a point of
  // its own.
  doubled.push_back(square[2]);
  run = Triangulate(doubled, Loop(0, 4), {});
  ASSERT_EQ(run.result, 2);
  for (int32_t i = 0; i < 6; ++i) EXPECT_LT(run.corners[i], 4);
}

TEST_F(GeometryTest, TrianglesInsideAConvexLoopHaveEmptyCircumcircles) {
  const std::vector<Vector3> points = {Vector3(0, 0, 0),   Vector3(10, -1, 0), Vector3(14, 6, 0), Vector3(6, 12, 0),
                                       Vector3(-3, 7, 0),  Vector3(4, 3, 0),   Vector3(7, 5, 0),  Vector3(2.5f, 6.5f, 0)};
  // The loop is the convex hull itself, so its segments force no inner edge and the empty circle
  // rule must hold for every triangle.
  const std::vector<int32_t> hull = Loop(0, 5);
  const TriangulationRun run = Triangulate(points, hull, {});
  ASSERT_EQ(run.result, 2 * 8 - 5 - 2);  // 2n - h - 2 with h = 5 hull points
  CheckInvariants(points, hull, run);
  for (int32_t t = 0; t < run.result; ++t) {
    const Vector3 &a = points[run.corners[3 * t]], &b = points[run.corners[3 * t + 1]], &c = points[run.corners[3 * t + 2]];
    for (size_t p = 0; p < points.size(); ++p) {
      const Vector3& d = points[p];
      // The in-circle determinant of a counter-clockwise triangle.
      const double adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y, cdx = c.x - d.x, cdy = c.y - d.y;
      // Positive when d lies inside the circle through a, b and c. The triangle's own corners are
      // tested too and give 0, which the small tolerance lets pass; doubles keep rounding well
      // below it.
      const double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                         (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
      EXPECT_LE(det, 1e-6) << "point " << p << " inside the circle of triangle " << t;
    }
  }
}

TEST_F(GeometryTest, CrossingsFewPointsAndBadArraysAreRefused) {
  const std::vector<Vector3> cross = {Vector3(0, 0, 0), Vector3(2, 2, 0), Vector3(0, 2, 0), Vector3(2, 0, 0)};
  // The two diagonals meet at (1, 1), where there is no point. This is an answered failure: the
  // code runs on with -1, and both arrays stay untouched.
  TriangulationRun run = Triangulate(cross, {0, 1, 2, 3}, {});
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.result, -1);
  EXPECT_TRUE(std::all_of(run.corners.begin(), run.corners.end(), [](int32_t v) { return v == -7; }));
  EXPECT_TRUE(std::all_of(run.neighbours.begin(), run.neighbours.end(), [](int32_t v) { return v == -7; }));
  // Points alone: the hull is carved away with everything outside a loop.
  run = Triangulate({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)}, {}, {});
  EXPECT_EQ(run.result, 0);
  // Two points cannot form a triangle, which is answered with 0 and not with the -1 of crossing
  // segments.
  run = Triangulate({Vector3(0, 0, 0), Vector3(1, 0, 0)}, {0, 1}, {});
  EXPECT_TRUE(run.ran);
  EXPECT_EQ(run.result, 0);
  // A segment naming no point, or output arrays outside the script's
  // memory, stop the code without writing.
  const std::vector<Vector3> square = {Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 4, 0), Vector3(0, 4, 0)};
  // Four points allow indices 0 to 3, so 9 is past the end and -1 below the start.
  EXPECT_FALSE(Triangulate(square, {0, 1, 1, 9}, {}).ran);
  EXPECT_FALSE(Triangulate(square, {0, 1, -1, 2}, {}).ran);
  // Memory of the engine's window, so a script word can name it, but not part of the script's
  // stack.
  auto* foreign = static_cast<int32_t*>(familytest::AllocInWindow(64));
  foreign[0] = -7;
  run = Triangulate(square, Loop(0, 4), {}, 64, foreign);
  EXPECT_FALSE(run.ran);
  EXPECT_EQ(foreign[0], -7);
  // The neighbour array was a valid target, so its filler shows that the call stopped before
  // writing any output.
  EXPECT_EQ(run.neighbours[0], -7);
  familytest::FreeInWindow(foreign);
}

}  // namespace
