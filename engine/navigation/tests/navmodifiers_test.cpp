// The navigation modifier kinds: the navigation file in every version
// (legacy blocks, link layouts, mesh data through the bridge), links handed
// to the bridge, damaged files, the mobile obstacle's registration and its
// throttled resend, and the NAV_ script library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/modifiers/tests/modifierstestsupport.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "navigation/bridge.h"
#include "navigation/modifier_nav.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/navlink.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/nav/navmodifierwriter.h"
#include "tollix/core/initializer.h"
#include "world/gao.h"

namespace {

constexpr uint64_t kMesh = 0x4100, kMesh2 = 0x4200;

testsupport::NavLinkSpec Link(uint64_t id, uint32_t kind, uint8_t layer, float y) {
  testsupport::NavLinkSpec l;
  l.id = id;
  l.kind = kind;
  l.type = 3;
  l.oneWay = 1;
  l.layer = layer;
  l.ends[0].word = 0x11;
  l.ends[1].word = 0x22;
  for (int e = 0; e < 2; ++e) {
    l.ends[e].position[0] = e == 0 ? 5.5f : 20.5f;
    l.ends[e].position[1] = y;
    l.ends[e].position2[0] = l.ends[e].position[0];
    l.ends[e].position2[1] = y + 1.0f;
    for (float& n : l.ends[e].normal) n = 0.0f;
  }
  return l;
}

// Three links from one mesh to the other, the second on layer 8; the two
// meshes (6 x 6 at the origin, 3 x 3 from x = 20) when withMesh.
testsupport::NavFileSpec Sample(bool withMesh, bool bigEndian = false) {
  testsupport::NavFileSpec s;
  s.anchorKey = 0xA0C40001u;
  // Links reach the bridge on the meshes' layer (0); read back, layers 2
  // and 7 show that the byte is the file's.
  const uint8_t layers[2] = {uint8_t(withMesh ? 0 : 2), uint8_t(withMesh ? 0 : 7)};
  s.links = {Link(0x100000001ull, 1, layers[0], 0.5f), Link(0x2, 0, 8, 1.5f), Link(0x3, 0, layers[1], 1.5f)};
  s.master = 1;
  s.timeSlice = 2.5f;
  if (withMesh)
    s.meshStream = testsupport::WriteNavMeshStream(
        {testsupport::NavGridRecord(6, 6, 1.0f, 0, 0, 0, kMesh), testsupport::NavGridRecord(3, 3, 1.0f, 20, 0, 0, kMesh2)},
        3, bigEndian);
  return s;
}

class NavModifiersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tollix::StartUp();
    m_Runtime = std::make_unique<navigation::Implementation>();
    m_Editor = std::make_unique<navigation::EditorImplementation>();
    navigation::g_pInterface.Set(m_Runtime.get());
    navigation::g_pEditor.Set(m_Editor.get());
    m_Loading = std::make_unique<modtest::KindLoading>();
  }
  void TearDown() override {
    m_Loading.reset();
    navigation::g_pEditor.Set(nullptr);
    navigation::g_pInterface.Set(nullptr);
    m_Editor.reset();
    m_Runtime.reset();
    Tollix::Shutdown();
  }
  static uint16_t MeshCount() { return Sextan::GetNavMeshManager()->GetNavMeshCount(); }
  static const Sextan::NavLink* BridgeLink(uint8_t layer, uint64_t id) {
    return Sextan::GetNavMeshManager()->GetFirstNavLinkOfClient(layer, id);
  }
  Modifier_NAV* LoadNav(const std::vector<uint8_t>& file, big::Key key, void* owner = nullptr) {
    m_Loading->files.Add(key, file);
    return Modifier::As<Modifier_NAV>(m_Loading->Load(Modifier_NAV::kKind, key, owner));
  }

  std::unique_ptr<navigation::Implementation> m_Runtime;
  std::unique_ptr<navigation::EditorImplementation> m_Editor;
  std::unique_ptr<modtest::KindLoading> m_Loading;
};

TEST_F(NavModifiersTest, EveryVersionReadsItsLegacyBlockAndLinkLayoutInEitherByteOrder) {
  const testsupport::NavFileSpec spec = Sample(false);
  for (uint16_t v = 0; v <= Modifier_NAV::kCurrentVersion; ++v)
    for (bool big : {false, true}) {
      SCOPED_TRACE(v * 10 + big);
      std::vector<uint8_t> bytes = testsupport::WriteNavPayload(spec, v, big);
      const size_t payload = bytes.size();
      bytes.push_back(0xAB);  // what follows is not the payload's
      MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      StreamReader reader(&stream, big);
      Modifier_NAV nav;
      nav.mu16_Version = v;
      ASSERT_TRUE(nav.ReadFields(reader));
      EXPECT_EQ(stream.Tell(), payload);
      EXPECT_EQ(nav.m_AnchorKey, v >= 10 ? spec.anchorKey : big::InvalidKey);
      EXPECT_EQ(nav.m_isMasterNavmesh, v >= 12 ? 1u : 0u);
      EXPECT_EQ(nav.m_DynNavmeshUpdateSuggestedTimeSlice, v >= 3 ? 2.5f : 1.0f);
      EXPECT_EQ(nav.mb_NavmeshAvailable, 0u);
      // Version 0 has no links; before version 2 none has a layer, so all
      // stay; later the layer-8 link is dropped and the next read whole.
      const std::vector<uint64_t> ids = v == 0 ? std::vector<uint64_t>{}
                                        : v == 1 ? std::vector<uint64_t>{0x100000001ull, 0x2, 0x3}
                                                 : std::vector<uint64_t>{0x100000001ull, 0x3};
      ASSERT_EQ(nav.m_Navlinks.size(), ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        const navigation::NavlinkDescriptor& l = nav.m_Navlinks[i];
        EXPECT_EQ(l.mu64_Id, ids[i]);
        EXPECT_EQ(l.mu8_Kind, v >= 9 && ids[i] == 0x100000001ull ? 1 : 0);
        EXPECT_EQ(l.mu8_Type, 3);
        EXPECT_EQ(l.mu8_OneWay, 1);
        EXPECT_EQ(l.mu8_Layer, v >= 2 ? (i == 0 ? 2 : 7) : 0);
        EXPECT_EQ(l.ma_Ends[0].mu32_Word, 0x11u);
        EXPECT_EQ(l.ma_Ends[1].mu32_Word, 0x22u);
        EXPECT_EQ(l.ma_Ends[1].m_Position.x, 20.5f);
        EXPECT_EQ(l.ma_Ends[1].m_Position.y, i == 0 ? 0.5f : 1.5f);
        // Second positions only from version 9 on.
        EXPECT_EQ(l.ma_Ends[0].m_SecondPosition.y, v >= 9 ? (i == 0 ? 1.5f : 2.5f) : 0.0f);
      }
    }
}

TEST_F(NavModifiersTest, MeshesComeThroughTheBridgeAndLinksReachItFromVersion16WithTheAnchor) {
  int owner = 0;
  Modifier_NAV* v15 = LoadNav(modtest::WriteKindFile("NAV_", 80, 15, testsupport::WriteNavPayload(Sample(true), 15)),
                              0x4E01, &owner);
  ASSERT_NE(v15, nullptr);
  EXPECT_EQ(v15->mp_Owner, &owner);
  EXPECT_EQ(v15->mb_NavmeshAvailable, 1u);
  EXPECT_EQ(v15->m_MeshIds, (std::vector<uint64_t>{kMesh, kMesh2}));
  EXPECT_TRUE(m_Editor->IsNavMeshAvailable(kMesh));
  v15->ResolveReferences();
  v15->OnLoaded();
  EXPECT_EQ(v15->m_Navlinks.size(), 2u) << "kept in the modifier";
  EXPECT_EQ(BridgeLink(0, 0x3), nullptr) << "but none handed to the bridge";
  EXPECT_EQ(v15->m_MeshIds, (std::vector<uint64_t>{kMesh, kMesh2})) << "the master mesh stays";
  v15->Unregister(true);
  EXPECT_EQ(MeshCount(), 0u) << "the modifier's meshes leave with it";

  Modifier_NAV* v17 =
      LoadNav(modtest::WriteKindFile("NAV_", 80, 17, testsupport::WriteNavPayload(Sample(true), 17)), 0x4E02);
  ASSERT_NE(v17, nullptr);
  Gao anchor;
  anchor.SetPos({0.0f, 1.0f, 0.0f});
  v17->mp_Anchor = &anchor;
  v17->OnLoaded();
  // The anchor's position moves both ends, and the second positions of the
  // edge link.
  const Sextan::NavLink* point = BridgeLink(0, 0x3);
  ASSERT_NE(point, nullptr);
  EXPECT_NEAR(Sextan::NavLink::GetWorldPoint(point->m_Source, 0).y, 2.5f, 1e-3f);
  const Sextan::NavLink* edge = BridgeLink(0, 0x100000001ull);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->m_Kind, Sextan::NavLink::EdgeLink);
  // The edge link's pieces span its moved segment, y 1.5 to 2.5.
  const Sextan::NavArray<Sextan::NavLink*>* pieces = nullptr;
  ASSERT_NE(Sextan::GetNavMeshManager()->GetNavLinksOfClient(0, 0x100000001ull, &pieces), 0u);
  float low = 100.0f, high = -100.0f;
  for (uint32_t i = 0; i < pieces->GetCount(); ++i)
    for (int which = 0; which < 2; ++which) {
      const float y = Sextan::NavLink::GetWorldPoint((*pieces)[i]->m_Source, which).y;
      low = std::min(low, y);
      high = std::max(high, y);
    }
  EXPECT_NEAR(low, 1.5f, 1e-3f);
  EXPECT_NEAR(high, 2.5f, 1e-3f);
  EXPECT_EQ(BridgeLink(0, 0x2), nullptr) << "the layer-8 link was dropped";
  // Meshes the bridge no longer knows are handed back at load.
  v17->m_MeshIds.push_back(0xDEAD);
  v17->OnLoaded();
  EXPECT_EQ(v17->m_MeshIds, (std::vector<uint64_t>{kMesh, kMesh2}));
  v17->Unregister(true);
  EXPECT_EQ(MeshCount(), 0u);
}

// Cut at every length and scrambled byte by byte: refused with no mesh
// left in the library, or read within the bytes given.
TEST_F(NavModifiersTest, DamagedNavigationAndObstacleFilesAreRefusedWithNothingKept) {
  const std::vector<uint8_t> nav =
      modtest::WriteKindFile("NAV_", 80, 17, testsupport::WriteNavPayload(Sample(true), 17));
  const std::vector<uint8_t> nmob = modtest::WriteKindFile("NMOB", 81, 0, testsupport::WriteNmobPayload({}));
  big::Key key = 0x4F000;
  for (const auto& [kind, whole] : {std::pair{Modifier_NAV::kKind, nav}, std::pair{Modifier_NMOB::kKind, nmob}}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      m_Loading->files.Add(++key, std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
      EXPECT_EQ(m_Loading->Load(kind, key), nullptr) << kind << " cut at " << n;
      ASSERT_EQ(MeshCount(), 0u) << n;
    }
    for (size_t at = 0; at < whole.size(); ++at) {
      std::vector<uint8_t> scrambled = whole;
      scrambled[at] ^= 0xA5;
      m_Loading->files.Add(++key, scrambled);
      if (Modifier* m = m_Loading->Load(kind, key)) {
        EXPECT_EQ(m->GetKindWord(), kind);
        m->Unregister(true);
      }
      ASSERT_EQ(MeshCount(), 0u) << at;
    }
  }
  // Counts far beyond the file are refused before anything is made.
  testsupport::NavFileSpec huge = Sample(true);
  std::vector<uint8_t> payload = testsupport::WriteNavPayload(huge, 17);
  payload[0] = 0xFF;  // 255 legacy entries
  EXPECT_EQ(LoadNav(modtest::WriteKindFile("NAV_", 80, 17, payload), ++key), nullptr);
}

// A clock the test moves: milliseconds.
int64_t g_NowMs = 0;
int64_t TestCounter() { return g_NowMs; }

class ObstacleTest : public NavModifiersTest {
 protected:
  void SetUp() override {
    NavModifiersTest::SetUp();
    g_NowMs = 0;
    TIM_SetCounterSource(&TestCounter, 1000);
    TIM_Init();
    m_Owner.mu32_ControlFlags |= Gao::kCtrlApplyWanted;
  }
  void TearDown() override {
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
    NavModifiersTest::TearDown();
  }
  Modifier_NMOB* NewObstacle(uint16_t id) {
    auto* o = new Modifier_NMOB;
    o->Create(&m_Owner, o);
    o->mu16_ObstacleId = id;
    o->mu32_Flags |= Modifier::kApplied;
    return o;
  }
  Gao m_Owner;
};

TEST_F(ObstacleTest, ADriftBelowTheToleranceIsResentAfterTheSettleTimeAndAMoveAtTheNextCheck) {
  Modifier_NMOB* o = NewObstacle(40);
  o->ResolveReferences();
  ASSERT_EQ(o->mu8_Registered, 1);
  ASSERT_EQ(o->mu8_Active, 1);
  ASSERT_NE(m_Editor->FindActor(&o->m_Obstacle), nullptr);
  auto sentX = [&] { return o->maf_LastSent[3][0]; };
  auto at = [&](int64_t ms, float x) {
    g_NowMs = ms;
    m_Owner.SetPos({x, 0.0f, 0.0f});
    o->Apply(1.0f / 60.0f);
    return sentX();
  };
  EXPECT_EQ(sentX(), 0.0f);
  EXPECT_EQ(at(50, 0.3f), 0.0f) << "no check within the interval";
  EXPECT_EQ(at(200, 0.3f), 0.0f) << "a drift within the tolerance waits";
  EXPECT_EQ(at(900, 0.3f), 0.0f);
  EXPECT_EQ(at(1050, 0.3f), 0.3f) << "resent once the settle time has passed";
  EXPECT_EQ(at(1100, 1.0f), 0.3f) << "the next check is 0.1 s on";
  EXPECT_EQ(at(1160, 1.0f), 1.0f) << "a move beyond 0.5 is sent at that check";
  EXPECT_EQ(at(2100, 1.2f), 1.0f) << "the settle time counts from the last movement";
  EXPECT_EQ(at(2200, 1.2f), 1.2f);
  // An inactive obstacle sends nothing.
  o->SetApplied(false, 0);
  EXPECT_EQ(o->mu8_Active, 0);
  EXPECT_EQ(at(5000, 3.0f), 1.2f);
  o->Unregister(true);
}

TEST_F(ObstacleTest, ARefusedRegistrationStaysInactiveAndIsRetriedOnSwitchOn) {
  Modifier_NMOB* first = NewObstacle(41);
  Modifier_NMOB* second = NewObstacle(41);
  first->ResolveReferences();
  second->ResolveReferences();
  EXPECT_EQ(first->mu8_Registered, 1);
  EXPECT_EQ(second->mu8_Registered, 0) << "the number is taken";
  EXPECT_EQ(second->mu8_Active, 0);
  second->SetApplied(true, 0);
  EXPECT_EQ(second->mu8_Registered, 0);
  first->Unregister(true);
  second->SetApplied(true, 0);
  EXPECT_EQ(second->mu8_Registered, 1);
  EXPECT_EQ(second->mu8_Active, 1);
  EXPECT_NE(m_Editor->FindActor(&second->m_Obstacle), nullptr);
  // Without a visual the footprint is 0.4 on each side, around the owner.
  navigation::ActorFootprint footprint;
  second->m_Obstacle.FillFootprint(&footprint);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_FLOAT_EQ(footprint.m_Min[axis], -0.2f);
    EXPECT_FLOAT_EQ(footprint.m_Max[axis], 0.2f);
  }
  // An unusable obstacle registers but stays inactive.
  second->Unregister(true);
  Modifier_NMOB* disabled = NewObstacle(42);
  disabled->mu32_Enabled = 0;
  disabled->ResolveReferences();
  EXPECT_EQ(disabled->mu8_Registered, 1);
  EXPECT_EQ(disabled->mu8_Active, 0);
  EXPECT_EQ(disabled->m_Obstacle.GetState(), 0u);
  disabled->Unregister(true);
  EXPECT_EQ(m_Editor->FindActor(&disabled->m_Obstacle), nullptr);
}

// A moving obstacle: each place it is sent to is cut out of the mesh by the
// next frames' navigation steps (each runs at least one piece of patch work)
// and the place it left is free again, so paths across the floor keep out of
// it wherever it stands.
TEST_F(ObstacleTest, AMovedObstacleIsCutOutAgainAndPathsKeepOutOfIt) {
  std::vector<uint8_t> stream =
      testsupport::WriteNavMeshStream({testsupport::NavGridRecord(6, 6, 1.0f, 0, 0, 0, kMesh)}, 3, false);
  MemoryStream meshes(stream.data(), static_cast<uint32_t>(stream.size()));
  ASSERT_TRUE(m_Editor->LoadNavMeshes(&meshes, false, nullptr));
  navigation::FrameService frame;
  const auto frames = [&frame] {
    for (int i = 0; i < 4; ++i) frame.EditorStep();
  };
  navigation::PathRequest* request = m_Runtime->CreatePathRequest();
  // The path from (0.5, 3) to (5.5, 3): its length, and its nearest pass by
  // a point.
  auto walk = [&](const mth::Vector3& near, float* length, float* closest) {
    navigation::PathQuery query;
    query.m_Start = mth::Vector3(0.5f, 3.0f, 0.0f);
    query.m_End = mth::Vector3(5.5f, 3.0f, 0.0f);
    query.mb_PartialPath = false;
    query.mu8_PatchMask = static_cast<uint8_t>(~navigation::kObstaclePatchType);
    ASSERT_EQ(request->FindPath(query), navigation::kPathFound);
    *length = 0.0f;
    *closest = 1e9f;
    navigation::Waypoint a, b;
    ASSERT_TRUE(request->GetWaypoint(0, &a));
    for (uint32_t i = 1; request->GetWaypoint(i, &b); ++i, a = b) {
      const float dx = b.m_Position.x - a.m_Position.x, dy = b.m_Position.y - a.m_Position.y;
      const float span = std::sqrt(dx * dx + dy * dy);
      *length += span;
      float t = span > 0.0f ? ((near.x - a.m_Position.x) * dx + (near.y - a.m_Position.y) * dy) / (span * span) : 0.0f;
      t = std::clamp(t, 0.0f, 1.0f);
      const float px = a.m_Position.x + t * dx - near.x, py = a.m_Position.y + t * dy - near.y;
      *closest = std::min(*closest, std::sqrt(px * px + py * py));
    }
  };
  const mth::Vector3 onTheWay(3.0f, 3.0f, 0.0f), aside(3.0f, 5.3f, 0.0f);
  Modifier_NMOB* o = NewObstacle(43);
  m_Owner.SetPos(aside);
  o->ResolveReferences();
  ASSERT_EQ(o->mu8_Active, 1);
  frames();
  float length = 0.0f, closest = 0.0f;
  walk(onTheWay, &length, &closest);
  EXPECT_NEAR(length, 5.0f, 0.01f) << "nothing stands in the way yet";

  // Moved onto the way (a move beyond the tolerance is sent at the next
  // check): the path bends round it, clear of its 0.4 footprint.
  g_NowMs = 200;
  m_Owner.SetPos(onTheWay);
  o->Apply(1.0f / 60.0f);
  ASSERT_EQ(o->maf_LastSent[3][1], 3.0f);
  frames();
  walk(onTheWay, &length, &closest);
  EXPECT_GT(length, 5.005f);
  EXPECT_GE(closest, 0.2f) << "the path runs through the obstacle";

  // Moved away again: the way is straight once more.
  g_NowMs = 400;
  m_Owner.SetPos(aside);
  o->Apply(1.0f / 60.0f);
  frames();
  walk(onTheWay, &length, &closest);
  EXPECT_NEAR(length, 5.0f, 0.01f) << "the place the obstacle left is still cut";
  request->Release();
  o->Unregister(true);
}

TEST_F(NavModifiersTest, ObstacleFilesReadTheirSettings) {
  testsupport::NmobFileSpec spec;
  spec.id = 0x1234;
  spec.checkInterval = 0.25f;
  spec.tolerance = 0.75f;
  spec.settleTime = 2.0f;
  spec.setting = 0;
  m_Loading->files.Add(0x4E10, modtest::WriteKindFile("NMOB", 81, 0, testsupport::WriteNmobPayload(spec)));
  auto* o = Modifier::As<Modifier_NMOB>(m_Loading->Load(Modifier_NMOB::kKind, 0x4E10));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mu16_ObstacleId, 0x1234);
  EXPECT_EQ(o->mf_CheckInterval, 0.25f);
  EXPECT_EQ(o->mf_Tolerance, 0.75f);
  EXPECT_EQ(o->mf_SettleTime, 2.0f);
  EXPECT_EQ(o->mu32_Enabled, 0u);
  EXPECT_EQ(o->GetCapabilities(), 0x1u);
  o->Unregister(true);
}

TEST_F(NavModifiersTest, EnableNavlinkAddressesTheSignExtendedLowWord) {
  // Links 2^32 - 1 and 2^33 - 1 (the low word taken unsigned) between two
  // meshes.
  std::vector<uint64_t> ids;
  std::vector<uint8_t> stream = testsupport::WriteNavMeshStream(
      {testsupport::NavGridRecord(6, 6, 1.0f, 0, 0, 0, 0x10), testsupport::NavGridRecord(3, 3, 1.0f, 20, 0, 0, 0x20)},
      3);
  MemoryStream meshes(stream.data(), static_cast<uint32_t>(stream.size()));
  ASSERT_TRUE(m_Editor->LoadNavMeshes(&meshes, false, &ids));
  for (uint64_t id : {0xFFFFFFFFull, 0x1FFFFFFFFull}) {
    navigation::NavlinkDescriptor link;
    link.mu64_Id = id;
    const float y = id == 0xFFFFFFFFull ? 0.5f : 2.5f;
    link.ma_Ends[0].m_Position = mth::Vector3(5.5f, y, 0.0f);
    link.ma_Ends[1].m_Position = mth::Vector3(20.5f, y, 0.0f);
    ASSERT_EQ(m_Runtime->AddNavLinks(link), 1u);
    m_Runtime->SetNavLinkEnabled(id, false);
  }
  const ModifierKindRecord* row = ModifierKindRegistry::Find(Modifier_NAV::kKind);
  ASSERT_TRUE(row != nullptr && row->mp_Prototype != nullptr);
  modtest::ScriptCalls calls(*row->mp_Prototype);
  auto* nav = modtest::NewInWindow<Modifier_NAV>();
  modtest::ScriptCalls::Push(script::ToWord(nav));
  modtest::ScriptCalls::Push(int32_t{1});
  modtest::ScriptCalls::Push(int32_t{-1});
  modtest::ScriptCalls::Push(true);
  ASSERT_TRUE(modtest::ScriptCalls::Run(1, Modifier_NAV::kKind, nav));
  EXPECT_EQ(AIStack::GetTop(), 0u) << "every argument was taken";
  bool on = false;
  ASSERT_TRUE(m_Runtime->IsNavLinkEnabled(0xFFFFFFFFull, &on));
  EXPECT_TRUE(on);
  ASSERT_TRUE(m_Runtime->IsNavLinkEnabled(0x1FFFFFFFFull, &on));
  EXPECT_FALSE(on);
  // The build function only takes its modifier.
  modtest::ScriptCalls::Push(script::ToWord(nav));
  ASSERT_TRUE(modtest::ScriptCalls::Run(0, Modifier_NAV::kKind, nav));
  EXPECT_EQ(AIStack::GetTop(), 0u);
  // Too little stack stops the code.
  EXPECT_FALSE(modtest::ScriptCalls::Run(1, Modifier_NAV::kKind, nav));
  modtest::DeleteInWindow(nav);
  m_Editor->RemoveNavMeshes(ids);
}

TEST(NavLinkClearance, ALinkNoLongerThanItsWidthCastsNoRay) {
  Modifier_NAV nav;
  navigation::LinkClearanceQuery query;
  query.m_A = mth::Vector3(0, 0, 0);
  query.m_B = mth::Vector3(1, 0, 0);
  query.mf_Width = 1.0f;
  query.mf_Height = 2.0f;
  const navigation::LinkClearance r = nav.TestLinkClearance(query);
  EXPECT_EQ(r.mu32_Flags, 0u);
  EXPECT_EQ(r.mf_Value, 0.0f);
}

}  // namespace

// The patch edges' answer is the navigation modifiers' clearance test,
// found under the name the shell binds.
TEST(NavEdgeTestBinding, TheEdgeTestIsTheLinkClearanceTestUnderItsBoundName) {
  com::ClassDescriptor* d = com::FindDescriptor("navigation::NavEdgeTest");
  ASSERT_NE(d, nullptr) << "the navigation components do not register the edge test";
  com::Component* previous = navigation::g_pEdgeTest.GetComponent();
  const bool wasBound = d->m_Instance != nullptr;
  ASSERT_NE(com::BindByName("navigation::NavEdgeTest", "navigation::EdgeTestInterface"), nullptr);
  navigation::EdgeTestInterface* test = navigation::g_pEdgeTest.Get();
  ASSERT_NE(test, nullptr);
  navigation::PatchEdgeQuery edge;
  edge.m_A = mth::Vector3(0.0f, 0.0f, 0.0f);
  edge.m_B = mth::Vector3(1.0f, 0.0f, 0.0f);
  edge.mf_Width = 0.5f;
  edge.mf_Height = 2.0f;
  EXPECT_EQ(test->TestPatchEdge(edge), Modifier_NAV::TestLinkClearance(edge).mu32_Flags);
  if (!wasBound) com::Unbind(*d);
  navigation::g_pEdgeTest.Set(previous);
}
