// Box and swept-box queries on the split tree against brute force, their
// filter and their edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "broadphase_fixture.h"
#include "library_fixture.h"

namespace {

using namespace broadphase_test;
using motion::BroadPhaseQueryFilter;
using physics_test::LibraryTest;

using Result = std::vector<CollidableProxy*>;

// Each query runs on the tree and again as a plain loop over the live proxies, and the two sorted
// results must be equal.
class QueryTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
  }
  void TearDown() override {
    // The result buffer and the broad phase are released here and not by the destructor, which
    // would run only after the library has been shut down.
    motion::PhysicsFree(m_found.data);
    m_bp.reset();
    LibraryTest::TearDown();
  }

  Result QueryBox(const Box& box, const BroadPhaseQueryFilter& filter) {
    // Resets the count alone, so the buffer is used again by the next query.
    m_found.count = 0;
    m_bp->QueryBox(box.data(), filter, m_found);
    return Collected();
  }
  Result CastBox(const float start[3], const float dir[3], float length, const BroadPhaseQueryFilter& filter,
                 const Box& box) {
    m_found.count = 0;
    m_bp->CastBox(start, dir, length, filter, m_found, box.data());
    return Collected();
  }
  Result Collected() const {
    Result r(m_found.data, m_found.data + m_found.count);
    // The order in which the tree finds proxies is not checked. Sorting by address here and in the
    // brute-force versions makes the lists comparable.
    std::sort(r.begin(), r.end());
    return r;
  }

  static Result BruteBox(const std::vector<CollidableProxy*>& live, const Box& q, const BroadPhaseQueryFilter& f) {
    Result r;
    for (CollidableProxy* p : live) {
      bool touches = true;
      // Inclusive on both sides, so a query that ends at 2 finds a box that begins at 2.
      for (int k = 0; k < 3; ++k) touches = touches && q[k + 3] >= p->box[k] && q[k] <= p->box[k + 3];
      if (f.Accepts(*p) && touches) r.push_back(p);
    }
    std::sort(r.begin(), r.end());
    return r;
  }
  // Describes the cast as a segment with midpoint m and half vector e, and grows each proxy box by
  // the half extents of the cast box instead of sweeping it. From 0 in direction 1 over a length
  // of 4, the end is 4, e is 2 and m is 2.
  static Result BruteCast(const std::vector<CollidableProxy*>& live, const float s[3], const float d[3], float length,
                          const BroadPhaseQueryFilter& f, const Box& box) {
    float h[3], m[3], e[3];
    Box swept;
    bool point = true;
    int aligned = 0;
    for (int k = 0; k < 3; ++k) {
      // Only the size of the cast box counts. One of [-1, 3] has a half extent of 2 and is swept
      // as if centred on the start point.
      h[k] = (box[k + 3] - box[k]) * 0.5f;
      point = point && std::fabs(h[k]) <= 1e-7f;
      const float end = s[k] + d[k] * length;
      e[k] = (end - s[k]) * 0.5f;
      m[k] = s[k] + e[k];
      // The direction may be negative, so the lower of start and end is taken before widening.
      swept[k] = std::min(s[k], end) - h[k];
      swept[k + 3] = std::max(s[k], end) + h[k];
      if (std::fabs(d[k]) <= 1e-4f) ++aligned;
    }
    // With two or more components near zero the path runs along an axis, or nowhere, and the swept
    // volume is itself a box. The cast then equals a box query.
    if (aligned >= 2) return BruteBox(live, swept, f);
    Result r;
    for (CollidableProxy* p : live) {
      float lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        lo[k] = point ? p->box[k] : p->box[k] - h[k];
        hi[k] = point ? p->box[k + 3] : p->box[k + 3] + h[k];
      }
      // This is the broad phase's own segment test, so the comparison checks how the tree is
      // walked. The segment test has its own cases in SegmentAgainstOneBox.
      if (f.Accepts(*p) && DynamicTreeBroadPhase::SegmentTouchesBox(m, e, lo, hi)) r.push_back(p);
    }
    std::sort(r.begin(), r.end());
    return r;
  }

  std::unique_ptr<DynamicTreeBroadPhase> m_bp;
  motion::PhysicsArray4<CollidableProxy*> m_found;
};

// Full masks accept any proxy that has at least one ray-cast bit, and MakeProxy sets them all.
BroadPhaseQueryFilter AllProxies() {
  BroadPhaseQueryFilter f;
  f.maskA = ~0u;
  f.maskB = ~0u;
  return f;
}

TEST_F(QueryTest, RandomQueriesEqualBruteForce) {
  RandomScene scene(*m_bp, 31, 260, 100.0f);
  std::mt19937& rng = scene.Rng();
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Zero appears twice in the flag table, so a third of the filters use the plain masks. Owners
  // come from the same six groups as the scene's, so some queries share a proxy's world.
  auto randomFilter = [&]() {
    static const uint32_t kFlags[] = {0,
                                      0,
                                      BroadPhaseQueryFilter::kSkipCloth,
                                      BroadPhaseQueryFilter::kOnlyCloth,
                                      BroadPhaseQueryFilter::kFilterRecordMode,
                                      BroadPhaseQueryFilter::kFilterRecordMode | BroadPhaseQueryFilter::kSkipCloth};
    static const CollisionFilter kFilters[] = {CollisionFilter::AllSet(), {0x1, 0x1, 0x1, 0x1}, {0x2, 0x2, 0, 0}};
    BroadPhaseQueryFilter f;
    f.flags = kFlags[rng() % 6];
    f.maskA = rng() % 16;
    f.maskB = rng() % 16;
    f.filter = kFilters[rng() % 3];
    f.owner = WorldOf(rng() % 6);
    return f;
  };
  uint32_t hits = 0;
  uint32_t queries = 0;
  for (int step = 0; step < 8; ++step) {
    // The update comes before the queries and Mutate after them. Mutate changes boxes in place,
    // and the tree matches them again only after the next update.
    scene.StepAndCheck();
    for (int q = 0; q < 60; ++q, ++queries) {
      const BroadPhaseQueryFilter f = randomFilter();
      Box box;
      const bool point = unit(rng) < 0.1f;
      for (int k = 0; k < 3; ++k) {
        // Centres run from -5 to 105, a little beyond the scene's 0 to 100, so that some queries
        // reach over its edge.
        const float c = unit(rng) * 110.0f - 5.0f;
        const float h = point ? 0.0f : unit(rng) * 15.0f;
        box[k] = c - h;
        box[k + 3] = c + h;
      }
      const Result expected = BruteBox(scene.Live(), box, f);
      ASSERT_EQ(QueryBox(box, f), expected) << "box query " << q << " of step " << step;
      hits += static_cast<uint32_t>(expected.size());

      float start[3], dir[3];
      const bool aligned = unit(rng) < 0.2f;
      float norm = 0.0f;
      for (int k = 0; k < 3; ++k) {
        start[k] = unit(rng) * 100.0f;
        dir[k] = aligned ? 0.0f : unit(rng) * 2.0f - 1.0f;
        norm += dir[k] * dir[k];
      }
      if (aligned) {
        // One component of 1 or -1 and two zeros lead to the axis-aligned branch of the cast.
        dir[rng() % 3] = unit(rng) < 0.5f ? 1.0f : -1.0f;
      } else {
        for (float& v : dir) v /= std::sqrt(norm);
      }
      const float length = unit(rng) * 60.0f;
      // Stays a point in about 30% of the casts, which tests plain rays. Otherwise the two sides
      // are drawn separately, so the box is seldom centred.
      Box castBox{};
      if (unit(rng) < 0.7f) {
        for (int k = 0; k < 3; ++k) {
          castBox[k] = -unit(rng) * 3.0f;
          castBox[k + 3] = unit(rng) * 3.0f;
        }
      }
      const Result expectedCast = BruteCast(scene.Live(), start, dir, length, f, castBox);
      ASSERT_EQ(CastBox(start, dir, length, f, castBox), expectedCast) << "cast " << q << " of step " << step;
      hits += static_cast<uint32_t>(expectedCast.size());
    }
    scene.Mutate();
  }
  // Guards against a test that passes because both sides find nothing: the 480 rounds of box query
  // and cast must yield more than 480 hits together.
  EXPECT_GT(hits, queries) << "the queries should find proxies";
}

// Calls the filter directly, without a tree. In mask mode one common bit in either mask is enough;
// in record mode the masks play no part, and the filter records, the owner and the proxy's world
// flag decide.
TEST_F(QueryTest, FilterOfOneProxy) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t maskA, maskB;
    CollisionFilter filter;
    CollisionFilter proxyFilter;
    uint32_t ownerGroup;  // the proxy's group is 0
    uint16_t proxyKind;
    uint8_t proxyFlags;
    bool accepted;
  };
  const CollisionFilter all = CollisionFilter::AllSet();
  const CollisionFilter local = {0, 0, 0x4, 0x4};
  const uint16_t dynamic = motion::kKindDynamicRigidBody;
  const uint16_t cloth = motion::kProxyKindCloth;
  const uint32_t record = BroadPhaseQueryFilter::kFilterRecordMode;
  const Case cases[] = {
      {"mask A meets query mask A", 0, 0x1, 0, {}, {}, 0, dynamic, 0, true},
      {"mask B meets query mask B", 0, 0, 0x8, {}, {}, 0, dynamic, 0, true},
      {"no mask in common", 0, 0x2, 0x1, {}, {}, 0, dynamic, 0, false},
      {"cloth skipped", 0x400, 0x1, 0, {}, {}, 0, cloth, 0, false},
      {"non-cloth kept by 0x400", 0x400, 0x1, 0, {}, {}, 0, motion::kKindRigidBody, 0, true},
      {"only cloth", 0x200, 0x1, 0, {}, {}, 0, dynamic, 0, false},
      {"cloth kept by 0x200", 0x200, 0x1, 0, {}, {}, 0, cloth, 0, true},
      {"0x400 and 0x200 drop everything", 0x600, 0x1, 0, {}, {}, 0, cloth, 0, false},
      {"filter record, other object", record, 0, 0, all, all, 1, dynamic, 0, true},
      {"filter record ignores the masks", record, 0x1, 0x8, local, local, 1, dynamic, 0, false},
      {"filter record, same object, both levels", record, 0, 0, local, local, 0, dynamic, 0, false},
      {"filter record, same object only", record, 0, 0, local, local, 0, dynamic, motion::kProxyWorldFlag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = MakeProxy(1, {0, 0, 0, 1, 1, 1}, c.proxyKind);
    p->rayCastFlags = uint64_t{0x8} << 32 | 0x1;  // mask A 0x1, mask B 0x8
    p->filter = c.proxyFilter;
    p->flags = c.proxyFlags;
    BroadPhaseQueryFilter f;
    f.flags = c.flags;
    f.maskA = c.maskA;
    f.maskB = c.maskB;
    f.filter = c.filter;
    f.owner = WorldOf(c.ownerGroup);
    EXPECT_EQ(f.Accepts(*p), c.accepted);
  }
}

// The segment runs from m - e to m + e. In "stops short" z goes from -4 to -2 and never reaches
// the box, while in "ends on a face" it goes from -2 to 0 and touches. In "across a corner" the
// path enters at x 0.8, y 0 and leaves at x 1, y 0.2.
TEST_F(QueryTest, SegmentAgainstOneBox) {
  struct Case {
    const char* name;
    float m[3], e[3];
    bool touched;
  };
  // Box [0, 1]^3.
  const Case cases[] = {
      {"through the middle", {0.5f, 0.5f, -1}, {0.1f, 0.1f, 2}, true},
      {"stops short", {0.5f, 0.5f, -3}, {0.1f, 0.1f, 1}, false},
      {"beside it, diagonal", {2.2f, -0.2f, 0.5f}, {1, 1, 0.1f}, false},
      {"across a corner, diagonal", {1.2f, 0.4f, 0.5f}, {1, 1, 0.1f}, true},
      {"ends on a face", {0.5f, 0.5f, -1}, {0.1f, 0.1f, 1}, true},
  };
  const float lo[3] = {0, 0, 0};
  const float hi[3] = {1, 1, 1};
  for (const Case& c : cases) {
    EXPECT_EQ(DynamicTreeBroadPhase::SegmentTouchesBox(c.m, c.e, lo, hi), c.touched) << c.name;
  }
}

// The root splits x at 2: A [0, 2] below, B [2, 4] above.
class SplitQueryTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    for (const Box& b :
         {Box{0, 0, 0, 2, 1, 1}, Box{2, 0, 0, 4, 1, 1}, Box{-5, 0, 0, -3, 1, 1}, Box{7, 0, 0, 9, 1, 1}}) {
      // Serials follow the order of the list: A is 1, B is 2, the box far below is 3 and the one
      // far above is 4.
      m_proxies.push_back(MakeProxy(static_cast<uint32_t>(m_proxies.size() + 1), b, motion::kKindRigidBody));
      m_bp->AddProxy(m_proxies.back().get());
      m_live.push_back(m_proxies.back().get());
    }
    m_bp->Update(0);
    // The cases below are built around this plane. If the tree split elsewhere they would no
    // longer test its edge, so the setup fails at once.
    ASSERT_EQ(m_bp->NodeAt(1).splitPosition, 2.0f);
  }
  std::vector<std::unique_ptr<CollidableProxy>> m_proxies;
  std::vector<CollidableProxy*> m_live;
};

TEST_F(SplitQueryTest, BoxesThatTouchCount) {
  const BroadPhaseQueryFilter all = AllProxies();
  struct Case {
    const char* name;
    Box box;
  };
  const Case cases[] = {
      {"touches A's face", {-1, 0, 0, 0, 1, 1}},
      {"reaches the split plane from below", {1.5f, 0.2f, 0.2f, 2, 0.8f, 0.8f}},
      {"flat on the split plane", {2, 0.2f, 0.2f, 2, 0.8f, 0.8f}},
      {"inside child1", {3, 0.2f, 0.2f, 3.5f, 0.8f, 0.8f}},
      {"nothing there", {20, 0, 0, 21, 1, 1}},
  };
  for (const Case& c : cases) {
    // The box flat on the plane has no thickness in x and still has to find both A and B, which
    // meet at 2.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QueryBox(c.box, all), BruteBox(m_live, c.box, all));
  }
  // A query inside child1 leaves its start node there; an invalid start
  // node is replaced by the root.
  QueryBox({3, 0.2f, 0.2f, 3.5f, 0.8f, 0.8f}, all);
  EXPECT_EQ(m_bp->QueryStartNode(), m_bp->NodeAt(1).child1);
  // Zero, a negative index and one far beyond this small tree. Each must give the same result as a
  // valid start node.
  for (int32_t bad : {0, -4, 1000}) {
    m_bp->SetQueryStartNode(bad);
    EXPECT_EQ(QueryBox({-1, 0, 0, 0, 1, 1}, all), BruteBox(m_live, {-1, 0, 0, 0, 1, 1}, all));
  }
  BroadPhaseQueryFilter none = all;
  // One flag rejects cloth and the other everything else, so even a box around the whole scene
  // finds nothing.
  none.flags = BroadPhaseQueryFilter::kSkipCloth | BroadPhaseQueryFilter::kOnlyCloth;
  EXPECT_TRUE(QueryBox({-100, -100, -100, 100, 100, 100}, none).empty());
}

TEST_F(SplitQueryTest, CastsAlongAnAxisAndRays) {
  const BroadPhaseQueryFilter all = AllProxies();
  // Along x with a box: the box query of the swept box.
  const float start[3] = {-10, 0.5f, 0.5f};
  const float alongX[3] = {1, 0, 0};
  const Box half = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
  // The path from -10 over 12 ends at 2, and the half extent of 0.5 widens it to [-10.5, 2.5] in x
  // and [0, 1] in y and z.
  EXPECT_EQ(CastBox(start, alongX, 12, all, half), QueryBox({-10.5f, 0, 0, 2.5f, 1, 1}, all));
  // The three are the box at [-5, -3], A and B; the fourth begins at 7, beyond the end of the
  // sweep.
  EXPECT_EQ(CastBox(start, alongX, 12, all, half).size(), 3u);
  // A diagonal ray that passes 0.28 beside B's corner misses it; swept
  // with a box of half extent 0.5 it hits.
  const float from[3] = {3.4f, -1, 0.5f};
  const float dir[3] = {0.70710678f, 0.70710678f, 0};
  const Box point{};
  // The ray follows y = x - 4.4, so it is at y -0.4 when it passes B's face at x 4, and below the
  // box until then.
  EXPECT_TRUE(CastBox(from, dir, 3, all, point).empty());
  const Result hit = CastBox(from, dir, 3, all, half);
  ASSERT_EQ(hit.size(), 1u);
  // Grown by 0.5, B reaches down to y -0.5, where the ray is at x 3.9, inside its limit of 4.5. A
  // grown ends at 2.5, left of the start, and the far box begins at 6.5, past the ray's end near
  // 5.5.
  EXPECT_EQ(hit[0]->serial, 2u);
}

}  // namespace
