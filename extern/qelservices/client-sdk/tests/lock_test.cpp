// CriticalSection on one thread (the two-thread test is in tsan/).
#include <gtest/gtest.h>

#include "qelservices/core/locks/criticalsection.h"
#include "tests/qelservicestestsupport.h"
#include "win32/thread.h"

namespace qelservices::testing {
namespace {

// Checks the owner and recursion count that a CriticalSection reports while ScopedLock guards nest
// on one thread, and that a lock created with an empty name reports a failed check yet still
// locks. Both tests read m_engineHook from the live client fixture to see which checks failed.
class LockTest : public LiveClientTest {};

TEST_F(LockTest, NestedGuardsKeepTheOwnerUntilTheOuterOneEnds) {
  CriticalSection lock(String("LockTest"), 16);
  EXPECT_EQ(lock.getOwner(), CriticalSection::kNoOwner);
  {
    ScopedLock outer(lock);
    {
      ScopedLock inner(lock);
      EXPECT_EQ(lock.getRecursionCount(), 2u);
      EXPECT_EQ(lock.getOwner(), win32::GetCurrentThreadId());
    }
    // Ending the inner guard takes the count from 2 to 1, not to 0, so this thread remains the
    // owner.
    EXPECT_EQ(lock.getRecursionCount(), 1u);
    EXPECT_EQ(lock.getOwner(), win32::GetCurrentThreadId());
  }
  EXPECT_EQ(lock.getRecursionCount(), 0u);
  EXPECT_EQ(lock.getOwner(), CriticalSection::kNoOwner);
  EXPECT_EQ(lockedRead(lock, 42), 42);
  EXPECT_TRUE(m_engineHook.m_failures.empty());
}

TEST_F(LockTest, AnUnnamedLockFailsTheCheckAndStillWorks) {
  CriticalSection lock(String(""));
  ASSERT_EQ(m_engineHook.m_failures.size(), 1u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_message, "Critical section shall have a name.");
  ScopedLock guard(lock);
  EXPECT_EQ(lock.getRecursionCount(), 1u);
}

}  // namespace
}  // namespace qelservices::testing
