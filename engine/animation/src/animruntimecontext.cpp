/*
 * Turns blend trees into skeleton poses on worker threads. ScheduleTree checks the skeleton record
 * and the tree, copies the tree and root motion into one block and submits a job; RunJob evaluates
 * the tree on a pose stack in the job's scratch memory and writes the local and model matrices.
 * All jobs share one context, made by the first Get, which owns the spill memory and hands out its
 * buffers through a bit mask. Jobs keep a bare pointer to it, so Destroy may run only when no job
 * is pending.
 */
#include "animation/animruntimecontext.h"

#include <cstring>
#include <new>
#include <thread>

#include "animation/compressedanimation.h"
#include "kernel/anim/animjobs.h"
#include "kernel/app/log.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/modifier_skl.h"

namespace anim {

namespace {

// Stored with release order and read with acquire order, so a thread that sees the pointer also
// sees the finished spill table behind it.
std::atomic<AnimRuntimeContext*> g_pRuntimeContext{nullptr};

// One bit for each buffer, set while the buffer is free: 4 buffers would give binary 1111. The
// shift needs fewer than 32 buffers.
constexpr uint32_t kAllSpill = (1u << AnimRuntimeContext::kSpillBuffers) - 1;

// The context was built with placement new, so its destructor is called by hand before the block
// is freed. The spill memory comes as an argument and is null when its allocation failed.
void FreeRuntimeContext(AnimRuntimeContext* context, uint8_t* spill) {
  if (spill) mem::GetAllocator()->FreeAligned(spill);
  context->~AnimRuntimeContext();
  mem::GetAllocator()->FreeAligned(context);
}

uint32_t RingEntries(uint32_t joints, uint32_t users) {
  const uint32_t staging = 3 * AnimRuntime::StagingBufferSize(AnimRuntimeContext::kStagingBytes, 0);
  const uint32_t entry = AnimRuntime::PoseEntrySize(joints, users);
  // The number of whole poses that fit behind the three staging buffers: 1000 bytes left over and
  // entries of 300 bytes give 3. The comparison keeps the unsigned subtraction from wrapping when
  // staging alone fills the memory.
  return AnimRuntimeContext::kWorkingBytes > staging ? (AnimRuntimeContext::kWorkingBytes - staging) / entry : 0u;
}

bool ViewRecord(const void* record, SkeletonView& view) {
  if (record == nullptr) return false;
  // The record carries its own size in the four bytes at offset 4.
  const uint32_t size = animfmt::Read32(static_cast<const uint8_t*>(record) + 4);
  return ValidateAnimSkeleton(record, size, view);
}

}  // namespace

// Makes the context on first use without a lock. Null means that memory ran out; nothing is kept
// in that case, so the next call tries again.
AnimRuntimeContext* AnimRuntimeContext::Get() {
  if (AnimRuntimeContext* context = g_pRuntimeContext.load(std::memory_order_acquire)) return context;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator ? allocator->AllocAligned(sizeof(AnimRuntimeContext), 16) : nullptr;
  if (!block) return nullptr;
  auto* context = new (block) AnimRuntimeContext();
  const uint32_t bytes = AnimRuntime::SpillTableSize(kSpillBuffers, kAllSpill, kSpillBytes);
  context->m_pSpillMemory = static_cast<uint8_t*>(allocator->AllocAligned(bytes, 16));
  if (!context->m_pSpillMemory) {
    FreeRuntimeContext(context, nullptr);
    return nullptr;
  }
  AnimRuntime::SpillTableInit(context->m_SpillTable, kSpillBuffers, kAllSpill, kSpillBytes, context->m_pSpillMemory);
  context->m_FreeSpill.store(kAllSpill, std::memory_order_release);
  AnimRuntimeContext* expected = nullptr;
  // Several threads may get this far with a context each, but only one exchange succeeds. The
  // others free theirs and return the winner's, which the failed exchange has put in expected.
  if (!g_pRuntimeContext.compare_exchange_strong(expected, context, std::memory_order_acq_rel)) {
    FreeRuntimeContext(context, context->m_pSpillMemory);  // another thread made it first
    return expected;
  }
  return context;
}

void AnimRuntimeContext::Destroy() {
  if (AnimRuntimeContext* context = g_pRuntimeContext.exchange(nullptr, std::memory_order_acq_rel))
    FreeRuntimeContext(context, context->m_pSpillMemory);
}

// Takes the lowest free buffer: a mask of binary 0110 gives index 1 and leaves 0100. A failed
// exchange reloads the mask, so each retry works on the current one. kSpillBuffers as the result
// means that none is free.
uint32_t AnimRuntimeContext::ClaimSpill() {
  uint32_t free = m_FreeSpill.load(std::memory_order_acquire);
  while (free != 0) {
    const uint32_t index = static_cast<uint32_t>(__builtin_ctz(free));
    if (m_FreeSpill.compare_exchange_weak(free, free & ~(1u << index), std::memory_order_acq_rel)) return index;
  }
  return kSpillBuffers;
}

void AnimRuntimeContext::ReturnSpill(uint32_t index) {
  // The test keeps the none value of ClaimSpill from setting a bit outside the mask.
  if (index < kSpillBuffers) m_FreeSpill.fetch_or(1u << index, std::memory_order_acq_rel);
}

bool AnimRuntimeContext::FitsWorkingMemory(uint32_t joints, uint32_t users) { return RingEntries(joints, users) >= 2; }

bool AnimRuntimeContext::ScheduleTree(script::Modifier_SKL* skeleton, const AnimBlendBranch* branches,
                                      uint32_t branchCount, const AnimBlendLeaf* leaves, uint32_t leafCount,
                                      const void* skeletonRecord, const mth::Matrix44* rootMotion) {
  SkeletonView view;
  if (!skeleton || !ViewRecord(skeletonRecord, view)) {
    APP_Log("Animation: no valid skeleton record to schedule a pose for");
    return false;
  }
  // The job pairs joint b of the record with bone b of the skeleton, so the two counts have to
  // agree.
  if (view.m_JointCount != skeleton->GetBoneCount()) {
    APP_Log("Animation: skeleton record of %u joints for a skeleton of %u bones", view.m_JointCount,
            skeleton->GetBoneCount());
    return false;
  }
  if (!FitsWorkingMemory(view.m_JointCount, view.m_UserCount)) {
    APP_Log("Animation: skeleton of %u joints and %u channels too large for the pose job", view.m_JointCount,
            view.m_UserCount);
    return false;
  }
  // The tree must flatten within the command list and what the ring and a
  // spill buffer hold; the job would otherwise give no pose.
  const uint16_t root = branchCount > 0 ? kNodeBranch : kNodeLeaf;
  // This is a trial run: only the result code is used and the commands are dropped, as the job is
  // given the tree itself. It lets the caller learn of a refusal now instead of getting no pose
  // later.
  AnimCommand commands[kMaxAnimCommands];
  const uint32_t capacity =
      RingEntries(view.m_JointCount, view.m_UserCount) + kSpillBytes / AnimRuntime::PoseEntrySize(view.m_JointCount, view.m_UserCount);
  if (leafCount == 0 || leafCount > 0x3FFF || branchCount > 0x3FFF ||
      AnimRuntime::FlattenBlendTree(commands, kMaxAnimCommands, root, branches, branchCount, leaves, leafCount,
                                    capacity) < 0) {
    APP_Log("Animation: blend tree of %u branches and %u leaves refused", branchCount, leafCount);
    return false;
  }
  AnimRuntimeContext* context = Get();
  JobScheduler* scheduler = JobScheduler::GetInstance();
  if (!context || !scheduler) return false;

  // The job's data: the leaves, the branches, then the root motion.
  const size_t leafBytes = sizeof(AnimBlendLeaf) * leafCount, branchBytes = sizeof(AnimBlendBranch) * branchCount;
  const size_t motionBytes = rootMotion ? sizeof(mth::Matrix44) : 0;
  // One block holds all parts, so one call frees it. Until the job is submitted each failure has
  // to free it here. Only the leaves are copied, not the animation data they point at, which must
  // outlive the job.
  auto* data = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(leafBytes + branchBytes + motionBytes, 16));
  if (!data) return false;
  std::memcpy(data, leaves, leafBytes);
  if (branchBytes) std::memcpy(data + leafBytes, branches, branchBytes);
  if (motionBytes) std::memcpy(data + leafBytes + branchBytes, rootMotion, motionBytes);

  // The previous job must be done before its outputs are handed out again.
  skeleton->SyncPendingJob();
  JobRecord* job = scheduler->NewJob();
  if (!job) {
    mem::GetAllocator()->FreeAligned(data);
    return false;
  }
  const uint32_t bones = skeleton->GetBoneCount();
  job->Init(&AnimRuntimeContext::RunJob, 2, 3, 2, 3, kWorkingBytes, 0, 0);
  job->SetInput(0, data, leafBytes);
  // A missing part is passed as null with size 0; RunJob tells from a null input 2 that there is
  // no root motion.
  job->SetInput(1, branchBytes ? data + leafBytes : nullptr, branchBytes);
  job->SetInput(2, motionBytes ? data + leafBytes + branchBytes : nullptr, motionBytes);
  // The skeleton record is passed by address and not copied, so it has to stay in place until the
  // job is done.
  job->SetConstant(0, reinterpret_cast<uintptr_t>(skeletonRecord), animfmt::Read32(static_cast<const uint8_t*>(skeletonRecord) + 4));
  job->SetConstant(1, reinterpret_cast<uintptr_t>(context), sizeof(AnimRuntimeContext));
  // The size is rounded up to whole groups of four entries: 5 bones give 8 entries, or 32 bytes.
  job->SetConstant(2, reinterpret_cast<uintptr_t>(skeleton->GetParents()), uintptr_t{(bones + 3) & ~3u} * 4);
  job->SetValue(0, leafCount, 4);
  job->SetValue(1, branchCount, 4);
  // The size also carries the bone count: RunJob divides it by the size of a matrix to get the
  // count back.
  job->SetOutput(0, skeleton->GetWritableLocals(), uintptr_t{bones} * sizeof(mth::Matrix44));
  job->SetOutput(1, skeleton->GetWritableBuffer(skeleton->GetCurrentIndex()), uintptr_t{bones} * sizeof(mth::Matrix44));
  if (!scheduler->SubmitJob(job, 0)) {
    mem::GetAllocator()->FreeAligned(data);
    return false;
  }
  // From here the data block belongs with the pending job and is no longer freed by this function.
  skeleton->SetPendingJob(job, data);
  return true;
}

AnimBlendLeaf AnimRuntimeContext::MakeLeaf(const void* animation, float time) {
  // The engine value is read from the animation's own header; a null animation gives 0 and is
  // never read.
  const uint16_t engineValue =
      animation != nullptr ? animfmt::Read16(static_cast<const uint8_t*>(animation) + animfmt::kEngineValue) : 0;
  return {animation, engineValue, 0, 0, time};
}

bool AnimRuntimeContext::ScheduleAnimation(script::Modifier_SKL* skeleton, const void* animation, float time,
                                           const void* skeletonRecord) {
  // A leaf on the stack is enough, since ScheduleTree copies it before it returns.
  const AnimBlendLeaf leaf = MakeLeaf(animation, time);
  return ScheduleTree(skeleton, nullptr, 0, &leaf, 1, skeletonRecord);
}

void AnimRuntimeContext::RunJob(JobFrame* frame) {
  JobRecord* job = frame->m_pJob;
  // Set before the first test, so a job that gives no pose ends with the same result as one that
  // does.
  frame->m_Result = 1;
  const auto* leaves = reinterpret_cast<const AnimBlendLeaf*>(job->Input(0).m_Value);
  const auto* branches = reinterpret_cast<const AnimBlendBranch*>(job->Input(1).m_Value);
  const auto leafCount = static_cast<uint32_t>(job->Value(0).m_Value);
  const auto branchCount = static_cast<uint32_t>(job->Value(1).m_Value);
  const void* record = reinterpret_cast<const void*>(job->Constant(0).m_Value);
  auto* context = reinterpret_cast<AnimRuntimeContext*>(job->Constant(1).m_Value);
  const auto* parents = reinterpret_cast<const int32_t*>(job->Constant(2).m_Value);
  auto* local = reinterpret_cast<mth::Matrix44*>(job->Output(0).m_Value);
  auto* model = reinterpret_cast<mth::Matrix44*>(job->Output(1).m_Value);
  const auto bones = static_cast<uint32_t>(job->Output(0).m_Size / sizeof(mth::Matrix44));
  if (!frame->m_pScratch || job->m_ScratchBytes < kWorkingBytes || !context || !record) return;

  SkeletonView view;
  // ScheduleTree has validated this record already, so it is only viewed here.
  ViewSkeleton(record, view);
  // Each running job has a spill buffer of its own: jobs on other workers
  // spill at the same time. All of them are held only while as many jobs
  // run; wait for one to come back.
  uint32_t spill = context->ClaimSpill();
  while (spill == kSpillBuffers) {
    std::this_thread::yield();
    spill = context->ClaimSpill();
  }
  AnimPoseStack stack;
  if (AnimRuntime::PoseStackInit(stack, &context->m_SpillTable, spill, static_cast<uint8_t*>(frame->m_pScratch),
                                 kWorkingBytes, view.m_JointCount, view.m_UserCount, kStagingBytes, 0)) {
    const uint16_t root = branchCount > 0 ? kNodeBranch : kNodeLeaf;
    if (AnimRuntime::ProcessBlendTree(stack, root, branches, branchCount, leaves, leafCount, view, nullptr, 0)) {
      AnimPoseView pose;
      AnimRuntime::GetPose(stack, pose, 0);
      // The joint weights are read only when the pose is flagged as having them.
      const bool weighted = (*pose.m_pFlags & kPoseJointWeights) != 0;
      const uint32_t count = view.m_JointCount < bones ? view.m_JointCount : bones;
      for (uint32_t b = 0; b < count; ++b) {
        Joint joint = pose.m_pJoints[b];
        // A joint the tree left unweighted takes (part of) the bind pose.
        if (weighted) BlendJoint(joint, view.m_pBindPose[b], pose.m_pJoints[b], pose.m_pJointWeights[b]);
        JointToMatrix(local[b], joint);
        const int32_t parent = parents ? parents[b] : -1;
        // Model matrices are built in rank order, so a parent is usable only when it comes before
        // its child. Bone 3 with parent 1 multiplies by the finished model[1]; with parent 5 it is
        // treated as a root, because model[5] has not been written yet.
        if (parent < 0 || static_cast<uint32_t>(parent) >= b)
          model[b] = local[b];
        else
          MultiplyByParent(model[b], local[b], model[parent]);
      }
      // The root motion of the frame stands in bone 0 once the pose is made.
      const auto* motion = reinterpret_cast<const mth::Matrix44*>(job->Input(2).m_Value);
      // This comes after the loop on purpose: the children's model matrices are built from the
      // animated bone 0, and only bone 0 itself is replaced.
      if (motion && bones > 0) {
        local[0] = *motion;
        model[0] = *motion;
      }
    }
    AnimRuntime::PoseStackFinish(stack);
  } else {
    APP_Log("Animation: skeleton too large for the pose job's memory");
  }
  // Every path past the claim has to reach this line. A buffer that is not returned is lost to
  // later jobs, and once all were lost the loop above would wait forever.
  context->ReturnSpill(spill);
}

}  // namespace anim
