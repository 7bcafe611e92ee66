/*
 * Runs an httplib server on a loopback port in its own thread and plays back answers queued by
 * tests. Each request is recorded, matched by method and path to the next queued answer, then
 * optionally delayed or held before the answer goes out whole, in pieces or cut short. The state
 * is shared by the test thread and the handler threads: one mutex guards the routes, records and
 * counters, and one condition variable wakes held answers and waiting tests. Answers must be
 * queued before their request arrives, since a request that finds none gets 404.
 */
#include "testsupport/httpserver/loopbackhttpserver.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace testsupport {

namespace {

// The size check comes first because std::equal reads as many characters from b as a has. The
// casts are needed because std::tolower is undefined for negative char values.
bool sameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Entries the server library adds to a request's headers itself.
bool isServerAddedHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

// Returns the first match. A missing header and an empty one both give an empty string;
// headerCount() tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : m_headers)
    if (sameNoCase(key, name)) return value;
  return std::string();
}

size_t RecordedRequest::headerCount(const std::string& name) const {
  return static_cast<size_t>(std::count_if(m_headers.begin(), m_headers.end(),
                                           [&](const auto& entry) { return sameNoCase(entry.first, name); }));
}

struct LoopbackHttpServer::State {
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = -1;
  bool m_running = false;
  bool m_tls = false;
  bool m_released = false;
  std::function<int64_t()> m_arrivalClock;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::map<std::string, std::deque<ScriptedAnswer>> m_routes;
  std::vector<RecordedRequest> m_requests;
  size_t m_answersEnded = 0;
  int m_active = 0;

  // Runs once per request, whether the answer was complete or aborted, so that m_active falls back
  // and waitForAnswersEnded() can wake.
  void answerEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_answersEnded;
    --m_active;
    m_changed.notify_all();
  }

  // Recording and taking the answer share one lock, so overlapping requests cannot take the same
  // answer. The lock is dropped before any delay, which lets other requests go on meanwhile.
  void handle(const httplib::Request& request, httplib::Response& response) {
    ScriptedAnswer answer;
    bool scripted = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      RecordedRequest record;
      record.m_method = request.method;
      record.m_target = request.target;
      for (const auto& [name, value] : request.headers)
        if (!isServerAddedHeader(name)) record.m_headers.emplace_back(name, value);
      record.m_body = request.body;
      record.m_arrival = std::chrono::steady_clock::now();
      // The count includes this request: a lone one records 1, a second that overlaps it records
      // 2.
      record.m_concurrent = ++m_active;
      // The clock is called with the mutex held, so it must not call back into this server's
      // locking methods.
      if (m_arrivalClock) record.m_clockMs = m_arrivalClock();
      m_requests.push_back(std::move(record));
      // HEAD takes its answer from the GET queue, while the record keeps the method as HEAD.
      const std::string method = request.method == "HEAD" ? "GET" : request.method;
      auto route = m_routes.find(method + " " + request.path);
      if (route != m_routes.end() && !route->second.empty()) {
        answer = std::move(route->second.front());
        route->second.pop_front();
        scripted = true;
      }
      m_changed.notify_all();
    }
    if (!scripted) {
      answer.m_status = 404;
      answer.m_body = "no scripted answer";
    }
    // The server's own pacing of its answer, not a wait of the test.
    if (answer.m_delay.count() > 0) std::this_thread::sleep_for(answer.m_delay);
    if (answer.m_hold) {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The wait gives up the mutex while it sleeps. m_released is not reset, so after one release
      // later held answers pass straight through.
      m_changed.wait(lock, [this] { return m_released; });
    }

    response.status = answer.m_status;
    std::string contentType = "text/plain";
    for (const auto& [name, value] : answer.m_headers) {
      if (sameNoCase(name, "Content-Type"))
        contentType = value;
      else
        response.set_header(name, value);
    }

    const bool plain = answer.m_dripBytes == 0 && !answer.m_chunked && answer.m_abortAfter >= answer.m_body.size() &&
                       answer.m_extraContentLength == 0;
    if (plain) {
      response.set_content(answer.m_body, contentType);
      answerEnded();
      return;
    }

    // The providers run after this function has returned, so the body must be owned by the lambdas
    // and not by the local answer.
    auto body = std::make_shared<std::string>(std::move(answer.m_body));
    // With a 10-byte body, an abort after 7 and a drip of 3, the pieces are 3, 3 and 1 bytes; the
    // next call, at offset 7, returns false.
    const size_t limit = std::min(answer.m_abortAfter, body->size());
    const size_t piece = answer.m_dripBytes ? answer.m_dripBytes : body->size();
    const Milliseconds every = answer.m_dripEvery;
    // Sends the body from the offset, one piece per call; false closes the
    // connection (an abort, or a body shorter than announced).
    auto sendFrom = [body, limit, piece, every](size_t offset, httplib::DataSink& sink) {
      if (offset >= limit) return false;
      if (offset > 0 && every.count() > 0) std::this_thread::sleep_for(every);
      const size_t count = std::min(piece ? piece : limit, limit - offset);
      return sink.write(body->data() + offset, count);
    };
    auto ended = [this](bool) { answerEnded(); };
    if (answer.m_chunked) {
      response.set_chunked_content_provider(
          contentType,
          [sendFrom, limit, total = body->size()](size_t offset, httplib::DataSink& sink) {
            // The end of the body is tested before the limit, so a complete body finishes with its
            // closing chunk and only a shortened one breaks off.
            if (offset >= total) {
              sink.done();
              return true;
            }
            return offset < limit && sendFrom(offset, sink);
          },
          ended);
    } else {
      // The announced length may exceed the body: 10 bytes with 5 extra announce 15, and the
      // connection closes after 10.
      response.set_content_provider(
          body->size() + answer.m_extraContentLength, contentType,
          [sendFrom](size_t offset, size_t, httplib::DataSink& sink) { return sendFrom(offset, sink); }, ended);
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer() : m_state(std::make_unique<State>()) {
  m_state->m_server = std::make_unique<httplib::Server>();
  start();
}

// If the PEM data does not parse or the TLS context is not valid, m_server stays null and start()
// is skipped, so isRunning() is false and port() is -1.
LoopbackHttpServer::LoopbackHttpServer(const TlsIdentity& identity) : m_state(std::make_unique<State>()) {
  BIO* certBio = BIO_new_mem_buf(identity.m_certificatePem.data(), static_cast<int>(identity.m_certificatePem.size()));
  BIO* keyBio = BIO_new_mem_buf(identity.m_keyPem.data(), static_cast<int>(identity.m_keyPem.size()));
  X509* cert = certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr;
  if (cert && key) {
    // The server's context takes its own references.
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    if (server->is_valid()) m_state->m_server = std::move(server);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(certBio);
  BIO_free(keyBio);
  m_state->m_tls = true;
  if (m_state->m_server) start();
}

// The handlers and the thread capture the State by reference. It sits on the heap, and the
// destructor joins the thread before it is freed.
void LoopbackHttpServer::start() {
  State& state = *m_state;
  auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  };
  state.m_server->Get(".*", handler);
  state.m_server->Post(".*", handler);
  state.m_server->Put(".*", handler);
  state.m_server->Delete(".*", handler);
  // Binding happens before the thread starts, so the port is known when the constructor returns.
  // On failure no thread exists and m_running stays false.
  state.m_port = state.m_server->bind_to_any_port("127.0.0.1");
  if (state.m_port <= 0) return;
  state.m_thread = std::thread([&state] { state.m_server->listen_after_bind(); });
  // The accept loop marks itself running as it starts; until then a stop
  // would be lost. The socket already listens, so this is short.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.m_server->is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  state.m_running = state.m_server->is_running();
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Held handlers must be let go first, or the join below would wait for them forever.
  releaseHeld();
  if (!m_state->m_thread.joinable()) return;
  // stop() is lost when the loop has not started; keep asking until it ends.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_state->m_server->is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  m_state->m_server->stop();
  m_state->m_thread.join();
}

bool LoopbackHttpServer::isRunning() const { return m_state->m_running; }
int LoopbackHttpServer::port() const { return m_state->m_port; }
std::string LoopbackHttpServer::url(const std::string& path) const {
  return (m_state->m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_state->m_port) + path;
}

void LoopbackHttpServer::releaseHeld() {
  std::lock_guard<std::mutex> lock(m_state->m_mutex);
  m_state->m_released = true;
  m_state->m_changed.notify_all();
}

void LoopbackHttpServer::setArrivalClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(m_state->m_mutex);
  m_state->m_arrivalClock = std::move(clock);
}

void LoopbackHttpServer::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(m_state->m_mutex);
  m_state->m_routes[method + " " + path].push_back(std::move(answer));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_state->m_mutex);
  return m_state->m_requests;
}

// The count is the total since the server was created, so requests that came before the call
// satisfy it too. Returns false when the bound passes first.
bool LoopbackHttpServer::waitForRequests(size_t count, Milliseconds bound) const {
  std::unique_lock<std::mutex> lock(m_state->m_mutex);
  return m_state->m_changed.wait_for(lock, bound, [&] { return m_state->m_requests.size() >= count; });
}

bool LoopbackHttpServer::waitForAnswersEnded(size_t count, Milliseconds bound) const {
  std::unique_lock<std::mutex> lock(m_state->m_mutex);
  return m_state->m_changed.wait_for(lock, bound, [&] { return m_state->m_answersEnded >= count; });
}

// The port is read before the local server is destroyed, so that server no longer listens there
// when the caller gets the number. Port 1 is the fallback if it did not start.
int LoopbackHttpServer::refusedPort() {
  LoopbackHttpServer server;
  return server.isRunning() ? server.port() : 1;
}

}  // namespace testsupport
