/*
 * Drives a recursive reader/writer lock from several threads. In the blocking tests a helper
 * thread sets an atomic flag once it is inside, and the main thread sleeps before expecting that
 * flag still clear but polls before expecting it set. A slow machine can thus hide a broken lock,
 * but a sleep that is too short cannot fail a correct one. The last test drops the timing and lets
 * writers and readers collide on plain fields.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "polling.h"
#include "sextan/core/spinrwlock.h"

namespace Sextan {
namespace {

using namespace std::chrono_literals;

using test_support::WaitFor;

// Long enough for a thread that could take the lock to have taken it.
void Settle() { std::this_thread::sleep_for(20ms); }

TEST(SpinRWLockTest, WriterIsRecursiveAndOthersWaitForTheLastUnlock) {
  SpinRWLock lock;
  lock.LockWrite();
  lock.LockWrite();
  lock.LockWrite();
  EXPECT_EQ(lock.GetDepth(), 3);

  std::atomic<bool> writerIn{false}, readerIn{false};
  std::thread writer([&] {
    lock.LockWrite();
    writerIn = true;
    lock.UnlockWrite();
  });
  std::thread reader([&] {
    lock.LockRead();
    readerIn = true;
    lock.UnlockRead();
  });
  Settle();
  EXPECT_FALSE(writerIn);
  EXPECT_FALSE(readerIn);
  // Two of the three levels go, which leaves depth 1, so both threads must still be kept out.
  lock.UnlockWrite();
  lock.UnlockWrite();
  Settle();
  EXPECT_FALSE(writerIn);
  EXPECT_FALSE(readerIn);
  lock.UnlockWrite();
  EXPECT_TRUE(WaitFor([&] { return writerIn && readerIn; }));
  // The flags are set inside the sections, so the unlocks may still be pending here; joining first
  // makes the owner and reader count final.
  writer.join();
  reader.join();
  EXPECT_EQ(lock.GetOwner(), -1);
  EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(SpinRWLockTest, WriterMayReadInsideItsSection) {
  SpinRWLock lock;
  lock.LockWrite();
  lock.LockRead();
  // A read by the write owner counts as one more write level (depth 1 to 2), not as a reader.
  EXPECT_EQ(lock.GetReaderCount(), 0);
  EXPECT_EQ(lock.GetDepth(), 2);
  lock.UnlockRead();
  EXPECT_EQ(lock.GetDepth(), 1);
  lock.UnlockWrite();
  EXPECT_EQ(lock.GetDepth(), 0);
  EXPECT_EQ(lock.GetOwner(), -1);
  // Free again for anyone.
  std::thread other([&] {
    // Another thread has to try this, since the owner could enter again even with a level left
    // over.
    WriteLockGuard guard(&lock);
  });
  other.join();
}

TEST(SpinRWLockTest, ReaderWaitsForTheWriter) {
  SpinRWLock lock;
  lock.LockWrite();
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    ReadLockGuard guard(&lock);
    readerIn = true;
  });
  Settle();
  EXPECT_FALSE(readerIn);
  lock.UnlockWrite();
  EXPECT_TRUE(WaitFor([&] { return readerIn.load(); }));
  reader.join();
}

TEST(SpinRWLockTest, WriterWaitsForBothReaders) {
  SpinRWLock lock;
  std::atomic<int> readersIn{0};
  std::atomic<bool> release1{false}, release2{false}, writerIn{false};
  auto readerBody = [&](std::atomic<bool>& release) {
    lock.LockRead();
    ++readersIn;
    while (!release) std::this_thread::sleep_for(1ms);
    lock.UnlockRead();
  };
  std::thread r1(readerBody, std::ref(release1));
  std::thread r2(readerBody, std::ref(release2));
  // Both readers must be inside before the writer starts, or it could get in first.
  ASSERT_TRUE(WaitFor([&] { return readersIn == 2; }));
  EXPECT_EQ(lock.GetReaderCount(), 2);
  std::thread writer([&] {
    lock.LockWrite();
    writerIn = true;
    lock.UnlockWrite();
  });
  Settle();
  EXPECT_FALSE(writerIn);
  release1 = true;
  r1.join();
  Settle();
  EXPECT_FALSE(writerIn);
  release2 = true;
  r2.join();
  EXPECT_TRUE(WaitFor([&] { return writerIn.load(); }));
  writer.join();
}

TEST(SpinRWLockTest, ReadersNeverSeeAHalfWrittenRecord) {
  SpinRWLock lock;
  // Plain fields: a broken lock shows as a torn pair and as a data race under
  // ThreadSanitizer.
  struct {
    uint64_t a = 0, b = 0;
  } record;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        WriteLockGuard guard(&lock);
        {
          // Releasing this inner guard must not open the lock: a is then one ahead of b, which a
          // reader let in would count as torn.
          WriteLockGuard nested(&lock);
          ++record.a;
        }
        ++record.b;
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ReadLockGuard guard(&lock);
        if (record.a != record.b) ++torn;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn, 0);
  // Two writers of 2000 rounds each; a lost increment would leave less.
  EXPECT_EQ(record.a, 4000u);
  EXPECT_EQ(record.b, 4000u);
}

}  // namespace
}  // namespace Sextan
