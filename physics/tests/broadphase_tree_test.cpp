// The split tree and the pair lists on small hand-made scenes: the build,
// refit and restructure, balancing, the pair test's rules, registration and
// pair exclusions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "broadphase_fixture.h"
#include "library_fixture.h"
#include "runtime/motiondatareader.h"
#include "simulation/broadphasethreaded.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace broadphase_test;
using motion::BroadPhaseNode;
using motion::MultiThreadedDynamicTreeBroadPhase;
using physics_test::LibraryTest;

constexpr uint16_t kStatic = motion::kKindRigidBody;
constexpr uint16_t kDynamic = motion::kKindDynamicRigidBody;

// A broad phase with proxies that the test owns.
class TreeTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
  }
  void TearDown() override {
    m_bp.reset();
    LibraryTest::TearDown();
  }
  CollidableProxy* Add(uint32_t serial, const Box& box, uint16_t kind = kDynamic) {
    m_proxies.push_back(MakeProxy(serial, box, kind));
    CollidableProxy* p = m_proxies.back().get();
    m_bp->AddProxy(p);
    m_live.push_back(p);
    return p;
  }
  void Remove(CollidableProxy* p) {
    m_bp->RemoveProxy(p);
    m_live.erase(std::find(m_live.begin(), m_live.end(), p));
  }
  void Step() {
    m_bp->Update(0);
    m_bp->SetStepNumber(m_bp->StepNumber() + 1);
  }
  std::vector<BroadPhasePair> Pairs() const { return ToVector(m_bp->GetPairs(), m_bp->GetPairCount()); }
  std::vector<BroadPhasePair> Added() const { return ToVector(m_bp->GetAddedPairs(), m_bp->GetAddedPairCount()); }
  std::vector<BroadPhasePair> Removed() const { return ToVector(m_bp->GetRemovedPairs(), m_bp->GetRemovedPairCount()); }
  const BroadPhaseNode& Node(int32_t i) const { return m_bp->NodeAt(i); }
  int32_t NodeOf(const CollidableProxy* p) const { return m_bp->LinkAt(p->broadPhaseHandle).node; }
  static BroadPhasePair PairOf(const CollidableProxy* first, const CollidableProxy* second) {
    return {first->owner, second->owner, first->serial, second->serial};
  }
  static Box At(float x, float y = 0.0f, float z = 0.0f, float size = 1.0f) {
    return {x, y, z, x + size, y + size, z + size};
  }

  std::unique_ptr<DynamicTreeBroadPhase> m_bp;
  std::vector<std::unique_ptr<CollidableProxy>> m_proxies;
  std::vector<CollidableProxy*> m_live;
};

struct BuildCase {
  const char* name;
  std::vector<Box> boxes;
  int32_t axis;  // 0: the root stays a leaf
  float position;
};

TEST_F(TreeTest, FirstBuildChoosesTheSplit) {
  const BuildCase cases[] = {
      {"centres coincide",
       {{-1, -1, -1, 1, 1, 1}, {-2, -2, -2, 2, 2, 2}, {-3, -3, -3, 3, 3, 3}, {-1, -1, -1, 1, 1, 1}},
       0,
       0},
      {"three are never split", {At(0), At(50), At(100)}, 0, 0},
      // Centre x = 2; y and z straddle.
      {"mean centre on x", {{0, 0, 0, 2, 1, 1}, {2, 0, 0, 4, 1, 1}, {-5, 0, 0, -3, 1, 1}, {7, 0, 0, 9, 1, 1}}, 1, 2},
      {"x before y on a tie", {At(4, 4), At(-6, 4), At(4, -6), At(-6, -6)}, 1, -0.5f},
      {"y before z on a tie", {At(0, 4, 4), At(0, -6, 4), At(0, 4, -6), At(0, -6, -6)}, 2, -0.5f},
      // x: one straddles; y: none.
      {"fewest straddling wins",
       {{0, 0, 0, 1, 1, 10}, {3, 0, 0, 4, 1, 10}, {0, 5, 0, 1, 6, 10}, {1, 5, 0, 3, 6, 10}},
       2,
       3},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
    m_live.clear();
    uint32_t serial = 1;
    for (const Box& b : c.boxes) Add(serial++, b, kStatic);
    Step();
    EXPECT_EQ(Node(1).HasChildren(), c.axis != 0);
    if (c.axis != 0) {
      EXPECT_EQ(Node(1).splitAxis, c.axis);
      EXPECT_FLOAT_EQ(Node(1).splitPosition, c.position);
    } else {
      EXPECT_EQ(Node(1).nonMovableCount, c.boxes.size());
    }
    EXPECT_TRUE(CheckTree(*m_bp, m_live));
  }
}

TEST_F(TreeTest, PlacementOnTheSplitPlane) {
  // Boxes that only touch the split plane stay at its node, like boxes
  // across it, so that touching boxes on either side meet in the walk.
  CollidableProxy* onMax = Add(1, {0, 0, 0, 2, 1, 1}, kStatic);
  CollidableProxy* onMin = Add(2, {2, 0, 0, 4, 1, 1}, kStatic);
  Add(3, {-5, 0, 0, -3, 1, 1}, kStatic);
  Add(4, {7, 0, 0, 9, 1, 1}, kStatic);
  Step();
  ASSERT_FLOAT_EQ(Node(1).splitPosition, 2.0f);
  EXPECT_EQ(NodeOf(onMax), 1);
  EXPECT_EQ(NodeOf(onMin), 1);
  // Registered into the built tree: across the split and touching it stay
  // at the root, one clear of it goes down.
  CollidableProxy* across = Add(5, {1, 0, 0, 3, 1, 1}, kStatic);
  CollidableProxy* touching = Add(6, {1, 0, 0, 2, 1, 1}, kStatic);
  CollidableProxy* below = Add(7, {0.5f, 0, 0, 1.5f, 1, 1}, kStatic);
  EXPECT_EQ(NodeOf(across), 1);
  EXPECT_EQ(NodeOf(touching), 1);
  EXPECT_EQ(NodeOf(below), Node(1).child0);
  EXPECT_TRUE(m_bp->ContainsProxy(across));
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

// Non-movable unit boxes at x = 10^i: each split peels off the largest, so
// the tree is a chain down child0 with one proxy per child1 leaf.
class ChainTest : public TreeTest {
 public:
  void AddChain(uint32_t count) {
    float x = 1.0f;
    for (uint32_t i = 0; i < count; ++i, x *= 10.0f) Add(i + 1, {x, 0, 0, x + 1, 1, 1}, kStatic);
  }
  // The leaf of the chain that holds serial 1.
  int32_t BottomLeaf() const { return NodeOf(m_proxies[0].get()); }
};

TEST_F(ChainTest, TightBoundsOnlyNearTheTop) {
  struct Case {
    const char* name;
    uint32_t chain;
    bool bounds;
  };
  const Case cases[] = {{"bottom leaf at depth 5", 8, true}, {"bottom leaf at depth 6", 9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
    m_proxies.clear();
    m_live.clear();
    AddChain(c.chain);
    Step();
    const BroadPhaseNode& leaf = Node(BottomLeaf());
    ASSERT_EQ(leaf.nonMovableCount, 3u);
    EXPECT_EQ(leaf.boundsIndex != 0, c.bounds);
    if (c.bounds) {
      const float* b = m_bp->BoundsRecord(leaf.boundsIndex);
      EXPECT_EQ(b[0], 1.0f);
      EXPECT_EQ(b[3], 101.0f);
    }
    EXPECT_TRUE(CheckTree(*m_bp, m_live));
  }
  // Two non-movable proxies never get bounds; three at the root do.
  m_bp = std::make_unique<DynamicTreeBroadPhase>();
  m_live.clear();
  Add(50, At(0), kStatic);
  Add(51, At(0.5f), kStatic);
  Step();
  EXPECT_EQ(Node(1).boundsIndex, 0);
  Add(52, At(0.25f), kStatic);  // the third one
  EXPECT_NE(Node(1).boundsIndex, 0);
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

TEST_F(ChainTest, BalancingRotatesOnlyLongSameAxisChains) {
  struct Case {
    const char* name;
    uint32_t chain;
    bool pairAlongY;    // the movable pair lies beyond the chain in y instead of x
    int32_t rotatedAt;  // 0 nowhere, else the node whose child1 is the lifted node
  };
  const Case cases[] = {
      {"a difference of 3 is left alone", 7, false, 0},
      {"a difference of 4 rotates the root", 8, false, 1},
      {"different split axes are never rotated", 8, true, 0},
      {"below the root the node keeps its index", 9, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
    m_proxies.clear();
    m_live.clear();
    AddChain(c.chain);
    // A movable and a non-movable proxy that overlap, far from the chain.
    CollidableProxy* m;
    CollidableProxy* n;
    if (c.pairAlongY) {
      m = Add(100, {0.25f, 1e9f, 0, 0.75f, 1e9f + 256, 1}, kDynamic);
      n = Add(101, {0.25f, 1e9f + 128, 0, 0.75f, 1e9f + 384, 1}, kStatic);
    } else {
      m = Add(100, {1e9f, 0, 0, 1e9f + 256, 1, 1}, kDynamic);
      n = Add(101, {1e9f + 128, 0, 0, 1e9f + 384, 1, 1}, kStatic);
    }
    Step();
    // Nodes are made in build order: the root's children were 2 (the chain)
    // and 3 (the pair). A right rotation lifts the child0 of the chain node
    // and puts the chain node under child1.
    EXPECT_EQ(Node(1).splitAxis, c.pairAlongY ? 2 : 1);
    if (c.rotatedAt == 1) {
      EXPECT_EQ(Node(1).child1, 2);
      EXPECT_TRUE(Node(2).HasChildren());
      EXPECT_EQ(Node(2).child1, 3);
    } else {
      ASSERT_EQ(Node(1).child0, 2);
      EXPECT_FALSE(Node(Node(1).child1).HasChildren());
      EXPECT_EQ(Node(Node(2).child1).HasChildren(), c.rotatedAt == 2);
    }
    EXPECT_TRUE(CheckTree(*m_bp, m_live));
    // The rotated subtree holds a movable proxy; its flags must say so.
    EXPECT_TRUE(SamePairs(Pairs(), {PairOf(m, n)}));
  }
}

TEST_F(ChainTest, AMovableRegisteredIntoAQuietTreeIsWalked) {
  AddChain(7);
  Step();
  EXPECT_EQ(Node(1).movableFree, 1);
  // Registered between steps with nothing marked dirty: no refit or balance
  // follows, yet the walk must reach it.
  CollidableProxy* m = Add(100, {10.5f, 0.5f, 0.5f, 10.75f, 0.75f, 0.75f}, kDynamic);
  Step();
  EXPECT_EQ(Node(1).movableFree, 0);
  EXPECT_TRUE(SamePairs(Pairs(), {PairOf(m, m_proxies[1].get())}));
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

// A at child0 and three non-movable proxies; the root splits x at 2.
class RefitTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    a = Add(1, {0, 0, 0, 1.5f, 1, 1}, kDynamic);
    b = Add(2, {2.5f, 0, 0, 4, 1, 1}, kStatic);
    c = Add(3, {-5, 0, 0, -3, 1, 1}, kStatic);
    d = Add(4, {7, 0, 0, 9, 1, 1}, kStatic);
    Step();
    ASSERT_EQ(NodeOf(a), Node(1).child0);
  }
  void MoveTo(CollidableProxy* p, const Box& box) { std::copy(box.begin(), box.end(), p->box); }

  CollidableProxy *a, *b, *c, *d;
};

TEST_F(RefitTest, NothingDirtyLeavesTheTreeAlone) {
  const int32_t before = NodeOf(a);
  MoveTo(a, {7.5f, 0, 0, 8.5f, 1, 1});  // onto d
  Step();
  EXPECT_EQ(NodeOf(a), before);
  EXPECT_TRUE(Pairs().empty());
  EXPECT_EQ(m_bp->MarkDirty(false), 1);
  Step();
  EXPECT_EQ(NodeOf(a), Node(1).child1);
  EXPECT_TRUE(SamePairs(Pairs(), {PairOf(a, d)}));
  EXPECT_EQ(m_bp->DirtyFlags(), 0);
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

TEST_F(RefitTest, AnAsleepMovableIsNotRefitted) {
  a->activation = motion::kActivationAsleep;
  const int32_t before = NodeOf(a);
  MoveTo(a, {7.5f, 0, 0, 8.5f, 1, 1});
  m_bp->MarkDirty(false);
  Step();
  EXPECT_EQ(NodeOf(a), before);
}

TEST_F(RefitTest, NonMovableProxiesMoveOnlyWithTheirStampAndFlag) {
  MoveTo(c, {7.5f, 0, 0, 8.5f, 1, 1});
  m_bp->MarkDirty(false);  // the movable flag does not refit non-movable lists
  c->stamp = m_bp->StepNumber();
  Step();
  EXPECT_EQ(NodeOf(c), Node(1).child0);
  c->stamp = m_bp->StepNumber();
  EXPECT_EQ(m_bp->MarkDirty(true), 2);
  Step();
  EXPECT_EQ(NodeOf(c), Node(1).child1);
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

TEST_F(RefitTest, AnEmptiedLeafCollapsesAndACrowdedOneSplits) {
  // Everything moves to the low side: child1 empties, child0 holds five.
  // Kinds are read when lists are built; the two are registered again as
  // movable.
  Remove(b);
  Remove(d);
  b->kind = kDynamic;
  d->kind = kDynamic;
  MoveTo(b, {-20, 0, 0, -19, 1, 1});
  MoveTo(d, {-30, 0, 0, -29, 1, 1});
  m_bp->AddProxy(b);
  m_bp->AddProxy(d);
  m_live.push_back(b);
  m_live.push_back(d);
  Add(5, {-10, 0, 0, -9, 1, 1}, kDynamic);
  m_bp->MarkDirty(false);
  Step();
  // child0 was split, then child1 collapsed: the root took child0's split.
  EXPECT_EQ(Node(2).movableFree, DynamicTreeBroadPhase::kFreedNodeMark);
  EXPECT_EQ(Node(3).movableFree, DynamicTreeBroadPhase::kFreedNodeMark);
  ASSERT_TRUE(Node(1).HasChildren());
  EXPECT_LT(Node(1).splitPosition, 2.0f);
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
  // Queries ignore a freed start node.
  m_bp->SetQueryStartNode(2);
  motion::PhysicsArray4<CollidableProxy*> found;
  motion::BroadPhaseQueryFilter all;
  all.maskA = ~0u;
  const float box[6] = {-100, -100, -100, 100, 100, 100};
  m_bp->QueryBox(box, all, found);
  EXPECT_EQ(found.count, m_live.size());
  motion::PhysicsFree(found.data);
}

TEST_F(TreeTest, AFourthProxySplitsTheLeafAtTheNextDirtyUpdate) {
  Add(1, At(0), kStatic);
  Add(2, At(10), kStatic);
  Add(3, At(20), kStatic);
  Step();
  Add(4, At(30), kStatic);
  Step();
  EXPECT_FALSE(Node(1).HasChildren());
  m_bp->MarkDirty(true);
  Step();
  EXPECT_TRUE(Node(1).HasChildren());
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

struct PairRuleCase {
  const char* name;
  void (*setup)(CollidableProxy& first, CollidableProxy& second, uint32_t step);
  bool paired;
  uint32_t firstSerial;  // of the reported pair
};

TEST_F(TreeTest, PairTestRules) {
  auto overlapping = [](CollidableProxy&, CollidableProxy&, uint32_t) {};
  const PairRuleCase cases[] = {
      {"two movable", overlapping, true, 1},
      {"touching boxes",
       [](CollidableProxy&, CollidableProxy& s, uint32_t) {
         s.box[0] = 1.0f;
         s.box[3] = 2.0f;
       },
       true, 1},
      {"a hair apart",
       [](CollidableProxy&, CollidableProxy& s, uint32_t) {
         s.box[0] = std::nextafter(1.0f, 2.0f);
         s.box[3] = 2.0f;
       },
       false, 0},
      {"two non-movable, one overlap-only",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.kind = s.kind = kStatic;
         f.flags = motion::kProxyContactsSuspended;
       },
       false, 0},
      {"movable first whatever the serials", [](CollidableProxy& f, CollidableProxy&, uint32_t) { f.kind = kStatic; },
       true, 2},
      {"kinematic with movable",
       [](CollidableProxy& f, CollidableProxy&, uint32_t) { f.flags = motion::kProxyKinematic; }, true, 1},
      {"kinematic with non-movable",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.flags = motion::kProxyKinematic;
         s.kind = kStatic;
       },
       false, 0},
      {"kinematic with kinematic",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) { f.flags = s.flags = motion::kProxyKinematic; }, false, 0},
      {"both asleep",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.activation = s.activation = motion::kActivationAsleep;
       },
       false, 0},
      {"both asleep, one overlap-only",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.activation = s.activation = motion::kActivationAsleep;
         s.flags = motion::kProxyContactsSuspended;
       },
       true, 1},
      {"asleep with a resting non-movable",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.activation = motion::kActivationAsleep;
         s.kind = kStatic;
       },
       false, 0},
      {"asleep with a non-movable that moved",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t step) {
         f.activation = motion::kActivationAsleep;
         s.kind = kStatic;
         s.stamp = step;
       },
       true, 1},
      {"never paired", [](CollidableProxy& f, CollidableProxy&, uint32_t) { f.flags = motion::kProxyNoShapeCollides; },
       false, 0},
      {"never paired but overlap-only",
       [](CollidableProxy& f, CollidableProxy&, uint32_t) {
         f.flags = motion::kProxyNoShapeCollides | motion::kProxyContactsSuspended;
       },
       true, 1},
      {"filters reject",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.filter = {1, 1, 0, 0};
         s.filter = {2, 2, 0, 0};
       },
       false, 0},
      {"same object, local words only",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.filter = {0, 0, 1, 1};
         s.filter = {0, 0, 1, 1};
         s.flags = motion::kProxyWorldFlag;
       },
       true, 1},
      {"candidate without owner goes second",
       [](CollidableProxy& f, CollidableProxy& s, uint32_t) {
         f.serial = 9;
         s.owner = nullptr;
       },
       true, 9},
  };
  for (const PairRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
    m_proxies.clear();
    m_live.clear();
    m_proxies.push_back(MakeProxy(1, {0, 0, 0, 1, 1, 1}));
    m_proxies.push_back(MakeProxy(2, {0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f}));
    CollidableProxy& first = *m_proxies[0];
    CollidableProxy& second = *m_proxies[1];
    c.setup(first, second, m_bp->StepNumber());
    m_bp->AddProxy(&first);
    m_bp->AddProxy(&second);
    Step();
    ASSERT_EQ(m_bp->GetPairCount(), c.paired ? 1u : 0u);
    if (c.paired) {
      EXPECT_EQ(m_bp->GetPairs()[0].serialA, c.firstSerial);
    }
  }
}

TEST_F(TreeTest, KeptPairsAreSortedBeforeTheNextDiff) {
  CollidableProxy* a = Add(1, At(0));
  CollidableProxy* b = Add(2, At(0.5f));
  CollidableProxy* c = Add(3, At(10));
  CollidableProxy* d = Add(4, At(20));
  Step();
  ASSERT_TRUE(SamePairs(Pairs(), {PairOf(a, b)}));
  // Kept alive by the islands, appended out of key order, one twice and one
  // that is current anyway.
  m_bp->AddPair(PairOf(c, d));
  m_bp->AddPair(PairOf(a, d));
  m_bp->AddPair(PairOf(a, b));
  m_bp->AddPair(PairOf(a, c));
  m_bp->AddPair(PairOf(a, d));
  EXPECT_EQ(m_bp->GetPairCount(), 6u);
  Step();
  EXPECT_TRUE(SamePairs(Pairs(), {PairOf(a, b)}));
  EXPECT_TRUE(Added().empty());
  EXPECT_TRUE(SamePairs(Removed(), {PairOf(a, c), PairOf(a, d), PairOf(c, d)}));
}

TEST_F(TreeTest, RemovalAndRegistrationBetweenSteps) {
  CollidableProxy* a = Add(1, At(0));
  CollidableProxy* b = Add(2, At(0.5f));
  CollidableProxy* c = Add(3, At(0.25f));
  m_bp->ExcludePair(PairOf(a, c));
  Step();
  ASSERT_TRUE(SamePairs(Added(), {PairOf(a, b), PairOf(b, c)}));

  // Removed: its pairs leave the added list at once and are never reported
  // as removed; its exclusions go at the next step.
  Remove(a);
  EXPECT_FALSE(m_bp->ContainsProxy(a));
  EXPECT_EQ(a->broadPhaseHandle, -1);
  EXPECT_TRUE(SamePairs(Added(), {PairOf(b, c)}));
  m_bp->RemoveProxy(a);  // not registered: nothing changes
  Step();
  EXPECT_TRUE(Removed().empty());
  EXPECT_TRUE(SamePairs(Pairs(), {PairOf(b, c)}));
  EXPECT_FALSE(m_bp->IsPairExcluded(PairOf(a, c)));

  // Removed and registered again before the step: never removed. Its
  // exclusions stay and its ended pairs are reported.
  m_bp->AddProxy(a);
  m_live.push_back(a);
  m_bp->ExcludePair(PairOf(a, c));
  Step();
  ASSERT_TRUE(SamePairs(Pairs(), {PairOf(a, b), PairOf(b, c)}));
  Remove(a);
  a->box[0] = 50;
  a->box[3] = 51;
  m_bp->AddProxy(a);
  m_live.push_back(a);
  Step();
  EXPECT_TRUE(SamePairs(Removed(), {PairOf(a, b)}));
  EXPECT_TRUE(m_bp->IsPairExcluded(PairOf(a, c)));
  EXPECT_TRUE(CheckTree(*m_bp, m_live));
}

TEST_F(TreeTest, ExcludedPairsAreInNoList) {
  CollidableProxy* a = Add(1, At(0));
  CollidableProxy* b = Add(2, At(0.5f), kStatic);
  Step();
  ASSERT_TRUE(SamePairs(Pairs(), {PairOf(a, b)}));
  // The other order names no pair.
  m_bp->ExcludePair(PairOf(b, a));
  Step();
  EXPECT_TRUE(SamePairs(Pairs(), {PairOf(a, b)}));
  m_bp->ExcludePair(PairOf(a, b));
  m_bp->ExcludePair(PairOf(a, b));
  Step();
  EXPECT_TRUE(Pairs().empty());
  EXPECT_TRUE(SamePairs(Removed(), {PairOf(a, b)}));
  m_bp->IncludePair(PairOf(a, b));  // one of the two records
  Step();
  EXPECT_TRUE(Pairs().empty());
  EXPECT_TRUE(Removed().empty());
  m_bp->IncludePair(PairOf(a, b));
  m_bp->IncludePair(PairOf(a, b));  // none left: nothing changes
  Step();
  EXPECT_TRUE(SamePairs(Added(), {PairOf(a, b)}));
  EXPECT_EQ(m_bp->ExclusionCount(), 1u);  // only the reversed one
}

TEST_F(TreeTest, ExclusionsFromPhysicsData) {
  using testsupport::MotionBlobWriter;
  struct Case {
    const char* name;
    MotionBlobWriter blob;
    bool readerError;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  };
  std::vector<Case> cases;
  {
    MotionBlobWriter w;
    w.Begin(0x080D).U32(3).End().Begin(0x080E).U32(5).U32(9).U32(1).U32(2).U32(7).U32(2).End();
    cases.push_back({"sorted by second, then first", w, false, {{1, 2}, {7, 2}, {5, 9}}});
  }
  {
    MotionBlobWriter w;
    w.Begin(0x080D).U32(0).End().Begin(0x080E).End();
    cases.push_back({"count 0 empties the list", w, false, {}});
  }
  {
    MotionBlobWriter w;
    w.Begin(0x080D).U32(1).End();
    cases.push_back({"records missing", w, true, {}});
  }
  {
    MotionBlobWriter w;
    w.Begin(0x080D).U32(0x40000000).End().Begin(0x080E).U32(1).U32(2).End();
    cases.push_back({"count beyond the chunk", w, true, {}});
  }
  {
    MotionBlobWriter w;
    w.Begin(0x0999).End();
    cases.push_back({"no count chunk", w, false, {}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_bp = std::make_unique<DynamicTreeBroadPhase>();
    m_bp->ExcludePair({nullptr, nullptr, 100, 200});
    motion::MotionDataReader reader(c.blob.Data(), c.blob.Size());
    m_bp->LoadExclusions(reader);
    EXPECT_EQ(reader.HasError(), c.readerError);
    ASSERT_EQ(m_bp->ExclusionCount(), c.expected.size());
    for (uint32_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(m_bp->ExclusionAt(i).first, c.expected[i].first);
      EXPECT_EQ(m_bp->ExclusionAt(i).second, c.expected[i].second);
    }
    reader.Close();
  }
}

}  // namespace
