// Sorted-axis overlap tracking against a brute-force overlap test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "storage/overlap/overlapmanager.h"

namespace {

using storage::OverlapManager;
using storage::OverlapObject;

struct OverlapBox {
  float position[3] = {};
  float previous[3] = {};
  OverlapObject object;
};

// Boxes on a grid of tenths whose ends sit 3 hundredths inside or outside
// the grid lines, so a minimum never equals a maximum and neighbours never
// differ by just one hundredth.
void OverlapPlace(OverlapBox& b, std::mt19937& rng, uint32_t axes) {
  std::uniform_int_distribution<int> cell(-40, 40), half(1, 6);
  for (uint32_t a = 0; a < 3; ++a) {
    b.previous[a] = b.position[a];
    b.position[a] = (axes >> a) & 1 ? cell(rng) * 0.1f : 0.0f;
    const float h = half(rng) * 0.1f + 0.03f;
    b.object.maf_Box[a] = -h;
    b.object.maf_Box[a + 3] = h;
  }
}

bool OverlapBrute(const OverlapBox& p, const OverlapBox& q, uint32_t axes) {
  for (uint32_t a = 0; a < 3; ++a) {
    if (!((axes >> a) & 1)) continue;
    const int32_t pmin = OverlapManager::ToEndpointValue(p.position[a] + p.object.maf_Box[a]);
    const int32_t pmax = OverlapManager::ToEndpointValue(p.position[a] + p.object.maf_Box[a + 3]);
    const int32_t qmin = OverlapManager::ToEndpointValue(q.position[a] + q.object.maf_Box[a]);
    const int32_t qmax = OverlapManager::ToEndpointValue(q.position[a] + q.object.maf_Box[a + 3]);
    if (!(pmin < qmax && qmin < pmax)) return false;
  }
  return true;
}

void OverlapCheckAll(const OverlapManager& m, const std::vector<std::unique_ptr<OverlapBox>>& boxes, uint32_t axes,
                     int step) {
  for (size_t i = 0; i < boxes.size(); ++i) {
    size_t expected = 0;
    for (size_t j = 0; j < boxes.size(); ++j) {
      if (i == j) continue;
      const bool brute = OverlapBrute(*boxes[i], *boxes[j], axes);
      expected += brute;
      ASSERT_EQ(m.ArePartners(&boxes[i]->object, &boxes[j]->object), brute)
          << "step " << step << " pair " << i << "," << j;
    }
    ASSERT_EQ(boxes[i]->object.m_Partners.size(), expected) << "step " << step << " object " << i;
  }
  for (uint32_t a = 0; a < 3; ++a) {
    const auto& ends = m.GetAxis(a);
    // Sorted, up to the one hundredth the frame pass tolerates.
    for (size_t k = 1; k < ends.size(); ++k) ASSERT_LE(ends[k - 1].mi32_Value, ends[k].mi32_Value + 1) << step;
  }
}

TEST(OverlapManagerTest, MovingBoxesMatchBruteForceAfterEveryMove) {
  // Three axes and two axes; frame passes after moving everybody, exact
  // per-object updates after moving a few, adding and removing in between.
  for (uint32_t axes : {7u, 3u}) {
    std::mt19937 rng(1234 + axes);
    OverlapManager manager(64, axes);
    std::vector<std::unique_ptr<OverlapBox>> boxes;
    for (int i = 0; i < 40; ++i) {
      auto b = std::make_unique<OverlapBox>();
      OverlapPlace(*b, rng, axes);
      b->object.mpf_Position = b->position;
      b->object.mpf_PreviousPosition = b->previous;
      ASSERT_TRUE(manager.AddObject(&b->object));
      boxes.push_back(std::move(b));
    }
    OverlapCheckAll(manager, boxes, axes, -1);
    for (int step = 0; step < 60; ++step) {
      if (step % 3 == 0) {
        for (auto& b : boxes) OverlapPlace(*b, rng, axes);
        manager.FramePass();
      } else {
        for (int k = 0; k < 5; ++k) {
          OverlapBox& b = *boxes[rng() % boxes.size()];
          OverlapPlace(b, rng, axes);
          manager.QueueObjectUpdate(&b.object);
        }
        manager.RunObjectUpdates();
      }
      if (step % 10 == 5) {
        const size_t gone = rng() % boxes.size();
        manager.RemoveObject(&boxes[gone]->object);
        for (auto& other : boxes) ASSERT_FALSE(manager.ArePartners(&other->object, &boxes[gone]->object));
        boxes.erase(boxes.begin() + static_cast<long>(gone));
        auto b = std::make_unique<OverlapBox>();
        OverlapPlace(*b, rng, axes);
        b->object.mpf_Position = b->position;
        ASSERT_TRUE(manager.AddObject(&b->object));
        boxes.push_back(std::move(b));
      }
      OverlapCheckAll(manager, boxes, axes, step);
    }
  }
}

TEST(OverlapManagerTest, SweptBoxesStaticObjectsAndFreezing) {
  OverlapManager manager(8, 7);
  OverlapBox wall, bullet;
  for (OverlapBox* b : {&wall, &bullet}) {
    for (uint32_t a = 0; a < 3; ++a) {
      b->object.maf_Box[a] = -0.5f;
      b->object.maf_Box[a + 3] = 0.5f;
    }
    b->object.mpf_Position = b->position;
    b->object.mpf_PreviousPosition = b->previous;
  }
  wall.position[0] = 10.0f;
  bullet.position[0] = 0.0f;
  ASSERT_TRUE(manager.AddObject(&wall.object));
  ASSERT_TRUE(manager.AddObject(&bullet.object));
  // The bullet jumps through the wall within one frame: its swept box
  // overlaps the wall although neither end position does.
  bullet.object.mu32_Flags = OverlapObject::kMoving;
  bullet.previous[0] = 0.0f;
  bullet.position[0] = 20.0f;
  manager.FramePass();
  EXPECT_TRUE(manager.ArePartners(&bullet.object, &wall.object));
  EXPECT_FLOAT_EQ(bullet.object.maf_Box[0], -0.5f);  // the box is restored after the pass
  bullet.previous[0] = 20.0f;
  manager.FramePass();
  EXPECT_FALSE(manager.ArePartners(&bullet.object, &wall.object));

  // A frozen manager skips the frame pass; a static object's endpoints are
  // not recomputed by it.
  manager.SetFrozen(true);
  bullet.object.mu32_Flags = 0;
  bullet.position[0] = 10.0f;
  manager.FramePass();
  EXPECT_FALSE(manager.ArePartners(&bullet.object, &wall.object));
  manager.SetFrozen(false);
  bullet.object.mu32_Flags = OverlapObject::kStatic;
  manager.FramePass();
  EXPECT_FALSE(manager.ArePartners(&bullet.object, &wall.object));
  bullet.object.mu32_Flags = 0;
  manager.FramePass();
  EXPECT_TRUE(manager.ArePartners(&bullet.object, &wall.object));
}

// Two boxes at the origin ({min x, y, z, max x, y, z}), both entered.
struct OverlapTwo {
  OverlapTwo(uint32_t slots, uint32_t axes, const std::array<float, 6>& boxA, const std::array<float, 6>& boxB)
      : manager(slots, axes) {
    for (auto [box, values] : {std::pair{&a, &boxA}, std::pair{&b, &boxB}}) {
      std::copy(values->begin(), values->end(), box->object.maf_Box);
      box->object.mpf_Position = box->position;
    }
    addedA = manager.AddObject(&a.object);
    addedB = manager.AddObject(&b.object);
  }
  bool Partners() const { return manager.ArePartners(&a.object, &b.object); }
  OverlapManager manager;
  OverlapBox a, b;
  bool addedA, addedB;
};

TEST(OverlapManagerTest, TouchingPartialAndToleratedBoxes) {
  // Touching: the minimum entered after the maximum stays above it, as
  // equal values are never exchanged.
  {
    OverlapTwo t(4, 1, {0, 0, 0, 1, 0, 0}, {1, 0, 0, 2, 0, 0});
    ASSERT_TRUE(t.addedA && t.addedB);
    EXPECT_FALSE(t.Partners());
  }
  // Overlapping on x and y only, with three axes in use: not partners.
  {
    OverlapTwo t(4, 7, {0, 0, 0, 2, 2, 1}, {1, 1, 5, 3, 3, 6});
    ASSERT_TRUE(t.addedA && t.addedB);
    EXPECT_FALSE(t.Partners());
    t.b.object.maf_Box[2] = 0.5f;
    t.manager.FramePass();
    EXPECT_TRUE(t.Partners());
  }
  // The frame pass keeps neighbours one hundredth apart in their order;
  // the exact per-object update does not.
  {
    OverlapTwo t(4, 1, {0, 0, 0, 1, 0, 0}, {2, 0, 0, 3, 0, 0});
    t.b.object.maf_Box[0] = 0.99f;  // b's minimum one hundredth below a's maximum
    t.manager.FramePass();
    EXPECT_FALSE(t.Partners());
    t.manager.QueueObjectUpdate(&t.b.object);
    t.manager.RunObjectUpdates();
    EXPECT_TRUE(t.Partners());
  }
  // No free slot, or an object already in: refused.
  {
    OverlapTwo t(1, 1, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0});
    EXPECT_TRUE(t.addedA);
    EXPECT_FALSE(t.addedB);
    EXPECT_FALSE(t.manager.AddObject(&t.a.object));
  }
}

TEST(OverlapManagerTest, EndpointValuesAndPairIndices) {
  // Hundredths truncated toward zero; beyond 2^31 hundredths, of either
  // sign, the lowest usable value.
  struct ValueCase {
    float coordinate;
    int32_t value;
  } values[] = {{1.234f, 123},
                {-1.239f, -123},
                {0.0f, 0},
                {21474836.0f, 2147483600},
                {21474838.0f, INT32_MIN + 1},
                {-21474838.0f, INT32_MIN + 1},
                {3.0e7f, INT32_MIN + 1}};
  for (const ValueCase& c : values) EXPECT_EQ(OverlapManager::ToEndpointValue(c.coordinate), c.value) << c.coordinate;
  // Pair indices walk the upper triangle row by row, three bits apart, and
  // stay exact far beyond 32 bits.
  const uint32_t n = 5;
  uint64_t next = 0;
  for (uint32_t a = 0; a < n; ++a)
    for (uint32_t b = a + 1; b < n; ++b) {
      EXPECT_EQ(OverlapManager::PairBitIndex(a, b, n), next) << a << "," << b;
      next += 3;
    }
  const uint32_t big = 65536;
  const uint64_t pairs = uint64_t{big} * (big - 1) / 2;
  EXPECT_EQ(OverlapManager::PairBitIndex(big - 2, big - 1, big), 3 * (pairs - 1));
  EXPECT_GT(OverlapManager::PairBitIndex(40000, 40001, big), uint64_t{UINT32_MAX});
}

}  // namespace
