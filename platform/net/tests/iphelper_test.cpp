/*
 * Checks the adapter queries in two ways. The fixture installs a table of three interfaces, so
 * exact indexes, names and address lengths can be expected on any machine. The last test runs
 * without a table and compares the system's answers only with each other.
 */
#include "net/iphelper.h"

#include <gtest/gtest.h>

namespace {

class IpHelperTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hardware addresses have lengths 0, 6 and 3, to cover an interface without one and one
    // shorter than usual. The indexes skip from 2 to 7, so a position in the list cannot pass for
    // an index.
    table_.interfaces = {{1, "lo", {}}, {2, "eth0", {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e}}, {7, "wlan0", {1, 2, 3}}};
    table_.defaultRouteIndex = 2;
    previous_ = net::SetInterfaceTableForTest(&table_);
  }
  // Runs before table_ is destroyed, so the installed pointer never outlives it.
  void TearDown() override { net::SetInterfaceTableForTest(previous_); }
  net::InterfaceTable table_;
  const net::InterfaceTable* previous_ = nullptr;
};

TEST_F(IpHelperTableTest, BestInterfaceRowAndAdapterListComeFromTheTable) {
  uint32_t index = 0;
  ASSERT_EQ(net::GetBestInterface(0xFFFFFFFFu, &index), net::NO_ERROR);
  EXPECT_EQ(index, 2u);
  net::MIB_IFROW row;
  row.dwIndex = index;
  ASSERT_EQ(net::GetIfEntry(&row), net::NO_ERROR);
  ASSERT_EQ(row.dwPhysAddrLen, 6u);
  EXPECT_EQ(row.bPhysAddr[1], 0x1b);
  EXPECT_EQ(row.bPhysAddr[5], 0x5e);
  EXPECT_EQ(row.name, "eth0");

  row.dwIndex = 9;
  EXPECT_EQ(net::GetIfEntry(&row), net::ERROR_NOT_FOUND);
  EXPECT_EQ(net::GetIfEntry(nullptr), net::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(net::GetBestInterface(0, nullptr), net::ERROR_INVALID_PARAMETER);

  std::vector<net::AdapterAddresses> adapters;
  ASSERT_EQ(net::GetAdaptersAddresses(adapters), net::NO_ERROR);
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].physicalAddressLength, 0u);
  EXPECT_EQ(adapters[2].adapterName, "wlan0");
  EXPECT_EQ(adapters[2].physicalAddressLength, 3u);

  // Without a default route there is no best interface; without
  // interfaces there is no adapter.
  table_.defaultRouteIndex = 0;
  // The installed pointer refers to table_ itself, so changing the member is enough for the next
  // query to see it.
  EXPECT_EQ(net::GetBestInterface(0, &index), net::ERROR_NOT_FOUND);
  table_.interfaces.clear();
  EXPECT_EQ(net::GetAdaptersAddresses(adapters), net::ERROR_NO_DATA);
  EXPECT_TRUE(adapters.empty());
}

TEST(IpHelperSystem, TheSystemListIsConsistentWithItsRows) {
  // Whatever the machine has: each listed adapter's row reads back the same.
  std::vector<net::AdapterAddresses> adapters;
  // A machine without interfaces has nothing to compare, so the test is skipped there.
  if (net::GetAdaptersAddresses(adapters) != net::NO_ERROR) GTEST_SKIP() << "no interface";
  for (const net::AdapterAddresses& adapter : adapters) {
    net::MIB_IFROW row;
    row.dwIndex = adapter.ifIndex;
    ASSERT_EQ(net::GetIfEntry(&row), net::NO_ERROR) << adapter.adapterName;
    EXPECT_EQ(row.dwPhysAddrLen, adapter.physicalAddressLength);
    EXPECT_EQ(row.name, adapter.adapterName);
  }
}

}  // namespace
