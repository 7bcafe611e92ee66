// OBJ_ modifier lists, merges, duplication and destroy requests through
// the registered wrappers, on objects of an engine world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "familytestsupport.h"
#include "kernel/math/transform.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;
using mth::Vector3;
using script::Word;

enum : uint32_t {
  kDuplicate = 0x19C8, kMdfMerge = 0x19CA, kMdfMergeReplace, kMdfMergeReset, kDestroyWithDelay,
  kMdfMergeById = 0x19CF, kMdfMergeMdf, kMdfMergeRemoveById, kDestroyRequest, kSklMerge = 0x19FA, kActMerge,
  kMdfCreate = 0x1BDF, kDuplicateID = 0x1BEA, kMdfByRankGet = 0x1BF1, kMdfCountGet, kDuplicatePosSet = 0x1C23,
  kMdfCountGetByType,
};

// A modifier kind whose copies keep kind and id; copyable = false makes
// none, as kinds without a copy operation do. It notes what the skeleton
// merge tells it: the skeleton rank it is given (and the one in force when
// it is reinitialised) and being switched off.
class CopyKind : public Modifier {
 public:
  CopyKind(uint32_t kind, uint16_t id, bool copyable = true) : copyable_(copyable) {
    mu32_Kind = kind;
    mu16_Id = id;
  }
  Modifier* Duplicate(void* owner, uint32_t, Modifier*) override {
    if (!copyable_) return nullptr;
    auto* copy = new CopyKind(mu32_Kind, mu16_Id);
    CopyBaseTo(owner, copy);
    return copy;
  }
  void SetSkeletonIndex(uint32_t rank) override { rank_ = rank; }
  void Reinit() override {
    Modifier::Reinit();
    rankAtReinit_ = rank_;
  }
  void SetApplied(bool on, uint32_t) override { appliedOff_ |= !on; }
  void SetRendered(bool on) override { renderedOff_ |= !on; }

  int64_t rank_ = -1, rankAtReinit_ = -1;
  bool appliedOff_ = false, renderedOff_ = false;

 private:
  bool copyable_;
};

using restest::KeyedPreloader;

class ObjModifiersTest : public familytest::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    AIFunctionRegistry::SetDeferredSort(true);
    library_.RegisterEngineLibraries();
    AIFunctionRegistry::SetDeferredSort(false);
    ModifierKindRegistry::RegisterAll();
    self_ = new Gao();
    source_ = new Gao();
    self_->AddModifier(new CopyKind(3, 0));
    source_->AddModifier(new CopyKind(3, 1));
    source_->AddModifier(new CopyKind(8, 0));
    Home(self_);
  }
  void TearDown() override {
    std::vector<Gao*> unlisted;
    for (Gao* o : {self_, source_})
      if (world_.GetObjectList().Find(o) < 0) unlisted.push_back(o);
    while (world_.GetObjectCount() != 0)
      static_cast<Gao*>(world_.GetObject(world_.GetObjectCount() - 1))->Destroy(false, false);
    for (Gao* o : unlisted) o->FinalDestroy(false);
    ModifierKindRegistry::Shutdown();
    AIContext* context = AIContext::Get();
    context->mp_CurrentObject = context->mp_HomeObject = nullptr;
    FamilyTest::TearDown();
  }
  static void Home(Gao* o) {
    AIContext* context = AIContext::Get();
    context->mp_CurrentObject = context->mp_HomeObject = o;
  }
  static void On(Gao* o) { AIContext::Get()->mp_CurrentObject = o; }
  static Word W(const void* p) { return script::ToWord(p); }
  // {kind, id} of every modifier, sorted (the list's own order is the kind
  // registry's).
  std::vector<std::pair<uint32_t, uint32_t>> Modifiers(const Gao* o) const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < o->GetModifierCount(); ++i)
      out.emplace_back(o->GetModifierAt(i)->GetKindWord(), o->GetModifierAt(i)->mu16_Id);
    std::sort(out.begin(), out.end());
    return out;
  }
  Modifier* Find(const Gao* o, uint32_t kind, uint16_t id) const {
    for (uint32_t i = 0; i < o->GetModifierCount(); ++i)
      if (Modifier* m = o->GetModifierAt(i); m->GetKindWord() == kind && m->mu16_Id == id) return m;
    return nullptr;
  }
  // Runs a destroy wrapper as the interpreter does; its exit code.
  AIResult RunDestroy(uint32_t number) {
    static AICell cells[2];
    return familytest::FindEngine(number)->mp_Wrapper(&cells[0]);
  }

  WorldManager world_;
  KeyedPreloader preloader_;
  Gao* self_ = nullptr;
  Gao* source_ = nullptr;
};

TEST_F(ObjModifiersTest, MergedCopiesComeAndGoWithoutTouchingLoadedModifiers) {
  using List = std::vector<std::pair<uint32_t, uint32_t>>;
  const List original = Modifiers(self_);
  // A source without modifiers merges nothing and leaves the object's
  // control bits as they are (no refresh).
  Gao* empty = new Gao();
  self_->mu32_ControlFlags |= Gao::kCtrlRenderCap;
  CallEngineVoid(kMdfMerge, W(empty));
  EXPECT_EQ(Modifiers(self_), original);
  EXPECT_TRUE(self_->mu32_ControlFlags & Gao::kCtrlRenderCap);
  empty->FinalDestroy(false);

  CallEngineVoid(kMdfMerge, W(source_));
  EXPECT_EQ(Modifiers(self_), (List{{3, 0}, {3, 1}, {8, 0}}));
  EXPECT_FALSE(self_->mu32_ControlFlags & Gao::kCtrlRenderCap);  // refreshed
  ASSERT_NE(Find(self_, 3, 1), nullptr);
  EXPECT_TRUE(Find(self_, 3, 1)->mu32_Flags & Modifier::kMerged);
  EXPECT_FALSE(Find(self_, 3, 0)->mu32_Flags & Modifier::kMerged);
  EXPECT_NE(Find(self_, 3, 1), Find(source_, 3, 1));
  EXPECT_EQ(CallEngine<int32_t>(kMdfCountGet), 3);
  EXPECT_EQ(CallEngine<int32_t>(kMdfCountGetByType, 0x70003), 2);  // low 16 bits
  EXPECT_EQ(CallEngine<Word>(kMdfByRankGet, 2), W(self_->GetModifierAt(2)));
  EXPECT_EQ(CallEngine<Word>(kMdfByRankGet, 3), 0u);
  EXPECT_EQ(CallEngine<Word>(kMdfByRankGet, -1), 0u);

  // Removing by kind and id takes merged copies only.
  CallEngineVoid(kMdfMergeRemoveById, 3, 0);
  CallEngineVoid(kMdfMergeRemoveById, 8, 0);
  EXPECT_EQ(Modifiers(self_), (List{{3, 0}, {3, 1}}));
  CallEngineVoid(kMdfMergeReplace, W(source_));
  EXPECT_EQ(Modifiers(self_), (List{{3, 0}, {3, 1}, {8, 0}}));
  CallEngineVoid(kMdfMergeReset);
  EXPECT_EQ(Modifiers(self_), original);

  // One modifier by kind and id, or by word; a kind without copies merges
  // nothing and ActMerge says so.
  CallEngineVoid(kMdfMergeById, W(source_), 8, 0);
  CallEngineVoid(kMdfMergeById, W(source_), 8, 5);
  EXPECT_EQ(Modifiers(self_), (List{{3, 0}, {8, 0}}));
  CallEngineVoid(kMdfMergeMdf, W(Find(source_, 3, 1)));
  CallEngineVoid(kMdfMergeMdf, Word{0});
  EXPECT_EQ(Modifiers(self_), (List{{3, 0}, {3, 1}, {8, 0}}));
  auto* fixed = new CopyKind(9, 0, false);
  source_->AddModifier(fixed);
  EXPECT_EQ(CallEngine<int32_t>(kActMerge, W(fixed)), 0);
  EXPECT_EQ(CallEngine<int32_t>(kActMerge, W(Find(source_, 3, 1))), 1);
  CallEngineVoid(kMdfMergeReset);
  EXPECT_EQ(Modifiers(self_), original);
}

TEST_F(ObjModifiersTest, SkeletonMergeSwapsTheSkeletonAndRebindsItsFollowers) {
  constexpr uint32_t kSkeleton = 6, kActions = 15, kFollower = 20;
  auto* own = new CopyKind(kSkeleton, 0);
  auto* actions = new CopyKind(kActions, 0);
  self_->AddModifier(own);
  self_->AddModifier(actions);
  auto* skeleton = new CopyKind(kSkeleton, 4);
  auto* follower = new CopyKind(kFollower, 0);
  auto* fixed = new CopyKind(kFollower, 1, false);
  for (Modifier* m : {static_cast<Modifier*>(skeleton), static_cast<Modifier*>(follower),
                      static_cast<Modifier*>(fixed)})
    source_->AddModifier(m);
  CallEngineVoid(kMdfMergeById, W(source_), 3, 1);  // an earlier merge, replaced
  ASSERT_NE(Find(self_, 3, 1), nullptr);

  EXPECT_EQ(CallEngine<int32_t>(kSklMerge, W(skeleton), W(follower)), 1);
  EXPECT_EQ(Find(self_, 3, 1), nullptr);
  // The own skeleton stays, switched off and told so.
  EXPECT_EQ(Find(self_, kSkeleton, 0), own);
  EXPECT_FALSE(own->mu32_Flags & (Modifier::kApplied | Modifier::kRendered));
  EXPECT_TRUE(own->appliedOff_ && own->renderedOff_);
  auto* newSkeleton = static_cast<CopyKind*>(Find(self_, kSkeleton, 4));
  auto* newFollower = static_cast<CopyKind*>(Find(self_, kFollower, 0));
  ASSERT_NE(newSkeleton, nullptr);
  ASSERT_NE(newFollower, nullptr);
  EXPECT_NE(newSkeleton, skeleton);
  EXPECT_TRUE(newSkeleton->mu32_Flags & Modifier::kMerged);
  EXPECT_TRUE(newFollower->mu32_Flags & Modifier::kMerged);
  // The copy is the second skeleton: follower and actions follow rank 1,
  // set before they are reinitialised.
  uint32_t rank = 99;
  self_->IndexOfModifier(newSkeleton, &rank);
  ASSERT_EQ(rank, 1u);
  EXPECT_EQ(newFollower->rankAtReinit_, 1);
  EXPECT_EQ(actions->rankAtReinit_, 1);
  EXPECT_EQ(follower->rank_, -1);  // the source's own is untouched

  // Merging again replaces the earlier copies instead of stacking them.
  EXPECT_EQ(CallEngine<int32_t>(kSklMerge, W(skeleton), W(follower)), 1);
  EXPECT_EQ(self_->CountModifiersOfKind(kSkeleton), 2u);
  EXPECT_EQ(self_->CountModifiersOfKind(kFollower), 1u);
  EXPECT_EQ(actions->rankAtReinit_, 1);

  // A follower whose kind makes no copy (or a missing argument): false,
  // and the object keeps what it had.
  const auto before = Modifiers(self_);
  actions->rankAtReinit_ = -1;
  EXPECT_EQ(CallEngine<int32_t>(kSklMerge, W(skeleton), W(fixed)), 0);
  EXPECT_EQ(CallEngine<int32_t>(kSklMerge, Word{0}, W(follower)), 0);
  EXPECT_EQ(Modifiers(self_), before);
  EXPECT_EQ(actions->rankAtReinit_, -1);
}

TEST_F(ObjModifiersTest, CreatedModifiersTakeTheKindOrThePlainKind) {
  const Word made = CallEngine<Word>(kMdfCreate, 4000);  // no such kind
  ASSERT_NE(made, 0u);
  const auto* m = script::FromWordAs<Modifier>(made);
  EXPECT_EQ(m->GetKindWord(), ModifierKindRegistry::kBaseKindId);
  EXPECT_TRUE(m->mu32_Flags & Modifier::kCreatedAtRunTime);
  EXPECT_EQ(m->mp_Owner, self_);
  EXPECT_EQ(self_->CountModifiersOfKind(ModifierKindRegistry::kBaseKindId), 1u);
}

TEST_F(ObjModifiersTest, CopiesAreActivatedWhereAskedAndReusedUnderTheirId) {
  world_.AddObject(source_);
  source_->SetPos({1, 2, 3});
  Transform turned = source_->GetGlobalMatrix();
  mth::Matrix44 rotation = turned.m_RotationMatrix;
  rotation.PostRotateZ(0.5f);
  turned.SetRotationKeepScale(rotation);
  source_->SetGlobalMatrix(turned, true, true);
  source_->mu32_StateFlags |= Gao::kStateCullPausedOther;
  Home(source_);

  const Word placed = CallEngine<Word>(kDuplicatePosSet, Vector3(10, 0, 0));
  Gao* copy = script::FromWordAs<Gao>(placed);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source_);
  familytest::ExpectNear(copy->GetGlobalPos(), Vector3(10, 0, 0), 0.0f);
  const Transform a = copy->GetGlobalMatrix(), b = source_->GetGlobalMatrix();
  ASSERT_GT(std::fabs(b.m_RotationMatrix.GetRow3(0).y), 0.4f);  // really turned
  for (int r = 0; r < 3; ++r)
    familytest::ExpectNear(a.m_RotationMatrix.GetRow3(r), b.m_RotationMatrix.GetRow3(r), 1e-6f);
  EXPECT_TRUE(copy->mu32_StateFlags & Gao::kStateSpawned);
  EXPECT_TRUE(copy->mu32_StateFlags & Gao::kStateCullPausedOther);  // the pause is kept
  EXPECT_FALSE(copy->mu32_StateFlags & Gao::kStateQueuedNew);
  EXPECT_EQ(copy->GetModifierCount(), source_->GetModifierCount());

  // Under an id: the same object the second time, nothing copied again.
  const uint32_t before = world_.GetObjectCount();
  const Word first = CallEngine<Word>(kDuplicateID, 0x7000005);
  const Word second = CallEngine<Word>(kDuplicateID, 5);
  EXPECT_EQ(first, second);
  EXPECT_EQ(world_.GetObjectCount(), before + 1);
  EXPECT_EQ(script::FromWordAs<Gao>(first)->m_Key, 0x2000005u);
  EXPECT_NE(CallEngine<Word>(kDuplicate), first);
}

TEST_F(ObjModifiersTest, DestroyRequestsSwitchOffOrDestroyAndStopTheirOwnScript) {
  world_.AddObject(self_);
  world_.AddObject(source_);
  Home(source_);
  Gao* copy = script::FromWordAs<Gao>(CallEngine<Word>(kDuplicate));
  Gao* delayed = script::FromWordAs<Gao>(CallEngine<Word>(kDuplicate));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(delayed, nullptr);

  // A loaded object is switched off and stays; another object's script
  // goes on.
  On(self_);
  EXPECT_FALSE(AIIsExitCode(RunDestroy(kDestroyRequest)));
  EXPECT_TRUE(self_->mu32_ControlFlags & Gao::kCtrlSwitchedOff);
  EXPECT_FALSE(self_->mu32_ControlFlags & Gao::kCtrlApplyWanted);
  EXPECT_EQ(world_.GetDestroyList().Find(self_), -1);

  // Copies go after one frame, a delay of 0 counting as 1; a second
  // request on a dying object changes nothing.
  On(copy);
  CallEngineVoid(kDestroyRequest);
  On(delayed);
  CallEngineVoid(kDestroyWithDelay, 0);
  On(delayed);
  CallEngineVoid(kDestroyWithDelay, 40);
  EXPECT_EQ(delayed->mu16_DestroyDelay, 1u);
  EXPECT_EQ(world_.GetDestroyList().GetCount(), 2u);
  const uint32_t listed = world_.GetObjectCount();
  world_.ProcessDeferredDestroy();
  EXPECT_EQ(world_.GetObjectCount(), listed);
  world_.ProcessDeferredDestroy();
  EXPECT_EQ(world_.GetObjectCount(), listed - 2);

  // The script's own object: the call ends the script.
  Gao* own = script::FromWordAs<Gao>(CallEngine<Word>(kDuplicate));
  Home(own);
  AIStack::Reset(0, 0);
  EXPECT_EQ(RunDestroy(kDestroyRequest), kAIExitAbort);
  Home(source_);
  Gao* ownDelayed = script::FromWordAs<Gao>(CallEngine<Word>(kDuplicate));
  Home(ownDelayed);
  AIStack::Reset(0, 0);
  familytest::Push(int32_t{3});
  EXPECT_EQ(RunDestroy(kDestroyWithDelay), kAIExitAbort);
  EXPECT_EQ(ownDelayed->mu16_DestroyDelay, 3u);
}

}  // namespace
