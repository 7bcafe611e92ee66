// The polygon tessellator side by side with CGAL's constrained Delaunay
// triangulation on the same input: a 1,000-point outline with 20 holes.
// Both must cover the same area with triangles (the polygon's area) before
// anything is timed; then the two run in alternating rounds and the
// counters report the medians and their ratio (ours / CGAL).
#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

#include "bench/benchmain.h"
#include "bench/navbench.h"
#include "sextan/core/navarray.h"
#include "sextan/core/navmath.h"
#include "sextan/tessellator/tessellator.h"
#include "sextan/tessellator/tessrun.h"

namespace {

using namespace Sextan;

struct Point2 {
  float x, y;
};

// The outline runs clockwise (our inside rule); the holes counter-clockwise.
struct Input {
  std::vector<Point2> outline;
  std::vector<std::vector<Point2>> holes;
  double area = 0.0;
};

double SignedArea(const std::vector<Point2>& p) {
  double a = 0.0;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) a += double(p[j].x) * p[i].y - double(p[i].x) * p[j].y;
  return 0.5 * a;
}

// A wavy ring of radius about 100 and 20 octagons of radius 4 on a circle
// of radius 50, far from the ring and from each other.
Input MakeInput() {
  Input in;
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    const double a = -2.0 * M_PI * i / n;
    const double r = 100.0 + 6.0 * std::sin(7.0 * a) + 2.0 * std::cos(23.0 * a);
    in.outline.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
  }
  for (int h = 0; h < 20; ++h) {
    const double c = 2.0 * M_PI * h / 20;
    const double cx = 50.0 * std::cos(c), cy = 50.0 * std::sin(c);
    std::vector<Point2> hole;
    for (int k = 0; k < 8; ++k) {
      const double a = 2.0 * M_PI * k / 8 + 0.1 * h;
      hole.push_back({float(cx + 4.0 * std::cos(a)), float(cy + 4.0 * std::sin(a))});
    }
    in.holes.push_back(hole);
  }
  in.area = -SignedArea(in.outline);
  for (const auto& hole : in.holes) in.area -= SignedArea(hole);
  return in;
}

// The library's runs patch a few dozen vertices and fit its 4 x 128 KB
// pool; this outline needs more, so the benchmark gives its tessellator the
// fewest 128 KB blocks that hold the run (reported as pool_blocks).
class Ours {
 public:
  explicit Ours(const Input& in) {
    auto add = [&](const std::vector<Point2>& ring) {
      for (const Point2& p : ring) {
        for (float v : {p.x, p.y, 0.0f, 0.0f}) m_Points.push_back(v);
        m_Ids.push_back(int32_t(m_Ids.size()));
      }
      m_Rings.push_back(uint32_t(ring.size()));
    };
    add(in.outline);
    for (const auto& hole : in.holes) add(hole);
  }
  // Grows the pool until a run fits; false when even 64 blocks do not.
  bool FitPool() {
    uint32_t triangles = 0;
    for (m_Blocks = TessMemPool::DefaultMaxBlocks; m_Blocks <= 64; ++m_Blocks) {
      m_Tessellator = std::make_unique<Tessellator>(TessMemPool::DefaultBlockSize, m_Blocks);
      if (Run(triangles) >= 0.0) return true;
    }
    return false;
  }
  uint32_t Blocks() const { return m_Blocks; }

  // Triangles and their total area; -1 when the run failed.
  double Run(uint32_t& triangles) {
    TessRun run(m_Tessellator->BeginRun(), false, nullptr);
    uint32_t first = 0;
    for (uint32_t count : m_Rings) {
      if (!run.AddContour(m_Points.data() + size_t(first) * 4, 4, m_Ids.data() + first, count)) return -1.0;
      first += count;
    }
    m_Triangles.SetCount(0);
    m_Neighbours.SetCount(0);
    if (!run.Run() || !Tessellator::AppendTriangles(run, false, 0, m_Triangles, m_Neighbours)) return -1.0;
    triangles = m_Triangles.GetCount() / 4;
    double area = 0.0;
    for (uint32_t t = 0; t < triangles; ++t) {
      const float* a = &m_Points[size_t(m_Triangles[t * 4]) * 4];
      const float* b = &m_Points[size_t(m_Triangles[t * 4 + 1]) * 4];
      const float* c = &m_Points[size_t(m_Triangles[t * 4 + 2]) * 4];
      area += 0.5 * ((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]));
    }
    return area;
  }

 private:
  std::unique_ptr<Tessellator> m_Tessellator;
  uint32_t m_Blocks = 0;
  std::vector<float> m_Points;
  std::vector<int32_t> m_Ids;
  std::vector<uint32_t> m_Rings;
  NavArray<int32_t> m_Triangles;
  NavArray<int32_t> m_Neighbours;
};

// CGAL's constrained Delaunay triangulation with the faces inside the
// polygon found by nesting level (the library's usual domain marking).
class Cgal {
 public:
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  struct FaceInfo {
    int nesting = -1;
  };
  using Vb = CGAL::Triangulation_vertex_base_2<K>;
  using Fbb = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
  using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbb>;
  using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
  using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

  explicit Cgal(const Input& in) : m_Input(in) {}

  double Run(uint32_t& triangles) {
    Cdt cdt;
    auto add = [&](const std::vector<Point2>& ring) {
      std::vector<K::Point_2> points;
      points.reserve(ring.size());
      for (const Point2& p : ring) points.emplace_back(p.x, p.y);
      cdt.insert_constraint(points.begin(), points.end(), true);
    };
    add(m_Input.outline);
    for (const auto& hole : m_Input.holes) add(hole);
    MarkDomains(cdt);
    triangles = 0;
    double area = 0.0;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
      if (f->info().nesting % 2 != 1) continue;
      ++triangles;
      area += CGAL::to_double(CGAL::area(f->vertex(0)->point(), f->vertex(1)->point(), f->vertex(2)->point()));
    }
    return area;
  }

 private:
  static void Mark(Cdt& cdt, Cdt::Face_handle start, int level, std::list<Cdt::Edge>& border) {
    if (start->info().nesting != -1) return;
    std::list<Cdt::Face_handle> queue{start};
    while (!queue.empty()) {
      Cdt::Face_handle f = queue.front();
      queue.pop_front();
      if (f->info().nesting != -1) continue;
      f->info().nesting = level;
      for (int i = 0; i < 3; ++i) {
        Cdt::Edge e(f, i);
        Cdt::Face_handle n = f->neighbor(i);
        if (n->info().nesting != -1) continue;
        if (cdt.is_constrained(e)) {
          border.push_back(e);
        } else {
          queue.push_back(n);
        }
      }
    }
  }
  static void MarkDomains(Cdt& cdt) {
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info().nesting = -1;
    std::list<Cdt::Edge> border;
    Mark(cdt, cdt.infinite_face(), 0, border);
    while (!border.empty()) {
      Cdt::Edge e = border.front();
      border.pop_front();
      Cdt::Face_handle n = e.first->neighbor(e.second);
      if (n->info().nesting == -1) Mark(cdt, n, e.first->info().nesting + 1, border);
    }
  }

  const Input& m_Input;
};

void BM_TessellateVsCgal(benchmark::State& state) {
  const Input in = MakeInput();
  Ours ours(in);
  Cgal peer(in);
  if (!ours.FitPool()) {
    state.SkipWithError("our tessellation failed even with 64 pool blocks");
    return;
  }
  uint32_t ourTriangles = 0, theirTriangles = 0;
  const double ourArea = ours.Run(ourTriangles);
  const double theirArea = peer.Run(theirTriangles);
  if (ourArea < 0.0) {
    state.SkipWithError("our tessellation failed (pool exhausted?)");
    return;
  }
  if (std::fabs(ourArea - in.area) > 1e-4 * in.area || std::fabs(theirArea - in.area) > 1e-4 * in.area) {
    char message[160];
    std::snprintf(message, sizeof(message), "the areas differ: polygon %g, ours %g, CGAL %g", in.area, ourArea,
                  theirArea);
    state.SkipWithError(message);
    return;
  }
  using Clock = std::chrono::steady_clock;
  auto time = [&](bool cgal) {
    const auto begin = Clock::now();
    uint32_t count = 0;
    benchmark::DoNotOptimize(cgal ? peer.Run(count) : ours.Run(count));
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  };
  navbench::AlternateWithPeer(
      state, [&] { return time(false); }, [&] { return time(true); }, "cgal", "us", 1e-6);
  state.counters["triangles"] = ourTriangles;
  state.counters["pool_blocks"] = ours.Blocks();
  state.counters["cgal_triangles"] = theirTriangles;
}
BENCHMARK(BM_TessellateVsCgal)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
