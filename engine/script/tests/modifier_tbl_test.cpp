// The object table modifier: shapes creating objects on bones, linked
// objects, what the table does to its objects when shapes change or it goes,
// and the world's view of tables.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/com/registry.h"
#include "kernel/services/renderer/visuals.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "testsupport/anim/skeletonscene.h"
#include "world/frameservices.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/tableshape.h"

namespace {

using script::Modifier_TBL;

// A visual modifier whose instance is the modifier itself.
class TblVisual final : public Modifier {
 public:
  TblVisual() { mu32_Kind = 3; }
  renderer::InstanceHandle* GetVisual() override { return reinterpret_cast<renderer::InstanceHandle*>(this); }
};

// Describes the visuals it was told of as skinned.
class TblRenderer final : public ksvc::RoleStub<ksvc::VisualsStubOf, renderer::VisualsInterface> {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  bool DescribeVisualInstance(renderer::InstanceHandle* instance, VisualInstanceState* state) override {
    state->mu32_Class = kInstancePlain;
    state->mb_SkinnedGeometry = instance == m_Skinned;
    return true;
  }
  void* m_Skinned = nullptr;
};

// Counts the skin matrices and poses a bound object's modifier receives.
class TblSkinProbe final : public Modifier {
 public:
  TblSkinProbe() { mu32_Kind = 200; }
  void OnSkinMatrices(uint32_t count, const mth::Matrix44*, const mth::Matrix44*, const uint32_t*) override {
    m_Bones = count;
  }
  void OnSkeletonPose(const mth::Matrix44*, const mth::Vector3*, uint32_t) override { ++m_Poses; }
  Modifier* Duplicate(void* owner, uint32_t, Modifier*) override {
    auto* copy = new TblSkinProbe;
    CopyBaseTo(owner, copy);
    return copy;
  }
  Modifier* Create(void* owner, Modifier* existing) override {
    Modifier* m = existing != nullptr ? existing : new TblSkinProbe;
    m->mp_Owner = owner;
    return m;
  }
  uint32_t m_Bones = 0;
  int m_Poses = 0;
};

mth::Matrix44 TblOffset(float y) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[3][1] = y;
  return m;
}

// An owner with a 3-bone skeleton and a table; two templates (keys 10 and
// 11); shapes 1 (key 10 on bone 0), 2 (key 10 on bones 1 and 2, key 11 on
// bone 2) and 3 (key 11 on bone 0, one link to a missing template, one to a
// missing bone).
class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_SavedRenderer = renderer::g_pVisuals.GetComponent();
    renderer::g_pVisuals.Set(&m_Renderer);
    m_Scene = std::make_unique<animtest::SkeletonScene>(
        animtest::SceneMatrix({0.0f, 0.5f, 0.0f}, {1, 1, 1}, {10.0f, 0.0f, 0.0f}));
    m_Scene->m_Owner.AddModifier(&m_Scene->m_Skeleton);
    for (Gao* t : {&m_TemplateA, &m_TemplateB}) {
      t->mu32_ControlFlags |= Gao::kCtrlApplyWish | Gao::kCtrlRenderWish;
      t->AddModifier(new TblSkinProbe);
    }
    m_Templates = GaoList::Create(2);
    ASSERT_NE(m_Templates, nullptr);
    ASSERT_TRUE(m_Templates->AddMember(&m_TemplateA, 10));
    ASSERT_TRUE(m_Templates->AddMember(&m_TemplateB, 11));
    AddShape({{animtest::SceneChannel(0), 0, 10, TblOffset(1)}});
    AddShape({{animtest::SceneChannel(1), 0, 10, TblOffset(1)},
              {animtest::SceneChannel(2), 1, 10, TblOffset(2)},
              {animtest::SceneChannel(2), 2, 11, TblOffset(3)}});
    AddShape({{animtest::SceneChannel(0), 0, 11, TblOffset(0)},
              {animtest::SceneChannel(1), 1, 99, TblOffset(0)},
              {0xBAD, 2, 10, TblOffset(0)}});
    m_ShapeList.mu32_Count = static_cast<uint32_t>(m_Shapes.size());
    m_ShapeList.mp_Shapes = m_Shapes.data();
    m_Table = new Modifier_TBL;
    m_Table->mp_Owner = &m_Scene->m_Owner;
    m_Table->SetShapeData(m_Templates, &m_ShapeList);
    m_Scene->m_Owner.AddModifier(m_Table);
    m_Table->Reinit();  // finds the bone source; start shape 0 places nothing
    ASSERT_EQ(m_Table->GetBoneSource(), &m_Scene->m_Skeleton);
  }
  void TearDown() override {
    DeleteTable();
    for (Gao* queued : m_Queued) queued->Destroy(false, false);
    for (Gao* t : {&m_TemplateA, &m_TemplateB}) {
      Modifier* probe = t->GetModifierAt(0);
      t->RemoveModifier(probe);
      delete probe;
    }
    GaoList::Destroy(m_Templates);
    for (TableShape& s : m_Shapes) s.Free();
    renderer::g_pVisuals.Set(m_SavedRenderer);
  }
  void DeleteTable() {
    if (m_Table == nullptr) return;
    m_Scene->m_Owner.RemoveModifier(m_Table);
    delete m_Table;
    m_Table = nullptr;
  }
  void AddShape(const std::vector<TableLink>& links) {
    TableShape shape{};
    shape.linkCount = static_cast<uint32_t>(links.size());
    shape.links = static_cast<TableLink*>(mem::GetAllocator()->AllocAligned(sizeof(TableLink) * links.size(), 16));
    for (size_t i = 0; i < links.size(); ++i) shape.links[i] = links[i];
    m_Shapes.push_back(shape);
  }
  std::vector<Gao*> Owned() const {
    std::vector<Gao*> out;
    m_Table->CollectOwnedObjects(&out);
    return out;
  }
  // Objects the table queued for destruction: the test ends them (there is
  // no world to do it).
  void TakeQueued(const std::vector<Gao*>& objects) {
    for (Gao* o : objects) {
      EXPECT_TRUE(o->mu32_StateFlags & Gao::kStateDestroyQueued);
      EXPECT_EQ(o->GetTableLink(), nullptr);
      m_Queued.push_back(o);
    }
  }

  TblRenderer m_Renderer;
  com::Component* m_SavedRenderer = nullptr;
  std::unique_ptr<animtest::SkeletonScene> m_Scene;
  Gao m_TemplateA, m_TemplateB;
  GaoList* m_Templates = nullptr;
  std::vector<TableShape> m_Shapes;
  script::TableShapeList m_ShapeList;
  Modifier_TBL* m_Table = nullptr;
  std::vector<Gao*> m_Queued;
};

// The skeleton index (a skeleton merge sets it) picks the owner's
// skeleton of that rank at the next reinit; a rank with none leaves the
// table without bones.
TEST_F(ObjectTableTest, TheSkeletonIndexPicksTheBoneSourceAtReinit) {
  m_Table->SetSkeletonIndex(1);
  EXPECT_EQ(m_Table->GetBoneSource(), &m_Scene->m_Skeleton) << "not before the reinit";
  m_Table->Reinit();
  EXPECT_EQ(m_Table->GetBoneSource(), nullptr);
  m_Table->SetSkeletonIndex(0);
  m_Table->Reinit();
  EXPECT_EQ(m_Table->GetBoneSource(), &m_Scene->m_Skeleton);
}

TEST_F(ObjectTableTest, ShapesCreateObjectsOnTheirBonesAndReplaceEachOther) {
  Gao linked;
  ASSERT_EQ(m_Table->LinkObject(animtest::SceneChannel(1), &linked), 0);

  m_Table->SetShape(2);
  EXPECT_EQ(m_Table->GetCurrentShape(), 1);
  const std::vector<Gao*> shape2 = Owned();
  ASSERT_EQ(shape2.size(), 3u);
  for (Gao* o : shape2) {
    EXPECT_EQ(o->mu32_StateFlags & (Gao::kStateTableLinked | Gao::kStateTableMember),
              Gao::kStateTableLinked | Gao::kStateTableMember);
    ASSERT_NE(o->GetTableLink(), nullptr);
    EXPECT_EQ(o->GetTableLink()->mp_Table, m_Table);
    EXPECT_EQ(o->mu32_ControlFlags & Gao::kCtrlApplyWish, Gao::kCtrlApplyWish);  // from the template
    ASSERT_EQ(o->GetModifierCount(), 1u);  // the template's modifiers, copied
    EXPECT_EQ(static_cast<TblSkinProbe*>(o->GetModifierAt(0))->m_Bones, 3u);  // the skin matrices sent
  }
  // Placed at offset x bone: the third link sits 3 up the grandchild bone.
  Gao* third = m_Table->FindObject(animtest::SceneChannel(2), 2);
  ASSERT_NE(third, nullptr);
  mth::Matrix44 bone;
  ASSERT_TRUE(m_Scene->m_Skeleton.GetBoneGlobalMatrix(2, &bone));
  const mth::Vector3 expected = bone.TransformPoint(mth::Vector3(0, 3, 0));
  const mth::Vector3 at = third->GetGlobalPos();
  EXPECT_NEAR(at.x, expected.x, 1e-4f);
  EXPECT_NEAR(at.y, expected.y, 1e-4f);
  EXPECT_NEAR(at.z, expected.z, 1e-4f);

  // Shape 3: shape 2's objects are queued before any of shape 3 is made;
  // a missing template or bone places nothing; the linked object stays.
  m_Table->SetShape(3);
  TakeQueued(shape2);
  const std::vector<Gao*> shape3 = Owned();
  ASSERT_EQ(shape3.size(), 1u);
  for (Gao* o : shape2) EXPECT_NE(o, shape3[0]);
  EXPECT_EQ(m_Table->FindLinkedEntry(&linked), 0);

  // Shape 0: the owned objects go, nothing is made.
  m_Table->SetShape(0);
  TakeQueued(shape3);
  EXPECT_EQ(m_Table->CountOwnedObjects(), 0u);
  EXPECT_EQ(m_Table->GetCurrentShape(), -1);
  EXPECT_EQ(m_Table->FindLinkedEntry(&linked), 0);
  EXPECT_TRUE(linked.mu32_StateFlags & Gao::kStateTableLinked);

  // Following the bones: a moved bone moves its object at the next frame.
  m_Table->SetShape(1);
  Gao* onRoot = m_Table->FindObject(animtest::SceneChannel(0), 0);
  ASSERT_NE(onRoot, nullptr);
  const mth::Vector3 moved(0.0f, 0.0f, 5.0f);
  m_Scene->m_Skeleton.SetBoneLocalMatrix(0, animtest::SceneMatrix({0, 0, 0}, {1, 1, 1}, moved));
  m_Table->PrepareFrame(1.0f / 60.0f);
  ASSERT_TRUE(m_Scene->m_Skeleton.GetBoneGlobalMatrix(0, &bone));
  EXPECT_NEAR(onRoot->GetGlobalPos().z, bone.TransformPoint(mth::Vector3(0, 1, 0)).z, 1e-4f);
  m_Table->RemoveEntry(m_Table->FindLinkedEntry(&linked));
  EXPECT_FALSE(linked.mu32_StateFlags & Gao::kStateTableLinked);
}

TEST_F(ObjectTableTest, LinkedObjectsTakeThePoseOnlyWhenSkinnedAndWithoutASkeleton) {
  struct Case {
    bool skinned;
    bool ownSkeleton;
    uint32_t flags;
  };
  for (const Case& c : {Case{true, false, 3}, Case{true, true, 1}, Case{false, false, 1}}) {
    Gao object;
    TblVisual visual;
    TblSkinProbe probe;
    script::Modifier_SKL skeleton;
    object.AddModifier(&visual);
    object.AddModifier(&probe);
    if (c.ownSkeleton) object.AddModifier(&skeleton);
    m_Renderer.m_Skinned = c.skinned ? &visual : nullptr;
    const int32_t id = m_Table->LinkObject(animtest::SceneChannel(2), &object);
    ASSERT_GE(id, 0);
    EXPECT_EQ(m_Table->GetEntries().at(id).mu32_Flags, c.flags) << c.skinned << c.ownSkeleton;
    EXPECT_EQ(probe.m_Bones, c.flags == 3 ? 3u : 0u);
    m_Table->OnSkeletonPose(nullptr, nullptr, 3);
    EXPECT_EQ(probe.m_Poses, c.flags == 3 ? 1 : 0);
    m_Table->RemoveEntry(id);
    object.RemoveModifier(&visual);
    object.RemoveModifier(&probe);
    if (c.ownSkeleton) object.RemoveModifier(&skeleton);
  }
}

TEST_F(ObjectTableTest, DestroyingTheTableDestroysOwnedObjectsAndUnlinksLinkedOnes) {
  Gao linked;
  m_Table->LinkObject(animtest::SceneChannel(0), &linked);
  m_Table->SetShape(2);
  ASSERT_EQ(m_Table->CountOwnedObjects(), 3u);
  // The world's view is bound for the destruction: owned objects that go
  // ask the table to drop their entries while it clears.
  script::ObjectTableService service;
  world::g_pObjectTable.Set(&service);
  DeleteTable();  // the owned objects are deleted (ASan reports any left)
  world::g_pObjectTable.Set(nullptr);
  EXPECT_FALSE(linked.mu32_StateFlags & Gao::kStateTableLinked);
  EXPECT_EQ(linked.GetTableLink(), nullptr);
}

TEST_F(ObjectTableTest, TheWorldsViewDropsEntriesOfDestroyedObjectsAndFindsBoundBones) {
  ASSERT_EQ(world::g_pObjectTable.Get(), nullptr);
  script::ObjectTableService service;
  world::g_pObjectTable.Set(&service);
  world::ObjectTableInterface* tables = world::g_pObjectTable.Get();

  Gao* linked = new Gao;
  Gao unbound, other;
  const int32_t id = m_Table->LinkObject(animtest::SceneChannel(1), linked);
  mth::Matrix44 bone, expected;
  EXPECT_FALSE(tables->GetBoundBoneMatrix(m_Table, &unbound, &bone));
  ASSERT_TRUE(tables->GetBoundBoneMatrix(m_Table, linked, &bone));
  ASSERT_TRUE(m_Scene->m_Skeleton.GetBoneGlobalMatrix(1, &expected));
  EXPECT_TRUE(bone == expected);
  // A linked object destroyed first takes its entry with it.
  linked->Destroy(false, false);
  EXPECT_EQ(m_Table->GetEntries().count(id), 0u);
  // UnlinkAll lets go of linked objects only.
  m_Table->LinkObject(animtest::SceneChannel(0), &other);
  m_Table->SetShape(1);
  tables->UnlinkAll(m_Table);
  EXPECT_EQ(m_Table->GetEntries().size(), 1u);
  EXPECT_EQ(m_Table->CountOwnedObjects(), 1u);
  EXPECT_FALSE(other.mu32_StateFlags & Gao::kStateTableLinked);
  // A modifier of another kind is no table.
  EXPECT_FALSE(tables->GetBoundBoneMatrix(&m_Scene->m_Skeleton, &other, &bone));
  world::g_pObjectTable.Set(nullptr);
}

TEST_F(ObjectTableTest, BoneObjectRanksAndLookupsAnswerNoneWhenNothingMatches) {
  Gao held, loose;
  m_Scene->m_Skeleton.SetBoneObject(2, &held);
  EXPECT_EQ(m_Scene->m_Skeleton.GetRankOfBoneObject(&held), 2u);
  EXPECT_EQ(m_Scene->m_Skeleton.GetRankOfBoneObject(&loose), 255u);
  EXPECT_EQ(m_Scene->m_Skeleton.GetRankOfBoneObject(nullptr), 255u);
  EXPECT_EQ(m_Table->FindTemplateIndex(11), 1);
  EXPECT_EQ(m_Table->FindTemplateIndex(12), -1);
  EXPECT_EQ(m_Table->FindLinkedEntry(&loose), -1);
  EXPECT_EQ(m_Table->FindObject(animtest::SceneChannel(0), 0), nullptr);
  EXPECT_EQ(m_Table->GetShapeCount(), 3u);
  // A shape number past the list empties the table and places nothing.
  m_Table->SetShape(1);
  const std::vector<Gao*> one = Owned();
  m_Table->SetShape(9);
  TakeQueued(one);
  EXPECT_EQ(m_Table->CountOwnedObjects(), 0u);
  EXPECT_TRUE(m_Table->GetCapabilities() & Modifier_TBL::kCapability);
}

}  // namespace
