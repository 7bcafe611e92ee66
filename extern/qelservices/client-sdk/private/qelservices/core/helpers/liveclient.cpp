/*
 * Holds process-wide pointers to the log, server clock and scheduler in atomics, without owning
 * them. attach publishes the first two and detach clears everything.
 */
#include "qelservices/core/helpers/liveclient.h"

#include <atomic>

namespace qelservices::liveclient {

namespace {
std::atomic<EventLog*> g_log{nullptr};
std::atomic<ClockServer*> g_serverClock{nullptr};
std::atomic<Scheduler*> g_scheduler{nullptr};
std::atomic<bool> g_initialized{false};
}  // namespace

// The flag is stored last with release order, so a thread that sees isInitialized() return true
// also sees the pointers stored before it.
void attach(EventLog* log, ClockServer* serverClock) {
  g_log.store(log, std::memory_order_release);
  g_serverClock.store(serverClock, std::memory_order_release);
  g_initialized.store(true, std::memory_order_release);
}

// The flag drops first, but a thread that read it earlier can still get null from a getter. The
// scheduler is cleared too, so it needs its own attachScheduler call after a new attach.
void detach() {
  g_initialized.store(false, std::memory_order_release);
  g_log.store(nullptr, std::memory_order_release);
  g_serverClock.store(nullptr, std::memory_order_release);
  g_scheduler.store(nullptr, std::memory_order_release);
}

void attachScheduler(Scheduler* scheduler) { g_scheduler.store(scheduler, std::memory_order_release); }
Scheduler* getScheduler() { return g_scheduler.load(std::memory_order_acquire); }

bool isInitialized() { return g_initialized.load(std::memory_order_acquire); }
EventLog* getLog() { return g_log.load(std::memory_order_acquire); }
ClockServer* getServerClock() { return g_serverClock.load(std::memory_order_acquire); }

}  // namespace qelservices::liveclient
