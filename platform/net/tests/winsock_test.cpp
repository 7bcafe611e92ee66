/*
 * Exercises start-up counting, version limits, lookups and error codes. The lookup tests use a
 * fixture that holds one start-up for the length of each test, while the start-up test manages the
 * count itself. The lookups go through the machine's real resolver, so expectations on names are
 * kept loose.
 */
#include "net/winsock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(net::WSAStartup(net::MakeWord(2, 2), &data_), 0); }
  void TearDown() override {
    EXPECT_EQ(net::WSACleanup(), 0);
    // The highest version is shared by the whole process, so it is put back for the tests that
    // follow.
    net::SetHighestVersion(net::MakeWord(2, 2));
  }
  net::WSADATA data_{};
};

// Stands outside the fixture because it needs a count of 0 to see a lookup refused. The three
// failed start-ups before that lookup must therefore leave the count alone.
TEST(WinsockStartup, VersionsAndCountedCleanup) {
  net::WSADATA data{};
  EXPECT_EQ(net::WSAStartup(net::MakeWord(3, 0), &data), net::WSAVERNOTSUPPORTED);
  EXPECT_EQ(net::WSAStartup(net::MakeWord(0, 9), &data), net::WSAVERNOTSUPPORTED);
  net::SetHighestVersion(net::MakeWord(1, 1));
  EXPECT_EQ(net::WSAStartup(net::MakeWord(2, 2), &data), net::WSAVERNOTSUPPORTED);
  EXPECT_EQ(data.wHighVersion, net::MakeWord(1, 1));
  net::SetHighestVersion(net::MakeWord(2, 2));

  // Lookups need a started library.
  EXPECT_EQ(net::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(net::WSAGetLastError(), net::WSANOTINITIALISED);

  ASSERT_EQ(net::WSAStartup(net::MakeWord(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, net::MakeWord(2, 2));
  // The second start-up brings the count to 2, so the first cleanup leaves 1 and gethostname still
  // answers; the third cleanup finds 0 and fails.
  ASSERT_EQ(net::WSAStartup(net::MakeWord(2, 2), &data), 0);
  EXPECT_EQ(net::WSACleanup(), 0);
  char name[256];
  EXPECT_EQ(net::gethostname(name, sizeof(name)), 0);  // still started once
  EXPECT_EQ(net::WSACleanup(), 0);
  EXPECT_EQ(net::WSACleanup(), net::SOCKET_ERROR);
  EXPECT_EQ(net::WSAGetLastError(), net::WSANOTINITIALISED);
}

TEST_F(WinsockTest, LoopbackByAddressAndByName) {
  const uint32_t loopback = net::inet_addr("127.0.0.1");
  const unsigned char expected[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(&loopback, expected, 4), 0);
  EXPECT_STREQ(net::inet_ntoa(loopback), "127.0.0.1");

  net::hostent* byAddress = net::gethostbyaddr(reinterpret_cast<const char*>(&loopback), 4, net::kAfInet);
  ASSERT_NE(byAddress, nullptr) << net::WSAGetLastError();
  ASSERT_NE(byAddress->h_name, nullptr);
  // Copied because the next lookup on this thread overwrites the storage behind h_name.
  const std::string name = byAddress->h_name;
  EXPECT_FALSE(name.empty());

  net::hostent* byName = net::gethostbyname(name.c_str());
  ASSERT_NE(byName, nullptr) << net::WSAGetLastError();
  EXPECT_EQ(byName->h_length, 4);
  // Only the first byte is compared, as the machine may map its loopback name to another 127
  // address.
  EXPECT_EQ(std::memcmp(byName->h_addr_list[0], expected, 1), 0);  // 127.x.x.x
  EXPECT_EQ(byName->h_addr_list[1], nullptr);
}

TEST_F(WinsockTest, ErrorsAndParsing) {
  EXPECT_EQ(net::inet_addr("1.2.3"), net::kInaddrNone);
  EXPECT_EQ(net::inet_addr(nullptr), net::kInaddrNone);
  EXPECT_EQ(net::gethostbyname("no-such-host.invalid"), nullptr);
  const int error = net::WSAGetLastError();
  // The code depends on the resolver: without a reachable name server the answer may be a
  // temporary failure.
  EXPECT_TRUE(error == net::WSAHOST_NOT_FOUND || error == net::WSATRY_AGAIN || error == net::WSANO_DATA) << error;
  EXPECT_EQ(net::gethostbyaddr("1234", 3, net::kAfInet), nullptr);
  EXPECT_EQ(net::WSAGetLastError(), net::WSAEFAULT);
  char tiny[1];
  // One byte holds just the null, so any non-empty host name is too long.
  EXPECT_EQ(net::gethostname(tiny, 1), net::SOCKET_ERROR);
  EXPECT_EQ(net::WSAGetLastError(), net::WSAEFAULT);
}

}  // namespace
