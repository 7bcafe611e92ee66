/*
 * Checks the stored byte forms of values that are read and written by numeric type code, and how
 * the enumeration type registers and builds its default value. Most tests first create a
 * BoundReflection, which puts its own registrator and services in the global slots, then fetch a
 * reader or writer from those services by code. The member descriptor passed along carries the
 * same code as the lookup. Streams are built in memory, and a reader must get the swap flag its
 * bytes were written with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "storage/reflx/chunkstream.h"
#include "kernel/text/hashname.h"
#include "ui/valuetypes.h"

namespace {

// A class registrator and identifiable services bound for the test.
class BoundReflection {
 public:
  BoundReflection() : m_pRegistrator(reflx::g_pClassRegistrator.Get()), m_pServices(reflx::g_pIdentifiableServices.Get()) {
    reflx::g_pClassRegistrator.Set(&m_Registrator);
    reflx::g_pIdentifiableServices.Set(&m_Services);
    ui::ValueTypes_Register(m_Services);
  }
  // The body runs before the members are destroyed, so the global slots stop pointing at them
  // while they still exist.
  ~BoundReflection() {
    reflx::g_pClassRegistrator.Set(m_pRegistrator);
    reflx::g_pIdentifiableServices.Set(m_pServices);
  }
  reflx::ClassRegistrator m_Registrator;
  reflx::IdentifiableServices m_Services;

 private:
  reflx::ClassRegistratorInterface* m_pRegistrator;
  reflx::IdentifiableServicesInterface* m_pServices;
};

reflx::MemberDescriptor Member(uint32_t code) {
  reflx::MemberDescriptor m{};
  m.m_TypeWord = reflx::MakeTypeWord(code, reflx::kKindSingle, 1);
  return m;
}

// Builds the expected or input bytes; swap must match the reader that will consume them.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, bool swap) {
  data::ChunkWriter w(swap);
  for (uint32_t v : words) w.WriteU32(v);
  return w.GetBytes();
}

TEST(ValueTypes, AnEmptyOrNullWideStringIsCountOneAndOneZeroUnit) {
  for (bool swap : {false, true}) {
    // The cast gives both list elements one pointer type, which the braced list needs to be
    // deduced.
    for (const char16_t* text : {static_cast<const char16_t*>(nullptr), u""}) {
      data::ChunkWriter w(swap);
      ui::StringType::Write(text, w);
      // Four bytes of count plus one two-byte unit: the count includes the terminator.
      ASSERT_EQ(w.GetBytes().size(), 6u);
      data::ChunkReader r(w.GetBytes().data(), w.GetBytes().size(), swap);
      uint32_t count = 0;
      // Starts nonzero, so the zero checked below has to come from the stream.
      uint16_t unit = 7;
      ASSERT_TRUE(r.ReadU32(&count));
      ASSERT_TRUE(r.ReadU16(&unit));
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(unit, 0u);
    }
    // A text round trip.
    data::ChunkWriter w(swap);
    ui::StringType::Write(u"Hallo", w);
    data::ChunkReader r(w.GetBytes().data(), w.GetBytes().size(), swap);
    char16_t* read = nullptr;
    ASSERT_TRUE(ui::StringType::Read(&read, r));
    EXPECT_EQ(std::u16string(read), u"Hallo");
    // Read hands over an allocated string that the caller must free.
    mem::GetAllocator()->Free(read);
  }
}

TEST(ValueTypes, SharedReferencesReadBothStoredForms) {
  BoundReflection reflection;
  reflx::ScalarReader read = reflection.m_Services.GetScalarReader(40);
  reflx::ScalarWriter write = reflection.m_Services.GetScalarWriter(40);
  ASSERT_NE(read, nullptr);
  const reflx::MemberDescriptor member = Member(40);
  for (bool swap : {false, true}) {
    // The old form: one key per value; the new: a zero word, then the key.
    for (const std::vector<uint8_t>& bytes : {Words({0x11, 0x22}, swap), Words({0, 0x11, 0, 0x22}, swap)}) {
      data::ChunkReader r(bytes.data(), bytes.size(), swap);
      reflx::SharedRef refs[2] = {{nullptr, 9}, {nullptr, 9}};
      reflx::ReadContext context{&reflection.m_Services, &r, 1, nullptr};
      ASSERT_TRUE(read(context, member, refs, 2));
      EXPECT_EQ(refs[0].m_Word, 0x11u);
      EXPECT_EQ(refs[1].m_Word, 0x22u);
      // Both forms must be consumed whole, 8 bytes for the old and 16 for the new, or whatever
      // follows would be read from the wrong place.
      EXPECT_EQ(r.GetPos(), bytes.size());
    }
    // Written in the one-word form.
    reflx::SharedRef refs[2] = {{nullptr, 0x33}, {nullptr, 0x44}};
    data::ChunkWriter w(swap);
    reflx::WriteContext wc{&reflection.m_Services, &w, 1};
    write(wc, member, refs, 2);
    EXPECT_EQ(w.GetBytes(), Words({0x33, 0x44}, swap));
  }
}

TEST(ValueTypes, PairsVectorsAndRuntimeValuesKeepTheirStoredForms) {
  BoundReflection reflection;
  data::ChunkWriter w(false);
  reflx::WriteContext wc{&reflection.m_Services, &w, 1};
  const ui::PackedPair pairs[2] = {{0xABCDEF00u, 1, 2}, {0xABCDEF00u, 3, 5}};  // the second half's bit 0 set
  reflection.m_Services.GetScalarWriter(41)(wc, Member(41), pairs, 2);
  // Two pairs go in but one record comes out: the shared word in little-endian order, then 5 and 3
  // from the second pair. Nothing of the pair holding 1 and 2 is stored, as its second half, 2,
  // has bit 0 clear.
  EXPECT_EQ(w.GetBytes(), (std::vector<uint8_t>{0x00, 0xEF, 0xCD, 0xAB, 5, 0, 3, 0}));
  const ui::RuntimeValue values[1] = {{&w, 0x77}};
  data::ChunkWriter rw(false);
  reflx::WriteContext rwc{&reflection.m_Services, &rw, 1};
  reflection.m_Services.GetScalarWriter(49)(rwc, Member(49), values, 1);
  // Only the word 0x77 is stored; the pointer beside it leaves no bytes.
  EXPECT_EQ(rw.GetBytes(), Words({0x77}, false));
  std::vector<uint8_t> vector = Words({1, 2, 3, 4, 5, 6}, true);
  data::ChunkReader r(vector.data(), vector.size(), true);
  reflx::ReadContext rc{&reflection.m_Services, &r, 1, nullptr};
  uint32_t cells[6] = {};
  // Two values fill six cells, so each takes three words.
  ASSERT_TRUE(reflection.m_Services.GetScalarReader(48)(rc, Member(48), cells, 2));
  EXPECT_EQ(cells[5], 6u);
}

TEST(ValueTypes, StringLengthsBeyondTheStreamAreRefusedAndKeepTheString) {
  BoundReflection reflection;
  for (uint32_t code : {51u, 52u}) {
    SCOPED_TRACE(code);
    // Only four bytes follow the count, so even 5 is too long. The largest count would wrap to
    // 0xFFFFFFE0 if doubled to a byte size in 32 bits.
    for (uint32_t declared : {5u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
      std::vector<uint8_t> bytes = Words({declared, 0x41414141}, false);
      data::ChunkReader r(bytes.data(), bytes.size(), false);
      reflx::ReadContext rc{&reflection.m_Services, &r, 1, nullptr};
      void* kept = mem::GetAllocator()->Alloc(4);
      std::memset(kept, 0, 4);
      void* cell = kept;
      EXPECT_FALSE(reflection.m_Services.GetScalarReader(code)(rc, Member(code), &cell, 1));
      // A refused read must leave the old pointer in place and still allocated, since the test
      // frees it next.
      EXPECT_EQ(cell, kept);
      mem::GetAllocator()->Free(kept);
    }
    // Cut at every byte of a good string.
    data::ChunkWriter w(false);
    if (code == 52) {
      ui::StringType::Write(u"abc", w);
    } else {
      w.WriteU32(4);
      // The literal's fourth byte is its terminator, matching the count of 4.
      w.WriteBytes("abc", 4);
    }
    // Stops one short of the full size, so every prefix is incomplete, including cuts inside the
    // count itself.
    for (size_t cut = 0; cut < w.GetBytes().size(); ++cut) {
      data::ChunkReader r(w.GetBytes().data(), cut, false);
      reflx::ReadContext rc{&reflection.m_Services, &r, 1, nullptr};
      void* cell = nullptr;
      EXPECT_FALSE(reflection.m_Services.GetScalarReader(code)(rc, Member(code), &cell, 1)) << "cut at " << cut;
      EXPECT_EQ(cell, nullptr);
    }
  }
}

TEST(EnumData, RegisteringTwiceRegistersNothingTheSecondTime) {
  BoundReflection reflection;
  EXPECT_TRUE(data::EnumTypes_Register());
  // Taken after the first registration, so an extra class from the second call would show.
  const uint32_t classes = reflection.m_Registrator.GetClassCount();
  EXPECT_FALSE(data::EnumTypes_Register());
  EXPECT_EQ(reflection.m_Registrator.GetClassCount(), classes);
  EXPECT_EQ(HashName("data::Enum", 32), data::Enum::kClassId);
  EXPECT_EQ(HashName("data::Enum::Member", 32), data::Enum::Member::kClassId);
  const reflx::ClassRecord* record = reflection.m_Registrator.FindClass(data::Enum::kClassId);
  ASSERT_NE(record, nullptr);
  // A new enumeration has one member {0, "Default"}.
  void* storage = mem::GetAllocator()->Alloc(record->m_Size);
  // Builds the value in place, in storage sized by the class record; Release ends its use below.
  record->m_Create(storage);
  auto* value = static_cast<data::Enum*>(storage);
  ASSERT_EQ(value->m_members.m_Count, 1u);
  const auto* first = static_cast<const data::Enum::Member*>(value->m_members.m_pData);
  EXPECT_STREQ(first->m_coderName, "Default");
  EXPECT_EQ(value->m_sourceFile, big::InvalidKey);
  data::Enum::Release(value);
}

}  // namespace
