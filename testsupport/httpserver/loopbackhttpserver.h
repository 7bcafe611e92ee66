#pragma once
// An HTTP server inside the test process, for the online client's tests.
// It listens on 127.0.0.1 at a port the system picks, on threads of its
// own; each route (method and path) holds a queue of scripted answers,
// served in order, and every request is recorded. Tests wait on the
// server's own events (a request arrived, an answer ended) with a bound
// that only guards against a failure; nothing here sleeps to synchronise.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/tls/testcertificates.h"

namespace testsupport {

using Milliseconds = std::chrono::milliseconds;

struct ScriptedAnswer {
  int m_status = 200;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_body;
  // Waited before answering.
  Milliseconds m_delay{0};
  // With m_dripBytes > 0 the body goes out that many bytes at a time, with
  // m_dripEvery between pieces.
  size_t m_dripBytes = 0;
  Milliseconds m_dripEvery{0};
  // Chunked transfer encoding instead of a Content-Length.
  bool m_chunked = false;
  // The connection is closed after this many body bytes (when below the
  // body's size).
  size_t m_abortAfter = SIZE_MAX;
  // Content-Length announces this many bytes more than the body; the
  // connection is closed once the body has gone out.
  size_t m_extraContentLength = 0;
  // The answer waits until releaseHeld() (or the server's end).
  bool m_hold = false;
};

struct RecordedRequest {
  std::string m_method;
  std::string m_target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_body;
  std::chrono::steady_clock::time_point m_arrival;
  // Requests being answered at the moment this one arrived, itself included.
  int m_concurrent = 0;
  // The arrival clock's reading (see setArrivalClock), else 0.
  int64_t m_clockMs = 0;

  // The first value of the header (names match in any case), or "".
  std::string header(const std::string& name) const;
  // How many lines carried the header.
  size_t headerCount(const std::string& name) const;
};

class LoopbackHttpServer {
 public:
  // Listens before returning; isRunning() tells whether that worked.
  LoopbackHttpServer();
  // Serves https with the identity (PEM certificate and key).
  explicit LoopbackHttpServer(const TlsIdentity& identity);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool isRunning() const;
  int port() const;
  // "http://127.0.0.1:<port>" + path ("https://" for a TLS server).
  std::string url(const std::string& path) const;

  // Queues an answer for the method ("GET", "POST", "PUT", "DELETE"; HEAD
  // requests use the GET queue) and path. A request with nothing queued
  // gets 404 "no scripted answer".
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);

  // Lets every held answer go, now and from now on.
  void releaseHeld();
  // Read at each arrival into RecordedRequest::m_clockMs (a test's own
  // steady clock); set before requests arrive.
  void setArrivalClock(std::function<int64_t()> clock);

  std::vector<RecordedRequest> requests() const;
  // True once at least count requests have arrived; false when the bound
  // passes first.
  bool waitForRequests(size_t count, Milliseconds bound = Milliseconds(10000)) const;
  // True once at least count answers have been fully handed to the
  // connection or abandoned.
  bool waitForAnswersEnded(size_t count, Milliseconds bound = Milliseconds(10000)) const;

  // A loopback port that refuses connections: a server's port, once that
  // server has closed it.
  static int refusedPort();

 private:
  struct State;
  void start();
  std::unique_ptr<State> m_state;
};

}  // namespace testsupport
