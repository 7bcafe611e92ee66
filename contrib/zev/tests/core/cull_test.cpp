// The view cull: against a brute-force plane test, the walk from the eye's
// cell through neighbours and the walk without culling, the cull list's
// limit, the saved view, the per-owner filters, the distance scale, the
// occluder gathering limits and the arena guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/frame/rendererservices.h"
#include "core/base/viewport.h"
#include "kernel/com/registry.h"
#include "kernel/services/visibility.h"
#include "lighting/rendersettings.h"
#include "visibilitysupport.h"

namespace {

using mth::Vector3;
using zevvistest::Recorder;
using zevvistest::TestOwner;

class ViewCull : public zevvistest::VisibilityFixture {
 protected:
  void TearDown() override {
    for (TestOwner* owner : m_Owners) delete owner;
    m_Owners.clear();
    VisibilityFixture::TearDown();
  }
  TestOwner* Owner(const Vector3& min, const Vector3& max, uint16_t cell, uint32_t flags = 0x20) {
    TestOwner* owner = MakeOwner(min, max, cell, flags);
    m_Owners.push_back(owner);
    return owner;
  }
  // Cells 1..n: flat, with boxes given by the caller.
  void Cells(uint32_t count) {
    m_Manager->ResetScene(0, count + 1);
    for (uint32_t i = 1; i <= count; ++i) m_Manager->CreateFlatCell(0, i);
  }
  std::vector<TestOwner*> m_Owners;
  // Occluder handles live as long as the scene (it clears them).
  std::vector<visibility::OccluderHandle*> m_Handles = std::vector<visibility::OccluderHandle*>(64);
  visibility::OccluderHandle* m_ArenaHandles[3] = {};
};

// Outside when all eight corners are strictly outside one of the five
// clip-space half-spaces (x >= -w, x <= w, y >= -w, y <= w, z >= 0).
bool BruteForceBoxVisible(const mth::Matrix44& viewProjection, const Vector3& min, const Vector3& max) {
  bool outside[5] = {true, true, true, true, true};
  for (int c = 0; c < 8; ++c) {
    const Vector3 p((c & 1) ? max.x : min.x, (c & 2) ? max.y : min.y, (c & 4) ? max.z : min.z);
    float h[4] = {};
    for (int j = 0; j < 4; ++j)
      h[j] = p.x * viewProjection.m[0][j] + p.y * viewProjection.m[1][j] + p.z * viewProjection.m[2][j] +
             viewProjection.m[3][j];
    outside[0] &= h[0] < -h[3];
    outside[1] &= h[0] > h[3];
    outside[2] &= h[1] < -h[3];
    outside[3] &= h[1] > h[3];
    outside[4] &= h[2] < 0.0f;
  }
  for (bool o : outside)
    if (o) return false;
  return true;
}

TEST_F(ViewCull, AThousandRandomBoxesMatchABruteForcePlaneTest) {
  Cells(0);
  std::mt19937 random(2026);
  std::uniform_real_distribution<float> position(-300.0f, 300.0f), size(0.1f, 12.0f);
  for (int i = 0; i < 1000; ++i) {
    const Vector3 min(position(random), position(random), position(random));
    Owner(min, min + Vector3(size(random), size(random), size(random)), 0);
  }
  for (float pitch : {0.0f, 0.4f, -1.2f}) {
    PlaceCamera(Vector3(3, -20, 7), pitch);
    Recorder recorder(0x20);
    m_Manager->Cull(0, &recorder);
    const mth::Matrix44& vp = m_Renderer->GetTransforms().m_ViewProjection;
    uint32_t expected = 0;
    for (TestOwner* owner : m_Owners) {
      BoxBounds box;
      owner->mp_Volume->GetTransformedBounds(owner->m_Matrix, box);
      const bool visible = BruteForceBoxVisible(vp, box.t_Min, box.t_Max);
      expected += visible;
      EXPECT_EQ(recorder.Has(owner), visible) << "pitch " << pitch << " box at " << box.t_Min.x << "," << box.t_Min.y
                                              << "," << box.t_Min.z;
    }
    EXPECT_EQ(recorder.m_Reported.size(), expected);
    EXPECT_GT(expected, 20u) << "the test sees a fair share";
    EXPECT_LT(expected, 900u);
  }
}

TEST_F(ViewCull, TheWalkStartsInTheEyeCellAndFallsBackToNoCulling) {
  // Cells 1-3 in a row along y; cell 1 holds the eye; 2 is its neighbour.
  Cells(3);
  for (uint32_t i = 1; i <= 3; ++i)
    m_Manager->SetCellBox(0, i, Vector3(-50, 100.0f * (i - 1), -50), Vector3(50, 100.0f * i, 50));
  const uint32_t neighbour = 2;
  m_Manager->SetCellNeighbours(0, 1, &neighbour, 1);
  m_Manager->FinishScene(0);
  TestOwner* inEye = Owner(Vector3(-1, 50, -1), Vector3(1, 52, 1), 1);
  TestOwner* inNeighbour = Owner(Vector3(-1, 150, -1), Vector3(1, 152, 1), 2);
  TestOwner* beyond = Owner(Vector3(-1, 250, -1), Vector3(1, 252, 1), 3);
  TestOwner* inRoot = Owner(Vector3(-1, 350, -1), Vector3(1, 352, 1), 0);

  PlaceCamera(Vector3(0, 10, 0));
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(m_Manager->mu32_EyeCellCount, 1u);
  EXPECT_EQ(m_Manager->mu16_EyeCells[0], 1u);
  EXPECT_TRUE(recorder.Has(inEye));
  EXPECT_TRUE(recorder.Has(inNeighbour));
  EXPECT_FALSE(recorder.Has(beyond)) << "not reachable from the eye's cell";
  EXPECT_TRUE(recorder.Has(inRoot)) << "the root is always walked";

  // An eye outside every cell (and 0.1 from all): every cell is taken.
  PlaceCamera(Vector3(0, -10, 0));
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(m_Manager->mu32_EyeCellCount, 0u);
  EXPECT_EQ(recorder.m_Reported.size(), 4u);
  // Culling by cells off: the same, whatever the eye.
  m_Manager->SetCulling(0);
  PlaceCamera(Vector3(0, 10, 0));
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(recorder.m_Reported.size(), 4u);
  m_Manager->SetCulling(1);
}

// The renderer's services bound by name for one test (the sector table
// lives there).
class CullBoundServices {
 public:
  CullBoundServices() : mp_Slot(com::InterfaceSlot::Find("renderer::ServicesInterface")) {
    EXPECT_NE(mp_Slot, nullptr);
    if (mp_Slot) {
      mp_Previous = mp_Slot->GetComponent();
      mp_Slot->Set(&m_Services);
    }
  }
  ~CullBoundServices() {
    if (mp_Slot) mp_Slot->Set(mp_Previous);
  }
  CullBoundServices(const CullBoundServices&) = delete;
  CullBoundServices& operator=(const CullBoundServices&) = delete;
  zev::RendererServices m_Services;

 private:
  com::InterfaceSlot* mp_Slot;
  com::Component* mp_Previous = nullptr;
};

TEST_F(ViewCull, OwnersOfInactiveSectorsAreNotDrawn) {
  // Sectors 1 to 3 side by side ahead of an eye that stands in none, so
  // every cell is taken.
  Cells(3);
  for (uint32_t i = 1; i <= 3; ++i)
    m_Manager->SetCellBox(0, i, Vector3(-50, 100.0f * (i - 1), -50), Vector3(50, 100.0f * i, 50));
  m_Manager->FinishScene(0);
  TestOwner* inOne = Owner(Vector3(-1, 50, -1), Vector3(1, 52, 1), 1);
  TestOwner* inTwo = Owner(Vector3(-1, 150, -1), Vector3(1, 152, 1), 2);
  TestOwner* inRoot = Owner(Vector3(-1, 60, -1), Vector3(1, 62, 1), 0);
  // One owner in sectors 2 and 3 at once.
  TestOwner* inTwoAndThree = Owner(Vector3(-1, 199, -1), Vector3(1, 201, 1), 2);
  const uint16_t both[2] = {2, 3};
  m_Renderer->Lock();
  m_Manager->UpdateObject(inTwoAndThree, both, 2);
  m_Renderer->Unlock();
  PlaceCamera(Vector3(0, -10, 0));

  CullBoundServices bound;
  struct Case {
    const char* what;
    std::vector<uint32_t> active;  // empty: the table as the renderer starts
    bool one, two, root, twoAndThree;
  };
  const Case cases[] = {
      {"before the world writes the table", {}, true, true, true, true},
      {"sector 1 active", {1}, true, false, true, false},
      {"sector 3 active", {3}, false, false, true, true},
      {"sectors 1 and 2 active", {1, 2}, true, true, true, true},
  };
  for (bool byMask : {false, true}) {
    if (byMask) {
      ASSERT_TRUE(m_Manager->PushFlags(0xFFFFFFFFu, visibility::kFlagByMaskOnly));
    }
    for (const Case& c : cases) {
      if (!c.active.empty()) {
        uint8_t table[256] = {};
        for (uint32_t s : c.active) table[s] = 1;
        bound.m_Services.SetSectorTable(table);
      }
      Recorder recorder(0x20);
      m_Manager->Cull(0, &recorder);
      EXPECT_EQ(recorder.Has(inOne), c.one) << c.what << (byMask ? " by mask" : "");
      EXPECT_EQ(recorder.Has(inTwo), c.two) << c.what << (byMask ? " by mask" : "");
      EXPECT_EQ(recorder.Has(inRoot), c.root) << c.what << (byMask ? " by mask" : "");
      EXPECT_EQ(recorder.Has(inTwoAndThree), c.twoAndThree) << c.what << (byMask ? " by mask" : "");
    }
    uint8_t all[256];
    std::memset(all, 1, sizeof(all));
    bound.m_Services.SetSectorTable(all);
  }
  ASSERT_TRUE(m_Manager->PopFlags());
  // Queries that are not a cull still see every owner.
  uint8_t none[256] = {};
  bound.m_Services.SetSectorTable(none);
  Recorder visited(0x20);
  m_Manager->VisitObjects(0, &visited);
  EXPECT_TRUE(visited.Has(inTwo));
}

TEST_F(ViewCull, TheThousandAndFirstContentIsNotListed) {
  Cells(1001);
  PlaceCamera(Vector3(0, 0, 0));
  TestOwner* last = Owner(Vector3(-1, 10, -1), Vector3(1, 11, 1), 1001);
  TestOwner* first = Owner(Vector3(-1, 10, -1), Vector3(1, 11, 1), 1);
  Recorder recorder;
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(m_Manager->GetCullCount(), zev::Zev_VisibilityManager::kCullListSize);
  EXPECT_TRUE(recorder.Has(first));
  EXPECT_FALSE(recorder.Has(last)) << "its content did not fit on the list";
}

TEST_F(ViewCull, OwnerFiltersDistancesAndTheSavedView) {
  Cells(0);
  PlaceCamera(Vector3(0, 0, 0));
  TestOwner* plain = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0);
  TestOwner* onlyBit24 = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0, 0x1000000);
  TestOwner* otherPass = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0, 0x2);
  TestOwner* noVolume = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0);
  noVolume->SetSharedRef(nullptr);
  TestOwner* excluded = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0);
  excluded->mu32_DisplayFlags = 0x3;
  TestOwner* shortRange = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0);
  shortRange->mf_ViewDistance = 5.0f;
  m_Manager->UpdateCullDistance(shortRange);

  Recorder recorder(0x20);
  m_Manager->mu32_ExcludedDisplayFlags = 0x2;
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(recorder.Has(plain));
  EXPECT_TRUE(recorder.Has(onlyBit24)) << "render flag 0x1000000 passes any collector";
  EXPECT_FALSE(recorder.Has(otherPass));
  EXPECT_FALSE(recorder.Has(noVolume)) << "nothing to test it with";
  EXPECT_FALSE(recorder.Has(excluded));
  EXPECT_FALSE(recorder.Has(shortRange)) << "distance culling: 5 x the scale falls short of 20";
  m_Manager->mu32_ExcludedDisplayFlags = 0;

  // Without distance culling it is seen; the minimum cull distance drops
  // owners of shorter view distance even then.
  m_Manager->SetDistanceCulling(0);
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(recorder.Has(shortRange));
  m_Manager->SetMinimumCullDistance(100.0f);
  m_Manager->Cull(0, &recorder);
  EXPECT_FALSE(recorder.Has(shortRange));
  EXPECT_TRUE(recorder.Has(plain));
  m_Manager->SetMinimumCullDistance(0.0f);
  m_Manager->SetDistanceCulling(1);

  // A cull with flag 0x10 leaves the current view as it found it.
  const zev::ViewFrustum before = m_Manager->m_CurrentFrustum;
  const float farBefore = m_Manager->mf_FarLimit;
  ClipRef* clipBefore = m_Manager->mp_CurrentClip;
  ASSERT_NE(clipBefore, nullptr);
  const mth::Vector4 planeBefore = clipBefore->mp_Volume->mp_Planes[1];
  ASSERT_TRUE(m_Manager->PushFlags(0xffffffff, visibility::kFlagSaveView));
  PlaceCamera(Vector3(50, 0, 0), 0.5f);
  m_Manager->Cull(0, &recorder);
  ASSERT_TRUE(m_Manager->PopFlags());
  EXPECT_EQ(std::memcmp(&m_Manager->m_CurrentFrustum, &before, sizeof(before)), 0);
  EXPECT_EQ(m_Manager->mf_FarLimit, farBefore);
  EXPECT_EQ(m_Manager->mp_CurrentClip, clipBefore);
  EXPECT_EQ(clipBefore->mp_Volume->mp_Planes[1], planeBefore);
}

// A view's set-up leaves its matrices in the pass state unapplied; the
// cull that follows must use them, not what the transform block last held
// (before any view was drawn: the identity, which reaches 1 unit ahead).
TEST_F(ViewCull, AViewsFirstCullTakesTheMatricesItsSetUpLeft) {
  Cells(0);
  m_Renderer->SetProjection(mth::Matrix44::Identity(), mth::Matrix44::Identity());
  m_Renderer->SetView(mth::Matrix44::Identity());
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  const renderer::Viewport saved = main;
  zev::ViewportSetFromFractions(main, 0.0f, 0.0f, 1.0f, 1.0f, 640, 360);
  main.m_Camera.mf_FarPlane = 500.0f;
  main.m_Camera.m_Camera.Reset();  // at the origin, looking along +y
  TestOwner* ahead = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), 0);
  TestOwner* behind = Owner(Vector3(-1, -21, -1), Vector3(1, -20, 1), 0);

  m_Renderer->SetUpMainView(false);
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(recorder.Has(ahead));
  EXPECT_FALSE(recorder.Has(behind));
  EXPECT_NEAR(m_Manager->mf_FarLimit, 1.05f * 500.0f, 1.0f);
  m_Renderer->PopState();
  main = saved;
}

TEST_F(ViewCull, DistanceScaleFollowsTheProjectionAndThePercentage) {
  Cells(0);
  mth::Matrix44 projection;
  mth::Matrix44::PerspectiveFov(projection, 1.0f, 1.0f, 0.5f, 1000.0f);
  projection.m[0][0] = projection.m[1][1] = 1.0f / 0.6553853f;
  m_Renderer->SetProjection(projection, projection);
  m_Renderer->SetView(mth::Matrix44::Identity());
  Recorder recorder;
  m_Manager->Cull(0, &recorder);
  EXPECT_FLOAT_EQ(m_Manager->mf_DistanceScale, 1.0f);
  m_Renderer->GetRenderSettings(0)->m_view.visibilityPercent = 50.0f;
  m_Manager->Cull(0, &recorder);
  EXPECT_FLOAT_EQ(m_Manager->mf_DistanceScale, 0.5f);
  m_Renderer->GetRenderSettings(0)->m_view.visibilityPercent = 100.0f;
}

// Walls 4 wide (so each is used up to 20 away) one behind the other, each
// top higher on screen than the one before, so none hides another.
void AddOccluderWalls(zev::Zev_VisibilityManager* manager, uint16_t cell, uint32_t count,
                      std::vector<visibility::OccluderHandle*>& handles) {
  for (uint32_t i = 0; i < count; ++i) {
    const float y = 5.0f + 0.5f * static_cast<float>(i);
    const float z = 2.0f + y * (0.05f + 0.02f * static_cast<float>(i));
    const Vector3 top[] = {{-2, y, z}, {2, y, z}};
    visibility::OccluderDescription description{top, 2, 1, &cell};
    ASSERT_NE(manager->AddFootprint(0, description, &handles[i]), nullptr);
  }
}

TEST_F(ViewCull, OccludersAreGatheredTwentyFiveAtMostAndFifteenKept) {
  Cells(1);
  m_Manager->SetCellBox(0, 1, Vector3(-100, -100, -100), Vector3(100, 100, 100));
  m_Manager->FinishScene(0);
  AddOccluderWalls(m_Manager, 1, 30, m_Handles);
  auto* cell = static_cast<zev::FlatCell*>(m_Manager->GetScene(0)->GetCell(1));

  PlaceCamera(Vector3(0, 0, 2));
  Recorder recorder;
  m_Manager->Cull(0, &recorder);  // sets the view the gathering reads
  zev::Occluder* list[zev::Zev_VisibilityManager::kMaxGathered];
  m_Manager->NextOccluderStamp();
  const uint32_t gathered = m_Manager->GatherOccluders(cell->m_Content, list, 0);
  EXPECT_EQ(gathered, 25u);
  for (uint32_t i = 1; i < gathered; ++i) EXPECT_GE(list[i - 1]->mf_SortKey, list[i]->mf_SortKey) << "nearest first";
  for (uint32_t i = 0; i < gathered; ++i) EXPECT_LT(list[i]->m_Centre.y, 17.5f) << "the 25 nearest";
  const uint32_t kept = m_Manager->SelectOccluders(list, gathered);
  EXPECT_EQ(kept, 15u) << "none hidden, the fifteen largest kept";
  for (uint32_t i = 0; i < kept; ++i) {
    EXPECT_GT(list[i]->mf_ScreenArea, 0.0f);
    EXPECT_GE(list[i]->mu8_PlaneCount, 1u);
    if (i) {
      EXPECT_GE(list[i - 1]->mf_ScreenArea, list[i]->mf_ScreenArea);
    }
  }

  // Pitched up by more than 64 degrees: no occluder at all.
  PlaceCamera(Vector3(0, 0, 2), 1.2f);
  m_Manager->Cull(0, &recorder);
  m_Manager->NextOccluderStamp();
  EXPECT_EQ(m_Manager->GatherOccluders(cell->m_Content, list, 0), 0u);
}

TEST_F(ViewCull, AWallHidesWhatStandsBehindIt) {
  Cells(1);
  m_Manager->SetCellBox(0, 1, Vector3(-100, -100, -100), Vector3(100, 300, 100));
  m_Manager->SetCellUsesOccluders(0, 1, 1);
  m_Manager->FinishScene(0);
  const uint16_t cellId = 1;
  const Vector3 top[] = {{-20, 30, 20}, {20, 30, 20}};
  visibility::OccluderDescription description{top, 2, 1, &cellId};
  ASSERT_NE(m_Manager->AddFootprint(0, description, &m_Handles[0]), nullptr);
  TestOwner* hidden = Owner(Vector3(-1, 60, -1), Vector3(1, 62, 1), 1);
  TestOwner* aside = Owner(Vector3(60, 60, -1), Vector3(62, 62, 1), 1);
  TestOwner* infront = Owner(Vector3(-1, 10, -1), Vector3(1, 12, 1), 1);
  PlaceCamera(Vector3(0, 0, 0), 0.0f, 1.6f);
  Recorder recorder;
  m_Manager->Cull(0, &recorder);
  EXPECT_FALSE(recorder.Has(hidden));
  EXPECT_TRUE(recorder.Has(aside));
  EXPECT_TRUE(recorder.Has(infront));
  // The same cell without occluders: all three.
  m_Manager->SetCellUsesOccluders(0, 1, 0);
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(recorder.Has(hidden));
}

TEST_F(ViewCull, AFullArenaCutsTheWalkAndSaysSo) {
  // The eye's cell has 600 neighbours (no volumes, so no reduction), each
  // with three walls attached: more than the arena holds.
  constexpr uint32_t kNeighbours = 600;
  Cells(kNeighbours + 1);
  m_Manager->SetCellBox(0, 1, Vector3(-10, -10, -10), Vector3(10, 10, 10));
  std::vector<uint32_t> ids;
  for (uint32_t i = 2; i <= kNeighbours + 1; ++i) {
    ids.push_back(i);
    m_Manager->SetCellUsesOccluders(0, i, 1);
  }
  m_Manager->SetCellNeighbours(0, 1, ids.data(), static_cast<uint32_t>(ids.size()));
  m_Manager->FinishScene(0);
  std::vector<uint16_t> all(ids.begin(), ids.end());
  for (int w = 0; w < 3; ++w) {
    const float x = -15.0f + 10.0f * static_cast<float>(w);
    const Vector3 top[] = {{x, 40, 10}, {x + 8, 40, 10}};
    visibility::OccluderDescription description{top, 2, static_cast<uint16_t>(all.size()), all.data()};
    ASSERT_NE(m_Manager->AddFootprint(0, description, &m_ArenaHandles[w]), nullptr);
  }
  TestOwner* lastOwner = Owner(Vector3(-1, 20, -1), Vector3(1, 21, 1), static_cast<uint16_t>(kNeighbours + 1));
  PlaceCamera(Vector3(0, 0, 0));
  zevcoretest::CoreLogCapture log;
  Recorder recorder;
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(m_Manager->WasCullCut());
  EXPECT_TRUE(log.Contains("the walk was cut short"));
  EXPECT_LT(m_Manager->GetCullCount(), kNeighbours + 1);
  EXPECT_GT(m_Manager->GetCullCount(), 100u);
  EXPECT_FALSE(recorder.Has(lastOwner)) << "its cell was not reached";
  std::printf("cull arena: %u contents with three walls each fit\n", m_Manager->GetCullCount());
}

}  // namespace

namespace {

TEST_F(ViewCull, NearbyOwnersSecondaryViewsAndShadowCasters) {
  Cells(2);
  m_Manager->SetCellBox(0, 1, Vector3(-10, -10, -10), Vector3(10, 10, 10));
  m_Manager->SetCellBox(0, 2, Vector3(10, -10, -10), Vector3(30, 10, 10));
  m_Manager->FinishScene(0);
  TestOwner* nearInOne = Owner(Vector3(0, 0, 0), Vector3(1, 1, 1), 1);
  TestOwner* nearInTwo = Owner(Vector3(10.5f, 0, 0), Vector3(11, 1, 1), 2);
  TestOwner* nearInRoot = Owner(Vector3(-2, 0, 0), Vector3(-1, 1, 1), 0);
  TestOwner* farInOne = Owner(Vector3(8, 8, 8), Vector3(9, 9, 9), 1);
  // Only cell 1 is enabled by the filter (and the root always is).
  const uint8_t filter[3] = {0, 1, 0};
  Recorder near;
  m_Manager->FindObjectsNear(SphereBounds{Vector3(1, 0.5f, 0.5f), 6.0f}, &near, filter, 3);
  EXPECT_TRUE(near.Has(nearInOne));
  EXPECT_TRUE(near.Has(nearInRoot));
  EXPECT_FALSE(near.Has(nearInTwo)) << "its cell is filtered out";
  EXPECT_FALSE(near.Has(farInOne)) << "outside the sphere";

  // Testing with the secondary view: the owners are tested against the
  // secondary camera's frustum, not the main one.
  PlaceCamera(Vector3(0, -5, 0));  // main: in cell 1, looking along +y
  mth::Matrix44 behind = mth::Matrix44::Identity();
  behind.SetRow3(0, Vector3(-1, 0, 0));
  behind.SetRow3(1, Vector3(0, 0, 1));
  behind.SetRow3(2, Vector3(0, -1, 0));
  behind.SetRow3(3, Vector3(0, 100, 0));  // looking along -y from far beyond
  m_Manager->SetSecondaryCamera(behind);
  TestOwner* beyondSecondary = Owner(Vector3(-1, 200, -1), Vector3(1, 201, 1), 0);
  Recorder main, secondary;
  m_Manager->Cull(0, &main);
  EXPECT_TRUE(main.Has(nearInOne));
  EXPECT_TRUE(main.Has(beyondSecondary));
  m_Manager->SetTestWithSecondaryView(1);
  m_Manager->Cull(0, &secondary);
  m_Manager->SetTestWithSecondaryView(0);
  EXPECT_TRUE(secondary.Has(nearInOne));
  EXPECT_FALSE(secondary.Has(beyondSecondary)) << "behind the secondary camera";

  // Shadow casters: an owner and its chain, those with render flag 0x2.
  zev::ShadowCasterContext casters;
  TestOwner head(0x2), link(0x20), tail(0x2);
  head.PlaceAt(Vector3(0, 0, 5));
  tail.PlaceAt(Vector3(0, 0, 1));
  head.Link(&tail);
  head.Link(&link);
  casters.Begin();
  casters.Report(&head);
  casters.End(&m_Renderer->GetContext());
  ASSERT_EQ(casters.m_List.Count(), 2u);
  EXPECT_EQ(casters.mu32_Accumulated, 0x22u);
}

// A shadow view's limits: owners narrower than the size threshold are not
// listed, and a caster volume in place of the view's keeps only what lies
// inside it (here the half-space x < 0, capped behind the eye).
TEST_F(ViewCull, SizeThresholdAndCasterVolumeLimitTheCull) {
  Cells(0);
  PlaceCamera(Vector3(0, 0, 0));
  TestOwner* small = Owner(Vector3(-3, 20, -0.25f), Vector3(-2.5f, 20.5f, 0.25f), 0);
  TestOwner* large = Owner(Vector3(-6, 20, -2), Vector3(-2, 24, 2), 0);
  TestOwner* right = Owner(Vector3(2, 20, -2), Vector3(6, 24, 2), 0);
  Recorder recorder;
  m_Manager->mf_SizeThreshold = 2.0f;  // the small box is 0.87 across
  m_Manager->Cull(0, &recorder);
  m_Manager->mf_SizeThreshold = 0.0f;
  EXPECT_FALSE(recorder.Has(small));
  EXPECT_TRUE(recorder.Has(large));
  EXPECT_TRUE(recorder.Has(right));

  alignas(16) mth::Vector4 planes[2] = {mth::Vector4(0, -1, 0, -1), mth::Vector4(1, 0, 0, 0)};
  mth::Vector3 points[2] = {Vector3(0, 1, 0), Vector3(0, 1, 1)};
  ClipVolume volume{2, 1, 2, points, planes};
  m_Manager->mp_OverrideVolume = &volume;
  m_Manager->Cull(0, &recorder);
  m_Manager->mp_OverrideVolume = nullptr;
  EXPECT_TRUE(recorder.Has(small));
  EXPECT_TRUE(recorder.Has(large));
  EXPECT_FALSE(recorder.Has(right)) << "outside the caster volume";
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(recorder.Has(right)) << "the view's own volume again";
}

}  // namespace
