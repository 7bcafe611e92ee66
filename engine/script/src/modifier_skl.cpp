/*
 * Keeps a skeleton's pose for an owning object: local bone matrices go in, and object-space
 * matrices come out in one of two buffers. Changes to the locals, whether through the setters, the
 * slot table or the view from GetPoseSkeleton, mark the pose stale and dirty. PrepareFrame then
 * starts a job that fills the current buffer, and Update waits for it, hands the result to the
 * owner's other modifiers and flips buffers. Since the job reads and writes the member vectors
 * directly, code that changes them must go through SyncPendingJob first. The last part reads the
 * modifier from a resource, and ResolveReferences later turns the loaded definition into the
 * active one.
 */
#include "script/modifier_skl.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "kernel/anim/animjobs.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/math/transform.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/animation.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "script/skeletondef.h"
#include "world/gao.h"

namespace script {

Modifier_SKL::Modifier_SKL() { mu32_Kind = kKind; }

Modifier_SKL::~Modifier_SKL() {
  // The pending job writes into the buffers: it ends before they go.
  SyncPendingJob();
  // Each pointer carries its own reference. mp_LoadedDefinition is still set here only when a
  // definition was loaded but ResolveReferences has not yet taken it over.
  SkeletonDef::Release(mp_Definition);
  SkeletonDef::Release(mp_LoadedDefinition);
}

// A given existing object is reused and only gets its owner replaced. Otherwise a new one is
// allocated without throwing, so the result can be null.
Modifier* Modifier_SKL::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_SKL;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

void Modifier_SKL::RegisterAILibrary() {
  if (anim::ServicesInterface* services = anim::g_pServices.Get()) services->RegisterSkeletonLibrary(kKind);
}

// Passing the current definition again leaves the references alone but still puts the pose back to
// bind. A null definition empties the pose data. The sync comes first because the reset reassigns
// vectors that a running job may be using.
void Modifier_SKL::InitFromSkeleton(SkeletonDef* definition) {
  SyncPendingJob();
  if (definition != mp_Definition) {
    // The new definition gains its reference before the old one loses its own, so nothing shared
    // between them can drop to zero in between.
    if (definition != nullptr)
      if (loa::Interface* loader = loa::g_pInterface) loader->AddRef(definition);
    SkeletonDef::Release(mp_Definition);
    mp_Definition = definition;
  }
  ResetPoseFromDefinition();
}

void Modifier_SKL::ResetPoseFromDefinition() {
  m_View.m_PoseState = 0;
  if (mp_Definition == nullptr) {
    m_Channels.clear();
    m_Locals.clear();
    m_Parents.clear();
    m_Buffers[0].clear();
    m_Buffers[1].clear();
    m_BoneObjects.clear();
    mp_SlotTable.reset();
    return;
  }
  // An existing slot table survives a reset with its slots and weights. It is created, cleared,
  // only when the definition has slot groups and there is no table yet.
  if (mp_Definition->mb_HasSlotGroups && mp_SlotTable == nullptr) {
    mp_SlotTable = std::make_unique<SlotTable>();
    ResetSlotTable();
  } else if (!mp_Definition->mb_HasSlotGroups) {
    mp_SlotTable.reset();
  }
  const uint32_t n = mp_Definition->GetBoneCount();
  m_Locals = mp_Definition->m_BindPoses;
  m_Parents = mp_Definition->m_FatherRanks;
  // Pads the fathers with -1 up to a multiple of four, which is the length StartPoseJob gives the
  // job: 5 bones give 8 entries, 8 bones stay at 8.
  m_Parents.resize((n + 3) & ~3u, -1);
  // Both buffers start as the object-space bind pose, which matches the bind locals copied above.
  // That is why the pose can be marked valid without computing it.
  for (auto& buffer : m_Buffers) buffer = mp_Definition->m_ObjectBindPoses;
  m_BoneObjects.assign(n, nullptr);
  m_Channels.resize(n);
  for (uint32_t i = 0; i < n; ++i) m_Channels[i] = mp_Definition->m_Bones[i].mu32_ChannelId;
  mb_PoseValid = true;
  mb_Dirty = false;
  mb_SwapPending = false;
}

void Modifier_SKL::SetBoneLocalMatrix(uint32_t rank, const mth::Matrix44& local) {
  if (rank >= m_Locals.size()) return;
  SyncPendingJob();  // the job reads the locals
  m_Locals[rank] = local;
  mb_PoseValid = false;
  mb_Dirty = true;
}

// Replaces the bone's scale and does not add to it: the old scales are split off and dropped, and
// the 3x3 part is rebuilt as the given scale times the bare rotation. A bone scaled by 2 and then
// given 3 ends at 3, not 6. Starting from a copy of the local keeps its translation row and last
// column.
void Modifier_SKL::SetBoneLocalScale(uint32_t rank, const mth::Matrix44& scale) {
  if (rank >= m_Locals.size()) return;
  SyncPendingJob();
  mth::Matrix44 rotation;
  float scales[3];
  mth::Matrix44::DecomposeRotationScale(rotation, scales, m_Locals[rank]);
  mth::Matrix44 scaled = m_Locals[rank];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      scaled.m[i][j] =
          scale.m[i][0] * rotation.m[0][j] + scale.m[i][1] * rotation.m[1][j] + scale.m[i][2] * rotation.m[2][j];
  m_Locals[rank] = scaled;
  mb_PoseValid = false;
  mb_Dirty = true;
}

// Ends the pending job, if there is one, and marks the pose valid because the job's output is the
// current buffer. A result of 1 means no wait is needed. The input data handed over with the job
// is freed only after that point, since the job may read it until it ends.
void Modifier_SKL::SyncPendingJob() {
  if (mp_PendingJob != nullptr) {
    if (mp_PendingJob->LoadResult() != 1)
      if (JobScheduler* scheduler = JobScheduler::GetInstance()) scheduler->WaitForRecord(mp_PendingJob);
    mp_PendingJob = nullptr;
    mb_PoseValid = true;
    if (mp_PendingData != nullptr) {
      mem::GetAllocator()->FreeAligned(mp_PendingData);
      mp_PendingData = nullptr;
    }
  }
  // Must stay last: writes made through the view have to mark the pose stale after the finished
  // job has marked it valid.
  TakeViewWrites();
}

// Code holding the view can write the locals directly and raise kPosePending. This turns that flag
// into the stale and dirty marks the setters would have set, and clears it so that the writes
// count once.
void Modifier_SKL::TakeViewWrites() {
  if ((m_View.m_PoseState & ::Skeleton::kPosePending) == 0) return;
  m_View.m_PoseState = 0;
  mb_PoseValid = false;
  mb_Dirty = true;
}

// Returns null without a definition, without bones, or when the channel list does not match the
// bone count. The view borrows this object's vectors, so its pointers hold only until those are
// resized or reassigned; call again rather than keep it.
Skeleton* Modifier_SKL::GetPoseSkeleton() {
  const uint32_t n = GetBoneCount();
  if (mp_Definition == nullptr || n == 0 || m_Channels.size() != n) return nullptr;
  SyncPendingJob();
  if (!mb_PoseValid) ComputeGlobalPose();
  // The vectors and the current buffer may have changed since the last
  // call: the view is pointed at them anew every time.
  m_ViewDef.m_pChannels = m_Channels.data();
  m_ViewDef.m_BoneCount = n;
  // The bind locals are offered only when there is one for each bone; otherwise the view gets
  // null.
  m_ViewDef.m_pDefinitionLocal = mp_Definition->m_BindPoses.size() == n ? mp_Definition->m_BindPoses.data() : nullptr;
  m_View.m_pDef = &m_ViewDef;
  m_View.m_BoneCount = n;
  m_View.m_pLocal = m_Locals.data();
  m_View.m_pParents = m_Parents.data();
  m_View.m_pOutputs[0] = m_Buffers[0].data();
  m_View.m_pOutputs[1] = m_Buffers[1].data();
  m_View.m_OutputEntries = n;
  m_View.m_CurrentOutput = mu32_Current;
  // Clearing the state loses nothing, because SyncPendingJob above has already picked up a raised
  // flag.
  m_View.m_PoseState = 0;
  m_View.m_pPendingJob = nullptr;
  m_View.m_pPendingInput = nullptr;
  return &m_View;
}

// Takes over a job started elsewhere, along with its input data. The data must come from the
// allocator's aligned allocation, as it is freed here at once for a null job, or else by
// SyncPendingJob when the job ends. The previous job is finished first, as only one is tracked.
void Modifier_SKL::SetPendingJob(JobRecord* job, void* data) {
  SyncPendingJob();
  if (job == nullptr) {
    // Nothing will read the data.
    if (data != nullptr) mem::GetAllocator()->FreeAligned(data);
    return;
  }
  mp_PendingJob = job;
  mp_PendingData = data;
  mb_PoseValid = false;
}

// Computes the pose on the calling thread into the current buffer. It is the fallback for readers
// that find the pose stale and no job to wait for.
void Modifier_SKL::ComputeGlobalPose() {
  SyncPendingJob();
  std::vector<mth::Matrix44>& out = m_Buffers[mu32_Current];
  const uint32_t n = GetBoneCount();
  out.resize(n);
  // Fathers come before their children (the definition loader refuses
  // anything else), so each father is computed before it is read.
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t father = m_Parents[i];
    if (father < 0)
      out[i] = m_Locals[i];
    else
      anim::MultiplyByParent(out[i], m_Locals[i], out[father]);
  }
  mb_PoseValid = true;
}

// Brings the pose up to date if needed, then applies the owner's world matrix on top of the bone's
// object-space matrix. Without an owner object the result stays in object space. On a bad rank or
// a null out it returns false and writes nothing.
bool Modifier_SKL::GetBoneGlobalMatrix(uint32_t rank, mth::Matrix44* out) {
  if (rank >= GetBoneCount() || out == nullptr) return false;
  SyncPendingJob();
  if (!mb_PoseValid) ComputeGlobalPose();
  mth::Matrix44 owner = mth::Matrix44::Identity();
  if (Gao* gao = GetOwnerGao()) gao->GetGlobalMatrix().GetMatrix(owner);
  out->MultiplyAffine(m_Buffers[mu32_Current][rank], owner);
  return true;
}

Gao* Modifier_SKL::GetBoneObject(uint32_t channelId) const {
  if (mp_Definition == nullptr) return nullptr;
  const int32_t rank = mp_Definition->GetRankByChannel(channelId);
  // The rank is checked against the array as well, because Duplicate can leave it empty while the
  // definition still knows the channel.
  return rank >= 0 && static_cast<size_t>(rank) < m_BoneObjects.size() ? m_BoneObjects[rank] : nullptr;
}

void Modifier_SKL::SetBoneObject(uint32_t rank, Gao* object) {
  if (rank < m_BoneObjects.size()) m_BoneObjects[rank] = object;
}

// Queues the pose computation for the current buffer. The job gets raw pointers into m_Locals,
// m_Parents and the buffer, so none of them may be changed or resized before SyncPendingJob.
// mb_PoseValid stays false while it runs and turns true in the sync.
void Modifier_SKL::StartPoseJob() {
  SyncPendingJob();
  if (mb_PoseValid) return;
  JobScheduler* scheduler = JobScheduler::GetInstance();
  JobRecord* job = scheduler != nullptr ? scheduler->NewJob() : nullptr;
  if (job == nullptr) return;  // computed when read
  const uint32_t n = GetBoneCount();
  std::vector<mth::Matrix44>& out = m_Buffers[mu32_Current];
  out.resize(n);
  job->Init(&anim::SkeletonModelSpaceJob, 1, 2, 1, 0, 0, 0, 0);
  job->SetInput(0, m_Locals.data(), uintptr_t{n} * sizeof(mth::Matrix44));
  job->SetInput(1, m_Parents.data(), uintptr_t{(n + 3) & ~3u} * sizeof(int32_t));
  job->SetValue(0, n, 4);
  job->SetOutput(0, out.data(), uintptr_t{n} * sizeof(mth::Matrix44));
  // A refused job goes back to the frame pool; the pose stays stale and
  // is computed when read.
  if (scheduler->SubmitJob(job, 0)) mp_PendingJob = job;
}

void Modifier_SKL::Reinit() {
  Modifier::Reinit();
  if (mp_Definition == nullptr) return;
  SyncPendingJob();
  ResetPoseFromDefinition();
  BindModifiers();
}

void Modifier_SKL::BindModifiers() { BindModifiersOf(GetOwnerGao()); }

// Returns 255 when the object is not bound to a bone. Null is never matched, although unbound
// ranks hold null.
uint32_t Modifier_SKL::GetRankOfBoneObject(const Gao* object) const {
  for (size_t i = 0; i < m_BoneObjects.size(); ++i)
    if (object != nullptr && m_BoneObjects[i] == object) return static_cast<uint32_t>(i);
  return 255;
}

// Gives the owner's other modifiers the bone count, the current pose, the inverse bind matrices
// and the channel of each rank. The channel array is a local and lives only for these calls. The
// inverse pointer is null when the definition has fewer inverse matrices than bones.
void Modifier_SKL::BindModifiersOf(Gao* owner) {
  if (owner == nullptr || mp_Definition == nullptr) return;
  const uint32_t n = GetBoneCount();
  std::vector<uint32_t> channels(n);
  for (uint32_t i = 0; i < n && i < mp_Definition->m_Bones.size(); ++i)
    channels[i] = mp_Definition->m_Bones[i].mu32_ChannelId;
  const mth::Matrix44* inverse =
      mp_Definition->m_InverseObjectBindPoses.size() >= n ? mp_Definition->m_InverseObjectBindPoses.data() : nullptr;
  for (uint32_t i = 0; i < owner->GetModifierCount(); ++i)
    if (Modifier* m = owner->GetModifierAt(i); m != nullptr && m != this)
      m->OnSkinMatrices(n, m_Buffers[mu32_Current].data(), inverse, channels.data());
}

// The existing object, when given, is cast and so must already be a Modifier_SKL. Bone objects are
// not carried over, since the reset inside InitFromSkeleton sets them to null. Without an owner
// the array is emptied too, so later SetBoneObject calls do nothing.
Modifier* Modifier_SKL::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = static_cast<Modifier_SKL*>(Create(newOwner, existing));
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  // The copy shares the definition and starts from its bind pose.
  copy->InitFromSkeleton(mp_Definition);
  if (newOwner == nullptr) copy->m_BoneObjects.clear();
  return copy;
}

// Empties all slots and sets the global weight to 0, so filled slots add no offset until
// SetGlobalWeight is called.
void Modifier_SKL::ResetSlotTable() {
  if (mp_SlotTable == nullptr) return;
  std::fill(std::begin(mp_SlotTable->mai32_Slots), std::end(mp_SlotTable->mai32_Slots), -1);
  std::fill(std::begin(mp_SlotTable->maf_Weights), std::end(mp_SlotTable->maf_Weights), 0.0f);
  mp_SlotTable->mu32_Word = 0;
  mp_SlotTable->mf_GlobalWeight = 0.0f;
}

// A negative group empties the slot and zeroes its weight. The upper bound of the group is not
// checked here; StepSlotTable skips an index past the definition's groups.
bool Modifier_SKL::SetSlot(uint32_t slot, int32_t group, float weight) {
  if (mp_SlotTable == nullptr || slot >= SlotTable::kSlotCount) return false;
  mp_SlotTable->mai32_Slots[slot] = group < 0 ? -1 : group;
  mp_SlotTable->maf_Weights[slot] = group < 0 ? 0.0f : weight;
  return true;
}

bool Modifier_SKL::SetGlobalWeight(float weight) {
  if (mp_SlotTable == nullptr) return false;
  mp_SlotTable->mf_GlobalWeight = weight;
  return true;
}

// Blends the keys of the groups in the slots into one offset per bone, then writes that offset
// times the bind pose into the locals. Keys of the same kind on a bone share the weight by their
// number: slot weight 0.5 and global weight 0.8 give 0.4, so with two translation keys each adds
// 0.2 of its position. Locals are rebuilt from the bind pose on each call, so offsets do not pile
// up over frames.
void Modifier_SKL::StepSlotTable() {
  if (mp_SlotTable == nullptr || mp_Definition == nullptr) return;
  const std::vector<SkeletonSlotGroup>& groups = mp_Definition->m_SlotGroups;
  const uint32_t n = std::min<uint32_t>(GetBoneCount(), static_cast<uint32_t>(mp_Definition->m_BindPoses.size()));
  struct Accumulated {
    bool touched = false;
    uint32_t translations = 0;
    uint32_t rotations = 0;
    mth::Matrix44 matrix;
  };
  std::vector<Accumulated> bones(n);
  // Gives -1 for a channel the skeleton lacks or a rank beyond n. Both passes filter with it, so a
  // key that divides by a count in the second pass was itself counted in the first, and the count
  // is at least 1.
  auto rankOf = [&](const SkeletonSlot& key) -> int32_t {
    const int32_t rank = mp_Definition->GetRankByChannel(key.mu32_Id);
    return rank >= 0 && static_cast<uint32_t>(rank) < n ? rank : -1;
  };
  // First pass: which bones the keys reach, and how many keys of each kind.
  bool any = false;
  for (int32_t index : mp_SlotTable->mai32_Slots) {
    if (index < 0 || static_cast<size_t>(index) >= groups.size()) continue;
    for (const SkeletonSlot& key : groups[static_cast<size_t>(index)].m_Slots) {
      const int32_t rank = rankOf(key);
      if (rank < 0) continue;
      Accumulated& bone = bones[static_cast<size_t>(rank)];
      if (!bone.touched) {
        bone.touched = true;
        bone.matrix = mth::Matrix44::Identity();
      }
      if (key.mu32_Flags & 0x1) ++bone.translations;
      if (key.mu32_Flags & 0x2) ++bone.rotations;
      any = true;
    }
  }
  if (!any) return;
  // Second pass: the weighted keys.
  const mth::Matrix44 identity = mth::Matrix44::Identity();
  for (uint32_t slot = 0; slot < SlotTable::kSlotCount; ++slot) {
    const int32_t index = mp_SlotTable->mai32_Slots[slot];
    if (index < 0 || static_cast<size_t>(index) >= groups.size()) continue;
    const float weight = mp_SlotTable->maf_Weights[slot] * mp_SlotTable->mf_GlobalWeight;
    for (const SkeletonSlot& key : groups[static_cast<size_t>(index)].m_Slots) {
      const int32_t rank = rankOf(key);
      if (rank < 0) continue;
      Accumulated& bone = bones[static_cast<size_t>(rank)];
      if (key.mu32_Flags & 0x1) {
        const float f = weight / static_cast<float>(bone.translations);
        const mth::Vector3 t = bone.matrix.GetTranslation();
        bone.matrix.SetRow3(3, {t.x + key.m_Position.x * f, t.y + key.m_Position.y * f, t.z + key.m_Position.z * f});
      }
      if (key.mu32_Flags & 0x2) {
        mth::Matrix44 turn;
        mth::Matrix44::InterpolateRotation(turn, identity, key.m_Matrix, weight / static_cast<float>(bone.rotations));
        // Row vectors: the accumulated 3x3 first, then the new turn.
        mth::Matrix44 product = bone.matrix;
        // The product is built in a copy because the old matrix is still being read. Only the 3x3
        // part is turned, so translation already gathered in row 3 keeps its direction.
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            product.m[i][j] = bone.matrix.m[i][0] * turn.m[0][j] + bone.matrix.m[i][1] * turn.m[1][j] +
                              bone.matrix.m[i][2] * turn.m[2][j];
        bone.matrix = product;
      }
    }
  }
  bool changed = false;
  for (uint32_t rank = 0; rank < n; ++rank) {
    const Accumulated& bone = bones[rank];
    // Only bones reached by a key and carrying flag 0x2 in the definition are driven; the rest
    // keep their present locals.
    if (!bone.touched || rank >= mp_Definition->m_Bones.size() || (mp_Definition->m_Bones[rank].mu16_Flags & 0x2) == 0)
      continue;
    if (!changed) SyncPendingJob();  // the job reads the locals
    const mth::Matrix44& bind = mp_Definition->m_BindPoses[rank];
    mth::Matrix44& local = m_Locals[rank];
    // Offset times bind, written out for affine matrices: the bind translation is added in row 3
    // only, and the last column is then set to 0, 0, 0, 1.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 3; ++j)
        local.m[i][j] = bone.matrix.m[i][0] * bind.m[0][j] + bone.matrix.m[i][1] * bind.m[1][j] +
                        bone.matrix.m[i][2] * bind.m[2][j] + (i == 3 ? bind.m[3][j] : 0.0f);
    local.m[0][3] = local.m[1][3] = local.m[2][3] = 0.0f;
    local.m[3][3] = 1.0f;
    changed = true;
  }
  if (changed) {
    mb_PoseValid = false;
    mb_Dirty = true;
  }
}

// Slots are stepped before the dirty test because they can make the pose dirty themselves. With no
// change there is neither a job nor a swap, and the current buffer stays in use.
void Modifier_SKL::PrepareFrame(float /*step*/) {
  if (mp_Definition == nullptr) return;
  TakeViewWrites();
  StepSlotTable();
  if (!mb_Dirty) return;
  StartPoseJob();
  mb_Dirty = false;
  mb_SwapPending = true;
}

// World position of the bone on kReferenceChannel, or the owner's own position when the skeleton
// has no such bone.
mth::Vector3 Modifier_SKL::ReferencePosition(const mth::Matrix44& ownerWorld) {
  const int32_t rank = mp_Definition != nullptr ? mp_Definition->GetRankByChannel(kReferenceChannel) : -1;
  if (rank >= 0) {
    mth::Matrix44 bone;
    GetBoneGlobalMatrix(static_cast<uint32_t>(rank), &bone);
    return bone.GetTranslation();
  }
  return ownerWorld.GetTranslation();
}

// Acts only when the kChangePose bit is set. The other modifiers receive a pointer straight into
// the current buffer, and a reference position that is a local and valid only during the call.
void Modifier_SKL::Update(uint32_t changes) {
  if ((changes & kChangePose) == 0) return;
  Gao* owner = GetOwnerGao();
  if (owner != nullptr && mp_Definition != nullptr) {
    SyncPendingJob();
    if (!mb_PoseValid) ComputeGlobalPose();
    mth::Matrix44 world;
    owner->GetGlobalMatrix().GetMatrix(world);
    const mth::Vector3 reference = ReferencePosition(world);
    const mth::Matrix44* pose = m_Buffers[mu32_Current].data();
    for (uint32_t i = 0; i < owner->GetModifierCount(); ++i)
      if (Modifier* m = owner->GetModifierAt(i); m != nullptr && m != this)
        m->OnSkeletonPose(pose, &reference, GetBoneCount());
  }
  if (mb_SwapPending) {
    // Needed even after the sync above, which is skipped without an owner or definition. The job
    // must end before the flip, because the sync marks whichever buffer is current as valid.
    SyncPendingJob();
    mb_SwapPending = false;
    // Toggles between 0 and 1. Later poses go to the other buffer, so the one just handed out is
    // not overwritten by the next job.
    mu32_Current = 1 - mu32_Current;
    // The other buffer holds an older pose until the next job writes it.
    mb_PoseValid = false;
  }
}

void Modifier_SKL::SetViewportVisibility(uint32_t a, uint32_t b) {
  for (Gao* object : m_BoneObjects)
    if (object != nullptr) object->SetModifiersViewportVisibility(a, b);
}

}  // namespace script

namespace script {

namespace {

// The bounding box of resource versions 2 to 4 (minimum, maximum, centre
// and 4 spare bytes), read and not kept.
constexpr uint32_t kSklBoundsBytes = 3 * 12 + 4;

// Fails when fewer bytes remain than asked for, so a damaged size is caught before the stream
// moves. Zero bytes succeed without calling Skip.
bool SklSkip(StreamReader& reader, uint64_t bytes) {
  ResourceStream* stream = reader.GetStream();
  if (bytes > stream->GetRemaining()) return false;
  return bytes == 0 || stream->Skip(static_cast<int32_t>(bytes));
}

}  // namespace

// Two versions matter here: mu16_Version decides the default flags, while resourceVersion decides
// the layout. An invalid definition key is not an error and gives a modifier without a skeleton.
bool Modifier_SKL::ReadBody(StreamReader& reader, uint32_t resourceVersion) {
  if (mu16_Version < 2) mu32_Flags |= 0x3;
  mu16_State = 0;
  big::Key definition = big::InvalidKey;
  if (reader.Read32(&definition, "skeleton") != 4) return false;
  if (resourceVersion >= 2 && resourceVersion <= 4 && !SklSkip(reader, kSklBoundsBytes)) return false;
  // Version 3 also has 4 skipped bytes, a count and that many 4-byte entries. With a count of 10
  // the body takes 4 + 40 + 4 + 4 + 40 = 92 bytes.
  if (resourceVersion == 3) {
    uint32_t count = 0;
    if (!SklSkip(reader, 4) || reader.Read32(&count, "count") != 4) return false;
    // Widened to 64 bits before multiplying: a count of 0x40000000 would wrap to 0 in 32 bits and
    // pass the size check.
    if (!SklSkip(reader, uint64_t{count} * 4)) return false;
  }
  if (definition != big::InvalidKey && loa::g_pInterface) {
    // The result goes to mp_LoadedDefinition and not to mp_Definition, so the pose is set up only
    // once ResolveReferences runs.
    loa::g_pInterface->RequestLoad(definition, reinterpret_cast<void**>(&mp_LoadedDefinition), &SkeletonDef::Load, 0,
                                   reinterpret_cast<uintptr_t>(mp_Owner), true, big::InvalidKey);
  }
  return true;
}

bool Modifier_SKL::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_SKL::ReadFile, owner, ownerKey);
}

// Loader callback: returns a new modifier owned by the caller, or null when allocation, the header
// or the body fails. The owner comes from the request's user argument and is null without a
// request.
void* Modifier_SKL::ReadFile(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  auto* m = new (std::nothrow) Modifier_SKL;
  if (m == nullptr) return nullptr;
  m->mp_Owner = reinterpret_cast<void*>(request ? request->m_UserArgument : 0);
  StreamReader reader;
  big::FileHeader header;
  if (!m->BeginLoad(*key, reader, header)) {
    delete m;
    return nullptr;
  }
  const bool ok = m->ReadBody(reader, header.GetVersion());
  // Runs before the result is tested, so a damaged body also ends the load that BeginLoad started.
  EndLoad(reader);
  if (!ok) {
    APP_Log("Skeleton modifier %08X is damaged", *key);
    delete m;
    return nullptr;
  }
  return m;
}

// A definition set in the meantime wins over the loaded one. The load's reference is given up
// either way, and the pointer is cleared so the destructor does not release it a second time.
void Modifier_SKL::ResolveReferences() {
  if (mp_LoadedDefinition != nullptr && mp_Definition == nullptr) InitFromSkeleton(mp_LoadedDefinition);
  // InitFromSkeleton took a reference of its own.
  SkeletonDef::Release(mp_LoadedDefinition);
  mp_LoadedDefinition = nullptr;
  Modifier::ResolveReferences();
}

}  // namespace script
