#pragma once
// Fixtures of the HTTP engine's tests: a steady clock that moves only when
// the test moves it (or by a set amount per sleep), and a transport whose
// transfers finish after a few passes, or never, with a cancel that may
// never end.
#include <atomic>
#include <chrono>
#include <thread>

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/http/httpengineimpl.h"
#include "qelservices/core/http/httprequestinternal.h"

namespace qelservices::testing {

class SteppedClock : public SteadyTimeSource {
 public:
  explicit SteppedClock(uint64_t startMs) : m_nowNs(startMs * 1000000u), m_testThread(std::this_thread::get_id()) {}
  uint64_t nowNs() override { return m_nowNs.load(); }
  // Moves the clock by the sleep times the scale (0: frozen); a client
  // thread also gives up a real millisecond so that it does not spin.
  void sleepMs(uint32_t milliseconds) override {
    m_nowNs.fetch_add(uint64_t{milliseconds} * m_scale.load() * 1000000u);
    if (std::this_thread::get_id() == m_testThread)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint64_t nowMs() const { return m_nowNs.load() / 1000000u; }
  void advanceMs(uint64_t milliseconds) { m_nowNs.fetch_add(milliseconds * 1000000u); }
  void setMs(uint64_t milliseconds) { m_nowNs.store(milliseconds * 1000000u); }
  void setScale(uint32_t scale) { m_scale.store(scale); }

 private:
  std::atomic<uint64_t> m_nowNs;
  std::atomic<uint32_t> m_scale{0};
  const std::thread::id m_testThread;
};

// A transfer that answers 200 after its set number of steps (never when
// negative); its cancel ends it unless it is stuck.
class ScriptedTransfer : public HttpRequestInternal {
 public:
  ScriptedTransfer(const HttpRequestContextPtr& context, int steps, bool stuck)
      : HttpRequestInternal(context), m_steps(steps), m_stuck(stuck) {
    setNextStep(&ScriptedTransfer::step, "ScriptedTransfer::step");
  }
  void cancel() override {
    if (!m_stuck) HttpRequestInternal::cancel();
  }

 private:
  void step() {
    if (m_steps < 0 || --m_steps > 0) return;
    getContext()->setStatusCode(200);
    setToSuccess();
  }
  int m_steps;
  bool m_stuck;
};

class ScriptedTransport : public HttpEngineImpl {
 public:
  HttpRequestInternal* createRequest(const HttpRequestContextPtr& context) override {
    if (m_failCreate) return nullptr;
    m_alive.fetch_add(1);
    return new ScriptedTransfer(context, m_steps, m_stuck);
  }
  void releaseRequest(HttpRequestInternal* request) override {
    if (!request) return;
    m_alive.fetch_sub(1);
    m_released.fetch_add(1);
    delete request;
  }
  HttpRequestExecutor* createExecutor() override { return new HttpRequestExecutor; }
  void deleteExecutor(HttpRequestExecutor* executor) override { delete executor; }
  bool initialize(const SmartPointer<HttpEngineConfig>&) override { return m_initializeResult; }
  void shutdown() override { m_shutdowns.fetch_add(1); }
  bool setThreadAffinity(uint64_t mask, ObjectThreadRoot&) override {
    m_affinity.store(mask);
    return true;
  }
  void setComponentManager(HttpEngineComponentManager* manager) override { m_manager.store(manager); }
  void processRequests() override { m_passes.fetch_add(1); }

  // Set before the engine starts.
  int m_steps = 2;
  bool m_stuck = false;
  bool m_failCreate = false;
  bool m_initializeResult = true;

  std::atomic<int> m_alive{0};
  std::atomic<int> m_released{0};
  std::atomic<int> m_shutdowns{0};
  std::atomic<int> m_passes{0};
  std::atomic<uint64_t> m_affinity{0};
  std::atomic<HttpEngineComponentManager*> m_manager{nullptr};

 protected:
  ~ScriptedTransport() override = default;
};

}  // namespace qelservices::testing
