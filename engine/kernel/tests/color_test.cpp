/*
 * Checks packed colours and colour curves from the single channel up to shared, reference-counted
 * curves. Curves reach the tests in two ways: as bytes that WriteCurve or the test support lays
 * out and ReadCurve or LoadResource parses, or as a TestCurve built directly in memory when only
 * evaluation matters. Curves that were read or cloned belong to the test and go back through
 * ColorCurve::Free, Destroy or the last counted release, while a TestCurve keeps its keys in its
 * own vector. Evaluation is checked in layers: the shape over 0 to 1 first, then the mapping to
 * the curve's range and values, then the colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/color/color32.h"
#include "kernel/color/colorcurve.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/curvefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"

using testsupport::ResourceFileWriter;

namespace {

// Packing clamps to 0 to 1, scales by 255, adds 0.5 and truncates, so 0.5 gives 127.5 + 0.5 = 128
// and 254.4 / 255 gives 254.9, cut to 254. NaN has to end as 0, and 2.0 as 255.
TEST(Color32, PackingIsExact) {
  struct Case {
    mth::Vector4 in;
    Color32 out;
  };
  const Case cases[] = {
      {{0.5f, 0.0f, 1.0f, 2.0f}, Color32(128, 0, 255, 255)},
      {{-1.0f, NAN, 0.999f, 0.0019f}, Color32(0, 0, 255, 0)},  // 0.0019 x 255 + 0.5 = 0.98
      {{0.002f, 1.0f / 255.0f, 254.4f / 255.0f, 0.99999f}, Color32(1, 1, 254, 255)},
  };
  for (const Case& c : cases) {
    Color32 out;
    Color32::FromVector4(out, c.in);
    EXPECT_EQ(out.mu32_Value, c.out.mu32_Value);
  }
  Color32 packed;
  Color32::FromVector4(packed, {0.5f, 0.0f, 1.0f, 2.0f});
  EXPECT_EQ(packed.mu32_Value, 0xFFFF0080u);  // x in the lowest byte

  mth::Vector4 v;
  Color32::ToVector4(v, Color32(0, 0, 255, 128));
  EXPECT_EQ(v.x, 0.0f);
  // Unpacking multiplies by a rounded constant instead of dividing by 255, so a full channel is
  // compared with that same product and is only near 1.0. Code that tests an unpacked channel for
  // exactly 1.0 can't rely on it.
  EXPECT_EQ(v.z, 255 * 0.003921569f);
  EXPECT_EQ(v.w, 0.5019608f);
  EXPECT_NEAR(v.z, 1.0f, 1e-7f);

  EXPECT_EQ(Color32::SwapRedBlue(Color32(68, 51, 34, 17)), Color32(34, 51, 68, 17));
}

TEST(Color32, LerpWeighsInSteps) {
  const Color32 white(255, 255, 255, 255), black(0, 0, 0, 0), a(10, 20, 30, 40), b(200, 100, 50, 250);
  // A factor close to either end returns that end's colour unchanged: 0.98 already gives b and
  // 0.02 still gives a. The stepped sum alone would fall short of b, because its weights 1/2 to
  // 1/128 add up to 127/128 and each shift drops low bits.
  EXPECT_EQ(Color32::Lerp(a, b, 0.99f), b);
  EXPECT_EQ(Color32::Lerp(a, b, 0.98f), b);
  EXPECT_EQ(Color32::Lerp(a, b, 0.02f), a);
  // Between the ends the loss shows: white mixed with white is 127 + 63 + 31 + 15 + 7 + 3 + 1 =
  // 247, not 255. Against black, 0.5 gives q = 128, whose single set bit picks white for the first
  // term, 255 >> 1 = 127; 0.25 gives q = 64 and so 255 >> 2 = 63.
  EXPECT_EQ(Color32::Lerp(white, white, 0.5f), Color32(247, 247, 247, 247));
  EXPECT_EQ(Color32::Lerp(black, white, 0.5f), Color32(127, 127, 127, 127));
  EXPECT_EQ(Color32::Lerp(black, white, 0.25f), Color32(63, 63, 63, 63));
  // Against the per-channel meaning: q = factor x 256 rounded, term k takes
  // bit 8 - k of q and shifts by k.
  for (float factor : {0.03f, 0.1f, 0.3f, 0.5f, 0.61f, 0.97f}) {
    // For 0.3, q is 76.8 rounded to 77, binary 01001101. Terms 2, 5 and 6 then come from b and the
    // others from a, so channel 0 with 10 and 200 becomes 5 + 50 + 1 + 0 + 6 + 3 + 0 = 65. Bit 0
    // of q has no term and changes nothing.
    const int q = static_cast<int>(std::nearbyint(factor * 256.0f)) & 0xFF;
    const Color32 r = Color32::Lerp(a, b, factor);
    for (int ch = 0; ch < 4; ++ch) {
      int expected = 0;
      for (int k = 1; k <= 7; ++k) expected += ((q >> (8 - k)) & 1 ? b.Byte(ch) : a.Byte(ch)) >> k;
      EXPECT_EQ(r.Byte(ch), expected) << factor << " channel " << ch;
    }
  }
}

// One key in the order it is stored, 20 bytes in each version. The mode is kept as an integer
// here, and WriteCurve turns it into a float for the versions that stored it so.
struct KeyData {
  float time, value, start, end;
  uint32_t mode;
};

// A stored curve: the count is stored as is (times five before version 5).
void WriteCurve(ResourceFileWriter& w, uint32_t version, uint32_t storedCount, uint32_t flags,
                const std::vector<KeyData>& keys, const std::vector<uint32_t>& colors = {}) {
  // The bounds alternate: range start 1, lowest value -2, range end 3, highest value 6. Four
  // different numbers make a swapped pair show up in the checks.
  w.U32(version).F32(1.0f).F32(-2.0f).F32(3.0f).F32(6.0f).U32(storedCount);
  // Fields came in with later versions: the two extra words from version 1 and the flags from
  // version 3. The flags stand before the two words although they are the younger field, so the
  // order of these lines matters.
  if (version >= 3) w.U32(flags);
  if (version >= 1) w.U32(0xDEAD).U32(0xBEEF);
  for (const KeyData& k : keys) {
    w.F32(k.time).F32(k.value).F32(k.start).F32(k.end);
    // The added 0.7 tells truncation from rounding: mode 1 is stored as 1.7 and must read as 1,
    // where rounding would give 2.
    if (version < 2)
      w.F32(static_cast<float>(k.mode) + 0.7f);
    else
      w.U32(k.mode);
  }
  for (uint32_t c : colors) w.U32(c);
}

// Parses the writer's payload in the writer's byte order. The bytes die when this returns, so the
// curve has to own its keys and colours. The caller frees the result, which is null when the
// payload is refused.
ColorCurve* ReadCurve(ResourceFileWriter& w) {
  std::vector<uint8_t> bytes = w.Payload();
  MemoryStream stream = restest::StreamOver(bytes);
  StreamReader reader(&stream, w.IsBigEndian());
  return ColorCurve::Read(reader);
}

TEST(ColorCurve, ReadsEveryVersionInBothByteOrders) {
  const std::vector<KeyData> keys = {{0.0f, 0.1f, 1.0f, 2.0f, 1}, {0.5f, 0.6f, 3.0f, 4.0f, 2}, {1.0f, 0.9f, 5.0f, 6.0f, 5}};
  for (bool bigEndian : {false, true}) {
    for (uint32_t version = 0; version <= 5; ++version) {
      SCOPED_TRACE(testing::Message() << "version " << version << (bigEndian ? " big" : " little"));
      ResourceFileWriter w(0, 0, bigEndian);
      // Before version 5 the reader divides the stored count by five, so 15 there and 3 in version
      // 5 both mean three keys.
      const uint32_t stored = version < 5 ? 15 : 3;
      WriteCurve(w, version, stored, ColorCurve::kHasColors | ColorCurve::kLoop, keys,
                 version >= 4 ? std::vector<uint32_t>{0x11223344, 0x55667788, 0x99AABBCC} : std::vector<uint32_t>{});
      ColorCurve* curve = ReadCurve(w);
      ASSERT_NE(curve, nullptr);
      EXPECT_EQ(curve->mf32_RangeStart, 1.0f);
      EXPECT_EQ(curve->mf32_ValueMin, -2.0f);
      EXPECT_EQ(curve->mf32_RangeEnd, 3.0f);
      EXPECT_EQ(curve->mf32_ValueMax, 6.0f);
      EXPECT_EQ(curve->mf32_Spare, -1.0f);
      ASSERT_EQ(curve->mu32_KeyCount, 3u);
      // Below version 3 no flags are stored and they read as 0. Version 3 keeps both flags, 3 in
      // total, yet has no colours, so kHasColors alone doesn't promise that mp_Colors is set.
      EXPECT_EQ(curve->mu32_Flags, version >= 3 ? 3u : 0u);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(curve->mp_Keys[i].mf32_Time, keys[i].time);
        EXPECT_EQ(curve->mp_Keys[i].mf32_EndSlope, keys[i].end);
        EXPECT_EQ(curve->mp_Keys[i].mu32_Mode, keys[i].mode);  // old float modes truncated
      }
      if (version >= 4) {
        ASSERT_NE(curve->mp_Colors, nullptr);
        EXPECT_EQ(curve->mp_Colors[2].mu32_Value, 0x99AABBCCu);
      } else {
        EXPECT_EQ(curve->mp_Colors, nullptr);
      }
      ColorCurve::Free(curve);
    }
  }
  // Version 5 takes the stored count as it is.
  ResourceFileWriter w;
  // Fifteen keys are really written, so a reader that still divided by five would return 3 and be
  // caught.
  std::vector<KeyData> many(15, KeyData{0.5f, 0.5f, 0, 0, 1});
  WriteCurve(w, 5, 15, 0, many);
  ColorCurve* curve = ReadCurve(w);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->mu32_KeyCount, 15u);
  ColorCurve::Free(curve);
}

// A count that promises more than the stream holds refuses the whole curve instead of returning
// the keys that were there. The huge count fails even though its first key is complete, and
// missing colours fail even though both keys are.
TEST(ColorCurve, CountsBeyondTheStreamFail) {
  struct Case {
    const char* name;
    uint32_t version, stored, flags;
    size_t keysWritten;
    bool colors;
  };
  const Case cases[] = {
      {"one key missing", 5, 3, 0, 2, false},
      {"huge count", 5, 0xFFFFFFFFu, 0, 1, false},
      {"colours missing", 5, 2, ColorCurve::kHasColors, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceFileWriter w;
    WriteCurve(w, c.version, c.stored, c.flags, std::vector<KeyData>(c.keysWritten, KeyData{0, 0, 0, 0, 1}));
    EXPECT_EQ(ReadCurve(w), nullptr);
  }
  // A count of zero is valid and differs from a failed read: the curve exists, but both arrays
  // stay null even with the colour flag set. Evaluating it gives -2 + 0 x 8 = -2, the low end of
  // its values.
  ResourceFileWriter empty;
  WriteCurve(empty, 5, 0, ColorCurve::kHasColors, {});
  ColorCurve* curve = ReadCurve(empty);
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->mp_Keys, nullptr);  // no keys, no colours
  EXPECT_EQ(curve->mp_Colors, nullptr);
  EXPECT_EQ(FloatCurve::Evaluate(curve, 2.0f), -2.0f);  // shape 0 scaled to [lo, hi]
  ColorCurve::Free(curve);
}

// A curve over [0, 1] with values in [0, 1] built in memory.
struct TestCurve {
  explicit TestCurve(std::vector<ColorCurveKey> keys, uint32_t flags = 0) : m_Keys(std::move(keys)) {
    // Zeroing leaves mp_Colors null and the range and values starting at 0. The curve points into
    // m_Keys, so copying a TestCurve would leave the copy's curve tied to the source's vector, and
    // these curves must not go to ColorCurve::Free.
    std::memset(static_cast<void*>(&curve), 0, sizeof(curve));
    curve.mf32_RangeEnd = 1.0f;
    curve.mf32_ValueMax = 1.0f;
    curve.mu32_KeyCount = static_cast<uint32_t>(m_Keys.size());
    curve.mp_Keys = m_Keys.data();
    curve.mu32_Flags = flags;
  }
  ColorCurve curve;
  std::vector<ColorCurveKey> m_Keys;
};

TEST(ColorCurve, ShapeModes) {
  restest::EnsureTables();
  // The parameter goes into the key's third field, which Hermite mode uses as the start slope.
  // With parameter 1 the wave runs three times as fast, so u = 1/3 already reaches the peak of 1.
  struct Case {
    const char* name;
    uint32_t mode;
    float parameter;
    float u;
    float expected;
  };
  const Case cases[] = {
      {"linear", ColorCurve::kLinear, 0, 0.25f, 0.25f},
      {"quadratic", ColorCurve::kQuadratic, 0, 0.5f, 0.25f},
      {"half cosine at the middle", ColorCurve::kWave, 0, 0.5f, 0.5f},
      {"half cosine at the start", ColorCurve::kWave, 0, 0.0f, 0.0f},
      {"wave of parameter 1", ColorCurve::kWave, 1, 1.0f / 3.0f, 1.0f},
      {"square, even part", ColorCurve::kSquare, 1, 0.1f, 0.0f},  // 3 x 0.1 + 0.5 = 0.8
      {"square, odd part", ColorCurve::kSquare, 1, 0.2f, 1.0f},   // 1.1
      {"step", ColorCurve::kStep, 0, 0.9f, 0.0f},
      {"unknown modes step", 77, 0, 0.9f, 0.0f},
      {"only the low 16 bits count", 0x10000 | ColorCurve::kLinear, 0, 0.75f, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first key's mode shapes the segment, while the second only supplies the end point. With
    // times and values both running from 0 to 1, the result is the shaped fraction itself.
    TestCurve t({{0.0f, 0.0f, c.parameter, 0.0f, c.mode}, {1.0f, 1.0f, 0.0f, 0.0f, 1}});
    EXPECT_NEAR(ColorCurve::EvaluateShape(&t.curve, c.u), c.expected, 2e-3f);
  }
  // Hermite between 0.2 and 0.8 with slopes from the first key, always
  // clamped.
  TestCurve hermite({{0.0f, 0.2f, 1.0f, -1.0f, ColorCurve::kHermite}, {0.5f, 0.8f, 0, 0, 1}});
  // Slopes are per unit of time and get scaled by the segment length of 0.5, so 1 and -1 become
  // 0.5 and -0.5. u = 0.25 is halfway, e = 0.5, and the cubic gives 0.625.
  const float e = 0.5f, y0 = 0.2f, y1 = 0.8f, m0 = 0.5f, m1 = -0.5f;
  const float f = (((2 * (y0 - y1) + m0 + m1) * e + (3 * (y1 - y0) - 2 * m0 - m1)) * e + m0) * e + y0;
  EXPECT_NEAR(ColorCurve::EvaluateShape(&hermite.curve, 0.25f), f, 1e-6f);
  // Unclamped, the cubic would reach about 3.58 at 0.3. The result is still 1, so kUnclamped has
  // no say over Hermite segments.
  TestCurve steep({{0.0f, 0.0f, 40.0f, 40.0f, ColorCurve::kHermite}, {1.0f, 1.0f, 0, 0, 1}}, ColorCurve::kUnclamped);
  EXPECT_EQ(ColorCurve::EvaluateShape(&steep.curve, 0.3f), 1.0f);
  // Linear values are clamped unless the curve is unclamped.
  TestCurve wide({{0.0f, 0.0f, 0, 0, 1}, {1.0f, 3.0f, 0, 0, 1}});
  EXPECT_EQ(ColorCurve::EvaluateShape(&wide.curve, 0.5f), 1.0f);
  wide.curve.mu32_Flags = ColorCurve::kUnclamped;
  EXPECT_EQ(ColorCurve::EvaluateShape(&wide.curve, 0.5f), 1.5f);
}

TEST(ColorCurve, KeySearchEdges) {
  // A segment needs two keys, so a lone key gives 0 everywhere, even at its own time, and its
  // value of 0.7 is not used.
  TestCurve one({{0.3f, 0.7f, 0, 0, 1}});
  for (float u : {-1.0f, 0.0f, 0.3f, 0.5f, 2.0f}) EXPECT_EQ(ColorCurve::EvaluateShape(&one.curve, u), 0.0f);
  TestCurve late({{0.5f, 0.4f, 0, 0, 1}, {1.0f, 0.8f, 0, 0, 1}});
  EXPECT_EQ(ColorCurve::EvaluateShape(&late.curve, 0.2f), 0.0f);  // before the first key
  // At 0.75 the search ends on the last two keys, which share the time 0.5. Interpolating there
  // would divide by a length of zero, so the first key's value comes back.
  TestCurve same({{0.0f, 0.1f, 0, 0, 1}, {0.5f, 0.3f, 0, 0, 1}, {0.5f, 0.9f, 0, 0, 1}});
  EXPECT_EQ(ColorCurve::EvaluateShape(&same.curve, 0.75f), 0.3f);  // equal times: the first's value
  EXPECT_EQ(ColorCurve::EvaluateShape(nullptr, 0.5f), 0.0f);

  // The four-keys-per-step search finds the same segment as a plain one.
  std::vector<ColorCurveKey> keys;
  // Ten keys are more than one step of four and not a multiple of it, so the search also has to
  // handle a remainder. The values cycle through 0, 0.5 and 1, which makes a neighbouring segment
  // give a different line.
  for (int i = 0; i <= 9; ++i) keys.push_back({i / 9.0f, (i % 3) / 2.0f, 0, 0, 1});
  TestCurve many(keys);
  for (int s = -2; s <= 102; ++s) {
    // The samples run a little past both ends, from -0.02 to 1.02, because the curve clamps u
    // before it searches.
    const float u = s / 100.0f, x = u < 0 ? 0 : (u > 1 ? 1 : u);
    // i ends on the first key strictly later than x, or on the last key. A sample exactly on a key
    // therefore belongs to the segment that starts there, and x = 1 uses the last segment.
    uint32_t i = 0;
    while (i < 9 && !(keys[i].mf32_Time > x)) ++i;
    float expected = 0;
    if (i != 0) {
      const ColorCurveKey &a = keys[i - 1], &b = keys[i];
      expected = a.mf32_Value + (b.mf32_Value - a.mf32_Value) * ((x - a.mf32_Time) / (b.mf32_Time - a.mf32_Time));
    }
    EXPECT_EQ(ColorCurve::EvaluateShape(&many.curve, u), expected) << u;
  }
}

TEST(ColorCurve, RangeLoopAndColours) {
  TestCurve t({{0.0f, 0.0f, 0, 0, 1}, {1.0f, 1.0f, 0, 0, 1}});
  t.curve.mf32_RangeStart = 2.0f;
  t.curve.mf32_RangeEnd = 6.0f;
  t.curve.mf32_ValueMin = 10.0f;
  t.curve.mf32_ValueMax = 20.0f;
  // The input is first mapped to the range: (3 - 2) / 4 = 0.25, then to the values: 10 + 0.25 x 10
  // = 12.5. The input 11 maps to 2.25, which is cut to 1 without looping and wrapped to 0.25 with
  // it.
  EXPECT_EQ(FloatCurve::Evaluate(&t.curve, 3.0f), 12.5f);
  EXPECT_EQ(FloatCurve::Evaluate(&t.curve, 2.0f + 2.25f * 4.0f), 20.0f);  // past the end, no loop
  t.curve.mu32_Flags = ColorCurve::kLoop;
  EXPECT_EQ(FloatCurve::Evaluate(&t.curve, 2.0f + 2.25f * 4.0f), 12.5f);  // like 0.25

  Color32 colors[3] = {Color32(0, 0, 0, 0), Color32(255, 255, 255, 255), Color32(0, 0, 0, 255)};
  TestCurve c({{0.0f, 0.0f, 0, 0, 1}, {0.5f, 0.5f, 0, 0, 1}, {1.0f, 1.0f, 0, 0, 1}});
  c.curve.mp_Colors = colors;
  // The array alone isn't enough: without the flag the result is a default colour. With it, 0.25
  // lies halfway between the keys at 0 and 0.5, hence the factor of 0.5.
  EXPECT_EQ(ColorCurve::EvaluateColor(&c.curve, 0.25f), Color32());  // no colour flag
  c.curve.mu32_Flags = ColorCurve::kHasColors;
  EXPECT_EQ(ColorCurve::EvaluateColor(&c.curve, 0.25f), Color32::Lerp(colors[0], colors[1], 0.5f));
  EXPECT_EQ(ColorCurve::EvaluateColor(&c.curve, 0.75f), Color32::Lerp(colors[1], colors[2], 0.5f));
  EXPECT_EQ(ColorCurve::EvaluateColor(&c.curve, 1.0f), colors[2]);
  // Unlike EvaluateShape, which gives 0 for a lone key, the colour lookup answers with that key's
  // colour.
  c.curve.mu32_KeyCount = 1;  // a single colour is the whole gradient
  EXPECT_EQ(ColorCurve::EvaluateColor(&c.curve, 0.7f), colors[0]);
}

TEST(ColorCurve, CloneAndFree) {
  ResourceFileWriter w;
  WriteCurve(w, 5, 2, ColorCurve::kHasColors, {{0, 0.25f, 0, 0, 1}, {1, 0.75f, 0, 0, 2}}, {1, 2});
  ColorCurve* curve = ReadCurve(w);
  ASSERT_NE(curve, nullptr);
  ColorCurve* copy = ColorCurve::Clone(curve);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->mp_Keys, curve->mp_Keys);
  EXPECT_NE(copy->mp_Colors, curve->mp_Colors);
  EXPECT_EQ(std::memcmp(copy->mp_Keys, curve->mp_Keys, 2 * sizeof(ColorCurveKey)), 0);
  EXPECT_EQ(copy->mp_Colors[1].mu32_Value, 2u);
  // The source is freed before the copy is read again, so a shared key array would show up here.
  ColorCurve::Free(curve);
  EXPECT_EQ(copy->mp_Keys[1].mu32_Mode, 2u);  // independent of the source
  // Destroy takes the holder's address and clears it, whereas Free takes the curve and leaves the
  // caller's pointer as it was.
  ColorCurve::Destroy(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(ColorCurve::Clone(nullptr), nullptr);
  ColorCurve::Free(nullptr);
  // AllocKeys returns zeroed keys, with the last one checked here, from the allocator that also
  // has to take them back. Zero keys give null instead of an empty block.
  ColorCurveKey* keys = ColorCurve::AllocKeys(4);
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys[3].mf32_Value, 0.0f);
  mem::GetAllocator()->Free(keys);
  EXPECT_EQ(ColorCurve::AllocKeys(0), nullptr);
}

TEST(ColorCurve, LoadResourceThroughTheFileSystem) {
  restest::FakeFileSystem files;
  for (bool bigEndian : {false, true}) {
    ResourceFileWriter w(testsupport::TypeKey("CRV_"), 4, bigEndian);
    WriteCurve(w, 5, 2, 0, {{0, 0.25f, 0, 0, 1}, {1, 0.75f, 0, 0, 1}});
    w.AddRef(0x77);
    files.Add(bigEndian ? 2 : 1, w.Build());
  }
  // This file holds just the version but declares 1000 payload bytes, so the loader has to notice
  // that the data ends early.
  files.Add(3, ResourceFileWriter(testsupport::TypeKey("CRV_"), 4).U32(5).DeclarePayloadSize(1000).Build());
  // Read in the wrong byte order, the count of 2 in file 2 becomes 0x02000000, or 33554432 keys,
  // far more than the file holds.
  const big::Key little = 1, bigKey = 2, malformed = 3, missing = 9;
  ColorCurve* curve = static_cast<ColorCurve*>(ColorCurve::LoadResource(&little));
  ASSERT_NE(curve, nullptr);
  EXPECT_EQ(curve->mu32_KeyCount, 2u);
  EXPECT_EQ(curve->mp_Keys[1].mf32_Value, 0.75f);
  ColorCurve::Free(curve);
  // The loader's reader never swaps: a big-endian curve reads garbage
  // counts and fails instead of reading out of bounds.
  EXPECT_EQ(ColorCurve::LoadResource(&bigKey), nullptr);
  EXPECT_EQ(ColorCurve::LoadResource(&malformed), nullptr);
  EXPECT_EQ(ColorCurve::LoadResource(&missing), nullptr);
  EXPECT_EQ(files.OpenCount(), 0);  // every opened stream was closed
}

// What the test support's curve writer stores comes back field for field
// through the engine's reader (both byte orders) and its resource loader.
TEST(ColorCurve, WrittenCurvesReadBack) {
  testsupport::StoredCurve warm = testsupport::StoredCurve::Linear(0.05f, 1.0f);
  testsupport::StoredCurve gradient;
  gradient.rangeStart = 2.0f;
  gradient.rangeEnd = 6.0f;
  gradient.valueMin = -1.0f;
  gradient.valueMax = 3.0f;
  // No colour count is stored: a curve with kHasColors has one colour per key, here three of each.
  gradient.flags = ColorCurve::kHasColors | ColorCurve::kLoop;
  gradient.keys = {{0.0f, 0.0f, 0.5f, 1.5f, ColorCurve::kHermite},
                   {0.25f, 0.75f, 2.0f, 0.0f, ColorCurve::kWave},
                   {1.0f, 1.0f, 0.0f, 0.0f, ColorCurve::kStep}};
  gradient.colors = {0xFF102030u, 0x80405060u, 0x00708090u};
  // A failed ASSERT leaves only this lambda, not the test. Code after a check must therefore cope
  // with a null curve, as the test on loaded does before evaluating; Free accepts null.
  auto check = [](const ColorCurve* curve, const testsupport::StoredCurve& c) {
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->mf32_RangeStart, c.rangeStart);
    EXPECT_EQ(curve->mf32_RangeEnd, c.rangeEnd);
    EXPECT_EQ(curve->mf32_ValueMin, c.valueMin);
    EXPECT_EQ(curve->mf32_ValueMax, c.valueMax);
    EXPECT_EQ(curve->mu32_Flags, c.flags);
    ASSERT_EQ(curve->mu32_KeyCount, c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      const ColorCurveKey& k = curve->mp_Keys[i];
      EXPECT_EQ(k.mf32_Time, c.keys[i].time) << i;
      EXPECT_EQ(k.mf32_Value, c.keys[i].value) << i;
      EXPECT_EQ(k.mf32_StartSlope, c.keys[i].startSlope) << i;
      EXPECT_EQ(k.mf32_EndSlope, c.keys[i].endSlope) << i;
      EXPECT_EQ(k.mu32_Mode, c.keys[i].mode) << i;
    }
    if (c.flags & ColorCurve::kHasColors) {
      ASSERT_NE(curve->mp_Colors, nullptr);
      for (size_t i = 0; i < c.colors.size(); ++i) EXPECT_EQ(curve->mp_Colors[i].mu32_Value, c.colors[i]) << i;
    } else {
      EXPECT_EQ(curve->mp_Colors, nullptr);
    }
  };
  for (const testsupport::StoredCurve* c : {&warm, &gradient})
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(testing::Message() << c->keys.size() << " keys" << (bigEndian ? " big" : " little"));
      ResourceFileWriter w(0, 0, bigEndian);
      testsupport::WriteCurvePayload(w, *c);
      ColorCurve* curve = ReadCurve(w);
      check(curve, *c);
      ColorCurve::Free(curve);
    }
  restest::FakeFileSystem files;
  // WriteCurveFile wraps the curve as a complete resource file for the loader, while
  // WriteCurvePayload above wrote only the part that ReadCurve parses.
  files.Add(1, testsupport::WriteCurveFile(warm));
  files.Add(2, testsupport::WriteCurveFile(gradient));
  const big::Key warmKey = 1, gradientKey = 2;
  ColorCurve* loaded = static_cast<ColorCurve*>(ColorCurve::LoadResource(&warmKey));
  check(loaded, warm);
  if (loaded) {
    EXPECT_NEAR(FloatCurve::Evaluate(loaded, 0.0f), 0.05f, 1e-6f);
    // Halfway along the linear curve from 0.05 to 1 the value is 0.05 + 0.5 x 0.95 = 0.525.
    EXPECT_NEAR(FloatCurve::Evaluate(loaded, 0.5f), 0.525f, 1e-6f);
    EXPECT_NEAR(FloatCurve::Evaluate(loaded, 1.0f), 1.0f, 1e-6f);
  }
  ColorCurve::Free(loaded);
  loaded = static_cast<ColorCurve*>(ColorCurve::LoadResource(&gradientKey));
  check(loaded, gradient);
  ColorCurve::Free(loaded);
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST(ColorCurve, ReferencesThroughThePreloader) {
  restest::FakePreloader preloader;
  ResourceFileWriter w;
  WriteCurve(w, 5, 1, 0, {{0, 0.5f, 0, 0, 1}});
  ColorCurve* a = ReadCurve(w);
  ColorCurve* b = ReadCurve(w);
  // Registering gives each curve its first reference, so one Assign makes it two. From here on the
  // last release frees the curves, and the test doesn't call Free on them.
  preloader.Register(1, a);
  preloader.Register(2, b);

  ColorCurve* holder = nullptr;
  ColorCurve::Assign(&holder, a);
  EXPECT_EQ(preloader.GetRefCount(a), 2);
  ColorCurve::Assign(&holder, a);  // already held: nothing
  EXPECT_EQ(preloader.GetRefCount(a), 2);
  ColorCurve::Assign(&holder, b);  // a keeps one reference
  EXPECT_EQ(holder, b);
  EXPECT_EQ(preloader.GetRefCount(a), 1);
  EXPECT_EQ(preloader.GetRefCount(b), 2);

  // After this release the holder still points at b, though it has given up its reference. A
  // pointer that isn't null is thus no proof of a held reference, and the next Release takes the
  // one from registration.
  ColorCurve::Release(&holder);  // others remain: the holder keeps its pointer
  EXPECT_EQ(holder, b);
  EXPECT_EQ(preloader.GetRefCount(b), 1);
  ColorCurve::Release(&holder);  // the last one frees and clears
  EXPECT_EQ(holder, nullptr);
  ColorCurve::Release(&holder);  // empty holder: nothing to free

  ColorCurve::Assign(&holder, a);
  ColorCurve::ReleaseObject(a);
  EXPECT_EQ(preloader.GetRefCount(a), 1);
  ColorCurve::Assign(&holder, nullptr);  // the last reference goes with the holder
  EXPECT_EQ(preloader.GetRefCount(a), 0);
  EXPECT_EQ(holder, nullptr);
  ColorCurve::ReleaseObject(nullptr);
}

}  // namespace
