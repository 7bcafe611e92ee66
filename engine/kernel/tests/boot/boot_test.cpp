/*
 * Checks that the core library and the engine allocator are up before ordinary static initialisers
 * run, and that global new and delete draw on that allocator. A static object records what it sees
 * before main, and the first test compares the record with the boot steps. The other tests
 * allocate through new and look at the owner, the byte count, the alignment and the result of a
 * request too large to meet.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/kernel/boot/bootorder.h"
#include "kernel/mem/allocator.h"
#include "tollix/core/initializer.h"
#include "win32/memory.h"

namespace {

// What an ordinary static initialiser of the program sees.
struct Observation {
  bool coreStarted;
  bool allocatorBound;
  bool blockInWindow;
  unsigned stepsDone;
};

Observation Observe() {
  Observation o{};
  o.coreStarted = Tollix::IsStarted();
  o.allocatorBound = mem::GetAllocatorIfBound() != nullptr;
  auto* block = new std::string(200, 'x');  // allocates twice: object and characters
  o.blockInWindow = win32::InAddressWindow(block) && win32::InAddressWindow(block->data());
  delete block;
  GetBootSteps(&o.stepsDone);
  return o;
}

// Evaluated during static initialisation, before a test can run, so the findings are stored for
// the first test to check.
const Observation g_SeenByStaticInitialiser = Observe();

mem::Allocator* Engine() { return dynamic_cast<mem::Allocator*>(mem::GetAllocatorIfBound()); }

TEST(Boot, CoreLibraryThenAllocatorBeforeOtherStaticInitialisers) {
  unsigned count = 0;
  const BootStep* steps = GetBootSteps(&count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(steps[0], BootStep::TeardownRegistered);
  EXPECT_EQ(steps[1], BootStep::CoreStarted);
  EXPECT_EQ(steps[2], BootStep::MemoryBooted);
  EXPECT_EQ(g_SeenByStaticInitialiser.stepsDone, 3u);
  EXPECT_TRUE(g_SeenByStaticInitialiser.coreStarted);
  EXPECT_TRUE(g_SeenByStaticInitialiser.allocatorBound);
  EXPECT_TRUE(g_SeenByStaticInitialiser.blockInWindow);
}

TEST(Boot, GlobalNewAndDeleteGoThroughTheEngineAllocator) {
  mem::Allocator* engine = Engine();
  ASSERT_NE(engine, nullptr);
  auto small = std::make_unique<int>(5);
  EXPECT_EQ(engine->FindOwner(small.get()), engine->GetPool(0));
  std::vector<double> big(1000, 1.0);
  EXPECT_EQ(engine->FindOwner(big.data()), engine->GetMainHeap());
  // Taken with small and big already allocated; nothing else may stay allocated until the last
  // comparison, which expects exactly this value.
  const uint64_t used = engine->GetUsedBytes();
  auto* array = new char[100000];
  EXPECT_TRUE(win32::InAddressWindow(array));
  EXPECT_GE(engine->GetUsedBytes(), used + 100000);
  delete[] array;
  EXPECT_EQ(engine->GetUsedBytes(), used);
  // Aligned beyond the usual default, so make_unique uses the aligned form of operator new.
  struct alignas(64) Wide {
    char bytes[64];
  };
  auto wide = std::make_unique<Wide>();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
  EXPECT_TRUE(win32::InAddressWindow(wide.get()));
}

TEST(Boot, ExhaustionGivesNullInsteadOfAnException) {
  constexpr size_t kHuge = size_t{1} << 46;
  EXPECT_EQ(::operator new(kHuge, std::nothrow), nullptr);
  void* plain = nullptr;
  // The standard form would throw std::bad_alloc; here callers have to test for null.
  EXPECT_NO_THROW(plain = ::operator new(kHuge));
  EXPECT_EQ(plain, nullptr);
}

}  // namespace
