// The records of mixes, micro sets, choices and switch sets, read in both
// byte orders, their conversions, what they refuse, and single-byte
// damage of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "mixfixtures.h"
#include "slib/automationrecord.h"
#include "slib/effectparamset.h"
#include "slib/groupinserts.h"
#include "slib/mixdescriptors.h"
#include "slib/mixrecords.h"
#include "slib/soundcurves.h"

namespace {

using slibtest::PayloadReader;
using slibtest::RecordWriter;

// A mix using every tag, in the newest version.
RecordWriter FullMix(bool big, uint16_t version = 0x100B) {
  // Group index and group id are separate numbers here: the definition at index 0 has id 4 and the
  // one at index 1 has id 5. The header announces three groups, but only indices 0 and 1 are
  // filled.
  RecordWriter w = slibtest::NewRecord(big);
  slibtest::MixHeader(w, 3, version);
  slibtest::MixGroup(w, 0);
  // The root group carries two inserts, types 1 and 3, and two send levels. kNoSend in the second
  // place leaves that send slot null after reading, while the first becomes a send at level -300.
  slibtest::GroupDefinition(w, 4, static_cast<int32_t>(0x80000003u), -100, {{1, 3000}, {3, 0}},
                            {-300, slibtest::kNoSend}, 1, {1});
  w.U32(0).U32(1).U32(5).I32(4).I32(50).U32(7);  // old group form: id 5 into group 4
  w.U32(1).U32(1).U32(2);                          // send 2 of group 1, an old send record
  // Only two of these six words are checked after reading: the old flag word 0x22, which turns
  // into flags 3, and the level 10. The zeros keep the record at its full length.
  w.U32(0).U32(0x22).I32(10).U32(0).U32(0).U32(0);
  w.U32(3).U32(0).U32(0);                          // aux effect 0: echo
  w.U32(0xEA57).U32(0).I32(-700).F32(0.2f).F32(0.3f).U32(0xFFFFFFFF);
  w.U32(4).U32(0).F32(1.5f);                       // no in curve, in time
  w.U32(5).U32(0).F32(2.5f);
  w.U32(6).U32(9);
  w.U32(7).U32(0);
  w.U32(9).F32(3.0f);
  // The skipped length is the product of the two words after the tag, 2 * 3 = 6 bytes, so the
  // filler is one 32-bit and one 16-bit zero. A filler of another length would make the reader
  // take the next tag from the wrong place.
  w.U32(10).U32(2).U32(3).U32(0).U16(0);           // 6 bytes skipped
  w.U32(11).U32(1).U32(0xDEAD);
  w.U32(12).U16(0xFFFF);
  w.U32(13).F32(2.0f).F32(40.0f);
  w.U32(14).U32(2).U32(0x501).U32(0x502);
  w.U32(15).U32(1).U32(16).U32(1);
  // Keys and levels are stored as interleaved pairs, but the descriptor keeps them in two parallel
  // arrays, so entry 1 is key 0x602 with level 200.
  w.U32(17).U32(2).U32(0x601).I32(-1000).U32(0x602).I32(200);
  w.U32(18).U32(1);
  w.U32(19).U32(0).U32(1).U32(1).U32(3).F32(0.5f).F32(2.0f).F32(-4.0f).U32(0);
  w.U32(20).U32(1);
  // A reader cannot know how long an unknown tag's data would be, so it consumes the tag word
  // alone and goes on with the next tag, here the end of the mix.
  w.U32(99);                                       // unknown: no payload
  slibtest::MixEnd(w);
  return w;
}

// The parameter is the byte order of the record: true writes it big-endian, and PayloadReader then
// swaps while reading. The expected values are the same for both.
class MixRecordOrderTest : public ::testing::TestWithParam<bool> {};

TEST_P(MixRecordOrderTest, MixReadsEveryTag) {
  PayloadReader p(FullMix(GetParam()));
  slib::MixDescriptor mix;
  ASSERT_TRUE(mix.Read(p.reader, p.header));
  // Reaching the exact end shows that each tag consumed just its own data. One word too many or
  // too few would shift every tag after it.
  EXPECT_TRUE(p.stream.IsAtEnd());
  ASSERT_EQ(mix.m_GroupCount, 3u);
  // Lookup goes by id, not by position in the array: group 4 sits at index 0.
  const slib::GroupDef* root = mix.FindGroup(4);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mu_OutputId, static_cast<int32_t>(0x80000003u));
  EXPECT_EQ(root->mi_GroupLevel, -100);
  EXPECT_EQ(root->mu_Flags, 1u);
  ASSERT_EQ(root->mi_InsertCount, 2u);
  const auto* lowPass = static_cast<const slib::GroupLowPassInsert*>(root->FindInsert(1));
  ASSERT_NE(lowPass, nullptr);
  EXPECT_EQ(lowPass->m_CutOff, 3000u);
  ASSERT_NE(root->FindInsert(3), nullptr);
  // Index 5 lies beyond the slots that tag 3 can fill, since slot 4 is already refused there. It
  // resolves to the same effect object that the type 3 insert of group 4 points to, hence the
  // pointer comparison.
  EXPECT_EQ(mix.GetAuxEffect(5), static_cast<const slib::GroupEffectInsert*>(root->FindInsert(3))->m_pEffect);
  ASSERT_NE(root->mapo_GroupAuxSend[0], nullptr);
  EXPECT_EQ(root->mapo_GroupAuxSend[0]->mu_Flags, 1u);
  EXPECT_EQ(root->mapo_GroupAuxSend[0]->mi_Level, -300);
  EXPECT_EQ(root->mapo_GroupAuxSend[1], nullptr);
  const slib::GroupDef* child = mix.FindGroup(5);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->mu_OutputId, 4);
  EXPECT_EQ(child->mi_InsertCount, 0u);  // the old form's count is not kept
  ASSERT_NE(child->mapo_GroupAuxSend[2], nullptr);
  EXPECT_EQ(child->mapo_GroupAuxSend[2]->mu_Flags, 3u);  // old flags 0x22 converted
  EXPECT_EQ(child->mapo_GroupAuxSend[2]->mi_Level, 10);
  ASSERT_NE(mix.GetAuxEffect(0), nullptr);
  EXPECT_EQ(mix.GetAuxEffect(0)->GetType(), slib::EffectParamSet::kEcho);
  EXPECT_EQ(mix.GetAuxEffect(0)->GetLevel(), -700);
  EXPECT_EQ(mix.GetAuxEffect(4), nullptr);
  EXPECT_EQ(mix.mf_InTime, 1.5f);
  EXPECT_EQ(mix.mf_OutTime, 2.5f);
  EXPECT_EQ(mix.GetPriority(), 9);
  EXPECT_EQ(mix.mf_Time, 3.0f);
  // The stored word was 0xFFFF, so this also shows that the flags are masked on reading: bits
  // outside kAuthoringMask do not survive.
  EXPECT_EQ(mix.us_Flags, slib::SoundDescriptor::kAuthoringMask);  // bit 6 clear: newest version
  EXPECT_EQ(mix.m_HasDistance, 1u);
  EXPECT_EQ(mix.mf_Near, 2.0f);
  EXPECT_EQ(mix.mf_Far, 40.0f);
  ASSERT_EQ(mix.mu_ExcludedFileCount, 2u);
  EXPECT_EQ(mix.m_pExcludedKeys[1], 0x502u);
  ASSERT_EQ(mix.mu_MixFileCount, 2u);
  EXPECT_EQ(mix.m_pMixFileKeys[0], 0x601u);
  EXPECT_EQ(mix.m_pMixFileLevels[0], -1000);
  EXPECT_EQ(mix.m_pMixFileLevels[1], 200);
  EXPECT_EQ(mix.mb_MixIsOverriding, 1u);
  ASSERT_NE(mix.m_pDucking, nullptr);
  EXPECT_EQ(mix.m_pDucking->outOfRangeMode, 1u);
  EXPECT_EQ(mix.m_pDucking->inputKind, 3u);
  EXPECT_EQ(mix.m_pDucking->glideTime, 2.0f);  // read before the glide target
  EXPECT_EQ(mix.m_pDucking->glideTarget, -4.0f);
  EXPECT_EQ(mix.m_AutoExclusiveDucking, 1u);
  // The run-time operations without curves.
  EXPECT_EQ(mix.FadeInFactor(0.5f), 1.0f);
  // The record did hold an in time of 1.5 and an out time of 2.5, but without curves they have no
  // effect: fading in is complete at once (1), fading out is silent at once (0), the in time
  // reports 0, and the in level is 0 with finished set.
  EXPECT_EQ(mix.FadeOutFactor(0.5f), 0.0f);
  EXPECT_EQ(mix.GetInTime(), 0.0f);
  bool finished = false;
  EXPECT_EQ(mix.InLevel(0.1f, &finished), 0);
  EXPECT_TRUE(finished);
}

TEST_P(MixRecordOrderTest, MicroSetReadsDefinitionsInsertsAndOldLayouts) {
  RecordWriter w = slibtest::NewRecord(GetParam());
  slibtest::MicroHeader(w, 2, 0x1008);
  // After tag and index come the level, then the cosines as inside and outside pairs, one pair per
  // channel: 0.1 and 0.9 for the first, 0.2 and 0.8 for the second. Flags, physical output and the
  // insert count follow, and the two inserts must come directly after that count.
  w.U32(0x10000).U32(1).I32(-200).F32(0.1f).F32(0.9f).F32(0.2f).F32(0.8f).U32(1).I32(3).U32(2);
  w.U32(2).U32(0).U32(1).F32(-0.5f).F32(0.5f).F32(-0.25f).F32(0.25f);  // pan insert, mode 1
  w.U32(1).U32(0).U32(0).U32(0).U32(0).U32(0);                          // cone insert, no curves
  w.U32(0x10001).U32(0x10004).U32(77).U32(0x10008).U16(0x0018);
  w.U32(0x10006).U32(2).U32(2).U32(0).U32(0x10007).U32(1).U32(0);
  slibtest::MicroEnd(w);
  PayloadReader p(w);
  slib::MicroSetDescriptor set;
  ASSERT_TRUE(set.Read(p.reader, p.header));
  EXPECT_TRUE(p.stream.IsAtEnd());
  ASSERT_EQ(set.m_MicroCount, 2u);
  const slib::MicroDef& d = set.m_pMicros[1];
  EXPECT_EQ(d.id, 1u);
  EXPECT_EQ(d.m_microLevel, -200);
  EXPECT_EQ(d.m_panCosInside[0], 0.1f);
  EXPECT_EQ(d.m_panCosOutside[0], 0.9f);
  EXPECT_EQ(d.m_panCosInside[1], 0.2f);
  EXPECT_EQ(d.m_microFlags, 1u);
  EXPECT_EQ(d.i32_PhysicalOutput, 3);
  ASSERT_EQ(d.insertCount, 2u);
  const auto* pan = static_cast<const slib::MicroPanInsert*>(d.FindInsert(2));
  ASSERT_NE(pan, nullptr);
  EXPECT_EQ(pan->m_Mode, 1u);
  // The first pair of limits, -0.5 to 0.5, raises -0.9 to -0.5. The value 0.1 lies inside both
  // pairs, so it passes unchanged with the other argument.
  EXPECT_EQ(pan->Apply(-0.9f, false), -0.5f);
  EXPECT_EQ(pan->Apply(0.1f, true), 0.1f);
  EXPECT_NE(d.FindInsert(1), nullptr);
  // Entries exist for the whole count in the header, and a definition overwrites only the index it
  // names. Index 0 was never named, so it keeps its constructed values.
  EXPECT_EQ(set.m_pMicros[0].m_panCosInside[0], 0.04362f);  // untouched defaults
  EXPECT_EQ(set.GetPriority(), 77);
  EXPECT_EQ(set.us_Flags, 0x0018u);

  // Version 0x1001: four words per definition, only the level changes.
  RecordWriter old = slibtest::NewRecord(GetParam());
  slibtest::MicroHeader(old, 1, 0x1001);
  // After the tag come the index 0, a filler word, the level -50 and another filler word. 0xAAAA
  // and 0xBBBB must be consumed but appear nowhere in the result, and the cosines keep their
  // defaults.
  old.U32(0x10000).U32(0).U32(0xAAAA).I32(-50).U32(0xBBBB);
  slibtest::MicroEnd(old);
  PayloadReader q(old);
  slib::MicroSetDescriptor oldSet;
  ASSERT_TRUE(oldSet.Read(q.reader, q.header));
  EXPECT_TRUE(q.stream.IsAtEnd());
  EXPECT_EQ(oldSet.m_pMicros[0].m_microLevel, -50);
  EXPECT_EQ(oldSet.m_pMicros[0].m_panCosOutside[1], 0.9962f);
  // This record has no flag tag, so 0x18 comes from the reader and not from the data. kConverted
  // marks that the version was older than the newest one.
  EXPECT_EQ(oldSet.us_Flags, 0x18u | slib::SoundDescriptor::kConverted);
}

TEST_P(MixRecordOrderTest, ChoiceAndSwitchSetRecords) {
  // Version 3, weighted, repeat mode 2.
  RecordWriter w = slibtest::NewRecord(GetParam());
  // The order is version, child count, flags, selection mode, one 16-bit running sum per child,
  // and last the repeat mode as a single byte. The sums 1, 2, 3 give each child a weight of 1.
  w.U32(3).U32(3).U16(0x0080).U32(1).U16(1).U16(2).U16(3);
  slibtest::U8(w, 2);
  PayloadReader p(w);
  slib::ChoiceDescriptor choice;
  ASSERT_TRUE(choice.Read(p.reader, p.header));
  EXPECT_TRUE(p.stream.IsAtEnd());
  EXPECT_EQ(choice.m_ChildCount, 3u);
  EXPECT_EQ(choice.m_SelectionMode, 1u);
  EXPECT_EQ(choice.m_RepeatMode, 2u);
  EXPECT_EQ(choice.m_pWeights[2], 3u);
  EXPECT_EQ(choice.us_Flags, 0x0080u | slib::SoundDescriptor::kConverted);
  // 0xFFFF stands for no switch variable, because this choice selects by weight.
  EXPECT_EQ(choice.GetSwitchVariable(), 0xFFFF);
  // Mode 2: a switch variable and one map byte per child.
  RecordWriter s = slibtest::NewRecord(GetParam());
  // In mode 2 the variable 7 and the word 0x55 take the place of the weights, followed by a byte
  // per child. The lookup returns the child's index, so value 9 gives 1, and a value that no child
  // maps gives -1.
  s.U32(6).U32(2).U16(0).U32(2).U16(7).U32(0x55);
  slibtest::U8(s, 4);
  slibtest::U8(s, 9);
  PayloadReader q(s);
  slib::ChoiceDescriptor bySwitch;
  ASSERT_TRUE(bySwitch.Read(q.reader, q.header));
  EXPECT_EQ(bySwitch.GetSwitchVariable(), 7);
  EXPECT_EQ(bySwitch.m_SwitchWord, 0x55u);
  EXPECT_EQ(bySwitch.FindSwitchValue(9), 1);
  EXPECT_EQ(bySwitch.FindSwitchValue(5), -1);
  EXPECT_FALSE(bySwitch.us_Flags & slib::SoundDescriptor::kConverted);
  // A switch set with one variable of two values.
  RecordWriter v = slibtest::NewRecord(GetParam());
  v.U32(1).U16(1).U32(2).U16(12).U32(0);
  slibtest::U8(v, 2);
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid during the call. Its elements are value-initialised, which makes the filler all
  // zeros.
  v.Bytes(std::vector<uint8_t>(68).data(), 68);
  for (uint8_t value : {uint8_t{3}, uint8_t{8}}) {
    slibtest::U8(v, value);
    v.Bytes(std::vector<uint8_t>(64).data(), 64);
  }
  v.U32(0).U32(0);  // the extra word of version 2, then the trailing word
  PayloadReader r(v);
  slib::SwitchSetDescriptor set;
  ASSERT_TRUE(set.Read(r.reader, r.header));
  EXPECT_TRUE(r.stream.IsAtEnd());
  const slib::SwitchDefinition* def = set.FindVariable(12);
  ASSERT_NE(def, nullptr);
  // Values and their positions are different things: 3 and 8 are the values, at indices 0 and 1. A
  // value that is not listed has index -1.
  EXPECT_TRUE(def->HasValue(8));
  EXPECT_EQ(def->FirstValue(), 3u);
  EXPECT_EQ(def->IndexOfValue(4), -1);
  EXPECT_EQ(set.FindVariable(13), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MixRecordOrderTest, ::testing::Bool());

// Conversions by version, and the records refused.
TEST(MixRecordTest, VersionsConvertAndBadRecordsAreRefused) {
  // The expected flags show two steps of conversion: 0x100A only gains the converted bit 0x40,
  // while 0x1002 also gains 0x18, giving 0x58. None of these records holds a flag tag.
  const struct {
    uint16_t version;
    uint16_t flags;
  } versions[] = {{0x100B, 0}, {0x100A, 0x40}, {0x1002, 0x58}};
  for (const auto& c : versions) {
    RecordWriter w = slibtest::NewRecord(false);
    slibtest::MixHeader(w, 0, c.version);
    slibtest::MixEnd(w);
    PayloadReader p(w);
    slib::MixDescriptor mix;
    ASSERT_TRUE(mix.Read(p.reader, p.header)) << c.version;
    EXPECT_EQ(mix.us_Flags, c.flags) << c.version;
  }
  using Build = std::function<void(RecordWriter&)>;
  // Each entry writes one bad record into an empty writer. The comma operator runs its operands
  // from left to right, so the words land in the order they are listed. Among the counts,
  // 0x20000000 pairs of 8 bytes come to 2^32 bytes, which wraps to 0 in 32 bits, and 0xFFFF *
  // 0xFFFF is 4294836225, far beyond the record's end.
  const Build refused[] = {
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100C); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 65, 0x100B); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(2); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), slibtest::MixGroup(w, 1); },  // index >= count
      [](RecordWriter& w) {
        // Here the group id is the bad value, 64. The next entry has a valid id, 3, and puts the
        // 64 in the output id instead.
        slibtest::MixHeader(w, 1, 0x100B), slibtest::MixGroup(w, 0), slibtest::GroupDefinition(w, 64, -1, 0);
      },
      [](RecordWriter& w) {
        slibtest::MixHeader(w, 1, 0x100B), slibtest::MixGroup(w, 0), slibtest::GroupDefinition(w, 3, 64, 0);
      },
      [](RecordWriter& w) {
        // The last two words are an insert count of one and the insert's type, 7. The next entry
        // keeps the same start but gives a count of 0x40000000 with no inserts behind it.
        slibtest::MixHeader(w, 1, 0x100B), slibtest::MixGroup(w, 0), w.U32(1).U32(0).I32(-1).I32(0).U32(1).U32(7);
      },
      [](RecordWriter& w) {
        slibtest::MixHeader(w, 1, 0x100B), slibtest::MixGroup(w, 0), w.U32(1).U32(0).I32(-1).I32(0).U32(0x40000000);
      },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(3).U32(4).U32(0); },  // aux slot 4
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(3).U32(0).U32(5); },  // no such effect
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(14).U32(0x7FFFFFFF); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(17).U32(0x20000000); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(10).U32(0xFFFF).U32(0xFFFF); },
      [](RecordWriter& w) { slibtest::MixHeader(w, 1, 0x100B), w.U32(6); },  // cut short
      [](RecordWriter& w) { slibtest::MixHeader(w, 0, 0x100B); },            // no end tag
  };
  // A fresh writer and a fresh descriptor for each case keep a half-read record from influencing
  // the next. The index in the message is the position in the table above.
  for (size_t i = 0; i < std::size(refused); ++i) {
    RecordWriter w = slibtest::NewRecord(false);
    refused[i](w);
    PayloadReader p(w);
    slib::MixDescriptor mix;
    EXPECT_FALSE(mix.Read(p.reader, p.header)) << "case " << i;
  }
  // The cases are a version above 0x1008, a count of 17, a definition for index 1 where the count
  // is 1, an insert of a type that is not known, and an insert count far larger than the data
  // left.
  const Build refusedMicros[] = {
      [](RecordWriter& w) { slibtest::MicroHeader(w, 1, 0x1009); },
      [](RecordWriter& w) { slibtest::MicroHeader(w, 17, 0x1008); },
      [](RecordWriter& w) { slibtest::MicroHeader(w, 1, 0x1008), slibtest::MicroDefinition(w, 1, 0); },
      [](RecordWriter& w) {
        slibtest::MicroHeader(w, 1, 0x1008);
        w.U32(0x10000).U32(0).I32(0).F32(0).F32(0).F32(0).F32(0).U32(0).I32(0).U32(1).U32(3);  // insert type 3
      },
      [](RecordWriter& w) {
        slibtest::MicroHeader(w, 1, 0x1008);
        w.U32(0x10000).U32(0).I32(0).F32(0).F32(0).F32(0).F32(0).U32(0).I32(0).U32(0x10000000);
      },
  };
  for (size_t i = 0; i < std::size(refusedMicros); ++i) {
    RecordWriter w = slibtest::NewRecord(false);
    refusedMicros[i](w);
    PayloadReader p(w);
    slib::MicroSetDescriptor set;
    EXPECT_FALSE(set.Read(p.reader, p.header)) << "micro case " << i;
  }
  // 0x8000 children need 65536 bytes of 16-bit weights, or 32768 map bytes in mode 2, and the
  // record ends before the first of them. The other two cases have a version above 6 and a child
  // count that does not fit in 16 bits.
  const Build refusedChoices[] = {
      [](RecordWriter& w) { w.U32(7).U32(1); },
      [](RecordWriter& w) { w.U32(3).U32(0x10000); },
      [](RecordWriter& w) { w.U32(3).U32(0x8000).U16(0).U32(1); },  // weights cut short
      [](RecordWriter& w) { w.U32(6).U32(0x8000).U16(0).U32(2).U16(1).U32(0); },
  };
  for (size_t i = 0; i < std::size(refusedChoices); ++i) {
    RecordWriter w = slibtest::NewRecord(false);
    refusedChoices[i](w);
    PayloadReader p(w);
    slib::ChoiceDescriptor choice;
    EXPECT_FALSE(choice.Read(p.reader, p.header)) << "choice case " << i;
  }
  // The good switch set has 1 where this one has 0x7FFF, and the record stops one word later, long
  // before that many variables could be read.
  RecordWriter badSwitch = slibtest::NewRecord(false);
  badSwitch.U32(1).U16(0x7FFF).U32(4);
  PayloadReader p(badSwitch);
  slib::SwitchSetDescriptor set;
  EXPECT_FALSE(set.Read(p.reader, p.header));
}

// Reads bytes as a mix (0), micro set (1) or choice (2); end receives
// where the reader stopped.
bool ReadRecordOfKind(size_t kind, std::vector<uint8_t>& bytes, uint32_t* end) {
  // An empty vector gives a null pointer with size 0, which the cut at 0 relies on. The reader
  // never swaps, so the bytes must be little-endian, and kind must be 0, 1 or 2, since otherwise
  // no descriptor is created.
  MemoryStream stream(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, false);
  big::FileHeader header;
  std::unique_ptr<slib::SoundDescriptor> d;
  if (kind == 0) d = std::make_unique<slib::MixDescriptor>();
  if (kind == 1) d = std::make_unique<slib::MicroSetDescriptor>();
  if (kind == 2) d = std::make_unique<slib::ChoiceDescriptor>();
  const bool read = d->Read(reader, header);
  *end = stream.Tell();
  return read;
}

// Every single-byte damage of a good record reads or is refused, within
// its bounds (the sanitizers watch), for every record kind.
TEST(MixRecordTest, DamagedRecordsNeverReadOutOfBounds) {
  RecordWriter micro = slibtest::NewRecord(false);
  slibtest::MicroHeader(micro, 2, 0x1008);
  slibtest::MicroDefinition(micro, 0, -100);
  slibtest::MicroDefinition(micro, 1, 0, 1);
  slibtest::MicroEnd(micro);
  RecordWriter choice = slibtest::NewRecord(false);
  choice.U32(6).U32(2).U16(0).U32(1).U16(1).U16(2);
  slibtest::U8(choice, 1);
  // The order of this list is the kind number that ReadRecordOfKind expects, so a new record type
  // needs its entry here and its branch there at the same position.
  const std::vector<uint8_t> goods[] = {FullMix(false).Payload(), micro.Payload(), choice.Payload()};
  int refused = 0;
  for (size_t kind = 0; kind < std::size(goods); ++kind) {
    for (size_t i = 0; i < goods[kind].size(); ++i) {
      for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x41}}) {
        // Each damage starts from a new copy, so only one byte differs at a time. The new value
        // can equal the old one, and a changed level is still valid, so the result is only counted
        // and the stop position is what gets checked.
        std::vector<uint8_t> bytes = goods[kind];
        bytes[i] = value;
        uint32_t end = 0;
        if (!ReadRecordOfKind(kind, bytes, &end)) ++refused;
        EXPECT_LE(end, bytes.size());
      }
    }
    // Every cut of the record is refused.
    for (size_t cut = 0; cut + 1 < goods[kind].size(); cut += 3) {
      // The loop condition keeps cut at most size - 2, so at least two bytes are missing from even
      // the longest piece. The step of 3 makes the cuts fall inside words as well as between them.
      std::vector<uint8_t> bytes(goods[kind].begin(), goods[kind].begin() + static_cast<ptrdiff_t>(cut));
      uint32_t end = 0;
      const bool read = ReadRecordOfKind(kind, bytes, &end);
      // Mixes and micro sets end with an end tag; a choice may end anywhere.
      if (kind != 2) {
        EXPECT_FALSE(read) << kind << " cut at " << cut;
      }
      EXPECT_LE(end, bytes.size());
    }
  }
  EXPECT_GT(refused, 0);
}

// The shared random table set to one value for a test, and restored.
class ScopedRandomTable {
 public:
  explicit ScopedRandomTable(float value) {
    // The whole table is saved before it is overwritten, and the destructor puts it back even when
    // a failed assertion leaves the test early. Other tests therefore see the original random
    // numbers.
    std::memcpy(m_Saved, mth::g_RandomTable, sizeof(m_Saved));
    Set(value);
  }
  ~ScopedRandomTable() { std::memcpy(mth::g_RandomTable, m_Saved, sizeof(m_Saved)); }
  // With all entries equal, a draw gives the same number wherever the table is read, so tests need
  // not know the current read position.
  void Set(float value) { std::fill(std::begin(mth::g_RandomTable), std::end(mth::g_RandomTable), value); }

 private:
  float m_Saved[mth::kRandomTableSize];
};

// Builds a weighted choice without a record. The argument holds running sums, not single weights:
// {1, 2, 3} means three children of weight 1, and {0, 5} means weights 0 and 5. The children are
// null because the tests look only at the index picked. The caller owns the result; the tests put
// it in a unique_ptr and free none of the arrays themselves.
slib::ChoiceDescriptor* WeightedChoice(std::vector<uint16_t> cumulative, uint32_t repeat) {
  auto* c = new slib::ChoiceDescriptor();
  c->m_SelectionMode = 1;
  c->m_RepeatMode = repeat;
  c->m_ChildCount = static_cast<uint32_t>(cumulative.size());
  c->m_ppChildren = static_cast<slib::SoundDescriptor**>(mem::GetAllocator()->Alloc(sizeof(void*) * cumulative.size()));
  c->m_pWeights = static_cast<uint16_t*>(mem::GetAllocator()->Alloc(sizeof(uint16_t) * cumulative.size()));
  c->m_pPlayed = static_cast<uint16_t*>(mem::GetAllocator()->Alloc(sizeof(uint16_t) * cumulative.size()));
  for (size_t i = 0; i < cumulative.size(); ++i) {
    c->m_ppChildren[i] = nullptr;
    c->m_pWeights[i] = cumulative[i];
    c->m_pPlayed[i] = 0;
  }
  return c;
}

TEST(ChoiceTest, WeightedDrawsRepeatsAndSequences) {
  ScopedRandomTable random(0.0f);
  std::unique_ptr<slib::ChoiceDescriptor> two(WeightedChoice({1, 2}, 0));
  // x = 3 r rounded half away from zero.
  const struct {
    float r;
    int32_t child;
  } draws[] = {{0.0f, 0}, {0.4f, 0}, {0.5f, 1}, {0.8f, 1}, {0.84f, 0}, {0.99f, 0}};
  // The picked child is the first whose running sum reaches x. For r = 0.4, x = 1.2 rounds to 1
  // and child 0 is taken; for 0.5, 1.5 rounds to 2 and gives child 1; for 0.84, 2.52 rounds to 3,
  // which is above the last sum, and the pick falls back to child 0.
  for (const auto& d : draws) {
    random.Set(d.r);
    EXPECT_EQ(two->PickWeighted(), d.child) << d.r;
  }
  std::unique_ptr<slib::ChoiceDescriptor> zero(WeightedChoice({0, 0, 0}, 0));
  random.Set(0.7f);
  // When all weights are 0 the pick is still a valid index, not -1.
  EXPECT_EQ(zero->PickWeighted(), 0);
  // SetWeight rebuilds the sums from the index on.
  std::unique_ptr<slib::ChoiceDescriptor> three(WeightedChoice({1, 2, 3}, 2));
  // Child 0 keeps its sum 1, child 1 becomes 1 + 4 = 5, and child 2 keeps its own weight of 1 on
  // top of that, so its sum moves from 3 to 6. Setting the weight back to 1 afterwards restores
  // {1, 2, 3} for the repeat test below.
  three->SetWeight(1, 4);
  EXPECT_EQ(std::vector<uint16_t>(three->m_pWeights, three->m_pWeights + 3), (std::vector<uint16_t>{1, 5, 6}));
  three->SetWeight(1, 1);

  // Repeat mode 2: three different children, then a new cycle that does
  // not start with the last one.
  random.Set(0.5f);
  std::vector<int32_t> picks;
  // The random value is the same for each pick, so the different children come from the repeat
  // rule alone.
  for (int i = 0; i < 4; ++i) picks.push_back(three->ChooseChild());
  EXPECT_EQ(std::vector<int32_t>(picks.begin(), picks.begin() + 3), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_NE(picks[3], picks[2]);
  // Tracking which children were played must leave the running sums as they were, even after a new
  // cycle has begun.
  EXPECT_EQ(std::vector<uint16_t>(three->m_pWeights, three->m_pWeights + 3), (std::vector<uint16_t>{1, 2, 3}));

  // Repeat mode 1 with one child that can be drawn ends; an empty choice
  // answers -1.
  std::unique_ptr<slib::ChoiceDescriptor> one(WeightedChoice({0, 5}, 1));
  EXPECT_EQ(one->ChooseChild(), 1);
  const int32_t second = one->ChooseChild();
  // Child 0 has weight 0 and child 1 was just played, so no child satisfies both rules. What
  // counts is that the call returns with a valid index, and either one is accepted.
  EXPECT_TRUE(second == 0 || second == 1);
  std::unique_ptr<slib::ChoiceDescriptor> single(WeightedChoice({3}, 1));
  EXPECT_EQ(single->ChooseChild(), 0);
  // With a single child the rule against repeats has to give way, or the choice could never play
  // twice.
  EXPECT_EQ(single->ChooseChild(), 0);
  slib::ChoiceDescriptor empty;
  EXPECT_EQ(empty.ChooseChild(), -1);
  EXPECT_EQ(empty.NextInSequence(), -1);

  // The random table still holds 0.5 for every draw, yet the order is 0, 1, 2 and then 0 again:
  // the sequence ignores weights and random numbers and wraps after the last child.
  std::unique_ptr<slib::ChoiceDescriptor> sequence(WeightedChoice({1, 2, 3}, 0));
  std::vector<int32_t> order;
  for (int i = 0; i < 4; ++i) order.push_back(sequence->NextInSequence());
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 0}));
}

TEST(ChoiceTest, NestingDepthIsBoundedForChoicesThatContainEachOther) {
  std::unique_ptr<slib::ChoiceDescriptor> outer(WeightedChoice({1, 2}, 0));
  std::unique_ptr<slib::ChoiceDescriptor> inner(WeightedChoice({1}, 0));
  // Depth counts the choices below this one, so null children add nothing and one nested choice
  // makes it 1.
  EXPECT_EQ(outer->NestingDepth(), 0u);
  outer->m_ppChildren[1] = inner.get();
  EXPECT_EQ(outer->NestingDepth(), 1u);
  inner->m_ppChildren[0] = outer.get();  // a loop
  EXPECT_LE(outer->NestingDepth(), slib::ChoiceDescriptor::kMaxNesting);
  // Both choices belong to a unique_ptr, and inner, declared later, is destroyed first. The links
  // are cut so that neither destructor meets a pointer to the other.
  inner->m_ppChildren[0] = nullptr;
  outer->m_ppChildren[1] = nullptr;
}

TEST(MixDescriptorTest, WeightsAreGrantedUpToOne) {
  slib::MixDescriptor mix;
  float w = 0.7f;
  // The argument is both request and answer: it is lowered to what is still free. After 0.7 only
  // 0.3 is left, so the request for 0.5 comes back as 0.3, and the total stays at 1 until
  // ResetWeight.
  mix.AddWeight(&w);
  EXPECT_EQ(w, 0.7f);
  w = 0.5f;
  mix.AddWeight(&w);
  EXPECT_NEAR(w, 0.3f, 1e-6f);
  EXPECT_NEAR(mix.m_AccumulatedWeight, 1.0f, 1e-6f);
  mix.ResetWeight();
  EXPECT_EQ(mix.m_AccumulatedWeight, 0.0f);
}

}  // namespace

namespace {

// A curve whose value is its input over [0, 2].
struct MixTestCurve {
  MixTestCurve() {
    // The curve is zeroed as raw bytes and then only the fields needed here are set; the cast to
    // void* marks this as intended for compilers that warn about it. Because mp_Keys points into
    // this same object, a copy of the struct would still use the keys of the original.
    std::memset(static_cast<void*>(&curve), 0, sizeof(curve));
    curve.mf32_RangeEnd = 2.0f;
    curve.mf32_ValueMax = 2.0f;
    curve.mu32_KeyCount = 2;
    curve.mp_Keys = keys;
  }
  // Keys are stored in units of the full range, so the key at (1, 1) means input 2 and value 2
  // once the range end and the maximum value are applied.
  ColorCurveKey keys[2] = {{0.0f, 0.0f, 0, 0, ColorCurve::kLinear}, {1.0f, 1.0f, 0, 0, ColorCurve::kLinear}};
  ColorCurve curve;
};

TEST(SoundCurveTest, CurvesOverTimeSpansAndTheMixFades) {
  MixTestCurve c;
  // The time is scaled so that the span covers the whole curve: 0.5 of 1.0 is halfway, input 1,
  // value 1. A time past the span stays at the last value, 2, and reports finished.
  EXPECT_FLOAT_EQ(slib::EvaluateCurveOverTime(&c.curve, 0.5f, 1.0f), 1.0f);
  bool finished = false;
  EXPECT_FLOAT_EQ(slib::EvaluateCurveOverTime(&c.curve, 3.0f, 1.0f, &finished), 2.0f);
  EXPECT_TRUE(finished);
  // A span of 0, or one as tiny as 1e-8, is not divided by; the time itself becomes the curve
  // input. finished was true from the call before, so the check below shows that it is also
  // written when the answer is false.
  EXPECT_FLOAT_EQ(slib::EvaluateCurveOverTime(&c.curve, 1.5f, 0.0f), 1.5f);
  EXPECT_FLOAT_EQ(slib::EvaluateCurveOverTime(&c.curve, 1.5f, 1e-8f, &finished), 1.5f);
  EXPECT_FALSE(finished);
  EXPECT_EQ(slib::CurveLevel(&c.curve, -4.0f), 0);
  // A level is the curve value times 100 as a whole number: 1.234 gives 123.4 and then 123. An
  // input below the range takes the value at its start, 0.
  EXPECT_EQ(slib::CurveLevel(&c.curve, 1.234f), 123);

  slib::MixDescriptor mix;
  mix.m_pInCurve = mix.m_pOutCurve = mix.m_pThirdCurve = &c.curve;
  mix.mf_InTime = 4.0f;
  mix.mf_OutTime = 8.0f;
  EXPECT_FLOAT_EQ(mix.FadeInFactor(1.0f), 0.5f);   // curve at 0.5
  EXPECT_FLOAT_EQ(mix.FadeInFactor(4.0f), 1.0f);   // 2, clamped to 1
  EXPECT_FLOAT_EQ(mix.FadeOutFactor(2.0f), 0.5f);  // 1 - 0.5
  EXPECT_EQ(mix.GetInTime(), 4.0f);
  mix.mf_InTime = 0.0f;
  EXPECT_EQ(mix.GetInTime(), 2.0f);  // the in curve's length
  // With the in time at 0 the curve is read directly at 1.0, giving level 100. The out level at 8
  // of 8 seconds is the curve's end, 2, so 200: unlike the fade factors, levels are not clamped to
  // 1.
  EXPECT_EQ(mix.InLevel(1.0f, &finished), 100);
  EXPECT_FALSE(finished);
  EXPECT_EQ(mix.OutLevel(8.0f, &finished), 200);
  EXPECT_TRUE(finished);
  EXPECT_EQ(mix.GetThirdCurve(), &c.curve);
  // The curve is a member of the local c and is shared by all three pointers, so they are cleared
  // before mix is destroyed. The send below is treated the same way.
  mix.m_pInCurve = mix.m_pOutCurve = mix.m_pThirdCurve = nullptr;

  // A send whose level comes from its curve.
  slib::SendRecord send;
  send.mi_Level = -5;
  EXPECT_EQ(send.Evaluate(1.0f), -5);
  send.curve = &c.curve;
  // A curve alone changes nothing; the fixed level -5 is used until kFromCurve is set. After that
  // the curve value 0.5 gives level 50.
  EXPECT_EQ(send.Evaluate(1.0f), -5);
  send.mu_Flags = slib::SendRecord::kFromCurve;
  EXPECT_EQ(send.Evaluate(0.5f), 50);
  send.curve = nullptr;
}

}  // namespace

namespace {

class AutomationRecordTest : public ::testing::TestWithParam<bool> {};

TEST_P(AutomationRecordTest, VersionsConvertToTheNewestLayout) {
  struct Case {
    uint32_t version;
    uint32_t flags;     // as stored
    uint32_t channels;  // mu_InsertFlag as stored (0x1003 and above)
    uint32_t target, channelBits, options;
    float smooth;
  };
  // In the second row, bits 25 and 26 of the flag word hold channel 3, which becomes channel bit 1
  // << 3 = 0x8. Target 12 turns into 1 there, but stays 12 in the first row, whose version is
  // older. From 0x1003 on, the channel bits are stored in a word of their own, and an option field
  // of 0 becomes 0x800000.
  const Case cases[] = {
      {0x0FFF, 0x00000C05, 0, 12, 0, 0, 1.0f},                    // flag word and curve only
      {0x1001, 0x06000C05, 0, 1, 0x8, 0, 1.0f},                   // target 12: channel 3, target 1
      {0x1002, 0x00000205, 0, 2, 0, 0, 1.0f},                     // no channel: target 2 stays
      {0x1003, 0x00000233, 0x10, 2, 0x10, 0x800000, 1.0f},        // source 0x33: options reset
      {0x1005, 0x00300205, 0x1, 2, 0x1, 0x300000, 0.25f},         // options kept
      {0x1004, 0x00000205, 0x0, 2, 0, 0x800000, 0.25f},           // no options: the default
  };
  for (const Case& c : cases) {
    RecordWriter w = slibtest::NewRecord(GetParam());
    w.U32(c.flags).U32(0);
    // Each version only appends to the one before, so the conditions add up: 8 bytes at first, 16
    // from 0x1000, 532 from 0x1001, 536 from 0x1003 and 540 from 0x1004. The version is not part
    // of these bytes; the caller passes it to the reader.
    if (c.version >= 0x1000) w.F32(0.5f).F32(-2.0f);
    if (c.version >= 0x1001) w.Bytes(std::vector<uint8_t>(516).data(), 516);
    if (c.version >= 0x1003) w.U32(c.channels);
    if (c.version >= 0x1004) w.F32(c.smooth);
    PayloadReader p(w);
    slib::AutomationRecord r;
    ASSERT_TRUE(slib::ReadInsertRecord(&r, p.reader, c.version)) << std::hex << c.version;
    EXPECT_TRUE(p.stream.IsAtEnd()) << std::hex << c.version;
    EXPECT_EQ(r.GetTarget(), c.target) << std::hex << c.version;
    EXPECT_EQ(r.mu_InsertFlag & slib::AutomationRecord::kChannelBits, c.channelBits) << std::hex << c.version;
    EXPECT_EQ(r.flags & 0xF00000u, c.options) << std::hex << c.version;
    // The old channel bits must be gone after conversion, whether they were used or not, since the
    // channel now lives in mu_InsertFlag.
    EXPECT_EQ(r.flags & 0x6000000u, 0u) << std::hex << c.version;
    EXPECT_EQ(r.mf_SmoothFactor, c.smooth) << std::hex << c.version;
    // Fields that a version does not store take fixed values: the ramp target is 0 below 0x1000,
    // and the smooth factor is 1 below 0x1004.
    EXPECT_EQ(r.rampTarget, c.version >= 0x1000 ? -2.0f : 0.0f);
  }
  RecordWriter cut = slibtest::NewRecord(GetParam());
  // These 12 bytes end in the middle of the two floats, well short of the 532 that version 0x1001
  // needs.
  cut.U32(0).U32(0).F32(1.0f);
  PayloadReader p(cut);
  slib::AutomationRecord r;
  EXPECT_FALSE(slib::ReadInsertRecord(&r, p.reader, 0x1001));
  EXPECT_FALSE(slib::ReadInsertRecord(&r, p.reader, 0x1006));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, AutomationRecordTest, ::testing::Bool());

}  // namespace
