#pragma once
// Decoding of compressed animations: the channel value decoders, the key
// search inside a block, key interpolation, and the pose and single-joint
// evaluations. Works in place on records that ValidateCompressedAnimation
// and ValidateAnimSkeleton accepted; allocates nothing.
#include <cstdint>

#include "animation/animbits.h"
#include "animation/compressedanimation.h"
#include "kernel/math/matrix44.h"

namespace anim::AnimRuntime {

// ---- value arithmetic ----

// A 48-bit smallest-three rotation (6 bytes, big-endian) as (x, y, z, w).
void DecodePlainRotation(const uint8_t* six, float out[4]);
// One packed component from its raw bits (sign, exponent, mantissa in
// that order, right-aligned in raw).
float DecodePackedComponent(uint32_t raw, const PackedComponent& c);
// A packed value of up to three components at bit offset bit of data;
// rotations rebuild their dropped component (descriptor bits 1..0).
void DecodePackedValue(const uint8_t* data, uint64_t bit, uint32_t descriptor, uint32_t kind, float out[4]);

// Quaternion slerp along the shorter arc with estimate-based sine and
// arc-cosine; linear above a dot of 0.999; not normalised.
void Slerp(float out[4], const float prev[4], const float next[4], float t);
// prev (1 - t) + next t, component by component, for n components.
void Lerp(float* out, const float* prev, const float* next, float t, uint32_t n);

// What a channel's key bits say about local position i of a block with N
// inner frames.
struct KeySpan {
  uint32_t m_Keys;        // K: keys inside the block
  uint32_t m_KeysBefore;  // k: keys at positions 1..i
  uint32_t m_Previous;    // position of the previous key (0 = start key)
  uint32_t m_Next;        // position of the next key (N + 1 = end key)
};
KeySpan SearchKeys(const uint8_t* bits, uint64_t bitOffset, uint32_t n, uint32_t i);
// Interpolation factor between the previous and next key.
float KeyFactor(const KeySpan& span, uint32_t i, float fraction);

// ---- blocks and poses ----

struct BlockPosition {
  uint32_t m_Block = 0;
  uint32_t m_InnerFrames = 0;  // N
  uint32_t m_Position = 0;     // i, 0..N
  float m_Fraction = 0.0f;
};
// The block and local position of a time. The pose evaluation keeps the
// search frame to its low 16 bits (wholeFrame false); the single-channel
// evaluation keeps the whole frame number.
BlockPosition FindBlock(const AnimationView& animation, float time, bool wholeFrame = false);

// Fills the joint maps (kJointMapCapacity entries) that send each channel
// to its pose slot for this skeleton.
void BindJointMap(const AnimationView& animation, const SkeletonView& skeleton, uint16_t* jointMaps);

// Decodes every channel at the position into the slots the maps name:
// joints (J + 1 with the spare slot, may be null) and user channels (U + 1,
// may be null). Other slots keep their contents.
void DecompressPose(AnimJoint* joints, float* userChannels, const AnimationView& animation,
                    const BlockPosition& position, const uint16_t* jointMaps);

// One joint of the skeleton at a time: the bind pose overwritten by the
// channels that drive that joint.
void EvaluateJoint(AnimJoint& out, const AnimationView& animation, const SkeletonView& skeleton, uint32_t jointIndex,
                   float time);
// The same as a matrix, from the animation's data (a CompressedAnimation).
mth::Matrix44 EvaluateJointMatrix(const void* animation, const SkeletonView& skeleton, uint32_t jointIndex,
                                  float time);
// One user channel at a time; 0 when the animation does not drive it.
float EvaluateUserChannel(const AnimationView& animation, const SkeletonView& skeleton, uint32_t channelIndex,
                          float time);

}  // namespace anim::AnimRuntime
