#pragma once
// Deferred call queues: variable-size call records addressed to targets,
// stored back to back in one growing buffer and handed to their targets at
// a point the owner chooses. A target destroyed with records still pending
// strikes them out of every queue of the process.
#include <cstdint>

#include "win32/sync.h"
#include "win32/types.h"

class DeferredCallTarget;

// Header of a call record; the target's arguments follow at m_ArgOffset.
// A record whose target is null was cancelled.
struct DeferredCall {
  DeferredCallTarget* m_Target;
  uint32_t m_Operation;  // chosen by the target class
  uint8_t m_Kind;
  uint8_t m_ArgOffset;  // from the record's start
  uint16_t m_Size;      // whole record, header included
};
static_assert(sizeof(DeferredCall) == 16, "the header grows with the target pointer");

class DeferredCallTarget {
 public:
  DeferredCallTarget() = default;
  DeferredCallTarget(const DeferredCallTarget&) = delete;
  DeferredCallTarget& operator=(const DeferredCallTarget&) = delete;
  // Strikes this target's records out of every queue when some are pending.
  virtual ~DeferredCallTarget();
  virtual uint32_t Execute(DeferredCall* record);
  virtual void Discard(DeferredCall* record);

  int32_t GetPendingCount() const;

 private:
  friend class DeferredCallQueue;
  volatile win32::LONG m_PendingCount = 0;
};

class DeferredCallVisitor {
 public:
  virtual ~DeferredCallVisitor() = default;
  // True strikes the record out (its target becomes null).
  virtual bool Visit(DeferredCall* record, void* argument) = 0;
};

class DeferredCallQueue {
 public:
  // Records are stored 8-aligned so their target pointers stay aligned.
  static constexpr uint32_t kRecordAlignment = 8;
  // First capacity of a queue that was never reserved.
  static constexpr uint32_t kMinimumCapacity = 16;

  DeferredCallQueue();
  ~DeferredCallQueue();
  DeferredCallQueue(const DeferredCallQueue&) = delete;
  DeferredCallQueue& operator=(const DeferredCallQueue&) = delete;

  // Grows the buffer to exactly bytes when it is smaller; false when it
  // cannot (the queue is unchanged).
  bool Reserve(uint32_t bytes);
  // Appends a copy of the record under the queue's mutex, so several threads
  // may push at once (a target's Execute may push to its own queue: the
  // mutex is re-entrant). False when the record is malformed (smaller than its
  // header) or the buffer cannot grow; the queue is then unchanged.
  bool Push(const DeferredCall* record);
  // Executes every live record (they stay until Reset); returns 1.
  int ExecuteAll();
  void DiscardRecords();
  void Reset(bool discard);
  void Visit(DeferredCallVisitor* visitor, void* argument);
  void CancelTarget(DeferredCallTarget* target, bool discard = false);
  static void CancelTargetInAllQueues(DeferredCallTarget* target);
  // As above, handing each record to the target's Discard first: a target
  // whose records own memory calls it from its own destructor, while its
  // Discard is still its own.
  static void DiscardTargetInAllQueues(DeferredCallTarget* target);
  // Visits every queue of the process, each under its mutex: for records
  // whose payload names an object that may be queued anywhere.
  static void VisitAllQueues(DeferredCallVisitor* visitor, void* argument);

  uint32_t GetSize() const { return m_Size; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint8_t* GetBuffer() const { return m_pBuffer; }

  // The process's registry of queues (for tests and diagnostics).
  static uint32_t GetRegisteredCount();
  static uint32_t GetRegistryCapacity();

 private:
  static uint32_t Stride(const DeferredCall* record);
  bool Append(const DeferredCall* record);
  void Lock();
  void Unlock();

  uint32_t m_Size = 0;
  uint32_t m_Capacity = 0;
  uint8_t* m_pBuffer = nullptr;
  // The queue's mutex: re-entrant and private to the process, held only for
  // an append or a walk (a critical section: no handle lookup per push).
  win32::CRITICAL_SECTION m_Mutex;
};
