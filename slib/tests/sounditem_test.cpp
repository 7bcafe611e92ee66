// Sound item records (kind 3): defaults, every tag in both byte orders,
// the conversions of older versions, refusal of records the descriptor has
// no room for, inheritance from a parent and the requests of the files.
#include <gtest/gtest.h>

#include <memory>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "loadingpreloader.h"
#include "mixfixtures.h"
#include "engine/kernel/tests/servicestubs.h"
#include "slib/mixrecords.h"
#include "slib/soundinserts.h"
#include "slib/spatialinserts.h"
#include "slib/sounditemdescriptor.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/wavewriter.h"

namespace {

using slib::SoundItemDescriptor;
using slibtest::BankWriter;

// The version is the first word of a record and decides how the rest is read. The writer is
// returned open, so a test appends its tags and then closes the record with EndItem for the same
// version.
BankWriter ItemHeader(bool bigEndian, uint32_t version) {
  BankWriter w = slibtest::NewBankRecord(bigEndian);
  w.U32(version);
  return w;
}

TEST(SoundItemRecord, OnlyTheEndTagGivesTheDefaultsForEveryVersion) {
  for (bool bigEndian : {false, true})
    for (uint32_t version = 8; version <= 22; ++version) {
      BankWriter w = ItemHeader(bigEndian, version);
      slibtest::EndItem(w, version);
      SoundItemDescriptor d;
      ASSERT_TRUE(slibtest::ReadResource(d, w)) << version;
      d.Resolve();
      EXPECT_EQ(d.GetPriority(), 128);
      EXPECT_EQ(d.mu_ModeFlags, 0x80000008u) << version;
      EXPECT_EQ(d.m_ChanceTotal, 1.0f);
      EXPECT_EQ(d.me_PlayingLimitation, 0u);
      // 22 is the current layout, so records of versions 8 to 21 are marked as converted even when
      // they hold nothing but the end tag.
      EXPECT_EQ((d.us_Flags & slib::SoundDescriptor::kConverted) != 0, version < 22) << version;
      EXPECT_TRUE(d.us_Flags & slib::SoundDescriptor::kResolved);
    }
  for (uint32_t version : {0u, 7u, 23u, 0x10000u}) {
    BankWriter w = ItemHeader(false, version);
    slibtest::EndItem(w, version);
    SoundItemDescriptor d;
    EXPECT_FALSE(slibtest::ReadResource(d, w)) << version;
  }
}

// A record using every tag the reader stores.
BankWriter FullRecord(bool bigEndian) {
  // After the version, each entry is a 16-bit tag followed by its payload, with no length stored.
  // The reader has to know a payload's exact size, or it takes payload bytes for the next tag.
  BankWriter w = ItemHeader(bigEndian, 22);
  w.U16(7).U32(1);  // random play mode: chances are kept
  // The count of 3 comes before the files because it sizes their array. Files 0 and 2 are written
  // and file 1 is left out, so the test can see what an unnamed entry holds.
  w.U16(6).U32(3);
  slibtest::ItemFile(w, 0, 0.5f, 2.0f, -3.0f, 0x4);
  slibtest::ItemFile(w, 2, 0.25f, 1.0f, 0.0f, 0x1);
  w.U16(2).I32(-600).U16(4).U32(12).U16(8).U32(1).U16(9).U32(2).U16(10).U32(0xFFFFFFFF);
  w.U16(11).U32(0x100).U16(12).I32(300).U16(13).I32(-300).U16(14).F32(0.5f);
  w.U16(15).U16(200).U16(16).U16(2).U16(17).U32(1);
  // The word after tag 18 holds the insert's version in its high half and its type in the low
  // half, here version 1 of type 1. The larger bound, 1.1, is written ahead of 0.9, which must end
  // up in m_Min.
  w.U16(18).U32(1u << 16 | 1).F32(1.5f).F32(1.1f).F32(0.9f);  // random pitch
  w.U16(18).U32(2u << 16 | 25).I32(-450).U32(1).U32(0);       // output level of version 2
  w.U16(18).U32(0x1004u << 16 | 9).U32(0x00800201).U32(0).F32(0.0f).F32(0.0f);
  w.Bytes(std::vector<uint8_t>(516, 0).data(), 516).U32(0);  // automation of version 0x1004
  // This float closes the automation payload and comes back as mf_SmoothFactor. It sits behind the
  // long block of zeros, so a wrong block length would show up here.
  w.F32(0.75f);
  w.U16(19).U32(7);
  // The low half of the word is the send slot. Slot 2 sets bit 2 of m_AuxPresent, 0x4; the removal
  // of slot 3 under tag 21 sets bit 3 of m_AuxRemoved, 0x8.
  w.U16(20).U32(0x10000u | 2);
  slibtest::SendV2(w, 2, -1200);
  w.U16(21).U32(0x10000u | 3);
  // All sixteen bits are set so that the flags read back show exactly which of them a record may
  // set.
  w.U16(22).U16(0xFFFF);
  w.U16(24).U32(5).U16(25).F32(2.5f).U16(26).U32(0).U16(27).U32(0x3);
  w.U16(28).U32(1).I32(-250);
  // Neither tag has a payload: the reader must step over the two bytes of the tag itself and go
  // on, or the end tag is missed.
  w.U16(3).U16(99);  // tags without payload
  slibtest::EndItem(w, 22);
  return w;
}

TEST(SoundItemRecord, EveryTagInBothByteOrders) {
  for (bool bigEndian : {false, true}) {
    SoundItemDescriptor d;
    ASSERT_TRUE(slibtest::ReadResource(d, FullRecord(bigEndian))) << bigEndian;
    EXPECT_EQ(d.me_PlayMode, 1u);
    ASSERT_EQ(d.mu_FileCount, 3u);
    ASSERT_TRUE(d.ma_FileDesc && d.m_ppFiles && d.HasChances());
    EXPECT_EQ(d.ma_FileDesc[0].f_BlankDuration, 0.5f);
    EXPECT_EQ(d.ma_FileDesc[0].f_Chance, 2.0f);
    EXPECT_EQ(d.ma_FileDesc[0].f_Volume, -3.0f);
    EXPECT_EQ(d.ma_FileDesc[0].u_Flags, 0x4u);
    // No file entry named index 1, so its chance stays 0 and adds nothing to the total.
    EXPECT_EQ(d.ma_FileDesc[1].f_Chance, 0.0f);
    EXPECT_EQ(d.ma_FileDesc[2].u_Flags, 0x1u);
    EXPECT_EQ(d.mi_Volume, -600);
    EXPECT_EQ(d.mu_Group, 12u);
    EXPECT_EQ(d.mu_FileLoopBegin, 1u);
    EXPECT_EQ(d.mu_FileLoopEnd, 2u);
    EXPECT_EQ(d.mu_FileLoopCount, 0xFFFFFFFFu);
    // The stored word replaces the default 0x80000008 completely, so the top bit is gone as well.
    EXPECT_EQ(d.mu_ModeFlags, 0x100u) << "0x100 excludes 0x8";
    EXPECT_EQ(d.mi_VolRandomMax, 300);
    EXPECT_EQ(d.mi_VolRandomMin, -300);
    EXPECT_EQ(d.mf_PriorityScale, 0.5f);
    EXPECT_EQ(d.GetPriority(), 200);
    EXPECT_EQ(d.mu_PlayingMaxCount, 2u);
    EXPECT_EQ(d.me_PlayingLimitation, 1u);
    // Inserts keep the order of the record. The removal of type 7 under tag 19 is listed apart
    // from them and does not count as an insert.
    ASSERT_EQ(d.GetInsertCount(), 3u);
    EXPECT_EQ(d.m_pInserts[0]->GetKind(), 1u);
    EXPECT_EQ(static_cast<slib::RandomPitchInsertDescriptor*>(d.m_pInserts[0])->m_BaseFactor, 1.5f);
    EXPECT_EQ(static_cast<slib::RandomPitchInsertDescriptor*>(d.m_pInserts[0])->m_Min, 0.9f);
    EXPECT_EQ(static_cast<slib::OutputLevelInsertDescriptor*>(d.m_pInserts[1])->m_Level, -450);
    EXPECT_EQ(static_cast<slib::OutputLevelInsertDescriptor*>(d.m_pInserts[1])->m_OutputFlags, 1u);
    EXPECT_EQ(static_cast<slib::AutomationInsertDescriptor*>(d.m_pInserts[2])->m_Record.mf_SmoothFactor, 0.75f);
    EXPECT_EQ(d.m_InsertTypeCount, 3u);
    EXPECT_EQ(d.m_InsertTypes[2], 9u);
    EXPECT_EQ(d.m_RemovedTypeCount, 1u);
    EXPECT_EQ(d.m_RemovedTypes[0], 7u);
    ASSERT_NE(d.m_pAuxSends[2], nullptr);
    EXPECT_EQ(d.m_pAuxSends[2]->mi_Level, -1200);
    EXPECT_EQ(d.m_pAuxSends[2]->mu_Flags, 2u);
    EXPECT_EQ(d.m_AuxPresent, 0x4);
    EXPECT_EQ(d.m_AuxRemoved, 0x8);
    // 0xFFFF comes back as 0x3f9c: the bits outside that mask belong to the program, and a record
    // that could set them might, for example, claim to be resolved already.
    EXPECT_EQ(d.us_Flags, 0x3f9c) << "only the authoring bits come from the record";
    EXPECT_EQ(d.mu_CategoryId, 5u);
    EXPECT_EQ(d.m_xfadeDurationOverloading, 2.5f);
    EXPECT_EQ(d.mu_MicroMask, 0x3u);
    EXPECT_EQ(d.mai_MicroSend[1], -250);
    EXPECT_EQ(d.m_MicroSendMask, 0x2);
    // Tag 5 absent, tag 28 never recorded, tag 26 recorded with key 0.
    uint32_t recorded = 0;
    for (uint32_t tag : {1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27})
      recorded |= 1u << tag;
    // Tag n is recorded as bit n, so tag 2 gives 0x4 and tag 27 gives 0x08000000.
    EXPECT_EQ(d.m_PresentTags, recorded);
    d.Resolve();
    // Resolve adds up the chances of the three files: 2.0 + 0.0 + 1.0 = 3.0.
    EXPECT_EQ(d.m_ChanceTotal, 3.0f);
    EXPECT_EQ(d.m_pChances[0], 2.0f);
  }
}

TEST(SoundItemRecord, ConversionsOfOlderVersions) {
  // Version 18, micro mask 0x5: sends open for micros 0 and 2 only.
  BankWriter w = ItemHeader(true, 18);
  // 0x5 has bits 0 and 2 set. Those two sends get level 0, and the other fourteen are closed with
  // -10000.
  w.U16(27).U32(0x5);
  slibtest::EndItem(w, 18);
  SoundItemDescriptor d;
  ASSERT_TRUE(slibtest::ReadResource(d, w));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(d.mai_MicroSend[i], (i == 0 || i == 2) ? 0 : -10000) << i;

  // Before version 16 limitation modes 6, 7, 8 were spelled differently.
  const struct {
    // Under version 15 a stored 7 becomes 3, 6 becomes 2 and 8 becomes 1. The last two rows are
    // the controls: 4 has no old spelling, and from version 16 on a 7 stays 7.
    uint32_t version, stored, limitation;
  } limits[] = {{15, 7, 3}, {15, 6, 2}, {15, 8, 1}, {15, 4, 4}, {16, 7, 7}};
  for (const auto& c : limits) {
    BankWriter l = ItemHeader(false, c.version);
    l.U16(17).U32(c.stored);
    slibtest::EndItem(l, c.version);
    SoundItemDescriptor item;
    ASSERT_TRUE(slibtest::ReadResource(item, l)) << c.version;
    EXPECT_EQ(item.me_PlayingLimitation, c.limitation) << c.version << " " << c.stored;
  }

  // Play mode 8 reads as 0; modes 2 and 3 drop the file volumes; tag 23
  // without a count allocates 32 files.
  BankWriter m = ItemHeader(false, 22);
  m.U16(7).U32(8);
  // The last argument writes the entry under tag 23 instead of the usual file tag. Index 31 is the
  // last one that fits into the 32 files this tag allocates by itself.
  slibtest::ItemFile(m, 31, 0.0f, 0.0f, -6.0f, 0, 23);
  slibtest::EndItem(m, 22);
  SoundItemDescriptor mode;
  ASSERT_TRUE(slibtest::ReadResource(mode, m));
  EXPECT_EQ(mode.me_PlayMode, 0u);
  EXPECT_EQ(mode.mu_FileCount, 32u);
  // The volume survives here because play mode 8 has become 0; the sequence record below loses the
  // same -6.0 under mode 2.
  EXPECT_EQ(mode.ma_FileDesc[31].f_Volume, -6.0f);
  BankWriter s = ItemHeader(false, 22);
  // The play mode is written ahead of the file, so it is already known when the file's volume is
  // read.
  s.U16(7).U32(2).U16(6).U32(1);
  slibtest::ItemFile(s, 0, 0.0f, 0.0f, -6.0f);
  slibtest::EndItem(s, 22);
  SoundItemDescriptor sequence;
  ASSERT_TRUE(slibtest::ReadResource(sequence, s));
  EXPECT_EQ(sequence.ma_FileDesc[0].f_Volume, 0.0f);
  EXPECT_EQ(sequence.mu_ModeFlags, 0x80000000u) << "mode 2 leaves 0x8 alone";

  // Versions 15 and 16 carry a dropped key table; an old type-30 insert is
  // passed over and not recorded.
  BankWriter k = ItemHeader(true, 15);
  // The type-30 payload has to be skipped by its full length even though nothing of it is kept;
  // otherwise the end tag after it would be read from the wrong place.
  k.U16(18).U32(30).U32(1).U32(0).Bytes(std::vector<uint8_t>(128, 0).data(), 128);
  // The end of this record is written by hand instead of by EndItem so that the key table holds
  // entries, the four keys 0x1000 to 0x1003. The reader must get through them and still succeed.
  k.U16(0).U32(0).U32(0).U16(0).U16(0).U32(2).U32(0).U32(0).U32(0).U32(2);
  for (int i = 0; i < 4; ++i) k.U32(0x1000 + i);
  SoundItemDescriptor keys;
  ASSERT_TRUE(slibtest::ReadResource(keys, k));
  EXPECT_EQ(keys.GetInsertCount(), 0u);
  // Bit 18 stays clear although the record held a tag 18, because the one insert under it was
  // passed over.
  EXPECT_FALSE(keys.m_PresentTags & (1u << 18));
}

TEST(SoundItemRecord, ResolveCorrectsLimitsThatCannotWork) {
  // Mode 3 without a count and a count without a mode are both reset to 0/0. Mode 5 stands without
  // a count, and 2/1 is complete, so those two rows stay as they are.
  const struct {
    uint16_t count;
    uint32_t limitation;
    uint16_t countAfter;
    uint32_t limitationAfter;
  } cases[] = {{0, 5, 0, 5}, {0, 3, 0, 0}, {3, 0, 0, 0}, {2, 1, 2, 1}};
  for (const auto& c : cases) {
    BankWriter w = ItemHeader(false, 22);
    w.U16(16).U16(c.count).U16(17).U32(c.limitation);
    slibtest::EndItem(w, 22);
    SoundItemDescriptor d;
    ASSERT_TRUE(slibtest::ReadResource(d, w));
    // The stored pair is corrected here and not while reading, since count and mode come under
    // separate tags.
    d.Resolve();
    EXPECT_EQ(d.mu_PlayingMaxCount, c.countAfter) << c.count << "/" << c.limitation;
    EXPECT_EQ(d.me_PlayingLimitation, c.limitationAfter) << c.count << "/" << c.limitation;
  }
}

// Records the descriptor has no room for are refused, not written past
// its arrays.
TEST(SoundItemRecord, RecordsBeyondTheDescriptorsRoomAreRefused) {
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers and a row can hold
    // its own record body.
    void (*write)(BankWriter&);
    // The version matters for insert type 29: a version 21 record with it is refused, while the
    // version 22 parent item in the loading test below carries one.
    uint32_t version;
  } cases[] = {
      {"file before any count", [](BankWriter& w) { slibtest::ItemFile(w, 0, 0, 0); }, 22},
      {"file index beyond the count", [](BankWriter& w) { w.U16(6).U32(2); slibtest::ItemFile(w, 2, 0, 0); }, 22},
      {"count changed after the files", [](BankWriter& w) { w.U16(6).U32(2); slibtest::ItemFile(w, 0, 0, 0); w.U16(6).U32(9); }, 22},
      {"count too large", [](BankWriter& w) { w.U16(6).U32(0x01000000); }, 22},
      {"33 inserts", [](BankWriter& w) { for (int i = 0; i < 33; ++i) w.U16(18).U32(7).I32(i); }, 22},
      {"33 removed types", [](BankWriter& w) { for (int i = 0; i < 33; ++i) w.U16(19).U32(1); }, 22},
      {"aux slot 4", [](BankWriter& w) { w.U16(20).U32(0x10004); slibtest::SendV2(w, 0, 0); }, 22},
      {"aux removal slot 4", [](BankWriter& w) { w.U16(21).U32(0x10004); }, 22},
      {"micro 16", [](BankWriter& w) { w.U16(28).U32(16).I32(0); }, 22},
      {"panning insert cut short", [](BankWriter& w) { w.U16(18).U32(5).U32(0); }, 22},
      {"insert type 0", [](BankWriter& w) { w.U16(18).U32(0); }, 22},
      {"insert type 31", [](BankWriter& w) { w.U16(18).U32(31); }, 22},
      {"old insert type 29", [](BankWriter& w) { w.U16(18).U32(29).U32(0).U32(0); }, 21},
      {"automation version too new", [](BankWriter& w) { w.U16(18).U32(0x1006u << 16 | 8).U32(0).U32(0); }, 22},
  };
  for (const auto& c : cases)
    for (bool bigEndian : {false, true}) {
      BankWriter w = ItemHeader(bigEndian, c.version);
      c.write(w);
      // The record is closed properly in each case, so the refusal comes from the row's own
      // content and not from a missing end tag.
      slibtest::EndItem(w, c.version);
      SoundItemDescriptor d;
      EXPECT_FALSE(slibtest::ReadResource(d, w)) << c.what;
    }
  // 32 inserts fit.
  BankWriter w = ItemHeader(false, 22);
  // This is the accepted side of the limit: the row with 33 inserts above differs from it by one
  // insert.
  for (int i = 0; i < 32; ++i) w.U16(18).U32(7).I32(i);
  slibtest::EndItem(w, 22);
  SoundItemDescriptor d;
  ASSERT_TRUE(slibtest::ReadResource(d, w));
  EXPECT_EQ(d.GetInsertCount(), 32u);
}

// Five inserts of different payload lengths follow one another. If one were read with the wrong
// size, the next tag would be taken from the middle of a payload.
TEST(SoundItemRecord, SpatialInsertsAreReadWithTheirPayloads) {
  for (bool bigEndian : {false, true}) {
    BankWriter w = ItemHeader(bigEndian, 22);
    w.U16(18).U32(2u << 16 | 2).F32(0.5f).F32(3.0f).F32(0.9f).U32(0).U32(0);  // Doppler
    w.U16(18).U32(0x1006u << 16 | 5).U32(0x10000);                            // panning
    // This panning version stores twelve floats for each of the two axes, eight and then four. The
    // version used before record version 10, in the next test, stores five.
    for (int axis = 0; axis < 2; ++axis) {
      for (int c = 0; c < 8; ++c) w.F32(0.0f);
      w.F32(1.0f).F32(-1.0f).F32(1.0f).F32(0.0f);
    }
    w.F32(0.0f).F32(1.0f);
    for (int c = 0; c < 8; ++c) w.U32(0x10000);
    w.F32(1.0f).F32(1.0f).F32(-1.0f).F32(-1.0f);
    w.U16(18).U32(3u << 16 | 6).U32(1);  // distance
    // The values climb from 10 to 18, so each position can be told apart: m_Far[2] must be the
    // ninth float, 10 + 8 = 18.
    for (int i = 0; i < 9; ++i) w.F32(10.0f + i);
    w.F32(0.0f);
    for (int i = 0; i < 9; ++i) w.F32(1.0f);
    w.U32(0x3).U32(0).U32(0).U32(0);
    w.U16(18).U32(5u << 16 | 24).U32(0).U32(2).U32(4000).U32(100).U32(0).U32(0x40000000u).U32(500).U32(0);  // filter
    w.U16(18).U32(2u << 16 | 26).U32(0).U32(0).F32(0.8f).F32(0.3f).U32(0).U32(0);  // directivity
    w.F32(0.0f).F32(0.0f).F32(1.0f).U32(0x101);
    slibtest::EndItem(w, 22);
    SoundItemDescriptor d;
    ASSERT_TRUE(slibtest::ReadResource(d, w));
    ASSERT_EQ(d.GetInsertCount(), 5u);
    const uint32_t kinds[] = {2, 5, 6, 24, 26};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.m_pInserts[i]->GetKind(), kinds[i]);
    EXPECT_EQ(static_cast<slib::DopplerInsertDescriptor*>(d.m_pInserts[0])->m_MinRatio, 0.9f);
    EXPECT_EQ(static_cast<slib::DistanceInsertDescriptor*>(d.m_pInserts[2])->m_Far[2], 18.0f);
    EXPECT_EQ(static_cast<slib::FilterInsertDescriptor*>(d.m_pInserts[3])->m_OcclusionMinimum, 500u);
    EXPECT_EQ(static_cast<slib::DirectivityInsertDescriptor*>(d.m_pInserts[4])->m_Flags, 0x101u);
  }
}

// Before version 10 a panning insert carried output levels: the first
// becomes an output level insert, and a panning insert that pans nothing
// goes.
TEST(SoundItemRecord, LegacyPanningLevelsMoveToAnOutputLevelInsert) {
  const struct {
    uint32_t channelFlags;
    // Writes an output level insert of -500 ahead of the panning insert. The -300 from the panning
    // is the larger of the two, so the existing insert takes it and no second one is added.
    bool withOutputLevel;
    std::vector<uint32_t> kinds;
    int32_t level;
  } cases[] = {
      {0, false, {25}, -300},
      {0x10000, false, {5, 25}, -300},  // a spatial pan is kept
      {0, true, {25}, -300},            // an existing output level keeps the larger
  };
  for (const auto& c : cases) {
    BankWriter w = ItemHeader(false, 9);
    if (c.withOutputLevel) w.U16(18).U32(25).I32(-500);
    // The high half marks panning version 0x1003, a layout that ends in the five output levels
    // written below.
    w.U16(18).U32(0x1003u << 16 | 5).U32(0).U32(1);
    for (int axis = 0; axis < 2; ++axis) w.F32(0.0f).F32(1.0f).F32(-1.0f).F32(1.0f).F32(0.0f);
    w.F32(0.0f).F32(1.0f).U32(0).U32(c.channelFlags);
    // The first of the five levels is the one that moves to the output level insert; the others
    // are at -10000.
    w.I32(-300).I32(-10000).I32(-10000).I32(-10000).I32(-10000);
    slibtest::EndItem(w, 9);
    SoundItemDescriptor d;
    ASSERT_TRUE(slibtest::ReadResource(d, w));
    ASSERT_EQ(d.GetInsertCount(), c.kinds.size()) << c.channelFlags;
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(d.m_pInserts[i]->GetKind(), c.kinds[i]);
    // The output level insert stands last in each row: alone when the panning insert was dropped,
    // behind it when it was kept.
    const int32_t at = c.kinds.size() - 1;
    EXPECT_EQ(static_cast<slib::OutputLevelInsertDescriptor*>(d.m_pInserts[at])->m_Level, c.level);
    if (c.kinds[0] == 5) {
      // Once its level has moved, the kept panning insert must no longer claim it, or the level
      // could be taken for its own again.
      EXPECT_FALSE(static_cast<slib::PanningInsertDescriptor*>(d.m_pInserts[0])->m_HasLegacyLevels);
    }
    EXPECT_NE(d.us_Flags & slib::SoundDescriptor::kConverted, 0u);
  }
}

TEST(SoundItemRecord, DamagedRecordsAreRefusedOrReadSafely) {
  // The full record gives the damage a chance to reach the code behind each tag. The lambda builds
  // the descriptor, so the helper can start with a fresh one whenever it needs to.
  for (bool bigEndian : {false, true})
    slibtest::FuzzResource(FullRecord(bigEndian), [] { return std::make_unique<SoundItemDescriptor>(); });
}

// The loader path: a child item naming its parent, and files named by the
// reference table.
class SoundItemLoadingTest : public slibtest::EngineTest {
 protected:
  // The three wave keys share the same bytes, so the tests tell the files apart by key or
  // descriptor and not by content. kNoWave holds eight zero bytes, which do not form a wave file.
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
    soundtest::WaveFileWriter wave;
    wave.Riff().Zorq(0, 0).Format(1, 1, 48000).Data(soundtest::PcmBytes(soundtest::TestTone(480, 3)));
    for (big::Key key : {kWaveA, kWaveB, kWaveC}) m_Files.Add(key, wave.Build());
    m_Files.Add(kNoWave, std::vector<uint8_t>(8, 0));
  }
  SoundItemDescriptor* Load(big::Key key) {
    // A request that fails leaves the null in place, and the callers' ASSERT_NE checks rely on
    // that. The cast is unchecked: the key must name an item, as kind 3 says.
    void* out = nullptr;
    slib::RequestDescriptor(&key, &out, 3);
    return static_cast<SoundItemDescriptor*>(out);
  }
  static constexpr big::Key kWaveA = 0x7101, kWaveB = 0x7102, kWaveC = 0x7103, kNoWave = 0x7104;
  // Declared ahead of the preloader, so the file system is constructed first and destroyed after
  // it.
  restest::FakeFileSystem m_Files;
  slibtest::LoadingPreloader m_Preloader;
};

TEST_F(SoundItemLoadingTest, AChildTakesEverythingItDoesNotSayFromItsParent) {
  BankWriter parent(testsupport::TypeKey("SND_"), 1);
  // The loader needs a complete bank record with its type key, so the version is written by hand
  // here instead of through ItemHeader.
  parent.U32(22).U16(7).U32(4).U16(8).U32(1).U16(9).U32(1).U16(10).U32(3).U16(11).U32(0x2);
  parent.U16(2).I32(-100).U16(12).I32(50).U16(13).I32(-50).U16(14).F32(0.25f).U16(15).U16(77);
  parent.U16(16).U16(3).U16(17).U32(2).U16(4).U32(9).U16(27).U32(0x6).U16(24).U32(4).U16(25).F32(1.5f);
  parent.U16(22).U16(0x0104);
  parent.U16(18).U32(7).I32(-300);            // level
  parent.U16(18).U32(1u << 16 | 29).U32(0x3).U32(5);  // active marker
  parent.U16(20).U32(0x10001);
  slibtest::SendV2(parent, 0, -700);
  parent.U16(28).U32(2).I32(-40);
  slibtest::EndItem(parent, 22);
  m_Files.Add(0x7001, parent.Build());

  BankWriter child(testsupport::TypeKey("SND_"), 1);
  // The child says three things: its parent's key under tag 5, its own volume of -900, and under
  // tag 19 that insert type 29 is not to be taken over.
  child.U32(22).U16(5).U32(0x7001).U16(2).I32(-900).U16(19).U32(29);
  slibtest::EndItem(child, 22);
  m_Files.Add(0x7002, child.Build());

  SoundItemDescriptor* c = Load(0x7002);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->GetParent(), nullptr);
  EXPECT_EQ(c->GetParent()->m_Key, 0x7001u);
  c->Resolve();
  EXPECT_EQ(c->mi_Volume, -900) << "its own";
  EXPECT_EQ(c->me_PlayMode, 4u);
  EXPECT_EQ(c->mu_FileLoopBegin, 1u);
  EXPECT_EQ(c->mu_FileLoopEnd, 1u);
  EXPECT_EQ(c->mu_FileLoopCount, 3u);
  // The parent's record stores 0x2, and the low byte comes out as 0x0A because 0x8 is set beside
  // it.
  EXPECT_EQ(c->mu_ModeFlags & 0xFF, 0x0Au);
  EXPECT_EQ(c->mi_VolRandomMax, 50);
  EXPECT_EQ(c->mi_VolRandomMin, -50);
  EXPECT_EQ(c->mf_PriorityScale, 0.25f);
  EXPECT_EQ(c->GetPriority(), 77);
  EXPECT_EQ(c->mu_PlayingMaxCount, 3u);
  EXPECT_EQ(c->me_PlayingLimitation, 2u);
  EXPECT_EQ(c->mu_Group, 9u);
  EXPECT_EQ(c->mu_MicroMask, 0x6u);
  EXPECT_EQ(c->mu_CategoryId, 4u);
  EXPECT_EQ(c->m_xfadeDurationOverloading, 1.5f);
  // 0x0104 & 0x3f98 is 0x0100: the 0x4 the parent also wrote lies outside this mask and is not
  // compared.
  EXPECT_EQ(c->us_Flags & 0x3f98, 0x0104 & 0x3f98);
  EXPECT_EQ(c->mai_MicroSend[2], -40);
  // The parent has two inserts, types 7 and 29. The removal drops the second, which leaves the
  // level insert at index 0.
  ASSERT_EQ(c->GetInsertCount(), 1u) << "the active marker is removed by u_Tag";
  EXPECT_EQ(c->m_pInserts[0]->GetKind(), 7u);
  EXPECT_EQ(static_cast<slib::LevelInsertDescriptor*>(c->m_pInserts[0])->m_Level, -300);
  EXPECT_NE(c->m_pInserts[0], c->GetParent()->m_pInserts[0]) << "a copy";
  ASSERT_NE(c->m_pAuxSends[1], nullptr);
  EXPECT_EQ(c->m_pAuxSends[1]->mi_Level, -700);
  // The send is a separate object too, although its level matches. A shared pointer would leave
  // two descriptors holding the same send when they are unloaded.
  EXPECT_NE(c->m_pAuxSends[1], c->GetParent()->m_pAuxSends[1]);
  // Only the child was requested from here. The parent came in through it, so letting the child go
  // must bring the count down to 0.
  EXPECT_TRUE(Engine()->UnloadDescriptor(c));
  EXPECT_EQ(Engine()->GetDescriptorCount(), 0u) << "the parent went with it";
}

TEST_F(SoundItemLoadingTest, FilesComeFromTheReferenceTable) {
  // Sequence mode: counted references fill the files in order; a skipped
  // reference and the parent's (kind 3) do not count. A file without wave
  // data becomes 0.1 s of silence when resolved.
  BankWriter w(testsupport::TypeKey("SND_"), 1);
  // The loop runs from 7 to 9 although there are three files. With 2 as the last index, the begin
  // falls back to 0 and the end to 2.
  w.U32(22).U16(6).U32(3).U16(8).U32(7).U16(9).U32(9);
  slibtest::ItemFile(w, 1, 0.0f, 0.0f, 0.0f, 0x4);
  slibtest::EndItem(w, 22);
  // kWaveA fills file 0. kWaveC is skipped for its flag and 0x7777 for its kind 3, so kWaveB fills
  // file 1 and kNoWave falls to file 2.
  w.AddRef(kWaveA, 0, 10).AddRef(kWaveC, 0x10000000, 10).AddRef(0x7777, 0, 3).AddRef(kWaveB, 0, 10);
  w.AddRef(kNoWave, 0, 10);
  m_Files.Add(0x7010, w.Build());
  SoundItemDescriptor* d = Load(0x7010);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_ppFiles[0], Engine()->FindDescriptor(kWaveA));
  EXPECT_EQ(d->m_ppFiles[1], Engine()->FindDescriptor(kWaveB));
  // The unreadable file still uses up its place: index 2 stays null rather than being closed up.
  EXPECT_EQ(d->m_ppFiles[2], nullptr) << "an unreadable wave file";
  EXPECT_EQ(Engine()->FindDescriptor(kWaveC), nullptr);
  EXPECT_EQ(d->mu_FileLoopBegin, 0u);
  EXPECT_EQ(d->mu_FileLoopEnd, 2u);
  // File 1 carries the flag 0x4, and the counting above makes kWaveB file 1, so its key is marked
  // and kWaveA's is not.
  EXPECT_TRUE(Engine()->GetPrefetchCache()->IsPersistentKey(kWaveB));
  EXPECT_FALSE(Engine()->GetPrefetchCache()->IsPersistentKey(kWaveA));
  EXPECT_EQ(d->GetWaveData(), d->m_ppFiles[0]->GetWaveData());
  EXPECT_TRUE(Engine()->UnloadDescriptor(d));
  EXPECT_EQ(Engine()->GetDescriptorCount(), 0u);
}

// A wave descriptor whose wave data went away before the item resolved is
// let go: its entry becomes 0.1 s of silence, and the files that still
// have data keep their descriptor and their own blank time.
TEST_F(SoundItemLoadingTest, AWaveFileWithoutWaveDataResolvesAsSilence) {
  BankWriter w(testsupport::TypeKey("SND_"), 1);
  w.U32(22).U16(6).U32(2);
  // The two blank times differ from each other and from 0.1, so a value written to the wrong entry
  // would be noticed.
  slibtest::ItemFile(w, 0, 0.25f, 1.0f);
  slibtest::ItemFile(w, 1, 0.5f, 1.0f);
  slibtest::EndItem(w, 22);
  w.AddRef(kWaveA, 0, 10).AddRef(kWaveB, 0, 10);
  m_Files.Add(0x7020, w.Build());
  SoundItemDescriptor* d = Load(0x7020);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->m_ppFiles[0], nullptr);
  ASSERT_NE(d->m_ppFiles[1], nullptr);
  // Loading has already resolved the item. Without clearing the bit, the second Resolve would have
  // nothing left to do and the missing data would go unseen.
  d->us_Flags &= static_cast<uint16_t>(~slib::SoundDescriptor::kResolved);
  // This drops the wave data but leaves the descriptor in the item's array, which is the state
  // Resolve has to deal with.
  d->m_ppFiles[1]->Release();
  ASSERT_EQ(d->m_ppFiles[1]->GetWaveData(), nullptr);
  d->Resolve();
  EXPECT_EQ(d->m_ppFiles[1], nullptr);
  // The entry's own 0.5 s is overwritten, while file 0 below keeps its 0.25 s.
  EXPECT_EQ(d->ma_FileDesc[1].f_BlankDuration, 0.1f);
  EXPECT_EQ(Engine()->FindDescriptor(kWaveB), nullptr) << "unloaded with its entry";
  EXPECT_EQ(d->m_ppFiles[0], Engine()->FindDescriptor(kWaveA));
  EXPECT_EQ(d->ma_FileDesc[0].f_BlankDuration, 0.25f);
  EXPECT_TRUE(Engine()->UnloadDescriptor(d));
  EXPECT_EQ(Engine()->GetDescriptorCount(), 0u);
}

// Files flagged for prefetch are loaded for good when the stream
// descriptors are prepared; a request walks an item to the rest. A damaged
// bank whose item names another item where a wave file belongs is walked
// through that item.
TEST_F(SoundItemLoadingTest, PrefetchReachesTheFilesOfAnItemNamedWhereAWaveBelongs) {
  constexpr big::Key kStreamA = 0x7111, kStreamB = 0x7112, kInner = 0x7030, kOuter = 0x7031;
  soundtest::WaveFileWriter streamed;
  streamed.Riff().Zorq(0, 1).Format(1, 1, 48000).Data(soundtest::PcmBytes(soundtest::TestTone(480, 3)));
  for (big::Key key : {kStreamA, kStreamB}) m_Files.Add(key, streamed.Build());
  BankWriter inner(testsupport::TypeKey("SND_"), 1);
  inner.U32(22).U16(6).U32(2);
  slibtest::ItemFile(inner, 0, 0.0f, 0.0f);
  // Just the second file has the prefetch flag. kStreamA is left for an explicit request, which
  // lets the test tell the two ways of loading apart.
  slibtest::ItemFile(inner, 1, 0.0f, 0.0f, 0.0f, slib::SoundFileDesc::kPrefetch);
  slibtest::EndItem(inner, 22);
  inner.AddRef(kStreamA, 0, 10).AddRef(kStreamB, 0, 10);
  m_Files.Add(kInner, inner.Build());
  BankWriter outer(testsupport::TypeKey("SND_"), 1);
  // Tag 15 gives the outer item priority 200. The inner one writes none and so keeps the default
  // of 128, which makes clear whose priority a request uses.
  outer.U32(22).U16(6).U32(1).U16(15).U16(200);
  slibtest::ItemFile(outer, 0, 0.0f, 0.0f);
  slibtest::EndItem(outer, 22);
  outer.AddRef(kInner, 0, 10);  // a wave reference naming a sound item
  m_Files.Add(kOuter, outer.Build());

  SoundItemDescriptor* in = Load(kInner);
  SoundItemDescriptor* out = Load(kOuter);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->m_ppFiles, nullptr);
  // The inner item was loaded first, so the wave reference finds that same descriptor under its
  // key.
  ASSERT_EQ(out->m_ppFiles[0], in);
  slib::SoundPrefetchCache* cache = Engine()->GetPrefetchCache();
  EXPECT_TRUE(cache->IsPersistentKey(kStreamB));
  Engine()->PrepareStreamDescriptors();
  EXPECT_TRUE(cache->IsDone(Engine()->FindDescriptor(kStreamB)));
  // kStreamB is loaded by now but kStreamA is not, and an item is not done until the files it
  // leads to are.
  EXPECT_FALSE(cache->IsDone(out));

  // The walk goes from the outer item to the inner one and on to its two files. kStreamB is
  // already there, so a single entry is queued, for kStreamA.
  cache->Request(out);
  const slib::PrefetchEntry* entry = cache->FindEntry(kStreamA);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->priority, 200) << "the priority of the sound asked for";
  EXPECT_EQ(cache->GetPendingCount(), 1) << "the persistent file is not queued again";
  // Request only queues. The load completes over these three calls, which the test makes itself
  // and in this order.
  cache->Step();
  cache->ServiceLoad();
  cache->Step();
  EXPECT_TRUE(cache->IsDone(out));
  EXPECT_TRUE(cache->IsDone(in));

  // The outer item holds the inner one: both go, with their files and
  // their prefetched heads.
  EXPECT_TRUE(Engine()->UnloadDescriptor(out));
  // The inner item was also requested directly, so it is still registered after the outer one has
  // let go of it and needs its own unload.
  EXPECT_TRUE(Engine()->UnloadDescriptor(in));
  EXPECT_EQ(Engine()->GetDescriptorCount(), 0u);
  EXPECT_EQ(cache->GetEntryCount(), 0u);
  EXPECT_EQ(cache->GetUsed(), 0u);
}

// Items still registered at shutdown hold their parent and files: the
// registry frees all of them once, whatever their order (the sanitizers
// watch for a second free or a read of a freed one).
TEST_F(SoundItemLoadingTest, ShutdownFreesItemsTheirParentsAndFilesOnce) {
  BankWriter parent(testsupport::TypeKey("SND_"), 1);
  parent.U32(22).U16(6).U32(1);
  slibtest::ItemFile(parent, 0, 0.0f, 0.0f);
  slibtest::EndItem(parent, 22);
  parent.AddRef(kWaveA, 0, 10);
  m_Files.Add(0x7031, parent.Build());
  BankWriter child(testsupport::TypeKey("SND_"), 1);
  // The child names 0x7031 as parent and two files. Its second file, kWaveA, is also the parent's
  // first, so that wave descriptor has two holders.
  child.U32(22).U16(5).U32(0x7031).U16(6).U32(2);
  slibtest::ItemFile(child, 1, 0.0f, 0.0f);
  slibtest::EndItem(child, 22);
  child.AddRef(kWaveB, 0, 10).AddRef(kWaveA, 0, 10);
  m_Files.Add(0x7032, child.Build());
  SoundItemDescriptor* c = Load(0x7032);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->GetParent(), nullptr);
  EXPECT_EQ(c->m_ppFiles[1], c->GetParent()->m_ppFiles[0]) << "one wave descriptor shared";
  // Four descriptors: child, parent and the waves A and B, with A counted once.
  EXPECT_EQ(Engine()->GetDescriptorCount(), 4u);
  // Nothing was unloaded beforehand, so the registry meets the items while they still hold each
  // other. The pointer c is not to be used after this line.
  slib::DestroyEngine();
}

struct ItemLanguageWorld final : ksvc::Registered<ItemLanguageWorld, ksvc::WorldStub> {
  static constexpr const char* kImplementationName = "slibtest::ItemLanguageWorld";
  // The language number picks the file of a play mode 7 item by index, so 2 means the third
  // reference.
  int32_t GetVoiceLanguage() override { return 2; }
};

TEST_F(SoundItemLoadingTest, PlayModeSevenAsksOnlyForTheCurrentLanguage) {
  // The service has to be in place before Load, because the language decides which file is
  // requested while the item is loading.
  ksvc::ScopedService<ItemLanguageWorld> world("WorldManagerInterface");
  BankWriter w(testsupport::TypeKey("SND_"), 1);
  w.U32(22).U16(7).U32(7).U16(6).U32(4);
  slibtest::ItemFile(w, 3, 0.0f, 0.0f);  // files exist only once an entry names one
  slibtest::EndItem(w, 22);
  // Counted from 0, the references stand for languages 0 to 3, so kWaveB at index 2 is the one to
  // load. The unreadable kNoWave at index 1 is not asked for.
  w.AddRef(kWaveA, 0, 10).AddRef(kNoWave, 0, 10).AddRef(kWaveB, 0, 10).AddRef(kWaveC, 0, 10);
  m_Files.Add(0x7020, w.Build());
  SoundItemDescriptor* d = Load(0x7020);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_ppFiles[0], nullptr);
  EXPECT_EQ(d->m_ppFiles[1], nullptr);
  ASSERT_NE(d->m_ppFiles[2], nullptr);
  EXPECT_EQ(d->m_ppFiles[2]->m_Key, kWaveB);
  EXPECT_TRUE(d->m_ppFiles[2]->us_Flags & slib::SoundDescriptor::kLocalised);
  EXPECT_EQ(Engine()->FindDescriptor(kWaveA), nullptr);
  // The item's wave data comes from the file of the current language, since file 0 is null here.
  EXPECT_EQ(d->GetWaveData(), d->m_ppFiles[2]->GetWaveData());
  EXPECT_TRUE(Engine()->UnloadDescriptor(d));
}

}  // namespace
