// What a world modifier pushes to the visual instance it shows, through the
// renderer's own services: the instance ends up initialised, in the owner's
// pass, placed, bounded and registered in the cells of the owner's sectors
// (or the unculled list), as the world asked.
#include <gtest/gtest.h>

#include <vector>

#include "../core/visibilitysupport.h"
#include "core/frame/rendererservices.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "visuals/geometricvisual.h"
#include "visuals/vertexmodifier.h"
#include "visualsupport.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "core/base/servicehandles.h"

namespace {

// A visual kind as the world's visual kinds are: it shows one view owner
// and pushes every change to it.
class VSyncShowingKind final : public Modifier {
 public:
  renderer::InstanceHandle* GetVisual() override { return zev::InstanceHandleOf(mp_Shown); }
  void Update(uint32_t changes) override { SyncVisualFlags(changes, GetVisual()); }
  ViewOwner* mp_Shown = nullptr;
};

// The owner's state bits the sync reads.
constexpr uint32_t kVSyncShowsPlain = 0x800;
constexpr uint32_t kVSyncUnculledPass = 0x800000;

// A skinning vertex modifier (nothing else of it is used here).
class VSyncSkin final : public VertexModifier {
 public:
  uint32_t GetKind() const override { return kKindSkin; }
};

class VisualSync : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    m_Services.SetRenderer(m_Renderer);
    // Scene 0 holds the world's sectors: cells 1 to 8.
    m_Renderer->Lock();
    m_Manager->ResetScene(0, 9);
    for (uint32_t i = 1; i <= 8; ++i) m_Manager->CreateFlatCell(0, i);
    m_Manager->FinishScene(0);
    m_Renderer->Unlock();

    m_Visual.bounds = BoundingVolume::New<OOBox>(mth::Vector3(-1, -2, -3), mth::Vector3(1, 2, 3));
    ASSERT_NE(m_Visual.bounds, nullptr);
    m_Instance.SetVisual(&m_Visual);
    m_Kind.mp_Shown = &m_Instance;
    m_Kind.mp_Owner = &m_Owner;
    m_Kind.mu32_Flags = Modifier::kApplied | Modifier::kRendered;
    m_Owner.AddModifier(&m_Kind);
    m_Owner.mu8_StoredByte = 2;
    m_Owner.mu32_StateFlags |= kVSyncShowsPlain;
    SetSectors({5, 3});
    m_Owner.SetPos(mth::Vector3(10, 20, 30));
  }
  void TearDown() override {
    m_Owner.RemoveModifier(&m_Kind);
    m_Instance.SetSharedRef(nullptr);
    m_Instance.SetVisual(nullptr);
    if (m_Visual.bounds) m_Visual.bounds->Release();
    m_Visual.bounds = nullptr;
    VisibilityFixture::TearDown();
  }

  void SetSectors(std::initializer_list<uint16_t> sectors) {
    m_Owner.mu8_SectorCount = 0;
    for (uint16_t s : sectors) m_Owner.mau16_Sectors[m_Owner.mu8_SectorCount++] = s;
  }
  // The world's sync, then the engine frame's step that applies what the
  // visibility manager queued (the renderer here has a render thread).
  void SyncAndApply(uint32_t changes) {
    m_Kind.Update(changes);
    m_Services.ApplyPending();
  }
  renderer::ServicesInterface::VisualInstanceState Describe(renderer::InstanceHandle* instance) {
    renderer::ServicesInterface::VisualInstanceState state;
    EXPECT_TRUE(m_Services.DescribeVisualInstance(instance, &state));
    return state;
  }
  bool IsUnculled(const ViewOwner& owner) const {
    const zev::DepthSortedList& list = *m_Manager->GetScene(0)->mp_Unculled;
    bool listed = false;
    for (uint32_t i = 0; i < list.Count(); ++i) listed |= list[i] == &owner;
    EXPECT_EQ(listed, (owner.mu32_OwnerFlags & ViewOwner::kFlagUnculled) != 0);
    return listed;
  }

  zev::RendererServices m_Services;
  zevvisualtest::ServicesBinding m_Binding{&m_Services};
  zevvisualtest::ScriptedVisual m_Visual;
  VisualInstance m_Instance;
  Gao m_Owner;
  VSyncShowingKind m_Kind;
};

TEST_F(VisualSync, AFullSyncInitialisesPlacesBoundsAndRegistersTheInstanceInTheOwnersSectors) {
  ASSERT_EQ(static_cast<void*>(static_cast<ViewOwner*>(&m_Instance)), static_cast<void*>(&m_Instance));
  EXPECT_FALSE(Describe(zev::InstanceHandleOf(&m_Instance)).mb_Initialised);
  EXPECT_EQ(Describe(zev::InstanceHandleOf(&m_Instance)).mu32_Class, renderer::ServicesInterface::kInstancePlain);

  m_Kind.Update(0xFFFFFFFFu);
  // The placement is queued for the engine frame, and already counts as a
  // registration.
  EXPECT_EQ(m_Instance.mp_CellLinks, nullptr);
  EXPECT_TRUE(Describe(zev::InstanceHandleOf(&m_Instance)).mb_Registered);
  m_Services.ApplyPending();

  EXPECT_TRUE(m_Instance.IsInitialised());
  EXPECT_TRUE(Describe(zev::InstanceHandleOf(&m_Instance)).mb_Initialised);
  EXPECT_EQ(zevvistest::CellIdsOf(m_Instance), (std::vector<uint16_t>{3, 5}));
  EXPECT_NE(m_Instance.mu32_OwnerFlags & ViewOwner::kFlagInCells, 0u);
  EXPECT_FALSE(IsUnculled(m_Instance));
  EXPECT_EQ(m_Instance.mu8_RenderPass, 2u);
  EXPECT_EQ(m_Instance.mu32_DisplayFlags & ViewOwner::kDisplayPassBit, 0u);
  EXPECT_EQ(m_Instance.mp_Volume, m_Visual.bounds) << "the instance shares its visual's bounds";
  EXPECT_EQ(m_Instance.m_Matrix.GetRow3(3), mth::Vector3(10, 20, 30));
  EXPECT_FLOAT_EQ(m_Instance.mf_ViewDistance, std::sqrt(14.0f) * 100.0f) << "from the bound volume";

  // Moving and changing sectors: the instance follows.
  m_Owner.SetPos(mth::Vector3(-4, 0, 2));
  SetSectors({7});
  SyncAndApply(Modifier::kChangeTransform | Modifier::kChangeRegistration);
  EXPECT_EQ(m_Instance.m_Matrix.GetRow3(3), mth::Vector3(-4, 0, 2));
  EXPECT_EQ(zevvistest::CellIdsOf(m_Instance), (std::vector<uint16_t>{7}));

  // A hidden modifier takes the instance out of every cell.
  m_Kind.mu32_Flags |= Modifier::kHidden;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_EQ(m_Instance.mp_CellLinks, nullptr);
  EXPECT_FALSE(Describe(zev::InstanceHandleOf(&m_Instance)).mb_Registered);

  // A registration still queued is cancelled by the unregistration that
  // follows it before the engine frame applies them.
  m_Kind.mu32_Flags &= ~Modifier::kHidden;
  m_Kind.Update(Modifier::kChangeRegistration);
  m_Kind.mu32_Flags |= Modifier::kHidden;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_EQ(m_Instance.mp_CellLinks, nullptr);
}

TEST_F(VisualSync, TheOwnersPassSetsThePassByteAndTheOutsideMainPassBit) {
  struct Case {
    uint8_t stored;
    uint8_t pass;
    bool outside;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1, 1, false}, Case{3, 3, false}, Case{4, 4, true}, Case{9, 0, true},
                        Case{2, 2, false}}) {
    m_Owner.mu8_StoredByte = c.stored;
    m_Kind.Update(Modifier::kChangeRenderPass);
    EXPECT_EQ(m_Instance.mu8_RenderPass, c.pass) << int(c.stored);
    EXPECT_EQ((m_Instance.mu32_DisplayFlags & ViewOwner::kDisplayPassBit) != 0, c.outside) << int(c.stored);
  }
}

TEST_F(VisualSync, TheUnculledListTakesRegisteredInstancesOfOwnersWithTheUnculledResult) {
  m_Owner.mu32_StateFlags |= kVSyncUnculledPass;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_TRUE(IsUnculled(m_Instance));
  EXPECT_EQ(zevvistest::CellIdsOf(m_Instance), (std::vector<uint16_t>{3, 5}));

  m_Owner.mu32_StateFlags &= ~kVSyncUnculledPass;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_FALSE(IsUnculled(m_Instance));

  // Not registered: never unculled.
  m_Owner.mu32_StateFlags |= kVSyncUnculledPass;
  m_Kind.mu32_Flags |= Modifier::kHidden;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_FALSE(IsUnculled(m_Instance));
}

TEST_F(VisualSync, InitialisationHappensOnceUntilTheVisualChanges) {
  m_Kind.Update(Modifier::kChangeInit);
  ASSERT_TRUE(m_Instance.IsInitialised());
  // A material copy made after the initialisation survives a second one.
  m_Instance.mu32_RenderFlags = VisualInstance::kRenderFlagsKeep;
  m_Kind.Update(Modifier::kChangeInit);
  EXPECT_EQ(m_Instance.mu32_RenderFlags & VisualInstance::kRenderFlagsKeep, VisualInstance::kRenderFlagsKeep)
      << "not refreshed again";

  zevvisualtest::ScriptedVisual other;
  m_Instance.SetVisual(&other);
  EXPECT_FALSE(Describe(zev::InstanceHandleOf(&m_Instance)).mb_Initialised);
  m_Kind.Update(Modifier::kChangeInit);
  EXPECT_TRUE(m_Instance.IsInitialised());
  EXPECT_EQ(m_Instance.mu32_RenderFlags & VisualInstance::kRenderFlagsKeep, 0u) << "refreshed for the new visual";
  m_Instance.SetVisual(&m_Visual);
}

TEST(VisualSyncServices, OwnBoundsLeaveTheVisualsBoxAloneAndTheSkinIsDescribed) {
  zev::RendererServices services;
  Zev_geometric geometry;
  ASSERT_NE(geometry.bounds, nullptr);
  geometry.bounds->SetFrom(BoxBounds{mth::Vector3(0, 0, 0), mth::Vector3(-1, -1, -1), mth::Vector3(1, 1, 1)});
  VisualInstance instance;
  instance.SetVisual(&geometry);
  services.RefreshVisualInstance(zev::InstanceHandleOf(&instance));
  ASSERT_EQ(instance.mp_Volume, geometry.bounds);

  renderer::ServicesInterface::VisualInstanceState state;
  ASSERT_TRUE(services.DescribeVisualInstance(zev::InstanceHandleOf(&instance), &state));
  EXPECT_FALSE(state.mb_SkinnedGeometry);
  ASSERT_TRUE(geometry.AddModifier(new VSyncSkin));
  ASSERT_TRUE(services.DescribeVisualInstance(zev::InstanceHandleOf(&instance), &state));
  EXPECT_TRUE(state.mb_SkinnedGeometry);

  services.SetVisualInstanceBounds(zev::InstanceHandleOf(&instance), mth::Vector3(0, 0, 0), mth::Vector3(4, 6, 8));
  ASSERT_NE(instance.mp_Volume, geometry.bounds);
  BoxBounds own, visual;
  instance.mp_Volume->GetBounds(own);
  geometry.bounds->GetBounds(visual);
  EXPECT_EQ(own.t_Max, mth::Vector3(4, 6, 8));
  EXPECT_EQ(visual.t_Max, mth::Vector3(1, 1, 1)) << "the visual's box is not the instance's";
  // The box the world fits from stays the visual's.
  mth::Vector3 lo, hi;
  ASSERT_TRUE(services.GetVisualBounds(zev::InstanceHandleOf(&instance), &lo, &hi));
  EXPECT_EQ(hi, mth::Vector3(1, 1, 1));
  // A second fit reshapes the instance's own box.
  BoundingVolume* held = instance.mp_Volume;
  services.SetVisualInstanceBounds(zev::InstanceHandleOf(&instance), mth::Vector3(-2, -2, -2), mth::Vector3(2, 2, 2));
  EXPECT_EQ(instance.mp_Volume, held);
  instance.mp_Volume->GetBounds(own);
  EXPECT_EQ(own.t_Min, mth::Vector3(-2, -2, -2));
  // A refresh takes the visual's bounds back.
  services.RefreshVisualInstance(zev::InstanceHandleOf(&instance));
  EXPECT_EQ(instance.mp_Volume, geometry.bounds);
  instance.SetSharedRef(nullptr);
  instance.SetVisual(nullptr);
}

TEST_F(VisualSync, LightsAreTheOtherClassAndUnknownOwnersAreLeftAlone) {
  zevvistest::TestLight light;
  light.mu8_Type = renderer::ServicesInterface::kInstanceTypeSprite;
  zevvistest::TestOwner lamp;
  lamp.mp_Light = &light;
  lamp.mu8_Kind = ViewOwner::kKindLight;
  const auto state = Describe(zev::InstanceHandleOf(&lamp));
  EXPECT_EQ(state.mu32_Class, renderer::ServicesInterface::kInstanceParticle);
  EXPECT_EQ(state.mu32_Type, renderer::ServicesInterface::kInstanceTypeSprite);
  EXPECT_EQ(m_Services.GetVisualGeometry(zev::InstanceHandleOf(&lamp), -1), nullptr);

  // A light shown by a modifier registers under the other visibility bit
  // and is counted once per registration pass.
  m_Kind.mp_Shown = &lamp;
  m_Owner.mu32_StateFlags = 0x1000;
  SyncAndApply(Modifier::kChangeRegistration | Modifier::kChangeTransform);
  EXPECT_EQ(zevvistest::CellIdsOf(lamp), (std::vector<uint16_t>{3, 5}));
  EXPECT_EQ(lamp.m_Matrix.GetRow3(3), mth::Vector3(10, 20, 30));
  EXPECT_EQ(m_Services.GetListedApartRegistrations(), 1u);
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_EQ(m_Services.GetListedApartRegistrations(), 2u);
  m_Kind.mu32_Flags |= Modifier::kHidden;
  SyncAndApply(Modifier::kChangeRegistration);
  EXPECT_EQ(lamp.mp_CellLinks, nullptr);

  // An owner of another kind (or a light kind without a light) is not
  // described and nothing reaches it.
  zevvistest::TestOwner stranger;
  zevvistest::TestOwner dark;
  dark.mu8_Kind = ViewOwner::kKindLight;
  for (zevvistest::TestOwner* unknown : {&stranger, &dark}) {
    renderer::ServicesInterface::VisualInstanceState untouched;
    untouched.mu32_Type = 77;
    EXPECT_FALSE(m_Services.DescribeVisualInstance(zev::InstanceHandleOf(unknown), &untouched));
    EXPECT_EQ(untouched.mu32_Type, 77u);
    m_Services.RegisterVisualInstance(zev::InstanceHandleOf(unknown), m_Owner.mau16_Sectors, 2);
    m_Services.QueueVisualUpdate(zev::InstanceHandleOf(unknown), 0);
    m_Services.ApplyPending();
    EXPECT_EQ(unknown->mp_CellLinks, nullptr);
    EXPECT_EQ(unknown->mu32_OwnerFlags & ViewOwner::kFlagUnculled, 0u);
  }
}

}  // namespace

// A graphic bounding volume's owner: placed in the sectors' cells, stamped
// by each view that sees it with the frame's game time, drawn by none, and
// gone from the cells once removed or destroyed.
TEST_F(VisualSync, ABareVolumeIsStampedByTheViewsThatSeeItAndDrawnByNone) {
  uint8_t active[256] = {};
  active[3] = active[5] = 1;
  m_Services.SetSectorTable(active);
  const uint32_t nodesBefore = m_Manager->GetNodesInUse();
  renderer::VolumeOwnerHandle* handle = m_Services.CreateVolumeOwner();
  ASSERT_NE(handle, nullptr);
  // The handle is the renderer's view owner.
  auto* owner = reinterpret_cast<ViewOwner*>(handle);
  Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  ASSERT_NE(sphere, nullptr);
  mth::Matrix44 at;
  at.SetIdentity();
  at.SetRow3(3, mth::Vector3(0, 20, 0));
  const uint16_t sectors[] = {5, 3, 5};
  m_Services.PlaceVolumeOwner(handle, sphere, at, sectors, 3);
  EXPECT_EQ(zevvistest::CellIdsOf(*owner), (std::vector<uint16_t>{3, 5}));
  EXPECT_EQ(owner->mp_Volume, sphere);
  EXPECT_EQ(owner->m_Matrix.GetRow3(3), mth::Vector3(0, 20, 0));

  zev::ViewContext context(&m_Renderer->GetContext());
  // One view of the frame at game time `time`, the camera looking along +y.
  auto frame = [&](float time, float eyeY) {
    m_Renderer->SetGameTimeSnapshot(time);
    PlaceCamera(mth::Vector3(0, eyeY, 0));
    context.Begin();
    m_Manager->Cull(0, &context);
    context.End(&m_Renderer->GetContext());
  };
  struct Step {
    const char* what;
    float time;
    float eyeY;
    float lastSeen;
  };
  const Step steps[] = {
      {"in view", 5.0f, 0.0f, 5.0f},
      {"behind the camera", 6.0f, 40.0f, 5.0f},
      {"still behind", 7.0f, 40.0f, 5.0f},
      {"seen again", 8.0f, 0.0f, 8.0f},
  };
  for (const Step& step : steps) {
    frame(step.time, step.eyeY);
    EXPECT_EQ(m_Services.GetVolumeOwnerLastSeen(handle), step.lastSeen) << step.what;
    for (uint32_t i = 0; i < zev::ViewContext::kListCount; ++i)
      EXPECT_EQ(context.List(i).Count(), 0u) << step.what << ": drawn in list " << i;
  }

  // Without a volume it leaves its cells: a view looking at its place does
  // not stamp it.
  m_Services.PlaceVolumeOwner(handle, nullptr, at, sectors, 2);
  EXPECT_EQ(owner->mp_CellLinks, nullptr);
  EXPECT_EQ(owner->mp_Volume, nullptr);
  frame(9.0f, 0.0f);
  EXPECT_EQ(m_Services.GetVolumeOwnerLastSeen(handle), 8.0f);

  // Destroyed while placed: the cells let it go (the next view would read
  // a freed owner otherwise).
  m_Services.PlaceVolumeOwner(handle, sphere, at, sectors, 2);
  EXPECT_EQ(zevvistest::CellIdsOf(*owner), (std::vector<uint16_t>{3, 5}));
  m_Services.DestroyVolumeOwner(handle);
  EXPECT_EQ(m_Manager->GetNodesInUse(), nodesBefore);
  frame(10.0f, 0.0f);
  EXPECT_EQ(sphere->GetRefCount(), 1u);
  sphere->Release();
}
