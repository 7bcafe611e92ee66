#pragma once
// A unit of the client's asynchronous work. The scheduler runs a job on its
// worker thread one execution at a time; between executions the job waits in
// the ready queue or, for a while, in the waiting map. A job is shared
// through SmartPointer: its creator holds one reference, the scheduler one
// while the job is filed and one more while it runs.
#include <cstdint>

#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class Job : public RefCountedObject {
 public:
  enum State : int32_t {
    Initial = 0,
    Waiting = 1,
    Ready = 2,
    Running = 3,
    Complete = 4,
  };

  explicit Job(const String& name = String());

  // "Initial" ... "Complete"; any other value fails the check and gives
  // "Unknown".
  static const char* getStateName(int32_t state);
  // Whether the state machine allows the move.
  static bool isLegalTransition(int32_t from, int32_t to);

  // Checks the move (an illegal one is logged and reported, and made all
  // the same), logs it and stores the new state.
  void setState(int32_t state);
  State getState() const { return m_state; }

  const String& getName() const { return m_name; }

  // How long a job entering the scheduler as Waiting stays in its waiting
  // map.
  void setWaitTimeMs(uint64_t milliseconds) { m_waitTimeMs = milliseconds; }
  uint64_t getWaitTimeMs() const { return m_waitTimeMs; }

  // The dispatch deadline in steady milliseconds (0: none), stored by the
  // scheduler before each execution.
  void setDeadline(uint64_t deadlineMs) { m_deadlineMs = deadlineMs; }
  uint64_t getDeadline() const { return m_deadlineMs; }

  // Counted by the scheduler after each execution; 0 during the first.
  void incrementExecutionCount() { ++m_executionCount; }
  uint32_t getExecutionCount() const { return m_executionCount; }

  // Runs the job once.
  virtual void execute() { executeImpl(); }
  // Writes the job's dump at Debug, category Job.
  virtual void print();
  // Stops the job's work; nothing in the base.
  virtual void cancel() {}
  // Called before each step of a job that runs in steps.
  virtual void onPreStep() {}
  // Asked before the job is taken out of the scheduler on a cancel; kinds
  // that own outside work stop it here.
  virtual bool onCancelRequested() { return true; }

  // The multi-line dump that log lines about the job carry.
  String getDump() const;

 protected:
  ~Job() override = default;
  // The job's work.
  virtual void executeImpl() = 0;

 private:
  String m_name;
  State m_state = Initial;
  uint64_t m_waitTimeMs = 0;
  uint32_t m_executionCount = 0;
  uint64_t m_deadlineMs = 0;
};

}  // namespace qelservices
