#pragma once
// The skeleton modifier (kind 6): a loaded skeleton definition, one local
// matrix per bone that animation and scripts write, and the bones'
// matrices in object space, computed from the locals and the hierarchy on
// the job scheduler's worker or on demand.
//
// The object-space matrices are double-buffered: the frame preparation
// starts a pose job into the current buffer; the update hands that buffer
// to the owner's modifiers and flips, so that they keep reading this
// frame's pose while the next one is written into the other buffer. A
// queued job is the modifier's pending job: a reader of a bone matrix
// waits for it instead of computing the same buffer at the same time.
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/anim/skeleton.h"
#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "world/modifier.h"
#include "world/skeletonpose.h"

struct JobRecord;
class StreamReader;

namespace script {

class SkeletonDef;

class Modifier_SKL final : public Modifier, public world::SkeletonPose {
 public:
  static constexpr uint32_t kKind = 6;
  // The bone whose world position is the skeleton's reference position.
  static constexpr uint32_t kReferenceChannel = 0xDED10611u;
  // The update's change bit that sends the pose.
  static constexpr uint32_t kChangePose = 0x2;

  Modifier_SKL();
  ~Modifier_SKL() override;

  // Takes the definition (and one preloader reference on it): locals from
  // its bind poses, both buffers sized, pose valid.
  void InitFromSkeleton(SkeletonDef* definition);
  SkeletonDef* GetDefinition() const { return mp_Definition; }
  uint32_t GetBoneCount() const { return static_cast<uint32_t>(m_Locals.size()); }

  // Writers of the local matrices: the pose is then stale.
  void SetBoneLocalMatrix(uint32_t rank, const mth::Matrix44& local);
  // Replaces the bone's 3x3 by the given 3x3 times the bone's rotation
  // (its old scales are dropped; the translation stays).
  void SetBoneLocalScale(uint32_t rank, const mth::Matrix44& scale);
  const mth::Matrix44* GetLocals() const { return m_Locals.data(); }
  // After locals were written in place (GetWritableLocals): the pose is
  // stale and the next frame recomputes it.
  void MarkBonesWritten() {
    mb_PoseValid = false;
    mb_Dirty = true;
  }

  // The pose of the current buffer, computed on the calling thread.
  void ComputeGlobalPose();
  // The world matrix of a bone; false for a rank out of range.
  bool GetBoneGlobalMatrix(uint32_t rank, mth::Matrix44* out);
  // The object attached to the bone of a channel, or null.
  Gao* GetBoneObject(uint32_t channelId) const;
  void SetBoneObject(uint32_t rank, Gao* object);

  // Starts the pose job into the current buffer (nothing when the pose is
  // valid). A job that finds no room in the queue goes back to its pool;
  // the pose is then computed when it is read.
  void StartPoseJob();
  // Waits for the pending job, if any: the pose is then valid, and the
  // job's data block (SetPendingJob) is freed.
  void SyncPendingJob();
  // Attaches a pose job that the animation system queued for this
  // skeleton, with the block of data it reads (engine allocator, aligned),
  // after the previous job has ended and its data has been freed.
  void SetPendingJob(JobRecord* job, void* data);
  JobRecord* GetPendingJob() const { return mp_PendingJob; }
  // What a pose job attached with SetPendingJob writes: the local matrices,
  // the current object-space buffer (both one per bone) and the fathers it
  // reads (-1 for a root, padded to a multiple of four).
  mth::Matrix44* GetWritableLocals() { return m_Locals.data(); }
  mth::Matrix44* GetWritableBuffer(uint32_t index) { return m_Buffers[index & 1].data(); }
  const int32_t* GetParents() const { return m_Parents.data(); }

  uint32_t GetCurrentIndex() const { return mu32_Current; }
  const mth::Matrix44* GetBuffer(uint32_t index) const { return m_Buffers[index & 1].data(); }
  bool IsPoseValid() const { return mb_PoseValid; }
  bool IsDirty() const { return mb_Dirty; }
  bool IsSwapPending() const { return mb_SwapPending; }

  // The additive layer table: each used slot names a channel set (a slot
  // group of the definition) whose translation and rotation keys are added,
  // weighted, on top of the bind poses of the bones that take layers
  // (bone flag 0x2). Made when the definition has slot groups.
  struct SlotTable {
    static constexpr uint32_t kSlotCount = 128;
    int32_t mai32_Slots[kSlotCount];  // channel set index, -1 = empty
    float maf_Weights[kSlotCount];
    uint32_t mu32_Word;
    float mf_GlobalWeight;
  };
  static_assert(sizeof(SlotTable) == 1032);
  SlotTable* GetSlotTable() const { return mp_SlotTable.get(); }
  // Empties every slot; weights and the global weight become 0.
  void ResetSlotTable();
  // Puts a channel set with its weight into a slot (-1 frees it); false
  // without a table or for a slot out of range.
  bool SetSlot(uint32_t slot, int32_t group, float weight = 1.0f);
  bool SetGlobalWeight(float weight);
  // Applies the used slots: every key's bone accumulates the key's
  // translation times (slot weight x global weight / its translation key
  // count) and a rotation interpolated from the identity towards the key's
  // by (weight / its rotation key count); a touched bone that takes layers
  // gets accumulated x bind pose as its local matrix, and the pose is then
  // stale. Nothing without a table.
  void StepSlotTable();

  // Requests the stored modifier of the key for the owner (ReadFile).
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The preloader's reader of stored skeleton modifiers (user argument: the
  // owner). Null when the file cannot be opened or is damaged.
  static void* ReadFile(const big::Key* key);
  // The body after the common header: the definition key, then the blocks
  // of older resource versions. False on a short or damaged body.
  bool ReadBody(StreamReader& reader, uint32_t resourceVersion);
  // The state word stored files of header version 1 clear.
  uint16_t GetStateWord() const { return mu16_State; }
  // Takes the definition the load requested once it has arrived.
  void ResolveReferences() override;

  // Hands every other modifier of the owner the bone count, the current
  // buffer, the inverse object-space bind poses and the channel ids of the
  // bones in bone order.
  void BindModifiers();
  // The same for the modifiers of another object (one bound to a bone).
  void BindModifiersOf(Gao* object);
  // The rank of the bone an object is attached to (SetBoneObject); 255
  // when no bone holds it.
  uint32_t GetRankOfBoneObject(const Gao* object) const;

  // Modifier operations.
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Reinit() override;           // activation
  void PrepareFrame(float step) override;     // starts the pose job when dirty
  void Update(uint32_t changes) override;  // sends the pose, flips
  void SetViewportVisibility(uint32_t a, uint32_t b) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // The kernel's view of these bones over this modifier's own storage
  // (channels, fathers, locals, both buffers, the definition's bind poses
  // as rest locals), its pose made current first. It carries no job: the
  // modifier keeps its own. Null without a definition or bones.
  Skeleton* GetPoseSkeleton() override;
  // The skeleton script library, through the animation services (none
  // while they are absent).
  void RegisterAILibrary() override;

 private:
  void ResetPoseFromDefinition();
  // Bones written through the kernel view leave its pose pending: the pose
  // is then stale here too and the next frame recomputes it.
  void TakeViewWrites();
  // The reference position sent with the pose.
  mth::Vector3 ReferencePosition(const mth::Matrix44& ownerWorld);

  SkeletonDef* mp_Definition = nullptr;
  std::vector<Gao*> m_BoneObjects;
  std::vector<mth::Matrix44> m_Locals;
  std::vector<int32_t> m_Parents;  // the fathers, padded to a multiple of four
  uint32_t mu32_Current = 0;
  std::vector<mth::Matrix44> m_Buffers[2];
  bool mb_PoseValid = false;
  bool mb_Dirty = true;
  bool mb_SwapPending = false;
  JobRecord* mp_PendingJob = nullptr;
  void* mp_PendingData = nullptr;
  std::unique_ptr<SlotTable> mp_SlotTable;
  // The definition a stored modifier requested, until it is taken.
  SkeletonDef* mp_LoadedDefinition = nullptr;
  uint16_t mu16_State = 0;
  // The kernel view handed out by GetPoseSkeleton.
  std::vector<uint32_t> m_Channels;
  ::SkeletonDef m_ViewDef{};
  ::Skeleton m_View{};
};

}  // namespace script
