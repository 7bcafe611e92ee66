// Object filters, the world ray cast against a brute-force answer, and
// object groups: membership, order and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "worldtestsupport.h"
#include "world/gaolist.h"
#include "world/group.h"
#include "world/objectfilter.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

// A sphere of radius r around its owner: hit when the segment passes within
// r of the owner's position. Counts its tests. A bounded one gives the world
// cast its box.
class FilterSphereModifier : public Modifier {
 public:
  FilterSphereModifier(uint32_t kind, float radius) : radius_(radius) { mu32_Kind = kind; }
  bool GetRayCastBounds(mth::Vector3* lo, mth::Vector3* hi) override {
    if (!bounded) return false;
    const mth::Vector3 c = static_cast<Gao*>(mp_Owner)->GetGlobalPos();
    *lo = c - mth::Vector3(radius_, radius_, radius_);
    *hi = c + mth::Vector3(radius_, radius_, radius_);
    return true;
  }
  void SetRadius(float r) {
    radius_ = r;
    Gao::BumpRayStamp();
  }
  bool RayCast(const mth::Vector3& from, const mth::Vector3& to, void* result, void*) override {
    ++tests;
    askedOwners().push_back(static_cast<Gao*>(mp_Owner));
    const mth::Vector3 c = static_cast<Gao*>(mp_Owner)->GetGlobalPos();
    const mth::Vector3 d = to - from;
    float t = d.LengthSquared() > 0.0f ? (c - from).Dot(d) / d.LengthSquared() : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    if ((from + d * t - c).Length() > radius_) return false;
    static_cast<RayCastResult*>(result)->mp_HitModifier = this;
    hitOwners().insert(static_cast<Gao*>(mp_Owner));
    return true;
  }
  static std::vector<Gao*>& askedOwners() {
    static std::vector<Gao*> owners;
    return owners;
  }
  static std::set<Gao*>& hitOwners() {
    static std::set<Gao*> owners;
    return owners;
  }
  float radius_;
  int tests = 0;
  bool bounded = false;
};

class FilterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    while (world.GetObjectCount() != 0)
      static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
  }
  Gao* Add(const mth::Vector3& p, uint32_t typeMask, uint32_t kind, float radius = 1.0f) {
    Gao* o = new Gao();
    o->mu32_TypeMask = typeMask;
    o->AddModifier(new FilterSphereModifier(kind, radius));
    o->SetPos(p);
    EXPECT_TRUE(world.AddObject(o));
    return o;
  }
  void AddCondition(uint32_t type, uint32_t w0, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0,
                    ObjectFilter* f = nullptr) {
    const uint32_t words[4] = {w0, w1, w2, w3};
    ASSERT_TRUE(world.AddFilterEntry(type, words, f));
  }
  WorldManager world;
};

TEST_F(FilterTest, ObjectConditionsTable) {
  Gao* a = Add({0, 0, 0}, 0x1, 12);
  Gao* b = Add({0, 0, 0}, 0x2, 13);
  b->AddModifier(new TestModifier(12));
  Gao* c = Add({0, 0, 0}, 0x6, 14);
  uint32_t wordA = 0;
  const bool aInWindow = WorldManager::FilterWordOf(a, &wordA);
  struct Case {
    const char* what;
    uint32_t type, w0, w1;
    bool a, b, c;
  };
  const Case cases[] = {
      {"no condition", 0, 0, 0, true, true, true},
      {"type mask -1/0 accepts all", 0x50000, 0xFFFFFFFF, 0, true, true, true},
      {"type mask 0/0 rejects all", 0x50000, 0, 0, false, false, false},
      {"type mask wants bit 2 but not bit 4", 0x50000, 0x2, 0x4, false, true, false},
      {"type mask equal", 0x60000, 0x6, 0, false, false, true},
      {"has kind 12", 0x10000, 12, 0, true, true, false},
      {"has kind 13 or 14", 0x20000, 13, 14, false, true, true},
      {"has no kind 12", 0xD0000, 12, 0, false, false, true},
      {"rejected only with both 12 and 13", 0xE0000, 12, 13, true, false, true},
      {"unknown type ignored", 0x990000, 0, 0, true, true, true},
  };
  for (const Case& k : cases) {
    world.ClearRayFilter(nullptr);
    if (k.type) AddCondition(k.type, k.w0, k.w1);
    EXPECT_EQ(world.FilterAcceptsObject(a, nullptr), k.a) << k.what;
    EXPECT_EQ(world.FilterAcceptsObject(b, nullptr), k.b) << k.what;
    EXPECT_EQ(world.FilterAcceptsObject(c, nullptr), k.c) << k.what;
  }
  // Identity: "none of" by the object's word in the address window.
  if (aInWindow) {
    world.ClearRayFilter(nullptr);
    AddCondition(0x90000, wordA);
    EXPECT_FALSE(world.FilterAcceptsObject(a, nullptr));
    EXPECT_TRUE(world.FilterAcceptsObject(b, nullptr));
  }
  world.ClearRayFilter(nullptr);
}

TEST_F(FilterTest, ModifierAndMaskSectionsAndLimits) {
  TestModifier m12(12, 7), m13(13, 8);
  ObjectFilter f = {};
  const uint32_t kind12[4] = {12, 0, 0, 0};
  ASSERT_TRUE(world.AddFilterEntry(0x10001, kind12, &f));
  EXPECT_TRUE(world.FilterAcceptsModifier(&m12, &f));
  EXPECT_FALSE(world.FilterAcceptsModifier(&m13, &f));
  const uint32_t id8[4] = {8, 0, 0, 0};
  ObjectFilter g = {};
  ASSERT_TRUE(world.AddFilterEntry(0x90001, id8, &g));
  EXPECT_FALSE(world.FilterAcceptsModifier(&m12, &g));
  EXPECT_TRUE(world.FilterAcceptsModifier(&m13, &g));
  // 16-bit masks: needs a bit of w1 and none of w2.
  const uint32_t mask16[4] = {0x3, 0x8, 0, 0};
  ASSERT_TRUE(world.AddFilterEntry(0x10002, mask16, &f));
  for (auto [value, accepted] : {std::pair<uint16_t, bool>{0x1, true}, {0x4, false}, {0x9, false}})
    EXPECT_EQ(world.FilterAcceptsMask16(&value, &f), accepted) << value;
  // Physics masks use the second filter; w1 = -1 needs no bit.
  const uint32_t mask32[4] = {0xFFFFFFFF, 0x10, 0, 0};
  ASSERT_TRUE(world.AddFilterEntry(0x10003, mask32, world.GetPhysicsFilter()));
  EXPECT_TRUE(world.FilterAcceptsPhysicsMask(0x0));
  EXPECT_FALSE(world.FilterAcceptsPhysicsMask(0x11));
  world.ClearRayFilter(world.GetPhysicsFilter());
  // A section past the last and a seventeenth condition are refused.
  EXPECT_FALSE(world.AddFilterEntry(0x10005, kind12, &f));
  ObjectFilter full = {};
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(world.AddFilterEntry(0x10001, kind12, &full));
  EXPECT_FALSE(world.AddFilterEntry(0x10001, kind12, &full));
  EXPECT_EQ(full.mau32_Counts[1], 16u);
  // A damaged count (from a copied record) is bounded when tested.
  full.mau32_Counts[1] = 1000;
  EXPECT_TRUE(world.FilterAcceptsModifier(&m12, &full));
  // Copying into the default filter, and from a filter to itself.
  world.CopyRayFilter(nullptr, &f);
  EXPECT_FALSE(world.FilterAcceptsModifier(&m13, nullptr));
  world.CopyRayFilter(&f, &f);
  world.ClearRayFilter(nullptr);
  EXPECT_TRUE(world.FilterAcceptsModifier(&m13, nullptr));
}

TEST_F(FilterTest, ObjectArrayKeepsAcceptedEntriesLastMovingIn) {
  Gao* a = Add({0, 0, 0}, 0x1, 12);
  Gao* b = Add({0, 0, 0}, 0x2, 12);
  Gao* c = Add({0, 0, 0}, 0x1, 12);
  AddCondition(0x50000, 0x1, 0);
  Gao* list1[] = {a, b, c};
  ASSERT_EQ(world.FilterObjectArray(list1, 3), 2u);
  EXPECT_EQ(list1[0], a);
  EXPECT_EQ(list1[1], c);
  world.ClearRayFilter(nullptr);
  AddCondition(0x50000, 0x2, 0);
  Gao* list2[] = {a, b, nullptr};
  ASSERT_EQ(world.FilterObjectArray(list2, 3), 1u);
  EXPECT_EQ(list2[0], b);
  world.ClearRayFilter(nullptr);
  AddCondition(0x50000, 0x1, 0x2);
  Gao* list3[] = {b, a, c};
  ASSERT_EQ(world.FilterObjectArray(list3, 3), 2u);
  EXPECT_EQ(list3[0], c);
  EXPECT_EQ(list3[1], a);
  world.ClearRayFilter(nullptr);
}

TEST_F(FilterTest, WorldRayCastHitsWhatBruteForceFinds) {
  // A deterministic scatter of objects with mixed masks and kinds.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<Gao*> objects;
  for (int i = 0; i < 60; ++i) {
    const mth::Vector3 p(static_cast<float>(next() % 200) * 0.1f - 10.0f, static_cast<float>(next() % 40) * 0.1f - 2.0f,
                         static_cast<float>(next() % 200) * 0.1f - 10.0f);
    Gao* o = Add(p, next() % 8, 12 + next() % 2, 0.5f + static_cast<float>(next() % 10) * 0.1f);
    if (next() % 7 == 0) o->mu32_StateFlags |= Gao::kStateAsleep;
    objects.push_back(o);
  }
  AddCondition(0x50000, 0x3, 0x4);
  AddCondition(0x10000, 12);
  for (int ray = 0; ray < 12; ++ray) {
    const mth::Vector3 from(-12.0f, static_cast<float>(ray % 4) - 1.5f, static_cast<float>(ray) * 1.6f - 9.0f);
    const mth::Vector3 to(12.0f, 1.0f - static_cast<float>(ray % 3), 8.0f - static_cast<float>(ray) * 1.4f);
    std::set<Gao*> expected;
    for (Gao* o : objects) {
      const bool accepted = !(o->mu32_TypeMask & 0x4) && (o->mu32_TypeMask & 0x3) && o->FindModifierIndex(12, -1) >= 0;
      if (!accepted || o->IsAsleep()) continue;
      auto* sphere = static_cast<FilterSphereModifier*>(o->GetModifierAt(0));
      const mth::Vector3 d = to - from;
      const float t = std::clamp((o->GetGlobalPos() - from).Dot(d) / d.LengthSquared(), 0.0f, 1.0f);
      if ((from + d * t - o->GetGlobalPos()).Length() <= sphere->radius_) expected.insert(o);
    }
    FilterSphereModifier::hitOwners().clear();
    RayCastResult result = {};
    WorldManager::InitRayCastResult(&result, 0, nullptr, true);
    EXPECT_EQ(world.CastRayWorld(from, to, &result, nullptr), !expected.empty()) << ray;
    EXPECT_EQ(FilterSphereModifier::hitOwners(), expected) << ray;
  }
  world.ClearRayFilter(nullptr);
}

TEST_F(FilterTest, BroadphaseAsksOnlyObjectsNearTheRayAndFollowsEveryChange) {
  auto sphere = [](Gao* o) { return static_cast<FilterSphereModifier*>(o->GetModifierAt(0)); };
  auto addBounded = [&](const mth::Vector3& p) {
    Gao* o = Add(p, 0x1, 12);
    sphere(o)->bounded = true;
    return o;
  };
  Gao* a = addBounded({0, 0, 0});
  Gao* b = addBounded({10, 0, 0});
  Gao* c = addBounded({20, 0, 0});
  Gao* open = Add({30, 0, 0}, 0x1, 12);  // cannot bound its casts
  auto cast = [&](float x) {
    FilterSphereModifier::hitOwners().clear();
    RayCastResult result = {};
    WorldManager::InitRayCastResult(&result, 0, nullptr, true);
    world.CastRayWorld({x, 0, -20}, {x, 0, 20}, &result, nullptr);
    return FilterSphereModifier::hitOwners();
  };
  using Hits = std::set<Gao*>;
  EXPECT_EQ(cast(0), Hits{a});
  EXPECT_EQ(sphere(b)->tests + sphere(c)->tests, 0);
  EXPECT_EQ(sphere(open)->tests, 1);
  // A ray crossing no box asks only the unbounded object.
  EXPECT_EQ(cast(5), Hits{});
  EXPECT_EQ(sphere(a)->tests, 1);
  EXPECT_EQ(sphere(open)->tests, 2);

  // Each change between two casts is seen by the next one.
  b->SetPos({0, 0, 6});
  EXPECT_EQ(cast(0), (Hits{a, b}));
  Gao* late = addBounded({0, 0, -6});
  EXPECT_EQ(cast(0), (Hits{a, b, late}));
  sphere(c)->SetRadius(25.0f);
  EXPECT_EQ(cast(0), (Hits{a, b, c, late}));
  // A modifier that cannot bound its casts makes its object always asked.
  auto* extra = new FilterSphereModifier(12, 1.0f);
  b->AddModifier(extra);
  cast(-10);
  EXPECT_EQ(extra->tests, 1);
  late->Destroy(false, false);
  EXPECT_EQ(cast(0), (Hits{a, b, c}));
  // A father's move carries its child's box along.
  Gao* child = addBounded({0, 40, 0});
  ASSERT_TRUE(child->CreateHierarchyLink(a, a));
  a->SetPos({0, 3, 0});
  EXPECT_EQ(cast(0).count(child), 0u);
  FilterSphereModifier::hitOwners().clear();
  RayCastResult result = {};
  WorldManager::InitRayCastResult(&result, 0, nullptr, true);
  EXPECT_TRUE(world.CastRayWorld({0, 43, -20}, {0, 43, 20}, &result, nullptr));
  EXPECT_EQ(FilterSphereModifier::hitOwners(), Hits{child});
}

// The box tree must give exactly the plain scan's candidates, and a cast
// must ask the objects in list order, so a stop-at-first-hit cast answers
// with the same object as a walk of every object in list order.
TEST_F(FilterTest, TreeCastsAskWhatThePlainScanAsksInListOrder) {
  uint32_t seed = 987;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto coord = [&] { return static_cast<float>(next() % 1000) * 0.1f - 50.0f; };
  auto sphere = [](Gao* o) { return static_cast<FilterSphereModifier*>(o->GetModifierAt(0)); };
  std::vector<Gao*> objects;
  for (int i = 0; i < 400; ++i) {
    Gao* o = Add({coord(), coord(), coord()}, 0x1, 12, 0.5f + static_cast<float>(next() % 30) * 0.1f);
    sphere(o)->bounded = i % 37 != 5;
    objects.push_back(o);
  }
  std::vector<std::pair<mth::Vector3, mth::Vector3>> segments;
  for (int i = 0; i < 150; ++i) segments.push_back({{coord(), coord(), coord()}, {coord(), coord(), coord()}});
  // Along each axis (flat slabs on the other two) and of zero length.
  for (int axis = 0; axis < 3; ++axis) {
    mth::Vector3 from(coord(), coord(), coord()), to = from;
    from[axis] = -60.0f;
    to[axis] = 60.0f;
    segments.push_back({from, to});
  }
  segments.push_back({objects[7]->GetGlobalPos(), objects[7]->GetGlobalPos()});

  for (int phase = 0; phase < 2; ++phase) {
    int hits = 0;
    for (size_t r = 0; r < segments.size(); ++r) {
      const auto& [from, to] = segments[r];
      ASSERT_TRUE(world.RefreshRayBroadphase());
      const WorldManager::RaySegment segment(from, to - from);
      std::vector<Gao*> plain;
      for (uint32_t i = world.NextRayCandidate(0, segment); i < world.GetRayBroadphase().GetCount();
           i = world.NextRayCandidate(i + 1, segment))
        plain.push_back(world.GetRayBroadphase()[i].mp_Object);
      DynamicArray<uint32_t> collected;
      ASSERT_TRUE(world.CollectRayCandidates(segment, &collected));
      std::vector<Gao*> tree;
      for (uint32_t i : collected) tree.push_back(world.GetRayBroadphase()[i].mp_Object);
      ASSERT_EQ(tree, plain) << phase << " " << r;

      // Every candidate asked, in list order.
      FilterSphereModifier::askedOwners().clear();
      RayCastResult all = {};
      WorldManager::InitRayCastResult(&all, 0, nullptr, false);
      world.CastRayWorld(from, to, &all, nullptr);
      EXPECT_EQ(FilterSphereModifier::askedOwners(), plain) << phase << " " << r;

      // Stopping at the first hit: the same object as a list-order walk of
      // every object, having asked the candidates before it.
      Gao* firstHit = nullptr;
      for (Gao* o : objects) {
        RayCastResult alone = {};
        WorldManager::InitRayCastResult(&alone, RayCastResult::kStopAtFirstHit, nullptr, false);
        if (o->CastRay(from, to, &alone, nullptr)) {
          firstHit = o;
          break;
        }
      }
      FilterSphereModifier::askedOwners().clear();
      RayCastResult first = {};
      WorldManager::InitRayCastResult(&first, RayCastResult::kStopAtFirstHit, nullptr, false);
      EXPECT_EQ(world.CastRayWorld(from, to, &first, nullptr), firstHit != nullptr) << phase << " " << r;
      EXPECT_EQ(first.mp_HitModifier, firstHit ? firstHit->GetModifierAt(0) : nullptr) << phase << " " << r;
      const auto stop = std::find(plain.begin(), plain.end(), firstHit);
      EXPECT_EQ(FilterSphereModifier::askedOwners(),
                std::vector<Gao*>(plain.begin(), stop == plain.end() ? stop : stop + 1))
          << phase << " " << r;
      hits += firstHit != nullptr;
    }
    // The scene is crossed often enough for the order to matter.
    EXPECT_GT(hits, 40);
    // Moves and a newly bounded object rebuild the tree.
    for (size_t i = 0; i < objects.size(); i += 3) objects[i]->SetPos({coord(), coord(), coord()});
    sphere(objects[5])->bounded = true;
    Gao::BumpRayStamp();
  }
}

TEST_F(FilterTest, StopAtFirstHitUsesTheCachedModifierFirst) {
  Gao* near = Add({0, 0, 0}, 0x1, 12);
  Gao* other = Add({5, 0, 0}, 0x1, 12);
  auto* first = static_cast<FilterSphereModifier*>(near->GetModifierAt(0));
  auto* second = static_cast<FilterSphereModifier*>(other->GetModifierAt(0));
  RayCastResult result = {};
  const mth::Vector3 dir(0, 0, 2);
  WorldManager::InitRayCastResult(&result, RayCastResult::kStopAtFirstHit, &dir, true);
  EXPECT_FLOAT_EQ(result.mf_Length, 2.0f);
  EXPECT_EQ(result.mai32_HitIndex[0], -1);
  ASSERT_TRUE(world.CastRayWorld({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(result.mp_CachedModifier, first);
  const int secondTests = second->tests;
  ASSERT_TRUE(world.CastRayWorld({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(second->tests, secondTests);  // the objects were not walked
  // A miss clears the cache.
  EXPECT_FALSE(world.CastRayWorld({0, 9, -2}, {0, 9, 2}, &result, nullptr));
  EXPECT_EQ(result.mp_CachedModifier, nullptr);
  // A modifier made at run time is not cached.
  first->mu32_Flags |= Modifier::kCreatedAtRunTime;
  ASSERT_TRUE(world.CastRayWorld({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(result.mp_CachedModifier, nullptr);
  // The asynchronous table: slot and generation.
  ASSERT_TRUE(world.AllocRecordTable(4));
  AsyncRayCast* slot = nullptr;
  EXPECT_TRUE(world.GetAsyncRayCast(2, &slot));
  EXPECT_FALSE(world.GetAsyncRayCast((1u << 12) | 2, &slot));
  EXPECT_FALSE(world.GetAsyncRayCast(4, &slot));
  EXPECT_FALSE(world.GetAsyncRayCast(2, nullptr));
  ReaperCastParams params;
  WorldManager::InitReaperCastParams(&params);
  EXPECT_EQ(params.mu32_Limit, 100u);
  EXPECT_EQ(params.mi32_Index, -1);
  EXPECT_EQ(params.maf_Pairs[3][1], -1.0f);
}

// A box around the owner's position that also reports extents.
class FilterBoxModifier : public FilterSphereModifier {
 public:
  FilterBoxModifier(uint32_t kind, const mth::Vector3& lo, const mth::Vector3& hi)
      : FilterSphereModifier(kind, 0.0f), lo_(lo), hi_(hi) {}
  bool GetWorldExtents(mth::Vector3* a, mth::Vector3* b, mth::Vector3* c, mth::Vector3* d) override {
    *a = lo_;
    *b = hi_;
    *c = lo_ + mth::Vector3(10, 0, 0);
    *d = hi_ + mth::Vector3(10, 0, 0);
    return true;
  }
  mth::Vector3 lo_, hi_;
};

TEST_F(FilterTest, ObjectCastsAskTheModifierHitLastFirst) {
  // Object a: a modifier that misses (radius 0, off the ray) and one that
  // hits; object b: one that misses.
  Gao* a = Add({0, 0, 0}, 0x1, 12, 0.0f);
  auto* miss = static_cast<FilterSphereModifier*>(a->GetModifierAt(0));
  miss->radius_ = -1.0f;
  auto* hit = new FilterSphereModifier(13, 1.0f);
  a->AddModifier(hit);
  Gao* b = Add({50, 0, 0}, 0x1, 12, 1.0f);
  auto* other = static_cast<FilterSphereModifier*>(b->GetModifierAt(0));

  // Without modifiers: false, the record untouched.
  Gao bare;
  RayCastResult result;
  std::memset(static_cast<void*>(&result), 0x5A, sizeof result);
  const RayCastResult before = result;
  EXPECT_FALSE(bare.CastRay({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(std::memcmp(&before, &result, sizeof result), 0);
  mth::Vector3 box[4];
  EXPECT_FALSE(bare.GetModifierBoxes(&box[0], &box[1], &box[2], &box[3]));

  // The first cast asks both and caches the one that hit.
  WorldManager::InitRayCastResult(&result, RayCastResult::kStopAtFirstHit, nullptr, true);
  ASSERT_TRUE(a->CastRay({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(miss->tests, 1);
  EXPECT_EQ(hit->tests, 1);
  EXPECT_EQ(result.mp_HitModifier, hit);
  EXPECT_EQ(result.mp_CachedModifier, hit);
  // The second asks the cached one first and stops there.
  WorldManager::InitRayCastResult(&result, RayCastResult::kStopAtFirstHit, nullptr, false);
  ASSERT_TRUE(a->CastRay({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(miss->tests, 1);
  EXPECT_EQ(hit->tests, 2);
  // Without stopAtFirstHit every modifier is asked after the cached hit.
  WorldManager::InitRayCastResult(&result, 0, nullptr, false);
  ASSERT_TRUE(a->CastRay({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(miss->tests, 2);
  EXPECT_EQ(hit->tests, 4);
  EXPECT_EQ(result.mp_CachedModifier, hit);
  // A cast against another object clears the cache first: the cached
  // modifier is not asked, and a miss leaves nothing cached.
  WorldManager::InitRayCastResult(&result, RayCastResult::kStopAtFirstHit, nullptr, false);
  EXPECT_FALSE(b->CastRay({0, 9, -2}, {0, 9, 2}, &result, nullptr));
  EXPECT_EQ(hit->tests, 4);
  EXPECT_EQ(other->tests, 1);
  EXPECT_EQ(result.mp_CachedModifier, nullptr);
  EXPECT_EQ(result.mai32_CachedIndex[0], -1);
  // A modifier made at run time is never cached.
  hit->mu32_Flags |= Modifier::kCreatedAtRunTime;
  WorldManager::InitRayCastResult(&result, 0, nullptr, true);
  ASSERT_TRUE(a->CastRay({0, 0, -2}, {0, 0, 2}, &result, nullptr));
  EXPECT_EQ(result.mp_CachedModifier, nullptr);

  // Boxes: the union of what the modifiers report.
  Gao* c = Add({0, 0, 0}, 0x1, 12);
  c->AddModifier(new FilterBoxModifier(14, {-1, 0, 2}, {1, 1, 3}));
  c->AddModifier(new FilterBoxModifier(14, {0, -2, 0}, {4, 0, 1}));
  ASSERT_TRUE(c->GetModifierBoxes(&box[0], &box[1], &box[2], &box[3]));
  EXPECT_EQ(box[0], mth::Vector3(-1, -2, 0));
  EXPECT_EQ(box[1], mth::Vector3(4, 1, 3));
  EXPECT_EQ(box[2], mth::Vector3(9, -2, 0));
  EXPECT_EQ(box[3], mth::Vector3(14, 1, 3));
}

// Groups.

class GroupBoxModifier : public Modifier {
 public:
  GroupBoxModifier(const mth::Vector3& lo, const mth::Vector3& hi) : lo_(lo), hi_(hi) {}
  bool GetBoundingBox(void* box) override {
    auto* b = static_cast<BoundingBox*>(box);
    b->m_Min = lo_;
    b->m_Max = hi_;
    return true;
  }
  mth::Vector3 lo_, hi_;
};

// Stack objects give their modifiers back when the test ends.
struct GroupCleanup {
  std::vector<Gao*> objects;
  ~GroupCleanup() {
    for (Gao* o : objects) o->DestroyAllModifiers();
  }
};

Modifier_GRP* GroupOn(Gao& o, uint16_t id = 0) {
  auto* g = new Modifier_GRP;
  g->mu16_Id = id;
  o.AddModifier(g);
  g->mp_Owner = &o;
  return g;
}

TEST(GroupTest, MembershipTakesTheTopmostHeadAndLeavesTheWorldList) {
  World world;
  Gao head, a, b, inner, member;
  GroupCleanup cleanup{{&head, &inner}};
  for (Gao* o : {&head, &a, &b, &inner, &member}) {
    ASSERT_TRUE(world.AddObject(o));
    o->mp_World = &world;
  }
  Modifier_GRP* group = GroupOn(head);
  Modifier_GRP* innerGroup = GroupOn(inner);
  Modifier_GRP::AddMember(innerGroup, &member, -1);
  Modifier_GRP::AddMember(group, &a, -1);
  Modifier_GRP::AddMember(group, &b, 0);
  EXPECT_EQ(group->m_Members, (std::vector<Gao*>{&b, &a}));
  EXPECT_EQ(a.mp_GroupFather, group);
  // The remaining world objects keep their order.
  EXPECT_EQ(world.GetObjectCount(), 2u);
  EXPECT_EQ(world.GetObjectAt(0), &head);
  EXPECT_EQ(world.GetObjectAt(1), &inner);
  // A member of another group brings that group's head; it stays put.
  Modifier_GRP::AddMember(group, &member, -1);
  EXPECT_EQ(group->m_Members, (std::vector<Gao*>{&b, &a, &inner}));
  EXPECT_EQ(member.mp_GroupFather, innerGroup);
  EXPECT_EQ(world.GetObjectCount(), 1u);
  EXPECT_EQ(world.GetObjectAt(0), &head);
  // Already in the chain, or listed: nothing changes.
  Modifier_GRP::AddMember(group, &member, -1);
  Modifier_GRP::AddMember(group, &a, -1);
  Modifier_GRP::AddMember(innerGroup, &head, -1);
  EXPECT_EQ(group->m_Members.size(), 3u);
  // A group whose chain comes back to itself is refused.
  Modifier_GRP::AddMember(innerGroup, &inner, -1);
  EXPECT_EQ(innerGroup->m_Members.size(), 1u);

  std::vector<Gao*> collected;
  Modifier_GRP::CollectMembers(group, collected);
  EXPECT_EQ(collected, (std::vector<Gao*>{&b, &a, &inner, &member}));
  collected.clear();
  head.CollectGroupMembers(collected, 1);
  EXPECT_EQ(collected.size(), 4u);
  EXPECT_TRUE(member.mu32_StateFlags & Gao::kStateQueuedNew);
  collected.clear();
  head.CollectGroupMembers(collected, 1);  // everything is queued already
  EXPECT_TRUE(collected.empty());
  EXPECT_TRUE(head.HasGroupMembers());
  EXPECT_TRUE(a.HasGroupMembers());  // it has a group father
  EXPECT_FALSE(Gao().HasGroupMembers());
  // A group with shared data is not descended into.
  GaoList* shared = GaoList::Create(0);
  innerGroup->mp_SharedData = shared;
  collected.clear();
  Modifier_GRP::CollectMembers(group, collected);
  EXPECT_EQ(collected, (std::vector<Gao*>{&b, &a, &inner}));
  innerGroup->mp_SharedData = nullptr;
  GaoList::Destroy(shared);
}

TEST(GroupTest, BoxesOfObjectsAndGroupHeads) {
  Gao head, m1, m2;
  GroupCleanup cleanup{{&head, &m1, &m2}};
  BoundingBox box;
  // Without members or modifier boxes: +-0.2 around the own origin.
  GroupOn(head);
  head.GetGroupBoundingBox(&box);
  EXPECT_EQ(box.m_Min, mth::Vector3(-0.2f, -0.2f, -0.2f));
  EXPECT_EQ(box.m_Max, mth::Vector3(0.2f, 0.2f, 0.2f));
  head.SetPos({10, 0, 0});
  m1.AddModifier(new GroupBoxModifier({-1, -1, -1}, {1, 1, 1}));
  m2.AddModifier(new GroupBoxModifier({0, 0, 0}, {2, 1, 1}));
  m1.SetPos({12, 0, 0});
  m2.SetPos({8, 3, 0});
  Modifier_GRP* group = Modifier_GRP::GroupOf(&head, 0);
  Modifier_GRP::AddMember(group, &m1, -1);
  Modifier_GRP::AddMember(group, &m2, -1);
  ASSERT_TRUE(head.GetGroupBoundingBox(&box));
  // In the head's frame: m1 spans x 1..3, m2 spans x -2..0, y 3..4.
  EXPECT_NEAR(box.m_Min.x, -2.0f, 1e-5f);
  EXPECT_NEAR(box.m_Max.x, 3.0f, 1e-5f);
  EXPECT_NEAR(box.m_Min.y, -1.0f, 1e-5f);
  EXPECT_NEAR(box.m_Max.y, 4.0f, 1e-5f);
  // A member gives its own box.
  m1.GetGroupBoundingBox(&box);
  EXPECT_EQ(box.m_Max, mth::Vector3(1, 1, 1));
  // World boxes relative to a reference: +-0.1 around each position here.
  Gao* objects[] = {&m1, nullptr, &m2};
  ASSERT_TRUE(Gao::GetObjectsBoxRelative(objects, 3, &box, 0, &head));
  EXPECT_NEAR(box.m_Min.x, -2.1f, 1e-5f);
  EXPECT_NEAR(box.m_Max.y, 3.1f, 1e-5f);
  Gao* none[] = {nullptr};
  EXPECT_FALSE(Gao::GetObjectsBoxRelative(none, 1, &box, 0, &head));
}

TEST(GroupTest, SortByHierarchyPutsFathersFirstAndDropsOrphans) {
  Gao father, child, grandchild, stranger, orphan;
  ASSERT_TRUE(child.CreateHierarchyLink(&father, &father));
  ASSERT_TRUE(grandchild.CreateHierarchyLink(&child, &child));
  ASSERT_TRUE(orphan.CreateHierarchyLink(&stranger, &stranger));
  MemberOrder order;
  EXPECT_EQ(order.SortByHierarchy(), 0u);
  order.m_Objects = {&grandchild, &child, &orphan, &father};
  order.m_Values = {1, 2, 3, 4};
  ASSERT_EQ(order.SortByHierarchy(), 3u);
  EXPECT_EQ(order.m_Objects, (std::vector<Gao*>{&father, &child, &grandchild}));
  EXPECT_EQ(order.m_Values, (std::vector<uint16_t>{4, 2, 1}));
  // A value of 0 cuts the hierarchy link instead of waiting for the father.
  MemberOrder cut;
  cut.m_Objects = {&child, &father};
  cut.m_Values = {0, 1};
  ASSERT_EQ(cut.SortByHierarchy(), 2u);
  EXPECT_EQ(cut.m_Objects, (std::vector<Gao*>{&child, &father}));
  EXPECT_EQ(child.GetInitFather(), nullptr);
}

}  // namespace
