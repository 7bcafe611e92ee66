// The shader cache files: records in both byte orders, the compaction of
// the compiled-shader file, the key list's repair, and damaged files.
#include <cstring>
#include <string>

#include "device/effectdescription.h"
#include "device/shadercache.h"
#include "shadersupport.h"
#include "tollix/math/hash.h"

namespace zevtest {
namespace {

using namespace zev;

// A description with given source CRCs and one technique per effect.
struct FakeDescription {
  EffectDescription d;
  explicit FakeDescription(std::vector<uint32_t> crcs) {
    for (uint32_t crc : crcs) {
      EffectEntry* e = d.m_Entries.Append();
      e->mp_Key = DuplicateText("e.fx");
      e->mu32_SourceCrc = crc;
      TechniqueEntry* t = e->m_Techniques.Append();
      t->mp_Name = DuplicateText("T");
    }
  }
};

// A record by hand: 28-byte head and the code or the alias key.
void Record(ByteWriter& w, const uint32_t key[4], uint32_t sourceCrc, const std::vector<uint8_t>& code) {
  w.Key(key).U32(sourceCrc).U32(static_cast<uint32_t>(code.size())).U32(Tollix::Hash::Crc32(code.data(), code.size()));
  w.Bytes(code);
}
void Alias(ByteWriter& w, const uint32_t key[4], uint32_t sourceCrc, const uint32_t target[4]) {
  w.Key(key).U32(sourceCrc).U32(0xFFFFFFFEu).U32(0).Key(target);
}
// The words of a code as stored in a big-endian file (each word swapped).
std::vector<uint8_t> Swapped(std::vector<uint8_t> code) {
  for (size_t i = 0; i + 3 < code.size(); i += 4) {
    std::swap(code[i], code[i + 3]);
    std::swap(code[i + 1], code[i + 2]);
  }
  return code;
}

const uint32_t kVertexA[4] = {0x5080, 0, 0, 0};          // effect 0, technique 1, vertex mask 5
const uint32_t kVertexB[4] = {0x9080, 0x1, 0, 0};        // effect 0, technique 1, vertex mask 9 | 1 << 20
const uint32_t kPixel[4] = {0x0881, 0, 0x30, 0x2};       // effect 1, pixel stage, pixel mask 0x2'00000030

TEST(ShaderCacheRecords, ReadAndWriteInBothByteOrders) {
  for (uint32_t kind : {0u, 2u}) {
    const bool big = kind == 2;
    const std::vector<uint8_t> code = FakeByteCode(true, 7);
    ByteWriter w(big);
    // Stored keys are normalised on reading: the vertex words of a pixel key
    // go.
    const uint32_t loose[4] = {0x7770881, 0x12345, 0x30, 0x2};
    Record(w, loose, 0xABCDEF01, big ? Swapped(code) : code);
    Alias(w, kVertexB, 0xABCDEF01, kVertexA);
    CacheBuffer in;
    ASSERT_TRUE(in.Create(64, false));
    ASSERT_TRUE(in.Append(w.m_Bytes.data(), static_cast<uint32_t>(w.m_Bytes.size())));
    in.mu32_Cursor = 0;

    ShaderCacheRecord record;
    bool skippable = false;
    ASSERT_TRUE(record.Read(in, kind, &skippable));
    EXPECT_EQ(std::memcmp(record.m_Key.mu32_Words, kPixel, 16), 0);
    EXPECT_EQ(record.ms32_Length, static_cast<int32_t>(code.size()));
    const std::vector<uint8_t> stored = big ? Swapped(code) : code;
    EXPECT_EQ(std::vector<uint8_t>(record.mp_Bytecode, record.mp_Bytecode + code.size()), stored);
    ShaderCacheRecord alias;
    ASSERT_TRUE(alias.Read(in, kind, &skippable));
    EXPECT_EQ(alias.ms32_Length, kAliasRecord);
    EXPECT_EQ(std::memcmp(alias.m_AliasKey.mu32_Words, kVertexA, 16), 0);
    EXPECT_EQ(in.Remaining(), 0u);

    // Writing gives the hand-made bytes (normalised key) back.
    CacheBuffer out;
    ASSERT_TRUE(out.Create(16, false));
    ShaderCacheRecord written;
    std::memcpy(written.m_Key.mu32_Words, loose, 16);
    written.mu32_SourceCrc = 0xABCDEF01;
    written.ms32_Length = static_cast<int32_t>(code.size());
    written.mp_Bytecode = new uint8_t[code.size()];
    std::memcpy(written.mp_Bytecode, code.data(), code.size());
    ASSERT_TRUE(written.Write(out, kind));
    ASSERT_TRUE(alias.Write(out, kind));
    ShaderCacheRecord none;
    none.ms32_Length = kNoBytecode;
    ASSERT_TRUE(none.Write(out, kind));  // a record without code is never written
    ByteWriter expected(big);
    Record(expected, kPixel, 0xABCDEF01, code);
    Alias(expected, kVertexB, 0xABCDEF01, kVertexA);
    EXPECT_EQ(std::vector<uint8_t>(out.Payload(), out.Payload() + out.mu32_Length), expected.m_Bytes) << kind;
  }
}

TEST(ShaderCacheRecords, DamagedRecordsAreRefused) {
  const std::vector<uint8_t> code = FakeByteCode(false, 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool skippable;
  };
  std::vector<Case> cases;
  {
    ByteWriter w;
    Alias(w, kVertexA, 1, kVertexA);
    cases.push_back({"alias naming itself", w.m_Bytes, true});
  }
  {
    ByteWriter w;
    Record(w, kVertexA, 1, code);
    w.m_Bytes[40] ^= 1;
    cases.push_back({"code failing its CRC", w.m_Bytes, true});
  }
  {
    std::vector<uint8_t> cut(code.begin(), code.end() - 4);  // no end token
    ByteWriter w;
    Record(w, kVertexA, 1, cut);
    cases.push_back({"code without its end token", w.m_Bytes, true});
  }
  {
    ByteWriter w;
    Record(w, kVertexA, 1, code);
    w.m_Bytes.resize(w.m_Bytes.size() - 1);
    cases.push_back({"record cut short", w.m_Bytes, false});
  }
  {
    ByteWriter w;
    w.Key(kVertexA).U32(1).U32(0x7FFFFFFF).U32(0);
    cases.push_back({"length beyond the file", w.m_Bytes, false});
  }
  for (const Case& c : cases) {
    CacheBuffer in;
    in.Create(8, false);
    in.Append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    in.mu32_Cursor = 0;
    ShaderCacheRecord record;
    bool skippable = !c.skippable;
    EXPECT_FALSE(record.Read(in, 0, &skippable)) << c.what;
    EXPECT_EQ(skippable, c.skippable) << c.what;
    EXPECT_EQ(record.mp_Bytecode, nullptr) << c.what;
  }
}

class ShaderCacheFiles : public ShaderFolders {};

TEST_F(ShaderCacheFiles, CompactionAliasesDuplicatesAndDropsStaleAndDamagedRecords) {
  for (uint32_t kind : {0u, 3u}) {
    const bool big = kind == 3;
    auto code = [&](bool pixel, uint32_t seed) { return big ? Swapped(FakeByteCode(pixel, seed)) : FakeByteCode(pixel, seed); };
    FakeDescription description({0x1111, 0x2222});
    ByteWriter w(big);
    w.U16(30);
    Record(w, kVertexA, 0x1111, code(false, 1));
    Record(w, kVertexB, 0x1111, code(false, 1));  // the same code under another key
    Record(w, kPixel, 0x9999, code(true, 2));     // compiled from an older source
    Alias(w, kVertexA, 0x1111, kVertexA);         // names itself
    const uint32_t far[4] = {0x007F, 0, 0, 0};    // an effect beyond the description
    Record(w, far, 0x1111, code(false, 3));
    Record(w, kPixel, 0x2222, code(true, 4));
    WriteBytes("Cache/fxlist_PC.fxl", w.WithLength());
    WriteBytes("Cache/FxList.tmp", std::vector<uint8_t>(4096, 0xEE));  // left over by an earlier run

    const CompactionResult result = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", kind, description.d);
    EXPECT_EQ(result.mu32_Damaged, 1u);
    EXPECT_EQ(result.mu32_Stale, 2u);
    EXPECT_EQ(result.mu32_Deduplicated, 1u);
    EXPECT_TRUE(result.mb_Rewritten);
    ByteWriter expected(big);
    expected.U16(30);
    Record(expected, kVertexA, 0x1111, code(false, 1));
    Alias(expected, kVertexB, 0x1111, kVertexA);
    Record(expected, kPixel, 0x2222, code(true, 4));
    EXPECT_EQ(Read("Cache/fxlist_PC.fxl"), expected.WithLength()) << kind;
    EXPECT_FALSE(Exists("Cache/FxList.tmp"));

    // A file of valid, unique records is left as it is.
    const CompactionResult again = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", kind, description.d);
    EXPECT_FALSE(again.mb_Rewritten);
    EXPECT_EQ(again.mu32_Kept, 3u);
    EXPECT_EQ(Read("Cache/fxlist_PC.fxl"), expected.WithLength());
  }
  // Another version: the file is deleted.
  FakeDescription description({0x1111});
  WriteBytes("Cache/fxlist_PC.fxl", ByteWriter().U16(29).WithLength());
  CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", 0, description.d);
  EXPECT_FALSE(Exists("Cache/fxlist_PC.fxl"));
}

TEST_F(ShaderCacheFiles, DamagedCompiledShaderFilesNeverHarmTheCompaction) {
  FakeDescription description({0x1111, 0x2222});
  ByteWriter w;
  w.U16(30);
  Record(w, kVertexA, 0x1111, FakeByteCode(false, 1));
  Record(w, kVertexB, 0x1111, FakeByteCode(false, 1));
  Alias(w, kPixel, 0x2222, kPixel);
  Record(w, kPixel, 0x2222, FakeByteCode(true, 4));
  const std::vector<uint8_t> good = w.WithLength();
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    WriteBytes("Cache/fxlist_PC.fxl", Damage(good, random));
    const CompactionResult result = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", 0, description.d);
    // Whatever was kept reads back whole.
    if (result.mb_Rewritten) {
      const CompactionResult again = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", 0, description.d);
      EXPECT_EQ(again.mu32_Damaged + again.mu32_Stale, 0u) << round;
    }
  }
}

// Appends write their records first and add their length to the file's
// word after: a run killed (or a disk filled) in between leaves the word
// and the file's size apart. The compaction reads the records to the end of
// the file, drops the one cut short, and writes the file again whole, so
// that the next append follows the last whole record.
TEST_F(ShaderCacheFiles, ACutCacheFileKeepsItsWholeRecordsAndLosesItsBrokenTail) {
  FakeDescription description({0x1111, 0x2222});
  ByteWriter first;
  first.U16(30);
  Record(first, kVertexA, 0x1111, FakeByteCode(false, 1));
  ByteWriter second;
  Record(second, kPixel, 0x2222, FakeByteCode(true, 2));
  const std::vector<uint8_t>& tail = second.m_Bytes;
  const std::vector<uint8_t> halfTail(tail.begin(), tail.begin() + static_cast<long>(tail.size() / 2));
  auto file = [](uint32_t lengthWord, const std::vector<uint8_t>& head, const std::vector<uint8_t>& rest) {
    ByteWriter w;
    w.U32(lengthWord).Bytes(head).Bytes(rest);
    return w.m_Bytes;
  };
  ByteWriter both = first;
  both.Bytes(tail);
  const uint32_t firstLength = static_cast<uint32_t>(first.m_Bytes.size());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t kept, damaged;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"killed before the length word", file(firstLength, first.m_Bytes, tail), 2, 0, both.WithLength()},
      {"killed inside a record", file(firstLength, first.m_Bytes, halfTail), 1, 1, first.WithLength()},
      {"file cut behind its length word", file(firstLength + static_cast<uint32_t>(tail.size()), first.m_Bytes, halfTail),
       1, 1, first.WithLength()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("Cache/fxlist_PC.fxl", c.bytes);
    const CompactionResult result = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", 0, description.d);
    EXPECT_TRUE(result.mb_Cut);
    EXPECT_EQ(result.mu32_Kept, c.kept);
    EXPECT_EQ(result.mu32_Damaged, c.damaged);
    EXPECT_TRUE(result.mb_Rewritten);
    EXPECT_FALSE(result.mb_WriteFailed);
    EXPECT_EQ(Read("Cache/fxlist_PC.fxl"), c.expected);
    // Whole again: the next start finds nothing to mend.
    const CompactionResult again = CompactShaderCache(m_Cache.c_str(), "fxlist_PC.fxl", 0, description.d);
    EXPECT_FALSE(again.mb_Cut);
    EXPECT_FALSE(again.mb_Rewritten);
    EXPECT_EQ(again.mu32_Kept, c.kept);
  }
}

TEST_F(ShaderCacheFiles, KeyListWithoutHeaderIsRepairedThenRestartedForAnotherCount) {
  FakeDescription description(std::vector<uint32_t>(10, 1));
  ByteWriter keys;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t key[4] = {(i % 10) | (0u << 7), i, 0, 0};
    keys.Key(key);
  }
  WriteBytes("Cache/keyList_PC.kl", keys.m_Bytes);
  KeyListFile file;
  file.Setup("keyList_PC.kl", KeyListFile::kCreate | KeyListFile::kRelative, 0);
  ASSERT_TRUE(file.Open(m_Cache.c_str(), 10, &description.d, false));
  EXPECT_EQ(file.mu8_HeaderPresent, 1);
  file.Close();
  ByteWriter expected;
  expected.U32(0x00004C4B).U16(1).U8(10).U8(0).U32(0).U32(0).Bytes(keys.m_Bytes);
  EXPECT_EQ(Read("Cache/keyList_PC.kl"), expected.m_Bytes);

  // Another effect count: a fresh, empty key list.
  ASSERT_TRUE(file.Open(m_Cache.c_str(), 12, &description.d, false));
  file.Close();
  EXPECT_EQ(Read("Cache/keyList_PC.kl"), ByteWriter().U32(0x00004C4B).U16(1).U8(12).U8(0).U32(0).U32(0).m_Bytes);

  // A big-endian list keeps its header when the count fits; a headerless
  // one whose first key names no technique of the effects cannot be
  // repaired and starts again.
  WriteBytes("Cache/keyList_PC.kl", ByteWriter(true).U32(0x00004C4B).U16(1).U8(12).U8(2).U32(0).U32(0).m_Bytes);
  KeyListFile big;
  big.Setup("keyList_PC.kl", KeyListFile::kCreate | KeyListFile::kRelative, 2);
  ASSERT_TRUE(big.Open(m_Cache.c_str(), 12, &description.d, false));
  EXPECT_EQ(big.mu32_PlatformKind, 2u);
  big.Close();
  const uint32_t bad[4] = {3 | (5u << 7), 0, 0, 0};
  WriteBytes("Cache/keyList_PC.kl", ByteWriter().Key(bad).m_Bytes);
  ASSERT_TRUE(file.Open(m_Cache.c_str(), 10, &description.d, false));
  file.Close();
  EXPECT_EQ(Read("Cache/keyList_PC.kl").size(), 16u);
}

TEST_F(ShaderCacheFiles, DamagedKeyListsEndWithAUsableHeader) {
  FakeDescription description(std::vector<uint32_t>(4, 1));
  ByteWriter good;
  good.U32(0x00004C4B).U16(1).U8(4).U8(0).U32(0).U32(0);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t key[4] = {i % 4, 0, 0, 0};
    good.Key(key);
  }
  std::mt19937 random(5);
  for (int round = 0; round < 100; ++round) {
    WriteBytes("Cache/keyList_PC.kl", Damage(good.m_Bytes, random));
    KeyListFile file;
    file.Setup("keyList_PC.kl", KeyListFile::kCreate | KeyListFile::kRelative, 0);
    ASSERT_TRUE(file.Open(m_Cache.c_str(), 4, &description.d, false)) << round;
    file.Close();
    const std::vector<uint8_t> bytes = Read("Cache/keyList_PC.kl");
    ASSERT_GE(bytes.size(), 16u) << round;
    EXPECT_TRUE(bytes[0] == 'K' && bytes[1] == 'L' && bytes[6] == 4) << round;
  }
}

}  // namespace
}  // namespace zevtest
