// The grid path search on a 75 x 75 cell window with scattered walls
// against Boost.Graph's astar_search on the same 8-connected cell graph
// (diagonals only between two free orthogonal cells, as the grid search
// allows), within the search's 2,000 open and 4,000 closed entries. Before
// timing, both must find a way between the same cells, Boost's way must be
// no longer than the grid search's (the grid search's estimate is not a
// lower bound), and a run of grid searches must allocate nothing.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/benchrun.h"
#include "bench/countingnew.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/gridsearch.h"
#include "modifiers/modifier_gri.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "tollix/core/initializer.h"

namespace {

// Also the row stride of the graph's vertex numbers: cell (x, y) is vertex y * kSide + x, so (41,
// 60) is 60 * 75 + 41 = 4541, and % and / by kSide give x and y back.
constexpr int32_t kSide = 75;

using CellGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;

// Holds one set of walls in two forms, the grid's cells and a graph derived from them. In wall
// column 8 the gap centres on 56 % 75 = 56, leaving rows 54 to 58 open; in column 16 it centres on
// 112 % 75 = 37. The request points into this object's own out array, so a copied Scene would
// still write to the original.
struct Scene {
  Modifier_GRI grid;
  CellGraph graph{size_t(kSide * kSide)};
  mth::Vector3 out[512];
  GridWayRequest request;
  Scene() {
    modtest::GriSpec spec;
    spec.m_Tiles[0] = spec.m_Tiles[1] = 3;
    spec.m_WindowTiles[0] = spec.m_WindowTiles[1] = 3;
    spec.m_Offsets.assign(9, -1);
    std::vector<uint8_t> bytes = modtest::WriteGriPayload(spec);
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    StreamReader reader(&stream, false);
    grid.ReadFields(reader);
    grid.Reinit();
    gridfilter::EnsureDefaults();
    // Walls every 8 columns with a gap that moves down the grid.
    for (int32_t x = 8; x < kSide; x += 8)
      for (int32_t y = 0; y < kSide; ++y)
        if (std::abs(y - (x * 7) % kSide) > 2) *grid.CellRef(x, y) = 0xA0;
    // Runs after the walls are written, because Free reads the finished cells. The graph is
    // undirected, so each cell links only to its right neighbour and to the next row; links to the
    // left and to the row before were added from the other end.
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        if (!Free(x, y)) continue;
        if (x + 1 < kSide && Free(x + 1, y)) Edge(x, y, x + 1, y, 1.0);
        if (y + 1 < kSide && Free(x, y + 1)) Edge(x, y, x, y + 1, 1.0);
        for (int32_t dx : {-1, 1})
          if (x + dx >= 0 && x + dx < kSide && y + 1 < kSide && Free(x + dx, y + 1) && Free(x + dx, y) && Free(x, y + 1))
            Edge(x, y, x + dx, y + 1, std::sqrt(2.0));
      }
    // These points lie in cells (2, 2) and (41, 60), which BoostWay repeats as vertex numbers;
    // change both together.
    request.m_Start = {2.5f, 2.5f, 0.0f};
    request.m_End = {41.5f, 60.5f, 0.0f};
    request.mp_Out = out;
    request.mi32_NoTurnCost = 1;
    request.mf_MaxDistance = 1000.0f;
    request.mi32_SearchRadius = 1000;
    // Must not exceed the length of out.
    request.mi32_MaxPoints = 512;
    request.mf_AgentRadius = 0.25f;
    request.mi32_Flags = 1;
  }
  bool Free(int32_t x, int32_t y) const { return Grid_IsByteFree(grid, x, y); }
  void Edge(int32_t ax, int32_t ay, int32_t bx, int32_t by, double w) {
    boost::add_edge(size_t(ay * kSide + ax), size_t(by * kSide + bx), w, graph);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Thrown to leave astar_search early, since the search otherwise runs until its queue is empty.
struct GridGoalFound {};
class GridStopAtGoal : public boost::default_astar_visitor {
 public:
  explicit GridStopAtGoal(size_t goal) : goal_(goal) {}
  // Called when a vertex is taken from the queue, not when it is first seen. With a consistent
  // estimate its distance is final by then, so stopping here still yields the shortest way.
  void examine_vertex(size_t v, const CellGraph&) {
    if (v == goal_) throw GridGoalFound();
  }

 private:
  size_t goal_;
};

// Exact way length on an empty grid, hence never above the true cost with edges of 1 and sqrt(2).
// From (2, 2) to (41, 60), dx = 39 and dy = 58 give 58 + 0.414 * 39, about 74.15.
class GridOctile : public boost::astar_heuristic<CellGraph, double> {
 public:
  explicit GridOctile(size_t goal) : gx_(double(goal % kSide)), gy_(double(goal / kSide)) {}
  double operator()(size_t v) const {
    const double dx = std::fabs(double(v % kSide) - gx_), dy = std::fabs(double(v / kSide) - gy_);
    return std::max(dx, dy) + (std::sqrt(2.0) - 1.0) * std::min(dx, dy);
  }

 private:
  double gx_, gy_;
};

double BoostWay(Scene& s, std::vector<size_t>& predecessor) {
  const size_t start = 2 * kSide + 2, goal = 60 * kSide + 41;
  std::vector<double> distance(boost::num_vertices(s.graph), 0.0);
  predecessor.resize(boost::num_vertices(s.graph));
  try {
    boost::astar_search(s.graph, start, GridOctile(goal),
                        boost::visitor(GridStopAtGoal(goal)).distance_map(distance.data()).predecessor_map(predecessor.data()));
  } catch (const GridGoalFound&) {
    // The distances live in this function's vector, so they survive the throw.
    return distance[goal];
  }
  return -1.0;
}

bool GridSameAnswers() {
  Scene& s = TheScene();
  const int32_t n = Grid_ShortWay(&s.grid, &s.grid, s.request);
  std::vector<size_t> predecessor;
  const double reference = BoostWay(s, predecessor);
  if (n <= 0 || reference < 0.0) {
    std::fprintf(stderr, "grid_bench: grid search %d points, Boost %.3f\n", n, reference);
    return false;
  }
  double length = 0.0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const mth::Vector3 d = s.out[i + 1] - s.out[i];
    length += std::sqrt(double(d.Dot(d)));
  }
  // The small allowance absorbs rounding, as the grid's points are floats and Boost's sum is in
  // doubles.
  if (reference > length + 1e-3) {
    std::fprintf(stderr, "grid_bench: Boost's way %.3f is longer than the grid search's %.3f\n", reference, length);
    return false;
  }
  // Read after the first search above, so anything that one allocated is not counted.
  const uint64_t before = g_BenchNews.load();
  for (int i = 0; i < 10; ++i) Grid_ShortWay(&s.grid, &s.grid, s.request);
  if (g_BenchNews.load() != before) {
    std::fprintf(stderr, "grid_bench: the grid search allocated\n");
    return false;
  }
  std::printf("grid_bench: grid search %d points, way %.3f; Boost A* way %.3f\n", n, length, reference);
  return true;
}

void BM_GridShortWay(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) benchmark::DoNotOptimize(Grid_ShortWay(&s.grid, &s.grid, s.request));
}
BENCHMARK(BM_GridShortWay)->Unit(benchmark::kMicrosecond);

void BM_BoostAStarCells(benchmark::State& state) {
  Scene& s = TheScene();
  // Kept outside the loop so its storage is reused, while BoostWay's distance vector is built anew
  // within each timed pass.
  std::vector<size_t> predecessor;
  for (auto _ : state) benchmark::DoNotOptimize(BoostWay(s, predecessor));
}
BENCHMARK(BM_BoostAStarCells)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  // A failed check skips the timing and makes the exit status 1, but Shutdown still runs.
  const int status = GridSameAnswers() ? RunBenchmarks(argc, argv) : 1;
  Tollix::Shutdown();
  return status;
}
