// The physics modifier's body list: sorting by skeleton bones and removing
// a body keep every stored body index naming the same body.
#include <gtest/gtest.h>

#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/modifier_phy.h"
#include "kernel/anim/skeleton.h"
#include "physicsfixture.h"

namespace {

using physics::BodyDescriptor;
using physics::JointDescriptor;
using physics::JointLink;
using physics::Modifier_PHY;

// Five bones, channels 10 to 14, each the child of the one before.
struct ChainSkeleton {
  uint32_t channels[5] = {10, 11, 12, 13, 14};
  int32_t parents[8] = {-1, 0, 1, 2, 3, -1, -1, -1};
  SkeletonDef def{channels, 5};
  Skeleton skeleton{};
  ChainSkeleton() {
    skeleton.m_pDef = &def;
    skeleton.m_BoneCount = 5;
    skeleton.m_pParents = parents;
  }
};

// Bodies named by their tag (stored in the bone word of unbound bodies too).
BodyDescriptor* Body(int32_t tag, int32_t channel) {
  BodyDescriptor* d = BodyDescriptor::Create(BodyDescriptor::kDynamic);
  d->mi32_FollowMode = channel >= 0 ? 1 : 0;
  d->mi32_BoneChannel = channel >= 0 ? channel : tag;
  d->mu32_Reserved = static_cast<uint32_t>(tag);
  return d;
}

std::vector<uint32_t> Tags(const Modifier_PHY& phy) {
  std::vector<uint32_t> tags;
  for (uint32_t i = 0; i < phy.GetDescriptorCount(); ++i) tags.push_back(phy.GetDescriptor(i)->mu32_Reserved);
  return tags;
}

std::vector<uint32_t> List(const DynamicArray<uint32_t>& a) { return {a.begin(), a.end()}; }

TEST(PhysicsBodyList, SortingFollowsTheBonesAndRenumbersEveryIndex) {
  ChainSkeleton chain;
  physics_int_test::PoseSkeletonStub stub(&chain.skeleton);
  // Keys -2, 3, -1, 3, 0 for A to E (tags 0 to 4).
  const int32_t channels[5] = {-1, 14, 10, 14, 11};
  for (bool withSkeleton : {false, true}) {
    SCOPED_TRACE(withSkeleton ? "with a skeleton" : "without a skeleton");
    Modifier_PHY phy;
    for (int32_t i = 0; i < 5; ++i) phy.AddBody(Body(i, channels[i]));
    // B (1) is C's (2) parent; D (3) is tracked; a link from A to D.
    phy.GetDescriptor(2)->mi32_ParentIndex = 1;
    phy.GetDescriptor(1)->m_Children.PushBack(2);
    phy.m_TrackedBodies.PushBack(3);
    JointLink* link = JointLink::Create(JointDescriptor::kPointToPoint);
    link->SetBase(&phy, 3, false);
    link->SetAttached(&phy, 0, false);
    if (withSkeleton) {
      phy.SetSkeleton(&stub);
      EXPECT_EQ(phy.SortKey(*phy.GetDescriptor(1)), 3);
      EXPECT_EQ(phy.SortKey(*phy.GetDescriptor(2)), -1);
    }
    phy.SortBodies();
    const std::vector<uint32_t> sorted = withSkeleton ? std::vector<uint32_t>{0, 2, 4, 1, 3} : std::vector<uint32_t>{0, 1, 2, 3, 4};
    ASSERT_EQ(Tags(phy), sorted);
    // Every index still names the same body.
    const auto at = [&](uint32_t tag) {
      for (uint32_t i = 0; i < 5; ++i)
        if (phy.GetDescriptor(i)->mu32_Reserved == tag) return static_cast<int32_t>(i);
      return -1;
    };
    EXPECT_EQ(phy.GetDescriptor(at(2))->mi32_ParentIndex, at(1));
    EXPECT_EQ(List(phy.GetDescriptor(at(1))->m_Children), std::vector<uint32_t>{static_cast<uint32_t>(at(2))});
    EXPECT_EQ(List(phy.m_TrackedBodies), std::vector<uint32_t>{static_cast<uint32_t>(at(3))});
    EXPECT_EQ(link->mi32_BasePart, at(3));
    EXPECT_EQ(link->mi32_AttachedPart, at(0));
    delete link;
  }
}

TEST(PhysicsBodyList, RemovingABodyKeepsTheOthersNamed) {
  // A root (1) with two children (2, 3); tracked bodies 1, 2, 3.
  Modifier_PHY phy, other;
  for (int32_t i = 0; i < 5; ++i) phy.AddBody(Body(i, -1));
  phy.GetDescriptor(1)->m_Children.PushBack(2);
  phy.GetDescriptor(1)->m_Children.PushBack(3);
  phy.GetDescriptor(2)->mi32_ParentIndex = 1;
  phy.GetDescriptor(3)->mi32_ParentIndex = 1;
  phy.GetDescriptor(4)->mi32_ParentIndex = 3;
  phy.GetDescriptor(3)->m_Children.PushBack(4);
  for (uint32_t t : {1u, 2u, 3u}) phy.m_TrackedBodies.PushBack(t);
  // Another modifier's link to body 1, and to body 4; an own link from 1.
  other.AddBody(Body(9, -1));
  JointLink* toRemoved = JointLink::Create(JointDescriptor::kHinge);
  toRemoved->SetBase(&other, 0, false);
  toRemoved->SetAttached(&phy, 1, false);
  JointLink* toLast = JointLink::Create(JointDescriptor::kHinge);
  toLast->SetBase(&other, 0, false);
  toLast->SetAttached(&phy, 4, false);
  JointLink* own = JointLink::Create(JointDescriptor::kHinge);
  own->SetBase(&phy, 1, false);
  own->SetAttached(&other, 0, false);
  ASSERT_EQ(phy.GetJointCount(), 1u);

  phy.RemoveBody(1);
  EXPECT_EQ(Tags(phy), (std::vector<uint32_t>{0, 2, 3, 4}));
  EXPECT_EQ(phy.GetDescriptor(1)->mi32_ParentIndex, -1) << "children of a removed root become roots";
  EXPECT_EQ(phy.GetDescriptor(2)->mi32_ParentIndex, -1);
  EXPECT_EQ(phy.GetDescriptor(3)->mi32_ParentIndex, 2) << "renumbered below the gap";
  EXPECT_EQ(List(phy.GetDescriptor(2)->m_Children), std::vector<uint32_t>{3});
  EXPECT_EQ(phy.GetJointCount(), 0u) << "the body's own link went";
  EXPECT_EQ(other.GetJointCount(), 2u) << "other modifiers keep their links";
  EXPECT_EQ(toRemoved->mp_AttachedModifier, nullptr);
  EXPECT_EQ(toRemoved->mi32_AttachedPart, -1);
  EXPECT_EQ(toLast->mi32_AttachedPart, 3);
  // Tracked (1, 2, 3) lose body 1 and move down; then (1, 2, 3) lose the
  // second one.
  EXPECT_EQ(List(phy.m_TrackedBodies), (std::vector<uint32_t>{1, 2}));
  phy.m_TrackedBodies.Clear();
  for (uint32_t t : {1u, 2u, 3u}) phy.m_TrackedBodies.PushBack(t);
  phy.RemoveBody(2);
  EXPECT_EQ(List(phy.m_TrackedBodies), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Tags(phy), (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(phy.GetDescriptor(2)->mi32_ParentIndex, -1);
  EXPECT_EQ(phy.GetAttachedJointCount(), 1u);
  EXPECT_EQ(toLast->mi32_AttachedPart, 2) << "the link follows its body down";
  delete toRemoved;
  delete toLast;
}

}  // namespace
