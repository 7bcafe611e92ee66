// WOR_ colours, fog and HDR on the active environment record, over the
// renderer's own environment service, and the literals of their block
// types.
#include <gtest/gtest.h>

#include "environmenttestsupport.h"
#include "familytestsupport.h"
#include "world/environmentmanager.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;

// Sets colours, fog and HDR through the wrappers and compares them with what env_, the environment
// service the fixture installs, holds. The current EnvironmentManager decides which record a call
// reaches: its base record, or the override while one is set. Each test starts without a manager,
// so one that needs a record builds and installs its own. The last test uses no record and checks
// the registry entries of the block literals and field keywords.
enum : uint32_t {
  kAmbiantSet = 10005, kAmbiantGet, kAmbiant2Set, kAmbiant2Get, kBackColorSet, kBackColorGet, kFogSet, kFogGet,
  kHdrGet = 10100, kHdrSet = 10102,
};

class EnvironmentFunctionsTest : public familytest::EngineFamilyTest {
 protected:
  void SetUp() override {
    EngineFamilyTest::SetUp();
    // Both globals outlive the test, so their values are kept before they are replaced.
    previousEnv_ = renderer::g_pEnvironment.GetComponent();
    previousManager_ = EnvironmentManager::Get();
    renderer::g_pEnvironment.Set(&env_);
    EnvironmentManager::SetCurrent(nullptr);
  }
  void TearDown() override {
    // A test's manager lives on its own stack and is gone by now, so the global must be given its
    // earlier value.
    EnvironmentManager::SetCurrent(previousManager_);
    renderer::g_pEnvironment.Set(previousEnv_);
    EngineFamilyTest::TearDown();
  }
  envtest::ZevEnvironment env_;
  com::Component* previousEnv_ = nullptr;
  EnvironmentManager* previousManager_ = nullptr;
};

renderer::FogBlock SampleFog() {
  renderer::FogBlock fog{};
  // Each word gets its own value, so a swapped or dropped word shows up.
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
  // Read from the service itself, which proves the write reached the base record and not just a
  // matching getter.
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
  // The writes above may already have marked the base record, so the later check compares with
  // this count instead of 0.
  const int baseChanges = env_.extra[base].changed;
  CallEngineVoid(kFogSet, SampleFog());
  EXPECT_EQ(env_.extra[override].changed, 1) << "the override is marked changed once";
  EXPECT_EQ(env_.extra[base].changed, baseChanges);
  const renderer::FogBlock fog = CallEngine<renderer::FogBlock>(kFogGet);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(fog.mau32_Words[i], 0x1000 + i) << i;
  // SampleFog sent 0x1009 in this word, so the zero comes from the wrappers and not from the
  // input.
  EXPECT_EQ(fog.mau32_Words[9], 0u) << "the texture is not shown to scripts";
  const renderer::FogBlock untouched = env_.GetFogBlock(base);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(untouched.mau32_Words[i], baseFog.mau32_Words[i]) << i;
  // Detached before the release, so the manager does not keep pointing at a released record.
  manager.SetOverride(nullptr);
  env_.Release(override);
}

TEST_F(EnvironmentFunctionsTest, BlockLiteralsPushTheirValueAndSkipTwiceTheirSize) {
  const struct {
    // The sizes are 10 and 46 words of 4 bytes. The next position is 8 bytes plus twice the size:
    // 8 + 80 = 88 and 8 + 368 = 376.
    uint32_t number, size, nextByte;
  } types[] = {{11000, 40, 88}, {11001, 184, 376}};
  for (const auto& t : types) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(t.number)));
    ASSERT_EQ(record->mu32_Id, AIFunctionId(t.number));
    EXPECT_EQ(record->mu32_Size, t.size);
    EXPECT_EQ(record->mu32_Flags, 0x10u);
    AIStack::Reset(0, 0);
    // Static storage starts zeroed, so the literal copies defined bytes.
    static AICell cells[64];
    const AIResult next = record->mp_Wrapper(&cells[0]);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(next), reinterpret_cast<const uint8_t*>(&cells[0]) + t.nextByte);
    EXPECT_EQ(AIStack::GetTop(), t.size);
    EXPECT_EQ(AIStack::GetDepth(), 1u);
  }
  // The id is compared as well as the kind, to make sure the lookup found this very entry.
  for (uint32_t n : {12000u, 12003u, 12004u, 12020u, 12032u}) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(n)));
    EXPECT_EQ(record->mu32_Id, AIFunctionId(n));
    EXPECT_EQ(record->mu32_Kind, kAIKindFieldKeyword);
  }
}

}  // namespace
