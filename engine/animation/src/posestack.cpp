/*
 * Evaluates a blend tree on a stack of poses. ProcessBlendTree has FlattenBlendTree turn the tree
 * into push, blend and mirror commands, children before parents, and then runs them: leaves push
 * entries, and a blend merges the top two into one. The newest entries live in a ring; PushPose
 * saves the oldest to an optional spill buffer before it can be overwritten, and PopPose brings it
 * back. PoseStackInit must run first, as it sets the sizes and offsets the rest depends on. The
 * pose storage belongs to the caller.
 */
#include "animation/posestack.h"

#include <cstdio>
#include <cstring>

#include "animation/animruntime.h"

namespace anim::AnimRuntime {

// Sums one slice per set mask bit: count 3, mask 5 and size 96 select records 0 and 2, so 192
// bytes.
uint32_t SpillTableSize(uint32_t count, uint32_t mask, uint32_t size) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if ((mask >> (i & 31)) & 1) total += Align16(size);
  return total;
}

// Cuts memory into back-to-back slices for the records whose mask bit is set; the others stay null
// with size 0 and give a stack no spill room. Returns count after the limit of 6, not the number
// of slices.
uint32_t SpillTableInit(AnimSpillTable& table, uint32_t count, uint32_t mask, uint32_t size, uint8_t* memory) {
  SpillTableClear(table);
  for (AnimSpillRecord& r : table.m_Records) r = {0, nullptr};
  if (count > 6) count = 6;
  for (uint32_t i = 0; i < count; ++i) {
    if (!((mask >> i) & 1)) continue;
    table.m_Records[i] = {Align16(size), memory};
    memory += Align16(size);
  }
  return count;
}

void SpillTableClear(AnimSpillTable& table) {
  for (AnimSpillRecord& r : table.m_Records)
    if (r.m_Size != 0) r = {0, nullptr};
}

// Memory holds three staging buffers and then the ring. Returns false with fewer than two ring
// entries, since a blend needs both operands in the ring at once.
bool PoseStackInit(AnimPoseStack& stack, const AnimSpillTable* spillTable, uint32_t spillIndex, uint8_t* memory,
                   size_t memorySize, uint32_t jointCount, uint32_t userChannelCount, uint32_t stagingSize,
                   uint32_t callbackSize) {
  stack = AnimPoseStack();
  const uint32_t s = StagingBufferSize(stagingSize, callbackSize);
  const uint32_t e = PoseEntrySize(jointCount, userChannelCount);
  stack.m_SpillIndex = spillIndex;
  for (uint32_t k = 0; k < 3; ++k) stack.m_pStaging[k] = memory + static_cast<size_t>(k) * s;
  stack.m_CallbackOffset = Align16(stagingSize) + 256;
  stack.m_CallbackSize = Align16(callbackSize);
  stack.m_pRing = memory + 3ull * s;
  stack.m_EntrySize = e;
  // The comparison keeps the unsigned subtraction from wrapping when memory is too small. With
  // 1000 bytes left and entries of 300, the ring gets 3 and 100 bytes stay unused.
  stack.m_RingCount = memorySize > 3ull * s ? static_cast<uint32_t>((memorySize - 3ull * s) / e) : 0u;
  if (spillTable != nullptr && spillIndex < 6) {
    stack.m_pSpill = spillTable->m_Records[spillIndex].m_pAddress;
    stack.m_SpillCapacity = spillTable->m_Records[spillIndex].m_Size / e;
    if (stack.m_pSpill == nullptr) stack.m_SpillCapacity = 0;
  }
  // Room for one joint and one channel more than asked: EvaluateLeaf writes an identity joint and
  // a zero behind the last real ones.
  stack.m_JointBytes = 48 * Align4(jointCount + 1);
  stack.m_UserBytes = 4 * Align4(userChannelCount + 1);
  stack.m_JointWeightBytes = Align4(jointCount);
  stack.m_UserWeightBytes = Align4(userChannelCount);
  stack.m_WeightOffset = 16;
  stack.m_JointCount = jointCount;
  stack.m_UserCount = userChannelCount;
  stack.m_Depth = 0;
  // Starting on the last entry makes the first push wrap to entry 0.
  stack.m_Top = stack.m_RingCount == 0 ? 0 : stack.m_RingCount - 1;
  return stack.m_RingCount >= 2;
}

namespace {

uint8_t* RingEntry(const AnimPoseStack& stack, uint32_t index) {
  return stack.m_pRing + static_cast<size_t>(index) * stack.m_EntrySize;
}
uint8_t* SpillEntry(const AnimPoseStack& stack, uint32_t index) {
  return stack.m_pSpill + static_cast<size_t>(index) * stack.m_EntrySize;
}

}  // namespace

// Depth 0 is the top. The view points into the ring, so its contents change once a push or pop
// reuses the slot. depth must be below m_RingCount; spilled entries cannot be reached.
void GetPose(const AnimPoseStack& stack, AnimPoseView& out, uint32_t depth) {
  int64_t index = static_cast<int64_t>(stack.m_Top) - depth;
  // Ring of 4, top 1, depth 3: 1 - 3 = -2, plus 4 is entry 2.
  if (index < 0) index += stack.m_RingCount;
  uint8_t* entry = RingEntry(stack, static_cast<uint32_t>(index));
  out.m_pJoints = reinterpret_cast<AnimJoint*>(entry);
  out.m_pUser = reinterpret_cast<float*>(entry + stack.m_JointBytes);
  uint8_t* flags = entry + stack.m_JointBytes + stack.m_UserBytes;
  out.m_pFlags = reinterpret_cast<uint32_t*>(flags);
  out.m_pJointWeights = flags + stack.m_WeightOffset;
  out.m_pUserWeights = out.m_pJointWeights + stack.m_JointWeightBytes;
}

// The new top is not cleared and holds old bytes until the caller fills it. Without spill room the
// oldest entry is not saved, and the next push overwrites it.
void PushPose(AnimPoseStack& stack) {
  const uint32_t n = stack.m_RingCount;
  stack.m_Top = stack.m_Top + 1 == n ? 0 : stack.m_Top + 1;
  stack.m_Depth += 1;
  // The ring is full: the oldest entry, which the next push overwrites,
  // goes to the spill buffer.
  if (stack.m_Depth >= n && stack.m_pSpill != nullptr && stack.m_Depth - n < stack.m_SpillCapacity) {
    // With a ring of 4, the fourth push saves entry 0 to spill slot 0; the fifth reuses entry 0
    // and saves entry 1 to slot 1.
    const uint32_t oldest = stack.m_Top + 1 == n ? 0 : stack.m_Top + 1;
    std::memcpy(SpillEntry(stack, stack.m_Depth - n), RingEntry(stack, oldest), stack.m_EntrySize);
  }
}

// Needs at least one entry, as m_Depth is unsigned and would wrap below 0.
void PopPose(AnimPoseStack& stack) {
  const uint32_t n = stack.m_RingCount;
  const uint32_t old = stack.m_Top;
  stack.m_Top = stack.m_Top == 0 ? n - 1 : stack.m_Top - 1;
  // The freed ring slot is the one a spilled entry once gave up, so the copy returns there: with a
  // ring of 4 and depth 5, spill slot 0 goes back to entry 0. The slot number uses the old depth,
  // which is why the decrement comes last.
  if (stack.m_Depth > n && stack.m_pSpill != nullptr && stack.m_Depth - n - 1 < stack.m_SpillCapacity)
    std::memcpy(RingEntry(stack, old), SpillEntry(stack, stack.m_Depth - n - 1), stack.m_EntrySize);
  stack.m_Depth -= 1;
}

// count is in units of 16 bytes, and the two regions must not overlap.
void CopyQuads(void* destination, const void* source, uint32_t count) {
  std::memcpy(destination, source, static_cast<size_t>(count) * 16);
}

void PoseStackFinish(AnimPoseStack&) {}

// Returns the number of commands, or -1 for a refused tree. A branch over two leaves gives push,
// push, blend: 3 commands, with depth going 1, 2, 1. A missing child is refused because the blends
// then use up more entries than the leaves supply, and a cycle runs into one of the limits.
int32_t FlattenBlendTree(AnimCommand* commands, uint32_t capacity, uint16_t root, const AnimBlendBranch* branches,
                         uint32_t branchCount, const AnimBlendLeaf* leaves, uint32_t leafCount,
                         uint32_t entryCapacity) {
  // Iterative post-order walk: a frame is a branch reference and how many
  // of its children have been emitted. The walk can never be deeper than
  // the command list is long.
  struct Frame {
    uint16_t m_Branch;
    uint8_t m_Stage;
  };
  Frame frames[kMaxAnimCommands];
  uint32_t frameCount = 0;
  uint32_t count = 0;
  uint32_t depth = 0;  // entries on the stack once the emitted commands run

  auto emit = [&](uint16_t op, uint32_t record) -> bool {
    if (count >= capacity) return false;
    commands[count++] = {op, 0, record};
    return true;
  };
  // Leaf or branch start; false refuses the tree.
  auto visit = [&](uint16_t reference) -> bool {
    // Tested before the leaf bit, so a reference with both bits counts as a branch.
    if (reference & kNodeBranch) {
      const uint32_t index = reference & ~kNodeBranch & 0x7FFF;
      if (index >= branchCount || frameCount >= kMaxAnimCommands) return false;
      frames[frameCount++] = {static_cast<uint16_t>(index), 0};
      return true;
    }
    if (reference & kNodeLeaf) {
      const uint32_t index = reference & ~kNodeLeaf;
      if (index >= leafCount) return false;
      const AnimBlendLeaf& leaf = leaves[index];
      if (!emit((leaf.m_Flags & 6) ? kOpPushCopy : kOpPushEvaluate, index)) return false;
      // Checked while flattening, so a tree too deep for the stack is refused before any pose is
      // touched.
      if (++depth > entryCapacity) return false;
      if ((leaf.m_Flags & 1) && !emit(kOpMirror, index)) return false;
    }
    return true;  // no node: nothing
  };

  // The root keeps only its low 14 bits as index.
  uint16_t rootReference = root;
  if (root & kNodeBranch) rootReference = static_cast<uint16_t>(kNodeBranch | (root & 0x3FFF));
  else if (root & kNodeLeaf) rootReference = static_cast<uint16_t>(kNodeLeaf | (root & 0x3FFF));
  if (!visit(rootReference)) return -1;
  while (frameCount != 0) {
    Frame& top = frames[frameCount - 1];
    const AnimBlendBranch& branch = branches[top.m_Branch];
    if (top.m_Stage < 2) {
      const uint16_t child = top.m_Stage == 0 ? branch.m_ChildA : branch.m_ChildB;
      ++top.m_Stage;
      if (!visit(child)) return -1;
      continue;
    }
    // Both children done: blend the two top entries.
    if (depth < 2) return -1;
    if (!emit(kOpBlend, top.m_Branch)) return -1;
    --depth;
    // Comes after the blend so that it mirrors the merged pose, now on top.
    if ((branch.m_Flags & 1) && !emit(kOpMirror, top.m_Branch)) return -1;
    --frameCount;
  }
  if (depth != 1) return -1;
  return static_cast<int32_t>(count);
}

namespace {

// Fills the top entry, which must already be pushed. Bind pose and zeros go in first, so a leaf
// without usable data still leaves a whole pose; its flags of 0 give it full weight in blends.
void EvaluateLeaf(AnimPoseStack& stack, const AnimBlendLeaf& leaf, const SkeletonView& skeleton) {
  AnimPoseView pose;
  GetPose(stack, pose, 0);
  const uint32_t joints = stack.m_JointCount;
  const uint32_t users = stack.m_UserCount;
  for (uint32_t j = 0; j < joints; ++j) pose.m_pJoints[j] = skeleton.m_pBindPose ? skeleton.m_pBindPose[j] : kRestJoint;
  pose.m_pJoints[joints] = kIdentityJoint;
  for (uint32_t u = 0; u <= users; ++u) pose.m_pUser[u] = 0.0f;
  *pose.m_pFlags = 0;
  const uint8_t* data = static_cast<const uint8_t*>(leaf.m_pSource);
  if (data == nullptr || animfmt::Read32(data) != kAnimationTag) {
    std::printf("edgeAnim: unexpected animation tag\n");
    return;
  }
  AnimationView animation;
  ViewAnimation(data, animation);
  if (animation.m_WeightSize != 0) {
    *pose.m_pFlags = kPoseJointWeights | kPoseUserWeights;
    // Never more than the entry's weight bytes.
    const uint32_t room = Align16(stack.m_JointWeightBytes + stack.m_UserWeightBytes);
    const uint32_t bytes = animation.m_WeightSize < room ? animation.m_WeightSize : room;
    std::memcpy(pose.m_pJointWeights, animation.m_pWeights, bytes);
  }
  uint16_t maps[kJointMapCapacity];
  BindJointMap(animation, skeleton, maps);
  DecompressPose(pose.m_pJoints, pose.m_pUser, animation, FindBlock(animation, leaf.m_Time), maps);
}

}  // namespace

// The checks come before the first push, so a refusal leaves the stack as it was. On success the
// result is one new top entry.
bool ProcessBlendTree(AnimPoseStack& stack, uint16_t root, const AnimBlendBranch* branches, uint32_t branchCount,
                      const AnimBlendLeaf* leaves, uint32_t leafCount, const SkeletonView& skeleton,
                      const AnimMirrorPair* mirrorPairs, uint32_t mirrorPairCount) {
  AnimCommand commands[kMaxAnimCommands];
  // A visited node emits at most two commands, its push or blend and a mirror. One branch and two
  // leaves get 8 slots and need 6 at most; a tree that reuses records often enough can run out and
  // is refused. The 64-bit sum cannot wrap.
  const uint64_t wanted = (static_cast<uint64_t>(branchCount) + leafCount) * 2 + 2;
  const uint32_t capacity = wanted < kMaxAnimCommands ? static_cast<uint32_t>(wanted) : kMaxAnimCommands;
  // Ring and spill together bound the depth, reckoned from an empty stack.
  const int32_t count = FlattenBlendTree(commands, capacity, root, branches, branchCount, leaves, leafCount,
                                         stack.m_RingCount + stack.m_SpillCapacity);
  bool pairsInside = mirrorPairs != nullptr || mirrorPairCount == 0;
  // MirrorPose indexes joints unchecked, so pairs outside the pose must be caught here.
  for (uint32_t p = 0; pairsInside && p < mirrorPairCount; ++p)
    pairsInside = mirrorPairs[p].m_JointA < stack.m_JointCount && mirrorPairs[p].m_JointB < stack.m_JointCount;
  if (count < 0 || !pairsInside || stack.m_RingCount < 2 || skeleton.m_JointCount != stack.m_JointCount ||
      skeleton.m_UserCount != stack.m_UserCount) {
    std::printf("edgeAnim: blend tree refused\n");
    return false;
  }
  for (int32_t c = 0; c < count; ++c) {
    const AnimCommand& command = commands[c];
    switch (command.m_Op) {
      case kOpPushEvaluate:
        PushPose(stack);
        EvaluateLeaf(stack, leaves[command.m_Record], skeleton);
        break;
      case kOpPushCopy: {
        const AnimBlendLeaf& leaf = leaves[command.m_Record];
        PushPose(stack);
        AnimPoseView pose;
        GetPose(stack, pose, 0);
        // Either way the whole entry is copied, flags and weights included, so the source must
        // have this stack's layout and size.
        if (leaf.m_Flags & 2) std::memcpy(pose.m_pJoints, leaf.m_pSource, stack.m_EntrySize);
        else CopyQuads(pose.m_pJoints, leaf.m_pSource, stack.m_EntrySize / 16);
        break;
      }
      case kOpBlend: {
        const AnimBlendBranch& branch = branches[command.m_Record];
        const uint32_t kind = branch.m_Kind;
        if (kind <= 6) {
          // Child A was pushed first and lies at depth 1, child B at 0. Even kinds exchange them:
          // kind 5 gives A minus B, kind 6 B minus A.
          const bool swapped = kind == 2 || kind == 4 || kind == 6;
          BlendPoses(stack, 1, swapped ? 0 : 1, swapped ? 1 : 0, kind, branch.m_Factor, skeleton);
        }
        // The result was written to depth 1, so dropping the top exposes it. A kind above 6 skips
        // the blend, and child A is left as the result.
        PopPose(stack);
        break;
      }
      case kOpMirror: {
        AnimPoseView pose;
        GetPose(stack, pose, 0);
        MirrorPose(pose.m_pJoints, pose.m_pJointWeights, mirrorPairs, mirrorPairCount);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace anim::AnimRuntime
