#pragma once
// Every thread of the client is an ObjectThreadRoot: an object that owns one
// platform thread, meets its creator before it runs, applies the client's
// thread settings (affinity, priority), runs the object's run operation and
// records when it has finished. A process-wide counter holds the number of
// client threads that were launched and have not finished.
#include <atomic>
#include <cstdint>
#include <source_location>

#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/tasks/threadconfig.h"
#include "qelservices/core/types/string.h"

namespace win32 {
struct KernelObject;
}

namespace qelservices {

// The platform half: the thread's settings, id and handle.
class ObjectThreadRootPlatform {
 public:
  // Waits without limit.
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  explicit ObjectThreadRootPlatform(const ThreadConfig& config) : m_config(config) {}
  // Closes a handle that was never joined.
  ~ObjectThreadRootPlatform();
  ObjectThreadRootPlatform(const ObjectThreadRootPlatform&) = delete;
  ObjectThreadRootPlatform& operator=(const ObjectThreadRootPlatform&) = delete;

  // Starts entry(parameter) at once with the default stack; false when the
  // platform refused.
  bool create(uint32_t (*entry)(void*), void* parameter);
  bool hasThread() const { return m_thread != nullptr; }

  // Logged at Debug (Task) with the previous mask; false (logged at Error)
  // without a thread or when the platform refuses.
  bool setThreadAffinity(uint64_t mask);
  // Below normal for QS_PRIORITY_LOW, above normal for QS_PRIORITY_HIGH,
  // normal for anything else (a value above QS_PRIORITY_HIGH is logged and
  // reported first).
  void setThreadPriority();
  // True when there is no thread, or it ended within the time (the handle
  // is then closed).
  bool join(uint32_t milliseconds);

  uint32_t getThreadId() const { return m_threadId.load(std::memory_order_acquire); }
  void setThreadId(uint32_t id) { m_threadId.store(id, std::memory_order_release); }

  ThreadConfig m_config;

 private:
  std::atomic<uint32_t> m_threadId{0};
  // Null while no thread exists.
  win32::KernelObject* m_thread = nullptr;
};

class ObjectThreadRoot : public RootObject {
 public:
  ObjectThreadRoot(const String& name, const ThreadConfig& config);
  // Reports a launched thread that has not finished, then waits for it:
  // the thread must not outlive its object.
  virtual ~ObjectThreadRoot();
  ObjectThreadRoot(const ObjectThreadRoot&) = delete;
  ObjectThreadRoot& operator=(const ObjectThreadRoot&) = delete;

  // Starts the thread; false when one exists or the platform refused.
  bool launch();
  bool join(uint32_t milliseconds) { return m_platform.join(milliseconds); }

  const String& getName() const { return m_name; }
  uint32_t getThreadId() const { return m_platform.getThreadId(); }
  bool isLaunched() const { return m_launched.load(std::memory_order_acquire); }
  bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
  ObjectThreadRootPlatform& getPlatform() { return m_platform; }

  static uint32_t getCurrentThreadId();
  // Client threads launched and not finished.
  static int32_t getRunningThreadCount();
  // The instances manager starts the count at 0.
  static void resetRunningThreadCount();

 protected:
  // The thread's body.
  virtual void run() = 0;

 private:
  static uint32_t threadEntry(void* param);

  String m_name;
  ObjectThreadRootPlatform m_platform;
  std::atomic<bool> m_launched{false};
  std::atomic<bool> m_syncThread{false};
  std::atomic<bool> m_finished{false};
};

// A thread whose body calls a member function of its owner with one
// argument (the HTTP engine's thread, the threads of a worker pool).
template <class Owner>
class ObjectThreadMemberFunction : public ObjectThreadRoot {
 public:
  using Function = void (Owner::*)(uintptr_t);

  ObjectThreadMemberFunction(const String& name, const ThreadConfig& config, Owner* owner, Function function,
                             uintptr_t argument)
      : ObjectThreadRoot(name, config), m_owner(owner), m_function(function), m_argument(argument) {}

 protected:
  void run() override { (m_owner->*m_function)(m_argument); }

 private:
  Owner* m_owner;
  Function m_function;
  uintptr_t m_argument;
};

// The runtime library's invalid-parameter handler of the client's threads:
// prints "ERROR: Invalid parameter!" on the standard output and hands the
// check "false" to the failure handler (the host's callback, else a stop).
// This platform has no such runtime hook, so no thread installs it.
void invalidParameterHandler(const std::source_location& where = std::source_location::current());

}  // namespace qelservices
