/*
 * Gives scripts access to the bones of a skeleton modifier: hierarchy queries, and matrices,
 * translations, rotations and scales in local, owner or global space. A native entry resolves its
 * channel to a bone through SklFind, reads through SklLocal, SklOwner or SklGlobal, and sends a
 * single-bone write to SklWrite as a local matrix, whatever space the script used. The wrappers at
 * the end pop arguments, call the entry and push its result, and kSklRows ties numbers, names,
 * entries and wrappers together for registration. The skeleton's locals are shared with a pose
 * job, so they are synchronised before they are touched.
 */
#include "animation/skllibrary.h"

#include "scriptargs.h"

#include <algorithm>
#include <cstring>

#include "kernel/math/transform.h"
#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "script/functionregistry.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace anim {
namespace {

// A bone that a call addresses; rank -1 when the channel names none.
struct SklBone {
  script::Modifier_SKL* skeleton = nullptr;
  const script::SkeletonDef* def = nullptr;
  int32_t rank = -1;
  // A rank, not a channel; -1 for a root, otherwise lower than the bone's own rank.
  int32_t father = -1;
  bool Found() const { return rank >= 0; }
};

// Callers must test the result for null before using it.
script::Modifier_SKL* SklOf(Modifier* m) { return m != nullptr ? Modifier::As<script::Modifier_SKL>(m) : nullptr; }

// On failure the default bone comes back, so Found() is the one test callers need. A found bone
// has a skeleton, a definition and a rank below the skeleton's bone count, which lets the helpers
// below index by rank without checking again.
SklBone SklFind(Modifier* m, int64_t channel) {
  SklBone bone;
  script::Modifier_SKL* skeleton = SklOf(m);
  if (skeleton == nullptr || skeleton->GetDefinition() == nullptr) return bone;
  const script::SkeletonDef* def = skeleton->GetDefinition();
  const int32_t rank = def->GetRankByChannel(static_cast<uint32_t>(channel));
  // The rank comes from the definition but is used on the skeleton's own matrices, so it is held
  // against the skeleton's count as well.
  if (rank < 0 || static_cast<uint32_t>(rank) >= skeleton->GetBoneCount()) return bone;
  bone.skeleton = skeleton;
  bone.def = def;
  bone.rank = rank;
  // Fathers precede their children (the definition reader refuses
  // anything else); a father out of that order is taken for a root.
  const size_t r = static_cast<size_t>(rank);
  // The size test must come first, as the father table may be shorter than the bone count. For
  // rank 5 a stored father of 2 is taken, while 7 leaves -1.
  if (r < def->m_FatherRanks.size() && def->m_FatherRanks[r] >= 0 && def->m_FatherRanks[r] < rank)
    bone.father = def->m_FatherRanks[r];
  return bone;
}

// Returns a copy taken after the pose job is synchronised, so callers may change it freely and
// nothing reaches the skeleton until they write it back.
mth::Matrix44 SklLocal(script::Modifier_SKL* skeleton, int32_t rank) {
  skeleton->SyncPendingJob();
  return skeleton->GetLocals()[rank];
}

// The bone relative to the owner object; the owner pose is recomputed,
// whole, only when a write left it stale.
mth::Matrix44 SklOwner(script::Modifier_SKL* skeleton, int32_t rank) {
  // Synchronised before the validity test, because the job writes locals that the pose depends on.
  skeleton->SyncPendingJob();
  if (!skeleton->IsPoseValid()) skeleton->ComputeGlobalPose();
  // The index is asked for after a possible recompute, so the matrix comes from the buffer that is
  // current then.
  return skeleton->GetBuffer(skeleton->GetCurrentIndex())[rank];
}

mth::Matrix44 SklGlobal(script::Modifier_SKL* skeleton, int32_t rank) {
  mth::Matrix44 out = mth::Matrix44::Identity();
  skeleton->GetBoneGlobalMatrix(static_cast<uint32_t>(rank), &out);
  return out;
}

// The owner object's world matrix (identity without an owner object).
mth::Matrix44 SklOwnerWorld(const Modifier* m) {
  // Stays identity for a null modifier as well as for one without an owner object.
  mth::Matrix44 w = mth::Matrix44::Identity();
  if (Gao* owner = m != nullptr ? m->GetOwnerGao() : nullptr) owner->GetGlobalMatrix().GetMatrix(w);
  return w;
}

// The bone's pose from the definition, or identity where the bind pose table is shorter than the
// rank. The bone must have been found, since def is used unchecked.
mth::Matrix44 SklInit(const SklBone& bone) {
  const size_t r = static_cast<size_t>(bone.rank);
  return r < bone.def->m_BindPoses.size() ? bone.def->m_BindPoses[r] : mth::Matrix44::Identity();
}

// The frame a bone's local matrix is relative to, in world space: the father's global matrix, or
// the owner object's for a root. Multiplying a global matrix by its inverse gives the local one.
mth::Matrix44 SklFatherFrameGlobal(const SklBone& bone) {
  return bone.father >= 0 ? SklGlobal(bone.skeleton, bone.father) : SklOwnerWorld(bone.skeleton);
}

mth::Matrix44 SklInverse(const mth::Matrix44& m) {
  mth::Matrix44 inverse;
  inverse.InvertAffine(m);
  return inverse;
}

// Vectors are rows, with the translation in row 3, so a applies first and b after it. A bone's
// owner matrix is local x father, and hence local is owner x inverse(father).
mth::Matrix44 SklProduct(const mth::Matrix44& a, const mth::Matrix44& b) {
  mth::Matrix44 out;
  out.MultiplyAffine(a, b);
  return out;
}

mth::Matrix44 SklRotation(const mth::Matrix44& m) {
  mth::Matrix44 out;
  mth::Matrix44::SetRotationOnly(out, m);
  return out;
}

// The stretch part of m as a matrix. The three separate scales the decomposition also delivers are
// not used.
mth::Matrix44 SklStretch(const mth::Matrix44& m) {
  mth::Matrix44 stretch;
  float scales[3];
  mth::Matrix44::DecomposeRotationStretch(stretch, scales, m);
  mth::Matrix44 out;
  mth::Matrix44::SetRotationOnly(out, stretch);
  return out;
}

// m's 3x3 taken as the new stretch of current: its 3x3 becomes m x R, R
// the polar rotation of current; translation kept.
mth::Matrix44 SklRestretch(const mth::Matrix44& current, const mth::Matrix44& m) {
  mth::Matrix44 rotation;
  float scales[3];
  // Only the rotation of current is used, so the old stretch is replaced and not multiplied: if
  // current is twice a rotation R and m is three times identity, the result is 3R, not 6R.
  mth::Matrix44::DecomposeRotationScale(rotation, scales, current);
  mth::Matrix44 out = current;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out.m[i][j] = m.m[i][0] * rotation.m[0][j] + m.m[i][1] * rotation.m[1][j] + m.m[i][2] * rotation.m[2][j];
  // Sets the last column to 0, 0, 0, 1, as the affine product and inverse expect.
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.m[3][3] = 1.0f;
  return out;
}

// Every bone write goes through here: the skeleton synchronises with an
// attached pose job (which writes the same locals) before the write, and
// marks the pose stale after it.
void SklWrite(const SklBone& bone, const mth::Matrix44& local) {
  bone.skeleton->SetBoneLocalMatrix(static_cast<uint32_t>(bone.rank), local);
}

// Replaces the upper 3x3 and keeps the local translation. The whole 3x3 is taken from m, so a
// scale in m replaces the bone's scale too.
void SklWrite3x3(const SklBone& bone, const mth::Matrix44& m) {
  mth::Matrix44 local = SklLocal(bone.skeleton, bone.rank);
  mth::Matrix44::Copy3x3(local, m);
  SklWrite(bone, local);
}

// The counterpart of SklWrite3x3: row 3 changes, rotation and scale stay.
void SklWriteTranslation(const SklBone& bone, const mth::Vector3& v) {
  mth::Matrix44 local = SklLocal(bone.skeleton, bone.rank);
  local.SetRow3(3, v);
  SklWrite(bone, local);
}

// Being void, it lets a getter fill its result and leave in one return statement when the bone is
// missing.
void SklIdentity(mth::Matrix44* out) { *out = mth::Matrix44::Identity(); }

}  // namespace

// Identity and hierarchy.

int64_t SKL_BoneExists(Modifier* skeleton, int64_t channel) { return SklFind(skeleton, channel).Found() ? 1 : 0; }

// Gives -1 when no bone has the channel, straight from the default SklBone.
int64_t SKL_RankByChannelGet(Modifier* skeleton, int64_t channel) { return SklFind(skeleton, channel).rank; }

// The way back from SKL_RankByChannelGet. The limit here is the definition's bone table, not the
// skeleton's bone count that SklFind applies.
int64_t SKL_ChannelByRankGet(Modifier* skeleton, int64_t rank) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr || s->GetDefinition() == nullptr) return -1;
  const auto& bones = s->GetDefinition()->m_Bones;
  if (rank < 0 || static_cast<uint64_t>(rank) >= bones.size()) return -1;
  // Passes through a signed 32-bit value, as scripts hold it: a channel id of 0xFFFFFFFF comes out
  // as -1, the same as no bone.
  return static_cast<int32_t>(bones[static_cast<size_t>(rank)].mu32_ChannelId);
}

// Needs no definition, unlike the lookups by channel; 0 when the modifier is no skeleton.
int64_t SKL_NumBonesGet(Modifier* skeleton) {
  script::Modifier_SKL* s = SklOf(skeleton);
  return s != nullptr ? s->GetBoneCount() : 0;
}

// Answers with the father's channel, not its rank. A root, an unknown channel and a father outside
// the bone table all give -1.
int64_t SKL_FatherGet(Modifier* skeleton, int64_t channel) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found() || bone.father < 0 || static_cast<size_t>(bone.father) >= bone.def->m_Bones.size()) return -1;
  return static_cast<int32_t>(bone.def->m_Bones[static_cast<size_t>(bone.father)].mu32_ChannelId);
}

// Writes the channels of the direct children in rank order and returns how many were written. When
// the buffer is too short the rest are dropped, and the result does not tell that there were more.
int64_t SKL_ChildrenGet(Modifier* skeleton, int64_t channel, int32_t* buffer, int64_t count) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found() || count <= 0 || buffer == nullptr) return 0;
  const auto& fathers = bone.def->m_FatherRanks;
  const auto& bones = bone.def->m_Bones;
  // Ranks index three tables whose sizes may differ, so the shortest sets the limit.
  const size_t n = std::min<size_t>({bone.skeleton->GetBoneCount(), fathers.size(), bones.size()});
  int64_t written = 0;
  // Children have higher ranks than their father, so the search starts just after the bone. With
  // fathers {-1, 0, 0, 1}, rank 0 yields ranks 1 and 2; rank 3 is a grandchild and is skipped.
  // With a count of 1 the loop stops after rank 1.
  for (size_t r = static_cast<size_t>(bone.rank) + 1; r < n && written < count; ++r)
    if (fathers[r] == bone.rank) buffer[written++] = static_cast<int32_t>(bones[r].mu32_ChannelId);
  return written;
}

// Writes father ranks, whereas SKL_FatherGet returns a channel; any negative stored father becomes
// -1. Elements beyond the table are left untouched.
void SKL_FatherBufferGet(Modifier* skeleton, int32_t* buffer, int64_t count) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr || s->GetDefinition() == nullptr || buffer == nullptr) return;
  const auto& fathers = s->GetDefinition()->m_FatherRanks;
  // A negative count sets no limit: -1 turns into 4294967295 and the table size decides. The
  // buffer then has to hold the whole table.
  const size_t n = std::min<size_t>(static_cast<uint32_t>(count), fathers.size());
  for (size_t i = 0; i < n; ++i) buffer[i] = fathers[i] < 0 ? -1 : fathers[i];
}

// Element i belongs to rank i, as in SKL_FatherBufferGet, so the two buffers can be read side by
// side.
void SKL_ChannelBufferGet(Modifier* skeleton, int32_t* buffer, int64_t count) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr || s->GetDefinition() == nullptr || buffer == nullptr) return;
  const auto& bones = s->GetDefinition()->m_Bones;
  const size_t n = std::min<size_t>(static_cast<uint32_t>(count), bones.size());
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<int32_t>(bones[i].mu32_ChannelId);
}

// Whole matrices.

void SKL_LocalGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  // A missing bone yields identity, so the script still gets a usable matrix; the other matrix
  // getters follow the same rule unless they fall back on the owner object.
  if (!bone.Found()) return SklIdentity(out);
  *out = SklLocal(bone.skeleton, bone.rank);
}

void SKL_LocalInitGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  // Goes through SklFind although the pose comes from the definition, so the channel must name a
  // bone the skeleton really has.
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklInit(bone);
}

void SKL_OwnerGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  // Tested before SklOwner, which would index the pose buffer with rank -1.
  if (!bone.Found()) return SklIdentity(out);
  *out = SklOwner(bone.skeleton, bone.rank);
}

void SKL_GlobalGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklGlobal(bone.skeleton, bone.rank);
}

void SKL_LocalSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  // An unknown channel is ignored without a sign to the script, as in the other setters.
  if (bone.Found()) SklWrite(bone, *m);
}

// Turns the wanted owner matrix into a local one by taking the father's owner pose off. With a
// father moved by (0, 0, 2) and a target at (0, 0, 5), neither rotated or scaled, the local
// translation becomes (0, 0, 3).
void SKL_OwnerSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return;
  // A root has no father pose to remove, so its owner matrix is already its local one.
  if (bone.father < 0) return SklWrite(bone, *m);
  SklWrite(bone, SklProduct(*m, SklInverse(SklOwner(bone.skeleton, bone.father))));
}

void SKL_GlobalSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  // No separate case for a root is needed here, because SklFatherFrameGlobal gives the owner
  // object's world matrix for it.
  if (bone.Found()) SklWrite(bone, SklProduct(*m, SklInverse(SklFatherFrameGlobal(bone))));
}

// Puts back the definition's pose for this bone alone; its children keep their locals and move
// with it.
void SKL_LocalRestoreInit(Modifier* skeleton, int64_t channel) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) SklWrite(bone, SklInit(bone));
}

// Translation.

void SKL_LocalTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out) {
  const SklBone bone = SklFind(skeleton, channel);
  *out = bone.Found() ? SklLocal(bone.skeleton, bone.rank).GetTranslation() : mth::Vector3();
}

void SKL_LocalInitTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out) {
  const SklBone bone = SklFind(skeleton, channel);
  *out = bone.Found() ? SklInit(bone).GetTranslation() : mth::Vector3();
}

void SKL_OwnerTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out) {
  const SklBone bone = SklFind(skeleton, channel);
  *out = bone.Found() ? SklOwner(bone.skeleton, bone.rank).GetTranslation() : mth::Vector3();
}

void SKL_GlobalTranslationGet(Modifier* skeleton, int64_t channel, mth::Vector3* out) {
  // With no such bone the owner object's own position is returned, not a default vector.
  const SklBone bone = SklFind(skeleton, channel);
  *out = bone.Found() ? SklGlobal(bone.skeleton, bone.rank).GetTranslation() : SklOwnerWorld(skeleton).GetTranslation();
}

void SKL_LocalTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) SklWriteTranslation(bone, *v);
}

// Moves only the bone's origin; its local rotation and scale stay. The point is taken into the
// father's frame in full, scale included: with a father at (1, 0, 0) scaled by 2, a target of (5,
// 0, 0) is stored as (2, 0, 0).
void SKL_OwnerTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return;
  if (bone.father < 0) return SklWriteTranslation(bone, *v);
  SklWriteTranslation(bone, SklInverse(SklOwner(bone.skeleton, bone.father)).TransformPoint(*v));
}

// As in owner space, but through the father's world frame, so a root is placed relative to the
// owner object.
void SKL_GlobalTranslationSet(Modifier* skeleton, int64_t channel, const mth::Vector3* v) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) SklWriteTranslation(bone, SklInverse(SklFatherFrameGlobal(bone)).TransformPoint(*v));
}

// Rotation.

void SKL_LocalRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklRotation(SklLocal(bone.skeleton, bone.rank));
}

void SKL_LocalInitRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklRotation(SklInit(bone));
}

void SKL_OwnerRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklRotation(SklOwner(bone.skeleton, bone.rank));
}

void SKL_GlobalRotationGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) {
    *out = SklGlobal(bone.skeleton, bone.rank);
    // Drops only the translation in row 3, so a scale in the global matrix remains in the result.
    out->SetRow3(3, mth::Vector3());
    return;
  }
  SklIdentity(out);
  // Without a bone the owner object's rotation stands in; without an owner too, identity remains.
  if (Gao* owner = skeleton != nullptr ? skeleton->GetOwnerGao() : nullptr)
    mth::Matrix44::SetRotationOnly(*out, owner->GetGlobalMatrix().m_RotationMatrix);
}

// Takes the 3x3 of m as it is, so a matrix that also holds a scale replaces the bone's scale.
void SKL_LocalRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) SklWrite3x3(bone, *m);
}

void SKL_OwnerRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return;
  if (bone.father < 0) return SklWrite3x3(bone, *m);
  // Only the 3x3 of the product is used, and in an affine product that does not depend on either
  // translation, so the bone keeps its place relative to its father.
  SklWrite3x3(bone, SklProduct(*m, SklInverse(SklOwner(bone.skeleton, bone.father))));
}

void SKL_GlobalRotationSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  // The father frame's scale is divided out along with its rotation, so the bone's global 3x3 ends
  // up equal to that of m.
  if (bone.Found()) SklWrite3x3(bone, SklProduct(*m, SklInverse(SklFatherFrameGlobal(bone))));
}

// Scale.

void SKL_LocalScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklStretch(SklLocal(bone.skeleton, bone.rank));
}

void SKL_LocalInitScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklStretch(SklInit(bone));
}

void SKL_OwnerScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return SklIdentity(out);
  *out = SklStretch(SklOwner(bone.skeleton, bone.rank));
}

void SKL_GlobalScaleGet(Modifier* skeleton, int64_t channel, mth::Matrix44* out) {
  const SklBone bone = SklFind(skeleton, channel);
  if (bone.Found()) {
    *out = SklStretch(SklGlobal(bone.skeleton, bone.rank));
    return;
  }
  // The fallback mirrors SKL_GlobalRotationGet: the owner object's scale, or identity without one.
  SklIdentity(out);
  if (Gao* owner = skeleton != nullptr ? skeleton->GetOwnerGao() : nullptr)
    owner->GetGlobalMatrix().GetScaleMatrix(*out);
}

void SKL_LocalScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  // Reads the current local first, since its rotation and translation have to survive the new
  // stretch.
  if (bone.Found()) SklWrite(bone, SklRestretch(SklLocal(bone.skeleton, bone.rank), *m));
}

void SKL_OwnerScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return;
  // The stretch is replaced in owner space, where the script gave it, and only then converted to
  // local. Converting m by itself would lose the bone's present rotation and position.
  const mth::Matrix44 owner = SklRestretch(SklOwner(bone.skeleton, bone.rank), *m);
  if (bone.father < 0) return SklWrite(bone, owner);
  SklWrite(bone, SklProduct(owner, SklInverse(SklOwner(bone.skeleton, bone.father))));
}

void SKL_GlobalScaleSet(Modifier* skeleton, int64_t channel, const mth::Matrix44* m) {
  const SklBone bone = SklFind(skeleton, channel);
  if (!bone.Found()) return;
  // Starts from the bone's current global matrix, whose rotation and translation are kept through
  // the conversion back to local.
  const mth::Matrix44 global = SklRestretch(SklGlobal(bone.skeleton, bone.rank), *m);
  SklWrite(bone, SklProduct(global, SklInverse(SklFatherFrameGlobal(bone))));
}

// Axis rows.

namespace {

// Chosen at compile time in SklAxis, so an instance of that template contains the read for its own
// space only.
enum class SklSpace { kLocal, kOwner, kGlobal };

template <SklSpace Space, int Row>
void SklAxis(Modifier* skeleton, int64_t channel, mth::Vector3* out) {
  const SklBone bone = SklFind(skeleton, channel);
  // SklAxis does not normalise the row it returns, so a scaled bone gives an axis with that scale
  // in its length.
  if (!bone.Found()) {
    *out = mth::Vector3();
    return;
  }
  if constexpr (Space == SklSpace::kLocal)
    *out = SklLocal(bone.skeleton, bone.rank).GetRow3(Row);
  else if constexpr (Space == SklSpace::kOwner)
    *out = SklOwner(bone.skeleton, bone.rank).GetRow3(Row);
  else
    *out = SklGlobal(bone.skeleton, bone.rank).GetRow3(Row);
}

}  // namespace

// Row 0 is the horizon, row 1 the sight and row 2 the banking axis, in all three spaces.
void SKL_LocalHorizonGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kLocal, 0>(s, c, o); }
void SKL_LocalSightGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kLocal, 1>(s, c, o); }
void SKL_LocalBankingGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kLocal, 2>(s, c, o); }
void SKL_OwnerHorizonGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kOwner, 0>(s, c, o); }
void SKL_OwnerSightGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kOwner, 1>(s, c, o); }
void SKL_OwnerBankingGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kOwner, 2>(s, c, o); }
void SKL_GlobalHorizonGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kGlobal, 0>(s, c, o); }
void SKL_GlobalSightGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kGlobal, 1>(s, c, o); }
void SKL_GlobalBankingGet(Modifier* s, int64_t c, mth::Vector3* o) { SklAxis<SklSpace::kGlobal, 2>(s, c, o); }

// Matrix tables.

void SKL_LocalBufferGet(Modifier* skeleton, mth::Matrix44* buffer, int64_t count) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr || buffer == nullptr) return;
  // The copy below reads the locals directly, without SklLocal, so it has to synchronise for
  // itself.
  s->SyncPendingJob();
  // The cast makes a negative count huge, which leaves the bone count as the limit.
  const uint32_t n = std::min(static_cast<uint32_t>(count), s->GetBoneCount());
  if (n != 0) std::memcpy(static_cast<void*>(buffer), s->GetLocals(), size_t{n} * sizeof(mth::Matrix44));
}

// Writes many locals in one copy instead of going through SklWrite, and so repeats both of its
// duties: synchronise before the write, mark the bones after it. Bones past the count keep their
// matrices.
void SKL_LocalBufferSet(Modifier* skeleton, const mth::Matrix44* buffer, int64_t count) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr) return;
  s->SyncPendingJob();
  const uint32_t n = buffer != nullptr ? std::min(static_cast<uint32_t>(count), s->GetBoneCount()) : 0;
  if (n != 0) std::memcpy(static_cast<void*>(s->GetWritableLocals()), buffer, size_t{n} * sizeof(mth::Matrix44));
  // Without this the owner pose would still pass as valid and SklOwner would return matrices from
  // before the write. It is done even when nothing was copied.
  s->MarkBonesWritten();
}

// Reads the definition, which the pose job does not write, so no synchronising is needed. Elements
// past the bind pose table stay as the caller left them.
void SKL_LocalInitBufferGet(Modifier* skeleton, mth::Matrix44* buffer, int64_t count) {
  script::Modifier_SKL* s = SklOf(skeleton);
  if (s == nullptr || s->GetDefinition() == nullptr || buffer == nullptr) return;
  const auto& init = s->GetDefinition()->m_BindPoses;
  const size_t n = std::min<size_t>(static_cast<uint32_t>(count), init.size());
  if (n != 0) std::memcpy(static_cast<void*>(buffer), init.data(), n * sizeof(mth::Matrix44));
}

// The interpreter's wrappers.

namespace {

using scriptargs::Pop;
using scriptargs::PopInt;
using scriptargs::Push;
using scriptargs::PushInt;

// A result that could not be pushed aborts the script rather than letting it run on with a value
// missing from its stack.
AIResult SklNext(AICell* instruction, bool ok) { return ok ? AINext(instruction, 1) : kAIExitAbort; }

// Pops (array, count): the count, then the reference to the array's first
// element; the count handed on is bounded by the script's memory.
template <class E>
bool SklPopTable(E** first, int64_t* count, bool signedCount) {
  int64_t wanted = 0;
  if (!PopInt(&wanted)) return false;
  void* reference = AIStack::Pop(4);
  if (reference == nullptr) return false;
  *first = static_cast<E*>(reference);
  // A signed count of zero or less is a valid empty request, not an abort. Unsigned, -1 goes on as
  // 4294967295 and is cut to the elements that fit in the script's memory.
  if (signedCount && wanted <= 0) {
    *count = 0;
    return true;
  }
  // The script's count as an unsigned number: a negative one sets no
  // limit of its own.
  *count = static_cast<int64_t>(scriptargs::ElementsWithin(reference, sizeof(E), static_cast<uint32_t>(wanted)));
  return true;
}

template <int64_t (*F)(Modifier*)>
AIResult SklRunCount(AICell* instruction) {
  // Takes the receiver from the current instance register, not from the argument stack; the other
  // wrappers here do the same before they pop anything.
  return SklNext(instruction, PushInt(F(SCR_TakeCurrentInstance())));
}

template <int64_t (*F)(Modifier*, int64_t)>
AIResult SklRunInt(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  int64_t argument = 0;
  // An argument that cannot be popped aborts before the entry is called, so no bone is touched.
  if (!PopInt(&argument)) return kAIExitAbort;
  return SklNext(instruction, PushInt(F(skeleton, argument)));
}

// The entry writes into a local that is then pushed, so the script gets a value and no address.
// Since the getters fill their output for a missing bone too, there is a result to push either
// way.
template <class T, void (*F)(Modifier*, int64_t, T*)>
AIResult SklRunGet(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  int64_t channel = 0;
  if (!PopInt(&channel)) return kAIExitAbort;
  T value{};
  F(skeleton, channel, &value);
  return SklNext(instruction, Push(value));
}

template <class T, void (*F)(Modifier*, int64_t, const T*)>
AIResult SklRunSet(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  T value{};
  int64_t channel = 0;
  // Arguments come off in reverse: the value lies on top and the channel below it. Swapping the
  // two pops would read the channel out of the value's bytes.
  if (!Pop(&value) || !PopInt(&channel)) return kAIExitAbort;
  F(skeleton, channel, &value);
  return AINext(instruction, 1);
}

// For entries that change a bone and return nothing; the stack is left without a result.
template <void (*F)(Modifier*, int64_t)>
AIResult SklRunAct(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  int64_t channel = 0;
  if (!PopInt(&channel)) return kAIExitAbort;
  F(skeleton, channel);
  return AINext(instruction, 1);
}

template <class E, void (*F)(Modifier*, E*, int64_t)>
AIResult SklRunTable(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  E* first = nullptr;
  int64_t count = 0;
  // Unsigned count, so a negative number from the script asks for as many elements as fit; the
  // entry then limits that by its own table.
  if (!SklPopTable(&first, &count, false)) return kAIExitAbort;
  F(skeleton, first, count);
  return AINext(instruction, 1);
}

AIResult SklRunChildren(AICell* instruction) {
  Modifier* skeleton = SCR_TakeCurrentInstance();
  int32_t* first = nullptr;
  int64_t count = 0, channel = 0;
  // The channel was passed first and therefore comes off last, below the array and its count. The
  // signed count matches SKL_ChildrenGet, which writes nothing for zero or less, so a negative
  // number does not open up the whole array.
  if (!SklPopTable(&first, &count, true) || !PopInt(&channel)) return kAIExitAbort;
  return SklNext(instruction, PushInt(SKL_ChildrenGet(skeleton, channel, first, count)));
}

// The const buffer of LocalBufferSet through the same wrapper shape.
void SklLocalBufferSetEntry(Modifier* skeleton, mth::Matrix44* buffer, int64_t count) {
  SKL_LocalBufferSet(skeleton, buffer, count);
}

using SklRow = scriptargs::LibraryRow;

// Lets entries of differing signatures share the one void pointer field of a row.
template <class F>
void* SklNative(F* entry) {
  return reinterpret_cast<void*>(entry);
}

using SklM = mth::Matrix44;
using SklV = mth::Vector3;

// A row's wrapper must fit its entry's signature, since it decides what is popped and pushed. The
// number goes into the function id, so changing one changes the id scripts call by, while the
// order of the rows does not matter.
const SklRow kSklRows[] = {
    {0x47, "SKL_BoneExists", SklNative(&SKL_BoneExists), &SklRunInt<&SKL_BoneExists>},
    {0x60, "SKL_RankByChannelGet", SklNative(&SKL_RankByChannelGet), &SklRunInt<&SKL_RankByChannelGet>},
    {0x61, "SKL_ChannelByRankGet", SklNative(&SKL_ChannelByRankGet), &SklRunInt<&SKL_ChannelByRankGet>},
    {0x5e, "SKL_NumBonesGet", SklNative(&SKL_NumBonesGet), &SklRunCount<&SKL_NumBonesGet>},
    {0x4f, "SKL_FatherGet", SklNative(&SKL_FatherGet), &SklRunInt<&SKL_FatherGet>},
    {0x50, "SKL_ChildrenGet", SklNative(&SKL_ChildrenGet), &SklRunChildren},
    {0x5c, "SKL_FatherBufferGet", SklNative(&SKL_FatherBufferGet), &SklRunTable<int32_t, &SKL_FatherBufferGet>},
    {0x5d, "SKL_ChannelBufferGet", SklNative(&SKL_ChannelBufferGet), &SklRunTable<int32_t, &SKL_ChannelBufferGet>},
    {0x48, "SKL_LocalGet", SklNative(&SKL_LocalGet), &SklRunGet<SklM, &SKL_LocalGet>},
    {0x49, "SKL_LocalInitGet", SklNative(&SKL_LocalInitGet), &SklRunGet<SklM, &SKL_LocalInitGet>},
    {0x4a, "SKL_OwnerGet", SklNative(&SKL_OwnerGet), &SklRunGet<SklM, &SKL_OwnerGet>},
    {0x4b, "SKL_GlobalGet", SklNative(&SKL_GlobalGet), &SklRunGet<SklM, &SKL_GlobalGet>},
    {0x4c, "SKL_LocalSet", SklNative(&SKL_LocalSet), &SklRunSet<SklM, &SKL_LocalSet>},
    {0x4d, "SKL_OwnerSet", SklNative(&SKL_OwnerSet), &SklRunSet<SklM, &SKL_OwnerSet>},
    {0x4e, "SKL_GlobalSet", SklNative(&SKL_GlobalSet), &SklRunSet<SklM, &SKL_GlobalSet>},
    {0x46, "SKL_LocalRestoreInit", SklNative(&SKL_LocalRestoreInit), &SklRunAct<&SKL_LocalRestoreInit>},
    {0x17, "SKL_LocalTranslationGet", SklNative(&SKL_LocalTranslationGet), &SklRunGet<SklV, &SKL_LocalTranslationGet>},
    {0x1c, "SKL_LocalInitTranslationGet", SklNative(&SKL_LocalInitTranslationGet),
     &SklRunGet<SklV, &SKL_LocalInitTranslationGet>},
    {0x20, "SKL_OwnerTranslationGet", SklNative(&SKL_OwnerTranslationGet), &SklRunGet<SklV, &SKL_OwnerTranslationGet>},
    {0x24, "SKL_GlobalTranslationGet", SklNative(&SKL_GlobalTranslationGet),
     &SklRunGet<SklV, &SKL_GlobalTranslationGet>},
    {0x33, "SKL_LocalTranslationSet", SklNative(&SKL_LocalTranslationSet), &SklRunSet<SklV, &SKL_LocalTranslationSet>},
    {0x3d, "SKL_OwnerTranslationSet", SklNative(&SKL_OwnerTranslationSet), &SklRunSet<SklV, &SKL_OwnerTranslationSet>},
    {0x41, "SKL_GlobalTranslationSet", SklNative(&SKL_GlobalTranslationSet),
     &SklRunSet<SklV, &SKL_GlobalTranslationSet>},
    {0x18, "SKL_LocalRotationGet", SklNative(&SKL_LocalRotationGet), &SklRunGet<SklM, &SKL_LocalRotationGet>},
    {0x1d, "SKL_LocalInitRotationGet", SklNative(&SKL_LocalInitRotationGet),
     &SklRunGet<SklM, &SKL_LocalInitRotationGet>},
    {0x21, "SKL_OwnerRotationGet", SklNative(&SKL_OwnerRotationGet), &SklRunGet<SklM, &SKL_OwnerRotationGet>},
    {0x25, "SKL_GlobalRotationGet", SklNative(&SKL_GlobalRotationGet), &SklRunGet<SklM, &SKL_GlobalRotationGet>},
    {0x34, "SKL_LocalRotationSet", SklNative(&SKL_LocalRotationSet), &SklRunSet<SklM, &SKL_LocalRotationSet>},
    {0x3e, "SKL_OwnerRotationSet", SklNative(&SKL_OwnerRotationSet), &SklRunSet<SklM, &SKL_OwnerRotationSet>},
    {0x42, "SKL_GlobalRotationSet", SklNative(&SKL_GlobalRotationSet), &SklRunSet<SklM, &SKL_GlobalRotationSet>},
    {0x19, "SKL_LocalScaleGet", SklNative(&SKL_LocalScaleGet), &SklRunGet<SklM, &SKL_LocalScaleGet>},
    {0x1e, "SKL_LocalInitScaleGet", SklNative(&SKL_LocalInitScaleGet), &SklRunGet<SklM, &SKL_LocalInitScaleGet>},
    {0x22, "SKL_OwnerScaleGet", SklNative(&SKL_OwnerScaleGet), &SklRunGet<SklM, &SKL_OwnerScaleGet>},
    {0x26, "SKL_GlobalScaleGet", SklNative(&SKL_GlobalScaleGet), &SklRunGet<SklM, &SKL_GlobalScaleGet>},
    {0x35, "SKL_LocalScaleSet", SklNative(&SKL_LocalScaleSet), &SklRunSet<SklM, &SKL_LocalScaleSet>},
    {0x3f, "SKL_OwnerScaleSet", SklNative(&SKL_OwnerScaleSet), &SklRunSet<SklM, &SKL_OwnerScaleSet>},
    {0x43, "SKL_GlobalScaleSet", SklNative(&SKL_GlobalScaleSet), &SklRunSet<SklM, &SKL_GlobalScaleSet>},
    {0x51, "SKL_LocalHorizonGet", SklNative(&SKL_LocalHorizonGet), &SklRunGet<SklV, &SKL_LocalHorizonGet>},
    {0x52, "SKL_LocalSightGet", SklNative(&SKL_LocalSightGet), &SklRunGet<SklV, &SKL_LocalSightGet>},
    {0x53, "SKL_LocalBankingGet", SklNative(&SKL_LocalBankingGet), &SklRunGet<SklV, &SKL_LocalBankingGet>},
    {0x54, "SKL_OwnerHorizonGet", SklNative(&SKL_OwnerHorizonGet), &SklRunGet<SklV, &SKL_OwnerHorizonGet>},
    {0x55, "SKL_OwnerSightGet", SklNative(&SKL_OwnerSightGet), &SklRunGet<SklV, &SKL_OwnerSightGet>},
    {0x56, "SKL_OwnerBankingGet", SklNative(&SKL_OwnerBankingGet), &SklRunGet<SklV, &SKL_OwnerBankingGet>},
    {0x57, "SKL_GlobalHorizonGet", SklNative(&SKL_GlobalHorizonGet), &SklRunGet<SklV, &SKL_GlobalHorizonGet>},
    {0x58, "SKL_GlobalSightGet", SklNative(&SKL_GlobalSightGet), &SklRunGet<SklV, &SKL_GlobalSightGet>},
    {0x59, "SKL_GlobalBankingGet", SklNative(&SKL_GlobalBankingGet), &SklRunGet<SklV, &SKL_GlobalBankingGet>},
    {0x5a, "SKL_LocalBufferGet", SklNative(&SKL_LocalBufferGet), &SklRunTable<SklM, &SKL_LocalBufferGet>},
    {0x5b, "SKL_LocalBufferSet", SklNative(&SKL_LocalBufferSet), &SklRunTable<SklM, &SklLocalBufferSetEntry>},
    {0x5f, "SKL_LocalInitBufferGet", SklNative(&SKL_LocalInitBufferGet), &SklRunTable<SklM, &SKL_LocalInitBufferGet>},
};
// Catches a row lost or added by accident; an intended change to the table has to change this
// number too.
static_assert(sizeof(kSklRows) / sizeof(kSklRows[0]) == 49);

}  // namespace

// The caller supplies the kind that forms the low part of the ids: number 0x47 under kind 0x12 is
// entered as 0x470012.
void SKL_RegisterLibrary(uint32_t kind) { scriptargs::RegisterRows(kSklRows, kind); }

}  // namespace anim
