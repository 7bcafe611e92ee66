/*
 * Blends and mirrors animation poses, element by element. BlendPoses looks up a destination and
 * two operand entries on a pose stack, turns the blend kind into a mode, and hands the arrays to
 * the linear or the additive kernels. There a weight byte runs from 0 (no data) to 255 (full
 * weight), and a null weight array counts as 255 throughout. An element with weight on one side
 * only skips the arithmetic and is copied or cleared. MirrorPose works apart from this, in place
 * on one pose.
 */
#include <xmmintrin.h>

#include <cmath>

#include "animation/animruntime.h"
#include "animation/posestack.h"

namespace anim::AnimRuntime {

// The two kinds of a pair share a mode because they differ in operand order, which
// ProcessBlendTree settles before the blend. Mode 0 adds B scaled by weight and factor, 16 adds it
// in full, 17 subtracts it, and 256, which kind 0 also gets, is the linear blend.
uint32_t BlendModeOfKind(uint32_t kind) {
  switch (kind) {
    case 1:
    case 2:
      return 0;
    case 3:
    case 4:
      return 16;
    case 5:
    case 6:
      return 17;
    default:
      return 256;
  }
}

namespace {

constexpr float kByteToUnit = 0.003921569f;

// Relies on x, y, z and w lying side by side as floats; k must be 0 to 3.
float RowValue(const mth::Vector4& v, int k) { return (&v.x)[k]; }
void ToArray(const mth::Vector4& v, float out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = RowValue(v, k);
}
mth::Vector4 FromArray(const float v[4]) { return mth::Vector4(v[0], v[1], v[2], v[3]); }

// Rounds first, then clamps: 234.6 becomes 235, and 256 becomes 255 instead of wrapping to 0.
uint8_t WeightByte(float w) {
  const long r = std::lround(w);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

const AnimJoint kNeutralJoint = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
// Stored with weight 0 where an additive mode keeps nothing; that weight makes a later blend pass
// over the values.
const AnimJoint kZeroJoint = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}};

// u for a linear blend of weights vA, vB by f (a reciprocal estimate of
// the larger weight, refined once).
float LinearFactor(float vA, float vB, float f) {
  // Dividing by the larger weight keeps u within 0..1 for f in that range. Equal weights give u =
  // f. With vA = 1, vB = 0.2 and f = 0.5, u is 0.1; with the weights exchanged it is 0.1 + 0.8 =
  // 0.9, so the weaker side loses influence.
  const float larger = vA < vB ? vB : vA;
  const float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(larger)));
  const float r = 2.0f * r0 - larger * r0 * r0;
  return vA < vB ? (vA * f + vB - vA) * r : vB * f * r;
}

// Product l * r with w in element 3. out must not overlap l or r, which are still read after the
// first elements are written.
void QuatMultiply(float out[4], const float l[4], const float r[4]) {
  out[0] = l[3] * r[0] + l[0] * r[3] + l[1] * r[2] - l[2] * r[1];
  out[1] = l[3] * r[1] - l[0] * r[2] + l[1] * r[3] + l[2] * r[0];
  out[2] = l[3] * r[2] + l[0] * r[1] - l[1] * r[0] + l[2] * r[3];
  out[3] = l[3] * r[3] - l[0] * r[0] - l[1] * r[1] - l[2] * r[2];
}

}  // namespace

// If just one side has weight, it is taken over whole, whatever f is. LinearFactor is reached only
// with both weights above 0, which its reciprocal needs.
void BlendJointsLinear(AnimJoint* dst, uint8_t* dstW, const AnimJoint* a, const uint8_t* aW, const AnimJoint* b,
                       const uint8_t* bW, float f, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t wA = aW ? aW[j] : 255u;
    const uint32_t wB = bW ? bW[j] : 255u;
    if (wA == 0 && wB == 0) {
      dst[j] = kNeutralJoint;
      dstW[j] = 0;
    } else if (wB == 0) {
      dst[j] = a[j];
      dstW[j] = static_cast<uint8_t>(wA);
    } else if (wA == 0) {
      dst[j] = b[j];
      dstW[j] = static_cast<uint8_t>(wB);
    } else {
      const float vA = wA * kByteToUnit, vB = wB * kByteToUnit;
      const float u = LinearFactor(vA, vB, f);
      float qa[4], qb[4], q[4];
      ToArray(a[j].m_Rotation, qa);
      ToArray(b[j].m_Rotation, qb);
      Slerp(q, qa, qb, u);
      AnimJoint out;
      out.m_Rotation = FromArray(q);
      float ta[4], tb[4], sa[4], sb[4], t[4], s[4];
      ToArray(a[j].m_Translation, ta);
      ToArray(b[j].m_Translation, tb);
      ToArray(a[j].m_Scale, sa);
      ToArray(b[j].m_Scale, sb);
      Lerp(t, ta, tb, u, 3);
      Lerp(s, sa, sb, u, 3);
      // Lerp is asked for three components, so w must be set here.
      t[3] = s[3] = 1.0f;
      out.m_Translation = FromArray(t);
      out.m_Scale = FromArray(s);
      dst[j] = out;
      // The weight follows the same u as the joint: bytes 255 and 51 with f = 0.5 give u = 0.1 and
      // 0.1 * 0.2 + 0.9 * 1 = 0.92, stored as 235.
      dstW[j] = WeightByte((u * vB + (1.0f - u) * vA) * 255.0f);
    }
  }
}

void BlendUserLinear(float* dst, uint8_t* dstW, const float* a, const uint8_t* aW, const float* b, const uint8_t* bW,
                     float f, const uint8_t* flags, uint32_t count) {
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t wA = aW ? aW[c] : 255u;
    const uint32_t wB = bW ? bW[c] : 255u;
    float v;
    uint8_t w;
    if (wA == 0 && wB == 0) {
      v = 0.0f;
      w = 0;
    } else if (wB == 0) {
      v = a[c];
      w = static_cast<uint8_t>(wA);
    } else if (wA == 0) {
      v = b[c];
      w = static_cast<uint8_t>(wB);
    } else {
      const float vA = wA * kByteToUnit, vB = wB * kByteToUnit;
      const float u = LinearFactor(vA, vB, f);
      v = a[c] * (1.0f - u) + b[c] * u;
      w = WeightByte((u * vB + (1.0f - u) * vA) * 255.0f);
    }
    // Bit 0 limits a channel to 0..1. The test comes after the weight cases, so copied values are
    // limited too.
    if (flags && (flags[c] & 1)) v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    dst[c] = v;
    dstW[c] = w;
  }
}

// Mode 17 stores what must be added to B, by mode 16, to get A back, given unit rotations and
// nonzero scales. f has an effect in mode 0 alone.
void BlendJointsAdditive(AnimJoint* dst, uint8_t* dstW, const AnimJoint* a, const uint8_t* aW, const AnimJoint* b,
                         const uint8_t* bW, float f, uint32_t mode, uint32_t count) {
  const float sign = mode == 17 ? -1.0f : 1.0f;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t wA = aW ? aW[j] : 255u;
    const uint32_t wB = bW ? bW[j] : 255u;
    if (wA == 0 && wB == 0) {
      dst[j] = kNeutralJoint;
      dstW[j] = 0;
      continue;
    }
    // A alone survives modes 0 and 16, B alone just mode 16. A difference needs both sides, so
    // mode 17 keeps neither.
    if (wB == 0 || wA == 0) {
      const bool onlyA = wB == 0;
      if (onlyA && mode != 17) {
        dst[j] = a[j];
        dstW[j] = static_cast<uint8_t>(wA);
      } else if (!onlyA && mode == 16) {
        dst[j] = b[j];
        dstW[j] = static_cast<uint8_t>(wB);
      } else {
        dst[j] = kZeroJoint;
        dstW[j] = 0;
      }
      continue;
    }
    const float k = mode == 0 ? wB * kByteToUnit * f : 1.0f;
    float qa[4], qb[4], p[4], q[4];
    ToArray(a[j].m_Rotation, qa);
    ToArray(b[j].m_Rotation, qb);
    if (mode == 17) {
      // For a unit quaternion the conjugate is the inverse, so qb * p gives qa again.
      const float conj[4] = {-qb[0], -qb[1], -qb[2], qb[3]};
      QuatMultiply(p, conj, qa);
    } else {
      QuatMultiply(p, qa, qb);
    }
    Slerp(q, qa, p, k);
    AnimJoint out;
    out.m_Rotation = FromArray(q);
    float t[4], s[4];
    for (int c = 0; c < 3; ++c) {
      t[c] = RowValue(a[j].m_Translation, c) + sign * k * RowValue(b[j].m_Translation, c);
      const float sa = RowValue(a[j].m_Scale, c), sb = RowValue(b[j].m_Scale, c);
      const float combined = mode == 17 ? sa / sb : sa * sb;
      // In mode 0, sa = 2, sb = 3 and k = 0.1 give 1.8 + 0.6 = 2.4; with k = 1 the combined scale
      // is used as it is.
      s[c] = sa * (1.0f - k) + combined * k;
    }
    t[3] = s[3] = 1.0f;
    out.m_Translation = FromArray(t);
    out.m_Scale = FromArray(s);
    dst[j] = out;
    // Weights add up and saturate; 200 + 100 would otherwise wrap to 44.
    dstW[j] = static_cast<uint8_t>(wA + wB > 255 ? 255 : wA + wB);
  }
}

void BlendUserAdditive(float* dst, uint8_t* dstW, const float* a, const uint8_t* aW, const float* b, const uint8_t* bW,
                       float f, uint32_t mode, const uint8_t* flags, uint32_t count) {
  const float sign = mode == 17 ? -1.0f : 1.0f;
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t wA = aW ? aW[c] : 255u;
    const uint32_t wB = bW ? bW[c] : 255u;
    // These zeros remain the result when no case below applies, such as A alone in mode 17 or B
    // alone in mode 0.
    float v = 0.0f;
    uint8_t w = 0;
    if (wA != 0 && wB != 0) {
      const float k = mode == 0 ? wB * kByteToUnit * f : 1.0f;
      // Bit 1 picks the larger value instead of the sum, or the smaller in mode 17, and ignores f:
      // 0.3 and 0.8 give 0.8, or 0.3 in mode 17.
      if (flags && (flags[c] & 2)) v = mode == 17 ? (a[c] < b[c] ? a[c] : b[c]) : (a[c] > b[c] ? a[c] : b[c]);
      else v = a[c] + sign * k * b[c];
      w = static_cast<uint8_t>(wA + wB > 255 ? 255 : wA + wB);
    } else if (wB == 0 && wA != 0 && mode != 17) {
      v = a[c];
      w = static_cast<uint8_t>(wA);
    } else if (wA == 0 && wB != 0 && mode == 16) {
      v = b[c];
      w = static_cast<uint8_t>(wB);
    }
    if (flags && (flags[c] & 1)) v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    dst[c] = v;
    dstW[c] = w;
  }
}

void BlendPoses(AnimPoseStack& stack, uint32_t destinationDepth, uint32_t depthA, uint32_t depthB, uint32_t kind,
                float factor, const SkeletonView& skeleton) {
  AnimPoseView d, a, b;
  GetPose(stack, d, destinationDepth);
  GetPose(stack, a, depthA);
  GetPose(stack, b, depthB);
  // Both flag words are read up front because the store at the end overwrites those of the
  // destination. Where a flag bit is clear, the entry's weight bytes are not to be used, hence the
  // null pointers below.
  const uint32_t flagsA = *a.m_pFlags, flagsB = *b.m_pFlags;
  const uint8_t* aJW = (flagsA & kPoseJointWeights) ? a.m_pJointWeights : nullptr;
  const uint8_t* bJW = (flagsB & kPoseJointWeights) ? b.m_pJointWeights : nullptr;
  const uint8_t* aUW = (flagsA & kPoseUserWeights) ? a.m_pUserWeights : nullptr;
  const uint8_t* bUW = (flagsB & kPoseUserWeights) ? b.m_pUserWeights : nullptr;
  const uint32_t mode = BlendModeOfKind(kind);
  const uint32_t joints = stack.m_JointCount;
  const uint32_t users = stack.m_UserCount;
  // The destination is one of the operands: kernels read each element
  // before they write it.
  if (mode == 256) {
    BlendJointsLinear(d.m_pJoints, d.m_pJointWeights, a.m_pJoints, aJW, b.m_pJoints, bJW, factor, joints);
    if (users != 0)
      BlendUserLinear(d.m_pUser, d.m_pUserWeights, a.m_pUser, aUW, b.m_pUser, bUW, factor, skeleton.m_pUserFlags, users);
  } else {
    BlendJointsAdditive(d.m_pJoints, d.m_pJointWeights, a.m_pJoints, aJW, b.m_pJoints, bJW, factor, mode, joints);
    if (users != 0)
      BlendUserAdditive(d.m_pUser, d.m_pUserWeights, a.m_pUser, aUW, b.m_pUser, bUW, factor, mode,
                        skeleton.m_pUserFlags, users);
  }
  *d.m_pFlags = kPoseJointWeights | kPoseUserWeights | ((flagsA | flagsB) & kPoseCarried);
}

// Exchanges the joints of each pair while remapping components and signs. A joint listed in two
// pairs would be mirrored twice, while a pair naming one joint twice mirrors it in place. Indices
// are not checked here; ProcessBlendTree does that beforehand.
void MirrorPose(AnimJoint* joints, uint8_t* jointWeights, const AnimMirrorPair* pairs, uint32_t pairCount) {
  for (uint32_t p = 0; p < pairCount; ++p) {
    const AnimMirrorPair& pair = pairs[p];
    // Copies are needed: joint A is overwritten before its old scale goes to joint B.
    const AnimJoint ja = joints[pair.m_JointA];
    const AnimJoint jb = joints[pair.m_JointB];
    float ra[4], rb[4], ta[4], tb[4], outA[4], outB[4], outTA[4], outTB[4];
    ToArray(ja.m_Rotation, ra);
    ToArray(jb.m_Rotation, rb);
    ToArray(ja.m_Translation, ta);
    ToArray(jb.m_Translation, tb);
    for (int k = 0; k < 4; ++k) {
      // One byte per component, the highest for x. Bits 4-5 pick the source rotation component and
      // bit 7 negates it; bits 0-1 and bit 3 do the same for translation. 0x91 means rotation
      // component 1 negated and translation component 1 unchanged.
      const uint32_t code = (pair.m_Code >> (24 - 8 * k)) & 0xFF;
      const int rs = static_cast<int>((code >> 4) & 3), ts = static_cast<int>(code & 3);
      const float rsign = (code & 0x80) ? -1.0f : 1.0f, tsign = (code & 0x08) ? -1.0f : 1.0f;
      outA[k] = rb[rs] * rsign;
      outB[k] = ra[rs] * rsign;
      outTA[k] = tb[ts] * tsign;
      outTB[k] = ta[ts] * tsign;
    }
    joints[pair.m_JointA].m_Rotation = FromArray(outA);
    joints[pair.m_JointA].m_Translation = FromArray(outTA);
    joints[pair.m_JointA].m_Scale = jb.m_Scale;
    joints[pair.m_JointB].m_Rotation = FromArray(outB);
    joints[pair.m_JointB].m_Translation = FromArray(outTB);
    joints[pair.m_JointB].m_Scale = ja.m_Scale;
    const uint8_t wa = jointWeights[pair.m_JointA];
    jointWeights[pair.m_JointA] = jointWeights[pair.m_JointB];
    jointWeights[pair.m_JointB] = wa;
  }
}

}  // namespace anim::AnimRuntime
