#pragma once
// The physics library's own worker threads and its one parallel operation,
// ParallelFor: the calling thread runs item 0, the workers take the others
// as jobs from one lock-free ring, and the caller runs those no worker has
// started.
#include <immintrin.h>

#include <atomic>
#include <cstdint>

#include "runtime/motionglobals.h"
#include "runtime/physicsallocator.h"
#include "runtime/wordsleepers.h"
#include "win32/thread.h"

namespace motion {

// function(argument, onCaller): onCaller is 1 on the thread that called
// ParallelFor, 0 on a worker.
using ParallelJobFunction = void (*)(void* argument, int onCaller);

struct ParallelJob {
  uint32_t command;
  int32_t group;
  ParallelJobFunction function;
  void* argument;
  uint32_t ticket;  // the loop's number in its group slot
  uint32_t item;
};

// Ring copies that wrap at the end of the ring.
void RingWrite(unsigned char* ring, uint32_t ringSize, uint32_t position, const void* source, uint32_t size);
void RingRead(const unsigned char* ring, uint32_t ringSize, uint32_t position, void* target, uint32_t size);

class ThreadManager : public PhysicsHeapObject {
 public:
  static constexpr uint32_t kRunCommand = 0x1DE3F0C7;
  static constexpr uint32_t kQuitCommand = 0x1DE3F0C9;
  static constexpr uint32_t kInviteCommand = 0x1DE3F0CB;
  // A job holds two pointers, so its ring slot is 32 bytes; the ring keeps
  // its room for 32 jobs and stays a power of two that divides 2^32, so
  // positions stay continuous when the counters wrap.
  static constexpr uint32_t kJobSlot = 32;
  static constexpr uint32_t kRingSize = 32 * kJobSlot;
  static constexpr uint32_t kMaxGroups = 16;
  static constexpr win32::DWORD kWorkerStackSize = 0xC000;
  static_assert(sizeof(ParallelJob) <= kJobSlot);

  ThreadManager();
  // Stops and joins the workers and resets the worker configuration.
  virtual ~ThreadManager();
  virtual void OnCreate() {}
  // Creates the workers; the "ThreadManager" module's post-start.
  virtual void StartThreads();

  // Runs function on min(count, participants) items; returns when all ran.
  // arguments is null or holds one argument per item. An item no worker
  // has started when the caller is free is run by the caller; a worker
  // that takes its job later leaves without touching the loop's function
  // or arguments, and the call does not wait for it.
  void ParallelFor(uint32_t count, ParallelJobFunction function, void* const* arguments);

  // Asks up to count - 1 workers to join the caller in function(argument),
  // and returns as soon as the caller's own call is done: an invitation
  // no worker has taken by then is withdrawn, and a worker still inside
  // function is not waited for. For work that any thread present may
  // claim and that the caller sees through alone: function must reach
  // nothing of the caller's past the call's end unless it claimed it
  // first, and argument must live until AwaitInvited returns.
  void Invite(uint32_t count, ParallelJobFunction function, void* argument);
  // Returns once no worker is inside a function it was invited to.
  void AwaitInvited();

  uint32_t ParticipantCount() const { return m_participantCount; }
  // Workers asleep until a job comes, and callers asleep until their loop's
  // items in progress end.
  uint32_t SleepingWorkers() const { return m_sleepingWorkers.Count(); }
  uint32_t SleepingCallers() const { return m_sleepingCallers.Count(); }
  win32::HANDLE WorkerThread(uint32_t i) const { return m_threads[i]; }

  // One round of a short wait for another thread: a pause, and once per
  // kSpinsBeforeYield rounds the processor given up. *spins counts the
  // wait's rounds.
  static void PauseOrYield(uint32_t* spins) {
    if (++*spins % kSpinsBeforeYield != 0) {
      _mm_pause();
    } else {
      win32::SwitchToThread();
    }
  }

 private:
  struct StartParameters {
    ThreadManager** published;
    uint32_t participant;
    volatile win32::LONG copied;
  };
  static win32::DWORD WorkerMain(void* parameter);
  void WorkerLoop(uint32_t participant);
  bool TakeJob(ParallelJob& job);
  // Pauses a caller spends watching for its loop's last items before it
  // sleeps until they end (about 30 us), and a worker watching the ring
  // after its last job before it sleeps until a job comes (about 250 us:
  // the caller's serial work between a step's loops takes longer than the
  // wake-up on an idle machine would). Short enough that threads waiting
  // on one put aside give their processors up rather than take them from
  // it for long.
  static constexpr uint32_t kSpinsBeforeSleep = 1024;
  static constexpr uint32_t kWorkerSpinsBeforeSleep = 8 * kSpinsBeforeSleep;
  // Wakes the workers asleep for jobs; called after jobs are put.
  void WakeWorkers();
  // Counts one item of the loop in group slot group as ended; the last
  // wakes its caller if it sleeps.
  void EndItem(uint32_t group);
  // A thread waiting briefly for another gives its processor up once per
  // this many pauses.
  static constexpr uint32_t kSpinsBeforeYield = 4096;
  void PutJob(const ParallelJob& job);
  void RunJob(const ParallelJob& job, int onCaller);
  // Marks an item of the loop numbered ticket as started; false when it
  // was started already or the loop is over.
  bool StartItem(uint32_t group, uint32_t ticket, uint32_t item);
  // Marks invitation item of the invitation numbered ticket as taken;
  // false when it was taken or withdrawn.
  bool TakeInvitation(uint32_t ticket, uint32_t item);

  uint32_t m_participantCount = 0;
  win32::HANDLE m_threads[kMaxParticipants] = {};
  alignas(16) unsigned char m_ring[kRingSize] = {};
  volatile win32::LONG m_claim = 0;
  volatile win32::LONG m_release = 0;
  volatile win32::LONG m_reserve = 0;
  volatile win32::LONG m_commit = 0;
  volatile win32::LONG m_running[kMaxGroups] = {};
  // Per group slot: the ticket of its loop (high half; the slot's holder
  // numbers its loop one past the last) and the items started (low half,
  // one bit per item).
  std::atomic<uint64_t> m_started[kMaxGroups] = {};
  // The last invitation's ticket (high half) and its items taken (low
  // half), and the workers inside an invited function.
  std::atomic<uint64_t> m_invited{0};
  std::atomic<uint32_t> m_inside{0};
  WordSleepers m_sleepingWorkers;
  WordSleepers m_sleepingCallers;
};

}  // namespace motion
