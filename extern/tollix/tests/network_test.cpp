/*
 * Checks host lookup by address and by name, the errors left by bad input, and starting and
 * stopping a Network object. A HostRecord keeps its outcome in GetError, so each lookup is
 * followed by a check of it. The last test lowers the sockets version on offer, which is
 * process-wide state, and has to raise it again before it goes on.
 */
#include "tollix/network/network.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core1a_support.h"
#include "net/winsock.h"
#include "tollix/core/error.h"

namespace {

using Tollix::Error;
using Tollix::HostRecord;

class NetworkTest : public core1a::LibraryTest {};

TEST_F(NetworkTest, LoopbackByAddressAndByName) {
  EXPECT_TRUE(TOLLIX_GOBJ(Network).IsStarted());
  EXPECT_TRUE(TOLLIX_GOBJ(Network).IsHostNameAvailable());

  HostRecord byAddress;
  byAddress.InitFromName("127.0.0.1");
  EXPECT_EQ(byAddress.GetError(), Error::Ok);
  const unsigned char loopback[4] = {127, 0, 0, 1};
  const uint32_t address = byAddress.GetAddress();
  // Compared byte by byte because the address is held in network order: 127 comes first in memory
  // whatever the byte order of the machine.
  EXPECT_EQ(std::memcmp(&address, loopback, 4), 0);
  EXPECT_STREQ(byAddress.GetName(), "");  // until ResolveName
  byAddress.ResolveName();
  EXPECT_EQ(byAddress.GetError(), Error::Ok);
  const std::string name = byAddress.GetName();
  EXPECT_FALSE(name.empty());
  char text[16];
  ASSERT_TRUE(byAddress.GetAddressText(text, sizeof(text)));
  EXPECT_STREQ(text, "127.0.0.1");
  // The text needs 10 bytes with its terminator, so a buffer of 4 must be refused.
  EXPECT_FALSE(byAddress.GetAddressText(text, 4));

  HostRecord byName;
  byName.InitFromName(name.c_str());
  EXPECT_EQ(byName.GetError(), Error::Ok);
  const uint32_t resolved = byName.GetAddress();
  EXPECT_EQ(std::memcmp(&resolved, loopback, 1), 0);  // 127.x.x.x
  EXPECT_FALSE(std::string(byName.GetName()).empty());
}

TEST_F(NetworkTest, BadInputAndDottedAddresses) {
  HostRecord record;
  record.InitFromName(nullptr);
  EXPECT_EQ(record.GetError(), Error::BadParameter);
  record.InitFromName("1.2.3.999");
  EXPECT_EQ(record.GetError(), Error::BadParameter);
  EXPECT_EQ(record.GetAddress(), 0u);
  record.InitFromName("no-such-host.invalid");
  EXPECT_NE(record.GetError(), Error::Ok);

  struct Case {
    const char* text;
    bool dotted;
  };
  for (const Case& c : {Case{"10.0.0.1", true}, Case{"1.2", true}, Case{"a.b", false}, Case{"10.0.0.x", false}})
    EXPECT_EQ(HostRecord::IsDottedAddress(c.text), c.dotted) << c.text;
}

TEST_F(NetworkTest, StartUpFailureAndRepeatedShutdown) {
  net::SetHighestVersion(net::MakeWord(1, 1));
  {
    Tollix::Network old;
    EXPECT_FALSE(old.IsStarted());
    EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), Error::Unsupported);
    EXPECT_STREQ(old.GetHostName(), "");
    EXPECT_TRUE(old.Shutdown());
  }
  net::SetHighestVersion(net::MakeWord(2, 2));

  Tollix::Network second;
  ASSERT_TRUE(second.IsStarted());
  EXPECT_TRUE(second.Shutdown());
  EXPECT_FALSE(second.IsStarted());
  // A second shutdown does not clean up again: the library's own start-up
  // still holds the sockets layer.
  EXPECT_TRUE(second.Shutdown());
  // A fresh lookup is the proof that the sockets layer is still up after both shutdowns.
  HostRecord still;
  still.InitFromName("localhost");
  EXPECT_EQ(still.GetError(), Error::Ok);
}

}  // namespace
