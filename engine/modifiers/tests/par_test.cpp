#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "kernel/services/particles.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_par.h"
#include "modifierstestsupport.h"
#include "script/scriptword.h"
#include "testsupport/modifiers/parwriter.h"
#include "world/emissioncontrol.h"
#include "world/gao.h"

namespace {

// Particle visuals, emitters and systems as plain records; commands are
// logged, not run. A system is a record of parameter answers.
class FakeParticles final : public renderer::ParticlesInterface {
 public:
  struct System {
    std::map<uint32_t, int32_t> ints;
    std::map<uint32_t, float> floats;
    uint32_t subMode = 0;
    int refs = 1;
  };
  struct Emitter {
    void* system = nullptr;
    uint8_t state = 0;
    uint32_t live = 0;
    float multipliers[kMultipliers] = {};
    std::vector<std::pair<char, uint32_t>> commands;  // kind ('c' command, 'i', 'f', 'v'), code
    std::optional<bool> emitting;
  };
  struct Visual {
    std::vector<void*> emitters;
    float size = 1.0f;
    int32_t setting = 0;
    int starts = 0;
  };

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }

  void* CreateParticleVisual() override { return Keep(m_Visuals); }
  void DestroyParticleVisual(void*) override {}
  void* GetParticleInstance(void* visual) override { return visual; }
  bool SetVisualEmitterCount(void* visual, uint32_t count) override {
    static_cast<Visual*>(visual)->emitters.assign(count, nullptr);
    return true;
  }
  void SetVisualEmitter(void* visual, uint32_t slot, void* emitter) override {
    auto& table = static_cast<Visual*>(visual)->emitters;
    if (slot < table.size()) table[slot] = emitter;
  }
  void RefreshVisualBounds(void*) override {}
  void StartVisual(void* visual) override { ++static_cast<Visual*>(visual)->starts; }
  void SetVisualSettings(void* visual, int32_t setting, float factor) override {
    static_cast<Visual*>(visual)->setting = setting;
    static_cast<Visual*>(visual)->size = factor;
  }
  void SetVisualViewportVisibility(void*, uint32_t, uint32_t) override {}
  void PostVisualPreviousPosition(void*, const mth::Vector3&) override {}
  float GetVisualSizeFactor(void* visual) override { return static_cast<Visual*>(visual)->size; }
  void SetVisualSizeFactor(void* visual, float factor) override { static_cast<Visual*>(visual)->size = factor; }

  void* CreateEmitter(void*) override { return Keep(m_Emitters); }
  void DestroyEmitter(void* emitter) override {
    if (emitter != nullptr) ++m_DestroyedEmitters;
  }
  bool SetEmitterSystem(void* emitter, void* system) override {
    if (emitter != nullptr) E(emitter).system = system;
    return true;
  }
  void CopyEmitter(void*, const void*) override {}
  uint8_t GetEmitterState(const void* emitter) override { return E(emitter).state; }
  uint32_t GetEmitterLiveCount(const void* emitter) override { return E(emitter).live; }
  void GetEmitterMultipliers(const void* emitter, float out[kMultipliers]) override {
    for (uint32_t i = 0; i < kMultipliers; ++i) out[i] = E(emitter).multipliers[i];
  }
  void SetEmitterMultipliers(void* emitter, const float values[kMultipliers]) override {
    for (uint32_t i = 0; i < kMultipliers; ++i) E(emitter).multipliers[i] = values[i];
  }
  void* GetEmitterMaterialList(const void*) override { return nullptr; }
  void LinkEmitter(void*, uint32_t, void*) override {}
  bool PostEmitterCommand(void* emitter, uint32_t command) override { return Log(emitter, 'c', command); }
  bool PostEmitterInt(void* emitter, uint32_t code, uint32_t, int32_t) override { return Log(emitter, 'i', code); }
  bool PostEmitterFloat(void* emitter, uint32_t code, uint32_t, float) override { return Log(emitter, 'f', code); }
  bool PostEmitterVector(void* emitter, uint32_t code, uint32_t, const mth::Vector3&) override {
    return Log(emitter, 'v', code);
  }
  bool PostEmitterEmitting(void* emitter, bool on) override {
    E(emitter).emitting = on;
    return true;
  }
  void RequestParticleSystem(uint32_t key, void** slot) override { m_Requests.push_back({key, slot}); }
  void ReleaseParticleSystem(void* system) override { --static_cast<System*>(system)->refs; }
  void AddParticleSystemRef(void* system) override { ++static_cast<System*>(system)->refs; }
  void PrepareParticleSystem(void*) override {}
  int32_t GetEmitterParamInt(const void* emitter, uint32_t code, uint32_t) override {
    auto& ints = static_cast<System*>(E(emitter).system)->ints;
    return ints.count(code) ? ints[code] : 0;
  }
  float GetEmitterParamFloat(const void* emitter, uint32_t code, uint32_t) override {
    auto& floats = static_cast<System*>(E(emitter).system)->floats;
    return floats.count(code) ? floats[code] : 0.0f;
  }
  bool GetEmitterParamVector(const void*, uint32_t, uint32_t, mth::Vector3*) override { return false; }
  uint32_t GetSystemRenderSubMode(const void* system) override { return static_cast<const System*>(system)->subMode; }
  void GetSystemTransfers(const void*, uint32_t ids[4], uint8_t subs[4]) override {
    for (int k = 0; k < 4; ++k) ids[k] = subs[k] = 0;
  }

  static Emitter& E(const void* emitter) { return *static_cast<Emitter*>(const_cast<void*>(emitter)); }
  bool Log(void* emitter, char kind, uint32_t code) {
    E(emitter).commands.push_back({kind, code});
    return true;
  }
  template <class T>
  static void* Keep(std::vector<std::unique_ptr<T>>& list) {
    list.push_back(std::make_unique<T>());
    return list.back().get();
  }

  std::vector<std::unique_ptr<Visual>> m_Visuals;
  std::vector<std::unique_ptr<Emitter>> m_Emitters;
  std::vector<std::pair<uint32_t, void**>> m_Requests;
  uint32_t m_DestroyedEmitters = 0;
};

struct ParticlesFixture : ::testing::Test {
  FakeParticles particles;
  modtest::RendererBinding bound{&particles, "renderer::ParticlesInterface"};
  FakeParticles::System system;

  // A modifier with the given slots filled (ids in order), each with the
  // test's system.
  Modifier_PAR* Make(const std::vector<bool>& filled, bool withSystem = true) {
    auto* par = modtest::NewInWindow<Modifier_PAR>();
    par->Create(nullptr, par);
    par->SetElementCount(uint32_t(filled.size()));
    uint32_t id = 1;
    for (uint32_t slot = 0; slot < filled.size(); ++slot) {
      if (!filled[slot]) continue;
      PARticuleElem* elem = par->CreateElement(slot, id++);
      if (withSystem) elem->SetParticleSystem(&system);
    }
    made.push_back(par);
    return par;
  }
  static FakeParticles::Emitter& EmitterOf(Modifier_PAR* par, uint32_t slot) {
    return FakeParticles::E(par->GetElement(slot)->mp_Emitter);
  }
  ~ParticlesFixture() override {
    for (Modifier_PAR* par : made) modtest::DeleteInWindow(par);
  }
  std::vector<Modifier_PAR*> made;
};

uint64_t Address(uint32_t code, uint32_t index = 0) { return (uint64_t(index) << 16) | code; }

TEST_F(ParticlesFixture, ParameterOperationsPickTheirSubEffects) {
  Modifier_PAR* par = Make({true, true, true});
  for (uint32_t slot = 0; slot < 3; ++slot) par->GetElement(slot)->mu32_RuntimeFlags = PARticuleElem::kFlagActive;

  // Without a current sub-effect code 56 reaches every slot.
  par->SetInt(Address(56), 0, 0);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(par->GetElement(slot)->mu32_RuntimeFlags & 1u, 0u) << slot;
    EXPECT_EQ(EmitterOf(par, slot).emitting, std::optional<bool>(false)) << slot;
  }
  // After selecting slot 1, only slot 1.
  par->SetInt(Address(55), 1, 0);
  EXPECT_EQ(par->GetInt(Address(55)), 1u);
  EXPECT_EQ(par->GetInt(Address(54)), 2u);
  par->SetInt(Address(56), 1, 0);
  EXPECT_EQ(EmitterOf(par, 1).emitting, std::optional<bool>(true));
  EXPECT_EQ(EmitterOf(par, 0).emitting, std::optional<bool>(false));
  EXPECT_EQ(par->GetInt(Address(56)), 1u) << "the current sub-effect answers";

  struct Lookup {
    uint64_t address;
    uint32_t expected;
  };
  const uint32_t second = par->GetElement(1)->GetHandle();
  for (const Lookup& l : {Lookup{Address(50), 3}, Lookup{Address(51, 1), second}, Lookup{Address(51, 3), 0},
                          Lookup{Address(52, 2), second}, Lookup{Address(52, 9), 0}, Lookup{Address(53), second}}) {
    EXPECT_EQ(par->GetInt(l.address), l.expected) << (l.address & 0xFFFF) << " " << (l.address >> 16);
  }
  // Selection by a word: another modifier's sub-effect and stray words
  // change nothing, 0 clears.
  Modifier_PAR* other = Make({true});
  par->SetInt(Address(53), other->GetElement(0)->GetHandle(), 0);
  EXPECT_EQ(par->GetInt(Address(53)), second);
  par->SetInt(Address(53), script::ToWord(other), 0);
  EXPECT_EQ(par->GetInt(Address(53)), second);
  par->SetInt(Address(55), 7, 0);
  EXPECT_EQ(par->GetInt(Address(53)), second) << "a slot past the count selects nothing";
  par->SetInt(Address(53), 0, 0);
  EXPECT_EQ(par->GetInt(Address(54)), uint32_t(-1));
  EXPECT_EQ(par->GetInt(Address(55)), uint32_t(-1));
  par->SetInt(Address(54), 3, 0);
  EXPECT_EQ(par->GetInt(Address(55)), 2u);
  par->SetInt(Address(54), 9, 0);
  EXPECT_EQ(par->GetInt(Address(53)), 0u);

  // Float 30 without a current sub-effect goes to the slot its index names.
  for (uint32_t slot = 0; slot < 3; ++slot) EmitterOf(par, slot).commands.clear();
  par->SetFloat(Address(30, 5), 2.0f);
  par->SetFloat(Address(30, 2), 2.0f);
  par->SetFloat(Address(31), 2.0f);
  using Log = std::vector<std::pair<char, uint32_t>>;
  EXPECT_EQ(EmitterOf(par, 0).commands, (Log{{'f', 31}}));
  EXPECT_EQ(EmitterOf(par, 2).commands, (Log{{'f', 30}, {'f', 31}}));

  // Getters answer from the current sub-effect, else slot 0.
  system.ints[7] = 4;
  system.floats[2] = 0.5f;
  EXPECT_EQ(par->GetInt(Address(7)), 4u);
  EXPECT_EQ(par->GetFloat(Address(2)), 0.5f);
  EXPECT_EQ(par->GetInt(Address(63)), 1u);
}

TEST_F(ParticlesFixture, DeathSelectionIdsAndInertSubEffects) {
  // 59 without a current sub-effect: every non-empty slot must be dead.
  EXPECT_EQ(Make({})->GetInt(Address(59)), 1u);
  Modifier_PAR* par = Make({true, false, true});
  struct DeathCase {
    uint8_t state0, state2;
    uint32_t live0;
    uint32_t dead;
  };
  for (const DeathCase& d : {DeathCase{5, 5, 0, 1}, DeathCase{4, 5, 0, 1}, DeathCase{4, 5, 3, 0}, DeathCase{1, 5, 0, 0}}) {
    EmitterOf(par, 0).state = d.state0;
    EmitterOf(par, 0).live = d.live0;
    EmitterOf(par, 2).state = d.state2;
    EXPECT_EQ(par->GetInt(Address(59)), d.dead) << int(d.state0) << " " << d.live0;
  }

  // Id 255 takes the smallest free id.
  Modifier_PAR* ids = Make({true, true, false, true});
  ids->GetElement(3)->mu8_Id = 4;
  EXPECT_EQ(ids->CreateElement(2, 255)->mu8_Id, 3);
  EXPECT_EQ(ids->CreateElement(9, 1), nullptr);

  // Before its system arrives a sub-effect is inert.
  Modifier_PAR* waiting = Make({true}, false);
  EXPECT_EQ(waiting->GetFloat(Address(1)), -1.0f);
  EXPECT_EQ(waiting->GetInt(Address(7)), 0u);
  EXPECT_EQ(waiting->GetVector(Address(1)), nullptr);
  waiting->SetInt(Address(60), 1, 0);
  EXPECT_TRUE(EmitterOf(waiting, 0).commands.empty());

  // Shrinking destroys the sub-effects past the count and the selection
  // that pointed at one.
  par->SetInt(Address(55), 2, 0);
  const uint32_t destroyed = particles.m_DestroyedEmitters;
  par->SetElementCount(1);
  EXPECT_EQ(particles.m_DestroyedEmitters - destroyed, 1u);
  EXPECT_EQ(par->GetInt(Address(53)), 0u);
  EXPECT_EQ(PARticuleElem::FromHandle(ids->GetElement(2)->GetHandle()), ids->GetElement(2));
}

TEST_F(ParticlesFixture, EmitterCommandsOfTheSubEffectCodes) {
  Modifier_PAR* par = Make({true});
  PARticuleElem* elem = par->GetElement(0);
  using Log = std::vector<std::pair<char, uint32_t>>;
  struct CommandCase {
    uint32_t code;
    uint32_t value;
    Log log;
    uint32_t flags;
  };
  // Freeze queues command 0 once; 61 unfreezes and sets bit 3; 60 resets;
  // 62 sets bit 10 only for 1; other codes are integer commands.
  for (const CommandCase& c : {CommandCase{58, 1, {{'c', 0}}, 0x4}, CommandCase{58, 1, {}, 0x4},
                               CommandCase{61, 0, {}, 0x8}, CommandCase{60, 0, {{'c', 6}}, 0x8},
                               CommandCase{62, 1, {}, 0x408}, CommandCase{62, 2, {}, 0x8},
                               CommandCase{12, 5, {{'i', 12}}, 0x8}}) {
    EmitterOf(par, 0).commands.clear();
    par->SetInt(Address(c.code), c.value, 0);
    EXPECT_EQ(EmitterOf(par, 0).commands, c.log) << c.code;
    EXPECT_EQ(elem->mu32_RuntimeFlags & 0x40Cu, c.flags) << c.code;
  }
  EmitterOf(par, 0).commands.clear();
  par->SetVector(Address(50), mth::Vector3(1, 2, 3));
  EXPECT_EQ(EmitterOf(par, 0).commands, (Log{{'v', 50}}));
  // SetActive answers the bit unchanged when the value equals it.
  elem->mu32_RuntimeFlags = 0;
  EXPECT_EQ(elem->SetActive(0, true), 0u);
  EXPECT_FALSE(EmitterOf(par, 0).emitting.has_value());
  EXPECT_EQ(elem->SetActive(7, true), 1u);
  EXPECT_EQ(elem->mu32_ConfiguredFlags & 1u, 1u);
}

TEST_F(ParticlesFixture, StoredModifiersReadEveryVersionAndRefuseDamage) {
  modtest::ParRecordSpec v4;
  v4.m_Version = 4;
  v4.m_Flags = 0x101;
  v4.m_Id = 3;
  v4.m_Multipliers[1] = 2.5f;
  v4.m_Multipliers[0] = 9.0f;  // not stored before record version 6
  v4.m_SystemKey = 0x0A0001;
  modtest::ParRecordSpec v6 = v4;
  v6.m_Version = 6;
  v6.m_Id = 5;
  for (int i = 0; i < 7; ++i) v6.m_Multipliers[i] = 1.0f + float(i);
  v6.m_SystemKey = 0x0A0002;
  modtest::ParRecordSpec v2 = v4;
  v2.m_Version = 2;
  v2.m_ZListOrder = 6;
  v2.m_SystemKey = 0x0A0003;
  modtest::ParSpec spec;
  spec.m_Slots = {v4, std::nullopt, v6};

  for (bool big : {false, true}) {
    for (uint16_t version : {51, 52, 53}) {
      Modifier_PAR* par = Make({});
      particles.m_Requests.clear();
      std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, version, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(*par, bytes, version, big, &consumed)) << version;
      EXPECT_EQ(consumed, size) << version;
      ASSERT_EQ(par->GetElementCount(), 3u);
      ASSERT_NE(par->GetElement(0), nullptr);
      EXPECT_EQ(par->GetElement(1), nullptr);
      ASSERT_NE(par->GetElement(2), nullptr);
      // Record version 4: bit 8 inverted, one multiplier (the second).
      EXPECT_EQ(par->GetElement(0)->mu32_ConfiguredFlags, 0x001u);
      EXPECT_EQ(par->GetElement(0)->mu8_Id, 3);
      const float v4Multipliers[7] = {1.0f, 2.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
      for (int i = 0; i < 7; ++i) EXPECT_EQ(par->GetElement(0)->maf_Multipliers[i], v4Multipliers[i]) << i;
      EXPECT_EQ(par->GetElement(2)->mu32_ConfiguredFlags, 0x101u);
      for (int i = 0; i < 7; ++i) EXPECT_EQ(par->GetElement(2)->maf_Multipliers[i], 1.0f + float(i)) << i;
      ASSERT_EQ(particles.m_Requests.size(), 2u);
      EXPECT_EQ(particles.m_Requests[0].first, 0x0A0001u);
      EXPECT_EQ(particles.m_Requests[1].first, 0x0A0002u);
      EXPECT_EQ(par->GetZListOrder(), version >= 52 ? 5 : 3);
      EXPECT_EQ(par->mi32_VisualSetting, version >= 53 ? 7 : -1);
      EXPECT_EQ(par->mf_VisualFactor, version >= 53 ? 1.5f : 1.0f);
    }
  }

  // An old record carries the instance's look; version 50 one keyed
  // sub-effect; versions below 42 nothing.
  modtest::ParSpec old;
  old.m_Slots = {v2};
  Modifier_PAR* oldPar = Make({});
  ASSERT_TRUE(modtest::ReadPayload(*oldPar, modtest::WriteParPayload(old, 51), 51, false));
  EXPECT_EQ(oldPar->GetZListOrder(), 6);
  EXPECT_EQ(oldPar->GetElement(0)->mu32_ConfiguredFlags, 0x001u);
  Modifier_PAR* keyed = Make({});
  particles.m_Requests.clear();
  ASSERT_TRUE(modtest::ReadPayload(*keyed, modtest::WriteParPayload(old, 50, true), 50, true));
  ASSERT_EQ(keyed->GetElementCount(), 1u);
  EXPECT_EQ(keyed->GetZListOrder(), 5);
  ASSERT_EQ(particles.m_Requests.size(), 1u);
  EXPECT_EQ(particles.m_Requests[0].first, 0x0A0003u);
  for (uint16_t version : {0, 30, 41}) {
    Modifier_PAR* none = Make({});
    EXPECT_TRUE(modtest::ReadPayload(*none, {1, 2, 3}, version, false)) << version;
    EXPECT_EQ(none->GetElementCount(), 0u);
  }

  // 129 sub-effects are refused, and so is a count past the end.
  modtest::ParSpec many;
  many.m_Slots.assign(129, std::nullopt);
  Modifier_PAR* refused = Make({});
  EXPECT_FALSE(modtest::ReadPayload(*refused, modtest::WriteParPayload(many, 53), 53, false));
  many.m_Slots.resize(128);
  EXPECT_TRUE(modtest::ReadPayload(*refused, modtest::WriteParPayload(many, 53), 53, false));
  modtest::ParSpec past;
  past.m_StoredCount = 100;
  EXPECT_FALSE(modtest::ReadPayload(*Make({}), modtest::WriteParPayload(past, 53), 53, false));

  // Cut at every length, and scrambled: refused with nothing made, or read
  // whole; never past the bytes.
  const std::vector<uint8_t> whole = modtest::WriteParPayload(spec, 53);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Modifier_PAR* cutPar = Make({});
    EXPECT_FALSE(modtest::ReadPayload(*cutPar, modtest::Prefix(whole, cut), 53, false)) << cut;
    EXPECT_EQ(cutPar->GetElementCount(), 0u) << cut;
  }
  std::mt19937 random(127);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> scrambled = whole;
    for (int n = 0; n < 4; ++n) scrambled[random() % scrambled.size()] = uint8_t(random());
    Modifier_PAR* any = Make({});
    if (!modtest::ReadPayload(*any, scrambled, 53, false)) {
      EXPECT_EQ(any->GetElementCount(), 0u);
    }
    EXPECT_LE(any->GetElementCount(), Modifier_PAR::kMaxSlots);
  }
}

TEST_F(ParticlesFixture, LoadedSubEffectsTakeTheirSystemsWhenReferencesResolve) {
  modtest::KindLoading loading;
  modtest::ParRecordSpec record;
  record.m_SystemKey = 0x0A0010;
  modtest::ParSpec spec;
  spec.m_Slots = {record};
  loading.files.Add(0xF1001, modtest::WriteParFile(spec, 53));
  Modifier* loaded = loading.Load(Modifier_PAR::kKind, 0xF1001);
  auto* par = Modifier::As<Modifier_PAR>(loaded);
  ASSERT_NE(par, nullptr);
  ASSERT_EQ(particles.m_Requests.size(), 1u);
  EXPECT_EQ(par->GetFloat(Address(1)), -1.0f) << "no system yet";
  system.floats[1] = 12.0f;
  *particles.m_Requests[0].second = &system;  // the preloader delivers it
  par->ResolveReferences();
  EXPECT_EQ(static_cast<FakeParticles::Visual*>(par->mp_Visual)->starts, 1) << "stepped from now on";
  EXPECT_EQ(par->GetFloat(Address(1)), 12.0f);
  EXPECT_EQ(FakeParticles::E(par->GetElement(0)->mp_Emitter).system, &system);
  EXPECT_EQ(system.refs, 1) << "the request's reference became the sub-effect's";
  loaded->Unregister(true);
  EXPECT_EQ(system.refs, 0);

  const std::vector<uint8_t> file = modtest::WriteParFile(spec, 53);
  loading.files.Add(0xF1002, modtest::Prefix(file, file.size() - 1));
  EXPECT_EQ(loading.Load(Modifier_PAR::kKind, 0xF1002), nullptr);
}

TEST_F(ParticlesFixture, ScriptLibraryOnSlotsAndSubEffectWords) {
  Modifier_PAR prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_PAR::kKind;
  auto run = [&](uint32_t number, Modifier* on, std::vector<int32_t> args) {
    for (int32_t a : args) C::Push(a);
    EXPECT_TRUE(C::Run(number, kKind, on)) << number;
    return C::Pop<int32_t>();
  };

  // Dead slots: none at all answers 1; past the count or empty answers 0.
  Modifier_PAR* empty = Make({});
  EXPECT_EQ(run(18, empty, {0}), 1);
  Modifier_PAR* two = Make({true, false});
  EmitterOf(two, 0).state = 5;
  struct DeadCase {
    int32_t slot;
    int32_t dead;
  };
  for (const DeadCase& d : {DeadCase{0, 1}, DeadCase{1, 0}, DeadCase{2, 0}, DeadCase{-1, 0}})
    EXPECT_EQ(run(18, two, {d.slot}), d.dead) << d.slot;

  // All dead ignores empty slots.
  Modifier_PAR* three = Make({true, false, true});
  EmitterOf(three, 0).state = 5;
  EmitterOf(three, 2).state = 5;
  EXPECT_EQ(run(19, three, {}), 1);
  EmitterOf(three, 2).state = 1;
  EXPECT_EQ(run(19, three, {}), 0);
  EXPECT_EQ(run(19, empty, {}), 1);

  // Counting and starting need slot 0.
  EmitterOf(three, 0).live = 4;
  EmitterOf(three, 2).live = 6;
  EXPECT_EQ(run(14, three, {}), 10);
  EXPECT_EQ(run(17, three, {}), 1);
  Modifier_PAR* late = Make({false, true});
  EmitterOf(late, 1).live = 6;
  EmitterOf(late, 1).state = 1;
  EXPECT_EQ(run(14, late, {}), 0);
  EXPECT_EQ(run(17, late, {}), 0);

  // Sub-effect words: the same answers as the parameter operations; 0 and
  // stray words do nothing.
  Modifier_PAR* waiting = Make({true}, false);
  const int32_t handle = int32_t(waiting->GetInt(Address(51, 0)));
  C::Push(handle);
  C::Push(int32_t(1));
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(103, kKind, nullptr));
  EXPECT_EQ(C::Pop<float>(), -1.0f);
  for (int32_t word : {0, int32_t(script::ToWord(three))}) {
    C::Push(word);
    C::Push(int32_t(1));
    C::Push(int32_t(0));
    ASSERT_TRUE(C::Run(103, kKind, nullptr));
    EXPECT_EQ(C::Pop<float>(), 0.0f) << word;
  }
  const int32_t live = int32_t(three->GetInt(Address(51, 2)));
  system.ints[8] = 3;
  EXPECT_EQ(run(101, nullptr, {live, 8, 0}), 3);
  C::Push(live);
  C::Push(int32_t(60));
  C::Push(int32_t(0));
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(100, kKind, nullptr));
  EXPECT_EQ(EmitterOf(three, 2).commands.back(), (std::pair<char, uint32_t>{'c', 6}));
}

TEST_F(ParticlesFixture, EffectEmissionScalesTheSizeAndSwitchesEveryEmitter) {
  Gao* effect = modtest::NewInWindow<Gao>();
  Modifier_PAR* par = Make({true, false, true});
  par->ScaleSize(1.0f);
  effect->AddModifier(par);
  EXPECT_TRUE(world::SetEffectEmission(effect, true, 2.5f));
  EXPECT_EQ(par->GetSizeFactor(), 2.5f);
  EXPECT_EQ(EmitterOf(par, 0).emitting, std::optional<bool>(true));
  EXPECT_EQ(EmitterOf(par, 2).emitting, std::optional<bool>(true));
  EXPECT_TRUE(world::SetEffectEmission(effect, false, 2.0f));
  EXPECT_EQ(par->GetSizeFactor(), 5.0f);
  EXPECT_EQ(EmitterOf(par, 0).emitting, std::optional<bool>(false));
  Gao* plain = modtest::NewInWindow<Gao>();
  EXPECT_FALSE(world::SetEffectEmission(plain, true, 2.0f));
  EXPECT_FALSE(world::SetEffectEmission(nullptr, true, 2.0f));
  modtest::DeleteInWindow(plain);
  modtest::DeleteInWindow(effect);
}

}  // namespace
