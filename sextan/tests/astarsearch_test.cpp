#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <limits>
#include <vector>

#include "pathfixtures.h"
#include "sextan/navmesh/navmesh.h"

namespace Sextan::testing {
namespace {

// --- containers ---

TEST(AStarContainersTest, PoolStopsAtTwoThousandAndIsReusedAfterReset) {
  AStarNodeHashMap map;
  EXPECT_EQ(map.GetAllocatedCount(), 1000u);
  for (uint32_t key = 0; key < 2000; ++key) ASSERT_NE(map.AllocTriangleNode(key), nullptr) << key;
  EXPECT_EQ(map.AllocTriangleNode(2000), nullptr);
  EXPECT_EQ(map.AllocNavLinkNode(1, 2), nullptr);
  EXPECT_EQ(map.GetAllocatedCount(), 2000u);
  AStarHashMapNode* found = map.FindNode(AStarNodeHashMap::TriangleNode, 1234, 0, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->m_Key, 1234u);

  map.Reset();
  EXPECT_EQ(map.GetInUseCount(), 0u);
  EXPECT_EQ(map.FindNode(AStarNodeHashMap::TriangleNode, 1234, 0, 0), nullptr);
  for (uint32_t key = 0; key < 2000; ++key) ASSERT_NE(map.AllocNavLinkNode(key, 7), nullptr);
  EXPECT_EQ(map.GetAllocatedCount(), 2000u);
  AStarHashMapNode* link = map.FindNode(AStarNodeHashMap::NavLinkNode, 0, 300, 7);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsNavLink());
  EXPECT_EQ(link->m_NavLinkId, (uint64_t{7} << 32) | 300);
  // A fresh node from the pool carries nothing of its previous search.
  EXPECT_EQ(link->m_Parent, nullptr);
  EXPECT_EQ(link->m_Depth, 0);
  EXPECT_EQ(link->m_VertexRef, InvalidRef);
}

// The owner may raise the limit, never lower it under the default nor past
// what a 16-bit depth can count; the pool still grows 50 nodes at a time.
TEST(AStarContainersTest, RaisedLimitIsKeptWithinItsRangeAndReached) {
  struct Case {
    uint32_t asked;
    uint32_t kept;
  };
  const Case cases[] = {{0, 2000}, {1500, 2000}, {2000, 2000}, {2075, 2075}, {3000, 3000}, {1u << 20, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    AStarNodeHashMap map;
    EXPECT_EQ(map.SetMaxNodes(c.asked), c.kept);
    EXPECT_EQ(map.GetMaxNodes(), c.kept);
    for (uint32_t key = 0; key < 1001; ++key) ASSERT_NE(map.AllocTriangleNode(key), nullptr) << key;
    EXPECT_EQ(map.GetAllocatedCount(), 1050u);
    for (uint32_t key = 1001; key < c.kept; ++key) ASSERT_NE(map.AllocTriangleNode(key), nullptr) << key;
    EXPECT_EQ(map.AllocTriangleNode(c.kept), nullptr);
    EXPECT_EQ(map.AllocNavLinkNode(1, 2), nullptr);
    EXPECT_EQ(map.GetAllocatedCount(), c.kept);
    EXPECT_EQ(map.GetInUseCount(), c.kept);
    map.Reset();
    EXPECT_NE(map.AllocTriangleNode(7), nullptr);
    EXPECT_EQ(map.GetAllocatedCount(), c.kept);
  }
}

// A triangle node is found as the first node of its key along its bucket's
// chain (the newest of two with one key), while the pool grows well past
// its first size, with navlink nodes in the same chains, and nothing of a
// search is found after a reset.
TEST(AStarContainersTest, TriangleLookupAgreesWithTheBucketChains) {
  AStarNodeHashMap map;
  ASSERT_EQ(map.SetMaxNodes(6000), 6000u);
  auto chainFirst = [&](uint32_t key) -> AStarHashMapNode* {
    for (AStarHashMapNode* n = map.GetBucket(key & AStarNodeHashMap::BucketMask); n; n = n->m_Next)
      if (!n->IsNavLink() && n->m_Key == key) return n;
    return nullptr;
  };
  for (int search = 0; search < 3; ++search) {
    SCOPED_TRACE(search);
    std::vector<uint32_t> keys;
    std::vector<AStarHashMapNode*> made;
    uint32_t seed = 17u + static_cast<uint32_t>(search);
    for (uint32_t i = 0; i < 5500; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Few distinct keys in bucket 0 (repeats), the rest spread over
      // meshes and triangles; a navlink node now and then.
      const uint32_t key = i % 5 == 0 ? (seed >> 20) % 40 * 128 : ((seed >> 8) & 0x3FFFFFu);
      AStarHashMapNode* node =
          i % 11 == 0 ? map.AllocNavLinkNode(key & 0xFFFFu, 3) : map.AllocTriangleNode(key);
      ASSERT_NE(node, nullptr) << i;
      if (!node->IsNavLink()) {
        keys.push_back(key);
        made.push_back(node);
      }
    }
    EXPECT_GT(map.GetAllocatedCount(), 5000u);
    for (uint32_t key : keys) {
      AStarHashMapNode* found = map.FindNode(AStarNodeHashMap::TriangleNode, key, 0, 0);
      ASSERT_NE(found, nullptr) << key;
      ASSERT_EQ(found, chainFirst(key)) << key;
    }
    // The last node made of a repeated key is the one found.
    EXPECT_EQ(map.FindNode(AStarNodeHashMap::TriangleNode, keys.back(), 0, 0), made.back());
    for (uint32_t absent : {0x400000u + 1u, 0x7FFFFFFFu, 39u * 128u + 1u})
      EXPECT_EQ(map.FindNode(AStarNodeHashMap::TriangleNode, absent, 0, 0), nullptr) << absent;
    map.Reset();
    for (uint32_t key : keys) ASSERT_EQ(map.FindNode(AStarNodeHashMap::TriangleNode, key, 0, 0), nullptr) << key;
  }
}

TEST(AStarContainersTest, OpenListOrdersByCostWithLaterTiesFirst) {
  AStarNodeHashMap map;
  AStarOpenList open;
  AStarHashMapNode* a = map.AllocTriangleNode(1);
  AStarHashMapNode* b = map.AllocTriangleNode(2);
  AStarHashMapNode* c = map.AllocTriangleNode(3);
  AStarHashMapNode* d = map.AllocTriangleNode(4);
  a->m_F = 5.0f;
  b->m_F = 5.0f;
  c->m_F = 1.0f;
  d->m_F = 9.0f;
  open.InsertSorted(a);
  open.InsertSorted(b);
  open.InsertSorted(d);
  open.InsertSorted(c);
  EXPECT_EQ(open.GetSize(), 4u);
  // EnsureOpen leaves a listed node in its place; InsertSorted moves it.
  d->m_F = 0.5f;
  open.EnsureOpen(d);
  EXPECT_EQ(open.GetSize(), 4u);
  open.InsertSorted(d);
  EXPECT_EQ(open.GetSize(), 4u);
  open.Remove(c);
  EXPECT_FALSE(open.GetSize() == 4u);
  open.InsertSorted(c);
  std::vector<AStarHashMapNode*> order;
  while (!open.IsEmpty()) order.push_back(open.PopFirst());
  EXPECT_EQ(order, (std::vector<AStarHashMapNode*>{d, c, b, a}));
  for (AStarHashMapNode* n : order) EXPECT_FALSE(n->IsOpen());
  // EnsureOpen puts an unlisted node in front whatever its cost.
  open.InsertSorted(c);
  open.EnsureOpen(d == nullptr ? a : a);
  EXPECT_EQ(open.PopFirst(), a);
}

// The open list against a plain sequence that follows the order rule
// word for word: a long run of insertions, in-place cost changes, removals
// and pops over a few hundred nodes (many blocks, many ties, an unsorted
// front, a NaN now and then) pops the nodes in the same order.
TEST(AStarContainersTest, OpenListFollowsTheOrderRuleOverManyNodes) {
  constexpr uint32_t Count = 300;
  AStarNodeHashMap map, modelMap;
  std::vector<AStarHashMapNode*> nodes, twins;
  for (uint32_t i = 0; i < Count; ++i) {
    nodes.push_back(map.AllocTriangleNode(i));
    twins.push_back(modelMap.AllocTriangleNode(i));
  }
  ASSERT_TRUE(std::find(nodes.begin(), nodes.end(), nullptr) == nodes.end());
  ASSERT_TRUE(std::find(twins.begin(), twins.end(), nullptr) == twins.end());
  auto indexOf = [](const std::vector<AStarHashMapNode*>& set, const AStarHashMapNode* n) {
    return static_cast<int>(std::find(set.begin(), set.end(), n) - set.begin());
  };

  std::vector<AStarHashMapNode*> model;  // front first
  auto modelRemove = [&](AStarHashMapNode* n) {
    auto at = std::find(model.begin(), model.end(), n);
    if (at != model.end()) model.erase(at);
  };
  auto modelInsertSorted = [&](AStarHashMapNode* n) {
    if (n->IsOpen()) modelRemove(n);
    n->m_Flags |= AStarHashMapNode::FlagOpen;
    if (model.empty() || n->m_F <= model.front()->m_F) {
      model.insert(model.begin(), n);
      return;
    }
    size_t at = 1;
    while (at < model.size() && model[at]->m_F < n->m_F) ++at;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), n);
  };
  auto modelEnsureOpen = [&](AStarHashMapNode* n) {
    if (n->IsOpen()) return;
    n->m_Flags |= AStarHashMapNode::FlagOpen;
    model.insert(model.begin(), n);
  };

  AStarOpenList open;
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int pops = 0;
  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < 6000; ++step) {
      const uint32_t i = next() % Count;
      const uint32_t op = next() % 16;
      float f = static_cast<float>(next() % 40) * 0.5f;
      if (next() % 500 == 0) f = std::numeric_limits<float>::quiet_NaN();
      if (op < 7) {
        nodes[i]->m_F = twins[i]->m_F = f;
        open.InsertSorted(nodes[i]);
        modelInsertSorted(twins[i]);
      } else if (op < 10) {
        // A listed node keeps its place with its new cost.
        nodes[i]->m_F = twins[i]->m_F = f;
        open.EnsureOpen(nodes[i]);
        modelEnsureOpen(twins[i]);
      } else if (op < 11) {
        open.Remove(nodes[i]);
        modelRemove(twins[i]);
      } else {
        AStarHashMapNode* popped = open.PopFirst();
        AStarHashMapNode* expected = nullptr;
        if (!model.empty()) {
          expected = model.front();
          model.erase(model.begin());
          expected->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagOpen);
        }
        ASSERT_EQ(popped == nullptr, expected == nullptr) << "step " << step;
        if (popped) {
          ASSERT_EQ(indexOf(nodes, popped), indexOf(twins, expected)) << "round " << round << " step " << step;
          EXPECT_FALSE(popped->IsOpen());
          ++pops;
        }
      }
      ASSERT_EQ(open.GetSize(), model.size());
    }
    // Drain, then start over from a reset list.
    while (!model.empty()) {
      AStarHashMapNode* popped = open.PopFirst();
      ASSERT_NE(popped, nullptr);
      ASSERT_EQ(indexOf(nodes, popped), indexOf(twins, model.front()));
      model.front()->m_Flags &= static_cast<uint8_t>(~AStarHashMapNode::FlagOpen);
      model.erase(model.begin());
    }
    EXPECT_EQ(open.PopFirst(), nullptr);
    open.Reset();
    EXPECT_TRUE(open.IsEmpty());
  }
  EXPECT_GT(pops, 1000);
}

TEST(AStarContainersTest, FindNodeStopsOnALoopedChain) {
  LogRecorder log;
  AStarNodeHashMap map;
  // Both navlink nodes hash to bucket 0; the chain is then bent into a loop.
  AStarHashMapNode* first = map.AllocNavLinkNode(0x80, 1);
  AStarHashMapNode* second = map.AllocNavLinkNode(0x100, 1);
  ASSERT_EQ(map.GetBucket(0), second);
  first->m_Next = second;
  EXPECT_EQ(map.FindNode(AStarNodeHashMap::NavLinkNode, 0, 0x80, 2), nullptr);
  ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x2A00000A});
  EXPECT_EQ(log.Messages()[0].text, "Infinite loop detected in AStarNodeHashMap::FindNode, nodeType:1 BucketIndex:128");
  first->m_Next = nullptr;
}

// --- the search ---

class SearchTest : public PathTest {
 protected:
  // Locates the ends and runs a synchronous search with the default costs.
  uint32_t Search(AStarWithFanning& search, const PathQuery& query, PathResult& result) {
    ProjectionResult start, destination;
    if (LocateEndpoints(query, result, start, destination) != LocateOk) return 99;
    m_Evaluator.SetGoal(destination.m_Triangle);
    search.SetGoalEvaluator(&m_Evaluator);
    return search.SearchPath(query, start, destination, result);
  }
  AStarGoalEvaluator m_Evaluator;
};

// On a strip of one area type the straight line to the goal passes every
// edge: each node on the way is a copy of the start node.
TEST_F(SearchTest, StraightCorridorPassesThroughWithTheStartCosts) {
  ASSERT_EQ(Load(GridMesh(8, 1, 1.0f, 0xA)), 0xAu);
  AStarWithFanning search;
  PathResult result;
  ASSERT_EQ(Search(search, Query(0.5f, 0.5f, 7.5f, 0.5f), result), SearchFound);
  ASSERT_GT(result.m_Corridor.GetCount(), 8u);
  for (const CorridorEntry& entry : result.m_Corridor) {
    const AStarHashMapNode* node =
        search.GetData().m_Nodes->FindNode(AStarNodeHashMap::TriangleNode, entry.m_Triangle, 0, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_NEAR(node->m_F, 7.0f, 1e-5f);  // from projected points
    EXPECT_FLOAT_EQ(node->m_G, 0.0f);
    ExpectNear(node->m_MeshPosition, MakeVector(0.5f, 0.5f, 0));
  }
  EXPECT_NEAR(result.m_Cost, 7.0f, 1e-5f);
}

// Cells 4 to 7 of another area type: the node behind the area border sits
// where the straight line crosses it, not on a vertex.
TEST_F(SearchTest, AreaBorderGivesANodeAtTheCrossing) {
  testsupport::NavRecordMesh m = GridMesh(8, 1, 1.0f, 0xA);
  m.areaTypes.assign(16, 1);
  for (int t = 8; t < 16; ++t) m.areaTypes[t] = 2;
  ASSERT_EQ(Load(m), 0xAu);
  AStarWithFanning search;
  PathResult result;
  ASSERT_EQ(Search(search, Query(0.5f, 0.5f, 7.5f, 0.5f), result), SearchFound);
  // Edge x = 4 joins triangle 6 (cell 3) and triangle 9 (cell 4).
  const AStarHashMapNode* behind =
      search.GetData().m_Nodes->FindNode(AStarNodeHashMap::TriangleNode, MakeRef(Index(0xA), 9), 0, 0);
  ASSERT_NE(behind, nullptr);
  ExpectNear(behind->m_MeshPosition, MakeVector(4.0f, 0.5f, 0));
  EXPECT_EQ(behind->m_VertexRef & 0xFFFFu, 0xFFFFu);
  EXPECT_NEAR(behind->m_G, 3.5f, 1e-5f);
}

// Triangles the query avoids, free slots and patches the agent may not
// enter are never part of a corridor; an agent standing in such a patch may
// walk out of it.
TEST_F(SearchTest, ForbiddenTrianglesAreNotEntered) {
  ASSERT_EQ(Load(GridMesh(6, 3, 1.0f, 0xA)), 0xAu);
  NavMesh& mesh = Mesh(0xA);
  const MeshIndex a = Index(0xA);
  auto cell = [&](int i, int j) {
    return std::vector<uint16_t>{uint16_t(2 * (j * 6 + i)), uint16_t(2 * (j * 6 + i) + 1)};
  };
  // Column 2 is cut in row 0 by an avoided cell, in row 1 by a free slot,
  // and column 4 by a patch in all rows but row 2.
  PathQuery query = Query(0.5f, 0.5f, 5.5f, 0.5f);
  for (uint16_t t : cell(2, 0)) query.m_TrianglesToAvoid.Append(MakeRef(a, t));
  for (uint16_t t : cell(2, 1)) mesh.GetTriangles()[t].m_Flags |= NavTriangle::FlagFree;
  std::vector<uint16_t> patched;
  for (int j = 0; j < 2; ++j) {
    for (uint16_t t : cell(4, j)) patched.push_back(t);
  }
  for (uint16_t t : patched) {
    mesh.GetTriangles()[t].m_Flags |= NavTriangle::FlagPatched;
    mesh.GetTriangles()[t].m_PatchType = 0x2;
  }
  query.m_Start.m_PatchType = query.m_Destination.m_PatchType = 0x1;
  query.m_LocateStartInAnyPatch = 1;
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(query, result, nullptr), PathFound);
  ExpectConnected(result);
  for (const CorridorEntry& e : result.m_Corridor) {
    const uint16_t t = RefElementIndex(e.m_Triangle);
    EXPECT_FALSE(query.m_TrianglesToAvoid.Contains(e.m_Triangle)) << t;
    EXPECT_FALSE(mesh.GetTriangles()[t].IsFree()) << t;
    EXPECT_EQ(std::count(patched.begin(), patched.end(), t), 0) << t;
  }
  // Starting inside the patch, the agent may leave it.
  PathQuery inside = Query(4.5f, 0.2f, 0.5f, 2.5f);
  inside.m_Start.m_PatchType = inside.m_Destination.m_PatchType = 0x1;
  PathResult out;
  EXPECT_EQ(Finder().PathRequest(inside, out, nullptr), PathFound);
  // With the patch allowed the direct row is used.
  query.m_Start.m_PatchType = query.m_Destination.m_PatchType = 0x3;
  query.m_TrianglesToAvoid.Release();
  for (uint16_t t : cell(2, 1)) mesh.GetTriangles()[t].m_Flags &= static_cast<uint8_t>(~NavTriangle::FlagFree);
  PathResult direct;
  ASSERT_EQ(Finder().PathRequest(query, direct, nullptr), PathFound);
  for (const CorridorEntry& e : direct.m_Corridor)
    EXPECT_LT(mesh.GetTriangles()[RefElementIndex(e.m_Triangle)].m_Centre.y, 1.0f);
}

// Two floors without a shared edge, joined by a point link from (1.5, 1.5)
// on A to (11.5, 1.5) on B.
class LinkedFloorsTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    ASSERT_EQ(Load(GridMesh(3, 3, 1.0f, 0xA)), 0xAu);
    ASSERT_EQ(Load(MovedGrid(3, 3, 10, 0, 0xB)), 0xBu);
  }
  NavLink* AddPointLink(uint8_t oneWay, uint64_t type = 0x1, uint32_t state = 0xFFFFFFFFu) {
    EndpointParams blocks[4];
    blocks[0].m_Position = MakeVector(1.5f, 1.5f, 0.5f);
    blocks[1].m_Position = MakeVector(11.5f, 1.5f, 0.5f);
    NavLinkRequest request = MakeNavLinkRequest(0, NavLink::PointLink, type, oneWay, blocks, 0x77);
    request.m_State = state;
    NavArray<NavLink*> made;
    EXPECT_TRUE(Manager().AddNavLink(request, true, &made));
    return made.GetCount() == 1 ? made[0] : nullptr;
  }
};

TEST_F(LinkedFloorsTest, PathCrossesAPointLink) {
  NavLink* link = AddPointLink(0);
  ASSERT_NE(link, nullptr);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 0.2f, 12.2f, 2.7f), result, nullptr), PathFound);
  const CorridorArray& c = result.m_Corridor;
  uint32_t at = c.GetCount();
  for (uint32_t i = 0; i < c.GetCount(); ++i) {
    if (c[i].IsNavLink()) at = i;
  }
  ASSERT_LT(at, c.GetCount());
  ASSERT_GT(at, 0u);
  EXPECT_EQ(c[at].m_NavLinkId, link->m_Id);
  EXPECT_EQ(c[at].m_Triangle, link->m_Source.m_Triangle);
  EXPECT_EQ(c[at - 1].m_Triangle, link->m_Source.m_Triangle);
  EXPECT_EQ(c[at + 1].m_Triangle, link->m_Destination.m_Triangle);

  PathPointArray points;
  float length = 0.0f;
  ASSERT_TRUE(Finder().BuildPathPoints(result, points, length));
  // Start, corners, the link's entry point carrying its id, its exit point,
  // corners, destination.
  uint32_t k = 0;
  while (k < points.GetCount() && points[k].m_NavLinkId != link->m_Id) ++k;
  ASSERT_LT(k + 1, points.GetCount());
  ExpectNear(points[k].m_Position, MakeVector(1.5f, 1.5f, 0));
  EXPECT_EQ(points[k].m_Triangle, link->m_Source.m_Triangle);
  ExpectNear(points[k + 1].m_Position, MakeVector(11.5f, 1.5f, 0));
  EXPECT_EQ(points[k + 1].m_NavLinkId, ~uint64_t{0});
  EXPECT_EQ(points[k + 1].m_Triangle, link->m_Destination.m_Triangle);
  ExpectNear(points[0].m_Position, MakeVector(0.5f, 0.2f, 0));
  ExpectNear(points[points.GetCount() - 1].m_Position, MakeVector(12.2f, 2.7f, 0));
  float sum = 0.0f;
  for (uint32_t i = 1; i < points.GetCount(); ++i) {
    sum += std::sqrt(LengthSq4(points[i].m_Position - points[i - 1].m_Position));
  }
  EXPECT_NEAR(length, sum, 1e-4f);
  EXPECT_NEAR(length, std::hypot(1.0f, 1.3f) + 10.0f + std::hypot(0.7f, 1.2f), 0.2f);
}

TEST_F(LinkedFloorsTest, AsynchronousRequestCrossesTheLinkToo) {
  NavLink* link = AddPointLink(0);
  ASSERT_NE(link, nullptr);
  uint32_t code = 99;
  ListenerDelegate listener;
  listener.m_Object = &code;
  listener.m_Function = [](void* object, const void* argument) {
    *static_cast<uint32_t*>(object) = PathListenerCode(argument);
  };
  PathResult result;
  ASSERT_EQ(Finder().PathRequestAsync(Query(0.5f, 0.2f, 12.2f, 2.7f), result, &listener, 0, nullptr), PathPending);
  for (int i = 0; i < 100 && Finder().UpdatePathRequests(0.001f) == PathPending; ++i) {
  }
  ASSERT_EQ(code, PathFound);
  PathResult direct;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 0.2f, 12.2f, 2.7f), direct, nullptr), PathFound);
  ASSERT_EQ(result.m_Corridor.GetCount(), direct.m_Corridor.GetCount());
  for (uint32_t i = 0; i < direct.m_Corridor.GetCount(); ++i) {
    EXPECT_EQ(result.m_Corridor[i].m_Triangle, direct.m_Corridor[i].m_Triangle);
    EXPECT_EQ(result.m_Corridor[i].m_NavLinkId, direct.m_Corridor[i].m_NavLinkId);
  }
}

TEST_F(LinkedFloorsTest, LinksTheQueryMayNotTakeAreNotEntered) {
  const struct {
    uint8_t oneWay;
    uint64_t type;
    uint32_t linkState;
    int64_t queryType;
    uint32_t queryState;
    bool enabled;
    bool backwards;
    uint32_t expected;
  } cases[] = {
      {1, 0x1, 0, -1, 0, true, false, PathFound},         // one way, taken forwards
      {1, 0x1, 0, -1, 0, true, true, PathNotFound},       // never entered at its destination end
      {0, 0x1, 0, -1, 0, true, true, PathFound},          // two way
      {0, 0x1, 0, 0x2, 0, true, false, PathNotFound},     // no type bit in common
      {0, 0x1, 0x1, -1, 0x3, true, false, PathNotFound},  // state lacks a required bit
      {0, 0x1, 0x3, -1, 0x3, true, false, PathFound},    {0, 0x1, 0, -1, 0, false, false, PathNotFound},  // disabled
  };
  for (const auto& c : cases) {
    NavLink* link = AddPointLink(c.oneWay, c.type, c.linkState);
    ASSERT_NE(link, nullptr);
    const uint64_t id = link->m_Id;
    if (!c.enabled) Manager().EnableNavLink(id, false);
    PathQuery query = c.backwards ? Query(12.5f, 2.5f, 0.5f, 0.5f) : Query(0.5f, 0.5f, 12.5f, 2.5f);
    query.m_Start.m_NavlinkType = query.m_Destination.m_NavlinkType = c.queryType;
    query.m_Start.m_NavlinkState = query.m_Destination.m_NavlinkState = c.queryState;
    query.m_PartialPath = 0;
    PathResult result;
    EXPECT_EQ(Finder().PathRequest(query, result, nullptr), c.expected)
        << int(c.oneWay) << " " << c.queryType << " " << c.queryState << " " << c.backwards;
    EXPECT_TRUE(Manager().RemoveNavLink(id));
  }
}

// Without a way to the goal: the partial path ends on the explored triangle
// nearest to the goal, its centre as the destination point.
TEST_F(LinkedFloorsTest, UnreachableGoalGivesThePartialPath) {
  PathQuery query = Query(0.5f, 0.5f, 11.5f, 2.5f);
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(query, result, nullptr), PathNotFound);
  NavMesh& a = Mesh(0xA);
  uint16_t nearest = 0;
  float best = FLT_MAX;
  for (uint16_t t = 0; t < a.GetTriangleCount(); ++t) {
    const float d = LengthSq4(a.GetTriangles()[t].m_Centre - result.m_DestinationWorldPoint);
    if (d < best) {
      best = d;
      nearest = t;
    }
  }
  ASSERT_GT(result.m_Corridor.GetCount(), 1u);
  EXPECT_EQ(result.m_Corridor[result.m_Corridor.GetCount() - 1].m_Triangle, MakeRef(Index(0xA), nearest));
  ExpectNear(result.m_DestinationMeshPoint, a.GetTriangles()[nearest].m_Centre);
  ExpectConnected(result);

  query.m_PartialPath = 0;
  PathResult none;
  EXPECT_EQ(Finder().PathRequest(query, none, nullptr), PathNotFound);
  EXPECT_EQ(none.m_Corridor.GetCount(), 0u);
}

TEST_F(SearchTest, TooManyNodesAbortTheSearch) {
  ASSERT_EQ(Load(GridMesh(40, 40, 1.0f, 0xA)), 0xAu);
  ASSERT_EQ(Load(MovedGrid(2, 2, 60, 0, 0xB)), 0xBu);
  PathResult result;
  EXPECT_EQ(Finder().PathRequest(Query(0.5f, 0.5f, 61.0f, 1.0f), result, nullptr), PathAborted);
}

// A strip of 1,100 cells: the path from one end to the other enters each
// of its 2,200 triangles, so it needs 2,200 nodes. Below that the search
// answers aborted, quietly, synchronous or not; from there on it finds the
// whole strip.
TEST_F(SearchTest, NodeLimitOfThePathfinderDecidesALongPath) {
  ASSERT_EQ(Load(GridMesh(1100, 1, 1.0f, 0xA)), 0xAu);
  struct Restore {
    ~Restore() { Finder().SetSearchNodeLimit(AStarNodeHashMap::DefaultMaxNodes); }
  } restore;
  struct Case {
    uint32_t limit;  // 0: left at the default
    uint32_t code;
  };
  // Cell i holds triangles 2i and 2i + 1; a found corridor runs from the
  // first cell to the last, never skipping nor going back a cell.
  auto ExpectWholeStrip = [](const PathResult& found) {
    const uint32_t count = found.m_Corridor.GetCount();
    ASSERT_GT(count, 2000u);
    auto cell = [&](uint32_t i) { return RefElementIndex(found.m_Corridor[i].m_Triangle) / 2; };
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_FALSE(found.m_Corridor[i].IsNavLink());
      if (i != 0) {
        ASSERT_TRUE(cell(i) == cell(i - 1) || cell(i) == cell(i - 1) + 1) << i;
      }
    }
    EXPECT_EQ(cell(0), 0u);
    EXPECT_EQ(cell(count - 1), 1099u);
  };
  const Case cases[] = {{0, PathAborted},    {2000, PathAborted}, {2199, PathAborted},
                        {2200, PathFound},   {5000, PathFound},   {0xFFFF, PathFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    if (c.limit != 0) {
      ASSERT_EQ(Finder().SetSearchNodeLimit(c.limit), c.limit);
    }
    EXPECT_EQ(Finder().GetSearchNodeLimit(), c.limit != 0 ? c.limit : AStarNodeHashMap::DefaultMaxNodes);
    LogRecorder log;
    PathResult result;
    EXPECT_EQ(Finder().PathRequest(Query(0.5f, 0.5f, 1099.5f, 0.5f), result, nullptr), c.code);
    if (c.code == PathFound) {
      ExpectWholeStrip(result);
      EXPECT_NEAR(result.m_Cost, 1099.0f, 1e-2f);
    }

    uint32_t async = 99;
    ListenerDelegate listener;
    listener.m_Object = &async;
    listener.m_Function = [](void* object, const void* argument) {
      *static_cast<uint32_t*>(object) = PathListenerCode(argument);
    };
    PathResult queued;
    ASSERT_EQ(Finder().PathRequestAsync(Query(0.5f, 0.5f, 1099.5f, 0.5f), queued, &listener, 0, nullptr),
              PathPending);
    for (int i = 0; i < 100000 && async == 99; ++i) Finder().UpdatePathRequests(1.0f);
    EXPECT_EQ(async, c.code);
    if (c.code == PathFound) ExpectWholeStrip(queued);
    EXPECT_TRUE(log.Messages().empty()) << log.Messages().front().text;
  }
}

TEST_F(SearchTest, EndpointsAreLocatedOrRefused) {
  ASSERT_EQ(Load(GridMesh(4, 4, 1.0f, 0xA)), 0xAu);
  const MeshIndex a = Index(0xA);
  // The start's triangle is avoided even though its neighbour is close.
  PathQuery avoided = Query(0.7f, 0.2f, 3.5f, 3.5f);
  avoided.m_TrianglesToAvoid.Append(MakeRef(a, 0));
  PathResult result;
  EXPECT_EQ(Finder().PathRequest(avoided, result, nullptr), PathStartInvalid);
  // A destination off the floor: the start is already stored.
  PathResult off;
  EXPECT_EQ(Finder().PathRequest(Query(0.7f, 0.2f, 30.0f, 30.0f), off, nullptr), PathDestinationInvalid);
  EXPECT_EQ(off.m_StartTriangle, MakeRef(a, 0));
  EXPECT_EQ(off.m_Status, 0u);
  // A start standing in a patch its type refuses is still located unless
  // the query asks for its own patch type.
  NavMesh& mesh = Mesh(0xA);
  mesh.GetTriangles()[0].m_Flags |= NavTriangle::FlagPatched;
  mesh.GetTriangles()[0].m_PatchType = 0x4;
  PathQuery patched = Query(0.7f, 0.2f, 3.5f, 3.5f);
  patched.m_Start.m_PatchType = patched.m_Destination.m_PatchType = 0x1;
  PathResult any;
  EXPECT_EQ(Finder().PathRequest(patched, any, nullptr), PathFound);
  EXPECT_EQ(any.m_StartTriangle, MakeRef(a, 0));
  patched.m_LocateStartInAnyPatch = 0;
  PathResult own;
  EXPECT_EQ(Finder().PathRequest(patched, own, nullptr), PathFound);
  EXPECT_NE(own.m_StartTriangle, MakeRef(a, 0));
}

TEST_F(SearchTest, SearchNodesAreReportedByKind) {
  ASSERT_EQ(Load(GridMesh(6, 6, 1.0f, 0xA)), 0xAu);
  CorridorArray open, closed;
  PathResult result;
  result.m_OpenNodesOut = &open;
  result.m_ClosedNodesOut = &closed;
  ASSERT_EQ(Finder().PathRequest(Query(0.5f, 0.5f, 5.5f, 5.2f), result, nullptr), PathFound);
  EXPECT_GT(open.GetCount(), 0u);
  EXPECT_GT(closed.GetCount(), 0u);
  // The start and the goal were expanded (the goal is found when popped).
  EXPECT_TRUE(closed.Contains(result.m_Corridor[0]));
  EXPECT_TRUE(closed.Contains(result.m_Corridor[result.m_Corridor.GetCount() - 1]));
  for (const CorridorEntry& e : open) EXPECT_FALSE(closed.Contains(e));

  // One list alone gets only its own kind; none at all changes nothing.
  AStarWithFanning search;
  PathResult again;
  ASSERT_EQ(Search(search, Query(0.5f, 0.5f, 5.5f, 5.2f), again), SearchFound);
  CorridorArray onlyOpen;
  onlyOpen.Append(CorridorEntry{});
  search.CollectSearchNodes(&onlyOpen, nullptr);
  EXPECT_EQ(onlyOpen.GetCount(), open.GetCount());
  search.CollectSearchNodes(nullptr, nullptr);
}

TEST_F(SearchTest, PathRunsAcrossStitchedTiles) {
  const testsupport::NavTileSetDesc set;
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t column = 0; column < 3; ++column) {
      const MeshId id = 0x100 + column * 16 + row;
      ASSERT_EQ(Load(testsupport::TileCellMesh(set, column, row, 4, id)), id);
    }
  }
  PathResult result;
  ASSERT_EQ(Finder().PathRequest(Query(1.0f, 2.0f, 28.0f, 27.0f), result, nullptr), PathFound);
  ExpectConnected(result);
  std::set<MeshIndex> meshes;
  for (const CorridorEntry& e : result.m_Corridor) meshes.insert(RefMeshIndex(e.m_Triangle));
  EXPECT_GE(meshes.size(), 3u);
  float length = 0.0f;
  const auto points = Points(result, &length);
  EXPECT_EQ(points.size(), 2u);
  EXPECT_NEAR(length, std::hypot(27.0f, 25.0f), 1e-3f);
}

}  // namespace
}  // namespace Sextan::testing
