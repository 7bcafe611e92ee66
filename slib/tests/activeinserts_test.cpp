#include "slib/activeinserts.h"

#include <gtest/gtest.h>

namespace {

// Counts per group and value; each insert counts once, by its address.
TEST(ActiveInserts, CountsValuesPerGroupOncePerInsert) {
  slib::ActiveInserts registry;
  int a = 0, b = 0;
  EXPECT_FALSE(registry.IsActive(0xFFFF, 0));  // all groups empty
  registry.Add(&a, 0x1 | 0x8, 42);
  registry.Add(&a, 0x1 | 0x8, 42);  // the same insert again: nothing
  registry.Add(&b, 0x1, 42);
  EXPECT_TRUE(registry.IsActive(0x1, 42));
  EXPECT_TRUE(registry.IsActive(0x8, 42));
  EXPECT_TRUE(registry.IsActive(0x8, 0));
  EXPECT_FALSE(registry.IsActive(0x2, 42));
  EXPECT_FALSE(registry.IsActive(0x1, 43));
  registry.Remove(&a, 0x1 | 0x8, 42);
  EXPECT_TRUE(registry.IsActive(0x1, 42));  // b still holds it
  EXPECT_FALSE(registry.IsActive(0x8, 0));
  registry.Remove(&a, 0x1, 42);  // not registered any more: nothing
  EXPECT_TRUE(registry.IsActive(0x1, 42));
  registry.Remove(&b, 0x1, 42);
  EXPECT_FALSE(registry.IsActive(0xFFFF, 0));
}

// Markers are told apart by their full 64-bit address: two inserts whose
// addresses share the low 32 bits are two inserts.
TEST(ActiveInserts, MarkersKeepTheirFullAddress) {
  slib::ActiveInserts registry;
  const void* low = reinterpret_cast<const void*>(uintptr_t{0x0000000112345678});
  const void* high = reinterpret_cast<const void*>(uintptr_t{0x0000000212345678});
  registry.Add(low, 0x4, 7);
  registry.Add(high, 0x4, 7);
  registry.Remove(low, 0x4, 7);
  EXPECT_TRUE(registry.IsActive(0x4, 7));
  registry.Remove(high, 0x4, 7);
  EXPECT_FALSE(registry.IsActive(0x4, 7));
}

}  // namespace
