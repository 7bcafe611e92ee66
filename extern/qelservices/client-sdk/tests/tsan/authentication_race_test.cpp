// The session record read by service threads while the worker replaces it
// (extensions) and resets it (logout): readers always get whole records.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelservices/services/authentication/authenticationclient.h"

namespace qelservices {
namespace {

TEST(AuthenticationRace, ReadersGetWholeRecordsWhileTheWorkerReplacesThem) {
  AuthenticationClient client;
  const PlayerCredentialsPtr player(new PlayerCredentials(String("T"), CredentialsType_CorvixPC));
  std::atomic<bool> done{false};
  int torn = 0;
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const std::optional<SessionInfo> copy = client.getSessionInfo();
      // Each record's ticket and session id carry the same number.
      if (copy && !(copy->m_ticket == copy->m_sessionId)) ++torn;
    }
  });
  for (int i = 0; i < 500; ++i) {
    SessionInfo info(player);
    info.m_ticket = String::format("%d", i);
    info.m_sessionId = String::format("%d", i);
    if (i == 0)
      client.setSessionInfo(info);
    else
      client.updateSessionInfo(&info);
    if (i % 100 == 99) client.resetSession();
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace qelservices
