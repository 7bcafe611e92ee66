// GRP_ on groups built in memory: members read, switched, carried by the
// owner's moves and turns, copied with the owner and taken out again.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/math/transform.h"
#include "modifiers/modifier_grpkind.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/worldmanager.h"

namespace {

using mth::Vector3;

void ExpectAt(Gao* o, const Vector3& p) {
  const Vector3 at = o->GetGlobalPos();
  EXPECT_NEAR(at.x, p.x, 1e-5f);
  EXPECT_NEAR(at.y, p.y, 1e-5f);
  EXPECT_NEAR(at.z, p.z, 1e-5f);
}

class GrpLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AIValueTypes_Register());
    owner_ = Make({0, 0, 0});
    group_ = new Modifier_GRPKind;
    owner_->AddModifier(group_);
    group_->mp_Owner = owner_;
    for (const Vector3& p : {Vector3(1, 0, 0), Vector3(0, 2, 0)}) {
      members_.push_back(Make(p));
      Modifier_GRP::AddMember(group_, members_.back(), -1);
    }
  }
  void TearDown() override {
    AIContext* context = AIContext::Get();
    context->mp_CurrentObject = context->mp_HomeObject = nullptr;
    while (world_.GetObjectCount() != 0)
      static_cast<Gao*>(world_.GetObject(world_.GetObjectCount() - 1))->Destroy(false, false);
    for (Gao* o : made_) o->FinalDestroy(false);
    AIValueTypes_Shutdown();
  }
  // An object at the position, kept there as its initial place; listed by
  // the engine world when asked.
  Gao* Make(const Vector3& p, bool listed = true) {
    Gao* o = new Gao();
    o->mu32_ControlFlags |= Gao::kCtrlKeepInit;
    Transform at;
    at.m_Translation = p;
    o->AllocateTransforms(&at);
    o->SetInitMatrix(at);
    if (listed)
      world_.AddObject(o);
    else
      made_.push_back(o);
    return o;
  }

  WorldManager world_;
  Gao* owner_ = nullptr;
  Modifier_GRPKind* group_ = nullptr;
  std::vector<Gao*> members_, made_;
};

TEST_F(GrpLibraryTest, TheLibraryIsRegisteredUnderTheGroupKind) {
  AIFunctionRegistry::SetDeferredSort(true);
  group_->RegisterAILibrary();
  AIFunctionRegistry::SetDeferredSort(false);
  const struct {
    uint32_t k;
    const char* name;
  } cases[] = {{1, "GRP_ObjGetByRank"}, {12, "GRP_BankingGet"}, {14, "GRP_DuplicateDestroy"},
               {17, "OBJ_GRPOwnerGet"}, {18, "GRP_OwnerChildMoveToInit"}};
  for (const auto& c : cases) {
    const uint32_t id = c.k << 16 | Modifier_GRP::kKind;
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_EQ(r->mu32_Id, id);
    EXPECT_STREQ(r->mpsz_Name, c.name);
  }
  const AIFunctionRecord* unused = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(13u << 16 | Modifier_GRP::kKind));
  EXPECT_TRUE(unused == nullptr || unused->mu32_Id != (13u << 16 | Modifier_GRP::kKind));
}

TEST_F(GrpLibraryTest, MembersFollowTheOwnerOnceAndOnlyWithoutASharedList) {
  // The second member hangs from the first: it follows its father, not the
  // offset as well.
  members_[1]->CreateHierarchyLink(nullptr, members_[0]);
  EXPECT_EQ(GRP_ObjGetCount(group_), 2);
  EXPECT_EQ(GRP_ObjGetByRank(group_, 1), script::ToWord(members_[1]));
  GRP_OwnerPosSet(group_, Vector3(5, 0, 0));
  ExpectAt(owner_, {5, 0, 0});
  ExpectAt(members_[0], {6, 0, 0});
  ExpectAt(members_[1], {5, 2, 0});
  const Vector3 at = GRP_OwnerPosGet(group_);
  EXPECT_EQ(at.x, 5.0f);

  // Put back around the owner's new place; the owner stays.
  members_[0]->SetPos({9, 9, 9});
  GRP_OwnerChildMoveToInit(group_);
  ExpectAt(owner_, {5, 0, 0});
  ExpectAt(members_[0], {6, 0, 0});
  ExpectAt(members_[1], {5, 2, 0});

  // With a shared list only the owner moves.
  GaoList* shared = GaoList::Create(1);
  shared->AddMember(members_[0], 0);
  group_->mp_SharedData = shared;
  EXPECT_EQ(GRP_ObjGetCount(group_), 1);
  GRP_OwnerPosSet(group_, Vector3(0, 0, 0));
  ExpectAt(owner_, {0, 0, 0});
  ExpectAt(members_[0], {6, 0, 0});
}

TEST_F(GrpLibraryTest, TurningTheOwnerTurnsTheArrangement) {
  // Horizon (owner X) to world Y: the member one unit along X stays one
  // unit along the new X.
  GRP_HorizonSet(group_, Vector3(0, 3, 0), Vector3(0, 0, 1));
  const Vector3 x = GRP_HorizonGet(group_);
  EXPECT_NEAR(x.y, 1.0f, 1e-6f);
  ExpectAt(members_[0], {0, 1, 0});
  ExpectAt(members_[1], {-2, 0, 0});
  // Banking along sight: the nudge still gives a rotation with Z up.
  GRP_BankingSet(group_, Vector3(0, 0, 1), Vector3(0, 0, 1));
  const Vector3 z = GRP_BankingGet(group_), y = GRP_SightGet(group_);
  EXPECT_NEAR(z.z, 1.0f, 1e-6f);
  EXPECT_NEAR(y.Dot(z), 0.0f, 1e-6f);

  // Re-placed on a target: the members keep their places around the owner.
  Gao* target = Make({10, 0, 0}, false);
  GRP_OwnerRejoinAndOrient(group_, script::ToWord(target));
  ExpectAt(owner_, {10, 0, 0});
  const Vector3 offset = members_[0]->GetGlobalPos() - owner_->GetGlobalPos();
  EXPECT_NEAR(offset.Dot(offset), 1.0f, 1e-5f);
}

TEST_F(GrpLibraryTest, SwitchingGoesThroughTheOwnerOrTheSharedObjects) {
  owner_->SetApplyWanted(true);
  GRP_ApplySet(group_, 0);
  EXPECT_FALSE(owner_->mu32_ControlFlags & Gao::kCtrlApplyWanted);
  GRP_RenderSet(group_, 1);
  EXPECT_TRUE(owner_->mu32_ControlFlags & Gao::kCtrlRenderWanted);
  for (Gao* m : members_) EXPECT_TRUE(m->mu32_ControlFlags & Gao::kCtrlRenderWanted);
  // Another kind of modifier, or none, is not a group.
  Modifier other;
  EXPECT_EQ(GRP_ObjGetCount(&other), 0);
  EXPECT_EQ(GRP_ObjGetCount(nullptr), 0);
  GRP_OwnerPosSet(&other, Vector3(7, 7, 7));
  ExpectAt(owner_, {0, 0, 0});

  // The group of an object's owner, or none outside every group.
  AIContext* context = AIContext::Get();
  context->mp_CurrentObject = context->mp_HomeObject = members_[0];
  EXPECT_EQ(OBJ_GRPOwnerGet(), script::ToWord(owner_));
  context->mp_CurrentObject = owner_;
  EXPECT_EQ(OBJ_GRPOwnerGet(), 0u);
}

TEST_F(GrpLibraryTest, CopiedGroupsMayLoseAndDestroyTheirMembers) {
  // A loaded group keeps its members.
  GRP_Extract(group_, script::ToWord(members_[0]));
  GRP_DuplicateDestroy(group_);
  EXPECT_EQ(GRP_ObjGetCount(group_), 2);
  EXPECT_EQ(members_[0]->mp_GroupFather, group_);

  // The owner's copy copies the members, placed as they were.
  owner_->SetInitMatrix(owner_->GetGlobalMatrix());
  Transform away = owner_->GetGlobalMatrix();
  away.m_Translation = Vector3(0, 0, 10);
  Gao* copy = world_.DuplicateGao(owner_, &away, big::InvalidKey);
  ASSERT_NE(copy, nullptr);
  auto* copied = static_cast<Modifier_GRP*>(Modifier_GRP::GroupOf(copy, 0));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->mu32_DuplicateMembers, 1u);
  ASSERT_EQ(GRP_ObjGetCount(copied), 2);
  Gao* first = copied->GetMember(0);
  EXPECT_NE(first, members_[0]);
  EXPECT_EQ(first->mp_GroupFather, copied);
  ExpectAt(first, {1, 0, 10});

  GRP_Extract(copied, script::ToWord(first));
  EXPECT_EQ(GRP_ObjGetCount(copied), 1);
  EXPECT_EQ(first->mp_GroupFather, nullptr);
  Gao* second = copied->GetMember(0);
  GRP_DuplicateDestroy(copied);
  EXPECT_EQ(GRP_ObjGetCount(copied), 0);
  EXPECT_TRUE(second->mu32_StateFlags & Gao::kStateDestroyQueued);
  EXPECT_GE(world_.GetDestroyList().Find(second), 0);
}

}  // namespace
