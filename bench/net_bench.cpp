// The network kind's path searches (the plain and the guided search) on
// lattice networks of 1,000 and 10,000 nodes against Boost.Graph's
// dijkstra_shortest_paths and astar_search on the same graph and weights.
// Before timing, every size checks that the plain search's path cost
// equals Boost's shortest distance, and that the guided search's path is
// no shorter. The network search keeps its open list unsorted and tests
// membership by scanning it, so its time grows about quadratically with
// the frontier; Boost's heaps do not.
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/benchrun.h"
#include "modifiers/modifier_netkind.h"
#include "modifiers/netlibrary.h"
#include "tollix/core/initializer.h"
#include "world/gao.h"

namespace {

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;

// A square lattice of side n (links both ways to the right and down
// neighbours), every seventh node lifted a little so that costs differ.
struct Lattice {
  explicit Lattice(uint32_t side) : side(side) {
    const uint32_t count = side * side;
    for (uint32_t i = 0; i < count; ++i) {
      objects.push_back(std::make_unique<Gao>());
      objects.back()->SetPos({float(i % side), float(i / side), (i % 7) == 0 ? 0.5f : 0.0f});
      net.NodeOf(objects.back().get());
    }
    boost = BoostGraph(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t x = i % side, y = i / side;
      if (x + 1 < side) Link(i, i + 1);
      if (y + 1 < side) Link(i, i + side);
    }
  }
  void Link(uint32_t a, uint32_t b) {
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      NetworkLink* l = net.AppendLink(from);
      l->mu32_Target = to;
      const mth::Vector3 d = objects[to]->GetGlobalPos() - objects[from]->GetGlobalPos();
      boost::add_edge(from, to, double(std::sqrt(d.Dot(d))), boost);
    }
  }
  uint32_t side;
  std::vector<std::unique_ptr<Gao>> objects;
  Modifier_NETKind net;
  BoostGraph boost;
};

Lattice& LatticeOf(uint32_t side) {
  static Lattice small(32), large(100);  // 1,024 and 10,000 nodes
  return side == 32 ? small : large;
}

double BoostDistance(Lattice& l, uint32_t start, uint32_t goal) {
  std::vector<double> distance(boost::num_vertices(l.boost));
  boost::dijkstra_shortest_paths(l.boost, start, boost::distance_map(distance.data()));
  return distance[goal];
}

// Manhattan distance on the positions, the guided search's estimate.
class ManhattanToGoal : public boost::astar_heuristic<BoostGraph, double> {
 public:
  ManhattanToGoal(Lattice* l, uint32_t goal) : l_(l), goal_(l->objects[goal]->GetGlobalPos()) {}
  double operator()(uint32_t v) const {
    const mth::Vector3 p = l_->objects[v]->GetGlobalPos();
    return std::fabs(p.x - goal_.x) + std::fabs(p.y - goal_.y) + std::fabs(p.z - goal_.z);
  }

 private:
  Lattice* l_;
  mth::Vector3 goal_;
};

struct FoundGoal {};
class StopAtGoal : public boost::default_astar_visitor {
 public:
  explicit StopAtGoal(uint32_t goal) : goal_(goal) {}
  void examine_vertex(uint32_t v, const BoostGraph&) {
    if (v == goal_) throw FoundGoal();
  }

 private:
  uint32_t goal_;
};

double BoostAStar(Lattice& l, uint32_t start, uint32_t goal) {
  std::vector<double> distance(boost::num_vertices(l.boost));
  try {
    boost::astar_search(l.boost, start, ManhattanToGoal(&l, goal),
                        boost::visitor(StopAtGoal(goal)).distance_map(distance.data()));
  } catch (const FoundGoal&) {
  }
  return distance[goal];
}

bool SameAnswers(uint32_t side) {
  Lattice& l = LatticeOf(side);
  const uint32_t goal = side * side - 1;
  std::vector<int32_t> path(side * side);
  const int32_t n = netlib::NET_ShortPathDijkstra(&l.net, path.data(), int32_t(path.size()), 0, int32_t(goal));
  const double cost = netlib::NET_ShortGetDist();
  const double reference = BoostDistance(l, 0, goal);
  if (n <= 0 || std::fabs(cost - reference) > 1e-3 * reference) {
    std::fprintf(stderr, "net_bench: %u nodes: plain search %.4f, Boost %.4f\n", side * side, cost, reference);
    return false;
  }
  const int32_t guided = netlib::NET_ShortPath(&l.net, path.data(), int32_t(path.size()), 0, int32_t(goal));
  if (guided <= 0 || netlib::NET_ShortGetDist() < reference - 1e-3 * reference) {
    std::fprintf(stderr, "net_bench: %u nodes: guided search found no path or a shorter one\n", side * side);
    return false;
  }
  std::printf("net_bench: %u nodes: path cost %.3f (Boost %.3f), guided %.3f, A* %.3f\n", side * side, cost,
              reference, double(netlib::NET_ShortGetDist()), BoostAStar(l, 0, goal));
  return true;
}

void BM_NetShortPathDijkstra(benchmark::State& state) {
  Lattice& l = LatticeOf(uint32_t(state.range(0)));
  std::vector<int32_t> path(l.objects.size());
  const int32_t goal = int32_t(l.objects.size() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(netlib::NET_ShortPathDijkstra(&l.net, path.data(), goal + 1, 0, goal));
}
BENCHMARK(BM_NetShortPathDijkstra)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_NetShortPath(benchmark::State& state) {
  Lattice& l = LatticeOf(uint32_t(state.range(0)));
  std::vector<int32_t> path(l.objects.size());
  const int32_t goal = int32_t(l.objects.size() - 1);
  for (auto _ : state) benchmark::DoNotOptimize(netlib::NET_ShortPath(&l.net, path.data(), goal + 1, 0, goal));
}
BENCHMARK(BM_NetShortPath)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BoostDijkstra(benchmark::State& state) {
  Lattice& l = LatticeOf(uint32_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BoostDistance(l, 0, uint32_t(l.objects.size() - 1)));
}
BENCHMARK(BM_BoostDijkstra)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_BoostAStar(benchmark::State& state) {
  Lattice& l = LatticeOf(uint32_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BoostAStar(l, 0, uint32_t(l.objects.size() - 1)));
}
BENCHMARK(BM_BoostAStar)->Arg(32)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  int status = 1;
  if (SameAnswers(32) && SameAnswers(100)) status = RunBenchmarks(argc, argv);
  Tollix::Shutdown();
  return status;
}
