#pragma once
// The pose stack: a ring of pose entries in working memory the caller
// provides, spilled into a caller-owned buffer when a blend tree is deeper
// than the ring; the blend tree's leaves push decoded animations (or copy
// stored poses) and its branches blend the two top entries. Nothing here
// allocates or keeps global state; one stack is used by one thread.
#include <cstddef>
#include <cstdint>

#include "animation/compressedanimation.h"

namespace anim {

// Pose flag bits.
inline constexpr uint32_t kPoseJointWeights = 1;
inline constexpr uint32_t kPoseUserWeights = 2;
inline constexpr uint32_t kPoseCarried = 4;

// A blend of the two entries its children produce (16 bytes).
struct AnimBlendBranch {
  uint16_t m_Kind;    // 0..6; above 6 pops without blending
  uint16_t m_ChildA;  // node references
  uint16_t m_ChildB;
  uint8_t m_Flags;    // bit 0: mirror the result
  uint8_t m_Unused0;
  float m_Factor;
  uint32_t m_Unused1;
};
static_assert(sizeof(AnimBlendBranch) == 16);

// One animation (or stored pose) at one time (16 bytes: the source pointer
// takes the record's last word on 64-bit machines).
struct AnimBlendLeaf {
  const void* m_pSource;  // CompressedAnimation, or a stored pose entry
  uint16_t m_EngineValue;
  uint8_t m_Flags;  // bit 0 mirror, bit 1 stored pose byte by byte, bit 2 stored pose in 16-byte units
  uint8_t m_Unused;
  float m_Time;
};
static_assert(sizeof(AnimBlendLeaf) == 16);

// Node references: bit 14 = branch, else bit 15 = leaf, index in the rest.
inline constexpr uint16_t kNodeBranch = 0x4000;
inline constexpr uint16_t kNodeLeaf = 0x8000;

enum AnimOp : uint16_t {
  kOpEnd = 0,
  kOpEvaluate = 1,
  kOpPushEvaluate = 2,
  kOpBlend = 3,
  kOpMirror = 4,
  kOpPushCopy = 5,
};

// One command of a flattened tree: the op and the index of its leaf or
// branch record.
struct AnimCommand {
  uint16_t m_Op;
  uint16_t m_Unused;
  uint32_t m_Record;
};
static_assert(sizeof(AnimCommand) == 8);

// Commands one evaluation may run: larger trees give no pose.
inline constexpr uint32_t kMaxAnimCommands = 1024;

// Left/right joint pair and its component code.
struct AnimMirrorPair {
  uint16_t m_JointA;
  uint16_t m_JointB;
  uint32_t m_Code;
};
static_assert(sizeof(AnimMirrorPair) == 8);

struct AnimSpillRecord {
  uint32_t m_Size;
  uint8_t* m_pAddress;
};
struct AnimSpillTable {
  AnimSpillRecord m_Records[6];
};

struct AnimPoseStack {
  uint32_t m_SpillIndex;
  uint8_t* m_pStaging[3];
  uint32_t m_CallbackOffset;
  uint32_t m_CallbackSize;
  uint8_t* m_pRing;
  uint32_t m_RingCount;  // N
  uint8_t* m_pSpill;
  uint32_t m_SpillCapacity;
  uint32_t m_EntrySize;  // E
  uint32_t m_JointBytes, m_UserBytes;
  uint32_t m_JointWeightBytes, m_UserWeightBytes;
  uint32_t m_WeightOffset;  // of the joint weights from the flag block
  uint32_t m_Depth;
  uint32_t m_Top;
  uint32_t m_JointCount, m_UserCount;
};

// The parts of one entry.
struct AnimPoseView {
  AnimJoint* m_pJoints;
  uint8_t* m_pJointWeights;
  float* m_pUser;
  uint8_t* m_pUserWeights;
  uint32_t* m_pFlags;
};

namespace AnimRuntime {

inline constexpr uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }
inline constexpr uint32_t Align16(uint32_t n) { return (n + 15) & ~15u; }
// Entry size E of a skeleton with J joints and U user channels.
inline constexpr uint32_t PoseEntrySize(uint32_t joints, uint32_t users) {
  return 48 * Align4(joints + 1) + 4 * Align4(users + 1) + 16 + Align16(Align4(joints) + Align4(users));
}
// Staging buffer size S for the stack's staging and callback sizes.
inline constexpr uint32_t StagingBufferSize(uint32_t stagingSize, uint32_t callbackSize) {
  return Align16(stagingSize) + 256 + Align16(callbackSize);
}

uint32_t SpillTableSize(uint32_t count, uint32_t mask, uint32_t size);
uint32_t SpillTableInit(AnimSpillTable& table, uint32_t count, uint32_t mask, uint32_t size, uint8_t* memory);
void SpillTableClear(AnimSpillTable& table);

// Lays the stack over memory (16-byte aligned). False when the memory
// holds fewer than two entries: the stack is then unusable.
bool PoseStackInit(AnimPoseStack& stack, const AnimSpillTable* spillTable, uint32_t spillIndex, uint8_t* memory,
                   size_t memorySize, uint32_t jointCount, uint32_t userChannelCount, uint32_t stagingSize,
                   uint32_t callbackSize);
void GetPose(const AnimPoseStack& stack, AnimPoseView& out, uint32_t depth);
void PushPose(AnimPoseStack& stack);
void PopPose(AnimPoseStack& stack);
void CopyQuads(void* destination, const void* source, uint32_t count);
void PoseStackFinish(AnimPoseStack& stack);

// Flattens the tree under root into commands (post-order). Returns the
// command count (without the end command), or -1 when the tree is refused:
// more commands than capacity, a reference to a missing record, a blend
// with fewer than two entries, or more entries at once than the ring and
// spill buffer hold.
int32_t FlattenBlendTree(AnimCommand* commands, uint32_t capacity, uint16_t root, const AnimBlendBranch* branches,
                         uint32_t branchCount, const AnimBlendLeaf* leaves, uint32_t leafCount,
                         uint32_t entryCapacity);

// Evaluates the tree into the stack: one entry (the pose) when it returns
// true; false (with a message) when the tree is refused. Animations of
// leaves must have passed ValidateCompressedAnimation; a leaf whose record
// carries another tag is reported and keeps the bind pose.
bool ProcessBlendTree(AnimPoseStack& stack, uint16_t root, const AnimBlendBranch* branches, uint32_t branchCount,
                      const AnimBlendLeaf* leaves, uint32_t leafCount, const SkeletonView& skeleton,
                      const AnimMirrorPair* mirrorPairs, uint32_t mirrorPairCount);

// ---- blends (posestack's branches) ----
uint32_t BlendModeOfKind(uint32_t kind);
void BlendPoses(AnimPoseStack& stack, uint32_t destinationDepth, uint32_t depthA, uint32_t depthB, uint32_t kind,
                float factor, const SkeletonView& skeleton);
// Kernels: weights may be null (255 everywhere); mode 0, 16 or 17 for the
// additive ones; user flags may be null.
void BlendJointsLinear(AnimJoint* dst, uint8_t* dstW, const AnimJoint* a, const uint8_t* aW, const AnimJoint* b,
                       const uint8_t* bW, float f, uint32_t count);
void BlendUserLinear(float* dst, uint8_t* dstW, const float* a, const uint8_t* aW, const float* b, const uint8_t* bW,
                     float f, const uint8_t* flags, uint32_t count);
void BlendJointsAdditive(AnimJoint* dst, uint8_t* dstW, const AnimJoint* a, const uint8_t* aW, const AnimJoint* b,
                         const uint8_t* bW, float f, uint32_t mode, uint32_t count);
void BlendUserAdditive(float* dst, uint8_t* dstW, const float* a, const uint8_t* aW, const float* b, const uint8_t* bW,
                       float f, uint32_t mode, const uint8_t* flags, uint32_t count);
void MirrorPose(AnimJoint* joints, uint8_t* jointWeights, const AnimMirrorPair* pairs, uint32_t pairCount);

}  // namespace AnimRuntime
}  // namespace anim
