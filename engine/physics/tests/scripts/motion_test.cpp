// The physics modifier's MOTION_ names: registered under kind 68, each
// call takes nothing from the stack, leaves nothing on it and goes on.
#include <gtest/gtest.h>

#include <cstdint>

#include "enginephysics/modifier_phy.h"
#include "enginephysics/motionscripts.h"
#include "kernel/com/registry.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/librarycalls.h"

namespace {

// Sets up registration and an empty stack but no modifier, since the names can be called without
// one.
class MotionNames : public ::testing::Test, protected scriptdata::LibraryCalls {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    ASSERT_NE(com::BindByName("physics::MotionScripts", "physics::MotionScriptInterface"), nullptr);
    ASSERT_TRUE(AIValueTypes_Register());
    physics::Modifier_PHY prototype;
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
  }
  void TearDown() override {
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::MotionScripts")) com::Unbind(*d);
  }
};

TEST_F(MotionNames, EveryNameConsumesNothingAndLeavesNothing) {
  uint32_t count = 0;
  const physics::MotionName* names = physics::GetMotionNames(&count);
  // Fatal, because the loop below would otherwise pass on a short or empty table.
  ASSERT_EQ(count, 108u);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = AIFunctionId(names[i].mu32_Number, physics::Modifier_PHY::kKind);
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_TRUE(record && record->mu32_Id == id) << names[i].mpsz_Name;
    EXPECT_STREQ(record->mpsz_Name, names[i].mpsz_Name);
    // A marker that differs from name to name, 0x5EED0005 for i = 5, lies on the stack during the
    // call. Getting the same value back shows that the call neither took it nor left anything
    // above it.
    Push<int32_t>(0x5EED0000 + static_cast<int32_t>(i));
    EXPECT_TRUE(scriptdata::LibraryCalls::Run(names[i].mu32_Number, physics::Modifier_PHY::kKind, nullptr)) << names[i].mpsz_Name;
    EXPECT_EQ(Pop<int32_t>(), 0x5EED0000 + static_cast<int32_t>(i)) << names[i].mpsz_Name << " left the stack alone";
  }
}

// A call made on a physics modifier (the addressing prefix set the current
// instance register to it) sets the register back to the script's own
// instance, as every modifier function does.
TEST_F(MotionNames, ACallOnAPhysicsModifierEndsThePrefix) {
  // May live on the C++ stack: its address goes straight into the register and not through a
  // script word.
  physics::Modifier_PHY modifier;
  uint32_t count = 0;
  const physics::MotionName* names = physics::GetMotionNames(&count);
  AIContext* context = AIContext::Get();
  // First, middle and last name stand for the whole table: 0, 54 and 107 for 108 names.
  for (uint32_t i : {0u, count / 2, count - 1}) {
    const uint32_t id = AIFunctionId(names[i].mu32_Number, physics::Modifier_PHY::kKind);
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_TRUE(record && record->mu32_Id == id) << names[i].mpsz_Name;
    // Cast to Modifier* before the conversion to an integer, since a base class can lie at another
    // address than the whole object.
    context->m_CurrentInstance = reinterpret_cast<uintptr_t>(static_cast<Modifier*>(&modifier));
    AICell cells[2] = {};
    // The wrapper is called directly so that the register set above is exactly what it sees. The
    // result must not be an exit code, which would stop the script.
    EXPECT_FALSE(AIIsExitCode(record->mp_Wrapper(&cells[0]))) << names[i].mpsz_Name;
    EXPECT_EQ(context->m_CurrentInstance, context->m_HomeInstance)
        << names[i].mpsz_Name << " left the prefix standing";
  }
}

}  // namespace
