// The mixer on a started engine: the scene mix and micro configuration
// loaded through the settings, levels summed up the group tree with the
// micros' level at the roots, requests by priority and weight, ducking
// and excluded files, per-file levels, sends and inserts resolved up the
// tree, playing counts, cyclic outputs, and the micros' settings,
// velocities and attachments.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <map>

#include "enginefixture.h"
#include "fakeworldobjects.h"
#include "kernel/time/timer.h"
#include "loadingpreloader.h"
#include "mixfixtures.h"
#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/auxbus.h"
#include "slib/effectparamset.h"
#include "slib/mixer.h"
#include "slib/mixrecords.h"
#include "slib/mixsound.h"
#include "kernel/mem/new.h"
#include "testcurves.h"
#include "slib/services.h"
#include "slib/settings.h"
#include "slib/soundcurves.h"
#include "slib/worldobjects.h"

namespace {

using slibtest::RecordWriter;

// Runs a started engine on small binary resources and compares the mixer's results with sums
// worked out by hand. The fixture puts the files under these keys into a fake file system, and
// Configure points the global settings at them and applies them. A test then either runs whole
// frames through Frame, or calls EarlyUpdate, BeginFrame, the Apply functions and EndFrame itself
// to put its own requests into one frame. Some results become visible only at the following early
// step, so tests of motion run two frames. Registered descriptors belong to the engine, while
// local ones must drop borrowed pointers before they are destroyed.
constexpr big::Key kSceneMixKey = 0x7001;
constexpr big::Key kMicroConfigKey = 0x7002;
constexpr big::Key kCyclicMixKey = 0x7003;
constexpr big::Key kEffectMixKey = 0x7004;
constexpr big::Key kMixDuckCurveKey = 0x7005;
constexpr big::Key kMixAutoCurveKey = 0x7006;
// The high bit marks an output that goes to micros instead of a group, and the low bits are a mask
// of them: 3 is micros 0 and 1. The cast is needed because the output field is signed.
constexpr int32_t kRootToMicros01 = static_cast<int32_t>(0x80000003u);
constexpr int32_t kRootToMicro0 = static_cast<int32_t>(0x80000001u);

// Groups 0 (root over micros 0 and 1), 1 (under 0), 2 (under 1), 3 (root
// over micro 0), then a group that outputs to itself, which ends the list.
std::vector<uint8_t> SceneMixFile() {
  RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MixHeader(w, 5, 0x100B);
  const struct {
    uint32_t id;
    int32_t output, level;
  } groups[] = {{0, kRootToMicros01, 0}, {1, 0, -500}, {2, 1, 800}, {3, kRootToMicro0, 700}, {4, 4, 0}};
  // The count given to the header has to match the number of groups written here. The ids double
  // as the indices that the output fields refer to.
  for (uint32_t i = 0; i < 5; ++i) {
    slibtest::MixGroup(w, i);
    slibtest::GroupDefinition(w, groups[i].id, groups[i].output, groups[i].level);
  }
  w.U32(12).U16(0x1F00);  // owner reactions, which the scene mix loses
  slibtest::MixEnd(w);
  return w.Build();
}

// Micro 0 plays at full level and micro 1 at -10000, which is silence. The inequality is
// deliberate: a root over both gets a different level from a root over micro 0 alone.
std::vector<uint8_t> MicroConfigFile() {
  RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MicroHeader(w, 2, 0x1008);
  slibtest::MicroDefinition(w, 0, 0, 0, 0.3f, 0.7f);
  slibtest::MicroDefinition(w, 1, -10000);
  slibtest::MicroEnd(w);
  return w.Build();
}

// The scene mix with a compressor insert (slot 3) in its group 1.
std::vector<uint8_t> EffectSceneMixFile() {
  // Group 1 holds the insert and outputs to root group 0, so the search for an effect insert has
  // to look beyond the roots.
  RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MixHeader(w, 2, 0x100B);
  slibtest::MixGroup(w, 0);
  slibtest::GroupDefinition(w, 0, kRootToMicros01, 0);
  slibtest::MixGroup(w, 1);
  slibtest::GroupDefinition(w, 1, 0, 0, {{3, 0}});
  slibtest::MixEnd(w);
  return w.Build();
}

// A stored linear curve from lo at x0 to hi at x1.
std::vector<uint8_t> MixTestCurveFile(float x0, float x1, float lo, float hi) {
  // The two points are stored at (0, 0) and (1, 1), and the range words x0, lo, x1 and hi place
  // them. Callers choose ranges that give round levels at steps of 0.25 s.
  RecordWriter w(testsupport::TypeKey("CRV_"), 4);
  w.U32(5).F32(x0).F32(lo).F32(x1).F32(hi).U32(2).U32(0).U32(0).U32(0);
  w.F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).U32(ColorCurve::kLinear);
  w.F32(1.0f).F32(1.0f).F32(0.0f).F32(0.0f).U32(ColorCurve::kLinear);
  return w.Build();
}

// Groups 0 and 1 output to each other.
std::vector<uint8_t> CyclicMixFile() {
  // Following the outputs from either group leads back to it without reaching a micro, so a walk
  // up this tree needs its own way to stop.
  RecordWriter w(testsupport::TypeKey("SMX_"), 1);
  slibtest::MixHeader(w, 2, 0x100B);
  slibtest::MixGroup(w, 0);
  slibtest::GroupDefinition(w, 0, 1, -100);
  slibtest::MixGroup(w, 1);
  slibtest::GroupDefinition(w, 1, 0, -200);
  slibtest::MixEnd(w);
  return w.Build();
}

// Holds the engine, its resources and the frame helpers that the tests below share.
class MixerTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    // The base installs the manual device and the test clock, which must be in place before the
    // engine is created.
    EngineTest::SetUp();
    m_Files.Add(kSceneMixKey, SceneMixFile());
    m_Files.Add(kMicroConfigKey, MicroConfigFile());
    m_Files.Add(kCyclicMixKey, CyclicMixFile());
    slib::CreateEngine(2);
    // A fatal failure in SetUp makes the framework skip the test body, so the tests can use Mix()
    // without checking for an engine.
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
  void TearDown() override {
    slib::DestroyEngine();
    EngineTest::TearDown();
  }
  slib::Mixer& Mix() { return *Engine()->GetMixer(); }
  // The keys are process-wide settings, and the base TearDown puts the defaults back. A key for
  // which m_Files holds no file makes a load that fails, which one test relies on.
  void Configure(big::Key scene = kSceneMixKey, big::Key micro = kMicroConfigKey) {
    slib::g_Settings.m_SceneMix = scene;
    slib::g_Settings.m_MicroConfig = micro;
    slib::ApplySoundSettings();
  }
  // One engine frame of m_Step seconds: the mixer's early and late steps
  // around the tables.
  void Frame() {
    Engine()->EarlyUpdate(1);
    Engine()->Update(1, m_Step);
  }
  // Envelope and fade tests raise this to 0.25 so that elapsed times and levels come out round.
  float m_Step = 1.0f / 60.0f;
  // An overriding request competes for the group's level by priority and weight, while any other
  // is added to it.
  static slib::GroupDef Request(uint32_t group, int32_t level, bool overriding) {
    slib::GroupDef def;
    def.mu_GroupId = group;
    def.mi_GroupLevel = level;
    def.mu_Flags = overriding ? slib::GroupDef::kOverride : 0;
    return def;
  }
  // These two serve the engine's loads. TearDown destroys the engine while they still exist,
  // because members go only after it has returned.
  restest::FakeFileSystem m_Files;
  slibtest::LoadingPreloader m_Preloader;
};

// Every expected level is the group's own level plus those of its outputs, plus the level of the
// root's micros. Group 2 with its offset gives -100 + 800 - 500 - 602 = -402.
TEST_F(MixerTest, SettingsLoadTheConfigurationAndLevelsSumUpTheTree) {
  EXPECT_FALSE(Mix().IsConfigured());
  Frame();  // unconfigured: nothing happens
  Configure();
  ASSERT_TRUE(Mix().IsConfigured());
  EXPECT_EQ(Mix().GetSceneMixKey(), kSceneMixKey);
  // The scene mix never pauses and never reacts to owners.
  EXPECT_EQ(Mix().GetSceneMix()->us_Flags & 0x1F18, 0x18);
  EXPECT_EQ(Mix().GetGroupCount(), 4u);  // group 4 outputs to itself: the list ends before it
  EXPECT_EQ(Mix().GetGroup(4), nullptr);
  EXPECT_EQ(Mix().GetRootGroup(2), 0u);
  EXPECT_EQ(Mix().GetRootGroup(3), 3u);
  const int32_t half = slib::GainToMillibels(0.5f);
  EXPECT_EQ(half, -602);
  // Root 0 feeds micro 0 at gain 1 and micro 1 at gain 0. Their mean is 0.5, which is -602 in
  // hundredths of a decibel. Root 3 feeds micro 0 alone and so adds 0.
  EXPECT_EQ(Mix().GetRootMicroLevel(0), half);
  EXPECT_EQ(Mix().GetRootMicroLevel(3), 0);

  Mix().SetGroupOffset(2, -100);
  Mix().SetGroupOffset(64, -100);  // ignored
  Frame();
  EXPECT_EQ(Mix().GetGroupLevel(0), half);
  EXPECT_EQ(Mix().GetGroupLevel(1), -500 + half);
  EXPECT_EQ(Mix().GetGroupLevel(2), -100 + 800 - 500 + half);
  EXPECT_EQ(Mix().GetGroupLevel(3), 600);  // 700 clamped
  // No mix names file 0x123, so it gets the plain level of its group. A group index out of range
  // answers 0.
  EXPECT_EQ(Mix().GetFileLevel(1, 0x123), -500 + half);
  EXPECT_EQ(Mix().GetFileLevel(64, 0x123), 0);
  // The same levels every frame: each starts again from the scene mix.
  Frame();
  // If levels were carried over between frames, the -500 would be added again and the group would
  // sink further with each one.
  EXPECT_EQ(Mix().GetGroupLevel(1), -500 + half);

  // A configuration that cannot be loaded keeps the one in use.
  const slib::MixDescriptor* before = Mix().GetSceneMix();
  // Nothing is stored under 0x7999, so the load fails. The old descriptor, its key and the levels
  // must survive together, or the mixer would run on half a configuration.
  Configure(0x7999, kMicroConfigKey);
  EXPECT_EQ(Mix().GetSceneMix(), before);
  EXPECT_EQ(Mix().GetSceneMixKey(), kSceneMixKey);
  Frame();
  EXPECT_EQ(Mix().GetGroupLevel(1), -500 + half);
}

// An override replaces the -500 stored for group 1. Priority 9 at weight 0.5 takes half of -4000
// and leaves the other half to priority 5 at -2000, which gives -3000. At full weight nothing is
// left for the lower priority.
TEST_F(MixerTest, OverridingRequestsResolveByPriorityAndWeight) {
  Configure();
  const int32_t half = slib::GainToMillibels(0.5f);
  const struct {
    float weight9;
    int32_t level;
  } cases[] = {{1.0f, -4000}, {0.5f, -3000}};
  for (const auto& c : cases) {
    // The steps are called one by one because requests have to arrive between BeginFrame and
    // EndFrame, and Frame offers no place for them.
    Engine()->EarlyUpdate(1);
    Mix().BeginFrame(Engine());
    Mix().ApplyMixGroup(Request(1, -2000, true), 5, 1.0f, nullptr);
    Mix().ApplyMixGroup(Request(1, -4000, true), 9, c.weight9, nullptr);
    // It comes last, so a mixer that simply kept the latest request would fail here.
    Mix().ApplyMixGroup(Request(1, 0, true), 3, 1.0f, nullptr);  // below both: dropped
    Mix().ApplyMixGroup(Request(3, -250, false), 1, 0.5f, nullptr);  // additive, weighted
    Mix().EndFrame(Engine());
    EXPECT_EQ(Mix().GetGroupLevel(1), c.level + half) << c.weight9;
    // 700 - 250 * 0.5 = 575 stays below the 600 ceiling, so the clamp cannot hide a wrong weight.
    EXPECT_EQ(Mix().GetGroupLevel(3), 700 - 125) << "additive and weighted";
  }
}

// The ducking mix takes group 1 from -1102 to -4102. An excluded file stays at -1102, and an
// additive file level is scaled by its weight, so -300 at 0.5 gives -4252.
TEST_F(MixerTest, DuckingMixSparesExcludedFilesAndFileLevelsApply) {
  Configure();
  const int32_t half = slib::GainToMillibels(0.5f);
  slib::MixDescriptor ducking;
  big::Key excluded[1] = {0x501};
  ducking.mu_ExcludedFileCount = 1;
  ducking.m_pExcludedKeys = excluded;
  slib::MixDescriptor files;
  big::Key fileKeys[2] = {0x601, 0x602};
  int32_t fileLevels[2] = {-300, 100};
  files.mu_MixFileCount = 2;
  files.m_pMixFileKeys = fileKeys;
  files.m_pMixFileLevels = fileLevels;
  slib::MixDescriptor overriding;
  big::Key overKeys[1] = {0x602};
  int32_t overLevels[1] = {-1000};
  overriding.mu_MixFileCount = 1;
  overriding.m_pMixFileKeys = overKeys;
  overriding.m_pMixFileLevels = overLevels;
  overriding.mb_MixIsOverriding = 1;
  overriding.mu_Priority = 7;

  Engine()->EarlyUpdate(1);
  Mix().BeginFrame(Engine());
  // The last argument names the mix that makes the request. Its list of excluded files decides who
  // is spared this -3000.
  Mix().ApplyMixGroup(Request(1, -3000, false), 5, 1.0f, &ducking);
  Mix().ApplyMixFiles(&files, 0.5f);
  Mix().ApplyMixFiles(&overriding, 0.5f);
  Mix().EndFrame(Engine());
  EXPECT_EQ(Mix().GetDuckingMix(), &ducking);
  EXPECT_EQ(Mix().GetGroupLevel(1), -500 - 3000 + half);
  EXPECT_EQ(Mix().GetFileLevel(1, 0x501), -500 + half) << "excluded: the level without the ducking mix";
  EXPECT_EQ(Mix().GetFileLevel(1, 0x601), -500 - 3000 + half - 150);
  // An overriding file request moves the level halfway to its own.
  EXPECT_EQ(Mix().GetFileLevel(1, 0x602), slib::RoundLevel((-500 - 3000 + half - 1000) * 0.5f));
  // The key and level arrays are locals and do not belong to the descriptors, so the pointers are
  // cleared before the descriptors are destroyed.
  ducking.m_pExcludedKeys = nullptr;
  ducking.mu_ExcludedFileCount = 0;
  for (slib::MixDescriptor* d : {&files, &overriding}) {
    d->m_pMixFileKeys = nullptr;
    d->m_pMixFileLevels = nullptr;
    d->mu_MixFileCount = 0;
  }
  // The next frame forgets the ducking mix and the files.
  Frame();
  // The mixer held the address of a local descriptor, so it must have let go of it before this
  // test returns.
  EXPECT_EQ(Mix().GetDuckingMix(), nullptr);
  EXPECT_EQ(Mix().GetFileLevel(1, 0x601), -500 + half);
}

// Groups 2, 1 and 0 form one chain up to the root. Sends, inserts and playing counts each follow
// it by a rule of their own, and group 3, a separate root, must see none of them.
TEST_F(MixerTest, SendsInsertsAndPlayingCountsResolveUpTheTree) {
  Configure();
  slib::SendRecord additiveLow, overriding, additiveHigh;
  additiveLow.mi_Level = -100;
  overriding.mi_Level = -700;
  overriding.mu_Flags = slib::SendRecord::kOverride | slib::SendRecord::kAbsolute;
  additiveHigh.mi_Level = -50;
  additiveHigh.mu_Flags = slib::SendRecord::kAbsolute;
  slib::GroupDef g2 = Request(2, 0, false), g1 = Request(1, 0, false), g0 = Request(0, 0, false);
  g2.mapo_GroupAuxSend[0] = &additiveLow;
  g1.mapo_GroupAuxSend[0] = &overriding;
  g0.mapo_GroupAuxSend[0] = &additiveHigh;
  slib::GroupLowPassInsert low2, low0;
  low2.m_CutOff = 1000;
  low0.m_CutOff = 2000;
  // Both low-pass inserts fall into slot 1, one at each end of the chain. The different cut-offs
  // show which of them was chosen for group 2.
  g2.AppendInsert(&low2);
  g0.AppendInsert(&low0);

  Engine()->EarlyUpdate(1);
  Mix().BeginFrame(Engine());
  Mix().ApplyMixGroup(g2, 5, 1.0f, nullptr);
  Mix().ApplyMixGroup(g1, 6, 1.0f, nullptr);
  Mix().ApplyMixGroup(g0, 5, 1.0f, nullptr);
  Mix().AddPlaying(2);
  Mix().AddPlaying(2);
  Mix().AddPlaying(1);
  Mix().EndFrame(Engine());
  // The overriding send replaces the additive one below it; the additive
  // one above it does not count.
  for (uint32_t g : {2u, 1u}) {
    const slib::SendRecord* send = Mix().GetGroup(g)->mapo_GroupAuxSend[0];
    ASSERT_NE(send, nullptr) << g;
    EXPECT_EQ(send->mi_Level, -700) << g;
  }
  EXPECT_EQ(Mix().GetGroup(0)->mapo_GroupAuxSend[0]->mi_Level, -50);
  // No request filled this send slot, so it stays null.
  EXPECT_EQ(Mix().GetGroup(2)->mapo_GroupAuxSend[1], nullptr);
  // The topmost holder of an insert slot wins.
  const auto* resolved = static_cast<const slib::GroupLowPassInsert*>(Mix().GetResolvedInsert(2, 1));
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->m_CutOff, 2000u);
  EXPECT_EQ(Mix().GetResolvedInsert(2, 0), nullptr);
  EXPECT_EQ(Mix().GetResolvedInsert(3, 1), nullptr);
  EXPECT_EQ(Mix().BusActivity(2), 2u);
  // A count includes what plays in the groups below: one sound in group 1 and two in group 2 make
  // 3. The root has none of its own and also shows 3.
  EXPECT_EQ(Mix().BusActivity(1), 3u);
  EXPECT_EQ(Mix().BusActivity(0), 3u);
  EXPECT_EQ(Mix().BusActivity(64), 0u);
  // The sends and inserts are locals that the definitions merely point to. Taking each slot by
  // reference clears the definition's own array, not a copy of the pointer.
  for (slib::GroupDef* def : {&g2, &g1, &g0}) {
    for (slib::SendRecord*& send : def->mapo_GroupAuxSend) send = nullptr;
    for (uint32_t i = 0; i < def->mi_InsertCount; ++i) def->inserts[i] = nullptr;
  }
}

TEST_F(MixerTest, CyclicOutputsHaveNoRootAndTheFrameEnds) {
  Configure(kCyclicMixKey, kMicroConfigKey);
  ASSERT_EQ(Mix().GetSceneMixKey(), kCyclicMixKey);
  // Both groups get 0 here as a fallback, since neither chain of outputs ends at a micro.
  EXPECT_EQ(Mix().FindRootGroup(0), 0u);
  EXPECT_EQ(Mix().FindRootGroup(1), 0u);
  slib::GroupLowPassInsert low;
  slib::GroupDef def = Request(0, 0, false);
  def.AppendInsert(&low);
  Engine()->EarlyUpdate(1);
  Mix().BeginFrame(Engine());
  Mix().ApplyMixGroup(def, 5, 1.0f, nullptr);
  Mix().AddPlaying(0);
  Mix().EndFrame(Engine());
  // A cycle has no meaningful sum, so only the lower bound is checked. What matters is that the
  // call before this returned.
  EXPECT_GE(Mix().GetGroupLevel(0), -10000);
  // Group 1 outputs to group 0, which holds a low-pass insert, but without a root nothing is
  // resolved.
  EXPECT_EQ(Mix().GetResolvedInsert(1, 1), nullptr);
  def.inserts[0] = nullptr;
}

// Micro definitions work as group requests do: the highest priority wins, and additive definitions
// of equal priority are blended by weight.
TEST_F(MixerTest, MicroSettingsBlendByPriorityAndWeight) {
  Configure();
  // The reference stays valid across the frames below, so each check reads what the latest frame
  // wrote.
  const slib::MicroRecord& micro = Mix().GetMicro(0);
  Frame();
  EXPECT_FLOAT_EQ(micro.settings.m_panCosInside[0], 0.3f) << "no micro set: the configuration's values";
  // Micro 1 counts as active although its level is silence.
  EXPECT_EQ(Mix().GetActiveMicroCount(), 2u);

  auto def = [](float cos, int32_t level, uint32_t flags) {
    auto* d = new slib::MicroDef();
    d->id = 0;
    d->m_panCosInside[0] = cos;
    d->m_microLevel = level;
    d->m_microFlags = flags;
    return std::unique_ptr<slib::MicroDef>(d);
  };
  auto quarter = def(0.2f, -100, 0), rest = def(0.6f, -300, 0), over = def(0.9f, -5000, slib::MicroDef::kOverride);
  Engine()->EarlyUpdate(1);
  Mix().BeginFrame(Engine());
  // The weights 0.25 and 0.75 sum to 1. The cosine becomes 0.05 + 0.45 = 0.5 and the level -25 -
  // 225 = -250. The override has the lower priority 3, so its flag does not help it.
  Mix().ApplyMicroDef(*quarter, 0.25f, 5);
  Mix().ApplyMicroDef(*rest, 0.75f, 5);
  Mix().ApplyMicroDef(*over, 1.0f, 3);
  Mix().EndFrame(Engine());
  EXPECT_NEAR(micro.settings.m_panCosInside[0], 0.25f * 0.2f + 0.75f * 0.6f, 1e-6f);
  EXPECT_EQ(micro.settings.m_microLevel, -25 - 225) << "additive of priority 5 over an override of 3";
  // The next frame starts over: a lower priority than last frame's counts.
  Engine()->EarlyUpdate(1);
  Mix().BeginFrame(Engine());
  Mix().ApplyMicroDef(*over, 1.0f, 7);
  // Priority 2 loses to the override at 7, so neither the -100 nor the 0.2 shows in the result.
  Mix().ApplyMicroDef(*quarter, 1.0f, 2);
  Mix().EndFrame(Engine());
  EXPECT_EQ(micro.settings.m_microLevel, -5000);
  EXPECT_NEAR(micro.settings.m_panCosInside[0], 0.9f, 1e-6f);
  float gain = 1.0f;
  slib::ApplyMicroGain(micro, &gain);
  EXPECT_NEAR(gain, slib::MillibelsToGain(-5000), 1e-6f);
  // The caller owns the cursor and starts it at 0. Two micros are configured, so the third call
  // returns null.
  uint32_t cursor = 0;
  EXPECT_EQ(Mix().NextMicro(&cursor), &micro);
  EXPECT_NE(Mix().NextMicro(&cursor), nullptr);
  EXPECT_EQ(Mix().NextMicro(&cursor), nullptr);
}

// The position jumps with the object, but the velocity may change only by the acceleration limit
// times the step, so a sudden move does not give a velocity of 600 units per second.
TEST_F(MixerTest, MicroVelocityChangesWithinTheAccelerationLimit) {
  slibtest::FakeWorldObjects world;
  int storage = 0;
  // The fake world uses this address as a map key and does not read through it, so any local will
  // do as the object.
  Gao* camera = reinterpret_cast<Gao*>(&storage);
  world.m_Objects[camera].matrix = slibtest::FakeWorldObjects::Place(0, 0, 0, 1.0f);
  Configure();
  Mix().AttachMicro(0, camera);
  Mix().AttachMicro(16, camera);  // ignored
  // Attaching takes one reference on the object. The attempt with index 16 must not add a second.
  EXPECT_EQ(Engine()->GetOwnerReferences(camera), 1u);
  // Two frames settle the micro at the origin first, so the jump below is the only movement
  // measured.
  Frame();
  Frame();
  world.m_Objects[camera].matrix = slibtest::FakeWorldObjects::Place(10, 0, 0, 1.0f);  // 10 units in 1/60 s
  Frame();
  Frame();  // the early step commits what the late step computed
  const slib::MicroRecord& micro = Mix().GetMicro(0);
  const float limit = (1.0f / 60.0f) * Engine()->m_MicAccMax;
  EXPECT_NEAR(micro.velocity[0], limit, 1e-4f);
  EXPECT_EQ(micro.velocity[1], 0.0f);
  EXPECT_EQ(micro.position[0], 10.0f);
  EXPECT_EQ(micro.orientation[1], 1.0f);
  // An explicit position stops following the object's position only.
  const float place[3] = {1, 2, 3};
  // The object stays attached after this, so letting go of it is still there to be tested below.
  Mix().SetMicroPosition(0, place);
  Frame();
  Frame();
  EXPECT_EQ(micro.position[2], 3.0f);
  // The object going away lets the micro go.
  slib::EngineImplementation facade;
  // The facade is a local object, yet the event reaches the running engine: the micro and the
  // owner reference checked below both belong to that engine.
  facade.EngineEvent(14, camera, 0);
  EXPECT_EQ(micro.attached, nullptr);
  EXPECT_EQ(Engine()->GetOwnerReferences(camera), 0u);
}

}  // namespace

namespace {

// Between near 5 and far 10 the gain falls linearly: at 7.5 it is (10 - 7.5) / 5 = 0.5, or -602.
// At 4 nothing is taken off, and at 12 the mix is silent.
TEST_F(MixerTest, MixSoundsFadeByDistanceToTheMicrosAndShareAnAutoExclusiveWeight) {
  Configure();
  Frame();
  // Micro 0 (level 0) and micro 1 (level -10000) sit at the origin.
  auto* near = mem::New<slib::MixDescriptor>();
  near->m_Key = 0xC0001;
  near->m_HasDistance = 1;
  near->mf_Near = 5.0f;
  near->mf_Far = 10.0f;
  Engine()->RegisterDescriptor(near);  // freed with the engine
  struct DistanceRow {
    float distance;
    int32_t added;
  };
  for (const DistanceRow& r : {DistanceRow{7.5f, slib::GainToMillibels(0.5f)}, DistanceRow{4.0f, 0},
                               DistanceRow{12.0f, -10000}}) {
    SCOPED_TRACE(r.distance);
    slib::SoundObject* mix = Engine()->CreateSound(near, slib::kCreateKeep, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(mix, nullptr);
    const float at[3] = {r.distance, 0.0f, 0.0f};
    mix->SetPosition(at);
    Frame();
    EXPECT_EQ(mix->m_VolumeOffset, r.added);
    // Each row makes its own sound and asks for its destruction here, so that rows do not build on
    // each other.
    mix->RequestState(slib::SoundObject::kDestroy);
  }
  EXPECT_EQ(slib::GainToMillibels(0.5f), -602);

  // Two instances of an auto-exclusive mix, each at 0.8 of its own: the
  // frame grants 0.8 to one and what is left, 0.2, to the other.
  auto* exclusive = mem::New<slib::MixDescriptor>();
  exclusive->m_Key = 0xC0002;
  exclusive->m_AutoExclusiveDucking = 1;
  Engine()->RegisterDescriptor(exclusive);
  exclusive->Resolve();
  auto* a = static_cast<slib::MixSound*>(Engine()->CreateSound(exclusive, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  auto* b = static_cast<slib::MixSound*>(Engine()->CreateSound(exclusive, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The second frame shows that the shared weight starts again from 1. If it carried over, nothing
  // would be left to grant.
  for (int frame = 0; frame < 2; ++frame) {
    a->m_BaseVolume = b->m_BaseVolume = slib::GainToMillibels(0.8f);
    Frame();
    // Either instance may be served first, so the larger and smaller values are compared instead
    // of a and b. The tolerance allows for 0.8 having been rounded to a whole millibel.
    EXPECT_NEAR(std::max(a->m_Applied, b->m_Applied), 0.8f, 2e-3f) << frame;
    EXPECT_NEAR(std::min(a->m_Applied, b->m_Applied), 0.2f, 2e-3f) << frame;
  }
}

// The fade follows elapsed time along the curve. Five frames of 0.25 s reach 1.25 s of the 1.5 s,
// and the sixth completes it.
TEST_F(MixerTest, AMicroSetSoundFadesInOverItsCurveAndTheRunningConfigurationIsRefused) {
  Configure();
  slibtest::LinearTestCurve rising(true, 1.5f);  // -100 dB to 0 over 1.5 s
  auto* set = mem::New<slib::MicroSetDescriptor>();
  set->m_Key = 0xC0003;
  // The curve belongs to the local object, while the descriptor lives on until the engine is
  // destroyed. The pointer is therefore cleared again before the test returns.
  set->m_pCurves[0] = &rising.curve;
  Engine()->RegisterDescriptor(set);
  auto* s = static_cast<slib::MicroSetSound*>(Engine()->CreateSound(set, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(s, nullptr);
  m_Step = 0.25f;
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(s->m_Fade, slib::kMixFadingIn);
  EXPECT_LT(s->m_Weight, 1.0f);
  Frame();  // 1.5 s
  EXPECT_EQ(s->m_Fade, slib::kMixFull);
  EXPECT_FLOAT_EQ(s->m_Weight, 1.0f);
  set->m_pCurves[0] = nullptr;
  // The micro configuration the mixer runs on cannot play as a set.
  EXPECT_EQ(Engine()->CreateSound(Mix().GetMicroConfig(), slib::kCreateKeep, 0, nullptr, nullptr, nullptr), nullptr);
}

}  // namespace

namespace {

// Each row: the envelope's input (0 the clock, 1 instance parameter 1),
// its out-of-range mode (0 wrap, 1 hold, 2 clamp, 3 glide to -20 dB in
// 0.5 s), smoothing and no-apply word, over five frames of 0.25 s of a
// curve from -100 dB at 0 to 0 dB at 1.
TEST_F(MixerTest, AMixSoundsDuckingEnvelopeAddsItsCurveLevelToItsVolume) {
  m_Files.Add(kMixDuckCurveKey, MixTestCurveFile(0.0f, 1.0f, -100.0f, 0.0f));
  Configure();
  Frame();
  // Levels are in hundredths of a decibel. The clock reads 0.25 s after one frame, giving -75 dB,
  // and at 1.25 s it wraps to the same point. A held envelope ignores the parameter's return to
  // 0.5, while a clamped one follows it. The glide starts from -50 dB, passes -35 after half its
  // time and stops at -20. Smoothing of 0.5 halves the distance to 0 dB each frame: -50, -25,
  // -12.5 and so on.
  struct DuckRow {
    const char* name;
    uint32_t inputKind, mode;
    float smoothing;
    uint32_t noApply;
    float params[5];
    int32_t offsets[5];
  } rows[] = {
      {"the clock wraps", 0, 0, 1.0f, 0, {}, {-7500, -5000, -2500, 0, -7500}},
      {"a parameter holds", 1, 1, 1.0f, 0, {0.5f, 1.5f, 0.5f, 0.5f, 0.5f}, {-5000, 0, 0, 0, 0}},
      {"a parameter clamps", 1, 2, 1.0f, 0, {0.5f, 1.5f, 0.5f, 0.5f, 0.5f}, {-5000, 0, -5000, -5000, -5000}},
      {"a parameter wraps", 1, 0, 1.0f, 0, {0.5f, 1.75f, 0.5f, 0.5f, 0.5f}, {-5000, -2500, -5000, -5000, -5000}},
      {"a glide", 1, 3, 1.0f, 0, {0.5f, 1.5f, 1.5f, 1.5f, 0.2f}, {-5000, -5000, -3500, -2000, -2000}},
      {"smoothing", 1, 2, 0.5f, 0, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {-5000, -2500, -1250, -625, -313}},
      {"not applied", 1, 2, 1.0f, 1, {0.5f, 1.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0, 0}},
  };
  big::Key key = 0xC0100;
  for (const DuckRow& r : rows) {
    SCOPED_TRACE(r.name);
    auto* mix = mem::New<slib::MixDescriptor>();
    mix->m_Key = key++;
    mix->m_pDucking = mem::New<slib::DuckingParams>();
    mix->m_pDucking->inputKind = r.inputKind;
    mix->m_pDucking->outOfRangeMode = r.mode;
    mix->m_pDucking->smoothing = r.smoothing;
    mix->m_pDucking->noApply = r.noApply;
    mix->m_pDucking->glideTarget = -20.0f;
    mix->m_pDucking->glideTime = 0.5f;
    slib::RequestCurve(kMixDuckCurveKey, &mix->m_pDucking->curve);
    // The fixture's preloader runs each request at once, so the curve must be there as soon as
    // RequestCurve returns.
    ASSERT_NE(mix->m_pDucking->curve, nullptr);
    Engine()->RegisterDescriptor(mix);  // freed with the engine
    auto* sound = static_cast<slib::MixSound*>(Engine()->CreateSound(mix, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->m_Ducking.m_Level, -100.0f) << "it starts at the curve's first value";
    m_Step = 0.25f;
    for (uint32_t f = 0; f < 5; ++f) {
      // Index 0 here is what the envelope calls instance parameter 1. It is set before the frame
      // so that this frame's step reads it.
      sound->SetParam(0, r.params[f]);
      Frame();
      EXPECT_NEAR(sound->m_VolumeOffset, r.offsets[f], 1) << "frame " << f;
    }
    sound->RequestState(slib::SoundObject::kDestroy);
    m_Step = 1.0f / 60.0f;
  }
}

// An echo record whose level word (offset 0) follows one automation entry
// over a curve from -30 dB at 0 to 0 dB at 2, written in hundredths.
slib::EffectParamSet* MixTestAutomatedEcho(int32_t level, uint32_t flags, float glideTime, float glideTarget,
                                           float scale, uint32_t id) {
  // The set is handed to the caller, which stores it in a descriptor. A failed read is reported
  // but still returns the set, so look for that failure first when a later level is wrong.
  slib::EffectParamSet* set = slib::CreateEffectParamSet(slib::EffectParamSet::kEcho);
  RecordWriter w = slibtest::NewRecord(false);
  w.U32(0xEA55).I32(level);
  w.U32(0xEA52).U32(1);
  w.U32(2).U32(flags).F32(glideTime).F32(glideTarget).F32(scale).U32(id).U32(kMixAutoCurveKey);
  // The temporary vector lives until the end of the full statement, so its data is still valid
  // while Bytes reads it.
  w.Bytes(std::vector<uint8_t>(256).data(), 256);
  w.U32(0xFFFFFFFF);
  slibtest::PayloadReader p(w);
  EXPECT_TRUE(set->Read(p.reader));
  return set;
}

constexpr uint32_t kMixAutoBase = 0x4000 | 0x300;  // level in hundredths, target kind 3
// The low bits of the flags word choose the input: 49 is the clock, and the parameter row uses 1
// instead. They do not overlap the base bits, so the words can be joined with a plain or.
constexpr uint32_t kMixAutoClock = 49;
// An entry without this bit stays off and leaves the stored level in place, as the last row of the
// first table shows.
constexpr uint32_t kMixAutoStart = 0x1000000;

TEST_F(MixerTest, AMixSoundAutomatesItsEnvironmentRecordsAndTheBusesReceiveTheCopy) {
  m_Files.Add(kMixAutoCurveKey, MixTestCurveFile(0.0f, 2.0f, -30.0f, 0.0f));
  Configure();
  Frame();
  using B = slib::MixAutomationBinding;
  // Ten frames make 2.5 s on a curve that ends at 2 s. Wrapping reads it at 0.5 s, which is -22.5
  // dB. The glide is then 0.5 s into its second, halfway from 0 to -10 dB, and fourteen frames
  // bring it to rest. A scale of 2 slows the clock to 1.25 s, which is -11.25 dB, while 0 leaves
  // it unscaled.
  struct AutoRow {
    const char* name;
    uint32_t flags;
    float scale, param;
    uint32_t frames;
    int32_t level;
    uint32_t state;
  } rows[] = {
      {"the clock wraps", kMixAutoClock | kMixAutoStart | B::kWrapInput, 0.0f, 0.0f, 10, -2250, B::kFollowing},
      {"the clock clamps", kMixAutoClock | kMixAutoStart | B::kClampInput, 0.0f, 0.0f, 10, 0, B::kFollowing},
      {"clamps and finishes", kMixAutoClock | kMixAutoStart | B::kClampAndFinish, 0.0f, 0.0f, 10, 0, B::kFinished},
      {"glides to -10 dB in 1 s", kMixAutoClock | kMixAutoStart | B::kGlideToTarget, 0.0f, 0.0f, 10, -500,
       B::kGliding},
      {"glides and stays", kMixAutoClock | kMixAutoStart | B::kGlideToTarget, 0.0f, 0.0f, 14, -1000, B::kFinished},
      {"a scaled clock", kMixAutoClock | kMixAutoStart | B::kWrapInput, 2.0f, 0.0f, 10, -1125, B::kFollowing},
      {"a parameter", 1 | kMixAutoStart, 0.0f, 0.5f, 10, -2250, B::kFollowing},
      {"not started", kMixAutoClock | B::kWrapInput, 0.0f, 0.0f, 10, -123, B::kOff},
  };
  big::Key key = 0xC0200;
  for (const AutoRow& r : rows) {
    SCOPED_TRACE(r.name);
    auto* mix = mem::New<slib::MixDescriptor>();
    mix->m_Key = key++;
    mix->m_pAuxEffects[0] = MixTestAutomatedEcho(-123, kMixAutoBase | r.flags, 1.0f, -10.0f, r.scale, 7);
    Engine()->RegisterDescriptor(mix);  // freed with the engine
    auto* sound = static_cast<slib::MixSound*>(Engine()->CreateSound(mix, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
    ASSERT_NE(sound, nullptr);
    // The record sits in environment slot 0, so slot 0 has the single entry and slot 1 has no
    // binding.
    ASSERT_EQ(sound->GetAutomation(0).GetCount(), 1u);
    EXPECT_EQ(sound->GetAutomation(1).GetCount(), 0u);
    sound->SetParam(0, r.param);
    m_Step = 0.25f;
    for (uint32_t f = 0; f < r.frames; ++f) Frame();
    const slib::EffectParamSet* offered = sound->GetEnvironmentRecord(0);
    ASSERT_NE(offered, nullptr);
    EXPECT_NE(offered, mix->GetAuxEffect(0)) << "the mix's own copy";
    EXPECT_EQ(offered->GetLevel(), r.level);
    EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).state, r.state);
    // The descriptor can be shared by several sounds, so automation has to write into a copy owned
    // by each sound.
    EXPECT_EQ(mix->GetAuxEffect(0)->GetLevel(), -123) << "the stored record is not written";
    sound->RequestState(slib::SoundObject::kDestroy);
    m_Step = 1.0f / 60.0f;
    // One more frame runs after the request to destroy, before the next row creates its sound.
    Frame();
  }

  // Switching entries on and off, and stopping: a parked binding writes
  // nothing more and only comes back from off, gliding or finished.
  struct SwitchRow {
    const char* name;
    uint32_t flags;
    uint32_t afterOff, afterOn, afterStop;
  } switches[] = {
      {"off then on", 0, B::kOff, B::kFollowing, B::kFollowing},
      {"parked", B::kParkOnStop, B::kParked, B::kParked, B::kParked},
      {"restarted by a stop", B::kRestartOnStop, B::kOff, B::kFollowing, B::kFollowing},
  };
  for (const SwitchRow& r : switches) {
    SCOPED_TRACE(r.name);
    auto* mix = mem::New<slib::MixDescriptor>();
    mix->m_Key = key++;
    mix->m_pAuxEffects[0] =
        MixTestAutomatedEcho(-123, kMixAutoBase | kMixAutoClock | kMixAutoStart | B::kWrapInput | r.flags, 1.0f,
                             -10.0f, 0.0f, 7);
    Engine()->RegisterDescriptor(mix);
    auto* sound = static_cast<slib::MixSound*>(Engine()->CreateSound(mix, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
    ASSERT_NE(sound, nullptr);
    m_Step = 0.25f;
    Frame();
    Frame();  // 0.5 s: -22.5 dB
    sound->ActivateInsert(8, false);  // another entry
    EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).state, B::kFollowing);
    sound->ActivateInsert(7, false);
    EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).state, r.afterOff);
    Frame();
    // Had the entry gone on, a third frame would have read the curve at 0.75 s, which is -18.75
    // dB.
    EXPECT_EQ(sound->GetEnvironmentRecord(0)->GetLevel(), -2250) << "switched off, it writes nothing";
    sound->ActivateInsert(7, true);
    EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).state, r.afterOn);
    sound->Stop();
    EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).state, r.afterStop);
    if (r.flags & B::kRestartOnStop) {
      EXPECT_EQ(sound->GetAutomation(0).GetBinding(0).input, 0.0f) << "the clock starts again";
    }
    sound->RequestState(slib::SoundObject::kDestroy);
    m_Step = 1.0f / 60.0f;
    Frame();
  }

  // The bus takes the automated copy: a record that settles at 0 dB
  // becomes the bus's current environment, not the stored -1.23 dB.
  auto* mix = mem::New<slib::MixDescriptor>();
  mix->m_Key = key++;
  mix->m_pAuxEffects[0] =
      MixTestAutomatedEcho(-123, kMixAutoBase | kMixAutoClock | kMixAutoStart | B::kClampAndFinish, 1.0f, -10.0f,
                           0.0f, 7);
  Engine()->RegisterDescriptor(mix);
  auto* sound = static_cast<slib::MixSound*>(Engine()->CreateSound(mix, slib::kCreateKeep, 0, nullptr, nullptr, nullptr));
  ASSERT_NE(sound, nullptr);
  m_Step = 0.25f;
  // The curve is finished after 2 s. The remaining 5.5 s give the bus time to complete its change
  // to the new record, so that no next record is pending at the end.
  for (uint32_t f = 0; f < 30; ++f) Frame();
  m_Step = 1.0f / 60.0f;
  const slib::AuxBus* bus = Engine()->GetAuxBus(0);
  ASSERT_NE(bus, nullptr);
  ASSERT_NE(bus->GetCurrent(), nullptr);
  EXPECT_EQ(bus->GetCurrent()->GetLevel(), 0);
  EXPECT_EQ(bus->GetNext(), nullptr);
}

// The bus exists when the scene mix holds a group effect insert or when the engine flag asks for
// it. The row order matters: the third row follows one with the bus and shows that it is taken
// away again.
TEST_F(MixerTest, TheFifthBusServesASceneMixWithAGroupEffectInsert) {
  m_Files.Add(kEffectMixKey, EffectSceneMixFile());
  struct FifthRow {
    big::Key scene;
    uint32_t engineFlags;
    bool fifth;
  } rows[] = {
      {kSceneMixKey, 0, false},
      {kEffectMixKey, 0, true},
      {kSceneMixKey, 0, false},  // the bus goes again
      {kCyclicMixKey, slib::kFlagFifthBus, true},
  };
  for (const FifthRow& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.scene << " flags " << r.engineFlags);
    // The flags must be set before Configure, because applying the settings is what adds or
    // removes the bus.
    slib::g_EngineFlags = r.engineFlags;
    Configure(r.scene);
    const slib::AuxBus* bus = Engine()->GetAuxBus(slib::Engine::kFifthBusIndex);
    ASSERT_EQ(bus != nullptr, r.fifth);
    // A row that expects no bus ends here, as the checks below would read through a null pointer.
    if (!bus) continue;
    EXPECT_EQ(bus->GetIndex(), 5);
    // This bus works on the mastering voice itself instead of having a voice of its own.
    EXPECT_EQ(bus->GetVoice(), Engine()->GetMasteringVoice());
  }
  // A failed assertion above leaves the test without reaching this line. The base TearDown clears
  // the flags as well, so later tests are not affected.
  slib::g_EngineFlags = 0;
}

}  // namespace
