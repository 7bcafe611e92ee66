// The array-backed red-black trees, the body driver set, the balancing of
// the narrow phase's spare-object stacks, and the narrow phase finding its
// contact pairs from the update before while pairs leave and come back.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "library_fixture.h"
#include "runtime/contactpair.h"
#include "runtime/dynamicrigidbody.h"
#include "runtime/movecommand.h"
#include "runtime/primitiveshapes.h"
#include "simulation/bodydriverset.h"
#include "simulation/narrowphase.h"
#include "simulation/pairtree.h"

using namespace motion;
using physics_test::LibraryTest;

namespace {

using Tree = ArrayRedBlackTree<uint64_t, BodyLink*>;

BodyLink* Value(uint64_t k) { return reinterpret_cast<BodyLink*>(static_cast<uintptr_t>(k * 16 + 16)); }

// Red-black rules, parent links, and the black height; -1 on a violation.
int CheckSubtree(const Tree& tree, int32_t n, int32_t parent) {
  if (n == Tree::kNone) return 1;
  const Tree::Node& node = tree.At(n);
  if (node.parent != parent || node.free != 0) return -1;
  if (node.red && ((node.left != Tree::kNone && tree.At(node.left).red) ||
                   (node.right != Tree::kNone && tree.At(node.right).red))) {
    return -1;
  }
  if (node.left != Tree::kNone && !(tree.At(node.left).key < node.key)) return -1;
  if (node.right != Tree::kNone && !(node.key < tree.At(node.right).key)) return -1;
  const int l = CheckSubtree(tree, node.left, n);
  const int r = CheckSubtree(tree, node.right, n);
  if (l < 0 || l != r) return -1;
  return l + (node.red ? 0 : 1);
}

}  // namespace

using PairTreeTest = LibraryTest;

TEST_F(PairTreeTest, InsertFindRemoveAgreeWithAnOrderedMap) {
  Tree tree;
  std::map<uint64_t, BodyLink*> model;
  std::mt19937 random(7);
  for (int op = 0; op < 4000; ++op) {
    // Keys with both words varying: the high word decides first.
    const uint64_t key = uint64_t{random() % 40} << 32 | (random() % 40);
    if (random() % 3 != 0) {
      EXPECT_EQ(tree.Insert(key, Value(key)), model.emplace(key, Value(key)).second);
    } else {
      EXPECT_EQ(tree.RemoveKey(key), model.erase(key) == 1);
    }
    ASSERT_EQ(tree.Count(), model.size());
    ASSERT_GE(CheckSubtree(tree, tree.Root(), Tree::kNone), 0) << "after operation " << op;
    // Used slots stay contiguous: live and free together are the used region.
    ASSERT_LE(tree.Count() + tree.FreeCount(), tree.Capacity());
  }
  auto it = model.begin();
  for (int32_t n = tree.First(); n != Tree::kNone; n = tree.Next(n), ++it) {
    ASSERT_NE(it, model.end());
    EXPECT_EQ(tree.KeyAt(n), it->first);
    EXPECT_EQ(tree.ValueAt(n), it->second);
  }
  EXPECT_EQ(it, model.end());
}

TEST_F(PairTreeTest, GrowthDuplicatesAndTheUsedRegion) {
  Tree tree;
  EXPECT_EQ(tree.Capacity(), 0u);
  for (uint64_t k = 1; k <= 4; ++k) EXPECT_TRUE(tree.Insert(k, Value(k)));
  EXPECT_EQ(tree.Capacity(), 4u);
  EXPECT_FALSE(tree.Insert(3, Value(99)));  // present: nothing changes
  EXPECT_EQ(tree.ValueAt(tree.Find(3)), Value(3));
  EXPECT_TRUE(tree.Insert(5, Value(5)));
  EXPECT_EQ(tree.Capacity(), 8u);
  // Keys (A 5, B 1) sort before (A 1, B 2): the high word decides.
  EXPECT_LT(PairKey(5, 1), PairKey(1, 2));

  // Keys 1-4 sit in slots 0-3 (4 the right child of 3). Removing 3 frees
  // slot 2 in the middle; removing 4, in the last used slot, gives back
  // slot 3 and the free slot 2 before it, so the next insert uses slot 2.
  Tree small;
  for (uint64_t k = 1; k <= 4; ++k) small.Insert(k, Value(k));
  ASSERT_EQ(small.Find(3), 2);
  ASSERT_EQ(small.Find(4), 3);
  small.Remove(small.Find(3));
  EXPECT_EQ(small.FreeCount(), 1u);
  small.Remove(small.Find(4));
  EXPECT_EQ(small.FreeCount(), 0u);
  EXPECT_EQ(small.Count(), 2u);
  EXPECT_TRUE(small.Insert(9, Value(9)));
  EXPECT_EQ(small.Find(9), 2) << "slot live count";
  // A freed slot in the middle is reused first.
  small.Remove(small.Find(1));
  EXPECT_EQ(small.FreeCount(), 1u);
  EXPECT_TRUE(small.Insert(7, Value(7)));
  EXPECT_EQ(small.Find(7), 0);
}

namespace {

int g_runs = 0;
std::vector<uint32_t> g_order;

class CountingMove final : public MoveCommand {
 public:
  CountingMove(DynamicRigidBody* body, int runsLeft) : MoveCommand(body), m_runsLeft(runsLeft) { ++s_live; }
  ~CountingMove() override { --s_live; }
  void Run(float) override {
    ++g_runs;
    g_order.push_back(m_body->Proxy()->serial);
    if (--m_runsLeft <= 0) m_state = kDone;
  }
  static int s_live;

 private:
  int m_runsLeft;
};
int CountingMove::s_live = 0;

struct SteppedBodies final : DriverStepListener {
  void OnDriverStepped(Collidable* body) override { bodies.push_back(body); }
  std::vector<Collidable*> bodies;
};

}  // namespace

TEST_F(PairTreeTest, DriverSetKeepsOneDriverPerBodyAndStepsInSerialOrder) {
  DynamicRigidBody* bodies[3];
  const uint32_t serials[3] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    bodies[i] = DynamicRigidBody::Create();
    bodies[i]->Proxy()->serial = serials[i];
  }
  g_runs = 0;
  g_order.clear();
  {
    BodyDriverSet set;
    EXPECT_TRUE(set.SetDriver(new CountingMove(bodies[0], 5)));
    EXPECT_TRUE(set.SetDriver(new CountingMove(bodies[0], 1)));  // replaces and deletes the first
    EXPECT_EQ(CountingMove::s_live, 1);
    EXPECT_TRUE(set.SetDriver(new CountingMove(bodies[1], 3)));
    EXPECT_TRUE(set.SetDriver(new CountingMove(bodies[2], 2)));
    EXPECT_EQ(set.Count(), 3u);
    SteppedBodies stepped;
    set.StepAll(0.1f, &stepped);
    EXPECT_EQ(g_order, (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(stepped.bodies, (std::vector<Collidable*>{bodies[1], bodies[2], bodies[0]}));
    EXPECT_EQ(set.Count(), 2u) << "the finished driver is removed";
    EXPECT_EQ(CountingMove::s_live, 2);
    EXPECT_EQ(set.DriverOf(bodies[0]), nullptr);
    set.StepAll(0.1f, nullptr);
    EXPECT_EQ(set.Count(), 1u);
    set.RemoveDriverOf(bodies[1]);
    EXPECT_EQ(set.Count(), 0u);
    EXPECT_EQ(CountingMove::s_live, 0);
    set.SetDriver(new CountingMove(bodies[2], 9));
  }
  EXPECT_EQ(CountingMove::s_live, 0) << "the set deletes what it still holds";
  for (DynamicRigidBody* body : bodies) delete body;
}

TEST_F(PairTreeTest, BalanceMovesWhileAStackHoldsMoreThanTheAverageAndOne) {
  NarrowPhaseThreadContext a;
  NarrowPhaseThreadContext b;
  for (int i = 0; i < 10; ++i) a.overlapStack.Append(nullptr);
  NarrowPhaseThreadContext* contexts[] = {&a, &b};
  BalanceThreadStacks(contexts, 2);
  EXPECT_EQ(a.overlapStack.count, 6u);
  EXPECT_EQ(b.overlapStack.count, 4u);
  EXPECT_EQ(a.pairStack.count, 0u);
  a.overlapStack.count = b.overlapStack.count = 0;  // the null entries are not objects
}

namespace {

// Forty unit boxes, each sunk into a static ground by a depth of its own
// that changes with every update, and the narrow phase driven by hand with
// the broad-phase list of their pairs (each box against the ground).
class NarrowPairs {
 public:
  static constexpr int kBoxes = 40;

  NarrowPairs() {
    ground = RigidBody::Create();
    ground->AddPart(new BoxShape(20.0f, 20.0f, 0.5f), PhysTransform::Identity());
    Place(ground, 0, 0, -0.5f);
    for (int i = 0; i < kBoxes; ++i) {
      boxes[i] = DynamicRigidBody::Create();
      boxes[i]->AddPart(new BoxShape(0.5f, 0.5f, 0.5f), PhysTransform::Identity());
      boxes[i]->SetMass(1.0f);
    }
  }
  ~NarrowPairs() {
    delete narrow;  // takes its pairs out of the bodies' rings
    for (DynamicRigidBody* box : boxes) delete box;
    delete ground;
    recycled.SetCapacity(0);
  }

  static void Place(RigidBody* body, float x, float y, float z) {
    PhysTransform t = PhysTransform::Identity();
    t.row[3] = PhysVector4::Make(x, y, z, 0);
    body->SetTransform(t);
    body->UpdateBoundingBox();
  }
  BroadPhasePair PairOf(int i) const {
    return {boxes[i], ground, boxes[i]->Proxy()->serial, ground->Proxy()->serial};
  }
  float Depth(int i) const { return 0.01f + 0.0005f * static_cast<float>(i) + 0.002f * static_cast<float>(updates); }

  // One update over the pairs of the boxes named (sorted by key, as the
  // broad phase hands them over), each box sunk to its depth of this update.
  void Update(const std::vector<int>& present) {
    ++updates;
    std::vector<BroadPhasePair> list;
    for (int i : present) {
      Place(boxes[i], 2.0f * static_cast<float>(i % 8) - 7.0f, 2.0f * static_cast<float>(i / 8) - 4.0f,
            0.5f - Depth(i));
      list.push_back(PairOf(i));
    }
    std::sort(list.begin(), list.end(),
              [](const BroadPhasePair& x, const BroadPhasePair& y) { return PairKey(x) < PairKey(y); });
    narrow->Update(list.data(), static_cast<uint32_t>(list.size()), recycled);
    recycled.count = 0;
    for (int i : present) Check(i);
    EXPECT_EQ(narrow->Pairs().Count(), present.size()) << "update " << updates;
  }
  // Each present pair holds one manifold of this update's four points.
  void Check(int i) {
    const ContactPair* pair = narrow->FindPair(PairKey(PairOf(i)));
    ASSERT_NE(pair, nullptr) << "box " << i << ", update " << updates;
    EXPECT_EQ(pair->m_pair.a, boxes[i]);
    ASSERT_EQ(pair->ManifoldCount(), 1u) << "box " << i << ", update " << updates;
    const ContactManifold* m = pair->ManifoldEntry(0).manifold;
    EXPECT_EQ(m->owner, pair);
    ASSERT_EQ(m->pointCount, 4u) << "box " << i << ", update " << updates;
    for (uint32_t p = 0; p < 4; ++p) {
      EXPECT_NEAR(m->points[p].separation, -Depth(i), 1e-4f) << "box " << i << ", update " << updates;
    }
  }
  // The pairs leave the tree and go back to the spare stacks, as the
  // collision world does for ended broad-phase pairs, or for pairs it has
  // the narrow phase make again while they stay in the broad phase.
  void TakeOut(const std::vector<int>& which) {
    std::vector<BroadPhasePair> list;
    for (int i : which) list.push_back(PairOf(i));
    narrow->TakeRemovedPairs(list.data(), static_cast<uint32_t>(list.size()), recycled);
    ASSERT_EQ(recycled.count, which.size());
  }

  RigidBody* ground = nullptr;
  DynamicRigidBody* boxes[kBoxes] = {};
  NarrowPhase* narrow = new NarrowPhase();
  PhysicsArray<ContactPair*> recycled;
  int updates = 0;
};

}  // namespace

TEST_F(PairTreeTest, ContactPairsAreFoundFromTheUpdateBeforeWhilePairsLeaveAndComeBack) {
  NarrowPairs scene;
  std::vector<int> all;
  for (int i = 0; i < NarrowPairs::kBoxes; ++i) all.push_back(i);
  const auto allBut = [&](std::vector<int> out) {
    std::vector<int> kept;
    for (int i : all) {
      if (std::find(out.begin(), out.end(), i) == out.end()) kept.push_back(i);
    }
    return kept;
  };
  scene.Update(all);
  scene.Update(all);
  scene.Update(all);
  EXPECT_EQ(scene.narrow->LastTreeSearches(), 0u) << "every pair's place came from the update before";
  // Made again while they stay listed: their slots are freed, and keys
  // move into the slots of removed nodes with two children; the pair in
  // the last slot leaves stale contents past the used region. The spare
  // pairs go to other keys.
  scene.TakeOut({3, 12, 18, 20, 27, 39});
  scene.Update(all);
  EXPECT_GE(scene.narrow->LastTreeSearches(), 6u);
  // Ended pairs, then the same pairs back, and a box whose pairs are
  // deleted while it stays listed.
  scene.TakeOut({0, 11, 25, 38});
  scene.Update(allBut({0, 11, 25, 38}));
  scene.narrow->RemoveBodyPairs(scene.boxes[30]);
  scene.Update(all);
  scene.Update(all);
  scene.Update(all);
  EXPECT_EQ(scene.narrow->LastTreeSearches(), 0u);
}
