#pragma once
// The job entries that the animation system and the vector-animation player
// hand to the job scheduler. Each sets the frame's result to 1 when done.
//
// Skeleton model-space job: value 0 the bone count n; input 0 the local
// matrices (n x 64 bytes), input 1 the parent table (n 32-bit ranks);
// output 0 the model-space matrices.
//
// Animation pose job (2 inputs, 4 constants, 2 values, 2 outputs):
//   input 0: PoseRequest items (value 0 their count; the first is used,
//            followed by the root matrix when its flags say so);
//   input 1: optional blend items (value 1 their count, 0 for none): the
//            reference pose, three 16-byte items per bone (rotation,
//            translation, scale), then the blend table, one byte per bone;
//   constant 0: the animation data; constant 1: the 48-byte evaluation
//   context; constant 2: the parent table; constant 3: the animation
//   library (LibraryInterface*), null when absent: every bone decodes to
//   the identity pose;
//   output 0: local matrices; output 1: model-space matrices.
// It decodes into the worker's scratch (kPoseScratchBytes).
//
// Player advance job: value 0 the frame time (float bits); constant 0 the
// vector-animation player (plyx::ServicesInterface*), null when absent:
// nothing is advanced.
//
// The interfaces travel in the job because the job runs on a worker
// thread: the queuing thread resolves them from their interface pointers
// (the Init functions below), and the worker never reads the registry.
#include <cstdint>

#include "kernel/job/jobrecord.h"
#include "kernel/math/matrix44.h"
#include "kernel/services/animation.h"

namespace anim {

inline constexpr uint32_t kPoseScratchBytes = 0x18000;

// The request of a pose: the animation, its bone count and the time. With
// kPoseRootSupplied the four items after the request hold bone 0's local
// matrix (root motion), which the job writes instead of the decoded one,
// after every other bone.
struct PoseRequest {
  static constexpr uint16_t kPoseRootSupplied = 1;

  const void* m_pAnimation;
  uint16_t m_BoneCount;
  uint16_t m_Flags;
  float m_Time;
};
static_assert(sizeof(PoseRequest) == 16, "one 16-byte input item");

// Items of input 1 for a bone count.
inline uint32_t BlendItemCount(uint32_t bones) { return 3 * bones + (bones + 15) / 16; }

// The local matrix of a joint: normalised rotation, rows scaled, the
// translation in row 3.
void JointToMatrix(mth::Matrix44& out, const Joint& joint);
// The pose of one bone: decoded (blend 255), reference (0) or blended with
// the factor blend / 255.
void BlendJoint(Joint& out, const Joint& reference, const Joint& decoded, uint8_t blend);
// model = local x parent model (affine, row vectors).
void MultiplyByParent(mth::Matrix44& model, const mth::Matrix44& local, const mth::Matrix44& parent);

void SkeletonModelSpaceJob(JobFrame* frame);
void AnimationPoseJob(JobFrame* frame);
void PlayerAdvanceJob(JobFrame* frame);

// Initialise a cleared record as a pose job with the animation library bound
// now (the caller fills the other parameters), and as a player advance job
// by frameTime seconds with the player bound now.
void InitPoseJob(JobRecord& job);
void InitPlayerAdvanceJob(JobRecord& job, float frameTime);

}  // namespace anim
