// The runtime (decode, pose stack, blends, the library's decoder) allocates
// nothing: every global allocation made while a counting scope is open on
// this thread is counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "animation/actiontree.h"
#include "animation/animlibrary.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "animation/posestack.h"
#include "engine/animation/tests/fakesoundai.h"
#include "engine/animation/tests/animfixture.h"
#include "kernel/mem/allocatorinterface.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

constexpr uint32_t kWorkingBytes = 0x18000;
// Thread-local, so allocations by other threads do not disturb the count. Its constant initial
// value lets operator new read it even before main starts.
thread_local bool t_CountAllocations = false;
// Reset when a scope opens, not when it closes, so the result can be read in either state.
thread_local int t_Allocations = 0;

// Common path of the replaced operators new. The forms without an alignment pass 0, which selects
// malloc. The request is counted before memory is asked for, so a failing one counts too.
void* CountedAlloc(std::size_t size, std::size_t alignment) {
  if (t_CountAllocations) ++t_Allocations;
  // operator new must return a usable pointer for size 0, while malloc(0) may return null, which
  // would be taken for a failure below.
  if (size == 0) size = 1;
  // The size is rounded up to a multiple of the alignment for aligned_alloc: 100 bytes at
  // alignment 64 become (100 + 63) / 64 * 64 = 128.
  void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size)
                                                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// Replacements must stand at global scope, outside any namespace, and they serve the whole
// program, other tests included.
void* operator new(std::size_t size) { return CountedAlloc(size, 0); }
void* operator new[](std::size_t size) { return CountedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlloc(size, static_cast<std::size_t>(a)); }
// The no-throw forms report failure as null. The exception must be caught here, since one leaving
// a noexcept function ends the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
// The aligned no-throw forms too, so that every block freed here came
// from here (objects with aligned transforms use them).
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size, static_cast<std::size_t>(a));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size, static_cast<std::size_t>(a));
  } catch (...) {
    return nullptr;
  }
}
// Blocks from malloc and from aligned_alloc are both released by free, so the delete forms need
// neither size nor alignment. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace anim;
using animtest::AlignedRecord;

// Counts from construction to destruction. The destructor switches counting off even when a fatal
// assertion returns early, so later tests on the thread start clean. Scopes must not be nested: an
// inner one would zero the count and end the outer one's counting.
struct CountScope {
  CountScope() {
    t_Allocations = 0;
    t_CountAllocations = true;
  }
  ~CountScope() { t_CountAllocations = false; }
};

TEST(AnimRuntimeAllocations, EvaluationsAllocateNothing) {
  AlignedRecord skeleton(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  AlignedRecord plain(animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0)));
  AlignedRecord packed(animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF)));
  SkeletonView view;
  ASSERT_TRUE(ValidateAnimSkeleton(skeleton.data(), skeleton.size(), view));
  const uint32_t entry = AnimRuntime::PoseEntrySize(animfixture::kJoints, animfixture::kUsers);
  // Room for the staging buffers and two pose entries, the fewest the stack accepts. The tree
  // below needs three poses at once, so spilling is counted as well. Each block has 16 spare bytes
  // for the alignment step.
  std::vector<uint8_t> memoryBlock(3 * AnimRuntime::StagingBufferSize(16384, 0) + 2 * entry + 16);
  std::vector<uint8_t> spillBlock(8 * entry + 16);
  std::vector<uint8_t> working(kWorkingBytes + 16);
  // Rounds the start up to a multiple of 16: an address ending in 0x09 moves to the next one
  // ending in 0x10. The shift is at most 15 bytes.
  auto align = [](std::vector<uint8_t>& v) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(v.data()) + 15) & ~uintptr_t{15});
  };
  // Leaf 1 uses the packed encoding and carries flag 1, which applies the mirror pair below.
  AnimBlendLeaf leaves[3] = {{plain.data(), 0, 0, 0, 0.2f}, {packed.data(), 0, 1, 0, 0.5f}, {plain.data(), 0, 0, 0, 0.8f}};
  // Branch 0 blends leaf 0 with the result of branch 1, which blends leaves 1 and 2.
  AnimBlendBranch branches[2] = {{0, kNodeLeaf | 0, kNodeBranch | 1, 1, 0, 0.4f, 0},
                                 {1, kNodeLeaf | 1, kNodeLeaf | 2, 0, 0, 0.7f, 0}};
  AnimMirrorPair pair = {1, 3, 0x0891A233};
  AnimLibrary library;
  Joint joints[animfixture::kJoints];

  // Opened after the vectors, records and library exist, so their construction is not counted.
  // Passing assertions inside the scope add nothing.
  CountScope scope;
  ASSERT_TRUE(ValidateCompressedAnimation(packed.data(), packed.size()));
  AnimSpillTable spill;
  AnimRuntime::SpillTableInit(spill, 1, 1, 8 * entry, align(spillBlock));
  AnimPoseStack stack;
  // The size leaves out the 16 spare bytes, because aligning may have used up to 15 of them.
  ASSERT_TRUE(AnimRuntime::PoseStackInit(stack, &spill, 0, align(memoryBlock), memoryBlock.size() - 16,
                                         animfixture::kJoints, animfixture::kUsers, 16384, 0));
  ASSERT_TRUE(AnimRuntime::ProcessBlendTree(stack, kNodeBranch, branches, 2, leaves, 3, view, &pair, 1));
  AnimationView animation;
  ViewAnimation(packed.data(), animation);
  Joint one;
  AnimRuntime::EvaluateJoint(one, animation, view, 2, 0.3f);
  // Start, decode and finish must get the same aligned working block, in this order.
  library.DecoderStart(align(working), kWorkingBytes, plain.data(), 0.4f, kDecoderFlags);
  library.DecoderDecode(align(working), joints, animfixture::kJoints);
  library.DecoderFinish(align(working));
  library.SampleBone(packed.data(), 3, 0.6f, nullptr, one);
  EXPECT_EQ(t_Allocations, 0);
}

TEST(AnimRuntimeAllocations, TreeFramesAllocateNothingAfterTheFirst) {
  AlignedRecord skeleton(animtest::WriteAnimSkeleton(animfixture::SkeletonSpec()));
  const std::vector<uint8_t> bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0));
  // Without a preloader the cursor's reference is the only one: one
  // animation per anim node.
  auto makeAnimation = [&bytes]() {
    auto* animation = new TrackListAnimation;
    animation->m_Duration = 0.9f;
    animation->m_Speed = 1.0f;
    animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
    std::memcpy(animation->m_pData, bytes.data(), bytes.size());
    // The 16 bytes behind the data are zeroed but left out of m_DataSize.
    std::memset(animation->m_pData + bytes.size(), 0, 16);
    animation->m_DataSize = static_cast<uint32_t>(bytes.size());
    return animation;
  };
  ActionTree tree;
  tree.SetSkeleton(nullptr, skeleton.data());
  // The layer holds the mix of a and b, with the overlay beside it.
  auto* layer = static_cast<LayerNode*>(tree.CreateNode(kNodeLayer, nullptr));
  auto* mix = static_cast<MixNode*>(tree.CreateNode(kNodeMix, layer));
  auto* overlay = static_cast<AnimNode*>(tree.CreateNode(kNodeAnim, layer));
  auto* a = static_cast<AnimNode*>(tree.CreateNode(kNodeAnim, mix));
  auto* b = static_cast<AnimNode*>(tree.CreateNode(kNodeAnim, mix));
  ASSERT_TRUE(layer && mix && overlay && a && b);
  a->Play(makeAnimation(), -1.0f, -1.0f);
  b->Play(makeAnimation(), 0.2f, -1.0f);
  overlay->Play(makeAnimation(), -1.0f, -1.0f);
  mix->SetWeight(b, 0.5f);
  layer->SetWeight(overlay, 0.3f);
  // The first frame may allocate what the tree keeps for later ones, so it runs before counting.
  // Three leaves joined in pairs give two branches.
  tree.Update(0.016f);
  EXPECT_EQ(tree.GetBranchCount(), 2u);
  CountScope scope;
  // 100 frames of 0.016 are 1.6 s against a duration of 0.9 s, so playback reaching the
  // animation's end is covered too.
  for (int frame = 0; frame < 100; ++frame) tree.Update(0.016f);
  EXPECT_EQ(t_Allocations, 0);
  EXPECT_EQ(tree.GetLeafCount(), 3u);
}

}  // namespace

namespace {

// Sound and nested-list tracks make their data blocks on their first
// application; a list that plays on allocates nothing after that.
TEST(AnimRuntimeAllocations, EventKindsAllocateOnlyOnTheirFirstApplication) {
  restest::FakePreloader preloader;
  animtest::FakeSoundAi sounds;
  int sound = 0;
  auto* nested = new EventTrackList;
  EventTrack* comment = EventTrack::Create(EventTrack::kComment, 2);
  comment->GetKey(1)->m_Time = 30;
  nested->m_Tracks = {comment};
  nested->m_Duration = 0.5f;
  // This reference belongs to the test and is given back at the end.
  preloader.SetRefCount(nested, 1);

  auto* list = new EventTrackList;
  list->m_FrameDuration = 0.1f;
  auto* soundTrack = static_cast<SoundTrack*>(EventTrack::Create(EventTrack::kSound, 2));
  // The second key lies far beyond the frames played here, so key 0 stays current throughout.
  soundTrack->GetKey(1)->m_Time = 600;
  soundTrack->KeyAt(0)->m_pSound = &sound;
  auto* listTrack = static_cast<TrackListTrack*>(EventTrack::Create(EventTrack::kTrackList, 2));
  listTrack->GetKey(1)->m_Time = 600;
  listTrack->KeyAt(0)->m_pList = nested;
  list->m_Tracks = {soundTrack, listTrack};
  preloader.SetRefCount(list, 1);
  Gao owner;
  EventTrackPlayer player;
  player.SetTrackList(&owner, list, 0, nullptr);
  // The player must hold its own reference by now, since it goes on using the list after the test
  // lets go.
  preloader.Release(list);

  // The first application happens outside the counting scope, because it makes the tracks' data
  // blocks.
  player.Advance(1.0f / 60);
  // State 1 belongs to the nested-list track, second in m_Tracks. Its block and nested player must
  // exist, or the counted loop would include their creation.
  ASSERT_NE(player.GetState(1).m_pData, nullptr);
  ASSERT_NE(player.GetState(1).m_pData->m_pNested, nullptr);
  {
    CountScope scope;
    for (int frame = 0; frame < 120; ++frame) player.Advance(1.0f / 60);  // the nested list wraps four times
    EXPECT_EQ(t_Allocations, 0);
  }
  // The sound was started once, on the first application, and not again on later frames.
  EXPECT_EQ(sounds.m_Instances.size(), 1u);
  // Cleared before the player stops, so nothing reaches nested through this key any more and the
  // test can give up its own reference below.
  listTrack->KeyAt(0)->m_pList = nullptr;
  player.StopAll();
  if (preloader.Release(nested)) delete nested;
}

}  // namespace
