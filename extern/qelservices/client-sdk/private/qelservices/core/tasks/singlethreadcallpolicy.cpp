/*
 * Checks that a section of code is entered by one thread at a time, and by one fixed thread if a
 * valid thread is set. It does not block: it records the thread inside and its nesting depth, and
 * reports a breach through check. Each enter needs a matching leave.
 */
#include "qelservices/core/tasks/singlethreadcallpolicy.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/tasks/objectthreadroot.h"

namespace qelservices {

namespace {
constexpr const char* kWrongThread =
    "Single thread call policy is not respected (method has been called from different thread)";
}  // namespace

void SingleThreadCallPolicy::enter() {
  const uint32_t caller = ObjectThreadRoot::getCurrentThreadId();
  if (m_currentRecursionLevel > 0) {
    check(caller == m_currentThread, "ObjectThreadRoot::getCurrentThreadId() == m_currentThread", kWrongThread);
  } else {
    check(m_currentThread == 0, "m_currentThread == 0", "invalid state");
    check(m_validThread == 0 || caller == m_validThread,
          "m_validThread == 0 || ObjectThreadRoot::getCurrentThreadId() == m_validThread", kWrongThread);
    // Recorded by the outermost enter only; 0 means that no thread is inside.
    m_currentThread = caller;
  }
  // Counted before the test: with a maximum of 1, a nested second enter makes the level 2 and is
  // reported. A maximum of 0 sets no limit.
  ++m_currentRecursionLevel;
  check(m_maximumRecursionLevel == 0 || m_currentRecursionLevel <= m_maximumRecursionLevel,
        "m_maximumRecursionLevel==0 || m_currentRecursionLevel <= m_maximumRecursionLevel",
        "Maximum recursion level is reached");
}

void SingleThreadCallPolicy::leave() {
  if (!check(m_currentRecursionLevel >= 1, "m_currentRecursionLevel >= 1", "Invalid state")) return;
  check(ObjectThreadRoot::getCurrentThreadId() == m_currentThread,
        "ObjectThreadRoot::getCurrentThreadId() == m_currentThread", kWrongThread);
  // Only the outermost leave frees the section for another thread.
  if (m_currentRecursionLevel == 1) m_currentThread = 0;
  --m_currentRecursionLevel;
}

}  // namespace qelservices
