// The visual modifier's instance as the real renderer keeps it: made by the
// renderer services, registered in the cells of its owner's sectors when
// the world pushes the owner's state, and changed by scripts only once the
// render thread has run the frame's command lists.
#include <gtest/gtest.h>

#include <vector>

#include "../core/visibilitysupport.h"
#include "core/rendererservices.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "materials/materiallist.h"
#include "modifiers/modifier_occ.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/vislibrary.h"
#include "visualsupport.h"
#include "world/gao.h"

namespace {

// The owner state bit the world sets for objects shown in the main pass.
constexpr uint32_t kVModShowsPlain = 0x800;
constexpr uint32_t kVModUnculledPass = 0x800000;

class VisualModifierInstance : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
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
    m_Instance = static_cast<VisualInstance*>(static_cast<ViewOwner*>(m_Vis->mp_Instance));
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
