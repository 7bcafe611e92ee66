// Ray casts against geometric visuals and their per-triangle surface values,
// and the sound networks' floor service built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/geom/intersect.h"
#include "kernel/math/transform.h"
#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "slib/recordreader.h"
#include "slib/snfdata.h"
#include "slib/snfgeometry.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/snfwriter.h"
#include "visuals/geometricvisual.h"
#include "zev/geometryquery.h"
#include "visuals/snffloorquery.h"
#include "testsupport/zev/geometrywriter.h"
#include "zev/visualhooks.h"
#include "visuals/visualresource.h"
#include "visualsupport.h"

namespace {

// A placement of the test's own: local (x, y, z) -> world
// (tx - y s, ty + x s, tz + z s) when turned a quarter about z, else
// (tx + x s, ty + y s, tz + z s).
struct GeoQueryPlacement {
  const char* name;
  // Turns x towards y, counter-clockwise seen from +z, so z keeps its direction in every
  // placement.
  bool quarterTurn;
  // Uniform, so a distance in the visual's frame times this is the distance in the world.
  float scale;
  mth::Vector3 translation;

  mth::Vector3 ToWorld(const mth::Vector3& p) const {
    // Turn, then scale, then move. Local (7, 2, 2) turned is (-2, 7, 2); scaled by 2 and moved by
    // (100, -20, 3) it becomes (96, -6, 7).
    const mth::Vector3 turned = quarterTurn ? mth::Vector3(-p.y, p.x, p.z) : p;
    return translation + turned * scale;
  }
  // Builds the same mapping as ToWorld in the kernel's form, where a row holds the image of a
  // local axis: x goes to (0, 1, 0) and y to (-1, 0, 0) under the quarter turn. ToWorld works
  // without matrices, so the tests compare two separate calculations.
  Transform Make() const {
    Transform t;
    const mth::Vector3 rows[3] = {quarterTurn ? mth::Vector3(0, 1, 0) : mth::Vector3(1, 0, 0),
                                  quarterTurn ? mth::Vector3(-1, 0, 0) : mth::Vector3(0, 1, 0), mth::Vector3(0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
      t.m_RotationMatrix.SetRow3(i, rows[i]);
      // The scale goes into the scaled matrix alone; the rotation matrix keeps unit rows.
      t.m_ScaledMatrix.SetRow3(i, rows[i] * scale);
    }
    t.m_Translation = translation;
    // The flag must agree with the matrices: it is set only when the scaled one differs from the
    // rotation.
    if (scale != 1.0f) t.mu32_Flags |= Transform::kHasScale;
    return t;
  }
};

// Tests pick entries by position, 1 for turned and moved and 2 for scaled as well, so new
// placements belong at the end.
const GeoQueryPlacement kGeoQueryPlacements[] = {
    {"identity", false, 1.0f, {0, 0, 0}},
    {"turned and moved", true, 1.0f, {100, -20, 3}},
    {"turned, moved and scaled by 2", true, 2.0f, {100, -20, 3}},
};

// The braces zero the rest of the triangle, so indices other than the points start at 0 rather
// than undefined.
GeomTriangle GeoQueryTriangle(uint16_t a, uint16_t b, uint16_t c) {
  GeomTriangle t{};
  t.mu16_Points[0] = a;
  t.mu16_Points[1] = b;
  t.mu16_Points[2] = c;
  return t;
}

// The floor: a 10 x 10 square at z 0 in two triangles (surface values
// {3, 9} below the diagonal x = y, {4, 5} above it); a lower floor at z -5
// under the first ({7, 8}); a triangle at x 20..30 facing down ({1, 1});
// and a triangle naming a point the visual lacks ({2, 2}).
std::unique_ptr<Zev_geometric> GeoQueryFloor() {
  auto g = std::make_unique<Zev_geometric>();
  // Ten points and two elements; no source is kept and no bounds helper is made, so casts on this
  // floor take the flat walk over the triangles.
  EXPECT_TRUE(g->Create(10, 0, 0, 2, 0, 0, 0, 0, 0, false, false));
  const float points[10][3] = {{0, 0, 0},   {10, 0, 0},  {10, 10, 0},  {0, 10, 0},  {0, 0, -5},
                               {10, 0, -5}, {10, 10, -5}, {20, 0, 0}, {30, 0, 0}, {30, 10, 0}};
  for (uint32_t i = 0; i < 10; ++i) g->SetPoint(i, points[i][0], points[i][1], points[i][2]);
  EXPECT_TRUE(g->SetElement(0, 2, 0, GeomElement::kNoMaterial, false));
  EXPECT_TRUE(g->SetElement(1, 3, 0, GeomElement::kNoMaterial, false));
  g->SetTriangle(0, 0, GeoQueryTriangle(0, 1, 2));
  g->SetTriangle(0, 1, GeoQueryTriangle(0, 2, 3));
  g->SetTriangle(1, 0, GeoQueryTriangle(4, 5, 6));
  // The corners run clockwise seen from above: the edges (10, 10) and (10, 0) give a normal along
  // -z. The triangles before it run the other way and face up.
  g->SetTriangle(1, 1, GeoQueryTriangle(7, 9, 8));
  // Only points 0 to 9 exist. The triangle is stored all the same, and a cast has to skip it
  // rather than read point 99.
  g->SetTriangle(1, 2, GeoQueryTriangle(7, 8, 99));
  // Two words a triangle, in triangle order: word s of triangle t is at 2 * t + s, so triangle 1
  // holds 4 and 5.
  const uint16_t upper[] = {3, 9, 4, 5};
  const uint16_t lower[] = {7, 8, 1, 1, 2, 2};
  EXPECT_TRUE(g->SetSurfaceWords(0, 2, upper));
  EXPECT_TRUE(g->SetSurfaceWords(1, 3, lower));
  // Has to follow the points and triangles, since the bounds are worked out from them.
  g->UpdateBounds(false, false);
  return g;
}

// Runs each case under each placement. The cases are written in the visual's frame and taken to
// the world by ToWorld, so one table serves for all three, and an error in the cast's change of
// frame shows up as a wrong point or distance.
TEST(GeometryQuery, ADownwardRayFindsTheClosestFrontFacingTriangleWherePlaced) {
  struct Case {
    const char* name;
    mth::Vector3 local;  // start, in the visual's frame
    float reach;         // in local units (times the scale in the world)
    // Both are -1 where the ray should find nothing; the hit test below reads only the element's
    // sign.
    int32_t element, triangle;
    uint16_t words[2];
    float hitZ;  // local
  };
  const Case cases[] = {
      {"below the diagonal", {7, 2, 2}, 10, 0, 0, {3, 9}, 0},
      {"above the diagonal", {2, 7, 2}, 10, 0, 1, {4, 5}, 0},
      {"beside the floor", {15, 5, 2}, 10, -1, -1, {0, 0}, 0},
      {"over a triangle facing down", {25, 2, 2}, 10, -1, -1, {0, 0}, 0},
      {"between the floors", {7, 2, -1}, 10, 1, 0, {7, 8}, -5},
      {"under every floor", {7, 2, -6}, 10, -1, -1, {0, 0}, 0},
      {"out of reach", {7, 2, 2}, 1.5f, -1, -1, {0, 0}, 0},
  };
  std::unique_ptr<Zev_geometric> floor = GeoQueryFloor();
  for (const GeoQueryPlacement& placement : kGeoQueryPlacements) {
    const Transform frame = placement.Make();
    // The difference of two placed points cancels the translation and leaves a vector as long as
    // the scale, which is why it is normalised before use.
    const mth::Vector3 down = placement.ToWorld({0, 0, -1}) - placement.ToWorld({0, 0, 0});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(placement.name) + ": " + c.name);
      zev::GeometryRay ray;
      // The distance goes in as the reach and comes back as the distance to the hit, so a new ray
      // is needed for each cast. A reach of 10 at scale 2 goes in as 20.
      ray.mf_Distance = c.reach * placement.scale;
      // A new hint names no triangle; a miss leaves it so, which is what the -1 entries of the
      // table check.
      zev::GeometryHint hint;
      const bool hit = zev::GeometryQuery::RayCast(*floor, frame, placement.ToWorld(c.local), down.Normalized(), ray, hint);
      ASSERT_EQ(hit, c.element >= 0);
      EXPECT_EQ(hint.mi_Element, c.element);
      EXPECT_EQ(hint.mi_Triangle, c.triangle);
      if (!hit) continue;
      const mth::Vector3 expected = placement.ToWorld({c.local.x, c.local.y, c.hitZ});
      EXPECT_NEAR((ray.m_Point - expected).Length(), 0.0f, 1e-4f);
      // From local z -1 to the lower floor at -5 is 4, or 8 in the world at scale 2.
      EXPECT_NEAR(ray.mf_Distance, (c.local.z - c.hitZ) * placement.scale, 1e-4f);
      EXPECT_NEAR(ray.m_Normal.Dot(down.Normalized()), -1.0f, 1e-5f) << "the floor faces up the ray";
      for (uint32_t s = 0; s < 2; ++s)
        EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*floor, s, hint.mi_Element, hint.mi_Triangle), c.words[s]);
    }
  }
}

// A hint only says where to begin. One that the ray misses, or that names no usable triangle,
// falls back to the full search; one that hits still loses to a closer triangle unless the first
// hit is asked for.
TEST(GeometryQuery, TheHintIsTriedFirstYetACloserTriangleWins) {
  std::unique_ptr<Zev_geometric> floor = GeoQueryFloor();
  const GeoQueryPlacement& placement = kGeoQueryPlacements[1];
  const Transform frame = placement.Make();
  // Over both floors: the upper one is 2 below this point and the lower one 7, and a reach of 20
  // takes in both.
  const mth::Vector3 start = placement.ToWorld({7, 2, 2});
  struct Case {
    const char* name;
    zev::GeometryHint hint;
    uint8_t flags;
    int32_t element, triangle;
  };
  const Case cases[] = {
      {"no hint", {-1, -1}, 0, 0, 0},
      {"the triangle hit", {0, 0}, 0, 0, 0},
      {"the floor below: the closer one replaces it", {1, 0}, 0, 0, 0},
      {"the floor below, first hit: taken at once", {1, 0}, zev::GeometryRay::kFirstHit, 1, 0},
      {"a triangle the ray misses", {0, 1}, 0, 0, 0},
      {"a triangle out of range", {0, 99}, 0, 0, 0},
      {"an element out of range", {7, 0}, 0, 0, 0},
      {"a triangle with a missing point", {1, 2}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zev::GeometryRay ray;
    ray.mf_Distance = 20.0f;
    ray.mu8_Flags = c.flags;
    // The cast overwrites the hint with what it found, so it gets a copy of the case's.
    zev::GeometryHint hint = c.hint;
    // The placement turns about z and does not scale, so down is (0, 0, -1) in the world as well.
    ASSERT_TRUE(zev::GeometryQuery::RayCast(*floor, frame, start, {0, 0, -1}, ray, hint));
    EXPECT_EQ(hint.mi_Element, c.element);
    EXPECT_EQ(hint.mi_Triangle, c.triangle);
    EXPECT_NEAR(ray.mf_Distance, c.element == 0 ? 2.0f : 7.0f, 1e-5f);
  }
  // A ray that misses the visual's bounds leaves the hint as it was.
  zev::GeometryRay ray;
  ray.mf_Distance = 20.0f;
  zev::GeometryHint hint{1, 0};
  // Local (50, 50) lies outside the points, which span 0 to 30 in x and 0 to 10 in y.
  EXPECT_FALSE(zev::GeometryQuery::RayCast(*floor, frame, placement.ToWorld({50, 50, 2}), {0, 0, -1}, ray, hint));
  EXPECT_EQ(hint.mi_Element, 1);
  EXPECT_EQ(hint.mi_Triangle, 0);
}

// A floor of 8 x 8 cells of 1.5, two triangles each, whose surface values
// name the cell: with the visual's bounds helper the cast walks the cells,
// without it every triangle; both find the cell under every probe.
std::unique_ptr<Zev_geometric> GeoQueryGrid(bool withHelper) {
  constexpr uint32_t n = 8;
  auto g = std::make_unique<Zev_geometric>();
  // kKeepSource decides between the two grids: the same UpdateBounds call below yields a helper
  // with it and none without it.
  EXPECT_TRUE(g->Create((n + 1) * (n + 1), 0, 0, 1, 0, 0, 0, 0, withHelper ? Zev_geometric::kKeepSource : 0, false,
                        false));
  // Heights alternate between 0 and 0.25 like a chessboard, so neighbouring triangles are not in
  // one plane; a probe started at height 1 is above them all.
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) g->SetPoint(y * (n + 1) + x, 1.5f * x, 1.5f * y, 0.25f * ((x + y) % 2));
  EXPECT_TRUE(g->SetElement(0, 2 * n * n, 0, GeomElement::kNoMaterial, false));
  std::vector<uint16_t> words;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const auto p = static_cast<uint16_t>(y * (n + 1) + x);
      const auto cell = static_cast<uint16_t>(y * n + x);
      // p is the cell's corner nearest the origin, p + 1 the next in x, and p + n + 1 and p + n +
      // 2 the same two a row on. Cell 1 has p = 1 and the triangles {1, 2, 11} and {1, 11, 10},
      // split along the diagonal from p.
      g->SetTriangle(0, 2 * cell, GeoQueryTriangle(p, p + 1, p + n + 2));
      g->SetTriangle(0, 2 * cell + 1, GeoQueryTriangle(p, p + n + 2, p + n + 1));
      // For both triangles the first word is the cell's number; the second is 0 below the diagonal
      // and 1 above it.
      words.insert(words.end(), {cell, 0, cell, 1});
    }
  EXPECT_TRUE(g->SetSurfaceWords(0, 2 * n * n, words.data()));
  g->UpdateBounds(true, false);
  return g;
}

TEST(GeometryQuery, TheBoundsHelperWalkFindsWhatTestingEveryTriangleFinds) {
  for (bool withHelper : {false, true}) {
    SCOPED_TRACE(withHelper ? "with the helper" : "every triangle");
    std::unique_ptr<Zev_geometric> grid = GeoQueryGrid(withHelper);
    // Makes sure that each round takes the path it is named for; otherwise both could run the flat
    // walk and still pass.
    ASSERT_EQ(grid->GetBoundsHelper() != nullptr, withHelper);
    const Transform frame = kGeoQueryPlacements[2].Make();
    // Probe rows and columns chosen clear of the cell borders.
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 21; ++i) {
        // The largest probe is x 11.51, y 11.66, still over the 12 x 12 floor, so a miss is an
        // error at every probe.
        const float x = 0.11f + 0.57f * static_cast<float>(i), y = 0.07f + 0.61f * static_cast<float>(j);
        zev::GeometryRay ray;
        ray.mf_Distance = 10.0f;
        zev::GeometryHint hint;
        const mth::Vector3 start = kGeoQueryPlacements[2].ToWorld({x, y, 1.0f});
        ASSERT_TRUE(zev::GeometryQuery::RayCast(*grid, frame, start, {0, 0, -1}, ray, hint)) << x << ", " << y;
        // Dropping the fraction gives the cell. For i = 3 and j = 0, x = 1.82 is 1.21 cells, so cx
        // = 1 and cy = 0 and the word should be 1; fx 0.21 exceeds fy 0.05, so it is the lower
        // triangle.
        const auto cx = static_cast<uint16_t>(x / 1.5f), cy = static_cast<uint16_t>(y / 1.5f);
        const float fx = x / 1.5f - cx, fy = y / 1.5f - cy;
        if (std::fabs(fx - fy) < 1e-3f) continue;  // on the diagonal either triangle will do
        EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*grid, 0, hint.mi_Element, hint.mi_Triangle), cy * 8 + cx)
            << x << ", " << y;
        EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*grid, 1, hint.mi_Element, hint.mi_Triangle), fy > fx ? 1 : 0)
            << x << ", " << y;
      }
  }
}

// A seeded scene for comparing the cell walk with testing every triangle:
// element 0 a bumpy 16 x 16 ground over (0..24)^2, element 1 150
// triangles of random sizes and turns floating above it. A level scene
// has the ground at height 0 and nothing floating: its tree has no height.
std::unique_ptr<Zev_geometric> GeoQuerySeededScene(bool withHelper, bool level = false) {
  constexpr uint32_t n = 16, floating = 150;
  // 17 x 17 = 289 ground points and 450 floating ones make 739, which fits the 16-bit point
  // indices.
  constexpr uint32_t groundPoints = (n + 1) * (n + 1);
  auto g = std::make_unique<Zev_geometric>();
  EXPECT_TRUE(g->Create(groundPoints + 3 * floating, 0, 0, 2, 0, 0, 0, 0,
                        withHelper ? Zev_geometric::kKeepSource : 0, false, false));
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) {
      // The x shift is at most 0.052, far less than the spacing of 1.5, so the columns are uneven
      // but never cross.
      const float px = 1.5f * x + 0.013f * ((x * 7 + y) % 5), py = 1.5f * y;
      g->SetPoint(y * (n + 1) + x, px, py, level ? 0.0f : 0.4f * std::sin(0.9f * px) + 0.3f * std::cos(1.1f * py));
    }
  EXPECT_TRUE(g->SetElement(0, 2 * n * n, 0, GeomElement::kNoMaterial, false));
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const auto p = static_cast<uint16_t>(y * (n + 1) + x);
      g->SetTriangle(0, 2 * (y * n + x), GeoQueryTriangle(p, p + 1, p + n + 2));
      g->SetTriangle(0, 2 * (y * n + x) + 1, GeoQueryTriangle(p, p + n + 2, p + n + 1));
    }
  // A fixed seed, started afresh in each call, gives the flat and the walked scene the same
  // triangles under the same numbers, so the tests can compare element and triangle indices
  // directly.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> place(0.0f, 24.0f), height(1.0f, 6.0f), spread(-1.5f, 1.5f);
  // A level scene keeps element 1 with no triangles, so element numbers mean the same in both
  // kinds of scene.
  EXPECT_TRUE(g->SetElement(1, level ? 0 : floating, 0, GeomElement::kNoMaterial, false));
  for (uint32_t t = 0; !level && t < floating; ++t) {
    const mth::Vector3 centre(place(rng), place(rng), height(rng));
    for (uint32_t k = 0; k < 3; ++k) {
      // The corners lie within 1.5 of the centre in x and y and 0.75 in z, so heights run from
      // 0.25 to 6.75. The ground stays within 0.7 of 0.
      const mth::Vector3 p = centre + mth::Vector3(spread(rng), spread(rng), 0.5f * spread(rng));
      g->SetPoint(groundPoints + 3 * t + k, p.x, p.y, p.z);
    }
    // Floating triangles share no points: triangle t owns 289 + 3t and the two after it.
    const auto first = static_cast<uint16_t>(groundPoints + 3 * t);
    g->SetTriangle(1, t, GeoQueryTriangle(first, first + 1, first + 2));
  }
  g->UpdateBounds(true, false);
  return g;
}

// What the kernel's ray-triangle test alone says of every triangle along a
// ray in the visual's own frame, with the cast's facing rule and reach.
struct GeoQueryCrossing {
  int32_t element, triangle;
  float distance;
  mth::Vector3 point, normal;
};

// The reference answer, found without RayCast, hints, bounds or tree: every triangle is tested and
// all crossings are kept, not just the closest, so that a first hit can be looked up among them.
std::vector<GeoQueryCrossing> GeoQueryEveryCrossing(const Zev_geometric& g, const mth::Vector3& origin,
                                                    const mth::Vector3& direction, float reach, bool backFaces) {
  std::vector<GeoQueryCrossing> crossings;
  // Distances along a unit vector are true lengths, which is what the reach is given in.
  const mth::Vector3 unit = direction.Normalized();
  for (uint32_t e = 0; e < g.m_ElementCount; ++e)
    for (uint32_t t = 0; t < g.m_Elements[e].mu32_TriangleCount; ++t) {
      const uint16_t* p = g.m_Elements[e].mp_Triangles[t].mu16_Points;
      const mth::Vector3 &a = g.m_Points[p[0]], &b = g.m_Points[p[1]], &c = g.m_Points[p[2]];
      const mth::Vector3 n = (b - a).Cross(c - a);
      // A ray going the same way as the normal sees the triangle's back. A product of exactly 0 is
      // not dropped here; the intersection test decides it.
      if (!backFaces && unit.Dot(n) > 0.0f) continue;
      GeoQueryCrossing x{static_cast<int32_t>(e), static_cast<int32_t>(t), 0.0f, {}, n.Normalized()};
      // The test writes the distance, so the comparison with the reach must come second. A
      // crossing exactly at the reach does not count.
      if (mth::RayTriangleIntersect(origin, unit, a, b, c, &x.distance, &x.point) && x.distance < reach)
        crossings.push_back(x);
    }
  return crossings;
}

struct GeoQuerySeededRay {
  mth::Vector3 origin, direction;
  float reach;
  bool backFaces;
};

// Down-tilted rays (some stopping short), straight down, level and any
// direction from inside the scene.
std::vector<GeoQuerySeededRay> GeoQuerySeededRays() {
  // Seeded apart from the scene and afresh in each call, so every caller gets the same 400 rays.
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> place(-1.0f, 25.0f), tilt(-0.6f, 0.6f), reach(8.0f, 18.0f),
      level(-0.5f, 6.0f), angle(0.0f, 6.2831853f), any(-1.0f, 1.0f);
  std::vector<GeoQuerySeededRay> rays;
  for (int i = 0; i < 400; ++i) {
    // Every second ray accepts back faces, so each of the four kinds below is tried both ways.
    const bool backFaces = i % 2 == 1;
    // Starts at height 9, above the highest floating corner at 6.75. The ground is at most 0.7
    // high, so a reach of 8 cannot get to it, while longer ones can.
    if (i < 250)
      rays.push_back({{place(rng), place(rng), 9.0f}, {tilt(rng), tilt(rng), -1.0f}, reach(rng), backFaces});
    else if (i < 300)
      rays.push_back({{place(rng), place(rng), 9.0f}, {0.0f, 0.0f, -1.0f}, 20.0f, backFaces});
    else if (i < 350) {
      // Level rays have a direction with z exactly 0, a case that a walk through cells must handle
      // without dividing by it.
      const float a = angle(rng);
      rays.push_back({{place(rng), place(rng), level(rng)}, {std::cos(a), std::sin(a), 0.0f}, 40.0f, backFaces});
    } else {
      // Begins among the triangles, at heights from -0.5 to 6, so that rays also start inside the
      // tree. The directions are not of unit length.
      rays.push_back({{place(rng), place(rng), level(rng)}, {any(rng), any(rng), any(rng)}, 30.0f, backFaces});
    }
  }
  return rays;
}

// Makes a new request for each cast, because a hit replaces the reach in the ray with its own
// distance.
zev::GeometryRay GeoQueryRequest(const GeoQuerySeededRay& r, uint8_t flags) {
  zev::GeometryRay ray;
  ray.mf_Distance = r.reach;
  // The flags are bits, so back faces can be joined to a first-hit request; the cast undoes the
  // widening to int.
  ray.mu8_Flags = static_cast<uint8_t>(flags | (r.backFaces ? zev::GeometryRay::kBackFaces : 0));
  return ray;
}

// Sets three answers side by side for each ray: the triangles by themselves, the flat walk and the
// walk through the tree's cells. The counters at the end guard the test itself, since it would
// prove little if the rays only missed or met a single triangle.
TEST(GeometryQuery, OnASeededSceneTheCellWalkHitsWhatEveryTriangleByItselfHits) {
  std::unique_ptr<Zev_geometric> flat = GeoQuerySeededScene(false), walked = GeoQuerySeededScene(true);
  ASSERT_EQ(flat->GetBoundsHelper(), nullptr);
  ASSERT_NE(walked->GetBoundsHelper(), nullptr);
  // A tree of a few cells would hardly be walked at all.
  ASSERT_GT(walked->GetBoundsHelper()->CellCount(), 8u);
  int hits = 0, misses = 0, layered = 0, firstHitsElsewhere = 0;
  const Transform identity;
  for (const GeoQuerySeededRay& r : GeoQuerySeededRays()) {
    SCOPED_TRACE(::testing::Message() << "ray from (" << r.origin.x << ", " << r.origin.y << ", " << r.origin.z
                                      << ") along (" << r.direction.x << ", " << r.direction.y << ", "
                                      << r.direction.z << ")" << (r.backFaces ? " with back faces" : ""));
    // The flat scene's crossings serve for the walked scene too, because both hold the same
    // triangles.
    const std::vector<GeoQueryCrossing> crossings =
        GeoQueryEveryCrossing(*flat, r.origin, r.direction, r.reach, r.backFaces);
    const GeoQueryCrossing* closest = nullptr;
    for (const GeoQueryCrossing& x : crossings)
      if (!closest || x.distance < closest->distance) closest = &x;
    hits += closest != nullptr;
    misses += closest == nullptr;
    layered += crossings.size() > 1;

    // The closest hit: the same triangle, distance, point and normal by
    // both paths and by the triangles alone.
    for (const Zev_geometric* g : {flat.get(), walked.get()}) {
      zev::GeometryRay ray = GeoQueryRequest(r, 0);
      zev::GeometryHint hint;
      // Both paths must also agree on a miss, so a false answer is checked before the loop goes
      // on.
      ASSERT_EQ(zev::GeometryQuery::RayCast(*g, identity, r.origin, r.direction, ray, hint), closest != nullptr)
          << (g == flat.get() ? "flat" : "walked");
      if (!closest) continue;
      EXPECT_EQ(hint.mi_Element, closest->element);
      EXPECT_EQ(hint.mi_Triangle, closest->triangle);
      // Compared exactly: under the identity frame the cast should give the same numbers as the
      // kernel's test, although it is handed the direction at its original length. Only the normal
      // is allowed a tolerance.
      EXPECT_EQ(ray.mf_Distance, closest->distance);
      EXPECT_EQ(ray.m_Point, closest->point);
      EXPECT_NEAR((ray.m_Normal - closest->normal).Length(), 0.0f, 1e-6f);
    }

    // A first hit is one of the ray's crossings, with its own distance.
    zev::GeometryRay first = GeoQueryRequest(r, zev::GeometryRay::kFirstHit);
    zev::GeometryHint firstHint;
    ASSERT_EQ(zev::GeometryQuery::RayCast(*walked, identity, r.origin, r.direction, first, firstHint),
              closest != nullptr);
    if (!closest) continue;
    // Looks up the crossing that the first hit names. If none is found, the cast reported a
    // triangle that the ray does not cross within its reach.
    const GeoQueryCrossing* named = nullptr;
    for (const GeoQueryCrossing& x : crossings)
      if (x.element == firstHint.mi_Element && x.triangle == firstHint.mi_Triangle) named = &x;
    ASSERT_NE(named, nullptr) << firstHint.mi_Element << "/" << firstHint.mi_Triangle;
    EXPECT_EQ(first.mf_Distance, named->distance);
    // Counts first hits other than the closest. Were this to stay 0, kFirstHit would be doing no
    // more than an ordinary cast in this test.
    firstHitsElsewhere += named != closest;
  }
  // The scene and rays reach every case: misses, several crossings on a
  // ray, and first hits that are not the closest.
  EXPECT_GT(hits, 180);
  EXPECT_GT(misses, 20);
  EXPECT_GT(layered, 25);
  EXPECT_GT(firstHitsElsewhere, 0);
}

// Compares the two walks with each other only, now under placements that turn, move and scale. The
// level scene adds a tree whose bounds have no thickness in z.
TEST(GeometryQuery, PlacedAndScaledTheCellWalkAnswersAsTheFlatWalk) {
  for (bool level : {false, true})
  for (const GeoQueryPlacement& placement : kGeoQueryPlacements) {
    SCOPED_TRACE(::testing::Message() << placement.name << (level ? ", level scene" : ""));
    std::unique_ptr<Zev_geometric> flat = GeoQuerySeededScene(false, level), walked = GeoQuerySeededScene(true, level);
    ASSERT_NE(walked->GetBoundsHelper(), nullptr);
    const TriangleCellTree& tree = *walked->GetBoundsHelper();
    // Checks that the level scene really gives a tree of zero height and the bumpy one does not.
    ASSERT_EQ(tree.m_Max.z == tree.m_Min.z, level);
    const Transform frame = placement.Make();
    int hits = 0;
    for (const GeoQuerySeededRay& r : GeoQuerySeededRays()) {
      const mth::Vector3 start = placement.ToWorld(r.origin);
      // The difference of two placed points drops the translation but keeps the scale, so the
      // direction is passed in at whatever length it has.
      const mth::Vector3 along = placement.ToWorld(r.origin + r.direction) - start;
      zev::GeometryRay a = GeoQueryRequest(r, 0), b = GeoQueryRequest(r, 0);
      a.mf_Distance = b.mf_Distance = r.reach * placement.scale;
      zev::GeometryHint ha, hb;
      const bool hit = zev::GeometryQuery::RayCast(*flat, frame, start, along, a, ha);
      ASSERT_EQ(zev::GeometryQuery::RayCast(*walked, frame, start, along, b, hb), hit);
      if (!hit) continue;
      ++hits;
      EXPECT_EQ(hb.mi_Element, ha.mi_Element);
      EXPECT_EQ(hb.mi_Triangle, ha.mi_Triangle);
      // Exact, as both walks should reach the same triangle test with the same numbers; a walk
      // that altered the ray on the way would differ here.
      EXPECT_EQ(b.mf_Distance, a.mf_Distance);
      EXPECT_EQ(b.m_Point, a.m_Point);
      EXPECT_EQ(b.m_Normal, a.m_Normal);
    }
    EXPECT_GT(hits, 180);
  }
}

// Records what it was asked; rejects one material and, optionally, the
// odd surface values.
class GeoQueryFilter final : public zev::GeometryFilter {
 public:
  // Counts the question before answering it, so rejected elements are counted too.
  bool AcceptElement(uint32_t material) override {
    ++elementAsks;
    return material != rejectedMaterial;
  }
  bool AcceptSurface(uint16_t value) override {
    ++surfaceAsks[value];
    return !rejectOdd || (value % 2) == 0;
  }
  // Elements store their material in 16 bits, so this default matches none of them and rejects
  // nothing.
  uint32_t rejectedMaterial = 0xFFFFFFFFu;
  bool rejectOdd = false;
  uint32_t elementAsks = 0;
  // One counter for each 16-bit value, so a surface value can index it without a range check.
  std::vector<uint32_t> surfaceAsks = std::vector<uint32_t>(65536, 0);
};

// Runs the same three filters on the tree and on the flat walk, as both have to ask before they
// accept a triangle.
TEST(GeometryQuery, FiltersLeaveOutElementsAndSurfacesInTheTreeAndTheFlatWalk) {
  for (bool withHelper : {false, true}) {
    SCOPED_TRACE(withHelper ? "with the helper" : "every triangle");
    std::unique_ptr<Zev_geometric> grid = GeoQueryGrid(withHelper);
    const Transform frame;
    const mth::Vector3 start(0.3f, 0.2f, 1.0f);  // over cell 0, lower triangle
    zev::GeometryRay ray;
    ray.mf_Distance = 10.0f;
    zev::GeometryHint hint;
    GeoQueryFilter accepting;
    ASSERT_TRUE(zev::GeometryQuery::RayCast(*grid, frame, start, {0, 0, -1}, ray, hint, &accepting));
    EXPECT_EQ(ray.mi32_Word, -1) << "every hit marks the word";
    EXPECT_GT(accepting.elementAsks, 0u);

    // The element's material rejected: none of its triangles is tested.
    GeoQueryFilter noElement;
    // Taken from the element itself, so it is whatever value the cast will pass to the filter.
    noElement.rejectedMaterial = grid->m_Elements[0].mu16_Material;
    zev::GeometryRay missed;
    missed.mf_Distance = 10.0f;
    zev::GeometryHint none;
    EXPECT_FALSE(zev::GeometryQuery::RayCast(*grid, frame, start, {0, 0, -1}, missed, none, &noElement));
    // No surface value was asked about, which shows that the element's verdict comes first and
    // spares its triangles.
    for (uint32_t asks : noElement.surfaceAsks) EXPECT_EQ(asks, 0u);

    // Odd surface values rejected: a ray over cell 1 passes through to
    // nothing; over cell 2 it hits.
    GeoQueryFilter even;
    even.rejectOdd = true;
    zev::GeometryRay odd;
    odd.mf_Distance = 10.0f;
    zev::GeometryHint oddHint;
    // x 1.8 is in cell 1, whose lower triangle has the words {1, 0}. Being rejected as odd shows
    // that the filter is given the first word, not the second.
    EXPECT_FALSE(zev::GeometryQuery::RayCast(*grid, frame, {1.5f + 0.3f, 0.2f, 1.0f}, {0, 0, -1}, odd, oddHint, &even));
    zev::GeometryRay kept;
    kept.mf_Distance = 10.0f;
    zev::GeometryHint keptHint;
    EXPECT_TRUE(zev::GeometryQuery::RayCast(*grid, frame, {3.0f + 0.3f, 0.2f, 1.0f}, {0, 0, -1}, kept, keptHint, &even));
    // x 3.3 is in cell 2, an even number, so the same filter lets the hit through.
    EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*grid, 0, keptHint.mi_Element, keptHint.mi_Triangle), 2);
  }
}

// The number of questions shows how far the verdicts are remembered. The grid has no helper, so
// its triangles are offered in index order and the counts can be foretold.
TEST(GeometryQuery, SixtyFourSurfaceVerdictsAreCachedAndTheSixtyFifthIsAskedEachTime) {
  std::unique_ptr<Zev_geometric> grid = GeoQueryGrid(false);
  // 128 triangles: values 0 to 63, then 64 alternating with 0 to 31.
  std::vector<uint16_t> words;
  for (uint16_t t = 0; t < 64; ++t) words.insert(words.end(), {t, 0});
  // Each round fills two triangles, so 32 rounds make the other 64. Value 64 is thus always next
  // to a different value, and never follows itself.
  for (uint16_t t = 0; t < 32; ++t) words.insert(words.end(), {64, 0, t, 0});
  ASSERT_TRUE(grid->SetSurfaceWords(0, 128, words.data()));
  GeoQueryFilter filter;
  zev::GeometryRay ray;
  ray.mf_Distance = 10.0f;
  zev::GeometryHint hint;
  zev::GeometryQuery::RayCast(*grid, Transform(), {0.3f, 0.2f, 1.0f}, {0, 0, -1}, ray, hint, &filter);
  // The ray crosses one triangle, yet all 64 values were asked about, so the surface is judged
  // before the triangle is tested. Values 0 to 31 occur twice and were still asked once.
  for (uint16_t v = 0; v < 64; ++v) EXPECT_EQ(filter.surfaceAsks[v], 1u) << v;
  EXPECT_EQ(filter.surfaceAsks[64], 32u) << "the lists are full: asked whenever it follows another value";
  // A new cast starts with empty caches.
  zev::GeometryRay again;
  again.mf_Distance = 10.0f;
  zev::GeometryQuery::RayCast(*grid, Transform(), {0.3f, 0.2f, 1.0f}, {0, 0, -1}, again, hint, &filter);
  // Once in each of the two casts; a cache that outlived the first would leave this at 1.
  EXPECT_EQ(filter.surfaceAsks[0], 2u);
}

TEST(GeometryQuery, BoundsOfThePointsGrownByAThousandthLocallyAndPlaced) {
  Zev_geometric box;
  ASSERT_TRUE(box.MakeBox(2.0f, 0));
  mth::Vector3 lo, hi, wlo, whi;
  const GeoQueryPlacement& placed = kGeoQueryPlacements[2];
  ASSERT_TRUE(zev::GeometryQuery::GetBounds(box, placed.Make(), lo, hi, wlo, whi));
  // Worked out again from the points, so the expected bounds do not depend on those the visual
  // keeps.
  mth::Vector3 pmin = box.m_Points[0], pmax = pmin;
  for (uint32_t i = 0; i < box.m_PointCount; ++i)
    for (int a = 0; a < 3; ++a) {
      pmin[a] = std::fmin(pmin[a], box.m_Points[i][a]);
      pmax[a] = std::fmax(pmax[a], box.m_Points[i][a]);
    }
  for (int a = 0; a < 3; ++a) {
    // The points span -1 to 1, so the bounds run from -1.001 to 1.001 on each axis.
    EXPECT_FLOAT_EQ(lo[a], pmin[a] - 0.001f);
    EXPECT_FLOAT_EQ(hi[a], pmax[a] + 0.001f);
  }
  // Turned a quarter and scaled by 2: world x spans the local y span.
  EXPECT_NEAR(wlo.x, placed.ToWorld({0, pmax.y, 0}).x - 0.001f, 1e-4f);
  // The margin is added after scaling: the far side is at -20 + 2 * 1 = -18, and the bound at
  // -17.999, not -17.998.
  EXPECT_NEAR(whi.y, placed.ToWorld({pmax.x, 0, 0}).y + 0.001f, 1e-4f);
  EXPECT_NEAR(whi.z, placed.ToWorld({0, 0, pmax.z}).z + 0.001f, 1e-4f);
  Zev_geometric empty;
  mth::Vector3 untouched(5, 5, 5);
  // A visual with no points has no bounds: the answer is false and the output keeps its value.
  EXPECT_FALSE(zev::GeometryQuery::GetBounds(empty, Transform(), untouched, hi, wlo, whi));
  EXPECT_EQ(untouched, mth::Vector3(5, 5, 5));
}

TEST(GeometryQuery, EntryWordsOutOfRangeAreZero) {
  std::unique_ptr<Zev_geometric> floor = GeoQueryFloor();
  struct Case {
    uint32_t selector;
    int32_t element, triangle;
    uint16_t expected;
  };
  // The first two are in range: selector 1, element 0, triangle 1 reads the word at 2 * 1 + 1 = 3,
  // which is 5. The others put one index just outside, below or above.
  const Case cases[] = {{0, 1, 2, 2}, {1, 0, 1, 5}, {2, 0, 0, 0}, {0, -1, 0, 0},
                        {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 0, -1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*floor, c.selector, c.element, c.triangle), c.expected)
        << c.selector << " " << c.element << " " << c.triangle;
  // Dropping an element's values, and a visual that never had any.
  EXPECT_TRUE(floor->SetSurfaceWords(0, 0, nullptr));
  EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*floor, 1, 0, 1), 0);
  // Element 0 lost its values, but element 1 still has its own.
  EXPECT_EQ(zev::GeometryQuery::GetEntryWord(*floor, 0, 1, 0), 7);
  EXPECT_FALSE(floor->SetSurfaceWords(2, 1, nullptr)) << "no such element";
  Zev_geometric box;
  ASSERT_TRUE(box.MakeBox(2.0f, 0));
  EXPECT_EQ(zev::GeometryQuery::GetEntryWord(box, 0, 0, 0), 0);
}

// The visual resource reader of the test: hands out the visuals it was
// given by key, and records what it was asked.
class GeoQueryResources final : public zev::VisualResourceInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::VisualResourceInterface>(this, id); }
  Visual* LoadVisual(big::Key key) override {
    // Noted before the search, so keys that find nothing are recorded as well.
    asked.push_back(key);
    for (auto& [k, v] : visuals)
      if (k == key) return std::exchange(v, nullptr);
    return nullptr;
  }
  // Owns the visuals still in it; the fixture deletes them in TearDown.
  std::vector<std::pair<big::Key, Visual*>> visuals;
  std::vector<big::Key> asked;
};

class SnfFloorQueryTest : public ::testing::Test {
 protected:
  void SetUp() override { zev::g_pVisualResources.Set(&m_Resources); }
  void TearDown() override {
    zev::g_pVisualResources.Set(nullptr);
    // Deletes what no test took; entries handed out are null by now, and deleting null does
    // nothing.
    for (auto& entry : m_Resources.visuals) delete entry.second;
  }
  GeoQueryResources m_Resources;
  zev::SnfFloorQuery m_Service;
};

TEST_F(SnfFloorQueryTest, LoadsGeometricFloorsOnlyAndAnswersThroughTheSoundInterface) {
  m_Resources.visuals.push_back({0x5100, GeoQueryFloor().release()});
  m_Resources.visuals.push_back({0x5101, new zevvisualtest::ScriptedVisual(Visual::kKindLod)});
  // Calls go through the sound library's interface, as the sound networks make them.
  slib::SnfGeometryInterface& floors = m_Service;
  const big::Key invalid = big::InvalidKey, absent = 0x51FF, other = 0x5101, floorKey = 0x5100;
  EXPECT_EQ(floors.LoadGeometry(nullptr), nullptr);
  EXPECT_EQ(floors.LoadGeometry(&invalid), nullptr);
  EXPECT_EQ(floors.LoadGeometry(&absent), nullptr) << "a key that names nothing, or damaged data";
  EXPECT_EQ(floors.LoadGeometry(&other), nullptr) << "not a geometric visual: released (the leak check sees it)";
  // The null and the invalid key are missing from the list: the service turns them away without
  // asking the reader.
  EXPECT_EQ(m_Resources.asked, (std::vector<big::Key>{absent, other}));
  void* geometry = floors.LoadGeometry(&floorKey);
  ASSERT_NE(geometry, nullptr);

  const GeoQueryPlacement& placement = kGeoQueryPlacements[1];
  const Transform frame = placement.Make();
  struct Probe {
    mth::Vector3 local;
    bool hits;
    int32_t row, column;
    uint16_t area[2];
  };
  const Probe probes[] = {{{7, 2, 1}, true, 0, 0, {3, 9}},
                          {{2, 7, 1}, true, 0, 1, {4, 5}},
                          {{15, 5, 1}, false, -1, -1, {0, 0}}};
  slib::SnfFloorHit last;
  for (const Probe& p : probes) {
    slib::SnfFloorHit hit;
    // Like a ray's distance, the length is the reach on the way in and the distance on the way
    // out.
    hit.length = 500.0f;
    // The row of a new hit is negative, so the first probe goes without a hint; the second gets
    // the first one's triangle, which it misses, and must still find its own.
    ASSERT_EQ(floors.RayCast(geometry, frame, placement.ToWorld(p.local), {0, 0, -1}, hit, last.row >= 0 ? &last : nullptr),
              p.hits);
    if (!p.hits) continue;
    // Row and column are the element and the triangle of the hit.
    EXPECT_EQ(hit.row, p.row);
    EXPECT_EQ(hit.column, p.column);
    EXPECT_NEAR((hit.point - placement.ToWorld({p.local.x, p.local.y, 0})).Length(), 0.0f, 1e-4f);
    for (uint32_t t = 0; t < 2; ++t) EXPECT_EQ(floors.GetEntryWord(geometry, t, hit.row, hit.column), p.area[t]);
    last = hit;  // the previous hit goes in as the hint
  }
  EXPECT_EQ(floors.GetEntryWord(geometry, 1, 3, 0), 0);

  // The cast is sound because LoadGeometry gives back geometric visuals only, as the refused key
  // above shows.
  auto* visual = static_cast<Zev_geometric*>(geometry);
  EXPECT_EQ(visual->mu16_VISFlags & Visual::kVisShared, 0);
  floors.MarkShared(geometry);
  EXPECT_NE(visual->mu16_VISFlags & Visual::kVisShared, 0);
  floors.ResolveGeometry(geometry, this);
  // Without a preloader the release is the last one: the floor is freed
  // (the leak check sees it otherwise).
  floors.ReleaseGeometry(geometry);
}

// A preloader that loads at once: the callback's object goes to the
// holder and is registered with one reference.
class GeoQueryPreloader final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t userArgument, bool,
                   big::Key) override {
    const loa::Request request{key, userArgument, out, callback};
    // The callback gets the address of the key inside the request, which lives until this function
    // returns.
    void* object = callback ? callback(&request.m_Key) : nullptr;
    if (out) *out = object;
    // A failed load leaves null with the holder and registers nothing, so there is no reference to
    // give back later.
    if (object) Register(key, object);
  }
};

// From a stored network through the sound library to this service: the
// network's floor key loads the floor through the preloader, a point of
// the network over each floor triangle lies in that triangle's area of
// each table, and the floor is freed once by its last holder.
TEST_F(SnfFloorQueryTest, AStoredNetworkFindsItsAreasOnItsFloor) {
  GeoQueryPreloader preloader;
  slib::g_pSnfGeometry.Set(&m_Service);
  // Kept to compare addresses and look up reference counts after ownership has moved on.
  Zev_geometric* floor = GeoQueryFloor().release();
  m_Resources.visuals.push_back({0x5100, floor});
  testsupport::SnfBytes b;
  b.U32(1);  // two tables
  for (uint32_t t = 0; t < 2; ++t) {
    b.U32(0).U32(2);  // no binds, two areas
    // Table t lists the values that word t takes on the upper floor: 3 and 4 in the first, 9 and 5
    // in the second.
    b.Record(t == 0 ? 3 : 9, 0x40000).Record(t == 0 ? 4 : 5, 0x40000);
  }
  b.Placement(0x5100, 100, -20, 3);
  {
    MemoryStream stream(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
    StreamReader reader(&stream, false);
    slib::RecordReader in(reader);
    slib::SnfData data;
    ASSERT_TRUE(data.Load(in));
    data.RequestGeometry();
    // The same address right after the request: the preloader runs the load inside the call, with
    // no wait.
    ASSERT_EQ(data.geometry, static_cast<void*>(floor));
    struct Probe {
      mth::Vector3 local;
      uint32_t area[2];
    };
    for (const Probe& p : {Probe{{7, 2, 1}, {3, 9}}, Probe{{2, 7, 1}, {4, 5}}}) {
      for (uint32_t t = 0; t < 2; ++t) {
        slib::SnfFloorHit hit;
        hit.length = 500.0f;
        ASSERT_TRUE(slib::g_pSnfGeometry->RayCast(data.geometry, data.transform, data.ToWorld(p.local), {0, 0, -1}, hit,
                                                  nullptr));
        EXPECT_NEAR((data.ToLocal(hit.point) - mth::Vector3(p.local.x, p.local.y, 0)).Length(), 0.0f, 1e-4f);
        // The table's number is also the word's selector, so one hit gives an area for each table.
        const uint16_t area = slib::g_pSnfGeometry->GetEntryWord(data.geometry, t, hit.row, hit.column);
        EXPECT_EQ(area, p.area[t]);
        EXPECT_NE(data.tables[t].FindArea(area), nullptr) << "an area the table lists";
      }
    }
    slib::SnfFloorHit miss;
    miss.length = 500.0f;
    // Local x 15 lies in the gap between the floor, which ends at 10, and the triangle that starts
    // at 20.
    EXPECT_FALSE(slib::g_pSnfGeometry->RayCast(data.geometry, data.transform, data.ToWorld({15, 5, 1}), {0, 0, -1},
                                               miss, nullptr));
    // A duplicate holds the floor too: shared, freed by the last release.
    slib::SnfData* copy = data.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->geometry, data.geometry);
    // Duplicating marked the floor as shared, which is checked apart from the reference count.
    EXPECT_NE(floor->mu16_VISFlags & Visual::kVisShared, 0);
    EXPECT_EQ(preloader.GetRefCount(floor), 2);
    mem::Delete(copy);
    EXPECT_EQ(preloader.GetRefCount(floor), 1);
  }
  // The network was destroyed with the scope above. The pointer serves only as a key here and must
  // not be followed any more.
  EXPECT_EQ(preloader.GetRefCount(floor), 0) << "released and freed with the network";
  slib::g_pSnfGeometry.Set(nullptr);
}

// Floors come only through the visual resource reader: none without it;
// with the renderer's reader a stored floor loads by key, answers ray casts
// and names its areas by its stored element links.
TEST(SnfFloorQuery, FloorsLoadOnlyThroughTheVisualResourceReader) {
  // Guards against a reader left set by another test, which would make the first load below
  // succeed.
  ASSERT_EQ(zev::g_pVisualResources.Get(), nullptr);
  zev::SnfFloorQuery service;
  const big::Key key = 0x5100;
  restest::FakeFileSystem files;
  geotest::Geometry plane = geotest::DemoGroundPlane();
  plane.hasLinks = true;
  // One element with two triangles, each with its pair of words: {11, 0} and {12, 1}.
  plane.links = {{{11, 0}, {12, 1}}};
  files.Add(key, geotest::WriteGeometryResource(plane));
  // The file is already there, so only the absent reader can make this fail.
  EXPECT_EQ(service.LoadGeometry(&key), nullptr);
  slib::SnfFloorHit hit;
  hit.length = 10.0f;
  // A network whose floor failed to load holds null; a ray then hits nothing and the words read as
  // 0.
  EXPECT_FALSE(service.RayCast(nullptr, Transform(), {0, 0, 1}, {0, 0, -1}, hit, nullptr));
  EXPECT_EQ(service.GetEntryWord(nullptr, 0, 0, 0), 0);

  zev::VisualResources reader;
  zev::g_pVisualResources.Set(&reader);
  void* floor = service.LoadGeometry(&key);
  // Cleared before the floor is used: the reader is needed for loading only, and the casts below
  // work without it.
  zev::g_pVisualResources.Set(nullptr);
  ASSERT_NE(floor, nullptr);
  // Down onto the plane y = 0 from above, inside the second triangle (0, 3, 2).
  hit.length = 10.0f;
  ASSERT_TRUE(service.RayCast(floor, Transform(), {-5, 4, 5}, {0, -1, 0}, hit, nullptr));
  EXPECT_NEAR(hit.length, 4.0f, 1e-5f);
  EXPECT_EQ(hit.row, 0);
  EXPECT_EQ(hit.column, 1);
  // Column 1 is the second triangle, so its stored pair {12, 1} comes back, one word for each
  // selector.
  EXPECT_EQ(service.GetEntryWord(floor, 0, hit.row, hit.column), 12);
  EXPECT_EQ(service.GetEntryWord(floor, 1, hit.row, hit.column), 1);
  service.ReleaseGeometry(floor);
  // Whatever the load opened has been closed again.
  EXPECT_EQ(files.OpenCount(), 0);
}

}  // namespace
