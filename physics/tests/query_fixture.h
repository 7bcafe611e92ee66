#pragma once
// Seeded random scenes of static bodies (spheres, boxes, capsules, hulls
// and a triangle mesh, some with two parts and random ray-cast words) for
// the query tests, and brute-force references that test every part of
// every body without the broad phase, culling or pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "collision/query/convexsweep.h"
#include "collision/query/motionquery.h"
#include "collision/query/querymanager.h"
#include "pairkernel_fixture.h"
#include "runtime/trianglemesh.h"
#include "runtime/trianglemeshshape.h"
#include "world_fixture.h"

namespace physics_test {

// A hit reduced to what tells references and queries apart.
struct SceneHit {
  int body;  // creation index in the scene
  uint32_t part;
  float distance;
};

class QuerySceneTest : public WorldTest {
 protected:
  void TearDown() override {
    WorldTest::TearDown();
    meshes.clear();
  }

  static motion::PhysTransform RandomFrame(std::mt19937& rng, float extent) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    motion::PhysVector4 axis = motion::PhysVector4::Make(u(rng), u(rng), u(rng) + 2.0f, 0);
    motion::PhysVector4::Normalize3InPlace(axis);
    const motion::PhysMatrix33 r = motion::PhysMatrix33::SetAxisAngle(axis, 3.0f * u(rng));
    motion::PhysTransform t;
    for (int i = 0; i < 3; ++i) t.row[i] = motion::PhysVector4::ClearW(r.row[i]);
    t.row[3] = motion::PhysVector4::Make(extent * u(rng), extent * u(rng), extent * u(rng), 0);
    return t;
  }

  motion::Shape* RandomShape(std::mt19937& rng, bool allowMesh) {
    std::uniform_real_distribution<float> size(0.3f, 1.5f);
    switch (rng() % (allowMesh ? 5 : 4)) {
      case 0: return new motion::SphereShape(size(rng));
      case 1: return new motion::BoxShape(size(rng), size(rng), size(rng));
      case 2: return new motion::CapsuleShape(size(rng), size(rng));
      case 3: return MakeHullShape(CubePoints(size(rng), size(rng), size(rng)));
      default: return new motion::TriangleMeshShape(Mesh(), 0, 1);
    }
  }

  // A bumpy 6 x 6 quad patch of side 4 centred on the origin.
  motion::TriangleMesh* Mesh() {
    if (meshes.empty()) {
      std::vector<float> v;
      std::vector<uint16_t> idx;
      const int n = 6;
      for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) v.insert(v.end(), {x * 4.0f / n - 2.0f, y * 4.0f / n - 2.0f, ((x + y) % 3) * 0.2f});
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const uint16_t a = uint16_t(y * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
          idx.insert(idx.end(), {a, b, d, a, d, c});
        }
      meshes.push_back(motion::TriangleMesh::Create("patch", v.data(), uint32_t(v.size() / 3), idx.data(),
                                                    uint32_t(idx.size()), 0, false));
    }
    return meshes[0];
  }

  // count bodies in a cube of side 2 x extent; ray-cast words of one of
  // three bits per part.
  void BuildScene(uint32_t seed, int count, bool allowMesh, float extent = 15.0f) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
      motion::RigidBody* body = motion::RigidBody::Create();
      ASSERT_NE(body, nullptr);
      const int parts = 1 + static_cast<int>(rng() % 2);
      for (int p = 0; p < parts; ++p) {
        motion::Shape* shape = RandomShape(rng, allowMesh);
        motion::PhysTransform local = p == 0 ? motion::PhysTransform::Identity() : RandomFrame(rng, 1.5f);
        body->AddPart(shape, local);
        body->Part(static_cast<uint32_t>(p)).rayCastFlags = uint64_t{1} << (rng() % 3);
      }
      body->RecomputeAggregates();
      body->SetTransform(RandomFrame(rng, extent));
      body->UpdateBoundingBox();
      objects->AddBody(body);
      bodies.push_back(body);
    }
    Attach();
  }

  int IndexOf(const motion::Collidable* c) const {
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (bodies[i] == c) return static_cast<int>(i);
    }
    return -1;
  }

  // Every part hit by the cast, nearest first; kernel(shape, local start,
  // local direction) gives the part's hits in its frame.
  template <typename Kernel>
  std::vector<SceneHit> Brute(const float start[3], const float dir[3], uint64_t anyMask, Kernel kernel) const {
    std::vector<SceneHit> out;
    for (size_t b = 0; b < bodies.size(); ++b) {
      const motion::RigidBody* body = bodies[b];
      if ((body->Proxy()->rayCastFlags & anyMask) == 0) continue;
      for (uint32_t j = 0; j < body->PartCount(); ++j) {
        const motion::BodyPart& part = body->Part(j);
        if ((part.rayCastFlags & anyMask) == 0) continue;
        motion::PhysTransform world;
        body->GetPartWorldTransform(static_cast<int32_t>(j), world);
        const motion::PhysVector4 s = motion::PhysTransform::InverseTransformPoint(world, V(start[0], start[1], start[2]));
        const motion::PhysVector4 d = motion::PhysTransform::InverseRotate(world, V(dir[0], dir[1], dir[2]));
        motion::RayHitList hits;
        if (!kernel(*part.shape, world, s, d, hits)) continue;
        for (int32_t k = 0; k < hits.Count(); ++k) out.push_back({static_cast<int>(b), j, hits[k].distance});
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const SceneHit& a, const SceneHit& b) { return a.distance < b.distance; });
    return out;
  }

  std::vector<SceneHit> Hits(uint32_t handle) const {
    const motion::CastHit* first = nullptr;
    uint32_t count = 0;
    std::vector<SceneHit> out;
    if (!MotionQueryGetCastHits(handle, &first, &count)) return out;
    for (uint32_t i = 0; i < count; ++i) out.push_back({IndexOf(first[i].collidable), first[i].shapeIndex, first[i].distance});
    return out;
  }

  // The query kept the nearest min(limit, all) hits in order; where a
  // distance stands apart from its neighbours, the same part.
  static void ExpectNearest(const std::vector<SceneHit>& got, const std::vector<SceneHit>& all, uint32_t limit,
                            const char* what, int query) {
    const size_t n = std::min<size_t>(limit, all.size());
    ASSERT_EQ(got.size(), n) << what << " " << query;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(got[i].distance, all[i].distance, 1e-3f) << what << " " << query << " rank " << i;
      const bool apart = (i == 0 || all[i].distance - all[i - 1].distance > 1e-2f) &&
                         (i + 1 >= all.size() || all[i + 1].distance - all[i].distance > 1e-2f);
      if (apart) {
        EXPECT_EQ(got[i].body, all[i].body) << what << " " << query << " rank " << i;
        EXPECT_EQ(got[i].part, all[i].part) << what << " " << query << " rank " << i;
      }
      if (i > 0) {
        EXPECT_LE(got[i - 1].distance, got[i].distance);
      }
    }
  }

  std::vector<motion::RigidBody*> bodies;
  std::vector<motion::TriangleMesh*> meshes;
};

}  // namespace physics_test
