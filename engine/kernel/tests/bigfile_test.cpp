/*
 * Exercises the path by which a resource file is recognised and opened: the table of types
 * searched by key, the 32-byte header with its payload and reference table, and the optional
 * marker and version in front of a block. The cases build files in memory, wrap them in a stream
 * and a reader, and let the header parse its part before payload reads go on from the same stream.
 * The header's check then weighs what was read against a row of the type table, so the header
 * cases rely on the row numbers that the table case pins down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/big/fileheader.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/big/versionedblock.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcetestutil.h"

using testsupport::ResourceFileWriter;
using testsupport::TypeKey;

namespace {

// Row of the ACT type, whose table version is 60. The header cases use 60 as the current version
// and 61 as one too new, so a table edit that moves this row or raises its version must be
// followed here.
constexpr uint32_t kActRow = 2;

TEST(ResourceTypeTable, RowsAndSearch) {
  static_assert(sizeof(ResourceTypeRow) == 24);
  const ResourceTypeRow* rows = ResourceTypeTable::GetRows();
  struct Case {
    uint32_t row;
    const char* key;
    const char* extension;
    uint32_t version;
  };
  // Rows 44 and 71 carry the same key with different extensions. A search by key reaches only the
  // first of them, so the second can be checked only by its row number, as here.
  const Case cases[] = {{0, "ACI", ".aci", 1},      {2, "ACT", ".act", 60},    {44, "VISU", ".geo", 0},
                        {71, "VISU", ".lod", 0},    {105, ".sld", ".sld", 6},  {107, "SMX_", ".smx", 4107},
                        {125, "Flex", ".tsr", 8},   {157, "VEL", ".vel", 7},   {158, "", ".", 7},
                        {159, "", ".", 2},          {160, "", ".", 2},         {161, "XXX", ".xxx", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(rows[c.row].mu32_Key, TypeKey(c.key));
    EXPECT_EQ(rows[c.row].mu32_Zero, 0u);
    EXPECT_STREQ(rows[c.row].ma_Extension, c.extension);
    EXPECT_EQ(ResourceTypeTable::GetVersion(c.row), c.version);
  }
  // The first row of a duplicate key wins; key 0 finds the first save part;
  // the sentinel is never found.
  EXPECT_EQ(ResourceTypeTable::Find(TypeKey("VISU")), 44u);
  EXPECT_EQ(ResourceTypeTable::Find(0), 158u);
  // Row 161 holds this key, yet the search does not return 161.
  EXPECT_EQ(ResourceTypeTable::Find(TypeKey("XXX")), 162u);
  EXPECT_EQ(ResourceTypeTable::Find(TypeKey("ACT")), kActRow);
  EXPECT_EQ(ResourceTypeTable::Find(TypeKey("CRV_")), 18u);
  EXPECT_EQ(ResourceTypeTable::Find(TypeKey("NOPE")), ResourceTypeTable::kNotFound);
  // Every non-zero key resolves to a row whose key matches.
  for (uint32_t i = 0; i < ResourceTypeTable::kRowCount; ++i) {
    const uint32_t found = ResourceTypeTable::Find(rows[i].mu32_Key);
    // A repeated key gives its first row, so the result may be lower than i but not higher: for
    // row 71 it is 44. The loop's bound has to stop short of row 161, whose key gives 162.
    ASSERT_LE(found, i);
    EXPECT_EQ(rows[found].mu32_Key, rows[i].mu32_Key);
  }
}

// Reads a file's header and returns the Check result against the row.
uint32_t CheckOf(std::vector<uint8_t> file, uint32_t row) {
  MemoryStream stream = restest::StreamOver(file);
  StreamReader reader(&stream, false);
  big::FileHeader header;
  // The result of Read can be dropped: a header that fails to read is left empty, and Check then
  // answers kEmpty.
  header.Read(reader);
  return header.Check(row);
}

TEST(FileHeader, CheckResults) {
  struct Case {
    const char* name;
    ResourceFileWriter writer;
    uint32_t row;
    uint32_t expected;
  };
  // U32(1) gives a file four payload bytes, so that it does not count as empty. In the last case
  // the key VISU resolves to row 44, so the check against row 71 fails although that row has the
  // same key.
  Case cases[] = {
      {"valid at the current version", ResourceFileWriter(TypeKey("ACT"), 60).U32(1), kActRow, big::FileHeader::kValid},
      {"older versions are valid", ResourceFileWriter(TypeKey("ACT"), 3).U32(1), kActRow, big::FileHeader::kValid},
      {"newer than the table", ResourceFileWriter(TypeKey("ACT"), 61).U32(1), kActRow, big::FileHeader::kVersionTooNew},
      {"empty even with a valid key", ResourceFileWriter(TypeKey("ACT"), 1), kActRow, big::FileHeader::kEmpty},
      {"references only are not empty", ResourceFileWriter(TypeKey("ACT"), 1).AddRef(7), kActRow,
       big::FileHeader::kValid},
      {"another type", ResourceFileWriter(TypeKey("ANI"), 1).U32(1), kActRow, big::FileHeader::kOtherType},
      {"unknown key", ResourceFileWriter(TypeKey("QQQQ"), 0).U32(1), kActRow, big::FileHeader::kOtherType},
      {"duplicate key checks against its first row", ResourceFileWriter(TypeKey("VISU"), 0).U32(1), 71,
       big::FileHeader::kOtherType},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckOf(c.writer.Build(), c.row), c.expected);
  }
}

TEST(FileHeader, ReadsFieldsAndPayloadInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian payload" : "little-endian payload");
    ResourceFileWriter writer(TypeKey("CRV_"), 4, bigEndian);
    // All five values differ, so a getter that read a neighbouring field would return a wrong
    // number. The first, second and fourth come back below as Word0, Word3 and Half14.
    writer.Words(0xA0A1A2A3, 0xB0B1B2B3, 0xC0C1C2C3, 0xD0D1, 0xE0E1);
    writer.U32(0x01020304).F32(2.5f).U16(0x1122);
    writer.AddRef(0x11111111, 0x22222222, 0x33333333).AddRef(0x44444444, 5, 6);
    std::vector<uint8_t> file = writer.Build();
    MemoryStream stream = restest::StreamOver(file);
    StreamReader reader(&stream, bigEndian);
    big::FileHeader header;
    // The result counts the header alone, although the reference table behind the payload has been
    // fetched by then too.
    ASSERT_EQ(header.Read(reader), 32u);
    EXPECT_EQ(header.GetTypeKey(), TypeKey("CRV_"));
    EXPECT_EQ(header.GetVersion(), 4u);
    // 4 bytes for the word, 4 for the float and 2 for the half; the references are not part of the
    // payload.
    EXPECT_EQ(header.GetPayloadSize(), 10u);
    EXPECT_EQ(header.GetWord0(), 0xA0A1A2A3u);
    EXPECT_EQ(header.GetWord3(), 0xB0B1B2B3u);
    EXPECT_EQ(header.GetHalf14(), 0xD0D1u);
    EXPECT_EQ(header.GetStartPosition(), 0u);
    EXPECT_EQ(stream.Tell(), 32u);  // left just after the header
    ASSERT_EQ(header.GetRefCount(), 2u);
    ASSERT_TRUE(header.AreReferencesRead());
    ASSERT_EQ(header.GetRefTableCount(), 2u);
    // The table is copied as it stands, never swapped.
    EXPECT_EQ(header.GetRefs()[0].m_Key, 0x11111111u);
    EXPECT_EQ(header.GetRefs()[0].mu32_State, 0x22222222u);
    // The third word of a stored reference lands in the pointer field as a plain number. It is
    // compared as an integer and must not be dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(header.GetRefs()[0].mp_Object), 0x33333333u);
    EXPECT_EQ(header.GetRefs()[1].m_Key, 0x44444444u);
    // 18 is the row that the search gives for CRV_.
    EXPECT_EQ(header.Check(18), big::FileHeader::kValid);

    uint32_t word = 0;
    float f = 0;
    uint16_t half = 0;
    EXPECT_EQ(reader.Read32(&word, "word"), 4u);
    EXPECT_EQ(reader.Read32(&f, "float"), 4u);
    EXPECT_EQ(reader.ReadU16(&half, "half"), 2u);
    EXPECT_EQ(word, 0x01020304u);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(half, 0x1122u);
  }
}

TEST(FileHeader, HeaderAtAnOffsetFindsItsReferences) {
  std::vector<uint8_t> file(8, 0xEE);  // something before the resource
  // Behind the 8 leading bytes the header takes 8 to 40, the payload 40 to 44 and the reference 44
  // to 56. The table is found only if its position is counted from the start of the resource, not
  // from the start of the file.
  std::vector<uint8_t> resource = ResourceFileWriter(TypeKey("OBJ_"), 12).U32(9).AddRef(0xABCD).Build();
  file.insert(file.end(), resource.begin(), resource.end());
  MemoryStream stream = restest::StreamOver(file);
  ASSERT_TRUE(stream.Seek(8));
  StreamReader reader(&stream, false);
  big::FileHeader header;
  ASSERT_EQ(header.Read(reader), 32u);
  EXPECT_EQ(header.GetStartPosition(), 8u);
  ASSERT_EQ(header.GetRefTableCount(), 1u);
  EXPECT_EQ(header.GetRefs()[0].m_Key, 0xABCDu);
  EXPECT_EQ(stream.Tell(), 40u);
}

TEST(FileHeader, ReferenceSizeIsDividedByTwelve) {
  // 20 bytes declare one reference; the table holds 20 bytes.
  ResourceFileWriter writer(TypeKey("ACT"), 1);
  writer.U32(1).AddRef(0x99);
  std::vector<uint8_t> file = writer.DeclareRefTableSize(20).Build();
  // The writer emits one 12-byte reference, so 8 more bytes fill the file up to the declared 20.
  // Without them the table would reach past the end and Read would return 0.
  file.insert(file.end(), 8, 0);
  MemoryStream stream = restest::StreamOver(file);
  StreamReader reader(&stream, false);
  big::FileHeader header;
  ASSERT_EQ(header.Read(reader), 32u);
  // 20 / 12 rounds down to 1; the 8 bytes left over form no reference.
  EXPECT_EQ(header.GetRefCount(), 1u);
  EXPECT_EQ(header.GetRefs()[0].m_Key, 0x99u);
}

TEST(FileHeader, SkippedReferencesAreReadLaterFromBehindThePayload) {
  std::vector<uint8_t> file =
      ResourceFileWriter(TypeKey("ACT"), 60).U32(0x55).U32(0x66).AddRef(0x1001, 1, 2).AddRef(0x1002).Build();
  MemoryStream stream = restest::StreamOver(file);
  StreamReader reader(&stream, false);
  // Passing true postpones the table: Read still learns the count from the size in the header, but
  // the records stay unloaded until ReadRefTable is called.
  big::FileHeader header(true);
  ASSERT_EQ(header.Read(reader), 32u);
  EXPECT_EQ(header.GetRefCount(), 2u);
  EXPECT_FALSE(header.AreReferencesRead());
  EXPECT_EQ(header.GetRefTableCount(), 0u);
  uint32_t first = 0;
  reader.Read32(&first, "first");
  EXPECT_EQ(first, 0x55u);
  // Two records of 12 bytes. The table starts at 32 + 8 = 40, while the stream stands at 36 after
  // one payload word, so the call has to jump ahead and then put the position back.
  EXPECT_EQ(header.ReadRefTable(reader), 24u);
  EXPECT_TRUE(header.AreReferencesRead());
  EXPECT_EQ(stream.Tell(), 36u);  // back where the loader was
  ASSERT_EQ(header.GetRefTableCount(), 2u);
  EXPECT_EQ(header.GetRefs()[0].m_Key, 0x1001u);
  EXPECT_EQ(header.GetRefs()[1].m_Key, 0x1002u);
}

TEST(FileHeader, ShortOrOversizedHeadersReadAsEmpty) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // 52 bytes in all: 32 of header, 8 of payload and 12 for one reference. The cuts below are
  // measured against this layout.
  std::vector<uint8_t> valid = ResourceFileWriter(TypeKey("ACT"), 60).U32(1).U32(2).AddRef(3).Build();
  std::vector<uint8_t> shortHeader(valid.begin(), valid.begin() + 31);
  std::vector<uint8_t> truncatedTable(valid.begin(), valid.end() - 1);
  std::vector<uint8_t> truncatedPayload(valid.begin(), valid.begin() + 36);
  // In 32 bits, 32 + 0xFFFFFFF0 wraps to 16, which looks like a position inside the file. The last
  // two cases therefore fail if the sizes are added without regard to overflow.
  Case cases[] = {
      {"header shorter than 32 bytes", shortHeader},
      {"reference table cut short", truncatedTable},
      {"payload cut short", truncatedPayload},
      {"payload size beyond the file",
       ResourceFileWriter(TypeKey("ACT"), 60).U32(1).DeclarePayloadSize(0xFFFFFFF0u).Build()},
      {"reference size beyond the file",
       ResourceFileWriter(TypeKey("ACT"), 60).U32(1).DeclareRefTableSize(0xFFFFFFF0u).Build()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream = restest::StreamOver(c.file);
    StreamReader reader(&stream, false);
    big::FileHeader header;
    EXPECT_EQ(header.Read(reader), 0u);
    // A failed Read clears the header to key 0, which differs from the 0xFFFFFFFF of a header that
    // was never read.
    EXPECT_EQ(header.GetTypeKey(), 0u);
    EXPECT_EQ(header.GetPayloadSize(), 0u);
    EXPECT_EQ(header.GetRefCount(), 0u);
    EXPECT_EQ(header.GetRefTableCount(), 0u);
    EXPECT_EQ(header.Check(kActRow), big::FileHeader::kEmpty);
  }
  // A skipped table that turns out to be unreadable parses nothing.
  MemoryStream stream = restest::StreamOver(valid);
  StreamReader reader(&stream, false);
  big::FileHeader header(true);
  ASSERT_EQ(header.Read(reader), 32u);
  // 48 bytes remain, but the table needs 40 to 52.
  stream.Init(valid.data(), static_cast<uint32_t>(valid.size()) - 4);  // the file shrank
  stream.Seek(32);
  EXPECT_EQ(header.ReadRefTable(reader), 0u);
  // A failed attempt also counts as read, so this flag alone does not prove that references are
  // present; the table count does.
  EXPECT_TRUE(header.AreReferencesRead());
  EXPECT_EQ(stream.Tell(), 32u);
}

TEST(FileHeader, ConstructedEmpty) {
  big::FileHeader header;
  EXPECT_EQ(header.GetTypeKey(), 0xFFFFFFFFu);
  EXPECT_EQ(header.GetRefCount(), 0u);
  EXPECT_FALSE(header.AreReferencesRead());
  EXPECT_EQ(header.GetRefs(), nullptr);
}

TEST(VersionedBlock, ReadsMarkerAndVersionInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    // Only the payload bytes are taken from this writer, so its key and version do not matter.
    ResourceFileWriter w(0, 0, bigEndian);
    w.U32(VersionedBlock::kMarker).U32(7);         // 32-bit version
    w.U32(VersionedBlock::kMarker).U16(3);         // 16-bit version
    w.U32(0x12345678);                              // no marker: version 0
    std::vector<uint8_t> payload = w.Payload();
    MemoryStream stream = restest::StreamOver(payload);
    StreamReader reader(&stream, bigEndian);
    VersionedBlock block;
    EXPECT_EQ(block.Read(reader), 8u);
    EXPECT_TRUE(block.HasMarker());
    EXPECT_EQ(block.mu32_Version, 7u);
    // The second argument selects the 16-bit version: 4 bytes of marker and 2 of version.
    EXPECT_EQ(block.Read(reader, true), 6u);
    EXPECT_EQ(block.mu32_Version, 3u);
    // The word is consumed even when it is no marker, so a caller has to take its first data word
    // from mu32_Marker instead of reading it again.
    EXPECT_EQ(block.Read(reader), 4u);
    EXPECT_FALSE(block.HasMarker());
    EXPECT_EQ(block.mu32_Version, 0u);
    EXPECT_EQ(block.mu32_Marker, 0x12345678u);  // the block's first data word
  }
  VersionedBlock fresh;
  EXPECT_EQ(fresh.mu32_Marker, VersionedBlock::kMarker);
  EXPECT_EQ(fresh.mu32_Version, 0u);
}

}  // namespace
