/*
 * Checks how dialog files are read from bytes: what each format version carries, in both byte
 * orders, and which damage makes a load fail. A writer turns a described file into bytes, and
 * DialogFile::Read turns them back into entries to compare. The damaged cases use the same sample,
 * either cut short or with a declared count that its bytes can't back. Reading leaves a file
 * marked as not finalized; the lookup by local key works on a visible list built afterwards.
 */
#include <gtest/gtest.h>

#include "dialogfixture.h"
#include "ui/scriptdataobject.h"

namespace {

using testsupport::TxdEntry;
using testsupport::TxdFile;

TxdFile SampleFile(uint32_t version, bool bigEndian) {
  TxdFile f;
  f.version = version;
  f.bigEndian = bigEndian;
  f.trailingWords = 3;
  // The flags written add up to 0x31D. The load clears 0x8, 0x100 and 0x200, which leaves the 0x15
  // expected below.
  TxdEntry a = uitest::Entry(0x101, 0x1 | 0x4 | 0x8 | 0x100 | 0x200 | 0x10, {0x102});
  a.category = 7;
  a.cooldown = 2.5f;
  a.texts[1] = 0x9001;
  a.enables = {0x102};
  a.disables = {0x101};
  a.alternatives = {0x102};
  a.user0 = 0xBEEF;
  a.user1 = 12;
  a.scriptData = {1, 2, 3, 4, 5};
  TxdEntry b = uitest::Entry(0x102, 0x2000);
  f.entries = {a, b};
  return f;
}

TEST(DialogFile, EveryVersionReadsInBothByteOrders) {
  // Fields arrive with the versions: user values at 5, alternatives at 6, the local key at 8 and
  // script data at 9. Below its version a field must read as zero or empty, not take bytes from
  // its neighbour. The script object exists in every version, with size 0 before 9.
  for (uint32_t version = 2; version <= 10; ++version) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      auto file = uitest::ReadTxd(SampleFile(version, bigEndian), 0xF11E);
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->m_Entries.size(), 2u);
      const DialogEntry& a = *file->m_Entries[0];
      EXPECT_EQ(a.mu32_Id, 0x101u);
      EXPECT_EQ(a.mu32_LocalKey, version >= 8 ? 0x101u + 1000 : 0u);
      // Resolution and the two unused bits are cleared by the load.
      EXPECT_EQ(a.mu32_Flags, 0x1u | 0x4u | 0x10u);
      EXPECT_EQ(a.mu8_Category, 7);
      EXPECT_EQ(a.mf_Cooldown, 2.5f);
      EXPECT_EQ(a.ma_Texts[0], 0x7101u);
      EXPECT_EQ(a.ma_Texts[1], 0x9001u);
      EXPECT_EQ(a.TextCount(), 2u);
      ASSERT_EQ(a.m_Children.mu8_Count, 1);
      EXPECT_EQ(a.m_Children.mpu32_Ids[0], 0x102u);
      EXPECT_EQ(a.m_Enables.mpu32_Ids[0], 0x102u);
      EXPECT_EQ(a.m_Disables.mpu32_Ids[0], 0x101u);
      EXPECT_EQ(a.m_Alternatives.mu8_Count, version >= 6 ? 1 : 0);
      EXPECT_EQ(a.mu16_User0, version >= 5 ? 0xBEEF : 0);
      EXPECT_EQ(a.mu16_User1, version >= 5 ? 12 : 0);
      ASSERT_NE(a.mp_Script, nullptr);
      EXPECT_EQ(a.mp_Script->GetDataSize(), version >= 9 ? 5u : 0u);
      if (version >= 9) {
        ASSERT_NE(a.mp_Script->GetData(), nullptr);
        EXPECT_EQ(a.mp_Script->GetData()[4], 5);
      }
      EXPECT_EQ(file->m_Entries[1]->mu32_Flags, 0x2000u);
      EXPECT_TRUE(file->mu32_Flags & DialogFile::kLoadedNotFinalized);
    }
  }
}

TEST(DialogFile, AHeaderWithoutPayloadGivesAnEmptyLoadedFile) {
  // No payload at all is a valid empty file, unlike a payload that breaks off, which is refused.
  TxdFile f;
  f.emptyPayload = true;
  auto file = uitest::ReadTxd(f, 1);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->m_Entries.empty());
  EXPECT_TRUE(file->mu32_Flags & DialogFile::kLoadedNotFinalized);
}

TEST(DialogFile, DamagedFilesAreRefusedWithNothingKept) {
  // Versions 3, 5, 7 and 9 fall on different sides of the steps at which fields are added, so the
  // cuts run through different layouts.
  for (uint32_t version : {3u, 5u, 7u, 9u, 10u}) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      std::vector<uint8_t> whole = testsupport::WriteTxd(SampleFile(version, bigEndian));
      // Cut at every byte of the payload: the declared size stays, the
      // bytes end early.
      for (size_t cut = 32; cut < whole.size(); ++cut) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        StreamReader reader(&stream, bigEndian);
        // Read is called directly because ReadTxd returns null for a refused file, which would
        // hide whether entries or the loaded flag were left behind.
        DialogFile file(2);
        ASSERT_FALSE(file.Read(reader, static_cast<uint32_t>(cut))) << "cut at " << cut;
        EXPECT_TRUE(file.m_Entries.empty());
        EXPECT_FALSE(file.mu32_Flags & DialogFile::kLoadedNotFinalized);
      }
    }
  }
  // Counts beyond the bytes.
  struct Case {
    const char* what;
    TxdFile file;
  };
  std::vector<Case> cases;
  for (uint32_t version : {5u, 10u}) {
    TxdFile count = SampleFile(version, false);
    count.declaredCount = 0x0FFFFFFF;
    cases.push_back({"entry count", count});
    TxdFile children = SampleFile(version, false);
    // Entry 1 has no children of its own, so none of the 200 declared ids is backed by bytes
    // written for it.
    children.entries[1].declaredChildCount = 200;
    cases.push_back({"child count", children});
  }
  TxdFile trailing = SampleFile(5, false);
  trailing.declaredTrailing = 0x40000000;
  cases.push_back({"trailing words", trailing});
  TxdFile script = SampleFile(10, false);
  // This size is still positive as a signed 32-bit number, but adding 16 gives 0x80000000 and
  // leaves the signed range. The next case, 0x80000001, is negative from the start.
  script.entries[0].declaredScriptSize = 0x7FFFFFF0;
  cases.push_back({"script data size", script});
  TxdFile negative = SampleFile(10, false);
  negative.entries[0].declaredScriptSize = 0x80000001;
  cases.push_back({"negative script data size", negative});
  TxdFile future = SampleFile(10, false);
  // One past the newest version that the round trip above reads.
  future.version = 11;
  cases.push_back({"version 11", future});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The false argument makes a refusal the expected result; by default ReadTxd reports it as a
    // test failure.
    EXPECT_EQ(uitest::ReadTxd(c.file, 3, false), nullptr);
  }
}

TEST(DialogFile, FindsVisibleEntriesByLocalKey) {
  TxdFile f;
  TxdEntry hidden = uitest::Entry(5, 0x2000);
  hidden.localKey = 77;
  TxdEntry shown = uitest::Entry(6, 0);
  shown.localKey = 77;
  // Both entries share local key 77 and the hidden one comes first, so a search in plain file
  // order would return the wrong entry. Flag 0x2000 keeps it off the visible list.
  f.entries = {hidden, shown};
  auto file = uitest::ReadTxd(f, 9);
  file->BuildVisibleList();
  ASSERT_EQ(file->m_Visible.size(), 1u);
  EXPECT_EQ(file->FindEntryByLocalKey(77), file->m_Entries[1]);
  EXPECT_EQ(file->FindEntryByLocalKey(78), nullptr);
}

}  // namespace
