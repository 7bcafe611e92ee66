// Readers of host-fetched font records, glyph tables and named-record
// tables, with damaged input: cut at every length and scrambled.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plyx/host/fontcache.h"
#include "plyx/host/fontdata.h"
#include "plyx/host/runtime/refcounted.h"
#include "testsupport/plyx/fontdatawriter.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace {

using namespace plyx;
using testsupport::FontRecordFields;
using testsupport::GlyphFields;
using testsupport::NamedRecordFields;
using testsupport::WriteFontRecord;
using testsupport::WriteNamedRecordTable;

// Unlike a plain counter, this one is allocated with new and deletes itself on the last release.
// It logs its name first, since name_ is gone after the delete.
class Texture final : public RefCounted {
 public:
  explicit Texture(std::vector<std::string>* destroyed, std::string name)
      : destroyed_(destroyed), name_(std::move(name)) {}
  void Destroy() override {
    destroyed_->push_back(name_);
    delete this;
  }

 private:
  std::vector<std::string>* destroyed_;
  std::string name_;
};

// Hands out one counted texture per name it is asked for.
class TextureSource final : public PlyxTextureSource {
 public:
  RefCounted* JoinTexture(const PlyxByteString& name) override {
    joined.emplace_back(name.CStr());
    auto* t = new Texture(&destroyed, name.CStr());
    // The reference added here passes to the caller, which has to release it. A texture test below
    // relies on this when it expects a count of exactly 1.
    t->AddRef();
    return t;
  }
  std::vector<std::string> joined;
  // Textures keep a pointer to this list and write to it as they die, so the source must outlive
  // any record that holds its textures.
  std::vector<std::string> destroyed;
};

class FontData : public ::testing::Test {
 protected:
  // Records and tables are locals of the test bodies, so they are already destroyed here, and a
  // block still live is one that a reader failed to free.
  void TearDown() override { EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0); }
  // The stream covers the bytes only during this call, and callers often pass a temporary.
  // Whatever a test reads from the record afterwards must have been copied out of the input.
  int32_t ReadFont(const std::vector<uint8_t>& bytes, PlyxFontRecord* record, PlyxTextureSource* source = nullptr) {
    PlyxBlockStream stream(bytes.data(), bytes.size());
    return PlyxFontRecord::Read(record, stream, source);
  }
  int32_t ReadTable(const std::vector<uint8_t>& bytes, PlyxNamedRecordTable* table) {
    PlyxBlockStream stream(bytes.data(), bytes.size());
    return PlyxNamedRecordTable::Read(table, stream);
  }
  // Builds a valid record with two textures and a three-byte blob. Glyph i uses texture i % 2, so
  // its index is in range, and stores x as 10 + i, which lets a test recognise a glyph after
  // sorting.
  static FontRecordFields GlyphFont(uint8_t kind, std::vector<uint16_t> codes) {
    FontRecordFields fields;
    fields.kind = kind;
    fields.id = 7;
    fields.textures = {"atlas0", "atlas1"};
    fields.blob = {1, 2, 3};
    fields.skipped = {9, 9};
    for (size_t i = 0; i < codes.size(); ++i) {
      GlyphFields g;
      g.code = codes[i];
      g.texture = static_cast<uint8_t>(i % 2);
      g.x = static_cast<int16_t>(10 + i);
      fields.glyphs.push_back(g);
    }
    return fields;
  }

  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
};

TEST_F(FontData, GlyphCodesMustRiseFromKindFourAndAreSortedBefore) {
  PlyxFontRecord record(&memory);
  // The second 65 falls back after 66, which kind 4 refuses. Kind 3 accepts a similar disorder
  // below and sorts it to 65, 65, 66, 67.
  EXPECT_EQ(ReadFont(WriteFontRecord(GlyphFont(4, {65, 66, 65})), &record), PlyxFontData::kBadFont);
  ASSERT_EQ(ReadFont(WriteFontRecord(GlyphFont(3, {66, 65, 67, 65})), &record), 0);
  ASSERT_NE(record.glyphTable, nullptr);
  const PlyxGlyphTable& table = *record.glyphTable;
  EXPECT_EQ(table.GetId(), 7);
  ASSERT_EQ(table.GlyphCount(), 4);
  // The comparison allows equality because the code 65 was given twice and both glyphs are kept.
  for (uint32_t i = 1; i < 4; ++i) EXPECT_LE(table.Glyph(i - 1).code, table.Glyph(i).code);
  // Code 67 was third in the input, so it was written with x = 12. Finding 10 here shows that the
  // position moved along with its code in the sort.
  const PlyxGlyph* c = table.FindGlyph(67);
  ASSERT_NE(c, nullptr);
  // Positions are kept 2 below what was stored.
  EXPECT_EQ(c->x, 12 - 2);
  EXPECT_EQ(c->y, 0);
  EXPECT_EQ(table.FindGlyph(68), nullptr);
  EXPECT_EQ(record.blobSize, 3u);
  EXPECT_FALSE(record.isSecondKind);
}

TEST_F(FontData, FormatKindsAndTheirTrailingFlags) {
  const struct {
    uint8_t kind;
    int32_t result;
    bool flagA;
    bool flagB;
  } kCases[] = {
      {1, 0, false, false}, {2, 0, false, false}, {5, 0, false, false}, {6, PlyxFontData::kBadFontKind, false, false},
      {7, 0, true, false},  {8, 0, true, true},   {9, 0, true, true},   {10, 0, true, true},
      {0, PlyxFontData::kBadFontKind, false, false}, {11, PlyxFontData::kBadFontKind, false, false},
  };
  // Kinds 0, 6 and 11 are refused. Among the accepted ones, flag A appears from kind 7 and flag B
  // from kind 8. A new record for each case keeps flags from an earlier read out of the next
  // result.
  for (const auto& c : kCases) {
    PlyxFontRecord record(&memory);
    EXPECT_EQ(ReadFont(WriteFontRecord(GlyphFont(c.kind, {1, 2})), &record), c.result) << int(c.kind);
    // A refused record is not looked at further; its fields carry no promise here.
    if (c.result != 0) continue;
    EXPECT_EQ(record.fontFlagA, c.flagA) << int(c.kind);
    EXPECT_EQ(record.fontFlagB, c.flagB) << int(c.kind);
    if (c.flagB) {
      EXPECT_EQ(record.flagBValue, 0x1234);
    }
  }
}

TEST_F(FontData, DeviceFontRecordsAndIdZeroWithGlyphs) {
  FontRecordFields fields;
  fields.kind = 7;
  fields.id = 0;
  fields.family = "Verdana";
  fields.styleFlags = 3;
  PlyxFontRecord record(&memory);
  ASSERT_EQ(ReadFont(WriteFontRecord(fields), &record), 0);
  EXPECT_TRUE(record.isSecondKind);
  ASSERT_NE(record.deviceFont, nullptr);
  EXPECT_STREQ(record.deviceFont->Family(), "Verdana");
  EXPECT_EQ(record.deviceFont->Flags(), 3u);
  // Id 0 with glyphs names no table and is damaged.
  fields.glyphCount = 2;
  EXPECT_EQ(ReadFont(WriteFontRecord(fields), &record), PlyxFontData::kBadFont);
}

TEST_F(FontData, TexturesAreJoinedByNameAndReleasedWithTheTable) {
  // Declared outside the inner block because the textures log their end into it when the record is
  // destroyed there.
  TextureSource source;
  {
    PlyxFontRecord record(&memory);
    ASSERT_EQ(ReadFont(WriteFontRecord(GlyphFont(4, {1, 2, 3})), &record, &source), 0);
    EXPECT_EQ(source.joined, (std::vector<std::string>{"atlas0", "atlas1"}));
    ASSERT_NE(record.glyphTable->Texture(1), nullptr);
    // A count of 1 means the table holds the sole reference, so destroying the record must destroy
    // the texture.
    EXPECT_EQ(record.glyphTable->Texture(1)->RefCount(), 1);
    EXPECT_TRUE(source.destroyed.empty());
  }
  EXPECT_EQ(source.destroyed.size(), 2u);
}

TEST_F(FontData, GlyphFieldsOutOfRangeAreDamage) {
  const struct {
    const char* what;
    GlyphFields glyph;
  } kCases[] = {
      {"texture index", GlyphFields{1, 2}},
      {"negative width", GlyphFields{1, 0, {}, 2, 2, -1, 8}},
      {"negative height", GlyphFields{1, 0, {}, 2, 2, 8, -1}},
  };
  for (const auto& c : kCases) {
    // The record has no glyphs of its own but keeps its two textures, so index 2 is the first one
    // out of range. The other two cases use a valid texture and a size of -1.
    FontRecordFields fields = GlyphFont(4, {});
    fields.glyphs = {c.glyph};
    PlyxFontRecord record(&memory);
    EXPECT_EQ(ReadFont(WriteFontRecord(fields), &record), PlyxFontData::kBadFont) << c.what;
  }
}

TEST_F(FontData, NamedRecordTables) {
  NamedRecordFields a;
  a.word = 0xA;
  a.name = "Sword";
  a.first = 3;
  a.values[5] = 99;
  NamedRecordFields b;
  b.name = "";
  PlyxNamedRecordTable table(&memory);
  ASSERT_EQ(ReadTable(WriteNamedRecordTable(1, {a, b}), &table), 0);
  ASSERT_EQ(table.Count(), 2);
  // The lookup ignores case: the record was stored as "Sword".
  const auto* found = table.FindByName("sWORD");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->word, 0xAu);
  EXPECT_EQ(found->first, 3);
  EXPECT_EQ(found->values[5], 99u);
  // An empty name is valid and keeps its place in the table.
  EXPECT_STREQ(table[1].name.CStr(), "");
  EXPECT_EQ(table.FindByName("Shield"), nullptr);
  EXPECT_EQ(ReadTable(WriteNamedRecordTable(2, {a}), &table), PlyxFontData::kBadTableVersion);
  // One byte and no bytes at all give the same error, distinct from the one for a wrong version.
  EXPECT_EQ(ReadTable({1}, &table), PlyxFontData::kTableTooShort);
  EXPECT_EQ(ReadTable({}, &table), PlyxFontData::kTableTooShort);
}

// Every strict prefix of a valid blob is refused with the reader's error;
// AddressSanitizer shows that nothing past the cut is read.
TEST_F(FontData, InputCutAtEveryLengthIsRefused) {
  FontRecordFields device;
  device.kind = 10;
  device.id = 0;
  device.family = "Arial";
  // The mix covers a plain glyph record, two later kinds with trailing data, and a device font
  // without glyphs, so cuts fall inside different parts of the format.
  const std::vector<std::vector<uint8_t>> fonts = {
      WriteFontRecord(GlyphFont(4, {1, 2, 3})), WriteFontRecord(GlyphFont(8, {5, 4})),
      WriteFontRecord(GlyphFont(10, {1})), WriteFontRecord(device)};
  for (const auto& full : fonts) {
    // The loop stops before the full size, since the uncut blob is valid.
    for (size_t cut = 0; cut < full.size(); ++cut) {
      // A copy of exactly the cut length, so any read past it is caught.
      std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
      PlyxFontRecord record(&memory);
      const int32_t result = ReadFont(bytes, &record);
      // Either error will do, as the test only asks that a shortened record is refused.
      EXPECT_TRUE(result == PlyxFontData::kBadFont || result == PlyxFontData::kBadFontKind) << cut << ": " << result;
    }
  }
  NamedRecordFields r;
  r.name = "Torch";
  // Two records are written so that some cuts leave the first one whole while the count still
  // promises a second.
  const std::vector<uint8_t> table = WriteNamedRecordTable(1, {r, r});
  for (size_t cut = 0; cut < table.size(); ++cut) {
    std::vector<uint8_t> bytes(table.begin(), table.begin() + static_cast<ptrdiff_t>(cut));
    PlyxNamedRecordTable t(&memory);
    EXPECT_EQ(ReadTable(bytes, &t), PlyxFontData::kTableTooShort) << cut;
  }
}

TEST_F(FontData, CountsBeyondTheBlobAreRefusedBeforeAllocating) {
  FontRecordFields fields = GlyphFont(4, {1});
  // The header claims 60000 glyphs while the data holds one. A reader that trusted the count would
  // allocate the whole array before noticing.
  fields.glyphCount = 60000;
  PlyxFontRecord record(&memory);
  // Taken after the record is constructed, so the difference covers the read and not the setup.
  const int64_t before = testsupport::Counts().heapAllocs;
  EXPECT_EQ(ReadFont(WriteFontRecord(fields), &record), PlyxFontData::kBadFont);
  // Only the table object itself was made; no 60000-glyph array.
  EXPECT_LE(testsupport::Counts().heapAllocs - before, 2);
  fields = GlyphFont(4, {1});
  fields.textureCount = 250;
  EXPECT_EQ(ReadFont(WriteFontRecord(fields), &record), PlyxFontData::kBadFont);
  // A blob length beyond the data.
  std::vector<uint8_t> bytes = WriteFontRecord(GlyphFont(3, {1}));
  // The offset adds up the fields in front, 13 bytes in this record. It depends on the name
  // lengths and counts that GlyphFont(3, {1}) writes, so a change to the format or the helper has
  // to be followed here.
  bytes[1 + 2 + 1 + 2 + 2 + 2 + 3] = 0xFF;  // high byte of the blob length
  EXPECT_EQ(ReadFont(bytes, &record), PlyxFontData::kBadFont);
  PlyxNamedRecordTable table(&memory);
  // No records follow, yet the table claims 65535 of them.
  EXPECT_EQ(ReadTable(WriteNamedRecordTable(1, {}, 65535), &table), PlyxFontData::kTableTooShort);
}

TEST_F(FontData, ScrambledInputNeverReadsOutOfBounds) {
  // The fixed seed repeats the same byte changes on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(1234);
  NamedRecordFields r;
  r.name = "Lamp";
  const std::vector<std::vector<uint8_t>> seeds = {WriteFontRecord(GlyphFont(4, {1, 2, 3, 4})),
                                                   WriteFontRecord(GlyphFont(2, {9, 3})),
                                                   WriteNamedRecordTable(1, {r, r, r})};
  for (size_t s = 0; s < seeds.size(); ++s) {
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> bytes = seeds[s];
      const int flips = 1 + static_cast<int>(random() % 4);
      // A write may hit the same byte twice or store the value already there. Some inputs
      // therefore stay valid, which is why success is accepted below.
      for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      // The first two seeds are font records and the third is a named-record table.
      if (s < 2) {
        PlyxFontRecord record(&memory);
        // A damaged record may still be accepted, and without a glyph table. When there is one, it
        // must keep its rules: texture indices below the texture count and codes in rising order,
        // equal ones allowed.
        if (ReadFont(bytes, &record) == 0 && record.glyphTable) {
          const PlyxGlyphTable& t = *record.glyphTable;
          for (uint32_t i = 0; i < t.GlyphCount(); ++i) {
            EXPECT_LT(t.Glyph(i).texture, t.TextureCount());
            if (i) {
              EXPECT_LE(t.Glyph(i - 1).code, t.Glyph(i).code);
            }
          }
        }
      } else {
        PlyxNamedRecordTable table(&memory);
        const int32_t result = ReadTable(bytes, &table);
        EXPECT_TRUE(result == 0 || result == PlyxFontData::kTableTooShort ||
                    result == PlyxFontData::kBadTableVersion);
      }
    }
  }
}

}  // namespace
