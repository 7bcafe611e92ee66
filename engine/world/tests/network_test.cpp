// The network modifier: links, the grid against a brute-force search, the
// link filter, reinit and duplication.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "worldtestsupport.h"
#include "world/group.h"
#include "world/network.h"
#include "world/worldmanager.h"

namespace {

// A world box of the given half size around the owner.
class NetBoxModifier : public Modifier {
 public:
  explicit NetBoxModifier(const mth::Vector3& half) : half_(half) {}
  // Works the box out from the owner's position on each call, so it follows a moved object.
  // mp_Owner must be set and must be a Gao.
  bool GetWorldBoundingBox(void* box, uint32_t) override {
    auto* b = static_cast<BoundingBox*>(box);
    const mth::Vector3 p = static_cast<Gao*>(mp_Owner)->GetGlobalPos();
    b->m_Min = p - half_;
    b->m_Max = p + half_;
    return true;
  }
  mth::Vector3 half_;
};

class NetworkTest : public ::testing::Test {
 protected:
  // The modifiers go while the objects and the world still exist. The two masks are statics and
  // would carry over into the next test, so they return to the values that let links through.
  ~NetworkTest() override {
    for (auto& o : objects) o->DestroyAllModifiers();
    Modifier_NET::s_RequiredMask = 0xFFFFFFFF;
    Modifier_NET::s_ExcludedMask = 0;
  }
  // The vector holds pointers, so an object's address stays valid for the network while the vector
  // grows. The box modifier reads its position through mp_Owner, which is therefore set by hand.
  Gao* Make(const mth::Vector3& p, const mth::Vector3& half) {
    objects.push_back(std::make_unique<Gao>());
    Gao* o = objects.back().get();
    auto* m = new NetBoxModifier(half);
    o->AddModifier(m);
    m->mp_Owner = o;
    o->SetPos(p);
    return o;
  }
  WorldManager world;
  std::vector<std::unique_ptr<Gao>> objects;
};

TEST_F(NetworkTest, MinimumCellEdgeFollowsTheNetworksVolume) {
  struct Case {
    mth::Vector3 span;
    float edge;
  };
  // The expected edges fit a tenth of the cube root of the volume with a floor of 5: 100 x 100 x
  // 10 gives 4.64, raised to 5, and 1000 x 1000 x 100 gives 46.4159.
  for (const Case& c : {Case{{100, 100, 10}, 5.0f}, Case{{1000, 1000, 100}, 46.4159f}}) {
    Modifier_NET net;
    Gao* a = Make({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    // With half sizes of 0.5 the boxes run from -0.5 to span - 0.5, so together they measure
    // exactly the span.
    Gao* b = Make(c.span - mth::Vector3(1, 1, 1), {0.5f, 0.5f, 0.5f});
    net.AddLink(a, b, 1);
    net.BuildGrid();
    EXPECT_NEAR(Modifier_NET::s_MinCellEdge, c.edge, 1e-2f);
    ASSERT_FALSE(net.m_Cells.empty());
    // Every leaf cell is below the edge on x or y; the grid covers the box.
    for (const NetworkCell& cell : net.m_Cells)
      if (cell.mai32_Children[0] < 0) {
        const mth::Vector3 e = cell.m_Max - cell.m_Min;
        EXPECT_TRUE(e.x < Modifier_NET::s_MinCellEdge || e.y < Modifier_NET::s_MinCellEdge);
      }
  }
}

TEST_F(NetworkTest, FindNodeAtAgreesWithBruteForce) {
  Modifier_NET net;
  uint32_t seed = 77;
  // A fixed seed gives the same boxes and points on each run. The low eight bits are dropped
  // because they repeat quickly in this kind of generator.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  std::vector<Gao*> path;
  for (int i = 0; i < 40; ++i)
    path.push_back(Make({static_cast<float>(next() % 200), static_cast<float>(next() % 200),
                         static_cast<float>(next() % 20)},
                        {1.0f + static_cast<float>(next() % 80) * 0.1f, 1.0f + static_cast<float>(next() % 80) * 0.1f,
                         2.0f}));
  net.AddPath(path.data(), static_cast<uint32_t>(path.size()), 1);
  net.BuildGrid();
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    // x and y run from -5 to 204.9 and z from -2 to 21.9, a little beyond the range of the box
    // centres, so points outside the network are tried too.
    const mth::Vector3 p(static_cast<float>(next() % 2100) * 0.1f - 5.0f,
                         static_cast<float>(next() % 2100) * 0.1f - 5.0f, static_cast<float>(next() % 240) * 0.1f - 2.0f);
    // Boxes may overlap, so a point can lie in several nodes. Whichever of them the grid returns
    // is accepted; faces count as inside.
    std::set<int32_t> containing;
    for (uint32_t n = 0; n < net.m_Nodes.size(); ++n) {
      BoundingBox b;
      net.m_Nodes[n].mp_Object->GetWorldBoundingBox(&b, 0);
      bool inside = true;
      for (int k = 0; k < 3; ++k) inside = inside && p[k] >= b.m_Min[k] && p[k] <= b.m_Max[k];
      if (inside) containing.insert(static_cast<int32_t>(n));
    }
    const int32_t found = net.FindNodeAt(p, 0);
    if (containing.empty()) {
      EXPECT_EQ(found, -1) << i;
    } else {
      EXPECT_TRUE(containing.count(found)) << i << " found " << found;
      ++hits;
    }
  }
  // Keeps the test from passing on misses alone.
  EXPECT_GT(hits, 20);
  EXPECT_EQ(net.FindNodeAt({0, 0, 0}, -1), -1);
}

TEST_F(NetworkTest, LinksMasksFilterReinitAndDuplicate) {
  Modifier_NET net;
  Gao* a = Make({0, 0, 0}, {1, 1, 1});
  Gao* b = Make({10, 0, 0}, {1, 1, 1});
  Gao* c = Make({20, 0, 0}, {1, 1, 1});
  Gao* const abc[] = {a, b, c};
  // Links each object to the next, a to b and b to c, in that direction only, and numbers the
  // nodes in path order from 0.
  net.AddPath(abc, 3, 0x4);
  net.AddLink(a, b, 0x8);  // already linked: the mask stays
  ASSERT_EQ(net.m_Nodes.size(), 3u);
  EXPECT_EQ(net.FindLink(a, b)->mu32_TypeMask, 0x4u);
  EXPECT_EQ(net.FindLink(b, a), nullptr);
  EXPECT_EQ(net.NodeIndex(c), 2);
  EXPECT_EQ(net.NodeIndex(nullptr), -1);
  // Inside the root box, between the nodes' boxes: no node.
  net.BuildGrid();
  EXPECT_EQ(net.FindNodeAt({5, 0, 0}, 0), -1);
  EXPECT_EQ(net.FindNodeAt({10.5f, 0.5f, 0}, 0), 1);

  NetworkLink open;  // mask 0 passes any required mask
  open.mu32_Target = 1;
  NetworkLink typed = *net.FindLink(a, b);
  // The typed link carries 0x4 and shares no bit with 0x1, so it fails where the open one passes.
  Modifier_NET::s_RequiredMask = 0x1;
  EXPECT_TRUE(net.LinkAccepted(open));
  EXPECT_FALSE(net.LinkAccepted(typed));
  Modifier_NET::s_RequiredMask = 0xFFFFFFFF;
  Modifier_NET::s_ExcludedMask = 0x4;
  EXPECT_FALSE(net.LinkAccepted(typed));
  Modifier_NET::s_ExcludedMask = 0;
  b->mu32_TypeMask = 0x2;
  const uint32_t words[4] = {0x1, 0, 0, 0};
  ASSERT_TRUE(world.AddFilterEntry(0x50000, words, nullptr));
  EXPECT_FALSE(net.LinkAccepted(typed));  // the target is filtered out
  // Neither the link nor the masks change here, so the filter entry alone was refusing the target.
  world.ClearRayFilter(nullptr);
  EXPECT_TRUE(net.LinkAccepted(typed));

  // Reinit: masks back to their initial values, state bit 0 kept.
  NetworkLink* link = net.FindLink(a, b);
  link->mu32_TypeMask = 0xFF;
  // 0x7 has bits 0 to 2 set; Reinit must leave 1.
  link->mu32_State = 0x7;
  link->ma_UserVector[1] = mth::Vector3(9.0f, 0.0f, 0.0f);
  net.m_Nodes[0].mf_Pound = 5.0f;
  net.mu32_Value2 = 42;
  Modifier_NET::s_RequiredMask = 0x10;
  net.Reinit();
  EXPECT_EQ(link->mu32_TypeMask, 0x4u);
  EXPECT_EQ(link->mu32_State, 1u);
  EXPECT_EQ(link->ma_UserVector[1].x, 0.0f);
  EXPECT_EQ(net.m_Nodes[0].mf_Pound, 0.0f);
  // The 42 was written to mu32_Value2, so Reinit carries it over into mu32_Value1.
  EXPECT_EQ(net.mu32_Value1, 42u);
  EXPECT_EQ(Modifier_NET::s_RequiredMask, 0xFFFFFFFFu);
  EXPECT_FALSE(net.m_Cells.empty());

  // The copy refers to the same objects, with c as its new owner, and the pointer destroys it
  // before the fixture clears the objects.
  std::unique_ptr<Modifier> copy(net.Duplicate(c, 0, nullptr));
  auto* n2 = static_cast<Modifier_NET*>(copy.get());
  ASSERT_EQ(n2->m_Nodes.size(), 3u);
  EXPECT_EQ(n2->NodeIndex(b), 1);
  EXPECT_EQ(n2->FindLink(b, c)->mu32_InitialTypeMask, 0x4u);
  EXPECT_EQ(n2->mp_Owner, c);
  Gao* d = Make({30, 0, 0}, {1, 1, 1});
  // The node keeps index 1 and its links: the one from a now leads to d.
  n2->ReplaceObject(b, d);
  EXPECT_EQ(n2->NodeIndex(d), 1);
  EXPECT_EQ(n2->NodeIndex(b), -1);
  EXPECT_NE(n2->FindLink(a, d), nullptr);
}

}  // namespace
