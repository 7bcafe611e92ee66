#include "qelservices/core/tasks/objectthreadroot.h"

#include <cstdio>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/tasks/spintest.h"
#include "win32/thread.h"

namespace qelservices {

namespace {
std::atomic<int32_t> g_runningThreads{0};

// How long a new thread waits for its creator, and how it reports.
constexpr uint64_t kSyncTimeoutMs = 30000;
constexpr uint32_t kSyncSleepMs = 10;
constexpr uint32_t kSyncProgressMs = 1000;
}  // namespace

ObjectThreadRoot::ObjectThreadRoot(const String& name, const ThreadConfig& config)
    : m_name(name), m_platform(config) {}

ObjectThreadRoot::~ObjectThreadRoot() {
  const bool launched = isLaunched();
  const bool finished = isFinished();
  check(!launched || (launched && finished), "!m_launched || m_launched && m_finished",
        "Make sure the thread is deleted once finished if it has been launched.");
  if (launched && !finished && getCurrentThreadId() != getThreadId()) join(ObjectThreadRootPlatform::kInfinite);
}

uint32_t ObjectThreadRoot::getCurrentThreadId() { return win32::GetCurrentThreadId(); }
int32_t ObjectThreadRoot::getRunningThreadCount() { return g_runningThreads.load(std::memory_order_acquire); }
void ObjectThreadRoot::resetRunningThreadCount() { g_runningThreads.store(0, std::memory_order_release); }

bool ObjectThreadRoot::launch() {
  if (m_platform.hasThread()) return false;
  check(!isLaunched() || isFinished(), "!m_launched || m_launched && m_finished", "The thread is still running");
  m_finished.store(false, std::memory_order_release);
  const bool created = m_platform.create(&ObjectThreadRoot::threadEntry, this);
  // Counted before the thread may run, so the count never dips below 0.
  if (created) g_runningThreads.fetch_add(1, std::memory_order_acq_rel);
  m_launched.store(created, std::memory_order_release);
  // The handle and id are stored: the new thread may go on.
  m_syncThread.store(true, std::memory_order_release);
  return created;
}

uint32_t ObjectThreadRoot::threadEntry(void* param) {
  if (!check(param != nullptr, "param != NULL", "Thread expects a param valid pointer value")) return 0;
  auto* self = static_cast<ObjectThreadRoot*>(param);
  // The runtime library's invalid-parameter hook has no counterpart here.
  SpinTest spin(SpinTest::Timeout_Error, kSyncTimeoutMs, kSyncSleepMs, kSyncProgressMs);
  while (!self->m_syncThread.load(std::memory_order_acquire) && spin.spin("!m_syncThread")) {
  }
  ObjectThreadRootPlatform& platform = self->m_platform;
  if (platform.m_config.m_affinity != -1)
    verify(platform.setThreadAffinity(widenAffinityMask(platform.m_config.m_affinity)),
           "setThreadAffinity(m_platform.m_config.m_affinity)");
  platform.setThreadPriority();
  const uint32_t id = getCurrentThreadId();
  logLine(LogLevel_Debug, LogCategory_Task, [&](LogStream& s) {
    s << "Thread " << self->m_name.view() << " created with ID " << std::hex << id;
  });
  platform.setThreadId(id);
  self->run();
  // Nothing of the object is touched once it is marked finished: its owner
  // may delete it from then on.
  self->m_finished.store(true, std::memory_order_release);
  g_runningThreads.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

void invalidParameterHandler(const std::source_location& where) {
  // The text as bytes: a wide write fails on a stream already used for
  // bytes, and the standard output always is.
  std::fputs("ERROR: Invalid parameter!\n", stdout);
  std::fflush(stdout);
  // The runtime calls this whether or not the client is live: the report
  // takes the path that needs no live client.
  checkFailureHandler("false", where.file_name(), static_cast<int>(where.line()));
}

}  // namespace qelservices
