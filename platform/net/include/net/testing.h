#pragma once
// Test helpers of the sockets layer (never called by the product).
//
// ResettingListener: a loopback port whose peer drops every connection: it accepts, reads what
// the client sends first (a TLS client's hello, a request line), and resets
// the connection instead of answering. This is what a client meets when a
// loaded server gives up on connects that waited in its listen queue.
#include <memory>

namespace net::testing {

class ResettingListener {
 public:
  // Listens before returning; isRunning() tells whether that worked.
  ResettingListener();
  ~ResettingListener();
  ResettingListener(const ResettingListener&) = delete;
  ResettingListener& operator=(const ResettingListener&) = delete;

  bool isRunning() const;
  int port() const;
  // Connections reset so far.
  int resets() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace net::testing
