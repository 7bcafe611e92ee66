/*
 * Drives the reflection services with hand-made class descriptions: sample objects are written as
 * chunk streams, read back in both byte orders, and compared. Describe fills a registry,
 * WriteSample turns a fixed object into bytes, and ReadBack fills an object from them. A class has
 * to be described before an object of it is written, read or released, since these steps look
 * members up in the same Reflection. Other cases use hand-built, cut or altered streams to pin
 * down what the reader skips and what it refuses. The last test works on the class registrator
 * alone.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/game/datamanager.h"
#include "kernel/stream/memorystream.h"
#include "reflectiontestsupport.h"

namespace storagetest {
namespace {

using reflx::MakeTypeWord;

// The hashes are fixed by hand so that expected stream bytes can be spelled out. kUnknown is the
// one the widening test registers for its local struct Two.
constexpr uint32_t kParent = 0x1000, kInner = 0x2000, kOuter = 0x3000, kUnknown = 0x4000;

struct Parent {
  uint32_t base;
};
// With the usual alignment, two bytes of padding separate a from b, which is why members are
// described by offsetof and not by adding up sizes.
struct Inner {
  uint16_t a;
  uint32_t b;
};
// The parent part lies at the start of the object, as a base class would.
struct Outer {
  Parent p;
  uint8_t flag;
  uint16_t half;
  uint32_t word;
  uint32_t fixed[4];
  reflx::DynamicArray halves;
  Inner inner;
  Inner pair[2];
  reflx::DynamicArray inners;
  uint32_t flagged;  // category 2
};

// Gives a new Inner the value {7, 7}, which no sample Inner holds, so a member the reader failed
// to fill cannot pass for stored data.
void CreateInner(void* p) { new (p) Inner{7, 7}; }
void DestroyInner(void*) {}

// The full description of Outer; `partial` leaves out members and the
// parent, as an older reader would.
void Describe(Reflection& r, bool partial) {
  r.m_Registrator.RegisterClass(0, kInner, "Inner", sizeof(Inner), alignof(Inner), CreateInner, DestroyInner, 0);
  // The first argument of MakeTypeWord is the element type: here 3 and 4 go with 16-bit members, 5
  // and 6 with 32-bit ones, 32 with objects. The second is the shape: 1 for a single value, 4 for
  // a fixed array, 5 for a dynamic one. A third, where given, holds the categories.
  r.Member(kInner, 1, MakeTypeWord(3, 1), offsetof(Inner, a), 2);
  r.Member(kInner, 2, MakeTypeWord(5, 1), offsetof(Inner, b), 4);
  r.m_Registrator.RegisterClass(0, kOuter, "Outer", sizeof(Outer), alignof(Outer), nullptr, nullptr, 0);
  if (!partial) {
    r.m_Registrator.RegisterClass(0, kParent, "Parent", sizeof(Parent), 4, nullptr, nullptr, 0);
    r.Member(kParent, 1, MakeTypeWord(5, 1), offsetof(Parent, base), 4);
    // The link takes no offset, which fits p being the first member of Outer.
    r.m_Registrator.AddParent(kOuter, kParent);
  }
  r.Member(kOuter, 10, MakeTypeWord(0, 1), offsetof(Outer, flag), 1);
  r.Member(kOuter, 11, MakeTypeWord(4, 1), offsetof(Outer, half), 2);
  if (!partial) r.Member(kOuter, 12, MakeTypeWord(6, 1), offsetof(Outer, word), 4);
  // The size decides the number of cells: 16 bytes of 4-byte cells make four, the partial 8 bytes
  // make two, although the real field always has room for four.
  r.Member(kOuter, 13, MakeTypeWord(5, 4), offsetof(Outer, fixed), partial ? 8 : 16);
  r.Member(kOuter, 14, MakeTypeWord(3, 5), offsetof(Outer, halves), sizeof(reflx::DynamicArray));
  r.Member(kOuter, 15, MakeTypeWord(32, 1), offsetof(Outer, inner), sizeof(Inner), kInner, true);
  r.Member(kOuter, 16, MakeTypeWord(32, 4), offsetof(Outer, pair), partial ? sizeof(Inner) : 2 * sizeof(Inner), kInner);
  r.Member(kOuter, 17, MakeTypeWord(32, 5), offsetof(Outer, inners), sizeof(reflx::DynamicArray), kInner);
  r.Member(kOuter, 18, MakeTypeWord(5, 1, 2), offsetof(Outer, flagged), 4);
}

// Dereferences the lookup result directly, so Outer must be registered with a member of this hash.
// Members 14 and 17, which Release asks for, are in both the full and the partial description.
const reflx::MemberDescriptor& MemberOf(Reflection& r, uint32_t hash) {
  return *r.m_Registrator.FindMember(r.m_Registrator.FindClass(kOuter), hash);
}

// Frees what a read allocated for the two dynamic arrays, and is called after failed reads too,
// since a read may stop with an array already filled. It must not be given the object inside
// WriteSample, whose arrays point at static storage.
void Release(Reflection& r, Outer& o) {
  reflx::ReleaseDynamicArray(o.halves, MemberOf(r, 14));
  reflx::ReleaseDynamicArray(o.inners, MemberOf(r, 17));
}

// The scalar values are nonzero, so they differ from the zeroed object a test reads into, and half
// and word change under a byte swap, so a missed swap shows. Both dynamic arrays stay empty, so
// copies of the result share no storage.
Outer Sample() {
  Outer o{};
  o.p.base = 0xB0B0B0B0u;
  o.flag = 1;
  o.half = 0xBEEF;
  o.word = 0x12345678u;
  for (uint32_t i = 0; i < 4; ++i) o.fixed[i] = 0xA0000000u + i;
  o.inner = Inner{0x0102, 0x03040506u};
  o.pair[0] = Inner{1, 2};
  o.pair[1] = Inner{3, 4};
  o.flagged = 99;
  return o;
}

std::vector<uint8_t> WriteSample(Reflection& r, bool swap, uint32_t mask) {
  Outer o = Sample();
  // Static storage is lent to the arrays for the duration of the write; nothing here has to be
  // freed.
  static uint16_t halves[3] = {0x1111, 0x2222, 0x3333};
  static Inner inners[2] = {{5, 6}, {8, 9}};
  o.halves = reflx::DynamicArray{halves, 3, 3};
  o.inners = reflx::DynamicArray{inners, 2, 2};
  data::ChunkWriter writer(swap);
  r.m_Services.WriteObject(&o, writer, kOuter, 0, mask);
  return writer.GetBytes();
}

// Reads the root header, then hands it to ReadObject together with the reader, which now stands at
// the object's contents. False can come from either step; if the header cannot be read, out is
// left untouched. When unrecognised is given, it collects records of what was skipped.
bool ReadBack(Reflection& r, const std::vector<uint8_t>& bytes, bool swap, uint32_t mask, Outer* out,
              data::ChunkWriter* unrecognised = nullptr) {
  data::ChunkReader reader(bytes.data(), bytes.size(), swap);
  data::ChunkHeader header;
  if (!reader.ReadHeader(&header)) return false;
  return r.m_Services.ReadObject(out, reader, header, mask, unrecognised);
}

TEST(ChunkStream, ObjectsRoundTripInBothByteOrders) {
  for (bool swap : {false, true}) {
    Reflection r;
    Describe(r, false);
    const std::vector<uint8_t> bytes = WriteSample(r, swap, 255);
    // The identifier: class hash and type word (object, kind 0); a swapped
    // stream stores the high word first, big-endian.
    const uint8_t little[8] = {0x00, 0x30, 0, 0, 0x20, 0, 0, 0};
    // Taken as one 64-bit number, type word 32 over hash 0x3000 is 0x0000002000003000. Its
    // big-endian bytes are this array; the little-endian ones put the hash first.
    const uint8_t big[8] = {0, 0, 0, 0x20, 0, 0, 0x30, 0x00};
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), swap ? big : little, 8), 0);

    Outer o{};
    ASSERT_TRUE(ReadBack(r, bytes, swap, 255, &o));
    const Outer s = Sample();
    EXPECT_EQ(o.p.base, s.p.base);
    EXPECT_EQ(o.flag, 1);
    EXPECT_EQ(o.half, 0xBEEF);
    EXPECT_EQ(o.word, s.word);
    EXPECT_EQ(std::memcmp(o.fixed, s.fixed, sizeof o.fixed), 0);
    ASSERT_EQ(o.halves.m_Count, 3u);
    // The last element is the one checked, because a wrong element size or a miscounted array
    // would show there first.
    EXPECT_EQ(static_cast<uint16_t*>(o.halves.m_pData)[2], 0x3333);
    EXPECT_EQ(o.inner.a, 0x0102);
    EXPECT_EQ(o.inner.b, 0x03040506u);
    EXPECT_EQ(o.pair[1].b, 4u);
    ASSERT_EQ(o.inners.m_Count, 2u);
    EXPECT_EQ(static_cast<Inner*>(o.inners.m_pData)[1].b, 9u);
    EXPECT_EQ(o.flagged, 99u);
    Release(r, o);
  }
}

TEST(ChunkStream, AnOlderReaderSkipsWhatItDoesNotKnowAndRecordsIt) {
  std::vector<uint8_t> bytes;
  {
    // The writer's registry goes out of scope before the read, so the reader can depend on nothing
    // but its own partial description.
    Reflection writer;
    Describe(writer, false);
    bytes = WriteSample(writer, true, 255);
  }
  Reflection r;
  Describe(r, true);
  Outer o{};
  // A value that is neither zero nor the stored 0x12345678 tells a skipped member apart from one
  // that was cleared or read.
  o.word = 0xDDDDDDDDu;
  data::ChunkWriter unrecognised(true);
  ASSERT_TRUE(ReadBack(r, bytes, true, 255, &o, &unrecognised));
  EXPECT_EQ(o.p.base, 0u);              // parent part unknown: skipped
  EXPECT_EQ(o.word, 0xDDDDDDDDu);     // member unknown: skipped
  EXPECT_EQ(o.half, 0xBEEF);          // what it knows is read
  EXPECT_EQ(o.fixed[0], 0xA0000000u);  // two cells kept, two skipped
  EXPECT_EQ(o.fixed[1], 0xA0000001u);
  EXPECT_EQ(o.fixed[2], 0u);
  EXPECT_EQ(o.pair[0].b, 2u);  // one object cell kept
  EXPECT_EQ(o.pair[1].b, 0u);
  // flagged is the last member described, so getting 99 here shows that the earlier skips left the
  // reader at the right position.
  EXPECT_EQ(o.flagged, 99u);
  Release(r, o);

  // The record: parent part, unknown member, surplus scalar cells, surplus
  // object cell; each a reference {position, size} with bit 20 set. Object
  // elements that were read appear as (empty) object chunks around what
  // was skipped inside them.
  data::ChunkReader records(unrecognised.GetBytes().data(), unrecognised.GetBytes().size(), true);
  std::vector<uint32_t> hashes;
  data::ChunkHeader h;
  while (records.GetPos() < unrecognised.GetBytes().size()) {
    ASSERT_TRUE(records.ReadHeader(&h));
    // Continuing right after the header steps into the object chunk, not over it, so records
    // nested inside would be met by the same loop.
    if (h.IsObject()) {
      EXPECT_EQ(h.GetHash(), kInner);
      continue;
    }
    EXPECT_NE(h.GetTypeWord() & reflx::kUnrecognisedBit, 0u);
    uint32_t pos = 0, size = 0;
    ASSERT_TRUE(records.ReadU32(&pos) && records.ReadU32(&size));
    // The reference points into the original stream. Adding as size_t keeps a large position and
    // size from wrapping round in 32 bits and passing the check.
    EXPECT_LE(static_cast<size_t>(pos) + size, bytes.size());
    hashes.push_back(h.GetHash());
  }
  // Hashes come in stream order, with the parent part first. The two surplus cells of member 13
  // make one record, not two.
  EXPECT_EQ(hashes, (std::vector<uint32_t>{kParent, 12, 13, 16}));
}

TEST(ChunkStream, ScalarsWidenButNeverNarrowAndMasksSelect) {
  Reflection r;
  struct Two {
    uint32_t wide;
    uint8_t narrow;
    uint32_t plain;
  };
  r.m_Registrator.RegisterClass(0, kUnknown, "Two", sizeof(Two), 4, nullptr, nullptr, 0);
  // Stored: wide as 8-bit, narrow as 32-bit, plain with category 0.
  data::ChunkWriter w(false);
  w.BeginObjectChunk(data::MakeChunkId(kUnknown, MakeTypeWord(32, 0)));
  w.OpenChunk(data::MakeChunkId(1, MakeTypeWord(1, 1)));
  const uint8_t byte = 0xFE;
  w.WriteBytes(&byte, 1);
  w.CloseChunk();
  w.OpenChunk(data::MakeChunkId(2, MakeTypeWord(5, 1)));
  w.WriteU32(0x01020304u);
  w.CloseChunk();
  w.OpenChunk(data::MakeChunkId(3, MakeTypeWord(5, 1)));
  w.WriteU32(77);
  w.CloseChunk();
  w.EndObjectChunk();
  // The members are described only now, which works because the stream above was built by hand and
  // needed no registry.
  r.Member(kUnknown, 1, MakeTypeWord(5, 1), offsetof(Two, wide), 4);
  r.Member(kUnknown, 2, MakeTypeWord(2, 1), offsetof(Two, narrow), 1);
  r.Member(kUnknown, 3, MakeTypeWord(5, 1), offsetof(Two, plain), 4);
  // Members described without a category are taken by masks that contain bit 0: 1 and 255 select
  // plain, 4 does not and leaves it 0.
  struct Case {
    uint32_t mask;
    uint32_t plain;
  } const cases[] = {{1, 77}, {255, 77}, {4, 0}};
  for (const Case& c : cases) {
    Two t{};
    data::ChunkReader reader(w.GetBytes().data(), w.GetBytes().size(), false);
    data::ChunkHeader header;
    ASSERT_TRUE(reader.ReadHeader(&header));
    ASSERT_TRUE(r.m_Services.ReadObject(&t, reader, header, c.mask, nullptr));
    // The reader must end behind the object even when the mask selects nothing, or a following
    // object would be read from the wrong place.
    EXPECT_EQ(reader.GetPos(), w.GetBytes().size());
    EXPECT_EQ(t.plain, c.plain) << c.mask;
    if (c.mask & 1) {
      // The stored byte is zero-extended: 0xFE becomes 254, where sign extension would give
      // 0xFFFFFFFE.
      EXPECT_EQ(t.wide, 0xFEu);
      // Cutting 0x01020304 down to a byte would give 4. The member keeps its 0 instead, and the
      // read as a whole still succeeds.
      EXPECT_EQ(t.narrow, 0);
    }
  }
  // An unregistered class and an object with no children change nothing.
  data::ChunkWriter empty(false);
  empty.BeginObjectChunk(data::MakeChunkId(kUnknown, MakeTypeWord(32, 0)));
  empty.EndObjectChunk();
  empty.BeginObjectChunk(data::MakeChunkId(0x9999, MakeTypeWord(32, 0)));
  // Four raw bytes are too short for even a chunk identifier, so this object can be passed only by
  // skipping it by its size, without parsing children.
  empty.WriteU32(5);
  empty.EndObjectChunk();
  Two t{1, 2, 3};
  data::ChunkReader reader(empty.GetBytes().data(), empty.GetBytes().size(), false);
  for (int i = 0; i < 2; ++i) {
    data::ChunkHeader header;
    ASSERT_TRUE(reader.ReadHeader(&header));
    ASSERT_TRUE(r.m_Services.ReadObject(&t, reader, header, 255, nullptr));
  }
  EXPECT_EQ(reader.GetPos(), empty.GetBytes().size());
  EXPECT_EQ(t.wide, 1u);
  EXPECT_EQ(t.plain, 3u);
}

TEST(ChunkStream, TruncatedLyingAndDamagedStreamsFailCleanly) {
  Reflection r;
  Describe(r, false);
  for (bool swap : {false, true}) {
    const std::vector<uint8_t> bytes = WriteSample(r, swap, 255);
    // Every truncation fails: as it is, and with the root's size made to
    // fit what is left, so that the cut falls inside the children.
    for (size_t length = 0; length < bytes.size(); ++length) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
      Outer o{};
      EXPECT_FALSE(ReadBack(r, cut, swap, 255, &o)) << length;
      Release(r, o);
      // Below 16 bytes the root header itself is incomplete, so there is no size field to adjust.
      if (length < 16) continue;
      const uint32_t size = static_cast<uint32_t>(length - 16) | data::kObjectChunkBit;
      // The size sits at bytes 8 to 11, high byte first in a swapped stream: with i = 0 the shift
      // is 24 if swapped and 0 if not. The object bit shares this word and has to be kept.
      for (int i = 0; i < 4; ++i) cut[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * (swap ? 3 - i : i)));
      // The same object is read into again, which relies on Release having left its arrays empty.
      EXPECT_FALSE(ReadBack(r, cut, swap, 255, &o)) << length;
      Release(r, o);
    }
    // A child that claims more than its parent holds fails; so does a
    // dynamic array whose count its chunk cannot hold.
    std::vector<uint8_t> lying = bytes;
    const size_t firstChildSize = 16 + 8;  // root header (16), child identifier (8)
    // Hits the high byte of the size in either order, index 24 when swapped and 27 when not, so
    // the size word becomes at least 0x7F000000.
    lying[firstChildSize + (swap ? 0 : 3)] = 0x7F;
    Outer o{};
    EXPECT_FALSE(ReadBack(r, lying, swap, 255, &o));
    Release(r, o);
    // One 16-bit cell of the halves array: a count of 1 reads it, a count
    // its chunk cannot hold is refused before the array is grown.
    for (uint32_t count : {1u, 1000u}) {
      data::ChunkWriter w(swap);
      w.BeginObjectChunk(data::MakeChunkId(kOuter, MakeTypeWord(32, 0)));
      w.OpenChunk(data::MakeChunkId(14, MakeTypeWord(3, 5)));
      const uint8_t dimensions = 1;
      // The payload is a zero word, the count, a dimensions byte, the count again and the cells: 4
      // + 4 + 1 + 4 + 2 = 15 bytes. A count of 1000 would need 2000 bytes of cells where 2 are
      // present.
      w.WriteU32(0);
      w.WriteU32(count);
      w.WriteBytes(&dimensions, 1);
      w.WriteU32(count);
      w.WriteU16(0x1111);
      w.CloseChunk();
      w.EndObjectChunk();
      Outer a{};
      EXPECT_EQ(ReadBack(r, w.GetBytes(), swap, 255, &a), count == 1) << count;
      if (count == 1) {
        ASSERT_EQ(a.halves.m_Count, 1u);
        EXPECT_EQ(static_cast<uint16_t*>(a.halves.m_pData)[0], 0x1111);
      } else {
        EXPECT_EQ(a.halves.m_Count, 0u);
        EXPECT_EQ(a.halves.m_pData, nullptr);
      }
      Release(r, a);
    }
  }
  // Seeded damage.
  const uint32_t failures = ReadDamaged(WriteSample(r, false, 255), 20261214u, 3000, [&](const std::vector<uint8_t>& d) {
    Outer o{};
    const bool read = ReadBack(r, d, false, 255, &o);
    Release(r, o);
    return read;
  });
  // Damage that lands in a plain value can still read well, so the number of failures is not
  // fixed; it only has to show that some damage was noticed.
  EXPECT_GT(failures, 0u);
}

TEST(ChunkStream, TheKernelReadsReflectionFromAResourceStream) {
  Reflection r;
  Describe(r, false);
  std::vector<uint8_t> bytes = WriteSample(r, false, 255);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{40}}) {
    // The bytes are copied for each cut and declared before the stream, so the buffer outlives the
    // stream that was given its address.
    std::vector<uint8_t> data(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut));
    MemoryStream stream(data.data(), static_cast<uint32_t>(data.size()));
    expo::ChunkHeader header;
    // The header is expected to be readable for each cut, so the failure of a shortened stream has
    // to come from ReadReflection.
    ASSERT_TRUE(expo::ReadChunkHeader(&stream, false, &header));
    reflx::IdentifiableServicesInterface* services = &r.m_Services;
    Outer o{};
    EXPECT_EQ(services->ReadReflection(&o, &stream, header, 255, 0), cut == 0) << cut;
    if (cut == 0) {
      EXPECT_EQ(o.p.base, Sample().p.base);
    }
    Release(r, o);
  }
}

TEST(ClassRegistrator, RegistrationLookupsAndModules) {
  reflx::ClassRegistrator registrator;
  // GetClass alone does not count as registration, yet a hash is already accepted as being itself.
  registrator.GetClass(5);
  EXPECT_FALSE(registrator.IsRegistered(5));
  EXPECT_TRUE(registrator.IsA(5, 5));
  EXPECT_TRUE(registrator.IsA(42, 42));  // not even looked up before
  registrator.RegisterClass(3, 6, "Six", 128, 8, nullptr, nullptr, 0);
  registrator.RegisterClass(4, 7, "Seven", 16, 4, nullptr, nullptr, 0);
  registrator.AddParent(7, 6);
  EXPECT_TRUE(registrator.IsA(7, 6));
  EXPECT_FALSE(registrator.IsA(6, 7));
  // The lookups below return the address of this very descriptor, so the registrator keeps the
  // pointer and m has to outlive its use.
  reflx::MemberDescriptor m{1, MakeTypeWord(5, 1, 0x0F), 0, 4, 0, false, nullptr};
  registrator.AddMember(6, &m);
  const reflx::ClassRecord* six = registrator.FindClass(6);
  EXPECT_EQ(registrator.FindMemberTyped(six, 1, MakeTypeWord(5, 1, 0xF0)), &m);  // categories ignored
  // Types 5 and 6 are both used for 32-bit members, but a typed lookup does not treat them as
  // equal.
  EXPECT_EQ(registrator.FindMemberTyped(six, 1, MakeTypeWord(6, 1)), nullptr);
  reflx::MethodDescriptor method{0xABCD, nullptr};
  registrator.AddMethod(6, &method);
  EXPECT_EQ(registrator.FindMethod(six, 0xABCD), &method);
  const uint32_t before = registrator.GetClassCount();
  registrator.UnregisterModule(3);
  EXPECT_EQ(registrator.GetClassCount(), before - 1);
  EXPECT_FALSE(registrator.IsRegistered(6));
  EXPECT_TRUE(registrator.IsRegistered(7));
  // Hash 42 matches nothing, so the search has to go on from class 7 to its unregistered parent
  // before it can answer no.
  EXPECT_FALSE(registrator.IsA(7, 42));  // its parent's record is still readable
}

}  // namespace
}  // namespace storagetest
