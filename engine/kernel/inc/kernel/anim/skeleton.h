#pragma once
// The part of a skeleton that the kernel's animation player and jobs work
// on. The skeleton modifier owns it and reads its matrices after waiting for
// the attached job.
#include <cstdint>

#include "kernel/math/matrix44.h"

struct JobRecord;

// The bones of a skeleton by animation channel.
struct SkeletonDef {
  const uint32_t* m_pChannels;  // channel id per bone rank
  uint32_t m_BoneCount;
  // The definition's local matrix per bone rank (its rest pose), or null
  // when the definition carries none.
  const mth::Matrix44* m_pDefinitionLocal = nullptr;

  // The rank of the bone that plays the channel, or -1.
  int32_t GetRankByChannel(uint32_t channel) const;
};

struct Skeleton {
  static constexpr uint16_t kPosePending = 256;

  const SkeletonDef* m_pDef;
  uint32_t m_BoneCount;
  mth::Matrix44* m_pLocal;       // bone count matrices, 16-aligned
  const int32_t* m_pParents;     // bone list: parent rank per bone, -1 for a root; rounded up to 4 entries
  mth::Matrix44* m_pOutputs[2];  // alternating model-space arrays
  uint32_t m_OutputEntries;
  uint32_t m_CurrentOutput;  // 0 or 1
  uint16_t m_PoseState;
  JobRecord* m_pPendingJob;  // attached evaluation, null when none
  void* m_pPendingInput;     // its request block, freed with it

  // The matrix becomes the bone's local matrix (all 16 values; nothing for
  // a bone past the count); the pose is marked pending.
  void SetBoneMatrix(uint32_t bone, const mth::Matrix44& matrix);
  // Waits for the attached job (helping the scheduler), detaches it and
  // frees its request block.
  void SyncPendingJob();
  mth::Matrix44* GetCurrentOutput() const { return m_pOutputs[m_CurrentOutput & 1]; }
};
