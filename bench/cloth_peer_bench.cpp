// A hanging cloth stepped side by side with the reference library's soft
// body on the same grid: 64 x 64 particles 5 cm apart, pinned at the two
// corners of one edge, gravity -10, 1/60 s steps, 4 constraint iterations.
// Both are first run for 3 s and must hang in similar shapes (their lowest
// points and the sag of the middle of the free edge within a third of each
// other); then each step is timed in alternating rounds and the medians of
// both sides and their ratio (ours / reference, below 1 is faster) are
// reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/benchquick.h"
#include "bench/physicsbenchrun.h"
#include "bench/benchstats.h"
#include "bench/bulletpeer.h"
#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "runtime/motion.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;

// Particles per side; the quick switch hangs a 32 x 32 cloth.
const uint32_t kSide = benchquick::Pick(64u, 32u);
constexpr float kSpacing = 0.05f;
constexpr float kStep = 1.0f / 60.0f;
constexpr int kIterations = 4;
constexpr float kDamping = 0.05f;

// Lowest z and the z of the middle of the edge opposite the pins.
struct Shape {
  float lowest;
  float farMiddle;
};

// Our grid cloth with the two corners of row 0 fixed and rest lengths of
// the structural (kind 0) and shear (kind 1) constraints.
class OurCloth {
 public:
  OurCloth() {
    motion::ClothDescription d;
    d.flags.slot[motion::ClothFeatureFlags::kKind0] = 1;
    d.flags.slot[motion::ClothFeatureFlags::kKind1] = 1;
    d.flags.slot[motion::ClothFeatureFlags::kTetherAnchorCount] = 1;
    d.settings.SetFromFlags(d.flags, 0);
    d.settings.gravity[2] = -10.0f;
    d.settings.m_Damping = kDamping;
    m_cloth = motion::GridClothObject::Create(kSide, kSide, d, false, false, nullptr, 0);
    if (m_cloth == nullptr) return;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
      const bool pinned = i == 0 || i == kSide - 1;
      m_cloth->positions.data[i] =
          motion::PhysVector4::Make(float(i % kSide) * kSpacing, float(i / kSide) * kSpacing, 0.0f, pinned ? -1.0f : 1.0f);
      m_cloth->previousPositions.data[i] = m_cloth->positions.data[i];
    }
    for (uint32_t kind = 0; kind < 2; ++kind) {
      motion::QuantizedArray& q = m_cloth->GetTopology().groups[kind];
      q.scale = kSpacing * (kind == 0 ? 1.0f : std::sqrt(2.0f)) / 100.0f;
      q.offset = 0.0f;
      q.magic = 200.0f * q.scale;  // byte 255 is past it: no constraint
      for (uint32_t i = 0; i < kSide * kSide; ++i) {
        const bool lastColumn = i % kSide == kSide - 1, lastRow = i / kSide == kSide - 1;
        q.values[2 * i] = (lastColumn || (kind == 1 && lastRow)) ? 255 : 100;
        q.values[2 * i + 1] = (lastRow || (kind == 1 && lastColumn)) ? 255 : 100;
      }
    }
    m_solver.Attach(m_cloth);
  }
  ~OurCloth() {
    m_solver.Detach();
    delete m_cloth;
  }
  bool Valid() const { return m_cloth != nullptr; }
  void Step() {
    m_solver.Integrate(kStep);
    for (int it = 0; it < kIterations; ++it) {
      m_solver.ApplyConstraintKind(0);
      m_solver.ApplyConstraintKind(1);
    }
  }
  Shape Measure() const {
    Shape s = {0.0f, 0.0f};
    for (uint32_t i = 0; i < kSide * kSide; ++i) s.lowest = std::min(s.lowest, m_cloth->positions.data[i].Z());
    s.farMiddle = m_cloth->positions.data[(kSide - 1) * kSide + kSide / 2].Z();
    return s;
  }

 private:
  motion::GridClothObject* m_cloth = nullptr;
  motion::GridClothSolver m_solver;
};

// The reference library's soft-body patch of the same size, resolution,
// pins, stiffness, damping and iteration count.
class PeerCloth {
 public:
  PeerCloth()
      : m_config(new btSoftBodyRigidBodyCollisionConfiguration()),
        m_dispatcher(new btCollisionDispatcher(m_config.get())),
        m_broadphase(new btDbvtBroadphase()),
        m_solver(new btSequentialImpulseConstraintSolver()),
        m_world(new btSoftRigidDynamicsWorld(m_dispatcher.get(), m_broadphase.get(), m_solver.get(), m_config.get())) {
    m_world->setGravity(btVector3(0, 0, -10));
    btSoftBodyWorldInfo& info = m_world->getWorldInfo();
    info.m_gravity.setValue(0, 0, -10);
    info.m_sparsesdf.Initialize();
    const float w = float(kSide - 1) * kSpacing;
    // Corners 00 and 10 (bits 1 and 2) are fixed: the edge y = 0.
    m_body = btSoftBodyHelpers::CreatePatch(info, btVector3(0, 0, 0), btVector3(w, 0, 0), btVector3(0, w, 0),
                                            btVector3(w, w, 0), kSide, kSide, 1 + 2, true);
    m_body->m_materials[0]->m_kLST = 1.0f;
    m_body->m_cfg.piterations = kIterations;
    m_body->m_cfg.kDP = kDamping;
    m_body->setTotalMass(float(kSide * kSide) * 0.01f);
    m_world->addSoftBody(m_body);
  }
  ~PeerCloth() {
    m_world->removeSoftBody(m_body);
    delete m_body;
  }
  void Step() { m_world->stepSimulation(kStep, 0); }
  Shape Measure() const {
    Shape s = {0.0f, 0.0f};
    const btSoftBody::tNodeArray& nodes = m_body->m_nodes;
    for (int i = 0; i < nodes.size(); ++i) s.lowest = std::min(s.lowest, float(nodes[i].m_x.z()));
    // The patch lays its nodes out row by row like ours.
    s.farMiddle = float(nodes[int((kSide - 1) * kSide + kSide / 2)].m_x.z());
    return s;
  }

 private:
  std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> m_config;
  std::unique_ptr<btCollisionDispatcher> m_dispatcher;
  std::unique_ptr<btDbvtBroadphase> m_broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> m_solver;
  std::unique_ptr<btSoftRigidDynamicsWorld> m_world;
  btSoftBody* m_body = nullptr;
};

bool Similar(float a, float b) { return a < 0.0f && b < 0.0f && std::fabs(a - b) <= std::fabs(b) / 3.0f; }

void BM_HangingCloth64(benchmark::State& state) {
  OurCloth ours;
  PeerCloth peer;
  if (!ours.Valid()) {
    state.SkipWithError("cloth not built");
    return;
  }
  for (int s = 0; s < 180; ++s) {
    ours.Step();
    peer.Step();
  }
  const Shape a = ours.Measure(), b = peer.Measure();
  std::printf("after 3 s: lowest %.3f (reference %.3f), middle of the free edge %.3f (reference %.3f)\n", a.lowest,
              b.lowest, a.farMiddle, b.farMiddle);
  if (!Similar(a.lowest, b.lowest) || !Similar(a.farMiddle, b.farMiddle)) {
    state.SkipWithError("the two cloths do not hang alike");
    return;
  }
  std::vector<double> mine, theirs, ratio;
  for (auto _ : state) {
    const bool oursFirst = mine.size() % 2 == 0;
    double ta = 0, tb = 0;
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      const auto t0 = Clock::now();
      if (runOurs) {
        ours.Step();
      } else {
        peer.Step();
      }
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      (runOurs ? ta : tb) = t;
    }
    mine.push_back(ta * 1e6);
    theirs.push_back(tb * 1e6);
    ratio.push_back(ta / tb);
    state.SetIterationTime(ta);
  }
  state.counters["ours_us"] = Median(mine);
  state.counters["peer_us"] = Median(theirs);
  state.counters["ratio"] = Median(ratio);
}
BENCHMARK(BM_HangingCloth64)->UseManualTime()->Iterations(benchquick::Rounds(200))->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunPhysicsBenchmarks(argc, argv); }
