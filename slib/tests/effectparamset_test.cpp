// Effect parameter sets: the types and their defaults, blending and
// comparison, the legacy reverb conversion, the tagged streams of each
// type in both byte orders, and the group and micro inserts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "mixfixtures.h"
#include "slib/effectparamset.h"
#include "slib/groupinserts.h"

namespace {

using slibtest::PayloadReader;
using slibtest::RecordWriter;

// Sets come from the library's factory, so they go back through its delete function instead of a
// plain delete. unique_ptr skips the deleter when it holds null, so a refused type needs no
// special handling.
struct SetDeleter {
  void operator()(slib::EffectParamSet* s) const { slib::DeleteEffectParamSet(s); }
};
using SetPtr = std::unique_ptr<slib::EffectParamSet, SetDeleter>;

// Gives an empty pointer when the factory refuses the type. Most callers dereference the result
// unchecked, so pass a type that is known to exist.
SetPtr MakeSet(int32_t type) { return SetPtr(slib::CreateEffectParamSet(type)); }

// The index counts 32-bit words, not bytes, and is not checked here: keep it below
// GetBlockWords(). The copy through memcpy reads the bits as a float without breaking the aliasing
// rules.
float Word(const slib::EffectParamSet& s, uint32_t i) {
  float f;
  std::memcpy(&f, static_cast<const uint32_t*>(s.GetParams()) + i, sizeof(f));
  return f;
}
// Same indexing as Word, but returns the bits as an integer, for counts, signed levels and checks
// for zero.
uint32_t Raw(const slib::EffectParamSet& s, uint32_t i) { return static_cast<const uint32_t*>(s.GetParams())[i]; }

TEST(EffectParamSetTest, TypesDefaultsBlendAndEquality) {
  // Gaps between the valid types are refused just like a negative one. Type 3 is different: it
  // exists, but its block has no words.
  for (int32_t type : {4, 5, 9, 12, 14, -1}) EXPECT_EQ(slib::CreateEffectParamSet(type), nullptr) << type;
  SetPtr capture = MakeSet(3);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->GetBlockWords(), 0u);
  // Pairs of type and block size in words. Word 0 holds the level, so the equaliser's 13 words are
  // one level plus four bands of three.
  const uint32_t wordsOfType[][2] = {{0, 3}, {1, 13}, {2, 13}, {6, 7}, {7, 7}, {8, 7}, {13, 7}};
  for (const auto& t : wordsOfType) EXPECT_EQ(MakeSet(static_cast<int32_t>(t[0]))->GetBlockWords(), t[1]);

  SetPtr echo = MakeSet(0), reverb = MakeSet(1), flanger = MakeSet(6), flanger2 = MakeSet(8), compressor = MakeSet(13);
  EXPECT_FLOAT_EQ(Word(*echo, 1), 0.1f);
  EXPECT_FLOAT_EQ(Word(*echo, 2), 0.5f);
  const auto* r = static_cast<const slib::ReverbBlock*>(reverb->GetParams());
  EXPECT_EQ(r->reflectionsDelay, 5u);
  EXPECT_EQ(r->bytes[4], 27u);
  EXPECT_EQ(r->roomFilterFrequency, 5000.0f);
  EXPECT_EQ(r->roomSize, 100.0f);
  EXPECT_EQ(Raw(*flanger, 2), 90u);
  EXPECT_EQ(Raw(*flanger2, 2), 0u);
  EXPECT_FLOAT_EQ(Word(*compressor, 1), -10.0f);
  EXPECT_FLOAT_EQ(Word(*compressor, 6), 5.4f);
  EXPECT_EQ(echo->GetFootprint(), 188u);

  // Signed fields round half away from zero, unsigned ones truncate.
  SetPtr a = MakeSet(2), b = MakeSet(2), mixed = MakeSet(2);
  a->SetLevel(1);
  b->SetLevel(2);
  // The level works out as 0.5 * 1 + 0.5 * 2 = 1.5 and must become 2, which a plain cast to
  // integer would not give.
  mixed->Blend(0.5f, *a, 0.5f, *b);
  EXPECT_EQ(mixed->GetLevel(), 2);
  SetPtr f1 = MakeSet(6), f2 = MakeSet(6), f3 = MakeSet(6);
  static_cast<uint32_t*>(f2->GetParams())[1] = 2;
  f3->Blend(0.5f, *f1, 0.5f, *f2);
  EXPECT_EQ(Raw(*f3, 1), 1u);
  // Neither source changed word 3, so two halves of the same default must add up to that default
  // again.
  EXPECT_FLOAT_EQ(Word(*f3, 3), 1.1f);

  // Equal within 1e-7 for floats; never across types.
  SetPtr e1 = MakeSet(0), e2 = MakeSet(0);
  // Floats near 0.1 lie about 7.5e-9 apart, so this sum lands on the next float up. The two sets
  // really differ in their bits, yet stay well inside the tolerance.
  const float nudged = 0.1f + 1e-8f;
  std::memcpy(static_cast<uint32_t*>(e2->GetParams()) + 1, &nudged, sizeof(nudged));
  EXPECT_TRUE(e1->Equals(*e2));
  e2->SetLevel(1);
  EXPECT_FALSE(e1->Equals(*e2));
  SetPtr distortion = MakeSet(7), compressorToo = MakeSet(13);
  // Both blocks are seven words long and now hold the same bits, so the type alone can make the
  // comparison fail.
  std::memcpy(distortion->GetParams(), compressorToo->GetParams(), sizeof(uint32_t) * 7);
  EXPECT_FALSE(distortion->Equals(*compressorToo));
  SetPtr clone(compressor->Clone());
  EXPECT_TRUE(clone->Equals(*compressor));
  clone->Clear();
  // Word 1 of the compressor starts at -10.0, so a zero here shows that Clear wipes the block and
  // does not restore the defaults.
  EXPECT_EQ(Raw(*clone, 1), 0u);
}

TEST(EffectParamSetTest, LegacyReverbConversion) {
  // A ratio of 2 doubles the decay time from 2 to 4 and lowers the low gain to 7; 0.5 keeps the
  // time and lowers the high gain instead. Delays go from seconds to milliseconds within limits:
  // 0.0005 s gives 1, 0.4 s gives 299 and a reverb delay of 0.1 s gives 84.
  const struct {
    float ratio, reflectionsDelay, reverbDelay;
    uint8_t lowEq, highEq;
    uint32_t reflectionsMs;
    uint8_t reverbMs;
    float decayTime;
  } cases[] = {{0.5f, 0.0005f, 0.04f, 8, 7, 1, 40, 2.0f},
               {2.0f, 0.4f, 0.1f, 7, 8, 299, 84, 4.0f},
               {1.0f, 0.02f, 0.0f, 8, 8, 20, 0, 2.0f}};
  for (const auto& c : cases) {
    slib::I3dl2Record in = {};
    in.first = 0xFFFFFF9C;  // -100
    in.room = -1000;
    in.roomHighFrequency = -200;
    in.decayTime = 2.0f;
    in.decayHighFrequencyRatio = c.ratio;
    in.reflections = -300;
    in.reflectionsDelay = c.reflectionsDelay;
    in.reverb = 150;
    in.reverbDelay = c.reverbDelay;
    in.diffusion = 100.0f;
    in.density = 80.0f;
    in.highFrequencyReference = 4000.0f;
    // Starts zeroed, so any non-zero value checked below was written by the conversion.
    slib::ReverbBlock out = {};
    slib::ConvertI3DL2ToNative(in, &out);
    // The unsigned first field carries a signed number, and its bits must arrive as a negative
    // level.
    EXPECT_EQ(out.level, -100);
    EXPECT_EQ(out.bytes[8], c.lowEq) << c.ratio;
    EXPECT_EQ(out.bytes[10], c.highEq) << c.ratio;
    EXPECT_EQ(out.reflectionsDelay, c.reflectionsMs) << c.reflectionsDelay;
    EXPECT_EQ(out.bytes[0], c.reverbMs) << c.reverbDelay;
    EXPECT_FLOAT_EQ(out.decayTime, c.decayTime);
    // Gains arrive in hundredths: -1000 becomes -10.0 and -300 becomes -3.0.
    EXPECT_FLOAT_EQ(out.roomFilterMain, -10.0f);
    EXPECT_FLOAT_EQ(out.reflectionsGain, -3.0f);
    EXPECT_EQ(out.bytes[6], 15u);
    EXPECT_EQ(out.bytes[11], 6u);
    EXPECT_EQ(out.roomSize, 100.0f);
    EXPECT_EQ(out.roomFilterFrequency, 4000.0f);
  }
}

// The parameter picks the byte order of the record that is written, so the same expectations must
// hold for both.
class EffectStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  // Writes a record with body and reads it into set. The set is not reset first, so values from an
  // earlier call stay unless the new stream replaces them. atEnd reports whether the whole payload
  // was consumed, which catches a skip of the wrong length even when Read succeeds.
  bool Read(slib::EffectParamSet& set, const std::function<void(RecordWriter&)>& body, bool* atEnd = nullptr) {
    RecordWriter w = slibtest::NewRecord(GetParam());
    body(w);
    PayloadReader p(w);
    const bool ok = set.Read(p.reader);
    if (atEnd) *atEnd = p.stream.IsAtEnd();
    return ok;
  }
};

TEST_P(EffectStreamTest, EachTypeReadsItsTags) {
  bool atEnd = false;
  SetPtr echo = MakeSet(0);
  ASSERT_TRUE(Read(*echo, [](RecordWriter& w) { w.U32(0xFFFFFFFF); }, &atEnd));
  EXPECT_TRUE(atEnd);
  ASSERT_TRUE(Read(
      *echo,
      [](RecordWriter& w) {
        w.U32(0xEA50);
        // The filler equals the echo's level tag, so a skip that is one word short would take
        // filler for a real tag and lose its place.
        for (int i = 0; i < 12; ++i) w.U32(0xEA55);  // skipped, whatever they look like
        // The word after this tag sets the length of the skip: 1 is followed by six more words, 0
        // by five.
        w.U32(0xEA53).U32(1);
        for (int i = 0; i < 6; ++i) w.U32(0);
        w.U32(0xEA53).U32(0);
        for (int i = 0; i < 5; ++i) w.U32(0);
        w.U32(0xEA55).I32(-400).U32(0x1234).U32(0xFFFFFFFF);  // an unlisted tag has no payload
      },
      &atEnd));
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(echo->GetLevel(), -400);

  // Reverb: legacy skips of each version, the block of versions 0, 1, 3.
  SetPtr reverb = MakeSet(1);
  reverb->SetLevel(-5);
  ASSERT_TRUE(Read(
      *reverb,
      [](RecordWriter& w) {
        for (uint32_t v : {0u, 1u}) {
          // Version 0 skips 11 words and version 1 skips 12. The filler is again a live tag, the
          // reverb's level.
          w.U32(0xEA56).U32(v);
          for (uint32_t i = 0; i < (v ? 12u : 11u); ++i) w.U32(0xEA57);
        }
        // Version 0 has no level: the delay follows the version directly, then twelve bytes and
        // eight floats.
        w.U32(0xEA55).U32(0).U32(7);
        for (uint8_t b = 1; b <= 12; ++b) slibtest::U8(w, b);
        for (int i = 0; i < 8; ++i) w.F32(static_cast<float>(i));
        w.U32(0xFFFFFFFF);
      },
      &atEnd));
  EXPECT_TRUE(atEnd);
  const auto* r = static_cast<const slib::ReverbBlock*>(reverb->GetParams());
  EXPECT_EQ(r->level, -5);  // version 0 keeps the level
  EXPECT_EQ(r->reflectionsDelay, 7u);
  EXPECT_EQ(r->bytes[11], 12u);
  EXPECT_EQ(r->roomSize, 7.0f);
  ASSERT_TRUE(Read(*reverb, [](RecordWriter& w) {
    w.U32(0xEA55).U32(1).U32(9);
    for (int i = 0; i < 12; ++i) slibtest::U8(w, 0);
    for (int i = 0; i < 8; ++i) w.F32(1.0f);
    // Version 1 ends with its level, while version 3 puts the level before the delay. Both blocks
    // sit in one stream and the later one wins, hence -70 and 11 below.
    w.I32(-60).U32(0xEA55).U32(3).I32(-70).U32(11);
    for (int i = 0; i < 12; ++i) slibtest::U8(w, 2);
    for (int i = 0; i < 8; ++i) w.F32(2.0f);
    w.U32(0xFFFFFFFF);
  }));
  EXPECT_EQ(r->level, -70);
  EXPECT_EQ(r->reflectionsDelay, 11u);
  ASSERT_TRUE(Read(*reverb, [](RecordWriter& w) { w.U32(0xEA57).I32(-80).U32(0xFFFFFFFF); }));
  EXPECT_EQ(reverb->GetLevel(), -80);

  // Equaliser: 0xEA55 carries one more word when its count passes 1.
  SetPtr eq = MakeSet(2);
  for (uint32_t n : {0u, 1u, 2u}) {
    ASSERT_TRUE(Read(
        *eq,
        [n](RecordWriter& w) {
          w.U32(0xEA55).U32(n);
          for (uint32_t i = 0; i < 16 + (n > 1 ? 1u : 0u); ++i) w.U32(0xEA56);
          w.U32(0xFFFFFFFF);
        },
        &atEnd))
        << n;
    EXPECT_TRUE(atEnd) << n;
  }
  ASSERT_TRUE(Read(*eq, [](RecordWriter& w) {
    w.U32(0xEA56).U32(0).I32(-10);
    for (int b = 0; b < 4; ++b) w.I32(-100 * b).F32(50.0f * static_cast<float>(b + 1)).F32(2.0f);
    w.U32(0xFFFFFFFF);
  }));
  EXPECT_EQ(eq->GetLevel(), -10);
  // The stream gives gain, frequency and a third value per band, but the block stores the
  // frequency first. Band 3 therefore has its frequency in word 10 and its gain in word 11.
  EXPECT_EQ(static_cast<int32_t>(Raw(*eq, 2 + 3 * 3)), -300);
  EXPECT_EQ(Word(*eq, 1 + 3 * 3), 200.0f);

  // The six-value block: one word skipped, words 1 to 6, then the level.
  const struct {
    int32_t type;
    uint32_t tag;
  } sixValues[] = {{6, 0xEA56}, {7, 0xEA56}, {8, 0xEA55}, {13, 0xAAAA}};
  for (const auto& c : sixValues) {
    SetPtr s = MakeSet(c.type);
    ASSERT_TRUE(Read(*s, [&](RecordWriter& w) {
      w.U32(c.tag).U32(0xDEAD);
      for (uint32_t i = 1; i <= 6; ++i) w.U32(i);
      w.I32(-9).U32(0xFFFFFFFF);
    })) << c.type;
    EXPECT_EQ(s->GetLevel(), -9) << c.type;
    // The values were written as plain integers, so reading 6 back shows that the words are copied
    // bit for bit, with no float conversion.
    EXPECT_EQ(Raw(*s, 6), 6u) << c.type;
  }

  // Automation lists: an entry of a newer version stops after its version
  // word; the next entry follows.
  SetPtr compressor = MakeSet(13);
  ASSERT_TRUE(Read(
      *compressor,
      [](RecordWriter& w) {
        w.U32(0xAAAB).U32(2).U32(3);
        // The leading 1 is the version. Stream order is not block order: 11 goes to word1, 15 to
        // word5, and 10, the fifth value, to word0.
        w.U32(1).U32(11).U32(13).U32(14).U32(15).U32(10).U32(0);
        w.Bytes(std::vector<uint8_t>(256).data(), 256);
        w.U32(0xAAAB).U32(0).U32(0xFFFFFFFF);  // an empty list replaces it... after the check below
      },
      &atEnd));
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(compressor->GetAutomationCount(), 0u);
  // The same list again without the empty one behind it, so that its entries can be inspected.
  ASSERT_TRUE(Read(*compressor, [](RecordWriter& w) {
    w.U32(0xAAAB).U32(2).U32(3);
    w.U32(1).U32(11).U32(13).U32(14).U32(15).U32(10).U32(0);
    w.Bytes(std::vector<uint8_t>(256).data(), 256);
    w.U32(0xFFFFFFFF);
  }));
  ASSERT_EQ(compressor->GetAutomationCount(), 2u);
  EXPECT_EQ(compressor->GetAutomation(0).word1, 0u);  // refused entry stays zero
  EXPECT_EQ(compressor->GetAutomation(1).word0, 10u);
  EXPECT_EQ(compressor->GetAutomation(1).word1, 11u);
  EXPECT_EQ(compressor->GetAutomation(1).word5, 15u);
  // Two entries add 56 bytes, 28 each; the refused entry still takes its place in the list and
  // counts.
  EXPECT_EQ(compressor->GetFootprint(), 188u + 56u);
  SetPtr copy(compressor->Clone());
  EXPECT_EQ(copy->GetAutomationCount(), 2u);

  // Capture reads nothing; streams cut short or with impossible counts are
  // refused.
  SetPtr capture = MakeSet(3);
  EXPECT_TRUE(Read(*capture, [](RecordWriter&) {}));
  // The level itself is complete here; the missing end tag alone makes the read fail.
  EXPECT_FALSE(Read(*echo, [](RecordWriter& w) { w.U32(0xEA55).I32(1); }));
  EXPECT_FALSE(Read(*echo, [](RecordWriter& w) { w.U32(0xEA52).U32(0x40000000); }));
  EXPECT_FALSE(Read(*reverb, [](RecordWriter& w) { w.U32(0xEA50).U32(1); }));
}

TEST_P(EffectStreamTest, GroupAndMicroInsertRecords) {
  // Flag 0 leaves the defaults (pan and distance are one word long); the
  // low-pass takes 5000 whatever follows.
  {
    RecordWriter w = slibtest::NewRecord(GetParam());
    // Pan takes the first word, the low-pass takes the next two (its flag and 1234), and distance
    // takes the last.
    w.U32(0).U32(0).U32(1234).U32(0);
    PayloadReader p(w);
    slib::GroupPanInsert pan;
    slib::GroupLowPassInsert lowPass;
    slib::GroupDistanceInsert distance;
    ASSERT_TRUE(pan.Read(p.reader));
    EXPECT_EQ(p.stream.Tell(), 4u);
    ASSERT_TRUE(lowPass.Read(p.reader));
    EXPECT_EQ(lowPass.m_CutOff, 5000u);
    ASSERT_TRUE(distance.Read(p.reader));
    EXPECT_TRUE(p.stream.IsAtEnd());
    EXPECT_EQ(pan.m_MinX, -1.0f);
  }
  {
    RecordWriter w = slibtest::NewRecord(GetParam());
    w.U32(1).F32(0.5f).F32(0.25f).F32(-0.5f).F32(-0.25f).F32(0.75f).F32(0.8f);
    w.U32(1).F32(2.0f).F32(3.0f).F32(4.0f).F32(5.0f);
    // One leading word, then an ordinary tagged stream with the six-value block that type 13
    // reads, ending in its level and the end tag.
    w.U32(0).U32(0xAAAA).U32(0).U32(1).U32(2).U32(3).U32(4).U32(5).U32(6).I32(-3).U32(0xFFFFFFFF);
    PayloadReader p(w);
    slib::GroupPanInsert pan;
    slib::GroupDistanceInsert distance;
    slib::GroupEffectInsert effect;
    // All three share one reader, so they must run in the order the records were written; && keeps
    // that order and stops at the first failure.
    ASSERT_TRUE(pan.Read(p.reader) && distance.Read(p.reader) && effect.Read(p.reader));
    EXPECT_TRUE(p.stream.IsAtEnd());
    EXPECT_EQ(pan.m_MaxY, 0.8f);
    EXPECT_EQ(distance.m_RolloffScale, 5.0f);
    EXPECT_EQ(effect.m_pEffect->GetLevel(), -3);
    // Copies carry the values and the weight.
    pan.m_Weight = 0.5f;
    std::unique_ptr<slib::GroupInsert, void (*)(slib::GroupInsert*)> clone(pan.Clone(), slib::DeleteGroupInsert);
    EXPECT_EQ(static_cast<slib::GroupPanInsert*>(clone.get())->m_MaxY, 0.8f);
    EXPECT_EQ(clone->m_Weight, 0.5f);
    std::unique_ptr<slib::GroupInsert, void (*)(slib::GroupInsert*)> effectClone(effect.Clone(),
                                                                                  slib::DeleteGroupInsert);
    EXPECT_TRUE(static_cast<slib::GroupEffectInsert*>(effectClone.get())->m_pEffect->Equals(*effect.m_pEffect));
  }
  EXPECT_EQ(slib::CreateGroupInsert(4), nullptr);
  EXPECT_EQ(slib::CreateMicroInsert(3), nullptr);
  slib::MicroPanInsert remap;
  remap.m_MinX = 0.0f;
  remap.m_MaxX = 1.0f;
  // The default range of -1 to 1 is mapped onto 0 to 1, so the centre moves to 0.5.
  EXPECT_FLOAT_EQ(remap.Apply(0.0f, false), 0.5f);
  remap.m_Mode = 5;
  // Mode 5 returns the input unchanged, even though -0.3 lies outside the range set above.
  EXPECT_FLOAT_EQ(remap.Apply(-0.3f, false), -0.3f);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, EffectStreamTest, ::testing::Bool());

}  // namespace
