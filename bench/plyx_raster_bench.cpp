// The player's vector rasterising against peers on the same input, in one
// process:
// - tessellation of stars, glyph-like outlines with curves and a 1000-edge
//   shape, even-odd and non-zero, against the GLU tessellator (gluTess
//   with GLU_TESS_WINDING_ODD / NONZERO, triangles only); the covered
//   areas are checked equal (0.5 %) before anything is timed;
// - 240-pixel spans of bitmap texels (16-bit 5-6-5 repeating, 8-bit
//   palette clipped, 32-bit bilinear repeating) fetched into a row against
//   pixman's SRC composite of the same image under the same transform;
// - 240-pixel spans composited OVER a row (solid colour, linear and radial
//   ramps) against pixman (pixman_image_composite32 into a8r8g8b8); the
//   pixels are checked first: within 1 per channel for solid colours, 2 for
//   ramps (the player truncates where pixman rounds).
// Spans are timed in blocks of 16 rows: the player paints them row by row,
// pixman in one composite of the block, so its per-call set-up is shared
// by the rows as a renderer calling it per shape would share it; times are
// per row.
// Counters are medians over the iterations: nanoseconds per shape or span
// and the ratio player/peer (lower is better; targets at most 1 for
// tessellation, 2 for spans). Counted, not timed: host allocations per
// span call (target 0). GLU allocates through the C library, whose heap
// gives memory back to the system on frees and then dominates its times;
// run with GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 for a heap
// that keeps its memory, as the engine's heaps do.
#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/portlayer.h"
#include "plyx/core/render/bitmapfetch.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/gradient.h"
#include "plyx/core/render/spanpaint.h"
#include "plyx/core/render/tessellator.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"

namespace {

using plyxbench::Clock;
using plyxbench::HostCalls;
using plyxbench::NsSince;

// --- host -----------------------------------------------------------------------

// A port that keeps vertex buffers as a host would (a copy per buffer).
class MeshPort final : public plyxbench::QuietPort {
 public:
  // Released buffers are kept for reuse, as a host keeps its buffer pool.
  struct Buffer {
    Buffer* next;
    size_t capacity;
    uint32_t count;
    uint32_t size;
    uint8_t bytes[1];
  };
  void* CreateVertexBuffer(plyx::HostContext*, const void* vertices, uint32_t count, uint32_t size) override {
    const size_t n = static_cast<size_t>(count) * size;
    Buffer** at = &free_;
    while (*at && (*at)->capacity < n) at = &(*at)->next;
    Buffer* b = *at;
    if (b) {
      *at = b->next;
    } else {
      b = static_cast<Buffer*>(std::malloc(sizeof(Buffer) + n));
      if (!b) return nullptr;
      b->capacity = n;
    }
    b->count = count;
    b->size = size;
    std::memcpy(b->bytes, vertices, n);
    return b;
  }
  void ReleaseRenderResource(plyx::HostContext*, void* resource) override {
    Buffer* b = static_cast<Buffer*>(resource);
    b->next = free_;
    free_ = b;
  }

 private:
  Buffer* free_ = nullptr;
};

// Large blocks of the player's context (the scratch arena's pages beyond
// its first) are kept for reuse, as the engine's heaps keep freed blocks;
// handing each back to the C library would trim the process heap on every
// draw and measure that instead of the tessellation.
struct LargeBlocks {
  static constexpr size_t kLarge = 16384;
  static constexpr int kSlots = 64;
  struct Slot {
    void* block;
    size_t size;
    bool live;
  };
  static inline Slot slots[kSlots] = {};

  static void* Alloc(size_t size, size_t alignment, plyx::MemContext* context, const uint32_t* tags) {
    if (!context || size < kLarge) return plyxbench::HostHeapAlloc(size, alignment, context, tags);
    ++HostCalls();
    Slot* best = nullptr;
    for (Slot& s : slots)
      if (s.block && !s.live && s.size >= size && (!best || s.size < best->size)) best = &s;
    if (best) {
      best->live = true;
      return best->block;
    }
    for (Slot& s : slots) {
      if (s.block) continue;
      const size_t rounded = (size + 4095) & ~size_t{4095};
      s.block = std::aligned_alloc(alignment < 16 ? 16 : alignment, rounded);
      if (!s.block) return nullptr;
      s.size = rounded;
      s.live = true;
      return s.block;
    }
    return plyxbench::HostHeapAlloc(size, alignment, context, tags);
  }
  static void Free(void* block) {
    for (Slot& s : slots) {
      if (s.block == block && s.live) {
        ++HostCalls();
        s.live = false;
        return;
      }
    }
    plyxbench::HostHeapFree(block);
  }
};

struct RasterSetup {
  plyx::MemContext pooled;
  MeshPort port;
  plyx::HostContext host;
  plyx::HostPlayer* player = nullptr;
  RasterSetup() {
    plyxbench::InstallHostMemory<256>();
    plyx::PlyxLib::SetMemoryCallbacks(&LargeBlocks::Alloc, &LargeBlocks::Free);
    plyx::PlyxMem::CreatePoolSet(&pooled);
    host.port = &port;
    host.memContext = &pooled;
    player = plyx::HostPlayer::Create(&host);
    if (!player) {
      std::fprintf(stderr, "the player could not be created\n");
      std::abort();
    }
  }
};

RasterSetup& Raster() {
  static RasterSetup setup;
  return setup;
}

// --- shapes ---------------------------------------------------------------------

// A closed path of segments; a straight one has its control at its middle.
struct Seg {
  int32_t x0, y0, cx, cy, x1, y1;
  bool line;
};
using Path = std::vector<Seg>;

Path Polygon(const std::vector<std::pair<int32_t, int32_t>>& p) {
  Path out;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    out.push_back(Seg{a.first, a.second, (a.first + b.first) / 2, (a.second + b.second) / 2, b.first, b.second, true});
  }
  return out;
}

Path Star(int points, int step, int32_t radius) {
  std::vector<std::pair<int32_t, int32_t>> p;
  for (int i = 0; i < points; ++i) {
    const double a = -M_PI / 2 + i * step * 2 * M_PI / points;
    p.push_back({static_cast<int32_t>(std::lround(radius * std::cos(a))),
                 static_cast<int32_t>(std::lround(radius * std::sin(a)))});
  }
  return Polygon(p);
}

// A ring of quadratic arcs, as glyph outlines are drawn: outer and inner
// circles of 8 arcs each, the inner one reversed.
void Circle(Path* out, int32_t r, bool reverse) {
  const int n = 8;
  const double k = 1.0 / std::cos(M_PI / n);
  for (int i = 0; i < n; ++i) {
    const int j = reverse ? n - i : i, jn = reverse ? n - i - 1 : i + 1;
    const double a0 = j * 2 * M_PI / n, a1 = jn * 2 * M_PI / n, am = (a0 + a1) / 2;
    out->push_back(Seg{static_cast<int32_t>(std::lround(r * std::cos(a0))),
                       static_cast<int32_t>(std::lround(r * std::sin(a0))),
                       static_cast<int32_t>(std::lround(r * k * std::cos(am))),
                       static_cast<int32_t>(std::lround(r * k * std::sin(am))),
                       static_cast<int32_t>(std::lround(r * std::cos(a1))),
                       static_cast<int32_t>(std::lround(r * std::sin(a1))), false});
  }
}

Path Glyph() {
  Path p;
  Circle(&p, 1600, false);
  Circle(&p, 900, true);
  return p;
}

Path Wobbly(int edges) {
  std::vector<std::pair<int32_t, int32_t>> p;
  for (int i = 0; i < edges; ++i) {
    const double a = i * 2 * M_PI / edges;
    const double r = 3000 + 600 * std::sin(7 * a);
    p.push_back({static_cast<int32_t>(std::lround(r * std::cos(a))), static_cast<int32_t>(std::lround(r * std::sin(a)))});
  }
  return Polygon(p);
}

// --- the player's side ----------------------------------------------------------

double MeshArea(const plyx::FillMesh& m) {
  double area = 0;
  for (const plyx::MeshChunk* c = m.chunks; c; c = c->next) {
    const auto* b = static_cast<const MeshPort::Buffer*>(c->buffer);
    for (uint32_t v = 0; v + 3 <= b->count; v += 3) {
      float x[3], y[3];
      for (int k = 0; k < 3; ++k) {
        std::memcpy(&x[k], b->bytes + static_cast<size_t>(v + k) * b->size, 4);
        std::memcpy(&y[k], b->bytes + static_cast<size_t>(v + k) * b->size + 4, 4);
      }
      area += std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
    }
  }
  return area;
}

// Tessellates the path as one fill; the covered area (0 on failure).
double PlayerTessellate(const Path& path, uint8_t rule) {
  RasterSetup& s = Raster();
  plyx::MemContext* context = s.player->Context();
  plyx::EdgeBuilder builder(context);
  builder.SetFills(1, 0, rule);
  for (const Seg& g : path) builder.AddCurve(plyx::EdgeCurve{g.x0, g.y0, g.cx, g.cy, g.x1, g.y1, g.line});
  plyx::RasterEdge* edges = builder.Take();
  plyx::Tessellator t(&s.host, context, &s.player->Global().Arena());
  t.Begin(nullptr, -1000000, 1000000, 0);
  double area = 0;
  if (t.CollectList(edges) && t.Sweep() && t.FillCount() == 1) {
    plyx::FillMesh mesh;
    if (t.EmitFill(0, false, &mesh)) area = MeshArea(mesh);
    mesh.Release(&s.host);
  }
  t.End();
  plyx::EdgeBuilder::FreeList(edges);
  return area;
}

// --- the GLU side ---------------------------------------------------------------

struct GluRun {
  std::vector<double> vertices;  // x, y, z per point, kept alive during the run
  std::vector<double*> combined;
  std::vector<double> triangle;
  double area = 0;
  int inTriangle = 0;
};

void GLAPIENTRY GluBegin(GLenum, void*) {}
void GLAPIENTRY GluEnd(void*) {}
void GLAPIENTRY GluEdge(GLboolean, void*) {}
void GLAPIENTRY GluVertex(void* vertex, void* data) {
  GluRun* run = static_cast<GluRun*>(data);
  const double* v = static_cast<const double*>(vertex);
  run->triangle.push_back(v[0]);
  run->triangle.push_back(v[1]);
  if (run->triangle.size() == 6) {
    const double* t = run->triangle.data();
    run->area += std::fabs((t[2] - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (t[3] - t[1])) / 2;
    run->triangle.clear();
  }
}
void GLAPIENTRY GluCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data) {
  GluRun* run = static_cast<GluRun*>(data);
  double* v = new double[3]{coords[0], coords[1], coords[2]};
  run->combined.push_back(v);
  *out = v;
}

// The curves flattened as the player walks them (2^k pieces).
std::vector<std::pair<double, double>> Flattened(const Seg& g) {
  plyx::RasterEdge e{};
  e.x0 = g.x0;
  e.y0 = g.y0;
  e.cx = g.cx;
  e.cy = g.cy;
  e.x1 = g.x1;
  e.y1 = g.y1;
  e.straight = g.line ? 1 : 0;
  const int n = 1 << plyx::Tessellator::CurveShift(e, 4);
  std::vector<std::pair<double, double>> out;
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    out.push_back({u * u * g.x0 + 2 * t * u * g.cx + t * t * g.x1, u * u * g.y0 + 2 * t * u * g.cy + t * t * g.y1});
  }
  return out;
}

double GluTessellate(GLUtesselator* tess, const Path& path, uint8_t rule, GluRun* run) {
  run->area = 0;
  run->triangle.clear();
  run->vertices.clear();
  for (const Seg& g : path)
    for (const auto& p : Flattened(g)) run->vertices.insert(run->vertices.end(), {p.first, p.second, 0.0});
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, rule == 2 ? GLU_TESS_WINDING_NONZERO : GLU_TESS_WINDING_ODD);
  gluTessBeginPolygon(tess, run);
  // One contour per closed run of points (a path's segments chain).
  gluTessBeginContour(tess);
  size_t at = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const size_t n = Flattened(path[i]).size();
    const bool breaks = i + 1 < path.size() && (path[i + 1].x0 != path[i].x1 || path[i + 1].y0 != path[i].y1);
    for (size_t k = 0; k < n; ++k, ++at) gluTessVertex(tess, &run->vertices[at * 3], &run->vertices[at * 3]);
    if (breaks) {
      gluTessEndContour(tess);
      gluTessBeginContour(tess);
    }
  }
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  for (double* v : run->combined) delete[] v;
  run->combined.clear();
  return run->area;
}

GLUtesselator* NewTess() {
  GLUtesselator* t = gluNewTess();
  gluTessCallback(t, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&GluBegin));
  gluTessCallback(t, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&GluEnd));
  gluTessCallback(t, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&GluVertex));
  gluTessCallback(t, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&GluCombine));
  // An edge-flag callback makes GLU hand out separate triangles only.
  gluTessCallback(t, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&GluEdge));
  gluTessNormal(t, 0, 0, 1);
  return t;
}

void Fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

void BM_Tessellate(benchmark::State& state) {
  Path path;
  switch (state.range(0)) {
    case 0: path = Star(5, 2, 3000); break;
    case 1: path = Star(40, 1, 3000); break;
    case 2: path = Glyph(); break;
    default: path = Wobbly(1000); break;
  }
  const uint8_t rule = static_cast<uint8_t>(state.range(1));
  GLUtesselator* tess = NewTess();
  GluRun run;
  const double ours = PlayerTessellate(path, rule), theirs = GluTessellate(tess, path, rule, &run);
  if (ours <= 0 || std::fabs(ours - theirs) > 0.005 * theirs) {
    std::fprintf(stderr, "covered areas differ: %f against %f\n", ours, theirs);
    gluDeleteTess(tess);
    return Fail(state, "covered areas differ");
  }
  std::vector<double> a, b;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(PlayerTessellate(path, rule));
    a.push_back(NsSince(t0, 1));
    t0 = Clock::now();
    benchmark::DoNotOptimize(GluTessellate(tess, path, rule, &run));
    b.push_back(NsSince(t0, 1));
  }
  gluDeleteTess(tess);
  state.counters["plyx_ns"] = Median(a);
  state.counters["glu_ns"] = Median(b);
  state.counters["ratio"] = Median(a) / Median(b);
}
// Shapes: 0 pentagram, 1 forty-point star, 2 glyph ring, 3 1000 edges;
// rules 0 even-odd, 2 non-zero.
BENCHMARK(BM_Tessellate)->ArgsProduct({{0, 1, 2, 3}, {0, 2}})->Iterations(benchquick::Rounds(200));

// --- spans ----------------------------------------------------------------------

constexpr int kSpan = 240;

// The destination row both sides start from: opaque stripes.
void FillRow(uint32_t* row) {
  for (int x = 0; x < kSpan; ++x) row[x] = 0xFF000000u | static_cast<uint32_t>((x * 7) & 0xFF) << 16 | 0x4080;
}

constexpr int kRows = 16;

void FillBlock(uint32_t* block) {
  for (int y = 0; y < kRows; ++y) FillRow(block + y * kSpan);
}

int MaxChannelDiff(const uint32_t* a, const uint32_t* b) {
  int worst = 0;
  for (int x = 0; x < kSpan * kRows; ++x)
    for (int s = 0; s < 32; s += 8) {
      const int d = std::abs(static_cast<int>((a[x] >> s) & 0xFF) - static_cast<int>((b[x] >> s) & 0xFF));
      if (d > worst) worst = d;
    }
  return worst;
}

// Pixman a8r8g8b8 is the player's packed target format.
struct PixmanBlock {
  uint32_t bits[kSpan * kRows];
  pixman_image_t* image;
  PixmanBlock() { image = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSpan, kRows, bits, kSpan * 4); }
  ~PixmanBlock() { pixman_image_unref(image); }
};

pixman_fixed_t Fx(double v) { return pixman_double_to_fixed(v); }

// Kinds: 0 solid, 1 linear ramp, 2 radial ramp.
void BM_Span(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  // Stops: opaque red to half-transparent blue (packed r | g << 8 | b << 16 | a << 24).
  const uint8_t ratios[2] = {0, 255};
  const uint32_t stops[2] = {0xFF0000FFu, 0x80FF0000u};
  plyx::GradientRamp ramp{};
  plyx::GradientRamp::Build(2, ratios, stops, &ramp);
  // Index 0..256 over the 240 pixels (linear), or a radius of 120 pixels
  // around pixel 120 of a row 40 pixels below the centre (radial).
  const int32_t scale = 8947849;  // 2^23 * 256 / 240 in 16.16
  plyx::FixedMatrix inverse{scale, 0, 0, scale, -0x400000, 0};
  if (kind == 2) inverse = plyx::FixedMatrix{scale, 0, 0, scale, -120 * (scale / 256), -(0 - 40) * (scale / 256)};
  const uint32_t solid = 0x80402010u;  // premultiplied: alpha 0x80
  plyx::WidePixel src[plyx::SpanPaint::kPiece], dst[plyx::SpanPaint::kPiece];
  uint32_t ours[kSpan * kRows];
  auto player = [&]() {
    for (int y = 0; y < kRows; ++y) {
      uint32_t* row = ours + y * kSpan;
      if (kind == 0) {
        plyx::SpanPaint::ReadTargetRow(row, kSpan, dst);
        plyx::SpanPaint::SolidOver(solid, dst, kSpan);
        plyx::SpanPaint::WriteTargetRow(dst, kSpan, row);
      } else {
        plyx::SpanPaint::GradientOverRow(ramp, inverse, kind == 2, 0, 0, kSpan, y, row, src, dst);
      }
    }
  };
  // The peer's source.
  pixman_image_t* source = nullptr;
  uint32_t solidBits = solid;
  if (kind == 0) {
    source = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1, &solidBits, 4);
    pixman_image_set_repeat(source, PIXMAN_REPEAT_NORMAL);
  } else {
    pixman_gradient_stop_t ps[2];
    for (int i = 0; i < 2; ++i) {
      const uint32_t c = stops[i];
      // A stop's ratio r sits at r / 256 of the player's gradient square.
      ps[i].x = Fx(ratios[i] / 256.0);
      ps[i].color.red = static_cast<uint16_t>((c & 0xFF) * 257);
      ps[i].color.green = static_cast<uint16_t>(((c >> 8) & 0xFF) * 257);
      ps[i].color.blue = static_cast<uint16_t>(((c >> 16) & 0xFF) * 257);
      ps[i].color.alpha = static_cast<uint16_t>((c >> 24) * 257);
    }
    // Pixman samples pixel centres, the player pixel corners: half a pixel
    // left.
    if (kind == 1) {
      pixman_point_fixed_t p1{Fx(0.5), 0}, p2{Fx(240.5), 0};
      source = pixman_image_create_linear_gradient(&p1, &p2, ps, 2);
    } else {
      pixman_point_fixed_t c{Fx(120.5), Fx(-40 + 0.5)};
      source = pixman_image_create_radial_gradient(&c, &c, 0, Fx(120), ps, 2);
    }
    pixman_image_set_repeat(source, PIXMAN_REPEAT_PAD);
  }
  PixmanBlock peer;
  auto pixmanRun = [&]() {
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, peer.image, 0, 0, 0, 0, 0, 0, kSpan, kRows);
  };
  FillBlock(ours);
  FillBlock(peer.bits);
  player();
  pixmanRun();
  const int diff = MaxChannelDiff(ours, peer.bits);
  state.counters["max_channel_diff"] = diff;
  // The player truncates where pixman rounds (the ramp's premultiplying
  // and the OVER's >> 8), and its ramp holds 257 steps: on the first row
  // ramps drift by up to 2 per channel, solid colours by at most 1; on the
  // radial ramp's other rows the radius's own rounding adds one.
  int firstRow = 0;
  for (int x = 0; x < kSpan; ++x)
    for (int c = 0; c < 32; c += 8)
      firstRow = std::max(firstRow, std::abs(static_cast<int>((ours[x] >> c) & 0xFF) -
                                             static_cast<int>((peer.bits[x] >> c) & 0xFF)));
  if (firstRow > (kind == 0 ? 1 : 2) || diff > (kind == 0 ? 1 : kind == 1 ? 2 : 3)) {
    std::fprintf(stderr, "span kind %d: pixels differ by %d\n", kind, diff);
    pixman_image_unref(source);
    return Fail(state, "pixels differ");
  }
  const uint64_t callsBefore = HostCalls();
  std::vector<double> a, b;
  for (auto _ : state) {
    FillBlock(ours);
    auto t0 = Clock::now();
    player();
    a.push_back(NsSince(t0, kRows));
    FillBlock(peer.bits);
    t0 = Clock::now();
    pixmanRun();
    b.push_back(NsSince(t0, kRows));
  }
  pixman_image_unref(source);
  state.counters["host_allocs_per_span"] =
      static_cast<double>(HostCalls() - callsBefore) / (static_cast<double>(a.empty() ? 1 : a.size()) * kRows);
  state.counters["plyx_ns"] = Median(a);
  state.counters["pixman_ns"] = Median(b);
  state.counters["ratio"] = Median(a) / Median(b);
}
BENCHMARK(BM_Span)->DenseRange(0, 2)->Iterations(benchquick::Rounds(2000));

// --- bitmap spans -------------------------------------------------------------------

constexpr int kBitmapSide = 64;

// Kinds: 0 16-bit 5-6-5 repeating (nearest), 1 8-bit palette clipped
// (nearest), 2 32-bit premultiplied repeating (bilinear, half scale).
void BM_BitmapSpan(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  std::vector<uint32_t> words(kBitmapSide * kBitmapSide);
  std::vector<uint16_t> shorts(kBitmapSide * kBitmapSide);
  std::vector<uint8_t> bytes(kBitmapSide * kBitmapSide);
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t a = static_cast<uint32_t>(128 + (i & 127));
    const uint32_t c = (i * 37) & 0xFF;
    palette[i] = a << 24 | ((c * a / 255) << 16) | (((255 - c) * a / 255) << 8) | ((i & 0xF) * 16 * a / 255);
  }
  for (int y = 0; y < kBitmapSide; ++y)
    for (int x = 0; x < kBitmapSide; ++x) {
      const int i = y * kBitmapSide + x;
      const uint32_t a = static_cast<uint32_t>((x * 4 + y) & 0xFF);
      words[i] = a << 24 | (((x * 5) & 0xFF) * a / 255) << 16 | (((y * 3) & 0xFF) * a / 255) << 8 | ((x ^ y) & 0xFF) * a / 255;
      shorts[i] = static_cast<uint16_t>((x * 977 + y * 131) & 0xFFFF);
      bytes[i] = static_cast<uint8_t>(x * 3 + y * 7);
    }
  plyx::BitmapPixels pixels;
  pixels.width = pixels.height = kBitmapSide;
  pixman_format_code_t format = PIXMAN_a8r8g8b8;
  void* bits = words.data();
  int stride = kBitmapSide * 4;
  pixman_indexed_t indexed{};
  // Player matrix (target pixel corners to texels) and pixman's (target
  // pixel centres to texels; bilinear samples half a texel back).
  plyx::FixedMatrix ours;
  pixman_transform_t theirs;
  uint8_t fillType = 0x42;
  if (kind == 0) {
    pixels.format = 4;
    pixels.pixels = reinterpret_cast<const uint8_t*>(shorts.data());
    pixels.rowBytes = kBitmapSide * 2;
    format = PIXMAN_r5g6b5;
    bits = shorts.data();
    stride = kBitmapSide * 2;
    ours = plyx::FixedMatrix{plyx::kFixedOne, 0, 0, plyx::kFixedOne, -3 * plyx::kFixedOne, 5 * plyx::kFixedOne};
    pixman_transform_init_translate(&theirs, pixman_int_to_fixed(-3), pixman_int_to_fixed(5));
  } else if (kind == 1) {
    pixels.format = 3;
    pixels.pixels = bytes.data();
    pixels.rowBytes = kBitmapSide;
    pixels.palette = palette;
    pixels.paletteCount = 256;
    format = PIXMAN_c8;
    bits = bytes.data();
    stride = kBitmapSide;
    for (int i = 0; i < 256; ++i) indexed.rgba[i] = palette[i];
    fillType = 0x43;
    ours = plyx::FixedMatrix{plyx::kFixedOne, 0, 0, plyx::kFixedOne, -20 * plyx::kFixedOne, 7 * plyx::kFixedOne};
    pixman_transform_init_translate(&theirs, pixman_int_to_fixed(-20), pixman_int_to_fixed(7));
  } else {
    pixels.format = 5;
    pixels.pixels = reinterpret_cast<const uint8_t*>(words.data());
    pixels.rowBytes = kBitmapSide * 4;
    fillType = 0x40;
    ours = plyx::FixedMatrix{plyx::kFixedOne / 2, 0, 0, plyx::kFixedOne / 2, 3 * plyx::kFixedOne, 2 * plyx::kFixedOne};
    theirs = pixman_transform_t{{{Fx(0.5), 0, Fx(3.25)}, {0, Fx(0.5), Fx(2.25)}, {0, 0, pixman_fixed_1}}};
  }
  plyx::BitmapSampler sampler;
  sampler.Prepare(pixels, ours, fillType, true);
  pixman_image_t* source = pixman_image_create_bits(format, kBitmapSide, kBitmapSide, static_cast<uint32_t*>(bits), stride);
  if (kind == 1) pixman_image_set_indexed(source, &indexed);
  pixman_image_set_transform(source, &theirs);
  pixman_image_set_repeat(source, kind == 1 ? PIXMAN_REPEAT_PAD : PIXMAN_REPEAT_NORMAL);
  pixman_image_set_filter(source, kind == 2 ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
  plyx::WidePixel wide[plyx::SpanPaint::kPiece];
  uint32_t row[kSpan * kRows];
  auto player = [&]() {
    for (int y = 0; y < kRows; ++y) {
      sampler.FetchSpan(0, y, kSpan, wide);
      plyx::SpanPaint::WriteTargetRow(wide, kSpan, row + y * kSpan);
    }
  };
  PixmanBlock peer;
  auto pixmanRun = [&]() {
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, peer.image, 0, 0, 0, 0, 0, 0, kSpan, kRows);
  };
  player();
  pixmanRun();
  // Pixman weighs bilinear neighbours with 7 bits, the player with 8.
  const int diff = MaxChannelDiff(row, peer.bits);
  state.counters["max_channel_diff"] = diff;
  if (diff > (kind == 2 ? 2 : 0)) {
    std::fprintf(stderr, "bitmap span kind %d: pixels differ by %d\n", kind, diff);
    pixman_image_unref(source);
    return Fail(state, "pixels differ");
  }
  const uint64_t callsBefore = HostCalls();
  std::vector<double> a, b;
  for (auto _ : state) {
    auto t0 = Clock::now();
    player();
    a.push_back(NsSince(t0, kRows));
    t0 = Clock::now();
    pixmanRun();
    b.push_back(NsSince(t0, kRows));
  }
  pixman_image_unref(source);
  state.counters["host_allocs_per_span"] =
      static_cast<double>(HostCalls() - callsBefore) / (static_cast<double>(a.empty() ? 1 : a.size()) * kRows);
  state.counters["plyx_ns"] = Median(a);
  state.counters["pixman_ns"] = Median(b);
  state.counters["ratio"] = Median(a) / Median(b);
}
BENCHMARK(BM_BitmapSpan)->DenseRange(0, 2)->Iterations(benchquick::Rounds(2000));

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
