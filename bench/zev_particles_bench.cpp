// Particle code against peers: the draw-order sort of particle records
// (largest distance first) against std::sort, std::stable_sort and Boost's
// float spreadsort on 60, 100, 1000 and 10000 records; the transform
// inverse and product against Eigen's fixed-size 4x4 inverse and product
// (Eigen built for the instruction set our transform code runs here: see
// eigenpeer.h);
// one simulation step of 1000 particles under 8 force slots (no peer); and
// the sprite vertices of 1000 particles in each of the three formats, the
// four-wide builders against the one-corner-at-a-time reference (no outside
// library builds these vertices). Each peer case first checks that it gives
// our answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <boost/sort/spreadsort/float_sort.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "bench/benchstats.h"
#include "bench/eigenpeer.h"
#include "effects/particlegenerator.h"
#include "effects/particlesystem.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/tables.h"
#include "kernel/math/transform.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace {

using zev::Particle;

// Distinct distances in shuffled order (a permutation of 0.5 .. n - 0.5, so
// every peer has one right answer), each record tagged with its position.
std::vector<Particle> MakeRecords(size_t n) {
  std::vector<float> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<float>(i) + 0.5f;
  uint32_t s = 12345;
  for (size_t i = n; i > 1; --i) {
    s = s * 1664525u + 1013904223u;
    std::swap(keys[i - 1], keys[(s >> 8) % i]);
  }
  std::vector<Particle> records(n);
  for (size_t i = 0; i < n; ++i) {
    std::memset(static_cast<void*>(&records[i]), 0, sizeof(Particle));
    records[i].cameraDistanceSq = keys[i];
    records[i].typeIndex = static_cast<int32_t>(i);
  }
  return records;
}

bool Farther(const Particle& a, const Particle& b) { return a.cameraDistanceSq > b.cameraDistanceSq; }

struct NegatedShift {
  int operator()(const Particle& p, unsigned offset) const {
    return boost::sort::spreadsort::float_mem_cast<float, int>(-p.cameraDistanceSq) >> offset;
  }
};
struct NegatedLess {
  bool operator()(const Particle& a, const Particle& b) const { return -a.cameraDistanceSq < -b.cameraDistanceSq; }
};

enum Peer { kOurs, kStdSort, kStableSort, kSpreadSort };

void SortWith(Peer peer, std::vector<Particle>& records, std::vector<Particle>& scratch) {
  switch (peer) {
    case kOurs:
      zev::ParticleSystem::SortRecords(records.data(), scratch.data(), static_cast<uint32_t>(records.size()));
      break;
    case kStdSort: std::sort(records.begin(), records.end(), Farther); break;
    case kStableSort: std::stable_sort(records.begin(), records.end(), Farther); break;
    case kSpreadSort:
      boost::sort::spreadsort::float_sort(records.begin(), records.end(), NegatedShift(), NegatedLess());
      break;
  }
}

void BM_SortRecords(benchmark::State& state) {
  const Peer peer = static_cast<Peer>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  const std::vector<Particle> input = MakeRecords(n);
  std::vector<Particle> records = input, scratch(n), reference = input;
  // Same order as a stable sort (the records' tags give it away).
  std::stable_sort(reference.begin(), reference.end(), Farther);
  SortWith(peer, records, scratch);
  for (size_t i = 0; i < n; ++i)
    if (records[i].typeIndex != reference[i].typeIndex) {
      char text[96];
      std::snprintf(text, sizeof(text), "order differs from the stable sort at %zu", i);
      return state.SkipWithError(text);
    }
  for (auto _ : state) {
    records = input;
    SortWith(peer, records, scratch);
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_SortRecords)
    ->ArgNames({"peer", "n"})
    ->ArgsProduct({{kOurs, kStdSort, kStableSort, kSpreadSort}, {60, 100, 1000, 10000}});

Transform MakeScaled(float a, float b, float c, const mth::Vector3& scale, const mth::Vector3& t) {
  Transform r;
  mth::Matrix44 m;
  mth::Matrix44::FromEuler(m, {a, b, c});
  m.SetRow3(3, mth::Vector3());
  mth::Matrix44::SetRotationOnly(r.m_RotationMatrix, m);
  for (int i = 0; i < 3; ++i) r.m_ScaledMatrix.SetRow3(i, r.m_RotationMatrix.GetRow3(i) * scale[i]);
  r.m_ScaledMatrix.SetRow3(3, mth::Vector3());
  r.m_Translation = t;
  r.mu32_Flags = Transform::kHasScale;
  return r;
}

// The 4x4 of a transform, row vectors: the scaled 3x3 (or the rotation),
// translation below (none with the rotation); column-major, as Eigen holds
// it.
using Matrix16 = std::array<float, 16>;
Matrix16 FourByFour(const Transform& t, bool rotation = false) {
  const mth::Matrix44& block = rotation ? t.m_RotationMatrix : t.m_ScaledMatrix;
  Matrix16 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[size_t(j * 4 + i)] = block.m[i][j];
  if (!rotation) {
    m[3] = t.m_Translation.x;
    m[7] = t.m_Translation.y;
    m[11] = t.m_Translation.z;
  }
  m[15] = 1.0f;
  return m;
}

bool Agrees(const Matrix16& ours, const Matrix16& peer) {
  for (size_t i = 0; i < 16; ++i)
    if (!(std::fabs(ours[i] - peer[i]) <= 1e-5f)) return false;
  return true;
}

// The peer built for the instruction set our product runs here.
bool PeerAvx() { return mth::simd::record::g_ProductAvx; }
Matrix16 PeerProduct(const Matrix16& a, const Matrix16& b) {
  Matrix16 out;
  if (PeerAvx())
    EigenPeerProductAvx(a.data(), b.data(), out.data());
  else
    EigenPeerProductSse2(a.data(), b.data(), out.data());
  return out;
}
Matrix16 PeerInverse(const Matrix16& m) {
  Matrix16 out;
  if (PeerAvx())
    EigenPeerInverseAvx(m.data(), out.data());
  else
    EigenPeerInverseSse2(m.data(), out.data());
  return out;
}

// Rounds per timed iteration on both sides: each side's loop is compiled
// with its own code (ours here, the peer's in its library).
constexpr int64_t kRounds = 256;

void BM_TransformInverse(benchmark::State& state) {
  const bool eigen = state.range(0) != 0;
  Transform a = MakeScaled(0.3f, -0.7f, 1.1f, {2.0f, 0.5f, 1.5f}, {3.0f, -1.0f, 2.0f});
  Transform inv;
  inv.SetInverse(a);
  const Matrix16 m = FourByFour(a);
  if (!Agrees(FourByFour(inv), PeerInverse(m))) return state.SkipWithError("inverse differs from Eigen's");
  for (auto _ : state) {
    if (eigen) {
      if (PeerAvx())
        EigenPeerInversesAvx(m.data(), kRounds);
      else
        EigenPeerInversesSse2(m.data(), kRounds);
    } else {
      for (int64_t r = 0; r < kRounds; ++r) {
        benchmark::DoNotOptimize(a);
        inv.SetInverse(a);
        benchmark::DoNotOptimize(inv);
      }
    }
  }
  state.counters["per_round"] = benchmark::Counter(double(state.iterations()) * double(kRounds),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["avx"] = PeerAvx() ? 1 : 0;
}
BENCHMARK(BM_TransformInverse)->ArgName("eigen")->Arg(0)->Arg(1);

// Our record holds two products: the scaled matrix with the translation
// and the pure rotation. Peer 1 is Eigen's one 4x4 product (the scaled
// matrix and translation only); peer 2 gives Eigen the same outputs as our
// record, a second 4x4 product for the rotation.
struct ProductOperands {
  Transform a = MakeScaled(0.3f, -0.7f, 1.1f, {2.0f, 0.5f, 1.5f}, {3.0f, -1.0f, 2.0f});
  Transform b = MakeScaled(-1.2f, 0.4f, 0.2f, {1.0f, 3.0f, 0.5f}, {0.0f, 4.0f, -2.0f});
  Transform p;
  Matrix16 ma = FourByFour(a), mb = FourByFour(b), ra = FourByFour(a, true), rb = FourByFour(b, true);

  // Whether our product gives both of Eigen's answers.
  bool Agree() {
    p.SetProduct(a, b);
    return Agrees(FourByFour(p), PeerProduct(ma, mb)) && Agrees(FourByFour(p, true), PeerProduct(ra, rb));
  }
};

// Inputs opaque on both sides: each round reads its operands from memory.
[[gnu::noinline]] void OurProducts(ProductOperands& o, int64_t rounds) {
  for (int64_t r = 0; r < rounds; ++r) {
    benchmark::DoNotOptimize(o.a);
    benchmark::DoNotOptimize(o.b);
    o.p.SetProduct(o.a, o.b);
    benchmark::DoNotOptimize(o.p);
  }
}

void PeerProducts(const ProductOperands& o, int64_t peer, int64_t rounds) {
  const float* c = peer == 2 ? o.ra.data() : nullptr;
  const float* d = peer == 2 ? o.rb.data() : nullptr;
  if (PeerAvx())
    EigenPeerProductsAvx(o.ma.data(), o.mb.data(), c, d, rounds);
  else
    EigenPeerProductsSse2(o.ma.data(), o.mb.data(), c, d, rounds);
}

void BM_TransformProduct(benchmark::State& state) {
  const int64_t peer = state.range(0);
  ProductOperands o;
  if (!o.Agree()) return state.SkipWithError("product differs from Eigen's");
  for (auto _ : state) {
    if (peer == 0)
      OurProducts(o, kRounds);
    else
      PeerProducts(o, peer, kRounds);
  }
  state.counters["per_round"] = benchmark::Counter(double(state.iterations()) * double(kRounds),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["avx"] = PeerAvx() ? 1 : 0;
}
BENCHMARK(BM_TransformProduct)->ArgName("eigen")->Arg(0)->Arg(1)->Arg(2);

// Both sides in turns within each round (the order changing from round to
// round), so that a loaded machine slows both alike: the medians per
// product and Eigen's time over ours.
void BM_TransformProductSideBySide(benchmark::State& state) {
  const int64_t peer = state.range(0);
  ProductOperands o;
  if (!o.Agree()) return state.SkipWithError("product differs from Eigen's");
  constexpr int64_t kBatch = 8 * kRounds;
  std::vector<double> ours, eigen;
  int64_t round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (k + round) % 2 == 0;
      const auto t0 = std::chrono::steady_clock::now();
      if (oursNow)
        OurProducts(o, kBatch);
      else
        PeerProducts(o, peer, kBatch);
      const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
      (oursNow ? ours : eigen).push_back(ns / double(kBatch));
    }
    ++round;
  }
  state.counters["ours_ns"] = Median(ours);
  state.counters["eigen_ns"] = Median(eigen);
  state.counters["eigen_over_ours"] = Median(eigen) / Median(ours);
  state.counters["avx"] = PeerAvx() ? 1 : 0;
}
BENCHMARK(BM_TransformProductSideBySide)->ArgName("eigen")->Arg(1)->Arg(2)->Iterations(benchquick::Rounds(1000));

// About 1000 live particles under six planes, damping and an attractor.
void BM_SimulationStep(benchmark::State& state) {
  mth::InitTables();
  zev::ParticleSystem model;
  model.SetParticleCount(1, true);
  zev::ParticleType& type = *model.GetType(0);
  type.lifeMin = type.lifeMax = 2.0f;
  type.sizeMin = type.sizeMax = {0.1f, 0.1f, 0.1f};
  model.Settings().mf32_NbPerSecInit = model.Settings().mf32_CurrentRate = 499.0f;
  model.Settings().mu32_DirectionMode = 6;
  model.Settings().mf32_SpeedMin = 1.0f;
  model.Settings().mf32_SpeedMax = 4.0f;
  model.Settings().mt_AccMin = model.Settings().mt_AccMax = {0.0f, 0.0f, -9.8f};
  const float planes[6] = {-3.0f, 3.0f, -3.0f, 3.0f, -1.0f, 5.0f};
  for (uint32_t k = 0; k < 6; ++k) {
    model.SetForceKind(k, zev::kForcePlaneXMin + k);
    model.Settings().ma_Forces[k].p[0] = planes[k];
    model.Settings().ma_Forces[k].p[1] = 0.6f;
  }
  model.SetForceKind(6, zev::kForceDamping);
  model.Settings().ma_Forces[6].p[0] = model.Settings().ma_Forces[6].p[1] = model.Settings().ma_Forces[6].p[2] = 0.2f;
  model.SetForceKind(7, zev::kForceAttractor);
  model.Settings().ma_Forces[7].p[3] = 2.0f;
  model.Settings().ma_Forces[7].p[4] = 1.0f;
  zev::ParticleGenerator g(nullptr);
  if (!g.SetModel(&model)) return state.SkipWithError("model refused");
  const mth::Matrix44 owner = mth::Matrix44::Identity();
  for (int i = 0; i < 120; ++i) {
    g.Emit({}, {}, 1.0f / 60.0f);
    g.UpdateParticles(owner, {}, 1.0f / 60.0f);
  }
  if (g.liveCount < 900) return state.SkipWithError("fewer live particles than the case needs");
  uint64_t particles = 0;
  for (auto _ : state) {
    g.Emit({}, {}, 1.0f / 60.0f);
    g.UpdateParticles(owner, {}, 1.0f / 60.0f);
    particles += g.liveCount;
  }
  state.SetItemsProcessed(int64_t(particles));
  state.counters["live"] = static_cast<double>(g.liveCount);
}
BENCHMARK(BM_SimulationStep);

// 1000 varied particles of three types drawn in one format, rotated and
// shifted, as the frame's build sees them.
struct SpriteBench {
  explicit SpriteBench(uint32_t formatFlags) {
    b.Types(3).Continuous(1.0f);
    b.model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity | formatFlags;
    b.model.Settings().mu32_FixedCapacitySwitch = 1;
    b.model.Settings().mu32_FixedCapacity = kCount;
    b.model.Settings().mu32_TileAnimOn = 1;
    b.model.Settings().mf32_RotateOffset = 0.2f;
    ok = g.SetModel(&b.model) && g.BuildBuffers(context) == 1;
    if (!ok) return;
    mth::Matrix44::FromEuler(g.cameraMatrix, {0.3f, -0.7f, 1.1f});
    for (uint32_t i = 0; i < kCount; ++i) {
      g.particles[i] = testsupport::VariedParticle(i);
      ++g.typeCount16[g.particles[i].typeIndex];
    }
    g.slotCount = g.liveCount = kCount;
    g.UpdateDrawState();
    bytes = size_t{g.SpriteVertexSize()} * 4 * kCount;
  }
  ~SpriteBench() {
    delete context.quadIndices;
    context.quadIndices = nullptr;
  }
  void Build(bool wide, uint8_t* out) {
    g.PrepareSpriteRanges(context, 2);
    if (wide) g.BuildVertices(g.particles, out);
    else g.BuildReferenceVertices(g.particles, out);
  }
  static constexpr uint32_t kCount = 1000;
  testsupport::ParticleModelBuilder b;
  zev::ParticleGenerator g{nullptr};
  zev::ParticleDrawContext context;
  bool ok = false;
  size_t bytes = 0;
};

void BM_SpriteVertices(benchmark::State& state) {
  mth::InitTables();
  static constexpr uint32_t kFormats[3] = {0, zev::ParticleSystem::kFrameBlendVertices,
                                           zev::ParticleSystem::kCentredVertices};
  const bool wide = state.range(1) != 0;
  SpriteBench s(kFormats[state.range(0)]);
  if (!s.ok) return state.SkipWithError("model refused");
  std::vector<uint8_t> out(s.bytes), reference(s.bytes);
  s.Build(true, out.data());
  s.Build(false, reference.data());
  if (testsupport::FirstVertexMismatch(out.data(), reference.data(), s.bytes, s.g.SpriteVertexSize()) != s.bytes)
    return state.SkipWithError("the four-wide vertices differ from the reference");
  for (auto _ : state) {
    s.Build(wide, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * SpriteBench::kCount);
  state.counters["vertexBytes"] = static_cast<double>(s.g.SpriteVertexSize());
}
// format: 0 = 32-byte, 1 = 36-byte, 2 = 44-byte; wide: 0 = reference.
BENCHMARK(BM_SpriteVertices)->ArgNames({"format", "wide"})->ArgsProduct({{0, 1, 2}, {0, 1}});

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
