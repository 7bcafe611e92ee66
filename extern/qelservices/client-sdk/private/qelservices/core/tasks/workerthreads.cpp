/*
 * Runs a set of named threads that call work() over and over, and moves them through the states
 * Stopped, Running and Stopping. start() creates the threads under m_lock, workerLoop() watches
 * the state, and stop() joins and deletes them before the state returns to Stopped and a new
 * start() is possible.
 */
#include "qelservices/core/tasks/workerthreads.h"

#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

WorkerThreads::WorkerThreads(const String& name, const ThreadConfig& config)
    : m_lock("Local lock for Worker threads"), m_name(name), m_config(config) {}

WorkerThreads::~WorkerThreads() {
  check(getState() == Stopped, "m_eState == Stopped", "The inherited class should have called the stop() method");
  stop();
}

bool WorkerThreads::start(uint32_t count) {
  ScopedLock guard(m_lock);
  if (getState() != Stopped) return false;
  m_eState.store(Running, std::memory_order_release);
  for (uint32_t i = 1; i <= count; ++i) {
    const String name = String::format("%s #%d", m_name.getUtf8(), static_cast<int>(i));
    auto* thread = new ObjectThreadMemberFunction<WorkerThreads>(name, m_config, this, &WorkerThreads::workerLoop, 0);
    // A failed launch leaves the state at Running, and the threads launched before it stay in
    // m_threads until stop() joins them.
    if (!thread || !thread->launch()) {
      logLine(LogLevel_Debug, LogCategory_Task, [&](LogStream& s) { s << "Failed launching thread " << name.view(); });
      delete thread;
      return false;
    }
    m_threads.push_back(thread);
  }
  return true;
}

bool WorkerThreads::stop() {
  std::vector<ObjectThreadRoot*, ContainerAllocator<ObjectThreadRoot*>> threads;
  {
    ScopedLock guard(m_lock);
    if (getState() != Running) return false;
    m_eState.store(Stopping, std::memory_order_release);
    // Taking the list out under the lock leaves one caller to join the threads; a second stop()
    // finds Stopping and returns false without waiting.
    threads.swap(m_threads);
  }
  // The threads see Stopping at their next turn; the lock is free meanwhile.
  for (ObjectThreadRoot* thread : threads) {
    thread->join(ObjectThreadRootPlatform::kInfinite);
    delete thread;
  }
  ScopedLock guard(m_lock);
  m_eState.store(Stopped, std::memory_order_release);
  return true;
}

uint32_t WorkerThreads::getThreadCount() {
  ScopedLock guard(m_lock);
  return static_cast<uint32_t>(m_threads.size());
}

String WorkerThreads::getThreadName(uint32_t index) {
  ScopedLock guard(m_lock);
  return index < m_threads.size() ? m_threads[index]->getName() : String();
}

uint32_t WorkerThreads::getThreadId(uint32_t index) {
  ScopedLock guard(m_lock);
  return index < m_threads.size() ? m_threads[index]->getThreadId() : 0;
}

void WorkerThreads::workerLoop(uintptr_t) {
  while (getState() == Running) {
    // The state is not read again after the pause, so a stop during the sleep is still followed by
    // one last work() call.
    sleepMs(1);
    work();
  }
}

}  // namespace qelservices
