#pragma once
// A numbered set of client threads that each repeat the pool's unit of work
// (with a 1 ms sleep before each) until the pool is stopped. Threads are
// named "<name> #<i>", counted from 1.
#include <atomic>
#include <cstdint>
#include <vector>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/tasks/objectthreadroot.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class WorkerThreads : public RootObject {
 public:
  enum State : int32_t {
    Running = 0,
    Stopping = 1,
    Stopped = 2,
  };

  WorkerThreads(const String& name, const ThreadConfig& config);
  // A derived pool stops itself first (its unit of work is gone once its
  // own destructor has run); a pool still running is reported.
  virtual ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Only from Stopped. False when a thread could not be launched: the
  // threads launched so far keep running and the pool stays Running.
  bool start(uint32_t count);
  // Only from Running: joins every thread without limit and deletes it.
  // Never from one of the pool's own threads.
  bool stop();

  State getState() const { return static_cast<State>(m_eState.load(std::memory_order_acquire)); }
  uint32_t getThreadCount();
  // The name and id of thread i (counted from 0) while the pool runs.
  String getThreadName(uint32_t index);
  uint32_t getThreadId(uint32_t index);

 protected:
  // The unit of work each thread repeats.
  virtual void work() = 0;

 private:
  void workerLoop(uintptr_t argument);

  CriticalSection m_lock;
  std::atomic<int32_t> m_eState{Stopped};
  String m_name;
  ThreadConfig m_config;
  std::vector<ObjectThreadRoot*, ContainerAllocator<ObjectThreadRoot*>> m_threads;
};

}  // namespace qelservices
