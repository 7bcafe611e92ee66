#include "net/testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace net::testing {

struct ResettingListener::State {
  int listener = -1;
  int port = 0;
  std::atomic<int> resets{0};
  std::thread thread;
};

namespace {

void ResetConnection(int connection, std::atomic<int>* resets) {
  // A bound on the first read, in case a client connects and sends nothing.
  timeval bound{5, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  char first[512];
  (void)recv(connection, first, sizeof(first), 0);
  // Lingering for no time turns the close into a reset.
  linger reset{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  // Counted before the client can see the reset.
  resets->fetch_add(1);
  close(connection);
}

}  // namespace

ResettingListener::ResettingListener() : m_state(std::make_unique<State>()) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(listener);
    return;
  }
  m_state->listener = listener;
  m_state->port = ntohs(address.sin_port);
  State* state = m_state.get();
  state->thread = std::thread([state] {
    for (;;) {
      const int connection = accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;  // the listener was shut down
      ResetConnection(connection, &state->resets);
    }
  });
}

ResettingListener::~ResettingListener() {
  if (m_state->listener < 0) return;
  // Wakes the accept, which then fails.
  shutdown(m_state->listener, SHUT_RDWR);
  m_state->thread.join();
  close(m_state->listener);
}

bool ResettingListener::isRunning() const { return m_state->listener >= 0; }
int ResettingListener::port() const { return m_state->port; }
int ResettingListener::resets() const { return m_state->resets.load(); }

}  // namespace net::testing
