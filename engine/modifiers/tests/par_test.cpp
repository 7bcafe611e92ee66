/*
 * Tests the particle modifier against a fake renderer: parameter operations, stored payloads of
 * many versions, script functions and the ownership of particle systems. FakeParticles keeps
 * visuals, emitters and systems as records and logs the commands posted, so a test acts on a
 * Modifier_PAR and then reads the emitter record behind a slot. A loaded system arrives in two
 * steps: its request slot is filled, by the test or while an inline system is read, and
 * ResolveReferences then hands it to the sub-effect. The reference count on the system record
 * shows who holds it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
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
    // Starts at 1, the reference that goes to whoever receives the system. Reaching 0 frees
    // nothing here, so a test can still read the count after the owner is gone.
    int refs = 1;
    // A system made of one stored inline: the record and its types.
    renderer::InlineParticleSystem stored;
    std::vector<renderer::InlineParticleType> storedTypes;
  };
  struct Emitter {
    // Points to a System record, either the fixture's shared one or one made from an inline
    // payload. It stays null until the sub-effect takes its system.
    void* system = nullptr;
    uint8_t state = 0;
    uint32_t live = 0;
    float multipliers[kMultipliers] = {};
    // Matrices are logged as well, with kind 'm'. The log keeps kind and code but not the value
    // posted.
    std::vector<std::pair<char, uint32_t>> commands;  // kind ('c' command, 'i', 'f', 'v'), code
    // Empty means that no emitting command was posted, which the tests tell apart from one that
    // switched emission off.
    std::optional<bool> emitting;
    mth::Matrix44 matrix = mth::Matrix44::Identity();
    std::vector<uint32_t> animMaterials;
  };
  struct Visual {
    std::vector<void*> emitters;
    float size = 1.0f;
    int32_t setting = 0;
    int starts = 0;
  };

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::ParticlesInterface>(this, id); }

  renderer::ParticleVisualHandle* CreateParticleVisual() override {
    // The handle is the address of the record, so the other methods can cast it back. The record
    // stays in m_Visuals even after the visual is destroyed, which keeps it readable for a test.
    return static_cast<renderer::ParticleVisualHandle*>(Keep(m_Visuals));
  }
  void DestroyParticleVisual(renderer::ParticleVisualHandle*) override {}
  // The visual stands for its instance too.
  renderer::InstanceHandle* GetParticleInstance(renderer::ParticleVisualHandle* visual) override {
    return reinterpret_cast<renderer::InstanceHandle*>(visual);
  }
  bool SetVisualEmitterCount(renderer::ParticleVisualHandle* visual, uint32_t count) override {
    // Setting the count also empties all slots, so emitters have to be entered again afterwards.
    reinterpret_cast<Visual*>(visual)->emitters.assign(count, nullptr);
    return true;
  }
  void SetVisualEmitter(renderer::ParticleVisualHandle* visual, uint32_t slot, renderer::EmitterHandle* emitter) override {
    auto& table = reinterpret_cast<Visual*>(visual)->emitters;
    // A slot past the count set before is ignored instead of growing the table.
    if (slot < table.size()) table[slot] = emitter;
  }
  void RefreshVisualBounds(renderer::ParticleVisualHandle*) override {}
  void StartVisual(renderer::ParticleVisualHandle* visual) override { ++reinterpret_cast<Visual*>(visual)->starts; }
  void SetVisualSettings(renderer::ParticleVisualHandle* visual, int32_t setting, float factor) override {
    reinterpret_cast<Visual*>(visual)->setting = setting;
    reinterpret_cast<Visual*>(visual)->size = factor;
  }
  void SetVisualViewportVisibility(renderer::ParticleVisualHandle*, uint32_t, uint32_t) override {}
  void PostVisualPreviousPosition(renderer::ParticleVisualHandle*, const mth::Vector3&) override {}
  float GetVisualSizeFactor(renderer::ParticleVisualHandle* visual) override { return reinterpret_cast<Visual*>(visual)->size; }
  void SetVisualSizeFactor(renderer::ParticleVisualHandle* visual, float factor) override { reinterpret_cast<Visual*>(visual)->size = factor; }

  renderer::EmitterHandle* CreateEmitter(renderer::ParticleVisualHandle*) override {
    return static_cast<renderer::EmitterHandle*>(Keep(m_Emitters));
  }
  void DestroyEmitter(renderer::EmitterHandle* emitter) override {
    // Only counts; the record itself stays in m_Emitters. A null emitter is accepted and not
    // counted, so the number is that of real emitters.
    if (emitter != nullptr) ++m_DestroyedEmitters;
  }
  bool SetEmitterSystem(renderer::EmitterHandle* emitter, renderer::ParticleSystemHandle* system) override {
    if (emitter != nullptr) E(emitter).system = system;
    return true;
  }
  void CopyEmitter(renderer::EmitterHandle*, const renderer::EmitterHandle*) override {}
  uint8_t GetEmitterState(const renderer::EmitterHandle* emitter) override { return E(emitter).state; }
  uint32_t GetEmitterLiveCount(const renderer::EmitterHandle* emitter) override { return E(emitter).live; }
  void GetEmitterMultipliers(const renderer::EmitterHandle* emitter, float out[kMultipliers]) override {
    for (uint32_t i = 0; i < kMultipliers; ++i) out[i] = E(emitter).multipliers[i];
  }
  void SetEmitterMultipliers(renderer::EmitterHandle* emitter, const float values[kMultipliers]) override {
    for (uint32_t i = 0; i < kMultipliers; ++i) E(emitter).multipliers[i] = values[i];
  }
  renderer::MaterialListHandle* GetEmitterMaterialList(const renderer::EmitterHandle*) override { return nullptr; }
  void LinkEmitter(renderer::EmitterHandle*, uint32_t, renderer::EmitterHandle*) override {}
  bool PostEmitterCommand(renderer::EmitterHandle* emitter, uint32_t command) override { return Log(emitter, 'c', command); }
  bool PostEmitterInt(renderer::EmitterHandle* emitter, uint32_t code, uint32_t, int32_t) override { return Log(emitter, 'i', code); }
  bool PostEmitterFloat(renderer::EmitterHandle* emitter, uint32_t code, uint32_t, float) override { return Log(emitter, 'f', code); }
  bool PostEmitterVector(renderer::EmitterHandle* emitter, uint32_t code, uint32_t, const mth::Vector3&) override {
    return Log(emitter, 'v', code);
  }
  bool PostEmitterEmitting(renderer::EmitterHandle* emitter, bool on) override {
    E(emitter).emitting = on;
    return true;
  }
  bool PostEmitterMatrix(renderer::EmitterHandle* emitter, uint32_t code, const mth::Matrix44& value) override {
    // Keeps the value beside the log entry, because the tests check both the code a matrix was
    // posted with and where it places the emitter.
    E(emitter).matrix = value;
    return Log(emitter, 'm', code);
  }
  renderer::MaterialHandle* CreateEmitterInstanceAnim(renderer::EmitterHandle* emitter, uint32_t material) override {
    // The request is recorded before the answer and whatever the answer is, so a test can tell a
    // request answered with null from one that was not forwarded.
    E(emitter).animMaterials.push_back(material);
    return m_AnimCopy;
  }
  // Keeps the address of the slot and delivers nothing. A test plays the preloader by writing a
  // system through that address, so the modifier must still exist at that moment.
  void RequestParticleSystem(uint32_t key, renderer::ParticleSystemHandle** slot) override { m_Requests.push_back({key, slot}); }
  renderer::ParticleSystemHandle* CreateInlineParticleSystem(const renderer::InlineParticleSystem& stored) override {
    auto* made = static_cast<System*>(Keep(m_Systems));
    made->stored = stored;
    // The types are copied because the caller's array need not outlive this call. The pointer in
    // the stored record is then cleared so that nothing follows it later.
    made->storedTypes.assign(stored.mp_Types, stored.mp_Types + stored.mu32_TypeCount);
    made->stored.mp_Types = nullptr;
    return reinterpret_cast<renderer::ParticleSystemHandle*>(made);
  }
  void ReleaseParticleSystem(renderer::ParticleSystemHandle* system) override { --reinterpret_cast<System*>(system)->refs; }
  void AddParticleSystemRef(renderer::ParticleSystemHandle* system) override { ++reinterpret_cast<System*>(system)->refs; }
  void PrepareParticleSystem(renderer::ParticleSystemHandle*) override {}
  int32_t GetEmitterParamInt(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t) override {
    // The emitter must have its system by now, since it is used without a check. The modifier has
    // to answer for a sub-effect that is still waiting without asking the renderer.
    auto& ints = static_cast<System*>(E(emitter).system)->ints;
    // Looks before indexing, because indexing a map with a missing key would add it. A code the
    // test did not set answers 0.
    return ints.count(code) ? ints[code] : 0;
  }
  float GetEmitterParamFloat(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t) override {
    auto& floats = static_cast<System*>(E(emitter).system)->floats;
    return floats.count(code) ? floats[code] : 0.0f;
  }
  bool GetEmitterParamVector(const renderer::EmitterHandle*, uint32_t, uint32_t, mth::Vector3*) override { return false; }
  uint32_t GetSystemRenderSubMode(const renderer::ParticleSystemHandle* system) override { return reinterpret_cast<const System*>(system)->subMode; }
  void GetSystemTransfers(const renderer::ParticleSystemHandle*, uint32_t ids[4], uint8_t subs[4]) override {
    for (int k = 0; k < 4; ++k) ids[k] = subs[k] = 0;
  }

  // Takes a const untyped pointer and casts the const away, so that one helper serves const
  // handles, plain handles and the mp_Emitter of a sub-effect. The pointer must not be null.
  static Emitter& E(const void* emitter) { return *static_cast<Emitter*>(const_cast<void*>(emitter)); }
  bool Log(void* emitter, char kind, uint32_t code) {
    E(emitter).commands.push_back({kind, code});
    return true;
  }
  template <class T>
  static void* Keep(std::vector<std::unique_ptr<T>>& list) {
    // Each record has its own allocation, so its address holds while the list grows. The handles
    // depend on that, being nothing but these addresses.
    list.push_back(std::make_unique<T>());
    return list.back().get();
  }

  std::vector<std::unique_ptr<Visual>> m_Visuals;
  std::vector<std::unique_ptr<Emitter>> m_Emitters;
  std::vector<std::unique_ptr<System>> m_Systems;
  std::vector<std::pair<uint32_t, renderer::ParticleSystemHandle**>> m_Requests;
  uint32_t m_DestroyedEmitters = 0;
  // What material copies answer: a block scripts can name.
  renderer::MaterialHandle* m_AnimCopy = nullptr;
};

struct ParticlesFixture : ::testing::Test {
  FakeParticles particles;
  // Declared after the fake, so the binding is undone before the fake it points to is destroyed.
  modtest::RendererBinding bound{&particles, "renderer::ParticlesInterface"};
  // Shared by all slots that Make fills, so an answer set here is given by each of them.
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
      // The id moves on only for filled slots: {true, false, true} gives id 1 in slot 0 and id 2
      // in slot 2. Slot and id therefore differ, and tests must not take one for the other.
      PARticuleElem* elem = par->CreateElement(slot, id++);
      if (withSystem) elem->SetParticleSystem(reinterpret_cast<renderer::ParticleSystemHandle*>(&system));
    }
    // The fixture deletes it at the end of the test, so tests don't delete what they get from
    // Make.
    made.push_back(par);
    return par;
  }
  static FakeParticles::Emitter& EmitterOf(Modifier_PAR* par, uint32_t slot) {
    // The slot must be filled, since GetElement answers null for an empty one.
    return FakeParticles::E(par->GetElement(slot)->mp_Emitter);
  }
  ~ParticlesFixture() override {
    // A destructor's body runs before the members are destroyed, so the modifiers can still
    // release emitters and systems through the bound fake.
    for (Modifier_PAR* par : made) modtest::DeleteInWindow(par);
  }
  std::vector<Modifier_PAR*> made;
};

// The code takes the low 16 bits and the index the bits above them. Address(51, 1) is 65536 + 51 =
// 65587.
uint64_t Address(uint32_t code, uint32_t index = 0) { return (uint64_t(index) << 16) | code; }

TEST_F(ParticlesFixture, ParameterOperationsPickTheirSubEffects) {
  Modifier_PAR* par = Make({true, true, true});
  // The active bit is set first because a value equal to the bit posts nothing. Without this,
  // switching off with code 56 might leave no trace in the emitters.
  for (uint32_t slot = 0; slot < 3; ++slot) par->GetElement(slot)->mu32_RuntimeFlags = PARticuleElem::kFlagActive;

  // Without a current sub-effect code 56 reaches every slot.
  par->SetInt(Address(56), 0, 0);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(par->GetElement(slot)->mu32_RuntimeFlags & 1u, 0u) << slot;
    EXPECT_EQ(EmitterOf(par, slot).emitting, std::optional<bool>(false)) << slot;
  }
  // After selecting slot 1, only slot 1.
  par->SetInt(Address(55), 1, 0);
  // Code 55 answers the current slot and code 54 its id. Make counted the ids from 1, so slot 1
  // has id 2.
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
  // Code 51 looks a sub-effect up by slot and code 52 by id, so index 1 of the first and index 2
  // of the second give the same handle. A slot or id that does not exist gives 0, and code 53
  // gives the current one.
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
  // This word names a modifier and not a sub-effect, so it must be refused and the selection kept.
  par->SetInt(Address(53), script::ToWord(other), 0);
  EXPECT_EQ(par->GetInt(Address(53)), second);
  par->SetInt(Address(55), 7, 0);
  EXPECT_EQ(par->GetInt(Address(53)), second) << "a slot past the count selects nothing";
  par->SetInt(Address(53), 0, 0);
  // With nothing selected, id and slot both answer -1, seen here as an unsigned word, while the
  // handle answers 0.
  EXPECT_EQ(par->GetInt(Address(54)), uint32_t(-1));
  EXPECT_EQ(par->GetInt(Address(55)), uint32_t(-1));
  par->SetInt(Address(54), 3, 0);
  EXPECT_EQ(par->GetInt(Address(55)), 2u);
  // Unlike a slot past the count, an id that no sub-effect has clears the selection. Slot 2 was
  // current until here.
  par->SetInt(Address(54), 9, 0);
  EXPECT_EQ(par->GetInt(Address(53)), 0u);

  // Float 30 without a current sub-effect goes to the slot its index names.
  for (uint32_t slot = 0; slot < 3; ++slot) EmitterOf(par, slot).commands.clear();
  // Index 5 names no slot, so this call reaches nothing. The next one goes to slot 2 alone, and
  // code 31 goes to all slots, which gives slot 2 two entries and slot 0 one.
  par->SetFloat(Address(30, 5), 2.0f);
  par->SetFloat(Address(30, 2), 2.0f);
  par->SetFloat(Address(31), 2.0f);
  using Log = std::vector<std::pair<char, uint32_t>>;
  EXPECT_EQ(EmitterOf(par, 0).commands, (Log{{'f', 31}}));
  EXPECT_EQ(EmitterOf(par, 2).commands, (Log{{'f', 30}, {'f', 31}}));

  // Getters answer from the current sub-effect, else slot 0.
  system.ints[7] = 4;
  system.floats[2] = 0.5f;
  // The selection was cleared above by the unknown id, so slot 0 answers here.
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
  // State 5 is dead whatever else holds. State 4 is dead only once no particle lives, so 0 live
  // gives 1 and 3 live give 0. State 1 is not dead even with 0 live. Slot 1 is empty and takes no
  // part.
  for (const DeathCase& d : {DeathCase{5, 5, 0, 1}, DeathCase{4, 5, 0, 1}, DeathCase{4, 5, 3, 0}, DeathCase{1, 5, 0, 0}}) {
    EmitterOf(par, 0).state = d.state0;
    EmitterOf(par, 0).live = d.live0;
    EmitterOf(par, 2).state = d.state2;
    EXPECT_EQ(par->GetInt(Address(59)), d.dead) << int(d.state0) << " " << d.live0;
  }

  // Id 255 takes the smallest free id.
  Modifier_PAR* ids = Make({true, true, false, true});
  // Make gave the ids 1, 2 and 3 to slots 0, 1 and 3. Changing the last to 4 opens a gap, so the
  // smallest free id is 3 and not the one after the highest.
  ids->GetElement(3)->mu8_Id = 4;
  EXPECT_EQ(ids->CreateElement(2, 255)->mu8_Id, 3);
  // Slot 9 is past the count of 4, so nothing is created and the answer is null.
  EXPECT_EQ(ids->CreateElement(9, 1), nullptr);

  // Before its system arrives a sub-effect is inert.
  Modifier_PAR* waiting = Make({true}, false);
  // The answers of a waiting sub-effect differ by type: -1 for a float, 0 for an integer and null
  // for a vector. None of them may reach the renderer, whose emitter has no system yet.
  EXPECT_EQ(waiting->GetFloat(Address(1)), -1.0f);
  EXPECT_EQ(waiting->GetInt(Address(7)), 0u);
  EXPECT_EQ(waiting->GetVector(Address(1)), nullptr);
  // Code 60 posts command 6 once a system is there, so the empty log shows that the operation was
  // dropped and not saved up for later.
  waiting->SetInt(Address(60), 1, 0);
  EXPECT_TRUE(EmitterOf(waiting, 0).commands.empty());

  // Shrinking destroys the sub-effects past the count and the selection
  // that pointed at one.
  par->SetInt(Address(55), 2, 0);
  // The counter runs for the whole test, so the number before the change is taken and only the
  // difference checked. Slots 1 and 2 both go, but slot 1 was empty, which leaves one emitter
  // destroyed.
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
    // Flags expected after the step. The cases run in order on one sub-effect and the bits carry
    // over: 58 sets 0x4, 61 replaces it by 0x8, and 62 adds 0x400 for 1 and takes it away for 2.
    // Reordering the cases changes what they must give.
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
    // Looks only at bits 2, 3 and 10, the ones these codes change, so other runtime flags may hold
    // what they like.
    EXPECT_EQ(elem->mu32_RuntimeFlags & 0x40Cu, c.flags) << c.code;
  }
  EmitterOf(par, 0).commands.clear();
  par->SetVector(Address(50), mth::Vector3(1, 2, 3));
  EXPECT_EQ(EmitterOf(par, 0).commands, (Log{{'v', 50}}));
  // SetActive answers the bit unchanged when the value equals it.
  elem->mu32_RuntimeFlags = 0;
  // The bit is already 0, so nothing changes: the answer is 0 and no emitting command is posted,
  // which the empty optional below confirms.
  EXPECT_EQ(elem->SetActive(0, true), 0u);
  EXPECT_FALSE(EmitterOf(par, 0).emitting.has_value());
  // The value 7 counts as on, so the answer is 1 and not 7. The configured flags must hold the bit
  // afterwards too.
  EXPECT_EQ(elem->SetActive(7, true), 1u);
  EXPECT_EQ(elem->mu32_ConfiguredFlags & 1u, 1u);
}

TEST_F(ParticlesFixture, StoredModifiersReadEveryVersionAndRefuseDamage) {
  modtest::ParRecordSpec v4;
  v4.m_Version = 4;
  // Bits 0 and 8. Record version 4 stores bit 8 inverted, so reading must give 0x001, while the
  // same value in a version 6 record stays 0x101.
  v4.m_Flags = 0x101;
  v4.m_Id = 3;
  v4.m_Multipliers[1] = 2.5f;
  v4.m_Multipliers[0] = 9.0f;  // not stored before record version 6
  v4.m_SystemKey = 0x0A0001;
  modtest::ParRecordSpec v6 = v4;
  v6.m_Version = 6;
  v6.m_Id = 5;
  // Seven different values, 1 to 7, so that a multiplier read into the wrong place shows.
  for (int i = 0; i < 7; ++i) v6.m_Multipliers[i] = 1.0f + float(i);
  v6.m_SystemKey = 0x0A0002;
  modtest::ParRecordSpec v2 = v4;
  v2.m_Version = 2;
  // A version 2 record carries the draw order itself. This one is read further down, through
  // payloads of version 51 and 50.
  v2.m_ZListOrder = 6;
  v2.m_SystemKey = 0x0A0003;
  modtest::ParSpec spec;
  // The empty slot in the middle has to be kept as an empty slot, so the second record ends up in
  // slot 2 and not in slot 1.
  spec.m_Slots = {v4, std::nullopt, v6};

  for (bool big : {false, true}) {
    for (uint16_t version : {51, 52, 53}) {
      Modifier_PAR* par = Make({});
      // The modifiers of earlier rounds live until the end of the test, but their requests must
      // not be counted again.
      particles.m_Requests.clear();
      std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, version, big);
      const size_t size = bytes.size();
      // One byte beyond the payload, so that reading too far shows as a wrong position and not as
      // a failed read.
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
      // One request for each filled slot, in slot order; the empty slot asks for nothing.
      ASSERT_EQ(particles.m_Requests.size(), 2u);
      EXPECT_EQ(particles.m_Requests[0].first, 0x0A0001u);
      EXPECT_EQ(particles.m_Requests[1].first, 0x0A0002u);
      // Order, setting and factor are read from the payload only from version 52 and 53 on. Below
      // that they must show defaults: 3 for the order, -1 for the setting and 1 for the factor.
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
  // Written and read in big-endian order, so the keyed form is covered in that byte order. It must
  // give one sub-effect that asks for the record's system key.
  ASSERT_TRUE(modtest::ReadPayload(*keyed, modtest::WriteParPayload(old, 50, true), 50, true));
  ASSERT_EQ(keyed->GetElementCount(), 1u);
  EXPECT_EQ(keyed->GetZListOrder(), 5);
  ASSERT_EQ(particles.m_Requests.size(), 1u);
  EXPECT_EQ(particles.m_Requests[0].first, 0x0A0003u);
  for (uint16_t version : {0, 30, 41}) {
    Modifier_PAR* none = Make({});
    // Reading succeeds although the three bytes mean nothing: versions this low must give a
    // modifier without sub-effects, not an error.
    EXPECT_TRUE(modtest::ReadPayload(*none, {1, 2, 3}, version, false)) << version;
    EXPECT_EQ(none->GetElementCount(), 0u);
  }

  // 129 sub-effects are refused, and so is a count past the end.
  modtest::ParSpec many;
  // Empty slots count toward the limit too: 129 of them are refused and 128 accepted.
  many.m_Slots.assign(129, std::nullopt);
  Modifier_PAR* refused = Make({});
  EXPECT_FALSE(modtest::ReadPayload(*refused, modtest::WriteParPayload(many, 53), 53, false));
  many.m_Slots.resize(128);
  // The same modifier reads again after its refusal, which shows that a failed read leaves it
  // usable.
  EXPECT_TRUE(modtest::ReadPayload(*refused, modtest::WriteParPayload(many, 53), 53, false));
  modtest::ParSpec past;
  // Announces 100 slots with no slot stored behind the count, so the read must stop at the end of
  // the bytes.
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
  // A fixed seed gives the same 200 damaged payloads on each run, so a failure can be repeated.
  std::mt19937 random(127);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> scrambled = whole;
    for (int n = 0; n < 4; ++n) scrambled[random() % scrambled.size()] = uint8_t(random());
    Modifier_PAR* any = Make({});
    // Four random bytes may still leave a valid payload, so both outcomes are allowed. A refusal
    // must leave no slots, and a success must stay within the slot limit.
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
  // Loading has only asked for the system. Until it arrives and references are resolved, the float
  // getter gives the -1 of a waiting sub-effect.
  EXPECT_EQ(par->GetFloat(Address(1)), -1.0f) << "no system yet";
  system.floats[1] = 12.0f;
  // The preloader delivers it.
  *particles.m_Requests[0].second = reinterpret_cast<renderer::ParticleSystemHandle*>(&system);
  par->ResolveReferences();
  EXPECT_EQ(reinterpret_cast<FakeParticles::Visual*>(par->mp_Visual)->starts, 1) << "stepped from now on";
  EXPECT_EQ(par->GetFloat(Address(1)), 12.0f);
  EXPECT_EQ(FakeParticles::E(par->GetElement(0)->mp_Emitter).system, &system);
  // The record began with one reference. Taking the system must not add another, otherwise the
  // count could not come back to 0 below.
  EXPECT_EQ(system.refs, 1) << "the request's reference became the sub-effect's";
  // Removing the modifier gives up the one reference its sub-effect held.
  loaded->Unregister(true);
  EXPECT_EQ(system.refs, 0);

  const std::vector<uint8_t> file = modtest::WriteParFile(spec, 53);
  // One byte short of a whole file: the load must answer null and not a half-read modifier.
  loading.files.Add(0xF1002, modtest::Prefix(file, file.size() - 1));
  EXPECT_EQ(loading.Load(Modifier_PAR::kKind, 0xF1002), nullptr);
}

TEST_F(ParticlesFixture, ScriptLibraryOnSlotsAndSubEffectWords) {
  Modifier_PAR prototype;
  // Building this from the prototype makes the script functions callable by number for the
  // modifiers below, so it must stay alive for the whole test.
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_PAR::kKind;
  // Pushes the arguments in call order, runs the function and pops its integer answer. It is only
  // for functions that return an integer; those with a float or no result are called by hand
  // below.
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
  // Slot 0 is in state 5 and so dead. Slot 1 is empty, slot 2 is past the count and -1 is no slot
  // at all; these three answer 0, unlike the modifier without slots above.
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
  // Function 14 adds the live particles of the filled slots, 4 + 6 = 10, and steps over the empty
  // slot between them.
  EXPECT_EQ(run(14, three, {}), 10);
  EXPECT_EQ(run(17, three, {}), 1);
  Modifier_PAR* late = Make({false, true});
  EmitterOf(late, 1).live = 6;
  EmitterOf(late, 1).state = 1;
  // Slot 1 has 6 live particles, but slot 0 is empty, so both functions answer 0 without looking
  // further.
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
  // The word names a real sub-effect that waits for its system, hence -1. A word that names none
  // gives 0 in the loop below, so a script can tell the two apart.
  EXPECT_EQ(C::Pop<float>(), -1.0f);
  // The second word belongs to a modifier, so it is a valid object word of the wrong sort and must
  // be turned away like 0.
  for (int32_t word : {0, int32_t(script::ToWord(three))}) {
    C::Push(word);
    C::Push(int32_t(1));
    C::Push(int32_t(0));
    ASSERT_TRUE(C::Run(103, kKind, nullptr));
    EXPECT_EQ(C::Pop<float>(), 0.0f) << word;
  }
  const int32_t live = int32_t(three->GetInt(Address(51, 2)));
  system.ints[8] = 3;
  // Function 101 takes the sub-effect word, the code and the index, and its integer comes from the
  // system record set up on the line above.
  EXPECT_EQ(run(101, nullptr, {live, 8, 0}), 3);
  C::Push(live);
  C::Push(int32_t(60));
  C::Push(int32_t(0));
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(100, kKind, nullptr));
  // The same command 6 that code 60 posts through SetInt. Slot 2 is reached by its word alone,
  // with no modifier given to the call.
  EXPECT_EQ(EmitterOf(three, 2).commands.back(), (std::pair<char, uint32_t>{'c', 6}));
}

TEST_F(ParticlesFixture, EffectEmissionScalesTheSizeAndSwitchesEveryEmitter) {
  Gao* effect = modtest::NewInWindow<Gao>();
  Modifier_PAR* par = Make({true, false, true});
  // Starts from a factor of 1, so the factors checked below are plain products.
  par->ScaleSize(1.0f);
  effect->AddModifier(par);
  EXPECT_TRUE(world::SetEffectEmission(effect, true, 2.5f));
  EXPECT_EQ(par->GetSizeFactor(), 2.5f);
  EXPECT_EQ(EmitterOf(par, 0).emitting, std::optional<bool>(true));
  EXPECT_EQ(EmitterOf(par, 2).emitting, std::optional<bool>(true));
  // The size is scaled when emission is switched off too, and the factors multiply: 2.5 x 2.0 =
  // 5.0.
  EXPECT_TRUE(world::SetEffectEmission(effect, false, 2.0f));
  EXPECT_EQ(par->GetSizeFactor(), 5.0f);
  EXPECT_EQ(EmitterOf(par, 0).emitting, std::optional<bool>(false));
  Gao* plain = modtest::NewInWindow<Gao>();
  // The answer is false when there is nothing to switch, here an object without a particle
  // modifier and then no object at all.
  EXPECT_FALSE(world::SetEffectEmission(plain, true, 2.0f));
  EXPECT_FALSE(world::SetEffectEmission(nullptr, true, 2.0f));
  modtest::DeleteInWindow(plain);
  modtest::DeleteInWindow(effect);
}

// An inline system whose every stored value differs, so that a field read
// from the wrong place shows.
modtest::ParInlineSpec DistinctInline(uint32_t shapeCode) {
  modtest::ParInlineSpec spec;
  renderer::InlineParticleSystem& s = spec.m_System;
  s.mu32_MaterialKey = 0x0B000001;
  s.mu32_VisualKey = 0x0B000002;
  s.mu32_GenGeomKey = 0x0B000003;
  for (uint32_t c = 0; c < 12; ++c) s.mau32_Curves[c] = 0x0C000000 + c;
  s.mu32_PARFlags = 0x1234;
  s.mf32_NbPerSecInit = 25.0f;
  // The fields listed get 1.5, 2.5 and so on up to 22.5, each one more than the field before. A
  // wrong value in a failed check thus names the field it was read from.
  float next = 1.0f;
  for (float* f : {&s.mf32_SpeedMin, &s.mf32_SpeedMax, &s.mf32_SpeedAngle1, &s.mf32_SpeedAngle2, &s.mf32_AngleMin,
                   &s.mf32_AngleMax, &s.mf32_AngleInitMin, &s.mf32_AngleInitMax, &s.mf32_RadiusMin, &s.mf32_SimTimeInit,
                   &s.mf32_MetaLevel, &s.mf32_MetaPersp, &s.mf32_TrailOldTimer, &s.mf32_MulSizeX, &s.mf32_MulSizeY,
                   &s.mf32_EmitterLifeTime, &s.mf32_TrailFixedFactor, &s.mf32_TrailTgtFixed, &s.mf32_TrailTgtBeg,
                   &s.mf32_RotateOffset, &s.mf32_Radius, &s.mf32_Height})
    *f = next++ + 0.5f;
  s.mt_AccMin = {101, 102, 103};
  s.mt_AccMax = {104, 105, 106};
  // The caller picks the shape, which decides which of the shape fields end up in the payload. All
  // of them are filled here, so that a test can also see that the others are not stored.
  s.mu32_ShapeCode = shapeCode;
  s.mu32_ByteParameter = 7;
  s.mu32_RenderCode = 9;
  s.mu32_GenOnceValue = 11;
  s.mu32_MetaDef = 12;
  s.mu32_TrailNumOlds = 15;
  s.mu32_TrailWord = 0xA017;
  s.mu32_TrailHalf = 0xB018;
  s.mu32_TrailMode = 2;
  s.mu32_GenGeomType = 21;
  s.mt_LocalPivot = {27, 28, 0};
  for (uint32_t k = 0; k < 4; ++k) {
    s.mau32_TransfertMode[k] = 30 + k;
    s.mau32_TransfertMdfID[k] = 40 + k;
  }
  s.mu32_TransferShared = 35;
  s.mu32_ExtraWord = 36;
  s.mt_ShapeCenter = {111, 112, 113};
  s.mt_BoxMin = {-2, -3, -4};
  s.mt_BoxMax = {2, 3, 4};
  for (uint32_t k = 0; k < 8; ++k) {
    s.ma_Slots[k].mu32_Word = 50 + k;
    // Counts through all eight matrices without repeating, 0 to 127: slot 2, element 3 holds 2 x
    // 16 + 3 = 35.
    for (uint32_t i = 0; i < 16; ++i) s.ma_Slots[k].maf32_Matrix[i] = float(k * 16 + i);
  }
  s.mt_BoundsMin = {-7, -8, -9};
  s.mt_BoundsMax = {7, 8, 9};
  s.mt_BoundsCenter = {0.5f, 0.25f, 0.125f};
  spec.m_RayCastKey = 0x0D00AA;
  for (uint16_t n = 0; n < 2; ++n) {
    modtest::ParInlineTypeSpec type;
    renderer::InlineParticleType& t = type.m_Type;
    t.mu16_MaterialIndex = uint16_t(200 + n);
    t.mu16_Flags = uint16_t(0x300 + n);
    t.mf32_LifeMin = 2.0f + n;
    t.mf32_LifeMax = 4.0f + n;
    for (uint32_t j = 0; j < 8; ++j) {
      // The type number sits above the colour index: type 1, colour 3 is 0xA0000103, and the
      // second colour set differs in its top digit.
      t.mau32_ColorsA[j] = 0xA0000000u + n * 0x100 + j;
      t.mau32_ColorsB[j] = 0xB0000000u + n * 0x100 + j;
    }
    // Slot 7 is never stored.
    for (uint32_t k = 0; k < 22; ++k) t.mau32_Curves[k] = k == 7 ? 0 : 0x0E000000u + n * 0x100 + k;
    for (uint32_t i = 0; i < 4; ++i) t.maf32_Sizes[i] = 0.1f * float(i + 1) + n;
    for (uint16_t i = 0; i < 8; ++i) t.mau16_Tiles[i] = uint16_t(60 + i + n * 10);
    t.mau16_Frames[0] = uint16_t(70 + n);
    t.mau16_Frames[1] = uint16_t(80 + n);
    // One short name and one of 100 characters. The names are not compared after reading, but
    // their lengths shift the bytes that follow, so a reader that steps over them wrongly gets the
    // other fields wrong.
    type.m_Name = n == 0 ? "smoke" : std::string(100, 'x');
    spec.m_Types.push_back(type);
  }
  return spec;
}

void ExpectSameType(const renderer::InlineParticleType& read, const renderer::InlineParticleType& want,
                    bool tilesStored, const std::string& where) {
  EXPECT_EQ(read.mu16_MaterialIndex, want.mu16_MaterialIndex) << where;
  EXPECT_EQ(read.mu16_Flags, want.mu16_Flags) << where;
  EXPECT_EQ(read.mf32_LifeMin, want.mf32_LifeMin) << where;
  EXPECT_EQ(read.mf32_LifeMax, want.mf32_LifeMax) << where;
  for (uint32_t j = 0; j < 8; ++j) {
    EXPECT_EQ(read.mau32_ColorsA[j], want.mau32_ColorsA[j]) << where << " colour " << j;
    EXPECT_EQ(read.mau32_ColorsB[j], want.mau32_ColorsB[j]) << where << " colour " << j;
  }
  for (uint32_t k = 0; k < 22; ++k) EXPECT_EQ(read.mau32_Curves[k], want.mau32_Curves[k]) << where << " curve " << k;
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(read.maf32_Sizes[i], want.maf32_Sizes[i]) << where << " size " << i;
  // The tile values a type must have when its payload does not store them, as in version 42.
  const uint16_t unset[8] = {0, 1, 1, 1, 1, 1, 1, 0};
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(read.mau16_Tiles[i], tilesStored ? want.mau16_Tiles[i] : unset[i]) << where << " tile " << i;
  EXPECT_EQ(read.mau16_Frames[0], want.mau16_Frames[0]) << where;
  EXPECT_EQ(read.mau16_Frames[1], want.mau16_Frames[1]) << where;
}

void ExpectSameSystem(const renderer::InlineParticleSystem& read, const renderer::InlineParticleSystem& want,
                      uint16_t version, const std::string& where) {
  EXPECT_EQ(read.mu32_MaterialKey, want.mu32_MaterialKey) << where;
  EXPECT_EQ(read.mu32_VisualKey, want.mu32_VisualKey) << where;
  EXPECT_EQ(read.mu32_GenGeomKey, want.mu32_GenGeomKey) << where;
  for (uint32_t c = 0; c < 12; ++c) EXPECT_EQ(read.mau32_Curves[c], want.mau32_Curves[c]) << where << " curve " << c;
  // Compares the floats each version stores. Radius and height are left out, as are the shape's
  // centre and box, because the shape code decides whether they are stored; the shape test covers
  // them. A failure prints the position in this list, counted from 0.
  const std::pair<float, float> floats[] = {
      {read.mf32_NbPerSecInit, want.mf32_NbPerSecInit}, {read.mf32_SpeedMin, want.mf32_SpeedMin},
      {read.mf32_SpeedMax, want.mf32_SpeedMax}, {read.mf32_SpeedAngle1, want.mf32_SpeedAngle1},
      {read.mf32_SpeedAngle2, want.mf32_SpeedAngle2}, {read.mf32_AngleMin, want.mf32_AngleMin},
      {read.mf32_AngleMax, want.mf32_AngleMax}, {read.mf32_AngleInitMin, want.mf32_AngleInitMin},
      {read.mf32_AngleInitMax, want.mf32_AngleInitMax}, {read.mf32_RadiusMin, want.mf32_RadiusMin},
      {read.mf32_SimTimeInit, want.mf32_SimTimeInit}, {read.mf32_MetaLevel, want.mf32_MetaLevel},
      {read.mf32_MetaPersp, want.mf32_MetaPersp}, {read.mf32_TrailOldTimer, want.mf32_TrailOldTimer},
      {read.mf32_MulSizeX, want.mf32_MulSizeX}, {read.mf32_MulSizeY, want.mf32_MulSizeY},
      {read.mf32_EmitterLifeTime, want.mf32_EmitterLifeTime}, {read.mf32_TrailFixedFactor, want.mf32_TrailFixedFactor},
      {read.mf32_TrailTgtFixed, want.mf32_TrailTgtFixed}, {read.mf32_TrailTgtBeg, want.mf32_TrailTgtBeg},
      {read.mf32_RotateOffset, want.mf32_RotateOffset}};
  for (size_t i = 0; i < std::size(floats); ++i) EXPECT_EQ(floats[i].first, floats[i].second) << where << " float " << i;
  const std::pair<uint32_t, uint32_t> words[] = {
      {read.mu32_PARFlags, want.mu32_PARFlags}, {read.mu32_ShapeCode, want.mu32_ShapeCode},
      {read.mu32_ByteParameter, want.mu32_ByteParameter}, {read.mu32_RenderCode, want.mu32_RenderCode},
      {read.mu32_GenOnceValue, want.mu32_GenOnceValue}, {read.mu32_MetaDef, want.mu32_MetaDef},
      {read.mu32_TrailNumOlds, want.mu32_TrailNumOlds}, {read.mu32_TrailWord, want.mu32_TrailWord},
      {read.mu32_TrailHalf, want.mu32_TrailHalf}, {read.mu32_GenGeomType, want.mu32_GenGeomType},
      {read.mu32_TransferShared, want.mu32_TransferShared}, {read.mu32_ExtraWord, want.mu32_ExtraWord}};
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(words[i].first, words[i].second) << where << " word " << i;
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(read.mau32_TransfertMode[k], want.mau32_TransfertMode[k]) << where;
    EXPECT_EQ(read.mau32_TransfertMdfID[k], want.mau32_TransfertMdfID[k]) << where;
  }
  // Fields newer versions added.
  EXPECT_EQ(read.mb_HasTrailMode, version >= 46) << where;
  // Trail mode begins with version 46 and the pivot with version 44. Older payloads lack the
  // bytes, so the fields must be zero although the expected record has values in them.
  EXPECT_EQ(read.mu32_TrailMode, version >= 46 ? want.mu32_TrailMode : 0u) << where;
  EXPECT_EQ(read.mt_LocalPivot, version >= 44 ? want.mt_LocalPivot : mth::Vector3(0, 0, 0)) << where;
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(read.ma_Slots[k].mu32_Word, want.ma_Slots[k].mu32_Word) << where;
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(read.ma_Slots[k].maf32_Matrix[i], want.ma_Slots[k].maf32_Matrix[i]) << where;
  }
  EXPECT_EQ(read.mt_AccMin, want.mt_AccMin) << where;
  EXPECT_EQ(read.mt_AccMax, want.mt_AccMax) << where;
  EXPECT_EQ(read.mt_BoundsMin, want.mt_BoundsMin) << where;
  EXPECT_EQ(read.mt_BoundsMax, want.mt_BoundsMax) << where;
  EXPECT_EQ(read.mt_BoundsCenter, want.mt_BoundsCenter) << where;
}

TEST_F(ParticlesFixture, InlineSystemsOfEveryVersionAndByteOrder) {
  const modtest::ParInlineSpec inlineSpec = DistinctInline(9);
  modtest::ParSpec spec;
  spec.m_Inline = inlineSpec;
  for (bool big : {false, true}) {
    for (uint16_t version : {42, 43, 44, 45, 46, 47, 49}) {
      const std::string where = std::to_string(version) + (big ? " big" : " little");
      Modifier_PAR* par = Make({});
      // The fake keeps the systems of earlier rounds, so a new one is recognised by the list
      // growing by one.
      const size_t before = particles.m_Systems.size();
      std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, version, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(*par, bytes, version, big, &consumed)) << where;
      // Matches the payload without the extra byte, so the names, the shape and the fields of each
      // version were all taken with their exact length.
      EXPECT_EQ(consumed, size) << where;
      ASSERT_EQ(par->GetElementCount(), 1u) << where;
      PARticuleElem* elem = par->GetElement(0);
      ASSERT_NE(elem, nullptr) << where;
      EXPECT_EQ(elem->mu32_RayCastKey, 0x0D00AAu) << where;
      EXPECT_TRUE(particles.m_Requests.empty()) << "no keyed system";
      // The look stored beside the system; the draw mask from version 45.
      EXPECT_EQ(par->GetZListOrder(), 6) << where;
      EXPECT_EQ(par->mu8_RenderClass, 2) << where;
      // Below version 45 the payload has no mask and the modifier must show its default instead.
      EXPECT_EQ(par->GetDrawMask(), version >= 45 ? 0x00C0FFEEu : 0x014E4235u) << where;
      // The system is delivered to the sub-effect's request slot.
      ASSERT_EQ(particles.m_Systems.size(), before + 1) << where;
      const FakeParticles::System& made = *particles.m_Systems.back();
      // A handle in the fake is the address of its record, so the two pointers can be compared.
      // The system only waits in the request slot here, because ResolveReferences has not run.
      EXPECT_EQ(static_cast<const void*>(elem->mp_RequestedSystem), &made) << where;
      ExpectSameSystem(made.stored, inlineSpec.m_System, version, where);
      ASSERT_EQ(made.storedTypes.size(), 2u) << where;
      // Only payloads above version 42 store the tiles, so for 42 the comparison expects the unset
      // values.
      for (uint32_t n = 0; n < 2; ++n)
        ExpectSameType(made.storedTypes[n], inlineSpec.m_Types[n].m_Type, version > 42, where + " type " + std::to_string(n));
    }
  }
}

TEST_F(ParticlesFixture, InlineShapesAndEditorBlocksTakeTheirOwnBytes) {
  // Shape codes and the bytes their shape stores; cylinder (9) radius and
  // height, nothing for generated shapes (10); an unknown code keeps the
  // fresh system's point.
  struct ShapeCase {
    uint32_t code;
    size_t shapeBytes;
  };
  // The size of a payload whose shape stores nothing. The other payloads differ from it only by
  // the bytes of their shape, which makes those bytes countable as a difference.
  const size_t none = modtest::WriteParPayload([] {
    modtest::ParSpec s;
    s.m_Inline = DistinctInline(10);
    return s;
  }(), 47).size();
  for (const ShapeCase& c : {ShapeCase{0, 12}, ShapeCase{4, 40}, ShapeCase{6, 20}, ShapeCase{8, 20}, ShapeCase{9, 24},
                             ShapeCase{10, 0}, ShapeCase{11, 20}, ShapeCase{12, 12}}) {
    modtest::ParSpec spec;
    spec.m_Inline = DistinctInline(c.code);
    const std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, 47);
    // Checks the written bytes before reading them, so that a later failure points to the reader
    // and not to the test's own payload.
    ASSERT_EQ(bytes.size(), none + c.shapeBytes) << c.code;
    Modifier_PAR* par = Make({});
    uint64_t consumed = 0;
    ASSERT_TRUE(modtest::ReadPayload(*par, bytes, 47, false, &consumed)) << c.code;
    EXPECT_EQ(consumed, bytes.size()) << c.code;
    const renderer::InlineParticleSystem& read = particles.m_Systems.back()->stored;
    const renderer::InlineParticleSystem& want = spec.m_Inline.m_System;
    // The byte count stands for the kind of shape here: 20 and 24 bytes hold a radius, 24 also a
    // height and 40 a box. What a shape does not store must read as zero, although the spec has a
    // value for it.
    EXPECT_EQ(read.mt_ShapeCenter, c.shapeBytes != 0 ? want.mt_ShapeCenter : mth::Vector3(0, 0, 0)) << c.code;
    EXPECT_EQ(read.mf32_Radius, c.shapeBytes == 20 || c.shapeBytes == 24 ? want.mf32_Radius : 0.0f) << c.code;
    EXPECT_EQ(read.mf32_Height, c.shapeBytes == 24 ? want.mf32_Height : 0.0f) << c.code;
    EXPECT_EQ(read.mt_BoxMax, c.shapeBytes == 40 ? want.mt_BoxMax : mth::Vector3(0, 0, 0)) << c.code;
    EXPECT_EQ(particles.m_Systems.back()->storedTypes.size(), 2u) << c.code;
  }

  // The editor block before each type: with a marker of block version 0,
  // without a marker, and with an empty name.
  struct BlockCase {
    bool marker;
    uint32_t blockVersion;
    const char* name;
  };
  for (const BlockCase& b : {BlockCase{true, 0, "a"}, BlockCase{false, 7, "plume"}, BlockCase{true, 3, ""}}) {
    modtest::ParSpec spec;
    spec.m_Inline = DistinctInline(9);
    // Both types get the same kind of block, so a block of wrong length is already felt between
    // the first type and the second.
    for (modtest::ParInlineTypeSpec& t : spec.m_Inline.m_Types) {
      t.m_Marker = b.marker;
      t.m_BlockVersion = b.blockVersion;
      t.m_Name = b.name;
    }
    const std::vector<uint8_t> bytes = modtest::WriteParPayload(spec, 43, true);
    Modifier_PAR* par = Make({});
    uint64_t consumed = 0;
    ASSERT_TRUE(modtest::ReadPayload(*par, bytes, 43, true, &consumed)) << b.marker << b.blockVersion;
    EXPECT_EQ(consumed, bytes.size());
    ASSERT_EQ(particles.m_Systems.back()->storedTypes.size(), 2u);
    // The second type is the one to compare: it is right only if both editor blocks were stepped
    // over with their exact length.
    ExpectSameType(particles.m_Systems.back()->storedTypes[1], spec.m_Inline.m_Types[1].m_Type, true, b.name);
    EXPECT_EQ(par->GetElement(0)->mu32_RayCastKey, 0x0D00AAu);
  }
}

TEST_F(ParticlesFixture, DamagedInlineSystemsAreRefusedWithNothingMade) {
  modtest::ParSpec spec;
  spec.m_Inline = DistinctInline(9);
  // Counts past the end: types, and a name longer than what is left.
  for (uint32_t stored : {3u, 1000u, 0x40000000u, 0xFFFFFFFFu}) {
    modtest::ParSpec past = spec;
    // Only two types are stored, so 3 is the smallest count that is too high. The huge ones catch
    // a size check done in 32 bits: 0x40000000 x 4 wraps to 0 there and would seem to fit.
    past.m_Inline.m_StoredTypeCount = stored;
    Modifier_PAR* par = Make({});
    EXPECT_FALSE(modtest::ReadPayload(*par, modtest::WriteParPayload(past, 47), 47, false)) << stored;
    EXPECT_EQ(par->GetElementCount(), 0u);
    // Checked after each count without clearing, so no refused read in this loop has made a system
    // at any point.
    EXPECT_TRUE(particles.m_Systems.empty());
  }
  modtest::ParSpec longName = spec;
  longName.m_Inline.m_Types[1].m_Name = std::string(600, 'n');
  std::vector<uint8_t> bytes = modtest::WriteParPayload(longName, 47);
  // The name still claims 600 characters while the last 400 bytes of the payload are gone.
  bytes.resize(bytes.size() - 400);
  EXPECT_FALSE(modtest::ReadPayload(*Make({}), bytes, 47, false));

  // Cut at every length, and scrambled: refused with nothing made, or read
  // whole.
  for (uint16_t version : {42, 47}) {
    const std::vector<uint8_t> whole = modtest::WriteParPayload(spec, version);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Modifier_PAR* cutPar = Make({});
      const size_t before = particles.m_Systems.size();
      EXPECT_FALSE(modtest::ReadPayload(*cutPar, modtest::Prefix(whole, cut), version, false)) << cut;
      EXPECT_EQ(cutPar->GetElementCount(), 0u) << cut;
      // Released systems stay in the fake's list, so an unchanged size means that none was made,
      // not that one was made and let go again.
      EXPECT_EQ(particles.m_Systems.size(), before) << cut;
    }
    // The version is the seed, so each version has its own sequence of damage and repeats it on
    // each run.
    std::mt19937 random(version);
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> scrambled = whole;
      for (int n = 0; n < 6; ++n) scrambled[random() % scrambled.size()] = uint8_t(random());
      Modifier_PAR* any = Make({});
      const size_t before = particles.m_Systems.size();
      if (!modtest::ReadPayload(*any, scrambled, version, false)) {
        EXPECT_EQ(any->GetElementCount(), 0u);
        EXPECT_EQ(particles.m_Systems.size(), before);
      } else {
        EXPECT_EQ(any->GetElementCount(), 1u);
        // A read that succeeds must be complete: one sub-effect and one system for it, even when
        // some of the values were changed.
        EXPECT_EQ(particles.m_Systems.size(), before + 1);
      }
    }
  }
}

TEST_F(ParticlesFixture, AnInlineSystemIsTheSubEffectsOwnOnceReferencesResolve) {
  modtest::KindLoading loading;
  modtest::ParSpec spec;
  spec.m_Inline = DistinctInline(9);
  loading.files.Add(0xF1011, modtest::WriteParFile(spec, 47));
  Modifier* loaded = loading.Load(Modifier_PAR::kKind, 0xF1011);
  auto* par = Modifier::As<Modifier_PAR>(loaded);
  ASSERT_NE(par, nullptr);
  ASSERT_EQ(particles.m_Systems.size(), 1u);
  // The reference stays good when the second file adds another system, because each record has its
  // own allocation.
  FakeParticles::System& made = *particles.m_Systems[0];
  made.floats[2] = 3.5f;
  // The system was already made while the file was read and has an answer for this code, yet the
  // sub-effect still answers -1 as one that waits.
  EXPECT_EQ(par->GetFloat(Address(2)), -1.0f) << "taken only when references resolve";
  par->ResolveReferences();
  EXPECT_EQ(par->GetFloat(Address(2)), 3.5f);
  EXPECT_EQ(FakeParticles::E(par->GetElement(0)->mp_Emitter).system, &made);
  // The reference the system was made with passes to the sub-effect, and none is added for the
  // emitter.
  EXPECT_EQ(made.refs, 1);
  loaded->Unregister(true);
  EXPECT_EQ(made.refs, 0) << "freed with its sub-effect";

  // Destroyed before references resolve: the delivered system is let go.
  loading.files.Add(0xF1012, modtest::WriteParFile(spec, 44));
  Modifier* unresolved = loading.Load(Modifier_PAR::kKind, 0xF1012);
  ASSERT_NE(unresolved, nullptr);
  ASSERT_EQ(particles.m_Systems.size(), 2u);
  // No sub-effect has taken this system, so only the request slot holds its reference. Destroying
  // the modifier must release that one too, or the system would be left over.
  unresolved->Unregister(true);
  EXPECT_EQ(particles.m_Systems[1]->refs, 0);
}

TEST_F(ParticlesFixture, MatricesAndInstanceMaterialsReachTheEmitter) {
  Modifier_PAR prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_PAR::kKind;
  Modifier_PAR* par = Make({true, true});
  Modifier_PAR* waiting = Make({true}, false);
  mth::Matrix44 placed = mth::Matrix44::Identity();
  // Row 3 holds the translation, which GetTranslation gives back in the checks below.
  placed.SetRow3(3, mth::Vector3(1.0f, 2.0f, 3.0f));

  // Whatever code the script gives, the matrix goes as code 0 and becomes
  // the sub-effect's local transform.
  using Log = std::vector<std::pair<char, uint32_t>>;
  // Taking the system already posted a matrix to this emitter, so its log has to be emptied before
  // it can prove that nothing else arrives.
  EmitterOf(par, 0).commands.clear();
  const int32_t second = int32_t(par->GetInt(Address(51, 1)));
  for (int32_t code : {0, 5, 200}) {
    EmitterOf(par, 1).commands.clear();
    C::Push(second);
    C::Push(code);
    C::Push(placed);
    ASSERT_TRUE(C::Run(106, kKind, nullptr)) << code;
    EXPECT_EQ(EmitterOf(par, 1).commands, (Log{{'m', 0}})) << code;
    EXPECT_EQ(EmitterOf(par, 1).matrix.GetTranslation(), mth::Vector3(1.0f, 2.0f, 3.0f));
    // The matrix is kept in the sub-effect as well as posted to the emitter, so both places are
    // checked.
    EXPECT_EQ(par->GetElement(1)->m_LocalTransform.m_Translation, mth::Vector3(1.0f, 2.0f, 3.0f));
  }
  EXPECT_TRUE(EmitterOf(par, 0).commands.empty()) << "another sub-effect's";
  // Without a current sub-effect the modifier's matrix reaches every slot.
  par->SetMatrix(Address(9), placed);
  EXPECT_EQ(EmitterOf(par, 0).commands, (Log{{'m', 0}}));
  // Handle 0 and a sub-effect without its system change nothing.
  for (int32_t handle : {0, int32_t(waiting->GetInt(Address(51, 0)))}) {
    // The call is accepted for both handles; only its effect is dropped. Neither may leave
    // anything on the script stack, since this function gives no result to pop.
    C::Push(handle);
    C::Push(int32_t(0));
    C::Push(placed);
    ASSERT_TRUE(C::Run(106, kKind, nullptr));
  }
  EXPECT_TRUE(EmitterOf(waiting, 0).commands.empty());
  // A sub-effect taking its system places the emitter at the stored local
  // transform.
  Modifier_PAR* fresh = Make({true}, false);
  // Set before the system is given, because taking the system is what posts the stored transform
  // to the emitter.
  fresh->GetElement(0)->m_LocalTransform.m_Translation = mth::Vector3(4.0f, 5.0f, 6.0f);
  fresh->GetElement(0)->SetParticleSystem(reinterpret_cast<renderer::ParticleSystemHandle*>(&system));
  EXPECT_EQ(EmitterOf(fresh, 0).matrix.GetTranslation(), mth::Vector3(4.0f, 5.0f, 6.0f));

  // Instance material copies: the renderer's answer as a word; 0 for handle
  // 0, for a sub-effect without its system, and when none is made.
  void* copy = modtest::AllocInWindow(16);
  particles.m_AnimCopy = static_cast<renderer::MaterialHandle*>(copy);
  auto anim = [&](int32_t handle, int32_t material) {
    C::Push(handle);
    C::Push(material);
    EXPECT_TRUE(C::Run(110, kKind, nullptr));
    return C::Pop<int32_t>();
  };
  EXPECT_EQ(anim(second, 3), int32_t(script::ToWord(copy)));
  // The material index given by the script reaches the emitter unchanged.
  EXPECT_EQ(EmitterOf(par, 1).animMaterials, (std::vector<uint32_t>{3}));
  EXPECT_EQ(anim(0, 3), 0);
  EXPECT_EQ(anim(int32_t(waiting->GetInt(Address(51, 0))), 3), 0);
  // The answer 0 alone could also mean that the renderer made no copy. The empty list shows that a
  // waiting sub-effect was not even asked.
  EXPECT_TRUE(EmitterOf(waiting, 0).animMaterials.empty());
  particles.m_AnimCopy = nullptr;
  // Here the request does reach the emitter, but the renderer answers null, which the script sees
  // as 0.
  EXPECT_EQ(anim(second, 4), 0);
  modtest::FreeInWindow(copy);
}

}  // namespace
