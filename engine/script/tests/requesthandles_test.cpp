// The pending requests of script instances: handles from blocks of slots,
// their owners told when they go, and an instance's release taking its
// requests out of the table.
#include <gtest/gtest.h>

#include <vector>

#include "script/modifier_scr.h"
#include "script/requesthandles.h"

namespace {

class RequestTestOwner final : public script::RequestOwner {
 public:
  void OnRequestReleased(script::RequestHandle* handle) override {
    EXPECT_EQ(handle->mp_Owner, nullptr);  // cleared before the owner hears of it
    released.push_back(handle->mu32_Value);
  }
  std::vector<uint32_t> released;
};

class PendingRequestsTest : public ::testing::Test {
 protected:
  script::PendingRequests& table = script::PendingRequests::Get();
};

TEST_F(PendingRequestsTest, SlotsComeBackInOrderAndAnEmptyBlockIsFreed) {
  RequestTestOwner owner;
  Modifier_SCR instance;
  const uint32_t n = script::PendingRequests::kSlotsPerBlock;
  std::vector<script::RequestHandle*> handles;
  for (uint32_t i = 0; i < n + 1; ++i) {
    handles.push_back(table.Add(&owner, &instance, i));
    ASSERT_NE(handles.back(), nullptr);
    EXPECT_EQ(handles.back()->mu32_Flags & script::RequestHandle::kFlagAnswered, 0u);
  }
  EXPECT_EQ(table.GetBlockCount(), 2u);  // the 33rd handle opened a block
  EXPECT_EQ(handles[5]->mi32_Slot, 5);
  // Freed slots are taken again lowest first.
  table.Destroy(handles[9]);
  table.Destroy(handles[4]);
  EXPECT_EQ(owner.released, (std::vector<uint32_t>{9, 4}));
  EXPECT_EQ(table.Add(&owner, &instance, 100), handles[4]);
  EXPECT_EQ(table.Add(&owner, &instance, 101), handles[9]);
  // Destroying twice tells nobody again.
  table.Destroy(handles[n]);
  table.Destroy(handles[n]);
  EXPECT_EQ(owner.released.size(), 3u);
  EXPECT_EQ(table.GetBlockCount(), 1u);  // its last handle went
  EXPECT_EQ(table.CountFor(&instance), n);
  table.Clear();  // while the owner is there to hear of it
  EXPECT_EQ(owner.released.size(), 3u + n);
  EXPECT_EQ(table.GetBlockCount(), 0u);
}

TEST_F(PendingRequestsTest, ReleasingAnInstanceEndsItsRequestsOnly) {
  RequestTestOwner owner;
  Modifier_SCR first, second;
  for (uint32_t i = 0; i < 40; ++i) ASSERT_NE(table.Add(&owner, i % 2 ? &second : &first, i), nullptr);
  first.Unregister(false);
  EXPECT_EQ(table.CountFor(&first), 0u);
  EXPECT_EQ(table.CountFor(&second), 20u);
  ASSERT_EQ(owner.released.size(), 20u);
  for (uint32_t value : owner.released) EXPECT_EQ(value % 2, 0u);
  second.Unregister(false);
  EXPECT_EQ(table.GetBlockCount(), 0u);
}

}  // namespace
