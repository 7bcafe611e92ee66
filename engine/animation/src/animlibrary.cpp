/*
 * Adapts the animation runtime to a library interface: sampling single joints, setting up a spill
 * table, decoding whole poses in caller memory and loading track lists. A decode takes two calls
 * that share nothing but the working memory: DecoderStart puts the animation, time and size at its
 * front, and DecoderDecode reads them back and builds the pose in the bytes behind them.
 * GetContextSize has to come before InitContext, which lays out the table from the three spill
 * numbers kept by that call.
 */
#include "animation/animlibrary.h"

#include <cstdio>
#include <cstring>

#include "animation/animruntime.h"
#include "animation/tracklistanimation.h"

namespace anim {

com::ClassDescriptor g_LibraryDescriptor = com::MakeDescriptor<AnimLibrary>("anim::Library");

namespace {

// What DecoderStart leaves at the front of the working memory.
struct alignas(16) DecoderRequest {
  const void* m_pAnimation;
  float m_Time;
  uint32_t m_WorkingBytes;
};

bool HasTag(const void* animation) {
  return animation != nullptr && animfmt::Read32(static_cast<const uint8_t*>(animation)) == kAnimationTag;
}

// A skeleton of count bones known by rank only.
SkeletonView RankSkeleton(uint32_t count) {
  SkeletonView view;
  view.m_JointCount = count;
  return view;
}

}  // namespace

void AnimLibrary::SampleBone(const void* animation, uint32_t bone, float time, void*, Joint& out) {
  if (!HasTag(animation) || bone >= kMaxSkeletonJoints) {
    out = kRestJoint;
    return;
  }
  AnimationView view;
  ViewAnimation(animation, view);
  // Only the rank is known here, so the skeleton gets just enough joints to contain the bone: bone
  // 4 is evaluated in a skeleton of 5.
  AnimRuntime::EvaluateJoint(out, view, RankSkeleton(bone + 1), bone, time);
}

uint32_t AnimLibrary::GetContextSize(uint32_t units, uint32_t limit, uint32_t bytes) {
  m_SpillUnits = units;
  m_SpillMask = limit;
  m_SpillBytes = bytes;
  return AnimRuntime::SpillTableSize(units, limit, bytes);
}

void AnimLibrary::InitContext(void* block) {
  AnimRuntime::SpillTableInit(m_SpillTable, m_SpillUnits, m_SpillMask, m_SpillBytes, static_cast<uint8_t*>(block));
}

void AnimLibrary::DecoderStart(void* working, uint32_t workingBytes, const void* animation, float time, uint32_t) {
  if (working == nullptr || workingBytes < sizeof(DecoderRequest)) return;
  auto* request = static_cast<DecoderRequest*>(working);
  *request = {animation, time, workingBytes};
}

void AnimLibrary::DecoderDecode(void* working, Joint* joints, uint32_t count) {
  // The rest pose goes in first, so that each early return below still leaves count filled joints.
  for (uint32_t j = 0; j < count; ++j) joints[j] = kRestJoint;
  if (working == nullptr || count == 0) return;
  const auto* request = static_cast<const DecoderRequest*>(working);
  if (request->m_WorkingBytes < sizeof(DecoderRequest) || count > kMaxSkeletonJoints) return;
  if (!HasTag(request->m_pAnimation)) {
    std::printf("edgeAnim: unexpected animation tag\n");
    return;
  }
  // One leaf: the animation at the time, over the rest of the working
  // memory (no staging areas: this library runs no step hooks).
  AnimPoseStack stack;
  uint8_t* memory = static_cast<uint8_t*>(working) + sizeof(DecoderRequest);
  const SkeletonView skeleton = RankSkeleton(count);
  // No spill table is given, so the poses have only the working memory left behind the request to
  // live in.
  if (!AnimRuntime::PoseStackInit(stack, nullptr, 6, memory, request->m_WorkingBytes - sizeof(DecoderRequest), count,
                                  0, 0, 0)) {
    std::printf("edgeAnim: skeleton too large for the working memory\n");
    return;
  }
  const AnimBlendLeaf leaf = {request->m_pAnimation, 0, 0, 0, request->m_Time};
  if (!AnimRuntime::ProcessBlendTree(stack, kNodeLeaf, nullptr, 0, &leaf, 1, skeleton, nullptr, 0)) return;
  AnimPoseView pose;
  AnimRuntime::GetPose(stack, pose, 0);
  // The joints are copied out while the stack is still open, because the view only points at them.
  std::memcpy(static_cast<void*>(joints), pose.m_pJoints, sizeof(Joint) * count);
  AnimRuntime::PoseStackFinish(stack);
}

void AnimLibrary::DecoderFinish(void*) {}

// A track-list handle is the loaded track list; these are the only places
// that turn one into the other.
TrackListHandle* AnimLibrary::LoadTrackList(big::Key key) {
  return reinterpret_cast<TrackListHandle*>(static_cast<TrackListAnimation*>(TrackListAnimation::LoadCallback(&key)));
}

void AnimLibrary::ReleaseTrackList(TrackListHandle* trackList) {
  TrackListAnimation::Release(reinterpret_cast<TrackListAnimation*>(trackList));
}

}  // namespace anim
