// The functor table: cell assignment, ownership, and the swapped cells'
// handling of the record and of the contacts.
#include <cstring>
#include <typeinfo>

#include "collision/pairkernelbox.h"
#include "collision/pairkernelcapsule.h"
#include "collision/pairkernelsphere.h"
#include "pairkernel_fixture.h"

namespace {

using namespace physics_test;
using namespace motion;

using FunctorTableTest = FunctorTest;

TEST_F(FunctorTableTest, CellsHoldTheForwardKernelOrItsSwappedTwin) {
  struct Cell {
    const Shape* a;
    const Shape* b;
    // A std::type_info cannot be copied, so the row holds a reference; the object that typeid
    // names lives until the program ends.
    const std::type_info& type;
  };
  const Cell cells[] = {
      {sphere, sphere, typeid(SphereSphereFunctor)},
      {sphere, box, typeid(SphereBoxFunctor)},
      {box, sphere, typeid(SwappedCollisionFunctor<SphereBoxFunctor>)},
      {sphere, capsule, typeid(SphereCapsuleFunctor)},
      {capsule, sphere, typeid(SwappedCollisionFunctor<SphereCapsuleFunctor>)},
      {sphere, gem, typeid(SphereHullFunctor)},
      {gem, sphere, typeid(SwappedCollisionFunctor<SphereHullFunctor>)},
      {box, box, typeid(BoxBoxFunctor)},
      {box, capsule, typeid(BoxCapsuleFunctor)},
      {capsule, box, typeid(SwappedCollisionFunctor<BoxCapsuleFunctor>)},
      {box, gem, typeid(BoxHullFunctor)},
      {gem, box, typeid(SwappedCollisionFunctor<BoxHullFunctor>)},
      {capsule, capsule, typeid(CapsuleCapsuleFunctor)},
      {capsule, gem, typeid(CapsuleHullFunctor)},
      {gem, capsule, typeid(SwappedCollisionFunctor<CapsuleHullFunctor>)},
      {gem, gem, typeid(HullHullFunctor)},
  };
  for (const Cell& c : cells) {
    const CollisionFunctor* f = table->GetFunctor(*c.a, *c.b);
    ASSERT_NE(f, nullptr) << c.type.name();
    // Dereferencing a polymorphic pointer makes typeid report the dynamic type, so a forward
    // kernel sitting where its swapped twin belongs fails here.
    EXPECT_EQ(typeid(*f), c.type);
  }
  // The kind word's convex bit does not select the cell.
  SphereShape plain(1.0f);
  plain.m_kind = kShapeSphere;
  EXPECT_EQ(table->GetFunctor(plain, *box), table->GetFunctor(*sphere, *box));
  // Kinds outside the table find no functor rather than memory past it.
  plain.m_kind = 0x8009;
  // The low bits now say kind 9. With cells indexed as row * 8 + column, row 9 would start at
  // index 72, beyond the last cell of an eight by eight grid, 63.
  EXPECT_EQ(table->GetFunctor(plain, *box), nullptr);
  // Kinds 0 and 1 and the concave pairs stay empty.
  for (uint32_t k = 0; k < 8; ++k) {
    // The first two checks walk rows 0 and 1, the other two walk columns 0 and 1.
    EXPECT_EQ(table->m_cells[k], nullptr);
    EXPECT_EQ(table->m_cells[8 + k], nullptr);
    EXPECT_EQ(table->m_cells[k * 8], nullptr);
    EXPECT_EQ(table->m_cells[k * 8 + 1], nullptr);
  }
  // These are cells 54, 55, 62 and 63. The ownership test below relies on 54, row 6 and column 6,
  // starting out empty.
  for (uint32_t r = 6; r < 8; ++r) {
    for (uint32_t c = 6; c < 8; ++c) EXPECT_EQ(table->m_cells[r * 8 + c], nullptr);
  }
}

// Counts its destructions; collides as nothing.
struct CountingFunctor final : CollisionFunctor {
  // The count is static because it must outlive the instances, which the table deletes. A test
  // that reads it has to reset it first.
  static int destroyed;
  ~CountingFunctor() override { ++destroyed; }
  bool Overlap(const SubPairContext&) const override { return true; }
  uint32_t Collide(const SubPairContext&, ContactPoint*, uint32_t) const override { return 0; }
};
int CountingFunctor::destroyed = 0;

TEST_F(FunctorTableTest, SetFunctorDestroysTheOldOccupantAndTheTableOwnsTheNew) {
  CountingFunctor::destroyed = 0;
  // The cell was empty, so nothing is destroyed yet. The second call replaces this functor (count
  // 1) and the null call clears the cell (count 2).
  table->SetFunctor(6, 6, new CountingFunctor());
  EXPECT_EQ(CountingFunctor::destroyed, 0);
  table->SetFunctor(6, 6, new CountingFunctor());
  EXPECT_EQ(CountingFunctor::destroyed, 1);
  table->SetFunctor(6, 6, nullptr);
  EXPECT_EQ(CountingFunctor::destroyed, 2);
  EXPECT_EQ(table->m_cells[6 * 8 + 6], nullptr);
  // The sphere pair's own kernel is destroyed here, which leaves the count at 2. The counting
  // functor answers true whatever the poses, so the next check shows that lookup reaches it.
  table->SetFunctor(2, 2, new CountingFunctor());
  EXPECT_TRUE(table->GetFunctor(*sphere, *sphere)->Overlap(Context(Make(sphere, At(0, 0, 0)), Make(sphere, At(9, 0, 0)))));
  delete table;  // destroys the counting functor with the rest
  // The pointer belongs to the fixture; once null, a later delete of it does nothing instead of
  // freeing the table twice.
  table = nullptr;
  EXPECT_EQ(CountingFunctor::destroyed, 3);
}

// Both orders of the pair are run, so the forward cell and the swapped one are covered. The masks
// 0 and all ones share no bit, yet the contacts must match byte for byte, in the same order.
TEST_F(FunctorTableTest, FilteredOperationsIgnoreTheMasksForConvexPairs) {
  const Placed a = Make(box, Place(V(0.3f, 1, 0.2f), 0.7f, V(0, 0, 0)));
  const Placed b = Make(gem, Place(V(1, 0, 0.5f), 1.1f, V(0.3f, 0.7f, 0.1f)));
  for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    const CollisionFunctor* f = table->GetFunctor(*x.shape, *y.shape);
    ContactPoint plain[500], filtered[500];
    const uint32_t n = f->Collide(Context(x, y), plain, 500);
    // Without at least one contact the byte comparison would pass on nothing.
    ASSERT_GT(n, 0u);
    ASSERT_EQ(f->CollideFiltered(Context(x, y), filtered, 500, 0, 0xFFFFFFFFu), n);
    EXPECT_EQ(std::memcmp(plain, filtered, n * sizeof(ContactPoint)), 0);
    EXPECT_EQ(f->OverlapFiltered(Context(x, y), 0, 0xFFFFFFFFu), f->Overlap(Context(x, y)));
  }
}

TEST(FlipContactPointsTest, ExchangesPointsAndNegatesTheNormalBySignBit) {
  ContactPoint p{{0.0f, 1.0f, -0.5f}, -0.25f, {1, 2, 3}, 77u, {4, 5, 6}, 0xFFFF0000u};
  FlipContactPoints(&p, 1);
  // Zero compares equal to minus zero, so only the sign bit shows that 0.0 was really negated;
  // computing 0 - x would have left plus zero.
  EXPECT_TRUE(std::signbit(p.normal[0]));
  EXPECT_EQ(p.normal[1], -1.0f);
  EXPECT_EQ(p.normal[2], 0.5f);
  EXPECT_EQ(p.separation, -0.25f);
  EXPECT_EQ(p.pointA[0], 4.0f);
  EXPECT_EQ(p.pointB[2], 3.0f);
  EXPECT_EQ(p.featureId, 77u);
  EXPECT_EQ(p.manifoldKey, 0xFFFF0000u);
}

}  // namespace
