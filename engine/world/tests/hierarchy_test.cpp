/*
 * Checks the arithmetic of Transform and the way Gao objects keep their placement along father
 * links. Moving a father only marks its descendants stale; their world transforms are worked out
 * when one is next read. The other tests cover refused cycles, the children list, returning to the
 * initial place, modifier resets on placement and deletion in either order. The fixture's
 * RecordingHost collects the moved and hierarchy lists, so a test can count how often an object
 * was queued.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "world/gao.h"
#include "world/gaopool.h"
#include "world/modifier.h"
#include "worldtestsupport.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

TEST(TransformOps, ProductAndInverseRoundTrip) {
  const Transform a = MakeTransform({0.3f, -0.7f, 1.1f}, {1, 2, 3}, 2.0f);
  const Transform b = MakeTransform({-0.2f, 0.4f, 0.9f}, {-5, 0.5f, 4});
  Transform ab, inv, back;
  // The first argument is applied first. A child's global transform is therefore the product of
  // its local transform and its father's global one, in that order.
  ab.SetProduct(a, b);
  // A point through a then b equals the point through the product.
  Matrix44 ma, mb, mab;
  a.GetMatrix(ma);
  b.GetMatrix(mb);
  ab.GetMatrix(mab);
  const Vector3 p{0.5f, -1.5f, 2.0f};
  const Vector3 viaBoth = mb.TransformPoint(ma.TransformPoint(p));
  const Vector3 viaProduct = mab.TransformPoint(p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(viaBoth[i], viaProduct[i], 1e-4f);
  // Only a is scaled, so the product must take the flag over from one side.
  EXPECT_TRUE(ab.HasScale());
  // ab x inverse(b) gives a back.
  inv.SetInverse(b);
  back.SetProduct(ab, inv);
  ExpectTransformNear(back, a);
  // Inverse of a scaled transform undoes it; aliasing is allowed.
  Transform self = a;
  self.SetInverse(self);
  Transform identity;
  back.SetProduct(a, self);
  Matrix44 mi;
  back.GetMatrix(mi);
  const Vector3 q = mi.TransformPoint(p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(q[i], p[i], 1e-4f);
}

TEST(TransformOps, ScaleNearIdentityClearsTheFlag) {
  Transform t = MakeTransform({0.1f, 0.2f, 0.3f}, {}, 3.0f);
  ASSERT_TRUE(t.HasScale());
  Matrix44 almost;
  almost.SetIdentity();
  almost.m[0][0] = 1.00005f;
  almost.m[1][2] = 0.00005f;
  // The new scale replaces the old 3 instead of multiplying it. A matrix only 0.00005 off the
  // identity in two entries counts as no scale, and the scaled matrix then becomes a bitwise copy
  // of the rotation.
  t.ApplyScaleMatrix(almost);
  EXPECT_FALSE(t.HasScale());
  EXPECT_TRUE(std::memcmp(&t.m_ScaledMatrix, &t.m_RotationMatrix, sizeof(Matrix44)) == 0);
}

TEST(TransformOps, StoredRecordParsesFieldByFieldInBothByteOrders) {
  const Transform source = MakeTransform({0.5f, 0.1f, -0.4f}, {7, -8, 9}, 1.5f);
  // The record is 36 words, or 144 bytes: words 0 to 15 the scaled matrix, 16 to 31 the rotation,
  // 32 to 34 the translation and 35 the flags. The translation is copied one float at a time, so
  // padding in Vector3 would not matter.
  uint32_t words[36];
  std::memcpy(&words[0], &source.m_ScaledMatrix, 64);
  std::memcpy(&words[16], &source.m_RotationMatrix, 64);
  std::memcpy(&words[32], &source.m_Translation.x, 4);
  std::memcpy(&words[33], &source.m_Translation.y, 4);
  std::memcpy(&words[34], &source.m_Translation.z, 4);
  words[35] = source.mu32_Flags;
  for (bool swap : {false, true}) {
    uint32_t stored[36];
    for (int i = 0; i < 36; ++i) stored[i] = swap ? __builtin_bswap32(words[i]) : words[i];
    Transform read;
    ASSERT_TRUE(read.ReadStored(reinterpret_cast<const uint8_t*>(stored), sizeof(stored), swap));
    // Zero tolerance, because parsing only moves bits and does no arithmetic.
    ExpectTransformNear(read, source, 0.0f);
    // A short record is refused and leaves the transform as it was.
    Transform untouched;
    EXPECT_FALSE(untouched.ReadStored(reinterpret_cast<const uint8_t*>(stored), sizeof(stored) - 1, swap));
    ExpectTransformNear(untouched, Transform(), 0.0f);
  }
}

class HierarchyTest : public ::testing::Test {
 protected:
  RecordingHost host;
  // Takes the address of host, so it must stay declared after it: members are destroyed in reverse
  // order, and host then outlives it.
  ScopedHost scoped{&host};
};

TEST_F(HierarchyTest, FatherMovedAfterChildrenReadsBackRightWorldMatrices) {
  Gao* root = new Gao;
  Gao* mid = new Gao;
  Gao* leaf = new Gao;
  root->SetGlobalMatrix(MakeTransform({0, 0.5f, 0}, {10, 0, 0}), true, true);
  mid->SetGlobalMatrix(MakeTransform({0.2f, 0, 0}, {10, 2, 0}), true, true);
  leaf->SetGlobalMatrix(MakeTransform({0, 0, 0.3f}, {10, 2, 5}, 2.0f), true, true);
  ASSERT_TRUE(mid->CreateHierarchyLink(root, root));
  ASSERT_TRUE(leaf->CreateHierarchyLink(mid, mid));
  // Copied by value before the root moves, since the expected world transforms are built from
  // these locals.
  const Transform leafLocal = *leaf->GetLocalMatrix();
  const Transform midLocal = *mid->GetLocalMatrix();

  // Move the root twice; children only go stale.
  root->SetGlobalPos({0, 0, 0}, true, true);
  root->SetGlobalMatrix(MakeTransform({1.0f, -0.3f, 0.2f}, {-4, 6, 1}), true, true);
  EXPECT_TRUE(mid->mu32_StateFlags & Gao::kStateStale);
  EXPECT_TRUE(leaf->mu32_StateFlags & Gao::kStateStale);

  Transform expectMid, expectLeaf;
  expectMid.SetProduct(midLocal, root->GetGlobalMatrix());
  expectLeaf.SetProduct(leafLocal, expectMid);
  // The leaf is read first on purpose. Its refresh has to bring mid up to date on the way, which
  // is why mid's stale flag is already clear before mid itself is read.
  ExpectTransformNear(leaf->GetGlobalMatrix(), expectLeaf);
  EXPECT_FALSE(leaf->mu32_StateFlags & Gao::kStateStale);
  EXPECT_FALSE(mid->mu32_StateFlags & Gao::kStateStale);
  ExpectTransformNear(mid->GetGlobalMatrix(), expectMid);
  // Each object entered the moved list once.
  for (Gao* o : {root, mid, leaf}) EXPECT_EQ(std::count(host.moved.begin(), host.moved.end(), o), 1);

  delete leaf;
  delete mid;
  delete root;
}

TEST_F(HierarchyTest, DetachedChildKeepsItsPlaceUnlessHierarchyAlways) {
  for (bool always : {false, true}) {
    host.always = always;
    Gao* father = new Gao;
    Gao* child = new Gao;
    child->SetGlobalPos({1, 2, 3}, true, true);
    ASSERT_TRUE(child->CreateHierarchyLink(father, father));
    // Set only after linking, when the child already has its offset of 1 from the father.
    // Detached, it stays at x = 1; with the host's always setting it follows to 1 + 10 = 11.
    child->GetLink()->mu32_Flags |= GaoHierarchyLink::kDetached;
    father->SetGlobalPos({10, 0, 0}, true, true);
    const Vector3 p = child->GetGlobalPos();
    EXPECT_NEAR(p.x, always ? 11.0f : 1.0f, 1e-5f);
    delete child;
    delete father;
  }
}

TEST_F(HierarchyTest, CyclicFatherChainsAreRefused) {
  Gao* a = new Gao;
  Gao* b = new Gao;
  Gao* c = new Gao;
  ASSERT_TRUE(b->CreateHierarchyLink(a, a));
  ASSERT_TRUE(c->CreateHierarchyLink(b, b));
  // a under c would close a -> c -> b -> a.
  EXPECT_FALSE(a->CreateHierarchyLink(c, c));
  // The refusal must leave no trace, not even an empty link.
  EXPECT_EQ(a->GetLink(), nullptr);
  EXPECT_FALSE(b->SetFather(c));
  EXPECT_EQ(b->GetFather(), a);
  EXPECT_FALSE(c->SetFather(c));
  // A stored initial-father key that resolves into the object's own subtree.
  ASSERT_TRUE(a->CreateHierarchyLink(nullptr, nullptr));
  // A link without a father is allowed and is needed here to hold the key. ResolveInitFather is
  // handed c as the object that key led to, and must refuse it because c is below a.
  a->GetLink()->m_InitFatherKey = 0x1234;
  EXPECT_FALSE(a->ResolveInitFather(c));
  EXPECT_EQ(a->GetFather(), nullptr);
  EXPECT_EQ(a->GetInitFather(), nullptr);
  // Reads still end.
  a->SetGlobalPos({1, 1, 1}, true, true);
  // Neither b nor c has an offset of its own, so c ends up at a's x of 1.
  EXPECT_NEAR(c->GetGlobalPos().x, 1.0f, 1e-5f);
  delete c;
  delete b;
  delete a;
}

TEST_F(HierarchyTest, ChildrenListGrowsByFourAndIsFreedWithTheLast) {
  Gao* father = new Gao;
  // Five is one more than the first block of four, so the list has to grow while it already holds
  // children.
  Gao* kids[5];
  for (Gao*& k : kids) {
    k = new Gao;
    ASSERT_TRUE(k->CreateHierarchyLink(father, father));
  }
  ASSERT_NE(father->GetChildren(), nullptr);
  EXPECT_EQ(father->GetChildren()->mu32_Count, 5u);
  father->AddChild(kids[0]);  // already present
  EXPECT_EQ(father->GetChildren()->mu32_Count, 5u);
  // Removal from the father's side must also clear each child's father pointer. Once the last
  // child is gone GetChildren returns null, not an empty list, so callers have to test for it.
  for (Gao* k : kids) father->RemoveChild(k);
  EXPECT_EQ(father->GetChildren(), nullptr);
  for (Gao* k : kids) EXPECT_EQ(k->GetFather(), nullptr);
  for (Gao* k : kids) delete k;
  delete father;
}

TEST_F(HierarchyTest, RestoreInitMatrixRunsOnceUntilTheObjectMovesAgain) {
  Gao* o = new Gao;
  o->SetKeepInitMatrix(true);
  o->SetInitMatrix(MakeTransform({0.1f, 0, 0}, {5, 5, 5}));
  o->SetGlobalPos({0, 0, 0}, true, true);
  o->RestoreInitMatrix();
  EXPECT_NEAR(o->GetGlobalPos().x, 5.0f, 1e-6f);
  // Cleared so that any move made by the second restore would show up in these flags.
  o->mu32_MovedFlags = 0;
  o->RestoreInitMatrix();
  EXPECT_EQ(o->mu32_MovedFlags, 0u);  // nothing done the second time
  // A local change (through a father link) makes it restore again.
  Gao* father = new Gao;
  Gao* child = new Gao;
  child->SetGlobalPos({1, 0, 0}, true, true);
  ASSERT_TRUE(child->CreateHierarchyLink(father, father));
  // Restored once before the local change, so that the later return from 9 to 1 proves the change
  // made restoring possible again. The test never turns on a kept initial matrix for this child;
  // it returns to the place it had when linked.
  child->RestoreInitMatrix();
  child->SetLocalPos({9, 0, 0});
  EXPECT_NEAR(child->GetGlobalPos().x, 9.0f, 1e-6f);
  child->RestoreInitMatrix();
  EXPECT_NEAR(child->GetGlobalPos().x, 1.0f, 1e-5f);
  // Without a kept initial transform the global one answers.
  Gao* plain = new Gao;
  plain->SetGlobalPos({3, 0, 0}, true, true);
  // Addresses are compared, not values: both accessors must return the same stored transform
  // rather than a copy.
  EXPECT_EQ(&plain->GetInitMatrix(), &plain->GetOldMatrix());
  EXPECT_NEAR(plain->GetInitMatrix().m_Translation.x, 3.0f, 0.0f);
  for (Gao* g : {plain, child, father, o}) delete g;
}

// Counts its resets and takes its kind from the test, because placement decides by kind what the
// object has to keep.
class HierarchyResetCounter : public Modifier {
 public:
  explicit HierarchyResetCounter(uint32_t kind) { mu32_Kind = kind; }
  void Reset() override { ++resets; }
  int resets = 0;
};

TEST_F(HierarchyTest, PlacementResetsModifiersAndKeepsWhatTheirKindsAsk) {
  const struct {
    uint32_t kind;
    bool keepInit, keepOld;
  } cases[] = {{2, false, false}, {21, false, true}, {44, true, false}};
  for (const auto& c : cases) {
    Gao* o = new Gao;
    o->SetGlobalPos({3, 0, 0}, true, true);
    auto* m = new HierarchyResetCounter(c.kind);
    ASSERT_EQ(o->AddModifier(m), m);
    // Placement resets each modifier once and sets the keep flags from the modifier's kind: none
    // for 2, old for 21, initial for 44. The object itself must not move from x = 3.
    o->ApplyWorldOffset();
    EXPECT_EQ(m->resets, 1) << c.kind;
    EXPECT_EQ((o->mu32_ControlFlags & Gao::kCtrlKeepInit) != 0, c.keepInit) << c.kind;
    EXPECT_EQ((o->mu32_ControlFlags & Gao::kCtrlKeepOld) != 0, c.keepOld) << c.kind;
    EXPECT_NEAR(o->GetGlobalPos().x, 3.0f, 1e-6f) << c.kind;
    EXPECT_EQ(o->mu32_InitEqualFlags, 0u) << c.kind;
    // Placed again after it moved: back at its initial place when it keeps
    // one; the others' initial transform is their current one.
    o->SetGlobalPos({9, 0, 0}, true, true);
    o->ApplyWorldOffset();
    EXPECT_EQ(m->resets, 2) << c.kind;
    EXPECT_NEAR(o->GetGlobalPos().x, c.keepInit ? 3.0f : 9.0f, 1e-6f) << c.kind;
    if (c.keepOld) {
      // The old transform has to match the new place after a placement; for kind 21 both read 9.
      EXPECT_NEAR(o->GetOldMatrix().m_Translation.x, o->GetGlobalPos().x, 1e-6f) << c.kind;
    }
    // The object does not own its modifiers, so the test frees m itself, after the object that
    // refers to it.
    delete o;
    delete m;
  }
}

TEST_F(HierarchyTest, DeletingAFatherLeavesNoDanglingLinks) {
  Gao* father = new Gao;
  Gao* child = new Gao;
  ASSERT_TRUE(child->CreateHierarchyLink(father, father));
  // The father goes first here, unlike in the other tests, so its destructor has to clear both the
  // father and the initial father in the child.
  delete father;
  EXPECT_EQ(child->GetFather(), nullptr);
  EXPECT_EQ(child->GetInitFather(), nullptr);
  child->SetGlobalPos({1, 0, 0}, true, true);
  EXPECT_NEAR(child->GetGlobalPos().x, 1.0f, 0.0f);
  delete child;
}

TEST_F(HierarchyTest, PhysicsMovedObjectsQueueOnceForTheHierarchyPass) {
  Gao* o = new Gao;
  o->mu32_ControlFlags |= Gao::kCtrlPhysicsMoves;
  o->SetGlobalPos({1, 0, 0}, true, true);
  // The second move must not add a second entry; the state flag marks the object as already
  // queued.
  o->SetGlobalPos({2, 0, 0}, true, true);
  EXPECT_EQ(host.hierarchy.size(), 1u);
  EXPECT_TRUE(o->mu32_StateFlags & Gao::kStateInHierarchyList);
  delete o;
}

}  // namespace
