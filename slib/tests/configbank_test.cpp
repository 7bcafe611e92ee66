// The configuration descriptors (playing groups, clusters, propagation)
// read from records in both byte orders, and the sound bank table's
// merges.
#include <gtest/gtest.h>

#include <memory>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "loadingpreloader.h"
#include "kernel/mem/new.h"
#include "slib/configdescriptors.h"
#include "slib/mixdescriptors.h"
#include "slib/soundbank.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using slibtest::BankWriter;

// The name field has a fixed width of 64 bytes, with no length before it and no terminator inside
// it.
void GroupName(BankWriter& w) { w.Bytes(std::vector<uint8_t>(64, 'g').data(), 64); }

// A definition of versions 4 and 5 with its children (each with none).
void ModernGroup(BankWriter& w, uint32_t id, uint32_t max, uint32_t flags, uint32_t option,
                 const std::vector<uint32_t>& children = {}) {
  // Each definition opens with its own 16-bit version, separate from the version of the record. A
  // value of 2 here is refused, as a later test shows.
  w.U16(1);
  GroupName(w);
  // The same option value goes into the three option words. Between the maximum and the flags sits
  // one more word, written as 0.
  w.U32(0).U32(id).U32(max).U32(0).U32(flags).U32(option).U32(option).U32(option);
  w.U32(static_cast<uint32_t>(children.size()));
  // Children follow their parent's count directly, each a complete definition, so the reader has
  // to recurse to find where the next sibling begins.
  for (uint32_t child : children) ModernGroup(w, child, 1, 0, 1);
}

TEST(PlayingGroupRecord, VersionsAndTheirOptionWords) {
  for (bool bigEndian : {false, true}) {
    for (uint32_t version : {4u, 5u}) {
      BankWriter w = slibtest::NewBankRecord(bigEndian);
      w.U32(version).U32(2);
      ModernGroup(w, 10, 2, 1, 3, {11, 12});
      ModernGroup(w, 20, 1, 0, 0);
      slib::PlayingGroupDescriptor d;
      ASSERT_TRUE(slibtest::ReadResource(d, w)) << version;
      ASSERT_EQ(d.m_Count, 2u);
      const slib::PlayingGroupDefinition& g = *d.m_ppDefinitions[0];
      EXPECT_EQ(g.mu_GroupId, 10u);
      EXPECT_EQ(g.mu_MaxMembers, 2u);
      EXPECT_EQ(g.mu_Flags, 1u);
      // A top-level group has no group around it and is given its own id as parent.
      EXPECT_EQ(g.mu_ParentId, 10u);
      EXPECT_EQ(g.mu_Options[1], version == 4 ? 1u : 3u) << "version 4 converts 3 to 1, 5 keeps it";
      // The flag records that option words were changed while reading, which happens for version 4
      // only.
      EXPECT_EQ((d.us_Flags & slib::SoundDescriptor::kConverted) != 0, version == 4);
      ASSERT_EQ(g.mu_ChildCount, 2u);
      EXPECT_EQ(g.m_ppChildren[1]->mu_GroupId, 12u);
      // A child's parent id comes from its place in the record, here inside group 10, and is not
      // written in the child's own data.
      EXPECT_EQ(g.m_ppChildren[1]->mu_ParentId, 10u);
      EXPECT_EQ(d.m_ppDefinitions[1]->mu_ParentId, 20u);
    }
    // Version 1: names, maximum, id, one level of children with option 2 on.
    BankWriter v1 = slibtest::NewBankRecord(bigEndian);
    v1.U32(1).U32(1);
    GroupName(v1);
    // In version 1 the maximum comes before the id: 4 members, id 7, one child. The child has the
    // same order but no child count, since nesting ends at one level.
    v1.U32(4).U32(7).U32(1);
    GroupName(v1);
    v1.U32(2).U32(8);
    slib::PlayingGroupDescriptor old;
    ASSERT_TRUE(slibtest::ReadResource(old, v1));
    EXPECT_EQ(old.m_ppDefinitions[0]->mu_MaxMembers, 4u);
    EXPECT_EQ(old.m_ppDefinitions[0]->mu_GroupId, 7u);
    ASSERT_EQ(old.m_ppDefinitions[0]->mu_ChildCount, 1u);
    EXPECT_EQ(old.m_ppDefinitions[0]->m_ppChildren[0]->mu_GroupId, 8u);
    EXPECT_EQ(old.m_ppDefinitions[0]->m_ppChildren[0]->mu_Options[1], 1u);
    // Version 3: options 4 and 5 read as 1.
    BankWriter v3 = slibtest::NewBankRecord(bigEndian);
    v3.U32(3).U32(1);
    GroupName(v3);
    // Version 3 has no 16-bit version before the name and one word fewer than version 4. The words
    // 4, 5 and 2 are the options, which read as 1, 1 and 2, and the final 0 is the child count.
    v3.U32(0).U32(5).U32(3).U32(0).U32(4).U32(5).U32(2).U32(0);
    slib::PlayingGroupDescriptor three;
    ASSERT_TRUE(slibtest::ReadResource(three, v3));
    EXPECT_EQ(three.m_ppDefinitions[0]->mu_Options[0], 1u);
    EXPECT_EQ(three.m_ppDefinitions[0]->mu_Options[1], 1u);
    EXPECT_EQ(three.m_ppDefinitions[0]->mu_Options[2], 2u);
  }
}

TEST(PlayingGroupRecord, CountsNestingAndVersionsBeyondTheDataAreRefused) {
  BankWriter tooNew = slibtest::NewBankRecord(false);
  // The record claims no definitions and is otherwise complete, so the version alone can cause the
  // refusal.
  tooNew.U32(6).U32(0);
  BankWriter manyDefs = slibtest::NewBankRecord(false);
  // One definition follows a claim of 0x40000000. That count times a 4-byte pointer is 2^32, which
  // wraps to 0 in 32 bits, so the count has to be checked against the data before it sizes a
  // table.
  manyDefs.U32(5).U32(0x40000000);
  ModernGroup(manyDefs, 1, 1, 0, 0);
  BankWriter badDefVersion = slibtest::NewBankRecord(false);
  badDefVersion.U32(5).U32(1).U16(2);
  // A chain of definitions nested deeper than the reader allows.
  auto chain = [](uint32_t levels) {
    // Each level announces one child except the last, which announces none: chain(3) writes the
    // counts 1, 1, 0. The data is complete at any depth, so only the nesting limit can refuse it.
    BankWriter w = slibtest::NewBankRecord(false);
    w.U32(5).U32(1);
    for (uint32_t level = 0; level < levels; ++level) {
      w.U16(1);
      GroupName(w);
      w.U32(0).U32(level).U32(1).U32(0).U32(0).U32(0).U32(0).U32(0).U32(level + 1 < levels ? 1 : 0);
    }
    return w;
  };
  // One level more than the deepest accepted chain, which is read just below. The pair fixes the
  // limit exactly.
  BankWriter deep = chain(slib::PlayingGroupDescriptor::kMaxDepth + 2);
  slib::PlayingGroupDescriptor deepest;
  EXPECT_TRUE(slibtest::ReadResource(deepest, chain(slib::PlayingGroupDescriptor::kMaxDepth + 1)));
  for (const BankWriter* w : {&tooNew, &manyDefs, &badDefVersion, &deep}) {
    slib::PlayingGroupDescriptor d;
    EXPECT_FALSE(slibtest::ReadResource(d, *w));
    // A failed read must not leave a count behind, because the count says how many definition
    // pointers may be used.
    EXPECT_EQ(d.m_Count, 0u);
  }
  for (bool bigEndian : {false, true}) {
    BankWriter w = slibtest::NewBankRecord(bigEndian);
    w.U32(5).U32(2);
    // The child takes the fuzzing into the recursive part of the reader as well.
    ModernGroup(w, 10, 2, 1, 3, {11});
    ModernGroup(w, 20, 1, 0, 0);
    slibtest::FuzzResource(w, [] { return std::make_unique<slib::PlayingGroupDescriptor>(); });
  }
}

TEST(PropagationRecord, OlderVersionsKeepTheDefaultsOfLaterWords) {
  for (bool bigEndian : {false, true})
    for (uint32_t version : {0u, 1u, 2u}) {
      BankWriter w = slibtest::NewBankRecord(bigEndian);
      w.U32(version);
      // Each word gets its own value, so a swapped or shifted word shows up by number.
      for (uint32_t i = 0; i < 32; ++i) w.U32(1000 + i);
      // Each version only appends: 32 words in version 0, words 32 to 34 in version 1, and words
      // 35 and 36 in version 2, which makes 37.
      if (version >= 1) w.U32(2000).U32(2001).U32(2002);
      if (version >= 2) w.U32(3000).U32(3001);
      slib::PropagationDescriptor d;
      ASSERT_TRUE(slibtest::ReadResource(d, w)) << version;
      const uint32_t* words = d.m_Config.words;
      EXPECT_EQ(words[0], 1000u);
      EXPECT_EQ(words[24], 1024u);
      // The pairs come cut-off first: 26, 25, 28, 27, 30, 29.
      EXPECT_EQ(words[26], 1025u);
      EXPECT_EQ(words[25], 1026u);
      // The last swapped pair: the word at position 30 lands in slot 29. Word 31 is read straight
      // again.
      EXPECT_EQ(words[29], 1030u);
      EXPECT_EQ(words[31], 1031u);
      const slib::PropagationConfig defaults;
      EXPECT_EQ(words[32], version >= 1 ? 2000u : defaults.words[32]);
      // Word 36 exists in the record from version 2 on. Before that the default of 8 must survive
      // the read.
      EXPECT_EQ(words[36], version >= 2 ? 3001u : 8u);
      // The slots hold raw 32-bit words, and GetFloat reads the same bits as a float. A float
      // default therefore has to be compared through it and not as an integer.
      EXPECT_EQ(defaults.GetFloat(32), 10.0f);
      EXPECT_EQ(defaults.GetFloat(35), 10.0f);
    }
  BankWriter tooNew = slibtest::NewBankRecord(false);
  tooNew.U32(3);
  // The words of a version 2 record are all present, so nothing but the version number is wrong.
  for (uint32_t i = 0; i < 37; ++i) tooNew.U32(0);
  slib::PropagationDescriptor refused;
  EXPECT_FALSE(slibtest::ReadResource(refused, tooNew));
  // The record holds 0 for this word, so the default of 20000 shows that the version is checked
  // before the configuration is written.
  EXPECT_EQ(refused.m_Config.words[15], 20000u) << "nothing taken from a refused record";
  BankWriter full = slibtest::NewBankRecord(true);
  full.U32(2);
  for (uint32_t i = 0; i < 37; ++i) full.U32(i);
  slibtest::FuzzResource(full, [] { return std::make_unique<slib::PropagationDescriptor>(); });
}

// Cluster records look their variable up in the loaded switch variables.
class ClusterRecordTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine());
    BankWriter vars = slibtest::NewBankRecord(false);
    // One variable (id 4) with one value, then the closing word.
    const std::vector<uint8_t> name(64, 'v');
    const uint8_t one = 1, value = 3;
    vars.U32(1).U16(1).U32(1).U16(4).U32(0).Bytes(&one, 1).Bytes(name.data(), 64).U32(0);
    vars.Bytes(&value, 1).Bytes(name.data(), 64).U32(0);
    ASSERT_TRUE(slibtest::ReadResource(m_Variables, vars));
    ASSERT_NE(m_Variables.FindVariable(4), nullptr);
    // The lookup happens while a cluster record is read, so the engine needs the variables before
    // the first read.
    Engine()->SetSwitchVariables(&m_Variables);
  }
  void TearDown() override {
    // The engine points at a member of this fixture, so the pointer is withdrawn before the
    // teardown goes on. The check covers a SetUp that failed before there was an engine.
    if (Engine()) Engine()->SetSwitchVariables(nullptr);
    EngineTest::TearDown();
  }
  static BankWriter Record(bool bigEndian, uint32_t variable) {
    BankWriter w = slibtest::NewBankRecord(bigEndian);
    // Version, variable id, capacity, tolerance and row count. Each row then gives its value, its
    // level count and an enter and leave pair for each level.
    w.U32(1).U32(variable).U32(30).F32(0.5f).U32(2);
    w.U32(100).U32(2).U32(10).U32(5).U32(20).U32(15);
    w.U32(200).U32(1).U32(40).U32(35);
    // One reference per level, in row order: the first two belong to row 100 and the third to row
    // 200. The flag 0x10000000 marks the second one as skipped.
    w.AddRef(0x8001, 0, 10).AddRef(0x8002, 0x10000000, 10).AddRef(0x8003, 0, 10);
    return w;
  }
  slib::SwitchSetDescriptor m_Variables;
  restest::FakeFileSystem m_Files;
  slibtest::LoadingPreloader m_Preloader;
};

TEST_F(ClusterRecordTest, RowsOnlyForAKnownVariable) {
  for (bool bigEndian : {false, true}) {
    slib::ClusterDescriptor d;
    ASSERT_TRUE(slibtest::ReadResource(d, Record(bigEndian, 4)));
    ASSERT_EQ(d.m_RowCount, 2u);
    EXPECT_EQ(d.m_Capacity, 30u);
    EXPECT_EQ(d.m_Tolerance, 0.5f);
    EXPECT_EQ(d.m_pRowValues[1], 200u);
    ASSERT_EQ(d.m_pLevelCounts[0], 2u);
    EXPECT_EQ(d.m_ppEnter[0][1], 20u);
    EXPECT_EQ(d.m_ppLeave[0][1], 15u);
    EXPECT_EQ(d.m_ppLeave[1][0], 35u);
    EXPECT_EQ(d.m_pppLevelSounds[0][1], nullptr) << "a skipped reference";

    // An unknown variable: no rows read, and nothing left allocated after
    // the release (the leak checker watches).
    slib::ClusterDescriptor unknown;
    ASSERT_TRUE(slibtest::ReadResource(unknown, Record(bigEndian, 9)));
    EXPECT_EQ(unknown.m_pVariable, nullptr);
    // The table is sized by the row count even when the variable is unknown, so entry 0 can be
    // read and stays 0.
    EXPECT_EQ(unknown.m_pLevelCounts[0], 0u);
    unknown.Release();
    EXPECT_EQ(unknown.m_RowCount, 0u);
    // Release clears the rows but leaves plain settings such as the capacity as they were read.
    EXPECT_EQ(unknown.m_Capacity, 30u);
  }
  slib::ClusterDescriptor never;
  // Releasing a descriptor that was never read must cope with tables that were never allocated,
  // and must keep the defaults.
  never.Release();
  EXPECT_EQ(never.m_Capacity, 20u);
  EXPECT_EQ(never.m_Tolerance, 0.001f);

  BankWriter rows = slibtest::NewBankRecord(false);
  // 0x20000000 rows times an 8-byte pointer is 2^32, which wraps to 0 in 32 bits. The next record
  // makes the same claim for the levels of a single row.
  rows.U32(1).U32(4).U32(20).F32(0.0f).U32(0x20000000);
  BankWriter levels = slibtest::NewBankRecord(false);
  levels.U32(1).U32(4).U32(20).F32(0.0f).U32(1).U32(0).U32(0x20000000);
  BankWriter tooNew = slibtest::NewBankRecord(false);
  tooNew.U32(2).U32(4).U32(20).F32(0.0f).U32(0);
  for (const BankWriter* w : {&rows, &levels, &tooNew}) {
    slib::ClusterDescriptor d;
    EXPECT_FALSE(slibtest::ReadResource(d, *w));
  }
  slibtest::FuzzResource(Record(true, 4), [] { return std::make_unique<slib::ClusterDescriptor>(); });
}

// The demo writers' switch-variables and clustering records read back:
// the variable's values, then the rows, levels and thresholds of a
// clustering record over it; each level's sound is one reference entry.
TEST_F(ClusterRecordTest, WrittenVariablesAndClusterRecordsReadBack) {
  slib::SwitchSetDescriptor variables;
  const soundwriters::RecordWriter written = soundwriters::SwitchVariablesRecord({{2, {5}}, {7, {1, 9, 4}}});
  ASSERT_TRUE(slibtest::ReadResource(variables, written));
  ASSERT_NE(variables.FindVariable(7), nullptr);
  EXPECT_EQ(variables.FindVariable(7)->valueCount, 3u);
  // The index is the position in the order written, not in sorted order: 4 is the third of 1, 9, 4
  // and gives 2.
  EXPECT_EQ(variables.FindVariable(7)->IndexOfValue(4), 2);
  EXPECT_EQ(variables.FindVariable(2)->IndexOfValue(5), 0);
  slibtest::FuzzResource(written, [] { return std::make_unique<slib::SwitchSetDescriptor>(); });

  // The local set replaces the fixture's, because variable 7 exists only here.
  Engine()->SetSwitchVariables(&variables);
  soundwriters::ClusterRow first, second;
  first.value = 1;
  // Each level is written as enter threshold, leave threshold and sound key.
  first.levels = {{0, 0, 0x8001}, {3, 2, 0x8002}};
  second.value = 9;
  second.levels = {{0, 0, 0x8003}};
  const soundwriters::RecordWriter cluster = soundwriters::ClusterRecord(7, 12, 0.25f, {first, second});
  slib::ClusterDescriptor d;
  ASSERT_TRUE(slibtest::ReadResource(d, cluster));
  // Comparing pointers shows that the descriptor refers to the engine's current variable and holds
  // no copy of it.
  ASSERT_EQ(d.m_pVariable, variables.FindVariable(7));
  EXPECT_EQ(d.m_Capacity, 12u);
  EXPECT_EQ(d.m_Tolerance, 0.25f);
  ASSERT_EQ(d.m_RowCount, 2u);
  EXPECT_EQ(d.m_pRowValues[1], 9u);
  ASSERT_EQ(d.m_pLevelCounts[0], 2u);
  EXPECT_EQ(d.m_pLevelCounts[1], 1u);
  EXPECT_EQ(d.m_ppEnter[0][1], 3u);
  EXPECT_EQ(d.m_ppLeave[0][1], 2u);
  std::vector<uint8_t> bytes = cluster.Build();
  // The stream reads from the vector's memory, so the vector must stay alive as long as the reader
  // is in use.
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, false);
  big::FileHeader header;
  ASSERT_NE(header.Read(reader), 0u);
  ASSERT_EQ(header.GetRefTableCount(), 3u) << "one reference per level";
  EXPECT_EQ(header.GetRefs()[1].m_Key, 0x8002u);
  EXPECT_EQ(header.GetRefs()[2].m_Key, 0x8003u);
  d.Release();
  // The local variables end with this test, so the engine is pointed back at the fixture's set
  // before they go.
  Engine()->SetSwitchVariables(&m_Variables);
}

// Banks hold one preloader reference per entry; merges add and undo their
// own.
class SoundBankTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine());
    for (uint32_t i = 0; i < 6; ++i) {
      m_Items[i] = mem::New<slib::PlayingGroupDescriptor>();
      // Keys 0x9000 to 0x9005 are known to both the preloader and the engine, so each item starts
      // with one reference of its own.
      m_Items[i]->m_Key = 0x9000 + i;
      m_Preloader.Register(m_Items[i]->m_Key, m_Items[i]);
      Engine()->RegisterDescriptor(m_Items[i]);
    }
  }
  // An item missing from the table has no references, so it reads as 0 and not as an error.
  int32_t Refs(uint32_t i) const {
    auto it = m_Preloader.m_Counts.find(m_Items[i]);
    return it == m_Preloader.m_Counts.end() ? 0 : it->second;
  }
  // Bank of count entries holding the given items (-1 none).
  static void Fill(slib::SoundBank& bank, const std::vector<int>& items, slib::SoundDescriptor* const* all) {
    // The assert only leaves this helper. The test itself goes on after a failed allocation.
    ASSERT_TRUE(bank.Allocate(static_cast<uint32_t>(items.size())));
    for (uint32_t i = 0; i < items.size(); ++i)
      if (items[i] >= 0) bank.SetEntry(i, all[items[i]]);
  }
  slib::SoundDescriptor* m_Items[6] = {};
  slibtest::LoadingPreloader m_Preloader;
};

TEST_F(SoundBankTest, MergesDoNotStackAndUndoExactly) {
  // Each entry below holds a reference of its own.
  for (uint32_t i = 0; i < 6; ++i) m_Preloader.AddRef(m_Items[i]);
  {
    slib::SoundBank bank, other, longer;
    Fill(bank, {0, -1, 1}, m_Items);
    Fill(other, {2, 3}, m_Items);
    Fill(longer, {4, 4, 4, 5}, m_Items);
    // Item 4 sits in three entries and each gives back one reference at the end. The loop above
    // added one, so two more are needed.
    m_Preloader.AddRef(m_Items[4]);
    m_Preloader.AddRef(m_Items[4]);

    // A bank with four entries does not fit into one with three. The merge returns 0 and changes
    // nothing.
    EXPECT_EQ(bank.Merge(longer, slib::SoundBank::kOverride), 0u);
    EXPECT_FALSE(bank.IsMerged());

    // Without override only the empty entry is filled.
    ASSERT_EQ(bank.Merge(other, 0), 1u);
    EXPECT_EQ(bank.GetEntry(0), m_Items[0]);
    EXPECT_EQ(bank.GetEntry(1), m_Items[3]);
    EXPECT_EQ(bank.GetEntry(2), m_Items[1]);
    // One reference from the registration, one for the entry in the other bank and one for the
    // merged entry.
    EXPECT_EQ(Refs(3), 3);
    // With override the other bank's entries win; a second merge first
    // undoes the first.
    ASSERT_EQ(bank.Merge(other, slib::SoundBank::kOverride | slib::SoundBank::kPersistent), 1u);
    EXPECT_EQ(bank.GetEntry(0), m_Items[2]);
    EXPECT_EQ(bank.GetEntry(1), m_Items[3]);
    // The other bank has only two entries, so the third is left alone even with override.
    EXPECT_EQ(bank.GetEntry(2), m_Items[1]);
    EXPECT_EQ(Refs(3), 3) << "merges do not stack";
    // Item 0 has been replaced in the table, yet its reference is kept so that the undo can put it
    // back: one from the registration and one from the bank.
    EXPECT_EQ(Refs(0), 2);
    EXPECT_EQ(bank.GetMergeFlags(), 0x5u);

    bank.UnmergeOnReset();
    EXPECT_TRUE(bank.IsMerged()) << "a persistent merge survives the reset";
    bank.Unmerge();
    EXPECT_FALSE(bank.IsMerged());
    EXPECT_EQ(bank.GetEntry(0), m_Items[0]);
    EXPECT_EQ(bank.GetEntry(1), nullptr);
    // The merge's own reference is gone. The registration and the other bank's entry remain.
    EXPECT_EQ(Refs(3), 2);
    EXPECT_EQ(Refs(2), 2);
    EXPECT_EQ(Refs(0), 2);

    ASSERT_EQ(bank.Merge(other, 0), 1u);
    bank.UnmergeOnReset();
    EXPECT_FALSE(bank.IsMerged()) << "a plain merge goes with the reset";
    // Script bit 1 stays 1 and script bit 2 becomes 4, so 3 gives 5 and 2 gives 4.
    EXPECT_EQ(slib::BankMergeFlagsFromScript(3), 0x5u);
    EXPECT_EQ(slib::BankMergeFlagsFromScript(2), 0x4u);
    // The banks release their entries when they go.
  }
  // With the banks gone only the registration's reference is left. A higher count would be a leak
  // and a lower one a double release.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(Refs(i), 1) << i;
}

}  // namespace
