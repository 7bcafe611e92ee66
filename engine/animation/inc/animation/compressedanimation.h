#pragma once
// The compressed skeletal animation record and the skeleton record the
// animation runtime reads, both used in place as loaded. Every field is
// read through the accessors below (little-endian, unaligned-safe), and a
// record is only handed to the decoders after ValidateCompressedAnimation
// has checked every count, offset and section against the bytes it has.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/services/animation.h"

namespace anim {

// One joint of a pose: rotation (x, y, z, w), translation (x, y, z, 1),
// scale (x, y, z, 1).
using AnimJoint = Joint;

inline constexpr uint32_t kAnimationTag = 0x45413035;
inline constexpr size_t kAnimationHeaderSize = 0x70;
// Padded channel-table entries the decode scratch holds.
inline constexpr uint32_t kJointMapCapacity = 288;
// Key bits a block may hold per channel (the key search's window).
inline constexpr uint32_t kMaxInnerFrames = 128;

// Channel groups in stored order.
enum AnimGroup : uint32_t {
  kGroupConstRotation = 0,
  kGroupConstTranslation,
  kGroupConstScale,
  kGroupConstUser,
  kGroupRotation,
  kGroupTranslation,
  kGroupScale,
  kGroupUser,
  kGroupCount
};

// Encoding flag bits (header byte 0x26); a group kind is rotations 0,
// translations 1, scales 2, user channels 3.
inline constexpr uint8_t kPackedBit[4] = {1, 2, 4, 8};

namespace animfmt {

inline uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int32_t ReadS32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline float ReadF32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Header field offsets.
inline constexpr size_t kTag = 0x00, kDuration = 0x04, kFrameRate = 0x08, kEngineValue = 0x0C,
                        kWeightEntryCount = 0x0E, kKeyCount = 0x12, kCounts = 0x16, kEncoding = 0x26,
                        kWeightSize = 0x28, kWeightOffset = 0x34, kBlockTable = 0x38, kKeyTable = 0x3C,
                        kConstTables = 0x40, kDescriptors = 0x50, kJointIds = 0x60, kChannelTables = 0x70;

// Padded length of a group's channel table.
inline uint32_t PaddedCount(uint32_t group, uint32_t count) {
  const uint32_t step = group == kGroupConstRotation ? 8u : 4u;
  return (count + step - 1) / step * step;
}

}  // namespace animfmt

// Plain value sizes by kind (rotation, translation, scale, user channel).
inline constexpr uint32_t kPlainValueBytes[4] = {6, 12, 12, 4};

// The header of a validated animation, unpacked once per evaluation.
struct AnimationView {
  const uint8_t* m_pData = nullptr;
  float m_FrameRate = 0.0f;
  uint32_t m_KeyCount = 0;
  uint32_t m_Counts[kGroupCount] = {};
  uint32_t m_Padded[kGroupCount] = {};
  // Start of each group's channel table (16-bit entries).
  const uint8_t* m_pChannels[kGroupCount] = {};
  uint8_t m_Encoding = 0;
  const uint8_t* m_pBlockTable = nullptr;
  const uint8_t* m_pKeyTable = nullptr;
  const uint8_t* m_pConst[4] = {};
  const uint8_t* m_pDescriptors = nullptr;
  const uint8_t* m_pJointIds = nullptr;
  uint32_t m_WeightSize = 0;
  const uint8_t* m_pWeights = nullptr;

  bool IsPacked(uint32_t kind) const { return (m_Encoding & kPackedBit[kind]) != 0; }
  uint16_t Channel(uint32_t group, uint32_t c) const { return animfmt::Read16(m_pChannels[group] + 2 * c); }
  uint16_t FirstFrame(uint32_t block) const { return animfmt::Read16(m_pKeyTable + 4 * block); }
  uint16_t InnerFrames(uint32_t block) const { return animfmt::Read16(m_pKeyTable + 4 * block + 2); }
  const uint8_t* Block(uint32_t block) const { return m_pData + animfmt::Read32(m_pBlockTable + 8 * block + 4); }
  // The packed descriptor of a kind: the shared constant one (channel -1)
  // or the animated channel c's.
  uint32_t Descriptor(uint32_t kind, int32_t channel) const;
  // The word index of that descriptor in the descriptor table.
  uint32_t DescriptorIndex(uint32_t kind, int32_t channel) const;
};

// Fills view from a record that ValidateCompressedAnimation accepted.
void ViewAnimation(const void* animation, AnimationView& view);

// Checks a compressed animation of size bytes: the tag, every table and
// self-relative offset, every block and its sections, the key counts and
// the packed descriptors. False refuses the record; nothing is read past
// data + size.
bool ValidateCompressedAnimation(const void* data, size_t size);

// The pose of a joint that no bind pose gives.
inline const AnimJoint kRestJoint = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};

// The skeleton record. A view without bind pose takes kRestJoint for every
// joint; one without joint ids binds channel entries as joint indices.
struct SkeletonView {
  const uint8_t* m_pData = nullptr;
  uint32_t m_JointCount = 0;
  uint32_t m_UserCount = 0;
  const AnimJoint* m_pBindPose = nullptr;  // J joints, 16-byte aligned
  const uint8_t* m_pJointIds = nullptr;    // J 32-bit ids
  const uint8_t* m_pUserFlags = nullptr;   // U bytes (null when U = 0)

  uint32_t JointId(uint32_t j) const { return animfmt::Read32(m_pJointIds + 4 * j); }
};

inline constexpr size_t kSkeletonHeaderSize = 0x30;
// Joints a skeleton may have: the joint maps hold 16-bit slots, and the
// spare slot J must fit.
inline constexpr uint32_t kMaxSkeletonJoints = 0xFFFE;

// Checks a skeleton record of size bytes (its stored size included) and
// fills view; false refuses it. The bind pose must be 16-byte aligned.
bool ValidateAnimSkeleton(const void* data, size_t size, SkeletonView& view);
// Fills view from a record that ValidateAnimSkeleton accepted.
void ViewSkeleton(const void* data, SkeletonView& view);

}  // namespace anim
