// Character dynamics against Bullet's kinematic character controller, in
// one process on the same input.
//
// BM_CharacterSteps: 100 characters walking at 4 m/s along +x over one
// collision map of 20,002 triangles (a 100 x 100 grid floor with its cell
// tree, and a vertical wall across the walk at 45 degrees, the plane
// x + y = 12), stepped at 60 Hz. Ours: a dynamics modifier per character
// (a sphere of radius 0.5 and a 0.6 box above its centre) swept against
// the map; the speed set each step as a script does. Bullet: a
// btKinematicCharacterController per character over a
// btPairCachingGhostObject with a sphere of radius 0.5, against a
// btBvhTriangleMeshShape of the same triangles (characters do not collide
// with each other on either side). Before timing, both sides run the walk
// and are checked: every character ends on the floor (its height within
// 0.01 of its resting height), and every character that reached the wall
// slid along it without sinking into it (distance to the plane at least
// its radius less 0.01, and it moved towards -y). Counters: microseconds
// per character step on each side and `ratio` (ours over Bullet's; lower
// is better).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/benchquick.h"
#include "bench/bulletpeer.h"
#include "bench/colmapmesh.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "kernel/spatial/spatialregistry.h"
#include "kernel/time/timer.h"
#include "world/gao.h"

namespace {

using mth::Vector3;

// Places on a 10 x 10 grid of starts; the quick switch walks 20 characters
// from every fifth place, which still sends some of them into the wall.
constexpr int kPlaces = 100;
const int kCharacters = benchquick::Pick(100, 20);
constexpr int kSquares = 100;  // per side of the floor, 1 m each
constexpr float kDt = 1.0f / 60.0f;
constexpr float kRadius = 0.5f;
constexpr float kWalk = 4.0f;
constexpr float kWallC = 12.0f;  // the wall's plane: x + y = kWallC
constexpr int kSteps = 240;

using Mesh = bench::ColmapMesh;

Mesh BuildMesh() {
  Mesh m;
  for (int j = 0; j <= kSquares; ++j)
    for (int i = 0; i <= kSquares; ++i) m.points.push_back(Vector3(i - 50.0f, j - 50.0f, 0.0f));
  for (int j = 0; j < kSquares; ++j)
    for (int i = 0; i < kSquares; ++i) {
      const auto at = [](int u, int v) { return static_cast<uint16_t>(v * (kSquares + 1) + u); };
      const uint16_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  // The wall from (kWallC + 40, -40) to (kWallC - 40, 40), 4 m high, facing
  // the origin.
  const uint16_t w = static_cast<uint16_t>(m.points.size());
  m.points.push_back(Vector3(kWallC + 40.0f, -40.0f, -1.0f));
  m.points.push_back(Vector3(kWallC + 40.0f, -40.0f, 4.0f));
  m.points.push_back(Vector3(kWallC - 40.0f, 40.0f, 4.0f));
  m.points.push_back(Vector3(kWallC - 40.0f, 40.0f, -1.0f));
  m.indices.insert(m.indices.end(), {w, uint16_t(w + 1), uint16_t(w + 2), w, uint16_t(w + 2), uint16_t(w + 3)});
  return m;
}

// With its cell tree, as loaded collision geometry keeps it.
Zev_geometric* GeometryOf(const Mesh& mesh) {
  return bench::ColmapGeometryOf(mesh);
}

Vector3 StartOf(int i) {
  const int place = i * (kPlaces / kCharacters);
  return Vector3(-10.0f + 2.0f * (place % 10), -18.0f + 2.0f * (place / 10), kRadius);
}

// Where a walk ended is right: on the floor, and against the wall (if it
// got there) without sinking in, having slid towards -y. The resting
// height is the sphere's effective radius on that side (Bullet's sphere
// sits inside its collision margin).
bool WalkEndedWell(const Vector3& start, const Vector3& end, float restZ, const char* side, int i) {
  const float n = std::sqrt(0.5f);
  const float fromWall = (kWallC - end.x - end.y) * n;
  const bool reached = fromWall < restZ + 0.05f;
  const bool ok = std::fabs(end.z - restZ) <= 0.01f && fromWall >= restZ - 0.01f && (!reached || end.y < start.y - 0.1f);
  if (!ok)
    std::fprintf(stderr, "%s character %d: from (%g %g %g) to (%g %g %g), %g from the wall\n", side, i, start.x, start.y,
                 start.z, end.x, end.y, end.z, fromWall);
  return ok;
}

class OurScene {
 public:
  OurScene() {
    SpatialRegistry_Reset(1, 4 * (kCharacters + 1), 0);
    ground_ = std::make_unique<Gao>();
    ground_->SetKeepOldMatrix(true);
    colmap_ = static_cast<physics::Modifier_COB*>(physics::Modifier_COB().Create(ground_.get(), nullptr));
    colmap_->mp_Geometry = GeometryOf(BuildMesh());
    colmap_->RefreshRegistryBounds();
    for (int i = 0; i < kCharacters; ++i) {
      auto o = std::make_unique<Gao>();
      o->SetKeepOldMatrix(true);
      auto* dyn = static_cast<physics::Modifier_DYN*>(physics::Modifier_DYN().Create(o.get(), nullptr));
      dyn->AddShape(physics::ZDMShape::kSphere, false);
      dyn->GetShape(0)->Radius() = kRadius;
      dyn->AddShape(physics::ZDMShape::kBox, false);
      dyn->GetShape(1)->SetMin({-0.3f, -0.3f, -0.3f});
      dyn->GetShape(1)->SetMax({0.3f, 0.3f, 0.3f});
      dyn->GetShape(1)->m_Centre = {0, 0, 0.2f};
      objects_.push_back(std::move(o));
      characters_.push_back(dyn);
    }
    Reset();
  }
  ~OurScene() {
    for (physics::Modifier_DYN* d : characters_) d->Unregister(true);
    colmap_->Unregister(true);
    SpatialRegistry_Shutdown();
  }
  bool Ready() const { return colmap_->mp_Geometry && zev::GeometryQuery::CellCount(*colmap_->mp_Geometry) > 0; }
  void Reset() {
    for (int i = 0; i < kCharacters; ++i) {
      Transform t;
      t.m_Translation = StartOf(i);
      objects_[i]->SetGlobalMatrix(t, true, true);
      objects_[i]->SetOldMatrix(t);
      characters_[i]->m_Speed = Vector3();
      characters_[i]->mu32_DynFlags = physics::Modifier_DYN::kOnGround;
      characters_[i]->RefreshBounds();
    }
  }
  void Step() {
    for (int i = 0; i < kCharacters; ++i) {
      Gao& o = *objects_[i];
      o.SetOldMatrix(o.GetGlobalMatrix());
      physics::Modifier_DYN* d = characters_[i];
      d->m_Speed = {kWalk, 0, d->m_Speed.z};
      d->Apply(kDt);
    }
  }
  Vector3 At(int i) { return objects_[i]->GetGlobalPos(); }

 private:
  std::unique_ptr<Gao> ground_;
  physics::Modifier_COB* colmap_ = nullptr;
  std::vector<std::unique_ptr<Gao>> objects_;
  std::vector<physics::Modifier_DYN*> characters_;
};

class PeerScene {
 public:
  PeerScene() {
    broadphase_.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs_);
    world_ = std::make_unique<btDiscreteDynamicsWorld>(&dispatcher_, &broadphase_, &solver_, &configuration_);
    world_->setGravity(btVector3(0, 0, -9.81f));
    const Mesh mesh = BuildMesh();
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
      const auto v = [&](size_t k) {
        const Vector3& p = mesh.points[mesh.indices[t + k]];
        return btVector3(p.x, p.y, p.z);
      };
      triangles_.addTriangle(v(0), v(1), v(2));
    }
    shape_ = std::make_unique<btBvhTriangleMeshShape>(&triangles_, true);
    ground_.setCollisionShape(shape_.get());
    world_->addCollisionObject(&ground_, btBroadphaseProxy::StaticFilter,
                               btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter);
    for (int i = 0; i < kCharacters; ++i) {
      auto ghost = std::make_unique<btPairCachingGhostObject>();
      ghost->setCollisionShape(&sphere_);
      ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
      world_->addCollisionObject(ghost.get(), btBroadphaseProxy::CharacterFilter, btBroadphaseProxy::StaticFilter);
      auto controller = std::make_unique<btKinematicCharacterController>(ghost.get(), &sphere_, 0.05f, btVector3(0, 0, 1));
      controller->setGravity(btVector3(0, 0, -9.81f));
      world_->addAction(controller.get());
      ghosts_.push_back(std::move(ghost));
      controllers_.push_back(std::move(controller));
    }
    Reset();
  }
  ~PeerScene() {
    for (auto& c : controllers_) world_->removeAction(c.get());
    for (auto& g : ghosts_) world_->removeCollisionObject(g.get());
    world_->removeCollisionObject(&ground_);
  }
  void Reset() {
    for (int i = 0; i < kCharacters; ++i) {
      const Vector3 p = StartOf(i);
      controllers_[i]->warp(btVector3(p.x, p.y, p.z));
      controllers_[i]->reset(world_.get());
    }
  }
  void Step() {
    for (auto& c : controllers_) c->setWalkDirection(btVector3(kWalk * kDt, 0, 0));
    world_->stepSimulation(kDt, 0, kDt);
  }
  Vector3 At(int i) {
    const btVector3 p = ghosts_[i]->getWorldTransform().getOrigin();
    return Vector3(p.x(), p.y(), p.z());
  }

 private:
  btDefaultCollisionConfiguration configuration_;
  btCollisionDispatcher dispatcher_{&configuration_};
  btDbvtBroadphase broadphase_;
  btGhostPairCallback ghostPairs_;
  btSequentialImpulseConstraintSolver solver_;
  std::unique_ptr<btDiscreteDynamicsWorld> world_;
  btTriangleMesh triangles_;
  std::unique_ptr<btBvhTriangleMeshShape> shape_;
  btCollisionObject ground_;
  btSphereShape sphere_{kRadius};
  std::vector<std::unique_ptr<btPairCachingGhostObject>> ghosts_;
  std::vector<std::unique_ptr<btKinematicCharacterController>> controllers_;
};

void BM_CharacterSteps(benchmark::State& state) {
  OurScene ours;
  PeerScene peer;
  if (!ours.Ready()) {
    state.SkipWithError("the collision map has no cell tree");
    return;
  }
  // Both walks first: they must stand and slide.
  for (int s = 0; s < kSteps; ++s) ours.Step(), peer.Step();
  // Bullet's sphere rests within its collision margin; ours on the
  // sweep's back-off.
  const float peerRest = peer.At(0).z;
  bool ok = std::fabs(peerRest - kRadius) < 0.05f;
  int reached = 0;
  for (int i = 0; i < kCharacters; ++i) {
    const Vector3 start = StartOf(i);
    ok = WalkEndedWell(start, ours.At(i), kRadius, "ours", i) && ok;
    ok = WalkEndedWell(start, peer.At(i), peerRest, "bullet", i) && ok;
    reached += (kWallC - ours.At(i).x - ours.At(i).y) * std::sqrt(0.5f) < kRadius + 0.05f;
  }
  if (!ok || reached == 0) {
    state.SkipWithError("the walks disagree with the floor or the wall");
    return;
  }
  double oursUs = 0.0, peerUs = 0.0;
  for (auto _ : state) {
    ours.Reset();
    peer.Reset();
    auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSteps; ++s) ours.Step();
    oursUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSteps; ++s) peer.Step();
    peerUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  const double steps = static_cast<double>(kSteps) * kCharacters * static_cast<double>(state.iterations());
  state.counters["ours_us"] = oursUs / steps;
  state.counters["bullet_us"] = peerUs / steps;
  state.counters["ratio"] = peerUs > 0.0 ? oursUs / peerUs : 0.0;
  state.counters["at_wall"] = reached;
}
BENCHMARK(BM_CharacterSteps)->Iterations(benchquick::Rounds(3))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
