// The Actions modifier without a skeleton: its record, kit merges, run-time
// actions, reset and the morph records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/modifier_act.h"
#include "kernel/math/transform.h"
#include "world/gao.h"
#include "engine/animation/tests/testleaf.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/skeletonscene.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using anim::Action;
using anim::Modifier_ACT;

// An .aci record: the common header (new form) of a kind-15 modifier of
// the given version, then the kit key, the extra key (version 1 on) and
// the skeleton rank.
std::vector<uint8_t> ActionsRecord(uint16_t version, uint32_t kit, uint32_t extra, uint32_t rank) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("ACI"), version);
  w.U32(0xC0DEC0DEu).U16(version).U32(0x5).U16(Modifier_ACT::kKind).U16(0).U32(0);
  w.U32(kit);
  // A version 0 record is four bytes shorter, and the rank directly follows the kit key. A reader
  // that ignored the version would take the rank for the extra key and then run out of data.
  if (version >= 1) w.U32(extra);
  w.U32(rank);
  return w.Build();
}

class RequestRecorder final : public restest::FakePreloader {
 public:
  // Notes the key and the destination and does nothing more: the destination is not filled and the
  // callback is not called. Tests therefore see what a reader asks for without any kit being
  // loaded.
  void RequestLoad(big::Key key, void** destination, loa::LoadCallback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    m_Requests.emplace_back(key, destination);
  }
  std::vector<std::pair<big::Key, void**>> m_Requests;
};

// Reads a record as the preloader would hand it to the kind's reader.
Modifier_ACT* ReadRecord(restest::FakeFileSystem& files, const std::vector<uint8_t>& bytes, void* owner) {
  files.Add(0x5100, bytes);
  // The owner travels only in this request, while ReadFile is given the address of its key. The
  // reader has to reach the owner from that address, so a key standing alone would not do here.
  loa::Request request{0x5100, reinterpret_cast<uintptr_t>(owner), nullptr, nullptr};
  return static_cast<Modifier_ACT*>(Modifier_ACT::ReadFile(&request.m_Key));
}

TEST(ActionsModifier, RecordsByVersionAndDamagedOnes) {
  restest::FakeFileSystem files;
  int owner = 0;
  {
    RequestRecorder preloader;
    Modifier_ACT* made = ReadRecord(files, ActionsRecord(1, 0xAC00, 0, 2), &owner);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mp_Owner, &owner);
    EXPECT_EQ(made->GetSkeletonRank(), 2u);
    ASSERT_EQ(preloader.m_Requests.size(), 1u) << "the kit; no extra data (and no reader bound for it)";
    EXPECT_EQ(preloader.m_Requests[0].first, 0xAC00u);
    delete made;
  }
  {
    RequestRecorder preloader;
    Modifier_ACT* made = ReadRecord(files, ActionsRecord(0, 0, 0, 5), &owner);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetSkeletonRank(), 5u) << "version 0 has no extra key";
    EXPECT_TRUE(preloader.m_Requests.empty()) << "no kit key, no request";
    delete made;
  }
  const std::vector<uint8_t> whole = ActionsRecord(1, 0xAC00, 0xEE00, 1);
  // Tries each proper prefix, from no bytes to one byte short. The reader must know the record is
  // complete before it asks for the kit or the extra data; otherwise a load would be pending for a
  // modifier that was never handed out.
  for (size_t len = 0; len < whole.size(); ++len) {
    RequestRecorder preloader;
    EXPECT_EQ(ReadRecord(files, std::vector<uint8_t>(whole.begin(), whole.begin() + len), &owner), nullptr) << len;
    EXPECT_TRUE(preloader.m_Requests.empty()) << len;
  }
  std::vector<uint8_t> otherKind = whole;
  // The writer's file header takes 32 bytes. In the record the kind follows a 4-byte mark, a
  // 2-byte version and 4 bytes of flags, which puts it at byte 10.
  otherKind[32 + 10] = 14;  // the header's kind
  RequestRecorder preloader;
  EXPECT_EQ(ReadRecord(files, otherKind, &owner), nullptr);
  EXPECT_TRUE(preloader.m_Requests.empty());
}

// A modifier whose working slots are filled by hand, with a kit.
struct MergeFixture {
  // Declared first and therefore destroyed last, so it is still there while the modifiers and the
  // kit are torn down.
  restest::FakePreloader preloader;
  Modifier_ACT target, source;
  anim::ActionKit kit;
  std::vector<Action*> actions;
  MergeFixture() {
    target.SetKit(&kit);
    // The kit is a member and not a heap object, so its count must not reach zero. Of the two
    // references the target gives back at most its own.
    preloader.SetRefCount(&kit, 2);  // outlives the modifier's release
  }
  // Makes an action with a single item whose leaf lasts the given duration, so a node playing it
  // reports that duration. The count of 1 is the fixture's own reference, to which each working
  // slot adds one.
  Action* Make(float duration) {
    auto* a = new Action;
    anim::ActionItem* item = a->AddItem();
    item->subTree = new anim::ActionTree;
    animtreetest::AddLeaf(*item->subTree, nullptr, duration);
    a->loopItem = 0;
    preloader.SetRefCount(a, 1);
    actions.push_back(a);
    return a;
  }
  // The order matters: the modifiers let go of their slots first, then the kit of its actions. An
  // action whose last reference went on the way is no longer in m_Counts and is already freed, so
  // only those still counted are deleted.
  ~MergeFixture() {
    target.Unregister(false);
    source.Unregister(false);
    kit.ReleaseActions();
    for (Action* a : actions)
      if (preloader.m_Counts.count(a)) delete a;
  }
  // Slots as held by the working slots of a modifier: one reference each.
  static void Put(Modifier_ACT& m, restest::FakePreloader& p, uint32_t slot, Action* a) {
    m.SetSlot(slot, a);
    p.AddRef(a);
  }
};

TEST(ActionsModifier, MergesByFlagsAndRestartsReplacedActions) {
  // Bit 1 protects filled target slots, both from being replaced and from being cleared. Bit 2
  // only stops an empty source slot from clearing a filled one, so with flags 2 slot 1 is still
  // replaced. An empty target slot is filled whatever the flags.
  struct Case {
    uint32_t flags;
    bool filledKept;   // target slot 1 (filled) keeps its action
    bool emptyFilled;  // target slot 2 (empty) takes the source's
    bool cleared;      // target slot 3 is cleared by the source's empty slot
  } cases[] = {{0, false, true, true}, {1, true, true, false}, {2, false, true, false}, {3, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A new fixture for each case, since a merge changes both the slots and the reference counts.
    MergeFixture f;
    Action* mine1 = f.Make(1.0f);
    Action* mine3 = f.Make(1.0f);
    Action* theirs1 = f.Make(1.0f);
    Action* theirs2 = f.Make(1.0f);
    MergeFixture::Put(f.target, f.preloader, 1, mine1);
    MergeFixture::Put(f.target, f.preloader, 3, mine3);
    MergeFixture::Put(f.source, f.preloader, 1, theirs1);
    MergeFixture::Put(f.source, f.preloader, 2, theirs2);
    // The last slot asked for lies far past the end: CreateAction refuses 1000 in the next test.
    // The merge has to stop at the slots there are.
    f.target.MergeKit(&f.source, c.flags, 0, 5000);
    EXPECT_EQ(f.target.GetAction(1), c.filledKept ? mine1 : theirs1);
    EXPECT_EQ(f.target.GetAction(2), c.emptyFilled ? theirs2 : nullptr);
    EXPECT_EQ(f.target.GetAction(3), c.cleared ? nullptr : mine3);
    // Every action the target holds carries the target's reference.
    EXPECT_EQ(f.preloader.GetRefCount(theirs2), 3);
  }
  // First past last copies nothing.
  MergeFixture f;
  Action* theirs = f.Make(1.0f);
  MergeFixture::Put(f.source, f.preloader, 4, theirs);
  // Slot 4 is filled in the source and empty in the target, so a range from 5 to 4 that was
  // swapped or read as one slot would show up here.
  f.target.MergeKit(&f.source, 0, 5, 4);
  EXPECT_EQ(f.target.GetAction(4), nullptr);

  // A node playing a replaced slot restarts it with the new content; one
  // playing another slot goes on.
  MergeFixture g;
  Action* old12 = g.Make(1.0f);
  Action* new12 = g.Make(2.0f);
  Action* only13 = g.Make(1.0f);
  MergeFixture::Put(g.target, g.preloader, 12, old12);
  MergeFixture::Put(g.target, g.preloader, 13, only13);
  MergeFixture::Put(g.source, g.preloader, 12, new12);
  anim::ActionTree& tree = g.target.GetTree();
  // Both action nodes hang under one mix node, so they are in the same tree and the merge has to
  // tell them apart by slot.
  auto* mix = static_cast<anim::MixNode*>(tree.CreateNode(anim::kNodeMix, nullptr));
  auto* playing12 = static_cast<anim::ActionNode*>(tree.CreateNode(anim::kNodeAction, mix));
  auto* playing13 = static_cast<anim::ActionNode*>(tree.CreateNode(anim::kNodeAction, mix));
  playing12->SetAction(12, 0);
  playing13->SetAction(13, 0);
  playing12->AdvanceTime(0.5f, 1);
  playing13->AdvanceTime(0.5f, 1);
  // Both ends of the range are included, so 12 to 12 is one slot. Both nodes stand at 0.5 of a 1.0
  // action; had node 12 kept its time it would be at 0.25 of the new 2.0 action, and a ratio of 0
  // shows a true restart.
  g.target.MergeKit(&g.source, 0, 12, 12);
  EXPECT_EQ(playing12->GetAction(), new12);
  EXPECT_FLOAT_EQ(playing12->GetDuration(), 2.0f);
  EXPECT_FLOAT_EQ(playing12->GetCurrentChild()->GetRatio(), 0.0f) << "from its start";
  EXPECT_EQ(playing13->GetAction(), only13);
  EXPECT_FLOAT_EQ(playing13->GetCurrentChild()->GetRatio(), 0.5f);
}

TEST(ActionsModifier, RunTimeActionsAndReset) {
  MergeFixture f;
  Modifier_ACT& m = f.target;
  Modifier_ACT bare;
  EXPECT_EQ(bare.CreateAction(3, 2), nullptr) << "no kit";
  EXPECT_EQ(m.CreateAction(1000, 2), nullptr);
  EXPECT_EQ(m.CreateAction(-1, 2), nullptr);
  // Nine items are asked for and six are made: the count is cut to what an action holds, and the
  // call does not fail.
  Action* made = m.CreateAction(3, 9);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->itemCount, 6) << "an action holds six items";
  EXPECT_EQ(made->actionFlags & anim::kActionMadeAtRunTime, anim::kActionMadeAtRunTime);
  for (uint32_t i = 0; i < made->itemCount; ++i) {
    ASSERT_NE(made->items[i].subTree, nullptr);
    EXPECT_EQ(made->items[i].subTree->GetOwner(), &m);
  }
  EXPECT_EQ(f.kit.actions[3], made);
  EXPECT_EQ(m.GetAction(3), nullptr) << "the working slots see it at the next reset";
  // Replacing it frees it (no preloader knows it); the kit frees the last.
  EXPECT_NE(m.CreateAction(3, 1), nullptr);

  // Reset: working slots from the kit, a root action node, morph cleared.
  Action* loaded = f.Make(1.0f);
  // Stored without adding a reference, so the count is still 1 here. The reset then adds one for
  // the working slot, which gives the 2 expected below.
  f.kit.actions[0] = loaded;
  // Only moving by root is asked for, so after the reset the moving flag must be on and the
  // turning flag off.
  m.mu32_Flags |= Modifier_ACT::kMakeActionNode | Modifier_ACT::kMoveByRoot;
  m.GetMorph().AddExpression(anim::MorphState::kScriptSet, 7, 0.5f);
  m.Reset();
  EXPECT_EQ(m.GetAction(0), loaded);
  EXPECT_EQ(f.preloader.GetRefCount(loaded), 2);
  EXPECT_EQ(m.GetAction(3), f.kit.actions[3]);
  EXPECT_EQ(m.mu32_Flags & Modifier_ACT::kMovingByRoot, Modifier_ACT::kMovingByRoot);
  EXPECT_EQ(m.mu32_Flags & Modifier_ACT::kTurningByRoot, 0u);
  ASSERT_NE(m.GetCurrentActionNode(), nullptr);
  EXPECT_EQ(m.GetTree().GetRoot(), m.GetCurrentActionNode());
  EXPECT_EQ(static_cast<anim::ActionNode*>(m.GetCurrentActionNode())->GetActionIndex(), anim::kNoAction)
      << "without a skeleton nothing starts";
  EXPECT_EQ(m.GetMorph().GetSet(anim::MorphState::kScriptSet).count, 0u);
  EXPECT_EQ(m.GetStateFlags(), Modifier_ACT::kMorphFlashed);
  // The reset must give back the references of the old working slots as it takes new ones;
  // otherwise each reset would raise the count by one.
  m.Reset();
  EXPECT_EQ(f.preloader.GetRefCount(loaded), 2) << "a second reset holds one reference, not two";
  // Replacing a run-time action a working slot names keeps it for the kit.
  Action* named = m.GetAction(3);
  ASSERT_EQ(named, f.kit.actions[3]);
  EXPECT_NE(m.CreateAction(3, 1), nullptr);
  EXPECT_EQ(named->itemCount, 1) << "still readable through the working slot";
  // Slot 3 has been replaced twice by now, once before the reset and once after it.
  EXPECT_EQ(f.kit.retired.size(), 2u);
}

TEST(ActionsModifier, MorphRecords) {
  anim::MorphState morph;
  EXPECT_EQ(morph.AddExpression(anim::MorphState::kScriptSet, 7, 0.5f), 1);
  EXPECT_FLOAT_EQ(morph.GetFactor(anim::MorphState::kScriptSet, 0), 0.5f);
  // With the entry added above this fills the set to its 128 places. The next add returns 0 and
  // leaves the count as it is.
  for (int i = 1; i < 128; ++i) EXPECT_EQ(morph.AddExpression(anim::MorphState::kScriptSet, i, 1.0f), 1);
  EXPECT_EQ(morph.AddExpression(anim::MorphState::kScriptSet, 999, 1.0f), 0);
  EXPECT_EQ(morph.GetSet(anim::MorphState::kScriptSet).count, 128u);
  for (int n : {-1, 128, 100000}) EXPECT_FLOAT_EQ(morph.GetFactor(anim::MorphState::kScriptSet, n), 0.0f) << n;
  // 30 frames become a length of 0.5, so blend frames are counted at 60 to the second.
  morph.SetBlendFrames(anim::MorphState::kScriptSet, 30);
  EXPECT_FLOAT_EQ(morph.GetSet(anim::MorphState::kScriptSet).blendLength, 0.5f);
  // Only the count and the blend length go to zero. Entries at or past the count are stale, so
  // code that reads ids or weights must go by the count.
  morph.Clear(anim::MorphState::kScriptSet);
  EXPECT_EQ(morph.GetSet(anim::MorphState::kScriptSet).count, 0u);
  EXPECT_FLOAT_EQ(morph.GetSet(anim::MorphState::kScriptSet).blendLength, 0.0f);
  EXPECT_EQ(morph.GetSet(anim::MorphState::kScriptSet).ids[0], 7) << "a clear keeps ids and weights";

  anim::MorphPlayback playback;
  // Speed and flags are first set to values the reset must change, so the checks below cannot pass
  // on what the constructor left.
  playback.playSpeed = 3.0f;
  playback.playbackFlags = 0;
  playback.Reset();
  EXPECT_EQ(playback.playbackFlags & anim::MorphPlayback::kFinished, anim::MorphPlayback::kFinished);
  EXPECT_FLOAT_EQ(playback.playSpeed, 1.0f);
  playback.blendTime = 0.4f;
  playback.timeRatio = 0.3f;
  // The argument is not stored as given: 0x101 comes out as 1. Forcing a blend also starts it
  // over, with both the ratio and the blend time at zero.
  playback.ForceBlend(0x101);
  EXPECT_EQ(playback.forceBlend, 1);
  EXPECT_FLOAT_EQ(playback.timeRatio, 0.0f);
  EXPECT_FLOAT_EQ(playback.blendTime, 0.0f);
  // The argument runs opposite to the flag: 1 clears kHold and 0 sets it.
  playback.Hold(1);
  EXPECT_EQ(playback.playbackFlags & anim::MorphPlayback::kHold, 0u);
  playback.Hold(0);
  EXPECT_EQ(playback.playbackFlags & anim::MorphPlayback::kHold, anim::MorphPlayback::kHold);
}

}  // namespace

namespace {

// The skeleton rank a skeleton merge gives selects, at the next reinit,
// which of the owner's skeletons the actions play on.
TEST(ActionsModifier, TheSkeletonIndexChoosesTheOwnersSkeletonAtReinit) {
  animtest::SkeletonScene first(mth::Matrix44::Identity()), second(mth::Matrix44::Identity());
  Gao& owner = first.m_Owner;
  owner.AddModifier(&first.m_Skeleton);
  // The rank follows the order of adding: the first skeleton is 0, this one 1, and 2 names none.
  owner.AddModifier(&second.m_Skeleton);
  Modifier_ACT actions;
  actions.mp_Owner = &owner;
  // Each rank differs from the one before, so a skeleton left over from the previous reinit would
  // fail the check. The last step must go from a skeleton back to none.
  for (uint32_t rank : {1u, 0u, 2u}) {
    actions.SetSkeletonIndex(rank);
    actions.Reinit();
    const script::Modifier_SKL* expected = rank == 0 ? &first.m_Skeleton : rank == 1 ? &second.m_Skeleton : nullptr;
    EXPECT_EQ(actions.GetSkeleton(), expected) << rank;
  }
  // The second scene is destroyed before the first, whose object lists both skeletons. They are
  // taken out here so that the object is not left pointing at a destroyed one.
  owner.RemoveModifier(&second.m_Skeleton);
  owner.RemoveModifier(&first.m_Skeleton);
}

TEST(ActionsModifier, RootMotionMovesTheObjectInItsOwnFrame) {
  Gao object;
  mth::Matrix44 turned;
  // A quarter turn about y lays the object's z axis along the world's x axis. A step along the
  // wrong z would therefore change z instead of x.
  mth::Matrix44::FromAxisAngle(turned, {0.0f, 1.0f, 0.0f}, 1.5707964f);
  Transform start;
  start.SetFromRigidMatrix(turned);
  start.m_Translation = {1.0f, 2.0f, 3.0f};
  object.SetGlobalMatrix(start, true, true);
  mth::Matrix44 delta = mth::Matrix44::Identity();
  delta.m[3][2] = 1.0f;  // one unit forward along z
  // The second argument lets the translation through and the third the rotation.
  object.BlendToMatrix(delta, true, false);
  const mth::Vector3 at = object.GetGlobalPos();
  const mth::Vector3 forward = turned.GetRow3(2);
  EXPECT_NEAR(at.x, 1.0f + forward.x, 1e-5f);
  EXPECT_NEAR(at.y, 2.0f + forward.y, 1e-5f);
  EXPECT_NEAR(at.z, 3.0f + forward.z, 1e-5f);
  EXPECT_GT(std::fabs(forward.x), 0.99f) << "the object's z, not the world's";

  // A turn is applied before the object's own rotation; no move without
  // the move flag.
  mth::Matrix44 quarter;
  // The opposite quarter turn cancels the starting one, so the rotation must end as identity. The
  // translation of 5 is there to be ignored, as the move flag is off.
  mth::Matrix44::FromAxisAngle(quarter, {0.0f, 1.0f, 0.0f}, -1.5707964f);
  quarter.SetRow3(3, {5.0f, 5.0f, 5.0f});
  object.BlendToMatrix(quarter, false, true);
  const Transform& now = object.GetGlobalMatrix();
  EXPECT_NEAR(now.m_Translation.x, at.x, 1e-5f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(now.m_RotationMatrix.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f) << r << c;
}

}  // namespace
