/*
 * Decodes compressed animation records into joint rotations, translations, scales and float user
 * channels at a given time. FindBlock turns the time into a block, an inner frame and a fraction,
 * and BindJointMap assigns a skeleton slot to each channel. DecodeAll then reads the constant
 * groups and, for animated channels, finds the two surrounding keys in a bitmap and interpolates
 * between them. DecompressPose expects the position and maps to be ready, while the single-slot
 * evaluators build both themselves. Slots that no channel feeds are not written, so their defaults
 * must be in place beforehand.
 */
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "animation/animruntime.h"
#include "kernel/anim/animjobs.h"
#include "kernel/math/fastmath.h"

namespace anim::AnimRuntime {

using namespace animfmt;

// ---- value arithmetic ----

void DecodePlainRotation(const uint8_t* six, float out[4]) {
  // The six bytes are read with the first as the most significant. From the bottom up they hold a
  // 2-bit index and three 15-bit fields; the top bit is unused.
  uint64_t v = 0;
  for (int b = 0; b < 6; ++b) v = (v << 8) | six[b];
  // The step is sqrt(2) / 32767, so field values 0 to 32767 cover -0.7071 to +0.7071. That range
  // suffices when the component left out is the largest of a unit quaternion.
  constexpr float kStep = 4.315969e-5f;
  constexpr float kRange = 0.70710677f;
  const float a = static_cast<float>((v >> 32) & 0x7FFF) * kStep - kRange;
  const float b = static_cast<float>((v >> 17) & 0x7FFF) * kStep - kRange;
  const float c = static_cast<float>((v >> 2) & 0x7FFF) * kStep - kRange;
  const uint32_t index = static_cast<uint32_t>(v & 3);
  // Not clamped: a stored triple outside the unit ball gives a NaN.
  const float r = std::sqrt(1.0f - a * a - b * b - c * c);
  const float stored[3] = {a, b, c};
  // The rebuilt component goes to its index and the stored ones fill the rest in order: index 1
  // gives a, r, b, c. It is never negative, which loses nothing because q and -q are the same
  // rotation.
  for (uint32_t k = 0, s = 0; k < 4; ++k) out[k] = k == index ? r : stored[s++];
}

float DecodePackedComponent(uint32_t raw, const PackedComponent& c) {
  // Validation refuses wider components; they have no float form.
  if (c.m_Mantissa > 23 || c.m_Exponent > 8) return 0.0f;
  // From the lowest bit up, a component is mantissa, then exponent, then sign.
  const uint32_t mantissa = c.m_Mantissa != 0 ? raw & ((1u << c.m_Mantissa) - 1) : 0u;
  const uint32_t exponent = (raw >> c.m_Mantissa) & ((1u << c.m_Exponent) - 1);
  const uint32_t sign = c.m_Sign != 0 ? (raw >> (c.m_Mantissa + c.m_Exponent)) & 1 : 0u;
  if (c.m_Exponent == 0) {
    if (c.m_Mantissa == 0) return 0.0f;
    // Without an exponent the value is a two's complement integer over 2^mantissa - 1. With 4
    // mantissa bits, 15 gives 1.0; with the sign bit set, 15 gives -1/15 and 0 gives -16/15.
    const int64_t value = sign != 0 ? static_cast<int64_t>(mantissa) - (int64_t{1} << c.m_Mantissa)
                                    : static_cast<int64_t>(mantissa);
    return static_cast<float>(value) / static_cast<float>((1u << c.m_Mantissa) - 1);
  }
  // Moves the exponent from its own bias, 2^(bits-1) - 1, to the 127 of a float. With 5 bits, 15
  // becomes 15 + 128 - 16 = 127, which is 1.0 for a zero mantissa. A zero field gets no special
  // treatment: in 5 bits it becomes 112, or 2^-15.
  const uint32_t biased = exponent + 128u - (1u << (c.m_Exponent - 1));
  const uint32_t bits = (sign << 31) | (biased << 23) | (mantissa << (23 - c.m_Mantissa));
  return std::bit_cast<float>(bits);
}

namespace {

// A descriptor taken apart once for every value of a channel.
struct PackedForm {
  PackedComponent m_Components[3];
  uint32_t m_Bits[3];
  // Fixed-point components (no exponent): 1 / (2^mantissa - 1), in double
  // so that the product rounds to the same float as the quotient; 0 for
  // the other components.
  double m_FixedScale[3];
  uint32_t m_Count;
  uint32_t m_Dropped;  // the rotation component that is rebuilt
};

// Components beyond m_Count keep a width of zero, so callers may add up all three widths for any
// kind. For plain data the form is built from descriptor 0 and DecodeValue ignores it.
PackedForm MakePackedForm(uint32_t descriptor, uint32_t kind) {
  PackedForm f{};
  f.m_Count = kind == 3 ? 1u : 3u;
  f.m_Dropped = descriptor & 3;
  for (uint32_t k = 0; k < f.m_Count; ++k) {
    f.m_Components[k] = DescriptorComponent(descriptor, k);
    f.m_Bits[k] = ComponentBits(f.m_Components[k]);
    const PackedComponent& c = f.m_Components[k];
    if (c.m_Exponent == 0 && c.m_Mantissa != 0 && c.m_Mantissa <= 23)
      f.m_FixedScale[k] = 1.0 / static_cast<double>((1u << c.m_Mantissa) - 1);
  }
  return f;
}

void DecodePackedForm(const uint8_t* data, uint64_t bit, const PackedForm& form, uint32_t kind, float out[4]) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  for (uint32_t k = 0; k < form.m_Count; ++k) {
    const uint32_t raw = ReadBits(data, bit, form.m_Bits[k]);
    const PackedComponent& c = form.m_Components[k];
    if (form.m_FixedScale[k] != 0.0) {
      // DecodePackedComponent's fixed point without its division.
      const uint32_t mantissa = raw & ((1u << c.m_Mantissa) - 1);
      const bool negative = c.m_Sign != 0 && ((raw >> c.m_Mantissa) & 1) != 0;
      const int32_t value = negative ? static_cast<int32_t>(mantissa) - (int32_t{1} << c.m_Mantissa)
                                     : static_cast<int32_t>(mantissa);
      v[k] = static_cast<float>(static_cast<double>(value) * form.m_FixedScale[k]);
    } else {
      // Reached by components with an exponent and by those that decode to zero, having no bits or
      // too many.
      v[k] = DecodePackedComponent(raw, c);
    }
    bit += form.m_Bits[k];
  }
  if (kind == 0) {
    float rest = 1.0f - v[0] * v[0] - v[1] * v[1] - v[2] * v[2];
    // Rounding in the stored components can push the sum of squares just over 1; without the clamp
    // the root would then be NaN.
    rest = rest < 0.0f ? 0.0f : (rest > 1.0f ? 1.0f : rest);
    const float r = std::sqrt(rest);
    const uint32_t index = form.m_Dropped;
    for (uint32_t k = 0, s = 0; k < 4; ++k) out[k] = k == index ? r : v[s++];
    return;
  }
  out[0] = v[0];
  out[1] = v[1];
  out[2] = v[2];
  out[3] = 1.0f;
}

}  // namespace

void DecodePackedValue(const uint8_t* data, uint64_t bit, uint32_t descriptor, uint32_t kind, float out[4]) {
  // Takes the descriptor apart for a single value. The group decoders keep the form and reuse it
  // for the values that share it.
  DecodePackedForm(data, bit, MakePackedForm(descriptor, kind), kind, out);
}

namespace {

float ReciprocalRefined(float x) {
  const float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
  // One Newton step on the coarse hardware estimate: the relative error is roughly squared.
  return r0 + r0 * (1.0f - r0 * x);
}

float SinePoly(float x) {
  const float x2 = x * x;
  // Odd polynomial close to the Taylor series, good for angles up to a quarter turn. Slerp stays
  // within that because its cosine is made non-negative first.
  return x * (1.0f + x2 * (-0.16666667f + x2 * (0.008333332f + x2 * (-1.98409e-4f + x2 * 2.7526e-6f))));
}

}  // namespace

void Slerp(float out[4], const float prev[4], const float next[4], float t) {
  const float dot = prev[0] * next[0] + prev[1] * next[1] + prev[2] * next[2] + prev[3] * next[3];
  // q and -q are the same rotation, so a negative dot flips one side to take the shorter arc. The
  // flip lands on prev: at t = 0 the result is then -prev.
  const float sign = dot < 0.0f ? -1.0f : 1.0f;
  const float d = dot * sign;
  float wPrev = 1.0f - t;
  float wNext = t;
  // Nearly parallel rotations keep the linear weights, because the sine to divide by goes to zero
  // there.
  if (!(d > 0.999f)) {
    const float oneMinus = 1.0f - d;
    const float d2 = d * d;
    // Arc cosine by polynomial: sqrt(1 - d), obtained as x times 1/sqrt(x), times a cubic-like fit
    // in d. At d = 0 this is 1.5707963, a quarter turn.
    const float theta = oneMinus * mth::RsqrtNewton(oneMinus) *
                        (1.5707963f - 0.2145988f * d + 0.08897899f * d2 - 0.050174303f * d2 * d2);
    const float invSin = ReciprocalRefined(SinePoly(theta));
    wNext = SinePoly(t * theta) * invSin;
    wPrev = SinePoly((1.0f - t) * theta) * invSin;
  }
  wPrev *= sign;
  for (int k = 0; k < 4; ++k) out[k] = prev[k] * wPrev + next[k] * wNext;
}

void Lerp(float* out, const float* prev, const float* next, float t, uint32_t n) {
  // This form returns prev exactly at t = 0 and next exactly at t = 1 for finite values.
  for (uint32_t k = 0; k < n; ++k) out[k] = prev[k] * (1.0f - t) + next[k] * t;
}

// Bit b of the window says that inner frame b + 1 holds a key; frame 0 is the block's start and n
// + 1 its end. Example: n = 5, bits 01010, i = 2 gives two keys, one of them at or before i,
// previous frame 2 and next frame 4. Four words limit n to 128.
KeySpan SearchKeys(const uint8_t* bits, uint64_t bitOffset, uint32_t n, uint32_t i) {
  // The channel's window as four 32-bit words, most significant bit first;
  // only the n bits of the channel are read.
  uint32_t w[4] = {0, 0, 0, 0};
  for (uint32_t word = 0; word < 4 && 32 * word < n; ++word) {
    const uint32_t take = n - 32 * word < 32 ? n - 32 * word : 32;
    // Moves a short last word up to the top bit. The loop condition keeps take at 1 or more, so
    // the shift never reaches 32.
    w[word] = ReadBits(bits, bitOffset + 32 * word, take) << (32 - take);
  }
  // Selects those of the first count bits that fall in the given word: count 2 gives 0xC0000000
  // for word 0 and 0 for the others.
  auto mask = [](uint32_t count, uint32_t word) -> uint32_t {
    const uint32_t lo = 32 * word;
    if (count <= lo) return 0u;
    if (count >= lo + 32) return 0xFFFFFFFFu;
    return ~(0xFFFFFFFFu >> (count - lo));
  };
  KeySpan span{0, 0, 0, n + 1};
  for (uint32_t word = 0; word < 4; ++word) {
    span.m_Keys += static_cast<uint32_t>(std::popcount(w[word] & mask(n, word)));
    const uint32_t before = w[word] & mask(i, word);
    span.m_KeysBefore += static_cast<uint32_t>(std::popcount(before));
    // Last set bit before i: the lowest set bit of the last non-zero word.
    if (before != 0) span.m_Previous = 32 * word + (31 - static_cast<uint32_t>(std::countr_zero(before))) + 1;
  }
  for (uint32_t word = 0; word < 4; ++word) {
    // Bits past the channel's end are set to ones as a stop mark: with no later key the first one
    // found is bit n, giving n + 1. For n = 128 there is no such bit and the initial value of
    // m_Next serves.
    const uint32_t after = (w[word] & ~mask(i, word)) | ~mask(n, word);
    if (after != 0) {
      span.m_Next = 32 * word + static_cast<uint32_t>(std::countl_zero(after)) + 1;
      break;
    }
  }
  return span;
}

float KeyFactor(const KeySpan& span, uint32_t i, float fraction) {
  const float before = static_cast<float>(i) - static_cast<float>(span.m_Previous);
  const float after = static_cast<float>(span.m_Next) - static_cast<float>(i);
  // Share of the way from the previous key to the next. Keys at 2 and 4, position 3 and fraction
  // 0.5 give 1.5 / 2 = 0.75. The divisor is at least 1, as previous <= i < next.
  return (before + fraction) / (after + before);
}

// ---- blocks and poses ----

BlockPosition FindBlock(const AnimationView& animation, float time, bool wholeFrame) {
  BlockPosition out;
  // An animated interval needs two key blocks. With fewer, DecodeAll reads only the constant
  // groups and the default position goes unused.
  if (animation.m_KeyCount < 2) return out;
  float p = time * animation.m_FrameRate;
  // The negated test also sends a NaN time to the start, and the upper limit keeps the conversion
  // to 32 bits defined.
  if (!(p > 0.0f)) p = 0.0f;
  if (p > 4.0e9f) p = 4.0e9f;
  uint32_t f = static_cast<uint32_t>(p);
  if (!wholeFrame) f &= 0xFFFF;
  uint32_t lo = 0;
  uint32_t hi = animation.m_KeyCount - 1;
  // Binary search for the last block starting at or before f. lo stays below the last index, so
  // block lo + 1, which supplies the end values, exists; a time past the end falls into the last
  // interval.
  if (hi > 1) {
    while (lo + 1 < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (f < animation.FirstFrame(mid)) hi = mid;
      else lo = mid;
    }
  }
  out.m_Block = lo;
  out.m_InnerFrames = animation.InnerFrames(lo);
  const float local = p - static_cast<float>(animation.FirstFrame(lo));
  const float whole = std::trunc(local);
  // Positions run from 0 to m_InnerFrames, the last one leading up to the next block. With 3 inner
  // frames, 3.5 gives position 3 and fraction 0.5; 4.0 is pinned to position 3 and fraction 1,
  // exactly the end values.
  if (local < 0.0f || whole > static_cast<float>(out.m_InnerFrames)) {
    out.m_Position = out.m_InnerFrames;
    out.m_Fraction = 1.0f;
  } else {
    out.m_Position = static_cast<uint32_t>(whole);
    out.m_Fraction = local - whole;
  }
  return out;
}

namespace {

uint32_t MapOffset(const AnimationView& animation, uint32_t group) {
  // The maps of all groups share one array, each taking its padded count rather than its real one.
  uint32_t at = 0;
  for (uint32_t g = 0; g < group; ++g) at += animation.m_Padded[g];
  return at;
}

}  // namespace

void BindJointMap(const AnimationView& animation, const SkeletonView& skeleton, uint16_t* jointMaps) {
  const uint32_t joints = skeleton.m_JointCount;
  const uint32_t users = skeleton.m_UserCount;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    uint16_t* map = jointMaps + MapOffset(animation, g);
    const uint32_t count = animation.m_Counts[g];
    const bool user = (g & 3) == 3;
    // Unmatched channels go to a slot one past the last real one. Arrays filled through
    // DecompressPose therefore need room for one extra joint and one extra user channel.
    const uint16_t spare = static_cast<uint16_t>(user ? users : joints);
    // The cursor carries over between channels, so a group in skeleton order is matched in one
    // pass. A joint lying behind the cursor is not found and its channel gets the spare slot;
    // after a miss the search starts from the first joint again.
    uint32_t cursor = 0;
    for (uint32_t c = 0; c < count; ++c) {
      const uint32_t entry = animation.Channel(g, c);
      if (user || animation.m_pJointIds == nullptr || skeleton.m_pJointIds == nullptr) {
        // Without joint ids on either side the entries are joint indices.
        map[c] = entry < (user ? users : joints) ? static_cast<uint16_t>(entry) : spare;
        continue;
      }
      const uint32_t id = Read32(animation.m_pJointIds + 4 * entry);
      while (cursor < joints && skeleton.JointId(cursor) != id) ++cursor;
      if (cursor < joints) {
        map[c] = static_cast<uint16_t>(cursor);
      } else {
        map[c] = spare;
        cursor = 0;
      }
    }
    for (uint32_t c = count; c < animation.m_Padded[g]; ++c) map[c] = spare;
  }
}

namespace {

// Where decoded values go: every slot of a pose, or one slot only.
struct DecodeSink {
  AnimJoint* m_pJoints;
  float* m_pUser;
  int64_t m_Only;  // -1: every slot

  bool Wants(uint32_t kind, uint16_t slot) const {
    // A null target array switches off its kinds, which is how the single-slot evaluators skip
    // what they don't need.
    if (kind == 3 ? m_pUser == nullptr : m_pJoints == nullptr) return false;
    return m_Only < 0 || slot == m_Only;
  }
  void Put(uint32_t kind, uint16_t slot, const float v[4]) {
    // In single-slot mode the pointer refers to the one output itself, not to an array, so the
    // index is 0.
    const uint32_t at = m_Only < 0 ? slot : 0u;
    if (kind == 3) {
      m_pUser[at] = v[0];
      return;
    }
    AnimJoint& j = m_pJoints[at];
    mth::Vector4& row = kind == 0 ? j.m_Rotation : (kind == 1 ? j.m_Translation : j.m_Scale);
    row = mth::Vector4(v[0], v[1], v[2], kind == 0 ? v[3] : 1.0f);
  }
};

void DecodeValue(const uint8_t* section, uint64_t bit, uint32_t kind, bool packed, const PackedForm& form,
                 float out[4]) {
  if (packed) {
    DecodePackedForm(section, bit, form, kind, out);
    return;
  }
  // Plain values have whole-byte widths, so the bit offset divides evenly.
  const uint8_t* p = section + bit / 8;
  if (kind == 0) {
    DecodePlainRotation(p, out);
    return;
  }
  out[0] = ReadF32(p);
  // A user channel is one float; the bytes after it belong to something else.
  out[1] = kind == 3 ? 0.0f : ReadF32(p + 4);
  out[2] = kind == 3 ? 0.0f : ReadF32(p + 8);
  out[3] = 1.0f;
}

struct BlockSections {
  const uint8_t* m_pStart[4];
  const uint8_t* m_pBits;
  const uint8_t* m_pInner[4];
  const uint8_t* m_pEnd[4];
};

void StartSections(const uint8_t* block, const uint8_t* out[4]) {
  // The header is eight 16-bit sizes: four for the start values, then four for the inner keys.
  // Start sizes of 12 and 24 put the first three sections at 16, 28 and 52.
  const uint8_t* at = block + 16;
  for (uint32_t k = 0; k < 4; ++k) {
    out[k] = at;
    at += Read16(block + 2 * k);
  }
}

BlockSections LocateSections(const AnimationView& animation, uint32_t blockIndex, uint32_t n) {
  BlockSections s;
  const uint8_t* block = animation.Block(blockIndex);
  StartSections(block, s.m_pStart);
  s.m_pBits = s.m_pStart[3] + Read16(block + 6);
  uint32_t animated = 0;
  for (uint32_t k = 0; k < 4; ++k) animated += animation.m_Counts[kGroupRotation + k];
  // The bitmap has n bits for each animated channel and is rounded up to whole bytes: 10 channels
  // and 7 inner frames take 70 bits, so 9 bytes.
  const uint8_t* at = s.m_pBits + (static_cast<uint64_t>(animated) * n + 7) / 8;
  for (uint32_t k = 0; k < 4; ++k) {
    if (k == 3) {
      // User inner keys start on a 4-byte boundary of the record.
      const size_t offset = static_cast<size_t>(at - animation.m_pData);
      // Alignment is counted from the start of the record, not from the memory address: offset 37
      // moves to 40.
      at = animation.m_pData + ((offset + 3) & ~size_t{3});
    }
    s.m_pInner[k] = at;
    at += Read16(block + 8 + 2 * k);
  }
  // An interval ends on the start values of the next block, so blockIndex must not be the last
  // block.
  StartSections(animation.Block(blockIndex + 1), s.m_pEnd);
  return s;
}

void DecodeConstGroup(const AnimationView& animation, uint32_t kind, const uint16_t* map, DecodeSink& sink) {
  const uint32_t count = animation.m_Counts[kGroupConstRotation + kind];
  if (count == 0) return;
  const bool packed = animation.IsPacked(kind);
  const uint32_t descriptor = packed ? animation.Descriptor(kind, -1) : 0u;
  const uint64_t width = packed ? PackedWidth(descriptor, kind == 3) : 8ull * kPlainValueBytes[kind];
  const PackedForm form = MakePackedForm(descriptor, kind);
  for (uint32_t c = 0; c < count; ++c) {
    // Constant values are addressed by channel number, so an unwanted one can be skipped with no
    // bookkeeping.
    if (!sink.Wants(kind, map[c])) continue;
    float v[4];
    DecodeValue(animation.m_pConst[kind], c * width, kind, packed, form, v);
    sink.Put(kind, map[c], v);
  }
}

void DecodeAnimatedGroup(const AnimationView& animation, const BlockSections& s, const BlockPosition& pos,
                         uint32_t kind, const uint16_t* map, DecodeSink& sink) {
  const uint32_t count = animation.m_Counts[kGroupRotation + kind];
  if (count == 0) return;
  const uint32_t n = pos.m_InnerFrames;
  uint64_t bitBase = 0;
  // The bitmap lists the kinds one after another, so the bits of all earlier kinds are stepped
  // over first.
  for (uint32_t k = 0; k < kind; ++k) bitBase += static_cast<uint64_t>(animation.m_Counts[kGroupRotation + k]) * n;
  const bool packed = animation.IsPacked(kind);
  uint64_t startBit = 0;
  uint64_t innerBit = 0;
  // The group's channel descriptors follow its shared one.
  const uint32_t firstDescriptor = packed ? animation.DescriptorIndex(kind, 0) : 0u;
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t descriptor = packed ? Read32(animation.m_pDescriptors + 4ull * (firstDescriptor + c)) : 0u;
    const PackedForm form = MakePackedForm(descriptor, kind);
    const uint64_t width =
        packed ? uint64_t{form.m_Bits[0]} + form.m_Bits[1] + form.m_Bits[2] : 8ull * kPlainValueBytes[kind];
    // Searched even for channels the sink does not want: the key count is needed to step innerBit
    // past their keys.
    const KeySpan span = SearchKeys(s.m_pBits, bitBase + static_cast<uint64_t>(c) * n, n, pos.m_Position);
    if (sink.Wants(kind, map[c])) {
      float prev[4];
      float next[4];
      // Inner keys are numbered from 0. With two keys and one at or before the position, prev is
      // key 0 and next is key 1. With none before, prev is the start value; with all before, next
      // is the end value.
      if (span.m_KeysBefore == 0)
        DecodeValue(s.m_pStart[kind], startBit, kind, packed, form, prev);
      else
        DecodeValue(s.m_pInner[kind], innerBit + (span.m_KeysBefore - 1) * width, kind, packed, form, prev);
      if (span.m_KeysBefore == span.m_Keys)
        DecodeValue(s.m_pEnd[kind], startBit, kind, packed, form, next);
      else
        DecodeValue(s.m_pInner[kind], innerBit + span.m_KeysBefore * width, kind, packed, form, next);
      const float t = KeyFactor(span, pos.m_Position, pos.m_Fraction);
      float v[4];
      if (kind == 0) {
        Slerp(v, prev, next, t);
      } else {
        Lerp(v, prev, next, t, 3);
        v[3] = 1.0f;
      }
      sink.Put(kind, map[c], v);
    }
    startBit += width;
    innerBit += span.m_Keys * width;
  }
}

void DecodeAll(const AnimationView& animation, const BlockPosition& position, const uint16_t* jointMaps,
               DecodeSink& sink) {
  // The same test as in FindBlock: with a single block there is no following one to locate.
  const bool blocks = animation.m_KeyCount >= 2;
  BlockSections sections{};
  if (blocks) sections = LocateSections(animation, position.m_Block, position.m_InnerFrames);
  for (uint32_t kind = 0; kind < 4; ++kind) {
    DecodeConstGroup(animation, kind, jointMaps + MapOffset(animation, kGroupConstRotation + kind), sink);
    if (blocks)
      DecodeAnimatedGroup(animation, sections, position, kind,
                          jointMaps + MapOffset(animation, kGroupRotation + kind), sink);
  }
}

}  // namespace

void DecompressPose(AnimJoint* joints, float* userChannels, const AnimationView& animation,
                    const BlockPosition& position, const uint16_t* jointMaps) {
  DecodeSink sink{joints, userChannels, -1};
  DecodeAll(animation, position, jointMaps, sink);
}

void EvaluateJoint(AnimJoint& out, const AnimationView& animation, const SkeletonView& skeleton, uint32_t jointIndex,
                   float time) {
  if (jointIndex >= skeleton.m_JointCount) {
    out = kIdentityJoint;
    return;
  }
  // The bind pose goes in first, so components without a channel keep their bind values.
  out = skeleton.m_pBindPose != nullptr ? skeleton.m_pBindPose[jointIndex] : kRestJoint;
  uint16_t maps[kJointMapCapacity];
  BindJointMap(animation, skeleton, maps);
  // The range check above also keeps the index from ever equalling the spare slot, so unmatched
  // channels cannot write here.
  DecodeSink sink{&out, nullptr, jointIndex};
  DecodeAll(animation, FindBlock(animation, time, true), maps, sink);
}

float EvaluateUserChannel(const AnimationView& animation, const SkeletonView& skeleton, uint32_t channelIndex,
                          float time) {
  // A user channel that the animation does not feed evaluates to 0.
  float value = 0.0f;
  if (channelIndex >= skeleton.m_UserCount) return value;
  uint16_t maps[kJointMapCapacity];
  BindJointMap(animation, skeleton, maps);
  DecodeSink sink{nullptr, &value, channelIndex};
  DecodeAll(animation, FindBlock(animation, time, true), maps, sink);
  return value;
}

mth::Matrix44 EvaluateJointMatrix(const void* animation, const SkeletonView& skeleton, uint32_t jointIndex,
                                  float time) {
  AnimationView view;
  ViewAnimation(animation, view);
  AnimJoint joint;
  EvaluateJoint(joint, view, skeleton, jointIndex, time);
  mth::Matrix44 out;
  JointToMatrix(out, joint);
  return out;
}

}  // namespace anim::AnimRuntime
