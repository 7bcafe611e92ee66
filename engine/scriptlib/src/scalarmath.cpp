// The scalar maths script functions (MTH_Float*, MTH_Int*, MTH_UInt*) and
// the two random families: the engine-wide fast generator and its table,
// which every engine user advances, and the seedable generator component,
// which gives a script a repeatable sequence.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kernel/math/tables.h"
#include "mathfamilies.h"
#include "script/dataopcodes.h"
#include "script/expressionopcodes.h"
#include "storage/math/randomseed.h"

namespace scriptlib {

namespace {

// The quotient as a 32-bit integer towards zero; false when it is not one.
bool ScalarTruncQuotient(float q, int32_t* out) {
  // The bounds are the floats next to the valid range: -2147483904 is the first one below
  // -2147483648, so that value itself still passes, while 2147483648 is already too large. The
  // test is written negated because NaN fails both comparisons and must be refused too. Converting
  // such a value to int32_t would be undefined.
  if (!(q > -2147483904.0f && q < 2147483648.0f)) return false;
  *out = static_cast<int32_t>(q);
  return true;
}

}  // namespace

// Rounds to the nearest multiple of step, halves away from zero: 7 with step 2 gives 3.5, then
// 4.0, then 8, and -7 gives -8. The half is added with the sign of the quotient because the
// conversion cuts towards zero. A step of 0 gives an infinite or NaN quotient, and x comes back
// unchanged.
float RoundToStep(float x, float step) {
  float q = x / step;
  q = q > 0.0f ? q + 0.5f : q - 0.5f;
  int32_t n = 0;
  return ScalarTruncQuotient(q, &n) ? static_cast<float>(n) * step : x;
}

// Same rounding as RoundToStep, but multiplying by a reciprocal that has itself been rounded. Near
// a half step the two can land on different multiples, so they are not interchangeable where
// results must match exactly.
float RoundToStepReciprocal(float x, float step) {
  float q = x * (1.0f / step);
  q = q > 0.0f ? q + 0.5f : q - 0.5f;
  int32_t n = 0;
  return ScalarTruncQuotient(q, &n) ? static_cast<float>(n) * step : x;
}

// Searches the expression keywords first and the data keywords second; the first match wins. An
// unknown number gives null, which the caller has to expect.
AIHandler KeywordHandler(uint32_t number) {
  using GetTable = const AIKeywordEntry* (*)(uint32_t*);
  for (GetTable table : {AIExpressionOpcodes_GetTable, AIDataOpcodes_GetTable}) {
    uint32_t count = 0;
    const AIKeywordEntry* entries = table(&count);
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i].mu32_Number == number) return entries[i].mp_Handler;
  }
  return nullptr;
}

}  // namespace scriptlib

namespace mth_scalar {

using scriptlib::Clamp01;

float FloatAbs(float x) { return std::fabs(x); }
// Zero of either sign counts as positive and gives 1. NaN fails the comparison and gives -1.
float FloatSign(float x) { return x >= 0.0f ? 1.0f : -1.0f; }
float FloatSqrt(float x) { return std::sqrt(x); }
float FloatExp(float x) { return std::exp(x); }
float FloatLn(float x) { return std::log(x); }
float FloatPow(float a, float b) { return std::pow(a, b); }
float FloatSin(float x) { return std::sin(x); }
float FloatCos(float x) { return std::cos(x); }
float FloatTan(float x) { return std::tan(x); }
float FloatATan(float x) { return std::atan(x); }
// Worked out in double and rounded to float once at the end; y comes before x, as in the standard
// function.
float FloatATan2(float y, float x) { return static_cast<float>(std::atan2(double{y}, double{x})); }
float FloatTanH(float x) { return static_cast<float>(std::tanh(double{x})); }
// Outside [-1, 1] (and NaN) the argument is limited first.
float ClampUnit(float x) {
  // Keeps a value such as 1.0000001, left by rounding, from turning into NaN in the arc functions.
  // NaN itself fails both comparisons and ends as 1, so FloatACos gives 0 for it.
  if (x >= -1.0f && x <= 1.0f) return x;
  return x < -1.0f ? -1.0f : 1.0f;
}
float FloatASin(float x) { return std::asin(ClampUnit(x)); }
float FloatACos(float x) { return std::acos(ClampUnit(x)); }
// If either argument is NaN the comparison is false and b is returned: (NaN, 2) gives 2, but (2,
// NaN) gives NaN. FloatMax behaves the same way.
float FloatMin(float a, float b) { return b - a >= 0.0f ? a : b; }
float FloatMax(float a, float b) { return a - b >= 0.0f ? a : b; }
// Orders a and b first, then places c against them. For (5, 1, 3), b is not above a, c is not
// below b but is below a, so the result is c, 3.
float FloatMid(float a, float b, float c) {
  if (b > a) return c > b ? b : (c > a ? c : a);
  return c < b ? b : (c < a ? c : a);
}
float FloatLimit(float x, float low, float high) {
  // Negated so that a NaN x takes the upper limit instead of passing through. The upper limit is
  // tested first, so x above high gives high whatever low is.
  if (!(high - x >= 0.0f)) return high;
  return x - low >= 0.0f ? x : low;
}
float FloatBlend(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
// The inverse of FloatBlend but without its limiting: for low 2 and high 10, x = 4 gives 0.25 and
// x = 12 gives 1.25. An empty or reversed range gives 0, which also avoids dividing by zero.
float FloatRatioGet(float low, float high, float x) { return high - low > 0.0f ? (x - low) / (high - low) : 0.0f; }
float FloatRound(float x, float step) { return scriptlib::RoundToStep(x, step); }
// Cuts to a multiple of step towards zero: 7 with step 2 gives 6, and -7 gives -6. When the
// quotient does not fit 32 bits, or step is 0, x is returned as it came.
float FloatTrunc(float x, float step) {
  const float q = x / step;
  if (!(q > -2147483904.0f && q < 2147483648.0f)) return x;
  return static_cast<float>(static_cast<int32_t>(q)) * step;
}
// The remainder takes the sign of a, because the quotient is cut towards zero: -7 by 3 gives a
// quotient of -2 and a remainder of -1.
float FloatModulo(float a, float b) {
  const float q = a / b;
  // A quotient beyond 32 bits still has an exact remainder (b = 0: NaN).
  if (!(q > -2147483904.0f && q < 2147483648.0f)) return std::fmod(a, b);
  return a - static_cast<float>(static_cast<int32_t>(q)) * b;
}
int64_t FloatNullEpsilon(float x) { return std::fabs(x) <= 0.0001f ? 1 : 0; }
// The sign of the tolerance does not matter and the limit itself counts as null. NaN on either
// side gives 0.
int64_t FloatNullToler(float x, float tolerance) { return std::fabs(tolerance) >= std::fabs(x) ? 1 : 0; }
int64_t FloatIsValid(float x) { return std::isfinite(x) ? 1 : 0; }
float FloatRand(float a, float b) { return (b - a) * mth::RandomFraction() + a; }
// Without the generator component the result is simply a, the same on every call.
float FloatRandSeed(float a, float b) {
  mth::RandomSeedInterface* seed = mth::g_pRandomSeed.Get();
  return seed != nullptr ? seed->RandomFloat(a, b) : a;
}

int64_t IntAbs(int64_t i) {
  // Script integers arrive widened to 64 bits, and only the low 32 count. The negation is done
  // unsigned because negating -2147483648 as a signed value would overflow.
  const auto v = static_cast<int32_t>(i);
  // The most negative integer stays as it is.
  return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}
int64_t IntSign(int64_t i) { return static_cast<int32_t>(i) < 0 ? -1 : 1; }
// Compares the low 32 bits as signed numbers but returns the chosen argument in its full width.
int64_t IntMin(int64_t a, int64_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b) ? a : b; }
int64_t IntMax(int64_t a, int64_t b) { return static_cast<int32_t>(a) > static_cast<int32_t>(b) ? a : b; }
int64_t IntModulo(int64_t a, int64_t b) {
  // The divisor -1 is answered without dividing: -2147483648 % -1 is undefined, and for any other
  // number the remainder is 0 anyway. Otherwise the remainder has the sign of the first argument,
  // so -7 by 3 gives -1.
  const auto x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  // No remainder by 0; the most negative integer by -1 leaves 0.
  if (y == 0 || y == -1) return 0;
  return x % y;
}
// Only the low five bits of the count are used, since shifting by 32 or more is undefined: 33
// shifts by 1 and 32 leaves the value alone. The result is read as signed, so 1 shifted by 31 is
// -2147483648.
int64_t UIntShiftL(int64_t v, int64_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) << (static_cast<uint32_t>(n) & 31));
}
// Shifts in zeros even for a negative input because the value is treated as unsigned: -1 shifted
// by 28 gives 15.
int64_t UIntShiftR(int64_t v, int64_t n) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) >> (static_cast<uint32_t>(n) & 31));
}
int64_t IntRand(int64_t a, int64_t b) {
  const auto low = static_cast<int32_t>(a), high = static_cast<int32_t>(b);
  // Drawn before the bounds are looked at, so each call advances the shared generator once, even
  // when both bounds are equal.
  const uint32_t output = mth::FastRandom::Next();
  // The difference is taken in 64 bits, as the full integer range spans 4294967295 and would
  // overflow 32 signed bits.
  const uint64_t span = static_cast<uint64_t>(std::llabs(int64_t{high} - int64_t{low}));
  // Equal bounds leave no room: the lower one.
  const uint32_t r = span != 0 ? static_cast<uint32_t>(output % span) : 0;
  // For bounds 10 and 20 the span is 10, so an output of 27 gives 7 and the result is 17; 20
  // itself does not occur. The sum is unsigned because a low bound near -2147483648 plus a large
  // offset could overflow a signed one.
  return static_cast<int32_t>(static_cast<uint32_t>(low) + r);
}
int64_t IntRandSeed(int64_t a, int64_t b) {
  mth::RandomSeedInterface* seed = mth::g_pRandomSeed.Get();
  if (seed == nullptr) return static_cast<int32_t>(a);
  return static_cast<int32_t>(seed->RandomInt(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
}
// Affects only FloatRandSeed and IntRandSeed, which draw from this same component; FloatRand and
// IntRand are untouched. Without the component the call does nothing.
void RandSeedSet(int64_t seed) {
  if (mth::RandomSeedInterface* generator = mth::g_pRandomSeed.Get())
    generator->Seed(static_cast<uint32_t>(seed));
}

}  // namespace mth_scalar

// The table is filled on the first call, when the handler of keyword 2510 is looked up, and reused
// afterwards. For MTH_UIntShiftL only the plain route calls UIntShiftL, while the script route
// runs the keyword's handler, so a change to the function alone would make the two disagree.
const AILibraryEntry* SCR_ScalarMath_GetTable(uint32_t* count) {
  using namespace mth_scalar;
  using scriptlib::Row;
  // MTH_UIntShiftL is one operation with the shift keyword.
  static const AILibraryEntry entries[] = {
      Row<FloatRatioGet>(8178, "MTH_FloatRatioGet"),
      Row<FloatTan>(8199, "MTH_FloatTan"),
      Row<FloatSin>(8200, "MTH_FloatSin"),
      Row<FloatCos>(8201, "MTH_FloatCos"),
      Row<FloatAbs>(8202, "MTH_FloatAbs"),
      Row<FloatSign>(8203, "MTH_FloatSign"),
      Row<FloatSqrt>(8204, "MTH_FloatSqrt"),
      Row<FloatBlend>(8205, "MTH_FloatBlend"),
      Row<FloatRand>(8206, "MTH_FloatRand"),
      Row<FloatMin>(8207, "MTH_FloatMin"),
      Row<FloatMax>(8208, "MTH_FloatMax"),
      Row<FloatMid>(8209, "MTH_FloatMid"),
      Row<FloatLimit>(8219, "MTH_FloatLimit"),
      Row<FloatRound>(8220, "MTH_FloatRound"),
      Row<FloatASin>(8221, "MTH_FloatASin"),
      Row<FloatACos>(8222, "MTH_FloatACos"),
      Row<FloatATan>(8223, "MTH_FloatATan"),
      Row<FloatExp>(8224, "MTH_FloatExp"),
      Row<FloatLn>(8225, "MTH_FloatLn"),
      Row<FloatTanH>(8226, "MTH_FloatTanH"),
      Row<FloatPow>(8227, "MTH_FloatPow"),
      Row<FloatNullToler>(8229, "MTH_FloatNullToler"),
      Row<FloatTrunc>(8230, "MTH_FloatTrunc"),
      Row<FloatNullEpsilon>(8235, "MTH_FloatNullEpsilon"),
      Row<FloatIsValid>(8236, "MTH_FloatIsValid"),
      Row<FloatModulo>(8240, "MTH_FloatModulo"),
      Row<FloatATan2>(8241, "MTH_FloatATan2"),
      Row<FloatRandSeed>(8242, "MTH_FloatRandSeed"),
      Row<RandSeedSet>(8243, "MTH_RandSeedSet"),
      Row<IntRand>(8250, "MTH_IntRand"),
      Row<IntAbs>(8251, "MTH_IntAbs"),
      Row<IntMin>(8252, "MTH_IntMin"),
      Row<IntMax>(8253, "MTH_IntMax"),
      Row<IntSign>(8254, "MTH_IntSign"),
      Row<IntModulo>(8255, "MTH_IntModulo"),
      {8256, "MTH_UIntShiftL", scriptlib::KeywordHandler(2510), scriptlib::Plain(UIntShiftL)},
      Row<UIntShiftR>(8257, "MTH_UIntShiftR"),
      Row<IntRandSeed>(8258, "MTH_IntRandSeed"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
