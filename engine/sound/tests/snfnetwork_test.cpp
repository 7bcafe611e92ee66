// The sound-propagation network modifier: its file in every version, the
// listener followed through a bind, the snf component and the SNF_ script
// functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/app/log.h"
#include "kernel/app/services.h"

#include "kernel/facades/soundfacades.h"
#include "script/functionregistry.h"
#include "slib/services.h"
#include "slib/snfgeometry.h"
#include "slib/settings.h"
#include "slib/snflevels.h"
#include "slib/snfocclusion.h"
#include "sound/snfinterface.h"
#include "sound/snflibrary.h"
#include "sound/snfnetwork.h"
#include "soundkitfixture.h"
#include "testsupport/sound/snfwriter.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace snfnetworktest {

using testsupport::SnfBytes;

// A tagged template: a portal (type 2) from y = 0 to y = 1 over x 0 to 1
// with bands of one unit, or a radial portal (type 3, corners in ring
// order) over x 10 to 11 with inner radius 1 and outer radius 2.
void BindTemplate(SnfBytes& b, uint32_t type) {
  b.U32(9).U8(3).U32(type).U8(2).U32(2);
  if (type == 3)
    b.Vec(11, 0, 0).Vec(10, 0, 0).Vec(10, 1, 0).Vec(11, 1, 0);
  else
    b.Vec(1, 0, 0).Vec(0, 0, 0).Vec(1, 1, 0).Vec(0, 1, 0);
  if (type == 3)
    b.U8(4).U8(4).F32(1).F32(2).F32(1).F32(2);
  else
    b.U8(4).U8(4).F32(1).F32(1).F32(1).F32(1);
  b.U8(5).U8(4).F32(0.5f).F32(3).F32(0.5f).F32(3);
  const float x = type == 3 ? 10.0f : 0.0f;
  b.U8(7).Vec(x - 3, -3, -1).Vec(x + 4, 4, 3).Vec(x + 0.5f, 0.5f, 1);
  b.U8(255);
}

// Network version 3: table 0 holds binds 10 (a portal) and 11 (radial) and
// areas 3, 4 and 9; table 1 is empty.
// With `table1Area`, table 1 holds that one area.
SnfBytes NetworkBytes(float tx = 100.0f, float ty = 0.0f, uint32_t floorKey = 0, uint32_t table1Area = 0) {
  SnfBytes b;
  b.U32(3).U32(0);
  b.U32(2);
  b.Record(10, 0x40001).U32(0).U8(1);
  BindTemplate(b, 2);
  b.Record(11, 0x40001).U32(0).U8(1);
  BindTemplate(b, 3);
  b.U32(3).Record(3, 0x40000).Record(4, 0x40000).Record(9, 0x40000);
  b.U32(0);
  if (table1Area)
    b.U32(1).Record(table1Area, 0x40000);
  else
    b.U32(0);
  b.Placement(floorKey, tx, ty, 0);
  return b;
}

class SnfNetworkTest : public soundtest::SoundKitTest {
 protected:
  void SetUp() override {
    SoundKitTest::SetUp();
    m_pSavedSnf = snf::g_pInterface.Get();
    ASSERT_EQ(slib::g_pSnfGlobalUpdater.Get(), nullptr);
    snf::g_pInterface.Set(&m_Snf);
    slib::CreateNetworkStates();
  }
  void TearDown() override {
    for (Modifier* m : m_Networks) m->Unregister(true);
    m_Networks.clear();
    slib::DestroyNetworkStates();
    if (g_SnfGlobalUpdateDescriptor.m_Instance) com::Unbind(g_SnfGlobalUpdateDescriptor);
    snf::g_pInterface.Set(m_pSavedSnf);
    SoundKitTest::TearDown();
  }

  // The resource and modifier headers of a network file of header version
  // v (0: the version follows in the stream).
  static soundtest::KitWriter Header(uint16_t v) {
    soundtest::KitWriter w(testsupport::TypeKey("SNF"), 1);
    w.U32(0xC0DEC0DE).U16(v);
    w.U32(0).U16(static_cast<uint16_t>(SnfNetwork::kKind)).U16(0).U32(0);
    return w;
  }
  static void Append(soundtest::KitWriter& w, const SnfBytes& b) { w.Bytes(b.bytes.data(), b.bytes.size()); }

  // A version-10 file over NetworkBytes: engine listener 100, no banks,
  // height 1, bind order {1, 0}, the given flags, probe depth 250.
  static soundtest::KitWriter CurrentFile(uint32_t flags = 0, float tx = 100.0f, float ty = 0.0f,
                                          uint32_t floorKey = 0, uint32_t table1Area = 0) {
    soundtest::KitWriter w = Header(10);
    Append(w, NetworkBytes(tx, ty, floorKey, table1Area));
    w.Bytes("\x01", 1).U32(100).U32(0).U32(0).F32(1.0f);
    w.U32(1).U32(0);
    w.U32(flags).F32(250.0f);
    return w;
  }

  SnfNetwork* Read(const soundtest::KitWriter& w, big::Key key) {
    m_Files.Add(key, w.Build());
    loa::Request request{key, 0, nullptr, nullptr};
    auto* made = static_cast<SnfNetwork*>(SnfNetwork::ReadFile(&request.m_Key));
    if (made) {
      m_Networks.push_back(made);
      made->ResolveReferences();
    }
    return made;
  }

  // Makes a world object the network's listener and places it.
  void PlaceListener(SnfNetwork* network, mth::Vector3 world) {
    network->listenerRef.state = 2;
    network->listenerRef.object = &m_Listener;
    m_Listener.SetPos(world);
  }

  snf::Implementation m_Snf;
  Gao m_Listener;
  std::vector<Modifier*> m_Networks;

 private:
  snf::Interface* m_pSavedSnf = nullptr;
};

TEST_F(SnfNetworkTest, FilesOfEveryVersion) {
  SnfNetwork* current = Read(CurrentFile(0x5), 0x9100);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->listenerRef.state, 1);
  EXPECT_EQ(current->listenerRef.value, 100u);
  EXPECT_EQ(current->flags, 0x5u);
  EXPECT_FLOAT_EQ(current->probeDepth, 250.0f);
  EXPECT_FLOAT_EQ(current->probeRay.z, -250.0f);
  ASSERT_NE(current->listener[0].bindOrder, nullptr);
  EXPECT_EQ(current->listener[0].bindOrder[0], 1u);
  ASSERT_EQ(current->data->tables[0].bindCount, 2u);
  EXPECT_EQ(current->data->tables[0].binds[1].shape->kind, 3);

  // Old files: the listener word (100 to 200 an engine listener), no flags
  // before version 4, no probe depth before 7, the bind order built by box
  // tops before 3 (equal tops: table order).
  struct Row {
    uint16_t version;
    uint32_t listener;
    uint8_t state;
  };
  const Row rows[] = {{5, 150, 1}, {5, 99, 0}, {5, 201, 0}, {0, 200, 1}};
  big::Key key = 0x9200;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "version " << r.version << " listener " << r.listener);
    soundtest::KitWriter w = Header(r.version);
    const uint32_t v = r.version == 0 ? 2 : r.version;
    if (r.version == 0) w.U32(v);
    Append(w, NetworkBytes());
    w.U32(r.listener).U32(0).U32(0).F32(2.0f);
    if (v >= 3) w.U32(0).U32(1);
    if (v > 3) w.U32(0x2);
    SnfNetwork* m = Read(w, key++);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->listenerRef.state, r.state);
    EXPECT_FLOAT_EQ(m->listenerHeight, 2.0f);
    EXPECT_FLOAT_EQ(m->probeDepth, 500.0f);
    EXPECT_EQ(m->flags, v > 3 ? 0x2u : 0u);
    ASSERT_NE(m->listener[0].bindOrder, nullptr);
    EXPECT_EQ(m->listener[0].bindOrder[0], 0u);
    EXPECT_EQ(m->listener[0].bindOrder[1], 1u);
  }

  // A bind order naming no bind, and every cut of a file, are refused.
  soundtest::KitWriter bad = Header(10);
  Append(bad, NetworkBytes());
  bad.Bytes("\x01", 1).U32(100).U32(0).U32(0).F32(1.0f).U32(2).U32(0).U32(0).F32(250.0f);
  m_Files.Add(0x9300, bad.Build());
  loa::Request request{0x9300, 0, nullptr, nullptr};
  EXPECT_EQ(SnfNetwork::ReadFile(&request.m_Key), nullptr);
  const std::vector<uint8_t> bytes = CurrentFile().Build();
  for (size_t cut = 1; cut < 400; cut += 7) {
    m_Files.Add(0x9400, std::vector<uint8_t>(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(cut)));
    loa::Request r{0x9400, 0, nullptr, nullptr};
    EXPECT_EQ(SnfNetwork::ReadFile(&r.m_Key), nullptr) << cut;
  }
}

TEST_F(SnfNetworkTest, TheListenerThroughABindAndTheScriptFunctions) {
  SnfNetwork* network = Read(CurrentFile(), 0x9500);
  ASSERT_NE(network, nullptr);
  // The network sits at x = 100; the listener's height is added before the
  // bind test. Band B of bind 10, a fifth of the way out: raw 0.6.
  PlaceListener(network, {100.5f, 1.2f, -1.0f});
  network->Apply(1.0f / 60.0f);
  EXPECT_EQ(snflib::SNF_BindGetExt(network, 0), 10);
  EXPECT_EQ(snflib::SNF_AreaGetExt(network, 0), -1);
  EXPECT_NEAR(snflib::SNF_ProgressionGetExt(network, 0), 0.6f, 1e-5f);
  snflib::SNF_BindApertureSet(network, 0, 10, 0.25f);
  network->Apply(1.0f / 60.0f);
  EXPECT_NEAR(snflib::SNF_ProgressionGetExt(network, 0), 0.9f, 1e-5f);
  // The side sounds' levels follow the progression (no curves: the gains).
  EXPECT_EQ(network->listener[0].levelOffset[1], slib::SnfLevel(nullptr, 0.9f));
  EXPECT_EQ(network->listener[0].levelOffset[0], slib::SnfLevel(nullptr, 0.1f));

  int32_t targets[4] = {7, 7, 7, 7};
  EXPECT_EQ(m_Snf.GetListenerTargets(network, 0, targets), 0u);
  for (int32_t t : targets) EXPECT_EQ(t, -1);
  // The point query tests the box top, raised by the extra height.
  EXPECT_EQ(m_Snf.GetBindAtPoint(network, 0, {100.5f, 0.5f, 0.0f}, 0.0f), 10);
  EXPECT_EQ(m_Snf.GetBindAtPoint(network, 0, {100.5f, 0.5f, 3.5f}, 0.0f), -1);
  EXPECT_EQ(m_Snf.GetBindAtPoint(network, 0, {100.5f, 0.5f, 3.5f}, 0.75f), 10);
  EXPECT_EQ(m_Snf.GetBindAtPoint(network, 0, {110.5f, 0.5f, 0.0f}, 0.0f), 11);
  EXPECT_EQ(m_Snf.GetBindAtPoint(network, 0, {0.5f, 0.5f, 0.0f}, 0.0f), -1);
  // No floor geometry: no area anywhere.
  EXPECT_EQ(m_Snf.GetAreaAtPoint(network, 0, {100.5f, 0.5f, 0.0f}), -1);

  // Tables above 1 answer as for no listener.
  EXPECT_EQ(snflib::SNF_BindGetExt(network, 2), -1);
  EXPECT_EQ(snflib::SNF_ProgressionGetExt(network, -1), 0.0f);
  EXPECT_EQ(snflib::SNF_TargetNbGetExt(network, 0, 0), 0);
  EXPECT_EQ(snflib::SNF_TargetGetExt(network, 0, 0, 0), -1);

  const struct {
    float set;
    float stored;
  } apertures[] = {{-0.5f, 0.0f}, {2.0f, 1.0f}, {0.5f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
  for (const auto& a : apertures) {
    snflib::SNF_BindApertureSet(network, 0, 10, a.set);
    EXPECT_FLOAT_EQ(m_Snf.GetBindAperture(network, 0, 10), a.stored) << a.set;
  }
  snflib::SNF_BindApertureSet(network, 0, 99, 0.1f);  // no such bind: nothing
  EXPECT_FLOAT_EQ(m_Snf.GetBindAperture(network, 0, 99), 0.0f);

  // Leaving the network: nowhere.
  PlaceListener(network, {0.0f, 0.0f, 0.0f});
  network->Apply(1.0f / 60.0f);
  EXPECT_EQ(snflib::SNF_BindGetExt(network, 0), -1);
  EXPECT_EQ(network->listener[0].state, 0);
}

TEST_F(SnfNetworkTest, RadialBindCutoffs) {
  SnfNetwork* network = Read(CurrentFile(), 0x9600);
  ASSERT_NE(network, nullptr);
  // Bind 11 is searched first (bind order {1, 0}); at its outer radius on
  // side B the listener is through: the near side is closed to 50 Hz, the
  // far side open.
  PlaceListener(network, {110.5f, 3.0f, -1.0f});
  network->Apply(1.0f / 60.0f);
  ASSERT_EQ(snflib::SNF_BindGetExt(network, 0), 11);
  EXPECT_NEAR(snflib::SNF_ProgressionGetExt(network, 0), 1.0f, 1e-5f);
  EXPECT_EQ(network->listener[0].cutoff[0], 50u);
  EXPECT_EQ(network->listener[0].cutoff[1], 20000u);
  EXPECT_EQ(network->listener[0].cutoff[2], 0u);
}

TEST_F(SnfNetworkTest, DirectionalBindsPanTheSideSounds) {
  SnfNetwork* network = Read(CurrentFile(), 0x9A00);
  ASSERT_NE(network, nullptr);
  network->data->tables[0].binds[0].shape->flags |= slib::SnfBind::kDirectional;
  // The listener object looks along +y (its sight row), towards side B.
  PlaceListener(network, {100.5f, 0.5f, -1.0f});
  network->Apply(1.0f / 60.0f);
  const SnfListenerState& l = network->listener[0];
  ASSERT_EQ(l.state, 2);
  EXPECT_NEAR(l.eval[0].angle, 0.0f, 1e-3f);
  // In the middle of the bind nothing is panned.
  for (uint32_t s = 0; s < 2; ++s)
    for (int32_t level : l.channelLevels[s]) EXPECT_EQ(level, 0);
  // Through the bind, side A's sound gets the full pan law.
  PlaceListener(network, {100.5f, 2.0f, -1.0f});
  network->Apply(1.0f / 60.0f);
  EXPECT_NEAR(l.eval[0].progression, 1.0f, 1e-5f);
  const int32_t full[4] = {-10000, -10000, 0, 0};
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(l.channelLevels[0][c], full[c]) << c;
    EXPECT_EQ(l.channelLevels[1][c], 0) << c;
  }
}

TEST_F(SnfNetworkTest, AreaSoundsFollowTheListener) {
  std::vector<slib::SoundDescriptor*> items;
  for (int i = 0; i < 5; ++i) items.push_back(Blank(10.0f));
  SoundKitModifier* kit = BankKit({items}, 0x9800);
  ASSERT_NE(kit, nullptr);
  SnfNetwork* network = Read(CurrentFile(SnfNetwork::kStopOnLeave), 0x9900);
  ASSERT_NE(network, nullptr);
  network->bank[0] = kit->GetBank(0);
  loa::g_pInterface->AddRef(network->bank[0]);
  SnfListenerState& l = network->listener[0];
  auto place = [&](int32_t state, int32_t id) {
    l.state = state;
    l.locationId = id;
    network->LocateListener(0);
    network->PropagateListener(0);
  };

  // Area id n plays descriptor n of the bank, silent until raised.
  place(1, 3);
  slib::SoundObject* first = l.sounds[0];
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_pDescriptor, items[3]);
  EXPECT_EQ(first->m_VolumeOffset, -10000);
  EXPECT_FALSE(first->m_Flags & slib::SoundObject::kReleaseWhenFinished);
  EXPECT_EQ(network->GetReleasingCount(), 0u);

  place(1, 4);
  ASSERT_NE(l.sounds[0], nullptr);
  EXPECT_EQ(l.sounds[0]->m_pDescriptor, items[4]);
  ASSERT_EQ(network->GetReleasingCount(), 1u);
  EXPECT_EQ(network->GetReleasing(0), first);
  EXPECT_EQ(first->m_VolumeOffset, -20000);

  // An area beyond the bank plays nothing.
  place(1, 9);
  EXPECT_EQ(l.sounds[0], nullptr);
  EXPECT_EQ(network->GetReleasingCount(), 2u);

  // Leaving with the stop flag stops the ambience.
  place(1, 3);
  ASSERT_NE(l.sounds[0], nullptr);
  place(0, -1);
  EXPECT_EQ(l.sounds[0], nullptr);
  EXPECT_EQ(network->GetReleasingCount(), 3u);

  // The engine's end notification takes a sound off the list.
  first->Destroy();
  EXPECT_EQ(network->GetReleasingCount(), 2u);
  for (uint32_t i = 0; i < network->GetReleasingCount(); ++i) EXPECT_NE(network->GetReleasing(i), first);
}

TEST_F(SnfNetworkTest, OcclusionSettingsThroughTheScriptFunctions) {
  const struct {
    float set;
    float stored;
  } rows[] = {{10.0f, 50.0f}, {99999.9f, 20000.0f}, {800.9f, 800.0f}, {1e30f, 20000.0f}, {-1e30f, 50.0f}};
  for (const auto& r : rows) {
    snflib::SNF_OcclusionFreqSet(r.set);
    EXPECT_EQ(snflib::SNF_OcclusionFreqGet(), r.stored) << r.set;
  }
  snflib::SNF_OcclusionUpdatePeriodSet(-3);
  EXPECT_EQ(snflib::SNF_OcclusionUpdatePeriodGet(), -3);
  // The engine's settings reach the service through its hook.
  slib::g_Settings.m_OcclusionInitFreq = 1234;
  slib::g_Settings.m_OcclusionInitUpdatePeriod = 9;
  slib::ApplySoundSettings();
  slib::g_Settings.m_OcclusionInitFreq = 800;
  slib::g_Settings.m_OcclusionInitUpdatePeriod = 20;
  EXPECT_EQ(m_Snf.GetOcclusionFreq(), 1234);
  EXPECT_EQ(m_Snf.GetOcclusionUpdatePeriod(), 9);
}

TEST_F(SnfNetworkTest, DuplicatesGlobalModeAndTheKindRegistry) {
  m_Files.Add(0x9700, CurrentFile(0x1).Build());
  ModifierKindRegistry::RegisterAll();
  Modifier* loaded = nullptr;
  ASSERT_TRUE(ModifierKindRegistry::LoadModifier(SnfNetwork::kKind, nullptr, 0x9700, &loaded, 0));
  ModifierKindRegistry::Shutdown();
  ASSERT_NE(loaded, nullptr);
  m_Networks.push_back(loaded);
  SnfNetwork* network = snf::NetworkOf(loaded);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(snf::NetworkOf(nullptr), nullptr);
  EXPECT_EQ(m_Snf.GetBank(network, 0), nullptr);

  auto* copy = static_cast<SnfNetwork*>(network->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  m_Networks.push_back(copy);
  EXPECT_EQ(copy->flags, 0x1u);
  EXPECT_FLOAT_EQ(copy->probeDepth, 250.0f);
  ASSERT_EQ(copy->data->tables[0].bindCount, 2u);
  EXPECT_NE(copy->data->tables[0].binds[0].shape, network->data->tables[0].binds[0].shape);
  EXPECT_EQ(copy->listener[0].bindOrder[0], 1u);

  // Global mode: the apply step only registers; the frame's update uses the
  // registrations up; a network going away leaves the global state.
  slib::SnfGlobalState* global = slib::GetNetworkGlobalState();
  network->Apply(1.0f / 60.0f);
  copy->Apply(1.0f / 60.0f);
  EXPECT_EQ(global->registeredCount, 2u);
  global->owner[0] = network;
  network->Reset();
  EXPECT_EQ(global->owner[0], nullptr);
  EXPECT_EQ(global->registeredCount, 1u);
  copy->Unregister(false);
  EXPECT_EQ(global->registeredCount, 0u);
}

// Two global-mode networks: the listener stands in a bind of the first,
// whose far side (searched for binds) lies in a bind of the second.
TEST_F(SnfNetworkTest, GlobalNetworksShareTheBindTheListenerStandsIn) {
  SnfNetwork* a = Read(CurrentFile(SnfNetwork::kGlobalMode), 0x9B00);
  SnfNetwork* b = Read(CurrentFile(SnfNetwork::kGlobalMode, 100.0f, 3.0f), 0x9B01);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->data->tables[0].binds[0].shape->flags |= slib::SnfBind::kSideSearch;
  PlaceListener(a, {100.5f, 0.5f, -1.0f});
  PlaceListener(b, {100.5f, 0.5f, -1.0f});
  slib::Services services;
  // Without the kind's joining the registrations are only used up.
  ASSERT_EQ(slib::g_pSnfGlobalUpdater.Get(), nullptr);
  a->Apply(1.0f / 60.0f);
  services.UpdateNetworks();
  EXPECT_EQ(a->listener[0].state, 0);
  EXPECT_EQ(slib::GetNetworkGlobalState()->registeredCount, 0u);

  SnfNetwork prototype;
  prototype.RegisterAILibrary();
  a->Apply(1.0f / 60.0f);
  b->Apply(1.0f / 60.0f);
  services.UpdateNetworks();
  const slib::SnfGlobalState* global = slib::GetNetworkGlobalState();
  EXPECT_EQ(global->owner[0], a);
  EXPECT_EQ(global->targets[0][1].network, b);
  EXPECT_EQ(global->targets[0][1].kind, 2);
  EXPECT_EQ(global->targets[0][0].kind, 0);
  EXPECT_EQ(a->listener[0].state, 2);
  EXPECT_EQ(snflib::SNF_BindGetExt(a, 0), 10);
  // The second network is beside the owner's bind and follows its
  // progression.
  EXPECT_EQ(b->listener[0].state, 3);
  EXPECT_EQ(snflib::SNF_BindGetExt(b, 0), 10);
  EXPECT_FLOAT_EQ(snflib::SNF_ProgressionGetExt(b, 0), snflib::SNF_ProgressionGetExt(a, 0));
  EXPECT_EQ(global->owner[1], nullptr);

  // Far from both: nowhere, no owner.
  PlaceListener(a, {0.0f, 0.0f, 0.0f});
  PlaceListener(b, {0.0f, 0.0f, 0.0f});
  a->Apply(1.0f / 60.0f);
  b->Apply(1.0f / 60.0f);
  services.UpdateNetworks();
  EXPECT_EQ(global->owner[0], nullptr);
  EXPECT_EQ(a->listener[0].state, 0);
  EXPECT_EQ(b->listener[0].state, 0);
  // A network going away while it owns the bind leaves no owner behind.
  PlaceListener(a, {100.5f, 0.5f, -1.0f});
  a->Apply(1.0f / 60.0f);
  services.UpdateNetworks();
  ASSERT_EQ(global->owner[0], a);
  a->Unregister(false);
  EXPECT_EQ(global->owner[0], nullptr);
}

TEST_F(SnfNetworkTest, TheScriptLibraryIsRegisteredUnderTheNetworkKind) {
  uint32_t count = 0;
  const snflib::FunctionEntry* entries = snflib::GetFunctions(&count);
  ASSERT_EQ(count, snflib::kFunctionCount);
  const bool owned = AIFunctionRegistry::IsInitialised() || AIFunctionRegistry::Init();
  ASSERT_TRUE(owned);
  SnfNetwork prototype;
  prototype.RegisterAILibrary();
  for (uint32_t i = 0; i < count; ++i) {
    const AIFunctionRecord* record =
        AIFunctionRegistry::At(AIFunctionRegistry::IndexOf((entries[i].mu32_Number << 16) | SnfNetwork::kKind));
    ASSERT_NE(record, nullptr) << entries[i].mpsz_Name;
    EXPECT_STREQ(record->mpsz_Name, entries[i].mpsz_Name);
  }
  const AIFunctionRecord* set = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x1E0017u));
  ASSERT_NE(set, nullptr);
  EXPECT_STREQ(set->mpsz_Name, "SNF_OcclusionFreqSet");
  EXPECT_EQ(set->mp_Implementation, reinterpret_cast<void*>(&snflib::SNF_OcclusionFreqSet));
  AIFunctionRegistry::Free();
}

// The engine log's texts while a test watches them.
std::string g_SnfLogged;
void SnfLogInto(const char* text) { g_SnfLogged += text; }

// Which registered global-mode networks the frame's update joins: only those
// whose owner object is active; a world's own network (framework flag 0x40)
// registers, is reported at its apply step and sits out.
TEST_F(SnfNetworkTest, TheGlobalUpdateJoinsOnlyNetworksOfActiveOwners) {
  SnfNetwork prototype;
  prototype.RegisterAILibrary();
  slib::Services services;
  const slib::SnfGlobalState* global = slib::GetNetworkGlobalState();
  Gao owner;
  const EngineLogSink savedSink = APP_SetLogSink(&SnfLogInto);
  struct Case {
    const char* name;
    bool hasOwner;
    bool ownerApplied;
    bool worldModifier;
    int32_t state;  // the listener's state in table 0 after the update
    bool reported;
  };
  const Case cases[] = {
      {"no owner object", false, false, false, 2, false},
      {"active owner", true, true, false, 2, false},
      {"inactive owner", true, false, false, 0, false},
      {"world's own network", false, false, true, 0, true},
  };
  big::Key key = 0x9D00;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SnfNetwork* network = Read(CurrentFile(SnfNetwork::kGlobalMode), key++);
    ASSERT_NE(network, nullptr);
    PlaceListener(network, {100.5f, 0.5f, -1.0f});
    owner.mu32_ControlFlags =
        c.ownerApplied ? (owner.mu32_ControlFlags | Gao::kCtrlApplied) : (owner.mu32_ControlFlags & ~Gao::kCtrlApplied);
    network->mp_Owner = c.hasOwner ? &owner : nullptr;
    if (c.worldModifier) network->mu32_Flags |= Modifier::kWorldModifier;
    g_SnfLogged.clear();
    network->Apply(1.0f / 60.0f);
    EXPECT_EQ(global->registeredCount, 1u);
    EXPECT_EQ(g_SnfLogged, c.reported ? "[SNF]ERR1006: Global SNF is not enabled on WORLD !\n" : "");
    services.UpdateNetworks();
    EXPECT_EQ(network->listener[0].state, c.state);
    EXPECT_EQ(global->owner[0], c.state == 2 ? network : nullptr);
    EXPECT_EQ(global->registeredCount, 0u);
    // The next case's network is alone in the frame.
    network->Unregister(false);
  }
  APP_SetLogSink(savedSink);
}

// A network file loaded by two objects is one modifier with two preloader
// references: the first removal only drops a reference, the last frees it.
TEST_F(SnfNetworkTest, OnlyTheLastReferenceFreesASharedNetwork) {
  SnfNetwork* network = Read(CurrentFile(SnfNetwork::kGlobalMode), 0x9E00);
  ASSERT_NE(network, nullptr);
  m_Preloader.Register(0x9E00, network);
  m_Preloader.AddRef(network);
  slib::SnfGlobalState* global = slib::GetNetworkGlobalState();

  network->Apply(1.0f / 60.0f);
  network->Unregister(false);
  EXPECT_EQ(m_Preloader.GetRefCount(network), 1);
  EXPECT_EQ(global->registeredCount, 0u);
  ASSERT_NE(network->data, nullptr);
  EXPECT_EQ(network->data->tables[0].bindCount, 2u);

  // The other holder still drives it.
  network->Apply(1.0f / 60.0f);
  EXPECT_EQ(global->registeredCount, 1u);
  network->Unregister(false);
  EXPECT_EQ(m_Preloader.GetRefCount(network), 0);
  EXPECT_EQ(network->data, nullptr);
  EXPECT_EQ(global->registeredCount, 0u);
}

// Floors of the test's own making, cast against for real: level patches in
// the network's frame, each one triangle (row 0, column = its index) with
// its two area words. Every call is recorded.
class SnfTestFloors final : public slib::SnfGeometryInterface {
 public:
  static constexpr const char* kImplementationName = "snfnetworktest::Floors";
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &ksvc::TestDescriptor<SnfTestFloors>(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::SnfGeometryInterface>(this, id); }

  struct Patch {
    float x0, x1, y0, y1, z;
    uint16_t words[2];
  };
  struct Floor {
    std::vector<Patch> patches;
    bool shared = false;
    const void* resolvedBy = nullptr;
  };
  struct Cast {
    const void* geometry;
    mth::Vector3 start, direction;
    float length;
    int32_t hintColumn;  // -1: no hint
  };

  void* LoadGeometry(const big::Key* key) override {
    loads.push_back(*key);
    auto it = floors.find(*key);
    return it == floors.end() ? nullptr : &it->second;
  }
  void ResolveGeometry(void* geometry, void* owner) override { static_cast<Floor*>(geometry)->resolvedBy = owner; }
  void MarkShared(void* geometry) override { static_cast<Floor*>(geometry)->shared = true; }
  void ReleaseGeometry(void* geometry) override {
    if (loa::g_pInterface->Release(geometry)) freed.push_back(geometry);
  }
  bool RayCast(void* geometry, const Transform& frame, const mth::Vector3& start, const mth::Vector3& direction,
               slib::SnfFloorHit& hit, const slib::SnfFloorHit* hint) override {
    casts.push_back({geometry, start, direction, hit.length, hint ? hint->column : -1});
    Transform inverse;
    inverse.SetInverse(frame);
    const mth::Vector3 o = inverse.m_RotationMatrix.TransformVector(start) + inverse.m_Translation;
    const mth::Vector3 d = inverse.m_RotationMatrix.TransformVector(direction);
    const Floor& floor = *static_cast<Floor*>(geometry);
    float nearest = hit.length;
    int32_t found = -1;
    for (size_t i = 0; d.z != 0.0f && i < floor.patches.size(); ++i) {
      const Patch& p = floor.patches[i];
      const float t = (p.z - o.z) / d.z;
      const mth::Vector3 q = o + d * t;
      if (t < 0.0f || t > nearest || q.x < p.x0 || q.x > p.x1 || q.y < p.y0 || q.y > p.y1) continue;
      nearest = t;
      found = static_cast<int32_t>(i);
    }
    if (found < 0) return false;
    hit.point = frame.m_RotationMatrix.TransformVector(o + d * nearest) + frame.m_Translation;
    hit.row = 0;
    hit.column = found;
    return true;
  }
  uint16_t GetEntryWord(void* geometry, uint32_t selector, int32_t row, int32_t column) override {
    const Floor& floor = *static_cast<Floor*>(geometry);
    if (selector > 1 || row != 0 || column < 0 || column >= static_cast<int32_t>(floor.patches.size())) return 0;
    return floor.patches[static_cast<size_t>(column)].words[selector];
  }

  std::map<big::Key, Floor> floors;
  std::vector<big::Key> loads;
  std::vector<Cast> casts;
  std::vector<void*> freed;
};

// The network at x = 100 over two floor patches clear of its binds: area 3
// (table 1: 9) west of the portal at z 0, area 4 (table 1: 5) east of it at
// z 2. The listener stands 1 above its object.
TEST_F(SnfNetworkTest, TheFloorUnderAPointGivesItsArea) {
  // Without the geometry service nothing loads and no point lies in an area.
  SnfNetwork* unserved = Read(CurrentFile(SnfNetwork::kOccludesTable0, 100.0f, 0.0f, 0x9A00), 0x9A10);
  ASSERT_NE(unserved, nullptr);
  EXPECT_EQ(unserved->data->geometry, nullptr);
  EXPECT_EQ(m_Preloader.m_Loaded.count(0x9A00), 0u) << "no request without a loader";
  PlaceListener(unserved, {95.0f, -4.0f, 0.0f});
  unserved->Apply(1.0f / 60.0f);
  EXPECT_EQ(unserved->listener[0].state, 0);
  EXPECT_EQ(m_Snf.GetAreaAtPoint(unserved, 0, {95.0f, -4.0f, 1.0f}), -1);

  ksvc::ScopedService<SnfTestFloors> floors("slib::SnfGeometryInterface");
  ASSERT_NE(floors.Get(), nullptr);
  floors->floors[0x9A00].patches = {{-10, -1, -5, 5, 0, {3, 9}}, {2, 6, -5, 5, 2, {4, 5}}};
  void* floor = &floors->floors[0x9A00];
  // A key that names no floor leaves the network without one.
  SnfNetwork* unknown = Read(CurrentFile(SnfNetwork::kOccludesTable0, 100.0f, 0.0f, 0x9A01), 0x9A11);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->data->geometry, nullptr);
  EXPECT_EQ(m_Snf.GetAreaAtPoint(unknown, 0, {95.0f, -4.0f, 1.0f}), -1);

  SnfNetwork* network = Read(CurrentFile(SnfNetwork::kOccludesTable0, 100.0f, 0.0f, 0x9A00), 0x9A12);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(floors->loads, (std::vector<big::Key>{0x9A01, 0x9A00}));
  ASSERT_EQ(network->data->geometry, floor);
  EXPECT_EQ(floors->floors[0x9A00].resolvedBy, network) << "the floor resolves after its network";
  EXPECT_EQ(m_Preloader.GetRefCount(floor), 1);

  const struct {
    const char* what;
    mth::Vector3 at;
    int32_t state, area, area1;
    int32_t hintColumn;  // of the frame's first cast
  } steps[] = {
      {"over the west floor", {95.0f, -4.0f, 0.0f}, 1, 3, 9, -1},
      {"on the higher east floor", {104.0f, -4.0f, 2.0f}, 1, 4, 5, 0},
      {"under the east floor's level", {104.0f, -4.0f, 0.5f}, 0, -1, -1, 1},
      {"beyond every floor", {120.0f, -4.0f, 0.0f}, 0, -1, -1, -1},
      {"back over the west floor", {95.0f, -4.0f, 0.0f}, 1, 3, 9, -1},
  };
  for (const auto& s : steps) {
    PlaceListener(network, s.at);
    const size_t first = floors->casts.size();
    network->Apply(1.0f / 60.0f);
    EXPECT_EQ(network->listener[0].state, s.state) << s.what;
    EXPECT_EQ(snflib::SNF_AreaGetExt(network, 0), s.area) << s.what;
    EXPECT_EQ(network->listener[1].locationId, s.area1) << s.what << ": table 1 reads the second word";
    ASSERT_GT(floors->casts.size(), first) << s.what;
    const SnfTestFloors::Cast& cast = floors->casts[first];
    EXPECT_EQ(cast.geometry, floor);
    EXPECT_EQ(cast.start, s.at + mth::Vector3(0.0f, 0.0f, 1.0f)) << s.what;
    EXPECT_EQ(cast.direction, mth::Vector3(0.0f, 0.0f, -1.0f)) << s.what;
    EXPECT_FLOAT_EQ(cast.length, 250.0f) << s.what << ": the file's probe depth";
    EXPECT_EQ(cast.hintColumn, s.hintColumn) << s.what << ": the last hit is tried first, a miss forgets it";
  }

  // Point queries and the occlusion service probe the same floor; the
  // listener stands in area 3.
  const struct {
    mth::Vector3 at;
    int32_t table, area, cutoff;
  } points[] = {
      {{94.0f, -4.0f, 5.0f}, 0, 3, 0},      {{94.0f, 4.0f, 5.0f}, 1, 9, 0},
      {{104.0f, -4.0f, 3.0f}, 0, 4, 800},   {{104.0f, -4.0f, 1.5f}, 0, -1, 0},
      {{104.0f, -4.0f, 300.0f}, 0, -1, 800},  // out of the point query's reach, not of the sound's 500
      {{120.0f, -4.0f, 1.0f}, 0, -1, 0},
  };
  slib::SnfOcclusionState* occlusion = slib::GetOcclusionState();
  ASSERT_NE(occlusion, nullptr);
  for (size_t i = 0; i < std::size(points); ++i) {
    const auto& p = points[i];
    EXPECT_EQ(m_Snf.GetAreaAtPoint(network, static_cast<uint32_t>(p.table), p.at), p.area) << i;
    if (p.table == 0) {
      EXPECT_EQ(occlusion->ComputeCutoffAt(&points[i], p.at), p.cutoff) << i;
    }
  }

  // A duplicate shares the floor; the last holder frees it.
  auto* copy = static_cast<SnfNetwork*>(network->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->data->geometry, floor);
  EXPECT_TRUE(floors->floors[0x9A00].shared);
  EXPECT_EQ(m_Preloader.GetRefCount(floor), 2);
  copy->Unregister(true);
  EXPECT_TRUE(floors->freed.empty());
  m_Networks.erase(std::find(m_Networks.begin(), m_Networks.end(), network));
  network->Unregister(true);
  EXPECT_EQ(floors->freed, std::vector<void*>{floor});
}

// Global mode over the floors of two networks: the listener belongs to the
// highest floor under it.
TEST_F(SnfNetworkTest, GlobalNetworksTakeTheHighestFloorUnderTheListener) {
  ksvc::ScopedService<SnfTestFloors> floors("slib::SnfGeometryInterface");
  ASSERT_NE(floors.Get(), nullptr);
  floors->floors[0x9C00].patches = {{-10, -1, -5, 5, 0, {3, 3}}};
  floors->floors[0x9C01].patches = {{-10, -1, -5, 5, 2, {4, 4}}};
  SnfNetwork* low = Read(CurrentFile(SnfNetwork::kGlobalMode, 100.0f, 0.0f, 0x9C00), 0x9C10);
  SnfNetwork* high = Read(CurrentFile(SnfNetwork::kGlobalMode, 100.0f, 0.0f, 0x9C01), 0x9C11);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  SnfNetwork prototype;
  prototype.RegisterAILibrary();
  slib::Services services;
  const struct {
    const char* what;
    float z;
    int32_t lowArea, highArea;
  } cases[] = {
      {"above both floors", 3.0f, -1, 4},
      {"between them", 0.5f, 3, -1},
      {"above both again", 3.0f, -1, 4},
      {"below both", -2.0f, -1, -1},
  };
  for (const auto& c : cases) {
    PlaceListener(low, {95.0f, -4.0f, c.z});
    PlaceListener(high, {95.0f, -4.0f, c.z});
    low->Apply(1.0f / 60.0f);
    high->Apply(1.0f / 60.0f);
    services.UpdateNetworks();
    EXPECT_EQ(snflib::SNF_AreaGetExt(low, 0), c.lowArea) << c.what;
    EXPECT_EQ(snflib::SNF_AreaGetExt(high, 0), c.highArea) << c.what;
  }
}


// The network's frame step: a network of its own updates when the apply
// pass asks, listener 0 before listener 1; a global-mode network only
// joins the frame's queue (once however often it asks) and is updated by
// the frame step, once.
TEST_F(SnfNetworkTest, TheFrameStepUpdatesQueuedNetworksOnceAndOthersAtOnce) {
  ksvc::ScopedService<SnfTestFloors> floors("slib::SnfGeometryInterface");
  ASSERT_NE(floors.Get(), nullptr);
  floors->floors[0xA000].patches = {{-10, -1, -5, 5, 0, {3, 4}}};
  floors->floors[0xA001].patches = {{-10, -1, -5, 5, 0, {3, 4}}};
  std::vector<slib::SoundDescriptor*> first, second;
  for (int i = 0; i < 5; ++i) {
    first.push_back(Blank(10.0f));
    second.push_back(Blank(10.0f));
  }
  SoundKitModifier* kit0 = BankKit({first}, 0xA010);
  SoundKitModifier* kit1 = BankKit({second}, 0xA020);
  ASSERT_TRUE(kit0 && kit1);
  // The shell binds the frame's joining by name; the kind binds it too when
  // it registers and finds it unbound.
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i)
    listed = listed || (std::string(bindings[i].m_ImplementationName) == "sound::SnfGlobalUpdate" &&
                        std::string(bindings[i].m_InterfaceName) == "slib::SnfGlobalUpdater");
  EXPECT_TRUE(listed);
  SnfNetwork prototype;
  prototype.RegisterAILibrary();
  slib::SnfGlobalUpdater* bound = slib::g_pSnfGlobalUpdater.Get();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->GetClassDescriptor(), &g_SnfGlobalUpdateDescriptor);
  prototype.RegisterAILibrary();
  EXPECT_EQ(slib::g_pSnfGlobalUpdater.Get(), bound) << "bound once";
  slib::Services services;

  SnfNetwork* own = Read(CurrentFile(0, 100.0f, 0.0f, 0xA000, 4), 0xA030);
  ASSERT_NE(own, nullptr);
  own->bank[0] = kit0->GetBank(0);
  own->bank[1] = kit1->GetBank(0);
  loa::g_pInterface->AddRef(own->bank[0]);
  loa::g_pInterface->AddRef(own->bank[1]);
  PlaceListener(own, {95.0f, -4.0f, 0.0f});
  const size_t before = floors->casts.size();
  own->Apply(1.0f / 60.0f);
  EXPECT_EQ(floors->casts.size(), before + 1) << "one probe locates both listeners";
  EXPECT_EQ(slib::GetNetworkGlobalState()->registeredCount, 0u) << "not queued";
  ASSERT_EQ(own->listener[0].state, 1);
  ASSERT_EQ(own->listener[1].state, 1);
  slib::SoundObject* sound0 = own->listener[0].sounds[0];
  slib::SoundObject* sound1 = own->listener[1].sounds[0];
  ASSERT_TRUE(sound0 && sound1);
  EXPECT_EQ(sound0->m_pDescriptor, first[3]);
  EXPECT_EQ(sound1->m_pDescriptor, second[4]);
  // Listener 0's sound was made first.
  int32_t at0 = -1, at1 = -1;
  for (uint32_t t = 0; t < slib::kTableCount; ++t) {
    const auto& table = Engine()->GetTable(static_cast<slib::TableIndex>(t));
    for (uint32_t i = 0; i < table.count; ++i) {
      if (table.items[i] == sound0) at0 = static_cast<int32_t>(t * 1000 + i);
      if (table.items[i] == sound1) at1 = static_cast<int32_t>(t * 1000 + i);
    }
  }
  ASSERT_GE(at0, 0);
  EXPECT_LT(at0, at1);

  SnfNetwork* queued = Read(CurrentFile(SnfNetwork::kGlobalMode, 100.0f, 0.0f, 0xA001), 0xA031);
  ASSERT_NE(queued, nullptr);
  void* queuedFloor = &floors->floors[0xA001];
  auto castsOn = [&](size_t from) {
    size_t n = 0;
    for (size_t i = from; i < floors->casts.size(); ++i) n += floors->casts[i].geometry == queuedFloor;
    return n;
  };
  PlaceListener(queued, {95.0f, -4.0f, 0.0f});
  size_t mark = floors->casts.size();
  queued->Apply(1.0f / 60.0f);
  queued->Apply(1.0f / 60.0f);
  EXPECT_EQ(castsOn(mark), 0u) << "asking only queues";
  EXPECT_EQ(queued->listener[0].state, 0);
  EXPECT_EQ(slib::GetNetworkGlobalState()->registeredCount, 1u);
  services.UpdateNetworks();
  const size_t perUpdate = castsOn(mark);
  EXPECT_GT(perUpdate, 0u);
  EXPECT_EQ(queued->listener[0].state, 1);
  EXPECT_EQ(snflib::SNF_AreaGetExt(queued, 0), 3);
  EXPECT_EQ(snflib::SNF_AreaGetExt(queued, 1), 4);
  EXPECT_EQ(slib::GetNetworkGlobalState()->registeredCount, 0u) << "the queue is used up";
  mark = floors->casts.size();
  services.UpdateNetworks();
  EXPECT_EQ(castsOn(mark), 0u) << "not asked again: not updated again";
  queued->Apply(1.0f / 60.0f);
  services.UpdateNetworks();
  EXPECT_EQ(castsOn(mark), perUpdate) << "one update per frame";
}

TEST_F(SnfNetworkTest, ListenerAccessorsAnswerOnlyInTheirStates) {
  SnfNetwork* network = Read(CurrentFile(), 0xA100);
  ASSERT_NE(network, nullptr);
  uint32_t areaA = 3, areaB = 9;
  const struct {
    int32_t state;
    int32_t area, bind;
    uint32_t targets;
  } cases[] = {{0, -1, -1, 0}, {1, 7, -1, 0}, {2, -1, 7, 2}, {3, -1, 7, 2}, {4, -1, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    SnfListenerState& l = network->listener[0];
    l.state = c.state;
    l.locationId = 7;
    l.targets[0].area = &areaA;
    l.targets[2].area = &areaB;
    EXPECT_EQ(m_Snf.GetListenerArea(network, 0), c.area);
    EXPECT_EQ(m_Snf.GetListenerBind(network, 0), c.bind);
    int32_t out[4] = {7, 7, 7, 7};
    EXPECT_EQ(m_Snf.GetListenerTargets(network, 0, out), c.targets);
    const int32_t expected[4] = {c.targets ? 3 : -1, -1, c.targets ? 9 : -1, -1};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], expected[k]) << k;
    // Listener 2 does not exist.
    int32_t none[4] = {7, 7, 7, 7};
    EXPECT_EQ(m_Snf.GetListenerTargets(network, 2, none), 0u);
    for (int32_t v : none) EXPECT_EQ(v, -1);
    EXPECT_EQ(m_Snf.GetListenerArea(network, 2), -1);
    EXPECT_EQ(m_Snf.GetListenerBind(network, 2), -1);
    EXPECT_EQ(m_Snf.GetListenerProgression(network, 2), 0.0f);
  }
  network->listener[0] = SnfListenerState{};
}

TEST_F(SnfNetworkTest, AReleasedSoundLeavesEverySlotAndTheReleaseList) {
  std::vector<slib::SoundDescriptor*> items;
  for (int i = 0; i < 4; ++i) items.push_back(Blank(10.0f));
  SoundKitModifier* kit = BankKit({items}, 0xA200);
  ASSERT_NE(kit, nullptr);
  SnfNetwork* network = Read(CurrentFile(), 0xA210);
  ASSERT_NE(network, nullptr);
  network->bank[0] = kit->GetBank(0);
  loa::g_pInterface->AddRef(network->bank[0]);
  const uint32_t areas[4] = {0, 1, 2, 3};
  slib::SoundObject* shared = network->StartAreaSound(0, &areas[0]);
  slib::SoundObject* kept = network->StartAreaSound(0, &areas[1]);
  slib::SoundObject* stopped = network->StartAreaSound(0, &areas[2]);
  slib::SoundObject* stranger = network->StartAreaSound(0, &areas[3]);
  ASSERT_TRUE(shared && kept && stopped && stranger);
  EXPECT_EQ(shared->m_VolumeOffset, -10000) << "silent until raised";
  // An area number beyond the bank starts nothing.
  const uint32_t beyond = 4;
  EXPECT_EQ(network->StartAreaSound(0, &beyond), nullptr);

  network->listener[0].sounds[1] = shared;
  network->listener[0].sounds[2] = kept;
  network->listener[1].sounds[3] = shared;
  network->listener[1].sounds[0] = shared;
  network->StopAreaSound(stopped);
  network->StopAreaSound(shared);
  ASSERT_EQ(network->GetReleasingCount(), 2u);

  // A sound in no slot and not waiting for release changes nothing.
  SnfNetwork::OnSoundReleased(stranger, network);
  EXPECT_EQ(network->GetReleasingCount(), 2u);
  EXPECT_EQ(network->listener[0].sounds[1], shared);

  // The engine tells the network when a sound it made goes.
  shared->Destroy();
  for (uint32_t t = 0; t < 2; ++t)
    for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(network->listener[t].sounds[i], shared) << t << " " << i;
  EXPECT_EQ(network->listener[0].sounds[2], kept);
  ASSERT_EQ(network->GetReleasingCount(), 1u);
  EXPECT_EQ(network->GetReleasing(0), stopped) << "the later entries move down";
  stranger->Destroy();
}

// Binds are searched in order of their box tops, highest first; tops within
// 1e-7 of each other go by their bottoms, highest first; the rest keep
// their table order.
TEST_F(SnfNetworkTest, TheBindOrderIsByTopThenBottomBothDescending) {
  SnfNetwork* network = Read(CurrentFile(), 0xA300);
  ASSERT_NE(network, nullptr);
  slib::SnfTable& table = network->data->tables[0];
  ASSERT_EQ(table.bindCount, 2u);
  const struct {
    float top0, bottom0, top1, bottom1;
    uint32_t first;
  } cases[] = {
      {3.0f, 0.0f, 5.0f, 0.0f, 1},   {5.0f, 0.0f, 3.0f, 0.0f, 0},
      {2.0f, 0.0f, 2.0f, 1.0f, 1},   {2.0f, 1.0f, 2.0f, 0.0f, 0},
      {0.0f, 0.0f, 5e-8f, -1.0f, 0},  // tops alike: the higher bottom
      {0.0f, 0.0f, 5e-8f, 5e-8f, 0},  // alike: table order
      {5e-8f, 5e-8f, 0.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    table.binds[0].shape->bounds.max.z = c.top0;
    table.binds[0].shape->bounds.min.z = c.bottom0;
    table.binds[1].shape->bounds.max.z = c.top1;
    table.binds[1].shape->bounds.min.z = c.bottom1;
    ASSERT_TRUE(network->BuildBindOrder(0));
    EXPECT_EQ(network->listener[0].bindOrder[0], c.first) << c.top0 << " " << c.bottom0 << " " << c.top1 << " " << c.bottom1;
    EXPECT_EQ(network->listener[0].bindOrder[1], 1 - c.first);
  }
}

}  // namespace snfnetworktest
