// WOR_ colours, fog and HDR on the active environment record, over the
// renderer's own environment service, and the literals of their block
// types.
#include <gtest/gtest.h>

#include <map>

#include "familytestsupport.h"
#include "kernel/services/environment.h"
#include "world/environmentmanager.h"
#include "worldframetestsupport.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;

enum : uint32_t {
  kAmbiantSet = 10005, kAmbiantGet, kAmbiant2Set, kAmbiant2Get, kBackColorSet, kBackColorGet, kFogSet, kFogGet,
  kHdrGet = 10100, kHdrSet = 10102,
};

// The renderer's own environment service, with the records each call marks
// changed counted on the way through.
class CountedEnvironment final : public renderer::EnvironmentInterface {
 public:
  using Colour = renderer::EnvironmentColour;
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  RenderSettings* Create(bool forModifier) override { return zev->Create(forModifier); }
  void Release(RenderSettings* s) override { zev->Release(s); }
  void Copy(RenderSettings* d, const RenderSettings* s) override { zev->Copy(d, s); }
  bool Load(RenderSettings* s, StreamReader& reader) override { return zev->Load(s, reader); }
  void ResolveReferences(RenderSettings* s) override { zev->ResolveReferences(s); }
  void SetDefaults(RenderSettings* s, uint32_t back) override { zev->SetDefaults(s, back); }
  void GetHeader(const RenderSettings* s, renderer::SettingsHeader* h) override { zev->GetHeader(s, h); }
  void SetHeader(RenderSettings* s, const renderer::SettingsHeader& h) override { zev->SetHeader(s, h); }
  bool HasLightingBit(const RenderSettings* s, uint32_t bit) override { return zev->HasLightingBit(s, bit); }
  void SetLightingBit(RenderSettings* s, uint32_t bit, bool on) override { zev->SetLightingBit(s, bit, on); }
  void CopyBit(RenderSettings* d, const RenderSettings* s, uint32_t bit) override { zev->CopyBit(d, s, bit); }
  void BlendBit(RenderSettings* out, const RenderSettings* a, const RenderSettings* b, uint32_t bit, float x,
                bool finished, float now) override {
    zev->BlendBit(out, a, b, bit, x, finished, now);
  }
  void AccumulateBit(RenderSettings* sum, const RenderSettings* r, uint32_t bit, float w, float now) override {
    zev->AccumulateBit(sum, r, bit, w, now);
  }
  void FinishZoneMix(RenderSettings* sum, bool several) override { zev->FinishZoneMix(sum, several); }
  void MarkChanged(RenderSettings* s) override {
    ++changed[s];
    zev->MarkChanged(s);
  }
  void* FindParameter(RenderSettings* s, uint32_t id, renderer::SettingsParam* kind) override {
    return zev->FindParameter(s, id, kind);
  }
  uint32_t* GetFeatureWord(RenderSettings* s) override { return zev->GetFeatureWord(s); }
  uint32_t* GetChangeWords(RenderSettings* s) override { return zev->GetChangeWords(s); }
  uint32_t* GetSwitchWord(RenderSettings* s) override { return zev->GetSwitchWord(s); }
  float* GetSwitchValue(RenderSettings* s) override { return zev->GetSwitchValue(s); }
  void OnCurveParameterSet(RenderSettings* s) override { zev->OnCurveParameterSet(s); }
  uint32_t GetColour(const RenderSettings* s, Colour which) override { return zev->GetColour(s, which); }
  void SetColour(RenderSettings* s, Colour which, uint32_t colour) override { zev->SetColour(s, which, colour); }
  renderer::FogBlock GetFogBlock(const RenderSettings* s) override { return zev->GetFogBlock(s); }
  void SetFogBlock(RenderSettings* s, const renderer::FogBlock& block) override { zev->SetFogBlock(s, block); }
  renderer::HdrBlock GetHdrBlock(const RenderSettings* s) override { return zev->GetHdrBlock(s); }
  void SetHdrBlock(RenderSettings* s, const renderer::HdrBlock& block) override { zev->SetHdrBlock(s, block); }

  wft::MadeByName<renderer::EnvironmentInterface> zev{"renderer::Environment"};
  std::map<const RenderSettings*, int> changed;
};

class EnvironmentFunctionsTest : public familytest::EngineFamilyTest {
 protected:
  void SetUp() override {
    EngineFamilyTest::SetUp();
    previousEnv_ = renderer::g_pEnvironment.GetComponent();
    previousManager_ = EnvironmentManager::Get();
    renderer::g_pEnvironment.Set(&env_);
    EnvironmentManager::SetCurrent(nullptr);
  }
  void TearDown() override {
    EnvironmentManager::SetCurrent(previousManager_);
    renderer::g_pEnvironment.Set(previousEnv_);
    EngineFamilyTest::TearDown();
  }
  CountedEnvironment env_;
  com::Component* previousEnv_ = nullptr;
  EnvironmentManager* previousManager_ = nullptr;
};

renderer::FogBlock SampleFog() {
  renderer::FogBlock fog{};
  for (uint32_t i = 0; i < 10; ++i) fog.mau32_Words[i] = 0x1000 + i;
  return fog;
}

TEST_F(EnvironmentFunctionsTest, WithoutAnEnvironmentReadsAreZeroAndWritesChangeNothing) {
  CallEngineVoid(kBackColorSet, uint32_t{0xFF0000FF});
  EXPECT_EQ(CallEngine<uint32_t>(kBackColorGet), 0u);
  CallEngineVoid(kFogSet, SampleFog());
  const renderer::FogBlock fog = CallEngine<renderer::FogBlock>(kFogGet);
  for (uint32_t w : fog.mau32_Words) EXPECT_EQ(w, 0u);
}

TEST_F(EnvironmentFunctionsTest, ColoursAndBlocksGoToTheOverrideWhileThereIsOne) {
  EnvironmentManager manager;
  ASSERT_TRUE(manager.IsValid());
  EnvironmentManager::SetCurrent(&manager);
  RenderSettings* base = manager.GetBaseRecord();
  ASSERT_NE(base, nullptr);

  const struct {
    uint32_t set, get;
    uint32_t colour;
  } colours[] = {{kAmbiantSet, kAmbiantGet, 0xFF102030}, {kAmbiant2Set, kAmbiant2Get, 0xFF405060},
                 {kBackColorSet, kBackColorGet, 0xFF708090}};
  for (const auto& c : colours) {
    CallEngineVoid(c.set, c.colour);
    EXPECT_EQ(CallEngine<uint32_t>(c.get), c.colour) << c.set;
  }
  EXPECT_EQ(env_.GetColour(base, renderer::EnvironmentColour::kBack), 0xFF708090u);

  renderer::HdrBlock hdr{};
  for (uint32_t i = 0; i < 46; ++i) hdr.mau32_Words[i] = 0x2000 + i;
  CallEngineVoid(kHdrSet, hdr);
  const renderer::HdrBlock readHdr = CallEngine<renderer::HdrBlock>(kHdrGet);
  for (uint32_t i = 0; i < 46; ++i) EXPECT_EQ(readHdr.mau32_Words[i], 0x2000 + i) << i;

  RenderSettings* override = env_.Create(false);
  ASSERT_NE(override, nullptr);
  manager.SetOverride(override);
  const renderer::FogBlock baseFog = env_.GetFogBlock(base);
  const int baseChanges = env_.changed[base];
  CallEngineVoid(kFogSet, SampleFog());
  EXPECT_EQ(env_.changed[override], 1) << "the override is marked changed once";
  EXPECT_EQ(env_.changed[base], baseChanges);
  const renderer::FogBlock fog = CallEngine<renderer::FogBlock>(kFogGet);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(fog.mau32_Words[i], 0x1000 + i) << i;
  EXPECT_EQ(fog.mau32_Words[9], 0u) << "the texture is not shown to scripts";
  const renderer::FogBlock untouched = env_.GetFogBlock(base);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(untouched.mau32_Words[i], baseFog.mau32_Words[i]) << i;
  manager.SetOverride(nullptr);
  env_.Release(override);
}

TEST_F(EnvironmentFunctionsTest, BlockLiteralsPushTheirValueAndSkipTwiceTheirSize) {
  const struct {
    uint32_t number, size, nextByte;
  } types[] = {{11000, 40, 88}, {11001, 184, 376}};
  for (const auto& t : types) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(t.number)));
    ASSERT_EQ(record->mu32_Id, AIFunctionId(t.number));
    EXPECT_EQ(record->mu32_Size, t.size);
    EXPECT_EQ(record->mu32_Flags, 0x10u);
    AIStack::Reset(0, 0);
    static AICell cells[64];
    const AIResult next = record->mp_Wrapper(&cells[0]);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(next), reinterpret_cast<const uint8_t*>(&cells[0]) + t.nextByte);
    EXPECT_EQ(AIStack::GetTop(), t.size);
    EXPECT_EQ(AIStack::GetDepth(), 1u);
  }
  for (uint32_t n : {12000u, 12003u, 12004u, 12020u, 12032u}) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(n)));
    EXPECT_EQ(record->mu32_Id, AIFunctionId(n));
    EXPECT_EQ(record->mu32_Kind, kAIKindFieldKeyword);
  }
}

}  // namespace
