/*
 * Finds bones by channel, stores local bone matrices, and waits for a pending job before freeing
 * its input buffer.
 */
#include "kernel/anim/skeleton.h"

#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"

int32_t SkeletonDef::GetRankByChannel(uint32_t channel) const {
  for (uint32_t i = 0; i < m_BoneCount; ++i)
    if (m_pChannels[i] == channel) return static_cast<int32_t>(i);
  return -1;
}

void Skeleton::SetBoneMatrix(uint32_t bone, const mth::Matrix44& matrix) {
  if (bone >= m_BoneCount) return;
  // All four rows: root motion moves the bone through row 3.
  m_pLocal[bone] = matrix;
  m_PoseState = kPosePending;
}

// The wait precedes the free, so the job has finished with the buffer; a second call finds both
// pointers null and does nothing.
void Skeleton::SyncPendingJob() {
  if (m_pPendingJob) {
    if (JobScheduler* scheduler = JobScheduler::GetInstance()) scheduler->WaitForRecord(m_pPendingJob);
    m_pPendingJob = nullptr;
  }
  if (m_pPendingInput) {
    mem::GetAllocator()->FreeAligned(m_pPendingInput);
    m_pPendingInput = nullptr;
  }
}
