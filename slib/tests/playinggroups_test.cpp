// The playing-group table: groups built from a kind-9 record, chain walks
// that find a full group, per-owner member lists keyed by full addresses,
// and membership kept by Notify.
#include <gtest/gtest.h>

#include "itemfixtures.h"
#include "kernel/mem/new.h"
#include "slib/configdescriptors.h"
#include "slib/playinggroups.h"

namespace {

using slib::PlayingGroupTable;

// Definitions of version 5: {id, maximum, flags, replace} with children.
void GroupTableDefinition(slibtest::BankWriter& w, uint32_t id, uint32_t max, uint32_t flags,
                          const std::vector<uint32_t>& children = {}) {
  w.U16(1).Bytes(std::vector<uint8_t>(64, 0).data(), 64);
  w.U32(0).U32(id).U32(max).U32(0).U32(flags).U32(0).U32(1).U32(0).U32(static_cast<uint32_t>(children.size()));
  for (uint32_t child : children) GroupTableDefinition(w, child, 2, 0);
}

class PlayingGroupTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parent 1 (one member) over children 2 and 3; group 10 counts per
    // owner with two members per owner.
    slibtest::BankWriter w = slibtest::NewBankRecord(true);
    w.U32(5).U32(2);
    GroupTableDefinition(w, 1, 1, 0, {2, 3});
    GroupTableDefinition(w, 10, 2, slib::PlayingGroupDefinition::kPerOwner);
    m_pDescriptor = mem::New<slib::PlayingGroupDescriptor>();
    ASSERT_TRUE(slibtest::ReadResource(*m_pDescriptor, w));
    ASSERT_TRUE(m_Table.Build(m_pDescriptor, 0x5151));
  }
  void TearDown() override {
    m_Table.Unload();  // without an engine the table does not free the resource
    mem::Delete(m_pDescriptor);
  }
  slib::PlayingGroupDescriptor* m_pDescriptor = nullptr;
  PlayingGroupTable m_Table;
};

TEST_F(PlayingGroupTableTest, ChainsFillUpAndEmpty) {
  EXPECT_EQ(m_Table.GetGroupCount(), 4u);
  EXPECT_EQ(m_Table.GetKey(), 0x5151u);
  int a = 0, b = 0;
  PlayingGroupTable::Group* full = nullptr;
  const void* owner = &a;
  EXPECT_TRUE(m_Table.FindFullGroup(&full, &owner, 2));
  EXPECT_EQ(owner, nullptr) << "no group of the chain counts per owner";
  m_Table.Notify(PlayingGroupTable::kAdded, 2, &a, &a);
  // The parent is full now, also for the sibling group 3.
  owner = &b;
  EXPECT_FALSE(m_Table.FindFullGroup(&full, &owner, 3));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->definition->mu_GroupId, 1u);
  m_Table.Notify(PlayingGroupTable::kRemoved, 2, &a, &a);
  EXPECT_TRUE(m_Table.FindFullGroup(&full, &owner, 3));
  // A missing id ends the walk with no group.
  EXPECT_FALSE(m_Table.FindFullGroup(&full, &owner, 77));
  EXPECT_EQ(full, nullptr);
}

TEST_F(PlayingGroupTableTest, PerOwnerGroupsCountEachOwnerAndClearOnWorldSwitch) {
  // Owners that differ only above 32 bits are different owners.
  const void* first = reinterpret_cast<const void*>(uintptr_t{0x100000010});
  const void* second = reinterpret_cast<const void*>(uintptr_t{0x200000010});
  int x = 0, y = 0, z = 0;
  PlayingGroupTable::Group* full = nullptr;
  for (const void* object : {static_cast<const void*>(&x), static_cast<const void*>(&y)}) {
    const void* owner = first;
    ASSERT_TRUE(m_Table.FindFullGroup(&full, &owner, 10));
    EXPECT_EQ(owner, first);
    m_Table.Notify(PlayingGroupTable::kAdded, 10, first, object);
  }
  const void* owner = first;
  EXPECT_FALSE(m_Table.FindFullGroup(&full, &owner, 10));
  owner = second;
  EXPECT_TRUE(m_Table.FindFullGroup(&full, &owner, 10));
  m_Table.Notify(PlayingGroupTable::kAdded, 10, first, &z);  // full: ignored
  PlayingGroupTable::MemberList* list = m_Table.GetMembers(*m_Table.FindGroup(10), first, false);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2u);
  m_Table.Notify(PlayingGroupTable::kRemovedAtEnd, 10, first, &x);
  EXPECT_EQ(list->count, 1u);
  EXPECT_EQ(list->members[0], &y) << "the last member moves into the freed place";
  EXPECT_EQ(list->members[1], nullptr);
  m_Table.ClearMembers();
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(m_Table.GetGroupCount(), 4u) << "the groups stay";
}

TEST(PlayingGroupTableCycles, AChainThatNeverEndsIsNotFollowedForever) {
  slib::PlayingGroupDefinition a, b;
  a.mu_GroupId = 1;
  a.mu_ParentId = 2;
  b.mu_GroupId = 2;
  b.mu_ParentId = 1;
  slib::PlayingGroupDefinition* defs[2] = {&a, &b};
  slib::PlayingGroupDescriptor descriptor;
  descriptor.m_ppDefinitions = defs;
  descriptor.m_Count = 2;
  PlayingGroupTable table;
  ASSERT_TRUE(table.Build(&descriptor, 1));
  PlayingGroupTable::Group* full = nullptr;
  const void* owner = nullptr;
  EXPECT_FALSE(table.FindFullGroup(&full, &owner, 1));
  table.Notify(PlayingGroupTable::kAdded, 1, nullptr, &a);
  table.Unload();
  descriptor.m_ppDefinitions = nullptr;
  descriptor.m_Count = 0;
}

}  // namespace
