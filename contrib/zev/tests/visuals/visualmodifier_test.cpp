// The visual modifier's instance as the real renderer keeps it: made by the
// renderer services, registered in the cells of its owner's sectors when
// the world pushes the owner's state, and changed by scripts only once the
// render thread has run the frame's command lists.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../core/visibilitysupport.h"
#include "core/frame/rendererservices.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "materials/materiallist.h"
#include "modifiers/modifier_occ.h"
#include "modifiers/modifier_vif.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/viflibrary.h"
#include "modifiers/vislibrary.h"
#include "testsupport/resource/resourcetestutil.h"
#include "visuals/meshlistvisual.h"
#include "visualsupport.h"
#include "world/gao.h"
#include "core/base/servicehandles.h"

namespace {

// The owner state bit the world sets for objects shown in the main pass.
constexpr uint32_t kVModShowsPlain = 0x800;
constexpr uint32_t kVModUnculledPass = 0x800000;

class VisualModifierInstance : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    m_Services.SetRenderer(m_Renderer);
    m_Renderer->Lock();
    m_Manager->ResetScene(0, 9);
    for (uint32_t i = 1; i <= 8; ++i) m_Manager->CreateFlatCell(0, i);
    m_Manager->FinishScene(0);
    m_Renderer->Unlock();
    ASSERT_TRUE(Attach(0));

    m_Visual.bounds = BoundingVolume::New<OOBox>(mth::Vector3(0, 0, 0), mth::Vector3(2, 4, 6));
    ASSERT_NE(m_Visual.bounds, nullptr);
    m_Vis = static_cast<Modifier_VIS*>(Modifier_VIS().Create(&m_Owner, nullptr));
    ASSERT_NE(m_Vis->mp_Instance, nullptr) << "the renderer made the instance";
    m_Instance = static_cast<VisualInstance*>(zev::OwnerOf(m_Vis->mp_Instance));
    // What the preloader would have put in the instance's slots.
    m_Instance->SetVisual(&m_Visual);
    m_Instance->SetMaterialList(&m_List);
    m_Vis->mp_Owner = &m_Owner;
    m_Vis->mu32_Flags = Modifier::kApplied | Modifier::kRendered;
    m_Vis->mu16_Revision = Modifier_VIS::kCurrentVersion;
    m_Owner.AddModifier(m_Vis);
    m_Owner.mu32_StateFlags |= kVModShowsPlain;
    m_Owner.mau16_Sectors[0] = 5;
    m_Owner.mau16_Sectors[1] = 3;
    m_Owner.mu8_SectorCount = 2;
    m_Owner.SetPos(mth::Vector3(10, 20, 30));
  }
  void TearDown() override {
    if (m_Vis) {
      m_Owner.RemoveModifier(m_Vis);
      // The slots hold the test's own visual and list.
      m_Instance->SetSharedRef(nullptr);
      m_Instance->SetVisual(nullptr);
      m_Instance->SetMaterialList(nullptr);
      delete m_Vis;
    }
    if (m_Visual.bounds) m_Visual.bounds->Release();
    m_Visual.bounds = nullptr;
    VisibilityFixture::TearDown();
  }

  zev::RendererServices m_Services;
  zevvisualtest::ServicesBinding m_Binding{&m_Services};
  zevvisualtest::ScriptedVisual m_Visual;
  MaterialList m_List;
  Gao m_Owner;
  Modifier_VIS* m_Vis = nullptr;
  VisualInstance* m_Instance = nullptr;
};

TEST_F(VisualModifierInstance, TheInstanceReachesItsOwnersCellsAndScriptChangesFollowTheHandOver) {
  m_Vis->ResolveReferences();
  EXPECT_EQ(m_Instance->mp_Volume, m_Visual.bounds) << "the instance takes its visual's box";
  EXPECT_NE(m_Owner.mu32_MovedFlags & Gao::kMovedVisualRefresh, 0u) << "the world's pass refreshes it";

  // The world's transform pass pushes the owner's state; the engine frame
  // applies what the visibility manager queued.
  m_Vis->Update(Modifier::kChangeAll | Modifier::kChangeInit);
  EXPECT_EQ(m_Vis->mu32_Flags & Modifier::kHidden, 0u) << "visual, list and box: something to draw";
  m_Renderer->Render(0, 0);
  m_Services.ApplyPending();
  EXPECT_TRUE(m_Instance->IsInitialised());
  EXPECT_EQ(zevvistest::CellIdsOf(*m_Instance), (std::vector<uint16_t>{3, 5}));
  EXPECT_EQ(m_Instance->m_Matrix.GetRow3(3), mth::Vector3(10, 20, 30));

  // A script's draw mask waits for the render thread's hand-over; the
  // game side reads the old one until then.
  const uint32_t before = m_Instance->mu32_DisplayFlags;
  ASSERT_NE(before & 0x4u, 0u);
  vislib::VIS_DrawMaskSet(m_Vis, 0x100, 0x4);
  EXPECT_EQ(m_Instance->mu32_DisplayFlags, before);
  EXPECT_EQ(uint32_t(vislib::VIS_DrawMaskGet(m_Vis)), before);
  vislib::VIS_ZListOrderSet(m_Vis, 12);
  vislib::VIS_InstanceColorSet(m_Vis, 0x11223344);
  m_Renderer->Render(0, 0);
  EXPECT_EQ(m_Instance->mu32_DisplayFlags, (before | 0x100u) & ~0x4u);
  EXPECT_EQ(m_Instance->m_SortLayer, 7u);
  EXPECT_EQ(m_Instance->m_UserWord, 0x11223344u);
  EXPECT_EQ(vislib::VIS_BVCenterGet(m_Vis), mth::Vector3(1, 2, 3));

  // Without a list the modifier has nothing to draw and leaves the cells.
  m_Instance->SetMaterialList(nullptr);
  m_Vis->Update(Modifier::kChangeRegistration);
  m_Services.ApplyPending();
  EXPECT_NE(m_Vis->mu32_Flags & Modifier::kHidden, 0u);
  EXPECT_TRUE(zevvistest::CellIdsOf(*m_Instance).empty());


  // An owner of the unculled pass puts the instance in the scene's
  // unculled list; a destroyed modifier takes it out.
  m_Instance->SetMaterialList(&m_List);
  m_Owner.mu32_StateFlags |= kVModUnculledPass;
  m_Vis->Update(Modifier::kChangeRegistration);
  m_Services.ApplyPending();
  const zev::DepthSortedList& unculled = *m_Manager->GetScene(0)->mp_Unculled;
  ASSERT_EQ(unculled.Count(), 1u);
  m_Owner.RemoveModifier(m_Vis);
  m_Instance->SetSharedRef(nullptr);
  m_Instance->SetVisual(nullptr);
  m_Instance->SetMaterialList(nullptr);
  delete m_Vis;
  m_Vis = nullptr;
  EXPECT_EQ(unculled.Count(), 0u) << "no destroyed instance stays listed";
}

// A preloader that has loaded a few objects under keys and counts their
// references.
class KeyedPreloader final : public restest::FakePreloader {
 public:
  void* GetObject(big::Key key) override {
    auto it = m_ByKey.find(key);
    return it == m_ByKey.end() ? nullptr : it->second;
  }
  void Load(big::Key key, void* object) {
    Register(key, object);
    m_ByKey[key] = object;
  }
  std::map<big::Key, void*> m_ByKey;
};

VisualInstance* TemplateOf(Modifier_VIF& farm) {
  return static_cast<VisualInstance*>(zev::OwnerOf(farm.GetRow(0)->mp_Template));
}

// A farm of one row (in the mode the flags give) whose template shows the
// visual and list as the preloader would have filled its slots, applied
// and rendered by the world, with ten instances one unit apart along x.
Modifier_VIF* FarmRowOfTen(Gao& owner, KeyedPreloader& preloader, Visual* visual, MaterialList* list,
                           uint32_t modeFlags) {
  auto* farm = static_cast<Modifier_VIF*>(Modifier_VIF().Create(&owner, nullptr));
  if (farm == nullptr) return nullptr;
  farm->mp_Owner = &owner;
  farm->mu32_Flags |= modeFlags;
  farm->SetRowCount(1);
  // The new row started the farm again: applied and rendered after it.
  farm->mu32_Flags |= Modifier::kApplied | Modifier::kRendered;
  VisualInstance* shown = TemplateOf(*farm);
  EXPECT_NE(shown, nullptr);
  if (shown == nullptr) return farm;
  preloader.AddRef(visual);
  preloader.AddRef(list);
  shown->SetVisual(visual);
  shown->SetMaterialList(list);
  for (int i = 0; i < 10; ++i) {
    Transform t;
    t.m_Translation = mth::Vector3(float(i), 0, 0);
    EXPECT_EQ(farm->AddInstance(0, t, false), i);
  }
  return farm;
}

// A farm's row of ten: every instance is placed at the owner times its own
// transform and registered in the owner's cells; a new visual for the row
// makes them again with it, and every reference taken is given back.
TEST_F(VisualModifierInstance, AFarmsInstancesReachTheOwnersCellsAndGiveBackTheirVisuals) {
  KeyedPreloader preloader;
  zevvisualtest::ScriptedVisual other;
  other.bounds = BoundingVolume::New<OOBox>(mth::Vector3(0, 0, 0), mth::Vector3(1, 1, 1));
  ASSERT_NE(other.bounds, nullptr);
  preloader.Load(0x51, &m_Visual);
  preloader.Load(0x52, &other);
  preloader.Load(0x61, &m_List);

  Modifier_VIF* farm = FarmRowOfTen(m_Owner, preloader, &m_Visual, &m_List, 0);
  ASSERT_NE(farm, nullptr);
  VisualInstance* shown = TemplateOf(*farm);
  farm->ResolveReferences();
  m_Renderer->Render(0, 0);
  m_Services.ApplyPending();
  EXPECT_EQ(preloader.GetRefCount(&m_Visual), 12) << "the loaded one, the template's and ten copies'";
  for (int i = 0; i < 10; ++i) {
    void* made = farm->GetInstance(0, uint32_t(i))->mp_Instance;
    ASSERT_NE(made, nullptr) << i;
    const auto& copy = *static_cast<VisualInstance*>(static_cast<ViewOwner*>(made));
    EXPECT_EQ(zevvistest::CellIdsOf(copy), (std::vector<uint16_t>{3, 5})) << i;
    EXPECT_EQ(copy.m_Matrix.GetRow3(3), mth::Vector3(10.0f + float(i), 20, 30)) << i;
    EXPECT_EQ(copy.m_Visual, &m_Visual);
    EXPECT_EQ(copy.mp_Volume, m_Visual.bounds) << "culled by its visual's box";
  }

  // The row takes the other visual: the old copies and the template's old
  // reference go, the next rebuild makes ten copies of the new one.
  EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(farm, 0, 0x51), 0) << "already shown";
  EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(farm, 0, 0x53), 0) << "nothing loaded";
  EXPECT_EQ(viflib::VIF_Visual_GeoKeySet(farm, 0, 0x52), 1);
  EXPECT_EQ(preloader.GetRefCount(&m_Visual), 1);
  EXPECT_EQ(shown->mp_Volume, other.bounds);
  farm->PrepareFrame(1.0f / 60.0f);
  m_Renderer->Render(0, 0);
  m_Services.ApplyPending();
  EXPECT_EQ(preloader.GetRefCount(&other), 12);
  const auto& again = *static_cast<VisualInstance*>(zev::OwnerOf(farm->GetInstance(0, 9)->mp_Instance));
  EXPECT_EQ(again.m_Visual, &other);
  EXPECT_EQ(zevvistest::CellIdsOf(again), (std::vector<uint16_t>{3, 5}));

  delete farm;
  EXPECT_EQ(preloader.GetRefCount(&other), 1);
  EXPECT_EQ(preloader.GetRefCount(&m_List), 1);
  other.bounds->Release();
  other.bounds = nullptr;
}

// A batched farm draws its row as one mesh-list instance at the owner: the
// records' transforms fill the list's table from entry 0 once the render
// thread has run the frame's requests; a hole is filled from the end; the
// table grows past its first hundred; nothing the farm took stays behind.
TEST_F(VisualModifierInstance, ABatchedFarmRowIsOneMeshListInstanceInTheOwnersCells) {
  KeyedPreloader preloader;
  m_Visual.mb_OwnLevel = true;
  preloader.Load(0x51, &m_Visual);
  preloader.Load(0x61, &m_List);
  Modifier_VIF* farm = FarmRowOfTen(m_Owner, preloader, &m_Visual, &m_List, Modifier_VIF::kBatched);
  ASSERT_NE(farm, nullptr);
  void* made = farm->GetRow(0)->mp_Batch;
  ASSERT_NE(made, nullptr);
  const auto& batch = *static_cast<VisualInstance*>(static_cast<ViewOwner*>(made));
  ASSERT_NE(batch.m_Visual, nullptr);
  ASSERT_EQ(batch.m_Visual->kind, Visual::kKindMeshList);
  const auto& list = *static_cast<const Zev_MeshList*>(batch.m_Visual);
  m_Renderer->Render(0, 0);
  m_Services.ApplyPending();
  EXPECT_EQ(zevvistest::CellIdsOf(batch), (std::vector<uint16_t>{3, 5}));
  EXPECT_EQ(batch.m_Matrix.GetRow3(3), mth::Vector3(10, 20, 30)) << "placed at the owner";
  EXPECT_EQ(batch.m_MaterialList, &m_List);
  EXPECT_EQ(list.GetMesh(), &m_Visual);
  EXPECT_EQ(list.GetCapacity(), 100u);
  ASSERT_EQ(list.GetInstanceCount(), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(list.GetInstances()[i].t_Matrix[0][3], float(i)) << i;
    EXPECT_EQ(list.GetInstances()[i].mu32_Color, 0xFF7F7F7Fu) << i;
  }
  EXPECT_EQ(batch.mp_Volume, list.bounds);
  BoxBounds box;
  list.bounds->GetBounds(box);
  EXPECT_EQ(box.t_Min, mth::Vector3(0, 0, 0));
  EXPECT_EQ(box.t_Max, mth::Vector3(11, 4, 6)) << "the visual's box at every entry";
  EXPECT_EQ(preloader.GetRefCount(&m_Visual), 2) << "the batch borrows the template's mesh";

  // A deleted record's entry takes the last one's; the game side packs at
  // once, the table follows at the hand-over.
  farm->DeleteInstance(0, 0);
  EXPECT_EQ(list.GetInstanceCount(), 10u);
  m_Renderer->Render(0, 0);
  EXPECT_EQ(list.GetInstanceCount(), 9u);
  EXPECT_EQ(list.GetInstances()[0].t_Matrix[0][3], 9.0f);
  // Ninety-two more: the 101st record grows the table to 201 entries.
  for (int i = 0; i < 92; ++i) ASSERT_GE(farm->AddInstance(0, Transform(), true), 0);
  EXPECT_EQ(list.GetCapacity(), 100u);
  m_Renderer->Render(0, 0);
  EXPECT_EQ(list.GetCapacity(), 201u);
  EXPECT_EQ(list.GetInstanceCount(), 101u);

  delete farm;
  EXPECT_EQ(preloader.GetRefCount(&m_Visual), 1);
  EXPECT_EQ(preloader.GetRefCount(&m_List), 1);
  EXPECT_EQ(m_Manager->GetScene(0)->mp_Unculled->Count(), 0u);
}

// An instance destroyed while still in its cells (its removal not yet
// made) leaves them before it is taken apart: the cells'
// listeners never meet a half-destroyed instance (the sanitizer build
// stops on the downcast otherwise).
TEST_F(VisualModifierInstance, AnInstanceDestroyedInItsCellsLeavesThemFirst) {
  renderer::InstanceHandle* made = m_Services.CreateModifierInstance();
  ASSERT_NE(made, nullptr);
  const uint16_t sectors[] = {3, 5};
  m_Services.RegisterVisualInstance(made, sectors, 2);
  m_Services.ApplyPending();
  ASSERT_EQ(zevvistest::CellIdsOf(*zev::OwnerOf(made)), (std::vector<uint16_t>{3, 5}));
  m_Services.DestroyModifierInstance(made);
  m_Services.ApplyPending();
  m_Renderer->Render(0, 0);
}

// An occluder hands its polygon, placed by its owner, to the visibility
// manager in the owner's sectors, and takes it back when hidden or gone.
TEST_F(VisualModifierInstance, AnOccluderRegistersItsWorldPolygonWhileShown) {
  auto* occ = new Modifier_OCC;
  occ->mp_Owner = &m_Owner;
  occ->mu32_Flags = Modifier::kApplied | Modifier::kRendered;
  occ->m_Vertices = {mth::Vector3(0, 0, 0), mth::Vector3(1, 0, 0), mth::Vector3(1, 0, 1)};
  occ->Update(Modifier::kChangeAll);
  ASSERT_NE(occ->mp_Registration, nullptr);
  ASSERT_EQ(occ->m_WorldPolygon.size(), 3u);
  EXPECT_EQ(occ->m_WorldPolygon[1], mth::Vector3(11, 20, 30)) << "placed by the owner";
  occ->mu32_Flags |= Modifier::kHidden;
  occ->Update(Modifier::kChangeRegistration);
  EXPECT_EQ(occ->mp_Registration, nullptr);
  occ->mu32_Flags &= ~Modifier::kHidden;
  occ->Update(Modifier::kChangeRegistration);
  EXPECT_NE(occ->mp_Registration, nullptr);
  delete occ;  // its occluder goes with it
}

}  // namespace
