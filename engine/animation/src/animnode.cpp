// The anim node: one track-list animation played over a time range, its
// pose leaf, and the root motion of each step measured from the
// animation's root joint.
#include <algorithm>

#include "animation/actiontree.h"
#include "animation/animruntime.h"
#include "animation/signals.h"
#include "animation/storedtree.h"
#include "kernel/anim/animjobs.h"
#include "kernel/big/preloader.h"
#include "script/modifier_skl.h"

namespace anim {

namespace {

// The node's own reference goes through the preloader; without one the
// cursor's reference is the only one.
void AddNodeReference(TrackListAnimation* animation) {
  if (animation)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(animation);
}

void DropNodeReference(TrackListAnimation* animation) {
  if (!animation) return;
  if (loa::Interface* preloader = loa::g_pInterface) {
    // A true result from Release leaves the destruction to the caller.
    if (preloader->Release(animation)) TrackListAnimation::Destroy(animation);
  }
}

}  // namespace

AnimNode::~AnimNode() {
  // The cursor points at the same animation, so it lets go before the node's reference is dropped.
  m_Cursor.Reset();
  DropNodeReference(m_pAnimation);
}

void AnimNode::Play(TrackListAnimation* animation, float start, float end) {
  // The new reference is taken before the old one is dropped. Playing the animation that is
  // already playing would otherwise destroy it in between when the node held the last reference.
  AddNodeReference(animation);
  if (m_pAnimation) {
    m_Cursor.Reset();
    DropNodeReference(m_pAnimation);
  }
  m_pAnimation = animation;
  // Playing null only lets go of the old animation; the range, speed and ratio stay as they were.
  if (!animation) return;
  // Signals the animation crosses go to the tree's table, for the object
  // of the tree's skeleton.
  script::Modifier_SKL* skeleton = m_pTree ? m_pTree->GetSkeleton() : nullptr;
  m_Cursor.m_pSignals = m_pTree ? m_pTree->GetSignalTable() : nullptr;
  m_Cursor.Set(skeleton ? skeleton->GetOwnerGao() : nullptr, animation);
  m_Cursor.EnsureTracker();
  // A negative start means 0 and a negative end means the animation's whole duration, so (-1, -1)
  // plays all of it.
  m_RangeStart = start >= 0.0f ? start : 0.0f;
  m_RangeEnd = end >= 0.0f ? end : animation->m_Duration;
  m_Cursor.m_PreviousTime = m_RangeStart;
  m_Cursor.m_EndTime = m_RangeEnd;
  m_Cursor.m_Time = m_RangeStart;
  m_AnimationSpeed = animation->m_Speed;
  m_Ratio = 0.0f;
  // The root is not sampled here but by the next advance, through CapturePendingRoot. The first
  // step is then measured from the new start and not from the root of the animation played before.
  m_RootPending = true;
  MarkDirty(6);
}

void AnimNode::SetAnimationByKey(uint32_t key) {
  loa::Interface* preloader = loa::g_pInterface;
  if (!preloader || key == big::InvalidKey) return;
  void* loaded = nullptr;
  preloader->RequestLoad(key, &loaded, &TrackListAnimation::LoadCallback, 0, 0, false, big::InvalidKey);
  // The request is processed at once, so that its result can be tested on the next line. When
  // nothing was loaded the node keeps what it was playing.
  preloader->ProcessRequests();
  if (!loaded) return;
  auto* animation = static_cast<TrackListAnimation*>(loaded);
  Play(animation, -1.0f, -1.0f);
  // The request's reference was only needed until the node took its own.
  TrackListAnimation::Release(animation);
}

uint32_t AnimNode::GetAnimationKey() const {
  loa::Interface* preloader = loa::g_pInterface;
  if (!preloader || !m_pAnimation) return big::InvalidKey;
  big::Key key = big::InvalidKey;
  preloader->GetKey(&key, m_pAnimation);
  return key;
}

void AnimNode::ResetRange() {
  // LoadStored has the preloader fill in m_pAnimation without touching the cursor, so a difference
  // between the two pointers shows that the cursor is not bound yet.
  if (m_pAnimation && m_Cursor.m_pAnimation != m_pAnimation) {
    // A loaded node whose animation arrived: bind the cursor to it.
    m_Cursor.Reset();
    m_Cursor.Set(nullptr, m_pAnimation);
    m_AnimationSpeed = m_pAnimation->m_Speed;
    m_RootPending = true;
  }
  m_RangeStart = 0.0f;
  m_RangeEnd = m_pAnimation ? m_pAnimation->m_Duration : 0.0f;
  MarkDirty(6);
}

void AnimNode::OnWeightVisit() {
  // The first visit only arms the node. Later ones move the reference root to the current time
  // while the node has weight, so the next motion is measured from there.
  if (!m_Armed) {
    m_Armed = true;
    return;
  }
  if (m_Weight != 0.0f && m_Cursor.m_pAnimation) m_PreviousRoot = SampleRoot(m_Cursor.m_Time);
}

void AnimNode::Accept(NodeVisitor& visitor) { visitor.VisitAnim(*this); }

void AnimNode::Restart() {
  if (!m_Cursor.m_pAnimation) return;
  m_Cursor.Restart();
  m_Cursor.m_PreviousTime = m_Cursor.m_Time = m_RangeStart;
  m_Cursor.m_EndTime = m_RangeEnd;
  m_Ratio = 0.0f;
  m_RootPending = true;
}

// The time counts from the start of the range, not of the animation: with a range from 1 to 3 and
// the cursor at 1.5 it is 0.5. Without a bound animation it is -1.
float AnimNode::GetTime() { return m_Cursor.m_pAnimation ? m_Cursor.m_Time - m_RangeStart : -1.0f; }

float AnimNode::GetDuration() {
  if (!m_Cursor.m_pAnimation || (m_Flags & kNodeHeld)) return -1.0f;
  // The play speed shortens the duration: a range of 2 at speed 2 lasts 1. A held node and one
  // without an animation report -1 instead.
  return (m_RangeEnd - m_RangeStart) / m_PlaySpeed;
}

void AnimNode::SetRatio(float ratio) {
  m_Ratio = std::clamp(ratio, 0.0f, 1.0f);
  // A jump in time must not count as root motion, so the reference root is taken anew at the next
  // advance. For the time itself, a ratio of 0.25 in a range from 1 to 3 gives 1.5.
  m_RootPending = true;
  if (!m_Cursor.m_pAnimation) return;
  m_Cursor.EnsureTracker();
  m_Cursor.m_Time = m_RangeStart + (m_RangeEnd - m_RangeStart) * m_Ratio;
}

mth::Matrix44 AnimNode::SampleRoot(float time) const {
  mth::Matrix44 out = mth::Matrix44::Identity();
  const ActionTree* tree = m_pTree;
  // Without a skeleton record or animation data the root is the identity, so two such samples in a
  // row give a motion of identity too.
  if (!tree || !tree->HasSkeletonRecord() || !m_pAnimation || !m_pAnimation->m_pData) return out;
  return AnimRuntime::EvaluateJointMatrix(m_pAnimation->m_pData, tree->GetSkeletonView(), 0, time);
}

void AnimNode::CapturePendingRoot() {
  if (!m_RootPending) return;
  // This has to run before an advance moves the cursor, as it samples the root at the time the
  // step starts from.
  m_PreviousRoot = SampleRoot(m_Cursor.m_Time);
  m_RootPending = false;
}

void AnimNode::RaiseSignals(float from, float to) {
  SignalWeights weights;
  weights.m_Weight = m_Weight;
  weights.m_InvokingAction = static_cast<uint16_t>(m_InvokingAction);
  weights.m_AnimHandle = m_Id;
  m_Cursor.RaiseSignals(weights, from, to);
}

void AnimNode::TakeMotion() {
  mth::Matrix44 current = SampleRoot(m_Cursor.m_Time);
  mth::Matrix44 inverse;
  // The motion of a step is the current root combined with the inverse of the previous one. The
  // rigid inverse holds only for a rotation and translation without scale. The current root then
  // becomes the reference, so that successive steps join without a gap.
  inverse.SetInverseRigid(m_PreviousRoot);
  mth::Matrix44::MultiplyAffineSSE(m_Motion, current, inverse);
  m_PreviousRoot = current;
}

// Returns the part of the step that was not used, for the caller to spend elsewhere, or 0 when the
// whole step fitted. The order matters: the pending root is captured before the time moves, and
// signals and motion are taken after it has moved.
float AnimNode::AdvanceTime(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  if (!m_Cursor.m_pAnimation) return 0.0f;
  CapturePendingRoot();
  const float t = GetTime();
  const float duration = GetDuration();
  const bool ends = t + step > duration;
  // The step is cut at the end of the range. At a play speed of 1, a range of 2, time 1.75 and
  // step 0.5 advance by 0.25 and return the other 0.25.
  const float advance = ends ? duration - t : step;
  m_Cursor.m_PreviousTime = m_Cursor.m_Time;
  m_Cursor.m_Time += advance;
  RaiseSignals(m_Cursor.m_PreviousTime, m_Cursor.m_Time);
  TakeMotion();
  const float range = m_RangeEnd - m_RangeStart;
  m_Ratio = range > 0.0f ? GetTime() / range : 0.0f;
  return ends ? step - (duration - t) : 0.0f;
}

float AnimNode::AdvanceRatio(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  if (!m_Cursor.m_pAnimation) return 0.0f;
  CapturePendingRoot();
  const float r = m_Ratio;
  const bool ends = r + step > 1.0f;
  const float e = ends ? 1.0f - r : step;
  m_Cursor.m_PreviousTime = m_Cursor.m_Time;
  // GetDuration divides by the play speed and the product multiplies it back in, so the cursor
  // moves by that fraction of the range whatever the speed: a range of 2 at speed 2 and a fraction
  // of 0.25 give 1 * 0.25 * 2 = 0.5. The duration of -1 of a held node is raised to 0, which keeps
  // the time still.
  m_Cursor.m_Time += std::max(GetDuration(), 0.0f) * e * m_PlaySpeed;
  RaiseSignals(m_Cursor.m_PreviousTime, m_Cursor.m_Time);
  TakeMotion();
  const float range = m_RangeEnd - m_RangeStart;
  // The ratio is derived again from the time, so that the two cannot drift apart; an empty range
  // gives 0 instead of a division by zero.
  m_Ratio = range > 0.0f ? GetTime() / range : 0.0f;
  return ends ? step - (1.0f - r) : 0.0f;
}

uint16_t AnimNode::BuildPose() {
  if (!m_pAnimation || !m_pAnimation->m_pData || !m_pTree) return 0;
  int32_t index = m_pTree->AppendLeaf();
  // 0 stands for no pose; a leaf is returned as its index on top of kNodeLeaf.
  if (index < 0) return 0;
  AnimBlendLeaf& leaf = m_pTree->GetLeaves()[index];
  leaf.m_pSource = m_pAnimation->m_pData;
  leaf.m_EngineValue = animfmt::Read16(m_pAnimation->m_pData + animfmt::kEngineValue);
  // The leaf wants the time within the animation, so this is the cursor's time and not GetTime,
  // which counts from the range start.
  leaf.m_Time = m_Cursor.m_Time;
  return static_cast<uint16_t>(kNodeLeaf + index);
}

void AnimNode::LoadStored(const StoredTreeNode& stored) {
  const big::Key key = stored.m_AnimationKey;
  // Both values mean that the stored node has no animation.
  if (key == big::InvalidKey || key == 0xFFFFFFFFu) return;
  // The request holds the address of m_pAnimation and is not processed here, so the node must stay
  // where it is until the load is done. The request's reference then serves as the node's own, the
  // one the destructor drops.
  if (loa::Interface* preloader = loa::g_pInterface)
    preloader->RequestLoad(key, reinterpret_cast<void**>(&m_pAnimation), &TrackListAnimation::LoadCallback, 0, 0,
                           false, big::InvalidKey);
}

ActionTreeNode* AnimNode::Clone(ActionTree& target) {
  auto* node = static_cast<AnimNode*>(target.CreateNode(kNodeAnim, kDetachedParent));
  if (!node) return nullptr;
  if (m_pAnimation) {
    if (m_Cursor.m_pAnimation) {
      node->Play(m_pAnimation, m_RangeStart, m_RangeEnd);
    } else {
      // A template whose range was never set plays the whole animation.
      node->Play(m_pAnimation, -1.0f, -1.0f);
    }
  }
  // Play sets the range and the animation's own speed but not the play speed, so that is copied
  // here. The current time is not carried over: the clone starts at the beginning of its range.
  node->m_PlaySpeed = m_PlaySpeed;
  return node;
}

}  // namespace anim
