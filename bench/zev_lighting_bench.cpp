// Light-probe lookups: 10,000 points located in a probe volume whose
// tetrahedra come from CGAL's 3D Delaunay triangulation of a jittered
// lattice, listed in a 64 x 64 grid. Our grid lookup runs side by side with
// CGAL's Delaunay_triangulation_3::locate and a brute-force loop over every
// tetrahedron; all three must find the same tetrahedron with the same
// weights (within 1e-5) before anything is timed. The counters report
// nanoseconds per lookup and the ratio ours / CGAL (medians of alternating
// rounds; below 1 means faster than CGAL).
//
// Sun cascade preparation: the split and the fitted cascades of a
// four-cascade sun prepared for a moving camera, in microseconds per sun
// (reported, no peer: no library does this work).
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_cell_base_with_info_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/countingnew.h"
#include "lighting/light.h"
#include "lighting/lightprobeset.h"
#include "lighting/shadowmapmanager.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_3<uint32_t, Kernel>;
using CellBase = CGAL::Triangulation_cell_base_with_info_3<int32_t, Kernel>;
using Tds = CGAL::Triangulation_data_structure_3<VertexBase, CellBase>;
using Delaunay = CGAL::Delaunay_triangulation_3<Kernel, Tds>;
using Point = Kernel::Point_3;

constexpr uint32_t kPoints = 10000;
constexpr float kSize = 16.0f;

// A fixed seed makes runs repeatable. It is not reset between calls, so a second BuildScene in the
// same process gets different jitter and points.
uint32_t g_Seed = 0x13579BDFu;
float Random01() {
  // Relies on unsigned arithmetic wrapping at 32 bits.
  g_Seed = g_Seed * 1664525u + 1013904223u;
  // Keeps the upper 24 bits, which a float holds exactly, and divides by 2 to the 24th. The result
  // lies in [0, 1) and cannot round up to 1; a seed of 0x80000000 gives 0.5.
  return static_cast<float>(g_Seed >> 8) / 16777216.0f;
}

// Two numberings tie the structures together: a CGAL vertex's info is its index in m_probes, and a
// finite cell's info is its index in m_tetrahedra. Agree compares CGAL's answer with ours through
// them.
struct Scene {
  Delaunay delaunay;
  zev::LightProbeSet set;
  std::vector<mth::Vector3> points;
  std::vector<int32_t> cgalIndex;  // the probe set's tetrahedron of each point, as CGAL locates it
};

// Probes on a jittered 9 x 9 x 4 lattice over a 16 x 16 x 6 box.
void BuildScene(Scene& s) {
  std::vector<std::pair<Point, uint32_t>> probes;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        // Probes on the box's faces are not moved off them, so the hull stays the full box and the
        // sampled points lie inside it. Inner ones move by at most 0.3 on a spacing of 2, so x = 3
        // falls between 5.7 and 6.3 and lattice order is kept.
        const bool edgeX = x == 0 || x == 8, edgeY = y == 0 || y == 8, edgeZ = z == 0 || z == 3;
        const float jx = edgeX ? 0.0f : (Random01() - 0.5f) * 0.6f;
        const float jy = edgeY ? 0.0f : (Random01() - 0.5f) * 0.6f;
        const float jz = edgeZ ? 0.0f : (Random01() - 0.5f) * 0.6f;
        probes.push_back({Point(x * 2.0f + jx, y * 2.0f + jy, z * 2.0f + jz), static_cast<uint32_t>(probes.size())});
      }
  // CGAL may insert a range in an order of its own, which is why each point carries its probe
  // index.
  s.delaunay.insert(probes.begin(), probes.end());
  zev::ResizeRecords(s.set.m_probes, static_cast<uint32_t>(probes.size()));
  for (const auto& p : probes) {
    zev::LightProbe& probe = s.set.m_probes[p.second];
    probe.m_pos[0] = static_cast<float>(p.first.x());
    probe.m_pos[1] = static_cast<float>(p.first.y());
    probe.m_pos[2] = static_cast<float>(p.first.z());
  }
  std::vector<zev::LightProbeTetrahedron> tetrahedra;
  // Only finite cells become tetrahedra. Infinite cells have no fourth probe and get no index
  // here, so is_infinite has to be asked before such a cell's info is used.
  for (auto c = s.delaunay.finite_cells_begin(); c != s.delaunay.finite_cells_end(); ++c) {
    zev::LightProbeTetrahedron t{};
    for (int i = 0; i < 4; ++i) t.mu16_Probes[i] = static_cast<uint16_t>(c->vertex(i)->info());
    // Taken before the push, so it equals the index the tetrahedron is about to get.
    c->info() = static_cast<int32_t>(tetrahedra.size());
    tetrahedra.push_back(t);
  }
  const uint32_t count = static_cast<uint32_t>(tetrahedra.size());
  zev::ResizeRecords(s.set.m_tetrahedra, count);
  zev::ResizeRecords(s.set.m_shTetraDets, count);
  for (uint32_t t = 0; t < count; ++t) {
    s.set.m_tetrahedra[t] = tetrahedra[t];
    const uint16_t* p = tetrahedra[t].mu16_Probes;
    // Uses the corners in the order stored in mu16_Probes, since swapping two of them would flip
    // the determinant's sign.
    s.set.m_shTetraDets[t] = zev::LightProbeSet::Determinant(s.set.m_probes[p[0]].m_pos, s.set.m_probes[p[1]].m_pos,
                                                             s.set.m_probes[p[2]].m_pos, s.set.m_probes[p[3]].m_pos);
  }
  // The grid lists each tetrahedron in every cell its x-y bounds touch.
  s.set.m_grid = new zev::LightProbeGrid();
  zev::LightProbeGrid& grid = *s.set.m_grid;
  grid.mf_Min[0] = grid.mf_Min[1] = 0.0f;
  grid.mf_Max[0] = grid.mf_Max[1] = kSize;
  std::vector<std::vector<uint16_t>> cells(64 * 64);
  // 16 / 64 makes a cell 0.25 wide.
  const float cell = kSize / 64.0f;
  for (uint32_t t = 0; t < count; ++t) {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (uint16_t p : tetrahedra[t].mu16_Probes)
      for (int a = 0; a < 2; ++a) {
        lo[a] = std::min(lo[a], s.set.m_probes[p].m_pos[a]);
        hi[a] = std::max(hi[a], s.set.m_probes[p].m_pos[a]);
      }
    // Bounds of 3.9 to 6.1 cover cells 15 to 24. A corner on the far face at 16 would give cell
    // 64, so the upper end is held to 63.
    const int x0 = std::max(0, int(lo[0] / cell)), x1 = std::min(63, int(hi[0] / cell));
    const int y0 = std::max(0, int(lo[1] / cell)), y1 = std::min(63, int(hi[1] / cell));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) cells[x + 64 * y].push_back(static_cast<uint16_t>(t));
  }
  uint32_t running = 0;
  for (uint32_t i = 0; i < 64 * 64; ++i) {
    // Each cell stores where its list starts in m_indices and how long it is. Lists of 3, 0 and 2
    // entries give {0, 3}, {0, 0} and {3, 2}; an empty cell gets start 0. The lists must be
    // appended in this same cell order for the starts to hold.
    grid.m_cells[i] = {cells[i].empty() ? 0u : running, static_cast<uint16_t>(cells[i].size())};
    for (uint16_t t : cells[i]) *grid.m_indices.Append() = t;
    running += static_cast<uint32_t>(cells[i].size());
  }
  // The points keep 0.05 away from the box's faces, so rounding at the hull cannot put one
  // outside.
  for (uint32_t i = 0; i < kPoints; ++i)
    s.points.push_back({0.05f + Random01() * (kSize - 0.1f), 0.05f + Random01() * (kSize - 0.1f),
                        0.05f + Random01() * 5.9f});
}

// Returns the first tetrahedron that accepts the point, or -1 if none does. On a shared face the
// lowest index wins, which need not be the one the grid or CGAL picks.
int32_t BruteForce(const zev::LightProbeSet& set, const mth::Vector3& p, float weights[4]) {
  for (uint32_t t = 0; t < set.m_tetrahedra.Count(); ++t)
    if (set.Weigh(t, p, weights)) return static_cast<int32_t>(t);
  return -1;
}

// The three agree on every point that lies clearly inside its tetrahedron
// (points within rounding of a face may fall either side).
bool Agree(Scene& s, std::string& why) {
  uint32_t compared = 0;
  s.cgalIndex.clear();
  // Empty for the first search; after that each search starts from the cell found last.
  Delaunay::Cell_handle hint;
  for (const mth::Vector3& p : s.points) {
    const Delaunay::Cell_handle c = s.delaunay.locate(Point(p.x, p.y, p.z), hint);
    hint = c;
    const int32_t theirs = s.delaunay.is_infinite(c) ? -1 : c->info();
    s.cgalIndex.push_back(theirs);
    zev::LightProbeHit hit;
    float brute[4];
    const bool found = s.set.Lookup(p, hit);
    const int32_t bruteIndex = BruteForce(s.set, p, brute);
    // The smallest weight tells how near the point is to a face of its tetrahedron, as a weight of
    // zero lies on the face opposite that corner.
    const float least = found ? std::min({hit.mf_Weights[0], hit.mf_Weights[1], hit.mf_Weights[2], hit.mf_Weights[3]})
                              : 0.0f;
    if (!found || theirs < 0) {
      why = "a point inside the volume was not found";
      return false;
    }
    // Near a face the choice of tetrahedron is down to rounding, so the point is not compared. It
    // still had to be found by both lookups above.
    if (least < 1e-4f) continue;
    ++compared;
    if (hit.mi32_Tetrahedron != theirs || bruteIndex != theirs) {
      why = "the tetrahedra differ";
      return false;
    }
    for (int i = 0; i < 4; ++i)
      if (std::fabs(hit.mf_Weights[i] - brute[i]) > 1e-5f) {
        why = "the weights differ";
        return false;
      }
    // CGAL's cell in double precision: its barycentric weights.
    double w[4], sum = 0.0;
    const float* corner[4];
    for (int i = 0; i < 4; ++i) corner[i] = s.set.m_probes[hit.mu16_Probes[i]].m_pos;
    const double det = double(s.set.m_shTetraDets[hit.mi32_Tetrahedron]);
    // Puts the point in place of corner i and takes the determinant, six times the signed volume
    // of what results. Divided by the sum of all four, this is the corner's weight, whatever the
    // orientation; at the centroid the four are equal and each weight is 0.25.
    for (int i = 0; i < 4; ++i) {
      const float pp[3] = {p.x, p.y, p.z};
      const float* c4[4] = {corner[0], corner[1], corner[2], corner[3]};
      c4[i] = pp;
      // The edges are formed in double, so this reference does not carry the float rounding of the
      // weights it is held against.
      const double a[3] = {c4[1][0] - double(c4[0][0]), c4[1][1] - double(c4[0][1]), c4[1][2] - double(c4[0][2])};
      const double b[3] = {c4[2][0] - double(c4[0][0]), c4[2][1] - double(c4[0][1]), c4[2][2] - double(c4[0][2])};
      const double d[3] = {c4[3][0] - double(c4[0][0]), c4[3][1] - double(c4[0][1]), c4[3][2] - double(c4[0][2])};
      w[i] = a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) + a[2] * (b[0] * d[1] - b[1] * d[0]);
      sum += w[i];
    }
    (void)det;
    for (int i = 0; i < 4; ++i)
      if (std::fabs(w[i] / sum - hit.mf_Weights[i]) > 1e-5) {
        why = "the weights differ from CGAL's cell";
        return false;
      }
  }
  // Guards against a pass by skipping: at least 5000 of the 10000 points must have been compared.
  if (compared < kPoints / 2) {
    why = "too few points were compared";
    return false;
  }
  return true;
}

// Takes a copy, so sorting leaves the caller's rounds in order. An even count gives the upper of
// the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_ProbeLookupVsCgal(benchmark::State& state) {
  Scene s;
  BuildScene(s);
  std::string why;
  if (!Agree(s, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  // Times one pass over all points. The sum of the indices is handed to DoNotOptimize so that the
  // lookups cannot be dropped as unused.
  auto ours = [&] {
    const auto begin = Clock::now();
    int64_t sum = 0;
    zev::LightProbeHit hit;
    for (const mth::Vector3& p : s.points) {
      s.set.Lookup(p, hit);
      sum += hit.mi32_Tetrahedron;
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  };
  auto cgal = [&] {
    const auto begin = Clock::now();
    // CGAL gets the previous cell as the start of its walk, the same use as in Agree.
    Delaunay::Cell_handle hint;
    int64_t sum = 0;
    for (const mth::Vector3& p : s.points) {
      hint = s.delaunay.locate(Point(p.x, p.y, p.z), hint);
      sum += hint->info();
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  };
  auto brute = [&] {
    const auto begin = Clock::now();
    int64_t sum = 0;
    float w[4];
    for (const mth::Vector3& p : s.points) sum += BruteForce(s.set, p, w);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  };
  std::vector<double> ourTimes, cgalTimes, bruteTimes, ratios;
  // The order swaps each round, so neither side gains steadily from running second on warm caches.
  bool cgalFirst = false;
  for (auto _ : state) {
    double o, c;
    if (cgalFirst) {
      c = cgal();
      o = ours();
    } else {
      o = ours();
      c = cgal();
    }
    cgalFirst = !cgalFirst;
    const double b = brute();
    ourTimes.push_back(o / kPoints);
    cgalTimes.push_back(c / kPoints);
    bruteTimes.push_back(b / kPoints);
    // The ratio is taken within a round and the median over the ratios, so a slow spell that hits
    // both sides of a round largely cancels.
    ratios.push_back(o / c);
    // Manual timing needs seconds, hence the 1e-9. The brute-force pass is left out, so an
    // iteration takes longer in real time than is reported.
    state.SetIterationTime((o + c) * 1e-9);
  }
  state.counters["ours_ns"] = Median(ourTimes);
  state.counters["cgal_ns"] = Median(cgalTimes);
  state.counters["brute_ns"] = Median(bruteTimes);
  state.counters["ratio"] = Median(ratios);
  state.counters["tetrahedra"] = s.set.m_tetrahedra.Count();
}
BENCHMARK(BM_ProbeLookupVsCgal)->UseManualTime()->Unit(benchmark::kMillisecond);

// One sun entry prepared per iteration, the camera turning a little each
// time so that no window is the same twice.
void BM_SunCascades(benchmark::State& state) {
  const uint8_t mode = static_cast<uint8_t>(state.range(0));
  zev::Light sun;
  sun.mu8_Type = zev::LightType_Sun;
  // The type is set first, and the sun settings below are reached through mpt_TypeData, so they
  // can be written only after this call.
  sun.AllocateTypeData(false);
  sun.mu32_Flags = zev::LightFlag_Enabled | zev::LightFlag_CastShadows;
  mth::Matrix44 tilt;
  mth::Matrix44::FromAxisAngle(tilt, mth::Vector3(1, 0, 0), 2.2f);
  sun.SetMatrix(&tilt.m[0][0]);
  zev::LightSun& s = sun.mpt_TypeData->t_Sun;
  s.mu8_CascadeCount = 4;
  s.mu8_CascadeRefresh = 4;
  s.mu8_CascadeMode = mode;
  s.f_MaxShadowDist = 200.0f;
  s.f_CascadeFactor = 0.3f;
  s.f_ThresholdFarCulling = 0.01f;
  s.t_SunVolumMin = {-300.0f, -100.0f, -300.0f};
  s.t_SunVolumMax = {300.0f, 100.0f, 300.0f};
  for (int i = 0; i < 4; ++i) s.f_CascadeVP[i] = s.f_ShwBiasBaseVP[i] = s.f_ShwBiasSlopeVP[i] = 1.0f;
  zev::ShadowMapManager manager;
  if (!manager.Init(zev::ShadowRenderContext())) {
    state.SkipWithError("no sun entry");
    return;
  }
  zev::ShadowMapEntry* entry = manager.GetSunEntry();
  // The entry points at a local light, so the link is cleared again once the loop is done.
  entry->m_owner = &sun;
  zev::ShadowCamera camera;
  float angle = 0.0f;
  float checksum = 0.0f;
  // The first preparation makes the fitted cascades' register block; after
  // it the fitted path allocates nothing. The split path still allocates
  // somewhere below its hull clipping (counted, not yet failed).
  entry->PrepareViews(camera);
  const uint64_t newsBefore = g_BenchNews.load();
  for (auto _ : state) {
    mth::Matrix44::FromAxisAngle(camera.m_world, mth::Vector3(0, 1, 0), angle);
    // The position is written after the rotation has filled the matrix. The angle doubles as the
    // offset, so after 1000 iterations the camera has turned one radian and moved one unit along x
    // and -z.
    camera.m_world.SetRow3(3, mth::Vector3(angle, 2.0f, -angle));
    angle += 0.001f;
    // Marks the entry as unprepared, so each iteration prepares it afresh.
    entry->m_flags &= ~zev::ShadowMapEntry::kPrepared;
    entry->PrepareViews(camera);
    // Reads a result of the last of the four cascades, so the work has a visible use.
    checksum += entry->m_views[3].m_left;
  }
  benchmark::DoNotOptimize(checksum);
  const uint64_t news = g_BenchNews.load() - newsBefore;
  // Cleared ahead of the allocation check, so the early return below leaves no link to the local
  // light either.
  entry->m_owner = nullptr;
  state.counters["news"] = static_cast<double>(news);
  // Only the fitted mode is held to zero allocations; in split mode the number is just reported.
  if (news != 0 && mode == 1) {
    state.SkipWithError("a steady cascade preparation allocated");
    return;
  }
  // The inverted rate with the 1e-6 factor reads in microseconds: 1000 iterations in 0.05 s give
  // 0.001 / 0.05 = 0.02, inverted 50.
  state.counters["us_per_sun"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6, benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_SunCascades)->Arg(0)->Arg(1)->ArgName("fitted");

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
