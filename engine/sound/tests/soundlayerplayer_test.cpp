// The layer player of the sound-layer modifier: starting and scheduling
// layers, transitions along their curves, cut-short transitions, held
// layers, stopping, the marker sync search, the SNL_ library and the
// modifier's record.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/facades/soundfacades.h"
#include "script/functionregistry.h"
#include "slib/wavedata.h"
#include "sound/layerinterface.h"
#include "sound/snllibrary.h"
#include "sound/soundlayermodifier.h"
#include "sound/soundlayertable.h"
#include "soundkitfixture.h"
#include "soundlayerfixture.h"
#include "testcurves.h"
#include "world/modifierkindregistry.h"

namespace {

using soundtest::StoredLayer;
using soundtest::StoredTransition;

constexpr float kLayerStep = 0.25f;  // exact in binary: fade ends fall on frames

class SoundLayerPlayerTest : public soundtest::SoundKitTest {
 protected:
  void SetUp() override {
    SoundKitTest::SetUp();
    m_pSavedLayers = snl::g_pInterface.Get();
    snl::g_pInterface.Set(&m_Layers);
  }
  void TearDown() override {
    ClearCurves();
    snl::g_pInterface.Set(m_pSavedLayers);
    SoundKitTest::TearDown();
  }
  // The hand-made curves are not the table's to release.
  void ClearCurves() {
    for (uint32_t i = 0; m_pModifier && m_pModifier->mp_Table && i < m_pModifier->mp_Table->GetTransitionCount(); ++i)
      if (auto* t = const_cast<SoundLayerTransition*>(m_pModifier->mp_Table->GetTransitionAt(i))) {
        t->mp_FadeOutCurve = nullptr;
        t->mp_FadeInCurve = nullptr;
      }
  }

  // A modifier over layers 10, 20 and 30 (ten-second blank sounds); every
  // change of layer goes through transition 0.
  SoundLayerModifier* MakeLayers(const StoredTransition& t, big::Key key = 0x7400) {
    std::vector<StoredLayer> layers;
    for (uint32_t i = 0; i < 3; ++i) layers.push_back({4, Loaded(Blank(10.0f)), 0, 10 * (i + 1), {0, 0, 0}});
    m_Files.Add(key, soundtest::LayerTableBytes(6, layers, {t}));
    m_pModifier = new SoundLayerModifier;
    m_Kits_.push_back(m_pModifier);
    m_Preloader.RequestLoad(key, reinterpret_cast<void**>(&m_pModifier->mp_Table), &SoundLayerTable::Load, 0, 0, true,
                            big::InvalidKey);
    EXPECT_NE(m_pModifier->mp_Table, nullptr);
    return m_pModifier;
  }
  // Falling fade-out and rising fade-in curves over one second of time.
  void UseCurves() {
    auto* t = const_cast<SoundLayerTransition*>(m_pModifier->mp_Table->GetTransitionAt(0));
    t->mp_FadeOutCurve = &m_Falling.curve;
    t->mp_FadeInCurve = &m_Rising.curve;
  }
  // One engine frame: the early sound update (last frame's levels are
  // committed), the world's apply pass, then the late sound update.
  void Tick() {
    slibtest::g_StartedEngineClock += 250;
    Engine()->EarlyUpdate(1);
    m_pModifier->Apply(kLayerStep);
    Engine()->Update(1, kLayerStep);
  }
  SoundLayerPlayer& P() { return m_pModifier->Player(); }

  snl::Implementation m_Layers;
  SoundLayerModifier* m_pModifier = nullptr;
  slibtest::LinearTestCurve m_Falling{false}, m_Rising{true};

 private:
  snl::Interface* m_pSavedLayers = nullptr;
};

TEST_F(SoundLayerPlayerTest, ALayerStartsAtOnceAndTheNextFollowsItsTransitionCurves) {
  StoredTransition t;
  t.syncKind = SoundLayerTransition::kSyncMarker;  // a blank sound has no markers: no wait
  MakeLayers(t);
  UseCurves();
  EXPECT_EQ(P().Play(99), nullptr);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kIdle);
  slib::SoundObject* a = P().Play(10);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kPlaying);
  EXPECT_TRUE(P().IsActive());
  for (int i = 0; i < 3; ++i) Tick();
  // A playing layer keeps its own level.
  EXPECT_EQ(P().m_CurPair.offset, 0);
  EXPECT_EQ(a->m_CommittedVolume, 0);

  slib::SoundObject* b = P().Play(20);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kTransition);
  EXPECT_EQ(P().mf_Time, 0.0f);
  struct FrameRow {
    int32_t out, in;
    bool aGone;
    uint32_t state;
  };
  const FrameRow frames[] = {
      {-2500, -7500, false, SoundLayerPlayer::kTransition},
      {-5000, -5000, false, SoundLayerPlayer::kTransition},
      {-7500, -2500, false, SoundLayerPlayer::kTransition},
      {0, 0, true, SoundLayerPlayer::kTransition},  // the fade-out ended: a is gone
      {0, 0, true, SoundLayerPlayer::kPlaying},     // and once past the fade-in, b is current
  };
  for (const FrameRow& f : frames) {
    Tick();
    SCOPED_TRACE(P().mf_Time);
    EXPECT_EQ(P().m_CurPair.main == nullptr || P().m_CurPair.main == b, f.aGone);
    if (!f.aGone) {
      EXPECT_EQ(P().m_CurPair.offset, f.out);
      EXPECT_EQ(P().m_NextPair.offset, f.in);
    }
    EXPECT_EQ(P().mu32_State, f.state);
  }
  EXPECT_EQ(P().m_Current, 1);
  EXPECT_EQ(P().m_CurPair.main, b);
  EXPECT_EQ(P().m_Next, -1);
  EXPECT_FALSE(Engine()->IsValidSound(a) && a->GetSoundStatus() != 0);
}

TEST_F(SoundLayerPlayerTest, ARequestDuringATransitionCutsItShort) {
  // Without chain durations the old pair goes at the next frame and the
  // new request is scheduled from the layer that was coming in.
  {
    StoredTransition t;
    MakeLayers(t, 0x7500);
    UseCurves();
    ASSERT_NE(P().Play(10), nullptr);
    slib::SoundObject* b = P().Play(20);
    Tick();
    slib::SoundObject* c = P().Play(30);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(P().m_Current, 1);
    EXPECT_EQ(P().m_CurPair.main, b);
    EXPECT_EQ(P().m_NextPair.main, c);
    EXPECT_EQ(P().m_Old, 0);
    ASSERT_NE(P().m_OldPair.main, nullptr);
    EXPECT_EQ(P().m_OutRate, 0);
    Tick();
    EXPECT_EQ(P().m_OldPair.main, nullptr);
    ClearCurves();
    m_pModifier->Unregister(true);
    m_Kits_.clear();
    m_pModifier = nullptr;
  }
  // A request back to the current layer: the incoming one ramps from its
  // offset to silence, the current one back to full level.
  StoredTransition t;
  t.chainFadeIn = 0.5f;
  t.chainFadeOut = 0.5f;
  MakeLayers(t, 0x7600);
  UseCurves();
  slib::SoundObject* a = P().Play(10);
  slib::SoundObject* b = P().Play(20);
  Tick();  // out -2500, in -7500
  EXPECT_EQ(P().Play(10), nullptr);  // nothing new starts: a only comes back
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kChained);
  EXPECT_EQ(P().m_CurPair.main, a);
  EXPECT_EQ(P().m_OldPair.main, b);
  EXPECT_EQ(P().m_OutRate, -5000);  // (-10000 - -7500) / 0.5
  EXPECT_EQ(P().m_InRate, 5000);    // -(-2500 / 0.5)
  Tick();
  EXPECT_EQ(P().m_CurPair.offset, -1250);
  EXPECT_EQ(b->m_VolumeOffset, -8750);
  Tick();
  EXPECT_EQ(P().m_CurPair.offset, 0);
  EXPECT_EQ(b->m_VolumeOffset, -10000);
  Tick();  // silent now: released, and the chain is over
  EXPECT_EQ(P().m_OldPair.main, nullptr);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kPlaying);
  EXPECT_TRUE(P().IsActive());
}

TEST_F(SoundLayerPlayerTest, AResumeTransitionHoldsTheLayerAndOnlyThatLayerResumesIt) {
  StoredTransition t;
  t.resume = 1;  // no curves: the fade-out ends at its start, the fade-in right after
  MakeLayers(t);
  slib::SoundObject* a = P().Play(10);
  ASSERT_NE(P().Play(20), nullptr);
  Tick();
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kPlaying);
  EXPECT_EQ(P().m_Held, 0);
  EXPECT_EQ(P().m_HeldPair.main, a);
  EXPECT_NE(a->m_PauseReasons & SoundLayerPlayer::kHeldPause, 0u);

  // Back to the held layer: the same sound goes on where it was.
  EXPECT_EQ(P().Play(10), a);
  EXPECT_EQ(a->m_PauseReasons & SoundLayerPlayer::kHeldPause, 0u);
  EXPECT_EQ(P().m_HeldPair.main, nullptr);
  EXPECT_EQ(P().m_Held, -1);
  Tick();
  Tick();
  EXPECT_EQ(P().m_Current, 0);
  EXPECT_EQ(P().m_CurPair.main, a);
  ASSERT_EQ(P().m_HeldPair.main != nullptr, true);  // layer 20 is held now

  // A layer other than the held one starts anew; the held one goes.
  slib::SoundObject* held = P().m_HeldPair.main;
  slib::SoundObject* c = P().Play(30);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, held);
  EXPECT_EQ(P().m_HeldPair.main, nullptr);
  EXPECT_EQ(P().m_Next, 2);
}

TEST_F(SoundLayerPlayerTest, StopEndsEveryLayerSoundAndTheStatusFollows) {
  StoredTransition t;
  MakeLayers(t);
  UseCurves();
  ASSERT_NE(P().Play(10), nullptr);
  ASSERT_NE(P().Play(20), nullptr);
  EXPECT_EQ(P().Stop(), 0u);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kStopped);
  EXPECT_EQ(P().m_Current, -1);
  // A second stop only forgets the layer indices.
  P().m_Current = 1;
  EXPECT_EQ(P().Stop(), 0u);
  EXPECT_EQ(P().m_Current, -1);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kStopped);
  for (int i = 0; i < 3 && P().IsActive(); ++i) Tick();
  EXPECT_FALSE(P().IsActive());
  Tick();
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kIdle);
  // From there a request starts at once again.
  EXPECT_NE(P().Play(30), nullptr);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kPlaying);
}

TEST(SoundLayerSyncTest, TheMarkerSearchKeepsTheLeadAndTheBarAndCueRules) {
  constexpr uint32_t kRate = 48000, kPos = 48000, kLength = 480000;
  // Sorted by position through the order list (stored out of order).
  const slib::CueRecord cues[] = {
      {0, kPos + 24000, 0x61, 8},  // 500 ms ahead
      {0, kPos + 1440, 0x61, 1},   // 30 ms ahead
      {0, kPos + 9600, 0x61, 2},   // 200 ms ahead
      {0, 4800, 0x62, 4},          // behind the cursor
  };
  const uint16_t order[] = {3, 1, 2, 0};
  const SoundLayerMarkers markers{cues, order, 4, kLength};

  EXPECT_EQ(soundlayer::FindMarkerIndex(markers, 0), 0u);
  EXPECT_EQ(soundlayer::FindMarkerIndex(markers, kPos), 1u);
  EXPECT_EQ(soundlayer::FindMarkerIndex(markers, kPos + 5000), 2u);
  EXPECT_EQ(soundlayer::FindMarkerIndex(markers, kPos + 24000), soundlayer::kNoMarker);
  EXPECT_EQ(soundlayer::FindMarkerIndex(SoundLayerMarkers{}, 0), soundlayer::kNoMarker);

  struct SyncRow {
    const char* what;
    uint32_t rate;
    bool loops;
    uint16_t bar;
    uint32_t cue;
    float fadeInStart, soundStart;
    bool found;
    uint32_t target;
    float wait;
  };
  const SyncRow rows[] = {
      // The 30 ms marker is closer than the 0.1 s lead: the 200 ms one.
      {"lead", kRate, false, 0, 0, -0.1f, 0.0f, true, kPos + 9600, -0.2f},
      // The transition sound starting earlier than the fade-in sets the lead.
      {"sound lead", kRate, false, 0, 0, 0.0f, -0.3f, true, kPos + 24000, -0.5f},
      {"bar 4", kRate, false, 4, 0, 0.0f, 0.0f, true, kPos + 24000, -0.5f},
      {"cue behind", kRate, false, 0, 0x62, 0.0f, 0.0f, false, 0, 0.0f},
      // A looping sound reaches the marker behind the cursor in its next pass.
      {"cue next pass", kRate, true, 0, 0x62, 0.0f, 0.0f, true, 4800,
       -static_cast<float>(kLength + 4800 - kPos) / kRate},
      // No rate (a sound without a file): no marker, no division.
      {"no rate", 0, true, 0, 0, 0.0f, 0.0f, false, 0, 0.0f},
  };
  for (const SyncRow& r : rows) {
    SCOPED_TRACE(r.what);
    SoundLayerTransition t;
    t.mu16_BarModulo = r.bar;
    t.mu32_CueId = r.cue;
    t.mf_FadeInStart = r.fadeInStart;
    t.mf_SoundStart = r.soundStart;
    float wait = 1.0f;
    uint32_t target = 0;
    EXPECT_EQ(soundlayer::FindMarkerSync(markers, kPos, r.rate, r.loops, t, &wait, &target), r.found);
    EXPECT_FLOAT_EQ(wait, r.wait);
    if (r.found) {
      EXPECT_EQ(target, r.target);
    }
  }
}

TEST_F(SoundLayerPlayerTest, TheSnlLibraryReachesThePlayerOfALayerModifierOnly) {
  const bool owned = AIFunctionRegistry::IsInitialised() || AIFunctionRegistry::Init();
  ASSERT_TRUE(owned);
  ModifierKindRegistry::RegisterAll();
  const ModifierKindRecord* row = ModifierKindRegistry::Find(SoundLayerModifier::kKind);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(dynamic_cast<SoundLayerModifier*>(row->mp_Prototype), nullptr);
  row->mp_Prototype->RegisterAILibrary();
  ModifierKindRegistry::Shutdown();
  const char* names[] = {"SNL_Start", "SNL_Stop", "SNL_StatusGet", "SNL_PosSet"};
  for (uint32_t k = 1; k <= 4; ++k) {
    const AIFunctionRecord* f = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf((k << 16) | 41u));
    ASSERT_NE(f, nullptr) << k;
    EXPECT_STREQ(f->mpsz_Name, names[k - 1]);
  }
  AIFunctionRegistry::Free();

  StoredTransition t;
  MakeLayers(t);
  SoundKitModifier notLayers;
  EXPECT_EQ(SNL_Start(&notLayers, 10), 0);
  EXPECT_EQ(SNL_Start(m_pModifier, 77), 0);
  EXPECT_EQ(SNL_StatusGet(m_pModifier), 0);
  EXPECT_EQ(SNL_Start(m_pModifier, 10), 1);
  EXPECT_EQ(SNL_StatusGet(m_pModifier), 1);
  SNL_PosSet(m_pModifier, mth::Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(P().m_CurPair.main->m_ExplicitPosition[2], 3.0f);
  SNL_Stop(m_pModifier);
  EXPECT_EQ(P().mu32_State, SoundLayerPlayer::kStopped);
  // Without the interface every entry answers 0.
  snl::g_pInterface.Set(nullptr);
  EXPECT_EQ(SNL_Start(m_pModifier, 10), 0);
}

TEST_F(SoundLayerPlayerTest, TheRecordNamesTheTableWhichCopiesShareAndTheLastOneFrees) {
  m_Files.Add(0x7700, soundtest::LayerTableBytes(6, {{4, 0, 0, 5, {0}}}, {}));
  for (uint16_t version : {0, 2}) {
    soundtest::KitWriter w(testsupport::TypeKey("SNL"), 1);
    w.U32(0xC0DEC0DE).U16(version).U32(0).U16(static_cast<uint16_t>(SoundLayerModifier::kKind)).U16(0).U32(0);
    if (version == 0) w.U32(3);  // the record's own version word
    w.U32(0x7700);
    const std::vector<uint8_t> bytes = w.Build();
    // Cut short, the record is refused.
    m_Files.Add(0x7800 + version, std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
    loa::Request cut{0x7800u + version, 0, nullptr, nullptr};
    EXPECT_EQ(SoundLayerModifier::ReadFile(&cut.m_Key), nullptr);

    m_Files.Add(0x7900 + version, bytes);
    loa::Request request{0x7900u + version, 0, nullptr, nullptr};
    auto* m = static_cast<SoundLayerModifier*>(SoundLayerModifier::ReadFile(&request.m_Key));
    ASSERT_NE(m, nullptr) << version;
    EXPECT_EQ(m->m_TableKey, 0x7700u);
    ASSERT_NE(m->mp_Table, nullptr);
    EXPECT_EQ(m->mp_Table->FindLayer(5), 0u);
    auto* copy = static_cast<SoundLayerModifier*>(m->Duplicate(nullptr, 0, nullptr));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mp_Table, m->mp_Table);
    SoundLayerTable* table = m->mp_Table;
    EXPECT_EQ(m_Preloader.GetRefCount(table), 2);
    m->Unregister(true);
    EXPECT_EQ(m_Preloader.GetRefCount(table), 1);
    copy->Unregister(true);
    EXPECT_EQ(m_Preloader.GetRefCount(table), 0);
    m_Preloader.m_Loaded.erase(0x7700);
  }
}

}  // namespace
