/*
 * Checks small kernel helpers against results worked out in the test itself: a second copy of the
 * random generator, a preloader that only records requests, a sorter with a simple cost and key
 * files built in memory. Several helpers work on process-wide state, so the tests take care of
 * what they share. The random table is located among reference tables instead of being assumed
 * fresh, the hook log is cleared before use, and the previous user manager is put back. The
 * owned-load test needs a process with no preloader installed when it begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/big/preloader.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/math/tables.h"
#include "kernel/stream/streamreader.h"
#include "kernel/util/registeredobject.h"
#include "kernel/util/requestsorter.h"
#include "kernel/util/smallutils.h"
#include "kernel/util/variantkeytable.h"
#include "testsupport/resource/resourcetestutil.h"

using testsupport::ResourceFileWriter;

namespace {

TEST(StringCrc32, StandardCrc) {
  restest::EnsureTables();
  EXPECT_EQ(StringCrc32("", -1), 0u);
  EXPECT_EQ(StringCrc32("abc", -1), 0x352441C2u);
  EXPECT_EQ(StringCrc32("abc", 3), 0x352441C2u);
  EXPECT_EQ(StringCrc32("abcdef", 3), 0x352441C2u);  // the length wins over the terminator
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(StringCrc32("123456789", -1), 0xCBF43926u);
  const char withZero[] = {'a', 0, 'b'};
  // With a length of 3 the bytes after the embedded zero count too, whereas -1 stops at the
  // terminator.
  EXPECT_NE(StringCrc32(withZero, 3), StringCrc32("a", -1));
}

// The generator's tables from the initial state, one after another.
std::vector<std::vector<float>> ReferenceTables(int count) {
  std::vector<std::vector<float>> tables;
  // Set once, outside the loop over the tables, so each table goes on from the state the one
  // before it left.
  uint32_t s = 42;
  for (int t = 0; t < count; ++t) {
    std::vector<float> table(mth::kRandomTableSize);
    for (float& v : table) {
      // The state stays below 131072 (2^17), so the largest intermediate value, 131071 x 3877 +
      // 29573 = 508191840, fits in 32 bits and the product never wraps.
      s = (s * 3877u + 29573u) % 131072u;
      // The XOR stays within 17 bits, so the scale, about 1/131071, maps it into 0 to 1.
      v = static_cast<float>((s >> 8) ^ s) * 7.6294527e-6f;
    }
    tables.push_back(table);
  }
  return tables;
}

TEST(RandomTable, StateCarriesOverBetweenFills) {
  restest::EnsureTables();
  const std::vector<std::vector<float>> reference = ReferenceTables(64);
  // The boot may have filled the table more than once in this process.
  auto current = [] { return std::vector<float>(mth::g_RandomTable, mth::g_RandomTable + mth::kRandomTableSize); };
  int index = -1;
  // Stops one short of the 64 reference tables, so that index + 1 below still names one.
  for (int t = 0; t < 63 && index < 0; ++t)
    if (reference[t] == current()) index = t;
  ASSERT_GE(index, 0);
  // Has to be a copy, because the refill writes over the same global array.
  const std::vector<float> before = current();
  mth::FillRandomTable();
  EXPECT_NE(current(), before);
  EXPECT_EQ(current(), reference[index + 1]);
  // The first entry of the first table comes from s = 42 x 3877 + 29573.
  const uint32_t s = (42u * 3877u + 29573u) % 131072u;
  // In numbers: 192407 % 131072 = 61335, 61335 >> 8 = 239, 61335 XOR 239 = 61304, and scaled that
  // is about 0.4677.
  EXPECT_EQ(reference[0][0], static_cast<float>((s >> 8) ^ s) * 7.6294527e-6f);
  for (float v : current()) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

// Global because the hook is a plain function that is handed nothing but the value; a test has to
// clear it before relying on its content.
std::vector<int> g_HookCalls;
void RecordHook(int32_t value) { g_HookCalls.push_back(value); }

TEST(PreloaderCallbackScope, CallsTheInstalledCallback) {
  restest::FakePreloader preloader;
  g_HookCalls.clear();
  { PreloaderCallbackScope scope(0); }  // no callback installed
  EXPECT_TRUE(g_HookCalls.empty());
  preloader.SetProgressHook(&RecordHook);
  {
    PreloaderCallbackScope first(0);
    EXPECT_EQ(g_HookCalls, std::vector<int>{0});
  }
  { PreloaderCallbackScope second(1); }
  // The scope reports its own value on entry and the opposite one on exit: 0 then 1 from the
  // first, 1 then 0 from the second.
  EXPECT_EQ(g_HookCalls, (std::vector<int>{0, 1, 1, 0}));
}

// Records the requests it is asked for.
class UtilRecordingPreloader final : public restest::FakePreloader {
 public:
  // Keeps the order of RequestLoad's parameters, since the recorder fills it by position.
  struct Call {
    big::Key key;
    void** out;
    loa::LoadCallback reader;
    uint32_t reserved;
    uintptr_t user;
    bool readAhead;
    big::Key requester;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback reader, uint32_t reserved, uintptr_t user,
                   bool readAhead, big::Key requester) override {
    // Nothing is loaded and out is not written, so what a test finds in its slot afterwards was
    // put there by RequestOwnedLoad.
    m_Calls.push_back({key, out, reader, reserved, user, readAhead, requester});
  }
  std::vector<Call> m_Calls;
};

struct UtilOwnedObject {
  int m_Value = 0;
};
void* UtilOwnedReader(const big::Key*) { return nullptr; }

TEST(PreloaderOwnedLoad, QueuesForTheOwnerIntoAClearedSlot) {
  UtilOwnedObject stale, owner;
  // Starts out non-null, so that a null afterwards proves the slot was cleared.
  UtilOwnedObject* slot = &stale;
  // Without a preloader the slot is left null and the caller told so.
  ASSERT_EQ(loa::g_pInterface, nullptr);
  EXPECT_FALSE(loa::RequestOwnedLoad(0x1234u, &slot, &UtilOwnedReader, &owner, 0x99u));
  EXPECT_EQ(slot, nullptr);

  UtilRecordingPreloader preloader;
  slot = &stale;
  EXPECT_TRUE(loa::RequestOwnedLoad(0x1234u, &slot, &UtilOwnedReader, &owner, 0x99u));
  EXPECT_EQ(slot, nullptr);  // null until the load completes
  // The slot and the owner are both optional. The type is spelled out because it cannot be deduced
  // from nullptr.
  EXPECT_TRUE(loa::RequestOwnedLoad<UtilOwnedObject>(0x5678u, nullptr, &UtilOwnedReader, nullptr, big::InvalidKey));
  ASSERT_EQ(preloader.m_Calls.size(), 2u);
  const UtilRecordingPreloader::Call& first = preloader.m_Calls[0];
  EXPECT_EQ(first.key, 0x1234u);
  EXPECT_EQ(first.out, reinterpret_cast<void**>(&slot));
  EXPECT_EQ(first.reader, &UtilOwnedReader);
  // The caller passes neither the reserved word nor the read-ahead flag: RequestOwnedLoad supplies
  // 0 and true, and sends the owner along as an integer.
  EXPECT_EQ(first.reserved, 0u);
  EXPECT_EQ(first.user, reinterpret_cast<uintptr_t>(&owner));
  EXPECT_TRUE(first.readAhead);
  EXPECT_EQ(first.requester, 0x99u);
  EXPECT_EQ(preloader.m_Calls[1].out, nullptr);
  EXPECT_EQ(preloader.m_Calls[1].user, 0u);
  EXPECT_EQ(preloader.m_Calls[1].requester, big::InvalidKey);
}

TEST(LinkedList, RemoveValue) {
  LinkedList list;
  int a = 0, b = 0, c = 0, absent = 0;
  list.PushBack(&a);
  list.PushBack(&b);
  list.PushBack(&c);
  list.PushBack(&b);
  // All four ints are 0, so this also shows that entries are matched by pointer and not by what
  // they point to.
  LinkedList::RemoveValue(&list, &absent);
  EXPECT_EQ(list.GetCount(), 4u);
  LinkedList::RemoveValue(&list, &b);  // only the first match
  EXPECT_EQ(list.GetCount(), 3u);
  std::vector<void*> values;
  // The list is a ring closed by the sentinel, so the walk ends when it is back there; an empty
  // list's sentinel points at itself.
  for (const LinkedList::Node* n = list.GetSentinel()->mp_Next; n != list.GetSentinel(); n = n->mp_Next) {
    EXPECT_EQ(n->mp_Next->mp_Prev, n);
    values.push_back(n->mp_Value);
  }
  EXPECT_EQ(values, (std::vector<void*>{&a, &c, &b}));
  LinkedList::RemoveValue(&list, &a);
  LinkedList::RemoveValue(&list, &b);
  LinkedList::RemoveValue(&list, &c);
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetSentinel()->mp_Next, list.GetSentinel());
}

TEST(SmallRecords, UnitInitialisers) {
  mth::Vector4 v(5, 5, 5, 5);
  mth::ResetUnitW(v);
  EXPECT_EQ(v, mth::Vector4(0, 0, 0, 1));
  float five[5] = {9, 9, 9, 9, 9};
  mth::ResetUnitWTwo(five);
  EXPECT_EQ(five[2], 0.0f);
  EXPECT_EQ(five[3], 1.0f);
  EXPECT_EQ(five[4], 2.0f);
}

class CountingHookUser : public RegisteredObject {};

TEST(RegisteredObject, UnregistersOnDestruction) {
  TarskUserManagerImplementation manager;
  // Kept so that the binding can be restored at the end for whatever runs later in this process.
  com::Component* previous = g_pTarskUserManager.GetComponent();
  g_pTarskUserManager.Set(&manager);
  {
    CountingHookUser user;
    // Nothing in the block unregisters the user; the count drops because its destructor does so
    // while the manager is still bound.
    manager.Register(&user, 0x10);
    EXPECT_EQ(manager.GetUserCount(), 1u);
  }
  EXPECT_EQ(manager.GetUserCount(), 0u);
  g_pTarskUserManager.Set(nullptr);
  { CountingHookUser unbound; }  // no manager: nothing to do
  g_pTarskUserManager.Set(previous);
}

// The disk scheduler's cost: the offset difference within one high word,
// else the file difference times 2^32 plus the low words' difference.
class OffsetSorter : public RequestSorter {
 public:
  OffsetSorter(double rate, double latency) : m_Rate(rate), m_Latency(latency) {}
  // The subtraction is unsigned: from 1200 to 1000 costs 200, while from 999 to 1000 wraps to 2^64
  // - 1.
  uint64_t Cost(const DevicePosition& from, const DevicePosition& to) override {
    if (from.mu32_OffsetHigh == to.mu32_OffsetHigh)
      return (uint64_t{from.mu32_OffsetHigh} << 32 | from.mu32_OffsetLow) -
             (uint64_t{to.mu32_OffsetHigh} << 32 | to.mu32_OffsetLow);
    return (uint64_t{from.mu32_File - to.mu32_File} << 32) + (from.mu32_OffsetLow - to.mu32_OffsetLow);
  }
  // The cast to a signed value undoes the wrap: a cost of 2^64 - 1 counts as -1, which at rate 100
  // and latency 0.5 gives 0.49.
  double CostToTime(uint64_t cost) override { return static_cast<double>(static_cast<int64_t>(cost)) * (1.0 / m_Rate) + m_Latency; }

 private:
  double m_Rate, m_Latency;
};

ShortRequest Short(uint32_t priority, uint32_t offset, uint32_t tag) {
  // The remaining fields are zeroed, so the high words match and the cost is a plain offset
  // difference. The tag shows where each request ended up.
  ShortRequest r{};
  r.mu32_Priority = priority;
  r.mu32_OffsetLow = offset;
  r.mu32_Word0 = tag;
  return r;
}

TEST(RequestSorter, PriorityThenCost) {
  OffsetSorter sorter(100.0, 0.5);
  const DevicePosition reference{0, 0, 1000, 0};
  std::vector<ShortRequest> requests = {Short(3, 5000, 1), Short(1, 1, 2), Short(2, 900, 3)};
  // Cost alone would give the offsets 900, 1, 5000, since the two behind the reference wrap; the
  // expected order shows that priority is compared first.
  sorter.SortRequests(requests.data(), 3, reference);
  EXPECT_EQ(requests[0].mu32_Priority, 3u);
  EXPECT_EQ(requests[1].mu32_Priority, 2u);
  EXPECT_EQ(requests[2].mu32_Priority, 1u);
  // Equal priorities: the larger unsigned cost first (a position behind the
  // reference wraps to a large cost).
  requests = {Short(1, 1100, 1), Short(1, 1500, 2), Short(1, 999, 3)};
  // The costs are 100, 500 and 2^64 - 1, hence the tags 3, 2, 1.
  sorter.SortRequests(requests.data(), 3, reference);
  EXPECT_EQ(requests[0].mu32_Word0, 3u);
  EXPECT_EQ(requests[1].mu32_Word0, 2u);
  EXPECT_EQ(requests[2].mu32_Word0, 1u);
  // Many equal costs stay a valid sort (the order must be strict).
  std::vector<ShortRequest> same(200, Short(1, 2000, 0));
  for (uint32_t i = 0; i < same.size(); ++i) same[i].mu32_Word0 = i;
  sorter.SortRequests(same.data(), static_cast<uint32_t>(same.size()), reference);
  std::vector<bool> seen(same.size());
  for (const ShortRequest& r : same) seen[r.mu32_Word0] = true;
  // Counting the distinct tags shows that no request was lost or duplicated, without fixing an
  // order among equals.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
}

TEST(RequestSorter, BatchAccumulatesTime) {
  OffsetSorter sorter(100.0, 0.5);
  const DevicePosition reference{0, 0, 1000, 0};
  BatchRequest one{};
  one.mu32_OffsetLow = 1200;
  sorter.SortBatch(&one, 1, reference);
  EXPECT_DOUBLE_EQ(one.mf64_Time, 200 / 100.0 + 0.5);  // the move from the reference

  std::vector<BatchRequest> batch(3, BatchRequest{});
  batch[0].mu32_OffsetLow = 1500;
  batch[1].mu32_OffsetLow = 1100;
  batch[2].mu32_OffsetLow = 1300;
  // Batches go the other way from single requests: the smallest cost comes first.
  sorter.SortBatch(batch.data(), 3, reference);
  EXPECT_EQ(batch[0].mu32_OffsetLow, 1100u);
  EXPECT_EQ(batch[1].mu32_OffsetLow, 1300u);
  EXPECT_EQ(batch[2].mu32_OffsetLow, 1500u);
  EXPECT_DOUBLE_EQ(batch[0].mf64_Time, 1.5);
  // Each move is measured from the entry before it and added to that entry's time: 100 / 100 + 0.5
  // = 1.5, then twice 200 / 100 + 0.5 = 2.5, giving 1.5, 4.0 and 6.5.
  EXPECT_DOUBLE_EQ(batch[1].mf64_Time, 1.5 + 2.5);
  EXPECT_DOUBLE_EQ(batch[2].mf64_Time, 1.5 + 2.5 + 2.5);

  BatchRequest untouched{};
  untouched.mf64_Time = 7.0;
  sorter.SortBatch(&untouched, 0, reference);  // an empty batch changes nothing
  EXPECT_EQ(untouched.mf64_Time, 7.0);
}

std::vector<uint8_t> VariantFile(uint32_t version, std::vector<uint32_t> keys, bool bigEndian = false) {
  ResourceFileWriter w(testsupport::TypeKey("VAR_"), version, bigEndian);
  for (uint32_t k : keys) w.U32(k);
  return w.Build();
}

TEST(VariantKeyTable, StoredKeysByVersion) {
  struct Case {
    uint32_t version;
    std::vector<uint32_t> stored;
    std::vector<uint32_t> expected;
  };
  const uint32_t A = 0xA, B = 0xB, C = 0xC, D = 0xD, E = 0xE, F = 0xF;
  // In these cases versions 0 and 1 store three keys, 2 and 4 store four, and 5 and 9 all six. A
  // slot that is not stored takes the second key, B, and not the first.
  const Case cases[] = {
      {0, {A, B, C}, {A, B, C, B, B, B}},
      {1, {A, B, C}, {A, B, C, B, B, B}},
      {2, {A, B, C, D}, {A, B, C, D, B, B}},
      {4, {A, B, C, D}, {A, B, C, D, B, B}},
      {5, {A, B, C, D, E, F}, {A, B, C, D, E, F}},
      {9, {A, B, C, D, E, F}, {A, B, C, D, E, F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> file = VariantFile(c.version, c.stored);
    MemoryStream stream = restest::StreamOver(file);
    StreamReader reader(&stream, false);
    VariantKeyTable table;
    ASSERT_TRUE(table.ReadFrom(reader));
    for (uint32_t i = 0; i < VariantKeyTable::kVariantCount; ++i) EXPECT_EQ(table.GetKey(i), c.expected[i]) << i;
    // Shows that exactly the stored keys were consumed; a wrong count for a version would leave
    // the stream short of its end or fail the read.
    EXPECT_TRUE(stream.IsAtEnd());
  }
  // Swapped payloads read the same keys.
  std::vector<uint8_t> swapped = VariantFile(4, {A, B, C, D}, true);
  MemoryStream stream = restest::StreamOver(swapped);
  StreamReader reader(&stream, true);
  VariantKeyTable table;
  ASSERT_TRUE(table.ReadFrom(reader));
  EXPECT_EQ(table.GetKey(3), D);
  EXPECT_EQ(table.GetKey(5), B);
}

TEST(VariantKeyTable, ReadChoosesTheCurrentVariant) {
  VariantKeyTable fresh;
  for (uint32_t i = 0; i < VariantKeyTable::kVariantCount; ++i) EXPECT_EQ(fresh.GetKey(i), big::InvalidKey);
  EXPECT_EQ(fresh.SetKey(4, 0x44), 4u);
  EXPECT_EQ(*fresh.GetKeyAddress(4), 0x44u);
  EXPECT_EQ(fresh.IsKeyTable(), 1);

  EXPECT_EQ(VariantKeyTable::Read(nullptr, 0), big::InvalidKey);
  std::vector<uint8_t> file = VariantFile(5, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15});
  // The false leaves the buffer with the caller, which is needed here because a vector owns it.
  // The key returned is that of variant 0.
  EXPECT_EQ(VariantKeyTable::Read(file.data(), static_cast<uint32_t>(file.size()), false), 0x10u);
  // The preloader's block is owned by the reader and freed.
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // Taken before the block is allocated, so finding the same figure after the read proves that the
  // read freed it. The block must therefore come from this allocator and must not be touched
  // afterwards.
  const uint64_t used = allocator->GetUsedBytes();
  void* block = allocator->Alloc(file.size());
  std::memcpy(block, file.data(), file.size());
  EXPECT_EQ(VariantKeyTable::Read(block, static_cast<uint32_t>(file.size())), 0x10u);
  EXPECT_EQ(allocator->GetUsedBytes(), used);
  // A malformed header gives no key.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 40);
  EXPECT_EQ(VariantKeyTable::Read(cut.data(), static_cast<uint32_t>(cut.size()), false), big::InvalidKey);
}

}  // namespace
