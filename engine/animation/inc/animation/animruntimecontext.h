#pragma once
// The engine's animation-runtime context: the spill buffers that pose jobs
// share, and the scheduling of a blend tree as one pose job for a skeleton
// modifier. A pose job decodes and blends the tree in its worker's scratch
// memory, takes a spill buffer of its own for as long as it runs, turns the
// top entry into local and object-space bone matrices and is attached to
// the skeleton modifier as its pending job.
#include <atomic>
#include <cstdint>

#include "animation/posestack.h"

struct JobFrame;
namespace mth {
struct Matrix44;
}
namespace script {
class Modifier_SKL;
}

namespace anim {

class AnimRuntimeContext {
 public:
  static constexpr uint32_t kSpillBuffers = 6;  // all a spill table holds
  static constexpr uint32_t kSpillBytes = 0x20000;
  static constexpr uint32_t kWorkingBytes = 98304;
  static constexpr uint32_t kStagingBytes = 16384;

  // Made on first use; null when its memory cannot be had.
  static AnimRuntimeContext* Get();
  // Frees the context (at shutdown, with no pose job running).
  static void Destroy();

  // Whether a skeleton of these counts leaves the job's working memory at
  // least two ring entries.
  static bool FitsWorkingMemory(uint32_t joints, uint32_t users);

  // Schedules the tree (root: branch 0 when there are branches, else leaf
  // 0) for the skeleton modifier with the skeleton's AnimSkeleton record
  // (16-byte aligned, its size in its own size word). The lists are copied
  // into the job's data. False, with a message, when the tree or the
  // skeleton is refused or no job can be queued; the modifier then keeps
  // its pose. With a root motion, the job writes it as bone 0's local and
  // object-space matrix after the pose (a copy travels with the job, so
  // the caller's matrix may change at once).
  static bool ScheduleTree(script::Modifier_SKL* skeleton, const AnimBlendBranch* branches, uint32_t branchCount,
                           const AnimBlendLeaf* leaves, uint32_t leafCount, const void* skeletonRecord,
                           const mth::Matrix44* rootMotion = nullptr);
  // The leaf playing an animation at a time in seconds.
  static AnimBlendLeaf MakeLeaf(const void* animation, float time);
  // One animation at a time in seconds, as a tree of one leaf.
  static bool ScheduleAnimation(script::Modifier_SKL* skeleton, const void* animation, float time,
                                const void* skeletonRecord);

  // The job body.
  static void RunJob(JobFrame* frame);

  const AnimSpillTable& GetSpillTable() const { return m_SpillTable; }
  // A free spill buffer for the running job, kSpillBuffers when none is
  // free; and its return.
  uint32_t ClaimSpill();
  void ReturnSpill(uint32_t index);

 private:
  AnimSpillTable m_SpillTable{};
  uint8_t* m_pSpillMemory = nullptr;
  std::atomic<uint32_t> m_FreeSpill{0};
};

}  // namespace anim
