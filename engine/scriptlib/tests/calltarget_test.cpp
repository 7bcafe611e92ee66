// The call-target convention of instance-bound script functions.
#include <gtest/gtest.h>

#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

// Builds an object that carries two modifiers of kind 9; the order in which they are added gives
// their ranks, 0 and 1. TearDown takes each modifier off the object before deleting it, so the
// object does not keep a pointer to a freed one.
class CallTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AIValueTypes_Register());
    object_ = ::new (mem::GetAllocator()->AllocAligned(sizeof(Gao), alignof(Gao))) Gao;
    for (Modifier*& m : modifiers_) {
      m = new Modifier;
      m->mu32_Kind = 9;
      object_->AddModifier(m);
    }
    AIContext::Get()->BeginInstance(nullptr);
    AIContext::Get()->mp_CurrentObject = AIContext::Get()->mp_HomeObject = object_;
  }
  void TearDown() override {
    for (Modifier* m : modifiers_) {
      object_->RemoveModifier(m);
      delete m;
    }
    object_->~Gao();
    mem::GetAllocator()->FreeAligned(object_);
    AIValueTypes_Shutdown();
  }
  // Bit 0 marks the word as encoded, the rank starts at bit 1 and the kind at bit 17: Encoded(9,
  // 1) is 0x120000 | 2 | 1 = 0x120003. The rank has to stay below 32768, or it would run into bit
  // 16, which selects the world table.
  static uint32_t Encoded(uint32_t kind, uint32_t rank) { return (kind << 17) | (rank << 1) | 1; }
  Gao* object_ = nullptr;
  Modifier* modifiers_[2] = {};
};

TEST_F(CallTargetTest, EncodedReferencesDecodeOnceAndResetToTheHomeInstance) {
  struct Case {
    uint32_t word;
    Modifier* expected;
  };
  AIContext* context = AIContext::Get();
  const uintptr_t home = 0x40;  // any home value: only restored, never used
  context->m_HomeInstance = home;
  const Case cases[] = {
      {Encoded(9, 1), modifiers_[1]},
      {Encoded(9, 0), modifiers_[0]},
      {Encoded(9, 2), nullptr},   // no third modifier of the kind
      {Encoded(8, 0), nullptr},   // no modifier of that kind
      {Encoded(9, 0) | 0x10000, nullptr},  // the world table, no current world
  };
  for (const Case& c : cases) {
    context->m_CurrentInstance = c.word;
    EXPECT_EQ(SCR_TakeCurrentInstance(), c.expected) << std::hex << c.word;
    // The home value comes back even when the word named nothing, so one addressing prefix reaches
    // a single call.
    EXPECT_EQ(context->m_CurrentInstance, home);
    // The same word as a stacked argument.
    ASSERT_NE(AIStack::PushValue(&c.word, 4), nullptr);
    EXPECT_EQ(SCR_PopModifier(), c.expected);
  }
  // A plain word (bit 0 clear) is the modifier itself, whatever its bits.
  auto* plain = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(64, 16));
  // Raw bytes are enough, since only the address is compared. The 16-byte alignment keeps bit 0 of
  // the word clear.
  const uint32_t word = script::ToWord(plain + 16);
  ASSERT_NE(word, 0u);
  ASSERT_NE(AIStack::PushValue(&word, 4), nullptr);
  EXPECT_EQ(SCR_PopModifier(), reinterpret_cast<Modifier*>(plain + 16));
  mem::GetAllocator()->FreeAligned(plain);

  context->m_CurrentInstance = Encoded(9, 1);
  SCR_ResetCurrentInstance();
  EXPECT_EQ(context->m_CurrentInstance, home);
  context->mp_CurrentObject = nullptr;
  // Taking the object gives the null that was current, and only then falls back to the home
  // object.
  EXPECT_EQ(SCR_TakeCurrentObject(), nullptr);
  EXPECT_EQ(context->mp_CurrentObject, object_);
}

TEST_F(CallTargetTest, MatricesArePushedAsTemporaries) {
  mth::Matrix44 matrix = mth::Matrix44::Identity();
  const uint32_t top = AIStack::GetTop();
  ASSERT_TRUE(SCR_PushMatrix(matrix));
  EXPECT_EQ(AIStack::GetTop(), top + 64);
  const auto* pushed = static_cast<const mth::Matrix44*>(AIStack::Pop(64));
  ASSERT_NE(pushed, nullptr);
  // The stack has to hold its own 64 bytes, so that the value does not depend on the caller's
  // matrix.
  EXPECT_NE(static_cast<const void*>(pushed), static_cast<const void*>(&matrix));
  EXPECT_TRUE(*pushed == matrix);
}

}  // namespace
