// The sound kit playing by itself: start conditions and delays, play
// limits, stop triggers from the apply hook, the localizer object the
// sounds follow, and the player's reset.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "enginephysics/component.h"
#include "kernel/com/registry.h"
#include "kernel/math/tables.h"
#include "kernel/mem/new.h"
#include "kernel/services/zones.h"
#include "mixfixtures.h"
#include "modifiers/modifier_zde.h"
#include "slib/settings.h"
#include "kernel/time/timer.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "testsupport/sound/wavewriter.h"
#include "slib/engine.h"
#include "slib/soundobject.h"
#include "soundkitfixture.h"
#include "engine/sound/src/soundsource.h"
#include "world/gao.h"
#include "world/logicgraph.h"

namespace {

// Groups 0 (root over micro 0) and 1 (under 0).
std::vector<uint8_t> KitPlayerSceneMix() {
  slibtest::RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MixHeader(w, 2, 0x100B);
  slibtest::MixGroup(w, 0);
  slibtest::GroupDefinition(w, 0, static_cast<int32_t>(0x80000001u), 0);
  slibtest::MixGroup(w, 1);
  slibtest::GroupDefinition(w, 1, 0, 0);
  slibtest::MixEnd(w);
  return w.Build();
}

std::vector<uint8_t> KitPlayerMicros() {
  slibtest::RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MicroHeader(w, 1, 0x1008);
  slibtest::MicroDefinition(w, 0, 0);
  slibtest::MicroEnd(w);
  return w.Build();
}

// Zones that are spheres around a centre, by zone modifier.
class KitPlayerTestZones final : public world::ZoneInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::ZoneInterface>(this, id); }
  bool OverlapBvPos(Modifier* zone, const float p[3]) override {
    const auto it = m_Spheres.find(zone);
    if (it == m_Spheres.end()) return false;
    const float* c = it->second.centre;
    return std::hypot(p[0] - c[0], p[1] - c[1], p[2] - c[2]) <= it->second.radius;
  }
  // The centre plus the fractions times the radius.
  bool GetPointAt(Modifier* zone, float* out, float fx, float fy, float fz) override {
    const auto it = m_Spheres.find(zone);
    if (it == m_Spheres.end()) return false;
    const float f[3] = {fx, fy, fz};
    for (int k = 0; k < 3; ++k) out[k] = it->second.centre[k] + f[k] * it->second.radius;
    return true;
  }

  struct Sphere {
    float centre[3];
    float radius;
  };
  std::map<Modifier*, Sphere> m_Spheres;
};

// Scripts whose answer is set by the test: each run records the first
// byte of its data and the modifier it was bound to.
class KitPlayerTestScripts final : public world::LogicScriptInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::LogicScriptInterface>(this, id); }
  int32_t Run(const uint8_t* data, uint32_t size, Modifier* bound) override {
    m_Runs.push_back(size ? data[0] : 0);
    m_Bound.push_back(bound);
    const auto it = m_Answers.find(size ? data[0] : 0);
    return it == m_Answers.end() ? 0 : it->second;
  }
  uint32_t RunsOf(uint8_t tag) const {
    uint32_t n = 0;
    for (uint8_t r : m_Runs) n += r == tag;
    return n;
  }
  std::map<uint8_t, int32_t> m_Answers;
  std::vector<uint8_t> m_Runs;
  std::vector<Modifier*> m_Bound;
};

// A script data block: chunk header (id, size) and a payload whose first
// byte tags it.
void KitPlayerScriptBlock(soundtest::KitWriter& w, uint8_t tag) {
  const uint8_t payload[6] = {tag, 1, 2, 3, 4, 5};
  w.U32(0x334E832A).U32(sizeof(payload)).Bytes(payload, sizeof(payload));
}

class SoundKitPlayerTest : public soundtest::SoundKitTest {
 protected:
  // A bank kit on m_Owner with player data of that play and stop word.
  SoundKitModifier* PlayerKit(const std::vector<slib::SoundDescriptor*>& items, uint32_t playWord,
                              uint32_t stopWord, big::Key key) {
    SoundKitModifier* kit = BankKit({items}, key);
    if (!kit) return nullptr;
    kit->mp_Owner = &m_Owner;
    kit->mp_Player = new SoundKitPlayerData;
    kit->mp_Player->mu32_PlayWord = playWord;
    kit->mp_Player->mu32_StopWord = stopWord;
    return kit;
  }
  // One apply pass of the world with that step and one sound frame.
  void Step(SoundKitModifier* kit, uint32_t count = 1, float step = 1.0f / 60.0f) {
    for (uint32_t i = 0; i < count; ++i) {
      kit->Apply(step);
      Frames(1);
    }
  }

  // A scene mix and one micro, the mixer's first listener, at the origin;
  // the settings go back at the end of the test.
  void ConfigureMixer() {
    m_SavedScene = slib::g_Settings.m_SceneMix;
    m_SavedMicros = slib::g_Settings.m_MicroConfig;
    mb_Configured = true;
    m_Files.Add(0x7F01, KitPlayerSceneMix());
    m_Files.Add(0x7F02, KitPlayerMicros());
    slib::g_Settings.m_SceneMix = 0x7F01;
    slib::g_Settings.m_MicroConfig = 0x7F02;
    slib::ApplySoundSettings();
    ASSERT_TRUE(Engine()->GetMixer()->IsConfigured());
  }
  void TearDown() override {
    if (mb_Configured) {
      slib::g_Settings.m_SceneMix = m_SavedScene;
      slib::g_Settings.m_MicroConfig = m_SavedMicros;
      slib::ApplySoundSettings();
    }
    SoundKitTest::TearDown();
  }

  // The fixture's kits are unregistered before these go.
  Gao m_Owner, m_Localizer;

 private:
  bool mb_Configured = false;
  big::Key m_SavedScene = 0, m_SavedMicros = 0;
};

class SoundKitConditionTest : public SoundKitPlayerTest {
 protected:
  void SetUp() override {
    SoundKitPlayerTest::SetUp();
    mp_SavedZones = world::g_pZones.Get();
    mp_SavedScripts = world::g_pLogicScripts.Get();
    world::g_pZones.Set(&m_Zones);
    world::g_pLogicScripts.Set(&m_Scripts);
  }
  void TearDown() override {
    world::g_pZones.Set(mp_SavedZones);
    world::g_pLogicScripts.Set(mp_SavedScripts);
    SoundKitPlayerTest::TearDown();
  }
  // Zone modifiers of the owner, the n-th of kind 19 being zone n.
  Modifier* AddZone(float x, float radius) {
    m_Zones_.emplace_back(new Modifier);
    Modifier* zone = m_Zones_.back().get();
    zone->mu32_Kind = world::ZoneInterface::kKind;
    m_Owner.AddModifier(zone);
    m_Zones.m_Spheres[zone] = {{x, 0.0f, 0.0f}, radius};
    return zone;
  }

  KitPlayerTestZones m_Zones;
  KitPlayerTestScripts m_Scripts;
  std::vector<std::unique_ptr<Modifier>> m_Zones_;

 private:
  world::ZoneInterface* mp_SavedZones = nullptr;
  world::LogicScriptInterface* mp_SavedScripts = nullptr;
};

TEST_F(SoundKitConditionTest, AZoneKitPlaysWhenItsSourceIsInsideTheOwnersZone) {
  AddZone(100.0f, 1.0f);  // zone 0
  AddZone(0.0f, 1.0f);    // zone 1, around the origin
  Gao source;
  // Micros not yet placed sit at the origin.
  enum Source { kObjectAtOrigin, kObjectFarAway, kMicro103, kMicro99, kUnresolved };
  struct Case {
    const char* what;
    uint32_t zone;
    Source source;
    uint8_t invert;
    bool noZoneService;
    bool plays;
  };
  const Case cases[] = {
      {"object inside zone 1", 1, kObjectAtOrigin, 0, false, true},
      {"object outside zone 0", 0, kObjectAtOrigin, 0, false, false},
      {"inverted, outside", 0, kObjectAtOrigin, 1, false, true},
      {"inverted, inside", 1, kObjectAtOrigin, 1, false, false},
      {"object far away", 1, kObjectFarAway, 0, false, false},
      {"micro 103 inside zone 1", 1, kMicro103, 0, false, true},
      {"micro 103 outside zone 0", 0, kMicro103, 0, false, false},
      // Nothing to evaluate: false whatever the invert byte says.
      {"no micro 99", 1, kMicro99, 1, false, false},
      {"unresolved object", 1, kUnresolved, 1, false, false},
      {"the owner has no zone 2", 2, kObjectAtOrigin, 1, false, false},
      {"no zone service", 0, kObjectAtOrigin, 1, true, false},
  };
  big::Key key = 0x7B00;
  for (const Case& c : cases) {
    source.SetPos(mth::Vector3{c.source == kObjectFarAway ? 50.0f : 0.0f, 0.0f, 0.0f});
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000001u | uint32_t{c.invert} << 8, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    SoundKitPlayerData& p = *kit->mp_Player;
    p.mu_PlayActivation = c.zone;
    p.m_PlayZone.mu8_State = c.source == kMicro103 || c.source == kMicro99 ? 1 : 2;
    p.m_PlayZone.mu32_Value = c.source == kMicro103 ? 103 : (c.source == kMicro99 ? 99 : 0x4242);
    p.m_PlayZone.mp_Object = c.source == kUnresolved || p.m_PlayZone.mu8_State == 1 ? nullptr : &source;
    if (c.noZoneService) world::g_pZones.Set(nullptr);
    Step(kit, 2);
    world::g_pZones.Set(&m_Zones);
    EXPECT_EQ(p.mu16_Plays, c.plays ? 1u : 0u) << c.what;
  }
}

TEST_F(SoundKitConditionTest, AZoneStopsTheKitWhenItsSourceEntersAndReplacedObjectsCarryOn) {
  AddZone(0.0f, 1.0f);
  Gao source, replacement;
  source.SetPos(mth::Vector3{5.0f, 0.0f, 0.0f});
  replacement.SetPos(mth::Vector3{5.0f, 0.0f, 0.0f});
  // Always starts; stops when the source is inside zone 0.
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0x00000001, 0x7C00);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.m_StopZone = {2, 0x4343, &source};
  Step(kit, 3);
  EXPECT_EQ(p.mu32_State, 3u);
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u);
  kit->ReplaceObject(&source, &replacement);
  source.SetPos(mth::Vector3{0.0f, 0.0f, 0.0f});
  Step(kit, 3);
  EXPECT_EQ(p.mu16_Stops, 0u) << "the replaced source no longer counts";
  replacement.SetPos(mth::Vector3{0.5f, 0.0f, 0.0f});
  Step(kit);
  EXPECT_EQ(p.mu16_Stops, 1u);
  EXPECT_EQ(p.mp_Playing, nullptr);
}

TEST_F(SoundKitConditionTest, ScriptKitsReadTheirBlocksAndRunThemOnTheOwnersNativeScript) {
  // Version 17: play kind 2 with a second play script, stop kind 2 with a
  // second stop script, then the localizer fields that must follow them.
  KitWriter w = soundtest::NewKitRecord(17);
  slib::SoundDescriptor* item = Blank(100.0f);
  w.U32(0).U32(Loaded(item)).U32(3);
  w.U32(0x00000002);
  KitPlayerScriptBlock(w, 'P');
  w.Bytes("\1", 1);
  KitPlayerScriptBlock(w, 'p');
  w.U32(0).U16(1).U16(1).U32(0x00000002);
  KitPlayerScriptBlock(w, 'S');
  w.Bytes("\1", 1);
  KitPlayerScriptBlock(w, 's');
  w.U32(0).U16(2).U16(7).U32(0x1234).U32(5).U32(1).U32(0);
  SoundKitModifier* kit = ReadKit(w, 0x7D00);
  ASSERT_NE(kit, nullptr);
  ASSERT_NE(kit->mp_Player, nullptr) << "script kits keep their player";
  SoundKitPlayerData& p = *kit->mp_Player;
  EXPECT_EQ(p.mu16_LocalizerMode, 2u);
  EXPECT_EQ(p.mu16_LocalizerFlags, 7u);
  EXPECT_EQ(p.mu32_Localizer, 0x1234u);
  EXPECT_EQ(p.mu32_LocalizerOption, 5u);

  Modifier native;
  native.mu32_Kind = 69;
  m_Owner.AddModifier(&native);
  kit->mp_Owner = &m_Owner;
  m_Scripts.m_Answers['P'] = 0;
  Step(kit, 3);
  EXPECT_EQ(p.mu16_Plays, 0u) << "the start script answers 0";
  EXPECT_GT(m_Scripts.RunsOf('P'), 0u);
  ASSERT_FALSE(m_Scripts.m_Bound.empty());
  EXPECT_EQ(m_Scripts.m_Bound.back(), &native);
  EXPECT_EQ(m_Scripts.RunsOf('p'), 0u);

  m_Scripts.m_Answers['P'] = -2;  // a script that cannot run counts as holding
  Step(kit);
  EXPECT_EQ(p.mu16_Plays, 1u);
  EXPECT_EQ(m_Scripts.RunsOf('p'), 1u) << "the play script runs before the play";
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u);
  Step(kit, 2);
  EXPECT_EQ(m_Scripts.RunsOf('s'), 0u);
  m_Scripts.m_Answers['S'] = 1;
  Step(kit);
  EXPECT_EQ(p.mu16_Stops, 1u);
  EXPECT_EQ(m_Scripts.RunsOf('s'), 1u) << "the stop script runs when the kit stops its sounds";

  // A copy of the player keeps scripts of its own.
  SoundKitPlayerData copy;
  ASSERT_TRUE(copy.Copy(p));
  ASSERT_NE(copy.mp_PlayScript, nullptr);
  EXPECT_NE(copy.mp_PlayScript, p.mp_PlayScript);
  EXPECT_EQ(copy.mp_PlayScript->m_Data, p.mp_PlayScript->m_Data);
  m_Owner.RemoveModifier(&native);
}


TEST_F(SoundKitPlayerTest, AnAlwaysKitWaitsItsDelayPlaysItsBankAndEndsAtItsPlayCount) {
  // Start kind 4 (always), play mode 1 (own play count): two plays of both
  // items of the first bank, 100 ms after the start condition holds.
  SoundKitModifier* kit = PlayerKit({Blank(0.05f), Blank(0.05f)}, 0x00010004, 0, 0x7700);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mu16_PlayCount = 2;
  p.mu_MaxInstance = 4;
  p.mi32_PlayParameter = 100;

  Step(kit);  // new -> waiting
  EXPECT_EQ(p.mu32_State, 1u);
  Step(kit, 5);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "the start delay has not passed";
  Step(kit);
  EXPECT_EQ(p.mu16_Plays, 1u);
  EXPECT_EQ(p.mu32_State, 2u) << "no stop condition";
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 2u) << "every item of the first bank";
  EXPECT_EQ(p.mu32_PlayingCount, 2u);

  uint32_t steps = 0;
  while (p.mu32_State != SoundKitPlayerData::kStateFinished && steps < 200) {
    Step(kit);
    ++steps;
  }
  EXPECT_EQ(p.mu32_State, SoundKitPlayerData::kStateFinished) << "the play limit ends the kit";
  EXPECT_EQ(p.mu16_Plays, 2u);
  Step(kit, 30);
  EXPECT_EQ(p.mu16_Plays, 2u) << "a finished kit plays no more";
  EXPECT_TRUE(SoundsOf(&m_Owner).empty());
  EXPECT_EQ(p.mu32_PlayingCount, 0u);
  EXPECT_EQ(p.mp_Playing, nullptr);

  // A reset keeps a finished non-repeating kit finished; play mode 3
  // starts over with its count cleared.
  kit->Reinit();
  EXPECT_EQ(p.mu32_State, SoundKitPlayerData::kStateFinished);
  p.mu32_PlayWord = 0x00030004;
  kit->Reinit();
  EXPECT_EQ(p.mu32_State, 0u);
  EXPECT_EQ(p.mu16_Plays, 0u);
  Step(kit, 7);  // new, then six steps of delay
  EXPECT_EQ(p.mu16_Plays, 1u);
}

TEST_F(SoundKitPlayerTest, ApplyTriggersStartTheKitAndStoppingTheObjectStopsIt) {
  // Start kind 5 and stop kind 5: the apply hook's triggers.
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000005, 0x00000005, 0x7800);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  Step(kit, 4);
  EXPECT_EQ(p.mu32_State, 1u);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "no trigger yet";

  kit->SetApplied(true, 0);
  Step(kit, 2);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "applied without a context: no start trigger of kind 5";
  kit->SetApplied(true, 1);
  Step(kit);
  EXPECT_EQ(p.mu32_State, 3u) << "playing until the stop condition";
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u);
  Step(kit, 5);
  EXPECT_EQ(SoundsOf(&m_Owner).size(), 1u) << "a start trigger lasts one step";
  EXPECT_EQ(p.mu16_Plays, 1u);

  kit->SetApplied(false, 1);
  EXPECT_EQ(p.mu16_Stops, 1u);
  EXPECT_EQ(p.mu32_State, 1u) << "the hook steps back to waiting";
  EXPECT_EQ(p.mu32_Triggers & 0xAu, 0u) << "the stop trigger is gone after the hook";
  EXPECT_EQ(p.mp_Playing, nullptr);
  Frames(2);
  EXPECT_TRUE(SoundsOf(&m_Owner).empty()) << "stopped";
}

TEST_F(SoundKitPlayerTest, AStopTriggerBetweenPassesStepsByTheStepTheWorldLastApplied) {
  // Start kind 5, stop kind 5 with a stop delay of 400 ms: the hook's own
  // steps (ten at most) must add up to the delay. With a tenth of a second
  // a pass they stop the kit on the fourth; a sixtieth would take 24.
  struct Case {
    const char* m_Name;
    float mf_Step;
    uint16_t mu16_Stops;
  };
  const Case cases[] = {
      {"tenth-second passes", 0.1f, 1},
      {"sixtieth passes", 1.0f / 60.0f, 0},
  };
  big::Key key = 0x7880;
  for (const Case& c : cases) {
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000005, 0x00000005, key++);
    ASSERT_NE(kit, nullptr) << c.m_Name;
    SoundKitPlayerData& p = *kit->mp_Player;
    p.mu32_StopParameter = 400;
    Step(kit, 2, c.mf_Step);
    kit->SetApplied(true, 1);
    Step(kit, 1, c.mf_Step);
    ASSERT_EQ(p.mu32_State, 3u) << c.m_Name << ": playing until the stop condition";
    kit->SetApplied(false, 1);
    EXPECT_EQ(p.mu16_Stops, c.mu16_Stops) << c.m_Name;
    EXPECT_EQ(p.mu32_State, c.mu16_Stops != 0 ? 1u : 3u) << c.m_Name;
  }
}

TEST_F(SoundKitPlayerTest, SoundsFollowTheLocalizerObjectAndNothingRunsWithoutAnEngine) {
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0x7900);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mu16_LocalizerMode = 2;
  p.mp_LocalizerObject = &m_Localizer;
  p.mu32_LocalizerOption = 4;
  Step(kit, 2);
  std::vector<slib::SoundObject*> sounds = SoundsOf(&m_Owner);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0]->m_PositionBone, 4) << "the localizer option names the bone";
  EXPECT_EQ(sounds[0]->m_OrientationBone, slib::SoundObject::kOwnTransform);

  // The sound object the engine releases by itself leaves the list.
  sounds[0]->RequestState(slib::SoundObject::kStop);
  Frames(3);
  Step(kit);
  EXPECT_EQ(p.mu32_PlayingCount, 0u);

  // A sound engine that does not run: the player does not move.
  SoundKitModifier* idle = PlayerKit({Blank(1.0f)}, 0x00000004, 0, 0x7A00);
  ASSERT_NE(idle, nullptr);
  slib::Engine* engine = slib::g_Engine;
  slib::g_Engine = nullptr;
  idle->Apply(1.0f / 60.0f);
  idle->Apply(1.0f / 60.0f);
  slib::g_Engine = engine;
  EXPECT_EQ(idle->mp_Player->mu32_State, 0u);
}

}  // namespace

namespace {

TEST_F(SoundKitPlayerTest, PlayModeTwoSharesItsPlayTotalsByRecordKey) {
  // Always starts, play mode 2, limit 3: each check adds the kit's whole
  // play count to its key's total (0, 1, 3, then 6 refuses the next play).
  constexpr big::Key kShared = 0x7E00;
  SoundKitModifier* kit = PlayerKit({Blank(0.05f)}, 0x00020004, 0, 0x7E10);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.m_Key = kShared;
  p.mu16_PlayCount = 3;
  std::vector<uint32_t> totals{SoundKitPlayerData::SharedPlayTotal(kShared)};
  for (uint32_t steps = 0; p.mu32_State != SoundKitPlayerData::kStateFinished && steps < 300; ++steps) {
    Step(kit);
    if (SoundKitPlayerData::SharedPlayTotal(kShared) != totals.back())
      totals.push_back(SoundKitPlayerData::SharedPlayTotal(kShared));
  }
  EXPECT_EQ(p.mu32_State, SoundKitPlayerData::kStateFinished);
  EXPECT_EQ(p.mu16_Plays, 3u);
  EXPECT_EQ(totals, (std::vector<uint32_t>{0, 1, 3, 6}));

  // Another kit of the same record finds the limit spent; one of another
  // record has a total of its own.
  SoundKitModifier* same = PlayerKit({Blank(0.05f)}, 0x00020004, 0, 0x7E20);
  SoundKitModifier* other = PlayerKit({Blank(0.05f)}, 0x00020004, 0, 0x7E30);
  ASSERT_TRUE(same && other);
  same->mp_Player->m_Key = kShared;
  same->mp_Player->mu16_PlayCount = 3;
  other->mp_Player->m_Key = kShared + 1;
  Step(same, 3);
  Step(other, 3);
  EXPECT_EQ(same->mp_Player->mu32_State, SoundKitPlayerData::kStateFinished);
  EXPECT_EQ(same->mp_Player->mu16_Plays, 0u);
  EXPECT_EQ(other->mp_Player->mu16_Plays, 1u);
}

std::array<float, 9> SourceFields(const soundsource::SourceRecord& r) {
  std::array<float, 9> out;
  std::memcpy(out.data(), &r, sizeof r);
  return out;
}

// Where a source reference puts a sound: one of the mixer's sixteen micros
// (numbers 100 to 115), an object, or, for anything else, the default
// record.
TEST_F(SoundKitPlayerTest, SourceRecordsOfMicrosObjectsAndNothing) {
  ConfigureMixer();
  slib::Mixer& mixer = *Engine()->GetMixer();
  // Micro 0 (the configured one) stands at (0, 0, 3); its orientation rows
  // are told apart by their values. Micro 15 is not configured: it keeps
  // its zeroed record.
  const float at[3] = {0, 0, 3};
  const float rows[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  mixer.SetMicroPosition(0, at);
  mixer.SetMicroOrientation(0, rows);
  // A frame of the mixer makes micro 0 active; it then takes what was set.
  mixer.BeginFrame(Engine());
  mixer.EndFrame(Engine());
  mixer.CommitMicros();
  Gao object;
  mth::Matrix44 turned;
  mth::Matrix44::FromEuler(turned, {0.0f, 0.0f, 1.5707964f});
  turned.SetRow3(3, {4, 5, 6});
  Transform placed;
  placed.SetFromRigidMatrix(turned);
  object.SetGlobalMatrix(placed, true, true);

  const soundsource::SourceRecord micro0{{0, 0, 3}, {3, 4, 5}, {6, 7, 8}};
  const soundsource::SourceRecord micro15{};
  const mth::Vector3 sight = turned.GetRow3(1), banking = turned.GetRow3(2);
  const soundsource::SourceRecord ofObject{{4, 5, 6}, {sight.x, sight.y, sight.z}, {banking.x, banking.y, banking.z}};
  struct Case {
    const char* what;
    uint8_t state;
    uint32_t number;
    Gao* object;
    bool found;
    soundsource::SourceRecord expected;
  };
  const Case cases[] = {
      {"micro 100", 1, 100, nullptr, true, micro0},
      {"micro 115", 1, 115, nullptr, true, micro15},
      {"number 99", 1, 99, nullptr, false, soundsource::kDefaultRecord},
      {"number 116", 1, 116, nullptr, false, soundsource::kDefaultRecord},
      {"an object", 2, 0, &object, true, ofObject},
      {"no object", 2, 0, nullptr, false, soundsource::kDefaultRecord},
      {"a key not resolved", 0, 0x200001, &object, false, soundsource::kDefaultRecord},
  };
  for (const Case& c : cases) {
    soundsource::SourceRecord out{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(soundsource::GetRecord(c.state, c.number, c.object, &out), c.found) << c.what;
    const std::array<float, 9> got = SourceFields(out), want = SourceFields(c.expected);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << c.what << " " << i;
    float position[3] = {9, 9, 9};
    EXPECT_EQ(soundsource::Position(c.state, c.number, c.object, position), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(std::memcmp(position, c.expected.position, sizeof position), 0) << c.what;
    }
  }

  // Without a sound engine no micro is a source.
  slib::Engine* engine = slib::g_Engine;
  slib::g_Engine = nullptr;
  soundsource::SourceRecord out;
  const bool found = soundsource::GetRecord(1, 100, nullptr, &out);
  slib::g_Engine = engine;
  EXPECT_FALSE(found);
  EXPECT_EQ(SourceFields(out), SourceFields(soundsource::kDefaultRecord));
}

TEST_F(SoundKitPlayerTest, AGroupKitPlaysOnTheActivityOfItsMixingGroupInTheLastMix) {
  ConfigureMixer();
  slib::Mixer& mixer = *Engine()->GetMixer();
  // One sound mixed on group 1 in the last mix; its parent counts it too.
  mixer.BeginFrame(Engine());
  mixer.AddPlaying(1);
  mixer.EndFrame(Engine());
  ASSERT_EQ(mixer.BusActivity(1), 1u);

  const struct {
    uint32_t group;
    uint8_t invert;
    bool plays;
  } cases[] = {{1, 0, true}, {0, 0, true}, {2, 0, false}, {2, 1, true}, {1, 1, false}, {64, 0, false}, {64, 1, true}};
  big::Key key = 0x7F10;
  for (const auto& c : cases) {
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000007u | uint32_t{c.invert} << 8, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu_PlayActivation = c.group;
    // The apply pass alone: no mix runs between the steps.
    kit->Apply(1.0f / 60.0f);
    kit->Apply(1.0f / 60.0f);
    EXPECT_EQ(kit->mp_Player->mu16_Plays, c.plays ? 1u : 0u) << c.group << " invert " << int{c.invert};
  }
}

}  // namespace

namespace {

std::array<float, 3> KitPlayerWhere(slib::SoundObject* sound) {
  std::array<float, 3> p{};
  sound->GetWorldPosition(p.data());
  return p;
}

// Resolved localizer targets with their levels (millibels) or channels.
void KitPlayerTargets(KitLocalizers& list, std::initializer_list<std::pair<Gao*, int32_t>> targets) {
  list.mu32_Count = static_cast<uint32_t>(targets.size());
  list.mp_Keys = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(4 * targets.size()));
  list.mpp_Objects = static_cast<Gao**>(mem::GetAllocator()->Alloc(sizeof(Gao*) * targets.size()));
  list.mp_Volumes = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(4 * targets.size()));
  uint32_t i = 0;
  for (const auto& [object, value] : targets) {
    list.mp_Keys[i] = 0x9000 + i;
    list.mpp_Objects[i] = object;
    list.mp_Volumes[i++] = static_cast<uint32_t>(value);
  }
}

TEST_F(SoundKitConditionTest, ZoneAndTargetLocalizersPlaceTheSounds) {
  ConfigureMixer();
  Engine()->GetMixer()->BeginFrame(Engine());
  Engine()->GetMixer()->EndFrame(Engine());
  AddZone(0.0f, 1.0f);
  m_Zones.m_Spheres.begin()->second.centre[1] = 20.0f;  // zone 0 around (0, 20, 0)
  m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});

  // Mode 1: a point of the zone the localizer names, kept relative to the
  // owner; without that zone the sound stays at the world origin, however
  // the owner moves.
  for (uint32_t zone : {0u, 5u}) {
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0x8000 + zone * 0x10);
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu16_LocalizerMode = 1;
    kit->mp_Player->mu32_Localizer = zone;
    m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});
    Step(kit, 2);
    ASSERT_NE(kit->mp_Player->FirstSound(), nullptr);
    const std::array<float, 3> at = KitPlayerWhere(kit->mp_Player->FirstSound());
    if (zone == 0) {
      EXPECT_LE(std::hypot(at[0], at[1] - 20.0f, at[2]), std::sqrt(3.0f) + 1e-4f) << "inside the zone's box of fractions";
      EXPECT_GT(at[1], 19.99f);
    } else {
      EXPECT_EQ(at, (std::array<float, 3>{0, 0, 0}));
    }
    m_Owner.SetPos(mth::Vector3{4.0f, 10.0f, 0.0f});
    Step(kit, 2);
    const std::array<float, 3> moved = KitPlayerWhere(kit->mp_Player->FirstSound());
    EXPECT_NEAR(moved[0], at[0] + (zone == 0 ? 4.0f : 0.0f), 1e-4f) << zone;
    EXPECT_NEAR(moved[1], at[1], 1e-4f) << zone;
  }

  // Modes 3 and 4: targets at distances 2 and 4 from the listener (the
  // origin), both at 0 mB: weights 1/4 and 1/16 give (1.6, 0.8); the pull
  // moves that onto the nearest distance, 2.
  Gao a, b;
  a.SetPos(mth::Vector3{2.0f, 0.0f, 0.0f});
  b.SetPos(mth::Vector3{0.0f, 4.0f, 0.0f});
  const float norm = std::hypot(1.6f, 0.8f);
  const struct {
    uint16_t mode;
    std::array<float, 3> expected;
  } modes[] = {{3, {1.6f, 0.8f, 0.0f}}, {4, {2.0f * 1.6f / norm, 2.0f * 0.8f / norm, 0.0f}}, {7, {2.0f * 1.6f / norm, 2.0f * 0.8f / norm, 0.0f}}};
  big::Key key = 0x8100;
  for (const auto& m : modes) {
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu16_LocalizerMode = m.mode;
    KitPlayerTargets(kit->mp_Player->m_Localizers, {{&a, 0}, {&b, 0}});
    Step(kit, 2);
    ASSERT_NE(kit->mp_Player->FirstSound(), nullptr);
    const std::array<float, 3> at = KitPlayerWhere(kit->mp_Player->FirstSound());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], m.expected[k], 1e-4f) << "mode " << m.mode << " axis " << k;
  }

  // Only applied targets, and none is: the owner's place, 10000 lower once;
  // the level comes back with a target.
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0x8200);
  ASSERT_NE(kit, nullptr);
  kit->mp_Player->mu16_LocalizerMode = 3;
  kit->mp_Player->mu16_LocalizerFlags = 1;
  KitPlayerTargets(kit->mp_Player->m_Localizers, {{&a, 0}, {nullptr, 0}});
  a.mu32_ControlFlags &= ~Gao::kCtrlApplied;
  m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});
  Step(kit, 4);
  slib::SoundObject* sound = kit->mp_Player->FirstSound();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(KitPlayerWhere(sound), (std::array<float, 3>{0.0f, 10.0f, 0.0f}));
  EXPECT_EQ(sound->m_VolumeOffset, -10000);
  a.mu32_ControlFlags |= Gao::kCtrlApplied;
  Step(kit, 2);
  EXPECT_EQ(sound->m_VolumeOffset, 0);
  EXPECT_EQ(KitPlayerWhere(sound), (std::array<float, 3>{2.0f, 0.0f, 0.0f}));
}

}  // namespace

namespace {

void KitPlayerExpectNear(const float* at, std::array<float, 3> expected) {
  ASSERT_NE(at, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], expected[k], 1e-4f) << "axis " << k;
}

// The zones the game binds: an event zone of the owner, turned with it, in
// the physics zone world. Each zone-placed sound lies inside it.
TEST_F(SoundKitConditionTest, AZoneSoundPlaysInsideTheOwnersEventZone) {
  ConfigureMixer();
  Engine()->GetMixer()->BeginFrame(Engine());
  Engine()->GetMixer()->EndFrame(Engine());
  physics::Component* physicsComponent = mem::New<physics::Component>();
  ASSERT_NE(physicsComponent, nullptr);
  com::Bind(physics::g_ComponentDescriptor, physicsComponent, "physics::Interface");
  physicsComponent->Start();
  world::g_pZones.Set(nullptr);  // the fixture's spheres give way
  ASSERT_NE(com::BindByName("modifiers::Zones", "world::ZoneInterface"), nullptr);

  mth::Matrix44 quarter;
  mth::Matrix44::FromAxisAngle(quarter, mth::Vector3(0, 0, 1), 1.5707964f);
  m_Owner.SetGlobalRotation(quarter, true, true);
  m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});
  m_Owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  m_Zones_.emplace_back(new Modifier_ZDE);
  auto* zone = static_cast<Modifier_ZDE*>(m_Zones_.back().get());
  zone->mp_Owner = &m_Owner;
  m_Owner.AddModifier(zone);
  // A long box along the owner's x: across the world's y once turned.
  zone->SetShapeType(Modifier_ZDE::kBox);
  zone->SetCenter(mth::Vector3(0.0f, 0.0f, 1.0f));
  zone->SetMinimum(mth::Vector3(-4.0f, -0.5f, -0.5f));
  zone->SetMaximum(mth::Vector3(4.0f, 0.5f, 0.5f));
  zone->SetApplied(true, 0);

  for (uint32_t i = 0; i < 4; ++i) {
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0x8800 + i * 0x10);
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu16_LocalizerMode = 1;
    kit->mp_Player->mu32_Localizer = 0;
    Step(kit, 2);
    ASSERT_NE(kit->mp_Player->FirstSound(), nullptr);
    const std::array<float, 3> at = KitPlayerWhere(kit->mp_Player->FirstSound());
    EXPECT_TRUE(zone->OverlapBvPos(mth::Vector3(at[0], at[1], at[2]))) << at[0] << " " << at[1] << " " << at[2];
    EXPECT_NEAR(at[0], 0.0f, 0.5f + 1e-4f) << "the box turned with its owner";
    EXPECT_NEAR(at[2], 1.0f, 0.5f + 1e-4f);
  }
  com::Unbind(g_ZonesDescriptor);
  if (com::ClassDescriptor* d = com::FindDescriptor("Implementation")) com::Unbind(*d);
  zone->mp_Owner = nullptr;
}

TEST_F(SoundKitConditionTest, ChannelLocalizersPlaceTheChannelsOfTheSound) {
  ConfigureMixer();
  Engine()->GetMixer()->BeginFrame(Engine());
  Engine()->GetMixer()->EndFrame(Engine());
  // A resident stereo wave: a mixing sound with a record per channel.
  soundtest::WaveFileWriter wave;
  wave.Riff().Zorq(0, 0).Format(1, 2, 48000).Data(soundtest::PcmBytes(std::vector<int16_t>(96000, 100)));
  m_Files.Add(0x8301, wave.Build());
  slib::SoundDescriptor* stereo = slib::CreateDescriptor(slib::WaveDescriptor::kKind);
  ASSERT_EQ(slib::LoadDescriptorRecord(stereo, 0x8301), 1u);
  ASSERT_EQ(stereo->Prepare(), 1u);
  Register(stereo);
  m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});
  Gao a, b;
  a.SetPos(mth::Vector3{3.0f, 0.0f, 0.0f});
  b.SetPos(mth::Vector3{0.0f, 0.0f, 6.0f});

  // Mode 5: each target carries the channel its value names.
  SoundKitModifier* targets = PlayerKit({stereo}, 0x00000004, 0, 0x8310);
  ASSERT_NE(targets, nullptr);
  targets->mp_Player->mu16_LocalizerMode = 5;
  KitPlayerTargets(targets->mp_Player->m_Localizers, {{&a, 1}, {&b, 0}});
  Step(targets, 2);
  slib::MixingSoundObject* mixing = slib::AsMixingSoundObject(targets->mp_Player->FirstSound());
  ASSERT_NE(mixing, nullptr);
  ASSERT_GE(mixing->m_ChannelCount, 2u);
  KitPlayerExpectNear(mixing->GetChannelPosition(1), {3.0f, 0.0f, 0.0f});
  KitPlayerExpectNear(mixing->GetChannelPosition(0), {0.0f, 0.0f, 6.0f});
  EXPECT_EQ(KitPlayerWhere(mixing), (std::array<float, 3>{0.0f, 10.0f, 0.0f})) << "the sound at the owner";

  // Mode 6: one group of targets per channel; channel 1's group is target
  // a, channel 0's group has none, so channel 0 sits at the owner, 10000
  // lower (once).
  SoundKitModifier* groups = PlayerKit({stereo}, 0x00000004, 0, 0x8320);
  ASSERT_NE(groups, nullptr);
  SoundKitPlayerData& p = *groups->mp_Player;
  p.mu16_LocalizerMode = 6;
  KitPlayerTargets(p.m_Localizers, {{nullptr, 1}, {nullptr, 0}});  // volume words: the channels
  p.mp_Channels = static_cast<KitLocalizers*>(mem::GetAllocator()->Alloc(2 * sizeof(KitLocalizers)));
  p.mp_Channels[0] = KitLocalizers{};
  p.mp_Channels[1] = KitLocalizers{};
  KitPlayerTargets(p.mp_Channels[0], {{&a, 0}});
  KitPlayerTargets(p.mp_Channels[1], {{nullptr, 0}});
  Step(groups, 2);
  mixing = slib::AsMixingSoundObject(p.FirstSound());
  ASSERT_NE(mixing, nullptr);
  ASSERT_GE(mixing->m_ChannelCount, 2u);
  const int32_t level1 = mixing->m_pChannels[1].outputs[0].level;
  KitPlayerExpectNear(mixing->GetChannelPosition(1), {3.0f, 0.0f, 0.0f});
  KitPlayerExpectNear(mixing->GetChannelPosition(0), {0.0f, 10.0f, 0.0f});
  EXPECT_EQ(mixing->m_pChannels[0].outputs[0].level - level1, -10000);
  Step(groups, 3);
  EXPECT_EQ(mixing->m_pChannels[0].outputs[0].level - level1, -10000) << "lowered once";
}

}  // namespace

class SoundKitStateTest : public SoundKitPlayerTest {
 public:
  // Runs steps until the state is `until` (or the budget is spent) and
  // gives the states passed, one entry per change.
  std::vector<uint32_t> RunStates(SoundKitModifier* kit, uint32_t until, uint32_t budget = 300) {
    std::vector<uint32_t> states;
    for (uint32_t i = 0; i < budget; ++i) {
      Step(kit);
      if (states.empty() || states.back() != kit->mp_Player->mu32_State) states.push_back(kit->mp_Player->mu32_State);
      if (kit->mp_Player->mu32_State == until) break;
    }
    return states;
  }
};

namespace {

TEST_F(SoundKitStateTest, StartKindsAndPlayLimitsGiveTheirStateSequences) {
  const struct {
    const char* what;
    uint32_t playWord;
    uint16_t maxPlays;
    uint32_t until;
    std::vector<uint32_t> states;
    uint16_t plays;
  } cases[] = {
      {"start kind 0 never starts", 0x00010000, 2, 4, {4}, 0},
      // Always, own play count 2, no stop condition: two cycles; the second
      // ends through state 5 into the limit.
      {"always, two plays", 0x00010004, 2, 7, {1, 2, 5, 6, 1, 2, 5, 7}, 2},
      {"play mode 1 with no plays allowed", 0x00010004, 0, 7, {7}, 0},
      {"play mode 3 with no plays allowed", 0x00030004, 0, 7, {7}, 0},
      {"once: one cycle, then finished", 0x00000003, 5, 4, {1, 2, 5, 4}, 1},
  };
  big::Key key = 0xA100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoundKitModifier* kit = PlayerKit({Blank(0.05f)}, c.playWord, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu16_PlayCount = c.maxPlays;
    EXPECT_EQ(RunStates(kit, c.until), c.states);
    // Nothing more happens in a final state.
    Step(kit, 20);
    EXPECT_EQ(kit->mp_Player->mu32_State, c.until);
    EXPECT_EQ(kit->mp_Player->mu16_Plays, c.plays);
    EXPECT_TRUE(SoundsOf(&m_Owner).empty());
    EXPECT_EQ(kit->mp_Player->mu32_PlayingCount, 0u);
  }
}

TEST_F(SoundKitStateTest, APlayDoesNotResetTheStartTimer) {
  // Always, no play limit, 100 ms delay: the first play waits the delay;
  // once the sound has ended the kit is back in state 1 with its timer
  // still past the delay, so the next play comes at the first step there.
  SoundKitModifier* kit = PlayerKit({Blank(0.05f)}, 0x00000004, 0, 0xA600);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mi32_PlayParameter = 100;
  Step(kit);
  uint32_t waited = 0;
  while (p.mu16_Plays == 0 && waited < 50) {
    Step(kit);
    ++waited;
  }
  EXPECT_EQ(waited, 6u) << "six steps of 1/60 s pass 100 ms";
  while (p.mu32_State != 1u && waited < 300) {
    Step(kit);
    ++waited;
  }
  ASSERT_EQ(p.mu32_State, 1u);
  EXPECT_GE(p.mf_StartTimer, 0.1f);
  Step(kit);
  EXPECT_EQ(p.mu16_Plays, 2u);
}

TEST_F(SoundKitStateTest, ATriggerShorterThanTheStartDelayNeverStarts) {
  // Start kinds 5 and 6 are triggered by the apply hook (bits 0x1 and 0x4);
  // a trigger lasts one step, shorter than the 100 ms delay.
  big::Key key = 0xA200;
  for (uint32_t kind : {5u, 6u}) {
    SCOPED_TRACE(kind);
    SoundKitModifier* kit = PlayerKit({Blank(1.0f)}, kind, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    SoundKitPlayerData& p = *kit->mp_Player;
    p.mi32_PlayParameter = 100;
    Step(kit);
    ASSERT_EQ(p.mu32_State, 1u);
    for (int i = 0; i < 20; ++i) {
      kit->SetApplied(true, 1);
      Step(kit);
      EXPECT_GT(p.mf_StartTimer, 0.0f) << "the trigger held for this step";
      EXPECT_EQ(p.mu32_Triggers & 0x5u, 0u) << "and is gone after it";
      Step(kit);
      EXPECT_EQ(p.mf_StartTimer, 0.0f) << "the timer starts over without the trigger";
    }
    EXPECT_EQ(p.mu32_State, 1u);
    EXPECT_EQ(p.mu16_Plays, 0u);
    EXPECT_TRUE(SoundsOf(&m_Owner).empty());
  }
}

TEST_F(SoundKitStateTest, RetriggerStartsANewSoundTheStepAfterTheLastWasUnlisted) {
  // Always, no play limit, retrigger, at most one sound at a time.
  SoundKitModifier* kit = PlayerKit({Blank(0.05f)}, 0x01000004, 0, 0xA300);
  ASSERT_NE(kit, nullptr);
  SoundKitPlayerData& p = *kit->mp_Player;
  p.mu_MaxInstance = 1;
  Step(kit, 2);
  ASSERT_EQ(p.mu32_PlayingCount, 1u);
  uint32_t restarts = 0;
  bool wasEmpty = false;
  for (int i = 0; i < 200 && restarts < 3; ++i) {
    Step(kit);
    EXPECT_LE(p.mu32_PlayingCount, 1u) << "the cap holds";
    EXPECT_EQ(p.mu32_State, 2u) << "the cycle does not end while the condition holds";
    if (wasEmpty) {
      EXPECT_EQ(p.mu32_PlayingCount, 1u) << "the next step starts a new sound";
      ++restarts;
    }
    wasEmpty = p.mu32_PlayingCount == 0;
  }
  EXPECT_EQ(restarts, 3u);
  EXPECT_EQ(p.mu16_Plays, 1u) << "retriggered plays are not counted";
}

TEST_F(SoundKitStateTest, AZoneSoundWithoutItsZoneDrawsThreeNumbersAndPlaysAtTheOrigin) {
  m_Owner.SetPos(mth::Vector3{5.0f, 6.0f, 7.0f});
  SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, 0xA400);
  ASSERT_NE(kit, nullptr);
  kit->mp_Player->mu16_LocalizerMode = 1;
  kit->mp_Player->mu32_Localizer = 0;  // the owner has no zone
  // One full turn of the random table shows what comes after the cursor;
  // the reads below add up to two turns, which leaves the cursor where it
  // was.
  constexpr uint32_t kTurn = 2048;
  std::vector<float> ahead(kTurn);
  for (float& f : ahead) f = mth::RandomFraction();
  Step(kit, 2);
  ASSERT_NE(kit->mp_Player->FirstSound(), nullptr);
  const float next = mth::RandomFraction();
  for (uint32_t i = 0; i < kTurn - 4; ++i) mth::RandomFraction();
  EXPECT_EQ(next, ahead[3]) << "the play drew exactly three numbers";
  EXPECT_EQ(KitPlayerWhere(kit->mp_Player->FirstSound()), (std::array<float, 3>{0, 0, 0}));
  m_Owner.SetPos(mth::Vector3{1.0f, 2.0f, 3.0f});
  Step(kit, 2);
  EXPECT_EQ(KitPlayerWhere(kit->mp_Player->FirstSound()), (std::array<float, 3>{0, 0, 0}));
}

TEST_F(SoundKitStateTest, SilentTargetsGiveNoPointAndATargetAtTheListenerWins) {
  ConfigureMixer();
  Engine()->GetMixer()->BeginFrame(Engine());
  Engine()->GetMixer()->EndFrame(Engine());
  m_Owner.SetPos(mth::Vector3{0.0f, 10.0f, 0.0f});
  Gao atListener, away;
  atListener.SetPos(mth::Vector3{0.0f, 0.0f, 0.0f});
  away.SetPos(mth::Vector3{2.0f, 0.0f, 0.0f});
  const struct {
    const char* what;
    int32_t nearLevel, awayLevel;
    std::array<float, 3> at;
    int32_t volume;
  } cases[] = {
      // Gains of 0 (-8000 mB and below) weigh nothing: no point, the owner's
      // place, 10000 lower.
      {"every gain 0", -8000, -9000, {0.0f, 10.0f, 0.0f}, -10000},
      // Closer than 0.00001: weight 1e10 x gain against 1/4.
      {"a target at the listener", 0, 0, {0.0f, 0.0f, 0.0f}, 0},
  };
  big::Key key = 0xA500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SoundKitModifier* kit = PlayerKit({Blank(100.0f)}, 0x00000004, 0, key);
    key += 0x10;
    ASSERT_NE(kit, nullptr);
    kit->mp_Player->mu16_LocalizerMode = 3;
    KitPlayerTargets(kit->mp_Player->m_Localizers, {{&atListener, c.nearLevel}, {&away, c.awayLevel}});
    Step(kit, 3);
    slib::SoundObject* sound = kit->mp_Player->FirstSound();
    ASSERT_NE(sound, nullptr);
    const std::array<float, 3> at = KitPlayerWhere(sound);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(at[k], c.at[k], 1e-6f) << k;
      EXPECT_TRUE(std::isfinite(at[k])) << k;
    }
    EXPECT_EQ(sound->m_VolumeOffset, c.volume);
  }
}

}  // namespace
