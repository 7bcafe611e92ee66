// Library settings, the clock divisor and shared references across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plyx/host/runtime/plyxclock.h"
#include "plyx/host/runtime/hostobjects.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmutex.h"
#include "plyx/host/runtime/refcounted.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "win32/system.h"

namespace plyx {
namespace {

// Callbacks that supply no memory. The tests look at which pointers the settings accept and hand
// back, so real pages and blocks are not needed.
void* LibTestPage(MemContext*) { return nullptr; }
void LibTestPageFree(void*, MemContext*) {}
void* LibTestHeap(size_t, size_t, MemContext*, const uint32_t*) { return nullptr; }
void LibTestHeapFree(void*) {}

// The settings are static and shared by the whole process. Resetting on both sides keeps a test
// that ends initialised, or stops early, from making the setters of the next one refuse.
class PlyxLibTest : public ::testing::Test {
 protected:
  void SetUp() override { PlyxLib::ResetSettingsForTesting(); }
  void TearDown() override { PlyxLib::ResetSettingsForTesting(); }
};

TEST_F(PlyxLibTest, PageSettingsAreChecked) {
  struct Case {
    uint32_t size;
    bool alloc, free;
    int32_t result;
  };
  // Both callbacks or neither must be given; half a pair is refused. 4096 and 65536 pass, while
  // 6144, which is no power of two, and 2048 fail even with a full pair.
  const Case cases[] = {{4096, true, true, 0},    {6144, true, true, -1}, {2048, true, true, -1},
                        {8192, true, false, -1},  {8192, false, true, -1}, {65536, true, true, 0},
                        {8192, false, false, 0}};
  for (const Case& c : cases) {
    // Without this reset an accepted row would leave its page size behind, and the check for 0
    // after a refused row would see it.
    PlyxLib::ResetSettingsForTesting();
    EXPECT_EQ(PlyxLib::SetPageCallbacks(c.size, c.alloc ? &LibTestPage : nullptr, c.free ? &LibTestPageFree : nullptr),
              c.result)
        << c.size;
    // The last row succeeds with two null callbacks, so success alone does not mean that pages are
    // configured.
    EXPECT_EQ(PlyxLib::PagesConfigured(), c.result == 0 && c.alloc) << c.size;
    if (c.result != 0) {
      EXPECT_EQ(PlyxLib::PageSize(), 0u);
    }
  }
  EXPECT_EQ(PlyxLib::SetMemoryCallbacks(&LibTestHeap, nullptr), -1);
  EXPECT_EQ(PlyxLib::SetMemoryCallbacks(nullptr, &LibTestHeapFree), -1);
  EXPECT_EQ(PlyxLib::HeapAlloc(), nullptr);
  EXPECT_EQ(PlyxLib::SetLogCallback(nullptr), -20);
}

TEST_F(PlyxLibTest, SettersRefuseOnceInitialised) {
  EXPECT_EQ(PlyxLib::EnterInitialized(), -1);  // no memory callbacks yet
  ASSERT_EQ(PlyxLib::SetMemoryCallbacks(&LibTestHeap, &LibTestHeapFree), 0);
  ASSERT_EQ(PlyxLib::SetPageCallbacks(4096, &LibTestPage, &LibTestPageFree), 0);
  PlyxHostServices mine;
  ASSERT_EQ(PlyxLib::SetHostServices(&mine), 0);
  ASSERT_EQ(PlyxLib::EnterInitialized(), 0);
  EXPECT_TRUE(PlyxLib::IsInitialized());
  EXPECT_EQ(PlyxLib::SetMemoryCallbacks(nullptr, nullptr), -1);
  EXPECT_EQ(PlyxLib::SetPageCallbacks(8192, &LibTestPage, &LibTestPageFree), -1);
  EXPECT_EQ(PlyxLib::SetHostServices(nullptr), -1);
  // The refused calls must leave the earlier values in place.
  EXPECT_EQ(PlyxLib::HeapAlloc(), &LibTestHeap);
  EXPECT_EQ(PlyxLib::PageSize(), 4096u);
  EXPECT_EQ(PlyxLib::HostServices(), &mine);
  PlyxLib::LeaveInitialized();
  EXPECT_FALSE(PlyxLib::IsInitialized());
  // After leaving the initialised state setters work again, and null selects the default services,
  // whose factories below return null.
  EXPECT_EQ(PlyxLib::SetHostServices(nullptr), 0);
  EXPECT_EQ(PlyxLib::HostServices(), PlyxLib::DefaultHostServices());
  PlyxHostServices* d = PlyxLib::HostServices();
  EXPECT_EQ(d->CreateByteLoader(), nullptr);
  EXPECT_EQ(d->CreateFont("Arial", 0, 12), nullptr);
  EXPECT_EQ(d->CreateVideo(nullptr, PlyxVideoDescriptor{}, nullptr), nullptr);
  EXPECT_EQ(d->CreateDataProvider(nullptr, u"items"), nullptr);
}

TEST(PlyxClockTest, DivisorComesFromTheCounterFrequency) {
  win32::SetPerformanceCounterForTesting(3579545, 3579545LL * 2);
  PlyxClock::ResetForTesting();
  const uint64_t divisor = PlyxClock::Divisor();
  const uint64_t micros = PlyxClock::Microseconds();
  win32::ClearPerformanceCounterForTesting();
  PlyxClock::ResetForTesting();
  // 3579545 / 1000 is 3579 after truncation. Dividing by the smaller number makes the clock fast:
  // two seconds read as 2000304 microseconds.
  EXPECT_EQ(divisor, 3579u);
  // Two seconds of counts read about 0.015 % fast.
  EXPECT_EQ(micros, uint64_t{3579545} * 2 * 1000 / 3579);
  EXPECT_EQ(PlyxClock::Divisor(), 1000000u);
}

class Counted : public RefCounted {
 public:
  explicit Counted(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  void Destroy() override {
    // Clearing the mark before the delete lets a reader that wrongly still holds the object notice
    // it. The destroyed counter belongs to the test and must outlive the objects.
    alive = 0;
    destroyed_->fetch_add(1);
    delete this;
  }
  std::atomic<int> alive{0x600D};

 private:
  std::atomic<int>* destroyed_;
};

TEST(PlyxRefTest, AssignAndReleaseCountReferences) {
  std::atomic<int> destroyed{0};
  RefCounted* shared = nullptr;
  Counted* a = new Counted(&destroyed);
  RefCounted::Assign(&shared, a);
  // A new object starts at 0, so the count of 1 is the shared reference's own.
  EXPECT_EQ(a->RefCount(), 1);
  RefCounted* got = RefCounted::AtomicAcquire(&shared);
  EXPECT_EQ(got, a);
  EXPECT_EQ(a->RefCount(), 2);
  got->Release();
  // This drops the last reference and deletes the object; a must not be used afterwards.
  RefCounted::Assign(&shared, nullptr);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(RefCounted::AtomicAcquire(&shared), nullptr);
}

// One thread keeps swapping objects in and out while another acquires: it
// sees null or a live object, never one that was destroyed.
TEST(PlyxRefTest, AcquireRacingAnExchangeSeesOnlyLiveObjects) {
  std::atomic<int> destroyed{0};
  RefCounted* shared = nullptr;
  std::atomic<bool> stop{false};
  constexpr int kSwaps = 20000;
  std::thread writer([&] {
    // Every third round stores null, so the writer also exercises empty references and creates
    // fewer objects than rounds.
    for (int i = 0; i < kSwaps; ++i) RefCounted::Assign(&shared, (i % 3 == 2) ? nullptr : new Counted(&destroyed));
    RefCounted::Assign(&shared, nullptr);
    stop.store(true);
  });
  int seen = 0;
  int bad = 0;
  while (!stop.load()) {
    if (RefCounted* r = RefCounted::AtomicAcquire(&shared)) {
      if (static_cast<Counted*>(r)->alive.load() != 0x600D) ++bad;
      ++seen;
      r->Release();
    }
  }
  writer.join();
  EXPECT_EQ(bad, 0);
  // Of 20000 rounds 6666 store null, which leaves 13334 objects. The writer's final Assign and the
  // reader's own releases have all run by now, so each object must be gone.
  EXPECT_EQ(destroyed.load(), kSwaps - kSwaps / 3);
  (void)seen;
}

TEST(PlyxMutexTest, SerialisesThreads) {
  PlyxMutex mutex;
  int64_t counter = 0;
  std::thread a([&] {
    for (int i = 0; i < 20000; ++i) {
      PlyxMutexLock lock(mutex);
      // A plain integer on purpose: without the lock the two threads could lose increments and
      // miss 40000.
      ++counter;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    PlyxMutexLock lock(mutex);
    ++counter;
  }
  a.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace plyx
