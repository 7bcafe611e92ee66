#pragma once
// Detects calls of a guarded method from two threads at once, or nested
// deeper than allowed. It does not block: a violation is a failed check and
// the call goes on (the counters change all the same).
#include <cstdint>

namespace qelservices {

class SingleThreadCallPolicy {
 public:
  // maximumRecursionLevel 0: no limit; validThread 0: any thread.
  explicit SingleThreadCallPolicy(uint32_t maximumRecursionLevel = 0, uint32_t validThread = 0)
      : m_maximumRecursionLevel(maximumRecursionLevel), m_validThread(validThread) {}
  virtual ~SingleThreadCallPolicy() = default;

  virtual void enter();
  virtual void leave();

  uint32_t getCurrentRecursionLevel() const { return m_currentRecursionLevel; }
  uint32_t getCurrentThread() const { return m_currentThread; }

 private:
  uint32_t m_currentRecursionLevel = 0;
  uint32_t m_currentThread = 0;
  uint32_t m_maximumRecursionLevel;
  uint32_t m_validThread;
};

// Enters on construction, leaves on destruction.
class ScopedCallPolicy {
 public:
  explicit ScopedCallPolicy(SingleThreadCallPolicy& policy) : m_policy(policy) { m_policy.enter(); }
  ~ScopedCallPolicy() { m_policy.leave(); }
  ScopedCallPolicy(const ScopedCallPolicy&) = delete;
  ScopedCallPolicy& operator=(const ScopedCallPolicy&) = delete;

 private:
  SingleThreadCallPolicy& m_policy;
};

}  // namespace qelservices
