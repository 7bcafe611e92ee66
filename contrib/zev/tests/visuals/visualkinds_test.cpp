// The composing visual kinds: levels of detail, mesh lists and the ocean's
// kind object, and the registration of every kind by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame/renderer.h"
#include "core/frame/visualmanager.h"
#include "visualsupport.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/meshlistvisual.h"
#include "device/vertexdeclaration.h"
#include "visuals/oceanvisual.h"
#include "zev/visualhooks.h"
#include "kernel/bounds/boundingvolume.h"

namespace {

using zevvisualtest::ScriptedVisual;

TEST(LodVisual, LevelsAnswerForTheChosenLevel) {
  ScriptedVisual level0;
  level0.vertexFormat = 0x4813;
  level0.mu32_Flags = 0x20;
  Zev_lod lod;
  lod.m_Levels[0] = &level0;
  EXPECT_EQ(lod.kind, Visual::kKindLod);
  EXPECT_EQ(lod.GetGeometry(0), &level0);
  EXPECT_EQ(lod.GetGeometry(3), nullptr);
  // The levels are numbered 0 to 5, so 6 is the first index past the table and is answered with
  // null, as an empty slot is.
  EXPECT_EQ(lod.GetGeometryOfLevel(6), nullptr);
  EXPECT_EQ(lod.UpdateVertexFormat(), 0x4813u) << "level 0 is current";
  EXPECT_EQ(lod.GetMaterialFlags(nullptr, nullptr), 0x20u);
  ScriptedVisual level2;
  level2.mu32_Flags = 0x400;
  lod.m_Levels[2] = &level2;
  EXPECT_EQ(lod.GetMaterialFlags(nullptr, nullptr), 0x420u) << "the OR of the levels";

  VisualInstance instance;
  // Here the level comes from the instance, not from the visual's own current level, which is
  // still 0.
  instance.m_LodLevel = 2;
  EXPECT_EQ(lod.GetGeometryFor(&instance), &level2);

  Zev_lod empty;
  EXPECT_EQ(empty.UpdateVertexFormat(), 1u) << "no current level";

  // Level i + 1 is taken while it exists and its switch distance is
  // below the distance; an absent level ends the search.
  lod.m_Levels[1] = &level0;
  lod.m_LevelDistances[1] = 10.0f;
  lod.m_LevelDistances[2] = 20.0f;
  EXPECT_EQ(lod.ChooseLevel(5.0f), 0u);
  EXPECT_EQ(lod.ChooseLevel(10.0f), 0u) << "a distance equal to the switch distance keeps the finer level";
  EXPECT_EQ(lod.ChooseLevel(15.0f), 1u);
  EXPECT_EQ(lod.ChooseLevel(25.0f), 2u);
  EXPECT_EQ(lod.ChooseLevel(1e9f), 2u) << "level 3 is absent: never chosen";
  // A coarse viewpoint steps one level further where one exists.
  EXPECT_EQ(lod.ChooseLevel(5.0f, 0, true), 1u);
  EXPECT_EQ(lod.ChooseLevel(15.0f, 0, true), 2u);
  EXPECT_EQ(lod.ChooseLevel(25.0f, 0, true), 2u) << "level 3 is absent";
  // With all six slots filled, the search has no gap to stop at and ends at index 5.
  for (Visual*& level : lod.m_Levels) level = &level0;
  EXPECT_EQ(lod.ChooseLevel(1e9f), 5u) << "beyond every switch distance: the last level";
  EXPECT_EQ(lod.ChooseLevel(4.0f, 0, true), 1u);
  EXPECT_EQ(lod.ChooseLevel(1e9f, 0, true), 5u) << "never past the last level";
}

TEST(LodVisual, MissingLevelsAndTheLevelOffset) {
  ScriptedVisual shape;
  Zev_lod lod;
  lod.m_Levels[0] = &shape;
  // Level 3 exists and its switch distance of 3 is below 100, but the walk stops at the missing
  // level 1 and never reaches it.
  lod.m_Levels[3] = &shape;
  for (uint32_t i = 0; i < Zev_lod::kLevels; ++i) lod.m_LevelDistances[i] = static_cast<float>(i);
  for (float d : {0.5f, 2.5f, 100.0f, 1e30f}) EXPECT_EQ(lod.ChooseLevel(d), 0u) << "levels 1 and 2 missing: " << d;

  const struct {
    uint8_t present;  // bit i: level i exists
    float distance;
    uint32_t offset;
    uint32_t level;
    const char* why;
  } cases[] = {
      {0x3F, 0.5f, 0, 0, "no offset"},
      {0x3F, 0.5f, 2, 2, "offset 2 from level 0"},
      {0x3B, 0.5f, 2, 1, "level 2 missing: level 1"},
      {0x33, 1.5f, 2, 1, "levels 2 and 3 missing: stays at 1"},
      {0x3F, 3.5f, 2, 4, "level 5 is never taken by the offset"},
      {0x3F, 4.5f, 1, 4, "from level 4 the offset has nothing below 5"},
      {0x3F, 5.5f, 0, 5, "the distance can pick level 5"},
      {0x3F, 0.5f, 9, 4, "a large offset takes the coarsest level below 5"},
  };
  for (const auto& c : cases) {
    for (uint32_t i = 0; i < Zev_lod::kLevels; ++i) lod.m_Levels[i] = (c.present >> i) & 1 ? &shape : nullptr;
    EXPECT_EQ(lod.ChooseLevel(c.distance, c.offset), c.level) << c.why;
  }
}

// An instance of the visual at (0, 0, z) that chooses its level.
void PlaceForLevels(VisualInstance& instance, Visual& visual, float z) {
  instance.SetVisual(&visual);
  instance.m_Matrix.SetIdentity();
  instance.m_Matrix.SetRow3(3, mth::Vector3(0, 0, z));
  // PrepareRender reads the effective flags, and the tests call it without PrepareFrame. Clearing
  // them makes sure that kNoLevelChoice does not suppress the choice.
  instance.m_EffectiveFlags = 0;
}

TEST(LodVisual, PreparationDrawsTheChosenLevelWithItsOwnDrawInstance) {
  ScriptedVisual near, far;
  Zev_lod lod;
  lod.m_Levels[0] = &near;
  lod.m_Levels[1] = &far;
  lod.m_LevelDistances[1] = 10.0f;
  VisualInstance instance;
  PlaceForLevels(instance, lod, 50.0f);
  // Without a renderer the distance is measured from the origin: 50 is beyond the switch distance
  // of 10, so level 1 is chosen. The choice is stored in the instance and in the visual, and only
  // the chosen level is prepared.
  lod.PrepareRender(&instance, 0, nullptr);
  EXPECT_EQ(instance.m_LodLevel, 1);
  EXPECT_EQ(lod.m_CurrentLevel, 1);
  EXPECT_EQ(instance.m_FrameVisual, &far);
  EXPECT_EQ(far.mu32_Prepared, 1u);
  EXPECT_EQ(near.mu32_Prepared, 0u);
  EXPECT_EQ(instance.GetPassInstanceCount(), 6u);
  instance.m_Matrix.SetRow3(3, mth::Vector3(0, 0, 5));
  lod.PrepareRender(&instance, 0, nullptr);
  EXPECT_EQ(instance.m_FrameVisual, &near);
  // The instance is still at distance 5, so level 0 is chosen again, but its slot is now empty.
  // The frame visual must be reset to null, or the instance would go on drawing the level from the
  // call before.
  lod.m_Levels[0] = nullptr;
  lod.PrepareRender(&instance, 0, nullptr);
  EXPECT_EQ(instance.m_LodLevel, 0);
  EXPECT_EQ(instance.m_FrameVisual, nullptr) << "a missing level 0 draws nothing";
  lod.m_Levels[0] = &near;
  // The effective flag 0x100000 keeps the finest level.
  instance.m_EffectiveFlags = Zev_lod::kNoLevelChoice;
  lod.PrepareRender(&instance, 0, nullptr);
  EXPECT_EQ(instance.m_FrameVisual, &near);
  instance.SetVisual(nullptr);
}

// Prepared for a renderer (none in the process), a level-of-detail visual
// measures from that renderer's camera and steps by that renderer's offset.
TEST(LodVisual, TheLevelIsChosenWithTheCameraAndOffsetOfTheRendererPreparing) {
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  ScriptedVisual levels[3];
  Zev_lod lod;
  for (uint32_t i = 0; i < 3; ++i) lod.m_Levels[i] = &levels[i];
  lod.m_LevelDistances[1] = 10.0f;
  lod.m_LevelDistances[2] = 100.0f;
  VisualInstance instance;
  PlaceForLevels(instance, lod, 50.0f);
  zev::Renderer renderer;
  mth::Matrix44 camera = mth::Matrix44::Identity();
  // The instance is at z 50 and this camera at z 45, so the distance is 5 and level 0 wins.
  // Measured from the origin it would be 50 and give level 1, which is how the test tells the two
  // cameras apart.
  camera.SetRow3(3, mth::Vector3(0, 0, 45));
  mth::Matrix44 view;
  view.SetInverseRigid(camera);
  renderer.SetView(view);
  lod.PrepareRender(&instance, 0, &renderer.GetContext());
  EXPECT_EQ(instance.m_LodLevel, 0) << "5 away from the renderer's camera";
  renderer.SetLodOffset(1);
  lod.PrepareRender(&instance, 0, &renderer.GetContext());
  EXPECT_EQ(instance.m_LodLevel, 1) << "one level coarser with the renderer's offset";
  EXPECT_EQ(instance.m_FrameVisual, &levels[1]);
  lod.PrepareRender(&instance, 0, nullptr);
  EXPECT_EQ(instance.m_LodLevel, 1) << "without a renderer: 50 from the origin, no offset";
  instance.SetVisual(nullptr);
}

TEST(MeshListVisual, InstanceTablesAndTransforms) {
  Zev_MeshList list;
  EXPECT_EQ(list.kind, Visual::kKindMeshList);
  EXPECT_EQ(list.GetMaterialFlags(nullptr, nullptr), 0x60u) << "no mesh";
  // Zero instances is a valid request: the call succeeds, leaves an empty list and still marks it
  // as changed.
  ASSERT_TRUE(list.SetInstanceCount(0, false, 0));
  EXPECT_EQ(list.GetInstanceCount(), 0u);
  EXPECT_NE(list.m_ListFlags & Zev_MeshList::kChanged, 0u);

  // SetInstanceCount reserves entries but puts none in use; SetUsedCount does that and clamps to
  // the capacity, so 7 becomes 3. The reserved entries start with usable defaults: an identity
  // transform, parameter 1 and an all-ones colour.
  ASSERT_TRUE(list.SetInstanceCount(3, true, 1));
  EXPECT_EQ(list.GetCapacity(), 3u);
  EXPECT_EQ(list.GetInstanceCount(), 0u) << "none in use yet";
  EXPECT_NE(list.m_ListFlags & Zev_MeshList::kDynamic, 0u);
  list.SetUsedCount(7);
  EXPECT_EQ(list.GetInstanceCount(), 3u) << "at most the capacity";
  for (uint32_t i = 0; i < 3; ++i) {
    const MeshListInstance& e = list.GetInstances()[i];
    EXPECT_EQ(e.t_Matrix[0][0], 1.0f);
    EXPECT_EQ(e.t_Matrix[1][1], 1.0f);
    EXPECT_EQ(e.t_Matrix[0][3], 0.0f);
    EXPECT_EQ(e.mf_Params[0], 1.0f);
    EXPECT_EQ(e.mu32_Color, 0xffffffffu);
  }
  Transform transform;
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[0][1] = 0.5f;  // row 0 column 1
  m.SetRow3(3, mth::Vector3(7, 8, 9));
  transform.SetFromMatrixWithShear(m);
  // The flags are cleared so that a later kChanged can come only from the transform setters. Valid
  // indices run from 0 to count - 1, so index 3 of 3 is ignored and sets no flag.
  list.m_ListFlags = 0;
  list.SetInstanceTransform(3, transform);
  EXPECT_EQ(list.m_ListFlags, 0u) << "an index equal to the count changes nothing";
  ASSERT_TRUE(list.QueueSetInstanceTransform(nullptr, 1, transform)) << "applied at once without command lists";
  const MeshListInstance& e = list.GetInstances()[1];
  mth::Matrix44 applied;
  transform.GetMatrix(applied);
  for (int r = 0; r < 3; ++r) {
    // An entry stores the matrix transposed, as three rows of four: the translation, which is row
    // 3 of the source, ends up in column 3. The 0.5 off the diagonal makes a missing transpose
    // show. The comparison uses the transform's own matrix, so rounding when it is taken apart
    // does not matter.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(e.t_Matrix[r][c], applied.m[c][r]) << r << c;
    EXPECT_EQ(e.t_Matrix[r][3], applied.m[3][r]);
  }
  EXPECT_EQ(e.t_Matrix[0][3], 7.0f);
  EXPECT_NE(list.m_ListFlags & Zev_MeshList::kChanged, 0u);

  list.GetInstances()[0].mu32_Color = 0x11223344u;
  // Growing raises the number in use along with the capacity, unlike SetInstanceCount. The table
  // is fetched again afterwards rather than read through the earlier reference.
  ASSERT_TRUE(list.GrowInstances(5));
  EXPECT_EQ(list.GetInstanceCount(), 5u);
  EXPECT_EQ(list.GetInstances()[0].mu32_Color, 0x11223344u) << "kept entries keep their data";
  EXPECT_EQ(list.GetInstances()[4].mf_Params[0], 1.0f);
  EXPECT_TRUE(list.m_Grown);

  // The mesh: its format bits join the instancing base of the mode.
  Zev_geometric mesh;
  ASSERT_TRUE(mesh.MakeBox(1.0f, 0));
  list.SetMesh(&mesh);
  EXPECT_NE(mesh.m_GeomFlags & Zev_geometric::kMeshListMesh, 0u);
  // Only the mesh format bits inside this mask reach the list's format. The instancing base
  // depends on the mode: 0x80000 as set up above, and 0x40000 for mode 0.
  const uint32_t meshBits = mesh.UpdateVertexFormat() & 0x6000ceffu;
  EXPECT_EQ(list.UpdateVertexFormat(), 0x80000u | meshBits);
  list.m_Mode = 0;
  EXPECT_EQ(list.UpdateVertexFormat(), 0x40000u | meshBits);
  EXPECT_EQ(list.GetGeometry(0), &mesh);

  // Instance bounds merge into the list's box.
  mesh.FitBounds();
  list.UpdateBounds(mth::Matrix44::Identity());
  BoxBounds box;
  list.bounds->GetBounds(box);
  EXPECT_FLOAT_EQ(box.t_Max.x, 7.5f) << "instance 1 sits at x 7";
  EXPECT_FLOAT_EQ(box.t_Min.x, -0.5f);
}

TEST(MeshListVisual, SharedRecordsAreReleasedOnlyWhenOwned) {
  auto* shared = new MeshListShared;
  {
    Zev_MeshList list;
    ASSERT_TRUE(list.SetInstanceCount(2, false, 0));
    list.ShareRecord(shared);
    EXPECT_TRUE(list.m_SharedNotOwned);
  }
  // The list has been destroyed at the end of the inner scope. The count is still 1, so the record
  // belongs to the test, which deletes it itself.
  EXPECT_EQ(shared->mu16_References, 1) << "a record the list does not own is left alone";
  delete shared;
}

TEST(OceanVisual, ConstantAnswers) {
  Zev_Ocean ocean;
  EXPECT_EQ(ocean.UpdateVertexFormat(), 1u);
  EXPECT_EQ(ocean.GetMaterialFlags(nullptr, nullptr), 8u);
  EXPECT_EQ(ocean.IsAnimated(), 0u);
  EXPECT_EQ(ocean.GetEffectKind(), 13u);
  EXPECT_EQ(ocean.m_Colors[0], 0xff);
  for (uint32_t i = 1; i < Zev_Ocean::kColorBytes; ++i) EXPECT_EQ(ocean.m_Colors[i], 0x8f);
}

// A water service that notes what the ocean still held when it was asked
// to tear the content down.
class OceanJournalContent final : public zev::OceanContentInterface {
 public:
  void RenderDirect(Zev_Ocean&, VisualInstance*, zev::RenderContext*) override { m_Journal.push_back("render"); }
  // The entry records whether both declarations were still set at the moment of the call, which
  // makes the order inside the ocean's destruction visible in the journal.
  void TearDown(Zev_Ocean& ocean) override {
    m_Journal.push_back(std::string("teardown with ") +
                        (ocean.gpuDeclaration && ocean.cpuDeclaration ? "both declarations" : "declarations gone"));
  }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::OceanContentInterface>(this, id); }
  std::vector<std::string> m_Journal;
};

TEST(OceanVisual, TheContentIsTornDownBeforeTheDeclarationsGo) {
  OceanJournalContent content;
  {
    // Without the water service the ocean draws nothing and still frees
    // its declarations (the leak checker sees any left).
    Zev_Ocean ocean;
    ocean.gpuDeclaration = new zev::VertexDeclaration();
    ocean.RenderDirect(nullptr, nullptr);
  }
  EXPECT_TRUE(content.m_Journal.empty());
  zev::g_pOceanContent.Set(&content);
  {
    Zev_Ocean ocean;
    EXPECT_EQ(ocean.effect, Zev_Ocean::kNoEffect);
    for (uint8_t technique : ocean.techniques) EXPECT_EQ(technique, Zev_Ocean::kNoTechnique);
    ocean.gpuDeclaration = new zev::VertexDeclaration();
    ocean.cpuDeclaration = new zev::VertexDeclaration();
    ocean.RenderDirect(nullptr, nullptr);
  }
  // The ocean's scope closes before this line, so its destructor still finds the service. The
  // pointer is then cleared because the content lives on the stack and must not stay registered
  // after the test.
  zev::g_pOceanContent.Set(nullptr);
  EXPECT_EQ(content.m_Journal, (std::vector<std::string>{"render", "teardown with both declarations"}));
}

TEST(VisualKinds, EachKindIsRegisteredByNameAndMakesItsVisual) {
  zev::Zev_VisualManager visuals;
  struct Case {
    const char* name;
    const char* display;
    uint8_t kind;
  };
  // The ocean has no kind value of its own and reports kKindBase, so it has to be told apart by
  // its class, not by kind.
  for (const Case c : {Case{"Zev_geometric", "Geometric visual", Visual::kKindGeometric},
                       Case{"Zev_lod", "Lod visual", Visual::kKindLod},
                       Case{"Zev_MeshList", "Mesh list visual", Visual::kKindMeshList},
                       Case{"Zev_Ocean", "Ocean visual", Visual::kKindBase}}) {
    VisualClass* visualClass = visuals.FindVisualClass(c.name);
    ASSERT_NE(visualClass, nullptr) << c.name;
    EXPECT_STREQ(visualClass->GetDisplayName(), c.display);
    Visual* made = visualClass->Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, c.kind) << c.name;
    EXPECT_EQ(made->GetClass(), visualClass);
    made->Release();
  }
}

}  // namespace

namespace {

TEST(VisualKinds, KindsDestroyedWithoutReleaseGiveBackTheirBounds) {
  auto check = [](Visual* visual) {
    BoundingVolume* box = visual->bounds;
    ASSERT_NE(box, nullptr);
    // The extra reference keeps the box alive past the delete so that its count can still be read.
    // A count of 2 would mean that the destructor kept the visual's reference.
    box->AddRef();
    delete visual;
    EXPECT_EQ(box->GetRefCount(), 1u) << "only the test's reference is left";
    box->Release();
  };
  check(new Zev_geometric());
  check(new Zev_MeshList());
  ScriptedVisual level;
  level.bounds = BoundingVolume::New<AABox>();
  auto* lod = new Zev_lod();
  lod->m_Levels[0] = &level;
  // Invalidate makes the lod visual share the box of its first level and take a reference, which
  // raises the count to 2. Deleting the lod must give back exactly that one.
  lod->Invalidate(nullptr, {});
  EXPECT_EQ(lod->bounds, level.bounds) << "the first level's volume, shared";
  EXPECT_EQ(level.bounds->GetRefCount(), 2u);
  lod->m_Levels[0] = nullptr;
  delete lod;
  EXPECT_EQ(level.bounds->GetRefCount(), 1u) << "the level's own reference is left";
  // The test gives back the level's reference by hand and clears the pointer, so the level on the
  // stack has no box left to release when it goes out of scope.
  level.bounds->Release();
  level.bounds = nullptr;
}

}  // namespace
