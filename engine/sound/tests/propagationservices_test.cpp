// The sound propagation's services over a physics world and a navigation
// mesh of the test's own making: rays against bodies, paths around holes,
// points projected onto the mesh, floor materials, their binding by name,
// and the source manager hearing a source behind a wall through them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/app/services.h"
#include "kernel/com/registry.h"
#include "kernel/services/physics.h"
#include "physics/tests/world_fixture.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/tests/pathfixtures.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundsourcemanager.h"
#include "sound/propagationnavigation.h"
#include "sound/propagationphysics.h"
#include "tollix/core/initializer.h"

namespace {

// The physics component as the game binds it ("physics::Interface"), with
// the test's collision world as the game's.
class PropagationTestPhysics final : public physics::Interface {
 public:
  static constexpr const char* kImplementationName = "propagationtest::Physics";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<PropagationTestPhysics>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<physics::Interface>(this, id); }
  void Start() override {}
  void Stop() override {}
  motion::CollisionWorld* GetCollisionWorld() override { return world; }
  // The propagation asks for the collision world only; the rest is a
  // component without worlds.
  physics::PhysicsWorld* GetWorldByIndex(uint32_t) override { return nullptr; }
  uint32_t GetWorldCount() override { return 0; }
  float GetPhysicsTime() override { return 0.0f; }
  uint64_t GetLayerMask(uint32_t) override { return 0; }
  void MergeFilterMask(uint64_t&, uint32_t, bool) override {}
  uint32_t GetSurfaceUnderContact(const float*, const float*, float, uint32_t, uint32_t) override { return 0; }
  void FrameStep(bool, float) override {}
  uint32_t SetPauseState(uint32_t kind) override { return kind; }
  void ClearPauseState() override {}
  int32_t GetRagdollMaxCount() override { return 0; }
  physics::PhysicsMaterialHandle* CreateMaterial(const char*, float, float, int32_t) override { return nullptr; }
  void ReleaseMaterial(physics::PhysicsMaterialHandle*) override {}
  motion::CollisionWorld* world = nullptr;
};
using PropagationPhysicsBound = ksvc::ScopedService<PropagationTestPhysics>;

// A started navigation library (the pathfinder and mesh manager published
// by its start-up) around each test, beside the physics world.
class PropagationServicesTest : public physics_test::WorldTest {
 protected:
  void SetUp() override {
    physics_test::WorldTest::SetUp();
    Tollix::StartUp();
    Sextan::Startup(0, 0, 0, nullptr, 0, 0);
    ASSERT_NE(Sextan::GetNavMeshManager(), nullptr);
    ASSERT_NE(Sextan::GetPathfinder(), nullptr);
    Sextan::GetNavMeshManager()->Init(Sextan::MakeVector(0, 0, 0), 1500.0f);
    physicsComponent = std::make_unique<PropagationPhysicsBound>("physics::Interface");
    ASSERT_NE(physicsComponent->Get(), nullptr);
    (*physicsComponent)->world = world;
  }
  void TearDown() override {
    physicsComponent.reset();
    if (Sextan::NavMeshManager* manager = Sextan::GetNavMeshManager()) manager->Shutdown();
    Sextan::Shutdown();
    Tollix::Shutdown();
    physics_test::WorldTest::TearDown();
  }

  // A static box of the given half extents centred at (x, y, z).
  void Wall(float x, float y, float z, float hx, float hy, float hz) {
    motion::RigidBody* body = motion::RigidBody::Create();
    ASSERT_NE(body, nullptr);
    body->AddPart(new motion::BoxShape(hx, hy, hz), motion::PhysTransform::Identity());
    body->SetTransform(physics_test::Translation(x, y, z));
    body->UpdateBoundingBox();
    objects->AddBody(body);
  }

  // Unit cells over x in [-1, 12) and y in [-5, 5) at z 0, without the
  // cells whose lower corner is listed.
  static Sextan::MeshId Floor(const std::set<std::pair<int, int>>& holesAt,
                              const std::vector<std::pair<int, uint8_t>>& areas = {}) {
    std::set<std::pair<int, int>> holes;
    for (const auto& [x, y] : holesAt) holes.insert({x + 1, y + 5});
    testsupport::NavRecordMesh mesh = Sextan::testing::GridWithHoles(13, 10, holes, 0x5000, -1.0f, -5.0f);
    if (!areas.empty()) {
      mesh.areaTypes.assign(mesh.triangles.size(), 0xFF);
      for (const auto& [triangle, area] : areas) mesh.areaTypes[static_cast<size_t>(triangle)] = area;
    }
    testsupport::NavByteSerializer reader(
        testsupport::NavMeshRecordWriter(false).Write(mesh, Sextan::NavMeshVersion), false);
    return Sextan::GetNavMeshManager()->LoadNavMesh(reader, true, true, false, false);
  }

  // The cells of x in [x0, x1) and y in [y0, y1).
  static std::set<std::pair<int, int>> Cells(int x0, int x1, int y0, int y1) {
    std::set<std::pair<int, int>> cells;
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) cells.insert({x, y});
    return cells;
  }

  std::unique_ptr<PropagationPhysicsBound> physicsComponent;
  sound::PropagationPhysics rays;
  sound::PropagationNavigation paths;
};

float PropagationPathLength(const std::vector<mth::Vector3>& points) {
  float length = 0.0f;
  for (size_t i = 1; i < points.size(); ++i) length += (points[i] - points[i - 1]).Length();
  return length;
}

TEST_F(PropagationServicesTest, RaysReportTheBodiesOnTheirWay) {
  Wall(5.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f);
  Attach();
  const struct {
    const char* what;
    mth::Vector3 origin, vector;
    bool blocked;
  } cases[] = {
      {"through the box", {0, 0, 0}, {10, 0, 0}, true},
      {"through it from the far side, slanted", {10, 0.3f, 0.2f}, {-10, -0.4f, -0.2f}, true},
      {"beside it", {0, 2, 0}, {10, 0, 0}, false},
      {"stopping short of it", {0, 0, 0}, {4, 0, 0}, false},
      {"of no length, inside it", {5, 0, 0}, {0, 0, 0}, false},
  };
  std::vector<slib::PropagationRay*> queries;
  for (const auto& c : cases) {
    slib::PropagationRay* q = rays.CreateRayQuery();
    ASSERT_NE(q, nullptr);
    rays.LaunchRay(q, c.origin, c.vector);
    EXPECT_EQ(rays.GetResultCount(q), 0u) << c.what << ": nothing before the queries are processed";
    queries.push_back(q);
  }
  rays.ProcessPendingQueries();
  for (size_t i = 0; i < queries.size(); ++i)
    EXPECT_EQ(rays.GetResultCount(queries[i]) != 0, cases[i].blocked) << cases[i].what;

  // Launched again, a query forgets its old hits: until the next
  // processing it has none, then those of its new ray.
  rays.LaunchRay(queries[0], {0, 2, 0}, {10, 0, 0});
  EXPECT_EQ(rays.GetResultCount(queries[0]), 0u) << "the first ray's hit is not the second's";
  rays.LaunchRay(queries[2], {0, 0, 0}, {10, 0, 0});
  rays.ProcessPendingQueries();
  EXPECT_EQ(rays.GetResultCount(queries[0]), 0u);
  EXPECT_NE(rays.GetResultCount(queries[2]), 0u);
  EXPECT_EQ(rays.GetResultCount(queries[1]), 0u) << "a ray of an earlier processing has nothing left to read";

  // Without a world, or without the physics component that owns it, a ray
  // finds nothing.
  (*physicsComponent)->world = nullptr;
  rays.LaunchRay(queries[2], {0, 0, 0}, {10, 0, 0});
  rays.ProcessPendingQueries();
  EXPECT_EQ(rays.GetResultCount(queries[2]), 0u);
  (*physicsComponent)->world = world;
  physicsComponent.reset();
  ASSERT_EQ(physics::g_pInterface.Get(), nullptr);
  rays.LaunchRay(queries[2], {0, 0, 0}, {10, 0, 0});
  rays.ProcessPendingQueries();
  EXPECT_EQ(rays.GetResultCount(queries[2]), 0u);
  for (slib::PropagationRay* q : queries) rays.DestroyRayQuery(q);
}

TEST_F(PropagationServicesTest, PathsGoAroundHolesAndPointsProjectOntoTheMesh) {
  // A hole over x in [4, 6), y in [-5, 2): the only way from one side to
  // the other passes above y = 2.
  ASSERT_NE(Floor(Cells(4, 6, -5, 2)), ~uint64_t{0});
  slib::PropagationPath* request = paths.CreatePathRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(paths.GetStatus(request), slib::PropagationNavigationInterface::kIdle);

  const mth::Vector3 from(0.0f, 0.0f, 0.5f), to(10.0f, 0.0f, 0.5f);
  ASSERT_EQ(paths.StartPathRequest(request, from, to, 7), slib::PropagationNavigationInterface::kSucceeded);
  EXPECT_EQ(paths.GetStatus(request), slib::PropagationNavigationInterface::kSucceeded);
  const uint32_t n = paths.GetPointCount(request);
  ASSERT_GE(n, 3u) << "the path bends around the hole";
  std::vector<mth::Vector3> points;
  for (uint32_t i = 0; i < n; ++i) points.push_back(paths.GetPoint(request, i));
  EXPECT_NEAR(points.front().x, 0.0f, 1e-3f);
  EXPECT_NEAR(points.back().x, 10.0f, 1e-3f);
  float highest = -10.0f;
  for (const mth::Vector3& p : points) highest = std::max(highest, p.y);
  EXPECT_NEAR(highest, 2.0f, 1e-3f) << "it turns at the hole's corners";
  EXPECT_NEAR(paths.GetPathLength(request), PropagationPathLength(points), 1e-3f);
  EXPECT_GT(paths.GetPathLength(request), 10.5f) << "longer than the straight line";

  // A filter that admits none of the mesh's areas finds nothing, and a
  // cancelled request is idle without points.
  const struct {
    const char* what;
    mth::Vector3 from, to;
    uint8_t filter;
  } failures[] = {
      {"no admitted area", from, to, 0},
      {"a start off the mesh", {-20.0f, 0.0f, 0.5f}, to, 7},
      {"a goal inside the hole", from, {5.0f, -2.0f, 0.5f}, 7},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(paths.StartPathRequest(request, f.from, f.to, f.filter), slib::PropagationNavigationInterface::kFailed)
        << f.what;
    EXPECT_EQ(paths.GetPointCount(request), 0u) << f.what;
  }
  ASSERT_EQ(paths.StartPathRequest(request, from, to, 7), slib::PropagationNavigationInterface::kSucceeded);
  paths.CancelPathRequest(request);
  EXPECT_EQ(paths.GetStatus(request), slib::PropagationNavigationInterface::kIdle);
  EXPECT_EQ(paths.GetPointCount(request), 0u);
  paths.ReleasePathRequest(request);

  // Projection moves a point onto the nearest triangle within the radius
  // (a point beside the mesh lands just inside its border).
  const struct {
    const char* what;
    mth::Vector3 point;
    float radius;
    bool projects;
    mth::Vector3 onto;
    float tolerance;
  } projections[] = {
      {"above the mesh", {3.2f, 1.5f, 0.8f}, 0.3f, true, {3.2f, 1.5f, 0.0f}, 1e-3f},
      {"beside the hole, within the radius", {4.2f, -1.0f, 0.0f}, 0.3f, true, {4.0f, -1.0f, 0.0f}, 0.05f},
      {"beside the hole, beyond the radius", {5.0f, -1.0f, 0.0f}, 0.3f, false, {}, 0.0f},
      {"far off the mesh", {40.0f, 0.0f, 0.0f}, 0.3f, false, {}, 0.0f},
  };
  for (const auto& p : projections) {
    mth::Vector3 out(-1.0f, -1.0f, -1.0f);
    ASSERT_EQ(paths.ProjectPoint(p.point, 7, p.radius, &out), p.projects) << p.what;
    if (!p.projects) continue;
    EXPECT_NEAR(out.x, p.onto.x, p.tolerance) << p.what;
    EXPECT_NEAR(out.y, p.onto.y, p.tolerance) << p.what;
    EXPECT_NEAR(out.z, p.onto.z, p.tolerance) << p.what;
    EXPECT_LE(out.x, 4.0f) << p.what << ": outside the hole";
  }
}

TEST_F(PropagationServicesTest, FloorMaterialsComeFromTheTriangleUnderThePoint) {
  // Triangles 0 and 1 make the cell at (-1, -5); triangle 2 is the lower
  // right half of the next one (x - y > 5 there).
  ASSERT_NE(Floor({}, {{0, 0x04}, {1, 0x04}, {2, 0x20}}), ~uint64_t{0});
  const struct {
    const char* what;
    mth::Vector3 point;
    uint32_t flags;
  } cases[] = {
      {"a marked cell", {-0.3f, -4.7f, 0.5f}, 0x04},
      {"a marked half cell", {0.8f, -4.8f, 0.5f}, 0x20},
      {"an unmarked cell", {3.5f, 2.5f, 0.5f}, 0},
      {"off the mesh", {30.0f, 0.0f, 0.5f}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(paths.GetMaterialFlags(c.point), c.flags) << c.what;
}

// The services the sound engine sees while it lives; the previous ones
// come back after.
class PropagationServicesBound {
 public:
  PropagationServicesBound(slib::PropagationPhysicsInterface* physics, slib::PropagationNavigationInterface* navigation)
      : m_pPhysics(slib::g_pPropagationPhysics.Get()), m_pNavigation(slib::g_pPropagationNavigation.Get()) {
    slib::g_pPropagationPhysics.Set(physics);
    slib::g_pPropagationNavigation.Set(navigation);
  }
  ~PropagationServicesBound() {
    slib::g_pPropagationPhysics.Set(m_pPhysics);
    slib::g_pPropagationNavigation.Set(m_pNavigation);
  }
  PropagationServicesBound(const PropagationServicesBound&) = delete;
  PropagationServicesBound& operator=(const PropagationServicesBound&) = delete;

 private:
  slib::PropagationPhysicsInterface* m_pPhysics;
  slib::PropagationNavigationInterface* m_pNavigation;
};

// A sound item's container placed by hand.
struct PropagationServicesSound {
  PropagationServicesSound(float x, float y, float z) {
    container.m_pDescriptor = &item;
    container.m_ExplicitPosition[0] = x;
    container.m_ExplicitPosition[1] = y;
    container.m_ExplicitPosition[2] = z;
  }
  ~PropagationServicesSound() { container.m_pDescriptor = nullptr; }
  slib::SoundItemDescriptor item;
  slib::SoundContainer container;
};

TEST_F(PropagationServicesTest, SourceBehindAWallIsHeardAroundIt) {
  // A wall over x in [4.5, 5.5], y in [-5, 2] and the floor's hole under
  // it; the listener stands at the origin.
  Wall(5.0f, -1.5f, 2.0f, 0.5f, 3.5f, 2.0f);
  Attach();
  ASSERT_NE(Floor(Cells(4, 6, -5, 2)), ~uint64_t{0});
  const PropagationServicesBound bound(&rays, &paths);
  const struct {
    const char* what;
    float y;
    bool wall;
  } cases[] = {{"free line of sight past the wall's end", 4.5f, false}, {"behind the wall", 0.0f, true}};
  for (const auto& c : cases) {
    slib::SoundSourceManager m;
    m.LoadConfig(big::InvalidKey);
    m.SetEnabled(true);
    PropagationServicesSound sound(10.0f, c.y, 1.7f);
    m.RegisterSoundObject(&sound.container);
    const slib::SoundSourceElement* e = m.FindSound(&sound.container);
    ASSERT_NE(e, nullptr) << c.what;
    for (int frame = 0; frame < 20 && !e->hasResult; ++frame) m.Step(0.1f);
    ASSERT_TRUE(e->hasResult) << c.what;
    const uint32_t cutoff = m.GetCutoff(&sound.container);
    const mth::Vector3 heard = m.GetPosition(&sound.container);
    EXPECT_EQ(e->blocked, c.wall) << c.what;
    if (!c.wall) {
      EXPECT_EQ(cutoff, 20000u);
      EXPECT_NEAR(heard.x, 10.0f, 1e-4f);
      EXPECT_NEAR(heard.y, c.y, 1e-4f);
    } else {
      EXPECT_LE(e->pathKind, 2u) << "a way around was found";
      EXPECT_LT(cutoff, 6000u) << "the bends filter more than a blocked source alone";
      EXPECT_GE(cutoff, 700u);
      EXPECT_GT(heard.y, 0.5f) << "heard from the side of the opening";
    }
    EXPECT_EQ(m.GetFreeRayQueries(), 16u) << c.what;
    m.UnregisterSoundObject(&sound.container);
    m.Teardown();
  }
}

// The route of the running game: the shell binds the sound's ray service by
// name, the physics component (bound by name too) hands it the game's
// collision world, and a ray through a real body there is blocked.
TEST_F(PropagationServicesTest, TheGamesCollisionWorldReachesTheSoundRaysByName) {
  Wall(5.0f, 0.0f, 0.0f, 0.5f, 2.0f, 2.0f);
  Attach();
  ASSERT_EQ(slib::g_pPropagationPhysics.Get(), nullptr);
  ASSERT_NE(com::BindByName("sound::PropagationPhysics", "slib::PropagationPhysicsInterface"), nullptr);
  slib::PropagationPhysicsInterface* bound = slib::g_pPropagationPhysics.Get();
  ASSERT_NE(bound, nullptr);
  slib::PropagationRay* q = bound->CreateRayQuery();
  ASSERT_NE(q, nullptr);
  const struct {
    const char* what;
    bool owner, world, blocked;
  } cases[] = {{"the game's world", true, true, true},
               {"the physics component without a world", true, false, false},
               {"no physics component", false, true, false}};
  for (const auto& c : cases) {
    if (!c.owner) physicsComponent.reset();
    if (physicsComponent) (*physicsComponent)->world = c.world ? world : nullptr;
    bound->LaunchRay(q, {0, 0, 1}, {10, 0, 0});
    bound->ProcessPendingQueries();
    EXPECT_EQ(bound->GetResultCount(q) != 0, c.blocked) << c.what;
  }
  bound->DestroyRayQuery(q);
  com::Unbind(sound::g_PropagationPhysicsDescriptor);
  EXPECT_EQ(slib::g_pPropagationPhysics.Get(), nullptr);
}

TEST(PropagationServicesBinding, TheShellBindsBothServicesByName) {
  const struct {
    com::ClassDescriptor* descriptor;
    const char* interfaceName;
    com::InterfaceSlot* slot;
  } services[] = {
      {&sound::g_PropagationPhysicsDescriptor, "slib::PropagationPhysicsInterface", &slib::g_pPropagationPhysics},
      {&sound::g_PropagationNavigationDescriptor, "slib::PropagationNavigationInterface",
       &slib::g_pPropagationNavigation},
  };
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  for (const auto& s : services) {
    bool listed = false;
    for (uint32_t i = 0; i < count; ++i)
      listed = listed || (std::string(bindings[i].m_ImplementationName) == s.descriptor->m_ImplementationName &&
                          std::string(bindings[i].m_InterfaceName) == s.interfaceName);
    EXPECT_TRUE(listed) << s.interfaceName;
    ASSERT_EQ(s.slot->GetComponent(), nullptr) << s.interfaceName;
    com::Component* bound = com::BindByName(s.descriptor->m_ImplementationName, s.interfaceName);
    ASSERT_NE(bound, nullptr) << s.interfaceName;
    EXPECT_EQ(s.slot->GetComponent(), bound) << s.interfaceName;
    com::Unbind(*s.descriptor);
    EXPECT_EQ(s.slot->GetComponent(), nullptr) << s.interfaceName;
  }
}

}  // namespace
