// The colour, scalar maths, random, vector, matrix, curve and running
// average functions of the core library, called through their wrappers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "familytestsupport.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/tables.h"
#include "script/scriptword.h"
#include "storage/math/randomseed.h"

namespace {

using familytest::Call;
using familytest::CallVoid;
using mth::Matrix44;
using mth::Vector3;

constexpr float kMathPi = 3.14159265f;
// Serves as an edge input and, in the table of the Set functions, as the mark for a missing
// argument. It equals nothing, itself included, so that mark has to be tested with isnan.
const float kMathNaN = std::numeric_limits<float>::quiet_NaN();

class MathFunctionsTest : public familytest::FamilyTest {};

const AIFunctionRecord* MathRecordOf(uint32_t number) {
  return AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number)));
}

// The counts are exact, so adding or removing a function of one of these families means changing
// its number here. The second half compares handler pointers and does not call anything.
TEST_F(MathFunctionsTest, FamiliesAreRegisteredWholeWithTheirSharedHandlers) {
  const std::pair<std::string, uint32_t> families[] = {
      {"MTH_", 119}, {"COLOR_", 8}, {"OBJ_", 2}, {"PPF_", 11}, {"TGA_", 4}, {"KavConfig_", 18}, {"SCR_DataSet", 10},
      {"SCR_str", 12}, {"SCR_wcs", 8}};
  for (const auto& [prefix, expected] : families) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
      const AIFunctionRecord* r = AIFunctionRegistry::At(i);
      const bool core = (r->mu32_Id & 0xFFFF) == 0;  // not the world's own ids
      // rfind with start position 0 can match only at the very beginning, which makes it a test
      // for the prefix.
      if (core && r->mu32_Kind == kAIKindLibraryFunction && std::string(r->mpsz_Name).rfind(prefix, 0) == 0) ++count;
    }
    EXPECT_EQ(count, expected) << prefix;
  }
  // One operation registered under two names shares its handler.
  const std::pair<uint32_t, uint32_t> shared[] = {{8256, 2510}, {8610, 3249}, {7145, 3249}, {8660, 3249},
                                                  {8187, 8361}, {8188, 8181}, {8190, 8184}};
  for (auto [function, other] : shared)
    EXPECT_EQ(MathRecordOf(function)->mp_Wrapper, MathRecordOf(other)->mp_Wrapper) << function;
  // Shared plain entries with wrappers of their own.
  EXPECT_EQ(MathRecordOf(8155)->mp_Implementation, MathRecordOf(8154)->mp_Implementation);
  // The wrapper makes the difference here: the vector test below expects 8155 to drop z, so (3, 4,
  // 9) becomes (0.6, 0.8, 0), while 8154 normalises all three components.
  EXPECT_NE(MathRecordOf(8155)->mp_Wrapper, MathRecordOf(8154)->mp_Wrapper);
  EXPECT_EQ(MathRecordOf(8603)->mp_Implementation, MathRecordOf(8600)->mp_Implementation);
  EXPECT_EQ(MathRecordOf(8653)->mp_Implementation, MathRecordOf(8650)->mp_Implementation);
}

TEST_F(MathFunctionsTest, ColoursPackSplitAndBlend) {
  // Components are cut to their low eight bits, not clamped: 256 becomes 0 and -1 becomes 255. The
  // first argument lands in the lowest byte and the fourth, 128 or 0x80, in the highest.
  const uint32_t packed = Call<uint32_t>(7200, int32_t{256}, int32_t{255}, int32_t{-1}, int32_t{128});
  EXPECT_EQ(packed, 0x80FFFF00u);
  const std::pair<uint32_t, int32_t> parts[] = {{7201, 0}, {7202, 255}, {7203, 255}, {7204, 128}};
  for (auto [number, expected] : parts) EXPECT_EQ(Call<int32_t>(number, packed), expected) << number;
  // A top byte of 255 sets the sign bit of the packed colour, so the part must be extracted
  // without sign extension.
  EXPECT_EQ(Call<int32_t>(7204, uint32_t{0xFF000000u}), 255);  // not -1
  EXPECT_EQ(Call<uint32_t>(7207), 0xFF000000u);
  EXPECT_EQ(Call<uint32_t>(7206), 0xFFFFFFFFu);
  const uint32_t a = 0x10203040u, b = 0xF0E0D0C0u;
  // The factor is limited at both ends. The second colour is already reached in full at 0.99, and
  // NaN counts as the upper end too.
  for (auto [factor, expected] : {std::pair{1.5f, b}, {-3.0f, a}, {0.99f, b}, {kMathNaN, b}, {0.0f, a}})
    EXPECT_EQ(Call<uint32_t>(7205, a, b, factor), expected) << factor;
  // Between the ends each component lies between the two.
  const uint32_t half = Call<uint32_t>(7205, a, b, 0.5f);
  // The strict comparisons work because every byte of a is smaller than the matching byte of b,
  // for instance 0x40 against 0xC0 in the lowest one.
  for (int i = 0; i < 4; ++i) {
    const uint32_t c = (half >> (8 * i)) & 255, lo = (a >> (8 * i)) & 255, hi = (b >> (8 * i)) & 255;
    EXPECT_GT(c, lo);
    EXPECT_LT(c, hi);
  }
}

TEST_F(MathFunctionsTest, FloatFunctionsGiveTheirEdgeValues) {
  struct Case {
    uint32_t number;
    std::vector<float> args;
    float expected;
    // A tolerance of 0 asks for exact equality; other values allow for the rounding of the maths
    // functions.
    float tolerance;
  };
  // 8220 rounds to a multiple with halves going away from zero, and step 0 leaves the value alone.
  // 8230 cuts towards zero, so -7 in steps of 5 gives -5 and 8240 leaves -2. 8219 tests the upper
  // bound first: with the bounds 5 and 2 reversed, 3 exceeds 2 and becomes 2, while 1 is raised to
  // 5. 8178 is not limited to 1: 15 between 0 and 10 gives 1.5, and equal ends give 0.
  const Case cases[] = {
      {8203, {-0.0f}, 1.0f, 0},        {8203, {kMathNaN}, -1.0f, 0},   {8203, {-2.0f}, -1.0f, 0},
      {8202, {-3.0f}, 3.0f, 0},        {8220, {2.5f, 1}, 3.0f, 0},     {8220, {-2.5f, 1}, -3.0f, 0},
      {8220, {7, 5}, 5.0f, 0},         {8220, {8, 5}, 10.0f, 0},       {8220, {3.25f, 0}, 3.25f, 0},
      {8230, {-7, 5}, -5.0f, 0},       {8240, {-7, 5}, -2.0f, 0},      {8240, {7.5f, 2}, 1.5f, 0},
      {8219, {3, 5, 2}, 2.0f, 0},      {8219, {1, 5, 2}, 5.0f, 0},     {8219, {2, 5, 2}, 5.0f, 0},
      {8219, {4, 1, 9}, 4.0f, 0},      {8222, {1.5f}, 0.0f, 0},        {8221, {-3}, -kMathPi / 2, 1e-6f},
      {8222, {kMathNaN}, 0.0f, 0},     {8178, {2, 2, 5}, 0.0f, 0},     {8178, {0, 10, 15}, 1.5f, 0},
      {8207, {1, 2}, 1.0f, 0},         {8208, {1, 2}, 2.0f, 0},        {8209, {1, 3, 2}, 2.0f, 0},
      {8209, {3, 1, 2}, 2.0f, 0},      {8209, {1, 2, 3}, 2.0f, 0},     {8209, {3, 2, 1}, 2.0f, 0},
      {8205, {0, 10, kMathNaN}, 10.0f, 0}, {8205, {0, 10, 0.25f}, 2.5f, 0}, {8205, {0, 10, -1}, 0.0f, 0},
      {8241, {1, -1}, 0.75f * kMathPi, 1e-6f}, {8226, {0.5f}, 0.46211716f, 1e-6f},
      {8204, {9}, 3.0f, 0},            {8227, {2, 10}, 1024.0f, 1e-3f}, {8225, {1}, 0.0f, 1e-6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " " << c.args[0]);
    AIStack::Reset(0, 0);
    for (float a : c.args) familytest::Push(a);
    ASSERT_TRUE(familytest::Run(c.number));
    const float result = familytest::Pop<float>();
    if (c.tolerance == 0) {
      EXPECT_EQ(result, c.expected);
    } else {
      EXPECT_NEAR(result, c.expected, c.tolerance);
    }
    // An empty stack after the pop shows that the function took all its arguments and left a
    // single result.
    EXPECT_EQ(AIStack::GetDepth(), 0u);
  }
}

TEST_F(MathFunctionsTest, IntegerAndTestFunctionsGiveTheirEdgeValues) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    uint32_t number;
    int32_t a, b;
    // Selects the call with one or two arguments; with 1, b is ignored and just fills the row.
    int arity;
    int32_t expected;
  };
  // 8255 answers 0 for a zero divisor and for the minimum by -1, both undefined with the plain C++
  // operator. 8257 shifts in zeros, so -1 by 28 gives 15, not -1. 8256 takes the shift count
  // modulo 32, so 33 shifts by 1. 8251 returns the minimum unchanged because its positive
  // counterpart does not fit in 32 bits.
  const Case cases[] = {
      {8254, 0, 0, 1, 1},      {8254, -5, 0, 1, -1},   {8255, -7, 5, 2, -2},   {8255, 5, 0, 2, 0},
      {8255, kMin, -1, 2, 0},  {8257, -1, 28, 2, 15},  {8256, 1, 33, 2, 2},    {8251, kMin, 0, 1, kMin},
      {8251, -4, 0, 1, 4},     {8252, -3, 2, 2, -3},   {8253, -3, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " " << c.a << " " << c.b);
    const int32_t result = c.arity == 1 ? Call<int32_t>(c.number, c.a) : Call<int32_t>(c.number, c.a, c.b);
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(Call<int32_t>(8235, 0.0001f), 1);
  EXPECT_EQ(Call<int32_t>(8235, 0.0002f), 0);
  EXPECT_EQ(Call<int32_t>(8229, 0.5f, -1.0f), 1);  // the tolerance taken by absolute value
  EXPECT_EQ(Call<int32_t>(8229, 2.0f, 1.0f), 0);
  // Infinity and NaN both fail this test and an ordinary number passes, so it asks whether the
  // value is finite.
  EXPECT_EQ(Call<int32_t>(8236, std::numeric_limits<float>::infinity()), 0);
  EXPECT_EQ(Call<int32_t>(8236, kMathNaN), 0);
  EXPECT_EQ(Call<int32_t>(8236, 1.0f), 1);
}

TEST_F(MathFunctionsTest, FastRandomDrawsShareTheEngineGenerator) {
  // The generator's state is shared with the engine, so it is saved here and put back after the
  // integer draws.
  const uint32_t saved = mth::FastRandom::GetState();
  mth::FastRandom::SetState(42);
  // 42 x 3877 + 29573 = 192407, low 17 bits 61335; 61335 ^ (61335 >> 8) = 61304.
  EXPECT_EQ(Call<int32_t>(8250, int32_t{0}, int32_t{131072}), 61304);
  EXPECT_EQ(mth::FastRandom::GetState(), 61335u);
  std::set<int32_t> seen;
  for (int i = 0; i < 300; ++i) {
    // Reversed bounds do not swap: the width is 3 - 10 = -7, whose remainders run from 0 to 6, and
    // they are added to 10. That gives the seven values 10 to 16. The fixed start state makes the
    // 300 draws the same in each run.
    const int32_t r = Call<int32_t>(8250, int32_t{10}, int32_t{3});
    EXPECT_GE(r, 10);
    EXPECT_LE(r, 16);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(Call<int32_t>(8250, int32_t{4}, int32_t{4}), 4);  // equal bounds: no division by zero
  mth::FastRandom::SetState(saved);

  // The table repeats after 2048 draws by all users together.
  std::vector<float> first, second;
  // Two full rounds of the table are compared, so it does not matter at which position earlier
  // draws have left it.
  for (int i = 0; i < 2048; ++i) first.push_back(Call<float>(8206, 0.0f, 1.0f));
  for (int i = 0; i < 2048; ++i) second.push_back(Call<float>(8206, 0.0f, 1.0f));
  EXPECT_EQ(first, second);
  for (int i = 0; i < 20; ++i) {
    const float r = Call<float>(8206, 5.0f, 1.0f);  // reversed bounds
    EXPECT_GE(r, 1.0f);
    EXPECT_LE(r, 5.0f);
  }
}

TEST_F(MathFunctionsTest, SeededDrawsRepeatAfterTheSameSeedAndAnswerTheLowBoundWithoutTheService) {
  mth::RandomSeedInterface* saved = mth::g_pRandomSeed.Get();
  // With no service the draws fall back to their low bound, and setting a seed must simply do
  // nothing harmful. The old pointer is kept for the end of the test.
  mth::g_pRandomSeed.Set(nullptr);
  EXPECT_EQ(Call<float>(8242, 2.0f, 3.0f), 2.0f);
  EXPECT_EQ(Call<int32_t>(8258, int32_t{7}, int32_t{9}), 7);
  CallVoid(8243, int32_t{5});

  mth::RandomSeedImplementation generator;
  mth::g_pRandomSeed.Set(&generator);
  // Alternates a float draw and an integer draw, so even indices hold values from 2 to 3 and odd
  // ones values from 100 to 200. Mixing them checks that both follow the one seed.
  auto draws = [] {
    std::vector<float> out;
    for (int i = 0; i < 5; ++i) {
      out.push_back(Call<float>(8242, 2.0f, 3.0f));
      out.push_back(static_cast<float>(Call<int32_t>(8258, int32_t{100}, int32_t{200})));
    }
    return out;
  };
  CallVoid(8243, int32_t{1234});
  const std::vector<float> a = draws();
  CallVoid(8243, int32_t{1234});
  EXPECT_EQ(draws(), a);
  for (size_t i = 0; i < a.size(); i += 2) {
    // The ranges are half open: the low bound may be drawn, the high bound may not.
    EXPECT_GE(a[i], 2.0f);
    EXPECT_LT(a[i], 3.0f);
    EXPECT_GE(a[i + 1], 100.0f);
    EXPECT_LT(a[i + 1], 200.0f);
  }
  // Must happen before the function ends, because the global pointer refers to the local generator
  // until then.
  mth::g_pRandomSeed.Set(saved);
}

TEST_F(MathFunctionsTest, VectorFunctionsGiveTheirEdgeValues) {
  using familytest::ExpectNear;
  // A zero vector has no direction and stays zero instead of turning into NaN by a division by its
  // length.
  ExpectNear(Call<Vector3>(8153, Vector3()), Vector3(), 0);
  ExpectNear(Call<Vector3>(8153, Vector3(3, 0, 4)), Vector3(0.6f, 0, 0.8f), 1e-6f);
  ExpectNear(Call<Vector3>(8151, Vector3(1, 0, 0), Vector3(0, 1, 0)), Vector3(0, 0, 1), 0);
  EXPECT_EQ(Call<float>(8150, Vector3(1, 2, 3), Vector3(4, 5, 6)), 32.0f);
  EXPECT_EQ(Call<float>(8169, Vector3(1, 1, 1), Vector3(4, 5, 1)), 5.0f);
  EXPECT_EQ(Call<float>(8183, Vector3(1, 1, 1), Vector3(4, 5, 1)), 25.0f);

  // The Set functions change the variable passed.
  struct SetCase {
    uint32_t number;
    Vector3 start;
    float argument;  // NaN: no second argument
    Vector3 expected;
  };
  // 8157 sets the length: (0, 0, 2) becomes (0, 0, 5), but a zero vector has no direction to
  // stretch and stays zero. 8167 rounds each component to the step, so 1.26 with 0.1 gives 1.3.
  const SetCase sets[] = {
      {8155, Vector3(0, 0, 5), kMathNaN, Vector3()},
      {8155, Vector3(3, 4, 9), kMathNaN, Vector3(0.6f, 0.8f, 0)},
      {8154, Vector3(0, 3, 4), kMathNaN, Vector3(0, 0.6f, 0.8f)},
      {8157, Vector3(), 5.0f, Vector3()},
      {8157, Vector3(0, 0, 2), 5.0f, Vector3(0, 0, 5)},
      {8158, Vector3(1, 2, 3), kMathNaN, Vector3()},
      {8167, Vector3(1.26f, -1.26f, 0.04f), 0.1f, Vector3(1.3f, -1.3f, 0)},
      {8167, Vector3(1.5f, 2, 3), 0.0f, Vector3(1.5f, 2, 3)},  // step 0 rounds nothing
  };
  for (const SetCase& s : sets) {
    SCOPED_TRACE(s.number);
    AIStack::Reset(0, 0);
    Vector3* v = familytest::PushVariable(s.start);
    if (!std::isnan(s.argument)) familytest::Push(s.argument);
    ASSERT_TRUE(familytest::Run(s.number));
    // The one value left is the variable itself; its reference and the argument were taken and no
    // result was pushed.
    EXPECT_EQ(AIStack::GetDepth(), 1u);
    ExpectNear(*v, s.expected, 1e-5f);
  }
  AIStack::Reset(0, 0);
  Vector3* horizontal = familytest::PushVariable(Vector3(3, 4, 12));
  ASSERT_TRUE(familytest::Run(8175));
  // The answer is the squared length without z, 9 + 16 = 25, and the variable loses its z in the
  // same call.
  EXPECT_EQ(familytest::Pop<float>(), 25.0f);
  ExpectNear(*horizontal, Vector3(3, 4, 0), 0);

  // An angle to a zero vector counts as a right angle, the arc cosine of 0.
  EXPECT_NEAR(Call<float>(8165, Vector3(), Vector3(1, 0, 0)), kMathPi / 2, 1e-6f);
  EXPECT_EQ(Call<float>(8165, Vector3(1, 0, 0), Vector3(-2, 0, 0)), 3.1415927f);
  EXPECT_NEAR(Call<float>(8164, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)), kMathPi / 2, 1e-5f);
  // Turning the reference axis round flips the sign of the angle but not its size.
  EXPECT_NEAR(Call<float>(8164, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1)), -kMathPi / 2, 1e-5f);
  EXPECT_EQ(Call<int32_t>(8156, Vector3(-0.0f, 0, 0)), 1);
  EXPECT_EQ(Call<int32_t>(8172, Vector3(0.0001f, 0, 0)), 1);
  EXPECT_EQ(Call<int32_t>(8172, Vector3(0.0002f, 0, 0)), 0);
  // Unlike 8229, this test does not take the tolerance by absolute value: with -1 even the zero
  // vector fails.
  EXPECT_EQ(Call<int32_t>(8173, Vector3(), -1.0f), 0);
  EXPECT_EQ(Call<int32_t>(8173, Vector3(0.5f, 0, 0), 1.0f), 1);
  EXPECT_EQ(Call<int32_t>(8174, Vector3(0, kMathNaN, 0)), 0);
  ExpectNear(Call<Vector3>(8166, Vector3(1e-8f, 0, 0), 1.0f, Vector3(0, 0, 1)), Vector3(), 0);
  ExpectNear(Call<Vector3>(8166, Vector3(2, 0, 0), 1.0f, Vector3()), Vector3(2, 0, 0), 0);  // no axis
  // The checks cover length, x and z, which leaves y as 2 or -2; the sense of the rotation is not
  // tested here.
  const Vector3 rotated = Call<Vector3>(8166, Vector3(2, 0, 0), kMathPi / 2, Vector3(0, 0, 1));
  EXPECT_NEAR(rotated.Length(), 2.0f, 1e-5f);
  EXPECT_NEAR(rotated.x, 0.0f, 1e-5f);
  EXPECT_NEAR(rotated.z, 0.0f, 1e-5f);
  ExpectNear(Call<Vector3>(8170, Vector3(1, 2, 3), Vector3()), Vector3(1, 2, 3), 0);
  // 8170 removes the part along the second vector and 8171 keeps just that part. The second vector
  // need not have unit length, and a zero one removes nothing or keeps nothing.
  ExpectNear(Call<Vector3>(8170, Vector3(1, 2, 3), Vector3(0, 0, 4)), Vector3(1, 2, 0), 1e-6f);
  ExpectNear(Call<Vector3>(8171, Vector3(1, 2, 3), Vector3()), Vector3(), 0);
  ExpectNear(Call<Vector3>(8171, Vector3(1, 2, 3), Vector3(0, 5, 0)), Vector3(0, 2, 0), 1e-6f);
  ExpectNear(Call<Vector3>(8159, Vector3(), Vector3(2, 4, 6), 0.5f), Vector3(1, 2, 3), 0);

  // The cone limit: the axis variable is left as it was.
  AIStack::Reset(0, 0);
  familytest::Push(Vector3(1, 0, 0));
  Vector3* axis = familytest::Push(Vector3(0, 0, 2));
  familytest::Push(kMathPi / 4);
  ASSERT_TRUE(familytest::Run(8168));
  // The vector is 90 degrees from the axis and the limit is 45, so it is turned to the edge of the
  // cone with its length 1 kept. The axis is passed with length 2, so it need not be normalised.
  ExpectNear(familytest::Pop<Vector3>(), Vector3(0.70710677f, 0, 0.70710677f), 1e-5f);
  ExpectNear(*axis, Vector3(0, 0, 2), 0);
  ExpectNear(Call<Vector3>(8168, Vector3(0, 0.1f, 1), Vector3(0, 0, 1), kMathPi / 4), Vector3(0, 0.1f, 1), 0);
  // A vector straight against the axis has no sideways direction to turn through, so only the part
  // along the axis remains: 3 x cos 60 degrees = 1.5.
  ExpectNear(Call<Vector3>(8168, Vector3(0, 0, -3), Vector3(0, 0, 1), kMathPi / 3), Vector3(0, 0, 1.5f), 1e-5f);
}

// The blends move by the step of the frame the script runs in.
TEST_F(MathFunctionsTest, FrameTimeBlendsReachTheTarget) {
  AIContext* context = AIContext::Get();
  const float saved = context->mf_FrameStep;
  // The share moved is the rate times this step. With rate 4 it would be 2 and stops at the
  // target; with rate 1 it is 0.5, which takes (1, 1, 1) halfway to (3, 5, 7), that is (2, 3, 4).
  context->mf_FrameStep = 0.5f;
  AIStack::Reset(0, 0);
  Vector3* v = familytest::PushVariable(Vector3(1, 1, 1));
  familytest::PushArgs(Vector3(3, 5, 7), 4.0f);
  ASSERT_TRUE(familytest::Run(8176));
  familytest::ExpectNear(*v, Vector3(3, 5, 7), 0);
  AIStack::Reset(0, 0);
  v = familytest::PushVariable(Vector3(1, 1, 1));
  familytest::PushArgs(Vector3(3, 5, 7), 1.0f);
  ASSERT_TRUE(familytest::Run(8176));
  familytest::ExpectNear(*v, Vector3(2, 3, 4), 1e-6f);
  AIStack::Reset(0, 0);
  v = familytest::PushVariable(Vector3(1, 0, 0));
  familytest::PushArgs(Vector3(0, 2, 0), 2.0f);
  ASSERT_TRUE(familytest::Run(8177));
  familytest::ExpectNear(*v, Vector3(0, 2, 0), 1e-5f);
  context->mf_FrameStep = saved;
}

// The translation sits in row 3, so points are treated as row vectors and a product applies its
// left matrix first.
Matrix44 MathTranslation(const Vector3& t) {
  Matrix44 m = Matrix44::Identity();
  m.SetRow3(3, t);
  return m;
}

Matrix44 MathRotationZ(float angle) {
  Matrix44 m;
  Matrix44::FromAxisAngle(m, Vector3(0, 0, 1), angle);
  return m;
}

TEST_F(MathFunctionsTest, MatrixProductsRowsAndConversions) {
  using familytest::ExpectNear;
  // The origin is first moved to (1, 0, 0) and then turned by 90 degrees to (0, 1, 0). With the
  // factors swapped it would end at (1, 0, 0).
  const Matrix44 product = Call<Matrix44>(8351, MathTranslation(Vector3(1, 0, 0)), MathRotationZ(kMathPi / 2));
  ExpectNear(Call<Vector3>(8369, product, Vector3()), Vector3(0, 1, 0), 1e-6f);
  Matrix44 odd = Matrix44::Identity();
  odd.m[0][3] = 2;
  odd.m[3][3] = 5;
  // The product does not carry the odd fourth column along: it comes out as 0, 0, 0, 1 whatever
  // the factors held there.
  const Matrix44 cleared = Call<Matrix44>(8351, odd, odd);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cleared.m[i][3], i == 3 ? 1.0f : 0.0f);

  Matrix44 moved = MathRotationZ(0.3f);
  moved.SetRow3(3, Vector3(5, 6, 7));
  const Matrix44 rotation = Call<Matrix44>(8355, moved);
  ExpectNear(rotation.GetRow3(3), Vector3(), 0);
  ExpectNear(rotation.GetRow3(0), moved.GetRow3(0), 0);
  ExpectNear(Call<Vector3>(8371, moved), Vector3(5, 6, 7), 0);
  ExpectNear(Call<Vector3>(8187, moved), moved.GetRow3(0), 0);  // a vector average's value

  // Set functions on a matrix variable: the translation stays.
  AIStack::Reset(0, 0);
  Matrix44* variable = familytest::PushVariable(moved);
  familytest::Push(Matrix44::Identity());
  ASSERT_TRUE(familytest::Run(8356));
  ExpectNear(variable->GetRow3(0), Vector3(1, 0, 0), 0);
  ExpectNear(variable->GetRow3(3), Vector3(5, 6, 7), 0);
  AIStack::Reset(0, 0);
  variable = familytest::PushVariable(moved);
  familytest::Push(Vector3(9, 8, 7));
  ASSERT_TRUE(familytest::Run(8364));
  ExpectNear(variable->GetRow3(0), Vector3(9, 8, 7), 0);
  AIStack::Reset(0, 0);
  variable = familytest::PushVariable(moved);
  // In contrast to 8356 above, this one resets the whole matrix, translation included.
  ASSERT_TRUE(familytest::Run(8352));
  EXPECT_TRUE(*variable == Matrix44::Identity());

  ExpectNear(Call<Vector3>(8359, Call<Matrix44>(8358, Vector3(0.1f, 0.2f, 0.3f))), Vector3(0.1f, 0.2f, 0.3f), 1e-5f);
  // At this entry the middle angle reaches a quarter turn, where the other two angles describe the
  // same rotation and cannot be told apart. The conversion settles that by giving z as 0.
  Matrix44 down = Matrix44::Identity();
  down.m[0][2] = -1;
  Vector3 angles = Call<Vector3>(8359, down);
  EXPECT_NEAR(angles.y, kMathPi / 2, 1e-5f);
  EXPECT_EQ(angles.z, 0.0f);
  down.m[0][2] = 1;
  EXPECT_NEAR(Call<Vector3>(8359, down).y, -kMathPi / 2, 1e-5f);

  // Blends extrapolate the rotation but keep the translation between.
  Matrix44 target = MathRotationZ(0.3f);
  target.SetRow3(3, Vector3(2, 0, 0));
  // Factor 2 doubles the angle from 0.3 to 0.6, while the translation stops at the target's (2, 0,
  // 0) and does not run on to (4, 0, 0).
  const Matrix44 blended = Call<Matrix44>(8367, Matrix44::Identity(), target, 2.0f);
  EXPECT_NEAR(Call<Vector3>(8359, blended).z, 0.6f, 1e-4f);
  ExpectNear(blended.GetRow3(3), Vector3(2, 0, 0), 0);

  // The two vectors are parallel, so their cross product is zero and gives no side axis. The rows
  // must still come out with unit length and at right angles.
  const Matrix44 look = Call<Matrix44>(8360, Vector3(0, 0, 3), Vector3(0, 0, 1));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(look.GetRow3(i).Dot(look.GetRow3(j)), i == j ? 1.0f : 0.0f, 1e-5f) << i << j;
  const Matrix44 inverse = Call<Matrix44>(8350, moved);
  ExpectNear(Call<Vector3>(8369, inverse, Call<Vector3>(8369, moved, Vector3(1, 2, 3))), Vector3(1, 2, 3), 1e-5f);
  // 8368 turns a direction: the result is the first row alone, without the translation (5, 6, 7)
  // that 8369 would add.
  ExpectNear(Call<Vector3>(8368, moved, Vector3(1, 0, 0)), moved.GetRow3(0), 0);
}

TEST_F(MathFunctionsTest, CurvesAnswerZeroWithoutACurveAndGiveKeyPoints) {
  EXPECT_EQ(Call<float>(8228, script::Word{0}, 0.5f), 0.0f);
  EXPECT_EQ(Call<uint32_t>(8239, script::Word{0}, 0.5f), 0u);
  familytest::ExpectNear(Call<Vector3>(8237, script::Word{0}, int32_t{0}), Vector3(), 0);

  auto* curve = familytest::NewInWindow<ColorCurve>();
  auto* keys = static_cast<ColorCurveKey*>(familytest::AllocInWindow(3 * sizeof(ColorCurveKey)));
  *curve = ColorCurve{};
  // Keys are stored as fractions of these ranges. Key 1 at (0.5, 1.0) therefore means 10 + 0.5 x
  // 10 = 15 in time and -1 + 1.0 x 2 = 1 in value.
  curve->mf32_RangeStart = 10;
  curve->mf32_RangeEnd = 20;
  curve->mf32_ValueMin = -1;
  curve->mf32_ValueMax = 1;
  curve->mp_Keys = keys;
  keys[0] = {0.0f, 0.0f, 0, 0, ColorCurve::kLinear};
  keys[1] = {0.5f, 1.0f, 0, 0, ColorCurve::kLinear};
  keys[2] = {1.0f, 0.5f, 0, 0, ColorCurve::kLinear};
  const script::Word word = script::ToWord(curve);
  ASSERT_NE(word, 0u);
  // Without keys no index is valid (the count minus one would admit all).
  familytest::ExpectNear(Call<Vector3>(8237, word, int32_t{5}), Vector3(), 0);
  curve->mu32_KeyCount = 3;
  familytest::ExpectNear(Call<Vector3>(8237, word, int32_t{1}), Vector3(15, 1, 0), 0);
  // The index has to stay below the count minus one, so with three keys the last one, index 2,
  // already answers a zero vector.
  familytest::ExpectNear(Call<Vector3>(8237, word, int32_t{2}), Vector3(), 0);
  familytest::ExpectNear(Call<Vector3>(8237, word, int32_t{-1}), Vector3(), 0);
  EXPECT_EQ(Call<float>(8231, word), 10.0f);
  EXPECT_EQ(Call<float>(8234, word), 1.0f);
  EXPECT_NEAR(Call<float>(8228, word, 12.5f), 0.0f, 1e-5f);  // halfway up the first segment: -1 + 2 x 0.5
  EXPECT_EQ(Call<uint32_t>(8239, word, 12.5f), 0u);          // no colour flag
  CallVoid(8238, word, 0.75f);
  EXPECT_EQ(curve->mu32_Flags & 0x4u, 0x4u);
  EXPECT_EQ(curve->mf32_Spare, 0.75f);
  // The curve merely points at the keys, which were allocated separately and are freed separately.
  familytest::FreeInWindow(keys);
  familytest::DeleteInWindow(curve);
}

TEST_F(MathFunctionsTest, RunningAveragesFollowTheirSamples) {
  AIStack::Reset(0, 0);
  // Starts from 9s so that the 5 read back by both getters can only come from the reset by 8181.
  Vector3* avg = familytest::PushVariable(Vector3(9, 9, 9));
  familytest::Push(5.0f);
  ASSERT_TRUE(familytest::Run(8181));
  EXPECT_EQ(Call<float>(8184, *avg), 5.0f);
  EXPECT_EQ(Call<float>(8190, *avg), 5.0f);

  struct Update {
    uint32_t number;
    Vector3 state;
    float dt, value, window, expected, tolerance;
  };
  // First row: ((0 + 10) x 1 x 0.5 + 0 x 3) / 4 = 1.25. In the second the window is shorter than
  // the step and is raised to it, giving 5 / 1. The last row averages angles: 6.2 is taken as 6.2
  // - 2 pi = -0.0832, and its mean with 0.1 is 0.0084, where a plain mean would give 3.15.
  const Update updates[] = {
      {8182, Vector3(), 1, 10, 4, 1.25f, 0},
      {8182, Vector3(), 1, 10, 0.5f, 5.0f, 0},
      {8182, Vector3(3, 3, 0), 0, 10, 0, 3.0f, 0},  // no time: the average stays
      {8189, Vector3(6.2f, 6.2f, 0), 1, 0.1f, 1, 0.00840734f, 2e-4f},
  };
  for (const Update& u : updates) {
    SCOPED_TRACE(u.number);
    AIStack::Reset(0, 0);
    Vector3* state = familytest::PushVariable(u.state);
    familytest::PushArgs(u.dt, u.value, u.window);
    ASSERT_TRUE(familytest::Run(u.number));
    const float result = familytest::Pop<float>();
    EXPECT_NEAR(result, u.expected, u.tolerance);
    // The state keeps the new average in x and the latest sample in y, which the next update needs
    // for its mean over the step.
    EXPECT_EQ(state->x, result);
    EXPECT_EQ(state->y, u.value);
  }

  AIStack::Reset(0, 0);
  Matrix44* vec = familytest::PushVariable(Matrix44());
  familytest::Push(Vector3(1, 2, 3));
  ASSERT_TRUE(familytest::Run(8185));
  // The previous call took the reference but left the matrix on the stack, so the same variable is
  // passed on with a new reference and no reset.
  ASSERT_TRUE(AIStack::PushReference(vec, 64));
  familytest::PushArgs(1.0f, Vector3(5, 6, 7), 4.0f);
  ASSERT_TRUE(familytest::Run(8186));
  // ((1 + 5) x 1 x 0.5 + 3 x 1) / 4 = 1.5 for x, and so on.
  familytest::ExpectNear(familytest::Pop<Vector3>(), Vector3(1.5f, 2.5f, 3.5f), 1e-6f);
  EXPECT_EQ(vec->m[1][0], 5.0f);  // the last sample is kept
  EXPECT_EQ(vec->m[0][3], 1.0f);  // and the last step
  ASSERT_TRUE(AIStack::PushReference(vec, 64));
  // With neither time nor window the vector version answers zero, unlike 8182, which keeps its
  // average in that case.
  familytest::PushArgs(0.0f, Vector3(5, 6, 7), 0.0f);
  ASSERT_TRUE(familytest::Run(8186));
  familytest::ExpectNear(familytest::Pop<Vector3>(), Vector3(), 0);
}

}  // namespace
