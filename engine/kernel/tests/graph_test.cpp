/*
 * Checks graph::FindPath on graphs built from adjacency lists. TestGraph lays the lists out as
 * node and edge tables and lends them to the search as a view. Find runs a search and verifies the
 * result record, PathCost adds up the returned route, and Dijkstra gives an independent optimum to
 * compare with. Paths come back goal first and start last, an order both the cost helper and the
 * expected values depend on.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

#include "kernel/graph/pathsearch.h"
#include "kernel/mem/allocatorinterface.h"

namespace {

using graph::Edge;
using graph::Node;

// A graph built from an adjacency list.
struct TestGraph {
  std::vector<Node> nodes;
  std::vector<Edge> edges;

  // The edges of node i go into one consecutive run, and the size of the table before they are
  // added becomes that node's first index. Indices are 16 bits wide, so a graph must stay below
  // 65536 edges. The adjacency list needs an entry for every position, even if empty.
  void Build(const std::vector<std::array<int16_t, 3>>& positions,
             const std::vector<std::vector<std::pair<uint16_t, uint16_t>>>& adjacency) {
    nodes.clear();
    edges.clear();
    for (size_t i = 0; i < positions.size(); ++i) {
      Node n{positions[i][0], positions[i][1], positions[i][2], static_cast<uint16_t>(edges.size()),
             static_cast<uint16_t>(adjacency[i].size())};
      for (const auto& [to, cost] : adjacency[i]) edges.push_back({to, cost});
      nodes.push_back(n);
    }
  }
  // The view only borrows the vectors' storage. Take a fresh one after Build or any change in
  // their size.
  graph::Graph View() const {
    return {nodes.data(), static_cast<uint32_t>(nodes.size()), edges.data(), static_cast<uint32_t>(edges.size())};
  }
};

// Walks from the back of the path, the start, to the front, the goal. The path must not be empty,
// because size() - 1 would wrap around.
uint32_t PathCost(const TestGraph& g, const std::vector<uint32_t>& path) {
  uint32_t cost = 0;
  for (size_t i = path.size() - 1; i > 0; --i) {
    const Node& n = g.nodes[path[i]];
    // Two nodes may be joined by several edges, so the cheapest one counts.
    uint32_t best = UINT32_MAX;
    for (uint32_t e = n.m_FirstEdge; e < n.m_FirstEdge + n.m_EdgeCount; ++e)
      if (g.edges[e].m_Target == path[i - 1] && g.edges[e].m_Cost < best) best = g.edges[e].m_Cost;
    EXPECT_NE(best, UINT32_MAX) << "no edge " << path[i] << "->" << path[i - 1];
    cost += best;
  }
  return cost;
}

// Reference answer without any heuristic. Returns UINT32_MAX when the goal cannot be reached.
uint32_t Dijkstra(const TestGraph& g, uint32_t start, uint32_t goal) {
  std::vector<uint32_t> dist(g.nodes.size(), UINT32_MAX);
  using Item = std::pair<uint32_t, uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
  dist[start] = 0;
  open.push({0, start});
  while (!open.empty()) {
    auto [d, n] = open.top();
    open.pop();
    // A node is pushed again whenever its distance drops, so older entries remain in the queue.
    // They are recognised by a distance that no longer matches and are skipped.
    if (d != dist[n]) continue;
    const Node& node = g.nodes[n];
    for (uint32_t e = node.m_FirstEdge; e < node.m_FirstEdge + node.m_EdgeCount; ++e) {
      const Edge& edge = g.edges[e];
      if (d + edge.m_Cost < dist[edge.m_Target]) {
        dist[edge.m_Target] = d + edge.m_Cost;
        open.push({dist[edge.m_Target], edge.m_Target});
      }
    }
  }
  return dist[goal];
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(mem::GetAllocator(), nullptr); }

  bool Find(const TestGraph& g, uint32_t start, uint32_t goal, std::vector<uint32_t>& path, uint32_t room = 256) {
    std::vector<uint32_t> buffer(room);
    // Done flag and length begin non-zero, so the checks below prove that the search wrote both.
    graph::PathResult result{1, 99, buffer.data(), room};
    const bool found = graph::FindPath(g.View(), start, goal, result);
    EXPECT_EQ(result.m_Done, 0u);
    EXPECT_EQ(found, result.m_Length > 0);
    path.assign(buffer.begin(), buffer.begin() + result.m_Length);
    return found;
  }
};

TEST_F(GraphTest, CheapestPathsOnRandomGraphs) {
  // Edge costs never below the distance of their ends: the heuristic never
  // overestimates, so every path found must be a cheapest one.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937 random(seed);
    const int count = 40;
    std::vector<std::array<int16_t, 3>> pos(count);
    // The subtraction is unsigned and wraps, and the narrowing cast restores the sign: 5 - 20 ends
    // up as -15. With the fixed seed the same graph arises on every run.
    for (auto& p : pos)
      p = {static_cast<int16_t>(random() % 41 - 20), static_cast<int16_t>(random() % 41 - 20),
           static_cast<int16_t>(random() % 5)};
    std::vector<std::vector<std::pair<uint16_t, uint16_t>>> adjacency(count);
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < 3; ++k) {
        const uint16_t to = static_cast<uint16_t>(random() % count);
        const Node a{pos[i][0], pos[i][1], pos[i][2], 0, 0}, b{pos[to][0], pos[to][1], pos[to][2], 0, 0};
        // The surcharge of 0 to 14 keeps the cost at or above the heuristic. The largest cost is
        // 40 + 40 + 4 + 14 = 98, well within 16 bits.
        const uint16_t cost = static_cast<uint16_t>(graph::Heuristic(a, b) + random() % 15);
        // Each link is entered in both directions at one cost. The target may be i itself or
        // repeat, so loops and parallel edges occur as well.
        adjacency[i].push_back({to, cost});
        adjacency[to].push_back({static_cast<uint16_t>(i), cost});
      }
    }
    TestGraph g;
    g.Build(pos, adjacency);
    for (uint32_t goal = 1; goal < count; goal += 7) {
      std::vector<uint32_t> path;
      const uint32_t best = Dijkstra(g, 0, goal);
      const bool found = Find(g, 0, goal, path);
      // Both searches must agree on reachability before costs are compared; an unreachable goal
      // leaves an empty path that PathCost cannot take.
      ASSERT_EQ(found, best != UINT32_MAX) << seed;
      if (!found) continue;
      EXPECT_EQ(path.front(), goal);
      EXPECT_EQ(path.back(), 0u);
      EXPECT_EQ(PathCost(g, path), best) << "seed " << seed << " goal " << goal;
    }
  }
}

TEST_F(GraphTest, StartGoalUnreachableAndTies) {
  TestGraph g;
  // 0 -> 1 -> 3 and 0 -> 2 -> 3 cost the same; 4 stands apart.
  g.Build({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{1, 1, 0}}, {{9, 9, 9}}},
          {{{1, 1}, {2, 1}}, {{3, 1}}, {{3, 1}}, {}, {}});
  std::vector<uint32_t> path;
  ASSERT_TRUE(Find(g, 2, 2, path));
  EXPECT_EQ(path, std::vector<uint32_t>{2});
  ASSERT_TRUE(Find(g, 0, 3, path));
  EXPECT_EQ(path, (std::vector<uint32_t>{3, 1, 0}));  // node 1 is popped first
  EXPECT_FALSE(Find(g, 0, 4, path));
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(Find(g, 3, 0, path));  // edges are one way
  // A result too small for the path reports none.
  EXPECT_FALSE(Find(g, 0, 3, path, 2));
  // Indices outside the graph.
  graph::PathResult result{1, 5, nullptr, 0};
  // Five nodes make 4 the last index, so 5 is just outside. The null buffer has no room, so
  // nothing may be written to it.
  EXPECT_FALSE(graph::FindPath(g.View(), 0, 5, result));
  EXPECT_EQ(result.m_Length, 0u);
  EXPECT_EQ(result.m_Done, 0u);
}

TEST_F(GraphTest, DamagedEdgesAreIgnoredAndNothingLeaks) {
  // Taken before the search so that the final comparison shows its working memory was given back.
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  TestGraph g;
  // Node 0 has an edge to a node that does not exist and a loop to itself.
  g.Build({{{0, 0, 0}}, {{5, 0, 0}}, {{-5, 0, 0}}}, {{{7, 1}, {0, 0}, {1, 5}}, {{2, 20}}, {}});
  // Node 1 begins at edge 3, the last of four, so only one of its 40 claimed edges exists.
  // Dijkstra and PathCost trust this count and must not be used on this graph.
  g.nodes[1].m_EdgeCount = 40;  // runs past the edge table
  std::vector<uint32_t> path;
  ASSERT_TRUE(Find(g, 0, 2, path));
  EXPECT_EQ(path, (std::vector<uint32_t>{2, 1, 0}));
  // The heuristic is the sum of the absolute differences: 6 + 8 + 10 = 24.
  EXPECT_EQ(graph::Heuristic({-3, 4, -5, 0, 0}, {3, -4, 5, 0, 0}), 24u);
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

}  // namespace
