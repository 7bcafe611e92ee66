// The allocation hook, array blocks, counted objects and SmartPointer on
// one thread (the race tests are in tsan/).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qelservices/core/memory/arrays.h"
#include "qelservices/core/memory/smartpointer.h"

namespace qelservices {
namespace {

// Tests the memory layer from the bottom up: the raw allocation hook, then array blocks with a
// header in front of their elements, then reference counting through SmartPointer. The helper
// types count their own destructions, in globals for Counted24 and in a caller's int for Probe, so
// the tests can tell exactly when lifetimes end. The death test at the end covers deleting an
// object that a holder still counts.
TEST(QelServicesMemAlloc, ServesPowerOfTwoAlignmentsUpTo16AndRefusesOthers) {
  struct Row {
    size_t alignment;
    bool served;
  };
  const Row rows[] = {{1, true}, {2, true}, {4, true}, {8, true}, {16, true}, {0, false}, {3, false}, {32, false}};
  for (const Row& row : rows) {
    void* block = QelServicesMemAlloc(40, row.alignment, nullptr, kQelServicesChannel, MemCategory_Object, "",
                                      "memory_test", 1, nullptr);
    EXPECT_EQ(block != nullptr, row.served) << row.alignment;
    // A refused row has no block to check or free, and for alignment 0 this also keeps the modulo
    // below from dividing by zero.
    if (!block) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % row.alignment, 0u) << row.alignment;
    std::memset(block, 0xAB, 40);  // the whole size is usable
    memFree(block, MemCategory_FreeObject);
  }
}

struct alignas(16) Wide {
  double m_value[3] = {1.0, 2.0, 3.0};
};

int g_constructed = 0;
int g_destroyed = 0;
struct Counted24 {
  Counted24() { ++g_constructed; }
  ~Counted24() { ++g_destroyed; }
  char m_bytes[24];
};

TEST(ArrayBlocks, HeaderHoldsCountAndSizeAndKeepsElementAlignment) {
  EXPECT_EQ(newArray<Counted24>(0), nullptr);

  // The counters are globals, so they are cleared here for the test to hold when it is repeated in
  // one process.
  g_constructed = g_destroyed = 0;
  Counted24* small = newArray<Counted24>(41);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(g_constructed, 41);
  EXPECT_EQ(arrayCount(small), 41u);
  EXPECT_EQ(arrayHeaderSize(small), 8u);
  deleteArray(small);
  EXPECT_EQ(g_destroyed, 41);

  Wide* wide = newArray<Wide>(3);
  ASSERT_NE(wide, nullptr);
  // Wide needs 16-byte alignment, so its header grows from the 8 bytes seen above to 16. With 8,
  // the first element would start off a 16-byte boundary.
  EXPECT_EQ(arrayHeaderSize(wide), 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 16, 0u);
  EXPECT_EQ(wide[2].m_value[2], 3.0);
  deleteArray(wide);

  // A count whose byte size does not fit is refused, not wrapped.
  EXPECT_EQ(arrayAlloc(0xFFFFFFFFu, SIZE_MAX / 2, 8), nullptr);
}

class Probe : public RefCountedObject {
 public:
  explicit Probe(int* destroyed) : m_destroyed(destroyed) {}
  ~Probe() override { ++*m_destroyed; }

 private:
  int* m_destroyed;
};

class ProbeChild : public Probe {
 public:
  using Probe::Probe;
};

TEST(SmartPointer, CountsFollowEveryHolderAndTheLastReleaseDestroysOnce) {
  int destroyed = 0;
  Probe* probe = new Probe(&destroyed);
  SmartPointer<Probe> a(probe);
  EXPECT_EQ(probe->getRefCount(), 1);
  {
    SmartPointer<Probe> b(a);
    SmartPointer<Probe> c;
    c = b;
    EXPECT_EQ(probe->getRefCount(), 3);
    c = b;  // the same object: nothing changes
    EXPECT_EQ(probe->getRefCount(), 3);
  }
  EXPECT_EQ(probe->getRefCount(), 1);

  int otherDestroyed = 0;
  SmartPointer<Probe> other(new ProbeChild(&otherDestroyed));
  // The swap exchanges the pointers without touching the counts: a now holds the ProbeChild, other
  // holds probe, and each still has one holder.
  a.swap(other);
  EXPECT_EQ(a->getRefCount(), 1);
  EXPECT_EQ(other.get(), probe);
  EXPECT_EQ(probe->getRefCount(), 1);

  SmartPointer<ProbeChild> child(new ProbeChild(&otherDestroyed));
  SmartPointer<Probe> base(child);  // a derived holder converts
  EXPECT_EQ(child->getRefCount(), 2);

  other.reset();
  EXPECT_EQ(destroyed, 1);
  other.reset();
  EXPECT_EQ(destroyed, 1);
  a = nullptr;
  // Assigning nullptr to a has destroyed the first ProbeChild. The second is shared by base and
  // child, so it survives this reset and dies with the next, which makes 2.
  base.reset();
  child.reset();
  EXPECT_EQ(otherDestroyed, 2);
}

class Exposed : public RefCountedObject {
 public:
  ~Exposed() override = default;
};

TEST(RefCountedObjectDeathTest, DestroyingAHeldObjectStopsWithAMessage) {
  // The threadsafe style runs the test binary again for the death statement instead of continuing
  // in a bare fork, so the abort happens in a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Exposed* object = new Exposed;
        SmartPointer<Exposed> holder(object);
        delete object;  // still held once
      },
      "destroyed while 1 holder\\(s\\) still use it");
}

}  // namespace
}  // namespace qelservices
