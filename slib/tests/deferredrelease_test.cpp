#include "slib/deferredrelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/mem/new.h"

namespace {

// Answers scripted IsReleasable results, then its steady answer; counts
// deletions.
class Resource final : public slib::Deferrable {
 public:
  explicit Resource(std::atomic<int>* deleted, bool free) : m_pDeleted(deleted), m_Free(free) {}
  ~Resource() override { ++*m_pDeleted; }
  uint32_t IsReleasable() override {
    if (m_Scripted > 0) {
      --m_Scripted;
      return m_ScriptAnswer;
    }
    return m_Free.load() ? 1 : 0;
  }
  std::atomic<int>* m_pDeleted;
  std::atomic<bool> m_Free;
  int m_Scripted = 0;
  uint32_t m_ScriptAnswer = 0;
};

class DeferredReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override { slib::DeferredReleaseList::Create(); }
  void TearDown() override { slib::DeferredReleaseList::Destroy(); }
  static slib::DeferredReleaseList* List() { return slib::DeferredReleaseList::Get(); }
  std::atomic<int> m_Deleted{0};
};

TEST_F(DeferredReleaseTest, FreeObjectsGoAtOnceBusyOnesOnceListed) {
  ASSERT_NE(List(), nullptr);
  slib::DeferredReleaseList::ReleaseOrDefer(mem::New<Resource>(&m_Deleted, true));
  EXPECT_EQ(m_Deleted.load(), 1);
  EXPECT_EQ(List()->GetCount(), 0u);

  Resource* busy = mem::New<Resource>(&m_Deleted, false);
  slib::DeferredReleaseList::ReleaseOrDefer(busy);
  slib::DeferredReleaseList::ReleaseOrDefer(busy);  // released twice while busy: listed once
  EXPECT_EQ(List()->GetCount(), 1u);
  List()->Step();
  EXPECT_EQ(m_Deleted.load(), 1);
  busy->m_Free = true;
  List()->Step();
  EXPECT_EQ(m_Deleted.load(), 2);
  EXPECT_EQ(List()->GetCount(), 0u);
}

TEST_F(DeferredReleaseTest, ShutdownDeletesBusyObjects) {
  for (int i = 0; i < 3; ++i) slib::DeferredReleaseList::ReleaseOrDefer(mem::New<Resource>(&m_Deleted, false));
  EXPECT_EQ(List()->GetCount(), 3u);
  slib::DeferredReleaseList::Destroy();
  EXPECT_EQ(m_Deleted.load(), 3);
  EXPECT_EQ(List(), nullptr);
}

// An object that said it may go and is busy again a moment later (the
// streaming thread picked it up in between) goes back on the list instead
// of being dropped from it and lost.
TEST_F(DeferredReleaseTest, ObjectBusyAgainDuringTheStepIsListedAgain) {
  Resource* flicker = mem::New<Resource>(&m_Deleted, false);
  slib::DeferredReleaseList::ReleaseOrDefer(flicker);
  ASSERT_EQ(List()->GetCount(), 1u);
  flicker->m_Scripted = 1;
  flicker->m_ScriptAnswer = 1;  // free for the step's first question, busy for the second
  List()->Step();
  EXPECT_EQ(m_Deleted.load(), 0);
  EXPECT_EQ(List()->GetCount(), 1u);
  flicker->m_Free = true;
  List()->Step();
  EXPECT_EQ(m_Deleted.load(), 1);
}

// Owners on another thread release while the main thread steps.
TEST_F(DeferredReleaseTest, ReleasesFromAnotherThreadWhileStepping) {
  constexpr int kObjects = 200;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < kObjects; ++i) {
      Resource* r = mem::New<Resource>(&m_Deleted, false);
      slib::DeferredReleaseList::ReleaseOrDefer(r);
      r->m_Free = true;
    }
    done = true;
  });
  while (!done.load()) List()->Step();
  loader.join();
  List()->Step();
  EXPECT_EQ(m_Deleted.load(), kObjects);
  EXPECT_EQ(List()->GetCount(), 0u);
}

}  // namespace
