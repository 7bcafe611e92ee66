/*
 * Exercises a spatial registry that keeps entries as pairs of min and max markers sorted along
 * three axes and tracks which entries overlap. Entries are allocated, given bounds and then
 * sorted; a sort brings axis order, pair bits and partner lists up to date with those bounds. Most
 * tests build their own group through the fixture, while the last one drives the global registry
 * instead. Released entries are either parked for reuse or destroyed at once, and both paths are
 * checked through the marker, active and recycled counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/spatial/spatialregistry.h"
#include "win32/sync.h"

namespace {

using mth::Vector3;

class SpatialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The byte count taken here is the baseline for the leak check in TearDown, so it has to
    // precede every allocation a test makes.
    ASSERT_NE(mem::GetAllocator(), nullptr);
    before = mem::GetAllocator()->GetUsedBytes();
  }
  void TearDown() override {
    // Teardown order matters: the group and the global registry must both be gone before used
    // bytes are compared. The group is null in the test that never calls Make, and Shutdown also
    // runs when a test has already shut the registry down.
    SpatialRegistry::Destroy(group);
    SpatialRegistry_Shutdown();
    EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
  }

  void Make(uint32_t capacity, uint32_t staticFlag = 0) {
    group = SpatialRegistry::Create(1, true, true, true, capacity, staticFlag);
    ASSERT_NE(group, nullptr);
  }
  SpatialRegistryEntry* Alloc() {
    // Allocation happens with the group's mutex held. The result is null once the table is full,
    // so callers that depend on it check it.
    win32::WaitForSingleObject(group->GetMutex(), win32::INFINITE);
    SpatialRegistryEntry* entry = group->AllocEntry();
    win32::ReleaseMutex(group->GetMutex());
    return entry;
  }
  // The reference point is the midpoint of the box: corners 0 and 2 give 1.
  static void Place(SpatialRegistryEntry* entry, Vector3 mn, Vector3 mx) { entry->SetBounds({(mn + mx) * 0.5f, mn, mx}); }
  uint32_t Bits(const SpatialRegistryEntry* a, const SpatialRegistryEntry* b) const {
    return group->GetPairBits(static_cast<uint32_t>(a->m_Index), static_cast<uint32_t>(b->m_Index));
  }
  // Every axis list is in key order and holds two markers per entry.
  void ExpectSorted() const {
    for (uint32_t axis = 0; axis < 3; ++axis) {
      SpatialMarker* const* list = group->GetAxis(axis);
      // One key may exceed its successor by 1 and still pass: 11 before 10 is accepted, 12 before
      // 10 is not. Widening to 64 bits keeps the + 1 from overflowing on keys near the 32-bit
      // maximum.
      for (uint32_t i = 1; i < group->GetMarkerCount(); ++i)
        EXPECT_LE(int64_t{list[i - 1]->m_Key}, int64_t{list[i]->m_Key} + 1) << axis << " " << i;
    }
  }

  SpatialRegistry* group = nullptr;
  uint64_t before = 0;
};

TEST_F(SpatialTest, CapacitiesAndTables) {
  struct Case {
    uint32_t requested, capacity;
  } cases[] = {{0, 8}, {5, 8}, {8, 8}, {9, 9}, {2048, 2048}, {0xFFFF, 0xFFFF}, {70000, 0xFFFF}};
  // Requests are clamped to 8 through 0xFFFF and not rounded in between, so 9 stays 9.
  for (const Case& c : cases) EXPECT_EQ(SpatialRegistry::ClampCapacity(c.requested), c.capacity) << c.requested;
  // Same formula as the larger cases: (4 * 3) >> 6 is 0, which leaves just the trailing 12 bytes.
  // For 1024 it is 16368 * 12 + 12 = 196428.
  EXPECT_EQ(SpatialRegistry::PairTableBytes(4), 12u);
  EXPECT_EQ(SpatialRegistry::PairTableBytes(1024), ((1024ull * 1023) >> 6) * 12 + 12);
  EXPECT_EQ(SpatialRegistry::PairTableBytes(32767), ((32767ull * 32766) >> 6) * 12 + 12);
  Make(5);
  EXPECT_EQ(group->GetCapacity(), 8u);
  // The request of 5 becomes capacity 8, which gives four cells, as each entry takes two markers
  // on an axis.
  EXPECT_EQ(group->GetCellCount(), 4u);
  EXPECT_EQ(group->GetAxisCount(), 3u);
  EXPECT_EQ(group->GetKind(), 1);
  EXPECT_NE(group->GetMutex(), nullptr);
}

TEST_F(SpatialTest, EntriesActivateRecycleAndAreReused) {
  Make(16);
  SpatialRegistryEntry* e = Alloc();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_Index, 0);
  EXPECT_EQ(e->m_Flags, SpatialRegistryEntry::kNew | SpatialRegistryEntry::kActive);
  EXPECT_EQ(group->GetActive().m_Count, 1u);
  EXPECT_EQ(group->GetMarkerCount(), 2u);
  EXPECT_EQ(group->GetAxis(0)[0]->m_Key, 0x7FFFFFFD);
  EXPECT_EQ(group->GetAxis(0)[1]->m_Key, 0x7FFFFFFE);

  // Active again: nothing changes; inactive twice: once.
  TickList::SetActive(*group, e, true);
  EXPECT_EQ(group->GetActive().m_Count, 1u);
  TickList::SetActive(*group, e, false);
  TickList::SetActive(*group, e, false);
  EXPECT_EQ(group->GetActive().m_Count, 0u);
  EXPECT_EQ(e->m_Flags & SpatialRegistryEntry::kActive, 0u);
  TickList::SetActive(*group, e, true);

  int owner = 0;
  e->m_Links[0] = &owner;
  const float position[3] = {1, 2, 3};
  e->SetOwnerFlags(position);
  e->SetOwnerTransform(&owner);
  EXPECT_TRUE(e->m_Flags & SpatialRegistryEntry::kHasOwnerTransform);
  for (const SpatialMarker& m : e->m_Markers) EXPECT_TRUE(m.m_Flags & SpatialMarker::kRelative);

  // Recycled: out of the active list, flag 2 kept; reused by the next
  // allocation, cleared, with no new markers.
  group->ReleaseEntry(e, false);
  EXPECT_TRUE(e->m_Flags & SpatialRegistryEntry::kRecycled);
  // The flag alone does not prove membership in the active list: a recycled entry still carries it
  // while the active count is 0.
  EXPECT_TRUE(e->m_Flags & SpatialRegistryEntry::kActive);
  EXPECT_EQ(group->GetActive().m_Count, 0u);
  EXPECT_EQ(group->GetRecycled().m_Count, 1u);
  group->ReleaseEntry(e, false);
  EXPECT_EQ(group->GetRecycled().m_Count, 1u);
  SpatialRegistryEntry* again = Alloc();
  EXPECT_EQ(again, e);
  EXPECT_EQ(again->m_Index, 0);
  // A recycled entry leaves its markers in the axis lists, so reuse adds none.
  EXPECT_EQ(group->GetMarkerCount(), 2u);
  EXPECT_EQ(group->GetRecycled().m_Count, 0u);
  EXPECT_EQ(group->GetActive().m_Count, 1u);
  EXPECT_EQ(again->m_Links[0], nullptr);
  EXPECT_EQ(again->m_pOwnerPosition, nullptr);
  EXPECT_FALSE(again->m_Flags & SpatialRegistryEntry::kHasOwnerTransform);
  EXPECT_FALSE(again->m_Markers[0].m_Flags & SpatialMarker::kRelative);
  e->SetOwnerTransform(nullptr);

  e->SetBounds({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  // Stored bounds are padded by 0.01 on each side, 1 becoming 0.99 and 2 becoming 2.01; the
  // reference point is stored unpadded.
  EXPECT_NEAR(e->m_Bounds.m_Min.x, 0.99f, 1e-6f);
  EXPECT_NEAR(e->m_Bounds.m_Max.z, 2.01f, 1e-6f);
  EXPECT_EQ(e->m_Bounds.m_Reference, Vector3(0, 0, 0));
}

TEST_F(SpatialTest, RecycledEntriesAreTrimmedOnePerFrame) {
  Make(64);
  std::vector<SpatialRegistryEntry*> entries;
  for (int i = 0; i < 14; ++i) entries.push_back(Alloc());
  for (int i = 0; i < 12; ++i) group->ReleaseEntry(entries[i], false);
  ASSERT_EQ(group->GetRecycled().m_Count, 12u);
  // Recycling alone removes no markers: 14 entries still account for 28. Each trim then drops two,
  // and trimming stops when ten recycled entries remain, leaving 24 markers for those ten plus the
  // two active ones.
  EXPECT_EQ(group->GetMarkerCount(), 28u);
  group->UpdateFrame();
  EXPECT_EQ(group->GetRecycled().m_Count, 11u);
  EXPECT_EQ(group->GetEntry(0), nullptr);  // the first recycled is destroyed
  EXPECT_EQ(group->GetMarkerCount(), 26u);
  group->UpdateFrame();
  EXPECT_EQ(group->GetRecycled().m_Count, 10u);
  for (int frame = 0; frame < 3; ++frame) group->UpdateFrame();
  EXPECT_EQ(group->GetRecycled().m_Count, 10u);
  EXPECT_EQ(group->GetMarkerCount(), 24u);
  // A freed cell is taken again once recycling is used up.
  for (int i = 0; i < 10; ++i) Alloc();
  // The ten allocations above drain the recycled list, so this one needs an empty cell and gets
  // index 0, vacated by the first trim.
  SpatialRegistryEntry* fresh = Alloc();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->m_Index, 0);
  ExpectSorted();
}

TEST_F(SpatialTest, SortingTracksOverlappingPairs) {
  Make(16);
  SpatialRegistryEntry* a = Alloc();
  SpatialRegistryEntry* b = Alloc();
  SpatialRegistryEntry* c = Alloc();
  Place(a, {0, 0, 0}, {2, 2, 2});
  Place(b, {1, 1, 1}, {3, 3, 3});
  Place(c, {1, 5, 1}, {3, 6, 3});  // apart from both on y
  group->SortAxes();
  ExpectSorted();
  EXPECT_EQ(Bits(a, b), 3u);
  // The value matches the number of axes on which the pair overlaps. Here x and z overlap but y
  // does not (0 to 2 against 5 to 6), giving 2; only 3 makes the entries partners.
  EXPECT_EQ(Bits(a, c), 2u);
  EXPECT_EQ(Bits(b, c), 2u);
  EXPECT_TRUE(a->m_Partners.Contains(b));
  EXPECT_TRUE(b->m_Partners.Contains(a));
  EXPECT_EQ(c->m_Partners.m_Count, 0u);

  // b moves over to c: the pair a-b ends on every axis, b-c begins.
  Place(b, {1.5f, 5.5f, 1.5f}, {2.5f, 7, 2.5f});
  Place(a, {-3, 0, 0}, {-2, 2, 2});
  group->SortAxes();
  ExpectSorted();
  EXPECT_FALSE(a->m_Partners.Contains(b));
  EXPECT_TRUE(b->m_Partners.Contains(c));
  EXPECT_TRUE(c->m_Partners.Contains(b));
  // The boxes still share a range on z, 0 to 2 against 1.5 to 2.5, so the check is for less than 3
  // rather than for 0.
  EXPECT_LT(Bits(a, b), 3u);

  // Markers relative to an owner position sort by the sum.
  const float far[3] = {100, 0, 0};
  c->SetOwnerFlags(far);
  group->SortAxes();
  EXPECT_FALSE(b->m_Partners.Contains(c));
  // With 100 added, c spans 101 to 103 on x, past b's 2.5, so its max marker comes last.
  EXPECT_EQ(group->GetAxis(0)[group->GetMarkerCount() - 1], &c->m_Markers[1]);

  // Destroying an entry clears its pairs and partners.
  c->SetOwnerFlags(nullptr);
  group->SortAxes();
  ASSERT_TRUE(b->m_Partners.Contains(c));
  // Passing true destroys the entry immediately instead of recycling it; no sort is needed before
  // the checks below.
  group->ReleaseEntry(c, true);
  EXPECT_FALSE(b->m_Partners.Contains(c));
  EXPECT_EQ(group->GetMarkerCount(), 4u);
  EXPECT_EQ(group->GetEntry(2), nullptr);
  // Looked up by index because c is destroyed and its m_Index must not be read.
  EXPECT_EQ(group->GetPairBits(1, 2), 0u);
  ExpectSorted();
}

TEST_F(SpatialTest, ANewEntrySortsLastUntilItsBoundsAreSet) {
  Make(16);
  SpatialRegistryEntry* a = Alloc();
  SpatialRegistryEntry* b = Alloc();
  Place(a, {-5, -5, -5}, {-4, -4, -4});
  Place(b, {10, 10, 10}, {11, 11, 11});
  group->SortAxes();
  SpatialRegistryEntry* fresh = Alloc();
  // Its zero bounds would place it between a and b; it stays at the end of
  // every axis, overlapping nothing, through any number of sorts.
  for (int frame = 0; frame < 2; ++frame) {
    group->UpdateFrame();
    for (uint32_t axis = 0; axis < 3; ++axis) {
      // Six markers exist, so slots 4 and 5 are the last two. An entry's markers are stored as min
      // and max per axis, hence 2 * axis and 2 * axis + 1.
      EXPECT_EQ(group->GetAxis(axis)[4], &fresh->m_Markers[2 * axis]) << axis;
      EXPECT_EQ(group->GetAxis(axis)[5], &fresh->m_Markers[2 * axis + 1]) << axis;
    }
    // The values are unsigned, so a zero sum means both are zero.
    EXPECT_EQ(Bits(fresh, a) + Bits(fresh, b), 0u);
  }
  Place(fresh, {-1, -1, -1}, {1, 1, 1});
  group->UpdateFrame();
  ExpectSorted();
  for (uint32_t axis = 0; axis < 3; ++axis) {
    // The box from -1 to 1 lies between a, ending at -4, and b, starting at 10, so its markers
    // take the middle slots.
    EXPECT_EQ(group->GetAxis(axis)[2], &fresh->m_Markers[2 * axis]) << axis;
    EXPECT_EQ(group->GetAxis(axis)[3], &fresh->m_Markers[2 * axis + 1]) << axis;
  }
}

TEST_F(SpatialTest, AFullTableHandsOutNothing) {
  Make(8);  // four cells
  SpatialRegistryEntry* entries[4];
  // The reference stores each result in the array, and the macro evaluates its argument once, so
  // this makes exactly four allocations.
  for (SpatialRegistryEntry*& e : entries) ASSERT_NE(e = Alloc(), nullptr);
  EXPECT_EQ(Alloc(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(group->GetEntry(i), entries[i]);
  EXPECT_EQ(group->GetMarkerCount(), 8u);
}

TEST_F(SpatialTest, TheRegistryKeepsOneGroupFromTheConfiguration) {
  SpatialRegistry_Reset(0, 2048, 1);
  SpatialRegistryList* registry = SpatialRegistry_Get();
  ASSERT_NE(registry, nullptr);
  ASSERT_EQ(registry->m_GroupCount, 1u);
  SpatialRegistry* g0 = registry->m_ppGroups[0];
  EXPECT_EQ(g0->GetCapacity(), 2048u);
  EXPECT_EQ(g0->GetStaticFlag(), 1u);
  win32::WaitForSingleObject(g0->GetMutex(), win32::INFINITE);
  SpatialRegistryEntry* e = g0->AllocEntry();
  win32::ReleaseMutex(g0->GetMutex());
  Place(e, {1, 1, 1}, {2, 2, 2});
  // The static group is not re-sorted by the frame.
  SpatialRegistry_UpdateFrame();
  // The key still has its value from allocation although bounds were set: setting bounds leaves
  // the axis list alone until a sort, and the frame skipped it.
  EXPECT_EQ(g0->GetAxis(0)[0]->m_Key, 0x7FFFFFFD);
  SpatialRegistry_Reset(0, 100, 0);
  // The group is fetched again because the second Reset applies a new configuration; g0 and e
  // belong to the earlier one.
  EXPECT_EQ(SpatialRegistry_Get()->m_ppGroups[0]->GetCapacity(), 100u);
  SpatialRegistry_Shutdown();
  EXPECT_EQ(SpatialRegistry_Get(), nullptr);
}

}  // namespace
