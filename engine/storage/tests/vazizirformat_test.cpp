// Stored records of the VazIzir formats, the block check, the key tables
// and the plain VazIzir readers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <string>

#include "bfztestsupport.h"
#include "kernel/platform/sysfile.h"
#include "storage/big/blockcrc.h"
#include "storage/big/hashmapu32.h"
#include "storage/big/vazizirarchive.h"
#include "storage/big/vazizirformat.h"
#include "win32/sync.h"

namespace {

using vazizirtest::FileSpec;

TEST(BlockCheck, KnownValuesAndTheGroupReversal) {
  EXPECT_EQ(big::BlockCrc32("123456789", 9, 0), 0x4F33515Eu);
  EXPECT_EQ(big::BlockCrc32("abc", 3, 0), 0x352441C2u);  // shorter than 8: the plain CRC-32
  const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(big::BlockCrc32(seven, 7, 0), vazizirtest::ReferenceBlockCheck(seven, 7));
  // Eight bytes go through the reversed groups: not the plain CRC-32 of
  // the bytes (which the reference gives for the reordered copy only).
  const uint8_t eightReordered[] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(big::BlockCrc32(eight, 8, 0), vazizirtest::ReferenceBlockCheck(eight, 8));
  EXPECT_NE(big::BlockCrc32(eight, 8, 0), big::BlockCrc32(eightReordered, 8, 0));
  std::mt19937 random(99);
  // Sizes around the reordering buffer's bounds and the folds' (16, 64
  // and 256 bytes a round, the widest from 320 bytes on), at an odd
  // address too.
  for (size_t size : {0u, 1u, 8u, 15u, 16u, 17u, 63u, 64u, 72u, 80u, 127u, 319u, 320u, 336u, 383u, 384u, 575u, 576u,
                      591u, 4095u, 4096u, 4097u, 4103u, 4104u, 8199u, 524288u + 5u}) {
    std::vector<uint8_t> data(size + 1);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    for (size_t offset : {0u, 1u}) {
      const uint32_t expected = vazizirtest::ReferenceBlockCheck(data.data() + offset, size);
      ASSERT_EQ(big::BlockCrc32(data.data() + offset, size, 0), expected) << size << " at +" << offset;
      ASSERT_EQ(big::BlockCrc32Portable(data.data() + offset, size, 0), expected) << size << " at +" << offset;
    }
  }
  // The seed carries a running check: split at a whole group, two calls
  // give the check of the whole.
  std::vector<uint8_t> data(10000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t split : {0u, 8u, 4096u, 4104u, 9992u}) {
    const uint32_t first = big::BlockCrc32(data.data(), split, 0);
    EXPECT_EQ(big::BlockCrc32(data.data() + split, data.size() - split, first),
              vazizirtest::ReferenceBlockCheck(data.data(), data.size()))
        << split;
    EXPECT_EQ(big::BlockCrc32Portable(data.data() + split, data.size() - split, first),
              vazizirtest::ReferenceBlockCheck(data.data(), data.size()))
        << split;
  }
}

TEST(HashMapU32, ProbesGrowsAndOverwrites) {
  big::HashMapU32<uint32_t> map;
  ASSERT_TRUE(map.Reset(2, big::InvalidKey));
  EXPECT_FALSE(map.Insert(big::InvalidKey, 1));  // the empty marker is never stored
  for (uint32_t k = 1; k <= 1000; ++k) ASSERT_TRUE(map.Insert(k * 7919u, k));
  EXPECT_EQ(map.GetCount(), 1000u);
  // Three quarters full at most, a power of two.
  EXPECT_LT(map.GetCount() * 4, map.GetSlotCount() * 3);
  EXPECT_EQ(map.GetSlotCount() & (map.GetSlotCount() - 1), 0u);
  EXPECT_TRUE(map.Insert(7919u, 55));
  EXPECT_EQ(map.GetCount(), 1000u);
  for (uint32_t k = 2; k <= 1000; ++k) ASSERT_EQ(*map.Find(k * 7919u), k);
  EXPECT_EQ(*map.Find(7919u), 55u);
  EXPECT_EQ(map.Find(12345u), nullptr);
  // The mixing hash in unsigned arithmetic with logical shifts.
  uint32_t h = (1u << 15) - 1u - 1u;
  h ^= h >> 12;
  h *= 5;
  h ^= h >> 4;
  h *= 2057;
  h ^= h >> 16;
  EXPECT_EQ(big::HashKeyU32(1), h);
}

TEST(CompressedHeader, ParsesEveryUsedFieldAndCopiesAllButThePadding) {
  auto image = vazizirtest::WriteBfz(bfztest::SampleFiles(5, 3000, 1),
                                     {.m_Method = 8, .m_BlockSize = 2048, .m_RootKey = 0xABCD0123u, .m_FilesPerPage = 2});
  image.PatchU32(36, 0x5A5A5A5Au);
  big::CompressedVazIzirHeader h;
  h.Parse(image.m_Bytes.data());
  EXPECT_EQ(h.mu32_Magic, big::kVazIzirMagic);
  EXPECT_EQ(h.mu32_Version, 5u);
  EXPECT_EQ(h.mu32_BlockMethod, 8u);
  EXPECT_EQ(h.mu32_BlockSize, 2048u);
  EXPECT_EQ(h.mau32_PageCount[0], 3u);
  EXPECT_EQ(h.mau32_EntryCount[0], 5u);
  EXPECT_EQ(h.mau32_EntryCount[2], image.m_Blocks.size());
  EXPECT_EQ(h.mau64_FirstPage[0], image.m_FilePageOffsets[0]);
  EXPECT_EQ(h.mu32_RootKey, 0xABCD0123u);
  EXPECT_EQ(h.mu32_Padding36, 0x5A5A5A5Au);

  big::CompressedVazIzirHeader copy;
  copy.Init(0);
  EXPECT_EQ(copy.mu32_BlockSize, 0x80000u);
  EXPECT_EQ(copy.mu32_Word20, 4096u);
  copy.mu32_Padding36 = 7;
  copy.CopyFrom(h);
  EXPECT_EQ(copy.mu32_Padding36, 7u);
  EXPECT_EQ(copy.mu32_RootKey, h.mu32_RootKey);
  EXPECT_EQ(copy.mau64_FirstPage[2], h.mau64_FirstPage[2]);
  copy.Init(4096);
  EXPECT_EQ(copy.mu32_BlockSize, 4096u);
  EXPECT_EQ(copy.mu32_Magic, 0u);
}

// A plain VazIzir with a free entry, a duplicate key, a long name and a
// high position part; its directory table has two records.
struct PlainFixture {
  bfztest::TempFolder folder;
  std::string path;
  vazizirtest::BfImage image;
  std::vector<FileSpec> files;

  explicit PlainFixture(bool withDirs = true, uint32_t filesPerPage = 2, bool farPosition = false) {
    files = bfztest::SampleFiles(6, 100, 3);
    files[1].m_Empty = true;                   // free, key still set
    files[3].m_Key = files[2].m_Key;           // duplicate: the later wins
    files[4].m_Name = std::string(70, 'n');    // cut to 63
    files[5].m_Name = "Texture.DDS";
    std::vector<vazizirtest::DirSpec> dirs;
    if (withDirs) dirs = {{"root", 0, 1, 0x00FFFFFF, 0}, {"sub", 1, 0x00FFFFFF, 0x00FFFFFF, 2}};
    image = vazizirtest::WriteBf(files, dirs, {.m_FilesPerPage = filesPerPage});
    // A position high part of 0x12: the key tables keep its low 4 bits. It
    // lies far beyond the file, which the archive base refuses.
    if (farPosition) image.m_Bytes[image.m_EntryOffsets[0] + 104] = 0x12;
    path = folder.Write("plain.lin.bf", image.m_Bytes);
  }
};

TEST(PlainFileTableReader, FillsTheKeyTableOfTheFileSystems) {
  PlainFixture fx(true, 2, true);
  win32::HANDLE file = SYS_OpenFileRead(fx.path.c_str());
  ASSERT_NE(file, win32::INVALID_HANDLE_VALUE);
  big::FileKeyTable table;
  big::Key root = 0;
  ASSERT_TRUE(big::ReadPlainFileTable(5, file, &table, &root, true));
  EXPECT_EQ(root, 0x77u);
  EXPECT_EQ(table.GetSlotCount(), 1u << (2 + 4));  // floor(log2(6)) + 4
  EXPECT_EQ(table.GetCount(), 4u);                 // 6 less the free entry less the duplicate
  EXPECT_EQ(table.Find(0x101), nullptr);           // free entry
  const big::FileKeyValue* first = table.Find(0x100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mu32_Packed & 0xF, 0x2u);
  EXPECT_EQ((first->mu32_Packed >> 4) & 0x3FF, 5u);
  EXPECT_EQ(first->mu32_Packed >> 14, big::kNoNameIndex);
  const big::FileKeyValue* dup = table.Find(0x102);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->mu32_Size, 100u + 3 * 977u);  // the later entry's size

  // With a name list each entry points at its name, a long one cut to 63
  // characters.
  big::PlainNameList names = {"stale"};
  ASSERT_TRUE(big::ReadPlainFileTable(5, file, &table, &root, true, &names));
  for (uint32_t i : {0u, 2u, 3u, 4u, 5u}) {
    const big::FileKeyValue* v = table.Find(fx.files[i].m_Key);
    ASSERT_NE(v, nullptr) << i;
    ASSERT_LT(big::FileKeyNameIndex(*v), names.size()) << i;
    EXPECT_EQ(big::FileKeyVazIzirIndex(*v), 5u);
    const std::string& want = i == 4 ? std::string(63, 'n') : fx.files[i == 2 ? 3 : i].m_Name;
    EXPECT_EQ(names[big::FileKeyNameIndex(*v)], want) << i;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "stale"), names.end());
  win32::CloseHandle(file);

  EXPECT_FALSE(big::ReadPlainFileTable(0, win32::INVALID_HANDLE_VALUE, &table, &root, true));
  EXPECT_EQ(table.GetSlotCount(), 4u);
  EXPECT_EQ(table.GetCount(), 0u);

  // No files: 16 slots and no keys.
  bfztest::TempFolder folder;
  const std::string empty = folder.Write("empty.lin.bf", vazizirtest::WriteBf({}, {}, {}).m_Bytes);
  file = SYS_OpenFileRead(empty.c_str());
  ASSERT_TRUE(big::ReadPlainFileTable(0, file, &table, &root, true));
  EXPECT_EQ(table.GetSlotCount(), 16u);
  EXPECT_EQ(table.GetCount(), 0u);
  win32::CloseHandle(file);
}

TEST(PlainArchive, ReadsEntriesNamesAndDirectories) {
  PlainFixture fx;
  big::VazIzirArchive archive;
  ASSERT_TRUE(archive.Open(fx.path.c_str()));
  EXPECT_EQ(archive.GetFileCount(), 6u);
  EXPECT_EQ(archive.GetPlainRootKey(), 0x77u);
  EXPECT_EQ(archive.FindEntry(0x101), big::kInvalidIndex);
  EXPECT_TRUE(archive.IsFreeEntry(1));
  EXPECT_EQ(archive.FindEntry(0x102), 3u);
  EXPECT_EQ(std::strlen(archive.GetEntryName(4)), 63u);
  EXPECT_EQ(archive.GetEntryName(big::kInvalidIndex), std::string("???"));
  EXPECT_EQ(archive.GetEntryWord84(0), 0xA5A5A5A5u);
  EXPECT_TRUE(archive.HasExtension(5, ".dds"));
  EXPECT_TRUE(archive.HasExtension(5, "DDS"));
  EXPECT_FALSE(archive.HasExtension(5, "dd"));
  EXPECT_FALSE(archive.HasExtension(big::kInvalidIndex, "dds"));
  // The archive base keeps the whole position; the file bytes are there.
  const uint64_t position = archive.FindPosition(0x105);
  std::vector<uint8_t> bytes(archive.GetEntrySize(5));
  ASSERT_TRUE(archive.ReadAt(position, bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, vazizirtest::SampleData(100 + 5 * 977, 3 + 5));
  EXPECT_EQ(archive.GetDirName(0), std::string("root"));
  EXPECT_EQ(archive.GetDirName(0x00FFFFFF), std::string("???"));
  EXPECT_EQ(archive.GetFirstSubDir(0), 1u);
  EXPECT_EQ(archive.GetDirFileIndex(1), 2u);
  EXPECT_EQ(archive.GetNextDir(0x00FFFFFF), big::kInvalidIndex);

  PlainFixture noDirs(false);
  big::VazIzirArchive bare;
  ASSERT_TRUE(bare.Open(noDirs.path.c_str()));
  EXPECT_EQ(bare.GetDirName(0), std::string("No FAT"));
  EXPECT_EQ(bare.GetFirstSubDir(0), big::kInvalidIndex);
}

// Every entry in use must lie inside the file: positions from a damaged
// table would otherwise reach the seek unchecked (a position with the top
// bit set is negative as a file offset).
TEST(PlainArchive, RefusesEntriesOutsideTheFileAtOpen) {
  PlainFixture fx;
  const uint64_t length = fx.image.m_Bytes.size();
  const uint64_t e5 = fx.image.m_EntryOffsets[5];
  auto put = [](std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  const struct {
    const char* what;
    uint32_t high, low, size;
  } cases[] = {
      {"high part set", 0x12, 64, 10},
      {"top bit set", 0x80000000u, 0, 10},
      {"all ones", 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
      {"starts past the end", 0, static_cast<uint32_t>(length + 1), 0},
      {"runs past the end", 0, static_cast<uint32_t>(length - 10), 11},
      {"size wraps the position", 0xFFFFFFFFu, 0xFFFFFF00u, 0x200},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = fx.image.m_Bytes;
    put(bytes, e5 + 104, c.high);
    put(bytes, e5 + 108, c.low);
    put(bytes, e5 + 116, c.size);
    big::VazIzirArchive archive;
    EXPECT_FALSE(archive.Open(fx.folder.Write("outside.lin.bf", bytes).c_str())) << c.what;
    EXPECT_FALSE(archive.IsFileOpen()) << c.what;
  }
  // A free entry is never read, whatever it holds; an entry ending at the
  // last byte is whole.
  std::vector<uint8_t> bytes = fx.image.m_Bytes;
  put(bytes, fx.image.m_EntryOffsets[1] + 104, 0x80000000u);
  put(bytes, e5 + 108, static_cast<uint32_t>(length - 4));
  put(bytes, e5 + 116, 4);
  big::VazIzirArchive archive;
  ASSERT_TRUE(archive.Open(fx.folder.Write("edge.lin.bf", bytes).c_str()));
  uint8_t tail[4];
  EXPECT_TRUE(archive.ReadAt(archive.FindPosition(0x105), tail, 4));
  EXPECT_EQ(0, std::memcmp(tail, &bytes[length - 4], 4));
  // Raw reads at offsets no file can have fail instead of seeking.
  EXPECT_FALSE(archive.ReadAt(uint64_t{1} << 63, tail, 1));
  EXPECT_FALSE(archive.ReadAt(~uint64_t{0}, tail, 1));
  EXPECT_FALSE(archive.ReadAt(uint64_t{INT64_MAX}, tail, 2));
}

TEST(PlainArchive, RefusesAWrongMagicAndSeededDamage) {
  PlainFixture fx(true, 4);
  {
    std::vector<uint8_t> bytes = fx.image.m_Bytes;
    bytes[0] = 'X';
    const std::string path = fx.folder.Write("magic.lin.bf", bytes);
    big::VazIzirArchive archive;
    EXPECT_FALSE(archive.Open(path.c_str()));
    EXPECT_FALSE(archive.IsFileOpen());
    big::FileKeyTable table;
    win32::HANDLE file = SYS_OpenFileRead(path.c_str());
    EXPECT_FALSE(big::ReadPlainFileTable(0, file, &table, nullptr, true));
    EXPECT_EQ(table.GetSlotCount(), 4u);
    win32::CloseHandle(file);
  }
  // Counts, capacities and page offsets changed at random: either refused
  // or read, and never a read outside what was allocated (the sanitizers
  // watch), never an allocation the file cannot back.
  const uint32_t fields[] = {12, 16, 20, 28, 36, 40, 44};
  std::mt19937 random(2027);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> bytes = fx.image.m_Bytes;
    const uint32_t at = fields[random() % 7];
    const uint32_t value = random() % 3 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(random() % 100000);
    std::memcpy(&bytes[at], &value, 4);
    if (random() % 2) bytes[fx.image.m_EntryOffsets[0] - 12 + random() % 12] ^= static_cast<uint8_t>(random());
    const std::string path = fx.folder.Write("damaged.lin.bf", bytes);
    big::VazIzirArchive archive;
    if (archive.Open(path.c_str())) {
      for (uint32_t i = 0; i < archive.GetFileCount(); ++i) (void)archive.GetEntryName(i);
    }
    big::FileKeyTable table;
    big::PlainNameList names;
    win32::HANDLE file = SYS_OpenFileRead(path.c_str());
    big::ReadPlainFileTable(0, file, &table, nullptr, true, &names);
    ASSERT_LE(table.GetSlotCount(), 1u << 22) << "round " << round;
    for (const std::string& n : names) ASSERT_LE(n.size(), 63u) << "round " << round;
    for (const FileSpec& f : fx.files) {
      const big::FileKeyValue* v = table.Find(f.m_Key);
      if (v && big::FileKeyNameIndex(*v) != big::kNoNameIndex) {
        ASSERT_LT(big::FileKeyNameIndex(*v), names.size());
      }
    }
    win32::CloseHandle(file);
  }
}

}  // namespace
