// The sound source manager and propagation paths, with a physics world
// and a navigation mesh of the test's own making.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "startedengine.h"
#include "fakeworldobjects.h"
#include "kernel/mem/new.h"
#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/settings.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundsourcemanager.h"
#include "slib/spatialinserts.h"

namespace {

// Rays are blocked or not, as the test says.
class PropagationTestPhysics final : public slib::PropagationPhysicsInterface {
 public:
  // The previous interface is read before this one takes its place, and the destructor puts it
  // back. Instances must therefore end in the reverse order of their creation, as locals do.
  PropagationTestPhysics() : m_pPrevious(slib::g_pPropagationPhysics.Get()) { slib::g_pPropagationPhysics.Set(this); }
  ~PropagationTestPhysics() override { slib::g_pPropagationPhysics.Set(m_pPrevious); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<slib::PropagationPhysicsInterface>(this, id);
  }
  slib::PropagationRay* CreateRayQuery() override {
    // The counter goes up first, so the first handle is m_Queries[0]. It is not lowered by
    // DestroyRayQuery, so one instance can hand out 16 handles in its whole life, which is one
    // filling of the manager's pool.
    ++created;
    return reinterpret_cast<slib::PropagationRay*>(&m_Queries[created - 1]);
  }
  // The handles point into m_Queries, so there is nothing to free; the call is just counted.
  void DestroyRayQuery(slib::PropagationRay*) override { ++destroyed; }
  void LaunchRay(slib::PropagationRay*, const mth::Vector3&, const mth::Vector3&) override { ++launched; }
  void ProcessPendingQueries() override { ++processed; }
  // One hit stands for an obstacle between the two points, none for a free line. The answer is
  // read from the flag when asked, not when the ray is launched.
  uint32_t GetResultCount(slib::PropagationRay*) override { return blocked ? 1 : 0; }
  bool blocked = false;
  int created = 0, destroyed = 0, launched = 0, processed = 0;

 private:
  int m_Queries[16] = {};
  slib::PropagationPhysicsInterface* m_pPrevious;
};

// Requests alternate between the two sides of an element (created in
// pairs); each side answers the path the test gave it, or fails.
class PropagationTestNavigation final : public slib::PropagationNavigationInterface {
 public:
  // Installs itself and restores the earlier interface in the same way as the physics fake, so the
  // same rule about nested lifetimes holds.
  PropagationTestNavigation() : m_pPrevious(slib::g_pPropagationNavigation.Get()) {
    slib::g_pPropagationNavigation.Set(this);
  }
  ~PropagationTestNavigation() override { slib::g_pPropagationNavigation.Set(m_pPrevious); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<slib::PropagationNavigationInterface>(this, id);
  }
  struct Side {
    // The length is given separately and is not worked out from the points, so a case may report a
    // length of 10 for points that span 5 units.
    bool found = false;
    float length = 0.0f;
    std::vector<mth::Vector3> points;
  };
  slib::PropagationPath* CreatePathRequest() override {
    // A request is a heap integer that holds its serial number; SideOf reads the side back from
    // it. ReleasePathRequest must cast back to int to delete it.
    auto* request = reinterpret_cast<slib::PropagationPath*>(new int(m_Next++));
    m_Status[request] = kIdle;
    return request;
  }
  void ReleasePathRequest(slib::PropagationPath* request) override {
    // The map entry goes first, while the pointer used as its key is still valid.
    m_Status.erase(request);
    delete reinterpret_cast<int*>(request);
  }
  uint32_t StartPathRequest(slib::PropagationPath* request, const mth::Vector3&, const mth::Vector3&,
                            uint8_t filter) override {
    lastFilter = filter;
    // The search ends within the call: the status is already succeeded or failed on return, so no
    // request is ever seen as pending.
    return m_Status[request] = sides[SideOf(request)].found ? kSucceeded : kFailed;
  }
  // Back to idle means that GetPointCount gives 0 again, even for a side that has points.
  void CancelPathRequest(slib::PropagationPath* request) override { m_Status[request] = kIdle; }
  uint32_t GetStatus(slib::PropagationPath* request) override { return m_Status[request]; }
  float GetPathLength(slib::PropagationPath* request) override { return sides[SideOf(request)].length; }
  uint32_t GetPointCount(slib::PropagationPath* request) override {
    // Points are given out only after a successful start, so GetPoint, which does no range check,
    // must be called with an index below this count.
    return m_Status[request] == kSucceeded ? static_cast<uint32_t>(sides[SideOf(request)].points.size()) : 0;
  }
  mth::Vector3 GetPoint(slib::PropagationPath* request, uint32_t index) override {
    return sides[SideOf(request)].points[index];
  }
  bool ProjectPoint(const mth::Vector3& point, uint8_t, float, mth::Vector3* out) override {
    *out = point;
    // Each point counts as already on the mesh and comes back unchanged, so the coordinates of a
    // test reach the path search as written.
    return true;
  }
  uint32_t GetMaterialFlags(const mth::Vector3&) override { return material; }
  Side sides[2];
  uint32_t material = 0;
  uint32_t lastFilter = 0;

 private:
  // Serial numbers 0, 1, 2, 3 give the sides 0, 1, 0, 1. This holds only while requests are
  // created in pairs; a single extra request would swap the sides of all later elements.
  static int SideOf(slib::PropagationPath* request) { return *reinterpret_cast<int*>(request) & 1; }
  int m_Next = 0;
  std::map<slib::PropagationPath*, uint32_t> m_Status;
  slib::PropagationNavigationInterface* m_pPrevious;
};

// A sound item's container placed by hand.
struct PropagationSound {
  explicit PropagationSound(float x, float y, float z) {
    container.m_pDescriptor = &item;
    const float p[3] = {x, y, z};
    std::copy(p, p + 3, container.m_ExplicitPosition);
  }
  // This body runs before the members are destroyed, so the container's destructor no longer sees
  // a pointer to the item embedded here.
  ~PropagationSound() { container.m_pDescriptor = nullptr; }
  slib::SoundItemDescriptor item;
  slib::SoundContainer container;
};

// A straight path of n points from the listener's side, 5 units apart.
std::vector<mth::Vector3> PropagationStraight(uint32_t n) {
  std::vector<mth::Vector3> points;
  // Two points give (0, 0, 1.7) and (5, 0, 1.7); seven end at x = 30. All lie on one line, so such
  // a path has no bend.
  for (uint32_t i = 0; i < n; ++i) points.push_back({5.0f * i, 0.0f, 1.7f});
  return points;
}

// Frames of the manager until the sound's element has a result (bounded).
bool PropagationRun(slib::SoundSourceManager& m, const slib::SoundContainer& c, int frames = 20) {
  // At most 20 steps of 0.1 s, which is 2 s of manager time. The element is looked up after each
  // step, so a result that was there before the call still costs one step. A sound that is not
  // registered ends in false as well.
  for (int i = 0; i < frames; ++i) {
    m.Step(0.1f);
    const slib::SoundSourceElement* e = m.FindSound(&c);
    if (e && e->hasResult) return true;
  }
  return false;
}

}  // namespace

TEST(SoundSourceManager, PropagationResultsByWayAround) {
  // The expected path kinds are 0 or 1 for the side whose path was taken, 2 for both merged, 3 for
  // a free line and 4 for no way around. In the shorter-path case side 1 has the length 10 against
  // 20, hence kind 1. The two-point paths have no bend to rate and are expected at 6000, the same
  // as a blocked line without a path. The seven points are straight too, yet get 700, the value of
  // the strongest bends.
  const struct {
    const char* what;
    bool blocked;
    PropagationTestNavigation::Side side0, side1;
    uint32_t cutoff, pathKind;
  } cases[] = {
      {"free line of sight", false, {}, {}, 20000, 3},
      {"blocked, no way around", true, {}, {}, 6000, 4},
      {"one 90 degree bend", true, {true, 20.0f, {{0, 0, 1.7f}, {10, 0, 1.7f}, {10, 10, 1.7f}}}, {}, 1567, 0},
      {"lengths 10 and 11 merge", true, {true, 10.0f, PropagationStraight(2)}, {true, 11.0f, PropagationStraight(2)},
       6000, 2},
      {"lengths 10 and 20 keep the shorter", true, {true, 20.0f, PropagationStraight(2)},
       {true, 10.0f, PropagationStraight(2)}, 6000, 1},
      {"seven points rate as the strongest", true, {true, 30.0f, PropagationStraight(7)}, {}, 700, 0},
  };
  for (const auto& c : cases) {
    // New services for each case start the request numbers and the counters at zero, so the sides
    // match the table and the 16 ray handles suffice.
    PropagationTestPhysics physics;
    PropagationTestNavigation nav;
    physics.blocked = c.blocked;
    nav.sides[0] = c.side0;
    nav.sides[1] = c.side1;
    slib::SoundSourceManager m;
    // The first configuration fills the ray-query pool from the installed physics interface, so
    // the fakes must exist before this call. An invalid key means that no configuration file is
    // read.
    m.LoadConfig(big::InvalidKey);
    m.SetEnabled(true);
    PropagationSound sound(10.0f, 10.0f, 1.7f);
    m.RegisterSoundObject(&sound.container);
    ASSERT_NE(m.FindSound(&sound.container), nullptr) << c.what;
    ASSERT_TRUE(PropagationRun(m, sound.container)) << c.what;
    const slib::SoundSourceElement* e = m.FindSound(&sound.container);
    EXPECT_EQ(m.GetCutoff(&sound.container), c.cutoff) << c.what;
    EXPECT_EQ(e->pathKind, c.pathKind) << c.what;
    if (!c.blocked) {
      const mth::Vector3 p = m.GetPosition(&sound.container);
      EXPECT_NEAR(p.x, 10.0f, 1e-4f) << "its own position";
      EXPECT_NEAR(p.y, 10.0f, 1e-4f);
    }
    // PropagationRun stops at the first result, so a single evaluation, and with it a single ray,
    // is expected.
    EXPECT_EQ(physics.launched, 1) << c.what;
    EXPECT_EQ(m.GetFreeRayQueries(), 16u) << "the query went back to the pool";
    m.UnregisterSoundObject(&sound.container);
    EXPECT_EQ(sound.container.m_Flags & slib::SoundObject::kClusteredPosition, 0u);
    // An explicit teardown, while the physics fake is still in place, lets the test count that all
    // 16 pooled queries are given back.
    m.Teardown();
    EXPECT_EQ(physics.destroyed, 16);
  }
}

TEST(SoundSourceManager, EffectFadesWithDistanceAndWaitsWithoutServices) {
  PropagationTestPhysics physics;
  PropagationTestNavigation nav;
  physics.blocked = true;
  slib::SoundSourceManager m;
  m.LoadConfig(big::InvalidKey);
  m.SetEnabled(true);
  // At 150 units (half-way between full effect and the maximum) half the
  // blocked filtering applies: 20000 + (6000 - 20000) / 2.
  PropagationSound sound(150.0f, 0.0f, 1.7f);
  m.RegisterSoundObject(&sound.container);
  ASSERT_TRUE(PropagationRun(m, sound.container));
  EXPECT_EQ(m.GetCutoff(&sound.container), 13000u);
  // Disabled: no result is given out, and the own position stands.
  m.SetEnabled(false);
  // Zero means that there is no result, not a fully closed filter; the filter insert leaves its
  // low pass alone for it.
  EXPECT_EQ(m.GetCutoff(&sound.container), 0u);
  EXPECT_EQ(m.GetPosition(&sound.container).x, 150.0f);
  // The first manager must be torn down before the physics pointer is cleared below, because its
  // pooled queries are destroyed through that interface.
  m.UnregisterSoundObject(&sound.container);
  m.Teardown();

  // Without the physics world the ray-query pool stays empty: elements wait
  // and the sound plays unfiltered at its own position.
  slib::g_pPropagationPhysics.Set(nullptr);
  slib::SoundSourceManager lone;
  lone.LoadConfig(big::InvalidKey);
  lone.SetEnabled(true);
  PropagationSound lonely(5.0f, 0.0f, 1.7f);
  lone.RegisterSoundObject(&lonely.container);
  // All 20 steps pass without a result. The element then still stands in state 2, waiting for a
  // query that the empty pool cannot give.
  EXPECT_FALSE(PropagationRun(lone, lonely.container));
  EXPECT_EQ(lone.GetCutoff(&lonely.container), 0u);
  EXPECT_EQ(lone.GetPosition(&lonely.container).x, 5.0f);
  EXPECT_EQ(lone.FindSound(&lonely.container)->state, 2u);
  lone.UnregisterSoundObject(&lonely.container);
  // Puts the fake back before the local manager is destroyed at the end of the test; the
  // destructor of the fake then restores the interface from before the test.
  slib::g_pPropagationPhysics.Set(&physics);
}

TEST(SoundSourceManager, ElementsPointingTheSameWayFollowOneReferenceForAWhile) {
  PropagationTestPhysics physics;
  PropagationTestNavigation nav;
  physics.blocked = true;
  nav.sides[0] = {true, 20.0f, {{0, 0, 1.7f}, {10, 0, 1.7f}, {10, 10, 1.7f}}};
  slib::SoundSourceManager m;
  m.LoadConfig(big::InvalidKey);
  m.SetEnabled(true);
  // Seen from the origin, the first lies at 45 degrees, the second at about 44.7 and the third at
  // 135. The second is thus well within the 5 degrees of the first, and the third is 90 degrees
  // away.
  PropagationSound first(10.0f, 10.0f, 1.7f), second(10.1f, 10.0f, 1.7f), apart(-10.0f, 10.0f, 1.7f);
  // Order matters: the first sound is registered before the second, and the test expects the
  // second to follow it and not the other way round.
  for (auto* s : {&first, &second, &apart}) m.RegisterSoundObject(&s->container);
  ASSERT_TRUE(PropagationRun(m, second.container));
  const slib::SoundSourceElement* a = m.FindSound(&first.container);
  const slib::SoundSourceElement* b = m.FindSound(&second.container);
  const slib::SoundSourceElement* c = m.FindSound(&apart.container);
  EXPECT_TRUE(a->reference);
  EXPECT_EQ(b->followed, a) << "within 5 degrees of the first";
  EXPECT_TRUE(b->following);
  EXPECT_EQ(c->followed, nullptr) << "the third points elsewhere";
  EXPECT_TRUE(c->reference);
  // Taken after the first results, so the comparison at the end counts only rays launched in the
  // later steps.
  const int launched = physics.launched;
  for (int i = 0; i < 19; ++i) m.Step(0.1f);  // 1.9 s: still following
  EXPECT_EQ(b->followed, a);
  EXPECT_EQ(b->pathKind, a->pathKind);
  EXPECT_EQ(b->pointCounts[0], a->pointCounts[0]) << "the reference's path is shared";
  // Brings the time since the first results to 2.1 s, past the limit on following, so the second
  // sound has to let go of its reference.
  m.Step(0.2f);
  EXPECT_FALSE(b->following) << "beyond the longest following time";
  EXPECT_GT(physics.launched, launched);
  for (auto* s : {&first, &second, &apart}) m.UnregisterSoundObject(&s->container);
}

TEST(SoundSourceManager, BendCutoffRatesTheBendsOfAPath) {
  slib::SoundSourceManager m;
  // The element is filled by hand and rated directly, so neither services nor a configuration are
  // needed. A limit of 20000 equals the cutoff of a path without bends and so limits nothing.
  auto rate = [&](std::vector<mth::Vector3> points, uint32_t limit = 20000) {
    slib::SoundSourceElement e;
    for (size_t i = 0; i < points.size(); ++i) e.paths[0][i] = points[i];
    e.pointCounts[0] = static_cast<uint32_t>(points.size());
    e.materialLimits[0] = limit;
    return m.BendCutoff(&e, 0);
  };
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}), 1567u);
  // The bend alone would give 1567, as in the line above; the lower of the two values wins.
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, 1000), 1000u) << "limited by the floor material";
  const float small = std::atan2(1.0f, 10.0f) * 57.29578f;  // above the minimum bend of 5
  // The angle is atan(1 / 10), about 5.71 degrees. The cutoff falls in a straight line from 20000
  // at 0 degrees to 3000 at 20, so about 15146 is expected; the tolerance of 2 takes up rounding.
  EXPECT_NEAR(rate({{0, 0, 0}, {10, 0, 0}, {20, 1, 0}}), 20000.0f + (3000.0f - 20000.0f) * small / 20.0f, 2.0f);
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {20, 0.5f, 0}}), 20000u) << "2.9 degrees: at or below the minimum bend";
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {0, 0, 0}}), 858u) << "a reversal: 180 degrees, between A2 and A3";
  // Bends add up along the path: three turns of 90 make 270 degrees, which rates lower than one
  // turn of 90 (1567) or one of 180 (858).
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}, {20, 20, 0}}), 700u) << "three bends of 90: beyond A3";
  // A point repeated: the segments of no length have no angle (0), where
  // acos of 0/0 would have counted a bend.
  EXPECT_EQ(rate({{0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {10, 0, 0}}), 20000u);
  // Only the horizontal plane counts.
  EXPECT_EQ(rate({{0, 0, 0}, {10, 0, 0}, {20, 0, 9}}), 20000u);
}

TEST(SoundSourceManager, SourcesLingerAreRevivedAndEvicted) {
  slibtest::FakeWorldObjects world;
  // The integers only lend their addresses as object identities; the places come from the fake
  // world, where object i stands at x = i.
  int storage[70] = {};
  auto object = [&](int i) { return reinterpret_cast<Gao*>(&storage[i]); };
  for (int i = 0; i < 70; ++i) world.m_Objects[object(i)].matrix = slibtest::FakeWorldObjects::Place(1.0f * i, 0, 0);
  slib::SoundSourceManager m;
  m.SetEnabled(true);
  ASSERT_TRUE(m.AcquireSource(object(0), 255));
  // Acquiring the same object and bone twice yields one source with two references, so it takes
  // two releases before it starts to linger.
  ASSERT_TRUE(m.AcquireSource(object(0), 255));
  m.ReleaseSource(object(0), 255);
  EXPECT_EQ(m.GetLingeringCount(), 0u) << "still referenced";
  m.ReleaseSource(object(0), 255);
  EXPECT_EQ(m.GetLingeringCount(), 1u);
  for (int i = 0; i < 19; ++i) m.Step(0.5f);
  ASSERT_NE(m.FindSource(object(0), 255), nullptr) << "9.5 s of 10";
  m.Step(0.5f);
  EXPECT_EQ(m.FindSource(object(0), 255), nullptr) << "destroyed after 10 s";
  // Acquired again while lingering: revived, same element.
  ASSERT_TRUE(m.AcquireSource(object(1), 255));
  const slib::SoundSourceElement* kept = m.FindSource(object(1), 255);
  m.ReleaseSource(object(1), 255);
  // Five seconds are half of the lingering time, so the source still exists and can be revived.
  m.Step(5.0f);
  ASSERT_TRUE(m.AcquireSource(object(1), 255));
  EXPECT_EQ(m.FindSource(object(1), 255), kept);
  EXPECT_EQ(m.GetLingeringCount(), 0u);
  m.ReleaseSource(object(1), 255);
  // Runs out the lingering time so that the next part starts with no sources.
  m.Step(20.0f);

  // Nine released within 10 s: eight linger, the ninth goes at once.
  for (int i = 10; i < 19; ++i) ASSERT_TRUE(m.AcquireSource(object(i), 255));
  // Released in order, object 17 is the eighth to linger and fills the last place, and object 18
  // is the ninth.
  for (int i = 10; i < 19; ++i) m.ReleaseSource(object(i), 255);
  EXPECT_EQ(m.GetLingeringCount(), 8u);
  EXPECT_NE(m.FindSource(object(17), 255), nullptr);
  EXPECT_EQ(m.FindSource(object(18), 255), nullptr);
  m.Step(20.0f);
  EXPECT_EQ(m.GetSourceCount(), 0u);

  // A full table evicts the lingering source closest to expiry; without
  // one, acquiring and registering a lingering source are refused.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(m.AcquireSource(object(i), 255)) << i;
  m.ReleaseSource(object(5), 255);
  // The second between the two releases sets their order: when the table needs room, object 5 has
  // 9 s left and object 6 still has 10.
  m.Step(1.0f);
  m.ReleaseSource(object(6), 255);
  ASSERT_TRUE(m.AcquireSource(object(64), 255));
  EXPECT_EQ(m.FindSource(object(5), 255), nullptr) << "the one closest to expiry";
  EXPECT_NE(m.FindSource(object(6), 255), nullptr);
  // Object 6 was the last lingering source. Once it is taken again all 64 places are referenced
  // and nothing can be evicted, which the two refusals below depend on.
  ASSERT_TRUE(m.AcquireSource(object(6), 255));
  EXPECT_FALSE(m.AcquireSource(object(65), 255));
  m.RegisterLingeringSource(object(66), 255);
  // RegisterLingeringSource returns no result that is checked here, so the refusal shows in the
  // missing source and the unchanged counts.
  EXPECT_EQ(m.FindSource(object(66), 255), nullptr) << "no element beyond the table";
  EXPECT_EQ(m.GetSourceCount(), 64u);
  EXPECT_EQ(m.GetLingeringCount(), 0u);
  // None of the 64 sources has been released, so this shows that a teardown also removes sources
  // that are still referenced.
  m.Teardown();
  EXPECT_EQ(m.GetSourceCount(), 0u);
}

TEST(SoundSourceManager, BoundSoundsShareTheirSourceResult) {
  slibtest::FakeWorldObjects world;
  int storage = 0;
  Gao* owner = reinterpret_cast<Gao*>(&storage);
  world.m_Objects[owner].matrix = slibtest::FakeWorldObjects::Place(3, 0, 0);
  slib::SoundSourceManager m;
  m.SetEnabled(true);
  PropagationSound a(3, 0, 0), b(3, 0, 0);
  m.RegisterSoundObject(&a.container);
  m.RegisterSoundObject(&b.container);
  // Both sounds are bound to the same owner and bone, so they meet in one source that counts two
  // references.
  m.RebindSoundObject(&a.container, owner, 255);
  m.RebindSoundObject(&b.container, owner, 255);
  slib::SoundSourceElement* source = m.FindSource(owner, 255);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->refCount, 2);
  // Set by hand in place of a computed result. The test installs no propagation services, and the
  // value is expected to survive the step and reach both sounds.
  source->outputCutoff = 4321;
  m.Step(0.1f);
  EXPECT_EQ(m.GetCutoff(&a.container), 4321u);
  EXPECT_EQ(m.GetCutoff(&b.container), 4321u);
  // Detached: the sound computes on its own again; the source lingers
  // once its last sound let go.
  m.RebindSoundObject(&a.container, nullptr, 255);
  EXPECT_EQ(source->refCount, 1);
  // The first sound has already let go, so this drops the last reference. Unregistering a bound
  // sound releases its source as well.
  m.UnregisterSoundObject(&b.container);
  EXPECT_EQ(m.GetLingeringCount(), 1u);
  m.UnregisterSoundObject(&a.container);
  // An object removed from the world takes its sources with it.
  m.RemoveObject(owner);
  // The source was lingering and no time has passed, so it was removed with its object and did not
  // wait for its 10 s.
  EXPECT_EQ(m.FindSource(owner, 255), nullptr);
}

TEST(SoundSourceManager, TableFindsEveryKeyAfterGrowingAndRemoving) {
  slib::SourceElementTable table;
  std::vector<int> keys(300);
  slib::SoundSourceElement element;
  // The keys are used only by address, and all entries may share one element because this part
  // checks only whether a key is found.
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(table.Insert(&keys[i], static_cast<uint32_t>(i % 3), &element));
  EXPECT_EQ(table.GetCount(), 300u);
  // At most three quarters of the slots may be in use: 300 entries need at least 400 slots.
  EXPECT_GE(table.GetSlotCount() * 3, table.GetCount() * 4);
  // Steps of three hit the 100 entries whose second key is 0. Removing them must leave the other
  // 200 reachable.
  for (size_t i = 0; i < keys.size(); i += 3) table.Remove(&keys[i], static_cast<uint32_t>(i % 3));
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool present = i % 3 != 0;
    EXPECT_EQ(table.Find(&keys[i], static_cast<uint32_t>(i % 3)) != nullptr, present) << i;
    // The same address with a second key it was not inserted with must not match, so both parts of
    // the key have to be compared.
    EXPECT_EQ(table.Find(&keys[i], static_cast<uint32_t>(i % 3) + 1), nullptr) << "another bone";
  }
  EXPECT_EQ(table.GetCount(), 200u);
  // Addresses that differ only above their low 32 bits are different keys.
  const void* low = reinterpret_cast<const void*>(uintptr_t{0x100000010});
  const void* high = reinterpret_cast<const void*>(uintptr_t{0x200000010});
  slib::SoundSourceElement other;
  ASSERT_TRUE(table.Insert(low, 255, &element));
  // The two keys get different elements, so a lookup that mixes them up returns the wrong pointer
  // and fails.
  ASSERT_TRUE(table.Insert(high, 255, &other));
  EXPECT_EQ(table.Find(low, 255), &element);
  EXPECT_EQ(table.Find(high, 255), &other);
  // The hash has to take in the upper half of the address; one built from the low 32 bits, 0x10
  // for both, would give equal values.
  EXPECT_NE(slib::HashSourceKey(low, 255), slib::HashSourceKey(high, 255));
}

class SoundSourceEngineTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    // The base fixture must be set up before the engine is created. If the assertion below fails,
    // the test body does not run.
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
};

TEST_F(SoundSourceEngineTest, FilterInsertRegistersItsSoundAndTakesTheCutoff) {
  slib::SoundSourceManager* m = Engine()->GetSourceManager();
  ASSERT_NE(m, nullptr);
  slib::FilterInsertDescriptor d;
  d.m_Flags = slib::FilterInsertDescriptor::kPropagation;
  d.m_LowPass = 20000;
  d.m_OcclusionMinimum = 3000;
  PropagationSound sound(4, 0, 0);
  slib::FilterInsert insert(&d);
  // Event 0 starts the insert and registers the container. This happens while the manager is still
  // disabled; enabling it matters only for giving out results.
  insert.HandleEvent(0, &sound.container);
  ASSERT_NE(m->FindSound(&sound.container), nullptr);
  EXPECT_NE(sound.container.m_Flags & slib::SoundObject::kClusteredPosition, 0u);
  // The insert starts almost silent, and Apply raises the level step by step once a result is
  // there.
  EXPECT_EQ(insert.m_Level, -10000);
  m->SetEnabled(true);
  slib::SoundSourceElement* e = m->FindSound(&sound.container);
  // The rows build on one another, because the insert keeps its level between them. Without a
  // result the level stays at -10000; after that each frame quarters it: -2500, -625, then
  // -156.25, which is rounded down to -157. The low pass is the cutoff held between the minimum of
  // 3000 and the descriptor's 20000, so 1000 becomes 3000 and 25000 becomes 20000, while 8000
  // passes unchanged.
  const struct {
    uint32_t cutoff;
    float lowPass;
    int32_t level;
  } frames[] = {{0, 20000.0f, -10000}, {1000, 3000.0f, -2500}, {25000, 20000.0f, -625}, {8000, 8000.0f, -157}};
  for (const auto& f : frames) {
    e->outputCutoff = f.cutoff;
    // Both container values are reset before each call, so a row shows what this one frame did and
    // nothing left over from the last.
    sound.container.m_LowPass = 20000.0f;
    sound.container.m_VolumeOffset = 0;
    insert.Apply(&sound.container, slib::InsertFrame());
    EXPECT_EQ(sound.container.m_LowPass, f.lowPass) << f.cutoff;
    EXPECT_EQ(sound.container.m_VolumeOffset, f.level) << f.cutoff;
  }
  // The manager gives the container its place while on.
  e->output = {7, 8, 9};
  // While the manager is on, the position comes from the element's output set just above, not from
  // the container's explicit position of (4, 0, 0).
  sound.container.UpdatePosition(Engine());
  EXPECT_EQ(sound.container.m_WorldPosition[1], 8.0f);
  m->SetEnabled(false);
  sound.container.UpdatePosition(Engine());
  EXPECT_EQ(sound.container.m_WorldPosition[0], 4.0f);
  // Bound to an owner, the container's element follows the owner's
  // source; an explicit position lets the source go (it lingers).
  slibtest::FakeWorldObjects world;
  int ownerStorage = 0;
  Gao* owner = reinterpret_cast<Gao*>(&ownerStorage);
  world.m_Objects[owner].matrix = slibtest::FakeWorldObjects::Place(6, 0, 0);
  // The manager is off at this point; binding to a source is still kept up to date, so the links
  // are right when it is switched on again.
  sound.container.BindToOwner(owner, owner, 255, nullptr, 255);
  ASSERT_NE(m->FindSource(owner, 255), nullptr);
  EXPECT_EQ(m->FindSound(&sound.container)->object, owner);
  const float place[3] = {1, 1, 1};
  sound.container.SetPosition(place);
  EXPECT_EQ(m->FindSound(&sound.container)->object, nullptr);
  EXPECT_EQ(m->GetLingeringCount(), 1u);
  // The fake world and the owner's storage are declared after the sound and end before it. The
  // source and the container's references must therefore be dropped here, while the owner is still
  // valid.
  m->RemoveObject(owner);
  sound.container.ReleaseReferences();
  // A container leaves the manager when it goes.
  const slib::SoundContainer* gone = nullptr;
  {
    PropagationSound brief(1, 0, 0);
    m->RegisterSoundObject(&brief.container);
    // The address outlives its container and is used afterwards only as a lookup key, never
    // dereferenced.
    gone = &brief.container;
    ASSERT_NE(m->FindSound(gone), nullptr);
  }
  EXPECT_EQ(m->FindSound(gone), nullptr);
  m->UnregisterSoundObject(&sound.container);
}

// Through the engine: a played item whose filter insert asks for
// propagation is registered, the engine's frame steps the manager, and
// the item's distance insert gives the container its shape.
class SoundSourceFrameTest : public slibtest::StartedEngineTest {};

TEST_F(SoundSourceFrameTest, PlayedItemIsPropagatedByTheEngineFrame) {
  // The fakes must be in place before the settings are applied below, or the pool would find no
  // physics interface to create its queries from.
  PropagationTestPhysics physics;
  PropagationTestNavigation nav;
  slib::g_Settings.m_PropagationConfigFile = big::InvalidKey;
  slib::ApplySoundSettings();  // the first configuration also fills the ray-query pool
  slibtest::BankWriter w = slibtest::NewBankRecord(false);
  w.U32(22).U16(7).U32(0).U16(6).U32(1);
  slibtest::ItemFile(w, 0, 5.0f, 1.0f);
  w.U16(18).U32(5u << 16 | 24).U32(0).U32(0).U32(20000).U32(50).U32(0).U32(0x40000000u).U32(50).U32(0);
  w.U16(18).U32(3u << 16 | 6).U32(0x3);
  for (int i = 0; i < 9; ++i) w.F32(20.0f);
  w.F32(8.0f);
  for (int i = 0; i < 9; ++i) w.F32(1.0f);
  w.U32(0).U32(0).U32(0).U32(0);
  slibtest::EndItem(w, 22);
  auto* item = mem::New<slib::SoundItemDescriptor>();
  ASSERT_TRUE(slibtest::ReadResource(*item, w));
  Register(item);
  auto* c = static_cast<slib::SoundContainer*>(
      Engine()->CreateSound(item, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(c, nullptr);
  slib::SoundSourceManager* m = Engine()->GetSourceManager();
  // The manager is not enabled yet, so playing the item is enough for its insert to register the
  // container.
  ASSERT_NE(m->FindSound(c), nullptr) << "registered at the filter insert's start";
  auto micro = std::make_unique<slib::MicroRecord>();
  // The segment reaches from -4 to 4 around its centre. A point at x = 10 lies beyond its end, so
  // the offset stops at 4.
  micro->position[0] = 10.0f;
  EXPECT_NEAR(c->GetPositionOffset(*micro, -1).x, 4.0f, 1e-5f) << "a segment of length 8 along x";
  m->SetEnabled(true);
  Frames(20);  // a third of a second: one evaluation (the line is free)
  EXPECT_EQ(m->GetCutoff(c), 20000u);
  EXPECT_EQ(physics.launched, 1);
  // Twenty frames have run but one ray was launched, so pending queries are processed only in a
  // frame that has something to process.
  EXPECT_EQ(physics.processed, 1) << "the launched ray was processed once in its frame";
  // Afterwards the pointer serves only as a lookup key. No frame runs in between, so Destroy
  // itself must take the container out of the manager.
  c->Destroy();
  EXPECT_EQ(m->FindSound(c), nullptr);
}
